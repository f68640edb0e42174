#pragma once
// An in-house stand-in for the MindVision camera SDK (libMVSDK): the calls the MindVision camera driver
// makes, with the records as far as the driver reads them, over simulated cameras (mvsdk_sim.h). It is a
// simulation: no call reaches a real camera, and the record layouts are this layer's own, not the
// vendor's.
//
// What a caller can rely on:
//   - Every call returns a status, kStatusOk (0) on success. Calls that take a camera handle fail with
//     kStatusBadHandle on a handle that CameraInit did not give out or that CameraUnInit released.
//   - CameraEnumerateDevice fills at most *count records of the simulated camera list and sets *count.
//   - CameraInit gives a new handle for the camera whose record matches (port-type and serial texts).
//   - A software trigger while the stream plays makes one frame; CameraGetImageBuffer hands it out with
//     its header and a raw buffer that stays valid until CameraReleaseImageBuffer. Without a frame the
//     call returns kStatusTimeout at once (the time-out is recorded, not waited for).
//   - CameraImageProcess writes the frame into the caller's buffer in the output format set with
//     CameraSetIspOutFormat (one byte per pixel, or three in blue, green, red order); the header's
//     media_type is that format.
//
// Threading: every call may come from any thread; the simulation's state is guarded by one lock.

#include <cstdint>

namespace mvsdk {

using CameraHandle = int;

constexpr int kStatusOk = 0;
constexpr int kStatusFailed = -1;
constexpr int kStatusBadHandle = -6;
constexpr int kStatusTimeout = -12;
constexpr int kStatusNoDevice = -16;

// Output formats of CameraSetIspOutFormat and media types of the frame header.
constexpr unsigned kMediaMono8 = 0x01080001u;
constexpr unsigned kMediaBgr8 = 0x02180015u;

// One camera of the device list (260 bytes). Texts end at their first zero byte.
struct DeviceInfo {
    char product[32];
    char friendly_name[32];
    char link_name[32];
    char driver_version[32];
    char sensor_type[32];
    char port_type[32];  // "USB3.0", or the camera's network address followed by "-" and more
    char serial[32];     // the camera id
    unsigned char reserved[36];
};
static_assert(sizeof(DeviceInfo) == 260, "device record size");

struct Capability {
    int max_width = 0;
    int max_height = 0;
    int is_mono = 0;  // nonzero: monochrome sensor
};

struct FrameHead {
    unsigned media_type = 0;
    int width = 0;
    int height = 0;
    double exposure_us = 0.0;
};

int CameraSdkInit(int language);
int CameraEnumerateDevice(DeviceInfo* list, int* count);
int CameraInit(DeviceInfo const* info, int param_mode, int team, CameraHandle* handle);
int CameraGetCapability(CameraHandle handle, Capability* capability);
int CameraSetTriggerMode(CameraHandle handle, int mode);
int CameraSetStrobeMode(CameraHandle handle, int mode);
int CameraSetStrobePolarity(CameraHandle handle, int polarity);
int CameraSetStrobeDelayTime(CameraHandle handle, unsigned delay_us);
int CameraSetStrobePulseWidth(CameraHandle handle, unsigned width_us);
int CameraSetTriggerCount(CameraHandle handle, int count);
int CameraPlay(CameraHandle handle);
int CameraPause(CameraHandle handle);
int CameraSetAeState(CameraHandle handle, int on);
int CameraSetExposureTime(CameraHandle handle, double exposure_us);
int CameraSetAnalogGain(CameraHandle handle, int gain);
int CameraSetIspOutFormat(CameraHandle handle, unsigned format);
int CameraLoadUserData(CameraHandle handle, unsigned start, unsigned char* buffer, int length);
int CameraConnectTest(CameraHandle handle);
int CameraUnInit(CameraHandle handle);
int CameraSoftTrigger(CameraHandle handle);
int CameraGetImageBuffer(CameraHandle handle, FrameHead* head, unsigned char** raw, unsigned timeout_ms);
int CameraImageProcess(CameraHandle handle, unsigned char* raw, unsigned char* out, FrameHead* head);
int CameraReleaseImageBuffer(CameraHandle handle, unsigned char* raw);

}  // namespace mvsdk
