#pragma once
// SegsObserver: the localization module's segment observation model. A candidate pose is rated by how
// well the straight segments of the current scan lie on the map: every segment is sampled at every
// second scan point, the samples are placed with the pose, and a segment matches when both its mean
// occupancy and its mean trust-weighted occupancy reach seg_weight_thres. The pose weight is the
// trust-weighted matched length over the total clamped length (segment lengths clamped into
// [0.25, 4] m), halved when all matched segments run within min_seg_variety of one direction, and never
// below 1e-5 (also for a pose whose own cell is off the map, or fewer than min_seg_num matches).
// With the perspective test on, a sample nearer than 3 m whose first 0.25 m of beam from its lidar
// crosses an occupied (> 0.9), fully trusted cell counts half.
//
// One lidar or two: the second lidar's segments are rated with that lidar's mounting. The scoring is
// the shared segment model; this class gives it the module's interface (first and second lidar, flat
// per-segment lists) and the module's debug view.
//
// Use: the owner sets the thresholds and mountings (setParams), the grids (setMap; not owned, must
// outlive their use) and each scan (setLaserScan) before asking for weights. The perspective members
// start at 3.0 m and 0.25 m. Threading: the owner's thread only; the debug view's viewer and video
// path are process-wide and unguarded.

#include <memory>
#include <string>
#include <vector>

#include "algo/foundation/grid_map.h"
#include "algo/foundation/utils.h"
#include "algo/localization/laser2line.h"
#include "yqCommon/CommonCbFunctions.h"

namespace algo {

class CvViewerCompact;
class ObserverModelSegs;

class SegsObserver {
public:
    using Pose = orientedpoint<double, double>;

    explicit SegsObserver(common::CommonCbFunctions const& functions);
    ~SegsObserver();
    SegsObserver(SegsObserver const&) = delete;
    SegsObserver& operator=(SegsObserver const&) = delete;

    // The values the owner sets from its parameters; the inverses of the mountings follow.
    void setParams(double seg_weight_thres, int min_seg_num, double min_seg_variety, bool use_perspective,
                   Pose const& laser_install_pose, Pose const& back_laser_install_pose);
    void setMap(GridMapProb const* map, GridMapTrust const* trust);
    void setLaserScan(std::vector<point<double>> const& points, std::vector<LaserSegment> const& segments);
    void setLaserScan(std::vector<point<double>> const& points1, std::vector<LaserSegment> const& segments1,
                      std::vector<point<double>> const& points2, std::vector<LaserSegment> const& segments2);

    // Mean occupancy of the segment's samples; `trusted` gets their mean trust-weighted occupancy. Both
    // are 0 once the segment can no longer reach the threshold.
    double computeLikelihoodLaserSeg(Pose const& pose, std::vector<point<double>> const& points,
                                     LaserSegment const& segment, double& trusted, bool first_lidar) const;
    // The weight from per-segment values (first lidar's segments; then the second's), in list order.
    double caculateSegsWeight(bool& varied, std::vector<double> const& trusted,
                              std::vector<double> const& occupancy) const;
    double caculateSegsWeight(bool& varied, std::vector<double> const& trusted1, std::vector<double> const& occupancy1,
                              std::vector<double> const& trusted2, std::vector<double> const& occupancy2) const;
    double computePoseWeightSingle(bool& varied, Pose const& pose) const;
    double computePoseWeightDouble(bool& varied, Pose const& pose) const;
    void computePoseWeightSingle(std::vector<Pose> const& poses, std::vector<double>& weights) const;
    void computePoseWeightDouble(std::vector<Pose> const& poses, std::vector<double>& weights) const;

    void cvVeiewLaserSegs(CvViewerCompact& viewer, GridMapProb const& map, Pose const& pose,
                          std::vector<std::vector<point<double>>> const& segment_points, double weight, int mode,
                          std::vector<Pose> const& particles, std::string const& title, std::string const& window,
                          bool no_show, int wait) const;
    void cvVeiewLaserSegsAuto(CvViewerCompact& viewer, Pose const& pose,
                              std::vector<std::vector<point<double>>> const& segment_points, double weight, int mode,
                              std::vector<Pose> const& particles, std::string const& title, std::string const& window,
                              bool no_show, int wait) const;
    // Rates every held segment at the pose, fills the outputs (one entry per segment, first lidar's
    // first; `matched` holds the positions of the matched segments), draws the matched segments and
    // appends the picture to the video "<debug root>/laser_segs<time>.avi" (path fixed by the first
    // call of the process). A pose whose cell is off the map draws nothing and leaves the outputs as
    // they were. Returns whether a frame was appended to the video.
    bool showLaserSegs(Pose const& pose, std::string const& title, int mode, std::vector<double>& trusted,
                       std::vector<double>& occupancy, std::vector<double>& directions, std::vector<double>& lengths,
                       std::vector<int>& counts, std::vector<int>& matched, double& weight, bool no_show, int wait,
                       std::vector<Pose> const& particles);

    // Folder of the debug video ("../log/loc_debug" unless the owner sets another).
    void setDebugRoot(std::string const& root) { debug_root_ = root; }
    // The video the debug view writes to (empty before its first frame in this process).
    static std::string videoPath();
    // Closes the debug video so that its frames are on disk (the next frame starts the file anew).
    static void closeVideo();

    double perspectiveRange() const;
    double perspectiveRayLength() const;
    double totalLength() const;
    std::vector<LaserSegment> const& segments(bool first_lidar) const;

private:
    bool poseOnMap(Pose const& pose) const;
    void rateAll(Pose const& pose, bool second, std::vector<double>& t1, std::vector<double>& o1,
                 std::vector<double>& t2, std::vector<double>& o2) const;

    common::CommonCbFunctions functions_;
    std::unique_ptr<ObserverModelSegs> model_;
    std::string debug_root_{"../log/loc_debug"};
};

}  // namespace algo
