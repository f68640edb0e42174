/*
 * Passes calls that arrive by name on the module bus to the camera worker whose location they
 * name. The constructor registers the parsers and handlers, initialize() reads the records through
 * those parsers and fills threads_, and uninitialize() empties it again. In between, a handler
 * that names a location goes through withWorker, which looks up the worker and runs a small lambda
 * on it under the shared lock, while odometry walks the whole table. UpdateTask alone decodes a
 * command with its parameters and reports an unknown location; the other handlers ignore one
 * silently.
 */
#include "yqCamera/ImpYqCamera.h"

#include <QVariant>

#include <cstdio>
#include <map>
#include <mutex>

#include "algo/foundation/utils.h"
#include "yqCommon/CommandCodes.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"

namespace camera {

// A missing group gives an empty map and so an empty log_root, which is a valid result and not an
// error: the return value stays true.
bool parseCameraModuleConfig(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out) {
    (void)code;
    CameraModuleConf conf;
    QMap<QString, QVariant> const keys = groups.value(QStringLiteral("CameraModule")).toMap();
    conf.log_root = keys.value(QStringLiteral("log_root")).toString().trimmed().toStdString();
    out = VosVariant(conf);
    return true;
}

}  // namespace camera

namespace {

void printRed(std::string const& text) {
    // The text is an argument and not the format, so a percent sign in it is printed as it stands.
    // Code 31 switches to red and 0 switches back, so later output keeps its colour.
    std::printf("\33[31m%s\33[0m\n", text.c_str());
    std::fflush(stdout);
}

std::string commandName(int command) {
    // Built once, at the first call. Initialisation of a local static is thread-safe, which
    // matters because handlers run on their callers' threads.
    static std::map<int, std::string> const names = emCameraCommand::initMap();
    auto const it = names.find(command);
    return it != names.end() ? it->second : std::to_string(command);
}

}  // namespace

ImpYqCamera::ImpYqCamera(QString const& name, camera::CameraSources sources)
    : framework::ModuleImpl(name), sources_(std::move(sources)) {
    common::ConfigReader::instance().registerParser(name, &parseCameraConfig);
    common::ConfigReader::instance().registerParser(QStringLiteral("CameraModule"), &camera::parseCameraModuleConfig);
    register_interface("task", &ImpYqCamera::UpdateTask, this);
    register_interface("odometry", &ImpYqCamera::UpdateOdometry, this);
    register_interface("take_picture", &ImpYqCamera::TakePicture, this);
    register_interface("open_brightness", &ImpYqCamera::ShowBrightness, this);
    register_interface("snap_picture", &ImpYqCamera::SnapPicture, this);
    register_interface("clear_picture", &ImpYqCamera::ClearPicture, this);
    register_interface("show_clarity", &ImpYqCamera::ShowClarity, this);
    register_interface("set_distortion_correction", &ImpYqCamera::SetDistortionCorrection, this);
}

// The table holds plain pointers, so destroying it ends no worker; uninitialize() has to run
// first.
ImpYqCamera::~ImpYqCamera() = default;

int ImpYqCamera::initialize() {
    params_list_.clear();
    common::ConfigReader::instance().getConfigByCode(name(), params_list_);
    std::printf("---------------------%zu-------------\n", params_list_.size());
    std::fflush(stdout);
    // Works on a copy: sources_ keeps its empty log_root, so a later initialize() reads the folder
    // from the configuration again.
    camera::CameraSources sources = sources_;
    if (sources.log_root.empty()) {
        camera::CameraModuleConf conf;
        common::ConfigReader::instance().getConfigByCode(QStringLiteral("CameraModule"), conf);
        sources.log_root = conf.log_root;
    }
    for (camera::CameraParams const& params : params_list_) {
        int const location = params.device_params.location;
        {
            // This check and the insertion below take the lock separately. That holds because
            // initialize() is the only place that adds entries and runs on one thread; creating
            // and starting the worker in between holds up no handler.
            std::shared_lock<std::shared_mutex> lock(threads_lock_);
            if (threads_.count(location) != 0) {
                // One worker per location: a second one could never be reached nor ended.
                Log(common::error, "Location " + std::to_string(location) +
                                       ". a camera with this location is already running; this record is refused");
                continue;
            }
        }
        auto* worker = new QCameraThread(params, sources);
        // Begin() comes before the insertion, so a handler cannot find a worker that has not been
        // started.
        worker->Begin();
        {
            std::unique_lock<std::shared_mutex> lock(threads_lock_);
            threads_[location] = worker;
        }
        Log(common::info, "Append camera thread: " + std::to_string(location));
    }
    return 0;
}

void ImpYqCamera::uninitialize() {
    std::unordered_map<int, QCameraThread*> workers;
    {
        // Empty the table first: a handler that comes later finds no worker.
        std::unique_lock<std::shared_mutex> lock(threads_lock_);
        // The write lock is granted only once the running handlers have left. The workers are then
        // ended without the lock, so a handler arriving meanwhile returns at once instead of
        // waiting for End().
        workers.swap(threads_);
    }
    for (auto& entry : workers) {
        entry.second->End();
        entry.second->deleteLater();
    }
}

