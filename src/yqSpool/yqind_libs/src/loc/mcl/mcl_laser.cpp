/*
 * Keeps a robot's pose on a grid map by combining a particle filter, a laser-odometry stage and a
 * match against map points. processFrame runs the cycle under the mutex: it predicts the pose from
 * the odometry, applies a waiting relocalization request, then either settles after a set pose,
 * searches globally or tracks, and ends by making the frame the previous one. Tracking moves
 * between laser odometry from a reference pose, particle pose tracking, and blind tracking for
 * when the particles disagree with the map. The weighing and optimisation helpers share
 * odom_scan_, which feedLaserOdom or a stage restart must refresh first. Maps come before init(),
 * and the map before the map points.
 */
#include "loc/mcl/mcl_laser.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>
#include <limits>
#include <sstream>

#include "basic/logger.h"
#include "loc/nav_helpers.h"
#include "loc/slam/coarse_match.h"
#include "loc/slam/points_filter.h"
#include "loc/slam/ray_tracing.h"
#include "loc/utils_loc.h"
#include "nav/map_convert.h"

namespace yqind_libs {

namespace {

constexpr double kMclPi = 3.141592653589793;

double mclPositionNorm(RobotPose const& p) { return std::hypot(p.x, p.y); }

// v brought into [lo, hi]; unchanged when lo > hi.
double mclClamp(double v, double lo, double hi) {
    if (lo > hi) return v;
    return std::min(std::max(v, lo), hi);
}

// The blind pose takes the field-weighed particles' mean only within these.
constexpr double kMclBlindMeanMaxDist = 1.0;
constexpr double kMclBlindMeanMinWeight = 0.15;

bool mclFinitePose(RobotPose const& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.theta); }

// An endpoint's term of blind tracking's field weight for the field value g: the log of the value with
// a floor for endpoints far from any map point (unmapped objects, glass), so one such point costs a
// bounded amount rather than vetoing the pose. Kept per cell when the field is built.
constexpr double kMclFieldHit = 0.9;
// For g = 1 the term is log(1.0) = 0 and for g = 0 it is log(0.1), about -2.3, so with g between 0
// and 1 one endpoint can cost a particle no more than 2.3.
double mclFieldLog(double g) { return std::log(kMclFieldHit * g + (1.0 - kMclFieldHit)); }

}  // namespace

MonteCarloLocalizationLaser::MonteCarloLocalizationLaser(std::unique_ptr<LaserOdometryStage> laser_odom)
    : segs_observer_(prob_map_, trust_map_), laser_odom_(std::move(laser_odom)) {
    // A null stage is replaced here because the rest of the code dereferences laser_odom_ without
    // a check.
    if (!laser_odom_) laser_odom_ = std::make_unique<ScanOdometryStage>();
}

MonteCarloLocalizationLaser::~MonteCarloLocalizationLaser() = default;

// Needs the map and returns false without it. initialized_ takes the particle filter's own result,
// so if pf_.init() fails the next frame's check runs this again.
bool MonteCarloLocalizationLaser::init() {
    if (!map_loaded_) return false;
    // The particles' domain is the map's rectangle with the full circle of headings. An origin x
    // of -10 with 400 cells of 0.05 m gives x from -10 to 10.
    RobotPose const lo(prob_map_.originX, prob_map_.originY, -kMclPi);
    RobotPose const hi(prob_map_.originX + prob_map_.width * prob_map_.resolution,
                       prob_map_.originY + prob_map_.height * prob_map_.resolution, kMclPi);
    pf_.setParticleDomain(lo, hi);
    pf_.setInitParticleNum(2000);
    pf_.setSampleNum(global_max_particle_num_, param_.min_particle_num);
    // A seed of zero or less leaves the filter's own seeding untouched; a positive one is handed
    // over before pf_.init() runs.
    if (param_.particle_seed > 0) pf_.setRandomSeed(static_cast<uint32_t>(param_.particle_seed));
    initialized_ = pf_.init();

    // The observer's settings are copied at this moment, so the trust map has to be given before
    // init() for this line to turn it on.
    segs_observer_.use_trust_ = trust_map_loaded_;
    segs_observer_.seg_weight_thres_ = param_.seg_weight_thres;
    segs_observer_.min_seg_num_ = param_.min_seg_num;
    segs_observer_.min_seg_variety_ = param_.min_seg_variety;
    segs_observer_.max_keep_len_ = param_.max_keep_len;
    segs_observer_.laser2line_.minPoints = param_.min_split_point;
    segs_observer_.laser2line_.splitDistance = param_.dist_thres;
    segs_observer_.laser2line_.maxGap = param_.max_neighbor_dist;
    segs_observer_.laser2line_.minLength = param_.min_keep_len;
    laser_odom_->configure(param_);
    return true;
}

// Takes a copy and rebuilds nothing. The matcher is created from prob_map_ in setMapPoint, so a
// new map has to be followed by its map points.
void MonteCarloLocalizationLaser::setMap(GridMapProb const& map) {
    prob_map_ = map;
    map_loaded_ = true;
}

void MonteCarloLocalizationLaser::setTrustMap(GridMapTrust const& map) {
    trust_map_ = map;
    trust_map_loaded_ = true;
}

void MonteCarloLocalizationLaser::setMapPoint(PointList const& points) {
    blind_field_points_ = points;
    // The old field and matcher go first, so a failed load leaves no matching against the previous
    // map's points. The cleared flag makes the next blind frame that weighs on the field build it
    // anew; a shared field must therefore be handed over after this call.
    blind_field_.reset();
    blind_field_built_ = false;
    match2map_.reset();
    // The processor's start hands an empty list before any map is given: no matcher, and nothing to
    // warn about yet. An empty or unusable list after a map warns as any failed load.
    if (points.empty() && !map_points_given_) return;
    map_points_given_ = true;
    auto matcher = std::make_unique<Match2Map>(prob_map_, trust_map_);
    if (!matcher->init(points, trust_map_loaded_)) {
        coutWarn("MCL", " map load failed");
        return;
    }
    // The matcher is kept only once its init has succeeded, so poseOptimize finds either null, and
    // does nothing, or a matcher that is ready.
    match2map_ = std::move(matcher);
}

std::string MonteCarloLocalizationLaser::timeOfDay(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto const since = time.time_since_epoch();
    long long const ms_total = duration_cast<milliseconds>(since).count();
    // The second modulo brings times before the epoch into the day: -1 ms becomes 86399999,
    // printed as 23:59:59.999. No time-zone offset is applied.
    long long const day_ms = ((ms_total % 86400000LL) + 86400000LL) % 86400000LL;
    char text[16];
    // A value of 3723004 ms prints as 01:02:03.004. That is 12 characters and the terminator,
    // which fit the 16-byte buffer.
    std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld.%03lld", day_ms / 3600000, (day_ms / 60000) % 60,
                  (day_ms / 1000) % 60, day_ms % 1000);
    return text;
}

RobotPose MonteCarloLocalizationLaser::getCurrentPose() {
    // processFrame holds this mutex for a whole frame, so a reader waits for the finished pose
    // instead of seeing a prediction or a half-corrected one.
    std::lock_guard<std::mutex> lock(mutex_);
    return cur_frame_.pose;
}

// Pose and weight are read under separate locks, so a frame may finish between the two calls and
// the values then belong to different frames.
double MonteCarloLocalizationLaser::getCurrentPoseWeight() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cur_frame_.weight;
}

// ---- shared operations ----

double MonteCarloLocalizationLaser::computePoseWeight(RobotPose const& pose, PointList const& scan) const {
    if (trust_map_loaded_) return computeLikelihoodHeuristicW(prob_map_, trust_map_, scan, pose);
    return computeLikelihoodHeuristic(prob_map_, scan, pose);
}

