#pragma once
// The vision-map build service of the tests: an XML-RPC server (xmlrpc-c's Abyss server) on
// 127.0.0.1 at a free port, answering "build_map"(request JSON, work folder) as the robot's service
// would, or failing in one of the ways the mapping module must survive.
//
// Build mode: reads the work folder's "pose.log" (lines with "img" idx and "pose"), the annotations
// "labels/<idx>.json" (points in the model's input image, whose size the resource folder's
// "config.json" gives); every labelled point becomes a star near the robot pose of its image (stars
// closer than 0.3 m to an earlier one are merged into it); writes "top_points.json" into the work
// folder and "detail_conf.json" into the resource folder, and answers "".
//
// One server thread; the accessors lock. Destruction stops the server (after a request in progress; a
// silent wait ends at once).

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace testkit {

class VisionBuildServer {
public:
    enum class Mode {
        Build,   // stars built, reply ""
        Reason,  // reply "no landmarks found"
        Fault,   // an XML-RPC fault
        Silent,  // no reply for silent_ms (or until the server stops), then ""
    };

    VisionBuildServer(Mode mode, std::string resource_folder, int silent_ms = 3000);
    ~VisionBuildServer();
    VisionBuildServer(VisionBuildServer const&) = delete;
    VisionBuildServer& operator=(VisionBuildServer const&) = delete;

    int port() const { return port_; }
    int calls() const { return calls_.load(); }
    std::string lastRequest() const;
    std::string lastWorkDir() const;
    int lastStars() const { return stars_.load(); }

    // The reply of one call (used by the method object).
    std::string handle(std::string const& request, std::string const& work_dir);

private:
    struct Impl;
    Mode const mode_;
    std::string const resource_;
    int const silent_ms_;
    int port_{0};
    std::atomic<int> calls_{0};
    std::atomic<int> stars_{0};
    mutable std::mutex mutex_;
    std::string last_request_;   // guarded by mutex_
    std::string last_work_dir_;  // guarded by mutex_
    bool stopping_{false};       // guarded by mutex_; ends a silent wait
    std::condition_variable stop_cv_;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
};

}  // namespace testkit
