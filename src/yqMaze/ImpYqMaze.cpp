/*
 * Connects a localization SDK to the robot's module framework. Sensor data, map names and tasks
 * arrive through registered interfaces, are packed into SDK records and passed on; poses, sensor
 * requests and code results come back through static callbacks that publish them to other modules.
 * initialize must run first, as it makes the handle and installs the callbacks, and uninitialize
 * ends its use. A shared mutex keeps the handle alive during feeds, while separate mutexes guard
 * odometry and relocalization data and atomics hold the switches. A relocalization task is
 * remembered by name until a tracking result answers it.
 */
#include "yqMaze/ImpYqMaze.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>

#include <opencv2/core/mat.hpp>

#include "JsonMaker/JsonMaker.h"
#include "params_parser/CameraParser.h"
#include "params_parser/GlimpseParams.h"
#include "plain_name.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/LocationStatus.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stTaskResult.h"
#include "yqCommon/thread/Timer.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/Sender.h"
#include "yqMaze/MazeConfigText.h"

namespace {

constexpr int kCmdRelocate = 1;
constexpr int kCmdCancel = 99;
constexpr int kCmdGenerateReflector = 1600;
constexpr int kCmdQrTaskBegin = 2201;
constexpr int kCmdQrTaskEnd = 2202;
constexpr int kCmdCameraOpen = 700;
constexpr int kCmdCameraClose = 701;
constexpr int kCmdCameraExposureAndGain = 707;
constexpr int kCmdQrDetect = 800;
constexpr int kCmdEndQrDetect = 899;

// Puts one blank between the values and none at the ends, in the stream's default precision, so
// 1.23456789 appears as 1.23457. TrackingResult uses it for log text only; the published pose
// keeps its full value.
std::string joinNumbers(std::initializer_list<double> values) {
    std::ostringstream out;
    bool first = true;
    for (double v : values) {
        if (!first) out << ' ';
        out << v;
        first = false;
    }
    return out.str();
}

}  // namespace

ImpYqMaze::ImpYqMaze(QString const& name, MazeSources sources)
    : framework::ModuleImpl(name), sources_(std::move(sources)) {
    // The parsers have to be registered before initialize asks the reader for the Camera and
    // Localization sections.
    common::ConfigReader& reader = common::ConfigReader::instance();
    reader.registerParser(QStringLiteral("Camera"), &parseCameraConfig);
    reader.registerParser(QStringLiteral("Localization"), &parseLocalizationConfig);
    reader.registerParser(QStringLiteral("Glimpse"), &parserGlimpseConfig);
    register_interface("map_info", &ImpYqMaze::UpdateMap, this);
    register_interface("change_map", &ImpYqMaze::UpdateMapName, this);
    register_interface("laser", &ImpYqMaze::UpdateLaser, this);
    register_interface("odometry", &ImpYqMaze::UpdateOdometry, this);
    register_interface("image", &ImpYqMaze::UpdateImage, this);
    register_interface("task", &ImpYqMaze::UpdateTask, this);
    register_interface("exception", &ImpYqMaze::UpdateExceptions, this);
    register_interface("loaded", &ImpYqMaze::AllModuleReady, this);
    register_interface("qr_detect", &ImpYqMaze::UpdateQRDetect, this);
    register_interface("lift_status", &ImpYqMaze::update_lift_height, this);
    register_interface("open_loc", &ImpYqMaze::UpdateOpenLoc, this);
    register_interface("global_loc_ctrl", &ImpYqMaze::UpdateEnable, this);
    register_interface("Maze::SetRelocTimeLimit", &ImpYqMaze::SetRelocTimeLimit, this);
    // The timer is only created here; initialize starts it, and only when sources_.start_timer is
    // set. The callback captures this, which is why the destructor stops the timer before the
    // members go away.
    timer_ = std::make_unique<common::thread::Timer>([this] { Process(); }, 100, nullptr);
}

ImpYqMaze::~ImpYqMaze() {
    // No timer callback may reach a module being destroyed.
    if (timer_) timer_->stop();
    timer_.reset();
}

// A clock supplied in sources_ takes precedence over the system time, so the time can be set from
// outside.
uint64_t ImpYqMaze::now() const { return sources_.clock_ms ? sources_.clock_ms() : common::get_cur_ts(); }

void ImpYqMaze::log(common::LogLevel level, std::string const& text, char const* category) const {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string(category),
                                       level, text);
}

