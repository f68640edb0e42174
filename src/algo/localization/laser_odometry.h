#pragma once
// Laser odometry: a relative localizer that starts each frame from the wheel odometry and corrects it
// by matching the frame against a local grid map (5 cm cells, -1 unknown, 0 free, up to 1 occupied) and
// a point cloud of its own recent frames. Its pose starts at the odometry pose of its first frame; it
// never reads the stored site map.
//
// Per taken frame (SetLaserFrame): motion gate (0.1 m or 3 degrees of odometry since the last taken
// frame), dead reckoning with an odometry-hop test, then Process: coarse match on the local map
// (skipped when the predicted pose already weighs skip_coarse_weight), ICP against the previous frame,
// ICP against the point cloud; a successful cloud stage inserts the frame into the map and the cloud
// when the robot moved enough; a failed coarse stage, or twelve failed cloud stages in a row,
// re-initialise at the current estimate. A stage whose result is consistent but not fully constrained
// applies only its heading (wrapped into (-pi, pi]).
//
// Use: construct with the log callbacks (which also become the library-wide sink), SetParams (before
// the first frame; the record is the caller's and must outlive this object), then SetLaserFrame per
// frame and read cur_pose_ and the stage results (MakeFrame builds the published record).
// Threading: none of its own; the owner serialises every call. The debug video state is process-wide.

#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/utils.h"
#include "algo/localization/common_log_functions.h"
#include "algo/localization/laser_pre_process.h"
#include "algo/localization/localization_params.h"
#include "algo/localization/scan_matcher_curve_move.h"

YQ_ALGO_BEGIN
class CvViewerCompact;
YQ_ALGO_END

YQ_ALGO_FILTER_BEGIN

// The laser odometry's result for one frame.
struct LaserOdomFrame {
    std::string name;
    uint64_t timestamp{0};
    orientedpoint<double, double> pose;
    std::vector<point<double>> points;
    double coarse_dist_diff{0.0};
    double coarse_angle_diff{0.0};
    double per_step_dist_diff{0.0};
    double per_step_angle_diff{0.0};
    bool cloud_variety{false};
    bool coarse_ok{false};
    bool per_step_ok{false};
    bool cloud_ok{false};
    bool odom_hop{false};
};

// The coarse stage's choice between the predicted pose (weight E), the curve matcher's pose (F) and the
// predicted position with the matched heading (G), for a varied scan whose match was accepted.
struct CoarseSelection {
    int select{0};         // 0 predicted, 1 matcher, 2 combination
    bool fail{false};      // the match disagrees too much with the odometry: "Coarse rather diff."
    bool hop_pick{false};  // taken because the odometry hopped: "Odom hop. Select Coarse"
};
CoarseSelection coarseSelect(double E, double F, double G, bool rather_diff, bool odom_hop, double dist_diff);

// Each point p moved by the pose.
std::vector<point<double>> transformFrame(std::vector<point<double>> const& points,
                                          orientedpoint<double, double> const& pose);

class LaserOdom {
public:
    using Pose = orientedpoint<double, double>;

    explicit LaserOdom(common::CommonLogFunctions const& funcs);
    ~LaserOdom();
    LaserOdom(LaserOdom const&) = delete;
    LaserOdom& operator=(LaserOdom const&) = delete;

