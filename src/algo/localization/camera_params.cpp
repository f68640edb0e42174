/*
 * Moves the device record between JSON and its fields, and compares the three camera records field
 * by field. Reading and writing both pair fields with names by position in kJsonMembers, so that
 * list and the argument orders here must change together. The two nested records' comparisons
 * serve the one for the whole camera record.
 */
#include "algo/localization/camera_params.h"

#include "JsonMaker/JsonMaker.h"
#include "algo/localization/json_strict.h"

YQ_ALGO_BEGIN

bool CameraDeviceParams::RegisterJsonToObject(::JsonMaker::JsonHandlerPrivate& handler,
                                              ::rapidjson::Value& value, std::vector<std::string>& names) {
    ::JsonMaker::JsonHandlerPrivate::MergeMembersNames(names, kJsonMembers);
    // Names 0 to 4 go through the general setter and 5 to 9, the string members, through the
    // strict one that refuses numbers. The chain stops at the first false, so later members are
    // not read. The indexes are written by hand: a member inserted before id in the list moves id
    // from 5 to 6 and shifts the four after it.
    return handler.SetMembersWith(names, 0, value, nullptr, camera_type, location, high_expo, laser_check,
                                  carry_height_diff) &&
           json_strict::member(handler, names, 5, value, id) &&
           json_strict::member(handler, names, 6, value, port) &&
           json_strict::member(handler, names, 7, value, conf_port) &&
           json_strict::member(handler, names, 8, value, img_port) &&
           json_strict::member(handler, names, 9, value, ip);
}

// Writes all ten members in one call starting at name 0, in the order the reader expects, so what
// is written here can be matched by name on reading.
bool CameraDeviceParams::RegisterObjectToJson(::JsonMaker::JsonHandlerPrivate& handler,
                                              ::rapidjson::Value& value,
                                              ::JsonMaker::JsonAllocator& allocator,
                                              std::vector<std::string>& names) const {
    ::JsonMaker::JsonHandlerPrivate::MergeMembersNames(names, kJsonMembers);
    return handler.GetMembers(names, 0, value, allocator, camera_type, location, high_expo, laser_check,
                              carry_height_diff, id, port, conf_port, img_port, ip);
}

// Fields are listed by hand, so a new one is ignored by the comparison until it is added here.
// Strings compare by content: port "0" and "00" differ.
bool operator==(CameraDeviceParams const& a, CameraDeviceParams const& b) {
    return a.camera_type == b.camera_type && a.location == b.location && a.high_expo == b.high_expo &&
           a.laser_check == b.laser_check && a.carry_height_diff == b.carry_height_diff && a.id == b.id &&
           a.port == b.port && a.conf_port == b.conf_port && a.img_port == b.img_port && a.ip == b.ip;
}

// Exact floating-point comparison without tolerance: a calibration that differs in the last bit
// counts as different, and a record holding a NaN is not equal even to itself.
bool operator==(CameraCalibratedParams const& a, CameraCalibratedParams const& b) {
    return a.fx == b.fx && a.fy == b.fy && a.cx == b.cx && a.cy == b.cy && a.k1 == b.k1 && a.k2 == b.k2 &&
           a.k3 == b.k3 && a.k4 == b.k4 && a.k5 == b.k5 && a.camera_x == b.camera_x &&
           a.camera_y == b.camera_y && a.camera_z == b.camera_z && a.camera_yaw == b.camera_yaw &&
           a.camera_pitch == b.camera_pitch && a.camera_roll == b.camera_roll;
}

// Nested records are compared first through the operators above, so a changed device port alone
// makes two cameras unequal. Switches such as show count as much as image sizes do.
bool operator==(CameraParams const& a, CameraParams const& b) {
    return a.device_params == b.device_params && a.calibrated_params == b.calibrated_params &&
           a.frame == b.frame && a.ori_width == b.ori_width && a.ori_height == b.ori_height &&
           a.rect_width == b.rect_width && a.rect_height == b.rect_height &&
           a.resize_width == b.resize_width && a.resize_height == b.resize_height && a.exp_set == b.exp_set &&
           a.gain_set == b.gain_set && a.exp_min == b.exp_min && a.exp_max == b.exp_max &&
           a.contrast_value == b.contrast_value && a.bright_value == b.bright_value &&
           a.big_eyes == b.big_eyes && a.show == b.show &&
           a.distortion_correction == b.distortion_correction && a.is_cam_transpose == b.is_cam_transpose &&
           a.open_light == b.open_light && a.catch_picture_nums == b.catch_picture_nums &&
           a.led_brightness == b.led_brightness && a.for_location == b.for_location &&
           a.projective_model == b.projective_model;
}

YQ_ALGO_END
