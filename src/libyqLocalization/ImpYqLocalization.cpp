/*
 * Routes the module's incoming messages to up to two worker threads, one localizing by laser and
 * one by floor codes, and decides which of them may report the pose. initialize() creates the
 * workers that the configuration asks for; the handlers then pass scans, odometry, code readings
 * and maps to whichever worker exists. A relocation task starts one or both, and the outcome
 * arrives in LocInitSuccess, which stops the other worker and answers the task, or in
 * RelocTaskFailed, which answers once no mode is left that could succeed. m_mutex guards the
 * worker pointers, the parameters and the failure flags. Calls that wait for a worker's cycle
 * belong outside it, because that cycle may itself be waiting for the lock.
 */
#include "libyqLocalization/ImpYqLocalization.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>

#include "params_parser/CameraParser.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/LocationStatus.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqFramework/Sender.h"

namespace {

// Values of stTask::command that UpdateTask acts on; it ignores other commands. The same number
// goes back as the first argument of task_result, so the receiver can tell which kind of task was
// answered.
constexpr int kCmdRelocate = 1;
constexpr int kCmdGenerateReflector = 1600;

// The closing escape sequence resets the terminal colour; without it, later console output would
// stay red.
void printRed(std::string const& text) { std::cout << "\033[31m" << text << "\033[0m" << std::endl; }

// True for an empty list as well, since all_of finds nothing to object to; a caller that needs at
// least one candidate must test for that separately, as UpdateTask does. One NaN or infinity in a
// pose or in its first three covariance entries rejects the whole list.
bool finitePoses(std::vector<algo::RobotPoseWithCov> const& poses) {
    return std::all_of(poses.begin(), poses.end(), [](algo::RobotPoseWithCov const& p) {
        return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.theta) && std::isfinite(p.cov[0]) &&
               std::isfinite(p.cov[1]) && std::isfinite(p.cov[2]);
    });
}

}  // namespace

// The sources are kept as a member because the workers do not exist yet; initialize() hands them
// to each worker it creates.
ImpYqLocalization::ImpYqLocalization(QString const& name, LocWorkerSources sources)
    : framework::ModuleImpl(name), m_sources(std::move(sources)) {
    // Registered under the module's own name, which is the key initialize() later passes to
    // getConfigByCode.
    common::ConfigReader::instance().registerParser(name, &parseLocalizationConfig);
    // The handlers are reachable from here on, before initialize() has made a worker, which is why
    // they test the worker pointers for null.
    register_interface("map_info", &ImpYqLocalization::UpdateMap, this);
    register_interface("laser", &ImpYqLocalization::UpdateLaser, this);
    register_interface("odometry", &ImpYqLocalization::UpdateOdometry, this);
    register_interface("task", &ImpYqLocalization::UpdateTask, this);
    register_interface("qr_detect", &ImpYqLocalization::UpdateQr, this);
    register_interface("reflector_loc", &ImpYqLocalization::UpdateReflectorLoc, this);
    register_interface("exception", &ImpYqLocalization::UpdateExceptions, this);
    register_interface("loc_init_success", &ImpYqLocalization::LocInitSuccess, this);
    register_interface("change_loc_mode", &ImpYqLocalization::ChangeLocMode, this);
    register_interface("reloc_task_failed", &ImpYqLocalization::RelocTaskFailed, this);
    register_interface("map_id", &ImpYqLocalization::UpdateMapId, this);
    register_interface("emergency_braking", &ImpYqLocalization::UpdateEmergencyBraking, this);
    register_interface("open_loc", &ImpYqLocalization::UpdateOpenLoc, this);
    // The "get::" entries answer through their reference argument instead of a return value.
    register_interface("get::loc_params", &ImpYqLocalization::GetParams, this);
    register_interface("get::loc_workers", &ImpYqLocalization::GetWorkers, this);
}

void ImpYqLocalization::GetParams(tagRobotLocalizationParams& out) { out = params(); }

void ImpYqLocalization::GetWorkers(int& out) {
    // Bit mask of the existing workers: 1 for laser, 2 for floor code, so 3 means both and 0 none.
    // The two pointers are read under separate locks, so the result is not one atomic snapshot.
    out = (laserWorker() != nullptr ? 1 : 0) | (qrWorker() != nullptr ? 2 : 0);
}

