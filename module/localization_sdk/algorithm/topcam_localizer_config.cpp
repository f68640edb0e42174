// Top-camera localizer: configuration, the engine build from the vision map, the grid, the hot update
// of the same map and the map switch.
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "JsonMaker/JsonMaker.h"
#include "algorithm/receivers.h"
#include "algorithm/sdk_names.h"
#include "algorithm/topcam_localizer.h"
#include "basis/report_boundary.h"
#include "basis/sdk_clock.h"
#include "glimpse/GlimpseLocalizer.h"
#include "glimpse/LieSE3.h"
#include "glimpse/Logger.h"
#include "plain_name.h"
#include "sceneforge/Com/DateTime.h"
#include "sceneforge/Com/Math.h"
#include "topcam_localizer_log.h"
#include "yqTapebox/CamAutoAdjust.h"

namespace localizer {

namespace {

// Clears a busy flag when the rebuild ends, also when it ends by an exception.
struct BusyGuard {
    // Keeps a reference, so the flag must outlive the guard. Two guards on one flag must not
    // overlap, because the first to end clears it for both.
    explicit BusyGuard(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~BusyGuard() { flag_ = false; }
    std::atomic<bool>& flag_;
};

sdk::algo::RobotState stateOf(se::SE2 const& p, uint64_t timestamp) {
    sdk::algo::RobotState s;
    s.x = p.x;
    s.y = p.y;
    s.theta = p.theta;
    s.timestamp = timestamp;
    return s;
}

std::string poseText(double x, double y, double a) {
    std::ostringstream out;
    out << "(" << x << "," << y << "," << a << ")";
    return out.str();
}

}  // namespace

se::SE2 TopcamLocalization::newestOdom() {
    se::SE2 p;
    resources_->odom->pose(p.x, p.y, p.theta);
    return p;
}

// The map name comes from the config argument, while the camera and matching settings and the map
// root come from the JSON text. The order is: store the settings, build or hot-update the engine
// if a map is named, pass the run-time parameters to the engine, and start the exposure control
// afresh.
void TopcamLocalization::SetConfig(const CommonConfig& config, const std::string& text) {
    // Nothing leaves this handler: a failure is logged (and reaches the client's log callback), the
    // engine built before runs on, and the localizers after this one still get the configuration.
    CommonConfig parsed;
    JsonMaker::Maker::JsonToObject(parsed, text);
    if (parsed.cameraParams.empty()) {
        error("SCH", "set_config without a camera: the top-camera localizer keeps its engine and settings");
        return;
    }
    sdk::algo::CameraParams const& camera = parsed.cameraParams.front();
    {
        std::lock_guard<std::mutex> lock(config_mutex_);
        // Stored before the build because resetLocalizer() reads the map root and the camera
        // calibration from these members, not from arguments.
        config_ = parsed;
        camera_location_ = camera.device_params.location;
        auto const& c = camera.calibrated_params;
        cam_intrinsic_ = {c.fx, c.fy, c.cx, c.cy};
        cam_distortion_ = {c.k1, c.k2, c.k3, c.k4, c.k5};
        // The order is x, y, z, yaw, pitch, roll, with the angles still in degrees;
        // resetLocalizer() relies on these positions and converts the angles.
        cam_extrinsic_ = {c.camera_x, c.camera_y, c.camera_z, c.camera_yaw, c.camera_pitch, c.camera_roll};
        carry_height_diff_ = camera.device_params.carry_height_diff;
        laser_check_ = camera.device_params.laser_check;
        high_expo_ = camera.device_params.high_expo;
        miss_match_dis_ = parsed.laser_2d.vis_miss_match_dis_thre;
    }
    std::string const& map_name = config.map_name;
    // An empty name builds nothing, but the parameters and the exposure control below are still
    // renewed.
    if (!map_name.empty()) {
        // The name becomes a folder under the map root, so it is checked before it enters a path.
        if (!plainname::isPlainName(map_name)) {
            error("SCH", "map name \"" + map_name + "\" is not a plain name: no vision map is built");
            return;
        }
        int64_t const t0 = Com::DateTime::getTimestamp();
        try {
            std::unique_lock<std::shared_mutex> lock(localizer_lock_);
            // A hot update needs a valid pose to carry over. With "A" loaded and localized, a
            // request for "A" is a hot update; a request for "B", or for "A" without a valid pose,
            // builds from nothing.
            if (map_name != current_map_name_ || !pose_valid_ || localizer_ == nullptr) {
                // Only this branch sets the flag here, since hotUpdate() has its own guard, which
                // it takes after starting its bridge.
                BusyGuard busy(busy_);
                resetLocalizer(map_name);
            } else {
                hotUpdate(map_name);
            }
        } catch (std::exception const& e) {
            error("SCH", std::string("vision map not built, the previous engine runs on: ") + e.what());
            return;
        }
        // Recorded only after success. A map whose build failed therefore still counts as
        // different, and the next configuration naming it takes the full build again.
        current_map_name_ = map_name;
        info("RET", "reset localizer, lag:" + std::to_string(Com::DateTime::getTimestamp() - t0) + "ms");
    }
    {
        // A fresh engine has not been given these two values by the builder calls in
        // resetLocalizer(), so they are set after each build and also when the engine was kept.
        std::shared_lock<std::shared_mutex> lock(localizer_lock_);
        if (localizer_ != nullptr) {
            localizer_->setCarryHeightDiff(carry_height_diff_);
            std::ostringstream a;
            a << "params_.carry_height_diff:" << carry_height_diff_;
            info("SCH", a.str());
            localizer_->setMissMatchDis(miss_match_dis_);
            std::ostringstream b;
            b << "params_.miss_match_dis_thre:" << miss_match_dis_;
            info("SCH", b.str());
        }
    }
    info("SCH", high_expo_ ? "high expo mode set" : "low expo mode set");
    ExpoPlan const plan = exposurePlan(high_expo_);
    auto adjust = std::make_shared<CamAutoAdjust>(100, 110, 90, 0.1, &plan);
    // The adjuster and its starting pair change under one lock, so CB_TopImage() does not combine
    // the new adjuster with the old exposure.
    std::lock_guard<std::mutex> lock(image_mutex_);
    auto_adjust_ = adjust;
    exposure_gain_ = startingExposure(high_expo_);
}

// Replaces the engine and the vision map's settings. The caller must hold localizer_lock_
// exclusively, because the handle is written here without locking; both paths from SetConfig() do
// so. A failure is thrown, not returned.
void TopcamLocalization::resetLocalizer(const std::string& map_name) {
    std::string root;
    std::vector<double> extrinsic, intrinsic, distortion;
    {
        std::lock_guard<std::mutex> lock(config_mutex_);
        root = config_.map_path;
        extrinsic = cam_extrinsic_;
        intrinsic = cam_intrinsic_;
        distortion = cam_distortion_;
    }
    Glimpse::GlimpseLocalizerBuilder builder;
    std::string const base = root + "/vismap/base_conf.json";
    std::string const folder = root + "/vismap/" + map_name;
    std::string const detail = folder + "/detail_conf.json";
    // These checks throw before localizer_ is touched, so the previous engine stays in place.
    if (!Com::FileSystem::exists(base)) throw Com::RuntimeException("{topcam_localizer:770}" + base + " does not exist");
    if (!Com::FileSystem::exists(detail)) {
        throw Com::RuntimeException("{topcam_localizer:775}" + detail + " does not exist");
    }
    if (!Com::FileSystem::exists(folder)) {
        throw Com::RuntimeException("{topcam_localizer:780}" + folder + " does not exist");
    }
    builder.loadConfig(base, detail, folder);
    // The builder takes the mounting angles in radians: a configured yaw of 90 becomes about
    // 1.5708.
    builder.setCamTopParam(Lie::SE3(extrinsic[0], extrinsic[1], extrinsic[2], Com::Math::radians(extrinsic[3]),
                                    Com::Math::radians(extrinsic[4]), Com::Math::radians(extrinsic[5])),
                           intrinsic, distortion);
    // The handle is assigned only once build() has returned. If build() throws, the old engine
    // remains.
    localizer_ = builder.build();

    // Every build starts the vision map's own settings afresh, so that entries of an earlier map (or of
    // an earlier read of this one) never add up.
    {
        std::lock_guard<std::mutex> lock(vision_mutex_);
        pose_comps_.clear();
        cam_regions_.clear();
    }
    std::ifstream in(root + "/vismap/glimpse.json");
    // A vision map without this file is normal: the build still succeeds, with no pose
    // compensation and no camera-control zones.
    if (!in) {
        info("QR_TASK:", "No glimpse.json configuration found");
        return;
    }
    std::stringstream whole;
    whole << in.rdbuf();
    stGlimpseParam param;
    JsonMaker::Maker::JsonToObject(param, whole.str());  // not an object: no entries
    VisionMapSettings const settings =
        readVisionMapSettings(param, [](std::string const& tag, std::string const& text) { info(tag, text); });
    // The file is read and parsed before this lock is taken. A publication cycle cannot meet the
    // cleared lists in between, because it needs the engine lock that the caller holds
    // exclusively.
    std::lock_guard<std::mutex> lock(vision_mutex_);
    if (settings.has_qr_calib) {
        qr_calib_offset_[0] = settings.qr_calib[0];
        qr_calib_offset_[1] = settings.qr_calib[1];
    }
    pose_comps_ = settings.pose_comps;
    cam_regions_ = settings.cam_regions;
}

void TopcamLocalization::UpdateMap(const std::vector<std::any>& items) {
    std::lock_guard<std::mutex> lock(map_mutex_);
    for (std::any const& item : items) {
        // The pointer form of any_cast gives null for another type instead of throwing, so other
        // items are skipped. If several grids arrive, the last one stays.
        if (auto const* grid = std::any_cast<sdk::algo::GridMapProb>(&item)) map_ = *grid;
    }
}

// Rebuilds the engine for the map already in use and carries the pose across by odometry.
// SetConfig() calls it with localizer_lock_ held exclusively and after checking that an engine
// exists.
void TopcamLocalization::hotUpdate(const std::string& map_name) {
    info("HUP", "Hot update begin");
    // The odometry is read right beside the engine's pose: the two form the anchor pair from which
    // later poses are worked out, so time between them would turn into a pose error.
    reloc_odom_ = newestOdom();
    info("HUP", "reloc_odom: " + poseText(reloc_odom_.x, reloc_odom_.y, reloc_odom_.theta));
    hot_update_pose_ = localizer_->getCarPose().toSE2();
    info("HUP", "hot_update_pose: (" + std::to_string(hot_update_pose_.x) + "," + std::to_string(hot_update_pose_.y) +
                    "," + std::to_string(hot_update_pose_.theta) + "])");
    last_hot_update_ms_ = Com::DateTime::getTimestamp();
    sdk::sleepMs(50);

    // The bridge keeps "loc_state" flowing while the engine is rebuilt: the pose before the update
    // moved by the odometry travelled since.
    std::atomic<bool> bridge_stop{false};
    se::SE2 const anchor = hot_update_pose_;
    se::SE2 const odom_at_start = reloc_odom_;
    // The publication cycle is blocked on the engine lock during the build, so this thread
    // publishes in its place. It gets the anchor pair by value and does not touch the engine.
    std::thread bridge([this, &bridge_stop, anchor, odom_at_start] {
        while (!bridge_stop) {
            {
                // Each step is a boundary, as a worker's timer step is: what the publication reports
                // reaches the client after the localizers have let go of their locks.
                sdk::report_boundary const boundary;
                // With anchor (10, 5) heading 0 and odometry going from (2, 1) to (2.5, 1) at
                // heading 0, the motion is 0.5 forward and the pose is (10.5, 5). With the anchor
                // heading at 90 degrees, the same motion gives (10, 5.5).
                se::SE2 const p = anchor * (odom_at_start.inverse() * newestOdom());
                publish(resources_->reloc->sourceName(), stateOf(p, 0), 1.0, 0);
            }
            sdk::sleepMs(100, &bridge_stop);
        }
    });
    // If the build throws, this stops and joins the bridge during unwinding; destroying a
    // std::thread that is still joinable would end the process. It is declared after the flag and
    // the thread, so it is destroyed before them. On the normal path the thread has already been
    // joined and only the flag is set again.
    struct BridgeJoin {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~BridgeJoin() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } join{bridge_stop, bridge};

    {
        BusyGuard busy(busy_);
        resetLocalizer(map_name);
        // The bridge ends before the final pose is worked out, so an older bridged pose cannot be
        // published after it.
        bridge_stop = true;
        bridge.join();
        sdk::sleepMs(100);
        // Read again after the build and the short wait, so that motion during both is part of the
        // pose given to the new engine.
        se::SE2 const o1 = newestOdom();
        info("HUP", "cur_odom: " + poseText(o1.x, o1.y, o1.theta));
        se::SE2 const p = anchor * (odom_at_start.inverse() * o1);
        info("HUP", "pcar: (" + std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.theta) + "])");
        // The new engine gets the current odometry before it is relocalized at the carried pose.
        resources_->odom->process(localizer_);
        localizer_->relocalize(Com::DateTime::getTimestamp(), p);
        sdk::algo::RobotState const state = stateOf(p, 0);
        {
            std::lock_guard<std::mutex> lock(result_mutex_);
            result_.state = state;
        }
        publish(resources_->reloc->sourceName(), state, 1.0, 0);
        info("HUP", "Hot update finish");
    }
}

// Sets the pose after a change of map: the marker's pose is moved by the odometry travelled since
// the request, in the same way as the bridge in hotUpdate() moves its anchor.
void TopcamLocalization::mapSwitch(const std::string& name, se::SE2 const& marker, se::SE2 const& odom_at_request) {
    se::SE2 const p = marker * (odom_at_request.inverse() * newestOdom());
    {
        // The name is kept in the relocalization receiver because a later hot update publishes
        // under it.
        std::lock_guard<std::mutex> lock(resources_->reloc->mutex_);
        resources_->reloc->source_name_ = name;
    }
    sdk::algo::RobotState const state = stateOf(p, sdk::getTimeMilli());
    // Held until the pose is valid: a configuration that arrives as soon as the client has the answer
    // waits for it and finds the engine localized (a hot update, not a rebuild that forgets the pose).
    std::shared_lock<std::shared_mutex> engine_lock(localizer_lock_);
    // Without an engine the relocalization is skipped, but the pose is still stored and published.
    if (localizer_ != nullptr) localizer_->relocalize(Com::DateTime::getTimestamp(), p);
    {
        std::lock_guard<std::mutex> lock(result_mutex_);
        result_.state = state;
    }
    publish(name, state, 1.0, 0);
    std::ostringstream line;
    line << "switch update finish sx:" << marker.x << " sy:" << marker.y << "syaw:" << marker.theta;
    info("SWITCH", line.str());
    // Set after the engine has been relocalized and the result published. From here the regular
    // cycle publishes too, and clearing the block below lets CB_TopImage() adjust the exposure
    // again.
    pose_valid_ = true;
    cam_ctrl_blocked_ = false;
}

}  // namespace localizer
