// The files of the dispatch configuration: the robot JSON file, the map-code lookup and the dispatch
// server and map path written back to the site file.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "plain_name.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqConvoy/Config.h"
#include "yqConvoy/ConvoyLog.h"
#include "yqConvoy/Ipv4Address.h"

namespace convoy {

namespace {

// Text from outside as one log-safe line: bytes below 0x20 and 0x7f shown as \xNN.
std::string convoyPrintable(std::string const& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string readWholeFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string Config::robotTypeText() const {
    std::string type;
    for (char c : robot_conf_.robot_type) {
        if (c != '-') type += c;
    }
    return type;
}

std::string Config::robotJsonPath() const {
    if (data_root_.empty()) return std::string();
    std::string const type = robotTypeText();
    // The type becomes part of a path: it must be a plain name.
    if (!plainname::isPlainName("config_" + type + ".json")) return std::string();
    return data_root_ + "params/config_" + type + ".json";
}

void Config::readJsonConfig() {
    std::string const path = robotJsonPath();
    if (path.empty() && !data_root_.empty()) {
        configLog(
            common::error, __PRETTY_FUNCTION__, "readJsonConfig", __LINE__,
            "robot type unusable in a file name, robot JSON file not read: " + convoyPrintable(robot_conf_.robot_type));
    }
    if (!path.empty()) {
        std::string const type = robotTypeText();
        struct stat status {};
        bool const missing = ::stat(path.c_str(), &status) != 0;
        if (missing && type.rfind("RUV", 0) == 0) {
            robot_json_config_.map_remapping.push_back(sMapToRcsRemapping{});
            robot_json_config_.warning_remapping.push_back(sWaringToRcsRemapping{});
            robot_json_config_.shelf_type_to_id["T3"] = 1;
            writeJsonConfig();
        }
        std::string const text = readWholeFile(path);
        std::string message;
        if (!text.empty() && !readRobotJson(text, robot_json_config_, &message)) {
            configLog(common::warn, __PRETTY_FUNCTION__, "readJsonConfig", __LINE__,
                      "robot JSON file " + path + " not read whole: " + convoyPrintable(message));
        }
    }

    std::int32_t number = 0;
    if (!deviceNumberFromUuid(robot_conf_.uuid, number)) {
        configLog(common::error, __PRETTY_FUNCTION__, "readJsonConfig", __LINE__,
                  "uuid is no decimal number in the signed 32-bit range, device number 0: " +
                      convoyPrintable(robot_conf_.uuid));
        number = 0;
    }
    robot_json_config_.RobotProperty.dev_number = number;
}

void Config::writeJsonConfig() {
    configLog(common::info, __PRETTY_FUNCTION__, "writeJsonConfig", __LINE__, "in write json config");
    std::string const path = robotJsonPath();
    if (path.empty()) return;
    std::string const text = robotJsonText(robot_json_config_);
    std::string error;
    if (text.empty()) {
        error = "the record holds text that is not UTF-8";
    } else if (common::writeFileAtomically(path, text, &error)) {
        return;
    }
    configLog(common::error, __PRETTY_FUNCTION__, "writeJsonConfig", __LINE__, "robot JSON file not written: " + error);
}

std::string Config::getAmrMapByRcsCode(std::string code) {
    for (sMapToRcsRemapping const& entry : robot_json_config_.map_remapping) {
        if (entry.RcsMapCode == code) {
            configLog(common::info, __PRETTY_FUNCTION__, "getAmrMapByRcsCode", __LINE__,
                      "查找到对应本体地图名:" + entry.LocalMapName + " rcs地图名:" + convoyPrintable(code));
            return entry.LocalMapName;
        }
    }
    return std::string();
}

void Config::writeServerInfo() {
    std::string const path = siteFilePath();
    std::string ip;
    std::uint16_t port = 0;
    std::string pending;
    {
        std::lock_guard<std::mutex> lock(runtime_mutex_);
        ip = middle_layer_conf_.serverIp;
        port = middle_layer_conf_.serverPort;
        pending = pending_map_name_;
    }
    // The pending name is consumed whatever happens below; one set again meanwhile stays.
    auto consumePending = [this, &pending] {
        std::lock_guard<std::mutex> lock(runtime_mutex_);
        if (pending_map_name_ == pending) pending_map_name_.clear();
    };

    if (path.empty()) {
        configLog(common::error, __PRETTY_FUNCTION__, "writeServerInfo", __LINE__,
                  "data root unknown: dispatch server not written to the site file");
        consumePending();
        return;
    }
    configLog(common::info, __PRETTY_FUNCTION__, "writeServerInfo", __LINE__, "File path:" + path);
    if (!isSendablePeer(ip, port)) {
        configLog(common::error, __PRETTY_FUNCTION__, "writeServerInfo", __LINE__,
                  "dispatch server not written, no unicast IPv4 address and port: " + convoyPrintable(ip) + ":" +
                      std::to_string(port));
        consumePending();
        return;
    }

    common::IniKeyEditor site;
    site.load(path);  // a missing file reads as empty and is created by the edit
    configLog(common::info, __PRETTY_FUNCTION__, "writeServerInfo", __LINE__,
              "原调度ip:" + convoyPrintable(site.value("MiddleLayer", "serverIp")) +
                  " 原调度端口:" + convoyPrintable(site.value("MiddleLayer", "serverPort")));
    std::vector<common::IniKeyEdit> edits{{"MiddleLayer", "serverIp", ip},
                                          {"MiddleLayer", "serverPort", std::to_string(port)}};
    configLog(common::info, __PRETTY_FUNCTION__, "writeServerInfo", __LINE__,
              "写入调度ip:" + ip + " 调度端口：" + std::to_string(port));

    if (!pending.empty()) {
        std::string const oldPath = site.value("Robot", "map_path");
        std::size_t const slash = oldPath.rfind('/');
        if (slash == std::string::npos) {
            configLog(common::error, __PRETTY_FUNCTION__, "writeServerInfo", __LINE__, "无法从配置文件中找到地图名");
        } else if (oldPath.compare(slash + 1, std::string::npos, pending) != 0) {
            if (!plainname::isPlainName(pending)) {
                configLog(common::error, __PRETTY_FUNCTION__, "writeServerInfo", __LINE__,
                          "map name refused, map path not changed: " + convoyPrintable(pending));
            } else {
                configLog(common::warn, __PRETTY_FUNCTION__, "writeServerInfo", __LINE__,
                          "地图切换完成后配置文件中的地图名未更改");
                std::string const newPath = oldPath.substr(0, slash + 1) + pending;
                edits.push_back({"Robot", "map_path", newPath});
                configLog(common::info, __PRETTY_FUNCTION__, "writeServerInfo", __LINE__,
                          "更新地图参数为:" + newPath + " 原参数:" + convoyPrintable(oldPath));
            }
        }
        consumePending();
    }

    std::string error;
    if (!common::editIniFile(path, edits, &error)) {
        configLog(common::error, __PRETTY_FUNCTION__, "writeServerInfo", __LINE__, "site file not written: " + error);
    }
}

stRobotConfig Config::getRobotConfDynamic() {
    std::string const path = siteFilePath();
    if (!path.empty()) {
        common::IniKeyEditor site;
        site.load(path);
        std::string const mapPath = site.value("Robot", "map_path");
        std::lock_guard<std::mutex> lock(runtime_mutex_);
        robot_conf_.map_path = mapPath;
        return robot_conf_;
    }
    return robotConfig();
}

}  // namespace convoy
