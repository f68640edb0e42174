// Laser localization worker: the localization cycle (with the adapter and in pure-odometry mode), the
// map intake and the region-driven requests for the other localization mode.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <unordered_map>

#include "JsonMaker/JsonMaker.h"
#include "algo/foundation/map_reader_mapper.h"
#include "libyqLocalization/QLocalizationThread.h"
#include "libyqLocalization/stLocInfo.h"
#include "yqCommon/LocationStatus.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/Sender.h"
#include "yqMap/MapManager.h"

namespace {

// Each cycle takes a pending relocation request, feeds scans and odometry to the algorithm behind
// m_pAlgoLoc, runs it and broadcasts the pose and the task results. Nothing is computed until a
// relocation sets m_bLocalizing; a failed relocation or a switch to another map clears it again.
// m_algoMutex is held for a whole cycle and guards the algorithm, the pose, the regions and the
// reflector state. Map and stop button calls that arrive on the worker thread are therefore parked
// and carried out later by applyDeferred(). Reflector plates are collected over several cycles,
// then placed in the map with the localized pose.
constexpr int kLastHistoryTry = 20;
constexpr uint64_t kRelocTimeoutMs = 60000;
constexpr uint64_t kModeChangeTimeoutMs = 10000;
constexpr uint64_t kRecordSpacingMs = 2000;

using Pose = algo::orientedpoint<double, double>;
using Regions = std::unordered_map<std::string, std::vector<algo::Range2D>>;

// Callers rely on the handlers having run when this returns: readHistory() reads text and result
// right after the call. Handlers thus run inside the caller's locks, which is why the public entry
// points test onWorkerThread().
template <typename... A>
void broadcast(std::string const& name, A&&... args) {
    framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
}

// The borders are excluded: with xmin 0 and xmax 10, a pose at x = 10 is outside. A NaN coordinate
// fails every comparison and is outside too.
bool inside(std::vector<algo::Range2D> const& regions, Pose const& p) {
    for (auto const& r : regions) {
        if (r.xmin < p.x && p.x < r.xmax && r.ymin < p.y && p.y < r.ymax) return true;
    }
    return false;
}

std::string numbers(std::initializer_list<double> values) {
    std::ostringstream out;
    bool first = true;
    for (double v : values) {
        if (!first) out << ' ';
        out << v;
        first = false;
    }
    return out.str();
}

}  // namespace

// Asks the database for the last stored pose, once per cycle while m_firstCome is set. A return of
// false makes mainProcess() give up the cycle, true lets it go on. A result other than 1, 2 or 3
// returns true but leaves m_firstCome set, so the next cycle asks again.
bool QLocalizationThread::readHistory() {
    int const n = m_firstComeCnt++;
    // Ends the waiting for a database that stays unready: counted from 0, calls 0 to 20 ask, and
    // the next one gives up and clears m_firstCome, so that later cycles run without a history.
    if (n > kLastHistoryTry) {
        m_firstCome = false;
        return false;
    }
    std::string text;
    int result = 0;
    broadcast("DB_Get_Data", std::string("autoReloc"), text, result);
    if (result == 1) {
        tagHistoryLocInfo info;
        if (!JsonMaker::Maker::JsonToObject(info, text)) log(common::warn, "autoReloc unreadable: " + text);
        // A non-finite pose is kept away from the algorithm, but the question still counts as
        // answered and is not repeated.
        if (std::isfinite(info.loc_pose.x) && std::isfinite(info.loc_pose.y) && std::isfinite(info.loc_pose.theta) &&
            m_pAlgoLoc) {
            m_pAlgoLoc->IUpdateHistoryLocInfo(info);
        }
        std::string const line = "get autoReloc " + numbers({info.loc_pose.x, info.loc_pose.y, info.loc_pose.theta});
        log(common::debug, line);
        std::cout << line << std::endl;
        m_firstCome = false;
    } else if (result == 2) {
        log(common::debug, "Crate not ready");
        std::cout << "Crate not ready" << std::endl;
        // m_firstCome stays set, so the whole cycle is skipped and the question is put again in
        // the next one.
        return false;
    } else if (result == 3) {
        log(common::debug, "can not get autoReloc");
        std::cout << "can not get autoReloc" << std::endl;
        m_firstCome = false;
    }
    return true;
}

void QLocalizationThread::publishPose() {
    broadcast("loc_state", m_locState);
    broadcast("feed_dog", std::string("loc_state"));
}

