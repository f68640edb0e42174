// Laser pre-processing localizer: intake, cycle, configuration and map.
#include "algorithm/laser_pre_processor.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "JsonMaker/JsonMaker.h"
#include "algorithm/laser_synchronizer.h"
#include "algorithm/localizer_frame.h"
#include "algorithm/sdk_names.h"
#include "basis/sdk_clock.h"

namespace localizer {

namespace {
constexpr char kPrefix[] = "[LaserPreProcess]";

// The timestamp is an integer and needs no check. One NaN heading would spread through the sine
// and cosine terms in Process() into the whole predicted pose.
bool finite(sdk::algo::RobotState const& s) {
    return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.theta) && std::isfinite(s.vx) &&
           std::isfinite(s.vy) && std::isfinite(s.w);
}
}  // namespace

// Messages can arrive as soon as the handlers are registered, before Start() has made the
// synchroniser and the pre-processor, so the handlers that use either pointer test it first.
// Odometry, fused poses and settings are stored even then.
MultiLaserProcess::MultiLaserProcess() : thread_("MultiLaserProcess") {
    on(registry(), name::laser, &MultiLaserProcess::UpdateLaser, this);
    on(registry(), name::odometry, &MultiLaserProcess::UpdateOdometry, this);
    on(registry(), name::set_config, &MultiLaserProcess::SetConfig, this);
    on(registry(), name::fusion_loc_state, &MultiLaserProcess::SetGlobalPose, this);
    on(registry(), name::filter_dynamic, &MultiLaserProcess::SetFilterDynamic, this);
    on(registry(), name::map_info, &MultiLaserProcess::UpdateMap, this);
}

// The timer callback holds this, and members declared after thread_ are destroyed before it, so
// the worker has to end here while the mutexes and the pre-processor still exist.
MultiLaserProcess::~MultiLaserProcess() { thread_.Stop(); }

void MultiLaserProcess::log(common::LogLevel level, std::string const& text) {
    send(*this, name::log, std::string("LOC"), level, std::string(kPrefix) + text);
}

common::CommonLogFunctions MultiLaserProcess::Bundle() { return makeLogFunctions(*this, "LOC"); }

// Needs process_mutex_ held and a non-null laser_pre_process_; Start() and SetConfig() see to
// both.
void MultiLaserProcess::ApplySettings() {
    auto& line = laser_pre_process_->laser2line_;
    line.min_split_point_ = params_.min_split_point;
    line.dist_thres_ = params_.dist_thres;
    line.max_neighbor_dist_ = params_.max_neighbor_dist;
    line.min_keep_len_ = params_.min_keep_len;
    laser_pre_process_->filter_width_ = params_.filter_width;
    laser_pre_process_->filter_dist_ = params_.filter_dist;
}

int MultiLaserProcess::Start() {
    common::CommonLogFunctions const bundle = Bundle();
    {
        std::lock_guard<std::mutex> guard(process_mutex_);
        // Built before input_mutex_ is taken, so a scan arriving meanwhile waits only for the
        // pointer move.
        auto synchronizer = std::make_unique<LaserSynchronizer>(bundle, 10);
        {
            std::lock_guard<std::mutex> input(input_mutex_);
            laser_synchronizer_ = std::move(synchronizer);
        }
        laser_pre_process_ = std::make_unique<sdk::algo::LaserPreProcess>(bundle);
        // Brings in settings that reached SetConfig() while no pre-processor existed.
        ApplySettings();
    }
    // Started last, because the first cycle already uses the pre-processor made above.
    thread_.Start();
    thread_.AddTimer(90, [this] { Process(); });
    return 0;
}

void MultiLaserProcess::Stop() {
    // Ended before process_mutex_ is taken: a running cycle needs that mutex, so waiting for the
    // worker while holding it could block forever.
    thread_.Stop();
    std::lock_guard<std::mutex> guard(process_mutex_);
    {
        // UpdateLaser() tests and uses the pointer under input_mutex_ alone, so process_mutex_
        // would not keep it from a scan being queued at this moment.
        std::lock_guard<std::mutex> input(input_mutex_);
        laser_synchronizer_.reset();
    }
    laser_pre_process_.reset();
}

void MultiLaserProcess::UpdateLaser(std::shared_ptr<sdk::algo::LaserItem> const& scan) {
    if (!scan) return;
    std::lock_guard<std::mutex> input(input_mutex_);
    if (!laser_synchronizer_) return;
    // The list is empty until SetConfig() fills it, so no scan passes before that.
    if (std::find(accepted_.begin(), accepted_.end(), scan->location) == accepted_.end()) return;
    // One bad point rejects the whole scan, so a queued scan has finite coordinates throughout.
    for (auto const& p : scan->scan) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            log(common::warn, "scan of location " + std::to_string(scan->location) + " at " +
                                  std::to_string(scan->timestamp) + " holds a non-finite point, dropped");
            return;
        }
    }
    // Called with input_mutex_ still held, which keeps Stop() from freeing the synchroniser during
    // the call.
    laser_synchronizer_->PutLaserItem(scan);
}

