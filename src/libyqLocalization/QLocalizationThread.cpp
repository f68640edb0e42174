// Laser localization worker: construction, parameters, timer and pacing, control calls and exception
// reports. The intake is in QLocalizationThreadIntake.cpp, the cycle in QLocalizationThreadCycle.cpp.
#include "libyqLocalization/QLocalizationThread.h"

#include <iostream>

#include "libyqLocalization/BaseMapPath.h"
#include "libyqLocalization/CInstancAlgoLocalization.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/Sender.h"

namespace {

void logoutStrProc(std::string const& category, common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), category, level, text);
}

// Takes raw text with a length, so it need not end in a zero byte; null data or a length of zero
// or less gives an empty log line.
void logoutProc(std::string const& category, common::LogLevel level, char const* data, int length) {
    logoutStrProc(category, level, std::string(data, data != nullptr && length > 0 ? length : 0));
}

uint64_t wallClock() { return common::get_cur_ts(); }

using loc_config::baseMapPath;

// Repeat interval in ms for the error line of an unchanged status; SendException still broadcasts
// in between.
constexpr uint64_t kExcLogRepeatMs = 10000;

}  // namespace

// Empty sources are filled here, before any other method runs, so the later code calls the clock
// without testing it first.
QLocalizationThread::QLocalizationThread(LocWorkerSources sources) : QVosThread(true), m_sources(std::move(sources)) {
    if (!m_sources.nowMs) m_sources.nowMs = &wallClock;
    if (!m_sources.mapPath) m_sources.mapPath = &baseMapPath;
    if (!m_sources.makeAlgorithm) {
        m_sources.makeAlgorithm = [](common::CommonCbFunctions const& functions) -> std::unique_ptr<LocAlgorithm> {
            return std::make_unique<CInstancAlgoLocalization>(functions);
        };
    }
    setObjectName(QStringLiteral("Localization"));
}

QLocalizationThread::~QLocalizationThread() {
    std::lock_guard<std::mutex> lock(m_algoMutex);
    if (m_pAlgoLoc) {
        m_pAlgoLoc.reset();
        std::cout << "delete localization algo" << std::endl;
    }
}

void QLocalizationThread::log(common::LogLevel level, std::string const& text) const {
    logoutStrProc("LOC", level, text);
}

// Holds the algorithm mutex throughout, so it waits for a running cycle. The adapter gets
// parameters only when it is created here; a later call replaces m_params and the mode but does
// not pass them on to an existing adapter.
void QLocalizationThread::SetParams(tagRobotLocalizationParams const& params) {
    std::lock_guard<std::mutex> lock(m_algoMutex);
    m_params = params;
    // The atomic copy lets tick() choose the cycle type without taking the algorithm mutex.
    m_mode.store(params.mode);
    if (!m_pAlgoLoc && m_params.mode != -1) {
        common::CommonCbFunctions functions;
        functions.log_tag = "LOC";
        functions.logout_proc = &logoutProc;
        functions.logout_str_proc = &logoutStrProc;
        functions.cur_ts_proc = &common::get_cur_ts;
        functions.ts_2_str_proc = &common::ts_2_str_msec_daily;
        // The factory may return null; the worker then runs without an adapter, and the next call
        // with a mode other than -1 tries again.
        if (m_sources.makeAlgorithm) m_pAlgoLoc = m_sources.makeAlgorithm(functions);
        if (m_pAlgoLoc) m_pAlgoLoc->ISetParams(params);
        m_bLaserOnly = m_params.loc_type.size() == 1 && m_params.loc_type.front() == "laser";
    }
    framework::ModuleImpl::call(YQ_SENDER, std::string("add_to_watcher"), std::string("loc_state"), m_params.watch_dog);
}

bool QLocalizationThread::hasAlgorithm() {
    std::lock_guard<std::mutex> lock(m_algoMutex);
    return m_pAlgoLoc != nullptr;
}

tagRobotLocalizationParams QLocalizationThread::params() {
    std::lock_guard<std::mutex> lock(m_algoMutex);
    return m_params;
}

