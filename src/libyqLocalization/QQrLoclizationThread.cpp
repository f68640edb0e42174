// Floor-code localization worker: construction, parameters, timer and pacing, data intake, control
// calls and exception reports. The cycle and the map intake are in QQrLoclizationThreadCycle.cpp.
#include "libyqLocalization/QQrLoclizationThread.h"

#include <iostream>

#include "libyqLocalization/QrLoc.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/stTask.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/Sender.h"

namespace {

constexpr int kCmdQrDetect = 800;     // start floor-code detection
constexpr int kCmdEndQrDetect = 899;  // end floor-code detection
constexpr int kWatchDogMs = 500;
constexpr uint64_t kExcLogRepeatMs = 10000;
constexpr char kPrefix[] = "QQrLoclizationThread ";

// Also handed to QrLoc as its log callback, so lines of the worker and of the localizer take the
// same route to the Logger module.
void logoutStrProc(std::string const& category, common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), category, level, text);
}

uint64_t wallClock() { return common::get_cur_ts(); }

template <typename... A>
void broadcast(std::string const& name, A&&... args) {
    framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
}

}  // namespace

QQrLoclizationThread::QQrLoclizationThread(LocWorkerSources sources) : QVosThread(true), m_sources(std::move(sources)) {
    // Filled in before anything else because enter(), tick() and SendException call nowMs without
    // checking it; an empty std::function would throw there.
    if (!m_sources.nowMs) m_sources.nowMs = &wallClock;
    log(common::debug, std::string(kPrefix) + "QQrLoclizationThread begin");
    common::CommonCbFunctions functions;
    functions.log_tag = "QRLOC";
    functions.logout_str_proc = &logoutStrProc;
    // An unset mapPath is passed on as an empty source, which QrLoc's constructor replaces with
    // baseMapPath.
    m_pQrLoc = std::make_unique<QrLoc>(functions, m_sources.mapPath ? m_sources.mapPath : QrLoc::MapPathSource());
    stRobotConfig base;
    // If the configuration cannot be read, m_autoSwitchMap stays false and a stop button then only
    // clears the localizer, without asking for another map.
    if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("Base"), base) == 0) {
        m_autoSwitchMap = base.auto_switch_map;
    }
    log(common::debug, std::string(kPrefix) + "QQrLoclizationThread end");
}

QQrLoclizationThread::~QQrLoclizationThread() {
    log(common::debug, std::string(kPrefix) + "~QQrLoclizationThread begin");
    ControlQrDetect(false);
    m_pQrLoc.reset();
    log(common::debug, std::string(kPrefix) + "~QQrLoclizationThread end");
}

void QQrLoclizationThread::log(common::LogLevel level, std::string const& text) const {
    logoutStrProc("QRLOC", level, text);
}

void QQrLoclizationThread::SetParams(tagRobotLocalizationParams const& params) {
    log(common::debug, std::string(kPrefix) + "SetParams begin");
    m_params = params;
    // The localizer keeps its own copy, taken under its own lock, so m_params and the localizer
    // must be changed together through this method.
    m_pQrLoc->SetParams(m_params.qr_loc_params);
    broadcast("add_to_watcher", std::string("loc_state"), kWatchDogMs);
    // A list of two or more kinds leaves the flag down, which lets Process call ChangeLocMode;
    // with the flag up no hand-over is ever requested.
    if (params.loc_type.size() == 1 && params.loc_type.front() == "qr") m_bQrOnly = true;
    log(common::debug, std::string(kPrefix) + "SetParams end");
}

bool QQrLoclizationThread::enter() {
    // Without cycleTimer m_timerId stays 0 and cycles run only when someone calls tick() directly.
    if (m_sources.cycleTimer) m_timerId = startTimer(kTimerMs, Qt::CoarseTimer);
    // Starts the pacing at thread start. Left at 0, the first tick would measure the whole clock
    // value as elapsed time and log a false delay warning.
    m_lastProcessTime = m_sources.nowMs();
    log(common::info, std::string("QQrLoclizationThread. Compile Date: ") + __DATE__ + " , Time: " + __TIME__);
    return true;
}

