// The mapping module's tasks (901 start, 902 end, 904 incremental start, 905 incremental end, 906
// cancel) on the module's task worker, with the watchdog feeder, progress, results and final pose.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "JsonMaker/Maker.h"
#include "sceneforge/GenVisData.h"
#include "yqCommon/JsonText.h"
#include "yqCommon/time_utils.h"
#include "yqMap/AtomicFile.h"
#include "yqPinpoint/ImageInfo.h"
#include "yqSpool/ImpYqSpool.h"
#include "yqSpool/MapMerge.h"
#include "yqSpool/MappingSteps.h"
#include "yqSpool/VisionMapFiles.h"
#include "yqTapebox/QTapeboxThread.h"

namespace {

// Runs the mapping tasks one at a time on a worker thread. UpdateTask queues the five mapping
// commands, TaskLoop takes them out in order, and RunTask hands each one to its start, end or
// cancel method. A start names the session, builds a fresh engine and turns recording on. An end
// lets the engine finish the map, stops recording, runs PostProcess and then publishes the
// outcome. A session exists while engine_ is set and map_name_ is not empty, and end and cancel
// refuse to run without one. mapping_active_ keeps the watchdog feeder alive until the task has
// cleaned up.
constexpr int kStartMapping = 901;
constexpr int kEndMapping = 902;
constexpr int kStartIncremental = 904;
constexpr int kEndIncremental = 905;
constexpr int kCancelMapping = 906;
// Result code of an end whose engine made no map (too few nodes, export failed): the failure code the
// task results of the system use; 0 would tell the fleet the map was made.
constexpr int kEngineFailedResult = 999;
constexpr int kCameraOpen = 700;
// The second argument sent with this code tells the cases apart: 0 for each call of UpdateTask, 1
// when an incremental start finds no current map, 2 when it starts without a good location.
constexpr int kMappingException = 690;
// Sent with 0 when a full session starts and with 1 when EndMapping completes successfully.
constexpr int kMappingStateException = 4;
// Fewer top-camera images than this make no vision map.
constexpr auto kCancelPause = std::chrono::milliseconds(5000);
// Also bounds how late the feeder notices a cleared mapping_active_, since it tests the flag after
// each wait.
constexpr auto kFeedPeriod = std::chrono::milliseconds(100);
// Logged by both end tasks and by cancel when HasSession is false. They then return without
// sending a task_result.
constexpr char const* kNoSessionText = "Spool::在未收到开始建图任务的前提下,收到了结束建图的任务,不执行该任务!!!";

}  // namespace

template <class... A>
void ImpYqSpool::Send(std::string const& name, A&&... args) const {
    framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
}

// Runs on the caller's thread and only queues, so a sender never waits for a mapping step. The
// exception reset goes out before the command is looked at, so a command that is ignored here
// still raises it.
void ImpYqSpool::UpdateTask(stTask task) {
    Send("exception", int(kMappingException), int(0));
    switch (task.command) {
        case kStartMapping:
        case kEndMapping:
        case kStartIncremental:
        case kEndIncremental:
        case kCancelMapping:
            break;
        default:
            return;
    }
    {
        std::lock_guard<std::mutex> lock(task_mutex_);
        // Tested under the same lock as the push, so no task can enter the queue once stopping_ is
        // set. Before the worker has been started the task is dropped as well, with a log line.
        if (stopping_ || !task_worker_.joinable()) {
            Log(common::error, "Spool: task " + std::to_string(task.command) + " " + task.task_id +
                                   " dropped: the module is not running");
            return;
        }
        tasks_.push_back(std::move(task));
    }
    task_changed_.notify_all();
}

