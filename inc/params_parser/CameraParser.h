#pragma once
// The camera records of the robot and the parser of the configuration code "Camera".
//
// Every camera is one camera::CameraParams: how it is reached (device_params), its calibration
// (calibrated_params) and its image settings. parseCameraConfig turns every INI group whose name
// begins with "camera" (camera0, camera1, ...) into one record, drops the groups whose port is "None"
// (or absent), turns quarter-turned cameras (is_cam_transpose), fixes the image sizes of type 4
// cameras, and, when no kept camera serves localization and no group describes a camera of type 3,
// makes the top camera from the group "Glimpse" and writes it back into the configuration files so
// that later starts find it as a camera group.
//
// Registered under "Camera" by every module that uses cameras (tag pose, camera, mapping and the
// SDK-backed localization module); all of them link this one definition. The records are plain values;
// the functions keep no state and may run on any thread (the writers change keys in place through
// common::IniKeyEditor, which keeps the operator's comments and order; two threads writing the same
// file at once is the callers' affair).
//
// Only the writing direction of the JSON form exists: the member lists below fix the members and their
// order (the device record's JSON order differs from its declaration order; show_original is not in
// the JSON form). 32-bit floats are written widened to 64 bits (0.1f as 0.10000000149011612).

#include <QMap>
#include <QString>
#include <QVariant>

#include <functional>
#include <iosfwd>
#include <string>

#include "JsonMaker/JsonRegister.h"

class VosVariant;

namespace camera {

struct CameraDeviceParams {
    int camera_type{0};  // driver: 0 USB, 1 network, 3 MindVision, 4 floorlens, 5 Irisapi, 6 V4L2
    int location{0};     // mounting place; 3 is the top camera
    double carry_height_diff{0.0};
    bool laser_check{true};
    bool high_expo{false};
    std::string id{"10"};
    std::string port{"0"};  // "None" removes the camera from the configured list
    std::string conf_port{"20560"};
    std::string img_port{"20817"};
    std::string ip;

    JSONMAKER_MEMBERS_LIST(
        "camera_type, location, high_expo, laser_check, carry_height_diff, id, port, conf_port, "
        "img_port, ip",
        camera_type, location, high_expo, laser_check, carry_height_diff, id, port, conf_port, img_port, ip)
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
    double camera_x{0.0};  // mounting on the vehicle, metres
    double camera_y{0.0};
    double camera_z{0.0};
    double camera_yaw{0.0};  // radians
    double camera_pitch{0.0};
    double camera_roll{0.0};

    JSONMAKER_MEMBERS(fx, fy, cx, cy, k1, k2, k3, k4, k5, camera_x, camera_y, camera_z, camera_yaw, camera_pitch,
                      camera_roll)
};

struct CameraParams {
    // Lens model of the intrinsics: PINHOLE with five distortion coefficients, FISHEYE with four.
    enum ProjectiveModel : int { PINHOLE = 0, FISHEYE = 1 };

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
    bool show_original{false};
    bool distortion_correction{true};
    bool is_cam_transpose{false};
    bool open_light{false};
    int catch_picture_nums{100};
    int led_brightness{100};
    bool for_localization{false};
    ProjectiveModel projective_model{PINHOLE};