void ImpYqMaze::logAndPrint(std::string const& text) const {
    log(common::info, text);
    std::cout << text << std::endl;
}

// Reads the atomic twin of the handle without a lock. It is good for turning work away early, but
// a true answer may be outdated a moment later, so code that uses the handle tests sdk_handler_
// again under sdk_mutex_.
bool ImpYqMaze::hasHandle() const { return has_handle_.load(); }

bool ImpYqMaze::timerActive() const { return timer_ && timer_->isActive(); }

// Returns a copy made under the lock, so the caller can walk through it while UpdateOdometry goes
// on appending and trimming.
std::deque<std::pair<uint64_t, algo::RobotState>> ImpYqMaze::odomHistory() const {
    std::lock_guard<std::mutex> lock(odom_mutex_);
    return odom_history_;
}

bool ImpYqMaze::relocPosesReady() {
    std::lock_guard<std::mutex> lock(reloc_mutex_);
    return reloc_poses_ready_;
}

// Returns 0 on every path, including the one where no handle could be made; callers learn about a
// missing handle from hasHandle or from the exception sent, not from the result.
int ImpYqMaze::initialize() {
    common::ConfigReader& reader = common::ConfigReader::instance();
    reader.getConfigByCode(QStringLiteral("Localization"), loc_params_);
    reader.getConfigByCode(QStringLiteral("Ability"), ability_params_);
    if (loc_params_.mode == -1) {
        // Pure odometry: no SDK, but the step and the watchdog run, so the odometry pose is published.
        logAndPrint("localization mode -1: no SDK handle, pure odometry");
        framework::ModuleImpl::call(YQ_SENDER, "add_to_watcher", std::string("loc_state"), loc_params_.watch_dog);
        if (sources_.start_timer) timer_->start();
        return 0;
    }

    std::vector<camera::CameraParams> cameras;
    if (reader.getConfigByCode(QStringLiteral("Camera"), cameras) != 0) {
        log(common::error, "No Camera Config for V-Localization!");
        // Missing camera settings do not stop localization: the SDK text is built with an empty
        // camera list instead.
        cameras.clear();
    }
    // Emptied before BuildSdkConfigText receives it, so a repeated initialize does not keep
    // cameras of an earlier run. CheckValidCamera later consults this set when the SDK asks for a
    // sensor.
    valid_cameras_.clear();
    std::string const text = maze::BuildSdkConfigText(loc_params_, cameras, valid_cameras_);
    std::cout << "相机数据: " << text << std::endl;

    YqLocHandle handle = sources_.sdk.create_handle();
    if (handle == nullptr) {
        // A host without localization is better than no host: report it and stay idle.
        log(common::error, "sdk_handler_ != NULL failed: the localization SDK made no handle; Maze stays idle");
        std::cout << "sdk_handler_ != NULL failed: the localization SDK made no handle" << std::endl;
        SendException(LOC_EXC_RELOC_FAILED);
        return 0;
    }
    {
        // The exclusive lock keeps feeds on other threads from seeing the handle and its flag half
        // updated.
        std::unique_lock<std::shared_mutex> lock(sdk_mutex_);
        sdk_handler_ = handle;
        has_handle_.store(true);
    }
    maze::SdkApi const& sdk = sources_.sdk;
    // The callbacks are installed before set_config, so reports made while the SDK takes in its
    // configuration already have a receiver. All but the log callback get this as user pointer,
    // which is how the static functions find the module again.
    sdk.set_log_callback(handle, &ImpYqMaze::logoutProc, nullptr);
    std::cout << "================Set Callback================" << std::endl;
    sdk.set_sensor_control_callback(handle, &ImpYqMaze::SensorControlCallback, this);
    sdk.set_qr_result_callback(handle, &ImpYqMaze::SendQrResultCallback, this);
    sdk.set_qr_task_callback(handle, &ImpYqMaze::SendQrTaskCallback, this);
    sdk.set_mode(handle, YQ_MODE_LOCALIZATION);
    maze::LocalizerChoice const choice = maze::ChooseLocalizers(loc_params_.vision_only, loc_params_.loc_type);
    // An empty choice skips the call, leaving the SDK's localizers as they are.
    if (!choice.types.empty()) {
        sdk.operate(handle, choice.types.data(), static_cast<uint32_t>(choice.types.size()), true);
    }
    logAndPrint(choice.log_text);
    sdk.set_tracking_callback(handle, &ImpYqMaze::TrackingCallback, this);
    sdk.set_config(handle, text.c_str(), static_cast<uint32_t>(text.size()));
    // From here on the watchdog expects to be fed under the name loc_state; TrackingResult does
    // that for most statuses but not for 1 and 6.
    framework::ModuleImpl::call(YQ_SENDER, "add_to_watcher", std::string("loc_state"), loc_params_.watch_dog);
    if (sources_.start_timer) timer_->start();
    return 0;
}