// Weighs against the stage's downsampled scan. It has to be refreshed in the same frame before
// this is called, or the pose is judged by an earlier frame's scan.
double MonteCarloLocalizationLaser::computePoseWeight(RobotPose const& pose) const {
    return computePoseWeight(pose, odom_scan_);
}

void MonteCarloLocalizationLaser::computePoseWeight(std::vector<RobotPose> const& poses,
                                                    std::vector<double>& weights) const {
    // Unlike the single-pose overload, this one weighs the frame's own points and not odom_scan_.
    // The result has one weight per pose, in the same order.
    weights.resize(poses.size());
    for (size_t i = 0; i < poses.size(); ++i) weights[i] = computePoseWeight(poses[i], cur_frame_.points);
}

double MonteCarloLocalizationLaser::computePoseWeightWithSegs(bool& structure, RobotPose const& pose) const {
    // The observer works on the scan processFrame gave it through setLaserScan, so no scan is
    // passed here.
    return segs_observer_.computePoseWeightWithSegs(structure, pose);
}

bool MonteCarloLocalizationLaser::conflict(RobotPose const& a, RobotPose const& b, double distance,
                                           double angle) const {
    // The difference is normalized so that headings of 179 and -179 degrees count as 2 degrees
    // apart. A NaN compares false in both tests and would pass as no conflict, hence the
    // mclFinitePose checks on the matched pose and the blind mean. A difference exactly at a limit
    // is no conflict.
    if (std::fabs(normalize(a.theta - b.theta)) > angle) return true;
    return std::hypot(a.x - b.x, a.y - b.y) > distance;
}

void MonteCarloLocalizationLaser::PFMove(RobotPose const& motion, RobotPose const& noise) {
    pf_.particlePropogation(motion, noise);
}

void MonteCarloLocalizationLaser::PFResample(std::vector<double> const& weights, bool multiply, int k) {
    // The global search multiplies, so evidence gathers over frames; tracking and vision replace,
    // so each frame is judged alone. The weights must match the filter's current particles one to
    // one, and after the resampling they no longer do, so callers fetch the particles again.
    if (multiply)
        pf_.addParticleWeight(weights);
    else
        pf_.setParticleWeight(weights);
    pf_.particleResample(k);
}

void MonteCarloLocalizationLaser::feedLaserOdom() {
    PointList const* feed = &cur_frame_.odom_points;
    PointList filtered;
    // The filters place the scan on the map with cur_frame_.pose, so the predicted pose has to be
    // set before this method is called.
    if (param_.filter_laser_odom_scan) {
        filtered = unstable_map_loaded_ ? laserFilterByMap(cur_frame_.odom_points, cur_frame_.pose, unstable_map_)
                                        : laserFilterFront(cur_frame_.odom_points, cur_frame_.pose, prob_map_,
                                                           laser_front_center_, 7.0, 20.0);
        size_t const removed = cur_frame_.odom_points.size() - filtered.size();
        // A small scan that would lose nearly everything is fed whole: with 400 points and 360
        // removed, all 400 go in. With 600 points and 400 removed, the 200 left are used.
        if (removed <= 350 || cur_frame_.odom_points.size() >= 500) feed = &filtered;
    }
    laser_odom_->setLaserFrame(*feed, cur_frame_.odom_pose, scan_variety_, time_str_);
    LaserOdomOutput const& out = laser_odom_->output();
    if (!out.odom_valid) coutWarn("---", "ODOM SLIP !!");
    cur_laser_odom_pose_ = out.corrected_pose;
    laser_odom_variety_ = out.variety;
    laser_odom_residual_ = out.residual;
    // From here on the pose weights and the map match of this frame use this scan, which is why
    // callers feed the stage before they weigh a pose.
    odom_scan_ = out.scan_ds;
}

void MonteCarloLocalizationLaser::enterLaserOdom() {
    // The two poses form a pair for one instant: later frames report ref_pose_ plus the laser
    // odometry's motion since prev_laser_odom_pose_. With a reference of (10, 5, 0) and laser
    // odometry going from (2, 0, 0) to (3, 0, 0), the pose is (11, 5, 0). The frame's pose and
    // weight must therefore be final before this call.
    prev_laser_odom_pose_ = cur_laser_odom_pose_;
    ref_pose_ = cur_frame_.pose;
    // A good weight at entry lets later frames stay in this state on a low likelihood weight;
    // otherwise they must keep reaching the segment threshold.
    init_weight_good_ = param_.initial_laser_odom_weight_thres <= cur_frame_.weight;
    state_ = LASER_ODOM;
    state_cnt_ = 1;
    laser_odom_->clearWindows();
}

// ---- frame cycle ----

bool MonteCarloLocalizationLaser::preSantiCheck() {
    if (!initialized_ && !init()) return false;
    // On an empty scan prev_frame_ is left as it was, so the next frame's odometry difference
    // covers both steps and no motion is lost.
    if (cur_frame_.points.empty()) return false;
    // The first frame with points has nothing to be compared with and just becomes the previous
    // frame.
    if (prev_frame_.points.empty()) {
        prev_frame_ = cur_frame_;
        return false;
    }
    return true;
}

