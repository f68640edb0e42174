/*
 * Turns lidar scans, odometry and a map into a robot pose with a Monte Carlo filter. Scans,
 * relocation poses and the history record are stored in one shared Impl until they are needed.
 * IUpdateOdometry() decides whether the frame is worth a filter run, and Process() then either
 * runs the filter or carries the last pose forward by odometry. So the scans come first, then the
 * odometry, then Process(), and a map must be set before the filter runs. No lock is taken here,
 * so callers must serialise their calls.
 */
#include "libyqLocalization/CInstancAlgoLocalization.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <iostream>

#include "algo/foundation/points_filter.h"
#include "algo/localization/mcl_laser.h"
#include "algo/localization/monte_carlo_localization.h"
#include "algo/localization/reflector_loc.h"
#include "algo/localization/utils_loc.h"
#include "algo/localization/utils_slam.h"
#include "libyqLocalization/LocDataLine.h"

namespace {

using Pose = algo::orientedpoint<double, double>;

constexpr std::size_t kMaxScanPoints = 2000;
constexpr float kVoxelSize = 0.02f;
constexpr double kFineDist = 0.001;
// 0.05 degrees in radians.
constexpr double kFineAngle = 0.00087266462599715;
// Spread in x, y and heading handed to the filter with an automatic relocation; 0.2094 rad is 12
// degrees.
constexpr double kAutoRelocNoise[3] = {0.35, 0.35, 0.209439510239316};

// Wraps the plain callbacks in function objects. A null callback is skipped and leaves its member
// as constructed, and the lambdas capture the pointer by value, so they do not depend on `cb`
// staying alive.
common::CommonLogFunctions logFunctions(common::CommonCbFunctions const& cb) {
    common::CommonLogFunctions f;
    f.name = cb.log_tag;
    if (cb.logout_str_proc != nullptr) {
        auto const proc = cb.logout_str_proc;
        f.log = [proc](std::string const& category, common::LogLevel level, std::string const& text) {
            proc(category, level, text);
        };
    }
    if (cb.cur_ts_proc != nullptr) f.get_time_milli = cb.cur_ts_proc;
    if (cb.ts_2_str_proc != nullptr) {
        auto const proc = cb.ts_2_str_proc;
        f.get_time_str = [proc](uint64_t ms) { return proc(static_cast<unsigned long>(ms)); };
    }
    return f;
}

// The item with its non-finite points (and their intensities) left out.
algo::LaserItem finiteCopy(algo::LaserItem const& in) {
    algo::LaserItem out;
    out.location = in.location;
    out.timestamp = in.timestamp;
    // Intensities are matched by index, so a list of another length is dropped whole. With three
    // points of which the second is NaN, two points and their two intensities remain. Of the item,
    // only location, time stamp, scan and intensity are carried over.
    bool const withIntensity = in.intensity.size() == in.scan.size();
    for (std::size_t i = 0; i < in.scan.size(); ++i) {
        if (!std::isfinite(in.scan[i].x) || !std::isfinite(in.scan[i].y)) continue;
        out.scan.push_back(in.scan[i]);
        if (withIntensity) out.intensity.push_back(in.intensity[i]);
    }
    return out;
}

// The motion between two poses as seen from `from`: (1, 1, 90°) to (1, 3, 90°) is (2, 0, 0), two
// units straight ahead. atan2() wraps the turn into -pi..pi, so going from 3.1 to -3.1 rad counts
// as about +0.083 and not as -6.2.
Pose relative(Pose const& from, Pose const& to) {
    double const c = std::cos(from.theta);
    double const s = std::sin(from.theta);
    double const dx = to.x - from.x;
    double const dy = to.y - from.y;
    return Pose(dx * c + dy * s, -dx * s + dy * c,
                std::atan2(std::sin(to.theta - from.theta), std::cos(to.theta - from.theta)));
}

}  // namespace

struct CInstancAlgoLocalization::Impl {
    explicit Impl(common::CommonCbFunctions const& functions) : cb(functions), log(logFunctions(functions)), mcl(cb) {
        frame.prime_laser_scan.location = 1;
        frame.auxiliary_laser_scan.location = 1;
        frame.reflector_laser_scan.location = 1;
    }

    void logLine(common::LogLevel level, std::string const& text) const { common::logMessage(log, level, text); }

