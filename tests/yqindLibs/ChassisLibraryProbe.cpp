/*
 * Runs one forward transform on a fresh object with fixed geometry, so the kind is the only input
 * that varies.
 */
#include "ChassisLibraryProbe.h"

#include "chassis/velocity_transform.h"

namespace chassisprobe {

bool libraryBuildTakesKind(int kind) {
    yqind_libs::VelocityTransform t;
    t.initialze(kind, 0.5, 0.7, 0.1, -1);
    yqind_libs::RobotSpeed s;
    return t.forwardKinematicsTrans(yqind_libs::WheelSpeed{10, 0, 0, 0}, s);
}

}  // namespace chassisprobe
