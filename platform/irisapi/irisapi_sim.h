#pragma once
// The script of the simulated depth camera behind irisapi.h (tests and benchmarks): the device list,
// the open result, the device's integer, boolean, float, text and pointer values, commands it does not
// support or that fail, stream and IMU start results, and the frames, IMU samples and status words its
// library thread delivers to the registered callbacks. Every write call is recorded.
//
// Delivery: pushFrame, pushImu and pushStatus queue an event for the library thread, which calls the
// registered callback of the open device (an event without one is dropped); flush() returns once every
// queued event has been delivered.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "irisapi/irisapi.h"

namespace irisapi {
namespace sim {

struct Device {
    std::string camera_id = "DC0001";
    std::string ip = "127.0.0.1:1005";
    std::string serial = "SN-DC-0001";
    std::string firmware = "1.0.0";
    std::string algorithm = "1.0";
    std::string name = "simulated depth camera";
};

struct Frame {
    YQ_STATE state = 0;
    int width = 1920;
    int height = 1080;
    int channels = 3;
    int depth_code = 0;
    bool null_pixels = false;
    std::uint64_t stamp_us = 1700000000000000ull;
    std::vector<unsigned char> pixels;  // width x height x channels bytes; empty: every byte `fill`
    unsigned char fill = 90;
};

struct Write {
    std::string op;  // "int", "float", "bool" or "string"
    int command = 0;
    std::string value;  // decimal (bool: 1 or 0)
};

// Forgets the device list, the values, the scripts, the record, and ends the library thread's work.
void reset();
void setDevices(std::vector<Device> const& devices);
void setListStatus(YQ_STATE state);
void setOpenStatus(YQ_STATE state);
void setStartStreamStatus(YQ_STATE state);
void setStartImuStatus(YQ_STATE state);
void setRegisterStatus(YQ_STATE state);
void setInt(int command, int value);
void setBool(int command, bool value);
// Reads and writes of the command answer this state (for example kStateNotSupported).
void failCommand(int command, YQ_STATE state);
// The floats DcGetPtrValue hands out for the command; none: the read fails.
void setPointerFloats(int command, std::vector<float> const& values);

int intValue(int command);
bool boolValue(int command);
std::vector<Write> writes();
// Arguments of the calls other than the value calls, in order ("DcOpenDevice_ 127.0.0.1 1005",
// "DcStartIMU 0 4", ...).
std::vector<std::string> calls();
bool deviceOpen();
int deviceSeries();  // the series of the last list call

void pushFrame(Frame const& frame);
void pushImu(YqImuData const& sample);
void pushStatus(std::int32_t status);
void flush();

}  // namespace sim
}  // namespace irisapi