void ImpYqSpool::TaskLoop() {
    for (;;) {
        stTask task;
        {
            std::unique_lock<std::mutex> lock(task_mutex_);
            task_changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Stop wins over a filled queue: tasks still waiting at that moment are not run. A
            // task already running has left the lock and completes before the loop gets back here.
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // A task that throws must not end the worker thread, because an exception leaving a thread
        // function terminates the program. The loop logs it and goes on to the next task.
        try {
            RunTask(task);
        } catch (std::exception const& e) {
            Log(common::error, "Spool: task " + std::to_string(task.command) + " failed: " + e.what());
        }
    }
}

void ImpYqSpool::RunTask(stTask const& task) {
    switch (task.command) {
        case kStartMapping:
            StartMapping(task);
            break;
        case kEndMapping:
            // The end command 902 follows the kind of the last start: after a 904 incremental_ is
            // 1 and the session is merged, after a 901 it is 0 and the map stands on its own.
            if (incremental_.load() == 1) {
                EndIncremental(task);
            } else {
                EndMapping(task);
            }
            break;
        case kStartIncremental:
            StartIncremental(task);
            break;
        case kEndIncremental:
            EndIncremental(task);
            break;
        case kCancelMapping:
            CancelMapping(task);
            break;
        default:
            break;
    }
}

// Callers set mapping_active_ before calling, because the new thread tests it first and would
// leave at once if it were still false.
void ImpYqSpool::StartFeeder() {
    std::lock_guard<std::mutex> lock(feeder_mutex_);
    if (feeder_.joinable() && !feeder_stop_) {
        // A feeder leaves only under feeder_mutex_ after seeing the flag clear, so a running one goes on.
        if (feeder_running_) return;
        // The old thread clears feeder_running_ as its last step under the mutex held here, so it
        // needs the lock no more and this join cannot deadlock. Assigning a new thread over one
        // that is still joinable would terminate the program.
        feeder_.join();
    }
    feeder_stop_ = false;
    feeder_running_ = true;
    feeder_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(feeder_mutex_);
        while (mapping_active_.load() && !feeder_stop_) {
            feeder_changed_.wait_for(lock, kFeedPeriod, [this] { return feeder_stop_; });
            // Tested again after the wait, so that no feed goes out once mapping has ended during
            // the 100 ms.
            if (feeder_stop_ || !mapping_active_.load()) break;
            // The bus call runs its handlers on this thread, so the mutex is released around it.
            // Otherwise StartFeeder and StopFeeder would wait for those handlers.
            lock.unlock();
            Send("feed_dog", std::string("loc_state"));
            lock.lock();
        }
        feeder_running_ = false;
    });
}

void ImpYqSpool::StopFeeder() {
    std::thread feeder;
    {
        std::lock_guard<std::mutex> lock(feeder_mutex_);
        feeder_stop_ = true;
        // The thread is moved out under the lock and joined outside it, because the feeder has to
        // take feeder_mutex_ again before it can leave. A second call finds nothing to join.
        feeder = std::move(feeder_);
    }
    feeder_changed_.notify_all();
    if (feeder.joinable()) feeder.join();
}

bool ImpYqSpool::HasSession() {
    // Lock order is engine_lock_ first, then names_mutex_. Code that needs both must keep this
    // order or it can deadlock against this method.
    std::shared_lock<std::shared_mutex> lock(engine_lock_);
    std::lock_guard<std::mutex> names(names_mutex_);
    return engine_ && !map_name_.empty();
}

// The exclusive lock waits for running scan and odometry handlers and keeps new ones out until the
// new engine stands. The old engine and the buffered scans go first, so nothing from an earlier
// session reaches the new map. If construction throws, engine_ stays null and the caller has to
// clear the session.
void ImpYqSpool::ReplaceEngine() {
    std::unique_lock<std::shared_mutex> lock(engine_lock_);
    engine_.reset();
    scans_.Clear();
    slam2d::ExportPaths paths;
    paths.log_root = folders_.log;
    paths.data_folder = folders_.data;
    paths.pose_raw = folders_.pose_raw;
    // The engine writes the final pose file but makes only its own folders.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folders_.pose_raw).parent_path(), error);
    // LogCallback is static, so the engine's log lines do not depend on a pointer to this module.
    engine_ = std::make_unique<slam2d::MapBuilder>(params_, &ImpYqSpool::LogCallback, paths);
}

void ImpYqSpool::DestroyEngine() {
    std::unique_lock<std::shared_mutex> lock(engine_lock_);
    engine_.reset();
}