ImpYqLocalization::~ImpYqLocalization() {
    std::unique_ptr<QLocalizationThread> worker;
    std::unique_ptr<QQrLoclizationThread> qr;
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        // The raw atomic copies are cleared together with the owning pointers, because
        // UpdateExceptions reads them without the lock and should find null rather than a worker
        // about to be deleted.
        m_laserWorker.store(nullptr);
        m_qrWorker.store(nullptr);
        worker = std::move(m_pThdLocalization);
        qr = std::move(m_pThdQrLocalization);
    }
    // Deleted outside m_mutex: the worker's destructor takes its algorithm mutex, which a cycle holds
    // while it reports into this module; the floor-code worker's sends its end-detection task.
    worker.reset();
    qr.reset();
    std::cout << "delete thread" << std::endl;
}

// Called with m_mutex held in ChangeLocMode and LocInitSuccess, so it must not take that lock
// itself. Levels are compared as ordered values: error and whatever ranks above it is also echoed
// to the console.
void ImpYqLocalization::log(common::LogLevel level, std::string const& text) const {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"),
                                       std::string("LocMaster"), level, text);
    if (level >= common::error) printRed(text);
}

// Can be called again: it re-reads the configuration but creates only those workers that are still
// missing. It returns 0 on every path, including when no worker is wanted.
int ImpYqLocalization::initialize() {
    // One initialize at a time; the worker is made and started outside m_mutex, which its cycles take
    // (inside the algorithm mutex) when they report a relocation.
    std::lock_guard<std::mutex> initLock(m_initMutex);
    // The configuration is read into a local copy so that m_mutex is not held during the read, and
    // handlers can keep running meanwhile.
    tagRobotLocalizationParams params;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        params = m_params;
    }
    common::ConfigReader::instance().getConfigByCode(name(), params);
    bool create = false;
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        m_params = params;
        auto const& types = m_params.loc_type;
        // The decision stays valid after the lock is released because m_initMutex keeps a second
        // initialize() from creating the same worker in between.
        create = !m_params.vision_only && !m_pThdLocalization && std::count(types.begin(), types.end(), "laser") > 0;
    }
    // With vision_only set neither worker is created, whatever loc_type lists; this still counts
    // as success.
    if (params.vision_only) return 0;
    if (create) {
        log(common::debug, "initialize create QLocalizationThread");
        std::cout << "initialize create QLocalizationThread" << std::endl;
        auto worker = std::make_unique<QLocalizationThread>(m_sources);
        // Parameters go in before the thread starts, and the worker is published only after
        // Begin(), so a handler finds either null or a started worker.
        worker->SetParams(params);
        worker->Begin();
        {
            std::unique_lock<std::shared_mutex> lock(m_mutex);
            m_pThdLocalization = std::move(worker);
            // The release store pairs with the acquire load in UpdateExceptions: a thread that
            // sees the pointer there also sees the fully set up worker.
            m_laserWorker.store(m_pThdLocalization.get(), std::memory_order_release);
            // Enters this mode into the failure map. RelocTaskFailed combines the entries present,
            // so a mode without an entry cannot hold back the failure answer.
            m_mapRelocFailed[kModeLaser] = false;
        }
        std::cout << "After m_pThdLocalization->Begin()" << std::endl;
        log(common::info, "Laser localization waits for a map and a relocation");
    }
    bool createQr = false;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        auto const& types = m_params.loc_type;
        // vision_only needs no test here, since that case has already returned. Both entries may
        // be in loc_type, in which case both workers exist side by side.
        createQr = !m_pThdQrLocalization && std::count(types.begin(), types.end(), "qr") > 0;
    }
    if (createQr) {
        log(common::debug, "initialize create QQrLoclizationThread");
        std::cout << "initialize create QQrLoclizationThread" << std::endl;
        auto worker = std::make_unique<QQrLoclizationThread>(m_sources);
        // A downward camera of type 0 at location 1 sees the codes' edges badly: its data at the image
        // edge is discarded. Only the floor-code worker gets the forced value; it stays in m_params.
        std::vector<camera::CameraParams> cameras;
        // A failed read is only logged: the floor-code worker is still created, with
        // discard_edge_data as configured.
        if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("Camera"), cameras) != 0) {
            log(common::error, "获取相机参数失败.");
        } else if (std::any_of(cameras.begin(), cameras.end(), [](camera::CameraParams const& c) {
                       return c.device_params.camera_type == 0 && c.device_params.location == 1;
                   })) {
            params.qr_loc_params.discard_edge_data = true;
            std::unique_lock<std::shared_mutex> lock(m_mutex);
            // Written back under the lock so that params() and get::loc_params report the value
            // the worker actually runs with.
            m_params.qr_loc_params.discard_edge_data = true;
        }
        worker->SetParams(params);
        worker->Begin();
        {
            std::unique_lock<std::shared_mutex> lock(m_mutex);
            m_pThdQrLocalization = std::move(worker);
            m_qrWorker.store(m_pThdQrLocalization.get(), std::memory_order_release);
            m_mapRelocFailed[kModeQr] = false;
        }
        std::cout << "After m_pThdQrLocalization->Begin()" << std::endl;
    }
    return 0;
}

