#pragma once
// genvisdata::GenVisData: the replay of a recorded vision-mapping session against the laser map built in
// that session, as the mapping module runs it. Every record of the work folder's "0.json" (image number
// and stamp, odometry pose, scan points) is localized in the laser map, and one pose-log line per
// record is appended to the work folder's "pose.log":
//   <local time>,<ms> [INFO] {"img":{"idx","time"},"odom":{"time","x","y","yaw"},"pose":{"time","x","y","yaw"}}
//
// The localization is the navigation library's laser localization processor against the map points of
// the ".pgm" (pixel values 0 to 5, 215 and 87), started at the session's start pose (the constructor's
// x, y with the heading pi/2 - main_normal of the ".yaml") with a relocalization around it, fed the
// first record until its global localization is done (at most 100 times), then every record in turn.
//
// Progress: 30 at the start, 31 to 33 through the set-up, 35 once started, then up to 70 in proportion
// to the share of "0.json" read. Runs on its caller's thread; one Run() per object.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace genvisdata {

class GenVisData {
public:
    // Shared with the caller, who may attach its own counter before Run().
    std::shared_ptr<std::atomic<int>> progress;

    GenVisData(std::string const& work_dir, std::string const& map_prefix, float x, float y, float theta);
    ~GenVisData();

    // The whole replay. True when more than one line was written to the pose log. A map description
    // without an origin, an unreadable recording line or a record whose numbers are no numbers end the
    // replay with false; nothing throws.
    bool Run();

    // Lines written to the pose log by the last Run().
    uint64_t Written() const { return written_; }

private:
    struct Impl;
    std::string const work_dir_;
    std::string const map_prefix_;
    float const x_;
    float const y_;
    float const theta_;
    uint64_t written_{0};
    std::unique_ptr<Impl> impl_;
};

}  // namespace genvisdata
