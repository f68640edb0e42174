// Monte-Carlo localization of the localization module: set-up, map points, frame processing with the
// laser-odometry bridge, the noise models on the module's frames and the frame check.
#include "algo/localization/monte_carlo_localization.h"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "algo/foundation/simple_icp.h"
#include "algo/foundation/tic_toc.h"
#include "algo/localization/laser_odom.h"
#include "algo/localization/laser_pre_process.h"
#include "algo/localization/loc_cb_log.h"
#include "algo/localization/loc_params_bridge.h"
#include "algo/localization/mcl_laser.h"
#include "algo/localization/reflector_loc.h"
#include "algo/localization/segs_observer.h"
#include "algo/localization/utils_loc.h"
#include "algo/localization/utils_multi_laser.h"
#include "algo/localization/vision_line_observer.h"

namespace algo {

namespace {
// The lidar's pre-processed lists in a frame, found by its code.
template <typename T>
T const* byCode(std::vector<T> const& list, int code) {
    // Returns the address of the first entry whose location equals the code, or null when that
    // lidar delivered nothing, so callers must test the result. The pointer goes into the list
    // itself and is good as long as the list is neither changed nor destroyed.
    for (auto const& item : list) {
        if (item.location == code) return &item;
    }
    return nullptr;
}

// Turns the per-point flags into the positions of the static points: flags {0, 1, 0, 2} give {1,
// 3}. A null scan gives an empty list, the same as a scan without static points.
std::vector<int> staticIndex(ScanWithStatic const* s) {
    std::vector<int> index;
    if (s == nullptr) return index;
    for (std::size_t i = 0; i < s->static_flags.size(); ++i) {
        if (s->static_flags[i] > 0) index.push_back(static_cast<int>(i));
    }
    return index;
}
}  // namespace

MonteCarloLocalization::MonteCarloLocalization(common::CommonCbFunctions& functions)
    : functions_(functions),
      stage_params_(std::make_unique<tagRobotLocalizationParams>()),
      core_(std::make_unique<shared::MonteCarloLocalization>(toLogFunctions(functions))),
      pre_(std::make_unique<LaserPreProcess>(toLogFunctions(functions))),
      laser_odom_(std::make_unique<LaserOdom>(functions)),
      segs_(std::make_unique<SegsObserver>(functions)),
      vision_observer_(std::make_unique<VisionLineObserver>(0.82)),
      reflector_(std::make_unique<ReflectorLoc>(toLogFunctions(functions))) {
    core_->video_root_ = debug_root_;
}

MonteCarloLocalization::~MonteCarloLocalization() = default;

// Without a logging callback the text is dropped, so callers need no check of their own.
void MonteCarloLocalization::log(common::LogLevel level, std::string const& text) const {
    if (functions_.logout_str_proc != nullptr) functions_.logout_str_proc(functions_.log_tag, level, text);
}

// Reads the mode through the kept parameter pointer, so before setParams has been given parameters
// the answer is false and the single-lidar paths are taken.
bool MonteCarloLocalization::twoLidars() const { return params_ != nullptr && params_->mode == 1; }

// Passes one parameter set on to the stages. The caller's pointer is kept, not a copy, so the
// struct must outlive this object. Fields read through it later, such as mode and open_slip_reset,
// follow a change by the caller at once, while the values copied out here need another call. Null
// leaves the earlier parameters in force.
void MonteCarloLocalization::setParams(::tagRobotLocalizationParams* params) {
    if (params == nullptr) return;
    params_ = params;
    *stage_params_ = toFilterParams(*params);
    // The core and the laser odometry are given the same converted struct, owned here. A later
    // call overwrites its contents in place, so its address stays the same.
    core_->SetParams(stage_params_.get());
    laser_odom_->setParams(stage_params_.get());
    auto& line = pre_->laser2line_;
    line.min_split_point_ = params->min_split_point;
    line.dist_thres_ = params->dist_thres;
    line.max_neighbor_dist_ = params->max_neighbor_dist;
    line.min_keep_len_ = params->min_keep_len;
    pre_->filter_width_ = params->filter_width;
    pre_->filter_dist_ = params->filter_dist;
    segs_->setParams(params->seg_weight_thres, params->min_seg_num, params->min_seg_variety,
                     params->use_perspective != 0, params->laser_install_pose, params->back_laser_install_pose);
    reflector_->Init(toReflectorParams(params->reflector_loc_params));
    // Starts one above the threshold, so the reflector localization counts as failed until a first
    // match resets it: a threshold of 5 gives 6 here.
    reflector_fail_cnt_ = params->precise_failed_thres + 1;
    reflector_on_ = params->reflector_loc_flag;
    std::ostringstream os;
    os << "MCL init done. mode: " << params->mode << " motion_noise: " << params->motion_noise_dist << " "
       << params->motion_noise_angle << " laser_odom_noise: " << params->laser_odom_noise_dist << " "
       << params->laser_odom_noise_angle << " y_noise_scale: " << params->y_noise_scale;
    log(common::info, os.str());
}

// The core takes the grid first; the observer, the segment observer and the pre-processing then
// receive pointers to the core's own member. They depend on core_ staying alive and must not be
// pointed at the caller's grid.
void MonteCarloLocalization::setMap(GridMapProb const& prob) {
    core_->SetMap(prob);
    core_->observer_.SetMap(&core_->map_prob_, &core_->map_trust_);
    segs_->setMap(&core_->map_prob_, &core_->map_trust_);
    pre_->map_ = &core_->map_prob_;
}

// The pre-processing is not told, because it was given the probability grid alone; both observers
// take the two grids as a pair.
void MonteCarloLocalization::setTrustMap(GridMapTrust const& trust) {
    core_->SetTrustMap(trust);
    core_->observer_.SetMap(&core_->map_prob_, &core_->map_trust_);
    segs_->setMap(&core_->map_prob_, &core_->map_trust_);
}

// First of three steps: beginMapPoints, buildTree, then endMapPoints with the result of buildTree.
// The matcher is constructed from the core's two grids, so these have to be set before. The timer
// started here is read in endMapPoints.
void MonteCarloLocalization::beginMapPoints() {
    core_->match_map_ = std::make_unique<MatchMap>(core_->map_prob_, core_->map_trust_);
    core_->polish_icp_.reset();  // the old map's points: a polish must fit on the new map
    tic("mapInit");
}

// False as well when beginMapPoints has not created a matcher, so the result can go straight to
// endMapPoints.
bool MonteCarloLocalization::buildTree(std::vector<point<double>> const& points) {
    return core_->match_map_ && core_->match_map_->BuildTree(points);
}

// Closes the map set-up. On success the polish index is built if map_polish_ is on, and the time
// since beginMapPoints is logged. On failure the matcher is given up.
void MonteCarloLocalization::endMapPoints(bool built) {
    if (built) {
        if (core_->map_polish_) core_->BuildPolishIndex();
        std::cout << "MatchMap init end" << std::endl;
        std::ostringstream os;
        os << "Map ICP init takes: " << std::setprecision(2) << toc("mapInit", 1, false) << "s";
        std::cout << os.str() << std::endl;
        log(common::info, os.str());
        return;
    }
    std::cout << "Error: ICP works only with at least 5 points" << std::endl;
    std::cout << "Map ICP init fail" << std::endl;
    log(common::warn, "Map ICP init fail");
    // A matcher without a usable tree must not stay behind: hasMapMatcher reports the mere
    // existence of the object.
    core_->match_map_.reset();
}

bool MonteCarloLocalization::hasMapMatcher() const { return core_->match_map_ != nullptr; }

void MonteCarloLocalization::relocPose(RobotPoseWithCov const& pose) { core_->RelocPose(pose); }

// The press is remembered here as well as in the core, because processFrame needs it to decide
// whether a cleared slip may stay cleared. It holds until a frame gets through the filter there.
void MonteCarloLocalization::setStopButton(bool pressed) {
    stop_pressed_ = pressed;
    core_->SetStopButton(pressed);
}

void MonteCarloLocalization::setRandomSeed(unsigned seed) { core_->setRandomSeed(seed); }

MonteCarloLocalization::Pose MonteCarloLocalization::getCurrentPose() const { return core_->GetCurrentPose(); }
double MonteCarloLocalization::getCurrentPoseWeight() const { return core_->GetCurrentPoseWeight(); }
bool MonteCarloLocalization::globalLocDone() const { return core_->global_loc_done_; }
bool MonteCarloLocalization::odomSlipping() const { return core_->odom_slipping_; }

// Checks that there is a current frame and a reference to compare it with. With two lidars a frame
// counts as empty when both scans are empty, so one working lidar is enough. False has two
// meanings, which the caller has to tell apart by testing the current frame itself.
bool MonteCarloLocalization::preSantiCheck() {
    auto empty = [this](LaserFrameBuffer const& f) {
        return twoLidars() ? f.prime_laser_scan.scan.empty() && f.auxiliary_laser_scan.scan.empty()
                           : f.prime_laser_scan.scan.empty();
    };
    // Tested before the reference, so that an empty frame is never stored as prev_frame_ below.
    if (empty(cur_frame_)) {
        log(common::warn, "Current frame is invalid, process failed and return.");
        return false;
    }
    if (empty(prev_frame_)) {
        log(common::warn, "Prev/ref frame is invalid, process failed and return.");
        prev_frame_ = cur_frame_;
        return false;
    }
    return true;
}

// Runs one frame through pre-processing, laser odometry, particle filter, reflector correction and
// segment observer, in this order, since each stage reads what the earlier ones left in the
// members or in the core.
void MonteCarloLocalization::processFrame(LaserFrameBuffer const& frame) {
    if (params_ == nullptr) {
        log(common::error, "processFrame without parameters, frame not processed");
        return;
    }
    cur_frame_ = frame;
    // The prime lidar gives the time of the whole frame; the auxiliary one stands in when the
    // prime scan is empty. Scan set, odometry state and prepared frame all get this one stamp.
    uint64_t const stamp = cur_frame_.prime_laser_scan.scan.empty() ? cur_frame_.auxiliary_laser_scan.timestamp
                                                                    : cur_frame_.prime_laser_scan.timestamp;
    time_str_ = functions_.ts_2_str_proc != nullptr ? functions_.ts_2_str_proc(static_cast<unsigned long>(stamp))
                                                    : std::to_string(stamp);
    bool const current_empty =
        twoLidars() ? cur_frame_.prime_laser_scan.scan.empty() && cur_frame_.auxiliary_laser_scan.scan.empty()
                    : cur_frame_.prime_laser_scan.scan.empty();
    bool const reference_only = !preSantiCheck();
    // An empty frame ends here. A filled one without a reference, such as the first after start,
    // goes on, but skips the reflector step below.
    if (reference_only && current_empty) return;
    // A frame refused for want of a reference still becomes the reference of the laser odometry and
    // of the particle filter, which then wait for the next frame as this filter does (otherwise a pose
    // given now would be applied one frame late, where the robot no longer is).

    auto set = std::make_shared<MultiLaserItem>();
    set->timestamp = stamp;
    if (!cur_frame_.prime_laser_scan.scan.empty()) {
        set->lasers.push_back(cur_frame_.prime_laser_scan);
        // The location is overwritten with the lidar's code, which byCode later looks for in the
        // prepared lists.
        set->lasers.back().location = kPrimeLidarCode;
    }
    if (twoLidars() && !cur_frame_.auxiliary_laser_scan.scan.empty()) {
        set->lasers.push_back(cur_frame_.auxiliary_laser_scan);
        set->lasers.back().location = kAuxiliaryLidarCode;
    }
    RobotState state = cur_frame_.odom_state;
    state.timestamp = stamp;
    bool ok = false;
    // The pose passed in is still the one from before this frame, as the filter has not run yet.
    LaserPreProcessFrame prepared = ProcessMultiLaser(pre_.get(), ok, set, core_->GetCurrentPose(), state, false);
    if (!ok) {
        log(common::warn, "Scan pre-processing failed, frame not processed");
        // Leaves before prepared_ and the filter are touched. The reference also stays as it was,
        // unless the check above has just replaced it, and a pending stop press is kept for the
        // next frame.
        return;
    }
    prepared.timestamp = stamp;
    prepared_ = std::move(prepared);
    scan_variety_ = prepared_.variety;
    // Has to come after prepared_ and scan_variety_ are set, which it reads, and before makeFrame
    // and the core's ProcessFrame, which need the new laser odometry.
    feedLaserOdom();

    shared::LaserFrameBuffer buf;
    buf.laser_frame = prepared_;
    buf.laser_odom_frame = laser_odom_->makeFrame(time_str_, stamp);
    buf.odom = state;
    // Taken before the filter runs, since ProcessFrame may change the flag.
    bool const was_slipping = core_->odom_slipping_;
    core_->ProcessFrame(buf);
    // The shared slip detection recovers by itself; with open_slip_reset only the stop button clears it.
    if (params_->open_slip_reset && was_slipping && !core_->odom_slipping_ && !stop_pressed_) {
        // Example: slipping before the frame, cleared by the core during it, no stop press: the
        // flag is raised again. With a press in between, the core's recovery stands.
        core_->odom_slipping_ = true;
    }
    // One press counts for one processed frame.
    stop_pressed_ = false;
    cur_frame_.pose = core_->GetCurrentPose();
    cur_frame_.weight = core_->GetCurrentPoseWeight();

    if (!reference_only && reflector_on_ && !reflector_->m_reflector_points_in_map.empty()) {
        if (reflector_->Process(cur_frame_.reflector_laser_scan, cur_frame_.pose)) {
            // The counter holds failures in a row, so a match clears it even when the state below
            // keeps the precise pose from being applied.
            reflector_fail_cnt_ = 0;
            // Before the first localization the pose the plates were paired around is a guess.
            if (core_->global_loc_done_ && core_->cur_state_ != shared::MonteCarloLocalization::GLOBAL_LOCALIZATION &&
                core_->cur_state_ != shared::MonteCarloLocalization::STANDBY) {
                applyPrecisePose(reflector_->m_robot_pose);
            }
        } else {
            ++reflector_fail_cnt_;
        }
    }
    SegScan const* first = byCode(prepared_.seg_scans, kPrimeLidarCode);
    SegScan const* second = byCode(prepared_.seg_scans, kAuxiliaryLidarCode);
    // Stands in for a lidar without segments, so the observer gets empty lists in place of a null
    // pointer.
    static SegScan const none;
    if (twoLidars()) {
        segs_->setLaserScan((first ? first : &none)->points, (first ? first : &none)->segs,
                            (second ? second : &none)->points, (second ? second : &none)->segs);
    } else {
        segs_->setLaserScan((first ? first : &none)->points, (first ? first : &none)->segs);
    }
    // Done last, so that the stored reference carries the pose and weight after any reflector
    // correction.
    prev_frame_ = cur_frame_;
}

// Gives the laser odometry the prepared scans and copies its verdicts and pose into the core.
// Expects prepared_, scan_variety_, cur_frame_ and time_str_ to belong to the same frame. Lidars
// that are absent enter as empty scans. Returns the odometry's per_step_dist_diff_.
double MonteCarloLocalization::feedLaserOdom() {
    ScanWithStatic const* prime = byCode(prepared_.scans_with_static, kPrimeLidarCode);
    IcpScan const* prime_icp = byCode(prepared_.icp_scans, kPrimeLidarCode);
    static ScanWithStatic const no_scan;
    static IcpScan const no_icp;
    if (prime == nullptr) prime = &no_scan;
    if (prime_icp == nullptr) prime_icp = &no_icp;
    RobotState const& odom = cur_frame_.odom_state;
    if (twoLidars()) {
        ScanWithStatic const* aux = byCode(prepared_.scans_with_static, kAuxiliaryLidarCode);
        IcpScan const* aux_icp = byCode(prepared_.icp_scans, kAuxiliaryLidarCode);
        if (aux == nullptr) aux = &no_scan;
        if (aux_icp == nullptr) aux_icp = &no_icp;
        laser_odom_->setLaserFrame(scan_variety_, prime->points, staticIndex(prime), prime_icp->points,
                                   prime_icp->normals, aux->points, staticIndex(aux), aux_icp->points, aux_icp->normals,
                                   odom, time_str_);
        merged_scan_ = laser_odom_->getMergedScanDouble(3);
        // With two lidars the ICP points are read back after the call, from the odometry's own
        // frame. With one lidar they are the input itself, and merged_scan_ is left untouched.
        icp_points_ = laser_odom_->frameScan().icp_points;
        icp_normals_ = laser_odom_->frameScan().icp_normals;
    } else {
        icp_points_ = prime_icp->points;
        icp_normals_ = prime_icp->normals;
        laser_odom_->setLaserFrame(scan_variety_, prime->points, staticIndex(prime), icp_points_, icp_normals_, odom,
                                   time_str_);
    }
    odom_hop_ = laser_odom_->odomHop();
    core_->laser_cloud_variety_ = laser_odom_->cloudVariety();
    core_->coarse_ok_ = laser_odom_->coarseOk();
    core_->per_step_ok_ = laser_odom_->perStepOk();
    core_->cloud_ok_ = laser_odom_->cloudOk();
    core_->cur_laser_odom_pose_ = laser_odom_->pose();
    return laser_odom_->core().per_step_dist_diff_;
}

// The second cloud shown is the auxiliary scan with two lidars, and the ICP points with one.
void MonteCarloLocalization::showLaserOdom() {
    ScanWithStatic const* prime = byCode(prepared_.scans_with_static, kPrimeLidarCode);
    ScanWithStatic const* aux = byCode(prepared_.scans_with_static, kAuxiliaryLidarCode);
    static ScanWithStatic const none;
    laser_odom_->core().debug_root_ = debug_root_;
    if (twoLidars()) {
        laser_odom_->show((prime ? prime : &none)->points, (aux ? aux : &none)->points, 1, true);
    } else {
        laser_odom_->show((prime ? prime : &none)->points, icp_points_, 1, true);
    }
}

void MonteCarloLocalization::showLaserSegs() {
    std::vector<double> t, o, d, l;
    std::vector<int> c, m;
    double w = 0.0;
    segs_->setDebugRoot(debug_root_);
    segs_->showLaserSegs(getCurrentPose(), time_str_, static_cast<int>(core_->cur_state_), t, o, d, l, c, m, w, true, 1,
                         core_->getParticles());
}

// Moves the filter onto a pose found from the reflectors: particles, current and previous pose,
// tracking origin and weight change together, so that the next frame does not pull back to the old
// place. A pose with a NaN or infinite part is refused before anything is changed.
void MonteCarloLocalization::applyPrecisePose(Pose const& precise) {
    if (!std::isfinite(precise.x) || !std::isfinite(precise.y) || !std::isfinite(precise.theta)) return;
    shared::MonteCarloLocalization& c = *core_;
    Pose const before = c.cur_frame_.pose;
    // The particles keep their spread, centred on the precise pose (centring on their own mean: the
    // pose may have left the particles behind, and a shift by the pose's correction would pile up).
    std::vector<Pose> moved = c.getParticles();
    if (!moved.empty()) {
        Pose const mean = averagePose(moved);
        // Each particle's offset from the mean is laid onto the precise pose. With all headings 0,
        // a mean x of 10.0, a particle at 10.2 and a precise x of 10.5, the particle lands at
        // 10.7.
        for (Pose& p : moved) p = absoluteSum(precise, absoluteDifference(p, mean));
        c.setParticles(moved);
    }
    // Tracking continues from the precise pose: the next frame's prediction starts there, and
    // laser-odometry tracking measures its motion from here.
    c.cur_frame_.pose = precise;
    c.prev_frame_.pose = precise;
    if (c.cur_state_ == shared::MonteCarloLocalization::LASER_ODOM) {
        // The two origins form a pair, the odometry pose and the map pose of the same moment.
        // Changing one alone would add motion already covered to the new pose.
        c.laser_odom_origin_ = c.cur_laser_odom_pose_;
        c.map_origin_pose_ = precise;
    }
    c.cur_frame_.weight = c.ComputePoseWeight(precise);
    c.prev_frame_.weight = c.cur_frame_.weight;
    // The plates place the pose exactly: a fit the motion check refused before vouches for nothing now, and the
    // drift since the pose was last placed starts again here.
    c.refused_fit_set_ = false;
    c.placed_dist_ = 0.0;
    // This class keeps its own frame beside the core's; processFrame copies it into prev_frame_
    // afterwards.
    cur_frame_.pose = precise;
    cur_frame_.weight = c.cur_frame_.weight;
    std::ostringstream os;
    os << "Reflector precise pose: " << precise.x << " " << precise.y << " " << precise.theta << " (was " << before.x
       << " " << before.y << " " << before.theta << ")";
    log(common::debug, os.str());
}

void MonteCarloLocalization::showMcl() { core_->ShowMcl(); }

// Hands out a reference into the core, so a caller can write the motion as well as read it;
// frameNoise returns a copy.
MonteCarloLocalization::Pose& MonteCarloLocalization::frameMotion() { return core_->odom_motion_; }
MonteCarloLocalization::Pose MonteCarloLocalization::frameNoise() const { return core_->motion_noise_; }
MonteCarloLocalization::Pose& MonteCarloLocalization::laserOdomMotion() { return core_->laser_odom_motion_; }

// Sets by hand the flags that feedLaserOdom otherwise takes from the laser odometry; the next
// processed frame overwrites them.
void MonteCarloLocalization::setLaserOdomFlags(bool scan_variety, bool cloud_variety, bool coarse, bool per_step,
                                               bool cloud, bool hop) {
    scan_variety_ = scan_variety;
    core_->cur_frame_.laser_frame.variety = scan_variety;
    core_->laser_cloud_variety_ = cloud_variety;
    core_->coarse_ok_ = coarse;
    core_->per_step_ok_ = per_step;
    core_->cloud_ok_ = cloud;
    odom_hop_ = hop;
}

// Builds two temporary frames that carry just the prime scans' time stamps, the scan variety and
// the odometry hop; their other fields keep their defaults.
void MonteCarloLocalization::caculatePerFrameNoise(LaserFrameBuffer const& cur, LaserFrameBuffer const& prev) {
    shared::LaserFrameBuffer c, p;
    c.laser_frame.timestamp = cur.prime_laser_scan.timestamp;
    c.laser_frame.variety = scan_variety_;
    c.laser_odom_frame.odom_hop = odom_hop_;
    p.laser_frame.timestamp = prev.prime_laser_scan.timestamp;
    // The core's own frame gets the flag too, in addition to the temporary one passed in.
    core_->cur_frame_.laser_frame.variety = scan_variety_;
    core_->CalculatePerFrameNoise(c, p);
}

// The variety argument is passed through separately from scan_variety_, which goes into the core's
// frame. The result is written into noise.
void MonteCarloLocalization::caculateLaserOdomNoise(bool variety, Pose& noise) {
    core_->cur_frame_.laser_frame.variety = scan_variety_;
    core_->CalculateLaserOdomNoise(variety, noise);
}

// The core's method takes no frames, so the two time stamps are first written into the core's own
// current and previous frame.
void MonteCarloLocalization::caculateGlobalLocalizationNoise() {
    core_->cur_frame_.laser_frame.timestamp = cur_frame_.prime_laser_scan.timestamp;
    core_->prev_frame_.laser_frame.timestamp = prev_frame_.prime_laser_scan.timestamp;
    core_->CalculateGlobalPoseNoise();
}

std::vector<MonteCarloLocalization::Pose> MonteCarloLocalization::particles() const { return core_->getParticles(); }

void MonteCarloLocalization::setParticles(std::vector<Pose> const& particles) { core_->setParticles(particles); }

// The path is kept in several objects, so it has to be passed on to each; a change of debug_root_
// alone would not reach them.
void MonteCarloLocalization::setDebugRoot(std::string const& root) {
    debug_root_ = root;
    pre_->debug_root_ = root;
    core_->video_root_ = root;
    segs_->setDebugRoot(root);
    laser_odom_->core().debug_root_ = root;
}

MonteCarloLocalization::Points MonteCarloLocalization::getReflectorPoints() {
    return getReflectorPoints(cur_frame_.reflector_laser_scan);
}

// Loads the scan into the reflector stage, replacing nothing in cur_frame_, and returns the middle
// point of each reflector found, in the order found. A nonzero reflector_mode selects the column
// search; zero, or no parameters yet, selects the plate search. No finds give an empty list.
MonteCarloLocalization::Points MonteCarloLocalization::getReflectorPoints(LaserItem const& scan) {
    reflector_->UpdateLaserItem(scan);
    std::vector<ReflectorData> const found = params_ != nullptr && params_->reflector_loc_params.reflector_mode != 0
                                                 ? reflector_->GetReflectiveColumnData()
                                                 : reflector_->GetReflectivePlateData();
    Points centres;
    centres.reserve(found.size());
    for (auto const& f : found) centres.push_back(f.mid_point);
    return centres;
}

}  // namespace algo
