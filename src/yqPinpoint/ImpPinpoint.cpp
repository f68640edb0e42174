// The tag pose module's shell: bus handlers, image and speed gates, the camera description.
#include "yqPinpoint/ImpPinpoint.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "JsonMaker/Maker.h"
#include "params_parser/CameraParser.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/JsonText.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/log_level.h"
#include "yqCommon/stTask.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/Sender.h"
#include "yqPinpoint/PinpointEstimator.h"

namespace {

// Filters what reaches the pose estimator and controls its lifetime. Odometry leaves its newest
// speeds in atomics and the image handler compares them with the limits, so an image is judged by
// the last odometry received, not by its own timestamp. The camera description and the map name
// are kept here even while no estimator exists, and initialize() passes them to each new one.
// Methods that need both locks finish with camera_mutex_ before taking estimator_lock_, so the two
// are not held together.
constexpr int kTopCamera = 3;

// Reads "max_linear_speed" and "max_angular_speed" (JSON numbers) from the settings file into the two
// limits; a missing file, invalid JSON, another root or another type leaves a limit as it is.
void LoadPinpointSpeedLimits(std::string const& path, std::atomic<double>* max_linear,
                             std::atomic<double>* max_angular) {
    // A failure at any step just returns, so initialize() goes on with the limits held so far: the
    // built-in ones at first, the earlier file's values on a later call.
    std::ifstream in(path);
    if (!in.is_open()) return;
    nlohmann::json doc = common::parseJson(in, false);
    if (doc.is_discarded() || !doc.is_object()) return;
    auto take = [&doc](char const* key, std::atomic<double>* limit) {
        auto it = doc.find(key);
        // Whole numbers count as well, so 1 is stored as 1.0. The value is not range-checked,
        // because a limit of 0 or below has a meaning: it turns that speed test off.
        if (it != doc.end() && it->is_number()) limit->store(it->get<double>());
    };
    take("max_linear_speed", max_linear);
    take("max_angular_speed", max_angular);
}

std::string flag(bool v) { return v ? "1" : "0"; }

}  // namespace

ImpPinpoint::ImpPinpoint(QString const& name) : ImpPinpoint(name, Sources()) {}

ImpPinpoint::ImpPinpoint(QString const& name, Sources sources)
    : framework::ModuleImpl(name), sources_(std::move(sources)) {
    if (sources_.settings_path.empty()) {
        sources_.settings_path = QR_POSE::PinpointEstimator::dataRoot() + "params/apriltag_info.json";
    }
    // Handlers can be called from here on, before initialize(); they find estimator_ null and
    // return without using it.
    register_interface("map_path_info", &ImpPinpoint::updateImagePath, this);
    register_interface("change_map", &ImpPinpoint::change_map, this);
    register_interface("image_raw", &ImpPinpoint::UpdateImage, this);
    register_interface("task", &ImpPinpoint::UpdateTask, this);
    register_interface("odometry", &ImpPinpoint::UpdateOdometry, this);
    common::ConfigReader::instance().registerParser(QStringLiteral("Camera"), &parseCameraConfig);
    // Comes after the parser's registration, which the lookup of the "Camera" section relies on.
    getCameraInfo();
}

// A module that was already uninitialized gets here with a null estimator, and the repeated call
// then does nothing.
ImpPinpoint::~ImpPinpoint() { uninitialize(); }

void ImpPinpoint::log(std::string const& text) const {
    if (sources_.log) {
        sources_.log(text);
        return;
    }
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("Pinpoint"),
                                       common::info, text);
}

uint64_t ImpPinpoint::now() const { return sources_.clock ? sources_.clock() : common::get_cur_ts(); }

// Limits one kind of log line to one per period; 0 marks a kind not logged yet. The wait must
// exceed the period: with 5000 stored and a period of 2000, 7000 is refused and 7001 passes. If
// the clock steps back, the unsigned difference wraps to a huge value and the line passes, so
// logging does not stall.
bool ImpPinpoint::allow(Throttle kind, uint64_t periodMs) {
    uint64_t const t = now();
    uint64_t const last = last_logged_[kind].load();
    if (last != 0 && t - last <= periodMs) return false;
    last_logged_[kind].store(t);
    return true;
}

