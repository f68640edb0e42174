// Laser 2D localizer: life, cycle, publication and handlers.
#include "algorithm/laser_2d_localizer.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <utility>

#include "JsonMaker/JsonMaker.h"
#include "algorithm/InstanceAlgoLocalization.h"
#include "algorithm/laser2d_loc/topcam_simple.h"
#include "algorithm/localizer_frame.h"
#include "algorithm/sdk_names.h"

namespace localizer {

namespace {
// Each timer tick feeds the newest buffered laser frame to the Monte-Carlo instance, copies the
// instance's reports into members and publishes from those members. Handlers leave their input in
// members for a later cycle or pass it straight to the instance, which exists only between Start()
// and Stop(). Work on the instance runs under mutex_, while fused poses have their own lock
// because they can arrive during a publication. Regular tracking needs the laser source switched
// on; with it off, a cycle can still answer a weight query once a map has been taken.
constexpr char kPrefix[] = "[Mcl]";
// A fused pose steers the standby filter only when it is this close in time to the laser frame.
constexpr int64_t kMaxFusedPoseAgeMs = 49;

// One NaN or infinity in any field rejects the whole pose: (1, 2, NaN) gives false.
bool finite(sdk::algo::orientedpoint<double, double> const& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.theta);
}

// Only finiteness is tested, so a negative covariance such as -1 passes.
bool finite(sdk::algo::RobotPoseWithCov const& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.theta) && std::isfinite(p.cov[0]) &&
           std::isfinite(p.cov[1]) && std::isfinite(p.cov[2]);
}
}  // namespace

// Handlers are live from here on, before Start() has made an instance, so those that use the
// instance test it for null first.
Laser2dLocalization::Laser2dLocalization() : thread_("Laser2dLocalization") {
    on(registry(), name::multi_laser_result, &Laser2dLocalization::UpdateLaserFrame, this);
    on(registry(), name::set_reliable_pose, &Laser2dLocalization::SetPose, this);
    on(registry(), name::query_pose_weight, &Laser2dLocalization::SetWeightGet, this);
    on(registry(), name::set_config, &Laser2dLocalization::SetConfig, this);
    on(registry(), name::mcl_standby, &Laser2dLocalization::SetStandby, this);
    on(registry(), name::fusion_loc_state, &Laser2dLocalization::UpdateGlobalPose, this);
    on(registry(), name::map_info, &Laser2dLocalization::UpdateMap, this);
    on(registry(), name::control_fusion_mode, &Laser2dLocalization::SetStart, this);
    on(registry(), name::fusion_relocate, &Laser2dLocalization::SetRelocPose, this);
    on(registry(), name::image, &Laser2dLocalization::CB_TopImage, this);
    on(registry(), name::odometry, &Laser2dLocalization::CB_Odometry, this);
    // The callback captures this, so the camera localizer must not log after this object is gone;
    // the destructor's order sees to that. Camera handlers registered above test the pointer, as
    // it is still null until this assignment.
    topcam_localization_simple_ = std::make_shared<TopcamLocalizationSimple>(
        [this](std::string const& category, int level, std::string const& text) {
            send(*this, name::log, category, static_cast<common::LogLevel>(level), text);
        });
}

Laser2dLocalization::~Laser2dLocalization() {
    // The worker ends first, so no cycle is using the instance when it is released.
    thread_.Stop();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The instance's filter holds a second reference to the camera localizer. It has to go
        // first, or the reset below would not drop the last reference held here.
        mcl_localization_ptr_.reset();
    }
    // Its workers log through this object: they end while every member is still there.
    topcam_localization_simple_.reset();
}

// Takes no lock and reads no member, so it can be called with or without mutex_ held.
void Laser2dLocalization::log(common::LogLevel level, std::string const& text) {
    send(*this, name::log, std::string("LOC"), level, std::string(kPrefix) + text);
}

