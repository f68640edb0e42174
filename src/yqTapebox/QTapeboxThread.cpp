// The recorder worker: stored inputs, the 100 ms tick and the recording files.
#include "yqTapebox/QTapeboxThread.h"
#include "yqCommon/DataRoot.h"

#include <QTimerEvent>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "yqCommon/time_utils.h"

namespace {

// Stores the newest sensor inputs and, on a timer, writes them to disk as the current command
// demands. The update methods just replace the stored values under small separate locks; Tick
// picks them up and runs the point log, the recording or the closing step. SetCommand sets the
// image counter to 0, which makes the next record tick with an image open a new folder, and later
// ticks number images from 1. The command lock is held for the whole tick, so a new command waits
// until the file work is done. The image callback runs after that lock is released.
constexpr int kTickMs = 100;
constexpr double kImageMove = 0.05;  // m of travel between two images
constexpr double kImageTurn = 0.03;  // rad of turn between two images
// Travel and turn after which the point log takes another scan, coarser than for images.
constexpr double kPointMove = 0.2;
constexpr double kPointTurn = 0.1;
// Scan points at this distance from the sensor origin or beyond are left out of the point log.
constexpr double kPointRange = 30.0;
constexpr char const* kTopCameraSerial = "731864209135";

// Used for folder names and for the head of pose lines, so it holds no blanks, colons or slashes.
// It resolves whole seconds, which is why StartRecording must handle a name that is already taken.
// localtime_r fills a local buffer and so does not share one with other threads.
std::string LocalTimeText() {
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y_%m_%d_%H_%M_%S", &local);
    return text;
}

// A double in the shortest form that reads back to the same value (std::to_chars: plain or exponent
// form, whichever is shorter, so 640 stays "640" and not "6.4e+02"), keeping ".0" on whole values.
std::string JsonDouble(double value) {
    // JSON has no form for infinity or not-a-number.
    if (!std::isfinite(value)) return "0.0";
    char text[64];
    auto const result = std::to_chars(text, text + sizeof(text), value);
    std::string out(text, result.ptr);
    // A text with an exponent is already a floating-point form and stays as it is; a plain "640"
    // becomes "640.0".
    if (out.find_first_of(".eE") == std::string::npos) out += ".0";
    return out;
}

// An empty list gives "[]"; the values 1 and 2.5 give "[1.0,2.5]".
std::string JsonArray(std::vector<double> const& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + JsonDouble(values[i]);
    return out + "]";
}

// Cut to three decimals toward zero: (int)(v * 1000) / 1000.0 within the int range, where the cast is
// defined; beyond it the same cut without the cast.
double Cut3(double v) {
    double const scaled = v * 1000;
    // For 1.2349 the scaled value 1234.9 is cut to 1234 and gives 1.234; -1.2349 gives -1.234. The
    // int range ends at a value of about 2.1 million.
    if (std::fabs(scaled) < 2147483647.0) return static_cast<int>(scaled) / 1000.0;
    return std::trunc(scaled) / 1000.0;
}

// A not-a-number pose must not get in: once it became a reference, every distance from it would
// compare false and nothing more would be written.
bool FinitePose(algo::RobotState const& s) {
    return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.theta);
}

std::string PoseJson(uint64_t t, algo::RobotState const& s) {
    return "{\"time\":" + std::to_string(t) + ",\"x\":" + JsonDouble(Cut3(s.x)) + ",\"y\":" + JsonDouble(Cut3(s.y)) +
           ",\"yaw\":" + JsonDouble(Cut3(s.theta)) + "}";
}

// The recordings' folder of the data root (no trailing '/').
std::string RootDataLog() { return common::dataRoot() + "Data_log"; }

}  // namespace

QTapeboxThread::QTapeboxThread() : QVosThread(true) {
    setObjectName(QStringLiteral("Tapebox"));
    // Defaults for a worker used without its setters.
    data_log_folder_ = RootDataLog();
    point_log_path_ = "data.log";
}

QTapeboxThread::~QTapeboxThread() {
    if (pose_log_.is_open()) pose_log_.close();
}