void ImpYqMaze::uninitialize() {
    // The exclusive lock waits until running SDK calls, which hold the lock shared, have returned,
    // so the handle is never destroyed under a feed. Later feeds find a null pointer and give up;
    // a second call of this method returns at once.
    std::unique_lock<std::shared_mutex> lock(sdk_mutex_);
    if (sdk_handler_ == nullptr) return;
    has_handle_.store(false);
    sources_.sdk.destroy_handle(&sdk_handler_);
    sdk_handler_ = nullptr;
}

// ---- Feeds ----

void ImpYqMaze::passData(YqDataInfo const& item) {
    // The shared lock lets several feeds run side by side while keeping uninitialize out. The item
    // points at data on the caller's stack or in its buffers, which is valid only until this call
    // returns.
    std::shared_lock<std::shared_mutex> lock(sdk_mutex_);
    if (sdk_handler_ == nullptr) {
        log(common::info, "sdk_handler_ is null 0");
        return;
    }
    sources_.sdk.set_data(sdk_handler_, &item, 1);
}

void ImpYqMaze::UpdateOdometry(algo::RobotState const& state) {
    {
        std::lock_guard<std::mutex> lock(odom_mutex_);
        // Recorded before the handle is checked, so the history and the latest state also grow in
        // pure odometry mode. Trimming drops the oldest entries first.
        odom_history_.emplace_back(state.timestamp, state);
        while (odom_history_.size() > static_cast<std::size_t>(odom_history_size_)) odom_history_.pop_front();
        odom_state_ = state;
        // TrackingResult takes its velocities from this copy, under the same mutex.
        last_odom_state_ = state;
    }
    // The odometry lock is already released here, so a slow SDK call does not hold up readers of
    // the history.
    if (!has_handle_.load()) return;
    YqOdometry const payload = maze::OdometryPayload(state);
    YqDataInfo item{};
    item.id = 0;
    item.type = YQ_DATA_ODOMETRY;
    item.data = &payload;
    item.timestamp = static_cast<int64_t>(state.timestamp);
    passData(item);
}

void ImpYqMaze::UpdateLaser(std::shared_ptr<algo::LaserItem> const& scan) {
    if (!scan || !has_handle_.load()) return;
    // The payload below only points into this vector, so it must live until passData returns.
    std::vector<YqLaserPoint> points(scan->scan.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i].x = static_cast<float>(scan->scan[i].x);
        points[i].y = static_cast<float>(scan->scan[i].y);
        points[i].z = 0.0f;
        // The intensity list may be shorter than the scan: with 3 points and 2 intensities, the
        // third point gets 0.
        points[i].intensity = i < scan->intensity.size() ? static_cast<float>(scan->intensity[i]) : 0.0f;
    }
    YqLaserScan payload{static_cast<uint32_t>(points.size()), points.data()};
    YqDataInfo item{};
    item.id = scan->location;
    item.type = YQ_DATA_LASER;
    item.data = &payload;
    item.timestamp = static_cast<int64_t>(scan->timestamp);
    passData(item);
}

void ImpYqMaze::UpdateImage(std::shared_ptr<valgo::ImageItem> const& frame) {
    // Cheap tests come first, so without a handle no pixels are copied.
    if (!frame || frame->image.empty() || !has_handle_.load()) return;
    int const kind = frame->image.type();
    if (kind != CV_8UC1 && kind != CV_8UC3) {
        log(common::warn,
            "image of location " + std::to_string(frame->location) + " is neither 8-bit gray nor BGR; dropped");
        return;
    }
    // The SDK reads rows without gaps: a cut view goes as a continuous copy.
    cv::Mat const pixels = frame->image.isContinuous() ? frame->image : frame->image.clone();
    // Holds only a pointer to the pixels. The local Mat keeps them alive through passData, either
    // by sharing the frame's buffer or by owning the clone.
    YqImage payload{};
    payload.depth = 0;
    payload.width = pixels.cols;
    payload.height = pixels.rows;
    // Either 1 or 3, since other image types were dropped above.
    payload.channels = static_cast<uint8_t>(pixels.channels());
    payload.pixels = pixels.data;
    YqDataInfo item{};
    item.id = frame->location;
    item.reserved = 1;
    item.type = YQ_DATA_IMAGE;
    item.data = &payload;
    item.timestamp = static_cast<int64_t>(frame->timestamp);
    passData(item);
}

