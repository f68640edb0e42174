// Top-camera localizer: construction, the six workers, the publication cycle, the feeds and the
// small handlers.
#include "algorithm/topcam_localizer.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <iomanip>
#include <sstream>

#include "algorithm/receivers.h"
#include "algorithm/sdk_names.h"
#include "basis/sdk_clock.h"
#include "glimpse/GlimpseLocalizer.h"
#include "glimpse/GlimpseRecords.h"
#include "glimpse/Logger.h"
#include "sceneforge/Com/DateTime.h"
#include "topcam_localizer_log.h"
#include "yqTapebox/CamAutoAdjust.h"

namespace localizer {

namespace {

// Converts the SDK's millisecond time to the signed type that the engine's clock hook takes. Times
// read through Com::DateTime and through sdk::getTimeMilli() are therefore on one scale and may be
// subtracted from each other.
int64_t sdkNow() { return static_cast<int64_t>(sdk::getTimeMilli()); }

}  // namespace

TopcamLocalization::TopcamLocalization() {
    // The engine's utilities and receivers read "now" through Com::DateTime: make it the SDK clock.
    Com::DateTime::setClockSource(&sdkNow);
    sdk::interface_manager* const r = registry();
    on(r, name::image, &TopcamLocalization::CB_TopImage, this);
    on(r, name::odometry, &TopcamLocalization::CB_Odometry, this);
    on(r, name::set_config, &TopcamLocalization::SetConfig, this);
    on(r, name::control_fusion_mode, &TopcamLocalization::SetStart, this);
    on(r, name::fusion_relocate, &TopcamLocalization::SetRelocPose, this);
    on(r, name::query_pose_weight, &TopcamLocalization::SetWeightGet, this);
    on(r, name::set_reliable_pose, &TopcamLocalization::SetPose, this);
    on(r, name::lift_height, &TopcamLocalization::SetLiftHeight, this);
    on(r, name::map_info, &TopcamLocalization::UpdateMap, this);
    on(r, name::laser, &TopcamLocalization::UpdateLaser, this);
    on(r, name::task, &TopcamLocalization::SetTask, this);
    resources_ = std::make_shared<Resources>();
    resources_->init();
    // The engine's logger has one sink per process; the localizer made last receives every line.
    log_sink_id_ = Com::Logger::init([this](std::string const& category, int level, std::string const& text) {
        // The callback captures this object, so the sink must not outlive it. That is why the id
        // returned by init is kept and the destructor withdraws the sink with it.
        send(*this, name::log, std::string(category), static_cast<common::LogLevel>(level), std::string(text));
    });
}

// Setting stopping_ first ends the workers' pauses early, so that the Stop calls need not wait out
// a sleep of up to 2000 ms. The log sink goes last because workers that are just ending may still
// write lines. Unlike Stop(), this sends no request to the camera.
TopcamLocalization::~TopcamLocalization() {
    stopping_ = true;
    process_thread_.Stop();
    odom_thread_.Stop();
    image_thread_.Stop();
    check_thread_.Stop();
    reloc_thread_.Stop();
    front_laser_thread_.Stop();
    Com::Logger::withdraw(log_sink_id_);
}

int TopcamLocalization::Start() {
    // Must come before the threads start: with the flag still set from an earlier Stop(), pause()
    // would be cut short and the first publication cycle would return before it opened the camera.
    stopping_ = false;
    // Each start opens the camera again with its first publication cycle.
    first_run_ = true;
    process_thread_.Start();
    process_thread_.AddTimer(100, [this] { Process(); });
    image_thread_.Start();
    image_thread_.AddTimer(100, [this] { updateTopImageThread(); });
    odom_thread_.Start();
    odom_thread_.AddTimer(100, [this] { updateBaseThread(); });
    check_thread_.Start();
    check_thread_.AddTimer(100, [this] { sanityCheckThread(); });
    reloc_thread_.Start();
    reloc_thread_.AddTimer(10, [this] { relocThread(); });
    front_laser_thread_.Start();
    front_laser_thread_.AddTimer(10, [this] { updateFrontLaserThread(); });
    return 0;
}

void TopcamLocalization::Stop() {
    stopping_ = true;
    process_thread_.Stop();
    odom_thread_.Stop();
    image_thread_.Stop();
    check_thread_.Stop();
    reloc_thread_.Stop();
    front_laser_thread_.Stop();
    // Sent after the publication worker has been joined, so that worker's opening request cannot
    // follow the closing one.
    sendCamera(2, false, 0, 0);
}

bool TopcamLocalization::pause(int64_t ms) { return sdk::sleepMs(ms, &stopping_); }

// Builds one request for the configured camera. The callers use open = 1 with settings in the
// first publication cycle, 0 with settings for an exposure change on a running camera, and 2
// without settings on Stop(). Without settings, params is null and the exposure and gain arguments
// do not reach the request.
void TopcamLocalization::sendCamera(int open, bool with_settings, int exposure, int gain) {
    YqCameraSettings settings{};
    settings.flag = 0;
    settings.exposure = exposure;
    settings.gain = gain;
    YqSensorControl request{};
    request.sensor_id = static_cast<uint32_t>(camera_location_.load());
    request.type = 1;
    request.open = open;
    request.params = with_settings ? &settings : nullptr;
    send(*this, name::sensor_control, request);
}

// The result is marked valid and of the vision source whatever happened; trouble such as slip is
// told through the code alone. The name is empty for the regular cycle, "POSE_WEIGHT_GET" for an
// answered weight query, and the relocalization source after a hot update or map switch.
void TopcamLocalization::publish(std::string const& name, sdk::algo::RobotState const& state, double weight, int code) {
    LocalizationResult result;
    result.state = state;
    result.source_type = YQ_SOURCE_VISION;
    result.weight = weight;
    result.valid = true;
    send(*this, name::loc_state, std::string(name), result, static_cast<YqLocalizationError>(code));
}

void TopcamLocalization::SetStart(const YqDataSourceType& type, const bool& on) {
    if (type == YQ_SOURCE_VISION) started_ = on;
}

// One cycle takes the engine's pose, lets the floor-code control correct it, chooses a status
// code, stores the result, applies the map's pose compensation and publishes. The first cycle
// after a start does none of this: it opens the camera and returns.
void TopcamLocalization::Process() {
    if (!started_) return;
    WorkerContext context("PUB");
    if (first_run_) {
        // When Stop() cuts this wait short, the cycle ends without an opening request and
        // first_run_ stays set.
        if (!pause(2000)) return;
        std::pair<int, int> eg;
        {
            std::lock_guard<std::mutex> lock(image_mutex_);
            eg = exposure_gain_;
        }
        sendCamera(1, true, eg.first, eg.second);
        first_run_ = false;
        return;
    }
    // Held in shared mode to the end of the cycle. A rebuild takes the lock exclusively, so it
    // waits for a running cycle, and later cycles wait for the rebuild; hotUpdate() runs its own
    // bridge thread to keep poses flowing meanwhile.
    std::shared_lock<std::shared_mutex> engine_lock(localizer_lock_);
    if (localizer_ == nullptr) return;
    // The answer carries the pose that was asked about, with the fixed weight 1.0 and code 6; the
    // current result appears only in the log line. This stands before the pose_valid_ test, so a
    // query is answered even when no relocalization has been accepted yet.
    if (weight_query_pending_) {
        sdk::algo::RobotState query;
        sdk::algo::RobotState current;
        {
            std::lock_guard<std::mutex> lock(result_mutex_);
            query = weight_query_;
            current = result_.state;
        }
        publish("POSE_WEIGHT_GET", query, 1.0, 6);
        info("BYE", "pub pose weight pose:" + sixValues(current));
        weight_query_pending_ = false;
    }
    Eigen::Vector3d pose = localizer_->getCarPose().toVec3();
    // May move the local pose but not the engine's own, so the correction is worked out afresh in
    // each cycle.
    QrCtrl(pose);
    sdk::algo::RobotState state;
    state.x = pose[0];
    state.y = pose[1];
    state.theta = pose[2];
    state.timestamp = sdk::getTimeMilli();
    bool slip = false;
    // Status words other than "Slip" have no effect here. A slip changes the published code but
    // does not hold the pose back.
    for (std::string const& word : localizer_->statusCheck()) {
        if (word == "Slip") {
            info("Exceptions", "pub slip exception!!!");
            slip = true;
        }
    }
    int64_t const now = Com::DateTime::getTimestamp();
    int const code = publicationCode(slip, now, resources_->top_image->lastRecvTime(), resources_->odom->lastRecvTime());
    {
        std::lock_guard<std::mutex> lock(result_mutex_);
        // Stored ahead of the validity test, so result_ follows the engine's uncompensated pose
        // even while nothing is published. Once the pose is valid, the compensated state replaces
        // it below.
        result_.state = state;
    }
    if (!pose_valid_) return;
    addbias(state);
    {
        std::lock_guard<std::mutex> lock(result_mutex_);
        result_.state = state;
    }
    std::ostringstream line;
    line << "x:" << state.x << ",y:" << state.y << ",yaw:" << state.theta;
    info("PUB:POSE", line.str());
    publish("", state, 1.0, code);
}

void TopcamLocalization::addbias(sdk::algo::RobotState& state) {
    {
        std::lock_guard<std::mutex> lock(vision_mutex_);
        applyPoseComp(pose_comps_, state.x, state.y, state.theta);
    }
    // Speeds are published as zero, not as measured values, and the timestamp is renewed to the
    // moment of compensation.
    state.vx = 0.0;
    state.vy = 0.0;
    state.w = 0.0;
    state.timestamp = sdk::getTimeMilli();
    state.locationType = 0;
    state.blind_mode = false;
}

void TopcamLocalization::sanityCheckThread() {
    // During a rebuild the engine lock is held exclusively; returning here keeps this worker from
    // queueing on it.
    if (busy_) return;
    WorkerContext context("CHK");
    try {
        SanityCheck();
    } catch (std::exception const&) {
        // The next run tries again; the engine's complaint is not worth a line every 100 ms.
    }
}

void TopcamLocalization::SanityCheck() {
    std::shared_lock<std::shared_mutex> engine_lock(localizer_lock_);
    if (localizer_ == nullptr) return;
    double const vi = localizer_->getInferredSpeed();
    double const vo = localizer_->getOdomSpeed();
    double const wi = localizer_->getInferredAngular();
    double const wo = localizer_->getOdomAngular();
    // The image and front-laser workers read this value as their minimum gap, so the agreement
    // between inferred and odometry motion sets how densely images are fed. It is 50 ms until the
    // first check with an engine.
    min_feed_interval_ms_ = feedIntervalMs(vi, vo, wi, wo);
}

void TopcamLocalization::updateTopImageThread() {
    if (!started_) return;
    if (busy_) {
        info("TIM", "Blocked by building");
        return;
    }
    WorkerContext context("TIM");
    int64_t const t = Com::DateTime::getTimestamp();
    // With a gap of 250 ms and a last feed at 1000, the steps at 1100 and 1200 are skipped and the
    // one at 1300 feeds.
    if (t - last_image_feed_ms_ < min_feed_interval_ms_) {
        info("TIM", "Blocked by time interval");
        return;
    }
    // Stamped before the feed, so a feed that throws uses up its interval too.
    last_image_feed_ms_ = t;
    try {
        // image_lock_ is taken first and localizer_lock_ second, inside RefreshTopImage(). Code
        // that needs both must keep this order or risk a deadlock.
        std::unique_lock<std::shared_mutex> image_lock(image_lock_);
        RefreshTopImage();
    } catch (std::exception const& e) {
        error("TIM:", e.what());
    }
}

void TopcamLocalization::RefreshTopImage() {
    std::shared_lock<std::shared_mutex> engine_lock(localizer_lock_);
    if (localizer_ != nullptr) resources_->top_image->process(localizer_);
}

// Depends on neither started_ nor busy_: the engine gets odometry even while the vision source is
// off, and during a rebuild this step waits for the engine lock.
void TopcamLocalization::updateBaseThread() {
    WorkerContext context("MSC");
    try {
        RefreshBase();
    } catch (std::exception const& e) {
        error("MSC:", e.what());
    }
}

void TopcamLocalization::RefreshBase() {
    std::shared_lock<std::shared_mutex> engine_lock(localizer_lock_);
    if (localizer_ != nullptr) resources_->odom->process(localizer_);
}

void TopcamLocalization::updateFrontLaserThread() {
    // One timer step stays in this loop for as long as the vision source is on; switching the
    // source off or calling Stop() ends it.
    while (started_ && !stopping_) {
        if (!pause(100)) return;
        if (busy_) {
            info("FLS", "Blocked by building");
            continue;
        }
        WorkerContext context("FLS");
        int64_t const t = Com::DateTime::getTimestamp();
        if (t - last_front_laser_ms_ < min_feed_interval_ms_) {
            info("FLS", "Blocked by time interval");
        } else {
            last_front_laser_ms_ = t;
        }
    }
}

// Takes no engine lock, so odometry is still accepted during a rebuild. The bridge in hotUpdate()
// depends on that, since it reads its motion from the same receiver.
void TopcamLocalization::CB_Odometry(const sdk::algo::RobotState& state) {
    std::lock_guard<std::mutex> lock(odom_mutex_);
    __odomData odom;
    odom.x = state.x;
    odom.y = state.y;
    odom.theta = state.theta;
    odom.timestamp = static_cast<int64_t>(state.timestamp);
    odom.valid = 1;
    resources_->odom->callBackOdom(odom);
}

void TopcamLocalization::UpdateLaser(const std::shared_ptr<sdk::algo::LaserItem>& item) {
    if (item == nullptr) return;
    std::lock_guard<std::mutex> lock(scan_mutex_);
    // A scan of 100 points or fewer leaves the previous points in place; 101 points replace them.
    if (item->scan.size() > 100) scan_points_ = item->scan;
}

// Waits while the engine is being rebuilt. A height that arrives before the first engine exists is
// dropped, not kept for later.
void TopcamLocalization::SetLiftHeight(const int& height) {
    std::shared_lock<std::shared_mutex> engine_lock(localizer_lock_);
    if (localizer_ != nullptr) localizer_->updateTopCamStatus(static_cast<int64_t>(sdk::getTimeMilli()), height);
}

void TopcamLocalization::SetWeightGet(const std::string&, const sdk::algo::orientedpoint<double, double>& pose) {
    sdk::algo::RobotState query;
    query.x = pose.x;
    query.y = pose.y;
    query.theta = pose.theta;
    query.timestamp = sdk::getTimeMilli();
    {
        std::lock_guard<std::mutex> lock(result_mutex_);
        weight_query_ = query;
    }
    // Raised after the query is stored, so the publication cycle that sees the flag finds the
    // data. A second query before that cycle replaces the first, and one answer goes out.
    weight_query_pending_ = true;
}

std::pair<int, int> TopcamLocalization::exposureGain() {
    std::lock_guard<std::mutex> lock(image_mutex_);
    return exposure_gain_;
}

size_t TopcamLocalization::poseCompCount() {
    std::lock_guard<std::mutex> lock(vision_mutex_);
    return pose_comps_.size();
}

size_t TopcamLocalization::camRegionCount() {
    std::lock_guard<std::mutex> lock(vision_mutex_);
    return cam_regions_.size();
}

// The returned pointer keeps its engine alive after a rebuild has put another in its place, so a
// caller that holds on to it may be using the former engine.
std::shared_ptr<Glimpse::GlimpseLocalizer> TopcamLocalization::engine() {
    std::shared_lock<std::shared_mutex> engine_lock(localizer_lock_);
    return localizer_;
}

}  // namespace localizer