// Stores pose, odometry and weight for readHistory() of a later start. The caller holds
// m_algoMutex and has checked m_pAlgoLoc, which is used here without a test.
void QLocalizationThread::recordHistory(uint64_t now, algo::RobotState const& odom) {
    // The first call only starts the clock. If it comes at 5000, a call at 7000 still writes
    // nothing, and the first record is possible at 7001.
    if (!m_lastRecordSet) {
        m_lastRecordSet = true;
        m_lastRecordTime = now;
    }
    if (!m_bGlobLocDone || now - m_lastRecordTime <= kRecordSpacingMs) return;
    uint64_t const t0 = m_sources.nowMs();
    tagHistoryLocInfo info;
    info.loc_pose = Pose(m_locState.x, m_locState.y, m_locState.theta);
    info.odom_pose = Pose(odom.x, odom.y, odom.theta);
    info.weight = m_pAlgoLoc->IReportWeight();
    // Set before the text is checked, so a record that cannot be written also waits for the full
    // spacing instead of logging a warning in every cycle.
    m_lastRecordTime = now;
    std::string const text = info.GetStrFromObject();
    if (text.empty()) {
        log(common::warn, "autoReloc not written: a value is not finite");
        return;
    }
    broadcast("DB_Save_Data", std::string("autoReloc"), text, true);
    uint64_t const took = m_sources.nowMs() - t0;
    if (took > 5) log(common::error, "Record AutoReloc: " + std::to_string(took));
}

// Clearing m_bLocalizing makes the following cycles return early until a new relocation is taken.
// A mode change is reported through the exception code alone, any other task through
// reloc_task_failed with the exception code reset.
void QLocalizationThread::failRelocation() {
    m_bLocalizing.store(false, std::memory_order_release);
    if (m_taskId != kModeChangeTaskId) {
        log(common::warn, "reloc task failed, call reloc_task_failed");
        broadcast("reloc_task_failed", 0);
        m_locExc = LOC_EXC_NONE;
    } else {
        log(common::error, "change laser_loc failed");
        m_locExc = LOC_EXC_CHANGE_MODE_FAILED;
    }
}

