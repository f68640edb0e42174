// DeviceMaster: notices and results sent to the controller.
#include <cstdio>
#include <cstring>

#include "yqCommon/CommandCodes.h"
#include "yqCommon/YqImuData.h"
#include "yqDriver/DeviceMaster.h"
#include "yqDriver/DriverConstants.h"
#include "yqDriver/SendLocData.h"

namespace driver {

void DeviceMaster::parseSendRosServiceResult(int code, bool ok) {
    QByteArray frame = SendLocData().setResult(code, ok);
    writeToSocket(frame);
}

void DeviceMaster::OnLocationStatusResult() {
    if (loc_flag_count_.load() >= 10) {
        loc_flag_count_ = 0;
        loc_flag_seen_ = 0;
        parseSendLocationResult(true);
        loc_idle_count_ = 0;
        loc_flag_seen_ = loc_flag_count_.load();
    } else if (loc_flag_count_.load() == loc_flag_seen_.load()) {
        if (++loc_idle_count_ >= 5) {
            loc_idle_count_ = 0;
            parseSendLocationResult(false);
        }
    } else {
        loc_idle_count_ = 0;
        loc_flag_seen_ = loc_flag_count_.load();
    }
}

void DeviceMaster::parseSendLocationResult(bool ok) {
    std::string id;
    {
        std::lock_guard<std::mutex> lock(pose_mutex_);
        id = map_id_;
    }
    QByteArray frame = SendLocData().setLocationResult(ok, id);
    writeToSocket(frame);
}

void DeviceMaster::parseSendMappingResult(bool ok) {
    QByteArray frame = SendLocData().setMappingResult(ok);
    writeToSocket(frame);
}

void DeviceMaster::SendMappingProgress(int progress) {
    QByteArray frame = SendLocData().setMappingProgress(progress);
    writeToSocket(frame);
}

void DeviceMaster::SendErrModule(QString const& text) {
    if (text == QLatin1String("3")) task_accepted_ = false;
    QByteArray frame = SendLocData().setModuleError(text.toUtf8().toStdString());
    writeToSocket(frame);
}

void DeviceMaster::SendIMUData(YqImuData const& s) {
    QByteArray frame = SendLocData().setImuData(s.b0, s.b1, s.b2, s.a0, s.a1, s.a2, s.t0, s.t1);
    writeToSocket(frame);
}

void DeviceMaster::setPendingCalibration(std::string const& startId, std::string const& endId) {
    std::lock_guard<std::mutex> lock(calib_mutex_);
    start_calib_task_id_ = startId;
    end_calib_task_id_ = endId;
}

void DeviceMaster::parseSendTopCameraCalibrationResult(int const& command, int const& status, std::string const& taskId,
                                                       std::vector<float> const& values) {
    int code = 0;
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(calib_mutex_);
        if (command == kStartTopCameraCalibration && !start_calib_task_id_.empty() && taskId == start_calib_task_id_) {
            start_calib_task_id_.clear();
            code = 1;
            ok = status == 0 || status == 1;
        } else if (command == kEndTopCameraCalibration && !end_calib_task_id_.empty() && taskId == end_calib_task_id_) {
            end_calib_task_id_.clear();
            code = 0;
            ok = status == 0;
        } else {
            return;
        }
    }
    QByteArray frame = SendLocData().setCalibrationResult(code, ok, status, values);
    writeToSocket(frame);
}

void DeviceMaster::SendCapacityStatus() {
    float usage = 0.0f;
    std::string error;
    if (!sources_.diskUsage(usage, error)) {
        Log(common::debug, error);
        return;
    }
    std::uint32_t bits = 0;
    std::memcpy(&bits, &usage, sizeof bits);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", bits);
    Log(common::debug, std::string(hex) + " usagePercentage: " + std::to_string(usage));
    QByteArray frame = SendLocData().setCapacityStatus(usage);
    writeToSocket(frame);
}

}  // namespace driver
