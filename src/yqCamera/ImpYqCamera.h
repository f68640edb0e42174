#pragma once
// ImpYqCamera: the camera module ("Camera", libyqCamera.so). It registers the parser of the "Camera"
// configuration, starts one worker (QCameraThread) per configured camera and turns bus calls into calls
// on the worker of the camera they name (the camera's location). It does no camera work itself.
//
// Bus names (registered in the constructor): "task" (camera commands 700 to 799), "odometry" (the robot's
// speed for every worker), "take_picture", "open_brightness", "snap_picture", "clear_picture",
// "show_clarity", "set_distortion_correction" (location first). A name that reaches no worker (unknown
// location, before initialize(), after uninitialize()) does nothing.
//
// States: constructed (names and parsers registered) --initialize()--> one running worker per record
// (a second record with a location already taken is refused with an error line) --uninitialize()-->
// no workers: the table is emptied under its write lock, then every worker is ended and handed to
// deferred deletion. initialize() may follow again.
//
// Threading: handlers run on their callers' threads and call the worker's operations there, holding the
// table's read lock for the whole call, so uninitialize() (write lock) never ends a worker under a
// running handler and no handler reaches a worker once it has been taken out. initialize() and
// uninitialize() run on the host's main thread.
//
// Configuration: the code "Camera" (parseCameraConfig) and the code "CameraModule" (group
// "[CameraModule]", key "log_root": the folder that holds the picture folders; empty or absent: the
// program's folder + "/../log").

#include <QString>

#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "params_parser/CameraParser.h"
#include "yqCamera/QCameraThread.h"
#include "yqFramework/ModuleImpl.h"

struct stTask;

namespace algo {
struct RobotState;
}

namespace camera {

// The record of the code "CameraModule".
struct CameraModuleConf {
    std::string log_root;
};

bool parseCameraModuleConfig(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

}  // namespace camera

class ImpYqCamera : public framework::ModuleImpl {
public:
    // sources: what every worker is given; an empty log_root is taken from the configuration.
    explicit ImpYqCamera(QString const& name, camera::CameraSources sources = {});
    ~ImpYqCamera() override;

    // Always 0.
    int initialize() override;
    void uninitialize() override;

    void UpdateTask(stTask const& task);
    void UpdateOdometry(algo::RobotState const& state);
    void TakePicture(int location, bool on);
    void ShowBrightness(int location, bool on);
    void SnapPicture(int location);
    void ClearPicture(int location);
    void ShowClarity(int location, bool on);
    void SetDistortionCorrection(int location, bool on);

    // The locations that have a worker (tests and diagnostics).
    std::vector<int> locations() const;

private:
    // Runs fn on the worker of the location under the table's read lock; false when there is none.
    template <class Fn>
    bool withWorker(int location, Fn&& fn);
    void Log(common::LogLevel level, std::string const& text);

    camera::CameraSources sources_;
    std::vector<camera::CameraParams> params_list_;  // main thread only
    mutable std::shared_mutex threads_lock_;
    std::unordered_map<int, QCameraThread*> threads_;  // guarded by threads_lock_
};