// Returns true only if the algorithm ran in this cycle. The argument now is the start time of the
// cycle and serves for the scan age, the timeouts, the record spacing and the duration logged at
// the end.
bool QLocalizationThread::mainProcess(uint64_t now) {
    std::lock_guard<std::mutex> lock(m_algoMutex);
    if (!m_pAlgoLoc) return false;
    if (m_firstCome && !readHistory()) return false;

    std::vector<algo::RobotPoseWithCov> relocPoses;
    bool taken = false;
    bool named = false;
    {
        // The request is copied out under its own mutex, held just for the copy, so that whoever
        // posts a relocation does not wait for a whole cycle. Clearing the pending flag makes sure
        // that one request is handled once.
        std::lock_guard<std::mutex> relocLock(m_relocMutex);
        if (m_bRelocPending) {
            relocPoses = m_relocPoses;
            m_taskId = m_relocTaskId;
            named = m_bRelocNamed;
            taken = true;
            m_bRelocPending = false;
        }
    }
    if (taken) {
        log(common::info, "recv reloc, task_id: " + m_taskId);
        for (auto const& p : relocPoses) {
            log(common::debug, "recv reloc_pose: " + numbers({p.x, p.y, p.theta, p.cov[0], p.cov[1], p.cov[2]}));
        }
        if (relocPoses.empty()) {
            log(common::info, "reloc_pose_vec.empty(), skip reloc");
            // Only a single candidate that was not named is tested against the QR regions; several
            // candidates or a named one go on to the algorithm wherever they lie. The angle plays
            // no part in the test, hence the 0.0.
            broadcast("reloc_task_failed", 0);
        } else if (!named && relocPoses.size() == 1 && InQrRegion(Pose(relocPoses[0].x, relocPoses[0].y, 0.0))) {
            log(common::info, "not in laser region, skip reloc");
            broadcast("reloc_task_failed", 0);
        } else if (m_bHotRenewal) {
            // While localized, the relocation after a hot renewal is not carried out: the pose in
            // hand stays valid, and the task is answered as done after Process() below.
            log(common::info, "recv hot renewal, skip reloc");
            if (!m_bLocalizing.load(std::memory_order_acquire)) {
                // Not localized: a hot renewal cannot stand in for the relocation, which fails.
                log(common::info, "重定位失败的情况下,触发了热更新.");
                m_bHotRenewal = false;
                broadcast("task_result", 1, 1, m_taskId);
                return false;
            }
        } else {
            // Clearing m_prevGlobalLocDone arms the one-time success report and the timeout, which
            // counts from m_recvRelocTime. Poses stay unpublished after that first report until
            // m_bCanReportPose is set again.
            m_prevGlobalLocDone = false;
            m_bLocalizing.store(true, std::memory_order_release);
            m_recvRelocTime = now;
            m_pAlgoLoc->IUpdateRelocPose(relocPoses);
            m_locModeState = 0;
            m_bCanReportPose.store(false, std::memory_order_release);
        }
    }
    if (!m_bLocalizing.load(std::memory_order_acquire)) return false;

    {
        bool recv = false;
        bool on = false;
        {
            // The switch is copied and its flag cleared under the small mutex; the algorithm is
            // called after its release. Each received value is passed on once.
            std::lock_guard<std::mutex> reflectorLock(m_reflectorMutex);
            recv = m_bReflectorLocRecv;
            on = m_bReflectorLoc;
            m_bReflectorLocRecv = false;
        }
        if (recv) {
            m_pAlgoLoc->ISetReflectorLoc(on);
            log(common::info, std::string("Recv reflector_loc: ") + (on ? "1" : "0"));
        }
    }

    LaserItemPtr mainScan;
    LaserItemPtr secondScan;
    algo::RobotState odom;
    bool const twoLidars = m_params.mode == 1;
    bool const got =
        twoLidars ? getLaserAndOdom(now, mainScan, secondScan, odom) : getLaserAndOdom(now, mainScan, odom);
    if (!got) return false;
    if (twoLidars) m_pAlgoLoc->IUpdateAuxiliaryLaser(secondScan);
    m_pAlgoLoc->IUpdateLaser(mainScan);
    bool haveReflectorScan = false;
    if (m_params.reflector_loc_flag || m_bGenerateReflector) {
        // A location of -1 stands for the main scan. Otherwise the scan is picked by location:
        // with one lidar secondScan stays null, so a location other than the main scan's ends in
        // the warning below.
        int const loc = m_params.reflector_laser_location;
        LaserItemPtr const& reflectorScan =
            (loc == -1 || (mainScan && loc == mainScan->location)) ? mainScan : secondScan;
        if (reflectorScan) {
            m_pAlgoLoc->IUpdateReflectorLaser(reflectorScan);
            haveReflectorScan = true;
        } else {
            log(common::warn, "No scan of the reflector lidar " + std::to_string(loc) + ", reflector step skipped");
        }
    }
    m_pAlgoLoc->IUpdateOdometry(odom);
    // The order of the tests matters: a cycle without a reflector scan does not call the generator
    // and so does not use up one of its steps. The generator returns true when the task has ended,
    // whether well or not.
    if (m_bGenerateReflector && haveReflectorScan && GenerateReflectorMapPoints()) {
        m_bGenerateReflector = false;
        if (m_params.reflector_loc_params.reflector_mode == 1 && m_params.reflector_loc_params.get_center_mode == 0) {
            // Takes back the mode 2 that UpdateGenerateReflectorTask() sets under the same two
            // conditions; change both places together.
            m_pAlgoLoc->ISetGetCenterMode(0);
        }
    }

    // All inputs have to be set before this call, and the state read below belongs to this cycle
    // only after it.
    m_pAlgoLoc->Process();
    bool const need = m_pAlgoLoc->INeedProcess();
    m_bGlobLocDone = m_pAlgoLoc->IGlobLocDone();
    m_locState = m_pAlgoLoc->IReportRobotState();
    m_locExc = m_pAlgoLoc->IReportException();
    Pose const pose(m_locState.x, m_locState.y, m_locState.theta);

    if (taken && m_bHotRenewal) {
        m_bHotRenewal = false;
        broadcast("location_flag", common::LOCATED);
        broadcast("task_result", 1, 0, m_taskId);
        log(common::info, "hot renewal, call location_flag located");
    } else if (m_locExc == LOC_EXC_RELOC_FAILED && !m_prevGlobalLocDone) {
        // Every candidate was refused: the relocation fails, whatever pose the filter still holds.
        failRelocation();
    } else {
        // Runs once per relocation, in the first cycle that reports a global localization. This
        // pose is published without asking m_bCanReportPose.
        if (m_bGlobLocDone && !m_prevGlobalLocDone) {
            broadcast("loc_init_success", 0, m_taskId);
            publishPose();
            stLocInfo info;
            info.loc_mode = 0;
            info.in_qr_region = InQrRegion(pose) ? 1 : 0;
            broadcast("loc_info", info);
            log(common::debug, "call loc_init_success");
            m_prevGlobalLocDone = true;
        }
        if (m_bGlobLocDone) {
            if (m_bCanReportPose.load(std::memory_order_acquire)) {
                publishPose();
                // Poses in an rcs region never request another localization mode, and neither does
                // a worker set to laser only.
                if (!InRcsRegion(pose) && !m_bLaserOnly) ChangeLocMode();
            }
        } else if (!m_prevGlobalLocDone) {
            bool const modeChange = m_taskId == kModeChangeTaskId;
            uint64_t const waited = now - m_recvRelocTime;
            bool const failed = m_locExc == LOC_EXC_RELOC_FAILED;
            // The limits are exclusive: an ordinary relocation may wait 60000 ms and fails at
            // 60001, a mode change fails at 10001.
            if ((!modeChange && waited > kRelocTimeoutMs) || (modeChange && waited > kModeChangeTimeoutMs) || failed) {
                failRelocation();
            }
        }
    }

    if (need) {
        if (m_params.out_video != 0) m_pAlgoLoc->ISaveVideo();
        if (m_params.out_video_segs != 0) m_pAlgoLoc->ISaveVideoSegs();
        if (m_params.out_video_laser_odom != 0) m_pAlgoLoc->ISaveVideoLaserOdom();
        // Remembered for the two-lidar choice: when front and back scans are too far apart in time
        // to be paired, getLaserAndOdom() prefers the lidar of the last cycle that needed
        // processing (1 front, 2 back).
        m_lastGoodLaserSelect = m_laserSelect;
    }
    recordHistory(now, odom);

    uint64_t const d = m_sources.nowMs() - now;
    if (need) {
        log(common::info, "mainProcess: " + std::to_string(d));
    } else if (d > 10) {
        log(common::info, "mainProcessWithoutMCL: " + std::to_string(d));
    }
    return true;
}

