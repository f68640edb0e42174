#pragma once
// Monte-Carlo localization: turns each prepared laser frame into a robot pose on the stored map. It
// fuses the wheel odometry carried in the frame, the laser odometry, the segment observation model,
// the occupancy-grid likelihood of the scan and, when a camera localizer is attached, vision weights,
// over a particle filter. States (eLocalState): GLOBAL_LOCALIZATION until a pose is handed over or
// found; then mostly LASER_ODOM (the map pose at tracking start composed with the laser-odometry
// motion since then, checked against the map every frame), with short bursts of POSE_TRACKING
// (particles weighted by the segment model) or BLIND_TRACKING (particles held near the prediction
// while the scan does not fit the map); STANDBY follows the wheel odometry only.
//
// Calling order: construct, SetParams (the record is the owner's and must outlive this object), SetMap,
// then ProcessFrame per selected frame, reading GetCurrentPose, GetCurrentPoseWeight and
// global_loc_done_. RelocPose, SetStandby, SetStandbyResume, SetStopButton and the debug views run
// between frames. Until maps and two frames with scans are there, ProcessFrame only reports what is
// missing.
//
// Threading: none of its own; one thread at a time (the owner holds its lock around every call). The
// counters of blind-tracking recovery and of global-localization agreement are members, so two
// localizations in one process never disturb each other. The localization video is process-wide.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/robot_pose_with_cov.h"
#include "algo/foundation/utils.h"
#include "algo/localization/common_log_functions.h"
#include "algo/localization/laser_odometry.h"
#include "algo/localization/laser_pre_process.h"
#include "algo/localization/likelihood_bounds.h"
#include "algo/localization/localization_params.h"
#include "algo/localization/match2map.h"
#include "algo/localization/observe_model_segs.h"
#include "algo/localization/pf.h"
#include "algo/localization/visual_weight_provider.h"

YQ_ALGO_BEGIN
class SimpleIcp;
YQ_ALGO_END

YQ_ALGO_FILTER_BEGIN

// One frame as the localization sees it; the caller fills the first three fields.
struct LaserFrameBuffer {
    LaserPreProcessFrame laser_frame;
    LaserOdomFrame laser_odom_frame;
    RobotState odom;
    orientedpoint<double, double> pose;
    double weight{0.0};
};

// Pose optimisation in a corridor: the position of `prior` projected onto the line through `matched`
// that runs across the dominant normal direction (turned by the matched heading); heading of `matched`.
// fitAcrossOnly along that line.
orientedpoint<double, double> projectAcrossDominant(orientedpoint<double, double> const& prior,
                                                    orientedpoint<double, double> const& matched, double dominant);

// Whether the polish's second start (the previous pose moved by the wheel odometry) would only climb to
// the fit of the filter's `start`, so that the polish leaves it out: the laser odometry's match of the
// frame was accepted on a varied scan (the start carries the travel the match measured, on a scan that
// fixes the pose both ways) and the wheel start lies within kPolishSameBasinMove and
// kPolishSameBasinTurn of the start, bounds included (the first pass pairs points up to 0.47 m apart).
constexpr double kPolishSameBasinMove = 0.20;                      // m
constexpr double kPolishSameBasinTurn = 5.0 * 0.0174532925199433;  // 5 degrees
bool polishStartsShareABasin(LaserOdomFrame const& odometry, orientedpoint<double, double> const& by_wheels,
                             orientedpoint<double, double> const& start);

// How points spread about their mean: the direction (rad) of their main axis, the one they spread along most, and
// their mean squared distances from the mean along it and across it (m^2). All 0 for fewer than 2 points.
struct PointSpread {
    double axis{0.0};
    double along{0.0};
    double across{0.0};
};
PointSpread pointSpread(std::vector<point<double>> const& points);

// Points that lie on one straight line: within kOneLineAcross (root mean square) across their main axis, and
// spread along it kOneLineAlong times as far. A fit of such a scan on a straight wall fixes the position across
// the wall and the heading; along it, only where the map's wall ends, which is no measure of a scan that runs on
// past that end. Corridor scans see two walls or more: on the real logs none of the polished scans came within
// 0.15 m across.
constexpr double kOneLineAcross = 0.03;  // m
constexpr double kOneLineAlong = 10.0;
bool onOneLine(PointSpread const& spread);

// Whether coordinates of a scan's points along one wall (in any order) show an opening in it: a gap of kTwoLinesGap or
// more between neighbours, twice the spacing on either side of it. The wall's ends at it fix a fit along the wall.
bool hasOpening(std::vector<double> along);

