#pragma once
// The front end of the mapping engine: turns each scan, with the odometry received in between, into a
// matched pose in the local frame and inserts it, with per-point wall normals, into the active
// submaps.
//
// Calling order: AddOdometryData and AddRangeData in time order. Before the first non-empty scan
// odometry is buffered; the first scan creates the extrapolator at the identity (the local frame is
// the pose of the first scan) and replays the buffer into it.
// Threading: no lock; all calls come from the map builder's processing thread. Submaps are shared
// with readers through shared pointers; TrajectoryNode::Data is immutable once made.

#include <memory>
#include <optional>
#include <vector>

#include "yqSpool/slam2d/ceres_scan_matcher.h"
#include "yqSpool/slam2d/extract_lines.h"
#include "yqSpool/slam2d/motion_filter.h"
#include "yqSpool/slam2d/pose_extrapolator.h"
#include "yqSpool/slam2d/real_time_correlative_scan_matcher.h"
#include "yqSpool/slam2d/submap.h"
#include "yqSpool/slam2d/trajectory_node.h"
#include "yqSpool/slam2d/voxel_filter.h"

namespace slam2d {

struct LocalTrajectoryBuilderParams {
    double voxel_filter_size{0.025};
    bool use_online_correlative_scan_matching{true};
    double min_range{0.1};
    double max_range{40.0};
    double missing_data_ray_length{5.0};
    SubmapParams submap_params;
    MotionFilterParams motion_filter_params;
    RealTimeCorrelativeScanMatcherParams real_time_correlative_scan_matcher_params;
    CeresScanMatcherParams ceres_scan_matcher_params;
    AdaptiveVoxelFilterParams adaptive_voxel_filter_params;
    ExtractLinesParams extract_lines_params;
    // For sites mapped from scans metres apart (0: off). A step there shows the scan little of what
    // the submap holds, and the correlative search may take a turn of several degrees that the wheels
    // did not make; over one step the odometry's heading is good to a degree or so. A correlative
    // match that turns more than this from the odometry's prediction is searched again within this
    // angle of the prediction, and a refined pose that still turns more keeps the correlative one.
    double max_turn_from_odometry{0.0};
    // The pose extrapolator's odometry scale window in metres (PoseExtrapolator; 0: off), and the least
    // number of steps it holds however far apart they lie (0: none).
    double odometry_scale_window{0.0};
    int odometry_scale_window_steps{0};
};

class LocalTrajectoryBuilder {
public:
    struct InsertionResult {
        std::shared_ptr<TrajectoryNode::Data const> node_data;
        std::vector<std::shared_ptr<Submap const>> insertion_submaps;  // oldest first
    };

    struct ScanResult {
        uint64_t time{0};
        Rigid2d local_pose;
        RangeData range_data_in_local;
        std::unique_ptr<InsertionResult> insertion_result;
    };

    explicit LocalTrajectoryBuilder(LocalTrajectoryBuilderParams const& params);
    ~LocalTrajectoryBuilder();

    // The matched scan, or null when it was dropped (empty, older than the last matched scan, similar
    // to the last, no prediction) with its log line; no node is added then.
    std::unique_ptr<ScanResult> AddRangeData(TimedPointCloudData const& data);
    void AddOdometryData(OdometryData const& odometry);

    std::vector<std::shared_ptr<Submap const>> submaps() const { return active_submaps_.submaps(); }
    MotionFilter const& motion_filter() const { return motion_filter_; }
    // The factor on the odometry's distances (1 before the first scan or with the estimate off).
    double odometry_scale() const { return extrapolator_ ? extrapolator_->odometry_scale() : 1.0; }

private:
    std::unique_ptr<ScanResult> AddAccumulatedRangeData(uint64_t time, RangeData const& range_data);
    Rigid2d ScanMatch(uint64_t time, Rigid2d const& prediction, PointCloud const& filtered);
    std::unique_ptr<InsertionResult> InsertIntoSubmap(uint64_t time, RangeData const& range_data_in_local,
                                                      RangeData const& range_data, PointCloud const& filtered,
                                                      Rigid2d const& pose);

    LocalTrajectoryBuilderParams params_;
    ActiveSubmaps active_submaps_;
    MotionFilter motion_filter_;
    RealTimeCorrelativeScanMatcher real_time_correlative_scan_matcher_;
    // The search within max_turn_from_odometry of the prediction; null when that check is off.
    std::unique_ptr<RealTimeCorrelativeScanMatcher> near_odometry_matcher_;
    CeresScanMatcher ceres_scan_matcher_;
    std::unique_ptr<PoseExtrapolator> extrapolator_;
    std::vector<OdometryData> pending_odometry_;
    std::optional<uint64_t> last_scan_time_;  // time of the last matched scan
};

}  // namespace slam2d