void QQrLoclizationThread::tail() {
    log(common::debug, std::string(kPrefix) + "tail begin");
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    log(common::debug, std::string(kPrefix) + "tail end");
}

void QQrLoclizationThread::timerEvent(QTimerEvent* event) {
    // The event goes to the base class in either case, so timers that are not this worker's keep
    // working.
    if (event->timerId() == m_timerId) tick();
    QVosThread::timerEvent(event);
}

// Paces the cycles from one start to the next. With 20 ms ticks, a tick 20 ms after the last start
// is skipped and the one at 40 ms passes the 35 ms limit, which gives the 40 ms rhythm. A closed
// worker returns before touching m_lastProcessTime, so the first tick after a long closure reports
// a large duration.
void QQrLoclizationThread::tick() {
    if (!m_bLocOpen.load(std::memory_order_acquire)) return;
    uint64_t const now = m_sources.nowMs();
    // The subtraction is unsigned: if the clock steps back, the result wraps to a huge number and
    // the cycle runs at once instead of stalling until the clock catches up.
    uint64_t const elapsed = now - m_lastProcessTime;
    if (elapsed <= kCycleSpacingMs) return;
    if (elapsed > 100) log(common::warn, std::string(kPrefix) + "thread time_dura > 100: " + std::to_string(elapsed));
    Process();
    // Stores the time taken before Process, so the cycle's own run time counts towards the spacing
    // and does not add to it.
    m_lastProcessTime = now;
}

void QQrLoclizationThread::AddOdometry(algo::RobotState const& state) {
    // Checked before the localizer is called, because UpdateOdom takes the localizer's lock and
    // may wait for a running localizer step; a stopped worker costs the sender nothing.
    if (m_bStopped.load(std::memory_order_acquire)) return;
    m_pQrLoc->UpdateOdom(state);
}

void QQrLoclizationThread::AddQr(QRDetectorResult const& result) {
    if (m_bStopped.load(std::memory_order_acquire)) return;
    m_pQrLoc->UpdateQr(result);
}

void QQrLoclizationThread::Reloc(std::vector<algo::RobotPoseWithCov> const& poses, std::string const& task_id,
                                 bool named) {
    log(common::debug, std::string(kPrefix) + "Reloc begin");
    {
        std::lock_guard<std::mutex> lock(m_relocMutex);
        m_relocPoses = poses;
        // The id outlives the request: Process reads it in every later cycle, to name the
        // localization it reports and to tell a mode change from an ordinary relocation.
        m_taskId = task_id;
        m_bNamedReloc = named;
    }
    // Raised after the request is stored, with release order to match the acquire load in Process.
    // Raised earlier, it could make a cycle act on the previous request.
    m_bRelocPending.store(true, std::memory_order_release);
    log(common::debug, std::string(kPrefix) + "Reloc end");
}

void QQrLoclizationThread::SetCanReportPose(bool allow) {
    log(common::debug, std::string(kPrefix) + "SetCanReportPose begin");
    // InitProcess takes the permission away again, so it has to be given anew after each accepted
    // relocation. The first pose after initialisation is broadcast without it.
    m_bCanReportPose.store(allow, std::memory_order_release);
    log(common::debug, std::string(kPrefix) + "SetCanReportPose end");
}

void QQrLoclizationThread::SetStopButton(bool pressed) {
    log(common::debug, std::string(kPrefix) + "SetStopButton begin");
    m_bStopButton.store(pressed, std::memory_order_release);
    log(common::debug, std::string(kPrefix) + "SetStopButton end");
}

void QQrLoclizationThread::SetObstacle() {
    log(common::debug, std::string(kPrefix) + "SetObstacle begin");
    m_pQrLoc->SetObstacle();
    log(common::debug, std::string(kPrefix) + "SetObstacle end");
}