void MonteCarloLocalizationLaser::processFrame(LaserFrameBuffer const& frame,
                                               std::chrono::system_clock::time_point time) {
    std::lock_guard<std::mutex> lock(mutex_);
    time_str_ = timeOfDay(time);
    cur_frame_ = frame;
    ++localize_circle_;

    // Points with a non-finite coordinate would poison every weight: dropped here, with one line.
    auto dropNonFinite = [](PointList& list) {
        size_t const before = list.size();
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](point<double> const& p) { return !std::isfinite(p.x) || !std::isfinite(p.y); }),
                   list.end());
        return before != list.size();
    };
    // The single | makes both calls run. With || the odometry points would go uncleaned whenever
    // the first list had dropped something.
    bool const dropped = dropNonFinite(cur_frame_.points) | dropNonFinite(cur_frame_.odom_points);
    if (dropped) coutWarn("MCL", " scan points that are not numbers dropped");
    if (!mclFinitePose(cur_frame_.odom_pose)) {
        coutWarn("MCL", " odometry pose is not a number, frame dropped");
        // Readers keep getting the last finished pose, and since prev_frame_ is unchanged the next
        // good frame's motion spans the gap.
        cur_frame_ = prev_frame_;
        return;
    }

    scan_variety_ = segs_observer_.setLaserScan(cur_frame_.points);
    // The motion is expressed in the previous frame's robot frame. Odometry going from (1, 0, 90
    // degrees) to (1, 2, 90 degrees) is 2 m forward, which takes a map pose of (5, 5, 0) to (7, 5,
    // 0).
    odom_motion_ = absoluteDifference(cur_frame_.odom_pose, prev_frame_.odom_pose);
    cur_frame_.pose = absoluteSum(prev_frame_.pose, odom_motion_);
    if (!preSantiCheck()) return;

    // A request is taken up after the checks above, so a dropped frame or an empty scan leaves it
    // waiting in the buffer. It also zeroes odom_motion_, which the branches below go on to use.
    resetParticle();

    // For eight frames after set_pose_cnt is zeroed the laser odometry is restarted on every frame
    // and the particles are neither moved nor weighed.
    if (set_pose_cnt < 8) {
        ++set_pose_cnt;
        if (mclPositionNorm(odom_motion_) > param_.reinit_jump_dist ||
            std::fabs(odom_motion_.theta) > param_.reinit_jump_angle) {
            // A step beyond the limits is treated as a jump of the odometry itself, not as travel,
            // so the robot stays at the previous pose.
            odom_motion_ = RobotPose();
            cur_frame_.pose = absoluteSum(prev_frame_.pose, odom_motion_);
        }
        // The stage is restarted with the odometry pose as its corrected pose.
        // cur_laser_odom_pose_ has to hold the same value, because enterLaserOdom below takes it
        // as the start of the laser odometry's motion.
        cur_laser_odom_pose_ = cur_frame_.odom_pose;
        laser_odom_->init(cur_frame_.points, cur_frame_.odom_pose, cur_frame_.odom_pose, time_str_);
        odom_scan_ = laser_odom_->output().scan_ds;
        // These frames report the motion pose with no correction at all; on frames far apart the
        // odometry's error grows past what the later steps can pull back. The map match refines the
        // pose here too (under the optimisation's own rules), before it becomes the reference.
        if (reinit_map_polish_) {
            cur_frame_.weight = computePoseWeight(cur_frame_.pose);
            poseOptimize(cur_frame_, true);
        }
        enterLaserOdom();
    } else if (!global_loc_done_) {
        // The segments were already taken from the full scan above, so this thinning affects the
        // point-based weights and checks and not the segment weights.
        cur_frame_.points = uniformDownsample(cur_frame_.points, 0.05);
        if (set_pose_pending_) {
            // Comes first because it refreshes odom_scan_ for the weighing and the map match, and
            // cur_laser_odom_pose_ for enterLaserOdom.
            feedLaserOdom();
            cur_frame_.pose = reloc_pose_;
            cur_frame_.weight = computePoseWeight(cur_frame_.pose);
            set_pose_pending_ = false;
            // Sends the next eight frames through the settling branch above.
            set_pose_cnt = 0;
            // With false the match is tried even when the requested pose already weighs well.
            poseOptimize(cur_frame_, false);
            global_loc_done_ = true;
            pf_.setSampleNum(tracking_max_particle_num_, param_.min_particle_num);
            enterLaserOdom();
        } else {
            // On a jump the particles are not carried along: they stay where they are and are
            // spread by the noise alone.
            if (mclPositionNorm(odom_motion_) > param_.global_jump_dist ||
                std::fabs(odom_motion_.theta) > param_.global_jump_angle)
                odom_motion_ = RobotPose();
            cur_frame_.weight = computePoseWeight(cur_frame_.pose, cur_frame_.points);
            caculateGlobalLocalizationNoise();
            globalLocalization();
        }
    } else {
        // Kept because odom_motion_ is overwritten by the laser odometry's motion two lines on,
        // while the wheel comparison and the laser-odometry noise still need the wheels' own.
        raw_odom_motion_ = odom_motion_;
        feedLaserOdom();
        odom_motion_ = laser_odom_->output().cur_motion;
        bool const unregistered =
            unregistered_wheel_translation_ && laser_odom_->output().residual < 0 && !laser_odom_->output().variety;
        if (unregistered) {
            // No registration was accepted and the scan does not pin every direction (a corridor): the
            // laser odometry's translation came from its coarse search, which slides along the corridor.
            // The wheels' translation is taken, the laser odometry's heading kept.
            odom_motion_.x = raw_odom_motion_.x;
            odom_motion_.y = raw_odom_motion_.y;
        }
        cur_frame_.pose = absoluteSum(prev_frame_.pose, odom_motion_);
        cur_frame_.weight = computePoseWeight(cur_frame_.pose);
        // Must follow the weighing above, since it compares with cur_frame_.weight. When the
        // wheels win, it has already replaced odom_motion_, the pose and the weight.
        bool const wheel_taken = wheelMotionFitsBetter(absoluteSum(prev_frame_.pose, raw_odom_motion_));
        // Below 0.1 mm and 0.01 degrees the state and the particles are left alone; otherwise a
        // parked robot's cloud would be given noise and resampled on every frame.
        bool const standing = mclPositionNorm(odom_motion_) < 1e-4 && std::fabs(odom_motion_.theta) < deg2rad(0.01);
        if (!standing) {
            if (state_ == LASER_ODOM) {
                // The pose is rebuilt from the reference each frame instead of adding up steps, so
                // it follows the laser odometry's corrected pose, corrections to earlier frames
                // included.
                laser_odom_motion_ = absoluteDifference(cur_laser_odom_pose_, prev_laser_odom_pose_);
                cur_frame_.pose = absoluteSum(ref_pose_, laser_odom_motion_);
                if (wheel_taken || unregistered) {
                    // The laser odometry's motion of this frame was replaced (above): the pose takes the
                    // frame's motion from the last frame, and the particles (resting at the reference)
                    // are moved there.
                    cur_frame_.pose = absoluteSum(prev_frame_.pose, odom_motion_);
                    laser_odom_motion_ = absoluteDifference(cur_frame_.pose, ref_pose_);
                }
                bool structure = false;
                double const s = computePoseWeightWithSegs(structure, cur_frame_.pose);
                double const w = computePoseWeight(cur_frame_.pose);
                cur_frame_.weight = w;
                map_consistent_ = s >= param_.consist_thres;
                // The state is kept only when all of these hold: the laser odometry's own motion
                // was used, the distance and angle since the reference are within limits, a
                // registration was accepted, the scan constrains the pose, and the segments report
                // structure. One failing condition hands the frame to the particles.
                bool leave = true;
                if (!wheel_taken && mclPositionNorm(laser_odom_motion_) <= param_.laser_odom_dist &&
                    std::fabs(laser_odom_motion_.theta) <= param_.laser_odom_angle && laser_odom_residual_ >= 0 &&
                    laser_odom_variety_ && scan_variety_)
                    leave = !structure;
                // After a good start a likelihood weight of 0.1 is enough, so passing obstacles do
                // not end the state at once. Without one, the segment weight has to reach
                // consist_thres on every frame.
                bool const good = init_weight_good_ ? (w >= 0.1) : (s >= param_.consist_thres);
                if (good && !leave) {
                    poseOptimize(cur_frame_, true);
                } else {
                    state_cnt_ = 1;
                    caculateLaserOdomNoise(laser_odom_residual_, scan_variety_, laser_odom_noise_);
                    // The particles were not moved while this state lasted, so they get the whole
                    // motion since the reference in one step. After ten frames of 0.1 m straight
                    // ahead that is 1 m, not 0.1 m.
                    pf_motion_ = laser_odom_motion_;
                    pf_noise_ = laser_odom_noise_;
                    localLocalization();
                }
            } else {
                // Outside the laser-odometry state the particles are up to date with the last
                // moving frame, so this frame's motion and noise are enough.
                caculatePerFrameNoise(cur_frame_, prev_frame_);
                pf_motion_ = odom_motion_;
                pf_noise_ = motion_noise_;
                localLocalization();
            }
        }
    }

    prev_frame_ = cur_frame_;
    // Vision lines and points serve one frame; left in place, they would be matched again from a
    // pose they were not seen from.
    if (param_.vision_enable) {
        vision_lines_.clear();
        vision_points_.clear();
    }
    // Entering a state sets the counter to 1, so it reads 2 on the next frame. gaussianWeight and
    // poseTracking depend on this count.
    ++state_cnt_;
}

// ---- global localization and relocalization ----

void MonteCarloLocalizationLaser::relocPose(RobotPoseWithCov const& pose) {
    bool finite = std::isfinite(pose.x) && std::isfinite(pose.y) && std::isfinite(pose.theta);
    for (double c : pose.cov) finite = finite && std::isfinite(c);
    if (!finite) {
        coutWarn("MCL", " relocalization request with a value that is not a number dropped");
        return;
    }
    // Only stores the request. The particles belong to the frame cycle, so resetParticle applies
    // it from within processFrame.
    reloc_buffer_.setData(pose);
}

