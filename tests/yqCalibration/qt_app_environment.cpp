// One QCoreApplication for the whole test program (the worker's event loop needs it), with the data
// root in a temporary folder so the calibration's folders never land in the build tree.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

#include "kit/qt_test_app.h"
#include "yqCommon/DataRoot.h"

namespace {

QTemporaryDir& CalibDataRoot() {
    static QTemporaryDir dir;
    return dir;
}

::testing::Environment* const kCalibEnvironment =
    ::testing::AddGlobalTestEnvironment(new testkit::QtAppEnvironment("yqCalibrationTest", [] {
        setenv(common::kDataRootSetting, (CalibDataRoot().path() + "/").toUtf8().constData(), 1);
    }));

}  // namespace
