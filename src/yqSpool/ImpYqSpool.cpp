// The mapping module's shell: registrations, sensor handlers, configuration, recorder and exposure
// control, the engine's log sink and the life cycle. The tasks are in ImpYqSpoolTasks.cpp.
#include "yqSpool/ImpYqSpool.h"
#include "yqCommon/DataRoot.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "params_parser/CameraParser.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/time_utils.h"
#include "yqSpool/CameraConfigJson.h"
#include "yqSpool/MappingParams.h"
#include "yqTapebox/CamAutoAdjust.h"
#include "yqTapebox/QTapeboxThread.h"

namespace {

// Receives laser scans, odometry and camera images from other modules and passes them on to the
// mapping engine and the recorder. initialize() reads the configuration, creates the recorder and
// starts the task thread; uninitialize() and the destructor stop that thread before they delete
// the recorder. Sensor handlers use the engine under a shared hold of engine_lock_, which the
// destructor takes exclusively to release it. Accepted scans are also kept in scans_, where
// SaveImageWithSensorData() looks up the one that belongs to a recorded image.
constexpr int kCameraExposureAndGain = 707;

}  // namespace

ImpYqSpool::ImpYqSpool(QString const& name, Spool::SpoolClock clock)
    : framework::ModuleImpl(name), clock_(std::move(clock)), params_(Spool::MappingParams()) {
    register_interface("laser", &ImpYqSpool::UpdateLaser, this);
    register_interface("odometry", &ImpYqSpool::UpdateOdometry, this);
    register_interface("task", &ImpYqSpool::UpdateTask, this);
    register_interface("image", &ImpYqSpool::UpdateImage, this);
    register_interface("location_flag", &ImpYqSpool::update_location_flag, this);
    register_interface("change_map", &ImpYqSpool::UpdateMapName, this);
    register_interface("loc_state", &ImpYqSpool::UpdatePose, this);
    // The parsers are registered in the constructor so that they are in place before initialize()
    // and GetValidCameraParams() ask for these records.
    common::ConfigReader::instance().registerParser(QStringLiteral("Camera"), &parseCameraConfig);
    common::ConfigReader::instance().registerParser(QStringLiteral("Spool"), &Spool::parseSpoolConfig);
    // Gives folders_ a first value; initialize() replaces it once the settings are known.
    folders_ = Spool::ResolveFolders(std::string(), std::string());
}

// Also works after uninitialize(): the worker has then been moved out and recorder_ is null, so
// neither is ended twice.
ImpYqSpool::~ImpYqSpool() {
    StopWorkers();
    if (recorder_ != nullptr) {
        recorder_->End();
        delete recorder_;
        recorder_ = nullptr;
    }
    // The exclusive lock waits for handlers that still feed the engine under the shared lock, so
    // it is not destroyed in the middle of their call.
    std::unique_lock<std::shared_mutex> lock(engine_lock_);
    engine_.reset();
}

void ImpYqSpool::Log(int level, std::string const& text) const {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("Slam2d"),
                                       static_cast<common::LogLevel>(level), text);
}

void ImpYqSpool::LogTo(std::string const& category, int level, std::string const& text) const {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), category,
                                       static_cast<common::LogLevel>(level), text);
}

// The engine's level is cast by number, so both enums must give the same value to the same
// severity.
void ImpYqSpool::LogCallback(slam2d::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("Slam2d"),
                                       static_cast<common::LogLevel>(level), text);
}