// fn runs with a non-recursive mutex held, so it must not call params(), hasAlgorithm(),
// SetParams() or withAlgorithm() on this worker: that would deadlock.
void QLocalizationThread::withAlgorithm(std::function<void(LocAlgorithm*)> const& fn) {
    std::lock_guard<std::mutex> lock(m_algoMutex);
    fn(m_pAlgoLoc.get());
}

bool QLocalizationThread::enter() {
    if (m_sources.cycleTimer) m_timerId = startTimer(kTimerMs, Qt::CoarseTimer);
    uint64_t const now = m_sources.nowMs();
    // Counting from the start time makes the first cycle wait for the full spacing, and keeps
    // elapsed from being the whole clock value.
    m_lastProcessTime = now;
    m_prevLaserTime = now;
    std::cout << "QLocalizationThread::enter " << now << std::endl;
    log(common::info, std::string("libyqLocalization. Compile Date: ") + __DATE__ + " , Time: " + __TIME__);
    return true;
}

void QLocalizationThread::tail() {
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}

void QLocalizationThread::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_timerId) tick();
    QVosThread::timerEvent(event);
}

void QLocalizationThread::tick() {
    if (!m_bLocOpen.load()) {
        if (!m_closeKept) {
            // The first tick after a close keeps where the robot was and the odometry of that moment.
            m_closeKept = true;
            // Read once per close: the pose and odometry kept here must belong to the same moment,
            // because reopenAfterClose() measures the motion from them.
            m_closeLocalized = m_bLocalizing.load(std::memory_order_acquire);
            m_closePose = algo::orientedpoint<double, double>(m_locState.x, m_locState.y, m_locState.theta);
            std::lock_guard<std::mutex> lock(m_odomMutex);
            m_closeOdom = m_odomSync.latestData();
        }
        return;
    }
    // exchange consumes the request, so one OpenLoc leads to one reopening. It comes before the
    // spacing test, so the relocation is posted even if this tick runs no cycle.
    if (m_reopenPending.exchange(false)) reopenAfterClose();
    uint64_t const now = m_sources.nowMs();
    uint64_t const elapsed = now - m_lastProcessTime;
    // The limit itself does not pass: after a cycle completed at 1000, ticks at 1025, 1050, 1075
    // and 1090 return here, and one at 1100 runs.
    if (elapsed <= kCycleSpacingMs) return;
    if (elapsed > 200 && m_bGlobLocDone) log(common::warn, "Thread_time: " + std::to_string(elapsed));
    bool completed = false;
    // Marks this thread as being inside a cycle, so that a map or stop button arriving through the
    // cycle's own broadcasts is deferred rather than blocking on the mutex this thread holds.
    m_cycleThread.store(std::this_thread::get_id());
    if (m_mode.load() == -1) {
        mainProcessPureOdom(now);
        m_lastProcessTime = now;
        completed = true;
    } else {
        completed = mainProcess(now);
        if (completed) m_lastProcessTime = now;
    }
    // A default id matches no running thread, so calls made from here on count as outside the
    // cycle.
    m_cycleThread.store(std::thread::id());
    // A cycle that returned early is retried at every 25 ms tick; its persisting status is still
    // reported only at the cycle spacing, like that of completed cycles.
    if (completed || m_locExc == LOC_EXC_NONE || now - m_lastEarlyReport > kCycleSpacingMs) {
        if (!completed) m_lastEarlyReport = now;
        SendException(m_locExc);
    }
    // Runs after the cycle has returned, when the algorithm mutex it held is free again for the
    // postponed requests.
    applyDeferred();
}

// The four fields change under one lock, so the cycle cannot pair the poses of one request with
// the task id of another.
void QLocalizationThread::UpdateRelocPose(std::vector<algo::RobotPoseWithCov> const& poses, std::string const& task_id,
                                          bool named) {
    std::lock_guard<std::mutex> lock(m_relocMutex);
    m_relocPoses = poses;
    m_relocTaskId = task_id;
    m_bRelocNamed = named;
    m_bRelocPending = true;
}