bool ImpPinpoint::hasEstimator() const {
    std::shared_lock<std::shared_mutex> lock(estimator_lock_);
    return estimator_ != nullptr;
}

// Hands out a copy, so the caller can pass it to the estimator without holding camera_mutex_.
std::string ImpPinpoint::cameraDescription() const {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    return camera_description_;
}

// Builds and equips the new estimator completely before taking estimator_lock_, so handlers are
// held up only for the pointer swap and never meet a half-prepared one.
int ImpPinpoint::initialize() {
    LoadPinpointSpeedLimits(sources_.settings_path, &detect_max_linear_speed_, &detect_max_angular_speed_);
    std::unique_ptr<QR_POSE::PinpointEstimator> made =
        sources_.makeEstimator ? sources_.makeEstimator() : std::make_unique<QR_POSE::PinpointEstimator>();
    // The estimator has a camera model from the start, so that the first build of a tag map finds tags
    // even when no map change came before it.
    std::string description;
    std::string map;
    {
        std::lock_guard<std::mutex> lock(camera_mutex_);
        description = camera_description_;
        map = current_map_;
    }
    if (made && !description.empty()) made->setCameraParams(description);
    if (made && !map.empty()) made->setCurrentMapName(map);
    // Declared outside the locked block so that a replaced estimator is destroyed at the return,
    // with the lock already free; its destructor waits for its worker.
    std::unique_ptr<QR_POSE::PinpointEstimator> old;
    {
        std::unique_lock<std::shared_mutex> lock(estimator_lock_);
        old = std::move(estimator_);
        estimator_ = std::move(made);
    }
    return 0;
}

void ImpPinpoint::uninitialize() {
    std::unique_ptr<QR_POSE::PinpointEstimator> old;
    {
        // Waits for running handlers; none starts on the old estimator afterwards.
        std::unique_lock<std::shared_mutex> lock(estimator_lock_);
        old = std::move(estimator_);
    }
    old.reset();  // joins the worker outside the lock: its tasks may come back into UpdateTask
}

void ImpPinpoint::getCameraInfo() {
    std::vector<camera::CameraParams> cameras;
    if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("Camera"), cameras) != 0) cameras.clear();
    if (cameras.empty()) return;  // keep the description we had
    // The fallback unless the loop finds a top camera; with locations 1, 3, 3 the second entry is
    // chosen.
    camera::CameraParams chosen = cameras.front();
    for (camera::CameraParams const& c : cameras) {
        if (c.device_params.location == kTopCamera) {
            chosen = c;
            break;
        }
    }
    std::string text;
    // Unlike an empty list, a camera that cannot be turned into JSON empties the description. The
    // estimator refuses an empty text and keeps its model.
    if (!JsonMaker::Maker::ObjectToJson(chosen, text)) text.clear();
    std::lock_guard<std::mutex> lock(camera_mutex_);
    camera_description_ = text;
}

void ImpPinpoint::updateImagePath(QR_POSE::ImageInfo const& info) {
    getCameraInfo();
    std::string const description = cameraDescription();
    std::shared_lock<std::shared_mutex> lock(estimator_lock_);
    if (!estimator_) return;
    // Set before updateMapInfo() so that the map information is handled with the camera model just
    // read. The call after it is made even for an empty description, which leaves the model
    // unchanged.
    if (!description.empty()) estimator_->setCameraParams(description);
    estimator_->updateMapInfo(info);
    estimator_->setCameraParams(description);
}

void ImpPinpoint::change_map(std::string const& name) {
    std::cout << "receive map name: " << name << std::endl;
    {
        std::lock_guard<std::mutex> lock(camera_mutex_);
        // Stored before the estimator check, so a name announced while no estimator exists is
        // given to the next one by initialize().
        current_map_ = name;
    }
    getCameraInfo();
    std::string const description = cameraDescription();
    std::shared_lock<std::shared_mutex> lock(estimator_lock_);
    if (!estimator_) return;
    estimator_->setCameraParams(description);
    estimator_->setCurrentMapName(name);
}

