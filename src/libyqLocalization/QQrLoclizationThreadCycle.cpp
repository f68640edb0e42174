// Floor-code localization worker: the cycle (relocation intake, localizer step, stop button and map
// switch by code type, success and failure reports, published pose), the map intake with its regions,
// and the region-driven requests for the laser mode.
#include <sstream>
#include <unordered_map>

#include "libyqLocalization/QQrLoclizationThread.h"
#include "libyqLocalization/QrLoc.h"
#include "libyqLocalization/stLocInfo.h"
#include "yqCommon/stSwitchMapExtends.h"
#include "yqCommon/stTask.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/Sender.h"

namespace {

constexpr int kCmdSwitchMap = 14;
constexpr uint64_t kRelocFailLogRepeatMs = 10000;
constexpr char kPrefix[] = "QQrLoclizationThread ";

using Pose = algo::orientedpoint<double, double>;
using Regions = std::unordered_map<std::string, std::vector<algo::Range2D>>;

template <typename... A>
void broadcast(std::string const& name, A&&... args) {
    framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
}

// An empty list contains nothing, and a NaN coordinate fails the comparisons and counts as
// outside.
bool inside(std::vector<algo::Range2D> const& regions, Pose const& p) {
    for (auto const& r : regions) {
        if (r.xmin < p.x && p.x < r.xmax && r.ymin < p.y && p.y < r.ymax) return true;
    }
    return false;
}

std::string rectangle(algo::Range2D const& r) {
    std::ostringstream out;
    out << r.xmin << " " << r.xmax << " " << r.ymin << " " << r.ymax;
    return out.str();
}

Pose poseOf(algo::RobotState const& s) { return Pose(s.x, s.y, s.theta); }

}  // namespace