// Only the newest scan is kept; those arriving between two ticks replace each other. The flag lets
// PointLogTick tell a new scan from one it has already taken.
void QTapeboxThread::UpdateLaser(std::shared_ptr<algo::LaserItem> const& scan) {
    std::lock_guard<std::mutex> lock(scan_mutex_);
    scan_ = scan;
    scan_new_ = true;
}

void QTapeboxThread::UpdateLaserPose(algo::RobotState const& state) {
    if (!FinitePose(state)) {
        // exchange returns the old value, so the message appears for the first bad pose only. The
        // last finite pose stays in use.
        if (!bad_pose_logged_.exchange(true)) Log(2, "Tapebox: a localization pose that is not finite is dropped");
        return;
    }
    std::lock_guard<std::mutex> lock(laser_pose_mutex_);
    laser_pose_ = state;
}

void QTapeboxThread::UpdateOdometry(algo::RobotState const& state) {
    if (!FinitePose(state)) {
        if (!bad_odometry_logged_.exchange(true)) Log(2, "Tapebox: an odometry that is not finite is dropped");
        return;
    }
    std::lock_guard<std::mutex> lock(odometry_mutex_);
    odometry_ = state;
}

void QTapeboxThread::UpdateImage(std::shared_ptr<valgo::ImageItem> const& item) {
    if (!item) return;
    std::lock_guard<std::mutex> lock(image_mutex_);
    // Shares the pixel buffer instead of copying it, which keeps the handler short; RecordTick
    // makes the deep copy when it needs one.
    image_ = item->image;
    image_timestamp_ = item->timestamp;
}

std::string QTapeboxThread::GetWorkDir() const {
    // Has its own lock so that a caller does not wait for the command lock, which a tick holds
    // while writing files.
    std::lock_guard<std::mutex> lock(work_dir_mutex_);
    return work_dir_;
}

// Waits for a running tick to finish, so the state and the counter do not change in the middle of
// an image.
void QTapeboxThread::SetCommand(std::string const& task_id, int command) {
    std::lock_guard<std::mutex> lock(command_mutex_);
    task_id_ = task_id;
    state_ = command;
    image_counter_ = 0;
}

int QTapeboxThread::Command() const {
    std::lock_guard<std::mutex> lock(command_mutex_);
    return state_;
}

std::string QTapeboxThread::TaskId() const {
    std::lock_guard<std::mutex> lock(command_mutex_);
    return task_id_;
}

// Mode 0 measures travel by the localization pose and writes a pose log; mode 1 measures by
// odometry and writes none. With another value no images are stored.
void QTapeboxThread::SetReferenceMode(int mode) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    reference_mode_ = mode;
}

void QTapeboxThread::SetImageCallback(ImageCallback callback) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    on_image_ = std::move(callback);
}

void QTapeboxThread::SetLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    log_sink_ = std::move(sink);
}

// The sink is copied and called outside the settings lock, so it may use the setters. Callers must
// not hold that lock themselves. A tick logs while holding the command lock, so the sink must not
// call SetCommand, Command or TaskId.
void QTapeboxThread::Log(int level, std::string const& text) const {
    LogSink sink;
    {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        sink = log_sink_;
    }
    if (sink) {
        sink(level, text);
    } else {
        std::cout << text << std::endl;
    }
}

void QTapeboxThread::SetDataLogFolder(std::string const& folder) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    data_log_folder_ = folder;
}

void QTapeboxThread::SetPointLogPath(std::string const& path) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    point_log_path_ = path;
}

// Takes effect with the next recording, because the calibration is written once, at the head of
// the pose log.
void QTapeboxThread::SetCalibration(std::vector<double> intrinsics, std::vector<double> extrinsics,
                                    std::vector<double> distortion) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    intrinsics_ = std::move(intrinsics);
    extrinsics_ = std::move(extrinsics);
    distortion_ = std::move(distortion);
}