void MonteCarloLocalizationLaser::resetParticle() {
    if (!reloc_buffer_.hasData()) return;
    cur_frame_.points = uniformDownsample(cur_frame_.points, 0.2);
    RobotPoseWithCov const req = reloc_buffer_.getAndClear();
    // The covariance fields carry a command. First and third both -1 mean an exact pose. Any other
    // negative first value gives a scan range and bearing limits in degrees, so (-8, -60, 60) is 8
    // m and -60 to 60 degrees. A first value of zero or more is a half-width in metres, with the
    // third as half-angle in radians.
    double const sx = req.cov[0], sy = req.cov[1], st = req.cov[2];

    prev_frame_ = LaserFrameBuffer();
    prev_frame_.stamp = cur_frame_.stamp;
    // The request places the robot at this frame: its particles are not moved by the odometry since
    // the previous frame (on frames metres apart that step carried the whole lattice off the request).
    odom_motion_ = RobotPose();
    global_filter_enabled_ = false;
    reloc_pose_ = RobotPose(req.x, req.y, req.theta);

    if (sx == -1.0 && st == -1.0) {
        // The pose itself is applied in processFrame's set-pose branch. The 200 particles laid
        // around it here give later tracking a cloud to start from.
        set_pose_pending_ = true;
        double const d = 8 * min_noise_dist_, a = 8 * min_noise_angle_;
        pf_.resetParticleSet(200, Range<OrientedPoint>(RobotPose(req.x - d, req.y - d, req.theta - a),
                                                       RobotPose(req.x + d, req.y + d, req.theta + a)));
    } else {
        double d = 0.0, a = 0.0;
        if (sx < 0) {
            global_filter_enabled_ = true;
            global_filter_range_ = -sx;
            global_filter_min_angle_ = deg2rad(sy);
            global_filter_max_angle_ = deg2rad(st);
            // Equal or reversed limits, such as 0 and 0, describe no window, so the front half
            // circle is used instead.
            if (!(global_filter_max_angle_ > global_filter_min_angle_)) {
                global_filter_min_angle_ = -kMclPi / 2;
                global_filter_max_angle_ = kMclPi / 2;
            }
            d = reloc_window_dist_;
            a = reloc_window_angle_;
        } else {
            d = std::fabs(sx);
            a = std::fabs(st);
        }
        // The search needs the larger particle bound; the tracking bound returns once a pose has
        // been settled on.
        pf_.setSampleNum(global_max_particle_num_, param_.min_particle_num);
        Range<RobotPose> const range(RobotPose(req.x - d, req.y - d, req.theta - a),
                                     RobotPose(req.x + d, req.y + d, req.theta + a));
        if (set_pose_pending_) {
            // 400 particles per square metre and degree, within the lattice's own bound: a box of
            // +-20 m and +-3 rad would ask for a billion (tens of gigabytes).
            double const wanted = d * 40 * 40 * d * rad2deg(2 * a);
            long n = max_reloc_lattice_;
            if (wanted <= double(max_reloc_lattice_))
                n = static_cast<long>(wanted);
            else
                coutWarn("MCL",
                         " relocalization region too large, particles cut to " + std::to_string(max_reloc_lattice_));
            pf_.resetParticleSet(static_cast<int>(n), range);
        } else
            resetParticleUniform(range);
    }
    global_loc_done_ = false;
    // Agreement counted during an earlier search must not count towards this one.
    consist_cnt = 0;
    state_ = GLOBAL_LOCALIZATION;
    state_cnt_ = 1;
}

std::vector<RobotPose> MonteCarloLocalizationLaser::regionLattice(Range<RobotPose> range) const {
    // The part of the box that lies on the map; a box wholly beyond it keeps its centre.
    if (prob_map_.width > 0 && prob_map_.height > 0) {
        double const x0 = prob_map_.originX, y0 = prob_map_.originY;
        double const x1 = x0 + prob_map_.width * prob_map_.resolution;
        double const y1 = y0 + prob_map_.height * prob_map_.resolution;
        RobotPose clipped = range.min, clipped_max = range.max;
        clipped.x = std::max(range.min.x, x0);
        clipped.y = std::max(range.min.y, y0);
        clipped_max.x = std::min(range.max.x, x1);
        clipped_max.y = std::min(range.max.y, y1);
        if (clipped.x <= clipped_max.x && clipped.y <= clipped_max.y) {
            if (clipped.x != range.min.x || clipped.y != range.min.y || clipped_max.x != range.max.x ||
                clipped_max.y != range.max.y)
                coutWarn("MCL", " relocalization region clipped to the map");
            range.min = clipped;
            range.max = clipped_max;
        }
    }

    // Lattice steps, widened together when the lattice would exceed max_reloc_lattice_.
    double step_xy = 0.15, step_a = deg2rad(5);
    // A box of 4 m by 4 m by 0.4 rad needs 27 * 27 * 5 = 3645 poses at the default steps.
    double const cells = std::ceil((range.max.x - range.min.x) / step_xy) *
                         std::ceil((range.max.y - range.min.y) / step_xy) *
                         std::ceil((range.max.theta - range.min.theta) / step_a);
    if (cells > double(max_reloc_lattice_)) {
        // All three steps grow by f, so the count falls by about f cubed, hence the cube root.
        // Eight times too many poses give f = 2.02 and steps of 0.303 m and 10.1 degrees. The
        // extra 1% allows for the rounding up.
        double const f = std::cbrt(cells / double(max_reloc_lattice_)) * 1.01;
        step_xy *= f;
        step_a *= f;
        coutWarn("MCL", " relocalization region too large, lattice widened");
    }

    std::vector<RobotPose> lattice;
    // The upper ends are excluded, so a box over the full circle does not lay the same heading
    // down at both -pi and pi.
    for (float x = float(range.min.x); x < range.max.x; x = float(x + step_xy))
        for (float y = float(range.min.y); y < range.max.y; y = float(y + step_xy))
            for (float t = float(range.min.theta); t < range.max.theta; t = float(t + step_a))
                lattice.emplace_back(x, y, t);
    // A box without extent can produce no lattice pose at all; the requested pose is then the
    // single particle.
    if (lattice.empty()) lattice.emplace_back(reloc_pose_.x, reloc_pose_.y, reloc_pose_.theta);
    return lattice;
}

void MonteCarloLocalizationLaser::resetParticleUniform(Range<RobotPose> range) {
    std::vector<RobotPose> const lattice = regionLattice(range);
    pf_.setParticles(lattice);

    bool const has_global = !global_prob_map_.cells.empty();
    // The observer was constructed on prob_map_ and trust_map_, so the global maps are swapped
    // into those members for this one weighing. The second swap has to follow on every path, or
    // tracking would go on with the global maps.
    if (has_global) {
        std::swap(prob_map_, global_prob_map_);
        std::swap(trust_map_, global_trust_map_);
    }
    segs_observer_.computePoseWeightWithSegs(lattice, weights_, false);
    if (has_global) {
        std::swap(prob_map_, global_prob_map_);
        std::swap(trust_map_, global_trust_map_);
    }
    PFResample(weights_, true, 9);
    // Back to equal weights, one per particle left after resampling, so the next frame's
    // multiplying PFResample starts afresh.
    pf_.setParticleWeight(std::vector<double>(size_t(pf_.getParticlesNum()), 1.0));
}

void MonteCarloLocalizationLaser::caculateGlobalLocalizationNoise() {
    // The lower bounds of 0.03 m and 5 degrees keep the cloud exploring even when the robot stands
    // still; the upper ones stop a long step from scattering it.
    double const nd = mclClamp(mclPositionNorm(odom_motion_) * param_.motion_noise_dist, 0.03, 0.5);
    double const na = mclClamp(std::fabs(odom_motion_.theta) * param_.motion_noise_angle, deg2rad(5), deg2rad(10));
    motion_noise_ = RobotPose(nd, nd, na);
}

