// One QCoreApplication for the whole test program, with the recording "Logger", "CameraPeers" and
// "VendorPeers" and the in-process driver module "Driver" loaded for the whole program.
#include "camera_peers.h"
#include "kit/log_recorder.h"
#include "kit/qt_test_app.h"
#include "vendor_peers.h"
#include "yqFramework/ModuleLoader.h"

namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testkit::QtAppEnvironment("yqCameraVendorTest", [] {
        testkit::registerLogRecorder();
        camtest::registerCameraPeers();
        vendortest::registerVendorPeers();
        for (char const* name : {"Logger", "CameraPeers", "VendorPeers", "Driver"}) {
            framework::ModuleLoader::load(name, QString());
        }
        for (char const* name : {"Logger", "CameraPeers", "VendorPeers"}) {
            framework::ModuleLoader::initialize(name);
        }
    }));

}  // namespace
