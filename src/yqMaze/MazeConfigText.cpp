/*
 * Turns plain arguments into what the localization SDK is configured with: the localizer types to
 * switch on, and JSON texts that JsonMaker writes from two file-local structs. The builders fill a
 * struct, serialize it and return an empty string on failure, so a caller tests the text for
 * emptiness.
 */
#include "yqMaze/MazeConfigText.h"

#include <map>

#include "JsonMaker/JsonMaker.h"

namespace maze {
namespace {

struct SdkConfigParams {
    std::string map_name;
    std::string map_path;
    std::vector<camera::CameraParams> cameraParams;
    tagRobotLocalizationParams laser_2d;
    std::map<std::string, std::string> dynamic_config;

    // The names listed here become the JSON keys, so renaming a field changes the text the SDK
    // receives.
    JSONMAKER_MEMBERS(map_name, map_path, cameraParams, laser_2d, dynamic_config)
};

struct MapConfigText {
    std::string map_name;
    std::string map_path;

    JSONMAKER_MEMBERS(map_name, map_path)
};

}  // namespace

LocalizerChoice ChooseLocalizers(bool vision_only, std::vector<std::string> const& loc_type) {
    bool const visionFirst = !loc_type.empty() && loc_type[0] == "vision";
    // Tested first because the next condition would also match. {"vision", "laser"} gives A, but
    // {"laser", "vision"} with vision_only gives B.
    if (vision_only && loc_type.size() >= 2 && visionFirst && loc_type[1] == "laser") {
        return {'A',
                {YQ_LOC_TOP_CAMERA, YQ_LOC_LASER_2D},
                "vision only 情况下,loc type 配置了激光定位,同时启动激光定位与视觉定位"};
    }
    if (vision_only || (loc_type.size() == 1 && visionFirst)) {
        return {'B', {YQ_LOC_TOP_CAMERA}, "vision only 或者loc type设置为纯视觉,只开启视觉定位"};
    }
    // Reached only with vision_only false; an empty loc_type skips the loop and ends in D.
    for (std::string const& entry : loc_type) {
        if (entry == "vision") return {'C', {}, "非vision only 但是配置了视觉定位，同时启动视觉与激光定位"};
    }
    return {'D', {YQ_LOC_LASER_2D}, "非vision only 且未配置视觉定位，只启动激光定位"};
}

std::string BuildSdkConfigText(tagRobotLocalizationParams const& loc_params,
                               std::vector<camera::CameraParams> const& cameras, std::set<int>& valid) {
    SdkConfigParams config;
    config.laser_2d = loc_params;
    // Copied by value, so the change of unit stays out of the caller's records.
    for (camera::CameraParams camera : cameras) {
        if (!camera.for_localization) continue;
        // The camera record holds radians; the SDK takes degrees.
        camera.calibrated_params.camera_yaw *= kRadToDegCut;
        camera.calibrated_params.camera_pitch *= kRadToDegCut;
        camera.calibrated_params.camera_roll *= kRadToDegCut;
        config.cameraParams.push_back(camera);
        valid.insert(camera.device_params.location);
    }
    std::string text;
    if (!JsonMaker::Maker::ObjectToJson(config, text)) return std::string();
    return text;
}

std::string BuildMapText(std::string const& map_name) {
    MapConfigText config{map_name, "../map/"};
    std::string text;
    if (!JsonMaker::Maker::ObjectToJson(config, text)) return std::string();
    return text;
}

}  // namespace maze
