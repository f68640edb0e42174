#include "kit/lidar_sims.h"

#include <httplib.h>

#include <chrono>

namespace testkit {

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// ---------------------------------------------------------------------------------------------------

SickSim::SickSim(std::vector<std::uint32_t> dist, std::vector<std::uint32_t> rssi, int port)
    : peer_(port), dist_(std::move(dist)), rssi_(std::move(rssi)) {
    thread_ = std::thread([this] { run(); });
}

SickSim::~SickSim() {
    running_.store(false);
    thread_.join();
}

void SickSim::run() {
    std::string pending;
    bool streaming = false;
    int accepted = 0;
    auto next = std::chrono::steady_clock::now();
    while (running_.load()) {
        if (peer_.accepted() != accepted) {  // a new client starts from scratch
            accepted = peer_.accepted();
            streaming = false;
            pending.clear();
        }
        Bytes const in = peer_.read(5);
        pending.append(in.begin(), in.end());
        std::size_t end;
        while ((end = pending.find('\x03')) != std::string::npos) {
            std::string const command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (command.find("sRN LMPscancfg") != std::string::npos) {
                // 0.25° from -45° to 225°.
                peer_.write(sickFrame(sickScanConfig(2500, -450000, 2250000)));
            } else if (command.find("sEN LMDscandata 1") != std::string::npos) {
                peer_.write(sickFrame("sEA LMDscandata 1"));
                streaming = true;
            } else if (command.find("sEN LMDscandata 0") != std::string::npos) {
                streaming = false;
            }
        }
        if (streaming && std::chrono::steady_clock::now() >= next) {
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
            if (peer_.write(sickFrame(sickScanTelegram(dist_, rssi_, outputs_.load())))) sent_.fetch_add(1);
        }
    }
}

// ---------------------------------------------------------------------------------------------------

Ust05laSim::Ust05laSim(std::function<std::pair<unsigned, unsigned>(int)> record, int port)
    : peer_(port), record_(std::move(record)) {
    thread_ = std::thread([this] { run(); });
}

Ust05laSim::~Ust05laSim() {
    running_.store(false);
    thread_.join();
}

std::vector<std::string> Ust05laSim::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

void Ust05laSim::run() {
    std::string pending;
    while (running_.load()) {
        Bytes const in = peer_.read(5);
        pending.append(in.begin(), in.end());
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string const command = pending.substr(0, end);
            pending.erase(0, end + 1);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                commands_.push_back(command);
            }
            if (command == "BM" || command == "QT") {
                std::string const reply = command + "\n00P\n\n";
                peer_.write(Bytes(reply.begin(), reply.end()));
            } else if (command.size() == 12 && command.compare(0, 2, "GE") == 0) {
                int const last = std::stoi(command.substr(6, 4));
                std::vector<unsigned> dist, intens;
                for (int i = 0; i <= last; ++i) {
                    auto const r = record_(i);
                    dist.push_back(r.first);
                    intens.push_back(r.second);
                }
                std::string const reply = scipGeReply(command, dist, intens);
                peer_.write(Bytes(reply.begin(), reply.end()));
                requests_.fetch_add(1);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------

struct R2000Sim::Http {
    httplib::Server server;
};

R2000Sim::R2000Sim() : http_(std::make_unique<Http>()) {
    http_->server.Get("/cmd/request_handle_tcp", [this](httplib::Request const& req, httplib::Response& res) {
        handleRequests_.fetch_add(1);
        bool const asked = req.get_param_value("packet_type") == "B" &&
                           req.get_param_value("port") == std::to_string(data_.port());
        res.set_content(asked ? R"({"handle":"s17","port":0,"error_code":0})" : R"({"error_code":100})",
                        "application/json");
    });
    http_->server.Get("/cmd/start_scanoutput", [](httplib::Request const& req, httplib::Response& res) {
        res.set_content(req.get_param_value("handle") == "s17" ? R"({"error_code":0})" : R"({"error_code":110})",
                        "application/json");
    });
    httpPort_ = http_->server.bind_to_any_port("127.0.0.1");
    httpThread_ = std::thread([this] { http_->server.listen_after_bind(); });
    streamThread_ = std::thread([this] { stream(); });
}

R2000Sim::~R2000Sim() {
    running_.store(false);
    http_->server.stop();
    httpThread_.join();
    streamThread_.join();
}

void R2000Sim::stream() {
    std::uint16_t scan = 100;
    std::string feedBuffer;
    while (running_.load()) {
        Bytes const in = data_.read(2);
        feedBuffer.append(in.begin(), in.end());
        std::size_t at;
        while ((at = feedBuffer.find(std::string("feedwdg\x04", 8))) != std::string::npos) {
            feeds_.fetch_add(1);
            feedBuffer.erase(0, at + 8);
        }
        if (paused_.load()) {
            data_.dropClient();
            sleepMs(5);
            continue;
        }
        if (!data_.connected()) {
            sleepMs(5);
            continue;
        }
        ++scan;
        for (std::uint16_t p = 1; p <= 10; ++p) {
            std::vector<R2000Point> points(360);
            for (std::size_t j = 0; j < points.size(); ++j) points[j] = {2000, static_cast<std::uint16_t>(j)};
            data_.write(r2000Packet(scan, p, 3600, -1800000 + (p - 1) * 360 * 1000, 1000, points));
        }
        sleepMs(40);
    }
}

}  // namespace testkit
