// One QCoreApplication for the whole test program and the recording modules on the bus.
#include "kit/qt_test_app.h"
#include "loc_recorder.h"

namespace {

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new testkit::QtAppEnvironment("yqLocalizationTest", [] { loctest::installRecorders(); }));

}  // namespace