// Dead reckoning without the algorithm: a relocation ties a map pose to the odometry of that
// moment, and each later pose is the first pose plus the motion since then. Odometry drift is
// therefore never corrected until the next relocation.
bool QLocalizationThread::mainProcessPureOdom(uint64_t now) {
    (void)now;
    std::lock_guard<std::mutex> lock(m_algoMutex);
    algo::RobotState o;
    {
        std::lock_guard<std::mutex> odomLock(m_odomMutex);
        // Leaving before the request is taken keeps a relocation pending until there is odometry
        // to anchor it to.
        if (m_odomSync.size() == 0) return false;
        o = m_odomSync.latestData();
    }
    std::vector<algo::RobotPoseWithCov> relocPoses;
    bool taken = false;
    {
        std::lock_guard<std::mutex> relocLock(m_relocMutex);
        if (m_bRelocPending) {
            relocPoses = m_relocPoses;
            m_taskId = m_relocTaskId;
            taken = true;
            m_bRelocPending = false;
        }
    }
    if (taken) {
        if (relocPoses.empty()) {
            log(common::info, "reloc_pose_vec.empty(), skip reloc");
            broadcast("reloc_task_failed", 0);
            return false;
        }
        m_firstOdom = o;
        m_bLocalizing.store(true, std::memory_order_release);
        // Only the first candidate is used, as nothing here could choose between several.
        m_firstPose = Pose(relocPoses[0].x, relocPoses[0].y, relocPoses[0].theta);
        m_locState.x = m_firstPose.x;
        m_locState.y = m_firstPose.y;
        m_locState.theta = m_firstPose.theta;
        broadcast("loc_state", m_locState);
        broadcast("location_flag", common::LOCATED);
        broadcast("task_result", 1, 0, m_taskId);
        broadcast("feed_dog", std::string("loc_state"));
        log(common::info, "Reloc at: " + numbers({m_firstPose.x, m_firstPose.y, m_firstPose.theta}) +
                              ", first odom: " + numbers({o.x, o.y, o.theta, o.vx, o.vy, o.w}));
        return true;
    }
    if (!m_bLocalizing.load(std::memory_order_acquire)) return false;
    double const c = std::cos(m_firstOdom.theta);
    double const s = std::sin(m_firstOdom.theta);
    double const dx = o.x - m_firstOdom.x;
    double const dy = o.y - m_firstOdom.y;
    // The odometry difference is turned into the vehicle frame of the first odometry. With a first
    // odometry of (1, 1) at 90 degrees and a current one of (1, 3), dx = 0 and dy = 2 give a
    // motion of (2, 0), two units straight ahead.
    Pose const motion(dx * c + dy * s, -dx * s + dy * c,
                      std::atan2(std::sin(o.theta - m_firstOdom.theta), std::cos(o.theta - m_firstOdom.theta)));
    Pose const pose = algo::absoluteSum(m_firstPose, motion);
    m_locState = algo::RobotState(pose, algo::RobotSpeed(o.vx, o.vy, o.w), o.timestamp);
    m_locState.locationType = 0;
    m_locState.blind_mode = false;
    publishPose();
    log(common::info, "cur pose: " + numbers({pose.x, pose.y, pose.theta}) +
                          ", odom pose: " + numbers({o.x, o.y, o.theta}) + ", " + std::to_string(o.timestamp));
    return true;
}

