// CalibRig: true and configured wheel models, odometry and lidars placed by their configured mounts.

#include "kit/calib_rig.h"

#include <cmath>
#include <mutex>

#include "algo/foundation/laser_item.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"

namespace testkit {
namespace {

// Shared by the speed handler and the stepping functions. The mutex guards the other fields; steps
// counts the steps taken since the last SetBusRig.
struct RigBusState {
    std::mutex mutex;
    std::shared_ptr<CalibRig> rig;
    RigBusOptions options;
    double v{0.0};
    double w{0.0};
    long steps{0};
};

// Returns the one instance, built on first use, without locking it: callers take its mutex before
// touching a field.
RigBusState& RigBus() {
    static RigBusState state;
    return state;
}

class CalibRigModule : public framework::ModuleImpl {
public:
    explicit CalibRigModule(QString const& name) : framework::ModuleImpl(name) {
        register_interface("expected_speed", &CalibRigModule::OnSpeed, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    // Only stores the command. It takes effect in the next StepBusRig, so of several messages
    // between two steps the last one wins.
    void OnSpeed(algo::RobotSpeed const& speed) {
        std::lock_guard<std::mutex> lock(RigBus().mutex);
        RigBus().v = speed.vx;
        RigBus().w = speed.w;
    }
};

framework::ModuleImpl* CreateCalibRigModule(QString const& name) { return new CalibRigModule(name); }

}  // namespace

// The world is kept by reference and must outlive the rig. lidars_[i] belongs to
// config_.lidars[i], a pairing Scans relies on.
CalibRig::CalibRig(World const& world, RigConfig const& config)
    : world_(world), config_(config), rng_(config.odom_seed), truth_(config.start), odom_(config.start) {
    for (auto const& l : config_.lidars) lidars_.push_back(std::make_unique<SimLidar>(world_, l.config));
}

void CalibRig::Command(double v, double w) {
    v_ = v;
    w_ = w;
}

// Truth and odometry start from the same rates and part only through the models and the noise.
// With a configured radius of 0.10 m, a true one of 0.11 m and v = 1, the rate is 10 rad/s: truth
// moves at 1.1 m/s, odometry at 1.0 m/s.
void CalibRig::Step(double dt) {
    WheelRates const rates = WheelCommandToRates(config_.configured, v_, w_);
    double tv = 0.0, tw = 0.0;
    WheelRatesToMotion(config_.truth, rates, tv, tw);
    truth_ = IntegrateArc(truth_, tv, tw, dt);
    WheelRates measured = rates;
    // The noise comes after the true motion and so touches odometry only. The guard is needed
    // because normal_distribution requires a positive sigma.
    if (config_.rate_sigma > 0.0) {
        std::normal_distribution<double> noise(0.0, config_.rate_sigma);
        measured.a *= 1.0 + noise(rng_);
        if (config_.configured.kind == WheelModel::Kind::Differential) measured.b *= 1.0 + noise(rng_);
    }
    double ov = 0.0, ow = 0.0;
    WheelRatesToMotion(config_.configured, measured, ov, ow);
    odom_ = IntegrateArc(odom_, ov, ow, dt);
}

std::vector<RigScan> CalibRig::Scans(uint64_t stamp_ms) {
    std::vector<RigScan> out;
    for (std::size_t i = 0; i < lidars_.size(); ++i) {
        LidarScan const s = lidars_[i]->scan(truth_, stamp_ms);
        RigScan scan;
        scan.location = config_.lidars[i].location;
        scan.stamp_ms = stamp_ms;
        scan.points.reserve(s.points_lidar.size());
        // Rays are cast from the true pose, but the points are placed by the configured mount, so
        // a wrong mount shows up as displaced points.
        for (auto const& p : s.points_lidar) scan.points.push_back(transform(config_.lidars[i].configured_mount, p));
        scan.intensities = s.intensities;
        out.push_back(std::move(scan));
    }
    return out;
}

void RegisterCalibRigModule() {
    framework::MemModuleFactory::instance().registerClass("CalibRig", &CreateCalibRigModule);
}

// Clears the command and the counter, so a new rig starts at rest and its first step is step 0.
void SetBusRig(std::shared_ptr<CalibRig> rig, RigBusOptions const& options) {
    std::lock_guard<std::mutex> lock(RigBus().mutex);
    RigBus().rig = std::move(rig);
    RigBus().options = options;
    RigBus().v = 0.0;
    RigBus().w = 0.0;
    RigBus().steps = 0;
}

std::shared_ptr<CalibRig> BusRig() {
    std::lock_guard<std::mutex> lock(RigBus().mutex);
    return RigBus().rig;
}

bool BusRigCommandIsZero() {
    std::lock_guard<std::mutex> lock(RigBus().mutex);
    return RigBus().v == 0.0 && RigBus().w == 0.0;
}

// The lock covers only the state copy. Publishing under it would deadlock if a receiver sent
// "expected_speed" back on the same thread. The copied pointer keeps the rig alive meanwhile.
void StepBusRig(uint64_t now_ms) {
    std::shared_ptr<CalibRig> rig;
    RigBusOptions options;
    bool scan_due = false;
    {
        std::lock_guard<std::mutex> lock(RigBus().mutex);
        rig = RigBus().rig;
        if (!rig) return;
        options = RigBus().options;
        rig->Command(RigBus().v, RigBus().w);
        // With scan_every = 5, steps 0, 5 and 10 scan. Zero or less turns scans off and also keeps
        // the modulo from dividing by zero.
        scan_due = options.scan_every > 0 && RigBus().steps % options.scan_every == 0;
        ++RigBus().steps;
    }
    rig->Step(options.step_s);
    Pose2 const odom = rig->odometry();
    algo::RobotState state(algo::orientedpoint<double, double>(odom.x, odom.y, odom.theta), algo::RobotSpeed(), now_ms);
    framework::ModuleImpl::call(YQ_SENDER, "odometry", state);
    if (!scan_due) return;
    // Signed arithmetic lets the offset be negative: 1000 with -30 gives 970. The sum must not
    // fall below zero, since it goes back to unsigned.
    auto const stamp = static_cast<uint64_t>(static_cast<int64_t>(now_ms) + options.scan_offset_ms);
    for (auto const& s : rig->Scans(stamp)) {
        auto item = std::make_shared<algo::LaserItem>();
        item->location = s.location;
        item->timestamp = s.stamp_ms;
        for (auto const& p : s.points) item->scan.emplace_back(p.x, p.y);
        item->intensity = s.intensities;
        framework::ModuleImpl::call(YQ_SENDER, "laser", std::shared_ptr<algo::LaserItem>(std::move(item)));
    }
}

}  // namespace testkit
