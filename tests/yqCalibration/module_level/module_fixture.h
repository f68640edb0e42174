#pragma once
// Fixture of the module-level calibration suites: a test program that links none of the calibration
// procedures loads the delivered libyqCalibration.so beside the test kit's log recorder (as "Logger")
// and the CalibProbe, in a data root of its own. The module's worker runs on its own timer and the wall
// clock; tests wait on conditions with generous limits.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <string>

#include "calib_probe.h"
#include "kit/log_recorder.h"
#include "kit/test_wait.h"
#include "yqCommon/DataRoot.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace calibtest {

// The folder of the delivered module libraries (bin/lib of the build).
QString DeliveredModuleDir();

class CalibrationModuleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString() + "/";
        params_ = root_ + "params/";
        had_root_ = qEnvironmentVariableIsSet(common::kDataRootSetting);
        old_root_ = qgetenv(common::kDataRootSetting);
        qputenv(common::kDataRootSetting, QByteArray::fromStdString(root_));
        testkit::registerLogRecorder();
        RegisterCalibProbe();
        ResetProbe();
        testkit::clearLogLines();
        ASSERT_EQ(framework::ModuleLoader::load("Logger", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::load("CalibProbe", QString()), 0);
    }
    void TearDown() override {
        framework::ModuleLoader::uninitialize("Calibration");
        for (QString const& name : framework::ModuleImpl::keys()) framework::ModuleLoader::unload(name);
        if (had_root_) {
            qputenv(common::kDataRootSetting, old_root_);
        } else {
            qunsetenv(common::kDataRootSetting);
        }
    }

    static void LoadDeliveredModule() {
        ASSERT_EQ(framework::ModuleLoader::load("Calibration", DeliveredModuleDir()), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
    }

    // The code of the answer to the task id, or -1 while there is none.
    static int AnswerOf(std::string const& id) {
        for (auto const& a : Answers()) {
            if (a.task_id == id) return a.code;
        }
        return -1;
    }
    // Waits until the module has unloaded the procedure of that name.
    static bool ProcedureGone(char const* name) {
        return testkit::waitUntil([name] { return !framework::ModuleLoader::contains(QString::fromLatin1(name)); },
                                  20000);
    }
    // True when a "calibration" line of the level starts with prefix.
    static bool Logged(int level, std::string const& prefix) {
        for (auto const& l : testkit::logLines()) {
            if (l.category == "calibration" && l.level == level && l.text.compare(0, prefix.size(), prefix) == 0) {
                return true;
            }
        }
        return false;
    }

    // The calibration's warning and error lines, for failure messages.
    static std::string ProblemLines() {
        std::string text;
        for (auto const& l : testkit::logLines()) {
            if (l.category == "calibration" && l.level >= 2) text += l.text + "\n";
        }
        return text;
    }

    QTemporaryDir dir_;
    std::string root_;
    std::string params_;
    bool had_root_ = false;
    QByteArray old_root_;
};

}  // namespace calibtest
