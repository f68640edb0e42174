#pragma once
// Floor-code detections of a synthetic drive as items of the SDK's data call: a down-looking camera
// (FloorCodeCamera) looks at the floor at the true pose of every odometry sample. Kept apart from the
// camera's header, whose record lives in the module build's namespace, so that SDK-side tests can use it.

#include <map>
#include <string>

#include "kit/sdk_feed.h"
#include "kit/sim_world.h"

namespace testkit {

// The camera is FloorCodeCamera with its default settings (3 cm view, 2 mm and 0.2 degree noise, type
// "AB", 14-character texts, one code unit a metre).
//
// The drive with a YQ_DATA_QR_DETECT item (id 1, the robot in the code's frame as detected pose, the
// tag's map pose, the code text) after each odometry sample for every code the camera sees then.
void addFloorCodeItems(SdkDrive& drive, World const& world);

// The code texts of the world's tags with their map poses, as the camera prints them.
std::map<std::string, Pose2> floorCodeTable(World const& world);

}  // namespace testkit
