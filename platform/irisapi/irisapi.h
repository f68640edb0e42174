#pragma once
// An in-house stand-in for the depth camera's interface library Irisapi (libIrisapi): the calls the
// depth camera driver makes, with the records at the byte offsets the driver reads, over one simulated
// device (irisapi_sim.h). It is a simulation: nothing reaches a real camera, and every byte the driver
// does not read is this layer's own filler.
//
// What a caller can rely on:
//   - Calls return a YQ_STATE, 0 on success; kStateNotSupported (-2) for a command the device does not
//     know, kStateBadHandle for a handle that DcOpenDevice_ did not give out or that was closed.
//   - DcGetDeviceList hands out the library's own list (valid until the next list call).
//   - The registered callbacks are called on the library's own thread with the user pointer given; a
//     record passed to a callback is valid only during the call.
//   - Pointers returned by DcGetPtrValue point into library data that stays valid until the device is
//     closed.
//
// Threading: every call from any thread; callbacks never run under the library's lock.

#include <cstddef>
#include <cstdint>

#include "yqCommon/YqImuData.h"

namespace irisapi {

using YQ_STATE = int;
using DeviceHandle = std::uint64_t;

constexpr YQ_STATE kStateOk = 0;
constexpr YQ_STATE kStateFailed = -1;
constexpr YQ_STATE kStateNotSupported = -2;
constexpr YQ_STATE kStateBadHandle = -4;
constexpr YQ_STATE kStateReconnecting = -5;
constexpr YQ_STATE kStateFrameDropped = -28;  // a frame of an incomplete set; its colour image is whole
constexpr YQ_STATE kStateFrameLate = -29;     // a frame delivered late; its colour image is whole
constexpr int YQ_DEVICE_SERIALS = 4;

// One device of the list (496 bytes); NUL-terminated texts.
struct YqDeviceInfo {
    unsigned char head[12];
    char camera_id[32];          // 12
    char ip[32];                 // 44
    char serial[64];             // 76
    char firmware_version[32];   // 140
    char algorithm_version[32];  // 172
    char name[64];               // 204
    unsigned char tail[228];
};
static_assert(offsetof(YqDeviceInfo, camera_id) == 12 && offsetof(YqDeviceInfo, ip) == 44 &&
                  offsetof(YqDeviceInfo, serial) == 76 && offsetof(YqDeviceInfo, firmware_version) == 140 &&
                  offsetof(YqDeviceInfo, algorithm_version) == 172 && offsetof(YqDeviceInfo, name) == 204 &&
                  sizeof(YqDeviceInfo) == 496,
              "YqDeviceInfo layout");

struct YqIntValueInfo {
    std::int32_t flags;
    std::int32_t value;  // 4: the current value
    std::int32_t min;
    std::int32_t max;
};

struct YqFloatValueInfo {
    std::int32_t flags;
    float value;
    float min;
    float max;
};

struct CameraStatus {
    std::int32_t status;  // 0: the first word
    std::int32_t detail;
};

// The colour image of a frame, at byte 96 of FrameInfo.
struct FrameImage {
    std::int32_t depth_code;  // 96: low three bits are an image-matrix depth code (0: 8-bit unsigned)
    std::int32_t width;       // 100
    std::int32_t height;      // 104
    std::int32_t channels;    // 108
    unsigned char* pixels;    // 112: packed rows of width x channels elements
    std::uint64_t stamp;      // 120: microseconds
};

struct FrameInfo {
    YQ_STATE state;  // 0
    unsigned char device_fields[92];
    FrameImage rgb;  // 96
};
static_assert(offsetof(FrameInfo, rgb) == 96 && offsetof(FrameInfo, rgb.pixels) == 112 &&
                  offsetof(FrameInfo, rgb.stamp) == 120,
              "FrameInfo layout");

using StatusCallback = void (*)(CameraStatus* status, void* user);
using FrameCallback = void (*)(FrameInfo* frame, void* user);
using ImuCallback = void (*)(YqImuData* imu, void* user);

YQ_STATE DcGetDeviceList(YqDeviceInfo** list, int* count, int series);
YQ_STATE DcOpenDevice_(char const* ip, int port, DeviceHandle* handle, YqDeviceInfo* info);
YQ_STATE DcCloseDevice(DeviceHandle handle);
YQ_STATE DcRegisterCameraStatusCallback(DeviceHandle handle, StatusCallback callback, void* user);
YQ_STATE DcRegisterImuDataCallback(DeviceHandle handle, ImuCallback callback, void* user);
YQ_STATE DcRegisterFrameCallback(DeviceHandle handle, FrameCallback callback, void* user);
YQ_STATE DcStartStream(DeviceHandle handle);
YQ_STATE DcStopStream(DeviceHandle handle);
YQ_STATE DcStartIMU(DeviceHandle handle, int mode, int rate);
YQ_STATE DcSetIntValue(DeviceHandle handle, int command, int value);
YQ_STATE DcSetFloatValue(DeviceHandle handle, int command, float value);
YQ_STATE DcSetBoolValue(DeviceHandle handle, int command, bool value);
YQ_STATE DcSetStringValue(DeviceHandle handle, int command, char const* value);
YQ_STATE DcGetIntValue(DeviceHandle handle, int command, YqIntValueInfo* out);
YQ_STATE DcGetFloatValue(DeviceHandle handle, int command, YqFloatValueInfo* out);
YQ_STATE DcGetBoolValue(DeviceHandle handle, int command, bool* out);
YQ_STATE DcGetStringValue(DeviceHandle handle, int command, char** out);
YQ_STATE DcGetPtrValue(DeviceHandle handle, int command, void** out);
// The library's text of a state, or null when it has none.
char const* DcGetErrorString(YQ_STATE state);

}  // namespace irisapi