// True inside handlers that a broadcast of the cycle has called. There m_algoMutex may already be
// held by this very thread, and locking a std::mutex twice is undefined.
bool QLocalizationThread::onWorkerThread() const { return m_cycleThread.load() == std::this_thread::get_id(); }

// On the worker thread the map is only stored, and 0 means accepted, not yet applied. A second map
// before applyDeferred() replaces the first. The deferred fields need no lock, since just the
// worker thread touches them.
int QLocalizationThread::UpdateMap(std::vector<VosVariant> const& items, bool is_hot_renewal) {
    if (onWorkerThread()) {
        m_deferredMap = items;
        m_deferredHotRenewal = is_hot_renewal;
        m_deferredMapPending = true;
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_algoMutex);
    applyMap(items, is_hot_renewal);
    return 0;
}

void QLocalizationThread::SetStopButton() {
    if (onWorkerThread()) {
        m_deferredStopButton = true;
        return;
    }
    std::lock_guard<std::mutex> lock(m_algoMutex);
    if (m_pAlgoLoc) m_pAlgoLoc->ISetStopButton(true);
}

// Must run on the worker thread and outside a cycle, because it locks m_algoMutex itself.
void QLocalizationThread::applyDeferred() {
    if (!m_deferredStopButton && !m_deferredMapPending) return;
    std::lock_guard<std::mutex> lock(m_algoMutex);
    if (m_deferredStopButton && m_pAlgoLoc) m_pAlgoLoc->ISetStopButton(true);
    m_deferredStopButton = false;
    if (m_deferredMapPending) {
        m_deferredMapPending = false;
        std::vector<VosVariant> items;
        items.swap(m_deferredMap);
        applyMap(items, m_deferredHotRenewal);
    }
}

// The caller holds m_algoMutex. Items are recognized by the type GetData() accepts, so their order
// is free; of several point lists the last one counts.
void QLocalizationThread::applyMap(std::vector<VosVariant> const& items, bool is_hot_renewal) {
    if (!m_pAlgoLoc) return;
    std::vector<algo::point<double>> points;
    algo::GridMapProb prob;
    algo::GridMapTrust trust;
    bool regionsSeen = false;
    for (auto const& item : items) {
        algo::MapperMap mapper;
        LocAlgorithm::Plates plates;
        Regions regions;
        if (item.GetData(mapper)) {
            points.assign(mapper.points.begin(), mapper.points.end());
        } else if (item.GetData(prob) || item.GetData(trust)) {
        } else if (item.GetData(plates)) {
            m_pAlgoLoc->ISetReflectorPointsInMap(plates);
            m_reflectorGroups = plates;
        } else if (item.GetData(regions)) {
            regionsSeen = true;
            // A map with regions replaces both lists; a kind it lacks leaves that list empty.
            m_qrRegions = regions.count("qr") ? regions.at("qr") : std::vector<algo::Range2D>();
            m_rcsRegions = regions.count("rcs") ? regions.at("rcs") : std::vector<algo::Range2D>();
            log(common::info, "UpdateMap qr region: ");
            for (auto const& r : m_qrRegions) log(common::info, numbers({r.xmin, r.xmax, r.ymin, r.ymax}));
            log(common::info, "UpdateMap rcs region: ");
            for (auto const& r : m_rcsRegions) log(common::info, numbers({r.xmin, r.xmax, r.ymin, r.ymax}));
        }
    }
    // The regions belong to a map: a switch to a map without them leaves none (a hot renewal of the
    // same map keeps them).
    if (!regionsSeen && !is_hot_renewal) {
        m_qrRegions.clear();
        m_rcsRegions.clear();
    }
    // The grids go in only together with points: an update that brings just plates or regions
    // leaves the algorithm's point map as it is.
    if (!points.empty()) m_pAlgoLoc->IUpdateMap(points, prob, trust);
    m_bHotRenewal = is_hot_renewal;
    // A pose from another map means nothing in the new one, so a new relocation is required; a hot
    // renewal keeps the localization running.
    if (!is_hot_renewal) m_bLocalizing.store(false, std::memory_order_release);
    log(common::info, std::string("is_hot_renewal: ") + (is_hot_renewal ? "1" : "0") +
                          ", point_list empty: " + (points.empty() ? "1" : "0"));
}

