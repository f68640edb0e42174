// One QCoreApplication for the whole test program, created on the main thread before any test runs:
// workers move back to the application's thread after each run.
#include "kit/qt_test_app.h"

namespace {

::testing::Environment* const kQtApp =
    ::testing::AddGlobalTestEnvironment(new testkit::QtAppEnvironment("yqLoggerTest"));

}  // namespace
