// One QCoreApplication for the whole test program, with the recording "Logger" and "CameraPeers"
// loaded for the whole program.
#include "camera_peers.h"
#include "kit/log_recorder.h"
#include "kit/qt_test_app.h"
#include "yqFramework/ModuleLoader.h"

namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testkit::QtAppEnvironment("yqCameraUsbNetTest", [] {
        testkit::registerLogRecorder();
        camtest::registerCameraPeers();
        for (char const* name : {"Logger", "CameraPeers"}) {
            framework::ModuleLoader::load(name, QString());
            framework::ModuleLoader::initialize(name);
        }
    }));

}  // namespace
