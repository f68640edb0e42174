// One QCoreApplication for the module-level test program (the loaded module's worker needs its event
// loop), with the data root in a temporary folder until a test sets its own.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

#include "build_paths.h"
#include "kit/qt_test_app.h"
#include "module_fixture.h"
#include "yqCommon/DataRoot.h"

namespace {

QTemporaryDir& ModuleLevelDataRoot() {
    static QTemporaryDir dir;
    return dir;
}

::testing::Environment* const kModuleLevelEnvironment =
    ::testing::AddGlobalTestEnvironment(new testkit::QtAppEnvironment("yqCalibrationModuleTest", [] {
        setenv(common::kDataRootSetting, (ModuleLevelDataRoot().path() + "/").toUtf8().constData(), 1);
    }));

}  // namespace

QString calibtest::DeliveredModuleDir() { return QString(CALIB_LIB_DIR); }