void ImpYqSpool::RecordingStart(std::string const& task_id, bool incremental) {
    // Without a recorder the session still maps, but neither recording nor the top camera is
    // switched on.
    if (recorder_ == nullptr) return;
    Log(common::info,
        std::string(incremental ? "Spool::BeginVisMappingInc, task_id=" : "Spool::BeginVisMapping, task_id=") +
            task_id);
    recorder_->SetCommand(task_id, QTapeboxThread::kRecord);
    recording_ = true;
    Log(common::info, "Spool::Turn on the top camera");
    stTask camera;
    camera.task_id = "LOC_TASK_OPEN" + std::to_string(common::get_cur_ts());
    camera.command = kCameraOpen;
    camera.sub_command = kTopCamera;
    // This goes out under the same bus name that feeds UpdateTask. Command 700 falls into the
    // default case there, so it is not queued as a mapping task.
    Send("task", camera);
}

void ImpYqSpool::RecordingStop(std::string const& task_id) {
    recording_ = false;
    if (recorder_ != nullptr) recorder_->SetCommand(task_id, QTapeboxThread::kStop);
}

// Ends the session by emptying map_name_, after which HasSession is false and a repeated end or
// cancel is refused. The engine is left alone, so callers destroy it separately. current_map_name_
// is kept, since it belongs to the robot's current map and not to the session.
void ImpYqSpool::ClearSession() {
    {
        std::lock_guard<std::mutex> lock(names_mutex_);
        map_name_.clear();
        work_dir_.clear();
        data_folder_.clear();
    }
    std::lock_guard<std::mutex> lock(records_mutex_);
    records_.clear();
}

// Dereferences progress_, so a task must have created it before. Both end tasks do so as their
// first step, which also gives each run a counter of its own starting at 0.
void ImpYqSpool::Progress(int base, int done, int total, int span) {
    Spool::CalProgress(*progress_, base, done, total, span, [this](int value) {
        Log(common::error, "mapping_progress: " + std::to_string(value));
        Send("set::data_pool", std::string("mapping_progress"), std::to_string(value));
    });
}

// Blocks the task worker until the step is done, while the step itself runs on a second thread.
// Whatever the step uses must therefore be usable from there. An exception in the step is stored
// in the future, comes out at get() and turns into a log line and false.
bool ImpYqSpool::WaitWithProgress(std::function<bool()> step, int base) {
    auto job = std::make_shared<std::packaged_task<bool()>>(std::move(step));
    std::future<bool> done = job->get_future();
    std::thread runner([job] { (*job)(); });
    // The slice length depends on the number of images counted when the end task began, so
    // saved_records_ has to be set before the first wait.
    int const slice = Spool::WaitSliceSeconds(saved_records_);
    int k = 0;
    while (!clock_.wait_slice(done, std::chrono::seconds(slice))) {
        // Each slice that passes without a result counts one of 30 parts: with base 70 the third
        // slice reports part 3 of 30 above 70. From the thirtieth slice on the count stays at 30,
        // so a long step never reports more than its span.
        k = std::min(k + 1, 30);
        Progress(base, k, 30, 30);
    }
    runner.join();
    try {
        return done.get();
    } catch (std::exception const& e) {
        Log(common::error, std::string("Spool: mapping step failed: ") + e.what());
    } catch (...) {
        Log(common::error, "Spool: mapping step failed");
    }
    return false;
}

bool ImpYqSpool::PostProcess() {
    std::string name;
    std::string work;
    {
        std::lock_guard<std::mutex> lock(names_mutex_);
        name = map_name_;
        work = work_dir_;
    }
    size_t records = 0;
    {
        std::lock_guard<std::mutex> lock(records_mutex_);
        records = records_.size();
    }
    // The record count alone picks the path: no images keep the laser map, too few give up with
    // false, and enough of them lead to the vision map. Recording must have stopped before, or the
    // count could still change.
    Spool::VisionStep const step = Spool::ChooseVisionStep(records);
    if (step == Spool::VisionStep::LaserMapOnly) return SaveLaserMapOnly(name);
    if (step == Spool::VisionStep::TooFewImages) {
        Log(common::error, "Spool::images < 40, skip vision mapping!!!");
        return false;
    }
    try {
        return BuildVisionMap();
    } catch (std::exception const& e) {
        Log(common::error, std::string("Spool::vision mapping failed: ") + e.what());
        return false;
    }
}

