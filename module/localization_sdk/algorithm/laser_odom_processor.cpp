// Laser odometry localizer: regular cycle, requests, store, watchdog and configuration.
#include "algorithm/laser_odom_processor.h"

#include <chrono>
#include <cstdint>

#include "JsonMaker/JsonMaker.h"
#include "algorithm/localizer_frame.h"
#include "algorithm/sdk_names.h"
#include "eventloop/Clock.h"

namespace localizer {

// Computes laser-odometry frames from pre-processed laser frames along two paths.
// UpdateLaserFrame() queues frames that Process() works off on a worker, while GetLaserOdomFrame()
// computes or looks up one on the caller's thread. Both paths share one engine and one bounded
// store under odom_mutex_, and the frame id keeps a stored frame from being computed again. The
// input queue and the stop mark have a separate lock, so delivering a frame does not wait for a
// computation. A second thread reports when laser frames stop coming.
LaserOdometry::LaserOdometry() : process_thread_("LaserOdometry"), doctor_thread_("") {
    on(registry(), name::multi_laser_result, &LaserOdometry::UpdateLaserFrame, this);
    on(registry(), name::get_laser_odometry_frame, &LaserOdometry::GetLaserOdomFrame, this);
    on(registry(), name::set_config, &LaserOdometry::SetConfig, this);
}

LaserOdometry::~LaserOdometry() {
    {
        std::lock_guard<std::mutex> guard(frame_mutex_);
        // Set under the lock the worker waits with. Otherwise a worker that had just tested the
        // mark could miss the wake-up and sleep out its full wait.
        stop_ = true;
    }
    frame_cond_.notify_all();
    process_thread_.Stop();
    doctor_thread_.Stop();
}

void LaserOdometry::log(common::LogLevel level, std::string const& text) {
    send(*this, name::log, std::string("LOC"), level, text);
}

// Needs laser_pre_process_ to exist and odom_mutex_ to be held. The values are copied, so this
// must run again after each change of params_.
void LaserOdometry::ApplySettings() {
    auto& line = laser_pre_process_->laser2line_;
    line.min_split_point_ = params_.min_split_point;
    line.dist_thres_ = params_.dist_thres;
    line.max_neighbor_dist_ = params_.max_neighbor_dist;
    line.min_keep_len_ = params_.min_keep_len;
    laser_pre_process_->filter_width_ = params_.filter_width;
    laser_pre_process_->filter_dist_ = params_.filter_dist;
}

int LaserOdometry::Start() {
    common::CommonLogFunctions const bundle = makeLogFunctions(*this, "LOC");
    {
        std::lock_guard<std::mutex> guard(odom_mutex_);
        laser_odom_ = std::make_unique<sdk::algo::LaserOdom>(bundle);
        // The engine gets the address of params_, so that member is rewritten only under
        // odom_mutex_, which also covers every computation.
        laser_odom_->SetParams(&params_);
        laser_pre_process_ = std::make_unique<sdk::algo::LaserPreProcess>(bundle);
        ApplySettings();
    }
    {
        // A restart (mode changes stop and start localizers) computes again: the stop mark is the
        // previous run's.
        std::lock_guard<std::mutex> guard(frame_mutex_);
        stop_ = false;
    }
    // Silence is counted from the start until the first frame arrives.
    last_laser_time_ = getTimeMilli();
    process_thread_.Start();
    process_thread_.AddTimer(5, [this] { Process(); });
    // The watchdog has its own thread because Process() can block its worker for up to 50 ms per
    // tick, and longer while computing.
    doctor_thread_.Start();
    doctor_thread_.AddTimer(100, [this] { CheckLaser(); });
    return 0;
}

void LaserOdometry::Stop() {
    {
        std::lock_guard<std::mutex> guard(frame_mutex_);
        stop_ = true;
    }
    frame_cond_.notify_all();
    // Both threads end before odom_mutex_ is taken, since Process() needs that mutex to finish its
    // frame.
    process_thread_.Stop();
    doctor_thread_.Stop();
    std::lock_guard<std::mutex> guard(odom_mutex_);
    // Requests may still arrive after this; GetLaserOdomFrame() finds no engine and returns.
    laser_odom_.reset();
    laser_pre_process_.reset();
}

void LaserOdometry::CheckLaser() {
    // Signed, so that a frame stamped ahead of the clock counts as just received.
    auto const silence = static_cast<int32_t>(getTimeMilli() - last_laser_time_.load());
    // At clock 5000, a last frame stamped 3900 gives 1100 and is reported; one stamped 5200 gives
    // -200 and is not. The message repeats on every tick while the silence lasts.
    if (silence > 1000) log(common::info, "[Doctor] laser timeout!!");
}

void LaserOdometry::UpdateLaserFrame(sdk::algo::LaserPreProcessFrame const& frame) {
    {
        std::lock_guard<std::mutex> guard(frame_mutex_);
        // This is the frame's own stamp, not its arrival time, so a frame delivered late already
        // counts as old.
        last_laser_time_ = frame.timestamp;
        laser_frames_.push_back(frame);
        // When the worker falls behind, the oldest waiting frame is given up, which bounds both
        // memory and delay.
        if (static_cast<int>(laser_frames_.size()) > max_laser_frames_) laser_frames_.pop_front();
    }
    frame_cond_.notify_all();
}

void LaserOdometry::Process() {
    sdk::algo::LaserPreProcessFrame frame;
    {
        std::unique_lock<std::mutex> lock(frame_mutex_);
        // The wait is bounded so the worker's loop keeps turning (its quit and other timers); on a
        // stepped clock nothing can arrive while waiting in real time unless another worker runs, so the
        // tick only looks.
        auto const ready = [this] { return stop_ || !laser_frames_.empty(); };
        if (eventloop::currentClock()->stepped()) {
            if (!ready()) return;
        } else if (!frame_cond_.wait_for(lock, std::chrono::milliseconds(50), ready)) {
            return;
        }
        // The wait also ends on a stop with an empty queue, where front() would be undefined. A
        // stop therefore wins over frames still waiting.
        if (stop_) return;
        frame = std::move(laser_frames_.front());
        laser_frames_.pop_front();
    }
    std::lock_guard<std::mutex> guard(odom_mutex_);
    // The 2D localizer's cycle may have requested this very frame already; feeding it to the
    // engine again would count the same scan twice.
    if (!laser_odom_ || HasFrame(frame.id)) return;
    std::string const time = getTimeStr(static_cast<unsigned long>(frame.timestamp));
    // A frame the engine refuses is neither stored nor sent.
    if (!laser_odom_->SetLaserFrame(frame.variety, frame.scans_with_static, frame.merge_scan, frame.robot_state, time,
                                    true))
        return;
    PubLaserOdomFrame(MakeLaserOdomFrame(frame.timestamp, frame.id, laser_odom_.get()));
    if (params_.out_video_laser_odom != 0)
        laser_odom_->Show(frame.merge_scan.points, frame.merge_scan.icp_points, 1, true);
}

void LaserOdometry::GetLaserOdomFrame(sdk::algo::LaserPreProcessFrame const& frame, sdk::algo::LaserOdomFrame& result) {
    std::lock_guard<std::mutex> guard(odom_mutex_);
    // The caller's result stays untouched when the engine does not exist.
    if (!laser_odom_) return;
    // Whichever path comes first does the work; the other finds the stored frame by its id.
    if (HasFrame(frame.id)) {
        result = GetFrame(frame.id);
        return;
    }
    std::string const time = getTimeStr(static_cast<unsigned long>(frame.timestamp));
    laser_odom_->SetLaserFrame(frame.variety, frame.scans_with_static, frame.merge_scan, frame.robot_state, time,
                               false);
    sdk::algo::LaserOdomFrame const made = MakeLaserOdomFrame(frame.timestamp, frame.id, laser_odom_.get());
    PubLaserOdomFrame(made);
    // The caller gets the frame even if the store turned it down: with 200 stored last, a request
    // for 150 is answered but not kept.
    result = made;
    if (params_.out_video_laser_odom != 0)
        laser_odom_->Show(frame.merge_scan.points, frame.merge_scan.icp_points, 1, true);
}

// A linear search is enough because the store is bounded by max_odom_frames_. Callers hold
// odom_mutex_.
bool LaserOdometry::HasFrame(std::string const& id) const {
    for (auto const& f : odom_frames_) {
        if (f.name == id) return true;
    }
    return false;
}

// Returns a copy, so the caller's frame outlives its removal from the store. An unknown id gives a
// default frame, hence the HasFrame() test before the call.
sdk::algo::LaserOdomFrame LaserOdometry::GetFrame(std::string const& id) const {
    for (auto const& f : odom_frames_) {
        if (f.name == id) return f;
    }
    return sdk::algo::LaserOdomFrame();
}

sdk::algo::LaserOdomFrame LaserOdometry::MakeLaserOdomFrame(uint64_t time, std::string const& id,
                                                            sdk::algo::LaserOdom const* odom) const {
    // Reads the engine's current state, so it must follow SetLaserFrame() for the same frame under
    // the same lock; odom must not be null.
    return odom->MakeFrame(id, time);
}

void LaserOdometry::PubLaserOdomFrame(sdk::algo::LaserOdomFrame const& frame) {
    if (odom_frames_.empty()) {
        odom_frames_.push_back(frame);
    } else if (odom_frames_.back().timestamp < frame.timestamp) {
        send(*this, name::laser_odometry, frame);
        odom_frames_.push_back(frame);
    } else {
        return;
    }
    // Each call adds one frame at most, so removing one keeps the limit.
    if (static_cast<int>(odom_frames_.size()) > max_odom_frames_) odom_frames_.pop_front();
}

void LaserOdometry::SetConfig(CommonConfig const&, std::string const& text) {
    // Read from the text itself (a text that does not parse leaves config_ as it was).
    JsonMaker::Maker::JsonToObject(config_, text);
    std::lock_guard<std::mutex> guard(odom_mutex_);
    // Done under odom_mutex_, so a frame is computed wholly with the old or wholly with the new
    // parameters. Before Start() they are just kept, and Start() applies them.
    params_ = config_.laser_2d;
    if (laser_odom_)
        laser_odom_->SetParams(&params_);
    else
        log(common::error, "laser_odom_ is nullptr on set params");
    if (laser_pre_process_)
        ApplySettings();
    else
        log(common::error, "laser_pre_process_ is nullptr on set params");
}

}  // namespace localizer