void ImpYqMaze::UpdateQRDetect(QRDetectorResult const& result) {
    // Only detections of source 1 are fed to the SDK. SendQrResultCallback publishes the SDK's own
    // results under the same message name with source 10, and this test keeps those from being fed
    // back.
    if (result.source != 1) return;
    Pose2d map_pose;
    // The code's text itself states where the code sits on the map. The SDK gets that pose
    // together with the detected one, so text that cannot be parsed makes the detection useless.
    if (!maze::QrInfoToPose(result.qr_info, map_pose)) {
        log(common::error, "QrLoc qr info is wrong: " + result.qr_info);
        return;
    }
    YqQrDetect payload{};
    payload.map_pose = maze::TransPose2sdk(map_pose);
    payload.detected_pose = maze::TransPose2sdk(result.pose);
    // Points into the caller's string without copying it; the length goes along, so the text needs
    // no terminator.
    payload.code = result.qr_info.data();
    payload.code_length = static_cast<uint32_t>(result.qr_info.size());
    YqDataInfo item{};
    item.id = result.source;
    item.type = YQ_DATA_QR_DETECT;
    item.data = &payload;
    item.timestamp = static_cast<int64_t>(result.timestamp);
    passData(item);
}

void ImpYqMaze::update_lift_height(int const& value) {
    int32_t const payload = value;
    YqDataInfo item{};
    item.id = 99999;
    item.reserved = 3;
    item.type = YQ_DATA_LIFT_HEIGHT;
    item.data = &payload;
    // The height arrives without a time of its own, so the moment of arrival is used. There is no
    // early handle test either: passData logs and drops the value when the handle is null.
    item.timestamp = static_cast<int64_t>(now());
    passData(item);
}

void ImpYqMaze::UpdateMapName(std::string const& name) {
    if (!has_handle_.load()) return;
    // The SDK opens files under the map folder by this name.
    if (!plainname::isPlainName(name)) {
        log(common::error, "map_name refused (not a plain name): " + name);
        return;
    }
    std::string const text = maze::BuildMapText(name);
    // An empty text is the builder's sign that the name cannot be written as JSON; passing it on
    // would send the SDK an empty configuration.
    if (text.empty()) {
        log(common::error, "map_name refused (not writable as JSON): " + name);
        return;
    }
    std::shared_lock<std::shared_mutex> lock(sdk_mutex_);
    // The handle may have gone since the first test, which was made without the lock.
    if (sdk_handler_ == nullptr) return;
    sources_.sdk.set_config(sdk_handler_, text.c_str(), static_cast<uint32_t>(text.size()));
    log(common::info, "map_name update:" + name);
}

void ImpYqMaze::UpdateMap(std::vector<VosVariant> const& maps, bool hot) {
    (void)maps;
    // Stays set until the next relocalization uses it up in SendRelocPose, or until another map
    // update overwrites it.
    is_hot_renewal_.store(hot);
    log(common::info, std::string("UpdateMap recv is_hot_renewal_:") + (hot ? "1" : "0"));
}

void ImpYqMaze::AllModuleReady(int const& flag) { (void)flag; }

void ImpYqMaze::UpdateExceptions(int const& code, int const& level) {
    (void)code;
    (void)level;
}

// ---- Tasks and switches ----

