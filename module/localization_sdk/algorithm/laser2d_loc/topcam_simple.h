#pragma once
// The laser 2D localizer's camera opinion: builds the visual-localization library's localizer from the
// map's vision-map folder, keeps it fed with top-camera images and odometry through a receiver bundle on
// two timer threads, and answers the Monte-Carlo filter's vision-weight queries. It is no SDK localizer:
// it registers no names and publishes no pose.
//
// States: created (no library localizer, threads stopped) → SetConfig (timers started; with a map name
// the library localizer is built) → a later SetConfig with a map name rebuilds it, one without only
// updates the camera fields and settings. Stop() stops the threads; Start() starts them again.
//
// Configuration never throws: no camera, a map name that is not a plain name, a missing base file of the
// vision map or a failed build is logged and the previous library localizer stays (before the first
// build, the weights stay unavailable). The mismatch distance handed to the library is the laser
// record's vis_miss_match_dis_thre (6.0 unless configured).
//
// Logging: the constructor installs the owner's log function as the library's one sink (the object
// constructed last receives every line); the destructor withdraws it again, so a later line goes nowhere.
//
// Threading: CB_TopImage and CB_Odometry on the SDK handler threads (serialised by image_mutex_ and
// odom_mutex_), the cycles on image_thread_ and odom_thread_, SetConfig on the owner's configuration
// thread (one call at a time), computeGlimpseWeight on the filter's thread without waiting for a rebuild.
// localizer_mutex_ is held for a whole rebuild and around every feed; the new localizer is published
// with an atomic store. The destructor stops both threads before anything else goes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/localization/visual_weight_provider.h"
#include "basis/common_config.h"
#include "basis/sdk_thread.h"

namespace Glimpse {
class GlimpseLocalizer;
}

YQ_ALGO_BEGIN
struct ImageItem;
YQ_ALGO_END

namespace localizer {

class Resources;

class TopcamLocalizationSimple : public sdk::algo::VisualWeightProvider {
public:
    using LogFunction = std::function<void(std::string const& category, int level, std::string const& text)>;

    explicit TopcamLocalizationSimple(LogFunction log);
    ~TopcamLocalizationSimple() override;
    TopcamLocalizationSimple(TopcamLocalizationSimple const&) = delete;
    TopcamLocalizationSimple& operator=(TopcamLocalizationSimple const&) = delete;

    void SetConfig(CommonConfig const& config, std::string const& text);
    // Starts each stopped thread with its timer (images every 20 ms, odometry every 100 ms); 0.
    int Start();
    void Stop();

    // Images of the configured camera that are not empty go to the top-image receiver.
    void CB_TopImage(std::shared_ptr<sdk::algo::ImageItem> const& item);
    void CB_Odometry(sdk::algo::RobotState const& state);

    // Forwards unchanged to the library localizer; without one the lists stay untouched. May throw what
    // the library throws.
    void computeGlimpseWeight(long t, std::vector<double>& lineWeights, std::vector<double>& visionWeights,
                              std::vector<se::SE2> const& candidates, se::SE2 const& pose) override;

    // The built localizer uses the default vision-map zone or map files.
    std::atomic<bool> default_vismap_{false};

    // For the owner's checks and tests.
    std::shared_ptr<Glimpse::GlimpseLocalizer> localizer() const;
    std::shared_ptr<Resources> resources() const { return resources_; }
    double missMatchDis() const { return miss_match_dis_.load(); }
    // Odometry cycles run since construction.
    int64_t odomCycles() const { return odom_cycles_.load(); }

private:
    // Builds a new library localizer for mapName; throws on failure (localizer_ unchanged).
    void resetLocalizer(std::string const& mapName);
    void imageCycle();
    void odomCycle();

    std::shared_ptr<Glimpse::GlimpseLocalizer> localizer_;  // published with atomic store/load
    mutable std::mutex localizer_mutex_;
    std::atomic<int> camera_location_{0};
    std::vector<double> cam_extrinsic_;   // SetConfig's thread
    std::vector<double> cam_intrinsic_;   // SetConfig's thread
    std::vector<double> cam_distortion_;  // SetConfig's thread
    double carry_height_diff_ = 0.0;      // SetConfig's thread
    std::atomic<double> miss_match_dis_{6.0};
    CommonConfig config_;  // SetConfig's thread
    std::mutex odom_mutex_;
    std::mutex image_mutex_;
    std::mutex thread_mutex_;  // serialises Start and Stop
    std::atomic<bool> building_{false};
    std::atomic<int64_t> image_cycles_{0};  // counted on image_thread_
    std::atomic<int64_t> odom_cycles_{0};   // counted on odom_thread_
    std::shared_ptr<Resources> resources_;
    uint64_t log_sink_ = 0;
    sdk::Thread image_thread_;
    sdk::Thread odom_thread_;
};

}  // namespace localizer