    // The order of the members matters: `cb` must exist before `mcl` is built from it, and
    // `params` must come before `mcl`, so that it outlives the filter that points to it.
    common::CommonCbFunctions cb;
    common::CommonLogFunctions log;
    // The filter keeps a pointer to this copy.
    tagRobotLocalizationParams params;
    algo::MonteCarloLocalization mcl;
    bool mapSet{false};

    // The frame handed to the filter: the three lidar slots and the odometry state.
    algo::LaserFrameBuffer frame;
    // References into `frame`: a scan stored through `prime` or `aux` is already in the frame that
    // processFrame() receives.
    algo::LaserItem& prime{frame.prime_laser_scan};
    algo::LaserItem& aux{frame.auxiliary_laser_scan};
    algo::RobotState curOdom;
    algo::RobotState lastOdom;
    bool haveLastOdom{false};
    // Path length and turning summed since the last frame chosen for processing.
    double accDist{0.0};
    double accAngle{0.0};
    uint64_t lastProcessMs{0};
    // False until a first frame has been chosen; until then lastProcessMs holds no real time, and
    // the frame is processed regardless of motion.
    bool processTimed{false};
    // The odometry pose that belongs to curPose. The two must move together, or the next odometry
    // step would be counted twice or lost.
    Pose processOdomPose;
    Pose curPose;
    algo::RobotState robotState;
    double curWeight{0.0};
    bool needProcess{true};
    bool globLocDone{false};
    bool reflectorLoc{false};
    LocExcStatus exc{LOC_EXC_NONE};
    tagHistoryLocInfo history;
    // Automatic relocation is tried once per object, when Process() first meets relocation poses
    // with a map set.
    bool firstEnter{true};
    std::vector<algo::RobotPoseWithCov> relocs;

    // The data log record of the frame about to be processed; intensities are written only for the
    // reflector lidar's slot and only while they still match the points one to one.
    void logData() const {
        double const pose[3] = {curOdom.x, curOdom.y, curOdom.theta};
        logLine(common::info, locdata::joined("Odom: ", pose, pose + 3));
        auto intensityLine = [this](algo::LaserItem const& item) {
            int const loc = params.reflector_laser_location;
            bool const own = (loc == -1 || loc == item.location) && item.intensity.size() == item.scan.size();
            return own ? locdata::joined("Intensity: ", item.intensity.begin(), item.intensity.end())
                       : std::string("Intensity: ");
        };
        logLine(common::info, locdata::pointsLine("Scan: ", prime.scan));
        logLine(common::info, intensityLine(prime));
        if (params.mode == 1) {
            logLine(common::info, locdata::pointsLine("Scan1: ", aux.scan));
            logLine(common::info, intensityLine(aux));
        }
    }

    // Without a clock callback the odometry's time stamp serves as the clock, so curOdom must be
    // up to date before this is called.
    uint64_t nowMs() const { return cb.cur_ts_proc != nullptr ? cb.cur_ts_proc() : curOdom.timestamp; }

    // Tries to resume from the stored record: the pose is moved by the odometry since then and
    // tested against the map with the current scans. `out` is written only on success.
    bool autoReloc(algo::RobotPoseWithCov& out) {
        // Written as a negation so that a NaN weight is refused too.
        if (!(history.weight > 0.001)) return false;
        Pose const motion = relative(history.odom_pose, Pose(curOdom.x, curOdom.y, curOdom.theta));
        std::ostringstream text;
        text << "autoReloc, diff_odom: " << motion.x << ' ' << motion.y << ' ' << motion.theta;
        logLine(common::debug, text.str());
        double const len = std::hypot(motion.x, motion.y);
        bool const odomAtOrigin =
            std::fabs(curOdom.x) <= 0.1 && std::fabs(curOdom.y) <= 0.1 && std::fabs(curOdom.theta) <= 0.05;
        Pose pose = history.loc_pose;
        if (!odomAtOrigin) {
            // 0.1745 rad is 10 degrees. After a larger move since the record, the stored pose is
            // not used as a starting point.
            if (len > 0.35 || std::fabs(motion.theta) > 0.17453292519943) return false;
            pose = algo::absoluteSum(history.loc_pose, motion);
        }
        // Odometry at its origin: the vehicle controller restarted and its odometry says nothing about
        // the motion since the record, so the stored pose itself is tested.
        // The stored pose is taken only when the scan fits the map there about as well as it did.
        std::vector<algo::point<double>> const points = algo::downSample(prime.scan, aux.scan, 0.05);
        double const w = algo::computeLikelihoodHW(mcl.core().map_prob_, mcl.core().map_trust_, points, pose);
        logLine(common::debug,
                "current weight: " + std::to_string(w) + ", history weight: " + std::to_string(history.weight));
        // The fit must be good in itself and close to the recorded one: a history weight of 0.6
        // accepts 0.27 to 0.93, while for 0.3 the floor of 0.2 takes over from 0.135. A NaN weight
        // is refused.
        if (!(w > 0.2 && w > 0.45 * history.weight && w < 1.55 * history.weight)) return false;
        out.x = pose.x;
        out.y = pose.y;
        out.theta = pose.theta;
        // 0.0524 rad is about 3 degrees. If the vehicle has hardly moved, -1 is passed in place of
        // each spread. The motion is measured against the recorded odometry even when the odometry
        // restarted at its origin, so a restart far from the recorded values gets the normal
        // spread.
        bool const still = len < 0.1 && std::fabs(motion.theta) < 0.0524;
        for (int i = 0; i < 3; ++i) out.cov[i] = still ? -1.0 : kAutoRelocNoise[i];
        return true;
    }
};

