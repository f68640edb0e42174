// CalibProbe: records the calibration's bus traffic and plays the robot's odometry.

#include "calib_probe.h"

#include <QString>

#include <cmath>
#include <cstdio>
#include <mutex>

#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"

namespace calibtest {
namespace {

// Slots of the in-process module append incoming bus calls to one process-wide ProbeState, and the
// free functions read or change that same state under its mutex, handing out copies. While driving
// is on, an expected speed also advances the stored pose, which then goes back out on "odometry".
// ResetProbe switches driving off, so SetDriving has to come after it.
struct ProbeState {
    std::mutex mutex;
    std::vector<TaskAnswer> answers;
    std::vector<algo::RobotSpeed> speeds;
    std::vector<std::pair<int, int>> exceptions;
    std::vector<WatcherCall> watchers;
    bool driving = false;
    double step_s = 0.1;
    std::function<std::uint64_t()> stamp;
    algo::RobotState pose;
};

// Built on first use and kept until the process ends, so the records outlive the module object and
// can still be read once it is unloaded.
ProbeState& Probe() {
    static ProbeState state;
    return state;
}

class CalibProbeModule : public framework::ModuleImpl {
public:
    explicit CalibProbeModule(QString const& name) : framework::ModuleImpl(name) {
        register_interface("task_result", &CalibProbeModule::OnResult, this);
        register_interface("expected_speed", &CalibProbeModule::OnSpeed, this);
        register_interface("exception", &CalibProbeModule::OnException, this);
        register_interface("add_to_watcher", &CalibProbeModule::OnAddWatcher, this);
        register_interface("remove_from_watcher", &CalibProbeModule::OnRemoveWatcher, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    void OnResult(int const& command, int const& code, std::string const& id) {
        std::lock_guard<std::mutex> lock(Probe().mutex);
        Probe().answers.push_back({command, code, id});
    }
    void OnSpeed(algo::RobotSpeed const& speed) {
        // Filled under the lock and sent after it, so the broadcast needs no access to the shared
        // state.
        algo::RobotState moved;
        {
            std::lock_guard<std::mutex> lock(Probe().mutex);
            auto& p = Probe();
            p.speeds.push_back(speed);
            // With driving off the speed is still recorded, but the pose stays put and nothing is
            // broadcast.
            if (!p.driving) return;
            // x and y use the heading from before this step, so theta must be updated last. From
            // theta 0, vx 0.5 and w 0.2 over 0.1 s move x by 0.05 and leave a heading of 0.02 for
            // the next step.
            p.pose.x += speed.vx * p.step_s * std::cos(p.pose.theta);
            p.pose.y += speed.vx * p.step_s * std::sin(p.pose.theta);
            // Taking atan2 of the sine and cosine wraps the heading into -pi..pi: 3.1 + 0.1
            // becomes about -3.083.
            p.pose.theta =
                std::atan2(std::sin(p.pose.theta + speed.w * p.step_s), std::cos(p.pose.theta + speed.w * p.step_s));
            // The stamp function runs with the mutex held, so it must not call back into the
            // probe's functions. Without one the timestamp is 0.
            p.pose.timestamp = p.stamp ? p.stamp() : 0;
            moved = p.pose;
        }
        // Sent outside the lock because the mutex is not recursive: a receiver answering with a
        // new speed on the same thread would otherwise deadlock in OnSpeed.
        framework::ModuleImpl::call(YQ_SENDER, "odometry", moved);
    }
    void OnException(int const& module, int const& code) {
        std::lock_guard<std::mutex> lock(Probe().mutex);
        Probe().exceptions.emplace_back(module, code);
    }
    void OnAddWatcher(std::string const& name, int const& ms) {
        std::lock_guard<std::mutex> lock(Probe().mutex);
        Probe().watchers.push_back({true, name, ms});
    }
    void OnRemoveWatcher(std::string const& name) {
        std::lock_guard<std::mutex> lock(Probe().mutex);
        Probe().watchers.push_back({false, name, 0});
    }
};

framework::ModuleImpl* CreateCalibProbe(QString const& name) { return new CalibProbeModule(name); }

}  // namespace

void RegisterCalibProbe() { framework::MemModuleFactory::instance().registerClass("CalibProbe", &CreateCalibProbe); }

std::vector<TaskAnswer> Answers() {
    std::lock_guard<std::mutex> lock(Probe().mutex);
    return Probe().answers;
}
std::vector<algo::RobotSpeed> Speeds() {
    std::lock_guard<std::mutex> lock(Probe().mutex);
    return Probe().speeds;
}
std::size_t SpeedCount() {
    std::lock_guard<std::mutex> lock(Probe().mutex);
    return Probe().speeds.size();
}
std::vector<std::pair<int, int>> Exceptions() {
    std::lock_guard<std::mutex> lock(Probe().mutex);
    return Probe().exceptions;
}
std::vector<WatcherCall> WatcherCalls() {
    std::lock_guard<std::mutex> lock(Probe().mutex);
    return Probe().watchers;
}
void ResetProbe() {
    std::lock_guard<std::mutex> lock(Probe().mutex);
    auto& p = Probe();
    p.answers.clear();
    p.speeds.clear();
    p.exceptions.clear();
    p.watchers.clear();
    // step_s and stamp keep their values across a reset until SetDriving replaces them.
    p.driving = false;
    p.pose = algo::RobotState();
}
void SetDriving(bool on, double step_s, std::function<std::uint64_t()> stamp) {
    std::lock_guard<std::mutex> lock(Probe().mutex);
    Probe().driving = on;
    Probe().step_s = step_s;
    Probe().stamp = std::move(stamp);
}
algo::RobotState ProbePose() {
    std::lock_guard<std::mutex> lock(Probe().mutex);
    return Probe().pose;
}
void PublishPose() {
    algo::RobotState pose;
    {
        std::lock_guard<std::mutex> lock(Probe().mutex);
        // The stamp is written to the stored pose too, so ProbePose returns it afterwards. Driving
        // need not be on.
        Probe().pose.timestamp = Probe().stamp ? Probe().stamp() : 0;
        pose = Probe().pose;
    }
    framework::ModuleImpl::call(YQ_SENDER, "odometry", pose);
}

void PrintBesideTruth(std::string const& label, std::vector<SolvedValue> const& values) {
    std::string line = label + ":";
    char part[160];
    for (std::size_t i = 0; i < values.size(); ++i) {
        SolvedValue const& v = values[i];
        // The error is signed, result minus truth, and a part longer than 159 characters is cut
        // off.
        std::snprintf(part, sizeof(part), "%s %s %.6g (true %.6g, error %.3g) %s", i == 0 ? "" : ",", v.name, v.result,
                      v.truth, v.result - v.truth, v.unit);
        line += part;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace calibtest
