// One QCoreApplication for the whole test program, created on the main thread before any test runs, and
// the recording modules on the bus.
#include "driver_recorder.h"
#include "kit/qt_test_app.h"

namespace {

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new testkit::QtAppEnvironment("yqDriverTest", [] { drivertest::installRecorders(); }));

}  // namespace