void ImpYqMaze::UpdateTask(stTask const& task) {
    // Relocalization is checked and answered here; the cancel and code tasks go to the SDK as they
    // are, and commands not listed are ignored without an answer, since other modules may see the
    // same task message.
    switch (task.command) {
        case kCmdRelocate: {
            // A task without an id gets a fixed one, because the answer is matched by name and an
            // empty name never matches.
            std::string id = task.task_id.empty() ? std::string("RELOC_TASK") : task.task_id;
            {
                std::lock_guard<std::mutex> lock(reloc_mutex_);
                reloc_task_id_ = id;
            }
            log(common::info, "recv reloc, task_id: " + id);
            auto const extends = stRelocateExtends::of(task);
            if (!extends || extends->candidates.empty()) {
                // Nothing to relocalize at: the sender gets its failure instead of waiting for ever.
                log(common::error, "reloc task " + id + " carries no candidate poses; answered as failed");
                framework::ModuleImpl::call(YQ_SENDER, "task_result", kCmdRelocate, 1, id);
                return;
            }
            std::vector<algo::RobotPoseWithCov> poses = extends->candidates;
            // The SDK takes the count as an 8-bit number, so the list has to be cut: 256 would
            // wrap to 0.
            if (poses.size() > kMaxRelocCandidates) {
                log(common::warn, "reloc task " + id + " carries " + std::to_string(poses.size()) +
                                      " candidates; the first 255 are used");
                poses.resize(kMaxRelocCandidates);
            }
            {
                std::lock_guard<std::mutex> lock(reloc_mutex_);
                // Set before the poses are sent, because the answer may come on another thread
                // before SendRelocPose returns. Without a handle no SDK answer can come, so the
                // name stays empty.
                reloc_answer_name_ = has_handle_.load() ? id : std::string();
            }
            SendRelocPose(id, poses);
            return;
        }
        case kCmdGenerateReflector:
            log(common::debug, "recv CMD_GenerateReflector ");
            return;
        case kCmdCancel:
        case kCmdQrTaskBegin:
        case kCmdQrTaskEnd:
            SendTask(task.command, task.sub_command, task.task_id, task.params);
            return;
        default:
            return;
    }
}

void ImpYqMaze::SendTask(int const& command, int const& sub_command, std::string const& task_id,
                         std::string const& params) {
    // Tasks sent without a handle are dropped without a log line or an answer.
    if (!has_handle_.load()) return;
    log(common::info, "send task, task id:" + task_id);
    std::shared_lock<std::shared_mutex> lock(sdk_mutex_);
    if (sdk_handler_ == nullptr) return;
    sources_.sdk.task(sdk_handler_, &command, &sub_command, task_id.c_str(), static_cast<uint32_t>(task_id.size()),
                      params.c_str(), static_cast<uint32_t>(params.size()));
}

void ImpYqMaze::SendRelocPose(std::string const& task_id, std::vector<algo::RobotPoseWithCov> const& poses) {
    // exchange reads and clears the flag in one step, so one hot map update answers exactly one
    // relocalization. That task is reported as located and successful at once, without asking the
    // SDK.
    if (is_hot_renewal_.exchange(false)) {
        {
            std::lock_guard<std::mutex> lock(reloc_mutex_);
            // Forgets the pending name, so a later tracking result of that name does not send a
            // second success.
            if (reloc_answer_name_ == task_id) reloc_answer_name_.clear();
        }
        framework::ModuleImpl::call(YQ_SENDER, "location_flag", common::LOCATED);
        framework::ModuleImpl::call(YQ_SENDER, "task_result", kCmdRelocate, 0, task_id);
        log(common::info, "hot renewal, call location_flag located");
        return;
    }
    // UpdateTask has already cut the list; the limit is applied again so that the cast to uint8_t
    // below holds for any caller.
    std::size_t const count = std::min(poses.size(), kMaxRelocCandidates);
    {
        std::lock_guard<std::mutex> lock(reloc_mutex_);
        reloc_poses_.assign(poses.begin(), poses.begin() + static_cast<std::ptrdiff_t>(count));
        // Set before the handle is checked, so relocPosesReady also turns true in pure odometry
        // mode.
        reloc_poses_ready_ = true;
    }
    if (!has_handle_.load()) return;
    // The records are converted before the lock is taken, which keeps the locked part down to the
    // SDK call.
    std::vector<YqPoseWithCovariance> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) records.push_back(maze::TransPose2sdk(poses[i]));
    log(common::info, "send reloc task, task id:" + task_id);
    std::shared_lock<std::shared_mutex> lock(sdk_mutex_);
    if (sdk_handler_ == nullptr) return;
    sources_.sdk.relocate(sdk_handler_, task_id.c_str(), static_cast<uint32_t>(task_id.size()), records.data(),
                          static_cast<uint8_t>(count));
}

