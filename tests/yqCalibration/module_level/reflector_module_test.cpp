// Suite ReflectorCalibrationModule: the lidar mount from the docking reflector plate (1807) run by the
// delivered libyqCalibration.so beside the real logger (libyqLogger.so of bin/lib), in a test program
// that links none of the procedures. The kit's reflector localizer stand-in reports the lidar truly at
// (0.32, -0.04, 2 deg), configured at (0.1, 0, 0), with 2 mm and 1 mrad of noise; the module's worker runs
// on its own timer and the wall clock.

#include <gtest/gtest.h>

#include <QDateTime>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "kit/dock_localizer_standin.h"
#include "lidar_mount_scene.h"
#include "module_fixture.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/stTask.h"

namespace calibtest {
namespace {

class ReflectorCalibrationModule : public CalibrationModuleFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CalibrationModuleFixture::SetUp());
        UseSceneConfig(params_, "[ReflectorCalibration]\nbase_in_local=1.2 0 0\n",
                       "[Laser0]\nlocation=1\nport=2368\npose=0.1 0 0\n");
        for (char const* code : {"Laser", "ReflectorCalibration"}) {
            common::ConfigReader::instance().removeConfigByCode(QString::fromLatin1(code));
        }
        framework::ModuleLoader::unload("Logger");
        ASSERT_EQ(framework::ModuleLoader::load("Logger", DeliveredModuleDir()), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_NO_FATAL_FAILURE(LoadPlateStandIn());
        ASSERT_NO_FATAL_FAILURE(LoadDeliveredModule());
    }
};

TEST_F(ReflectorCalibrationModule, MountFromThePlateLandsInTheInstallationFile) {
    stTask task;
    task.command = 1807;
    task.sub_command = 1;
    task.task_id = "reflector";
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
    // The stand-in publishes a state each time it is stepped, as the localizer does at its scan rate.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (AnswerOf("reflector") < 0 && std::chrono::steady_clock::now() < until) {
        testkit::StepDockStandIn(static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch()));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(AnswerOf("reflector"), 0) << ProblemLines();
    common::IniKeyEditor editor;
    ASSERT_TRUE(editor.load(params_ + "config_install_TESTZZ.ini"));
    std::istringstream in(editor.value("Laser0", "pose"));
    double x = 0.0;
    double y = 0.0;
    double theta_deg = 0.0;
    in >> x >> y >> theta_deg;
    PrintBesideTruth("1807 in the delivered module",
                     {{"x", x, 0.32, "m"}, {"y", y, -0.04, "m"}, {"theta", theta_deg, 2.0, "deg"}});
    EXPECT_NEAR(x, 0.32, 0.001);
    EXPECT_NEAR(y, -0.04, 0.001);
    EXPECT_NEAR(theta_deg, 2.0, 0.05);
    ASSERT_TRUE(ProcedureGone("ReflectorCalibration"));
    EXPECT_FALSE(testkit::DockStandInRunning()) << "the localizer is stopped at the end";
}

}  // namespace
}  // namespace calibtest
