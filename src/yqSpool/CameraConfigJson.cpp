// The localization configuration text of the vision-map build.
#include "yqSpool/CameraConfigJson.h"

#include <map>

#include "JsonMaker/JsonMaker.h"
#include "params_parser/CameraParser.h"
#include "params_parser/LocalizationParams.h"

namespace Spool {
namespace {

// Copies the selected cameras into a configuration record and has JsonMaker turn the whole record
// into text; the other members go out as the record's construction left them.
constexpr double kRadToDegree = 57.295779513082;

struct LocalizationConfig {
    std::string map_name;
    std::string map_path;
    std::vector<camera::CameraParams> cameraParams;
    tagRobotLocalizationParams laser_2d;
    std::map<std::string, std::string> dynamic_config;

    JSONMAKER_MEMBERS_LIST("map_name, map_path, cameraParams, laser_2d, dynamic_config", map_name, map_path,
                           cameraParams, laser_2d, dynamic_config)
};

}  // namespace

std::string ValidCameraParamsJson(std::vector<camera::CameraParams> const& cameras) {
    LocalizationConfig config;
    // Each camera is taken by value, so the conversion to degrees stays in this copy and the
    // caller's angles remain in radians: a yaw of 0.5 is written as about 28.65, while the caller
    // still holds 0.5.
    for (auto camera : cameras) {
        if (!camera.for_localization) continue;
        camera.calibrated_params.camera_yaw *= kRadToDegree;
        camera.calibrated_params.camera_pitch *= kRadToDegree;
        camera.calibrated_params.camera_roll *= kRadToDegree;
        config.cameraParams.push_back(camera);
    }
    std::string json;
    if (!JsonMaker::Maker::ObjectToJson(config, json)) return std::string();
    return json;
}

}  // namespace Spool
