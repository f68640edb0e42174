/*
 * Implements a camera driver that answers from a script and logs what reaches it. Drivers, scripts
 * and log meet in three process-wide variables behind one mutex: a test stores a script by
 * location, a driver copies it while being constructed, and later driver calls append to the log
 * that the query functions search. A script therefore has to be set before the driver is created.
 * Frames come from the script's function or, without one, from the generated picture.
 */
#include "kit/scripted_camera.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "yqCamera/CameraFactory.h"

namespace testkit {
namespace {

std::mutex g_mutex;
std::map<int, CameraScript> g_scripts;
std::vector<CameraCall> g_calls;

void record(int location, std::string name, std::string args = std::string()) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back({location, std::move(name), std::move(args)});
}

class ScriptedCamera : public RGBImageGrabber {
public:
    explicit ScriptedCamera(camera::CameraParams const& params) : RGBImageGrabber(params) {
        location_ = params.device_params.location;
        {
            // This inner scope gives the lock back before record() takes the same mutex. The mutex
            // is not recursive, so recording inside the scope would deadlock.
            std::lock_guard<std::mutex> lock(g_mutex);
            auto const it = g_scripts.find(location_);
            if (it != g_scripts.end()) script_ = it->second;
        }
        record(location_, "construct", std::to_string(params.device_params.camera_type));
    }
    ~ScriptedCamera() override { record(location_, "destroy"); }

    void Open() override {
        open_ = true;
        record(location_, "Open");
    }
    void Close() override {
        open_ = false;
        record(location_, "Close");
    }
    cv::Mat GetImage(unsigned long& timestamp) override {
        // Logs the timestamp as the caller passed it in, before the script's value can replace it.
        record(location_, "GetImage", std::to_string(timestamp));
        // A refused call is still in the log but does not advance frames_, so the first frame
        // after Open is number 0 if none was delivered before.
        if (script_.only_when_open && !open_) return cv::Mat();
        int const n = frames_++;
        cv::Mat frame = script_.frame ? script_.frame(n) : generatedFrame(params_.ori_width, params_.ori_height, 1, n);
        if (script_.timestamp != 0) timestamp = script_.timestamp;
        return frame;
    }
    void ChangeCameraId(int id) override { record(location_, "ChangeCameraId", std::to_string(id)); }
    void SetOriginExposure() override { record(location_, "SetOriginExposure"); }
    void SetAutoExposure(double target_score) override {
        record(location_, "SetAutoExposure", std::to_string(target_score));
    }
    void SetExposureAndGain(int exposure, int gain) override {
        record(location_, "SetExposureAndGain", std::to_string(exposure) + " " + std::to_string(gain));
    }
    void SetDistortedImage(cv::Mat const& image) override {
        record(location_, "SetDistortedImage", std::to_string(image.cols) + "x" + std::to_string(image.rows));
    }

private:
    int location_ = 0;
    CameraScript script_;
    std::atomic<bool> open_{false};
    int frames_ = 0;  // worker thread only
};

}  // namespace

cv::Mat generatedFrame(int width, int height, int channels, int n) {
    cv::Mat frame(height, width, CV_8UC(channels));
    for (int y = 0; y < height; ++y) {
        unsigned char* row = frame.ptr<unsigned char>(y);
        // x counts bytes, not pixels: x / channels is the column and x % channels the channel.
        // With 3 channels, byte 7 of row 0 is column 2, channel 1, and gets (2 + 0 + 40) / 8 = 5.
        for (int x = 0; x < width * channels; ++x)
            row[x] = static_cast<unsigned char>((x / channels + y + x % channels * 40) / 8);
    }
    // At 1280x960 the side is 120 and the offset runs modulo 840: frame 52 is at 832, frame 53
    // back at 8. The lower bounds of 1 keep the square visible and the modulus above zero in tiny
    // pictures.
    int const side = std::max(1, std::min(width, height) / 8);
    int const at = (n * 16) % std::max(1, std::min(width, height) - side);
    frame(cv::Rect(at, at, side, side)).setTo(cv::Scalar::all(255));
    return frame;
}

std::function<cv::Mat(int)> framesFromFiles(std::vector<std::string> const& paths) {
    auto frames = std::make_shared<std::vector<cv::Mat>>();
    // A file that cannot be read leaves an empty matrix in its place, so its turn comes out as "no
    // frame" and the others keep their numbers.
    for (std::string const& path : paths) frames->push_back(cv::imread(path, cv::IMREAD_UNCHANGED));
    return [frames](int n) {
        if (frames->empty()) return cv::Mat();
        return (*frames)[static_cast<size_t>(n) % frames->size()].clone();
    };
}

void ScriptedCameras::setScript(int location, CameraScript script) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_scripts[location] = std::move(script);
}

// Drivers still alive keep their copied script and frame count, and go on recording into the
// emptied log.
void ScriptedCameras::reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_scripts.clear();
    g_calls.clear();
}

std::vector<CameraCall> ScriptedCameras::calls(int location) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<CameraCall> out;
    for (CameraCall const& c : g_calls) {
        if (location < 0 || c.location == location) out.push_back(c);
    }
    return out;
}

int ScriptedCameras::count(int location, std::string const& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (CameraCall const& c : g_calls) n += c.location == location && c.name == name;
    return n;
}

std::string ScriptedCameras::lastArgs(int location, std::string const& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_calls.rbegin(); it != g_calls.rend(); ++it) {
        if (it->location == location && it->name == name) return it->args;
    }
    return std::string();
}

ScriptedCameraKind::ScriptedCameraKind()
    : registrar_(
          std::make_unique<camera::GrabberRegistrar>(kScriptedCameraType, &camera::makeGrabber<ScriptedCamera>)) {}

// Defined here because the header only forward-declares GrabberRegistrar, and unique_ptr needs the
// complete type to delete it.
ScriptedCameraKind::~ScriptedCameraKind() = default;

bool ScriptedCameraKind::registered() const { return registrar_->inserted(); }

}  // namespace testkit