CInstancAlgoLocalization::CInstancAlgoLocalization(common::CommonCbFunctions const& functions)
    : d_(std::make_unique<Impl>(functions)) {}

CInstancAlgoLocalization::~CInstancAlgoLocalization() = default;

void CInstancAlgoLocalization::ISetParams(tagRobotLocalizationParams const& params) {
    // Copied first, because the filter keeps the pointer and the caller's object may go away.
    d_->params = params;
    d_->mcl.setParams(&d_->params);
}

void CInstancAlgoLocalization::SetDebugRoot(std::string const& root) { d_->mcl.setDebugRoot(root); }

void CInstancAlgoLocalization::IUpdateMap(std::vector<algo::point<double>> const& points, algo::GridMapProb const& prob,
                                          algo::GridMapTrust const& trust) {
    std::cout << "Before CInstancAlgoLocalization::IUpdateMap" << std::endl;
    // The filter gives its segment observer and scan pre-processor its own copies of the grids.
    d_->mcl.setMap(prob);
    d_->mcl.setTrustMap(trust);
    d_->mcl.setMapPoint(points);
    d_->mapSet = true;
    std::cout << "After CInstancAlgoLocalization::IUpdateMap" << std::endl;
}

// Builds the probability and trust grids from a list of trust points and hands both to the filter.
// If the grid would be too large it returns false before touching the filter, so an earlier map
// stays in use.
bool CInstancAlgoLocalization::IUpdateMap(std::vector<algo::PointTrust> const& points) {
    constexpr double kResolution = 0.05;
    std::cout << "Before CInstancAlgoLocalization::IUpdateMap" << std::endl;
    std::vector<algo::PointTrust> finite;
    finite.reserve(points.size());
    for (auto const& p : points) {
        // One infinite coordinate would stretch the extent without limit, and a NaN belongs to no
        // cell.
        if (std::isfinite(p.x) && std::isfinite(p.y)) finite.push_back(p);
    }
    if (finite.size() != points.size()) {
        d_->logLine(common::warn, "Trust map: " + std::to_string(points.size() - finite.size()) +
                                      " points that are not finite left out");
    }
    // An empty list keeps these zeros and gives a grid of one cell at the origin.
    double xmin = 0.0, ymin = 0.0, xmax = 0.0, ymax = 0.0;
    if (!finite.empty()) {
        xmin = xmax = finite.front().x;
        ymin = ymax = finite.front().y;
        for (auto const& p : finite) {
            xmin = std::min(xmin, p.x);
            xmax = std::max(xmax, p.x);
            ymin = std::min(ymin, p.y);
            ymax = std::max(ymax, p.y);
        }
    }
    // The extra cell makes room for the points on both borders: x from 0 to 10 gives 200 + 1 = 201
    // columns. The size stays in double until the limit is checked, so a huge extent cannot
    // overflow an int.
    double const cols = std::round((xmax - xmin) / kResolution) + 1.0;
    double const rows = std::round((ymax - ymin) / kResolution) + 1.0;
    if (cols * rows > static_cast<double>(algo::maxGridCells())) {
        std::ostringstream text;
        text << "Trust map refused: " << cols << " x " << rows << " cells over x " << xmin << ".." << xmax << ", y "
             << ymin << ".." << ymax << " exceed the grid limit";
        d_->logLine(common::error, text.str());
        return false;
    }
    algo::GridMapProb prob;
    prob.origin = algo::point<double>(xmin, ymin);
    prob.resolution = kResolution;
    prob.resize(static_cast<int>(rows), static_cast<int>(cols), 0.0);
    prob.computeProbMap(finite);

    algo::GridMapTrust trust;
    trust.origin = prob.origin;
    trust.resolution = kResolution;
    trust.width = prob.width;
    trust.height = prob.height;
    // Cells away from every map point keep the trust value 100.
    trust.cells.assign(static_cast<std::size_t>(trust.height), std::vector<uint8_t>(trust.width, 100));
    for (auto const& p : finite) {
        int const kx = algo::gridIndex(p.x, trust.origin.x, kResolution);
        int const ky = algo::gridIndex(p.y, trust.origin.y, kResolution);
        // Each point sets its own cell and the eight around it, clipped at the border by inMap().
        // Where blocks overlap, the later point in the list wins.
        for (int r = ky - 1; r <= ky + 1; ++r) {
            for (int c = kx - 1; c <= kx + 1; ++c) {
                if (trust.inMap(r, c)) trust.cells[r][c] = p.trust;
            }
        }
    }
    d_->mcl.setMap(prob);
    d_->mcl.setTrustMap(trust);
    d_->mcl.setMapPoint(finite);
    d_->mapSet = true;
    std::cout << "After CInstancAlgoLocalization::IUpdateMap" << std::endl;
    return true;
}