std::string QTapeboxThread::CalibrationJson() const {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    // Missing intrinsics are written as 0 so that the line keeps its nine-number camera matrix.
    auto at = [this](size_t i) { return i < intrinsics_.size() ? intrinsics_[i] : 0.0; };
    // Row by row, from intrinsics in the order fx, fy, cx, cy: the input 600, 610, 320, 240 gives
    // 600, 0, 320, 0, 610, 240, 0, 0, 1.
    std::vector<double> const k{at(0), 0.0, at(2), 0.0, at(1), at(3), 0.0, 0.0, 1.0};
    return "{\"top_cam_info\":{\"D\":" + JsonArray(distortion_) + ",\"K\":" + JsonArray(k) +
           ",\"top_cam_ext\":" + JsonArray(extrinsics_) + "},\"top_cam_name\":{\"name\":\"" + kTopCameraSerial + "\"}}";
}

bool QTapeboxThread::enter() {
    // Qt requires a timer to be started and killed in the thread its object belongs to.
    timer_id_ = startTimer(kTickMs, Qt::CoarseTimer);
    return true;
}

void QTapeboxThread::tail() {
    // Qt uses 0 for a timer that could not be started, so 0 means there is nothing to kill.
    if (timer_id_ != 0) killTimer(timer_id_);
    timer_id_ = 0;
}

void QTapeboxThread::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_id_) Tick();
}

void QTapeboxThread::Tick() {
    std::function<void()> report_image;
    {
        std::lock_guard<std::mutex> lock(command_mutex_);
        switch (state_) {
            case kPointLog:
                PointLogTick();
                break;
            case kRecord:
                report_image = RecordTick();
                break;
            case kStop:
                // The stop state lasts until the next command, so this branch runs at each tick;
                // both steps do nothing once the files are closed and the summary is written.
                if (pose_log_.is_open()) pose_log_.close();
                FinishRecording();
                break;
            // The idle command writes nothing and leaves an open recording as it is.
            default:
                break;
        }
    }
    // With no lock held: the callback may hand over the next command.
    if (report_image) report_image();
}

// Appends a scan in map coordinates once the robot has moved or turned enough since the last one
// written. The first pose seen serves as the starting reference.
void QTapeboxThread::PointLogTick() {
    std::cout << "-------------log mapping data------------- count = " << image_counter_ << std::endl;
    algo::RobotState pose;
    {
        std::lock_guard<std::mutex> lock(laser_pose_mutex_);
        pose = laser_pose_;
    }
    if (!point_reference_set_) {
        point_reference_ = pose;
        point_reference_set_ = true;
    }
    double const turn = point_reference_.theta - pose.theta;
    // Brings the difference into -pi..pi. From 3.1 to -3.1 the plain difference is 6.2, but the
    // real turn is about 0.08, which is below the threshold.
    double const dtheta = std::atan2(std::sin(turn), std::cos(turn));
    std::shared_ptr<algo::LaserItem> scan;
    {
        std::lock_guard<std::mutex> lock(scan_mutex_);
        if (!scan_new_) return;
        scan = scan_;
        // Cleared before the movement test, so a scan that comes too early is used up and not
        // tried again later.
        scan_new_ = false;
    }
    if (!scan) return;
    double const moved = std::hypot(point_reference_.x - pose.x, point_reference_.y - pose.y);
    // The size condition belongs to travel alone: a scan of 400 points is passed over after 0.25
    // m, but is written after a turn of 0.15 rad.
    if (!((scan->scan.size() > 500 && moved > kPointMove) || std::fabs(dtheta) > kPointTurn)) return;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        path = point_log_path_;
    }
    // Append mode keeps the scans written by earlier ticks.
    std::ofstream out(path, std::ios::app);
    double const c = std::cos(pose.theta);
    double const s = std::sin(pose.theta);
    for (auto const& p : scan->scan) {
        // Not-a-number compares false with everything: the finiteness test comes first.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::hypot(p.x, p.y) >= kPointRange) continue;
        // Rotates the point by the heading and shifts it by the position: pose (1, 2) with heading
        // pi/2 and scan point (3, 0) give (1, 5). The pairs follow each other without line breaks.
        out << pose.x + p.x * c - p.y * s << " " << pose.y + p.x * s + p.y * c << " ";
    }
    // Moves only when a scan was written, so small movements add up until they reach a threshold.
    point_reference_ = pose;
}