void MonteCarloLocalizationLaser::globalLocalization() {
    if (pf_.getParticlesNum() == 0) {
        coutWarn("MCL", " no particles: the predicted pose is kept");
        consist_cnt = 0;
        return;
    }
    PFMove(odom_motion_, motion_noise_);
    // Fetched after the move, because the weights have to belong to the moved poses in this order.
    std::vector<RobotPose> const moved = pf_.getParticles();
    segs_observer_.computePoseWeightWithSegs(moved, weights_, false);
    PFResample(weights_, true, 9);

    std::vector<RobotPose> const particles = pf_.getParticles();
    if (particles.empty()) {
        coutWarn("MCL", " no particles: the predicted pose is kept");
        consist_cnt = 0;
        return;
    }
    RobotPose const mean = meanPose(particles);
    RobotPose const best = pf_.getBestParticle();
    double const wb = computePoseWeight(best, cur_frame_.points);
    size_t const n = particles.size();
    last_global_particles_ = int(n);
    // A mean more than 0.2 m or 10 degrees from the best particle points to several clusters, and
    // a mean lying between clusters is no place the robot could be.
    bool const split = conflict(mean, best, 0.2, deg2rad(10));
    cur_frame_.pose = mean;
    bool flag = false;
    double const s = computePoseWeightWithSegs(flag, cur_frame_.pose);
    bool const valid = isPoseVaild(mean, cur_frame_.points);
    bool const agrees = globalAgreement(cur_frame_.points.size(), split, s, n, wb, valid);
    if (countGlobalAgreement(agrees)) {
        // The stage is not fed while the search runs, so it is fed here first: the weight, the map
        // match and enterLaserOdom all use what it leaves behind.
        feedLaserOdom();
        cur_frame_.weight = computePoseWeight(cur_frame_.pose);
        // The pose is the mean the search agreed on, refined on the map points below; the request's own
        // pose is only where the search began, never a result, however well the scan fits it.
        poseOptimize(cur_frame_, false);
        global_loc_done_ = true;
        pf_.setSampleNum(tracking_max_particle_num_, param_.min_particle_num);
        enterLaserOdom();
    }
}

bool MonteCarloLocalizationLaser::globalAgreement(size_t points, bool split, double seg_weight, size_t particles,
                                                  double best_weight, bool valid) const {
    // The more particles remain, the better the best one has to fit. With trust_weight_global at
    // 0.5, 400 particles need a best weight above 0.5 and 800 need one above 0.8; 1000 or more are
    // not accepted at any weight.
    bool const trusted = (particles < 500 && best_weight > param_.trust_weight_global) ||
                         (particles < 1000 && best_weight > param_.trust_weight_global + 0.3);
    return points > 10 && !split && seg_weight >= 0.5 * param_.consist_thres && trusted && valid;
}

bool MonteCarloLocalizationLaser::countGlobalAgreement(bool agrees) {
    if (!agrees) {
        consist_cnt = 0;
        return false;
    }
    // Agreement must come on consecutive frames, since one miss zeroes the count. With
    // global_consist_need_ = 3 the fourth agreeing frame in a row returns true.
    ++consist_cnt;
    if (consist_cnt <= global_consist_need_) return false;
    consist_cnt = 0;
    return true;
}

bool MonteCarloLocalizationLaser::isPoseVaild(RobotPose const& pose, PointList const& scan) const {
    int const pc = nearestCell(pose.x, prob_map_.originX, prob_map_.resolution);
    int const pr = nearestCell(pose.y, prob_map_.originY, prob_map_.resolution);
    // A pose off the map is rejected outright, while an endpoint off the map is skipped below and
    // neither lengthens nor breaks the run.
    if (!cellInside(pc, pr, prob_map_.width, prob_map_.height)) return false;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    int run = 0;
    for (auto const& p : scan) {
        int const qc = nearestCell(pose.x + c * p.x - s * p.y, prob_map_.originX, prob_map_.resolution);
        int const qr = nearestCell(pose.y + s * p.x + c * p.y, prob_map_.originY, prob_map_.resolution);
        if (!cellInside(qc, qr, prob_map_.width, prob_map_.height)) continue;
        std::vector<point<int>> const ray = rayTrace(point<int>(pc, pr), point<int>(qc, qr));
        bool passed_free = false, sees_through = false;
        // The walk covers indices size - 1 down to 1 and does nothing for an empty or single-cell
        // ray.
        for (size_t k = ray.size(); k-- > 1;) {  // from the point back, the robot's own cell left out
            point<int> const& cell = ray[k];
            float t = 0.0f;
            if (cellInside(cell.x, cell.y, trust_map_.width, trust_map_.height))
                t = trust_map_.cells[cell.y][cell.x] / 100.0f;
            // Cells of 50 say nothing either way. Cells at 100 next to the endpoint are the
            // surface that was hit and are ignored until a lower cell has been passed; another 100
            // after that means the ray went through something solid. Cells outside the trust map
            // read as 0, so without a trust map no ray is counted.
            if (t == 0.5f) continue;
            if (t < 1.0f) {
                passed_free = true;
            } else if (passed_free) {
                sees_through = true;
                break;
            }
        }
        // Only neighbouring rays in scan order add up: with max_see_through_rays = 5 the sixth in
        // a row rejects the pose, while scattered ones are tolerated.
        run = sees_through ? run + 1 : 0;
        if (run > param_.max_see_through_rays) return false;
    }
    return true;
}

PointList MonteCarloLocalizationLaser::laserFilterGlobal(PointList const& scan) const {
    PointList out;
    for (auto const& p : scan) {
        // Bearings are in the robot frame and lie within -180 to 180 degrees, so a window of 170
        // to 190 keeps just 170 to 180.
        double const bearing = std::atan2(p.y, p.x);
        if (std::hypot(p.x, p.y) <= global_filter_range_ && bearing >= global_filter_min_angle_ &&
            bearing <= global_filter_max_angle_)
            out.push_back(p);
    }
    return out;
}

// ---- local tracking ----

bool MonteCarloLocalizationLaser::wheelMotionFitsBetter(RobotPose const& wheel_pose) {
    // Written as a negation so that zero, a negative value and NaN all switch the comparison off.
    if (!(laser_motion_guard_ > 0.0)) return false;
    double const w = computePoseWeight(wheel_pose);
    // The wheels must win by a clear margin: with a guard of 0.1, a laser weight of 0.30 gives way
    // to 0.45 but not to 0.38.
    if (!(w > cur_frame_.weight + laser_motion_guard_)) return false;
    coutWarn("MCL", " the laser odometry's motion does not fit the map, the wheel motion is taken");
    odom_motion_ = raw_odom_motion_;
    cur_frame_.pose = wheel_pose;
    cur_frame_.weight = w;
    return true;
}

