// One QCoreApplication for the whole test program, created on the main thread before any test runs: the
// connection threads run Qt event loops.
#include "kit/qt_test_app.h"

namespace {

::testing::Environment* const kConvoyQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new testkit::QtAppEnvironment("yqConvoyTest"));

}  // namespace
