#pragma once
// An in-house stand-in for the floor-code camera's control library floorlens (libfloorlens): the calls
// the Ethernet floor-code camera driver makes, with the picture record at the byte offsets the driver
// reads, over simulated cameras addressed by their network address (floorlens_sim.h). It is a
// simulation: no packet is sent, and nothing about the real camera is claimed.
//
// What a caller can rely on:
//   - Floorlens_OpenDevice returns null for an address where no camera answers.
//   - Floorlens_GetIntrinsics writes at most kIntrinsicsTextSize bytes (text and its zero) into the
//     buffer and returns a value above 0 on success.
//   - Floorlens_GetOnePicture returns 0 with the record filled, or an error code; a filled record's
//     buffers stay valid until Floorlens_ReleasePicture. The wait argument is recorded, not waited for.
//
// Threading: every call from any thread; the simulation's state is guarded by one lock.

#include <cstddef>
#include <cstdint>

namespace floorlens {

constexpr std::size_t kIntrinsicsTextSize = 512;
constexpr int kErrorTimeout = -7;

struct FloorlensDevice;

struct FloorlensPicture {
    char const* pixel_format;    // 0
    unsigned char* pixels;       // 8
    std::uint64_t reserved;      // 16
    std::int32_t width;          // 24
    std::int32_t height;         // 28
    std::uint64_t payload_size;  // 32
    std::uint32_t index;         // 40
    std::uint32_t padding;
};
static_assert(offsetof(FloorlensPicture, pixels) == 8 && offsetof(FloorlensPicture, width) == 24 &&
                  offsetof(FloorlensPicture, height) == 28 && offsetof(FloorlensPicture, payload_size) == 32 &&
                  offsetof(FloorlensPicture, index) == 40,
              "picture record layout");

FloorlensDevice* Floorlens_OpenDevice(char const* ip);
int Floorlens_SetIsoGain(FloorlensDevice* device, int gain);
int Floorlens_SetExposureTime(FloorlensDevice* device, int exposure);
int Floorlens_GetIntrinsics(FloorlensDevice* device, char* text);
int Floorlens_StartCapture(FloorlensDevice* device);
int Floorlens_StopCapture(FloorlensDevice* device);
int Floorlens_CtrlLed(FloorlensDevice* device, int brightness);
int Floorlens_GetOnePicture(FloorlensDevice* device, int wait, FloorlensPicture* picture);
int Floorlens_ReleasePicture(FloorlensDevice* device, FloorlensPicture* picture);
int Floorlens_CloseDevice(FloorlensDevice* device);

}  // namespace floorlens