// Ends the threads but keeps the worker objects, which are released in the destructor; pointers
// already copied out by other handlers therefore stay valid.
void ImpYqLocalization::uninitialize() {
    QLocalizationThread* laser = nullptr;
    QQrLoclizationThread* qr = nullptr;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        laser = m_pThdLocalization.get();
        qr = m_pThdQrLocalization.get();
    }
    // End() waits for the cycle under way, which may be inside LocInitSuccess waiting for m_mutex: the
    // threads are ended after releasing it (the workers live as long as the module).
    if (laser) laser->End();
    if (qr) qr->End();
}

// The caller uses the raw pointer after the lock is gone. That relies on a rule of this class: a
// worker, once set, is not replaced, and it is released only in the destructor. Code that swaps
// workers at run time would break the callers.
QQrLoclizationThread* ImpYqLocalization::qrWorker() {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_pThdQrLocalization.get();
}

QLocalizationThread* ImpYqLocalization::laserWorker() {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_pThdLocalization.get();
}

tagRobotLocalizationParams ImpYqLocalization::params() {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_params;
}

// The shared lock lets this run alongside other data handlers, but it waits while a mode change or
// a relocation outcome holds the lock exclusively. Without a laser worker the scan is dropped.
void ImpYqLocalization::UpdateLaser(std::shared_ptr<algo::LaserItem> const& item) {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    if (m_pThdLocalization) m_pThdLocalization->UpdateLaser(item);
}

// Both workers get the state, whichever of them is localizing at the moment.
void ImpYqLocalization::UpdateOdometry(algo::RobotState const& state) {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    if (m_pThdLocalization) m_pThdLocalization->UpdateOdometry(state);
    if (m_pThdQrLocalization) m_pThdQrLocalization->AddOdometry(state);
}

void ImpYqLocalization::UpdateQr(QRDetectorResult const& result) {
    // Results from other sources are dropped before the lock is taken.
    if (result.source != 1) return;
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    if (m_pThdQrLocalization) m_pThdQrLocalization->AddQr(result);
}

void ImpYqLocalization::UpdateReflectorLoc(bool flag) {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    if (m_pThdLocalization) m_pThdLocalization->UpdateReflectorLoc(flag);
}

void ImpYqLocalization::UpdateMapId(std::string const& id) {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    if (m_pThdQrLocalization) m_pThdQrLocalization->SetMapId(id);
}

void ImpYqLocalization::UpdateEmergencyBraking(bool flag) {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    if (m_pThdQrLocalization) m_pThdQrLocalization->SetEmergencyBraking(flag);
}

// Switches every existing worker at once, unlike ChangeLocMode, which brings up one mode in place
// of the other.
void ImpYqLocalization::UpdateOpenLoc(bool open) {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    if (open && m_pThdLocalization) m_pThdLocalization->OpenLoc();
    if (!open && m_pThdLocalization) m_pThdLocalization->CloseLoc();
    if (open && m_pThdQrLocalization) m_pThdQrLocalization->OpenLoc();
    if (!open && m_pThdQrLocalization) m_pThdQrLocalization->CloseLoc();
}

