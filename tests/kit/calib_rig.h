#pragma once
// A chassis for motion calibrations: a true wheel model that turns commanded speeds into true motion,
// odometry read from the wheels through the configured model (with seeded noise), and lidars ray-cast
// from their true mounts whose points are placed on the robot by their configured mounts, as the lidar
// module publishes them. A configured model that differs from the true one is what a wheel or
// mounting calibration has to find.
//
// Kinematics, commanded (v, w):
// - differential: wheel rates from the configured model, wl = (v - w b / 2) / rl, wr = (v + w b / 2)
//   / rr; true motion from the true radii and separation; odometry from the measured rates through
//   the configured model.
// - single steering wheel (distance d ahead of the fixed axle, radius r): the controller commands the
//   servo angle atan2(w d, v) - configured offset and the wheel rate hypot(v, w d) / r; the true wheel
//   stands at servo + true offset; odometry reads servo + configured offset.
//
// CalibRigModule ("CalibRig") puts the rig on the bus: it takes "expected_speed" as the command and,
// on each Step(now) of the test, moves the chassis, broadcasts "odometry" stamped now and, every
// scan_every steps, one "laser" scan per lidar stamped now + scan_offset_ms.
//
// Threading: one rig per test; Step() from the test's thread; the speed handler and the getters are
// guarded by one mutex.

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "kit/sim_lidar.h"
#include "kit/sim_wheels.h"
#include "kit/sim_world.h"

namespace testkit {

struct RigLidar {
    int location{1};
    LidarConfig config;  // config.mount: the true mount
    Pose2 configured_mount;
};

struct RigConfig {
    WheelModel truth;
    WheelModel configured;
    double rate_sigma{0.0};  // relative noise of each measured wheel rate
    uint32_t odom_seed{11};
    Pose2 start;
    std::vector<RigLidar> lidars;
};

// One scan as the rig publishes it: points in the robot frame by the configured mount.
struct RigScan {
    int location{0};
    uint64_t stamp_ms{0};
    std::vector<Vec2> points;
    std::vector<double> intensities;
};

class CalibRig {
public:
    CalibRig(World const& world, RigConfig const& config);

    void Command(double v, double w);
    // Moves the chassis by dt seconds of the last command.
    void Step(double dt);
    Pose2 truth() const { return truth_; }
    Pose2 odometry() const { return odom_; }
    // The scans of every lidar from the true pose, stamped stamp_ms.
    std::vector<RigScan> Scans(uint64_t stamp_ms);

private:
    World const& world_;
    RigConfig config_;
    std::vector<std::unique_ptr<SimLidar>> lidars_;
    std::mt19937 rng_;
    double v_{0.0};
    double w_{0.0};
    Pose2 truth_;
    Pose2 odom_;
};

// The rig as a module of the in-process bus.
struct RigBusOptions {
    int scan_every{5};          // steps per scan
    int64_t scan_offset_ms{0};  // scan stamp minus step time
    double step_s{0.01};
};

// Registers "CalibRig" with the in-process module factory; the rig is set before the module is loaded.
void RegisterCalibRigModule();
void SetBusRig(std::shared_ptr<CalibRig> rig, RigBusOptions const& options);
// One step at now_ms: moves the rig by the last "expected_speed", publishes "odometry" and the scans due.
void StepBusRig(uint64_t now_ms);
std::shared_ptr<CalibRig> BusRig();
// True while the last "expected_speed" asked for no motion.
bool BusRigCommandIsZero();

}  // namespace testkit
