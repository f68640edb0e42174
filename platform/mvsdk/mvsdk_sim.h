#pragma once
// The script of the simulated MindVision cameras behind mvsdk.h (tests and benchmarks): the device list,
// the results of enumeration, initialisation and stream calls, connection drops, the user-data memory,
// the frames a software trigger makes, and a record of every call with its arguments.
//
// Frames: each trigger while playing takes the next queued frame, or the standing frame when the queue
// is empty; without either no frame comes (time-out). A frame with a nonzero status is answered with
// that status instead of a frame. Pixels: every byte holds `fill`, except the first pixel of the first
// row, which holds `marker` (so a test sees where the frame's corner went).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mvsdk {
namespace sim {

struct Camera {
    std::string port_type = "USB3.0";
    std::string serial = "MV0001";
    int max_width = 1280;
    int max_height = 960;
    bool mono = true;
    std::vector<unsigned char> user_data;  // the start of the user-data memory (zeros beyond)
};

struct Frame {
    int status = 0;
    int width = 1280;
    int height = 960;
    double exposure_us = 20000.0;
    unsigned char fill = 100;
    unsigned char marker = 255;
};

struct Call {
    std::string op;
    std::vector<double> args;  // handle first for the calls that take one
};

// Forgets every camera, script, open handle and recorded call.
void reset();
// Adds a camera to the device list; returns its index.
int addCamera(Camera const& camera);
// Results of the next calls (kStatusOk by default).
void setEnumerateStatus(int status);
void setInitStatus(int status);
void setPlayStatus(int status);
void setPauseStatus(int status);
// The next `count` connection tests of the camera's handles fail (the camera dropped); enumeration and
// initialisation find it again at once (it came back).
void dropConnection(int camera, int count = 1);
void queueFrame(Frame const& frame);
// The frame made when the queue is empty; none: no frame (time-out).
void setStandingFrame(std::optional<Frame> frame);

std::vector<Call> calls();
std::vector<Call> calls(std::string const& op);
void clearCalls();
// Calls made with a handle that was released or never given out.
int badHandleCalls();
// Raw buffers handed out and not yet given back.
int outstandingBuffers();
// Handles given out and not yet released.
int openHandles();

}  // namespace sim
}  // namespace mvsdk
