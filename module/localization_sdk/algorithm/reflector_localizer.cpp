// Reflector localizer: intake, cycle, publication, configuration and map.
#include "algorithm/reflector_localizer.h"

#include <chrono>
#include <cmath>
#include <sstream>

#include "JsonMaker/JsonMaker.h"
#include "algo/localization/reflector_loc.h"
#include "algorithm/localizer_frame.h"
#include "algorithm/sdk_names.h"
#include "eventloop/Clock.h"

namespace localizer {

namespace {
constexpr char kReflectorPrefix[] = "[Reflector]";

// The result lies between -pi and pi, so headings can be added and subtracted freely before the
// call: 3.5 becomes about -2.783.
double wrapReflectorAngle(double a) { return std::atan2(std::sin(a), std::cos(a)); }

void writeState(std::ostringstream& os, sdk::algo::RobotState const& s) {
    os << s.x << " " << s.y << " " << s.theta << " " << s.vx << " " << s.vy << " " << s.w;
}
}  // namespace

// Registering here rather than in Start() lets a configuration that arrives before the first start
// be kept in params_, from which Start() sets up the filter.
ReflectorLocalization::ReflectorLocalization() : thread_("") {
    on(registry(), name::set_config, &ReflectorLocalization::SetConfig, this);
    on(registry(), name::set_dynamic_config, &ReflectorLocalization::SetDynamicConfig, this);
    on(registry(), name::laser, &ReflectorLocalization::UpdateLaser, this);
    on(registry(), name::odometry, &ReflectorLocalization::UpdateOdometry, this);
    on(registry(), name::fusion_loc_state, &ReflectorLocalization::UpdateGlobalPose, this);
    on(registry(), name::map_info, &ReflectorLocalization::UpdateMap, this);
}

// Repeats the steps of Stop(), so an object destroyed while running still ends its cycle before
// its members go: the timer's lambda holds this.
ReflectorLocalization::~ReflectorLocalization() {
    {
        std::lock_guard<std::mutex> guard(laser_mutex_);
        stop_ = true;
    }
    laser_cond_.notify_all();
    thread_.Stop();
    std::lock_guard<std::mutex> guard(mutex_);
    reflector_loc_.reset();
}

// send() accepts only the exact types of the name table, so the literals are wrapped in
// std::string; a bare literal would decay to a char pointer and not compile. The cycle, SetConfig
// and UpdateMap log with mutex_ held, so a log handler must not call back into a method that takes
// mutex_.
void ReflectorLocalization::log(common::LogLevel level, std::string const& text) {
    send(*this, name::log, std::string("LOC"), level, std::string(kReflectorPrefix) + text);
}

int ReflectorLocalization::Start() {
    common::CommonLogFunctions const bundle = makeLogFunctions(*this, "LOC");
    {
        std::lock_guard<std::mutex> guard(mutex_);
        reflector_loc_ = std::make_unique<sdk::algo::ReflectorLoc>(bundle);
        reflector_loc_->Init(params_.reflector_loc_params);
    }
    {
        // A restart (mode changes stop and start localizers) processes scans again: the stop mark is the
        // previous run's.
        std::lock_guard<std::mutex> guard(laser_mutex_);
        // Must come before the timer is added, because Process() returns at once while the mark is
        // set. Scans left in the queue are not cleared here; the age check in Handle() sorts out
        // the old ones.
        stop_ = false;
    }
    thread_.Start();
    thread_.AddTimer(1, [this] { Process(); });
    return 0;
}

// The order matters: the mark is set first, then a waiting cycle is woken, then the thread is
// stopped, and only then is the filter released. mutex_ is taken after thread_.Stop() because a
// cycle that already holds a scan still needs that mutex to finish.
void ReflectorLocalization::Stop() {
    {
        // The mark changes under the mutex of the wait. Otherwise it could be set between the
        // worker's check and its sleep, and the notification would be lost until the wait times
        // out.
        std::lock_guard<std::mutex> guard(laser_mutex_);
        stop_ = true;
    }
    laser_cond_.notify_all();
    thread_.Stop();
    std::lock_guard<std::mutex> guard(mutex_);
    reflector_loc_.reset();
}

void ReflectorLocalization::UpdateLaser(std::shared_ptr<sdk::algo::LaserItem> const& scan) {
    if (!scan) return;
    // -1 means that no reflector lidar is selected, and the front lidar is used instead. With the
    // initial values -1 and 1, scans of location 1 are accepted.
    int const wanted =
        reflector_laser_location_ != -1 ? reflector_laser_location_.load() : front_laser_location_.load();
    if (scan->location != wanted) return;
    {
        std::lock_guard<std::mutex> guard(laser_mutex_);
        laser_queue_.push_back(*scan);
        // The oldest scan goes first when the cycle falls behind: the eleventh scan pushes out the
        // first, and the ten newest stay.
        if (laser_queue_.size() > kMaxScans) laser_queue_.pop_front();
    }
    laser_cond_.notify_all();
}

void ReflectorLocalization::UpdateOdometry(sdk::algo::RobotState const& state) {
    // One state that is not a number would be carried into every predicted pose from then on.
    if (!std::isfinite(state.x) || !std::isfinite(state.y) || !std::isfinite(state.theta)) {
        log(common::warn, "non-finite odometry at " + std::to_string(state.timestamp) + " dropped");
        return;
    }
    std::lock_guard<std::mutex> guard(odom_mutex_);
    odom_buffer_.emplace_back(state.timestamp, state);
    if (odom_buffer_.size() > kMaxOdometry) odom_buffer_.pop_front();
}

void ReflectorLocalization::UpdateGlobalPose(std::string const& name, LocalizationResult const& result,
                                             YqLocalizationError const& error) {
    // Runs on the publisher's thread too (our own result forwarded back): never takes mutex_.
    if (result.source_type == YQ_SOURCE_REFLECTOR || error != YQ_ERROR_NONE) return;
    // This pose may become the start of robot_pose_, where a value that is not a number would
    // survive every later odometry step.
    if (!std::isfinite(result.state.x) || !std::isfinite(result.state.y) || !std::isfinite(result.state.theta)) return;
    std::lock_guard<std::mutex> guard(global_pose_mutex_);
    global_pose_ = Pose{result.state.x, result.state.y, result.state.theta};
    // Marks the pose as unused. Handle() clears the mark when it starts from the pose, so each
    // attempt without a fix needs a newer fused pose; several arriving between attempts leave just
    // the last.
    has_global_pose_ = true;
    loc_name_ = name;
}

void ReflectorLocalization::SetDynamicConfig(std::map<std::string, std::string> const& items) {
    auto const found = items.find("open_reflector_loc");
    if (found == items.end()) return;
    log(common::info, "open_reflector_loc:" + found->second);
    std::lock_guard<std::mutex> guard(mutex_);
    // Only the exact text "1" switches matching on; "true" switches it off. While it is off the
    // cycle still predicts and counts failures, so an existing fix runs out as it does with failed
    // matches.
    reflector_open_ = found->second == "1";
}

void ReflectorLocalization::SetConfig(CommonConfig const&, std::string const& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Only the text counts; one that does not parse leaves config_ as it was.
    JsonMaker::Maker::JsonToObject(config_, text);
    params_ = config_.laser_2d;
    // The two selections are copied to atomics so that UpdateLaser can read them without waiting
    // for a cycle that holds mutex_.
    reflector_laser_location_ = params_.reflector_laser_location;
    front_laser_location_ = params_.front_laser_location;
    // A live filter takes the new parameters at once. Without one they stay in params_ until
    // Start() passes them on.
    if (reflector_loc_)
        reflector_loc_->Init(params_.reflector_loc_params);
    else
        log(common::error, "reflector_loc_ is nullptr on set params");
}

void ReflectorLocalization::UpdateMap(std::vector<std::any> const& items) {
    using Plates =
        std::vector<std::pair<sdk::algo::orientedpoint<double, double>, std::vector<sdk::algo::point<double>>>>;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!reflector_loc_) return;
    // Points into items, so it is valid only during this call. If several plate lists are present,
    // the last one wins.
    Plates const* plates = nullptr;
    for (auto const& item : items) {
        // The pointer form of any_cast gives null for another type instead of throwing, so records
        // of unknown type are passed over. The match is on the exact type, which is why Plates
        // must be spelled as the sender's type.
        if (std::any_cast<std::vector<sdk::algo::point<double>>>(&item)) {
            log(common::info, "MapperMap");
        } else if (std::any_cast<sdk::algo::GridMapProb>(&item)) {
            log(common::info, "GridMapProb");
        } else if (std::any_cast<sdk::algo::GridMapTrust>(&item)) {
            log(common::info, "GridMapTrust");
        } else if (auto const* p = std::any_cast<Plates>(&item)) {
            plates = p;
            log(common::info, "reflector_points");
        }
    }
    // A missing or empty list does not reach the filter, which keeps the plates it had.
    if (plates != nullptr && !plates->empty()) {
        reflector_loc_->SetReflectorPointsInMap(*plates);
    } else {
        log(common::error, "reflector_points.point_list is empty!");
    }
}