void MonteCarloLocalizationLaser::caculatePerFrameNoise(LaserFrameBuffer const& cur, LaserFrameBuffer const& prev) {
    if (laser_odom_->output().odom_jump) {
        // After a jump the measured motion says nothing about the error, so the noise grows with
        // elapsed time instead. Stamps 100000 apart give dt = 0.1, hence 0.1 m and 8 degrees
        // before the bounds. Stamps that are unset or do not advance fall back to the fixed noise.
        double const dt = double(cur.stamp - prev.stamp) / 1e6;
        if (cur.stamp <= 0 || prev.stamp <= 0 || !(dt > 0.0) || !std::isfinite(dt)) {
            motion_noise_ = RobotPose(param_.min_noise_icp_fail_dist, param_.min_noise_icp_fail_dist,
                                      param_.min_noise_icp_fail_theta);
        } else {
            double const nd = mclClamp(dt, min_noise_dist_, max_noise_dist_);
            double const na = mclClamp(dt * deg2rad(80), min_noise_angle_, max_noise_angle_);
            motion_noise_ = RobotPose(nd, nd, na);
        }
        return;
    }
    RobotPose const& m = odom_motion_;
    double nd = mclClamp(mclPositionNorm(m) * param_.motion_noise_dist, min_noise_dist_, max_noise_dist_);
    double na = mclClamp(std::fabs(m.theta) * param_.motion_noise_angle, min_noise_angle_, max_noise_angle_);
    // With a registration the residual replaces the distance travelled as the measure of position
    // error: 0.02 gives 0.1 m before the bounds.
    if (laser_odom_residual_ > 0) {
        nd = mclClamp(5 * laser_odom_residual_, param_.min_noise_icp_dist, max_noise_dist_);
        na = mclClamp(std::fabs(m.theta) * param_.laser_odom_noise_angle, param_.min_noise_icp_theta, max_noise_angle_);
    }
    // Applied last and on both paths, so these floors hold even where they exceed the maximum
    // noise.
    nd = std::max(nd, param_.min_noise_icp_fail_dist);
    na = std::max(na, param_.min_noise_icp_fail_theta);
    motion_noise_ = RobotPose(nd, nd, na);
}

void MonteCarloLocalizationLaser::caculateLaserOdomNoise(double residual, bool, RobotPose& out) const {
    // The noise for leaving the laser-odometry state scales with the wheels' motion. An accepted
    // registration switches to the laser odometry's own factors, and the same floors as in the
    // per-frame noise close the calculation.
    RobotPose const& m = raw_odom_motion_;
    double nd = mclClamp(mclPositionNorm(m) * param_.motion_noise_dist, min_noise_dist_, max_noise_dist_);
    double na = mclClamp(std::fabs(m.theta) * param_.motion_noise_angle, min_noise_angle_, max_noise_angle_);
    if (residual > 0) {
        nd = mclClamp(mclPositionNorm(m) * param_.laser_odom_noise_dist, min_noise_dist_, max_noise_dist_);
        na = mclClamp(std::fabs(m.theta) * param_.laser_odom_noise_angle, min_noise_angle_, max_noise_angle_);
    }
    double const d = std::max(nd, param_.min_noise_icp_fail_dist);
    out = RobotPose(d, d, std::max(na, param_.min_noise_icp_fail_theta));
}

void MonteCarloLocalizationLaser::localLocalization() {
    if (pf_.getParticlesNum() == 0) {
        coutWarn("MCL", " no particles: the predicted pose is kept");
        return;
    }
    // The move comes before any weighing, as the weights below describe where the particles are on
    // this frame.
    PFMove(pf_motion_, pf_noise_);
    if (param_.vision_enable) {
        vision_line_used_ = false;
        if (vision_lines_.empty()) {
            vision_line_valid_ = false;
        } else {
            std::vector<RobotPose> const particles = pf_.getParticles();
            std::vector<double> v(particles.size());
            for (size_t i = 0; i < particles.size(); ++i)
                v[i] = vision_observer_.computeLineWeight(particles[i], vision_lines_, vision_map_);
            double b = 0.0, sum = 0.0;
            for (double x : v) {
                b = std::max(b, x);
                sum += x;
            }
            double const c = v.empty() ? 0.0 : sum / double(v.size());
            // The lines count when one particle matches well and the cloud as a whole is not far
            // off: best 0.95 needs a mean above 0.1, and a best above 0.99 gets by with one above
            // 0.05. A sharp best with almost no support is more likely a chance match.
            if ((b > 0.9 && c > 0.1) || (b > 0.99 && c > 0.05)) {
                PFResample(v, false, 9);
                vision_line_used_ = true;
            }
            vision_line_valid_ = vision_line_used_;
        }
    }
    // Cleared first because the last branch enters blindTracking without fresh segment weights;
    // the flag would otherwise let it resample on an older frame's weights_.
    seen_while_blind_ = false;
    if (needComputeWeightSegs(cur_frame_.pose, odom_scan_, prob_map_, trust_map_)) {
        segs_observer_.computePoseWeightWithSegs(pf_.getParticles(), weights_, false);
        if (needBlindTracking()) {
            // Read after needBlindTracking has set map_consistent_. Both can be true at once while
            // blind, when the particles fit again but the waiting frames are not over.
            seen_while_blind_ = map_consistent_;
            blindTracking();
        } else {
            poseTracking();
        }
    } else {
        blindTracking();
    }
}

bool MonteCarloLocalizationLaser::consistJudge(std::vector<double> const& weights) const {
    int above = 0;
    for (double w : weights)
        if (w > param_.consist_thres) ++above;
    // At least five particles must pass, so a few chance fits do not count as agreement.
    return above > 4;
}

bool MonteCarloLocalizationLaser::needBlindTracking() {
    bool const consistent = consistJudge(weights_);
    map_consistent_ = consistent;
    avg_inlier_ratio_ = 0.0;
    if (consistent) {
        // The average share of scan points that fit is kept for poseTracking, which uses it as the
        // exponent on the weights.
        std::vector<double> const ratios = computeInlierRatio(prob_map_, cur_frame_.points, pf_.getParticles(), 0.5);
        double sum = 0.0;
        for (double r : ratios) sum += r;
        avg_inlier_ratio_ = ratios.empty() ? 0.0 : sum / double(ratios.size());
    } else if (!weights_.empty() && *std::max_element(weights_.begin(), weights_.end()) > 0.5) {
        // A single particle above 0.5 also counts as agreement, but avg_inlier_ratio_ stays 0 on
        // this path.
        map_consistent_ = true;
    }
    // Going blind takes one inconsistent frame, while coming back takes four consistent ones in a
    // row: the first three still return true, and any miss restarts the count.
    if (state_ == BLIND_TRACKING) {
        if (map_consistent_) {
            ++back_to_seen;
            return back_to_seen <= 3;
        }
        back_to_seen = 0;
        return true;
    }
    back_to_seen = 0;
    return !map_consistent_;
}

void MonteCarloLocalizationLaser::poseTracking() {
    // Noted before state_ changes, as the way back below depends on where the frame came from.
    bool const leaves_blind = state_ == BLIND_TRACKING;
    if (state_ != POSE_TRACKING) {
        state_ = POSE_TRACKING;
        state_cnt_ = 1;
    }
    // A ratio below 1 flattens the weights: at 0.5, weights of 0.81 and 0.09 become 0.9 and 0.3,
    // so a scan that fits poorly sorts the particles less sharply. At 0 all become 1 and the
    // resampling prefers none.
    for (double& w : weights_) w = std::pow(w, avg_inlier_ratio_);
    PFResample(weights_, false, 9);
    if (leaves_blind && blind_way_back_) {
        // The blind motion pose may have drifted by metres; the particles agreed with the map on the
        // last four frames. Their mean replaces the motion pose when it fits the scan better, instead of
        // being approached by pf_follow_dist a frame.
        std::vector<RobotPose> const particles = pf_.getParticles();
        if (!particles.empty()) {
            RobotPose const mean = meanPose(particles);
            double const w = computePoseWeight(mean);
            if (w > cur_frame_.weight) {
                cur_frame_.pose = mean;
                cur_frame_.weight = w;
            }
        }
    }
    chooseFromPfAndOdom();
    poseOptimize(cur_frame_, true);
    // The final pose joins the cloud after the map match, so a correction the particles had not
    // found is represented among them on the next frame.
    pf_.addParticle(cur_frame_.pose, 1.0);
    pf_.addParticle(cur_frame_.pose, 1.0);
    // The counter is 1 on entry, so the third frame in this state hands over to laser odometry,
    // with the optimised pose as its reference.
    if (state_cnt_ > 2) enterLaserOdom();
}