int ImpYqSpool::initialize() {
    auto& reader = common::ConfigReader::instance();
    std::vector<laser::tagRobotLasersParams> lidars;
    // A failed read is logged and printed in red on the console, but it does not stop the start:
    // the method goes on and still returns 0.
    if (reader.getConfigByCode(QStringLiteral("Laser"), lidars) != 0) {
        std::string const text = "Spool::获取激光参数列表失败!!!";
        Log(common::error, text);
        std::cout << ("\33[31m" + text + "\33[0m\n") << std::flush;
    } else {
        for (auto const& lidar : lidars) {
            // The loop does not stop at the first match, so with several lidars marked for
            // localization the last one in the list supplies both the location and the mounting
            // pose.
            if (!lidar.for_localization) continue;
            mapping_lidar_ = lidar;
            mapping_location_ = lidar.laserLocation;
            Log(common::info, "Spool::使用location为: " + std::to_string(lidar.laserLocation) +
                                  "的激光进行建图, 外参: " + std::to_string(lidar.laserPose.x) + " " +
                                  std::to_string(lidar.laserPose.y) + " " + std::to_string(lidar.laserPose.theta));
        }
    }

    Spool::SpoolSettings settings;
    reader.getConfigByCode(QStringLiteral("Spool"), settings);
    std::string const program =
        QCoreApplication::instance() != nullptr ? QCoreApplication::applicationDirPath().toStdString() : std::string();
    {
        // The worker is stopped here (first initialize, or after uninitialize), so nobody reads folders_.
        // The module's own data_root setting, else the robot's data root.
        folders_ = Spool::ResolveFolders(settings.data_root.empty() ? common::dataRoot() : settings.data_root, program);
    }
    Log(common::info, "Spool::data root: " + folders_.root);
    // Read by the next session's engine; the worker is stopped here, so no engine holds the record.
    Spool::SetSparseSite(params_, settings.revisit_search);
    if (settings.revisit_search) Log(common::info, "Spool::revisit search on");
    Spool::SetOdometryScaleCalibration(params_, settings.odometry_scale_calibration);
    if (settings.odometry_scale_calibration) Log(common::info, "Spool::odometry scale calibration on");
    // The timeout is configured in minutes and rounded to whole milliseconds: 0.5 becomes 30000.
    // Zero or a negative setting is raised to 1 ms.
    star_build_.port = settings.build_service_port;
    star_build_.timeout = std::chrono::milliseconds(std::max<long long>(
        1, std::llround(settings.build_service_timeout_min * 60000.0)));
    if (!inference_) {
        inference_ = std::make_unique<Spool::TopCameraInference>(
            folders_.resource, [this](int level, std::string const& text) { Log(level, text); });
    }

    if (recorder_ == nullptr) {
        recorder_ = new QTapeboxThread();
        recorder_->SetReferenceMode(1);
        recorder_->SetDataLogFolder(folders_.data_log);
        // The recorder's failed writes and black frames go to the mapping module's log.
        recorder_->SetLogSink([this](int level, std::string const& text) { Log(level, text); });
        recorder_->SetImageCallback([this](int idx, uint64_t stamp, algo::RobotState& state) {
            SaveImageWithSensorData(idx, static_cast<unsigned long>(stamp), state);
        });
        // Begin() comes after the folder, log sink and image callback are set, so the recorder has
        // them from its start.
        recorder_->Begin();
    }
    ExpoPlan const plan{10, {{10, 20, 30}}, {{120, 110, 110}}, {{10, 60, 80}}, {{0.99, 1.78, 2.25}}};
    {
        std::lock_guard<std::mutex> lock(adjust_mutex_);
        auto_adjust_ = std::make_shared<CamAutoAdjust>(100, 110, 90, 0.1, &plan);
        // The pair is exposure first, gain second. UpdateImage() compares each new result with it,
        // so every initialize() starts again from 10 and 80.
        exposure_gain_ = {10, 80};
    }
    std::lock_guard<std::mutex> lock(task_mutex_);
    stopping_ = false;
    // Assigning to a std::thread that is still joinable would terminate the program, hence the
    // check. StopWorkers() moves the old thread out, so a new one can start after uninitialize().
    if (!task_worker_.joinable()) task_worker_ = std::thread([this] { TaskLoop(); });
    return 0;
}

void ImpYqSpool::uninitialize() {
    StopWorkers();
    if (recorder_ != nullptr) {
        recorder_->End();
        delete recorder_;
        recorder_ = nullptr;
    }
}

// Drops the tasks still queued and takes the thread out under the lock, but joins only after
// releasing it, because a worker that needs task_mutex_ to finish would otherwise block the join
// forever.
void ImpYqSpool::StopWorkers() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(task_mutex_);
        stopping_ = true;
        tasks_.clear();
        worker = std::move(task_worker_);
    }
    task_changed_.notify_all();
    if (worker.joinable()) worker.join();
    StopFeeder();
}

void ImpYqSpool::UpdateLaser(std::shared_ptr<algo::LaserItem> scan) {
    if (!scan) return;
    std::shared_lock<std::shared_mutex> lock(engine_lock_);
    // The engine is tested under the lock, since it could be released between an earlier test and
    // its use. Scans from any other lidar location are dropped.
    if (!engine_ || scan->location != mapping_location_.load()) return;
    // Handlers share the lock and may run at the same time, so call_once lets just one of them
    // copy the mounting position; later scans reuse it.
    std::call_once(origin_once_, [this] {
        origin_x_ = mapping_lidar_.laserPose.x;
        origin_y_ = mapping_lidar_.laserPose.y;
    });
    slam2d::TimedPointCloudData data;
    data.time = scan->timestamp;
    data.origin = slam2d::Vector2d(origin_x_, origin_y_);
    data.ranges.reserve(scan->scan.size());
    for (auto const& p : scan->scan) {
        data.ranges.push_back({slam2d::Vector2f(static_cast<float>(p.x), static_cast<float>(p.y)), 0.0});
    }
    // Intensities are passed on only when there is one for each point. With 360 points and 359
    // intensities the points still go in, without intensities.
    if (scan->intensity.size() == scan->scan.size()) {
        data.intensities.reserve(scan->intensity.size());
        for (double const v : scan->intensity) data.intensities.push_back(static_cast<float>(v));
    }
    engine_->AddSensorData(data);
    // Reached only with an engine present, so scans that arrive without one cannot be matched to
    // an image later.
    scans_.Insert(*scan);
}