void ImpYqMaze::UpdateOpenLoc(bool const& open_loc) {
    open_loc_.store(open_loc);
    // Sent for both directions of the switch: an exception raised earlier is withdrawn when
    // localization is turned off and starts clean when it is turned on. While it is off,
    // TrackingResult discards its results.
    SendException(LOC_EXC_NONE);
    log(common::info, std::string("Set open_loc: ") + (open_loc ? "1" : "0"));
}

// Gates only the publication of the pose as loc_state in TrackingResult; status, watchdog feeding
// and task answers go on.
void ImpYqMaze::UpdateEnable(bool const& enable) { enable_.store(enable); }

void ImpYqMaze::SetRelocTimeLimit(int const& ms) {
    if (ms <= 0) {
        log(common::error, "reloc time limit " + std::to_string(ms) + " ms refused (not above 0)");
        return;
    }
    if (!has_handle_.load()) return;
    // The number is sent as a JSON string: 3000 gives
    // {"dynamic_config":{"reloc_time_limit_ms":"3000"}}.
    std::string const text = "{\"dynamic_config\":{\"reloc_time_limit_ms\":\"" + std::to_string(ms) + "\"}}";
    std::shared_lock<std::shared_mutex> lock(sdk_mutex_);
    if (sdk_handler_ == nullptr) return;
    sources_.sdk.set_config(sdk_handler_, text.c_str(), static_cast<uint32_t>(text.size()));
    log(common::info, "reloc time limit: " + std::to_string(ms) + " ms");
}

// ---- Exceptions ----

void ImpYqMaze::SendException(LocExcStatus status) {
    int const code = kLocExceptionCode;
    // Level 0 withdraws the exception. It returns without a log line, which matters because
    // TrackingResult sends it with every good result.
    if (status == LOC_EXC_NONE) {
        framework::ModuleImpl::call(YQ_SENDER, "exception", code, 0);
        return;
    }
    // With open_slip_reset set, a slip goes out as a latched exception at the locked level;
    // otherwise it takes the ordinary path below with its own status as level.
    if (status == LOC_EXC_SLIP && ability_params_.open_slip_reset) {
        int const level = LOC_EXC_SLIP_LOCKED;
        framework::ModuleImpl::call(YQ_SENDER, "exception_latch", code, level);
        log(common::info, "Report slipping lock: 2");
        return;
    }
    int const level = static_cast<int>(status);
    framework::ModuleImpl::call(YQ_SENDER, "exception", code, level);
    log(common::info, "Report LocExc: " + std::to_string(level));
}

// ---- SDK callbacks ----

void ImpYqMaze::logoutProc(char const* category, uint32_t, char const* text, uint32_t, YqLogLevel level, void*) {
    // Levels outside the known range are dropped, because the number is cast straight to the
    // framework's log level. Null texts become empty strings further down, as a std::string must
    // not be built from a null pointer.
    if (level < YQ_LOG_DEBUG || level > YQ_LOG_ERROR) return;
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"),
                                       std::string(category != nullptr ? category : ""),
                                       static_cast<common::LogLevel>(level), std::string(text != nullptr ? text : ""));
}

void ImpYqMaze::TrackingCallback(YqLocHandle, YqLocalizationResult result, char const* name, uint32_t, void* user) {
    // The user pointer is the module given at registration. The name may be null, and is then
    // handed on as an empty string.
    if (user == nullptr) return;
    static_cast<ImpYqMaze*>(user)->TrackingResult(result, name != nullptr ? std::string(name) : std::string());
}