void MonteCarloLocalizationLaser::blindTracking() {
    if (state_ != BLIND_TRACKING) {
        state_ = BLIND_TRACKING;
        // gaussianWeight widens with this count, so restarting it makes the first blind frame
        // trust the motion pose most.
        state_cnt_ = 1;
    }
    if (blind_way_back_ && seen_while_blind_ && weights_.size() == size_t(pf_.getParticlesNum())) {
        // The particles agree with the map on this frame (the blind hysteresis still holds the state):
        // they keep their segment weights, so those that found the map again are not pulled back to
        // the drifting motion pose before the hysteresis lets go.
        PFResample(weights_, false, 9);
    } else if (blind_field_weight_) {
        blindFieldWeight(pf_.getParticles(), weights_);
        PFResample(weights_, false, 9);
        // The particles weighed on the field carry the heading the scan fits; the motion pose carries
        // the odometry's. The mean is taken when it fits the scan better.
        std::vector<RobotPose> const particles = pf_.getParticles();
        if (!particles.empty()) {
            RobotPose const mean = meanPose(particles);
            double const w = computePoseWeight(mean);
            // Within the reach of a heading slip only, and on a fit worth taking: a cloud spread
            // wide has a mean anywhere, and a lost motion pose fits worse than almost any.
            if (mclFinitePose(mean) && w > cur_frame_.weight && w > kMclBlindMeanMinWeight &&
                !conflict(mean, cur_frame_.pose, kMclBlindMeanMaxDist, max_diff_angle)) {
                cur_frame_.pose = mean;
                cur_frame_.weight = w;
            }
        }
    } else {
        gaussianWeight(pf_.getParticles(), cur_frame_.pose, weights_);
        PFResample(weights_, false, 9);
    }
    if (param_.vision_enable && vision_line_valid_) {
        std::vector<RobotPose> const particles = pf_.getParticles();
        if (!particles.empty()) {
            RobotPose const vp = meanPose(particles);
            if (!conflict(vp, cur_frame_.pose, 1.0, max_diff_angle)) {
                int i = -1;
                double const best = vision_observer_.bestMatchLine(vp, vision_lines_, vision_map_, i);
                if (best > 0.8 && i >= 0 && size_t(i) < vision_lines_.size()) {
                    VisionLine const& line = vision_lines_[size_t(i)];
                    // The line is given in the robot frame, so adding the mean's heading gives its
                    // direction on the map. The motion pose is then projected on the line through
                    // the mean: a map line along x, a mean at (4, 2) and a motion pose at (5, 3)
                    // give (5, 2). The position along the line, which a line cannot tell, stays
                    // that of the odometry.
                    double const phi = std::atan2(line.y1 - line.y2, line.x1 - line.x2);
                    double const h = normalize(vp.theta + phi);
                    point<double> const pos = projectWithOrientedPoint(
                        point<double>(cur_frame_.pose.x, cur_frame_.pose.y), RobotPose(vp.x, vp.y, h));
                    cur_frame_.pose = RobotPose(pos.x, pos.y, vp.theta);
                }
            }
        }
    }
    // The way back: the map match may correct the motion pose (under the optimisation's own rules),
    // so drift while blind does not grow without bound.
    if (blind_map_polish_) poseOptimize(cur_frame_, true);
    // Added last, so the copies carry the pose after every correction above.
    for (int i = 0; i < 5; ++i) pf_.addParticle(cur_frame_.pose, 1.0);
}

void MonteCarloLocalizationLaser::gaussianWeight(std::vector<RobotPose> const& particles, RobotPose const& pose,
                                                 std::vector<double>& weights) const {
    weights.resize(particles.size());
    // k is 0 on the first blind frame, giving sd = 0.2 and 3 degrees; at k = 5 they are 5.2 and
    // 10.5 degrees. The longer the robot is blind, the less a particle is penalised for leaving
    // the motion pose, up to the caps.
    double const k = double(state_cnt_ - 1);
    double const sd = std::min(0.2 + 0.2 * k * k, 30.0);
    double const sa = deg2rad(std::min(3 + 0.3 * k * k, 40.0));
    for (size_t i = 0; i < particles.size(); ++i) {
        double const dist = std::hypot(particles[i].x - pose.x, particles[i].y - pose.y);
        double const da = std::fabs(normalize(particles[i].theta - pose.theta));
        double w = std::exp(-dist * dist / sd) * std::exp(-da * da / sa);
        // The floor keeps every weight above zero, so distant particles can survive and
        // blindFieldWeight can take the logarithm.
        if (dist > 5 || da > deg2rad(40) || w < 1e-5) w = 1e-5;
        weights[i] = w;
    }
}

double MonteCarloLocalizationLaser::blindFieldLogLikelihood(RobotPose const& pose, PointList const& scan) const {
    // Without a field the term is 0, which leaves a log weight unchanged.
    if (!blind_field_) return 0.0;
    GridMap const& field = *blind_field_;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    double const r = field.resolution;
    // An endpoint outside the field costs the same as one inside it that is far from every map
    // point, so a pose gains nothing by pushing its scan off the map.
    double const off_field = mclFieldLog(0.0);
    double sum = 0.0;
    auto const add = [&](int fj, int fi) {
        if (fi >= 0 && fj >= 0 && fi < field.height && fj < field.width)
            sum += field.cells[size_t(fi)][size_t(fj)];
        else
            sum += off_field;
    };
    size_t i = 0;
#if defined(__SSE2__)
    // Two points at a time in the vector unit up to their cells (the same products, sums and quotients,
    // so the same cells), their values added in scan order.
    static_assert(sizeof(point<double>) == 2 * sizeof(double), "points are two packed doubles");
    CellPairProjection const pairs(pose.x, pose.y, c, s, field.originX, field.originY, r);
    for (; i + 2 <= scan.size(); i += 2) {
        __m128i fj, fi;
        // Reads four doubles from here, the x and y of points i and i + 1, which is why the loop
        // stops while two points remain and the layout is asserted above.
        pairs.cells(&scan[i].x, &fj, &fi);
        add(_mm_cvtsi128_si32(fj), _mm_cvtsi128_si32(fi));
        add(_mm_cvtsi128_si32(_mm_shuffle_epi32(fj, 1)), _mm_cvtsi128_si32(_mm_shuffle_epi32(fi, 1)));
    }
#endif
    // Takes the odd last point after the vector loop, or the whole scan where SSE2 is not
    // available.
    for (; i < scan.size(); ++i) {
        point<double> const& p = scan[i];
        double const x = pose.x + c * p.x - s * p.y;
        double const y = pose.y + s * p.x + c * p.y;
        add(roundedCell((x - field.originX) / r), roundedCell((y - field.originY) / r));
    }
    return sum;
}

std::shared_ptr<GridMap const> MonteCarloLocalizationLaser::buildBlindField(GridMapProb const& map,
                                                                            PointList const& points, double sigma) {
    // A null result stands for no field and is accepted by the weighing. The negated test also
    // catches a NaN resolution.
    if (points.empty() || !(map.resolution > 0)) return nullptr;
    double const r = map.resolution;
    Range2D const range(map.originX, map.originX + map.width * r, map.originY, map.originY + map.height * r);
    auto field = std::make_shared<GridMap>(computeProbMap(points, range, r, sigma));
    // The cells hold logarithms from here on, so blindFieldLogLikelihood merely adds them up. They
    // can no longer be read as probabilities.
    for (auto& row : field->cells)
        for (double& v : row) v = mclFieldLog(v);
    return field;
}