int Laser2dLocalization::Start() {
    common::CommonLogFunctions bundle = makeLogFunctions(*this, "LOC");
    // Built outside the lock and moved into the member only when configured: a handler finds
    // either no instance or one that already has its parameters.
    auto instance = std::make_unique<CInstanceAlgoLocalization>(bundle);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        instance->SetVisualWeightProvider(topcam_localization_simple_);
        // params_ holds the last configuration received, even one that came before this start, or
        // else the defaults.
        instance->ISetParams(params_);
        mcl_localization_ptr_ = std::move(instance);
        // The flag speaks of the current instance. A new one has taken no map, so weight queries
        // wait until UpdateMap() succeeds again.
        instance_has_map_ = false;
    }
    // The top camera is asked to open a while after every start, by the worker: the enabling caller and
    // the cycle never wait for it, and a camera closed while this localizer was stopped opens again.
    camera_open_due_ms_ = getTimeMilli() + kCameraOpenDelayMs;
    // Set after the due time: the worker tests this flag first, so once it sees true it also reads
    // the new time. A start at 10000 ms makes the request due at 12000 ms.
    camera_open_pending_ = true;
    thread_.Start();
    thread_.AddTimer(70, [this] { Process(); });
    return 0;
}

void Laser2dLocalization::Stop() {
    // Stopped before mutex_ is taken, because a running cycle needs that mutex to finish.
    thread_.Stop();
    // A stop within the delay cancels the camera request; the next Start() sets a new one.
    camera_open_pending_ = false;
    std::lock_guard<std::mutex> guard(mutex_);
    mcl_localization_ptr_.reset();
    instance_has_map_ = false;
}

// Runs at the top of every cycle, ahead of the laser source check, so the camera is asked to open
// even while processing is off.
void Laser2dLocalization::OpenCameraWhenDue() {
    if (!camera_open_pending_ || getTimeMilli() < camera_open_due_ms_) return;
    // Cleared before sending, so each start makes one request at most.
    camera_open_pending_ = false;
    YqCameraSettings settings{0, kTopCameraExposure, kTopCameraGain};
    YqSensorControl control{};
    control.sensor_id = kTopCameraId;
    control.type = 1;
    control.open = 1;
    // Only a pointer to the local settings travels with the request; it is valid until this
    // function returns.
    control.params = &settings;
    send(*this, name::sensor_control, control);
}

YqLocalizationError Laser2dLocalization::ErrorOf(int code) const {
    // The default map outranks every code, success included: code 0 is also published as the
    // default-map error.
    if (topcam_localization_simple_ && topcam_localization_simple_->default_vismap_) {
        return YQ_ERROR_DEFAULT_VISION_MAP;
    }
    // The plain cast relies on the instance's codes using the same numbers as YqLocalizationError.
    return static_cast<YqLocalizationError>(code);
}

// Reads robot_state_ and pose_weight_, so callers fill both first and hold mutex_ across the call.
void Laser2dLocalization::Publish(std::string const& name, YqLocalizationError error) {
    LocalizationResult result;
    result.state = robot_state_;
    // This source mark is also what makes UpdateGlobalPose() drop our own result when it comes
    // back.
    result.source_type = YQ_SOURCE_LASER;
    result.weight = pose_weight_;
    // Set for failures too; the outcome travels in the error argument.
    result.valid = true;
    send(*this, name::loc_state, name, result, error);
}