void ImpPinpoint::UpdateTask(stTask const& task) {
    std::shared_lock<std::shared_mutex> lock(estimator_lock_);
    if (!estimator_) return;
    switch (task.command) {
        case 901:  // a mapping run starts
        case 904:  // an incremental mapping run starts
            estimator_->setTask(true);
            break;
        case 902:  // the run ends; its map information follows
        case 905:
            // Does not resume relocalization at once: setTask(false) only notes the time, and the
            // mapping flag stays up until the build or a timeout clears it.
            estimator_->setTask(false);
            break;
        case 906:  // the run is cancelled: no map information will come
            estimator_->cancelMapping();
            break;
        default:
            break;
    }
}

// The speeds are stored before the estimator is looked at, so the image gate has them in any
// state. Going over a limit only causes a log line here; the state is forwarded regardless.
void ImpPinpoint::UpdateOdometry(algo::RobotState const& state) {
    double const v = std::sqrt(state.vx * state.vx + state.vy * state.vy);
    double const w = state.w;
    last_angular_speed_.store(w);
    last_linear_speed_.store(v);
    double const maxW = detect_max_angular_speed_.load();
    double const maxV = detect_max_linear_speed_.load();
    // The comparison is strict and uses the planar speed: vx 0.3 with vy 0.1 gives about 0.316,
    // which is over a limit of 0.3.
    bool const linearOver = maxV > 0 && v > maxV;
    bool const angularOver = maxW > 0 && std::fabs(w) > maxW;
    if ((linearOver || angularOver) && allow(kOdomOver, 1000)) {
        std::ostringstream text;
        text << "odom speed over qr detect limit, linear_over=" << flag(linearOver)
             << ", angular_over=" << flag(angularOver) << ", vx=" << state.vx << ", vy=" << state.vy << ", v=" << v
             << "/" << maxV << ", w=" << w << "/" << maxW << ", odom_ts=" << state.timestamp;
        log(text.str());
    }
    std::shared_lock<std::shared_mutex> lock(estimator_lock_);
    if (estimator_) estimator_->updateOdometry(state);
}

void ImpPinpoint::UpdateImage(valgo::ImageItemPtr const& item) {
    // The null test must come first, because the later ones read through item. The rejections all
    // happen before the lock, so a refused image does not touch estimator_lock_.
    if (!item) {
        if (allow(kImageNull, 2000)) log("skip qr pose image: image is null");
        return;
    }
    if (item->location != kTopCamera) {
        if (allow(kImageLocation, 2000)) {
            log("skip qr pose image: location=" + std::to_string(item->location) + ", expect=3");
        }
        return;
    }
    if (item->image.empty()) {
        if (allow(kImageEmpty, 2000)) {
            log("skip qr pose image: mat is empty, timestamp=" + std::to_string(item->timestamp));
        }
        return;
    }
    double const maxW = detect_max_angular_speed_.load();
    double const maxV = detect_max_linear_speed_.load();
    // Both speeds are 0 until the first odometry arrives, so images pass this gate until then.
    double const w = last_angular_speed_.load();
    double const v = last_linear_speed_.load();
    bool const linearOver = maxV > 0 && std::fabs(v) > maxV;
    bool const angularOver = maxW > 0 && std::fabs(w) > maxW;
    if (linearOver || angularOver) {
        if (allow(kImageSpeed, 1000)) {
            std::ostringstream text;
            text << "skip qr pose image: speed over limit, linear_over=" << flag(linearOver)
                 << ", angular_over=" << flag(angularOver) << ", v=" << v << "/" << maxV << ", w=" << w << "/" << maxW
                 << ", image_ts=" << item->timestamp;
            log(text.str());
        }
        return;
    }
    std::shared_lock<std::shared_mutex> lock(estimator_lock_);
    if (!estimator_) return;
    // Placed after the estimator check, so an accept line is written only for an image that is
    // really handed over.
    if (allow(kImageAccepted, 3000)) {
        std::ostringstream text;
        text << "accept qr pose image, v=" << v << "/" << maxV << ", w=" << w << "/" << maxW
             << ", image_ts=" << item->timestamp;
        log(text.str());
    }
    estimator_->handOverImage(item);
}