void QQrLoclizationThread::SetEmergencyBraking(bool) {
    log(common::debug, std::string(kPrefix) + "SetEmergencyBraking begin");
    m_pQrLoc->SetEmergencyBraking();
    log(common::debug, std::string(kPrefix) + "SetEmergencyBraking end");
}

void QQrLoclizationThread::ControlQrDetect(bool on) {
    log(common::debug, std::string(kPrefix) + "ControlQrDetect begin");
    stTask task;
    task.command = on ? kCmdQrDetect : kCmdEndQrDetect;
    task.sub_command = 1;
    broadcast("task", task);
    log(common::info, std::string(kPrefix) + "contorl qr detect: " + (on ? "1" : "0"));
    log(common::debug, std::string(kPrefix) + "ControlQrDetect end");
}

void QQrLoclizationThread::InitProcess() {
    log(common::debug, std::string(kPrefix) + "InitProcess begin");
    m_pQrLoc->Reset();
    m_locState = algo::RobotState();
    m_odomState = algo::RobotState();
    m_bCanReportPose.store(false, std::memory_order_release);
    m_bInitialised = false;
    // A fresh localization is taken to start in floor-code mode, so ChangeLocMode first looks for
    // the robot leaving a "qr" region.
    m_locModeState = 1;
    ControlQrDetect(true);
    log(common::debug, std::string(kPrefix) + "InitProcess end");
}

void QQrLoclizationThread::Stop() {
    std::string const begin = std::string(kPrefix) + "Stop begin";
    log(common::debug, begin);
    std::cout << begin << std::endl;
    // Set before the detector is switched off, so detections still on their way are dropped by
    // AddQr.
    m_bStopped.store(true, std::memory_order_release);
    ControlQrDetect(false);
    // Sent directly, not through SendException, so the zero goes out even if no exception was
    // reported. m_hasExc keeps its value.
    broadcast("exception", kLocExceptionCode, 0);
    std::string const end = std::string(kPrefix) + "Stop end";
    log(common::debug, end);
    std::cout << end << std::endl;
}

void QQrLoclizationThread::CloseLoc() {
    // Only tick() looks at this flag. A cycle already running finishes, and m_bStopped is
    // untouched, so OpenLoc resumes in whatever state the worker was left.
    m_bLocOpen.store(false, std::memory_order_release);
    SendException(LOC_EXC_NONE);
    log(common::info, std::string(kPrefix) + "Close Loc.");
}

void QQrLoclizationThread::OpenLoc() {
    if (m_bLocOpen.exchange(true, std::memory_order_acq_rel)) return;
    log(common::info, std::string(kPrefix) + "Open Loc.");
}

void QQrLoclizationThread::SendException(LocExcStatus status) {
    int const level = static_cast<int>(status);
    if (status != LOC_EXC_NONE) {
        m_hasExc.store(true);
        broadcast("exception", kLocExceptionCode, level);
        uint64_t const now = m_sources.nowMs();
        bool write = false;
        {
            std::lock_guard<std::mutex> lock(m_excLogMutex);
            // Limits the log, not the broadcast. Status 3 at 0 ms is logged, repeats at 40 ms and
            // 80 ms are only broadcast, and at 10000 ms it is logged again; a change to status 2
            // in between is logged at once.
            if (level != m_lastExcLogged || now - m_lastExcLogTime >= kExcLogRepeatMs) {
                m_lastExcLogged = level;
                m_lastExcLogTime = now;
                write = true;
            }
        }
        if (write) log(common::error, std::string(kPrefix) + "Report LocExc: " + std::to_string(level));
        return;
    }
    // The exchange lets exactly one caller win when two clear at the same time, so a single zero
    // is sent for each reported exception.
    if (m_hasExc.exchange(false)) {
        {
            std::lock_guard<std::mutex> lock(m_excLogMutex);
            // Forgetting the last status makes the same one count as a change when it returns, so
            // it is logged without waiting out the 10 s.
            m_lastExcLogged = 0;
        }
        broadcast("exception", kLocExceptionCode, 0);
        log(common::info, std::string(kPrefix) + "Report LocExc: 0");
    }
}