// Points on one line (onOneLine, `spread` theirs) with no opening in it (hasOpening, along their main axis): a fit of
// them fixes nothing along the line.
bool onOneUnbrokenLine(std::vector<point<double>> const& points, PointSpread const& spread);

// Points that lie on two parallel straight lines, as a bare corridor's two walls: split at their mean offset across
// their main axis (`spread`, theirs), then across the direction the two sides share, at most kTwoLinesPasses times
// while the sides' offsets from it halve pass by pass, until each side lies within kOneLineAcross (root mean square)
// across that direction, spread along it kOneLineAlong times as far (all the points, and each side on its own: a post
// or a cluster across from one wall is no line), and no point lies farther than kTwoLinesFarthest off its side's line.
// A fit of such a scan fixes the position across the lines and the heading, nothing along them.
// `axis` takes the common direction (rad) where they do; left alone where they do not (a door frame, a recess, a pillar
// or an end wall among the points, an opening in a wall with its next stretch in view: a gap of kTwoLinesGap or more
// between a side's points, twice the spacing on either side of it, fewer than 4 points, a point of no number).
constexpr int kTwoLinesPasses = 8;
constexpr double kTwoLinesFarthest = 0.06;  // m
constexpr double kTwoLinesGap = 0.3;        // m
bool onTwoParallelLines(std::vector<point<double>> const& points, PointSpread const& spread, double& axis);

// A fit of `from` to `fitted` with the part of the move along the direction `along` (rad, in the map) left out:
// `from`'s position along that direction, `fitted`'s across it and `fitted`'s heading (the foot of the
// perpendicular from `from` on the line through `fitted` along `along`).
orientedpoint<double, double> fitAcrossOnly(orientedpoint<double, double> const& from,
                                            orientedpoint<double, double> const& fitted, double along);

class MonteCarloLocalization : public ParticleFilter2D {
public:
    using Pose = orientedpoint<double, double>;

    enum eLocalState : int {
        GLOBAL_LOCALIZATION = 0,
        LASER_ODOM = 1,
        POSE_TRACKING = 2,
        BLIND_TRACKING = 3,
        STANDBY = 4,
    };

    explicit MonteCarloLocalization(common::CommonLogFunctions const& functions);
    ~MonteCarloLocalization();
    MonteCarloLocalization(MonteCarloLocalization const&) = delete;
    MonteCarloLocalization& operator=(MonteCarloLocalization const&) = delete;

    // ---- set-up and small services --------------------------------------------------------------
    int SetParams(tagRobotLocalizationParams* params);
    int init();
    Pose GetCurrentPose() const { return cur_frame_.pose; }
    double GetCurrentPoseWeight() const { return cur_frame_.weight; }
    // 250 uniform particles within +-8 min_noise_dist_ and +-8 min_noise_angle_ of the pose.
    void ResetParticle(Pose const& pose);
    void ResetParticle();
    void FeedLaser();
    void GetLaserOdom();
    double ComputePoseWeight(Pose const& pose, std::vector<point<double>> const& points) const;
    double ComputePoseWeight(Pose const& pose) const;
    double ComputePoseWeightWithSegs(bool& variety, Pose const& pose) const;
    void ToNextState(eLocalState s);
    void InitLaserOdomTracking();
    // The current frame's scan points used by every map weight (the sector of a laser-range relocation
    // during global localization).
    std::vector<point<double>> const& CurPoints() const { return cur_points_; }

    // ---- frame processing -----------------------------------------------------------------------
    // One frame; a frame whose odometry or laser-odometry pose is not finite is logged and dropped
    // (nothing changes).
    void ProcessFrame(LaserFrameBuffer const& frame);

