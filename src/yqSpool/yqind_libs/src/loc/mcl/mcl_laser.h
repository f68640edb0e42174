#pragma once
// MonteCarloLocalizationLaser localizes the robot on a known map one laser frame at a time. Four
// states: GLOBAL_LOCALIZATION (pose unknown: a relocalization request spreads particles, each frame
// moves, weighs by segment fits and resamples them until the cloud agrees with its best particle on more
// than global_consist_need_ consecutive frames), LASER_ODOM (pose known, little motion: pose = reference
// pose + laser-odometry displacement, particles rest), POSE_TRACKING (particles weighed by segment fits
// that agree with the map; the pose follows their mean by bounded steps and is refined on the map
// points) and BLIND_TRACKING (the scan does not confirm the map: particles weighed around the
// motion-predicted pose, with a spread that widens frame by frame).
//
// Calling order: construct; setMap, setTrustMap, setMapPoint (and the global maps, unstable map and
// flags written directly); setParams; then per frame relocPose when a request waits, processFrame,
// getCurrentPose, getCurrentPoseWeight.
//
// Differences from a plain reading of the localizer's rules, for soundness:
// - every frame carries its scan's time in `stamp` (microseconds); the time-based noise after an
//   odometry jump uses it, a zero or unknown interval takes the noise floors, the result stays within
//   the noise clamps;
// - poseOptimize without a matcher keeps the pose;
// - a region request whose lattice is empty lays the request pose itself; one reaching beyond the map
//   is clipped to it; the lattice is bounded by max_reloc_lattice_ (coarser steps beyond), and so are
//   the random particles of a region taken while an exact pose is pending (cut to that many, with
//   " relocalization region too large, particles cut to <n>"); a request with a non-finite value is
//   dropped with a line;
// - the counters of agreeing global frames and of consistent blind frames belong to each localizer;
// - an empty particle set keeps the predicted pose, with a line;
// - without global maps the region lattice is weighed on the localization maps;
// - blind tracking and the re-initialising frames after an exact pose refine the motion pose on the map
//   points (poseOptimize with its own rules), so neither follows the odometry alone; a re-initialising
//   frame therefore carries the weight of its refined pose;
// - blind tracking has a way back (blind_way_back_): particles that agree with the map while the blind
//   hysteresis holds keep their segment weights, and leaving blind tracking takes their mean pose when
//   it fits the scan better than the motion pose;
// - blind tracking weighs its particles on the map's likelihood field (blind_field_weight_, on by
//   default), so in a corridor, whose segment weights are flat, a heading slip of the odometry is
//   pulled back;
// - a tracking frame takes the wheel motion where the laser odometry's is contradicted by the map
//   (laser_motion_guard_), and the wheels' translation where the laser odometry accepted no
//   registration on a scan that does not pin every direction (unregistered_wheel_translation_);
// - the jump limits of the re-initialising frames and of the global search, the map match's largest
//   correction and its inlier distance, and the laser odometry's inlier distance are settings of the
//   parameter record (reinit_jump_*, global_jump_*, optimize_max_*, optimize_inlier_dist,
//   laser_odom_inlier_dist), at the values of the fixed rules; so is the particle seed
//   (particle_seed, 0: from the clock). The seed and the laser odometry's inlier distance are applied
//   when the filter is first prepared (init), the others are read on every frame;
// - the gain the map match must show over its prior may be capped at a share of what the prior lacks
//   of a full fit (optimize_gain_headroom_, off by default): with weights of at most 1 the plain ratio
//   1.1 refuses every match over a prior above 0.91;
// - the particles a request lays are not moved by the odometry step into the frame that takes it: the
//   request places the robot at that frame;
//
// Threading: processFrame and the pose getters take mutex_; relocPose takes only the request buffer's
// lock and may run on any thread. Maps, flags and camera inputs are written between frames.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "loc/grid_map.h"
#include "loc/localization_param_laser.h"
#include "loc/match2map.h"
#include "loc/mcl/laser_odom_stage.h"
#include "loc/mcl/pf.h"
#include "loc/observe_model_segs.h"
#include "loc/observe_model_vision.h"
#include "nav/base/data_buffer.h"
#include "nav/base/nav_types.h"
#include "nav/base/vision_line.h"

