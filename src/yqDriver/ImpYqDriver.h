#pragma once
// ImpYqDriver: the driver module ("Driver", library libyqDriver), the robot's link with its vehicle
// controller. It registers the parser of the configuration code "Driver" and ten bus names, starts one
// DriverThread from the first configuration record in initialize() and stops it in uninitialize(); the
// handlers turn what other modules publish into calls of the worker's endpoint (DeviceMaster).
//
// Bus names (registered in the constructor; handlers run on the caller's thread):
//   "device_data"(std::string, QMap<int, QVariant>) -> the link's device-data path
//   "task"(stTask)                   -> tasks of the driver family (200..399, 1598) to "device_data"
//   "task_result_extra"(int, int, std::string, VosVariant) -> top-camera calibration result
//   "loc_state"(algo::RobotState)    -> location-result bookkeeping; the pose to send while localized
//   "exception"(int, int)            -> module error text: (16,1) "1", (16,0) "0", (310,1) "2",
//                                       (310,0) "0", (4,2) "3"
//   "location_flag"(common::emLocationStatus) -> localized flag; good flags counted by the link
//   "laser"(std::shared_ptr<algo::LaserItem>) -> streamed to the controller with sendLaser; log line;
//                                       with odometry kind 6 the laser odometry (LaserOdomCheck)
//   "IMU"(YqImuData)                 -> forwarded to the controller; the laser odometry's yaw history
//   "set::data_pool"(std::string, std::string) -> "mapping" "1"/"0" results, "mapping_progress" progress
//   "Enable_Odom_Warn"(bool)         -> stores the negation
//
// States: constructed (no worker) -> initialize() (configuration read, worker started; again after a
// module switch, which replaces the worker) -> uninitialize() (worker stopped and kept) -> destroyed.
//
// Threading: each handler holds a shared reference to the endpoint for its call (taken from the worker
// under m_workerMutex), so stopping the worker never destroys the endpoint under a running handler. The
// five handler mutexes (device data, pose, location flag, data pool, IMU) are never held two at once.

#include <QMap>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/tagRobotDriverParams.h"
#include "yqDriver/DriverThread.h"
#include "yqDriver/LaserOdomCheck.h"
#include "yqFramework/ModuleImpl.h"

struct stTask;
struct YqImuData;

namespace algo {
struct LaserItem;
}
namespace common {
enum emLocationStatus : int;
}

class ImpYqDriver : public framework::ModuleImpl {
public:
    explicit ImpYqDriver(QString const& name, driver::DriverThreadOptions options = driver::DriverThreadOptions());
    ~ImpYqDriver() override;

    int initialize() override;
    void uninitialize() override;

    void SendDataToDevice(std::string const& name, QMap<int, QVariant> const& map);
    void UpdateTask(stTask const& task);
    void UpdateTaskResultExtra(int command, int status, std::string const& taskId, VosVariant const& values);
    void send_current_state(algo::RobotState const& state);
    void OnException(int code, int level);
    void update_location_flag(common::emLocationStatus status);
    void UpdateLaser(std::shared_ptr<algo::LaserItem> const& scan);
    void UpdateIMU(YqImuData const& sample);
    void UpdateDataPool(std::string const& key, std::string const& value);
    void UpdateOdomWarn(bool enable);

    // For tests: the running worker's endpoint (null without one) and the worker count.
    std::shared_ptr<driver::DeviceMaster> link() const;
    bool locationSuccess() const { return m_bLocationSuccess.load(); }
    bool odomWarn() const { return m_odomWarn.load(); }
    driver::LaserOdomCheck* laserOdom() const { return m_laserOdom.get(); }

private:
    void Log(common::LogLevel level, std::string const& text) const;

    driver::DriverThreadOptions m_options;
    std::vector<driver::tagRobotDriverParams> m_params;  // written by initialize() only
    std::atomic<bool> m_bLocationSuccess{false};
    std::atomic<bool> m_odomWarn{false};
    mutable std::mutex m_workerMutex;
    std::shared_ptr<driver::DriverThread> m_worker;  // guarded by m_workerMutex

    std::mutex m_deviceDataMutex;
    std::mutex m_poseMutex;
    std::mutex m_locationFlagMutex;
    std::mutex m_dataPoolMutex;
    std::mutex m_imuMutex;
    // Built in the constructor when a matcher is given; lives with the module (kept across
    // uninitialize() and initialize()). Guards itself.
    std::unique_ptr<driver::LaserOdomCheck> m_laserOdom;
};