// For a session named V2_AutoGen this leaves V2_AutoGen.pgm, .yaml, .png and .yaml.yqmap in the
// map folder. The first three are required for a true result, while a failed write of the empty
// .yqmap only leaves out its log line.
bool ImpYqSpool::SaveLaserMapOnly(std::string const& name) {
    std::error_code error;
    std::filesystem::create_directories(folders_.map, error);
    std::string text;
    for (char const* ext : {".pgm", ".yaml"}) {
        if (!mapfiles::copyFileAtomic(folders_.data + name + ext, folders_.map + name + ext, false, &text)) {
            Log(common::error, "Spool: cannot copy " + name + ext + " into the map folder: " + text);
            return false;
        }
    }
    // Reads the copy just made in the map folder, so the picture matches the .pgm beside it.
    // imread reports failure by an empty matrix and not by an exception, hence the check below.
    cv::Mat const grid = cv::imread(folders_.map + name + ".pgm", cv::IMREAD_COLOR);
    std::vector<uchar> png;
    if (grid.empty() || !cv::imencode(".png", grid, png) ||
        !mapfiles::writeFileAtomic(folders_.map + name + ".png", std::string(png.begin(), png.end()))) {
        Log(common::error, "Spool: cannot write " + name + ".png into the map folder");
        return false;
    }
    if (mapfiles::writeFileAtomic(folders_.map + name + ".yaml.yqmap", std::string())) {
        Log(common::info, "Spool::generate empty yqmap successfully");
    }
    Log(common::info, "Spool::no top-camera images, laser map " + name + " saved without a vision map");
    return true;
}

// Reads both values under one lock, so the name and the folder belong to the same session. After
// ClearSession both are empty.
std::pair<std::string, std::string> ImpYqSpool::NameAndWork() {
    std::lock_guard<std::mutex> lock(names_mutex_);
    return {map_name_, work_dir_};
}

Spool::VisionLog ImpYqSpool::VisionLogSink() const {
    // The sink holds a plain pointer to this module, so it must not be kept beyond the module's
    // life.
    return [this](std::string const& category, int level, std::string const& text) { LogTo(category, level, text); };
}

bool ImpYqSpool::LoadOrvex() { return inference_->LoadOrvex(); }

bool ImpYqSpool::RunInference() { return inference_->RunInference(NameAndWork().second); }

bool ImpYqSpool::BuildStar() { return Spool::BuildStar(*inference_, NameAndWork().second, star_build_, VisionLogSink()); }

bool ImpYqSpool::PreGen(nlohmann::json& camera_params) {
    return Spool::PreGen(camera_params, NameAndWork().second, VisionLogSink());
}

void ImpYqSpool::SaveVisMap() {
    auto const [name, work] = NameAndWork();
    Spool::SaveVisMap({folders_.map, folders_.vismap + name + "/", folders_.resource, work}, name, folders_.data + name,
                      VisionLogSink());
}

// Reads top_points.json from the vision-map folder and pose.log from the work folder, so it has
// its place after SaveVisMap and the replay.
bool ImpYqSpool::Draw_Heat_Map() {
    auto const [name, work] = NameAndWork();
    return Spool::Draw_Heat_Map({folders_.map + name + ".yaml", folders_.map + name + ".pgm",
                                 folders_.vismap + name + "/top_points.json", work + "pose.log",
                                 folders_.map + name + ".heatmap.png"},
                                VisionLogSink());
}

bool ImpYqSpool::Draw_Trajectory(cv::Mat& image, std::string const& pose_log, float resolution, cv::Point3f origin) {
    return Spool::Draw_Trajectory(image, pose_log, resolution, origin, VisionLogSink());
}

void ImpYqSpool::Add_Ex_Top_Points(nlohmann::json& stars, std::string const& pose_log) {
    Spool::Add_Ex_Top_Points(stars, pose_log, VisionLogSink());
}