namespace yqind_libs {

// A relocalization request: a pose and three spreads (sx, sy, stheta), read as exact pose (-1, any,
// -1), heading window (sx < 0 otherwise) or region (sx >= 0).
struct RobotPoseWithCov {
    double x{0.0};
    double y{0.0};
    double theta{0.0};
    double cov[3]{0.0, 0.0, 0.0};
};

// One laser frame with its result.
struct LaserFrameBuffer {
    PointList points;       // scan for the pose weights (robot frame)
    PointList odom_points;  // scan fed to the laser odometry (robot frame)
    RobotPose odom_pose;    // wheel-odometry pose of the frame
    RobotPose pose;         // localized pose (written by the localizer)
    double weight{0.0};     // weight of `pose`
    long stamp{0};          // the scan's time in microseconds; 0 when unknown
};

class MonteCarloLocalizationLaser {
public:
    enum State { GLOBAL_LOCALIZATION = 0, LASER_ODOM = 1, POSE_TRACKING = 2, BLIND_TRACKING = 3 };

    // The laser-odometry stage is the localizer's; none gives the laser odometry (ScanOdometryStage).
    explicit MonteCarloLocalizationLaser(std::unique_ptr<LaserOdometryStage> laser_odom = nullptr);
    ~MonteCarloLocalizationLaser();
    MonteCarloLocalizationLaser(MonteCarloLocalizationLaser const&) = delete;
    MonteCarloLocalizationLaser& operator=(MonteCarloLocalizationLaser const&) = delete;

    // Prepares the filter over the map; false without a map.
    bool init();
    // The map points of the map-to-scan matcher. An empty list before any points were given (the
    // processor's start) only clears the matcher, silently; otherwise a list the matcher refuses prints
    // its line and " map load failed" and leaves no matcher.
    void setMapPoint(PointList const& points);
    void setParams(LocalizationParamLaser const& param) { param_ = param; }
    void setMap(GridMapProb const& map);
    void setTrustMap(GridMapTrust const& map);
    // One localization step for the frame scanned at `time`.
    void processFrame(LaserFrameBuffer const& frame, std::chrono::system_clock::time_point time);
    // Stores a relocalization request; a request with a non-finite value is dropped with a line.
    void relocPose(RobotPoseWithCov const& pose);
    PointList laserFilterGlobal(PointList const& scan) const;

    RobotPose getCurrentPose();
    double getCurrentPoseWeight();
    bool globalLocalizationDone() const { return global_loc_done_; }
    int getLocalizeCircle() const { return localize_circle_; }
    double getCurrentAvgInlierRatio() const { return avg_inlier_ratio_; }

    // Shared operations.
    double computePoseWeight(RobotPose const& pose, PointList const& scan) const;
    double computePoseWeight(RobotPose const& pose) const;
    void computePoseWeight(std::vector<RobotPose> const& poses, std::vector<double>& weights) const;
    double computePoseWeightWithSegs(bool& structure, RobotPose const& pose) const;
    bool conflict(RobotPose const& a, RobotPose const& b, double distance, double angle) const;
    void PFMove(RobotPose const& motion, RobotPose const& noise);
    void PFResample(std::vector<double> const& weights, bool multiply, int k);
    void feedLaserOdom();
    void enterLaserOdom();
    // "HH:MM:SS.mmm" of the time (UTC).
    static std::string timeOfDay(std::chrono::system_clock::time_point time);

    // Global localization and relocalization.
    bool preSantiCheck();
    void resetParticle();
    void resetParticleUniform(Range<RobotPose> range);
    // The lattice of a region request (0.15 m, 5 degree steps in single precision), clipped to the map
    // and bounded by max_reloc_lattice_; the request pose itself when it comes out empty.
    std::vector<RobotPose> regionLattice(Range<RobotPose> range) const;
    void caculateGlobalLocalizationNoise();
    void globalLocalization();
    bool isPoseVaild(RobotPose const& pose, PointList const& scan) const;
    // Whether a global frame agrees: more than 10 points, mean and best particle not split, segment
    // weight at least half the consistency threshold, a trusted best weight (fewer than 500 particles
    // and above trust_weight_global, or fewer than 1000 and 0.3 above it), and the pose valid.
    bool globalAgreement(size_t points, bool split, double seg_weight, size_t particles, double best_weight,
                         bool valid) const;
    // Counts consecutive agreeing frames; true (and the count cleared) on the frame that makes the
    // count exceed global_consist_need_; a disagreeing frame clears it.
    bool countGlobalAgreement(bool agrees);