    // ---- tracking modes -------------------------------------------------------------------------
    void LocalLocalization();
    bool NeedBlindTracking();
    bool ConsistJudge(std::vector<double> const& weights) const;
    void PoseTracking();
    void BlindTracking();
    // Blind tracking's way back (also taken by pose tracking when its pose weighs below
    // trust_weight_global): searches a box around the dead-reckoned pose, sized by the distance
    // travelled blind, for the pose the map explains best, refines it on the map points and, when it
    // clearly beats the prediction, resets the particles there and resumes laser-odometry tracking.
    // A pose more than kRelocationAlongLimit away must be matched by the map matcher; in a corridor only
    // its offset across it and its heading are taken. True when it took a pose.
    // When it takes nothing, its best pose may still be the frame's local match (LocalMatchTaken): the frame
    // reports it (state, particles and laser-odometry tracking unchanged) and the polish starts from it. Not while the
    // recovery search below runs (a lost robot's scan fits nearby look-alikes as well), nor with the polish off (the
    // box's pose would stand unrefined).
    // A sparse scan (SparseScan) is searched over a round box and twice as many headings, on every point, and its
    // best refined on a finer grid within the box, since the polish does not run on it and the map matcher needs 30
    // of its points paired; of that best it keeps only what the few points fix: of the poses between the best and the
    // prediction's position (the best's heading; the step between them taken in tenths along the scan's main axis and
    // in tenths across it) that weigh within kSparseAlongTolerance of the best, the one nearest the prediction (along a
    // wall a few points fit any position alike, and a correction across it must not carry the best's place along it:
    // on the segment from the best to the prediction alone, a frame whose wheels read 10 % short kept each step's
    // slide along the wall, 0.36 m over 40 frames in the test hall). Where the sparse scan's points lie on one line
    // (onOneLine), the pose it ends on, the map matcher's refinement included, keeps the prediction's position along
    // the line and takes only the correction across it and the heading (fitAcrossOnly), and the take rules weigh that
    // pose: with the wheels 10 to 20 % off, the takes slid the pose up to 6 cm along a wall a frame, 0.23 m over 40
    // frames in the test hall. Its local match is taken while the recovery search runs too: that search weighs no
    // such frame, and the box lies within the drift since the map last placed the pose (RelocationDist).
    bool RelocateAroundPrediction();
    // The half-width of that box (m): 0.15 m and a tenth of RelocationDist, at most 1 m (dead reckoning drifts by a
    // few per cent of the distance in position and about a degree per metre in heading).
    double RelocationHalf() const;
    // Its half-width in heading: 3 degrees and three times the dead reckoning's heading drift over RelocationDist
    // (StepHeadingDrift), at most 15 degrees: on an outdoor log with steps of 2 m a step's heading
    // was 8 to 12 degrees off, and a box of 3 degrees and one drift missed it. Its 13 headings lie a sixth of the
    // half-width apart, which the polish refines; with the polish off the box's pose stands as found, and the box
    // keeps one drift (with three, a corridor log's p95 without the polish rose from 16.9 to 21.4 cm).
    double RelocationHalfAngle() const;
    // The distance (m) that sizes that box: the distance travelled blind; on a sparse scan at most the distance
    // driven since the map last placed the pose (placed_dist_). Outdoors the filter tracks blind for tens of metres
    // on scans the map explains in part, correcting each frame by its local match, so the distance blind says
    // nothing of the prediction's drift; on a dozen points a box of 1 m and 15 degrees held look-alikes weighing 0.45
    // to 0.8 (a heading 9 degrees off after a step of 0.6 m, positions 0.6 to 0.9 m off a prediction right to 5 cm).
    double RelocationDist() const;
    // Whether the frame's scan has fewer than kRecoveryMinPoints points: too few for the map matcher, the polish
    // (outdoors, on 12 and 13 points, it slid 0.36 m from a prediction 0.12 m off, and 24 m) and the recovery
    // search.
    bool SparseScan() const;
    // Whether a pose of weight `weight` on the frame's scan, `moved` metres from a prediction weighing
    // `prediction_weight`, is a local match: the scan has at least kSparseMatchMinPoints points, the pose
    // weighs at least PlacedWeight and more than the prediction by kLocalMatchGain and
    // kLocalMatchGainPerMetre of the move (the farther, the likelier a look-alike: along a corridor the
    // box's best lay 1 m from a prediction right to 2 cm, weighing 0.48 against its 0.28).
    bool LocalMatchTaken(double weight, double prediction_weight, double moved) const;
    // The weight from which a pose counts as placed by the map: half trust_weight_global, and trust_weight_global
    // on a sparse scan (outdoors the true pose weighed 0.5 to 0.9 on 10 to 24 points, its look-alikes 0.2 to 0.8).
    double PlacedWeight() const;
    static constexpr size_t kSparseMatchMinPoints = 10;
    static constexpr double kSparseAlongTolerance = 0.02;
    static constexpr double kLocalMatchGain = 0.15;
    static constexpr double kLocalMatchGainPerMetre = 0.1;
    // The way back when that search keeps failing: from the kRecoveryLostFrames-th blind frame in a row
    // whose pose weighs below half trust_weight_global, a search of a box around the dead-reckoned pose, at
    // least 1 m and 20 degrees and growing with the distance driven blind (its half-width at most half the map's larger
    // side and 1 m, as far as it grows below: a box of +-30 m after 300 m blind on the test hall's map of 36 m took a
    // wrong place on its grid 1.5 m apart), at 0.1 m (a twentieth of a wider box's half) and 2 degrees
    // (about 120 scan points, at most every fourth), spread over frames so that no frame holds the cycle
    // past its period: a frame weighs offsets until kRecoveryLookups scan points have been looked up (the weighing of
    // an offset that cannot beat the worst kept candidate stops early, and a block of offsets whose bound from the
    // pooled cell weights (likelihood_bounds_) cannot beat it is passed over, lookups of the pooled weights counted
    // too: both give the same candidates). Each frame
    // weighs its share of offsets from that frame's dead-reckoned pose and keeps the best few distinct ones; when the
    // box is done they are refined on the current scan and the map points (on the next frame when less than
    // kRecoveryRefineLookups of the frame's lookups are left),
    // and the best is taken when it weighs above trust_weight_global, 0.3 above the prediction and 0.1 (0.2 in a box
    // over 1 m) above every other candidate more than 0.5 m away (a corridor's positions along it, or another room's,
    // weigh alike: nothing is taken then). Outdoors, where the map explains a scan only in part, the right pose weighs
    // 0.45 to 0.6 and stands clear of every other candidate: the distance to the next distinct one decides, not the
    // weight alone. Otherwise the box grows by kRecoveryGrowth and the search starts again; once it would cover the
    // map it stops growing, says so once ("Localization recovery gave up"; again only after the filter tracked in
    // between) and searches on at that size. A frame of fewer than kRecoveryMinPoints scan points weighs nothing (a
    // box done on a dozen points fits anywhere and would only grow the box). A standby between frames of the search
    // leaves it as it was: standby follows the wheels and its resume tracks on from there, so the box's offsets still
    // correct the same dead reckoning (ended there, the test hall's carried robot came back 116 frames after instead of
    // 40, by way of a wrong place). True when it took a pose.
    bool RecoverAroundPrediction();
    void EndRecovery();
    // The candidates of a box, each refined on the frame's scan and the map points (a 5 x 5 x 7 grid 4 cm and half
    // a degree apart weighed on `grid_points`, then the map matcher), with their weights on the whole scan, best
    // first; the grid's lookups are added to `weighed`.
    std::vector<std::pair<double, Pose>> RefineRecoveryCandidates(std::vector<Pose> const& candidates,
                                                                  std::vector<point<double>> const& grid_points,
                                                                  long& weighed);
    // The recovery's take rule on refined candidates (see RecoverAroundPrediction; `wide`: from a box over 1 m):
    // takes the best, resets the particles there and resumes laser-odometry tracking. `unfixed` goes to the motion
    // check (TakenPoseReach); `what` names the candidates in the log line. True when it took the pose.
    // `box_half` is the half-width (m) of the box the candidates came from (TakenBoxFit).
    bool TakeRecoveryCandidate(std::vector<std::pair<double, Pose>> const& refined, bool wide, double unfixed,
                               double box_half, std::string const& what);
    // A box done without a take leaves its refined candidates to the next frame of the search with points enough: the
    // true pose, when among them, may weigh little on the scan of the frame the box ended on (outdoors 0.2 to 0.45,
    // where the map explains a scan only in part or on a few dozen points) and well on the next. That frame moves
    // them as the dead reckoning moved, refines them again with a quarter of its scan's points at most (counted in
    // its lookups, before its share of the next box; refined on the whole scan they took a third of the share, and
    // the test hall's carried robot came back 1 to 4 frames later) and applies the take rule to them; then they are
    // dropped. Once only: carried on over the frames of the next box, a look-alike among them got its chance on each
    // (the module's carried robot was then taken to a wrong place once and back after 78 frames instead of 20).
    void CarryRecoveryCandidates(std::vector<std::pair<double, Pose>> const& refined, bool wide);
    // That next frame's part: the carried candidates refined with the grid weighed on `sparse` (the points the box's
    // walk weighs), the lookups added to `weighed`, and the take rule. True when it took a pose.
    bool WeighCarriedCandidates(std::vector<point<double>> const& sparse, long& weighed);
    // The motion check of a tracking frame: a final pose (the tracking mode's, polished) farther from
    // the frame's reference than the wheel odometry and its noise allow is not taken. The reference is
    // the previous pose moved by the wheel odometry, within kJumpFloor plus twice the filter's motion
    // noise of the step (motion_noise_dist per metre, at least min_noise_dist_, at most max_noise_dist_)
    // and kJumpTurnFloor plus three times its heading noise (StepHeadingDrift at least), each plus what a handed-over
    // pose may be off (handover_unfixed_) until a frame's pose is taken; or the pose a relocation or
    // recovery took on the frame, within TakenPoseReach and kJumpTurnFloor (a search's take also as far as
    // TakenBoxFit allows). On a blind frame a pose inside the box the
    // relocation searched around the prediction is also taken when it is a local match against the reference
    // (LocalMatchTaken), within the same turn: the prediction there carries the drift of dead reckoning.
    // That box is centred on the prediction, half-width at most 1 m (RelocationHalf; round on a sparse scan,
    // SparseScan, as the relocation searched it); a pose outside it is
    // refused as any other. A refused pose leaves the frame on its reference, weighed on the scan and
    // marked low in confidence (PoseLowConfidence), with the particles around it; the next frames decide.
    // On the frame after a refused one (the wheels' reference, no search's take) a pose where the refused fit lies,
    // moved by the wheels (within the step's reach and turn), is also taken when the reference weighs PlacedWeight at
    // least (a lighter one is left to the recovery search) and the pose is a local match against it
    // (LocalMatchTaken) within kJumpFloor plus twice the noise of the drive since the map last placed the pose
    // (placed_dist_; the noise at most max_noise_dist_): each refusal put the frame back on a reference that rests on
    // the wheels alone since then. A wheel slip of 0.4 m in one frame left a reference weighing 0.72 against the true
    // pose's 1.0, and the map's fit was refused on every frame for 166 frames of a hall drive.
    // Skipped while the wheels slip or hop.
    void CheckFrameMotion(Pose const& by_wheels, Pose const& wheel_motion);
    // The last frame's pose was refused by the motion check and is the reference pose instead.
    bool PoseLowConfidence() const { return low_confidence_; }
    // The heading drift of the wheels' dead reckoning over a step of `dist` metres driven, turn or no turn: about a
    // degree a metre (the relocation around the prediction searches three of it, RelocationHalfAngle). On an outdoor
    // log with steps of 2 m the heading of a step was 8 to 12 degrees off, beyond the check's 10.25 degrees for a
    // straight step without it.
    static double StepHeadingDrift(double dist) { return 0.0174532925199433 * dist; }
    static constexpr double kJumpFloor = 0.15;                          // m
    static constexpr double kJumpTurnFloor = 8.0 * 0.0174532925199433;  // 8 degrees
    // How far the final pose of a frame on which a search took a pose may lie from that pose: kJumpFloor plus
    // what the search left open of its position. A relocation that kept the prediction's position along a
    // corridor leaves that position as open as the prediction's, the half-width of its box; the recovery search
    // weighs its box on a grid a step apart and refines only near the grid's best offsets, so its pose may lie up
    // to a step from the best fit. The polish fits the taken pose to the map points from there.
    static double TakenPoseReach(double unfixed) { return kJumpFloor + std::max(0.0, unfixed); }
    // Whether the frame's final pose, `moved` metres and `turned` radians from the pose a search took on the frame,
    // is a better fit of that search's own box: it weighs more than the taken pose, lies within the box's half-width
    // of it and within kJumpTurnFloor. The recovery box weighed its offsets on a quarter of the scan's points at
    // most and refined only close to its best few, so on a sparse scan its pose may lie well off the fit of the
    // whole scan (outdoors, on 42 points, 0.55 to 0.7 m off a fit 3 cm from the true pose, weighing 0.79 against
    // 0.50 to 0.58); a pose of the box that weighs more than the one it took is the one a finer grid over it would
    // have taken. The candidates a box leaves to the next frame carry that box. The same holds for the relocation
    // around the prediction (its box on a grid a sixth of its half-width apart, on every second point) when it
    // matched the pose both ways; one that kept the position along a corridor leaves it to TakenPoseReach.
    bool TakenBoxFit(double moved, double turned) const;
    // True while blind tracking follows a pose the scan no longer fits (its map weight below
    // trust_weight_global): the reported pose is dead reckoning and may be wrong.
    bool PoseLost() const { return pose_lost_; }
    void ChooseFromPfAndOdom();
    void DetectSlipping();
    void SetStandby();
    void SetStandbyResume();
    void SetStopButton(bool pressed);

