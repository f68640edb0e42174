// One QCoreApplication for the whole test program and the recording "Logger" on the bus.
#include "kit/log_recorder.h"
#include "kit/qt_test_app.h"
#include "yqFramework/ModuleLoader.h"

namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testkit::QtAppEnvironment("yqCameraUsbNetTest", [] {
        testkit::registerLogRecorder();
        framework::ModuleLoader::load("Logger", QString());
    }));

}  // namespace