void CInstancAlgoLocalization::ISetReflectorPointsInMap(Plates const& plates) {
    d_->logLine(common::info, "Reflector plates in the map: " + std::to_string(plates.size()));
    d_->mcl.reflectorLocalizer().SetReflectorPointsInMap(plates);
}

void CInstancAlgoLocalization::IUpdateHistoryLocInfo(tagHistoryLocInfo const& info) { d_->history = info; }

void CInstancAlgoLocalization::IUpdateRelocPose(std::vector<algo::RobotPoseWithCov> const& poses) {
    // Replaces poses not yet used. A non-empty list makes the next IUpdateOdometry() ask for
    // processing, and Process() empties it once a map is set.
    d_->relocs = poses;
}

// A null scan keeps the previous one, here and in the two methods below. The stored copy takes
// over the incoming item's location, replacing the initial 1.
void CInstancAlgoLocalization::IUpdateAuxiliaryLaser(LaserItemPtr const& scan) {
    if (scan) d_->aux = finiteCopy(*scan);
}

void CInstancAlgoLocalization::IUpdateLaser(LaserItemPtr const& scan) {
    if (scan) d_->prime = finiteCopy(*scan);
}

void CInstancAlgoLocalization::IUpdateReflectorLaser(LaserItemPtr const& scan) {
    if (scan) d_->frame.reflector_laser_scan = finiteCopy(*scan);
}

// Adds the new motion to the running sums and decides whether Process() runs the filter. Each call
// overwrites the decision, so Process() must follow before the next odometry, or a requested run
// is lost.
void CInstancAlgoLocalization::IUpdateOdometry(algo::RobotState const& odom) {
    Impl& d = *d_;
    // Set before nowMs(), which may read its time stamp.
    d.curOdom = odom;
    if (d.haveLastOdom) {
        Pose const m = relative(Pose(d.lastOdom.x, d.lastOdom.y, d.lastOdom.theta), Pose(odom.x, odom.y, odom.theta));
        // Magnitudes are summed, not net displacement: 0.05 forward and 0.05 back count as 0.1.
        d.accDist += std::hypot(m.x, m.y);
        d.accAngle += std::fabs(m.theta);
    }
    d.lastOdom = odom;
    d.haveLastOdom = true;
    uint64_t const now = d.nowMs();
    // Timestamps that go backwards count as no time passed.
    double const elapsed = d.processTimed && now > d.lastProcessMs ? (now - d.lastProcessMs) / 1000.0 : 0.0;
    // Every frame is processed while reflector localization is switched on or has found precise poses
    // recently (its failure count not above precise_failed_thres; a negative threshold always).
    bool const fine = d.reflectorLoc || d.params.precise_failed_thres < 0 ||
                      d.params.precise_failed_thres >= d.mcl.reflectorFailCount();
    double const thresDist = fine ? kFineDist : d.params.process_thres_dist;
    double const thresAngle = fine ? kFineAngle : d.params.process_thres_angle;
    // Besides motion and elapsed time, an exception left by the last run, an unfinished global
    // localization, waiting relocation poses or a missing first run each force processing, so a
    // standing robot still gets a filter run in these cases.
    bool const need = d.exc > 0 || d.accDist > thresDist || d.accAngle > thresAngle ||
                      elapsed > d.params.min_compute_interval || !d.mcl.globalLocDone() || !d.relocs.empty() ||
                      !d.processTimed;
    // The sums restart only when a frame is chosen, so slow motion still adds up: with a threshold
    // of 0.1 and steps of 0.03, the fourth frame (0.12) is processed.
    if (need) {
        d.needProcess = true;
        d.accDist = 0.0;
        d.accAngle = 0.0;
        d.lastProcessMs = now;
        d.processTimed = true;
    } else {
        d.needProcess = false;
    }
    d.frame.odom_state = odom;
}

