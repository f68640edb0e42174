#pragma once
// testkit scripted camera: a camera driver (RGBImageGrabber) registered under its own camera_type
// (kScriptedCameraType) for as long as a ScriptedCameraKind lives. Its frames come from a script per
// location (generated pictures, or picture files read in turn), and every call a worker makes on it is
// recorded, with its arguments, so a test can see what reached the driver.
//
// Works in-process with the camera core linked into the test, and with the real camera module library
// loaded into a test host: the registry is process-wide, and the driver's code stays in the test.
//
// Threading: scripts and records are guarded by one lock; drivers run on the workers' threads, tests
// read on their own.

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace camera {
class GrabberRegistrar;
}

namespace testkit {

// The camera_type of the scripted driver: a kind no real driver uses.
constexpr int kScriptedCameraType = 90;

struct CameraCall {
    int location = 0;
    std::string name;  // "construct", "Open", "Close", "GetImage", "ChangeCameraId", "SetOriginExposure",
                       // "SetAutoExposure", "SetExposureAndGain", "SetDistortedImage", "destroy"
    std::string args;  // the arguments as text, blank-separated ("8 53"; "1280x960" for an image)
};

struct CameraScript {
    // The frame of the n-th GetImage call (counted from 0 per driver); an empty matrix is "no frame".
    // Unset: generatedFrame of the record's ori size, grey.
    std::function<cv::Mat(int n)> frame;
    // Deliver frames only between Open and Close.
    bool only_when_open = false;
    // Written into GetImage's timestamp when not 0.
    unsigned long timestamp = 0;
};

// A picture that changes with n: a diagonal gradient with a bright square moving along it.
cv::Mat generatedFrame(int width, int height, int channels, int n);

// Frames read from the files in turn (cycling), each read once and handed out as a fresh copy.
std::function<cv::Mat(int)> framesFromFiles(std::vector<std::string> const& paths);

class ScriptedCameras {
public:
    // The script for the camera at `location` (used by drivers created afterwards).
    static void setScript(int location, CameraScript script);
    // Forgets every script and record.
    static void reset();
    // The recorded calls of one location (-1: all), oldest first.
    static std::vector<CameraCall> calls(int location = -1);
    // How many calls named `name` the location's drivers received.
    static int count(int location, std::string const& name);
    // The args of the location's last call named `name`; empty when there was none.
    static std::string lastArgs(int location, std::string const& name);
};

// Registers the scripted driver under kScriptedCameraType while it lives.
class ScriptedCameraKind {
public:
    ScriptedCameraKind();
    ~ScriptedCameraKind();
    ScriptedCameraKind(ScriptedCameraKind const&) = delete;
    ScriptedCameraKind& operator=(ScriptedCameraKind const&) = delete;
    bool registered() const;

private:
    std::unique_ptr<camera::GrabberRegistrar> registrar_;
};

}  // namespace testkit