void Laser2dLocalization::Process() {
    OpenCameraWhenDue();
    if (!is_start_) {
        AnswerWeightQueryWhileOff();
        return;
    }
    sdk::algo::LaserPreProcessFrame frame;
    // Taking the frame empties the buffer, so a frame is processed once and a tick without a new
    // one ends here.
    if (!laser_frame_buffer_.getAndClear(frame)) return;

    std::lock_guard<std::mutex> guard(mutex_);
    CInstanceAlgoLocalization* const mcl = mcl_localization_ptr_.get();
    if (mcl == nullptr) return;
    mcl->IUpdateOdometry(frame.robot_state);
    // Asked once, after this frame's odometry is in. The kept answer governs both the
    // laser-odometry request and the video output below.
    bool const need = mcl->INeedProcess();
    if (need) {
        sdk::algo::LaserOdomFrame odom_frame;
        // The handler fills odom_frame through the reference. If laser odometry is not running it
        // leaves the frame as it is, and the default one is passed on. It takes its own lock while
        // mutex_ is held here, so nothing holding that lock may wait for mutex_.
        send(*this, name::get_laser_odometry_frame, frame, odom_frame);
        mcl->IUpdateLaserOdomFrame(odom_frame);
    }

    sdk::algo::RobotState fused;
    bool has_fused = false;
    {
        std::lock_guard<std::mutex> pose(global_pose_mutex_);
        if (has_global_pose_) {
            // Cleared even if the pose then proves too old, so a fused pose is tried once. It is
            // copied out to keep this lock short.
            has_global_pose_ = false;
            has_fused = true;
            fused = global_pose_;
        }
    }
    if (has_fused) {
        // The signed difference lets the pose be older or newer than the frame. Frame 1000 with
        // pose 1030 gives -30 and is used; pose 1050 gives -50 and is only logged.
        int64_t const d = static_cast<int64_t>(frame.timestamp - fused.timestamp);
        if (d >= -kMaxFusedPoseAgeMs && d <= kMaxFusedPoseAgeMs) {
            mcl->SetStandbyGlobalPose(Pose(fused.x, fused.y, fused.theta));
        } else {
            std::ostringstream os;
            os << "laser_frame timestamp:" << getTimeStr(static_cast<unsigned long>(frame.timestamp))
               << " state_pose timestamp:" << getTimeStr(static_cast<unsigned long>(fused.timestamp))
               << " diff time:" << std::llabs(d);
            log(common::warn, os.str());
        }
    }

    // The frame is moved away here, so everything that reads it must come before this line.
    mcl->IUpdateLaserFrame(std::move(frame));
    mcl->Process();
    // The reports are copied into members because Publish() and the checks below read them from
    // there.
    glob_loc_done_ = mcl->IGlobLocDone();
    robot_state_ = mcl->IReportRobotState();
    exception_code_ = mcl->IReportException();
    pose_weight_ = mcl->IReportWeight();
    mcl_init_ok_ = mcl->McInitOk();

    if (need) {
        if (params_.out_video != 0) mcl->ISaveVideo();
        if (params_.out_video_segs != 0) mcl->ISaveVideoSegs();
    }
    // A failed multi-pose relocalization is published by this cycle, then processing rests until the
    // laser source is switched on again.
    if (exception_code_ == CInstanceAlgoLocalization::kRelocFailed) is_start_ = false;

    // The query waits until the filter is initialised, then takes this cycle's place: neither the
    // regular result nor the filter switch is sent.
    if (mcl_init_ok_ && weight_query_pending_) {
        PublishPoseWeight(*mcl);
        return;
    }
    // The order differs by outcome: once global localization is done the dynamic filter is
    // switched on before the result goes out, otherwise it is switched off after it.
    if (glob_loc_done_) {
        send(*this, name::filter_dynamic, true);
        Publish(reloc_name_, ErrorOf(exception_code_));
    } else {
        Publish(reloc_name_, ErrorOf(exception_code_));
        send(*this, name::filter_dynamic, false);
    }
}

void Laser2dLocalization::PublishPoseWeight(CInstanceAlgoLocalization& mcl) {
    pose_weight_ = mcl.IGetPoseWeight(weight_query_pose_);
    // A fresh state clears the velocities left by the last cycle. The queried pose stays in
    // robot_state_ until the next full cycle writes its report over it.
    robot_state_ = sdk::algo::RobotState();
    robot_state_.x = weight_query_pose_.x;
    robot_state_.y = weight_query_pose_.y;
    robot_state_.theta = weight_query_pose_.theta;
    // The pose is the client's question and not a tracked position, so the answer goes out as not
    // localized, with its weight filled in.
    Publish("POSE_WEIGHT_GET", ErrorOf(YQ_ERROR_NOT_LOCALIZED));
    std::ostringstream os;
    os << "pub pose weight:" << pose_weight_ << " pose:" << robot_state_.x << " " << robot_state_.y << " "
       << robot_state_.theta << " " << robot_state_.vx << " " << robot_state_.vy << " " << robot_state_.w;
    log(common::info, os.str());
    // mutex_ is held from reading the pose to here, so a query arriving meanwhile is stored
    // afterwards and is not wiped by this line.
    weight_query_pending_ = false;
}