// Takes at most one scan per call, and lets go of laser_mutex_ before taking mutex_, so new scans
// can be queued while a long match runs.
void ReflectorLocalization::Process() {
    sdk::algo::LaserItem scan;
    {
        std::unique_lock<std::mutex> lock(laser_mutex_);
        if (stop_) return;
        // On a stepped clock scans come only from other threads that the clock also paces; the tick
        // only looks, so the feeder's settle never waits on this worker. On the wall clock the wait is
        // bounded so the worker's loop keeps turning.
        auto const ready = [this] { return stop_ || !laser_queue_.empty(); };
        if (eventloop::currentClock()->stepped()) {
            if (!ready()) return;
        } else if (!laser_cond_.wait_for(lock, std::chrono::milliseconds(50), ready)) {
            return;
        }
        // The wait also ends on a stop, possibly with an empty queue, where front() would be
        // undefined.
        if (stop_) return;
        scan = std::move(laser_queue_.front());
        laser_queue_.pop_front();
    }
    std::lock_guard<std::mutex> guard(mutex_);
    Handle(scan);
}

// Picks the odometry nearest to the scan, predicts the pose from it or takes a fused pose as the
// start, then lets the filter correct that pose and publishes the outcome. Each early return ends
// the cycle without a publication.
void ReflectorLocalization::Handle(sdk::algo::LaserItem const& scan) {
    uint64_t const now = getTimeMilli();
    // Unsigned: a scan stamped ahead of the clock wraps to a huge age and is dropped too.
    if (now - scan.timestamp > kMaxScanAgeMs) return;

    bool found = false;
    uint64_t best = 2147483647;
    {
        std::lock_guard<std::mutex> guard(odom_mutex_);
        cur_odom_ = sdk::algo::RobotState();
        for (auto it = odom_buffer_.rbegin(); it != odom_buffer_.rend(); ++it) {
            // The larger stamp is the minuend because the values are unsigned. The search runs
            // from the newest entry and needs a strictly smaller difference, so a tie goes to the
            // newer one. For a scan at 1000 with states at 980 and 1010, the state at 1010 wins
            // with 10.
            uint64_t const diff = it->first > scan.timestamp ? it->first - scan.timestamp : scan.timestamp - it->first;
            if (diff < best) {
                best = diff;
                cur_odom_ = it->second;
                found = true;
            }
        }
    }
    if (!found || best > kMaxOdomSyncMs) {
        log(common::error,
            "odom sync delta time is over 300! laser time:" + getTimeStr(static_cast<unsigned long>(scan.timestamp)) +
                " odom time:" + getTimeStr(static_cast<unsigned long>(cur_odom_.timestamp)));
    }

    // A scan skipped here loses no motion: ref_odom_ stays put, so the next handled scan covers
    // the whole distance. The time is noted before the later gates, so a cycle that ends at one of
    // them uses up the interval too.
    if (now - last_handle_time_ < static_cast<uint64_t>(params_.reflector_interval)) return;
    last_handle_time_ = now;

    if (init_done_) {
        double const dx = cur_odom_.x - ref_odom_.x;
        double const dy = cur_odom_.y - ref_odom_.y;
        double const rt = ref_odom_.theta;
        // The odometry and map frames may be turned against each other, so the step is first
        // expressed in the robot's own frame at the reference. Moving from (1, 0) to (1, 2) with
        // heading pi/2 gives mx 2 and my 0; at a map heading of 0 that adds 2 to x.
        double const mx = dx * std::cos(rt) + dy * std::sin(rt);
        double const my = -dx * std::sin(rt) + dy * std::cos(rt);
        double const dtheta = wrapReflectorAngle(cur_odom_.theta - rt);
        // The heading before the step is kept, as both position lines must use it.
        double const t = robot_pose_.theta;
        robot_pose_.x += mx * std::cos(t) - my * std::sin(t);
        robot_pose_.y += mx * std::sin(t) + my * std::cos(t);
        robot_pose_.theta = wrapReflectorAngle(t + dtheta);
        std::ostringstream os;
        os << "odom motion:" << mx << " " << my << " " << dtheta << " last:";
        writeState(os, ref_odom_);
        os << " cur:";
        writeState(os, cur_odom_);
        log(common::info, os.str());
        // The motion is applied: the next prediction starts here, whether or not this cycle publishes
        // (otherwise a cycle that stops at a gate would have the next one add the same motion again).
        ref_odom_ = cur_odom_;
    } else {
        std::lock_guard<std::mutex> guard(global_pose_mutex_);
        if (!has_global_pose_) return;
        robot_pose_ = global_pose_;
        has_global_pose_ = false;
    }

    if (!params_.reflector_loc_flag || !reflector_loc_ || reflector_loc_->m_reflector_points_in_map.empty()) return;

    // With matching switched off the filter is not called at all, and the cycle continues as a
    // failed match.
    bool const matched =
        reflector_open_ && reflector_loc_->Process(scan, sdk::algo::orientedpoint<double, double>(
                                                             robot_pose_.x, robot_pose_.y, robot_pose_.theta));
    if (matched) {
        {
            std::ostringstream os;
            os << "Intensity: ";
            for (size_t i = 0; i < scan.intensity.size(); ++i) os << (i > 0 ? " " : "") << scan.intensity[i];
            log(common::info, os.str());
        }
        if (!init_done_) {
            init_done_ = true;
            std::ostringstream os;
            os << "reflector loc init done init global pose:" << robot_pose_.x << " " << robot_pose_.y << " "
               << robot_pose_.theta;
            log(common::info, os.str());
        }
        failed_count_ = 0;
        robot_pose_ =
            Pose{reflector_loc_->m_robot_pose.x, reflector_loc_->m_robot_pose.y, reflector_loc_->m_robot_pose.theta};
        // The corrected pose belongs to this odometry state, so the next step is measured from
        // here. For a first fix this is where the reference is set at all.
        ref_odom_ = cur_odom_;
        {
            std::ostringstream os;
            os << "reflector robot pose: " << robot_pose_.x << " " << robot_pose_.y << " " << robot_pose_.theta;
            log(common::info, os.str());
        }
        {
            std::ostringstream os;
            os << "Reflector datas: \n";
            double const c = std::cos(robot_pose_.theta);
            double const s = std::sin(robot_pose_.theta);
            // Detections in the map frame of the new pose, beside the plate they were matched with.
            auto const x_of = [&](sdk::algo::point<double> const& p) { return robot_pose_.x + p.x * c - p.y * s; };
            auto const y_of = [&](sdk::algo::point<double> const& p) { return robot_pose_.y + p.x * s + p.y * c; };
            for (auto const& r : reflector_loc_->m_reflector_data) {
                os << "mid_point: " << x_of(r.mid_point) << " " << y_of(r.mid_point)
                   << ", global_point: " << r.global_point.x << " " << r.global_point.y << ", all_points: ";
                for (size_t k = 0; k < r.all_points.size(); ++k) {
                    os << (k > 0 ? " " : "") << x_of(r.all_points[k]) << " " << y_of(r.all_points[k]);
                }
                os << "\n";
            }
            log(common::info, os.str());
        }
        Publish(scan.timestamp, YQ_ERROR_NONE);
        return;
    }

    // n counts the failures before this one. With a threshold of 3 and a fix, failures one to
    // three (n 0, 1, 2) publish the predicted pose without error, and the fourth (n 3) gives up
    // the fix. With a threshold of 0 the first failure does so.
    int const n = failed_count_;
    failed_count_ = n + 1;
    int const threshold = params_.precise_failed_thres;
    if (n == threshold) {
        // From the next cycle on, a fused pose is needed again before anything is matched.
        init_done_ = false;
        failed_count_ = 0;
        Publish(scan.timestamp, YQ_ERROR_NOT_LOCALIZED);
    } else if (n + 1 > threshold) {
        if (!init_done_) Publish(scan.timestamp, YQ_ERROR_NOT_LOCALIZED);
    } else if (init_done_) {
        Publish(scan.timestamp, YQ_ERROR_NONE);
        ref_odom_ = cur_odom_;
        std::ostringstream os;
        os << "reflector robot pose: " << robot_pose_.x << " " << robot_pose_.y << " " << robot_pose_.theta;
        log(common::info, os.str());
    } else {
        Publish(scan.timestamp, YQ_ERROR_NOT_LOCALIZED);
    }
}

// Sends robot_pose_ under the scan's stamp, not the time of sending. Weight and valid are the same
// for both outcomes, so a receiver has to look at the error to tell a fix from a failure.
void ReflectorLocalization::Publish(uint64_t stamp, YqLocalizationError error) {
    LocalizationResult result;
    result.state.x = robot_pose_.x;
    result.state.y = robot_pose_.y;
    result.state.theta = robot_pose_.theta;
    result.state.timestamp = stamp;
    result.source_type = YQ_SOURCE_REFLECTOR;
    result.weight = 1.0;
    result.valid = true;
    std::string name;
    {
        std::lock_guard<std::mutex> guard(global_pose_mutex_);
        // The name is copied and the lock released before sending, since the call can return to
        // UpdateGlobalPose on this thread, which may lock the same non-recursive mutex.
        name = loc_name_;
    }
    send(*this, name::loc_state, name, result, error);
}

}  // namespace localizer