void MonteCarloLocalizationLaser::shareBlindField(std::shared_ptr<GridMap const> field) {
    blind_field_ = std::move(field);
    // Marked as built even for a null field, so blind tracking then weighs by motion alone and
    // does not build its own. The field must hold log values as buildBlindField leaves them.
    blind_field_built_ = true;
}

void MonteCarloLocalizationLaser::blindFieldWeight(std::vector<RobotPose> const& particles,
                                                   std::vector<double>& weights) {
    // The motion weights come first: they are the result if there is no field, and the prior that
    // the field's score is added to otherwise.
    gaussianWeight(particles, cur_frame_.pose, weights);
    if (!blind_field_built_) {
        // Set before the attempt, so a failed build is tried and warned about once, not on every
        // blind frame.
        blind_field_built_ = true;
        blind_field_ = buildBlindField(prob_map_, blind_field_points_, blind_field_sigma_);
        if (!blind_field_ || blind_field_->cells.empty())
            coutWarn("MCL", " no likelihood field: blind tracking weighs by motion alone");
    }
    if (!blind_field_ || blind_field_->cells.empty() || blind_field_->resolution <= 0) return;
    // At most some 120 endpoints, and their sum tempered to about 30 independent ones: neighbouring
    // endpoints are not independent, and untempered weights would collapse the cloud on one particle.
    PointList scan;
    // The division rounds down: 1000 points give a step of 8 and 125 endpoints, while 239 points
    // give a step of 1 and are all kept. The tempering follows the actual number, 30 / 125 = 0.24
    // in the first case.
    size_t const step = std::max<size_t>(1, odom_scan_.size() / 120);
    for (size_t i = 0; i < odom_scan_.size(); i += step) scan.push_back(odom_scan_[i]);
    if (scan.empty()) return;
    double const temper = std::min(1.0, 30.0 / double(scan.size()));
    std::vector<double> log_w(particles.size());
    double best = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < particles.size(); ++i) {
        log_w[i] = temper * blindFieldLogLikelihood(particles[i], scan) + std::log(weights[i]);
        best = std::max(best, log_w[i]);
    }
    // Subtracting the best before the exponential keeps large negative sums from all becoming
    // zero: -70 and -72 turn into 1 and about 0.14.
    for (size_t i = 0; i < particles.size(); ++i) weights[i] = std::exp(log_w[i] - best);
}

void MonteCarloLocalizationLaser::chooseFromPfAndOdom() {
    std::vector<RobotPose> const particles = pf_.getParticles();
    // 1 stands for the motion pose and 2 for a pose drawn towards the particles' mean.
    pose_source_ = 1;
    if (particles.empty()) return;
    RobotPose const m = cur_frame_.pose;
    double const mw = cur_frame_.weight;
    RobotPose const pf = meanPose(particles);
    double const pw = computePoseWeight(pf);
    PointList const merged = laser_odom_->getCurMergedScan(merge_scan_num_);
    double const pmw = computePoseWeight(pf, merged);
    double const mmw = computePoseWeight(m, merged);
    // The mean has to beat the motion pose on both this frame's scan and the merged one, so a fit
    // that holds for a single view does not pull the pose away. A NaN weight fails the test and
    // keeps the motion pose.
    if (!(pmw > 0.15 && mw < pw && pmw > mmw)) return;
    pose_source_ = 2;
    // Headings are compared as (sin, cos) points on the unit circle, so there is no jump at 180
    // degrees. The limit below applies to the chord between them, which for small steps is nearly
    // the angle: with 0.1 allowed, a 0.5 rad difference turns the pose by about 0.1 rad.
    float ax = float(std::sin(m.theta)), ay = float(std::cos(m.theta));
    float bx = float(std::sin(pf.theta)), by = float(std::cos(pf.theta));
    float dx = bx - ax, dy = by - ay, len = std::sqrt(dx * dx + dy * dy);
    if (len > param_.pf_follow_angle) {
        bx = float(ax + dx / len * param_.pf_follow_angle);
        by = float(ay + dy / len * param_.pf_follow_angle);
    }
    double const heading = std::atan2(bx, by);
    float px = float(m.x), py = float(m.y), qx = float(pf.x), qy = float(pf.y);
    dx = qx - px;
    dy = qy - py;
    len = std::sqrt(dx * dx + dy * dy);
    // The pose goes towards the mean by at most this distance a frame, so with 0.05 m allowed, a
    // mean 0.3 m away does not make the reported pose jump.
    if (len > param_.pf_follow_dist) {
        qx = float(px + dx / len * param_.pf_follow_dist);
        qy = float(py + dy / len * param_.pf_follow_dist);
    }
    cur_frame_.pose = RobotPose(qx, qy, heading);
    // The limited pose is neither of the two weighed above, and poseOptimize reads this weight
    // next.
    cur_frame_.weight = computePoseWeight(cur_frame_.pose);
}

bool MonteCarloLocalizationLaser::optimizeGainMet(double matched_weight, double prior_weight) const {
    double need = param_.optimize_gain_ratio * prior_weight + param_.optimize_gain_offset;
    // Near the top the ratio and offset can ask for more than 1. With 1.1, 0.05 and a prior of 0.9
    // the need is 1.04; a headroom share of 0.3 lowers it to 0.9 + 0.3 * 0.1 = 0.93.
    if (optimize_gain_headroom_ > 0.0 && prior_weight < 1.0)
        need = std::min(need, prior_weight + optimize_gain_headroom_ * (1.0 - prior_weight));
    return matched_weight > need;
}

void MonteCarloLocalizationLaser::poseOptimize(LaserFrameBuffer& frame, bool skip_when_good) {
    // frame.weight must belong to frame.pose when this is called, as it decides here whether to
    // skip and below how much the match has to gain.
    if (skip_when_good && frame.weight > param_.skip_pose_optimize) return;
    if (!match2map_) return;  // no map points: nothing to refine on
    RobotPose const prior = frame.pose;
    double const pw = frame.weight;
    // The match starts from the prior pose and refines this copy, so a rejected result leaves the
    // frame untouched.
    RobotPose matched = prior;
    match2map_->inlier_distance_ = param_.optimize_inlier_dist;
    match2map_->process(odom_scan_, matched, time_str_);
    if (!mclFinitePose(matched)) return;
    double const mw = computePoseWeight(matched);
    // A match is refused when it lies too far from the prior, weighs 0.6 or less, or gains too
    // little. A good fit at a distant place could be a look-alike part of the map.
    if (conflict(matched, prior, param_.optimize_max_dist, param_.optimize_max_angle) || mw <= 0.6 ||
        !optimizeGainMet(mw, pw))
        return;
    double dir = 0.0;
    // With inliers that constrain every direction the whole match is taken; otherwise dir comes
    // back as the one direction they do constrain.
    if (match2map_->getInlierVariety(dir)) {
        frame.pose = matched;
        frame.weight = mw;
        return;
    }
    // The perpendicular is the direction the match cannot tell, such as along a corridor.
    // Projecting the prior on that line through the match keeps the prior's place along it: with
    // dir = 0, a match at (4, 2, 0) and a prior at (5, 3), the result is (4, 3). The heading is
    // the match's.
    double phi = dir + kMclPi / 2;
    // Turning the other way gives the same line and keeps the angle within -pi to pi.
    if (phi > kMclPi) phi = dir - kMclPi / 2;
    double const h = normalize(phi + matched.theta);
    point<double> const pos =
        projectWithOrientedPoint(point<double>(prior.x, prior.y), RobotPose(matched.x, matched.y, h));
    frame.pose = RobotPose(pos.x, pos.y, matched.theta);
    // Weighed again because the combined pose is neither the prior nor the match, and later steps
    // compare against this value.
    frame.weight = computePoseWeight(frame.pose);
}

}  // namespace yqind_libs
