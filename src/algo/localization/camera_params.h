#pragma once
// The localization SDK's own camera records, as its configuration document holds them in the array
// "cameraParams": CameraParams with the nested device settings (CameraDeviceParams, "device_params")
// and calibration (CameraCalibratedParams, "calibrated_params"). Distinct from the camera module's
// records of the same names. The filters of this library do not read them; the SDK's camera
// localizers do.
//
// JSON rules as for the localization parameter records (localization_params.h): members in list
// order, the first refused member ends the reading with "[member] ..." in the handler's message,
// absent members keep their values; the identifier, ports and address are JSON strings (a number is
// refused); 32-bit float members take any number; "projective_model" takes only an integer
// ("unsupported this type." otherwise). Plain values.

#include <string>
#include <vector>

#include "JsonMaker/JsonRegister.h"
#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

struct CameraDeviceParams {
    int camera_type{0};
    int location{0};
    bool high_expo{false};
    bool laser_check{true};
    double carry_height_diff{0.0};
    std::string id{"10"};
    std::string port{"0"};
    std::string conf_port{"20560"};
    std::string img_port{"20817"};
    std::string ip;

    static constexpr char const* kJsonMembers =
        "camera_type, location, high_expo, laser_check, carry_height_diff, id, port, conf_port, img_port, ip";
    bool RegisterJsonToObject(::JsonMaker::JsonHandlerPrivate& handler, ::rapidjson::Value& value,
                              std::vector<std::string>& names);
    bool RegisterObjectToJson(::JsonMaker::JsonHandlerPrivate& handler, ::rapidjson::Value& value,
                              ::JsonMaker::JsonAllocator& allocator, std::vector<std::string>& names) const;
};

struct CameraCalibratedParams {
    float fx{0.0f};
    float fy{0.0f};
    float cx{0.0f};
    float cy{0.0f};
    float k1{0.0f};
    float k2{0.0f};
    float k3{0.0f};
    float k4{0.0f};
    float k5{0.0f};
    double camera_x{0.0};
    double camera_y{0.0};
    double camera_z{0.0};
    double camera_yaw{0.0};
    double camera_pitch{0.0};
    double camera_roll{0.0};

    JSONMAKER_MEMBERS(fx, fy, cx, cy, k1, k2, k3, k4, k5, camera_x, camera_y, camera_z, camera_yaw,
                      camera_pitch, camera_roll)
};

struct CameraParams {
    // Projection-model codes the camera localizers distinguish; this record only carries them.
    enum ProjectiveModel : int { kDefaultModel = 0 };

    CameraDeviceParams device_params;
    CameraCalibratedParams calibrated_params;
    int frame{20};
    int ori_width{1280};
    int ori_height{960};
    int rect_width{960};
    int rect_height{960};
    int resize_width{480};
    int resize_height{480};
    int exp_set{100};
    int gain_set{53};
    int exp_min{0};
    int exp_max{300};
    int contrast_value{100};
    int bright_value{0};
    bool big_eyes{false};
    bool show{false};
    bool distortion_correction{true};
    bool is_cam_transpose{false};
    bool open_light{false};
    int catch_picture_nums{100};
    int led_brightness{100};
    bool for_location{false};
    ProjectiveModel projective_model{kDefaultModel};

    JSONMAKER_MEMBERS(device_params, calibrated_params, frame, ori_width, ori_height, rect_width, rect_height,
                      resize_width, resize_height, exp_set, gain_set, exp_min, exp_max, contrast_value,
                      bright_value, big_eyes, show, distortion_correction, is_cam_transpose, open_light,
                      catch_picture_nums, led_brightness, for_location, projective_model)
};

bool operator==(CameraDeviceParams const& a, CameraDeviceParams const& b);
bool operator==(CameraCalibratedParams const& a, CameraCalibratedParams const& b);
bool operator==(CameraParams const& a, CameraParams const& b);

YQ_ALGO_END