void Laser2dLocalization::AnswerWeightQueryWhileOff() {
    // The laser source is switched on only with a relocalization, and a client checks a kept pose with a
    // weight query before it asks for one (after a restart): waiting for the switch would leave the query
    // unanswered for good. So the query is weighed against the map with the newest scan alone; the filter
    // does not track and no regular result goes out.
    std::lock_guard<std::mutex> guard(mutex_);
    CInstanceAlgoLocalization* const mcl = mcl_localization_ptr_.get();
    if (!weight_query_pending_ || mcl == nullptr || !instance_has_map_) return;
    sdk::algo::LaserPreProcessFrame frame;
    // Without a new frame the query stays pending and the next tick tries again.
    if (!laser_frame_buffer_.getAndClear(frame)) return;
    mcl->IUpdateLaserFrame(std::move(frame));
    PublishPoseWeight(*mcl);
}

void Laser2dLocalization::UpdateLaserFrame(sdk::algo::LaserPreProcessFrame const& frame) {
    laser_frame_buffer_.set(frame);
}

// The tests run before any lock and drop laser results, our own among them; otherwise the filter
// would be steered by its own output. A newer pose replaces one the cycle has not yet taken.
void Laser2dLocalization::UpdateGlobalPose(std::string const&, LocalizationResult const& result,
                                           YqLocalizationError const& error) {
    // Runs on the publisher's thread too (the organizer answers inside our own "loc_state"): no mutex_.
    if (!is_standby_ || !result.valid || result.source_type == YQ_SOURCE_LASER || error != YQ_ERROR_NONE) return;
    std::lock_guard<std::mutex> guard(global_pose_mutex_);
    global_pose_ = result.state;
    has_global_pose_ = true;
}

// The flag also decides whether UpdateGlobalPose() accepts fused poses, so it changes together
// with the instance under one lock.
void Laser2dLocalization::SetStandby(bool const& on) {
    std::lock_guard<std::mutex> guard(mutex_);
    is_standby_ = on;
    if (!mcl_localization_ptr_) return;
    if (on)
        mcl_localization_ptr_->SetStandby();
    else
        mcl_localization_ptr_->SetStandbyResume();
}

void Laser2dLocalization::SetStart(YqDataSourceType const& type, bool const& on) {
    // Waiting for the running cycle keeps a new switch-on from being overwritten when that cycle
    // turns processing off after a failed relocalization.
    std::lock_guard<std::mutex> guard(mutex_);
    if (type == YQ_SOURCE_LASER) is_start_ = on;
}

