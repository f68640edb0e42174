/*
 * Builds the vision library's localizer from a map's folder and shares it between two timer
 * cycles, which feed it, and the filter's weight queries. SetConfig reads the camera parameters,
 * lets resetLocalizer build and publish a new localizer, and then starts the timers. The callbacks
 * only hand data to the receivers; the cycles later run those receivers on the localizer under
 * localizer_mutex_. Weight queries take their own shared pointer instead, so they do not wait for
 * a build.
 */
#include "algorithm/laser2d_loc/topcam_simple.h"

#include <sstream>
#include <stdexcept>

#include "JsonMaker/JsonMaker.h"
#include "algo/foundation/image_item.h"
#include "algorithm/receivers.h"
#include "glimpse/GlimpseLocalizer.h"
#include "glimpse/LieSE3.h"
#include "glimpse/Logger.h"
#include "plain_name.h"
#include "sceneforge/Com/Math.h"

namespace localizer {

TopcamLocalizationSimple::TopcamLocalizationSimple(LogFunction log)
    : resources_(std::make_shared<Resources>()), image_thread_(""), odom_thread_("") {
    resources_->init();
    // The returned value is kept because the destructor needs it to withdraw this sink.
    log_sink_ = Com::Logger::init(std::move(log));
}

TopcamLocalizationSimple::~TopcamLocalizationSimple() {
    // The timers call into this object: both threads end before anything they use goes.
    Stop();
    // Comes after Stop(), so that lines from the last cycles still have a sink.
    Com::Logger::withdraw(log_sink_);
}

std::shared_ptr<Glimpse::GlimpseLocalizer> TopcamLocalizationSimple::localizer() const {
    // The caller gets its own share, which keeps a localizer alive even if a rebuild replaces it
    // meanwhile.
    return std::atomic_load(&localizer_);
}

void TopcamLocalizationSimple::SetConfig(CommonConfig const& config, std::string const& text) {
    Com::Logger::info("SCH", "TopcamLocalizationSimple recv config: " + text);
    try {
        JsonMaker::Maker::JsonToObject(config_, text);
        if (config_.cameraParams.empty()) {
            Com::Logger::error("SCH", "no camera parameters found, configuration ignored");
            return;
        }
        // Only the first camera of the configuration is used.
        auto const& camera = config_.cameraParams.front();
        auto const& cal = camera.calibrated_params;
        camera_location_ = camera.device_params.location;
        carry_height_diff_ = camera.device_params.carry_height_diff;
        // resetLocalizer reads these by position: three offsets, then yaw, pitch and roll in
        // degrees.
        cam_extrinsic_ = {cal.camera_x, cal.camera_y, cal.camera_z, cal.camera_yaw, cal.camera_pitch, cal.camera_roll};
        cam_intrinsic_ = {cal.fx, cal.fy, cal.cx, cal.cy};
        cam_distortion_ = {cal.k1, cal.k2, cal.k3, cal.k4, cal.k5};
        miss_match_dis_ = config_.laser_2d.vis_miss_match_dis_thre;

        if (!config.map_name.empty()) {
            // The name becomes a folder below vismap, and one such as "../x" would lead out of it.
            // Returning here also skips the settings and Start() below.
            if (!plainname::isPlainName(config.map_name)) {
                Com::Logger::error("MAP", "map name is not a plain name, no vision map built: " + config.map_name);
                return;
            }
            std::lock_guard<std::mutex> lock(localizer_mutex_);
            // Lets imageCycle skip its turn during a build instead of waiting for the mutex.
            building_ = true;
            try {
                resetLocalizer(config.map_name);
            } catch (...) {
                // Cleared on the failure path too, or imageCycle would skip every later image.
                building_ = false;
                throw;
            }
            building_ = false;
        }

        // Also runs without a map name, so new settings reach a localizer built earlier; before
        // the first build there is none.
        if (auto const loc = localizer()) {
            loc->setCarryHeightDiff(carry_height_diff_);
            Com::Logger::info("SCH", "params_.carry_height_diff:" + std::to_string(carry_height_diff_));
            loc->setMissMatchDis(miss_match_dis_);
            std::ostringstream os;
            os << "params_.miss_match_dis_thre:" << miss_match_dis_.load();
            Com::Logger::info("SCH", os.str());
        }
        Start();
    } catch (std::exception const& e) {
        // The earlier localizer survives a failed build because resetLocalizer stores the new one
        // only at its end.
        Com::Logger::error("MAP", std::string("configuration not applied, the previous vision map stays: ") + e.what());
    }
}

void TopcamLocalizationSimple::resetLocalizer(std::string const& mapName) {
    std::string const root = config_.map_path;
    std::string const basePath = root + "/vismap/base_conf.json";
    std::string zoneConfPath = root + "/vismap/" + mapName + "/detail_conf.json";
    std::string mapConfPath = root + "/vismap/" + mapName;
    Com::Logger::info("MAP", "basePath:" + basePath);
    Com::Logger::info("MAP", "zoneConfPath:" + zoneConfPath);
    Com::Logger::info("MAP", "mapConfPath:" + mapConfPath);
    // The mark follows the localizer in use: it changes only when the new one is built.
    bool use_default = false;
    // The base file has no fallback, while zone file and map folder fall back separately. A map
    // "hall" whose folder lacks detail_conf.json is built from its own folder with the default
    // zone file, and use_default becomes true.
    if (!Com::FileSystem::exists(basePath)) {
        throw Com::RuntimeException("{topcam_simple:339}" + basePath + " does not exist");
    }
    if (!Com::FileSystem::exists(zoneConfPath)) {
        zoneConfPath = root + "/vismap/default/detail_conf.json";
        use_default = true;
    }
    if (!Com::FileSystem::exists(mapConfPath)) {
        mapConfPath = root + "/vismap/default/";
        use_default = true;
    }
    Glimpse::GlimpseLocalizerBuilder builder;
    builder.loadConfig(basePath, zoneConfPath, mapConfPath);
    Com::Logger::info("MAP", "after loadConfig");
    // The indexing below needs six elements.
    if (cam_extrinsic_.size() < 6) throw std::out_of_range("camera extrinsics need six values");
    Lie::SE3 const pose(cam_extrinsic_[0], cam_extrinsic_[1], cam_extrinsic_[2], Com::Math::radians(cam_extrinsic_[3]),
                        Com::Math::radians(cam_extrinsic_[4]), Com::Math::radians(cam_extrinsic_[5]));
    builder.setCamTopParam(pose, cam_intrinsic_, cam_distortion_);
    Com::Logger::info("MAP", "before building");
    auto built = builder.build();
    if (!built) throw Com::RuntimeException("vision map build gave no localizer");
    // Everything that can fail lies above, so an exception leaves both the old localizer and its
    // mark in place.
    std::atomic_store(&localizer_, std::move(built));
    default_vismap_ = use_default;
}

int TopcamLocalizationSimple::Start() {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    // A running thread keeps its timer: one timer per start, not one more per configuration.
    if (!image_thread_.running()) {
        image_thread_.Start();
        image_thread_.AddTimer(20, [this] { imageCycle(); });
    }
    if (!odom_thread_.running()) {
        odom_thread_.Start();
        odom_thread_.AddTimer(100, [this] { odomCycle(); });
    }
    return 0;
}

void TopcamLocalizationSimple::Stop() {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    image_thread_.Stop();
    odom_thread_.Stop();
}

void TopcamLocalizationSimple::imageCycle() {
    // Tested before the lock is requested; skipped turns do not advance image_cycles_.
    if (building_) {
        Com::Logger::info("TIM", "Blocked by building");
        return;
    }
    Com::NDCGuard guard("TIM:" + std::to_string(image_cycles_++));
    try {
        std::lock_guard<std::mutex> lock(localizer_mutex_);
        // A plain read is enough here, because the only store happens under the same mutex.
        if (localizer_) resources_->top_image->process(localizer_);
    } catch (std::exception const& e) {
        // Exceptions end here, so one bad image does not carry an exception out of the timer
        // callback.
        Com::Logger::error("TIM:", e.what());
    } catch (...) {
        Com::Logger::error("TIM:", "unknown exception");
    }
}

void TopcamLocalizationSimple::odomCycle() {
    // Counted before the lock and the null test, so cycles without a localizer count too. Unlike
    // imageCycle, this one waits while a build holds the mutex.
    Com::NDCGuard guard("MSC:" + std::to_string(odom_cycles_++));
    try {
        std::lock_guard<std::mutex> lock(localizer_mutex_);
        if (localizer_) resources_->odom->process(localizer_);
    } catch (std::exception const& e) {
        Com::Logger::error("MSC:", e.what());
    } catch (...) {
        Com::Logger::error("MSC:", "unknown exception");
    }
}

void TopcamLocalizationSimple::CB_TopImage(std::shared_ptr<sdk::algo::ImageItem> const& item) {
    std::lock_guard<std::mutex> lock(image_mutex_);
    // Drops null items, images from another camera and empty images before they reach the
    // receiver.
    if (!item || item->id != camera_location_.load() || item->image.empty()) return;
    resources_->top_image->callBackImg(item->image);
}

void TopcamLocalizationSimple::CB_Odometry(sdk::algo::RobotState const& state) {
    std::lock_guard<std::mutex> lock(odom_mutex_);
    __odomData odom;
    odom.x = state.x;
    odom.y = state.y;
    odom.theta = state.theta;
    odom.timestamp = static_cast<int64_t>(state.timestamp);
    // Every state passed on is marked valid; no check of its values happens here.
    odom.valid = 1;
    resources_->odom->callBackOdom(odom);
}

void TopcamLocalizationSimple::computeGlimpseWeight(long t, std::vector<double>& lineWeights,
                                                    std::vector<double>& visionWeights,
                                                    std::vector<se::SE2> const& candidates, se::SE2 const& pose) {
    // The local share keeps the localizer alive for the whole call, even when SetConfig publishes
    // another one during it.
    if (auto const loc = localizer()) loc->computeGlimpseWeight(t, lineWeights, visionWeights, candidates, pose);
}

}  // namespace localizer
