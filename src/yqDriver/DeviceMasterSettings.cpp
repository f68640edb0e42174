// DeviceMaster: the mounting configuration, version and top-camera calibration commands.
#include <QSettings>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "yqCommon/CommandCodes.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/stTask.h"
#include "yqDriver/DeviceMaster.h"
#include "yqDriver/DriverConstants.h"
#include "yqDriver/SendLocData.h"
#include "yqFramework/ModuleImpl.h"

namespace driver {
namespace {

// Each byte goes through uint8_t first, since a plain char of 0x80 or above could sign-extend and
// overwrite the higher bytes. The bytes 00 00 01 2C give 300. The caller has to make sure that at
// + 3 lies inside the frame.
std::uint32_t be32(QByteArray const& frame, int at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(frame[at + i]);
    return v;
}

// The bits are assembled as an integer and copied with memcpy, because reading them through a cast
// pointer would break the aliasing rules. The bytes 3F 80 00 00 give 1.0.
float ntohf(QByteArray const& frame, int at) {
    std::uint32_t const bits = be32(frame, at);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// General number format with 6 significant digits: 0.1 -> "0.1", 1234567 -> "1.23457e+06".
QString general(float value) { return QString::number(static_cast<double>(value), 'g', 6); }

}  // namespace

std::string DeviceMaster::installFile() const {
    std::string const site = siteFile();
    if (site.empty()) return std::string();
    QSettings settings(QString::fromStdString(site), QSettings::IniFormat);
    QString type = settings.value(QStringLiteral("Robot/robot_type")).toString();
    type.remove(QLatin1Char('-')).remove(QLatin1Char('*'));
    // The type becomes part of a file name.
    if (type.isEmpty() || type.contains(QLatin1Char('/')) || type.contains(QLatin1String(".."))) return std::string();
    return sources_.dataRoot + "/params/config_install_" + type.toStdString() + ".ini";
}

std::string DeviceMaster::versionFile() const {
    return sources_.dataRoot.empty() ? std::string() : sources_.dataRoot + "/version.conf";
}

// Reads nine big-endian floats from byte 4 on, so the frame must hold at least 40 bytes. The first
// six are the camera values and the last three the laser pose.
void DeviceMaster::parseSetConfig(QByteArray const& frame) {
    float v[9];
    for (int i = 0; i < 9; ++i) v[i] = ntohf(frame, 4 + 4 * i);
    std::ostringstream line;
    char const* labels[9] = {"c1:", ",c2:", ",c3:", ",c4:", ",c5:", ",c6:", ",L1:", ",L2:", ",L3:"};
    for (int i = 0; i < 9; ++i) line << labels[i] << static_cast<double>(v[i]);
    Log(common::info, line.str());
    // All nine values are checked before any edit is built, so a single NaN or infinity leaves the
    // file untouched.
    for (float value : v) {
        if (!std::isfinite(value)) {
            Log(common::error, "Config file not updated: a value is not a finite number");
            return;
        }
    }
    std::string const file = installFile();
    if (file.empty()) {
        Log(common::error, "Config file not updated: no robot type in the site file");
        return;
    }
    // Keys edited in place (comments and the other lines kept), written crash-safely under the file's
    // lock, so a calibration writing the same file at once loses nothing.
    std::vector<common::IniKeyEdit> edits;
    // The order must match v[0] to v[5], since the index alone ties a value to its key.
    char const* keys[6] = {"camera_x", "camera_y", "camera_z", "camera_yaw", "camera_pitch", "camera_roll"};
    for (int i = 0; i < 6; ++i) edits.push_back({"camera1", keys[i], general(v[i]).toStdString()});
    edits.push_back(
        {"Laser1", "pose", QStringLiteral("%1 %2 %3").arg(general(v[6]), general(v[7]), general(v[8])).toStdString()});
    std::string error;
    bool const ok = common::editIniFile(file, edits, &error);
    if (!ok) Log(common::error, error);
    if (!ok) {
        Log(common::error, "Config file update failed: " + file);
        return;
    }
    Log(common::info, "Config file updated successfully");
}

// Only the first line of the file is sent. An empty path, a file that does not open and an empty
// first line all end in the fallback text, so the request is answered in each case.
void DeviceMaster::parseGetVersion(QByteArray const& /*frame*/) {
    std::string text;
    std::ifstream in(versionFile());
    if (in) std::getline(in, text);
    if (text.empty()) text = "No Version Config";
    QByteArray answer = SendLocData().setVersion(text);
    writeToSocket(answer);
}

// Byte 4 selects the action: 1 starts the calibration and 0 ends it. The frame needs at least five
// bytes.
void DeviceMaster::parseTopCameraCalibration(QByteArray const& frame) {
    int const n = frame.size();
    int const action = static_cast<std::uint8_t>(frame.at(4));
    // The height's width depends on the frame length: ten bytes or more carry 32 bits at byte 5,
    // seven to nine carry a single byte there, and shorter frames keep 6. A ten-byte frame with 00
    // 00 00 0C at byte 5 gives 12.
    std::int32_t height = 6;
    if (n >= 10) {
        height = static_cast<std::int32_t>(be32(frame, 5));
    } else if (n >= 7) {
        height = static_cast<std::uint8_t>(frame.at(5));
    }
    // A refused action is answered here with code 997; no task goes out and the stored ids stay as
    // they were.
    if (action != 0 && action != 1) {
        Log(common::info, "Invalid top camera calibration action: " + std::to_string(action));
        QByteArray answer = SendLocData().setCalibrationResult(action, false, 997, {});
        writeToSocket(answer);
        return;
    }
    stTask task;
    task.task_id =
        std::string("udp_top_camera_calib_") + (action == 1 ? "start_" : "end_") + std::to_string(sources_.wallMs());
    task.command = action == 1 ? kStartTopCameraCalibration : kEndTopCameraCalibration;
    task.params = std::to_string(height);
    {
        // The id is stored before the task is sent, so an answer that arrives during the call can
        // already be matched. The lock ends with this block; holding it across the call would
        // deadlock a handler that asks for pendingCalibration() on the same thread.
        std::lock_guard<std::mutex> lock(calib_mutex_);
        (action == 1 ? start_calib_task_id_ : end_calib_task_id_) = task.task_id;
    }
    Log(common::info, "Send top camera calibration task, action: " + std::to_string(action) +
                          ", height: " + std::to_string(height) + ", task_id: " + task.task_id);
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
}

// Copies both ids under one lock, start first and end second; each is the id of the latest command
// of its kind.
std::pair<std::string, std::string> DeviceMaster::pendingCalibration() {
    std::lock_guard<std::mutex> lock(calib_mutex_);
    return {start_calib_task_id_, end_calib_task_id_};
}

}  // namespace driver