void MultiLaserProcess::UpdateOdometry(sdk::algo::RobotState const& state) {
    if (!finite(state)) {
        log(common::warn, "non-finite odometry at " + std::to_string(state.timestamp) + " dropped");
        return;
    }
    std::lock_guard<std::mutex> guard(odom_mutex_);
    odom_sync_.append(state.timestamp, state);
}

void MultiLaserProcess::SetGlobalPose(std::string const&, LocalizationResult const& result,
                                      YqLocalizationError const& error) {
    // A failed or invalid result leaves the previous pose in use.
    if (!result.valid || error != YQ_ERROR_NONE) return;
    std::lock_guard<std::mutex> guard(pose_mutex_);
    // Only parked here, so the sender never waits for a running cycle. If several poses arrive
    // between two cycles, the last one wins.
    pending_pose_ = result.state;
    pending_pose_new_ = true;
}

// Atomic, so no lock is needed; a cycle reads it once and a change counts from the next read.
void MultiLaserProcess::SetFilterDynamic(bool const& on) { filter_dynamic_ = on; }

void MultiLaserProcess::UpdateMap(std::vector<std::any> const& items) {
    for (auto const& item : items) {
        // The pointer form of any_cast gives null for another type instead of throwing, so other
        // kinds of map item are passed over.
        auto const* grid = std::any_cast<sdk::algo::GridMapProb>(&item);
        if (grid == nullptr) continue;
        std::lock_guard<std::mutex> guard(process_mutex_);
        if (!laser_pre_process_) continue;
        // The pre-processor keeps a plain pointer to map_, so the grid is copied into the member,
        // which outlives the message. process_mutex_ keeps a cycle from reading it half replaced.
        // Of several grids the last one stays.
        map_ = *grid;
        log(common::info, "laser pre process update GridMapProb");
        laser_pre_process_->map_ = &map_;
    }
}

void MultiLaserProcess::SetConfig(CommonConfig const&, std::string const& text) {
    std::lock_guard<std::mutex> guard(process_mutex_);
    // Read from the text itself (a text that does not parse leaves config_ as it was).
    JsonMaker::Maker::JsonToObject(config_, text);
    std::string compact;
    JsonMaker::Maker::ObjectToJson(config_, compact);
    log(common::info, "update config:" + compact);
    params_ = config_.laser_2d;
    {
        std::lock_guard<std::mutex> input(input_mutex_);
        // Copied out of params_ because the scan handler reads the list without process_mutex_,
        // and so does not wait for a cycle.
        accepted_ = params_.loc_laser_location;
    }
    if (laser_pre_process_) {
        ApplySettings();
        laser_pre_process_->show_static_ = params_.out_video_segs != 0;
    } else {
        log(common::error, "laser_pre_process_ is nullptr on set params");
    }
}

uint64_t MultiLaserProcess::ComputeMaxLasersDelta(sdk::algo::RobotSpeed const& speed) const {
    // Example: a distance limit of 0.05 at vx 1.0 gives 50 ms, an angle limit of 0.02 at w 0.5
    // gives 40 ms, so the result is 40. A zero speed makes its quotient infinite, which leaves the
    // other limit or the cap. Sideways speed vy plays no part.
    double const a = std::fabs(params_.double_laser_delta_dist / speed.vx) * 1000.0;
    double const b = std::fabs(params_.double_laser_delta_angle / speed.w) * 1000.0;
    double const m = std::min(a, b);
    if (!(m <= 100.0)) return 100;  // also NaN (0 / 0)
    return static_cast<uint64_t>(m);
}

bool MultiLaserProcess::GetLaserAndOdom(uint64_t time, std::shared_ptr<sdk::algo::MultiLaserItem>& item,
                                        sdk::algo::RobotState& state) {
    sdk::algo::RobotSpeed speed;
    {
        std::lock_guard<std::mutex> guard(odom_mutex_);
        sdk::algo::RobotState const newest = odom_sync_.latestData();
        speed.vx = newest.vx;
        speed.vy = newest.vy;
        speed.w = newest.w;
    }
    // Has to start as false: GetLaserSyncData() leaves it untouched when called again within 10
    // ms, and the empty item it then returns must not be used.
    bool ok = false;
    uint64_t const tolerance = ComputeMaxLasersDelta(speed);
    if (!laser_synchronizer_) return false;
    item = laser_synchronizer_->GetLaserSyncData(time, tolerance, ok);
    if (!ok) return false;
    uint64_t diff = 0;
    {
        std::lock_guard<std::mutex> guard(odom_mutex_);
        uint64_t stamp = 0;
        state = sdk::algo::RobotState();
        // Looked up by the item's own stamp, not the cycle's time, so that the state fits the
        // moment of the prime scan.
        diff = odom_sync_.findNearest(item->timestamp, state, stamp);
    }
    // A wide gap is only logged; the pair is still processed.
    if (diff > 50) {
        std::ostringstream os;
        os << "Sync time of laser and odom: " << diff << " laser time:" << item->timestamp;
        log(common::info, os.str());
    }
    // Moves only when a cycle got an item, which is what CheckLaserStatus() measures.
    last_sync_time_ = sdk::getTimeMilli();
    return true;
}

