// Shared pieces of the vendor camera drivers: default sources, intrinsics check and write-back, log line.
#include "yqCamera/vendor_camera_utils.h"

#include "plain_name.h"

#include <QFileInfo>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "params_parser/CameraParser.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"

namespace camera {
namespace {

std::mutex& defaultsMutex() {
    static std::mutex m;
    return m;
}

VendorCameraSources& defaults() {
    static VendorCameraSources s;
    return s;
}

}  // namespace

VendorCameraSources completeSources(VendorCameraSources sources) {
    if (!sources.wallMs) sources.wallMs = [] { return static_cast<std::uint64_t>(common::get_cur_ts()); };
    if (!sources.sleepMs) {
        // sleep_for resumes after interruptions until the full time has passed.
        sources.sleepMs = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    }
    return sources;
}

VendorCameraSources vendorCameraDefaults() {
    std::lock_guard<std::mutex> lock(defaultsMutex());
    return completeSources(defaults());
}

void setVendorCameraDefaults(VendorCameraSources sources) {
    std::lock_guard<std::mutex> lock(defaultsMutex());
    defaults() = std::move(sources);
}

std::string paramsFolder(VendorCameraSources const& sources) {
    std::string folder = sources.params_root.empty() ? cameraParamsRoot() : sources.params_root;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string installFilePath(VendorCameraSources const& sources, std::string const& robotType, std::string* error) {
    std::string type = robotType;
    type.erase(std::remove(type.begin(), type.end(), '-'), type.end());
    if (!plainname::isPlainName(type)) {
        *error = "robot type \"" + robotType + "\" names no installation file";
        return std::string();
    }
    std::string const folder = paramsFolder(sources);
    if (folder.empty()) {
        *error = "no params folder";
        return std::string();
    }
    return folder + "config_install_" + type + ".ini";
}

bool usableIntrinsics(std::vector<double> const& values) {
    if (values.size() < 9) return false;
    for (std::size_t i = 0; i < 9; ++i) {
        if (!std::isfinite(values[i])) return false;
    }
    return values[0] > 0.0 && values[1] > 0.0;
}

int writeInstallIntrinsics(std::string const& path, int location, std::vector<double> const& values,
                           std::string* error) {
    auto fail = [error](std::string const& why) {
        if (error != nullptr) *error = why;
        return -1;
    };
    if (values.size() < 9) return fail("fewer than nine intrinsics");
    if (!QFileInfo(QString::fromStdString(path)).isFile()) return fail("file missing: " + path);
    // The keys change in place: the operator's comments, order and other values stay as written.
    common::IniKeyEditor ini;
    std::string reason;
    if (!ini.load(path, &reason)) return fail(reason);
    static char const* const kKeys[] = {"fx", "fy", "cx", "cy", "k1", "k2", "k3", "k4", "k5"};
    int written = 0;
    for (std::string const& group : ini.sections()) {
        if (group.find("camera") == std::string::npos) continue;
        if (!ini.contains(group, "location") ||
            QString::fromStdString(ini.value(group, "location")).toInt() != location)
            continue;
        for (int i = 0; i < 9; ++i) {
            ini.setValue(group, kKeys[i],
                         QString::number(values[i], 'g', QLocale::FloatingPointShortest).toStdString());
        }
        ++written;
    }
    if (written == 0) return 0;
    if (!ini.save(path, &reason)) return fail(reason);
    return written;
}

void cameraLog(int location, common::LogLevel level, std::string const& text) {
    std::string const line = "Location " + std::to_string(location) + ". " + text;
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("camera"),
                                       level, line);
}

}  // namespace camera