// Delivers the pose for the current frame, by odometry alone when needProcess is false, otherwise
// through relocation (if poses are waiting) and the filter.
void CInstancAlgoLocalization::Process() {
    Impl& d = *d_;
    Pose const odomPose(d.lastOdom.x, d.lastOdom.y, d.lastOdom.theta);
    if (!d.needProcess) {
        // The step since processOdomPose is appended to the last pose. The filter is not told, and
        // the weight and the exception of the last processed frame stay as they are.
        d.curPose = algo::absoluteSum(d.curPose, relative(d.processOdomPose, odomPose));
        d.robotState = algo::RobotState(d.curPose, algo::RobotSpeed(d.lastOdom.vx, d.lastOdom.vy, d.lastOdom.w),
                                        d.curOdom.timestamp);
        // Moved along with curPose, so that the next call adds only the new step.
        d.processOdomPose = odomPose;
        std::ostringstream text;
        text << "Localize with odom, pose: " << d.curPose.x << ' ' << d.curPose.y << ' ' << d.curPose.theta;
        d.logLine(common::debug, text.str());
        return;
    }
    // Cleared for each processed frame, so that a reported exception belongs to the latest one.
    d.exc = LOC_EXC_NONE;
    // Oversized scans are thinned, not refused; what follows (and the data log) sees the thinned scan.
    for (algo::LaserItem* item : {&d.prime, &d.aux}) {
        // Only the points are thinned; the intensities keep their old length, which is why
        // logData() compares the sizes before writing them.
        if (item->scan.size() > kMaxScanPoints) item->scan = algo::VoxelFilterUniform(item->scan, kVoxelSize);
    }
    d.logData();
    // Returning before the relocation block keeps the waiting poses for a frame that has a map.
    // processOdomPose stays put as well, so a later odometry step covers the motion missed here.
    if (!d.mapSet) {
        d.logLine(common::warn, "No map, frame not processed");
        return;
    }
    if (!d.relocs.empty()) {
        d.logLine(common::debug, "m_relocVec.size() > 0");
        algo::RobotPoseWithCov chosen;
        bool have = false;
        if (d.firstEnter) {
            // Cleared before the attempt, so a failed automatic relocation is not repeated.
            d.firstEnter = false;
            std::ostringstream info;
            info << "Auto reloc info: " << d.history.loc_pose.x << ' ' << d.history.loc_pose.y << ' '
                 << d.history.loc_pose.theta << ' ' << d.history.odom_pose.x << ' ' << d.history.odom_pose.y << ' '
                 << d.history.odom_pose.theta << ' ' << d.history.weight;
            d.logLine(common::debug, info.str());
            if (d.autoReloc(chosen)) {
                have = true;
                d.logLine(common::info, "To Auto reloc");
            }
        }
        // A single pose is taken without testing it against the map; only a choice between several
        // needs the scan.
        if (!have && d.relocs.size() == 1) {
            d.logLine(common::debug, "m_relocVec.size() == 1");
            chosen = d.relocs.front();
            have = true;
        } else if (!have) {
            std::ostringstream poses;
            poses << "Get " << d.relocs.size() << " reloc poses: ";
            for (auto const& r : d.relocs) poses << r.x << ' ' << r.y << ' ' << r.theta << "; ";
            d.logLine(common::debug, poses.str());
            int index = -1;
            double const w =
                algo::mostLikelyPose(d.prime.scan, d.relocs, d.mcl.core().map_prob_, d.mcl.core().map_trust_, index);
            // `index` starts at -1 for no choice. The best pose must beat both the fixed 0.1 and
            // the configured minimum: with a minimum of 0.3, a weight of 0.25 fails and no pose is
            // taken.
            if (index >= 0 && w > 0.1 && w > d.params.min_multiposes_weight) {
                chosen = d.relocs[static_cast<std::size_t>(index)];
                have = true;
            } else {
                d.logLine(common::warn, "Multiple reloc poses failed");
                d.exc = LOC_EXC_RELOC_FAILED;
            }
            std::ostringstream select;
            select << "Select reloc: " << index << ", weight: " << w;
            d.logLine(common::info, select.str());
        }
        // Must come before processFrame(), so that the filter works on this frame from the chosen
        // pose.
        if (have) d.mcl.relocPose(chosen);
        // Emptied even when no pose was accepted, so one set of poses is tried once and does not
        // force every later frame.
        d.relocs.clear();
    }

    d.mcl.processFrame(d.frame);
    d.curPose = d.mcl.getCurrentPose();
    d.curWeight = d.mcl.getCurrentPoseWeight();
    d.globLocDone = d.mcl.globalLocDone();
    // The filter's pose belongs to the main scan and carries its time stamp; the odometry path
    // above uses the odometry's. The speeds come from the odometry in both cases.
    d.robotState = algo::RobotState(d.curPose, algo::RobotSpeed(d.lastOdom.vx, d.lastOdom.vy, d.lastOdom.w),
                                    d.prime.timestamp);
    // The new base for the odometry steps that follow this filter pose.
    d.processOdomPose = odomPose;
    std::ostringstream text;
    text << "Current robot pose:" << d.curPose.x << ' ' << d.curPose.y << ' ' << d.curPose.theta
         << " weight:" << d.curWeight;
    d.logLine(common::debug, text.str());
    // Replaces a relocation failure noted above in the same frame. Which of the two slip codes is
    // reported depends on open_slip_reset.
    if (d.mcl.odomSlipping()) d.exc = d.params.open_slip_reset ? LOC_EXC_SLIP_LOCKED : LOC_EXC_SLIP;
}

