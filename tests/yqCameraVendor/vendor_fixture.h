#pragma once
// What the vendor camera tests share: the recording peers emptied for each test, a temporary params
// folder with an installation file, the robot type in the configuration registry, and log helpers.

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "camera_peers.h"
#include "kit/log_recorder.h"
#include "kit/test_paths.h"
#include "vendor_peers.h"
#include "yqCamera/vendor_camera_utils.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/RobotConfig.h"

namespace vendortest {

// An installation file with groups for locations 3 and 1, a group with "camera" only in upper case at
// location 3, and a camera group without "location".
inline std::string const kInstallFile =
    "[camera0]\nlocation=3\nfx=1\n[camera1]\nlocation=1\nfx=2\n[Camera9]\nlocation=3\nfx=9\n"
    "[topcamera]\nlocation=3\nfx=4\n[camera2]\nfx=7\n";

class VendorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::clearLogLines();
        camtest::resetPeers();
        resetVendorPeers();
        setRobotType("RB-01*Z");
    }
    void TearDown() override { common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Base")); }

    static void setRobotType(std::string const& type) {
        stRobotConfig base;
        base.robot_type = type;
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Base"), base);
    }
    // Writes the installation file of the type text (robot type without '-') and returns its path.
    std::string writeInstall(std::string const& typeText, std::string const& content = kInstallFile) {
        std::string const path = dir_.file("config_install_" + typeText + ".ini");
        std::ofstream(path) << content;
        return path;
    }
    static std::string readFile(std::string const& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static double iniValue(std::string const& path, char const* group, char const* key) {
        QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
        return ini.value(QString::fromLatin1(group) + "/" + key).toDouble();
    }
    camera::VendorCameraSources sources() {
        camera::VendorCameraSources s;
        s.params_root = dir_.path();
        s.sleepMs = [this](int ms) { slept_.push_back(ms); };
        s.wallMs = [this] { return now_ms_; };
        return s;
    }
    static std::vector<std::pair<int, int>> exceptions() { return camtest::seen().exceptions; }
    static int logCount(std::string const& part) {
        int n = 0;
        for (auto const& l : testkit::logLines()) n += l.text.find(part) != std::string::npos;
        return n;
    }

    testkit::TempDir dir_;
    std::vector<int> slept_;
    std::uint64_t now_ms_ = 1700000000000ull;
};

}  // namespace vendortest