    void SetParams(tagRobotLocalizationParams* params);
    void Init(bool laser_variety, std::vector<ScanWithStatic> const& scans, MergeScan const& scan, Pose const& pose,
              RobotState const& odom, std::string const& name);
    // Predicts cur_pose_; false when the odometry barely moved (below 5 mm and 0.005 rad).
    bool DeadReckoning();
    // motion = cur in the frame of pre; true on a hop (over 0.5 m and over 20 degrees within 0.2 s).
    bool judgeOdomHop(RobotState const& pre, RobotState const& cur, Pose& motion);
    void UpdateTempMap(Pose const& pose, ScanWithStatic const& scan, int location);
    void ResetTempMap(Pose const& pose);
    // The local map unknown (-1) everywhere and centred on `pose`, as initMap(temp_map_, pose,
    // local_map_size, 0.05) leaves it; false where initMap refuses the size (logged by the caller).
    bool ClearTempMap(Pose const& pose);
    void UpdateLaserPoints(MergeScan const& scan, Pose const& pose, std::vector<ScanWithStatic> const& scans);
    // A matched frame into the local map (UpdateTempMap of each scan) and the frame buffers and cloud
    // (UpdateLaserPoints). A frame that recentres the map (far enough from its centre, or the scan
    // count reaching max_map_frame_cnt_ with this frame's scans) is not drawn into the map first: the recentring clears
    // the map and enters the newest frames again, this one included, so the map and everything else come out as with
    // that first drawing. Whether a frame at `pose` lies far enough from the local map's centre to recentre it.
    bool FarFromMapCentre(Pose const& pose) const;
    void InsertFrame(MergeScan const& cloud, Pose const& pose, std::vector<ScanWithStatic> const& scans);
    std::vector<point<double>> GetMergedScan(int n) const;
    std::vector<point<double>> FilterDynamicPoints(Pose const& pose, std::vector<point<double>> const& points,
                                                   std::vector<point<double>> const& normals,
                                                   std::vector<point<double>>& normals_out,
                                                   std::vector<int>* kept = nullptr) const;
    void UpdateICPpoints(std::vector<point<double>> const& points, std::vector<point<double>> const& normals,
                         Pose const& pose);
    std::vector<point<double>> DownSampleWithRange2D(std::vector<point<double>>& normals_out,
                                                     std::vector<point<double>> const& points);

    // Feeds one frame; false when the motion gate skipped it (check_motion true) or when the odometry
    // pose is not finite (logged, frame dropped, nothing changed).
    bool SetLaserFrame(bool laser_variety, std::vector<ScanWithStatic> const& scans, MergeScan const& scan,
                       RobotState const& odom, std::string const& name, bool check_motion);
    void Process();
    bool CoarseMatch(std::vector<point<double>> const& points);
    bool PerStepIcp();
    bool CloudIcp();

    // The record the owner publishes after a taken frame (points = GetMergedScan(3)).
    LaserOdomFrame MakeFrame(std::string const& name, uint64_t timestamp) const;

    // Debug video "<debug_root_>/laser_odom<time>.avi" (path fixed by the first picture of the process;
    // drawn only when the pose moved 5 mm or 0.005 rad since the last picture); never opens a window
    // when video_only is set.
    void Show(std::vector<point<double>> const& points, std::vector<point<double>> const& icp_points, int wait,
              bool video_only);
    void CvLocalTempMapViewer(CvViewerCompact& viewer, int wait, GridMap const& map, Pose const& pose,
                              std::vector<point<double>> const& points, std::vector<point<double>> const& icp_points,
                              std::string const& title, std::string const& window, bool video_only);