// The steps build on each other's files in the work folder: record lines, camera line, pose log,
// stars. The first failure among them ends the run with false. Once the stars are built the result
// is true, whatever the heat map returns.
bool ImpYqSpool::BuildVisionMap() {
    auto const [name, work] = NameAndWork();
    // The camera parameters: a JSON document with cameras and the laser localization record.
    std::string const camera_text = GetValidCameraParams();
    nlohmann::json cameras = common::parseJson(camera_text, false);
    // Null, {} and [] count as empty, while a number or a string does not. Both the camera list
    // and the laser record must hold something.
    auto empty = [](nlohmann::json const& v) { return v.is_null() || ((v.is_object() || v.is_array()) && v.empty()); };
    if (cameras.is_discarded() || !cameras.is_object() || empty(cameras) || !cameras.contains("cameraParams") ||
        empty(cameras["cameraParams"]) || !cameras.contains("laser_2d") || empty(cameras["laser_2d"])) {
        Log(common::error, "Spool::no valid camera params received, cam_params: " +
                               (cameras.is_discarded() ? camera_text : common::dumpJson(cameras)) +
                               ", skip vision mapping!!!");
        return false;
    }
    // The record lines, in ascending image number; recording has stopped, so the table is still.
    std::string lines;
    {
        std::lock_guard<std::mutex> lock(records_mutex_);
        for (auto& entry : records_) {
            std::string line;
            if (!JsonMaker::Maker::ObjectToJson(entry.second, line) || line.empty()) {
                Log(common::error, "Spool: image record " + std::to_string(entry.first) + " cannot be written");
                return false;
            }
            lines += line + "\n";
        }
    }
    if (!mapfiles::writeFileAtomic(work + "0.json", lines)) {
        Log(common::error, "Spool: cannot write " + work + "0.json");
        return false;
    }
    if (!PreGen(cameras)) return false;

    genvisdata::GenVisData replay(work, folders_.data + name, 0.0f, 0.0f, 0.0f);
    // Shares the counter of the running end task, so the replay continues the same progress value.
    // The shared pointer keeps it alive for as long as the replay exists.
    replay.progress = progress_;
    if (!replay.Run()) {
        Log(common::error, "Spool::generate pose.log failed");
        return false;
    }
    Log(common::info, "Spool::generate pose.log success");
    if (!BuildStar()) {
        Log(common::error, "Spool::vision mapping failed, map_name: " + name + ", work_dir: " + work +
                               ", may need manual check");
        return false;
    }
    Log(common::info, "Spool::vision mapping success, map_name: " + name + ", work_dir: " + work);
    SaveVisMap();
    Draw_Heat_Map();
    Spool::ArchiveMap(folders_.map, name, VisionLogSink());
    return true;
}

void ImpYqSpool::StartMapping(stTask const& task) {
    std::string const name = task.params.empty() ? std::string("V2_AutoGen") : task.params;
    // The name becomes part of file paths in several folders, so it is checked before any state
    // changes. A refused start leaves a running session as it was.
    if (!Spool::MapMerge::IsPlainMapName(name)) {
        Log(common::error, "Spool: map name refused (not a plain file name): " + name);
        return;
    }
    incremental_ = 0;
    // EndMapping, CancelMapping and the engine failure below send true again. A new way out of a
    // full session has to do the same.
    Send("global_loc_ctrl", false);
    Send("exception", int(kMappingStateException), int(0));
    mapping_active_ = true;
    StartFeeder();
    Log(common::info, "Spool::收到开始建图的任务, 地图名: " + task.params);
    {
        std::lock_guard<std::mutex> lock(names_mutex_);
        map_name_ = name;
        data_folder_ = folders_.data + name;
    }
    try {
        ReplaceEngine();
    } catch (std::exception const& e) {
        Log(common::error, std::string("Spool: the mapping engine cannot start: ") + e.what());
        ClearSession();
        mapping_active_ = false;
        Send("global_loc_ctrl", true);
        return;
    }
    RecordingStart(task.task_id, false);
    Send("set::data_pool", std::string("mapping"), std::string("1"));
    // mapFinish follows the session: -1 while mapping, 0 once an end task is accepted, 1 after
    // success or cancel, -2 after a failed end.
    Send("set::data_pool", std::string("mapFinish"), std::string("-1"));
}