// The pending relocation is decided first because accepting it is what lifts the stop. Then the
// localizer makes its step, the stop button is handled, and the result is reported by one of three
// branches: already initialised, just initialised, or still waiting for a first code. Calls into
// the localizer take its lock one by one, so no lock is held across the whole cycle.
void QQrLoclizationThread::Process() {
    log(common::debug, std::string(kPrefix) + "Process begin");
    if (m_bRelocPending.load(std::memory_order_acquire)) {
        std::vector<algo::RobotPoseWithCov> poses;
        std::string task_id;
        bool named = false;
        // Lowered before the request is taken, so a Reloc that comes after the swap raises it
        // again for the next cycle. Lowering it afterwards could wipe out that new signal.
        m_bRelocPending.store(false, std::memory_order_release);
        {
            std::lock_guard<std::mutex> lock(m_relocMutex);
            // The swap empties the stored poses and keeps the lock short, while the id is copied
            // because later cycles still need it.
            poses.swap(m_relocPoses);
            task_id = m_taskId;
            named = m_bNamedReloc;
        }
        log(common::info, std::string(kPrefix) + "recv reloc, task_id: " + task_id);
        if (poses.empty()) {
            log(common::info, std::string(kPrefix) + "reloc_pose_vec.empty(), skip reloc");
            // A refused request changes neither m_bStopped nor the localizer: a running
            // localization goes on and a stopped worker stays stopped.
            broadcast("reloc_task_failed", 1);
        } else {
            for (auto const& p : poses) {
                std::ostringstream line;
                line << kPrefix << "recv reloc pose: " << p.x << " " << p.y << " " << p.theta << " " << p.cov[0] << " "
                     << p.cov[1] << " " << p.cov[2];
                log(common::info, line.str());
            }
            // Only a single pose without a name has to lie in a "qr" region. For a region from 0
            // to 10 in x and y, (9, 5) is accepted and (10, 5) is refused; two poses, or a named
            // request, pass wherever they lie.
            if (named || poses.size() >= 2 || InQrRegion(Pose(poses.front().x, poses.front().y, poses.front().theta))) {
                // The intake is opened before InitProcess switches the detector on, otherwise the
                // first detections could be dropped. Odometry that slips in before the reset
                // inside InitProcess is discarded by it.
                m_bStopped.store(false, std::memory_order_release);
                InitProcess();
                m_relocStartTime = m_sources.nowMs();
                m_relocFailLogged = false;
                if (m_bLocalizedBefore) {
                    // Must follow InitProcess, because the localizer's Reset drops a stored
                    // relocation pose. Until the worker has localized once, the requested pose is
                    // not passed on at all.
                    m_pQrLoc->SetRelocPose(Pose(poses.front().x, poses.front().y, poses.front().theta));
                }
            } else {
                log(common::info, std::string(kPrefix) + "not in qr region, skip reloc");
                broadcast("reloc_task_failed", 1);
            }
        }
        std::lock_guard<std::mutex> lock(m_relocMutex);
        m_bNamedReloc = false;
    }
    // Stands after the relocation block so that a stopped worker can still be woken by a request.
    // A stop button pressed meanwhile stays pending until localizing resumes.
    if (m_bStopped.load(std::memory_order_acquire)) return;

    m_pQrLoc->Process();
    m_locState = m_pQrLoc->robot_state_;
    m_odomState = m_pQrLoc->odom_;
    // Clear() below does not touch init_success_, so a stop button does not send the worker back
    // to waiting for its first code.
    bool const ready = m_pQrLoc->init_success_;

    if (m_bStopButton.load(std::memory_order_acquire)) {
        log(common::info, "recv stop button");
        m_bStopButton.store(false, std::memory_order_release);
        // Has to come before Clear(), which empties the code type that the map switch compares
        // with the current map id.
        if (m_autoSwitchMap) switchMapByCodeType();
        m_pQrLoc->Clear();
    }

    std::string task_id;
    {
        std::lock_guard<std::mutex> lock(m_relocMutex);
        task_id = m_taskId;
    }
    int32_t status = 0;
    std::string type;
    // Read after a possible Clear(), so in a stop-button cycle the status is 0 and an exception
    // reported earlier is cleared.
    m_pQrLoc->ReadStatus(status, type);
    if (m_bInitialised) {
        // Without permission neither the pose nor "feed_dog" is sent, so the watch on "loc_state"
        // is fed only while poses really go out. The exception status below is reported either
        // way.
        if (m_bCanReportPose.load(std::memory_order_acquire) && ready) {
            broadcast("loc_state", m_locState);
            broadcast("feed_dog", std::string("loc_state"));
            // Inside an "rcs" region the mode is left as it is, even if the pose crosses a "qr"
            // border there; the crossing is acted on once the robot is out of the "rcs" region.
            if (!InRcsRegion(poseOf(m_locState)) && !m_bQrOnly) ChangeLocMode();
        }
        SendException(static_cast<LocExcStatus>(status));
    } else if (ready) {
        // Reached once per accepted relocation, since InitProcess lowers the flag again.
        // m_bLocalizedBefore stays true from here on, so later relocations pass their pose to the
        // localizer.
        m_bInitialised = true;
        m_bLocalizedBefore = true;
        log(common::info, std::string(kPrefix) + "qr_loc init success");
        broadcast("loc_init_success", 1, task_id);
        broadcast("loc_state", m_locState);
        broadcast("feed_dog", std::string("loc_state"));
        stLocInfo info;
        info.loc_mode = 1;
        info.in_qr_region = InQrRegion(poseOf(m_locState)) ? 1 : 0;
        broadcast("loc_info", info);
    } else {
        // A mode change fails on the localizer's lost status and has no time limit, while an
        // ordinary relocation fails on time alone.
        bool const mode_switch = task_id == kModeChangeTaskId;
        uint64_t const now = m_sources.nowMs();
        if (mode_switch && status == LOC_EXC_LOST) {
            log(common::error, std::string(kPrefix) + "change qr_loc failed");
            // The limit is exclusive: 120000 ms after acceptance the worker still waits, at 120001
            // ms it reports failure. It does not stop itself, so a code found later still
            // completes the localization.
            SendException(LOC_EXC_CHANGE_MODE_FAILED);
        } else if (!mode_switch && now - m_relocStartTime > kRelocTimeoutMs) {
            // Reported on the bus every cycle; the error line on the first, then every 10 s.
            if (!m_relocFailLogged || now - m_relocFailLogTime >= kRelocFailLogRepeatMs) {
                log(common::error, std::string(kPrefix) + "reloc task failed");
                m_relocFailLogged = true;
                m_relocFailLogTime = now;
            }
            // The branch below reports lost on every cycle before the very first localization, but
            // only where one localization kind is configured; with several kinds the wait stays
            // silent until the timeout.
            broadcast("reloc_task_failed", 1);
        } else if (!m_bLocalizedBefore && !mode_switch && m_params.loc_type.size() == 1) {
            SendException(LOC_EXC_LOST);
        }
    }
    log(common::debug, std::string(kPrefix) + "Process end");
}