void MultiLaserProcess::CheckLaserStatus() {
    uint64_t const now = sdk::getTimeMilli();
    // The first comparison keeps the unsigned difference from wrapping if the clock steps back.
    // The warning repeats in each cycle until an item is found again.
    if (now > last_sync_time_ && now - last_sync_time_ > 999) log(common::warn, "localization laser timeout!!!");
}

void MultiLaserProcess::Process() {
    uint64_t const now = sdk::getTimeMilli();
    // Held for the whole cycle, so settings, map and pre-processor cannot change between pairing
    // and publishing.
    std::lock_guard<std::mutex> guard(process_mutex_);
    CheckLaserStatus();
    std::shared_ptr<sdk::algo::MultiLaserItem> item;
    sdk::algo::RobotState state;
    if (!GetLaserAndOdom(now, item, state)) return;
    // Without the filter no pose is predicted. A parked fused pose stays parked and is taken up by
    // the first cycle with an item after the filter is switched on.
    if (!filter_dynamic_) {
        FeedLaser(item, sdk::algo::orientedpoint<double, double>(), state, false);
        return;
    }
    bool fresh = false;
    {
        std::lock_guard<std::mutex> pose(pose_mutex_);
        if (pending_pose_new_) {
            global_pose_ = pending_pose_;
            pending_pose_new_ = false;
            fresh = true;
        }
    }
    // global_pose_ and odom_at_global_ form one anchor, the same moment seen in the map and in
    // odometry, and must change together. Until the next fused pose, later cycles measure their
    // motion from this same anchor.
    if (fresh) {
        uint64_t diff = 0;
        {
            std::lock_guard<std::mutex> odom(odom_mutex_);
            sdk::algo::RobotState nearest;
            uint64_t stamp = 0;
            diff = odom_sync_.findNearest(global_pose_.timestamp, nearest, stamp);
            odom_at_global_.x = nearest.x;
            odom_at_global_.y = nearest.y;
            odom_at_global_.theta = nearest.theta;
        }
        // Odometry far from the pose's stamp makes the anchor less exact, but it is used all the
        // same.
        if (diff > 100) log(common::error, "Laser pre process: time diff too large.");
    }
    double const dx = state.x - odom_at_global_.x;
    double const dy = state.y - odom_at_global_.y;
    double const to = odom_at_global_.theta;
    // Turns the odometry displacement into the robot's frame at the anchor; the map heading then
    // turns it into the map. Example: odometry going from (0, 0) to (0, 1) at a constant heading
    // of 90 degrees gives px 1, py 0, and a map anchor (5, 5) with heading 0 predicts (6, 5).
    double const px = std::cos(to) * dx + std::sin(to) * dy;
    double const py = -std::sin(to) * dx + std::cos(to) * dy;
    // Sine and cosine wrap the difference into -pi to pi: going from 3.1 to -3.1 counts as a turn
    // of about 0.08, not -6.2.
    double const dtheta = std::atan2(std::sin(state.theta - to), std::cos(state.theta - to));
    double const tg = global_pose_.theta;
    sdk::algo::orientedpoint<double, double> predicted;
    predicted.x = global_pose_.x + std::cos(tg) * px - std::sin(tg) * py;
    predicted.y = global_pose_.y + std::sin(tg) * px + std::cos(tg) * py;
    predicted.theta = std::atan2(std::sin(tg + dtheta), std::cos(tg + dtheta));
    FeedLaser(item, predicted, state, true);
}

void MultiLaserProcess::FeedLaser(std::shared_ptr<sdk::algo::MultiLaserItem> const& item,
                                  sdk::algo::orientedpoint<double, double> const& pose,
                                  sdk::algo::RobotState const& state, bool use_pose) {
    bool ok = false;
    sdk::algo::LaserPreProcessFrame const frame =
        sdk::algo::ProcessMultiLaser(laser_pre_process_.get(), ok, item, pose, state, use_pose);
    // Sent with process_mutex_ held, on the worker. A receiver that sends a configuration or map
    // message back from its handler would lock the same mutex twice.
    if (ok) send(*this, name::multi_laser_result, frame);
}

}  // namespace localizer