void ImpYqSpool::StartIncremental(stTask const& task) {
    mapping_active_ = true;
    incremental_ = 1;
    StartFeeder();
    Log(common::info, "Spool: incremental mapping starts");
    // The banner in one write, so that another thread's line never lands inside it.
    std::string banner;
    for (int i = 0; i < 10; ++i) banner += std::string(56, 'X') + "\n";
    std::cout << banner << std::flush;
    // The exchange uses up the location report, so a later 904 needs a new one even if the last
    // status was good. Without a fresh report the second test is not reached.
    if (!location_received_.exchange(false) || !location_good_.load()) {
        Log(common::info, "增量建图开始时未重定位成功异常!!!");
        Send("exception", int(kMappingException), int(2));
        mapping_active_ = false;
        return;
    }
    std::string current;
    {
        std::lock_guard<std::mutex> lock(names_mutex_);
        current = current_map_name_;
    }
    std::error_code error;
    // exists() gets an error code, so an unreadable folder counts as a missing map and does not
    // throw.
    if (!Spool::MapMerge::IsPlainMapName(current) || !std::filesystem::exists(folders_.map + current + ".pgm", error)) {
        if (!Spool::MapMerge::IsPlainMapName(current)) {
            Log(common::error, "Spool: current map name refused (not a plain file name): " + current);
        }
        Log(common::info, "增量建图开始时未找到原地图!!!");
        Send("exception", int(kMappingException), int(1));
        mapping_active_ = false;
        return;
    }
    std::lock_guard<std::mutex> pose(pose_mutex_);
    // Keeps the robot's pose at the start of the session. EndIncremental passes it to the merge to
    // place the new map on the old one, when latest_state_ may long have moved on.
    incremental_state_ = latest_state_;
    {
        std::lock_guard<std::mutex> lock(names_mutex_);
        // The session maps under a name of its own: for the current map hall the engine writes
        // hall_plus, so hall's files stay untouched until EndIncremental merges.
        map_name_ = current + "_plus";
        data_folder_ = folders_.data + map_name_;
    }
    Log(common::info, "Spool::收到开始增量建图的任务, 当前地图名: " + current);
    try {
        ReplaceEngine();
    } catch (std::exception const& e) {
        Log(common::error, std::string("Spool: the mapping engine cannot start: ") + e.what());
        ClearSession();
        mapping_active_ = false;
        return;
    }
    RecordingStart(task.task_id, true);
    Send("set::data_pool", std::string("mapping"), std::string("1"));
    Send("set::data_pool", std::string("mapFinish"), std::string("-1"));
}