void Laser2dLocalization::SetWeightGet(std::string const&, Pose const& pose) {
    if (!finite(pose)) {
        log(common::error, "pose weight query with a pose that is not finite dropped");
        return;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // One query is held at a time: a second one arriving before the answer replaces the first, and
    // a single answer goes out.
    weight_query_pose_ = pose;
    weight_query_pending_ = true;
}

void Laser2dLocalization::SetPose(std::string const&, Pose const& pose) {
    // A pose that is not a number would spread into every particle of the filter.
    if (!finite(pose)) {
        log(common::error, "reliable pose that is not finite dropped");
        return;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (!mcl_localization_ptr_) return;
    sdk::algo::RobotPoseWithCov c;
    c.x = pose.x;
    c.y = pose.y;
    c.theta = pose.theta;
    // The caller gives no covariance, so all three entries get -1, which no real variance can be.
    c.cov[0] = c.cov[1] = c.cov[2] = -1.0;
    mcl_localization_ptr_->IUpdateRelocPose(std::vector<sdk::algo::RobotPoseWithCov>{c});
}

void Laser2dLocalization::SetRelocPose(YqDataSourceType type, std::string name,
                                       std::vector<sdk::algo::RobotPoseWithCov> const& poses) {
    if (type != YQ_SOURCE_LASER) return;
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto const& p : poses) {
        std::ostringstream os;
        os << "recv reloc pose:" << p.x << " " << p.y << " " << p.theta << " " << p.cov[0] << " " << p.cov[1] << " "
           << p.cov[2];
        log(common::info, os.str());
    }
    if (!mcl_localization_ptr_) return;
    // Kept beyond this call: each regular result carries this name until the next laser
    // relocalization replaces it.
    reloc_name_ = name;
    // Poses are dropped one by one: of three with a NaN in the second, two go on. The list may end
    // up empty and is still handed over.
    std::vector<sdk::algo::RobotPoseWithCov> usable;
    for (auto const& p : poses) {
        if (finite(p))
            usable.push_back(p);
        else
            log(common::error, "reloc pose that is not finite dropped");
    }
    mcl_localization_ptr_->IUpdateRelocPose(usable);
}

void Laser2dLocalization::UpdateMap(std::vector<std::any> const& items) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!mcl_localization_ptr_) return;
    std::vector<sdk::algo::point<double>> points;
    sdk::algo::GridMapProb prob;
    sdk::algo::GridMapTrust trust;
    // Items are told apart by exact type, so their order does not matter, and a later item of the
    // same type replaces an earlier one. The pointer form of any_cast gives null on a mismatch
    // instead of throwing.
    for (auto const& item : items) {
        if (auto const* p = std::any_cast<std::vector<sdk::algo::point<double>>>(&item)) {
            points = *p;
            log(common::info, "MapperMap");
        } else if (auto const* g = std::any_cast<sdk::algo::GridMapProb>(&item)) {
            prob = *g;
            log(common::info, "GridMapProb");
        } else if (auto const* t = std::any_cast<sdk::algo::GridMapTrust>(&item)) {
            trust = *t;
            log(common::info, "GridMapTrust");
        } else if (std::any_cast<std::vector<std::pair<Pose, std::vector<sdk::algo::point<double>>>>>(&item)) {
            log(common::info, "reflector_points");
        }
    }
    // The point list is the one required part; both grids may stay default. Returning here leaves
    // the instance's current map and flag untouched.
    if (points.empty()) {
        log(common::error, "mapper.point_list is empty!");
        return;
    }
    // Follows the latest attempt: a refused map clears the flag even if an earlier one had been
    // accepted.
    instance_has_map_ = mcl_localization_ptr_->IUpdateMap(points, prob, trust);
}

void Laser2dLocalization::SetConfig(CommonConfig const& config, std::string const& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    log(common::info, "recv config: " + text);
    if (topcam_localization_simple_) {
        log(common::info, "map_path: " + config.map_path);
        // A refusal of the camera side must not cost the laser its parameters, nor the localizers after
        // this one in the broadcast their configuration.
        try {
            topcam_localization_simple_->SetConfig(config, text);
        } catch (std::exception const& e) {
            log(common::error, std::string("simple top-camera localizer refused the configuration: ") + e.what());
        } catch (...) {
            log(common::error, "simple top-camera localizer refused the configuration");
        }
    }
    // Read from the text itself; a text that is not a JSON object leaves config_ as it was.
    JsonMaker::Maker::JsonToObject(config_, text);
    params_ = config_.laser_2d;
    // Without an instance the parameters are not lost: params_ keeps them and Start() applies
    // them.
    if (mcl_localization_ptr_)
        mcl_localization_ptr_->ISetParams(params_);
    else
        log(common::error, "mcl_localization_ptr_ is nullptr on set params");
}

void Laser2dLocalization::SetHistoryLocInfo(sdk::algo::tagHistoryLocInfo const& info) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Without an instance the history is dropped and not kept for later, so call this after
    // Start().
    if (mcl_localization_ptr_) mcl_localization_ptr_->IUpdateHistoryLocInfo(info);
}

void Laser2dLocalization::CB_TopImage(std::shared_ptr<sdk::algo::ImageItem> const& image) {
    // No mutex_ is needed: the pointer is set in the constructor and reset only in the destructor,
    // so images do not wait for a cycle.
    if (topcam_localization_simple_) topcam_localization_simple_->CB_TopImage(image);
}

void Laser2dLocalization::CB_Odometry(sdk::algo::RobotState const& state) {
    if (topcam_localization_simple_) topcam_localization_simple_->CB_Odometry(state);
}

}  // namespace localizer
