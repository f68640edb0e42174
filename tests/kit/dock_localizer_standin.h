#pragma once
// A stand-in for the docking reflector localizer (outside this system): on "dock_loc_task" with type
// 105 it starts (enable true) or stops (false); while started, each Step() publishes one
// "dock_loc_state" (locationType 105, stamped now) with the robot pose it would report: the lidar's
// true pose in the reflector frame (true base pose (+) true mount) taken back through the mount the
// localizer is configured with, plus seeded Gaussian noise. A stand-in set to mute never publishes.
//
// Threading: the task handler on the caller's thread, Step() on the test's; one mutex guards the state.

#include <cstdint>
#include <string>

#include "kit/sim_world.h"

namespace testkit {

struct DockStandInConfig {
    Pose2 true_base_in_local;  // where the robot truly stands in the reflector frame
    Pose2 true_mount;
    Pose2 configured_mount;
    double sigma_xy{0.002};     // m
    double sigma_theta{0.001};  // rad
    uint32_t seed{3};
    bool mute{false};
};

// Registers "DockLocStandIn" with the in-process module factory.
void RegisterDockStandIn();
void ConfigureDockStandIn(DockStandInConfig const& config);
// Publishes one state when started; true when it did.
bool StepDockStandIn(uint64_t now_ms);
bool DockStandInRunning();
// Parameter text of the last start command, and the number of start and stop commands seen.
std::string DockStandInParams();
int DockStandInStarts();
int DockStandInStops();

}  // namespace testkit