    common::CommonLogFunctions log_functions_;
    tagRobotLocalizationParams* params_{nullptr};
    // Folder of the debug video.
    std::string debug_root_{"../log/loc_debug"};
    scanMatchingCurveMove curve_matcher_;
    int cloud_fail_cnt_{0};
    bool odom_hop_{false};
    RobotState pre_odom_;
    bool laser_variety_{false};
    int map_frame_cnt_{0};
    int max_map_frame_cnt_{100};
    std::string frame_name_;
    bool initialized_{false};
    Pose map_center_;
    // The local map. Its cells are written only by UpdateTempMap, and set back to unknown by Init (through
    // ClearTempMap) and ResetTempMap: temp_map_written_ holds the rows and columns of the cells written since
    // (empty where row0 > row1), so that a clearing sets back those cells only. On the five real logs of the
    // tests the laser odometry re-initialised on 1,006 of 2,256 frames, when its drawings had written about a
    // quarter of the map; setting all of its 2.9 MB back took 5 % of the outdoor log's frame time.
    GridMap temp_map_;
    struct WrittenCells {
        int row0{std::numeric_limits<int>::max()}, row1{-1}, col0{std::numeric_limits<int>::max()}, col1{-1};
    };
    WrittenCells temp_map_written_;
    // The cells of temp_map_written_ set back to unknown, the record emptied, and the block maxima with them.
    void ClearWrittenCells();
    // The local map's block maxima for the coarse match's widest search row: raised with every kernel a
    // drawing stamps (a free update only lowers a cell, with a rate in [0, 1], the rate under which the
    // match bounds its candidates at all), set back to 0 with the map's clearing. Rebuilt from the cells
    // where the map's size no longer fits them.
    scanMatchingCurveMove::BlockMaxima temp_map_blocks_;
    // temp_map_blocks_ after a clearing: 0 where sized to the map (every cell unknown), else built from it.
    void ClearTempMapBlocks();
    std::unique_ptr<std::deque<std::vector<ScanWithStatic>>> frame_scans_;
    std::unique_ptr<std::deque<Pose>> frame_poses_;
    int cloud_slot_{0};
    std::vector<point<double>> cloud_points_;
    std::vector<point<double>> cloud_normals_;
    std::vector<int> cloud_slot_counts_;
    Range2D cloud_range_;
    // The bounding box of each frame's points in cloud_points_, oldest first, for cloud_range_ without
    // a pass over the whole cloud; used only while their counts add up to the cloud's size and every
    // point is finite (else the cloud is walked, and the boxes start again from it).
    struct CloudChunk {
        size_t count{0};
        Range2D box;
        bool finite{true};
    };
    std::deque<CloudChunk> cloud_chunks_;
    std::vector<ScanWithStatic> scans_;
    MergeScan cur_scan_;
    MergeScan pre_scan_;
    MergeScan cloud_scan_;
    RobotState cur_odom_;
    Pose odom_motion_;
    Pose cur_pose_;
    Pose pre_pose_;
    double lodom_ms_{0.0};
    double update_ms_{0.0};
    bool coarse_ok_{false};
    double coarse_dist_diff_{0.0};
    double coarse_angle_diff_{0.0};
    bool coarse_rather_diff_{false};
    int coarse_select_{0};
    double weight_coarse_{0.0};
    double coarse_ms_{0.0};
    std::vector<int> per_step_inliers_;
    bool per_step_variety_{false};
    double per_step_dist_diff_{0.0};
    double per_step_angle_diff_{0.0};
    bool per_step_large_diff_{false};
    bool per_step_ok_{false};
    double per_step_ms_{0.0};
    // The per-step fit's atan2 of each ICP normal of cur_scan_ and its (cos, sin), for the cloud fit,
    // which matches the same normals (all of them, or those FilterDynamicPoints keeps); empty where
    // that fit did not work them out.
    std::vector<double> scan_normal_angles_;
    std::vector<point<double>> scan_normal_turns_;
    std::vector<point<double>> scan_normal_source_;  // the normals they were worked out from
    std::vector<int> cloud_inliers_;
    bool cloud_variety_{false};
    double cloud_dist_diff_{0.0};
    double cloud_angle_diff_{0.0};
    bool cloud_large_diff_{false};
    bool cloud_ok_{false};
    double cloud_ms_{0.0};
    double moved_dist_{0.0};
    double moved_angle_{0.0};
    double kernel_[4][4]{};

private:
    // The count, bounding box (as cloud_range_ takes it: from the first point on, by std::min and
    // std::max) and finiteness of a list of points.
    static CloudChunk boxOfPoints(std::vector<point<double>> const& points);
    void log(common::LogLevel level, std::string const& text) const;
    int frameBufferSize() const;
};

YQ_ALGO_FILTER_END
