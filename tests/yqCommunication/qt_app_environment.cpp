// One QCoreApplication for the whole test program and the recording modules on the bus.
#include "comm_seams.h"
#include "kit/qt_test_app.h"

namespace {

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new testkit::QtAppEnvironment("yqCommTest", [] { commtest::installCommSeams(); }));

}  // namespace