    // Local tracking.
    void caculatePerFrameNoise(LaserFrameBuffer const& cur, LaserFrameBuffer const& prev);
    void caculateLaserOdomNoise(double residual, bool unused, RobotPose& out) const;
    void localLocalization();
    bool needBlindTracking();
    bool consistJudge(std::vector<double> const& weights) const;
    void poseTracking();
    void blindTracking();
    void gaussianWeight(std::vector<RobotPose> const& particles, RobotPose const& pose,
                        std::vector<double>& weights) const;
    // blind_field_weight_'s weights: closeness to the motion pose times the scan's fit on the map's
    // likelihood field (the field built on first use); the motion weights alone without a field.
    void blindFieldWeight(std::vector<RobotPose> const& particles, std::vector<double>& weights);
    // Sum over the scan's endpoints of the log of their (floored) field value at `pose`.
    double blindFieldLogLikelihood(RobotPose const& pose, PointList const& scan) const;
    void chooseFromPfAndOdom();
    // On a tracking frame: when the pose predicted by the wheel motion fits the scan better than the
    // one predicted by the laser odometry by more than laser_motion_guard_, the frame takes the wheel
    // motion (odom_motion_, pose and weight) and true is returned.
    bool wheelMotionFitsBetter(RobotPose const& wheel_pose);
    void poseOptimize(LaserFrameBuffer& frame, bool skip_when_good);
    // Whether a matched pose weighs enough above its prior to replace it: more than
    // optimize_gain_ratio x prior + optimize_gain_offset, that gain capped (optimize_gain_headroom_) at a
    // share of what the prior lacks of a full fit.
    bool optimizeGainMet(double matched_weight, double prior_weight) const;

    ParticleFilter2D pf_;
    GridMapProb global_prob_map_;
    GridMapTrust global_trust_map_;
    bool laser_front_center_{false};
    DataBuffer<RobotPoseWithCov> reloc_buffer_;
    LocalizationParamLaser param_;
    LaserSegsObserver segs_observer_;
    std::unique_ptr<Match2Map> match2map_;
    GridMapProb prob_map_;
    GridMapProb unstable_map_;
    GridMapTrust trust_map_;
    bool map_loaded_{false};
    bool unstable_map_loaded_{false};
    bool trust_map_loaded_{false};
    LaserFrameBuffer cur_frame_;
    LaserFrameBuffer prev_frame_;
    PointList odom_scan_;
    RobotPose odom_motion_;
    RobotPose raw_odom_motion_;
    RobotPose motion_noise_;
    std::vector<double> weights_;
    bool initialized_{false};
    bool global_loc_done_{false};
    int localize_circle_{0};
    std::unique_ptr<LaserOdometryStage> laser_odom_;
    bool map_consistent_{true};
    double avg_inlier_ratio_{0.0};
    std::mutex mutex_;
    int pose_source_{0};
    int state_{GLOBAL_LOCALIZATION};
    int state_cnt_{0};
    double laser_odom_residual_{0.0};
    bool laser_odom_variety_{false};
    bool init_weight_good_{false};
    PointList debug_points_;
    RobotPose cur_laser_odom_pose_;
    RobotPose prev_laser_odom_pose_;
    RobotPose laser_odom_motion_;
    RobotPose laser_odom_noise_;
    RobotPose pf_motion_;
    RobotPose pf_noise_;
    RobotPose ref_pose_;
    RobotPose reloc_pose_;
    bool set_pose_pending_{false};
    int set_pose_cnt{20};
    std::string time_str_;
    bool scan_variety_{false};
    int global_consist_need_{10};
    double min_noise_dist_{0.03};
    double max_noise_dist_{0.5};
    double min_noise_angle_{0.013089969389957};  // deg2rad(0.75)
    double max_noise_angle_{0.174532925199433};  // deg2rad(10)
    int merge_scan_num_{3};
    int tracking_max_particle_num_{2000};
    int global_max_particle_num_{30000};
    bool vision_line_used_{false};
    bool vision_line_valid_{false};
    std::vector<VisionLine> debug_vision_lines_;
    std::vector<VisionLine> vision_lines_;
    PointList debug_vision_points_;
    PointList vision_points_;
    GridMapProb vision_map_;
    VisionObserver vision_observer_;
    double reloc_window_dist_{0.4};
    double reloc_window_angle_{0.523598775598299};  // deg2rad(30)
    double global_filter_range_{0.0};
    double global_filter_min_angle_{0.0};
    double global_filter_max_angle_{0.0};
    bool global_filter_enabled_{false};

