#pragma once
// Segment observation model: scores a candidate robot pose by how well the line segments of the current
// scans (SegScan, prepared per lidar) lie on occupied, trusted cells of the stored map. Lengths are
// clamped to [min_seg_len_, max_seg_len_]; a segment supports the pose when both its mean occupancy and
// its mean trust-weighted occupancy over every sample_step_-th point reach seg_weight_thres_; the weight
// is the trust-weighted supported length over the total clamped length, halved (no_variety_scale_) when
// the supporting segments all run within min_seg_variety_ of one direction, and at least 1e-5.
// Optionally (use_perspective_) a near point whose last ray_len_ metres of beam cross an occupied,
// fully trusted cell counts only 1 / occlusion_scale_.
//
// Use: the owner sets the grids (SetMap; not owned, must outlive their use, and set again whenever their
// cells change: the batch scoring keeps an index of the occupied cells per map), copies the thresholds and
// mounting poses into the members, hands each frame's scans to SetLaserScan and asks for weights.
// Threading: the owner's thread only. The recording (ShowLaserSegs) shares one viewer, video and text
// log per process.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/utils.h"
#include "algo/localization/common_log_functions.h"
#include "algo/localization/laser_pre_process.h"

YQ_ALGO_BEGIN

class CvViewerCompact;

class ObserverModelSegs {
public:
    using Pose = orientedpoint<double, double>;

    explicit ObserverModelSegs(common::CommonLogFunctions const& functions);

    void SetMap(GridMapProb const* map, GridMapTrust const* trust);
    void SetLaserScan(std::vector<SegScan> const& scans);
    // Support of one segment at a pose: returns the mean occupancy, writes the mean trust x occupancy
    // (both 0 after an early rejection).
    double ComputeLikelihoodLaserSeg(Pose const& pose, int location, std::vector<point<double>> const& points,
                                     LaserSegment const& segment, double& trust_likelihood) const;
    // The same support computed by the plain per-point divisions; the scoring loops use cell tables
    // that give identical values (kept to prove that).
    double ComputeLikelihoodLaserSegPlain(Pose const& pose, int location, std::vector<point<double>> const& points,
                                          LaserSegment const& segment, double& trust_likelihood) const;
    void ComputeLikelihoodAllSegs(Pose const& pose, std::vector<std::vector<double>>& trust_likelihoods,
                                  std::vector<std::vector<double>>& occupancy_likelihoods) const;
    double CaculateSegsWeight(bool& variety, std::vector<std::vector<double>> const& trust_likelihoods,
                              std::vector<std::vector<double>> const& occupancy_likelihoods) const;
    // 1e-5 for a pose whose own cell is off the map (variety unchanged).
    double ComputePoseWeight(bool& variety, Pose const& pose) const;
    // Weights of many poses. While CanCutHopelessSegments(), a segment is given up as soon as its mean
    // occupancy can no longer reach the threshold; the weights are bit for bit those of
    // ComputePoseWeightPlain (pose by pose through ComputeLikelihoodAllSegs and CaculateSegsWeight).
    void ComputePoseWeight(std::vector<Pose> const& poses, std::vector<double>& weights) const;
    void ComputePoseWeightPlain(std::vector<Pose> const& poses, std::vector<double>& weights) const;
    // The threshold is above 0 and no point can add more than 1 to a segment's occupancy sum.
    bool CanCutHopelessSegments() const;

    void CvVeiewLaserSegs(CvViewerCompact& viewer, GridMapProb const& map, Pose const& pose,
                          std::vector<std::vector<point<double>>> const& segment_points, double prob, int mode,
                          std::vector<Pose> const& poses, std::string const& caption, std::string const& window,
                          bool no_show, int wait) const;
    void CvVeiewLaserSegsAuto(CvViewerCompact& viewer, Pose const& pose,
                              std::vector<std::vector<point<double>>> const& segment_points, double prob, int mode,
                              std::vector<Pose> const& poses, std::string const& caption,
                              std::string const& window, bool no_show, int wait) const;
    // Records the segment match at `pose`: lines in "../log/loc_debug/laser_segs.txt" and a frame of
    // the "../log/loc_debug/laser_segs<time>.avi" video. Nothing without a map or off the map.
    void ShowLaserSegs(Pose const& pose, std::string const& caption, int mode, bool no_show, int wait,
                       std::vector<Pose> const& poses);

