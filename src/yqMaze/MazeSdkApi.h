#pragma once
// maze::SdkApi: the localization SDK's C functions that the Maze module calls, as one table of
// function pointers. The module calls the SDK only through this table; realSdkApi() fills it with the
// functions of the linked libyqFixkit, and tests hand the module a table of recording functions.
//
// The module relies on the SDK header's record layouts (checked there with static_asserts) and on the
// three covariance floats the SDK reads (checked below).

#include <cstddef>
#include <cstdint>

#include "include/yq_localization_sdk.h"

namespace maze {

struct SdkApi {
    YqLocHandle (*create_handle)();
    void (*destroy_handle)(YqLocHandle* handle);
    void (*set_log_callback)(YqLocHandle, YqLogCallback, void* user);
    void (*set_tracking_callback)(YqLocHandle, YqTrackingCallback, void* user);
    void (*set_sensor_control_callback)(YqLocHandle, YqSensorControlCallback, void* user);
    void (*set_qr_result_callback)(YqLocHandle, YqQrResultCallback, void* user);
    void (*set_qr_task_callback)(YqLocHandle, YqQrTaskCallback, void* user);
    int (*set_mode)(YqLocHandle, YqLocalizationMode mode);
    int (*operate)(YqLocHandle, YqLocalizationType const* types, uint32_t count, bool on);
    void (*set_config)(YqLocHandle, char const* text, uint32_t length);
    void (*set_data)(YqLocHandle, YqDataInfo const* items, uint32_t count);
    void (*relocate)(YqLocHandle, char const* name, uint32_t length, YqPoseWithCovariance const* poses, uint8_t count);
    void (*query_pose_weight)(YqLocHandle, char const* name, uint32_t length, YqPose const* pose);
    void (*task)(YqLocHandle, int const* command, int const* sub_command, char const* id, uint32_t id_length,
                 char const* params, uint32_t params_length);
};

// The table of the linked SDK library.
SdkApi realSdkApi();

// Byte offsets of the covariance values of x, y and heading in YqPoseWithCovariance.
constexpr std::size_t kCovXOffset = 56;
constexpr std::size_t kCovYOffset = 84;
constexpr std::size_t kCovThetaOffset = 140;
static_assert(offsetof(YqPoseWithCovariance, covariance) + 0 * sizeof(float) == kCovXOffset, "x covariance");
static_assert(offsetof(YqPoseWithCovariance, covariance) + 7 * sizeof(float) == kCovYOffset, "y covariance");
static_assert(offsetof(YqPoseWithCovariance, covariance) + 21 * sizeof(float) == kCovThetaOffset, "heading covariance");
static_assert(offsetof(YqPose, translation) == 36, "YqPose position after the rotation");
static_assert(offsetof(YqLocalizationResult, weight) == 56 && offsetof(YqLocalizationResult, error) == 68,
              "tracking result layout");
static_assert(offsetof(YqOdometry, vx) == 14 * sizeof(float) && offsetof(YqOdometry, w) == 17 * sizeof(float),
              "odometry speeds at floats 14, 15 and 17");

}  // namespace maze
