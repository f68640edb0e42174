// One QCoreApplication for the whole test program, with the data root in a temporary folder so that no
// recording, work folder or params file of the tests lands in the build tree or the home folder.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

#include "kit/qt_test_app.h"
#include "yqCommon/DataRoot.h"

namespace {

QTemporaryDir& TopCalibDataRoot() {
    static QTemporaryDir dir;
    return dir;
}

::testing::Environment* const kTopCalibEnvironment =
    ::testing::AddGlobalTestEnvironment(new testkit::QtAppEnvironment("yqCalibTest", [] {
        setenv(common::kDataRootSetting, (TopCalibDataRoot().path() + "/").toUtf8().constData(), 1);
    }));

}  // namespace
