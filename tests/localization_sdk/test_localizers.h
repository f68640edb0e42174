#pragma once
// Stand-ins for the SDK's localizers, registered under the real type numbers (1, 2, 4, 5, 6, 7, 8,
// 11) with the real dependency lists, for tests of the SDK core and of the C interface. Each records
// its Start() and Stop() calls, runs a named sdk::Thread worker with a 10 ms timer while started, and
// answers a few registry names.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "algo/localization/localization_params.h"

namespace sdktest {

// What the stand-ins did, in order ("start 5", "stop 5", "odometry 7", ...), for the whole process.
class Events {
public:
    static Events& instance();
    void record(std::string const& text);
    std::vector<std::string> take();  // returns and clears
    std::vector<std::string> peek() const;
    void clear();

    // Called first inside Start(), and inside a Stop() that ends a running worker (type, true for Start).
    std::function<void(int, bool)> onStartStop;

private:
    mutable std::mutex lock_;
    std::vector<std::string> events_;
};

// The "laser_2d" record of the latest "set_config" that a stand-in received, in the whole process.
sdk::algo::tagRobotLocalizationParams lastLaserConfig();

// Per-type counters of the stand-ins of every entry in the process.
struct Counters {
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> ticks{0};
};
Counters& counters(int type);
void resetCounters();

// The types the stand-ins register, ascending.
std::vector<int> const& registeredTypes();

}  // namespace sdktest
