// One QCoreApplication for the whole test program, created on the main thread before any test runs
// (workers move back to the application's thread after each run), and the recording modules on the bus.
#include "bus_recorder.h"
#include "kit/qt_test_app.h"

namespace {

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new testkit::QtAppEnvironment("yqLaserTest", [] { lasertest::installRecorders(); }));

}  // namespace