// Order matters here: the engine finishes, recording stops, the maps are built from the records
// that are now still, and only then is the session cleared and the answer sent. The engine is
// destroyed last.
void ImpYqSpool::EndMapping(stTask const& task) {
    progress_ = std::make_shared<std::atomic<int>>(0);
    {
        std::lock_guard<std::mutex> lock(records_mutex_);
        saved_records_ = static_cast<int>(records_.size());
    }
    std::string const work = recorder_ != nullptr ? recorder_->GetWorkDir() : std::string();
    if (!HasSession()) {
        Log(common::error, kNoSessionText);
        return;
    }
    std::string name;
    {
        std::lock_guard<std::mutex> lock(names_mutex_);
        work_dir_ = work;
        name = map_name_;
    }
    Send("set::data_pool", std::string("mapFinish"), std::string("0"));
    Log(common::info, "Spool::收到结束建图的任务");
    // Only this worker destroys the engine, so it stays alive through the step.
    slam2d::MapBuilder* engine = nullptr;
    {
        std::shared_lock<std::shared_mutex> lock(engine_lock_);
        engine = engine_.get();
    }
    bool const finished = WaitWithProgress([engine, name] { return engine->Finish(name, false); }, 0);
    Log(common::info, "Spool::EndVisMapping, work dir: " + work);
    // Must come before PostProcess, which counts the image records and writes them out on the
    // assumption that no more arrive.
    RecordingStop(task.task_id);
    if (!finished) Log(common::error, "Spool: the mapping engine did not write the map " + name);
    // PostProcess is skipped when the engine wrote no map, as it works on the engine's files.
    if (!finished || !PostProcess()) {
        Send("set::data_pool", std::string("mapping"), std::string("0"));
        Send("set::data_pool", std::string("mapFinish"), std::string("-2"));
        // The result is filed under the start command 901 but carries the id of the end task. It
        // is 999 when the engine failed and 0 when only PostProcess did; mapFinish is -2 in both
        // cases.
        Send("task_result", int(kStartMapping), finished ? 0 : kEngineFailedResult, task.task_id);
        DestroyEngine();
        ClearSession();
        mapping_active_ = false;
        Send("global_loc_ctrl", true);
        return;
    }
    QR_POSE::ImageInfo info;
    info.map_name = name;
    info.image_path = work + "/images";
    info.pose_log_path = work + "/pose.log";
    // Runs on the waiting helper's thread because the receivers of map_path_info work inside this
    // call. Progress keeps rising from 70 meanwhile.
    WaitWithProgress(
        [this, info] {
            Send("map_path_info", info);
            return true;
        },
        70);
    ClearSession();
    // The answer follows the data pool: whoever reads the pool on the answer finds the map finished.
    Send("set::data_pool", std::string("mapping"), std::string("0"));
    Send("set::data_pool", std::string("mapFinish"), std::string("1"));
    Send("task_result", int(kStartMapping), int(0), task.task_id);
    Progress(100, 0, 0, 100);

    // Held until the method returns, so scans and odometry wait until the final pose is out. A
    // std::shared_mutex cannot be locked twice by one thread, so no handler reached by the sends
    // below may take engine_lock_ on this thread.
    std::unique_lock<std::shared_mutex> lock(engine_lock_);
    engine_.reset();
    std::cout << "yqSpool mapping successfully\n" << std::flush;
    std::string text;
    std::optional<Spool::FinalPose> pose;
    if (mapfiles::readWholeFile(folders_.pose_raw, text)) pose = Spool::ReadFinalPose(text);
    if (!pose) {
        Log(common::error, "Spool: no final pose: the pose file " + folders_.pose_raw + " is missing or short");
    } else {
        algo::RobotState state;
        state.x = pose->x;
        state.y = pose->y;
        state.theta = pose->theta;
        state.timestamp = pose->time;
        std::ostringstream line;
        line << "send final pose: " << state.x << " " << state.y << " " << state.theta << " " << state.vx << " "
             << state.vy << " " << state.w;
        Log(common::info, "m_main_normal_ " + std::to_string(pose->main_normal) +
                              " ,x: " + std::to_string(pose->raw_x) + " ,y:" + std::to_string(pose->raw_y) +
                              " ,theta:" + std::to_string(pose->raw_theta));
        Log(common::info, line.str());
        Send("loc_state", state);
    }
    Send("global_loc_ctrl", true);
    Send("exception", int(kMappingStateException), int(1));
    // Cleared last, so the loc_state watchdog is fed until the final pose has been sent. The
    // feeder then ends by itself at its next check.
    mapping_active_ = false;
}

