// The exposure search, image slot and camera ending of the live-image camera procedures.

#include <gtest/gtest.h>

#include "camera_calib_fixture.h"
#include "yqCalibration/camera/camera_control.h"

namespace calibtest {
namespace {

// Drives a CameraControl for location 1 through synthetic images of one flat brightness and
// compares the exposures it sends with values worked out by hand. Control() builds the object with
// a target brightness of 128 and a configured exposure, AdjustExposure() then takes the search
// steps, and End() finishes the camera's use. What the control sends lands in the task record kept
// by the base fixture, so a test that runs several controls has to clear that record between them.
class CameraExposure : public CameraCalibFixture {
protected:
    // A control of location 1 with a configured exposure.
    std::unique_ptr<calibration::CameraControl> Control(int exp_set, bool for_localization = false) {
        auto control = std::make_unique<calibration::CameraControl>(128);
        control->SetLocation(1);
        camera::CameraParams p;
        p.device_params.location = 1;
        p.exp_set = exp_set;
        p.for_localization = for_localization;
        control->SetParams(p);
        return control;
    }
};

TEST_F(CameraExposure, OneStepTowardTheTarget) {
    struct Case {
        char const* label;
        int exposure;  // the exposure the search starts from
        int mean;      // mean brightness of the image
        bool ended;
        std::vector<int> sent;
    };
    // The step is half the distance d = 128 - mean, cut to whole numbers: mean 110 gives d = 18,
    // so 100 + 9 = 109, and mean 123 gives d = 5, so 102. A distance of up to 4 either way ends
    // the search. A result outside 10..120 is sent as the nearer bound and ends it too, while
    // landing exactly on a bound does not.
    Case const cases[] = {
        {"mean 60 from 100 sends 120 and ends", 100, 60, true, {120}},
        {"mean 110 from 100 sends 109", 100, 110, false, {109}},
        {"d = 4 ends without a send", 100, 124, true, {}},
        {"d = -4 ends without a send", 100, 132, true, {}},
        {"d = 5 goes on", 100, 123, false, {102}},
        {"9 sends 10 and ends", 20, 150, true, {10}},
        {"121 sends 120 and ends", 110, 106, true, {120}},
        {"exactly 10 is sent and goes on", 20, 148, false, {10}},
        {"exactly 120 is sent and goes on", 110, 108, false, {120}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ClearCameraTasks();
        auto control = Control(c.exposure);
        cv::Mat const image(48, 64, CV_8U, cv::Scalar(c.mean));
        EXPECT_EQ(control->AdjustExposure(image), c.ended);
        EXPECT_EQ(SentExposures(), c.sent);
        for (auto const& r : CameraTasks()) EXPECT_EQ(r.location, 1);
    }
}

TEST_F(CameraExposure, EvaluatesTheFirstAndThenEverySeventhImage) {
    auto control = Control(100);
    cv::Mat const image(48, 64, CV_8U, cv::Scalar(110));
    // The second evaluation starts from the 109 sent before, not from the configured 100.
    for (int i = 1; i <= 7; ++i) EXPECT_FALSE(control->AdjustExposure(image)) << "image " << i;
    // 1st: 100 + 9 = 109; 7th: 109 + 9 = 118; the five between are not looked at.
    EXPECT_EQ(SentExposures(), (std::vector<int>{109, 118}));
}

TEST_F(CameraExposure, EmptyImageIsRefusedWithoutASend) {
    auto control = Control(100);
    EXPECT_FALSE(control->AdjustExposure(cv::Mat()));
    EXPECT_TRUE(SentExposures().empty());
}

TEST_F(CameraExposure, ImagesOfOtherLocationsAndEmptyItemsAreIgnored) {
    calibration::CameraControl control(128);
    control.SetLocation(1);
    control.UpdateImage(nullptr);
    control.UpdateImage(FlatImage(0, 100));
    EXPECT_FALSE(control.HasNewImage());
    auto const first = FlatImage(1, 100);
    auto const second = FlatImage(1, 120);
    control.UpdateImage(first);
    control.UpdateImage(second);
    EXPECT_EQ(control.TakeImage(), second) << "the newer image replaces one not yet taken";
    EXPECT_EQ(control.TakeImage(), nullptr) << "each image is handed out once";
}

TEST_F(CameraExposure, EndRestoresTheConfiguredExposureOnceAndClosesEveryTime) {
    auto control = Control(100);
    // One step has to be sent first, as End() restores the exposure only after a change.
    control->AdjustExposure(cv::Mat(48, 64, CV_8U, cv::Scalar(110)));
    control->End();
    control->End();
    EXPECT_EQ(SentExposures(), (std::vector<int>{109, 100}));
    EXPECT_EQ(CountCameraTasks(701), 2);

    ClearCameraTasks();
    auto unchanged = Control(100);
    unchanged->End();
    EXPECT_TRUE(SentExposures().empty()) << "nothing to restore when no exposure was sent";
    EXPECT_EQ(CountCameraTasks(701), 1);
}

TEST_F(CameraExposure, CameraUsedForLocalizationStaysOpen) {
    auto control = Control(100, true);
    // Mean 60 asks for 134, which is sent as 120. End() still puts 100 back here; for_localization
    // holds back the closing task alone.
    control->AdjustExposure(cv::Mat(48, 64, CV_8U, cv::Scalar(60)));
    control->End();
    EXPECT_EQ(SentExposures(), (std::vector<int>{120, 100}));
    EXPECT_EQ(CountCameraTasks(701), 0);
}

}  // namespace
}  // namespace calibtest