    // ---- global localization and relocation -----------------------------------------------------
    // Starts a relocation and enters GLOBAL_LOCALIZATION. cov all within 0.1 of -1: an exact pose, 200
    // particles within +-8 noise floors, applied on the next processed frame. cov[0] < 0: laser range
    // -cov[0] over the bearings cov[1]..cov[2] degrees (reversed or empty: -90..90), box +-0.4 m and
    // +-30 degrees. Otherwise a box of +-|cov[0]| m and +-|cov[2]| rad. Boxes get 400 particles per m^2
    // and degree, at most 50,000.
    void RelocPose(RobotPoseWithCov const& pose);
    // One cycle: move, weigh, resample; succeeds after six agreeing cycles in a row (cloud and best
    // particle within 0.3 m and 20 degrees, at most 999 particles, map weight above the threshold).
    void GlobalLocalization();
    std::vector<point<double>> LaserFilterGlobal(std::vector<point<double>> const& points) const;
    void ComputePoseWeight(std::vector<Pose> const& poses, std::vector<double>& weights) const;
    void GaussianWeight(std::vector<Pose> const& poses, Pose const& center, std::vector<double>& weights) const;

    // ---- motion noise, resampling, propagation --------------------------------------------------
    void CalculatePerFrameNoise(LaserFrameBuffer const& cur, LaserFrameBuffer const& prev);
    void CalculateLaserOdomNoise(bool variety, Pose& noise);
    void CalculateGlobalPoseNoise();
    void PFResample(std::vector<double> const& weights, bool accumulate, int factor);
    void PFMove(Pose const& motion, Pose const& noise);

