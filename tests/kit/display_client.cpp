#include "kit/display_client.h"

#include <chrono>
#include <thread>
#include <utility>

namespace testkit {

bool DisplayClient::offer(int robotUdpPort, std::string const& uuid) {
    comm_protocol::UiDatagram msg;
    comm_protocol::UiOnline* online = msg.mutable_online_info();
    online->set_uuid(uuid);
    online->set_type(2);
    online->set_pattern(2);
    online->set_host("127.0.0.1");
    online->set_port(listener_.port());
    return udp_.sendTo(robotUdpPort, msg.SerializeAsString());
}

bool DisplayClient::heartbeat(int robotUdpPort, std::string const& uuid) {
    comm_protocol::UiDatagram msg;
    msg.mutable_heartbeat()->set_uuid(uuid);
    return udp_.sendTo(robotUdpPort, msg.SerializeAsString());
}

bool DisplayClient::receiveUdp(comm_protocol::UiDatagram& out, int timeoutMs) {
    Bytes bytes;
    int from = 0;
    if (!udp_.receive(bytes, from, timeoutMs)) return false;
    return out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

bool DisplayClient::sendPool(std::map<std::string, std::string> const& pairs) {
    comm_protocol::UiDatagram msg;
    auto* kv = msg.mutable_data_pool()->mutable_kv_state();
    for (auto const& p : pairs) (*kv)[p.first] = p.second;
    return listener_.send(msg.SerializeAsString());
}

bool DisplayClient::sendTask(comm_protocol::RobotTask const& task) {
    comm_protocol::UiDatagram msg;
    *msg.mutable_robot_task() = task;
    return listener_.send(msg.SerializeAsString());
}

std::vector<comm_protocol::UiDatagram> DisplayClient::datagrams() const {
    std::vector<comm_protocol::UiDatagram> out;
    for (std::string const& frame : listener_.frames()) {
        comm_protocol::UiDatagram msg;
        if (msg.ParseFromString(frame)) out.push_back(std::move(msg));
    }
    return out;
}

int DisplayClient::count(comm_protocol::UiDatagram::ItemCase item) const {
    int n = 0;
    for (auto const& msg : datagrams()) n += msg.Item_case() == item;
    return n;
}

bool DisplayClient::waitCount(comm_protocol::UiDatagram::ItemCase item, int n, int timeoutMs) const {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (count(item) < n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<DisplayClient::JoinedImage> DisplayClient::images() const {
    struct Group {
        comm_protocol::ImageData first;
        std::map<int, std::string> parts;
    };
    std::vector<std::pair<std::int64_t, int>> order;
    std::map<std::pair<std::int64_t, int>, Group> groups;
    for (auto const& msg : datagrams()) {
        if (msg.Item_case() != comm_protocol::UiDatagram::kImage) continue;
        comm_protocol::ImageData const& piece = msg.image();
        auto const key = std::make_pair(piece.timestamp(), piece.camera_id());
        if (groups.find(key) == groups.end()) {
            order.push_back(key);
            groups[key].first = piece;
        }
        groups[key].parts[piece.part_index()] = piece.data();
    }
    std::vector<JoinedImage> out;
    for (auto const& key : order) {
        Group const& g = groups[key];
        if (static_cast<int>(g.parts.size()) != g.first.part_count()) continue;
        JoinedImage image;
        image.camera = g.first.camera_id();
        image.width = g.first.width();
        image.height = g.first.height();
        for (auto const& p : g.parts) image.jpeg += p.second;
        if (static_cast<int>(image.jpeg.size()) != g.first.total_size()) continue;
        out.push_back(std::move(image));
    }
    return out;
}

}  // namespace testkit
