// The delivered lidar module (bin/lib/libyqLaser.so) loaded through the framework's loader from a
// config_user.ini in a temporary folder, as a host does; the host suites of the TCP and UDP lidars
// derive their fixtures from it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "bus_recorder.h"
#include "kit/test_paths.h"
#include "yqCommon/ConfigReader.h"
#include "yqFramework/ModuleLoader.h"

namespace lasertest {

// Scans recorded from the lidar at `location`.
inline std::size_t scansOf(int location) {
    std::size_t n = 0;
    for (auto const& s : scans()) n += s->location == location;
    return n;
}

class LidarHostFixture : public ::testing::Test {
protected:
    void SetUp() override { clearRecorded(); }
    void TearDown() override {
        if (framework::ModuleLoader::contains("Laser")) {
            framework::ModuleLoader::uninitialize("Laser");
            framework::ModuleLoader::unload("Laser");
        }
        common::ConfigReader::instance().clearConfFiles();
    }
    // Writes `ini` as the only configuration file, then loads and initializes the module.
    void start(std::string const& ini) {
        ASSERT_TRUE(testkit::writeFile(dir_.file("config_user.ini"), ini));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        ASSERT_EQ(framework::ModuleLoader::load("Laser", QString(LASER_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::initialize("Laser"), 0);
    }
    testkit::TempDir dir_;
};

}  // namespace lasertest