// Returns the call that reports a stored image, or an empty function when there is nothing to
// report. Tick makes the call after releasing the command lock.
std::function<void()> QTapeboxThread::RecordTick() {
    std::cout << "-------------log mapping data-------------" << std::endl;
    algo::RobotState pose;
    algo::RobotState odometry;
    {
        std::lock_guard<std::mutex> lock(laser_pose_mutex_);
        pose = laser_pose_;
    }
    {
        std::lock_guard<std::mutex> lock(odometry_mutex_);
        odometry = odometry_;
    }
    if (!record_references_set_) {
        pose_reference_ = pose;
        odometry_reference_ = odometry;
        record_references_set_ = true;
    }
    cv::Mat image;
    uint64_t image_time = 0;
    {
        std::lock_guard<std::mutex> lock(image_mutex_);
        // A deep copy, taken under the lock, so that scaling and encoding work on pixels that no
        // new frame can touch.
        if (!image_.empty()) image = image_.clone();
        image_time = image_timestamp_;
    }
    // Comes before the start of a recording, so a camera that delivers nothing leaves no empty
    // folder behind.
    if (image.empty()) {
        std::cout << "No valid image" << std::endl;
        return {};
    }
    // Zero marks a fresh command. This tick just prepares the files and sets the counter to 1;
    // images follow from the next tick on, once there is movement.
    if (image_counter_ == 0) {
        StartRecording();
        return {};
    }
    int mode = 0;
    ImageCallback callback;
    {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        mode = reference_mode_;
        callback = on_image_;
    }
    if (mode != 0 && mode != 1) return {};
    // A C++ reference, so the assignment after writing updates the member that belongs to the
    // mode.
    algo::RobotState& reference = mode == 0 ? pose_reference_ : odometry_reference_;
    algo::RobotState current = mode == 0 ? pose : odometry;
    algo::orientedpoint<double, double> const d = algo::absoluteDifference<double, double>(reference, current);
    // Travel counts from the last stored image: 0.06 m is enough, while 0.04 m with a turn of 0.02
    // rad waits for more.
    if (!(std::hypot(d.x, d.y) > kImageMove || std::fabs(d.theta) > kImageTurn)) return {};
    int const n = image_counter_;
    WriteImage(image, images_dir_ + std::to_string(n) + ".jpg");
    if (mode == 0) WritePoseLine(n, pose, odometry);
    reference = current;
    std::cout << "QTapeboxThread, cur image timestamp = " << image_time << std::endl;
    // Counts on even if writing failed, so the number in the pose log stays equal to the one in
    // the image's file name.
    image_counter_ = n + 1;
    if (!callback) return {};
    // Everything is captured by value, because the call happens after this function and its locks
    // are gone.
    return [callback, n, image_time, current]() mutable { callback(n, image_time, current); };
}