// Follows EndMapping up to PostProcess, which here works on the _plus map, and then merges that
// result into the current map. It sends no global_loc_ctrl, just as StartIncremental sends none.
void ImpYqSpool::EndIncremental(stTask const& task) {
    progress_ = std::make_shared<std::atomic<int>>(0);
    {
        std::lock_guard<std::mutex> lock(records_mutex_);
        saved_records_ = static_cast<int>(records_.size());
    }
    std::string const work = recorder_ != nullptr ? recorder_->GetWorkDir() : std::string();
    if (!HasSession()) {
        Log(common::error, kNoSessionText);
        return;
    }
    std::string name;
    {
        std::lock_guard<std::mutex> lock(names_mutex_);
        work_dir_ = work;
        name = map_name_;
    }
    Log(common::info, "Spool::收到结束增量建图的任务");
    Send("set::data_pool", std::string("mapFinish"), std::string("0"));
    slam2d::MapBuilder* engine = nullptr;
    {
        std::shared_lock<std::shared_mutex> lock(engine_lock_);
        engine = engine_.get();
    }
    bool const finished = WaitWithProgress([engine, name] { return engine->Finish(name, false); }, 0);
    Log(common::info, "map_name_: " + name + ", Spool::EndVisMapping, work dir: " + work);
    RecordingStop(task.task_id);
    if (!finished) Log(common::error, "Spool: the mapping engine did not write the map " + name);
    Log(common::info, "Spool: post-processing starts (map " + name + ")");
    std::cout << "XXXXXXXXXXXXXXXX BEFORE POSTPROCESS XXXXXXXXXXXXXXX\n" << std::flush;
    if (!finished || !PostProcess()) {
        Send("set::data_pool", std::string("mapping"), std::string("0"));
        Send("set::data_pool", std::string("mapFinish"), std::string("-2"));
        Send("task_result", int(kStartIncremental), finished ? 0 : kEngineFailedResult, task.task_id);
        DestroyEngine();
        ClearSession();
        mapping_active_ = false;
        return;
    }
    Log(common::info, "Spool: post-processing done (map " + name + ")");
    std::cout << "XXXXXXXXXXXXXXXX AFTER POSTPROCESS XXXXXXXXXXXXXXXX\n" << std::flush;
    Log(common::info, "Spool::已生成新plus地图");
    std::cout << "yqSpool mapping successfully\n" << std::flush;

    // The angle stays 0 when the pose file is missing or short, and the merge still runs with it.
    double main_normal = 0.0;
    std::string text;
    std::optional<Spool::FinalPose> pose;
    if (mapfiles::readWholeFile(folders_.pose_raw, text)) pose = Spool::ReadFinalPose(text);
    if (pose) {
        main_normal = pose->main_normal;
    } else {
        Log(common::error, "Spool: the pose file " + folders_.pose_raw + " is missing or short; merging with angle 0");
    }
    std::string current;
    {
        std::lock_guard<std::mutex> lock(names_mutex_);
        current = current_map_name_;
        // PostProcess has finished with the _plus name by now, so the session takes the name of
        // the map that receives the merge.
        map_name_ = current;
    }
    algo::RobotState start;
    {
        std::lock_guard<std::mutex> lock(pose_mutex_);
        start = incremental_state_;
    }
    QR_POSE::ImageInfo info;
    info.map_name = current;
    info.image_path = work + "/images";
    info.pose_log_path = work + "/pose.log";
    info.robot_state = start;
    info.main_normal = main_normal;
    Spool::MapMergeFolders const folders{folders_.map, folders_.vismap, folders_.data};
    WaitWithProgress(
        [this, info, folders, start, main_normal] {
            Spool::MapMerge merge(
                folders, [this](int code, int level) { Send("exception", code, level); },
                [this](std::string const& line) { Log(common::info, line); });
            Spool::MergePose const at{start.x, start.y, start.theta};
            if (!merge.mergeMap(info.map_name, at, main_normal)) {
                Log(common::error, "Spool: the incremental map was not merged into " + info.map_name);
            }
            Send("map_path_info", info);
            return true;
        },
        70);
    Log(common::info, "Spool::增量建图结束");
    ClearSession();
    Send("set::data_pool", std::string("mapping"), std::string("0"));
    Send("set::data_pool", std::string("mapFinish"), std::string("1"));
    Send("task_result", int(kStartIncremental), int(0), task.task_id);
    Progress(100, 0, 0, 100);
    std::unique_lock<std::shared_mutex> lock(engine_lock_);
    engine_.reset();
    mapping_active_ = false;
    std::cout << "yqSpool inc mapping successfully\n" << std::flush;
}

// Throws the session away without calling Finish on the engine. Recording stops first and the
// session is cleared before the pause, so the answer goes out 5 seconds later with nothing of the
// session left but the engine. Tasks that arrive meanwhile wait in the queue.
void ImpYqSpool::CancelMapping(stTask const& task) {
    if (!HasSession()) {
        Log(common::error, kNoSessionText);
        return;
    }
    RecordingStop(task.task_id);
    ClearSession();
    clock_.sleep_for(kCancelPause);
    // As with the end tasks, the answer names the start command: 904 for an incremental session,
    // 901 for a full one.
    int const start = incremental_.load() == 1 ? kStartIncremental : kStartMapping;
    Send("set::data_pool", std::string("mapping"), std::string("0"));
    Send("set::data_pool", std::string("mapFinish"), std::string("1"));
    Send("task_result", start, int(0), task.task_id);
    std::unique_lock<std::shared_mutex> lock(engine_lock_);
    engine_.reset();
    std::cout << "yqSpool cancelled successfully\n" << std::flush;
    Send("global_loc_ctrl", true);
    mapping_active_ = false;
}