void QQrLoclizationThread::switchMapByCodeType() {
    std::string current;
    {
        std::lock_guard<std::mutex> lock(m_mapIdMutex);
        // Allows at most one switch request per SetMapId call. Without a fresh id there is nothing
        // reliable to compare the code type with.
        if (!m_mapIdNew) return;
        current = m_mapId;
    }
    int32_t status = 0;
    std::string type;
    m_pQrLoc->ReadStatus(status, type);
    // With current map "A", a last code of type "B" leads to a switch to map "B"; "A", "99", "ZZ"
    // or no type at all leaves the map alone and the id unread, so a later stop button can try
    // again.
    if (type.empty() || type == "99" || type == "ZZ" || type == current) return;
    log(common::info, std::string(kPrefix) + "识别到的地码类型与当前地图类型不符，准备切换地图.");
    {
        std::lock_guard<std::mutex> lock(m_mapIdMutex);
        // Further stop buttons do nothing until SetMapId delivers an id, which prevents repeated
        // requests while the switch is under way.
        m_mapIdNew = false;
    }
    auto ext = std::make_shared<stSwitchMapExtends>();
    ext->map_id = type;
    ext->reloc_pose = poseOf(m_pQrLoc->robot_state_);
    stTask task;
    task.command = kCmdSwitchMap;
    task.extends = ext;
    task.task_id = std::to_string(kCmdSwitchMap) + "-" +
                   common::timestamp_2_str_msecond(static_cast<unsigned long>(m_sources.nowMs()), 1);
    broadcast("task", task);
    std::ostringstream line;
    line << kPrefix << "发布切换地图任务. map_id: " << ext->map_id << ", reloc_pose: " << ext->reloc_pose.x << " "
         << ext->reloc_pose.y << " " << ext->reloc_pose.theta << ", task_id: " << task.task_id;
    log(common::info, line.str());
}

// Each item is tried as regions, then as a code map, then as a ratio, and one that fits none of
// them is ignored. The seen flags decide afterwards what has to be emptied or reset. If two items
// hold the same type, the later one wins.
void QQrLoclizationThread::SetMap(std::vector<VosVariant> const& items, bool is_hot_renewal) {
    log(common::debug, std::string(kPrefix) + "SetMap begin");
    // Raised before the map is touched, so later cycles return before the localizer step and do
    // not work on a half-replaced map. Unlike Stop(), this sends neither task 899 nor an
    // exception, and only an accepted relocation lifts it.
    if (!is_hot_renewal) m_bStopped.store(true, std::memory_order_release);
    bool regions_seen = false;
    bool codes_seen = false;
    bool ratio_seen = false;
    for (auto const& item : items) {
        Regions regions;
        QrCodeMap codes;
        std::pair<double, double> ratio;
        if (item.GetData(regions)) {
            regions_seen = true;
            log(common::info, std::string(kPrefix) + "update qr region");
            std::lock_guard<std::mutex> lock(m_regionMutex);
            // A region item replaces both lists as a whole: a key it lacks leaves that list empty,
            // on a hot renewal too.
            m_qrRegions = regions.count("qr") ? regions.at("qr") : std::vector<algo::Range2D>();
            log(common::info, std::string(kPrefix) + "qr region: ");
            for (auto const& r : m_qrRegions) log(common::info, rectangle(r));
            m_rcsRegions = regions.count("rcs") ? regions.at("rcs") : std::vector<algo::Range2D>();
            log(common::info, std::string(kPrefix) + "rcs region: ");
            for (auto const& r : m_rcsRegions) log(common::info, rectangle(r));
        } else if (item.GetData(codes)) {
            codes_seen = true;
            log(common::info, std::string(kPrefix) + "update qr info");
            m_pQrLoc->SetMap(codes);
        } else if (item.GetData(ratio)) {
            ratio_seen = true;
            log(common::info, std::string(kPrefix) + "update loc_trans_ratio");
            m_pQrLoc->SetLocTransRatio(ratio);
        }
    }
    // The regions belong to a map: a switch to a map without them leaves none.
    if (!regions_seen && !is_hot_renewal) {
        std::lock_guard<std::mutex> lock(m_regionMutex);
        m_qrRegions.clear();
        m_rcsRegions.clear();
    }
    // Runs after the items so that the whole plane replaces any "qr" list they brought, also on a
    // hot renewal. The "rcs" regions are kept.
    if (m_params.loc_type.size() == 1) {
        log(common::info, std::string(kPrefix) + "纯二维码定位,将区域设置成无限大.");
        algo::Range2D whole;
        whole.xmin = -99999;
        whole.xmax = 99999;
        whole.ymin = -99999;
        whole.ymax = 99999;
        std::lock_guard<std::mutex> lock(m_regionMutex);
        m_qrRegions.assign(1, whole);
        log(common::info, std::string(kPrefix) + "qr region: ");
        log(common::info, rectangle(whole));
    }
    // A hot renewal that brings no code map or ratio (a vision-map update sends none) keeps the current
    // ones: emptying them would lose every mapped code, and another ratio would scale every code.
    if (!codes_seen && !is_hot_renewal) {
        log(common::info, std::string(kPrefix) + "地图中未配置二维码地图,清空已有的二维码地图.");
        m_pQrLoc->SetMap(QrCodeMap());
    }
    if (!ratio_seen && !is_hot_renewal) {
        log(common::info, std::string(kPrefix) + "地图中未配置转换比例,使用本体配置.");
        m_pQrLoc->SetLocTransRatio({m_params.loc_trans_ratio_x, m_params.loc_trans_ratio_y});
    }
    log(common::debug, std::string(kPrefix) + "SetMap end");
}