void QTapeboxThread::StartRecording() {
    // Must come before the resets below, since it reports the previous recording's black frames
    // and folder.
    FinishRecording();
    folder_error_logged_ = false;
    image_error_logged_ = false;
    pose_log_error_logged_ = false;
    black_count_ = 0;
    last_black_size_ = cv::Size();
    recording_open_ = true;
    std::string const time = LocalTimeText();
    std::string folder;
    int mode = 0;
    {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        folder = data_log_folder_;
        mode = reference_mode_;
    }
    std::cout << "the home path is " << folder << std::endl;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A folder of the same second (two starts in one second) belongs to the other recording: take the
    // next free suffix, so neither recording's pose log or images are overwritten.
    std::string root = folder + "/" + time + "/";
    for (int suffix = 2; !error && suffix < 1000; ++suffix) {
        // create_directory returns false without an error when the folder exists, and the loop
        // goes on with "_2", then "_3". A real error ends it.
        if (std::filesystem::create_directory(root, error) || error) break;
        root = folder + "/" + time + "_" + std::to_string(suffix) + "/";
    }
    if (!error) std::filesystem::create_directories(root + "images", error);
    if (error) {
        folder_error_logged_ = true;
        // The recording still counts as started, so the attempt is not repeated at each tick;
        // later write failures are reported once each by their own flags.
        Log(3, "Tapebox: cannot create the recording folder " + root + ": " + error.message());
    }
    images_dir_ = root + "images/";
    {
        std::lock_guard<std::mutex> lock(work_dir_mutex_);
        work_dir_ = root;
    }
    if (mode == 0) {
        std::string const path = root + "pose.log";
        std::cout << "log_name:" << path << std::endl;
        if (pose_log_.is_open()) pose_log_.close();
        // Clears a failed state left by the previous recording's stream.
        pose_log_.clear();
        pose_log_.open(path, std::ios::out | std::ios::trunc);
        std::string const calibration = CalibrationJson();
        pose_log_ << "[CRITICAL]" << calibration << std::endl;
        // One test covers opening and writing, because a stream that failed to open also refuses
        // the line.
        if (!pose_log_) {
            pose_log_error_logged_ = true;
            Log(3, "Tapebox: cannot write the pose log " + path);
        }
        std::cout << "camera params: " << calibration << std::endl;
    }
    image_counter_ = 1;
}

void QTapeboxThread::WriteImage(cv::Mat const& image, std::string const& path) {
    cv::Mat out;
    // Exactly this size is halved in both directions to 640 x 512.
    if (image.cols == 1280 && image.rows == 1024 && image.dims == 2) {
        cv::resize(image, out, cv::Size(640, 512), 0, 0, cv::INTER_LINEAR);
    } else {
        // Any other size is replaced by black so that the numbering has no gaps.
        out = cv::Mat::zeros(512, 640, CV_8UC1);
        ++black_count_;
        cv::Size const size(image.cols, image.rows);
        // Every black frame is counted, but a message comes only when the odd size changes, so a
        // steady stream of wrong frames does not fill the log.
        if (size != last_black_size_) {
            last_black_size_ = size;
            Log(2, "Tapebox: a frame of " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                       " is stored black as " + path + " (only 1280 x 1024 frames are recorded)");
        }
    }
    std::string failure;
    try {
        // imwrite can fail by returning false or by throwing; both end in the same text, which is
        // logged once per recording.
        if (!cv::imwrite(path, out)) failure = "the encoder refused it";
    } catch (cv::Exception const& e) {
        failure = e.what();
    }
    if (!failure.empty() && !image_error_logged_) {
        image_error_logged_ = true;
        Log(3, "Tapebox: cannot write image " + path + ": " + failure);
    }
}

void QTapeboxThread::WritePoseLine(int n, algo::RobotState const& pose, algo::RobotState const& odometry) {
    if (!pose_log_.is_open()) {
        if (!pose_log_error_logged_) {
            pose_log_error_logged_ = true;
            Log(3, "Tapebox: the pose log of " + images_dir_ + "../ is not open; image " + std::to_string(n) +
                       " has no pose line");
        }
        return;
    }
    // Taken when the line is written and used for the image, odometry and pose entries alike.
    uint64_t const t = common::get_cur_ts();
    pose_log_ << LocalTimeText() << " [INFO] {\"img\":{\"idx\":" << n << ",\"time\":" << t
              << "},\"odom\":" << PoseJson(t, odometry) << ",\"pose\":" << PoseJson(t, pose) << "}" << std::endl;
    if (!pose_log_ && !pose_log_error_logged_) {
        pose_log_error_logged_ = true;
        Log(3, "Tapebox: cannot write the pose log line of image " + std::to_string(n));
    }
}

void QTapeboxThread::FinishRecording() {
    // Makes the call repeatable: stop ticks and the next StartRecording both come here, but the
    // summary appears once per recording.
    if (!recording_open_) return;
    recording_open_ = false;
    if (black_count_ > 0) {
        Log(2, "Tapebox: recording " + images_dir_ + " holds " + std::to_string(black_count_) +
                   " black images for frames not 1280 x 1024");
    }
}