void ImpYqMaze::TrackingResult(YqLocalizationResult const& result, std::string const& name) {
    // With localization switched off a result only withdraws the exception: no pose is published
    // and the watchdog is not fed.
    if (!open_loc_.load()) {
        SendException(LOC_EXC_NONE);
        return;
    }
    float const yaw = maze::rotation_matrix_2_eluer_angles(result.pose.rotation)[0];
    algo::RobotState pose;
    {
        // The velocities come from the latest odometry, while position and heading come from the
        // SDK. The lock covers just these reads.
        std::lock_guard<std::mutex> lock(odom_mutex_);
        pose.vx = last_odom_state_.vx;
        pose.vy = last_odom_state_.vy;
        pose.w = last_odom_state_.w;
    }
    pose.x = static_cast<double>(result.pose.translation[0]);
    pose.y = static_cast<double>(result.pose.translation[1]);
    pose.theta = static_cast<double>(yaw);
    pose.timestamp = result.pose.timestamp;
    pose.locationType = 0;
    pose.blind_mode = false;
    loc_state_weight_.store(result.weight);
    std::string const poseText = joinNumbers({pose.x, pose.y, pose.theta, pose.vx, pose.vy, pose.w});

    // A result under this name answers a weight query. It returns before the pose is published and
    // before status, watchdog or relocalization data change, so a query does not disturb normal
    // operation.
    if (name == kWeightQueryName) {
        weight_query_buffer_.set(result.weight);
        std::ostringstream line;
        line << "recv reloc weight get,loc pose:" << poseText << " weight:" << result.weight;
        log(common::info, line.str());
        return;
    }
    if (enable_.load()) framework::ModuleImpl::call(YQ_SENDER, "loc_state", pose);

    int const status = static_cast<int>(result.error);
    switch (status) {
        case 0: {
            // exchange makes this run only for the first good result after start or after status 1
            // or 6, which reset the flag.
            if (!global_loc_done_.exchange(true)) {
                SendException(LOC_EXC_NONE);
                log(common::info, "重定位成功!");
            }
            // The status of the previous result. After the sequence 6, 0, 0 the recovery is logged
            // for the first 0 and not for the second.
            int const previous = pre_loc_exc_.load();
            if (previous != 0) {
                log(common::info, "异常恢复:" + std::to_string(previous));
                SendException(LOC_EXC_NONE);
            }
            framework::ModuleImpl::call(YQ_SENDER, "location_flag", common::LOCATED);
            framework::ModuleImpl::call(YQ_SENDER, "feed_dog", std::string("loc_state"));
            {
                std::lock_guard<std::mutex> lock(odom_mutex_);
                loc_state_ = Pose2d(pose.x, pose.y, pose.theta);
            }
            SendException(LOC_EXC_NONE);
            // The relocalization task that asked for this answer gets its success once.
            bool answer = false;
            // The empty name is ruled out because reloc_answer_name_ is empty when no task waits;
            // two empty strings would match and send a success nobody asked for.
            if (!name.empty()) {
                std::lock_guard<std::mutex> lock(reloc_mutex_);
                if (reloc_answer_name_ == name) {
                    // Cleared under the lock, so of several good results with this name only one
                    // is answered. The answer itself is sent after the lock is released.
                    reloc_answer_name_.clear();
                    answer = true;
                }
            }
            if (answer) framework::ModuleImpl::call(YQ_SENDER, "task_result", kCmdRelocate, 0, name);
            break;
        }
        case 1: {
            log(common::error, "All loc mode reloc failed");
            framework::ModuleImpl::call(YQ_SENDER, "location_flag", common::LOCATE_FAILED);
            framework::ModuleImpl::call(YQ_SENDER, "task_result", kCmdRelocate, 1, name);
            {
                std::lock_guard<std::mutex> lock(reloc_mutex_);
                // The failure has just been reported, so the name is forgotten and a later good
                // result does not answer the same task again.
                if (reloc_answer_name_ == name) reloc_answer_name_.clear();
            }
            SendException(LOC_EXC_RELOC_FAILED);
            global_loc_done_.store(false);
            break;
        }
        // Still locating: the watchdog is not fed, so it can run out if this status lasts, and the
        // next status 0 counts as a new success.
        case 6:
            framework::ModuleImpl::call(YQ_SENDER, "location_flag", common::LOCATING);
            SendException(static_cast<LocExcStatus>(6));
            global_loc_done_.store(false);
            break;
        default:
            // Other statuses report their exception but still feed the watchdog, and they leave
            // the location flag and global_loc_done_ as they were.
            framework::ModuleImpl::call(YQ_SENDER, "feed_dog", std::string("loc_state"));
            SendException(static_cast<LocExcStatus>(status));
            break;
    }
    // Stored after the switch, because status 0 compares with the value of the result before.
    pre_loc_exc_.store(status);

    double const weight = loc_state_weight_.load();
    framework::ModuleImpl::call(YQ_SENDER, "set::data_pool", std::string("loc_weight"), maze::LocWeightText(weight));
    framework::ModuleImpl::call(YQ_SENDER, "set::data_pool", std::string("loc_status"),
                                maze::LocStatusText(global_loc_done_.load(), weight));
    framework::ModuleImpl::call(YQ_SENDER, "set::data_pool", std::string("loc_type"), maze::LocTypeText(result.type));
    std::ostringstream line;
    line << "loc state:" << poseText << " weight:" << weight << " type:" << result.type << " error:" << status;
    log(common::info, line.str(), "LocMaster");
}