void QQrLoclizationThread::SetMapId(std::string const& map_id) {
    log(common::debug, std::string(kPrefix) + "SetMapId begin");
    {
        std::lock_guard<std::mutex> lock(m_mapIdMutex);
        m_mapId = map_id;
        // Marked new on every call, even for an unchanged id, so sending the same id again permits
        // another switch request.
        m_mapIdNew = true;
    }
    log(common::debug, std::string(kPrefix) + "set map_id: " + map_id);
}

bool QQrLoclizationThread::InQrRegion(Pose const& pose) {
    std::lock_guard<std::mutex> lock(m_regionMutex);
    return inside(m_qrRegions, pose);
}

bool QQrLoclizationThread::InRcsRegion(Pose const& pose) {
    bool in = false;
    {
        std::lock_guard<std::mutex> lock(m_regionMutex);
        in = inside(m_rcsRegions, pose);
    }
    if (in) log(common::info, "InRcsRegion in rcs region");
    return in;
}

// Acts on crossings, not on position. With m_locModeState 1 and the pose inside, nothing happens;
// the first cycle outside requests mode 0 and stores it, further cycles outside return early, and
// coming back in requests mode 1.
void QQrLoclizationThread::ChangeLocMode() {
    Pose const pose = poseOf(m_locState);
    bool const in = InQrRegion(pose);
    bool const stopped = m_bStopped.load(std::memory_order_acquire);
    int target = -1;
    if (in && m_locModeState == 0 && !stopped) {
        log(common::info, std::string(kPrefix) + "in qr region, switch to qr_loc");
        target = 1;
    } else if (!in && m_locModeState == 1 && !stopped) {
        log(common::info, std::string(kPrefix) + "in laser region, switch to laser_loc");
        target = 0;
    } else {
        return;
    }
    // Both poses were copied from the localizer in the same cycle, so the map pose and the
    // odometry pose describe the same moment.
    broadcast("change_loc_mode", target, pose, poseOf(m_odomState));
    m_locModeState = target;
    stLocInfo info;
    // loc_mode stays 1 because this worker is the sender; the target doubles as the region flag,
    // since 1 is requested exactly when the pose is inside.
    info.loc_mode = 1;
    info.in_qr_region = target;
    broadcast("loc_info", info);
    log(common::info, std::string(kPrefix) + "call change_loc_mode end");
}