void QLocalizationThread::UpdateReflectorLoc(bool on) {
    std::lock_guard<std::mutex> lock(m_reflectorMutex);
    m_bReflectorLoc = on;
    m_bReflectorLocRecv = true;
}

// Broadcasts the 0 directly instead of through SendException, so it goes out even when no status
// was reported before.
void QLocalizationThread::Stop() {
    log(common::debug, "Stop begin");
    std::cout << "Stop begin" << std::endl;
    m_bLocalizing.store(false, std::memory_order_release);
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), kLocExceptionCode, 0);
    log(common::debug, "Stop end");
    std::cout << "Stop end" << std::endl;
}

void QLocalizationThread::CloseLoc() {
    m_bLocOpen.store(false);
    SendException(LOC_EXC_NONE);
    log(common::info, "QLocalizationThread Close Loc.");
}

void QLocalizationThread::OpenLoc() {
    if (m_bLocOpen.load()) return;
    // The request must be set before the flag opens: a tick that sees localization open then also
    // sees the request. In the other order a cycle could run before the reopening.
    m_reopenPending.store(true);
    m_bLocOpen.store(true);
    log(common::info, "QLocalizationThread Open Loc.");
}

void QLocalizationThread::reopenAfterClose() {
    bool const kept = m_closeKept;
    m_closeKept = false;
    // Nothing was kept when the close and the reopening both fell between two ticks, and a worker
    // that was not localized has no pose to resume from.
    if (!kept || !m_closeLocalized) return;
    algo::RobotState now;
    {
        std::lock_guard<std::mutex> lock(m_odomMutex);
        now = m_odomSync.latestData();
    }
    // The motion since the close in the frame of the odometry at the close, applied to the last pose.
    algo::orientedpoint<double, double> const before(m_closeOdom.x, m_closeOdom.y, m_closeOdom.theta);
    algo::orientedpoint<double, double> const after(now.x, now.y, now.theta);
    // Example: closed at pose (10, 5, 90 degrees) with odometry (2, 1, 0), now odometry (3, 1, 0).
    // The difference is 1 m straight ahead, which along the map heading gives (10, 6, 90 degrees).
    algo::orientedpoint<double, double> const moved =
        algo::absoluteSum(m_closePose, algo::absoluteDifference(after, before));
    algo::RobotPoseWithCov pose;
    pose.x = moved.x;
    pose.y = moved.y;
    pose.theta = moved.theta;
    pose.cov[0] = 0.5;
    pose.cov[1] = 0.5;
    pose.cov[2] = 0.34906585039886;
    UpdateRelocPose({pose}, kReopenTaskId, false);
    log(common::info,
        "Reopen at: " + std::to_string(moved.x) + " " + std::to_string(moved.y) + " " + std::to_string(moved.theta));
}

void QLocalizationThread::SendException(LocExcStatus status) {
    int const level = static_cast<int>(status);
    if (status != LOC_EXC_NONE) {
        m_hasExc.store(true);
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), kLocExceptionCode, level);
        uint64_t const now = m_sources.nowMs();
        bool write = false;
        {
            std::lock_guard<std::mutex> lock(m_excLogMutex);
            // A status repeated every 100 ms is thus logged about once in 10 s, while a change
            // from one non-zero status to another is logged at once.
            if (level != m_lastExcLogged || now - m_lastExcLogTime >= kExcLogRepeatMs) {
                m_lastExcLogged = level;
                m_lastExcLogTime = now;
                write = true;
            }
        }
        // Written after the mutex is released, so the call into the logger does not hold up
        // another reporting thread.
        if (write) log(common::error, "Report LocExc: " + std::to_string(level));
        return;
    }
    // CloseLoc may call this on another thread than the worker's; the exchange lets just one of
    // them announce the clearing.
    if (m_hasExc.exchange(false)) {
        {
            std::lock_guard<std::mutex> lock(m_excLogMutex);
            // Forgetting the last status makes the same one count as new when it returns, even
            // within the 10 s.
            m_lastExcLogged = 0;
        }
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), kLocExceptionCode, 0);
        log(common::info, "Report LocExc: 0");
    }
}