// The module keeps no copy of the map, so a worker created after this call does not receive it
// from here.
void ImpYqLocalization::UpdateMap(std::vector<VosVariant> const& items, bool flag) {
    QLocalizationThread* laser = nullptr;
    QQrLoclizationThread* qr = nullptr;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        laser = m_pThdLocalization.get();
        qr = m_pThdQrLocalization.get();
    }
    // The worker's map intake waits for its cycle, and a cycle may be inside LocInitSuccess waiting for
    // this lock: the call is made after releasing it (the pointers live as long as the module).
    if (laser) {
        log(common::debug, "UpdateMap m_pThdLocalization update map");
        laser->UpdateMap(items, flag);
    }
    if (qr) {
        log(common::debug, "UpdateMap m_pThdQrLocalization update map");
        qr->SetMap(items, flag);
    }
}

// Sends the failure counterpart of the messages in LocInitSuccess: result 1 instead of 0, and the
// exception raised with 1 instead of cleared with 0. Call it without m_mutex, so that a receiver
// may call back into this module. It does not touch m_bRelocFailReported, which belongs to
// failures reported through RelocTaskFailed.
void ImpYqLocalization::answerRelocFailed(std::string const& task_id, std::string const& why) {
    log(common::error, "Relocation task " + task_id + " refused: " + why);
    framework::ModuleImpl::call(YQ_SENDER, std::string("location_flag"), common::LOCATE_FAILED);
    framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"), kCmdRelocate, 1, task_id);
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), kLocExceptionCode, 1);
}

void ImpYqLocalization::UpdateTask(stTask const& task) {
    if (task.command == kCmdGenerateReflector) {
        // The worker takes its algorithm mutex for the task, which a cycle holds while it reports into
        // this module (LocInitSuccess takes m_mutex exclusively): the call is made after releasing it.
        QLocalizationThread* const laser = laserWorker();
        if (!laser) {
            // Plates are recorded by the laser worker only: without one the task has no effect.
            log(common::warn, "Reflector generation task " + task.task_id + " ignored: no laser localization");
            return;
        }
        if (laser->UpdateGenerateReflectorTask(task.task_id)) return;
        // A laser worker without its algorithm (no map yet) cannot start: answered at once instead of never.
        log(common::error, "Reflector generation task " + task.task_id + " refused: laser localization has no map");
        framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"), kCmdGenerateReflector, 999, task.task_id);
        return;
    }
    if (task.command != kCmdRelocate) return;

    // The record, the mode and the poses are all checked before any member changes, so a task
    // refused on these grounds leaves the id and failure flags of an earlier relocation as they
    // were.
    auto const ext = stRelocateExtends::of(task);
    if (!ext) {
        answerRelocFailed(task.task_id, "no relocation record");
        return;
    }
    int const type = ext->change_loc_type;
    std::vector<algo::RobotPoseWithCov> const poses = ext->candidates;
    // -1 addresses both modes; other values are matched against kModeLaser and kModeQr below.
    if (type < -1 || type > 1) {
        answerRelocFailed(task.task_id, "change_loc_type " + std::to_string(type));
        return;
    }
    // Emptiness is tested on its own because finitePoses accepts an empty list. A single bad
    // candidate refuses the task even if the others are usable.
    if (poses.empty() || !finitePoses(poses)) {
        answerRelocFailed(task.task_id, poses.empty() ? "no candidate pose" : "a candidate pose is not finite");
        return;
    }
    QLocalizationThread* laser = nullptr;
    QQrLoclizationThread* qr = nullptr;
    {
        // The task id and the flags change under one exclusive lock, so RelocTaskFailed cannot
        // combine the new id with the previous task's flags.
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        m_strRelocTaskId = task.task_id;
        for (auto& entry : m_mapRelocFailed) entry.second = false;
        // Re-arms the failure answer, which RelocTaskFailed gives at most once per accepted task.
        m_bRelocFailReported.store(false, std::memory_order_release);
        if (m_pThdLocalization && (type == -1 || type == kModeLaser)) laser = m_pThdLocalization.get();
        if (m_pThdQrLocalization && (type == -1 || type == kModeQr)) qr = m_pThdQrLocalization.get();
        // A mode the task leaves out (or that has no worker) takes no part in it.
        if (!laser) m_mapRelocFailed[kModeLaser] = true;
        if (!qr) m_mapRelocFailed[kModeQr] = true;
    }
    // Reached, for example, when the task names the floor-code mode but only a laser worker
    // exists. With -1, one existing worker is enough to go on.
    if (!laser && !qr) {
        answerRelocFailed(task.task_id, "no worker for localization mode " + std::to_string(type));
        return;
    }
    // The worker pointers stay valid until the module is destroyed, which no running handler allows.
    if (laser) {
        log(common::debug, "m_pThdLocalization CMD_Relocate, change_loc_type: " + std::to_string(type));
        // The last argument is true only when the task names this mode explicitly; with -1 both
        // workers get false.
        laser->UpdateRelocPose(poses, task.task_id, type == kModeLaser);
    }
    if (qr) {
        log(common::debug, "m_pThdQrLocalization CMD_Relocate, change_loc_type: " + std::to_string(type));
        qr->Reloc(poses, task.task_id, type == kModeQr);
    }
}

