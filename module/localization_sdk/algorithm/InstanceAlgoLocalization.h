#pragma once
// CInstanceAlgoLocalization: the Monte-Carlo localization filter of the laser 2D localizer, with the
// decision which cycle needs the laser. From each odometry update it decides whether the next Process()
// is a laser cycle (the filter processes the newest pre-processed frame with its laser-odometry frame
// and odometry) or an odometry-only cycle (the pose is carried forward by the odometry). A laser cycle
// is needed when the robot travelled more than process_thres_dist or turned more than
// process_thres_angle since the last one, when more than min_compute_interval seconds passed, while the
// filter is not globally localized, after an exception, and while candidate poses wait.
//
// Calling order, once per cycle with a fresh pre-processed frame: IUpdateOdometry with the frame's
// odometry; INeedProcess; only when true, IUpdateLaserOdomFrame; then IUpdateLaserFrame; Process; then
// the reports (IGlobLocDone, IReportRobotState, IReportException, IReportWeight) and, after a laser
// cycle, ISaveVideo / ISaveVideoSegs. Candidate poses, map and parameters arrive between cycles.
//
// Exception codes (IReportException): 0 none; 1 several candidates and none good enough; 2 the filter
// reports odometry slipping (wins over 1 and 6); 6 not globally localized after a laser cycle.
//
// The lines "Current robot pose:", "Odom: ", "OdomLaser: " and "[Scan] " of a laser cycle have fixed
// formats: the log-replay tools parse them.
//
// Time: the laser-cycle interval is measured on the bundle's clock (the SDK clock).
// Threading: no lock inside; the owner serialises every call.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/foundation/grid_map.h"
#include "algo/foundation/robot_pose_with_cov.h"
#include "algo/foundation/utils.h"
#include "algo/localization/common_log_functions.h"
#include "algo/localization/history_loc_info.h"
#include "algo/localization/localization_params.h"
#include "algo/localization/mcl_laser.h"

namespace localizer {

class CInstanceAlgoLocalization {
public:
    using Pose = sdk::algo::orientedpoint<double, double>;

    // Exception codes of IReportException().
    enum Exception : int {
        kNone = 0,
        kRelocFailed = 1,
        kOdomSlipping = 2,
        kNotLocalized = 6,
    };

    explicit CInstanceAlgoLocalization(common::CommonLogFunctions& functions);

    // Copies the record and hands the filter the copy (the filter keeps its address).
    void ISetParams(sdk::algo::tagRobotLocalizationParams const& params);
    // Hands the map to the filter; true.
    bool IUpdateMap(std::vector<sdk::algo::point<double>> const& points, sdk::algo::GridMapProb const& prob,
                    sdk::algo::GridMapTrust const& trust);
    // Builds both grids (0.05 m over the points' bounding box; 1 x 1 at (0, 0) for no points) from trust
    // points and hands them to the filter; true. Points that are not finite are left out, and a bounding
    // box larger than sdk::algo::maxGridCells() cells (a stray far point) is refused with an error line
    // and false, the filter keeping its map.
    bool IUpdateMap(std::vector<sdk::algo::PointTrust> const& points);
    void IUpdateLaserFrame(sdk::algo::LaserPreProcessFrame const& frame);
    // The same, taking the frame over (the owner's cycle no longer needs it).
    void IUpdateLaserFrame(sdk::algo::LaserPreProcessFrame&& frame);
    void IUpdateLaserOdomFrame(sdk::algo::LaserOdomFrame const& frame);
    // Takes the newest odometry and decides whether the next Process() is a laser cycle.
    void IUpdateOdometry(sdk::algo::RobotState const& state);
    // Relocalizes the filter at once.
    void IUpdateRelocPose(sdk::algo::RobotPoseWithCov const& pose);
    // Candidates for the next laser cycle (replacing waiting ones).
    void IUpdateRelocPose(std::vector<sdk::algo::RobotPoseWithCov> const& poses);
    void IUpdateHistoryLocInfo(sdk::algo::tagHistoryLocInfo const& info);
    void Process();

    bool INeedProcess() const { return need_process_; }
    bool IGlobLocDone() const { return glob_loc_done_; }
    sdk::algo::RobotState IReportRobotState() const { return robot_state_; }
    int IReportException() const { return exception_; }
    double IReportWeight() const { return mcl_.GetCurrentPoseWeight(); }
    // The weight of the pose against the filter's grids with the merged scan of the current laser frame
    // (0 before the first frame).
    double IGetPoseWeight(Pose const& pose);
    // The pose weighs more than 0.2.
    bool IsNearPose(Pose const& pose);
    // Whether the stored history pose can restart localization without a request; fills noise
    // ((-1, -1, -1) for a pose still at hand, else a spread) unless the history is empty.
    bool IsAutoReloc(sdk::algo::RobotPoseNoise& noise);
    void ISaveVideo() { mcl_.ShowMcl(); }
    void ISaveVideoSegs() { mcl_.ShowLaserSegs(); }
    void ISetStopButton(bool pressed) { mcl_.SetStopButton(pressed); }

    // What the owning localizer reaches of the filter: its standby mode, the standby global pose that the
    // next frame processed in standby applies, its initialised mark and the camera weight provider.
    void SetStandby() { mcl_.SetStandby(); }
    void SetStandbyResume() { mcl_.SetStandbyResume(); }
    void SetStandbyGlobalPose(Pose const& pose);
    bool StandbyGlobalPosePending() const { return mcl_.standby_global_pose_flag_; }
    bool McInitOk() const { return mcl_.init_ok_logged_; }
    void SetVisualWeightProvider(std::shared_ptr<sdk::algo::VisualWeightProvider> provider);
    sdk::algo::MonteCarloLocalization& filter() { return mcl_; }

private:
    void log(common::LogLevel level, std::string const& text) const;
    void LaserCycle();
    void OdometryCycle();
    void ApplyCandidates();
    void LogFrame() const;
    std::vector<sdk::algo::point<double>> const& LaserPoints() const;

    // A stopwatch on the bundle's clock: start() and stop() stamp it, seconds() is the time between the
    // two, infinite while never started.
    struct Stopwatch {
        bool started{false};
        uint64_t start_ms{0};
        uint64_t stop_ms{0};
        double seconds() const;
    };
    uint64_t now() const;

    common::CommonLogFunctions log_functions_;
    sdk::algo::MonteCarloLocalization mcl_;
    double accumulated_dist_{0.0};
    double accumulated_angle_{0.0};
    Stopwatch process_timer_;
    sdk::algo::tagRobotLocalizationParams params_;  // the filter keeps its address: replaced in place
    sdk::algo::LaserFrameBuffer frame_buffer_;
    sdk::algo::tagHistoryLocInfo history_loc_info_;
    std::vector<sdk::algo::RobotPoseWithCov> reloc_vec_;
    sdk::algo::RobotState odom_state_;
    Pose last_process_odom_;
    Pose pose_;
    sdk::algo::RobotState robot_state_;
    double pose_weight_{0.0};
    bool need_process_{true};
    bool glob_loc_done_{false};
    int exception_{kNone};
    // Paces the odometry-only heartbeat line; one per instance.
    int heart_log_count_{0};
};

}  // namespace localizer