    // Per-localizer counters: consecutive agreeing global frames, consistent frames while blind.
    int consist_cnt{0};
    int back_to_seen{0};
    double max_diff_angle{0.174532925199433};  // deg2rad(10)
    // Blind tracking refines the motion pose on the map points (poseOptimize with its rules): without
    // it a blind localizer follows the odometry with no way back while reporting a pose.
    bool blind_map_polish_{true};
    // The same for the re-initialising frames after an exact pose (pose and weight refined on the map
    // points); without it those frames follow the odometry alone.
    bool reinit_map_polish_{true};
    // The way back from blind tracking: on a blind frame whose particles agree with the map (the
    // hysteresis still holding the state) they are resampled on their segment weights rather than on
    // closeness to the motion pose, and on the frame that leaves blind tracking the pose takes their
    // mean when it fits the scan better. Without it a blind pose that drifted past the map match's reach
    // is approached by pf_follow_dist a frame, and the particles that found the map are pulled back to
    // the drift meanwhile.
    bool blind_way_back_{true};
    bool seen_while_blind_{false};  // this frame's particles agree with the map while blind
    // On by default: blind tracking weighs the particles by how well the scan fits the map's likelihood
    // field (the Gaussian, sigma blind_field_sigma_, of each endpoint's distance to the nearest map
    // point) times their closeness to the motion pose, and the pose takes the particle mean when that
    // fits the scan better. In a corridor the segment weights are flat, and closeness to the motion pose
    // alone never pulls back a heading slip of the odometry; the field's slope does.
    bool blind_field_weight_{true};
    double blind_field_sigma_{0.2};
    // The field is built once per map (setMapPoint's points), on the first frame that needs it, and
    // kept as the log of each cell's floored value (the per-endpoint term of the weights).
    PointList blind_field_points_;
    std::shared_ptr<GridMap const> blind_field_;
    bool blind_field_built_{false};
    bool map_points_given_{false};  // setMapPoint has had points once
    // The log field blindFieldWeight builds for a map's probability grid and points (sigma
    // blind_field_sigma_); null without points or resolution.
    static std::shared_ptr<GridMap const> buildBlindField(GridMapProb const& map, PointList const& points,
                                                          double sigma);
    // Takes a field built by buildBlindField for this localizer's map and points (setMapPoint's), so
    // localizers of one map build it once; after setMapPoint, which drops the field.
    void shareBlindField(std::shared_ptr<GridMap const> field);
    // A weight is at most 1 where the map is fully trusted, so the gain optimize_gain_ratio (1.1) asks
    // over a prior above 0.91 can never be met: every match is discarded there, while the optimisation
    // runs up to skip_pose_optimize (0.99). On the real logs such matches lie 1 to 5 cm from the true pose
    // with priors 7 to 18 cm off. Above 0, the gain asked is at most this share of 1 - prior (for a prior
    // below 1; at 1 or more, on maps trusted above full, the ratio alone holds); 0.25 binds above a prior
    // of 0.71 and still discards 0.65 against 0.6. Off (0) by default: on the sparse real logs 0.25
    // narrows freiburg-101 and intel but widens aces' 95th percentile under the localization processor.
    double optimize_gain_headroom_{0.0};
    // A laser-odometry registration that slid along a corridor or onto a wrong wall gives a motion the
    // map contradicts while the wheels' motion fits; without a check the pose takes the slide, often past
    // the map match's reach. The wheel motion is taken when its pose weighs more than this above the
    // laser odometry's (0 or less: never).
    double laser_motion_guard_{0.3};
    // On a tracking frame whose laser odometry accepted no registration (residual below 0) on a scan
    // that does not pin every direction, the frame's translation is the wheels' and its heading the
    // laser odometry's: the coarse search behind such a motion slides along a corridor by up to half a
    // metre, where the wheels are off by centimetres.
    bool unregistered_wheel_translation_{true};
    // Most particles a region request lays before its steps are widened.
    long max_reloc_lattice_{300000};
    // The last frame's downsampling and particle count of the global step, for the owner's figures.
    int last_global_particles_{0};
};

}  // namespace yqind_libs