// Switches modes in two stages. If the wanted worker is not running, it is started from the given
// pose while the other keeps working, and LocInitSuccess completes the handover once the start has
// succeeded. If it is already running, only the other one is left to stop. When the wanted worker
// does not exist, an error is logged and the current mode carries on.
void ImpYqLocalization::ChangeLocMode(int mode, algo::orientedpoint<double, double> const& pose,
                                      algo::orientedpoint<double, double> const& pose2) {
    (void)pose2;
    log(common::debug, "ChangeLocMode begin");
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        if (mode == kModeLaser) {
            log(common::debug, "ChangeLocMode change laser_loc");
            if (!m_pThdLocalization) {
                log(common::error, "ChangeLocMode change laser_loc, but m_pThdLocalization is nullptr");
            } else if (!m_pThdLocalization->isLocalizing()) {
                log(common::debug, "ChangeLocMode start laser_loc");
                std::cout << "ChangeLocMode start laser_loc" << std::endl;
                algo::RobotPoseWithCov candidate;
                candidate.x = pose.x;
                candidate.y = pose.y;
                candidate.theta = pose.theta;
                // The laser start states the uncertainty around its single candidate explicitly;
                // the floor-code start further down leaves cov as constructed.
                candidate.cov[0] = 0.5;
                candidate.cov[1] = 0.5;
                candidate.cov[2] = 0.34906585039886;
                // The special task id marks a start that no task asked for: LocInitSuccess
                // recognizes it and sends no task_result.
                m_pThdLocalization->UpdateRelocPose({candidate}, QLocalizationThread::kModeChangeTaskId, false);
            } else if (m_pThdQrLocalization && !m_pThdQrLocalization->isStopped()) {
                log(common::debug, "ChangeLocMode stop qr_loc");
                std::cout << "ChangeLocMode stop qr_loc" << std::endl;
                m_pThdQrLocalization->Stop();
            }
        } else if (mode == kModeQr) {
            log(common::debug, "ChangeLocMode change qr_loc");
            if (!m_pThdQrLocalization) {
                log(common::error, "ChangeLocMode change qr_loc, but m_pThdQrLocalization is nullptr");
            } else if (m_pThdQrLocalization->isStopped()) {
                log(common::debug, "ChangeLocMode start qr_loc");
                std::cout << "ChangeLocMode start qr_loc" << std::endl;
                algo::RobotPoseWithCov candidate;
                candidate.x = pose.x;
                candidate.y = pose.y;
                candidate.theta = pose.theta;
                m_pThdQrLocalization->Reloc({candidate}, QQrLoclizationThread::kModeChangeTaskId, false);
            } else if (m_pThdLocalization && m_pThdLocalization->isLocalizing()) {
                log(common::debug, "ChangeLocMode stop laser_loc");
                std::cout << "ChangeLocMode stop laser_loc" << std::endl;
                m_pThdLocalization->Stop();
            }
        }
    }
    log(common::debug, "ChangeLocMode end");
}