// Several handlers can hold the shared lock together, so fn may run on one worker from two threads
// at once. fn must not call initialize() or uninitialize(): they need the write lock and would
// wait for this read lock forever.
template <class Fn>
bool ImpYqCamera::withWorker(int location, Fn&& fn) {
    std::shared_lock<std::shared_mutex> lock(threads_lock_);
    auto const it = threads_.find(location);
    if (it == threads_.end()) return false;
    fn(*it->second);
    return true;
}

std::vector<int> ImpYqCamera::locations() const {
    std::shared_lock<std::shared_mutex> lock(threads_lock_);
    std::vector<int> out;
    for (auto const& entry : threads_) out.push_back(entry.first);
    return out;
}

void ImpYqCamera::UpdateTask(stTask const& task) {
    // Codes outside the camera's hundred are dropped before the log line: with a base of 700, 799
    // passes and 800 does not.
    if (task.command < CMD_KEY_CAMERA || task.command > CMD_KEY_CAMERA + 99) return;
    Log(common::info, "Receive task: " + commandName(task.command) + " location: " + std::to_string(task.sub_command));
    bool const found = withWorker(task.sub_command, [&](QCameraThread& worker) {
        switch (task.command) {
            case emCameraCommand::CMD_CameraOpen:
                worker.Open();
                break;
            case emCameraCommand::CMD_CameraClose:
                worker.Close();
                break;
            case emCameraCommand::CMD_CameraOriginExposure:
                worker.SetOriginExposure();
                break;
            case emCameraCommand::CMD_CameraChangeId:
                worker.ChangeCameraId(task.params);
                break;
            case emCameraCommand::CMD_CameraAutoExposure: {
                double target = -1.0;
                auto const it = task.param_table.find("target_score");
                if (it != task.param_table.end()) {
                    if (it->second.GetData(target)) {
                        char text[64];
                        // %g keeps the line short: 120.0 is logged as 120, where std::to_string
                        // would give 120.000000.
                        std::snprintf(text, sizeof(text), "%g", target);
                        Log(common::info, std::string("recv auto exposure, target score: ") + text);
                    } else {
                        target = -1.0;
                        Log(common::error, "target_score is not a double; automatic exposure with target -1");
                    }
                }
                worker.SetAutoExposure(target);
                break;
            }
            case emCameraCommand::CMD_CameraExposureAndGain: {
                auto const& table = task.param_table;
                bool const hasExposure = table.count("exposure") != 0;
                bool const hasGain = table.count("gain") != 0;
                if (!hasExposure && !hasGain) {
                    Log(common::error, "从参数列表中未获取到曝光和增益参数!!!");
                    printRed("从参数列表中未获取到曝光和增益参数!!!");
                    break;
                }
                // Both values are tested before either is used, so a good exposure next to a bad
                // gain changes nothing. probe serves the type test only.
                int probe = 0;
                for (char const* key : {"exposure", "gain"}) {
                    auto const it = table.find(key);
                    if (it != table.end() && !it->second.GetData(probe)) {
                        // A sender's error: an exposure set from a misread value could blind the camera.
                        Log(common::error,
                            std::string("parameter ") + key + " is not an int; exposure and gain unchanged");
                        // Leaves the lambda only. withWorker still returns true, so no invalid
                        // location is reported on top.
                        return;
                    }
                }
                // One key is enough, and the absent one becomes 0: a task with only exposure 20
                // calls SetExposureAndGain(20, 0).
                int const exposure = task.getParam<int>("exposure", 0);
                int const gain = task.getParam<int>("gain", 0);
                Log(common::info, "recv exposure: " + std::to_string(exposure) + ", gain: " + std::to_string(gain));
                worker.SetExposureAndGain(exposure, gain);
                break;
            }
            default:
                break;  // 702, 704 and 708 to 799: the receive line only
        }
    });
    // Only a location without a worker counts as not found; a command the switch does not handle
    // ends without this error.
    if (!found) {
        Log(common::error, "无效的location");
        printRed("无效的location");
    }
}

void ImpYqCamera::UpdateOdometry(algo::RobotState const& state) {
    std::shared_lock<std::shared_mutex> lock(threads_lock_);
    for (auto& entry : threads_) entry.second->SetSpeed(state.vx, state.vy, state.w);
}

void ImpYqCamera::TakePicture(int location, bool on) {
    withWorker(location, [on](QCameraThread& w) { w.TakePicture(on); });
}

void ImpYqCamera::ShowBrightness(int location, bool on) {
    withWorker(location, [on](QCameraThread& w) { w.ShowBrightness(on); });
}

void ImpYqCamera::SnapPicture(int location) {
    withWorker(location, [](QCameraThread& w) { w.SnapPicture(); });
}

void ImpYqCamera::ClearPicture(int location) {
    withWorker(location, [](QCameraThread& w) { w.ClearPicture(); });
}

void ImpYqCamera::ShowClarity(int location, bool on) {
    withWorker(location, [on](QCameraThread& w) { w.ShowClarity(on); });
}

void ImpYqCamera::SetDistortionCorrection(int location, bool on) {
    withWorker(location, [on](QCameraThread& w) { w.SetDistortionCorrection(on); });
}

// Every line gets the same category whatever camera it concerns, so the location has to be in the
// text where it matters.
void ImpYqCamera::Log(common::LogLevel level, std::string const& text) {
    std::string category = "camera";
    std::string line = text;
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), category, level, line);
}
