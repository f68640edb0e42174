#pragma once
// The localization configuration that the vision-map build reads: the cameras marked for localization
// (angles in degrees) beside a default laser localization record, as one compact JSON object with the
// members "map_name, map_path, cameraParams, laser_2d, dynamic_config".

#include <string>
#include <vector>

namespace camera {
struct CameraParams;
}

namespace Spool {

// The JSON text for `cameras` (only those with for_localization are written, their yaw, pitch and roll
// multiplied by 57.295779513082 in the written copy); empty when a member cannot be written.
std::string ValidCameraParamsJson(std::vector<camera::CameraParams> const& cameras);

}  // namespace Spool