    // ---- diagnosis and debug views --------------------------------------------------------------
    bool LocalizationDoctor();
    void ShowMcl();
    void ShowLaserSegs();

    // ---- map set-up -----------------------------------------------------------------------------
    bool SetMap(GridMapProb const& prob);
    bool SetTrustMap(GridMapTrust const& trust);
    template <typename T>
    void SetMap(std::vector<T> const& points, GridMapProb const& prob, GridMapTrust const& trust);

    // ---- pose optimisation and vision -----------------------------------------------------------
    // Grid-map match from the frame's pose; replaces pose and weight only when the match stays within
    // 0.15 m and 6 degrees and weighs enough (only the offset across a corridor without variety).
    // Skipped when allow_skip and the weight already exceeds skip_pose_optimize.
    void PoseOptimize(LaserFrameBuffer& frame, bool allow_skip);
    // With map_polish_: the frame's pose, once localized and tracking (not on the frame that takes a
    // handed-over exact pose, nor on a sparse scan: SparseScan), fitted to convergence on the map
    // points (point-to-point ICP, pairs from 0.5 m down) from two starts, the filter's pose and the
    // previous pose moved by the wheel odometry (only after a tracked frame with no relocation since,
    // within 1 m and 20 degrees of the first, and not where polishStartsShareABasin). The fit with the
    // higher map weight is taken, weight included, when that weight is at least the filter pose's; the
    // next frame's motion starts from it. On a scan whose points lie on one line with no opening in it
    // (onOneUnbrokenLine) or on two parallel ones (onTwoParallelLines) each fit keeps its start's position along
    // them (fitAcrossOnly).
    void PolishPose();
    // The ICP over the matcher's map points that PolishPose fits on (its k-d tree and buckets), built
    // again from the current matcher; none without one or with fewer than 5 points. Map set-up calls
    // it when polish is on, so that the first polished frame does not pay for an index of the whole map.
    void BuildPolishIndex();
    // Asks the attached camera localizer for one vision and one line weight per particle; resamples by
    // them when they pass their thresholds. True only when the vision weights were used; false without
    // a provider or when it throws (logged).
    bool visionLocalization(long const& stamp);

