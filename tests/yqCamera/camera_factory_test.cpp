// The camera driver registry: kinds registered by registrars, a scripted kind beside them, and kinds that
// name no driver.
#include <gtest/gtest.h>

#include <memory>

#include "kit/scripted_camera.h"
#include "yqCamera/CameraFactory.h"

namespace {

// Fills just the kind and the location and leaves the rest of the record at its defaults. The
// location also matters to the checks: the scripted recordings are looked up by it.
camera::CameraParams cameraOf(int type, int location = 0) {
    camera::CameraParams p;
    p.device_params.camera_type = type;
    p.device_params.location = location;
    return p;
}

TEST(CameraFactory, ScriptedKindIsCreatedWhileRegistered) {
    // The recordings are static and outlive a test, so they are cleared before the exact counts
    // below can mean anything.
    testkit::ScriptedCameras::reset();
    {
        // The kind stays registered for the life of this object. The inner block ends that life
        // before the last expectation, which asks for the same kind again and must get null.
        testkit::ScriptedCameraKind kind;
        ASSERT_TRUE(kind.registered());
        std::unique_ptr<RGBImageGrabber> driver(camera::createGrabber(cameraOf(testkit::kScriptedCameraType, 4)));
        ASSERT_NE(driver, nullptr);
        unsigned long stamp = 0;
        cv::Mat const frame = driver->GetImage(stamp);
        EXPECT_EQ(frame.cols, 1280);
        EXPECT_EQ(frame.rows, 960);
        driver->SetExposureAndGain(8, 53);
        // Deleting the driver here, while its recordings can still be read, is what makes the
        // single "destroy" countable.
        driver.reset();
        EXPECT_EQ(testkit::ScriptedCameras::count(4, "construct"), 1);
        EXPECT_EQ(testkit::ScriptedCameras::lastArgs(4, "SetExposureAndGain"), "8 53");
        EXPECT_EQ(testkit::ScriptedCameras::count(4, "destroy"), 1);
    }
    // The registrar took its kind out again.
    EXPECT_EQ(camera::createGrabber(cameraOf(testkit::kScriptedCameraType)), nullptr);
}

TEST(CameraFactory, FirstRegistrationOfAKindWins) {
    testkit::ScriptedCameraKind first;
    // Asks for the kind that `first` already holds. The refusal is reported by registered() and
    // leaves the first registration in force.
    testkit::ScriptedCameraKind second;
    EXPECT_TRUE(first.registered());
    EXPECT_FALSE(second.registered());
}

TEST(CameraFactory, KindsWithoutADriverCreateNothing) {
    testkit::ScriptedCameraKind kind;
    // 89 and 91 sit on either side of the scripted kind 90, so a lookup by range or nearest kind
    // would be caught here.
    for (int type : {2, -1, 7, 89, 91}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(camera::createGrabber(cameraOf(type)), nullptr);
    }
}

TEST(CameraFactory, CreationLinesFollowTheKindTable) {
    struct Case {
        int type;
        char const* text;  // null: no line
    };
    Case const cases[] = {{0, "Create UsbCamera"},
                          {1, "Create IpCamera"},
                          {2, nullptr},
                          {3, "Create MindVision Camera"},
                          {4, "Create EthernetCamera Camera"},
                          {5, nullptr},
                          {6, "Create V2 Camera"},
                          {7, nullptr},
                          {-1, nullptr}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        char const* text = camera::grabberCreateText(c.type);
        // A null text is a valid answer and is compared as a pointer. Otherwise ASSERT_NE leaves
        // the test before the strings are compared.
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.text);
        }
    }
}

}  // namespace
