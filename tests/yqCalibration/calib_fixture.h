#pragma once
// Fixture of the calibration tests: the test kit's log recorder as "Logger", the CalibProbe, and a
// calibration clock the test moves by hand. Everything loaded is unloaded again at the end.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

#include "calib_probe.h"
#include "kit/log_recorder.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCommon/DataRoot.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace calibtest {

// A test's own data root, set in SetUp and put back in TearDown to what it was: the program-wide
// temporary root of qt_app_environment.cpp. Unsetting it instead would send every later test's data
// into the build tree and split the data folder a procedure fixed at load from the one a test reads.
class DataRootOverride {
public:
    void Set(std::string const& root) {
        if (!saved_) {
            had_ = qEnvironmentVariableIsSet(common::kDataRootSetting);
            old_ = qgetenv(common::kDataRootSetting);
            saved_ = true;
        }
        qputenv(common::kDataRootSetting, QByteArray::fromStdString(root));
    }
    void Restore() {
        if (!saved_) return;
        if (had_) {
            qputenv(common::kDataRootSetting, old_);
        } else {
            qunsetenv(common::kDataRootSetting);
        }
        saved_ = false;
    }
    ~DataRootOverride() { Restore(); }

private:
    bool saved_ = false;
    bool had_ = false;
    QByteArray old_;
};

class CalibFixture : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::registerLogRecorder();
        RegisterCalibProbe();
        ResetProbe();
        testkit::clearLogLines();
        now_ms_ = 1'000'000;
        calibration::SetCalibrationClock([this] { return now_ms_.load(); });
        ASSERT_EQ(framework::ModuleLoader::load("Logger", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::load("CalibProbe", QString()), 0);
    }
    void TearDown() override {
        for (QString const& name : framework::ModuleImpl::keys()) framework::ModuleLoader::unload(name);
        calibration::SetCalibrationClock(nullptr);
    }

    std::uint64_t Now() const { return now_ms_.load(); }
    void Advance(std::uint64_t ms) { now_ms_ += ms; }

    // True when a "calibration" line of the level starts with prefix.
    static bool Logged(int level, std::string const& prefix) {
        for (auto const& l : testkit::logLines()) {
            if (l.category == "calibration" && l.level == level && l.text.compare(0, prefix.size(), prefix) == 0) {
                return true;
            }
        }
        return false;
    }

    std::atomic<std::uint64_t> now_ms_{0};
};

}  // namespace calibtest