void ImpYqSpool::UpdateOdometry(algo::RobotState state) {
    std::shared_lock<std::shared_mutex> lock(engine_lock_);
    if (engine_) {
        slam2d::OdometryData data;
        data.time = state.timestamp;
        data.pose = slam2d::Rigid2d(slam2d::Vector2d(state.x, state.y), state.theta);
        data.velocity[0] = state.vx;
        data.velocity[1] = state.vy;
        data.velocity[2] = state.w;
        engine_->AddSensorData(data);
    }
    // The recorder gets the odometry even while there is no engine.
    if (recorder_ != nullptr) recorder_->UpdateOdometry(state);
}

void ImpYqSpool::UpdateImage(std::shared_ptr<valgo::ImageItem> image) {
    if (!image || image->location != kTopCamera) return;
    // The recorder gets the image whether or not recording_ is set; only the exposure control
    // below depends on that flag and on a non-empty picture.
    if (recorder_ != nullptr) recorder_->UpdateImage(image);
    if (!recording_.load() || image->image.empty()) return;
    std::pair<int, int> next;
    {
        std::lock_guard<std::mutex> lock(adjust_mutex_);
        if (!auto_adjust_) return;
        next = auto_adjust_->ParaGen(image->image, exposure_gain_);
        // A task goes out only when the pair changes: going from 10 and 80 to 20 and 80 sends one,
        // and the next image that gives 20 and 80 sends none.
        if (next == exposure_gain_) return;
        exposure_gain_ = next;
    }
    // Built and sent after adjust_mutex_ is released, so whatever handles the task does not run
    // under that lock.
    stTask task;
    task.task_id = "LOC_TASK_CAMERA" + std::to_string(common::get_cur_ts());
    task.command = kCameraExposureAndGain;
    task.sub_command = kTopCamera;
    task.setParam("exposure", VosVariant(next.first));
    task.setParam("gain", VosVariant(next.second));
    framework::ModuleImpl::call(YQ_SENDER, std::string("task"), task);
}

void ImpYqSpool::update_location_flag(common::emLocationStatus status) {
    // Any status counts as received but only LOCATED as good, which keeps "not located" apart from
    // "no status yet".
    location_good_ = status == common::LOCATED;
    location_received_ = true;
}

void ImpYqSpool::UpdateMapName(std::string name) {
    {
        std::lock_guard<std::mutex> lock(names_mutex_);
        current_map_name_ = name;
    }
    Log(common::info, "map_name update:" + name);
}

void ImpYqSpool::UpdatePose(algo::RobotState state) {
    std::lock_guard<std::mutex> lock(pose_mutex_);
    latest_state_ = state;
}

ImpYqSpool::SingleSensorRecord::SensorData ImpYqSpool::FindMatchedLaserData(unsigned long timestamp) {
    return scans_.FindMatchedLaserData(timestamp);
}

// The scan is looked up by the time of the robot state, not of the image, so laser and odometry in
// a record belong together. The image keeps its own timestamp.
void ImpYqSpool::SaveImageWithSensorData(int idx, unsigned long image_timestamp, algo::RobotState& state) {
    SingleSensorRecord::SensorData const laser = scans_.FindMatchedLaserData(state.timestamp);
    // A laser timestamp of 0 is taken as no match, and no record is stored for that image.
    if (laser.timestamp == 0) return;
    SingleSensorRecord record;
    record.image.timestamp = image_timestamp;
    record.image.idx = idx;
    record.odom.timestamp = state.timestamp;
    record.odom.data = {state.x, state.y, state.theta};
    record.laser = laser;
    std::lock_guard<std::mutex> lock(records_mutex_);
    // Records are keyed by image index, so a repeated index replaces the earlier record.
    records_[idx] = std::move(record);
}

std::string ImpYqSpool::GetValidCameraParams() const {
    std::vector<camera::CameraParams> cameras;
    // After a failed read the list is cleared, so a partly filled one is not used and the text is
    // built from no cameras.
    if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("Camera"), cameras) != 0) cameras.clear();
    return Spool::ValidCameraParamsJson(cameras);
}