bool QLocalizationThread::InQrRegion(Pose const& pose) { return inside(m_qrRegions, pose); }

bool QLocalizationThread::InRcsRegion(Pose const& pose) {
    if (!inside(m_rcsRegions, pose)) return false;
    log(common::info, "in rcs region");
    return true;
}

// Requests a switch only when region and m_locModeState disagree, hence once per crossing:
// entering a QR region in state 0 gives target 1, and further cycles inside find state 1 and
// return.
void QLocalizationThread::ChangeLocMode() {
    Pose const pose(m_locState.x, m_locState.y, m_locState.theta);
    bool const in = InQrRegion(pose);
    int target = -1;
    if (in && m_locModeState == 0) {
        log(common::info, "in qr region, switch to qr_loc");
        target = 1;
    } else if (!in && m_locModeState == 1) {
        log(common::info, "in laser region, switch to laser_loc");
        target = 0;
    } else {
        return;
    }
    broadcast("change_loc_mode", target, pose, Pose());
    m_locModeState = target;
    stLocInfo info;
    info.loc_mode = 0;
    // The target doubles as the region flag, since 1 is chosen only inside a QR region and 0 only
    // outside.
    info.in_qr_region = target;
    broadcast("loc_info", info);
    log(common::info, "call change_loc_mode end");
}

bool QLocalizationThread::UpdateGenerateReflectorTask(std::string const& task_id) {
    // Inside a cycle on its own thread the algorithm mutex is already held by this thread.
    std::unique_lock<std::mutex> lock(m_algoMutex, std::defer_lock);
    if (!onWorkerThread()) lock.lock();
    if (!m_pAlgoLoc) return false;
    if (m_bGenerateReflector) {
        log(common::warn, "reflector generation under way, task " + task_id + " dropped");
        // The running task keeps its id and its collected points; the caller gets true although
        // the new task is not started.
        return true;
    }
    m_generateCount = 0;
    m_plateBuffer.clear();
    m_reflectorTaskId = task_id;
    m_bGenerateReflector = true;
    if (m_params.reflector_loc_params.reflector_mode == 1 && m_params.reflector_loc_params.get_center_mode == 0) {
        m_pAlgoLoc->ISetGetCenterMode(2);
    }
    return true;
}

// Locks without testing the thread, so it must not be called from a handler that runs inside a
// cycle.
bool QLocalizationThread::generatingReflector() {
    std::lock_guard<std::mutex> lock(m_algoMutex);
    return m_bGenerateReflector;
}

bool QLocalizationThread::setReflectorToMapFile(std::string const& map_path, LocAlgorithm::Plates const& groups) {
    return MapManager::WriteReflector(map_path, groups);
}

