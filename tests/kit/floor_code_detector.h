#pragma once
// testkit floor-code detector stand-in: an in-process module that plays the camera side of floor-code
// localization. Like the camera module it starts detecting on "task" 800 and stops on "task" 899 (both
// from the floor-code worker's ControlQrDetect), and while detecting it publishes on "qr_detect" what a
// FloorCodeCamera sees at the robot pose the test gives it each step.
//
// Threading: the "task" handler runs on the sender's thread; look() on the test's thread; the state is
// guarded by one mutex, which is released before publishing.

#include <cstdint>

#include "kit/floor_code_camera.h"

namespace testkit {

// Registers the stand-in with the in-process module factory under "QrDetector" (once); the test then
// loads it with framework::ModuleLoader::load("QrDetector", ...).
void registerFloorCodeDetector();

namespace floor_code_detector {

// The camera the stand-in looks through (not owned; null: nothing is seen). Resets the counts and the
// detecting state (off until a task 800).
void setCamera(FloorCodeCamera* camera);
// Whether the last of the tasks 800 and 899 was 800.
bool detecting();
int starts();  // tasks 800 received
int stops();   // tasks 899 received
// While detecting: publishes every code the camera sees at `robot` on "qr_detect" and returns their count;
// else 0 and nothing is published.
int look(Pose2 const& robot, uint64_t stamp);

}  // namespace floor_code_detector
}  // namespace testkit
