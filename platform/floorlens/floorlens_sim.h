#pragma once
// The script of the simulated floor-code cameras behind floorlens.h (tests and benchmarks): cameras by
// address with their intrinsics text or intrinsics error, the pictures (or error codes) each
// Floorlens_GetOnePicture hands out in turn, and a record of every call with its arguments.

#include <cstdint>
#include <string>
#include <vector>

namespace floorlens {
namespace sim {

struct Picture {
    int result = 0;  // nonzero: the read fails with this code
    int width = 1280;
    int height = 1024;
    std::uint32_t index = 0;
    std::uint64_t payload_size = 0;  // 0: width x height
    unsigned char fill = 120;
    std::string format = "Mono8";
};

struct Call {
    std::string op;
    std::vector<long long> args;
};

void reset();
// A camera at the address. intrinsics_result above 0 hands out the text; otherwise the call fails.
void addCamera(std::string const& ip, std::string const& intrinsics_text, int intrinsics_result = 1);
// Pictures handed out in order; when none is left a read fails with kErrorTimeout.
void queuePicture(Picture const& picture);
std::vector<Call> calls();
std::vector<Call> calls(std::string const& op);
int outstandingPictures();
int openDevices();

}  // namespace sim
}  // namespace floorlens