// Called once per cycle with m_algoMutex held. It gathers detections in vehicle coordinates with
// no correction for motion, so the vehicle has to stand still until the last step. Returns true
// when the task is over, false while it collects.
bool QLocalizationThread::GenerateReflectorMapPoints() {
    log(common::info, "start generate reflector");
    ++m_generateCount;
    std::vector<algo::point<double>> centres;
    m_pAlgoLoc->IGenerateReflectorMapPoints(centres);
    for (auto const& p : centres) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        // The buffer size serves as the mark for no cluster found, which also covers the empty
        // buffer.
        std::size_t best = m_plateBuffer.size();
        double bestDist = 0.0;
        for (std::size_t i = 0; i < m_plateBuffer.size(); ++i) {
            // Distance is measured to the first point of a cluster, not to its mean, so a cluster
            // cannot wander as points are added.
            algo::point<double> const& a = m_plateBuffer[i].front();
            double const d = std::hypot(p.x - a.x, p.y - a.y);
            if (best == m_plateBuffer.size() || d < bestDist) {
                best = i;
                bestDist = d;
            }
        }
        if (best < m_plateBuffer.size() && bestDist < kReflectorJoinRadius) {
            m_plateBuffer[best].push_back(p);
        } else {
            m_plateBuffer.push_back({p});
        }
    }
    if (m_generateCount != kReflectorSteps) return false;

    // Reports the failure and returns true, so that mainProcess() ends the task rather than going
    // on collecting.
    auto fail = [this](std::string const& why) {
        log(common::error, why);
        std::cout << "\033[31m" << why << "\033[0m" << std::endl;
        broadcast("task_result", 1600, 999, m_reflectorTaskId);
        return true;
    };
    // The plates are placed with the localized pose; without one they would land anywhere.
    if (!m_prevGlobalLocDone) return fail("reflector generation ended while not localized");
    if (static_cast<long>(m_plateBuffer.size()) < m_params.reflector_loc_params.min_num) {
        return fail("Error: 提取到的反射板数量小于最小数量阈值");
    }
    std::vector<algo::point<double>> plates;
    for (auto const& cluster : m_plateBuffer) {
        log(common::info,
            "buffer points size: " + std::to_string(cluster.size()) + ", datas: " + algo::toString(cluster));
        // A plate seen in too few steps is taken for a stray reflection and left out.
        if (cluster.size() < kReflectorMinDetections) continue;
        double sx = 0.0, sy = 0.0;
        for (auto const& p : cluster) {
            sx += p.x;
            sy += p.y;
        }
        plates.emplace_back(sx / cluster.size(), sy / cluster.size());
    }
    // Reached with nothing left when each cluster was too small, or when min_num is 0 and nothing
    // was detected.
    if (plates.empty()) return fail("反射板建图失败，该次提取有效反射板为0");
    int const maxNum = m_params.reflector_loc_params.max_num;
    if (maxNum > 0 && plates.size() > static_cast<std::size_t>(maxNum)) {
        std::stable_sort(plates.begin(), plates.end(), [](algo::point<double> const& a, algo::point<double> const& b) {
            // Distance from the vehicle, the origin of these coordinates: with max_num 2 and
            // plates at 5, 1 and 3, those at 1 and 3 stay. A max_num of 0 or less sets no limit.
            return std::hypot(a.x, a.y) < std::hypot(b.x, b.y);
        });
        plates.resize(static_cast<std::size_t>(maxNum));
    }
    Pose const robot(m_locState.x, m_locState.y, m_locState.theta);
    double const c = std::cos(robot.theta), sn = std::sin(robot.theta);
    std::vector<algo::point<double>> inMap;
    std::ostringstream mapText;
    mapText << "generate reflector points:";
    for (auto const& p : plates) {
        std::ostringstream line;
        line << "提取到的反射板在小车坐标系下的位置: " << p.x << ' ' << p.y;
        log(common::info, line.str());
        std::cout << line.str() << std::endl;
        // Rotation by the heading, then shift: a robot at (10, 5) turned by 90 degrees puts a
        // plate at (2, 1) to (9, 7).
        inMap.emplace_back(robot.x + c * p.x - sn * p.y, robot.y + sn * p.x + c * p.y);
        mapText << ' ' << inMap.back().x << ' ' << inMap.back().y << ';';
    }
    log(common::info, mapText.str());
    // Works on a copy with the new group added to the known ones. Members and algorithm take it
    // over only after the file is written, so a failed write leaves both unchanged.
    LocAlgorithm::Plates groups = m_reflectorGroups;
    Pose const origin = algo::absoluteSum(robot, m_params.laser_install_pose);
    log(common::info, "laser in map: " + std::to_string(origin.x) + " " + std::to_string(origin.y));
    groups.emplace_back(origin, inMap);
    if (!setReflectorToMapFile(m_sources.mapPath(), groups)) return fail("set reflector error");
    m_reflectorGroups = groups;
    m_pAlgoLoc->ISetReflectorPointsInMap(groups);
    broadcast("task_result", 1600, 0, m_reflectorTaskId);
    return true;
}
