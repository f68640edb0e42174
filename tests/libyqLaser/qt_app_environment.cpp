// One QCoreApplication for the whole test program, created on the main thread before any test runs
// (workers move back to the application's thread after each run), and the recording modules on the bus.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "bus_recorder.h"

namespace {

class LaserTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "yqLaserTest";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
        lasertest::installRecorders();
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QCoreApplication* app_ = nullptr;
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LaserTestEnvironment);

}  // namespace