    common::CommonLogFunctions log_functions_;
    GridMapProb const* map_{nullptr};
    GridMapTrust const* trust_map_{nullptr};
    double seg_weight_thres_{0.9};
    int min_seg_num_{2};
    double min_seg_variety_{0.34906585039886};
    double max_seg_len_{4.0};
    double min_seg_len_{0.25};
    std::vector<SegScan> seg_scans_;
    std::map<std::string, Pose> laser_install_poses_;
    double total_len_{0.0};
    double total_segs_{0.0};
    int sample_step_{2};
    double no_variety_scale_{2.0};
    bool use_perspective_{false};
    double perspective_range_{3.0};
    double ray_len_{0.25};
    double occlusion_scale_{2.0};
    double occupied_thres_{0.9};

private:
    struct OccupiedBits;
    struct PoseBatch;
    struct PoseBatchSegment;

    // The occupied-cell bits of the grid, started on the first call after SetMap (or after the grid's
    // geometry or storage changed), filled tile by tile as batches read them and kept until then.
    OccupiedBits& occupiedBits(GridMapProb const& m) const;
    mutable std::shared_ptr<OccupiedBits> occupied_bits_;

    bool poseOnMap(Pose const& pose) const;
    // CaculateSegsWeight's rule on the supported length and the normal angles of supporting segments.
    double weightOfSupport(bool& variety, double sum, std::vector<double> const& angles) const;
    // A segment whose occupancy and trust means both reach seg_weight_thres_ supports the pose: its
    // trust times its length adds to `sum`, its normal angle to `angles`.
    void addSupport(double occupancy, double trust, LaserSegment const& seg, double& sum,
                    std::vector<double>& angles) const {
        if (occupancy >= seg_weight_thres_ && trust >= seg_weight_thres_) {
            sum += trust * seg.length;
            angles.push_back(seg.normal_angle);
        }
    }
    // The weight of an on-map pose with hopeless segments given up; `angles` is scratch space.
    // kNearBeams: use_perspective_ is set.
    template <bool kNearBeams>
    double supportedWeight(bool& variety, Pose const& pose, PoseBatch const& batch,
                           std::vector<double>& angles) const;
    // supportedWeight<false> of four poses of a close batch whose trust grid spans the map, into
    // weights[0..3]; angles[0..3] are scratch space. Only where the processor runs AVX2.
    void supportedWeightsOfFour(Pose const* const* poses, PoseBatch const& batch, std::vector<double>* angles,
                                double* weights) const;
    // ComputeLikelihoodLaserSeg with the pose's cosine and sine taken once per pose.
    double segmentSupport(Pose const& pose, double c, double s, int location, std::vector<point<double>> const& points,
                          LaserSegment const& segment, double& trust_likelihood) const;
    // The loop behind both: kTable reads occupancy and trust from tables, otherwise divides per point.
    // kCutHopeless also gives up (0, 0) once the mean occupancy can no longer reach seg_weight_thres_,
    // which changes only values that do not count toward a weight (see CanCutHopelessSegments), and
    // takes empty cells and the segment's counts from `batch` and `plan` (both null otherwise).
    // !kNearBeams skips the near-beam rule (for use_perspective_ unset).
    template <bool kTable, bool kCutHopeless, bool kNearBeams = true>
    double segmentSupportImpl(Pose const& pose, double c, double s, int location,
                              std::vector<point<double>> const& points, LaserSegment const& segment,
                              double& trust_likelihood, PoseBatch const* batch, PoseBatchSegment const* plan) const;
};

YQ_ALGO_END