bool ImpYqMaze::CheckValidCamera(int location) const { return valid_cameras_.count(location) > 0; }

void ImpYqMaze::SensorControlCallback(YqLocHandle, YqSensorControl control, void* user) {
    if (user == nullptr) return;
    ImpYqMaze* self = static_cast<ImpYqMaze*>(user);
    std::ostringstream line;
    line << "recv sensor control sensor id:" << control.sensor_id << " type:" << control.type
         << " open:" << control.open;
    self->log(common::info, line.str());
    // The unsigned id is compared first, so a value above INT32_MAX never reaches the cast, where
    // it could turn into a negative location.
    if (control.sensor_id > static_cast<uint32_t>(INT32_MAX) ||
        !self->CheckValidCamera(static_cast<int>(control.sensor_id))) {
        self->log(common::warn, "recv a valid sensor!!!");
        return;
    }
    if (control.type != 1) return;
    // Sensor 1 is driven by detection tasks instead of camera tasks: open 1 starts detection with
    // command 800 and open 2 ends it with 899. Other valid sensors go to ControlSensor.
    if (control.sensor_id == 1) {
        stTask task;
        task.task_id = "800";
        task.sub_command = 1;
        if (control.open == 1) {
            task.command = kCmdQrDetect;
        } else if (control.open == 2) {
            task.command = kCmdEndQrDetect;
            task.task_id = "899";
        }
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
        self->log(common::info, "Send QrDetect task location:" + std::to_string(task.sub_command) +
                                    " cmd:" + std::to_string(task.command));
        return;
    }
    self->ControlSensor(control);
}

// May send two tasks from one request: first open or close, then exposure and gain if the request
// carries them. An open value other than 1 or 2 skips the first task, and the settings are still
// sent.
void ImpYqMaze::ControlSensor(YqSensorControl const& control) {
    stTask task;
    task.task_id = "LOC_TASK_OPEN" + std::to_string(now());
    task.sub_command = static_cast<int32_t>(control.sensor_id);
    if (control.open == 1 || control.open == 2) {
        task.command = control.open == 1 ? kCmdCameraOpen : kCmdCameraClose;
        std::cout << "================Send Task " << task.task_id << "==================" << std::endl;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
    } else {
        task.command = 0;
    }
    if (control.params == nullptr) {
        log(common::warn, "sensor control for camera " + std::to_string(control.sensor_id) +
                              " carries no exposure and gain; none sent");
        return;
    }
    YqCameraSettings settings{};
    // Copies the settings out of the SDK's memory, which works whatever the alignment of the
    // pointer; it must point to at least a whole YqCameraSettings.
    std::memcpy(&settings, control.params, sizeof(settings));
    task.task_id = "LOC_TASK_CAMERA" + std::to_string(now());
    task.command = kCmdCameraExposureAndGain;
    task.setParam("exposure", VosVariant(static_cast<int>(settings.exposure)));
    task.setParam("gain", VosVariant(static_cast<int>(settings.gain)));
    std::cout << "================Send Task " << task.task_id << "==================" << std::endl;
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
}

void ImpYqMaze::SendQrResultCallback(YqLocHandle, YqQrResult result, void* user) {
    if (user == nullptr) return;
    QRDetectorResult out;
    // Source 10 marks the result as coming from the SDK, which UpdateQRDetect ignores.
    out.source = 10;
    out.pose = Pose2d(result.x, result.y, result.theta);
    framework::ModuleImpl::call(YQ_SENDER, "qr_detect", out);
}

void ImpYqMaze::SendQrTaskCallback(YqLocHandle, YqQrTask task, void* user) {
    if (user == nullptr) return;
    stTaskResult out;
    // Copied by length, so the text needs no terminator; a null or empty text leaves the task id
    // empty.
    if (task.text != nullptr && task.length > 0) out.task_id.assign(task.text, static_cast<std::size_t>(task.length));
    out.command = task.code;
    // Result 0 stands for success, as in the relocalization answers; the SDK's code is passed on
    // as the command.
    out.result = 0;
    framework::ModuleImpl::call(YQ_SENDER, "task_result", out);
}
