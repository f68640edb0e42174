// DockLocStandIn: the docking localizer's part that the reflector calibration relies on.

#include "kit/dock_localizer_standin.h"

#include <mutex>
#include <random>

#include "algo/foundation/utils.h"
#include "yqCommon/stDockLocInfo.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"

namespace testkit {
namespace {

struct DockStandInState {
    std::mutex mutex;
    DockStandInConfig config;
    std::mt19937 rng{3};
    bool running{false};
    std::string params;
    int starts{0};
    int stops{0};
};

DockStandInState& DockStandIn() {
    static DockStandInState state;
    return state;
}

class DockStandInModule : public framework::ModuleImpl {
public:
    explicit DockStandInModule(QString const& name) : framework::ModuleImpl(name) {
        register_interface("dock_loc_task", &DockStandInModule::OnTask, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void OnTask(stDockLocInfo const& info) {
        if (info.type != 105) return;
        std::lock_guard<std::mutex> lock(DockStandIn().mutex);
        DockStandIn().running = info.enable;
        if (info.enable) {
            DockStandIn().params = info.params;
            ++DockStandIn().starts;
        } else {
            ++DockStandIn().stops;
        }
    }
};

framework::ModuleImpl* CreateDockStandIn(QString const& name) { return new DockStandInModule(name); }

}  // namespace

void RegisterDockStandIn() {
    framework::MemModuleFactory::instance().registerClass("DockLocStandIn", &CreateDockStandIn);
}

void ConfigureDockStandIn(DockStandInConfig const& config) {
    std::lock_guard<std::mutex> lock(DockStandIn().mutex);
    DockStandIn().config = config;
    DockStandIn().rng.seed(config.seed);
    DockStandIn().running = false;
    DockStandIn().params.clear();
    DockStandIn().starts = 0;
    DockStandIn().stops = 0;
}

bool StepDockStandIn(uint64_t now_ms) {
    algo::RobotState state;
    {
        std::lock_guard<std::mutex> lock(DockStandIn().mutex);
        auto& s = DockStandIn();
        if (!s.running || s.config.mute) return false;
        Pose2 const lidar = compose(s.config.true_base_in_local, s.config.true_mount);
        Pose2 const m = s.config.configured_mount;
        // lidar (+) m^-1: the robot pose the localizer derives from its lidar pose.
        Pose2 const m_inverse = between(m, Pose2{0.0, 0.0, 0.0});
        Pose2 const robot = compose(lidar, m_inverse);
        std::normal_distribution<double> xy(0.0, s.config.sigma_xy);
        std::normal_distribution<double> th(0.0, s.config.sigma_theta);
        state.x = robot.x + xy(s.rng);
        state.y = robot.y + xy(s.rng);
        state.theta = wrapAngle(robot.theta + th(s.rng));
        state.timestamp = now_ms;
        state.locationType = 105;
    }
    framework::ModuleImpl::call(YQ_SENDER, "dock_loc_state", state);
    return true;
}

bool DockStandInRunning() {
    std::lock_guard<std::mutex> lock(DockStandIn().mutex);
    return DockStandIn().running;
}

std::string DockStandInParams() {
    std::lock_guard<std::mutex> lock(DockStandIn().mutex);
    return DockStandIn().params;
}

int DockStandInStarts() {
    std::lock_guard<std::mutex> lock(DockStandIn().mutex);
    return DockStandIn().starts;
}

int DockStandInStops() {
    std::lock_guard<std::mutex> lock(DockStandIn().mutex);
    return DockStandIn().stops;
}

}  // namespace testkit