bool CInstancAlgoLocalization::INeedProcess() const { return d_->needProcess; }
// The value cached by the last processed frame, while IReportWeight() asks the filter at the time
// of the call.
bool CInstancAlgoLocalization::IGlobLocDone() const { return d_->globLocDone; }
algo::RobotState CInstancAlgoLocalization::IReportRobotState() const { return d_->robotState; }
LocExcStatus CInstancAlgoLocalization::IReportException() const { return d_->exc; }
double CInstancAlgoLocalization::IReportWeight() const { return d_->mcl.getCurrentPoseWeight(); }

void CInstancAlgoLocalization::ISetReflectorLoc(bool on) {
    // Kept here as well as in the filter, because IUpdateOdometry() needs the flag to choose the
    // fine thresholds.
    d_->reflectorLoc = on;
    d_->mcl.setReflectorLoc(on);
}

void CInstancAlgoLocalization::ISetStopButton(bool pressed) { d_->mcl.setStopButton(pressed); }
void CInstancAlgoLocalization::ISaveVideo() { d_->mcl.showMcl(); }
void CInstancAlgoLocalization::ISaveVideoSegs() { d_->mcl.showLaserSegs(); }
void CInstancAlgoLocalization::ISaveVideoLaserOdom() { d_->mcl.showLaserOdom(); }
void CInstancAlgoLocalization::SetRandomSeed(unsigned seed) { d_->mcl.setRandomSeed(seed); }

void CInstancAlgoLocalization::IGenerateReflectorMapPoints(std::vector<algo::point<double>>& out) {
    Impl& d = *d_;
    algo::LaserItem const& reflector = d.frame.reflector_laser_scan;
    // Without points or intensities `out` keeps its old content, so the caller cannot take an
    // unchanged list as a fresh result.
    if (reflector.scan.empty() || reflector.intensity.empty()) {
        d.logLine(common::error,
                  "m_curLaserFrame.reflector_laser_scan.scan.empty() || "
                  "m_curLaserFrame.reflector_laser_scan.intensity.empty()");
        return;
    }
    // Only the filter's reflector localizer runs on the scan: the frame itself is processed once, by
    // Process() (a second processing would feed the laser odometry and the particles the same frame
    // twice).
    out = d.mcl.getReflectorPoints(reflector);
}

void CInstancAlgoLocalization::ISetGetCenterMode(int mode) { d_->mcl.reflectorLocalizer().SetGetCenterMode(mode); }