    JSONMAKER_MEMBERS_LIST(
        "device_params, calibrated_params, frame, ori_width, ori_height, rect_width, "
        "rect_height, resize_width, resize_height, exp_set, gain_set, exp_min, exp_max, "
        "contrast_value, bright_value, big_eyes, show, distortion_correction, "
        "is_cam_transpose, open_light, catch_picture_nums, led_brightness, for_localization, "
        "projective_model",
        device_params, calibrated_params, frame, ori_width, ori_height, rect_width, rect_height, resize_width,
        resize_height, exp_set, gain_set, exp_min, exp_max, contrast_value, bright_value, big_eyes, show,
        distortion_correction, is_cam_transpose, open_light, catch_picture_nums, led_brightness, for_localization,
        projective_model)
};

// The address a camera group without the key "ip" gets (the network camera's factory address).
constexpr char const* kDefaultCameraIp = "192.168.1.100";

// The text form of the records (log lines): one "name: value" line per field, each ended by a line break
// and a flush; numbers in the stream's default format (floats widened), flags as 1 or 0. The camera's
// form writes its image fields, "projective_model: " with the model's number, the device block
// ("CameraDeviceParams {" ... "}") and the calibrated block, between "CameraParams {" and "}";
// for_localization is not written. The calibrated form writes fx, fy, cx, cy, k1 to k5, camera_x,
// camera_y and camera_yaw between "CameraCalibratedParams {" and "}".
std::ostream& operator<<(std::ostream& out, CameraParams const& params);
std::ostream& operator<<(std::ostream& out, CameraCalibratedParams const& params);

// Writes a camera found only in the "Glimpse" group back into the configuration as camera number
// `index`. parseCameraConfig's default writes with SaveCameraParams.
using CameraSaver = std::function<void(int index, CameraParams& record)>;

}  // namespace camera

// Fills the record from the key map of one camera group (bare key names). A missing key leaves the
// field as it is, except location (-1), id ("10"), port ("None"), ip (kDefaultCameraIp), conf_port
// ("20560"), img_port ("20817"), projective_model (0), carry_height_diff (0.0), laser_check (true) and
// high_expo (false), which take those values. A value that does not convert gives 0 (false for a
// flag; a flag is true unless its text is empty, "0" or "false", without case).
void toCameraConfig(QMap<QString, QVariant> const& group, camera::CameraParams& record);

// Turns the record to the image turned by a quarter turn: fx and fy exchanged, cx = ori_height - cy,
// cy = the old cx, and width and height of the ori, rect and resize sizes exchanged. Returns record.
camera::CameraParams& transposeIntrinsics(camera::CameraParams& record);

// Writes the camera into the group "camera<index>" of the INI file: location (the record's
// camera_type, as the configuration files have always held it), camera_type, frame, exp_set, the six
// image sizes, id, port, ip, show, for_localization and distortion_correction; every other line of the
// file stays as it was. Nothing is written when the file does not exist or cannot be written (false,
// with an error line).
bool SaveConfigFile(std::string& file, int index, camera::CameraParams& record);

// Writes the camera's calibration into the group "camera<index>" of the install INI file: the record's
// location, fx, fy, cx, cy, k1 to k5 as texts with six decimals, the mounting position and angles as
// numbers. Nothing is written when the file does not exist or cannot be written (false, error line).
bool SaveInstallConfigFile(std::string& file, int index, camera::CameraParams& record);

// Writes the camera as number `index` into "config_<type>.ini" (SaveConfigFile) and
// "config_install_<type>.ini" (SaveInstallConfigFile) of `paramsFolder`, <type> being the robot type
// without '-'. Robot types MW5827TBA, MW5827TBB and MW5827TBC get nothing; when either file is
// missing nothing is written and an error line names it. Both files are written as copies and renamed
// into place together, so a failed write leaves both unchanged. Returns true when both were written.
bool SaveCameraParamsIn(std::string const& paramsFolder, std::string robotType, int index,
                        camera::CameraParams& record);

// The params folder of the write-backs: "params/" of the data root (common::dataFolder); empty when no
// data root is known (no application and no setting).
std::string cameraParamsRoot();

// SaveCameraParamsIn with the params folder of cameraParamsRoot() and the robot
// type of the base configuration ("Robot", key "robot_type", through the configuration registry's
// "Base" record when there is one).
void SaveCameraParams(int index, camera::CameraParams& record);

// The parser of the code "Camera": stores the list of configured cameras (std::vector of
// camera::CameraParams, possibly empty) in result; always true. A "Glimpse" group whose
// internal_params, distort_params or external_params does not hold exactly 4, 5 and 6 numbers makes
// no camera and writes nothing (one error line naming the key).
bool parseCameraConfig(QString const& code, QMap<QString, QVariant> const& config, VosVariant& result);

// parseCameraConfig with the writer of the "Glimpse" fallback camera given (tests, tools).
bool parseCameraConfigWith(QMap<QString, QVariant> const& config, VosVariant& result, camera::CameraSaver const& save);
