#pragma once
// Laser odometry localizer (type 4, brings up type 5): runs the incremental scan-matching filter over
// every pre-processed frame of "multi_laser_process::result" and keeps the newest ten laser-odometry
// frames by the pre-processed frame's id. "get::laser_odometry::frame" answers the stored frame or
// computes it at once on the asker's thread. A watchdog logs "[Doctor] laser timeout!!" while no frame
// has arrived for more than a second. It publishes no pose of its own.
//
// States: built (handlers registered, no filter) → Start() (filter and pre-processor made, workers
// running) → Stop() (workers ended, filter freed) → Start() again, which runs like the first.
//
// Threading: frames arrive on the pre-processing worker, requests on the asker's thread, the regular
// cycle runs on "LaserOdometry" (5 ms), the watchdog on a second worker (100 ms). frame_mutex_ covers the
// waiting queue and stop_, odom_mutex_ the filter, the store and params_; never both at once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "algo/localization/laser_odometry.h"
#include "algo/localization/laser_pre_process.h"
#include "algo/localization/localization_params.h"
#include "basis/algorithm_register.h"
#include "basis/common_config.h"
#include "basis/sdk_thread.h"

namespace localizer {

class LaserOdometry : public sdk::AlgorithmInterface,
                      ClassRegister<sdk::AlgorithmInterface, LaserOdometry, sdk::Register<LaserOdometry>> {
public:
    static constexpr YqLocalizationType localizer_type = YQ_LOC_LASER_ODOMETRY;
    static constexpr YqLocalizationType depends[] = {YQ_LOC_MULTI_LASER};

    LaserOdometry();
    ~LaserOdometry() override;

    int Start() override;
    void Stop() override;

    // One tick of the regular cycle: takes at most one queued frame.
    void Process();
    // One watchdog run.
    void CheckLaser();

    void UpdateLaserFrame(sdk::algo::LaserPreProcessFrame const& frame);
    void GetLaserOdomFrame(sdk::algo::LaserPreProcessFrame const& frame, sdk::algo::LaserOdomFrame& result);
    void SetConfig(CommonConfig const& config, std::string const& text);

private:
    // The four below run with odom_mutex_ held.
    bool HasFrame(std::string const& id) const;
    sdk::algo::LaserOdomFrame GetFrame(std::string const& id) const;
    sdk::algo::LaserOdomFrame MakeLaserOdomFrame(uint64_t time, std::string const& id,
                                                 sdk::algo::LaserOdom const* odom) const;
    void PubLaserOdomFrame(sdk::algo::LaserOdomFrame const& frame);

    void ApplySettings();
    void log(common::LogLevel level, std::string const& text);

    sdk::Thread process_thread_;
    sdk::Thread doctor_thread_;
    sdk::algo::tagRobotLocalizationParams params_ = laserConfigDefaults();
    std::unique_ptr<sdk::algo::LaserOdom> laser_odom_;
    std::deque<sdk::algo::LaserOdomFrame> odom_frames_;
    int max_odom_frames_{10};
    CommonConfig config_ = configWithLaserDefaults();
    std::mutex odom_mutex_;
    std::mutex frame_mutex_;
    std::condition_variable frame_cond_;
    std::deque<sdk::algo::LaserPreProcessFrame> laser_frames_;
    int max_laser_frames_{10};
    bool stop_{false};
    std::unique_ptr<sdk::algo::LaserPreProcess> laser_pre_process_;
    std::atomic<uint64_t> last_laser_time_{0};
};

}  // namespace localizer