// Completes a relocation or a mode change for the worker that found its pose. The worker's state
// is checked again under the lock, so a success that arrives after that worker was stopped changes
// nothing and is not answered.
void ImpYqLocalization::LocInitSuccess(int mode, std::string const& task_id) {
    log(common::debug, "LocInitSuccess begin");
    bool report = false;
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        if (mode == kModeLaser) {
            log(common::debug, "LocInitSuccess laser_loc init sucess");
            if (m_pThdLocalization && m_pThdLocalization->isLocalizing()) {
                if (m_pThdQrLocalization) {
                    log(common::debug, "LocInitSuccess stop qr_loc");
                    std::cout << "LocInitSuccess stop qr_loc" << std::endl;
                    // The other worker is stopped before this one is allowed to report, so that
                    // the two do not publish poses side by side.
                    m_pThdQrLocalization->Stop();
                }
                log(common::debug, "LocInitSuccess set laser_loc report_pose");
                std::cout << "LocInitSuccess set laser_loc report_pose" << std::endl;
                m_pThdLocalization->setCanReportPose(true);
                // Only a start that came from a task is answered; one made by ChangeLocMode
                // carries the special id and ends silently.
                report = task_id != QLocalizationThread::kModeChangeTaskId;
            }
        } else if (mode == kModeQr) {
            log(common::debug, "LocInitSuccess qr_loc init sucess");
            // The same handover in the other direction: the laser worker is stopped, then the
            // floor-code worker may report.
            if (m_pThdQrLocalization && !m_pThdQrLocalization->isStopped()) {
                if (m_pThdLocalization) {
                    log(common::debug, "LocInitSuccess stop laser_loc");
                    std::cout << "LocInitSuccess stop laser_loc" << std::endl;
                    m_pThdLocalization->Stop();
                }
                log(common::debug, "LocInitSuccess set qr_loc report_pose");
                std::cout << "LocInitSuccess set qr_loc report_pose" << std::endl;
                m_pThdQrLocalization->SetCanReportPose(true);
                report = task_id != QQrLoclizationThread::kModeChangeTaskId;
            }
        }
    }
    // The answers go out after the lock is released, so a receiver may call back into this module.
    if (report) {
        log(common::info, "LocInitSuccess set location_flag LOCATED");
        framework::ModuleImpl::call(YQ_SENDER, std::string("location_flag"), common::LOCATED);
        framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"), kCmdRelocate, 0, task_id);
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), kLocExceptionCode, 0);
    }
    log(common::debug, "LocInitSuccess end");
}

// Only the mode is passed in, so the answer uses the id of the relocation task stored last.
void ImpYqLocalization::RelocTaskFailed(int mode) {
    log(common::debug, "RelocTaskFailed begin");
    std::string taskId;
    bool all = true;
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        m_mapRelocFailed[mode] = true;
        // Example: a task with type -1 and both workers starts with both flags false. The first
        // failure leaves one false and nothing is sent; the second makes all true and the task is
        // answered. With a laser worker alone, UpdateTask has already set the floor-code flag, so
        // one failure suffices.
        for (auto const& entry : m_mapRelocFailed) all = all && entry.second;
        taskId = m_strRelocTaskId;
    }
    // The order matters: exchange runs only if all modes have failed, so a partial failure does
    // not use up the single answer. It returns the old value, so of several callers arriving
    // together only the first sends, and later failures stay silent until UpdateTask resets the
    // flag.
    if (all && !m_bRelocFailReported.exchange(true)) {
        log(common::error, "All loc mode reloc failed");
        framework::ModuleImpl::call(YQ_SENDER, std::string("location_flag"), common::LOCATE_FAILED);
        framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"), kCmdRelocate, 1, taskId);
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), kLocExceptionCode, 1);
    }
    log(common::debug, "RelocTaskFailed end");
}

// Reacts to two combinations of code and level and ignores the rest. The stop button goes to both
// workers, the laser stop to the floor-code worker alone.
void ImpYqLocalization::UpdateExceptions(int code, int level) {
    if (code == 1 && level == 1) {
        log(common::debug, "recv stop button");
        // No lock of the module: this handler is also reached from broadcasts made while a mode-control
        // handler holds it exclusively.
        QQrLoclizationThread* qr = m_qrWorker.load(std::memory_order_acquire);
        if (qr) qr->SetStopButton(true);
        QLocalizationThread* laser = m_laserWorker.load(std::memory_order_acquire);
        if (laser) laser->SetStopButton();
    } else if (code == 5 && level == 3) {
        log(common::debug, "recv laser stop");
        QQrLoclizationThread* qr = m_qrWorker.load(std::memory_order_acquire);
        if (qr) qr->SetObstacle();
    }
}
