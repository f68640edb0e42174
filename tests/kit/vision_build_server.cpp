// The test build service over XML-RPC; see vision_build_server.h.
#include "kit/vision_build_server.h"

#include "yqCommon/JsonText.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/girerr.hpp>
#include <xmlrpc-c/registry.hpp>
#include <xmlrpc-c/server_abyss.hpp>

namespace testkit {

namespace {

// Bridges the XML-RPC registry to VisionBuildServer::handle. The signature "s:ss" declares a
// string result and two string parameters. A missing, extra or wrongly typed parameter raises a
// fault before handle is called, so calls() does not count it.
class BuildMapMethod : public xmlrpc_c::method {
public:
    explicit BuildMapMethod(VisionBuildServer* server) : server_(server) { _signature = "s:ss"; }
    void execute(xmlrpc_c::paramList const& params, xmlrpc_c::value* const result) override {
        std::string const request = params.getString(0);
        std::string const work = params.getString(1);
        params.verifyEnd(2);
        *result = xmlrpc_c::value_string(server_->handle(request, work));
    }

private:
    VisionBuildServer* server_;
};

// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(std::string const& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

struct VisionBuildServer::Impl {
    xmlrpc_c::registry registry;
    std::unique_ptr<xmlrpc_c::serverAbyss> server;
    int fd{-1};
};

VisionBuildServer::VisionBuildServer(Mode mode, std::string resource_folder, int silent_ms)
    : mode_(mode), resource_(std::move(resource_folder)), silent_ms_(silent_ms), impl_(std::make_unique<Impl>()) {
    impl_->fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (impl_->fd < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(impl_->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below then reads the chosen one back
    // for port().
    addr.sin_port = 0;
    if (::bind(impl_->fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(impl_->fd, 8) != 0)
        throw std::runtime_error("bind or listen on 127.0.0.1");
    socklen_t len = sizeof(addr);
    ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    impl_->registry.addMethod("build_map", new BuildMapMethod(this));
    impl_->server = std::make_unique<xmlrpc_c::serverAbyss>(
        xmlrpc_c::serverAbyss::constrOpt().registryP(&impl_->registry).socketFd(impl_->fd).uriPath("/"));
    // Started last: the socket already listens, so a client that connects as soon as the
    // constructor returns is queued even if run() has not yet begun.
    thread_ = std::thread([this] { impl_->server->run(); });
}

VisionBuildServer::~VisionBuildServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex and before the join, so a Silent call cannot miss it and hold up the
        // join for the rest of silent_ms_.
        stopping_ = true;
    }
    stop_cv_.notify_all();
    impl_->server->terminate();
    // run() returns once it sees the request to terminate, which a connection wakes up.
    int const s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    if (s >= 0) {
        ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::close(s);
    }
    if (thread_.joinable()) thread_.join();
    impl_->server.reset();
    ::close(impl_->fd);
}

std::string VisionBuildServer::lastRequest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_request_;
}

std::string VisionBuildServer::lastWorkDir() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_work_dir_;
}

std::string VisionBuildServer::handle(std::string const& request, std::string const& work_dir) {
    // Counted and recorded before the mode is looked at, so failing and silent calls show up in
    // the accessors too.
    ++calls_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last_request_ = request;
        last_work_dir_ = work_dir;
    }
    switch (mode_) {
        case Mode::Reason:
            return "no landmarks found";
        case Mode::Fault:
            throw girerr::error("build service fault");
        case Mode::Silent: {
            std::unique_lock<std::mutex> lock(mutex_);
            // The wait gives up the mutex, so lastRequest() and the destructor can lock it
            // meanwhile; the predicate keeps a spurious wake-up from ending the silence early.
            stop_cv_.wait_for(lock, std::chrono::milliseconds(silent_ms_), [this] { return stopping_; });
            return "";
        }
        case Mode::Build:
            break;
    }
    // File names are joined to resource_ and work_dir by plain concatenation, so both folders must
    // end in a slash.
    nlohmann::json const config = common::parseJson(ReadAll(resource_ + "config.json"), false);
    double const model_w = config.is_object() ? config.value("fixed_input_w", 1.0) : 1.0;
    double const model_h = config.is_object() ? config.value("fixed_input_h", 1.0) : 1.0;
    nlohmann::json stars = nlohmann::json::array();
    std::ifstream log(work_dir + "pose.log");
    for (std::string line; std::getline(log, line);) {
        size_t const brace = line.find('{');
        if (brace == std::string::npos) continue;
        nlohmann::json const record = common::parseJson(line.substr(brace), false);
        if (!record.is_object() || !record.contains("img") || !record.contains("pose")) continue;
        nlohmann::json const& idx = record["img"]["idx"];
        if (!idx.is_number_integer()) continue;
        nlohmann::json const label =
            common::parseJson(ReadAll(work_dir + "labels/" + std::to_string(idx.get<int>()) + ".json"), false);
        if (!label.is_object() || !label.contains("shapes")) continue;
        double const x = record["pose"]["x"], y = record["pose"]["y"], yaw = record["pose"]["yaw"];
        // The points are in the model's input image, the recorded image scaled to the configured size.
        double const w = model_w, h = model_h;
        // Metres for each model pixel: a recording 1280 pixels wide with a model width of 640
        // gives 0.002 * 1280 / 640 = 0.004. A label without imageWidth gives 0, which puts its
        // points at the robot position itself.
        double const scale = 0.002 * label.value("imageWidth", 0) / std::max(1.0, w);
        for (auto const& shape : label["shapes"]) {
            // A camera looking up, 2 mm a recorded pixel at the ceiling, image rows along the heading.
            double const u = (h / 2 - shape["points"][0][1].get<double>()) * scale;
            double const v = (w / 2 - shape["points"][0][0].get<double>()) * scale;
            // Turns the offset by the heading and adds the robot position: from (1, 2) with yaw
            // pi/2, u 0.4 and v 0.2 land at (0.8, 2.4).
            double const sx = x + std::cos(yaw) * u - std::sin(yaw) * v;
            double const sy = y + std::sin(yaw) * u + std::cos(yaw) * v;
            bool merged = false;
            // Compared with stars from earlier images as well. The first position is kept without
            // averaging, and a distance of exactly 0.3 makes a new star.
            for (auto const& s : stars) merged = merged || std::hypot(s["crds"][0].get<double>() - sx,
                                                                      s["crds"][1].get<double>() - sy) < 0.3;
            if (merged) continue;
            // The size before the insertion becomes the index, so stars are numbered 0, 1, 2
            // without gaps even when points were merged.
            stars.push_back({{"class_", shape["label"]}, {"classIdx", 0}, {"crds", {sx, sy, 3.0}},
                             {"idx", static_cast<int>(stars.size())}});
        }
    }
    stars_ = static_cast<int>(stars.size());
    nlohmann::json top = {{"star_default_param", {{"matchR", 100}, {"visible_region", nlohmann::json::array()}}},
                          {"stars", stars}};
    // Each temporary stream closes at the end of its statement, so both files are written out
    // before the reply is sent.
    std::ofstream(work_dir + "top_points.json") << common::dumpJson(top);
    std::ofstream(resource_ + "detail_conf.json") << common::dumpJson(nlohmann::json({{"stars", stars}}));
    return "";
}

}  // namespace testkit