    common::CommonLogFunctions log_;
    tagRobotLocalizationParams* params_{nullptr};
    GridMapProb map_prob_;
    GridMapTrust map_trust_;
    // The most a scan point can add to a weight on this trust map (its largest trust; set by SetTrustMap):
    // lets a search stop weighing a pose that cannot beat its best.
    double cell_weight_max_{0.0};
    // Max-pooled cell weights of the two maps: bounds of whole blocks of the recovery search's poses, so that a
    // block that cannot beat what the search holds is passed over, and the blocks of cells that weigh nothing,
    // whose cells both searches around the prediction then do not read (built by SetTrustMap, dropped by SetMap;
    // LikelihoodBoundsOfMap builds them where a map came without its trust grid after it).
    LikelihoodBounds likelihood_bounds_;
    LikelihoodBounds const& LikelihoodBoundsOfMap();
    ObserverModelSegs observer_;
    bool map_ready_{false};
    bool trust_map_ready_{false};
    std::unique_ptr<MatchMap> match_map_;
    // Polishing every tracked pose on the map points (PolishPose), on by default. Off, the filter's pose is the pose
    // optimisation's single linearised step; on, the filter holds its track on frames 1 to 2 m apart
    // with a degree of heading noise per metre, where that step corrects only part of a 10 to 20 cm
    // prior offset. The ICP over the map points is built with the map (BuildPolishIndex), or on the first
    // polish when polish was off then.
    // SetParams takes it from the parameters' "map_polish".
    bool map_polish_{true};
    std::unique_ptr<SimpleIcp> polish_icp_;
    // How far a relocation around the prediction may move the pose before the map matcher must confirm
    // it, keeping only the offset across a corridor (m).
    static constexpr double kRelocationAlongLimit = 0.1;
    // The previous frame was tracked and polished, with no relocation since: its pose moved by the
    // wheel odometry is a start for this frame's polish.
    bool polish_from_previous_{false};
    LaserFrameBuffer cur_frame_;
    LaserFrameBuffer prev_frame_;
    // The merged scan points of the current frame (copied per frame so that a laser-range relocation
    // can restrict them without touching the frame).
    std::vector<point<double>> cur_points_;
    // ComputePoseWeight(pose) of the last few poses weighed on cur_points_ during a tracking frame:
    // open from the frame's points being set until ProcessFrame returns (where nothing changes the
    // points), closed otherwise. The polish's start is mostly a pose the frame has weighed already.
    struct PoseWeightMemo {
        static constexpr size_t kSize = 4;
        bool open{false};
        size_t used{0};
        size_t next{0};
        Pose pose[kSize];
        double weight[kSize]{};
    };
    mutable PoseWeightMemo pose_weight_memo_;
    Pose odom_motion_;
    Pose motion_noise_;
    std::vector<double> weights_;
    bool global_loc_done_{false};
    bool pf_init_ok_{false};
    int loop_cnt_{0};
    bool consist_{true};
    double mean_inlier_ratio_{0.0};
    int trust_{0};
    eLocalState cur_state_{GLOBAL_LOCALIZATION};
    eLocalState last_state_{GLOBAL_LOCALIZATION};
    int state_cnt_{0};
    double line_max_weight_{0.0};
    bool laser_cloud_variety_{false};
    bool coarse_ok_{false};
    bool per_step_ok_{false};
    bool cloud_ok_{false};
    bool laser_odom_init_ok_{false};
    Pose standby_odom_pose_;
    std::shared_ptr<VisualWeightProvider> topcam_localizer_;
    int consist_cnt_thres_{4};
    Pose cur_laser_odom_pose_;
    Pose laser_odom_origin_;
    Pose last_laser_odom_pose_;
    Pose laser_odom_motion_;
    Pose laser_odom_noise_;
    Pose pf_motion_;
    Pose pf_noise_;
    Pose map_origin_pose_;
    Pose set_pose_;
    bool set_pose_flag_{false};
    bool init_ok_logged_{false};
    std::string time_str_;
    int global_consist_cnt_thres_{5};
    double min_noise_dist_{0.02};
    double max_noise_dist_{0.5};
    double min_noise_angle_{0.01308996938995725};
    double max_noise_angle_{0.17453292519943};
    // The accepted y_noise_scale (SetParams refuses 0 and non-finite values; 1.5 until one is given).
    double y_noise_scale_{1.5};
    int abnormal_cnt_{0};
    int backnormal_cnt_{0};
    bool odom_slipping_{false};
    int tracking_particle_num_{250};
    int global_particle_num_{30000};
    bool line_work_{false};
    double global_noise_dist_{0.4};
    double global_noise_angle_{0.52359877559829};
    double reloc_laser_range_{0.0};
    double reloc_angle_min_{0.0};
    double reloc_angle_max_{0.0};
    bool reloc_use_laser_range_{false};
    Pose standby_global_pose_;
    bool standby_global_pose_flag_{false};
    // Consecutive consistent blind-tracking evaluations, and consecutive agreeing global cycles.
    int back_to_seen_{0};
    int consist_cnt_{0};
    // Metres travelled in BLIND_TRACKING since tracking was lost; sizes the recovery search box.
    double blind_dist_{0.0};
    // Metres driven since the map last placed the pose: since the last tracking frame with kSparseMatchMinPoints
    // scan points at least whose final pose, not refused by the motion check, weighs PlacedWeight at least, or the
    // last frame of global localization or of standby that took a pose given by the owner (standby_global_pose_); a
    // standby frame without one follows the wheels alone (RelocationDist). The wheels' steps are summed.
    double placed_dist_{0.0};
    bool pose_lost_{false};
    // The motion check's reference when a relocation or recovery took a pose on the current frame, and how far
    // the frame's final pose may lie from it (TakenPoseReach).
    bool motion_reference_set_{false};
    Pose motion_reference_;
    double motion_reference_reach_{kJumpFloor};
    // How far (m, rad) a handed-over exact pose may be off by the motion since it was valid: the wheels' step over
    // the frame that took it (an operator or the fleet sets the pose of a moment before while the robot drives), at
    // most max_noise_dist_ and max_noise_angle_. The motion check allows it beside the step's own noise until it takes
    // a frame's pose (by any of its rules).
    double handover_unfixed_{0.0};
    double handover_unturned_{0.0};
    // The box of the search that took the pose on the frame (half-width, m; 0 where TakenBoxFit does not apply) and
    // the taken pose's weight.
    double taken_box_half_{0.0};
    double taken_box_weight_{0.0};
    // Makes a pose a search took the motion check's reference; `unfixed` is how far (m) the search left its
    // position open (TakenPoseReach).
    void SetMotionReference(Pose const& taken, double unfixed);
    // The box the relocation around the prediction searched on the current frame (centre, half-width).
    bool relocation_box_set_{false};
    Pose relocation_center_;
    double relocation_box_half_{0.0};
    bool low_confidence_{false};
    int motion_refusals_{0};
    // The last processed frame's fit that the motion check refused (its final pose before it went back to the
    // reference), while that frame was the last one checked; and the poses taken after refusals.
    bool refused_fit_set_{false};
    Pose refused_fit_;
    int refusals_overturned_{0};
    int blind_recoveries_{0};
    int local_matches_{0};  // frames whose pose is the relocation's local match (RelocateAroundPrediction)
    // The recovery search (RecoverAroundPrediction): blind frames in a row under the trust weight, the
    // box, the next offset of the box to weigh, the best distinct offsets so far (weight, offset from
    // the dead-reckoned pose), whether the box stopped growing, and the poses it took.
    static constexpr int kRecoveryLostFrames = 3;
    // Scan points a frame needs for the search to weigh its share of the box on it.
    static constexpr size_t kRecoveryMinPoints = 40;
    // How much a box that took no pose grows for the next (half-widths in position and heading).
    static constexpr double kRecoveryGrowth = 1.5;
    // Scan-point lookups a frame of the search makes (a lookup in a map of tens of millions of cells misses the
    // cache; on the campus map of 26 million cells the frames of the search take 20 to 30 ms, the refinement's
    // included). Not fewer: with 2 million a frame (and the blocks below passed over), the robot carried round
    // the test hall's corner while every return lay 18 cm off the walls was never found again (its box of +-3.4 m,
    // weighed over 16 frames on scans its true pose fitted at 0.49 to 0.58, took nothing; with 3 million it is
    // taken after 26 frames), and
    // what the refinement of the candidates needs of them (it looks up about 0.3-1.1 million points and runs
    // the map matcher up to 40 times).
    static constexpr long kRecoveryLookups = 3000000;
    static constexpr long kRecoveryRefineLookups = 1000000;
    // Whether the recovery walk passes over blocks of offsets whose bound cannot beat the kept candidates. Each
    // box keeps the same candidates either way, but with the blocks passed over a frame walks farther, so a box
    // ends on another frame and is weighed on other scans. Measured on the campus over eight odometry noise seeds:
    // with it the per-frame p99 fell from 32-37 to 23-32 ms, but the frames over 30 cm rose from 377 to 486 and two
    // runs stayed off for 56 and 91 frames in a row (17 and 18 without). Off until a box's take no longer hangs on
    // the frames it is weighed on.
    static constexpr bool kRecoveryBlockBounds = false;
    long recovery_frame_lookups_{0};  // scan-point lookups of the search on the latest frame, refinement included
    int lost_frames_{0};
    bool recovery_active_{false};
    double recovery_half_{0.0};
    double recovery_half_angle_{0.0};
    long recovery_next_{0};
    std::vector<std::pair<double, Pose>> recovery_best_;
    Pose recovery_anchor_;
    // The last finished box's candidates (CarryRecoveryCandidates), whether that box was over 1 m, its half-width,
    // and the laser odometry's pose when they were last refined.
    std::vector<Pose> recovery_carried_;
    bool recovery_carried_wide_{false};
    double recovery_carried_half_{0.0};
    Pose recovery_carried_odometry_;
    bool recovery_gave_up_{false};
    int recoveries_{0};
    // Folder of the localization video of ShowMcl (fixed by its first call in the process).
    std::string video_root_{"../log"};

private:
    void log(common::LogLevel level, std::string const& text) const;
    bool cur_laser_variety() const { return cur_frame_.laser_frame.variety; }
    // Whether a line of this level is worth formatting (see common::logEnabled).
    bool logs(common::LogLevel level) const { return common::logEnabled(log_, level); }
    // Map set-up steps shared by both point types: before the tree (log line, observer, new matcher,
    // timer) and after it (messages and the two map images).
    void beginMapInit();
    void finishMapInit(bool built);
};

template <typename T>
void MonteCarloLocalization::SetMap(std::vector<T> const& points, GridMapProb const& prob, GridMapTrust const& trust) {
    SetMap(prob);
    SetTrustMap(trust);
    beginMapInit();
    bool const built = match_map_->BuildTree(points);
    finishMapInit(built);
}

YQ_ALGO_FILTER_END
