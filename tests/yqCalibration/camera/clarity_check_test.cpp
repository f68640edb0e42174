// Clarity check (command 1814): the ring search's stages, the verdict, the run's count of failed checks,
// the exposure search within the record's limits, and the check through the real camera module.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include "build_paths.h"
#include "camera_calib_fixture.h"
#include "kit/scripted_camera.h"
#include "kit/test_wait.h"
#include "yqCalibration/QCalibrationThread.h"
#include "yqCalibration/camera/clarity_check.h"

namespace calibtest {
namespace {

// The principal point (240, 240) is the middle of the 480 x 480 image, so a ring placed there has
// the same margin on all four sides.
testkit::TagCamera ClarityCamera() {
    testkit::TagCamera cam;
    cam.width = 480;
    cam.height = 480;
    cam.fx = 500;
    cam.fy = 500;
    cam.cx = 240;
    cam.cy = 240;
    return cam;
}

// The radii satisfy the pairing rule tested below: 110 / 150 is about 0.73, above the limit of
// 0.7. The outer circle spans 90 to 390 on both axes, so it lies wholly inside the 480-pixel
// image. Tests that need another geometry copy this ring and change single fields.
testkit::RingTarget ClarityRing() {
    testkit::RingTarget ring;
    ring.centre = {240.0, 240.0};
    ring.outer = 150.0;
    ring.inner = 110.0;
    ring.pattern = 1.25;
    ring.cell = 3.0;
    return ring;
}

// The default blur of 0.6 is what the tests below call sharp; they pass 1.5 for a blurred ring.
// Brightness scales the rendering and stands in for the exposure, with 1.0 meaning exposure 100.
cv::Mat RingImage(testkit::RingTarget const& ring, double blur = 0.6, double brightness = 1.0) {
    testkit::TagRenderer renderer(ClarityCamera());
    testkit::TagRenderOptions options;
    options.background = 200;
    options.blur_sigma = blur;
    options.brightness = brightness;
    return renderer.renderRings({ring}, options);
}

// The mean brightness of the ring's inner square at brightness 1.
double RingMean() {
    // The region comes from the same extraction the tests exercise, so this mean is taken over the
    // inner square that PairingOfCircles and InnerSquareOfRenderedRings describe.
    cv::Mat const region = calibration::ExtractBigCircleRect(RingImage(ClarityRing()));
    return region.empty() ? 0.0 : cv::mean(region)[0];
}

struct Deviations {
    double sharp = 0.0;
    double blurred = 0.0;
    double threshold = 0.0;  // half way, at the brightness the exposure search aims at
};

// The deviations of the sharp and the blurred ring where the exposure search ends (mean 105).
Deviations RingDeviations(double blur) {
    // Brightness is taken as proportional to the mean, so a mean of 150 at brightness 1 would give
    // 105 / 150 = 0.7. Both images use the factor of the sharp ring, so they differ in blur alone.
    double const brightness = 105.0 / RingMean();
    Deviations d;
    calibration::ClarityCheck probe;
    // The verdict is ignored here; the call is made for the deviation it writes through the
    // pointer. The fields start at 0, which lets a caller test for a value above 0 to see that a
    // ring was measured.
    probe.CheckClarity(RingImage(ClarityRing(), 0.6, brightness), &d.sharp);
    probe.CheckClarity(RingImage(ClarityRing(), blur, brightness), &d.blurred);
    // The midpoint puts the sharp ring above the threshold and the blurred one below it, with
    // equal room on both sides. Deviations of 60 and 40 would give 50.
    d.threshold = (d.sharp + d.blurred) / 2.0;
    return d;
}

cv::Mat NoRingImage() {
    testkit::TagRenderer renderer(ClarityCamera());
    return renderer.renderRings({});
}

TEST(ClarityRings, PairingOfCircles) {
    struct Case {
        char const* label;
        std::vector<calibration::RingCircle> circles;
        bool paired;
        float inner_r;
    };
    // The limits belong to the accepted side: 70 / 100 pairs and 69 / 100 does not; a centre
    // distance of 5 at radius 100 pairs and 6 does not. In the case with two rings, radius 100
    // decides for the inner circle of 75, although the other ring offers 85. With equal radii the
    // circle at (100, 100) is chosen and has no partner; the search does not fall back to the
    // complete ring at (300, 300).
    Case const cases[] = {
        {"ratio 0.69 is no ring", {{100, 100, 100}, {100, 100, 69}}, false, 0},
        {"ratio 0.7 is a ring", {{100, 100, 100}, {100, 100, 70}}, true, 70},
        {"centres 0.05 r apart pair", {{100, 100, 100}, {105, 100, 80}}, true, 80},
        {"centres 0.06 r apart do not", {{100, 100, 100}, {106, 100, 80}}, false, 0},
        {"one circle", {{100, 100, 100}}, false, 0},
        {"largest outer circle wins over the larger inner circle",
         {{400, 100, 90}, {100, 100, 100}, {400, 100, 85}, {100, 100, 75}},
         true,
         75},
        {"of equal radii the first counts", {{100, 100, 100}, {300, 300, 100}, {300, 300, 80}}, false, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        calibration::RingCircle inner;
        EXPECT_EQ(calibration::PairRing(c.circles, inner), c.paired);
        // Without a pair the contents of inner are left unchecked, so callers should not rely on
        // them after a false result.
        if (c.paired) {
            EXPECT_FLOAT_EQ(inner.r, c.inner_r);
        }
    }
}

TEST(ClarityRings, CandidateShapes) {
    struct Case {
        char const* label;
        cv::Size axes;
        bool candidate;
    };
    // These cases bracket the limit on the side ratio rather than fix it: it lies somewhere
    // between 0.84 and 0.96.
    Case const cases[] = {
        {"circle", {100, 100}, true},
        {"side ratio 0.96", {100, 96}, true},
        {"side ratio 0.84", {100, 84}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<cv::Point> contour;
        // A step of 2 degrees gives a polygon so fine that its shape differs from a true ellipse
        // by a fraction of a pixel.
        cv::ellipse2Poly(cv::Point(300, 300), c.axes, 0, 0, 360, 2, contour);
        calibration::RingCircle circle;
        EXPECT_EQ(calibration::RingCandidate(contour, circle), c.candidate);
    }
    // The square has a side ratio of 1, so that test alone would accept it. Its enclosing circle
    // has a radius of about 70.7 and an area of about 15700 against the square's 10000, and this
    // mismatch rejects it.
    std::vector<cv::Point> square{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    calibration::RingCircle circle;
    EXPECT_FALSE(calibration::RingCandidate(square, circle)) << "a square's enclosing circle is too large";
    // An empty contour has to give a plain false, not an OpenCV exception.
    EXPECT_FALSE(calibration::RingCandidate({}, circle));
}

TEST(ClarityRings, InnerSquareOfRenderedRings) {
    struct Case {
        char const* label;
        std::vector<testkit::RingTarget> rings;
        int side;  // 0: no region
    };
    testkit::RingTarget const centred = ClarityRing();
    testkit::RingTarget touching = ClarityRing();
    touching.centre = {110.0, 240.0};  // the inner square reaches column 0
    testkit::RingTarget small = ClarityRing();
    small.centre = {90.0, 90.0};
    small.outer = 50.0;
    small.inner = 40.0;
    testkit::RingTarget big = ClarityRing();
    // Both rings are valid by themselves: the ratios are 0.8 and about 0.71, and they do not
    // overlap. The smaller one comes first in the case's list, so its position there cannot
    // explain why the big one is chosen.
    big.centre = {300.0, 300.0};
    big.outer = 140.0;
    big.inner = 100.0;
    testkit::RingTarget thin = ClarityRing();
    // For an outer radius of 150 this is 101.5, a ratio of about 0.68. The 2 pixels keep the ratio
    // under 0.7 even when the detected circles are slightly off.
    thin.inner = 0.69 * thin.outer - 2.0;
    // The expected side is twice the inner radius plus one pixel: 221 for a radius of 110 and 201
    // for 100. Choosing the small ring would give 81, far outside the tolerance of 4 used below.
    Case const cases[] = {
        {"centred ring", {centred}, 221},
        {"square touching the border is incomplete", {touching}, 0},
        {"the ring with the largest outer circle", {small, big}, 201},
        {"annulus too wide", {thin}, 0},
        {"no ring", {}, 0},
    };
    testkit::TagRenderer renderer(ClarityCamera());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TagRenderOptions options;
        options.background = 200;
        cv::Mat const image = renderer.renderRings(c.rings, options);
        cv::Mat const region = calibration::ExtractBigCircleRect(image);
        if (c.side == 0) {
            EXPECT_TRUE(region.empty());
            continue;
        }
        ASSERT_FALSE(region.empty());
        EXPECT_NEAR(region.cols, c.side, 4);
        EXPECT_EQ(region.cols, region.rows);
        // A region that shares the image's pixels has its data pointer inside the image's buffer,
        // while a clone would point into an allocation of its own.
        EXPECT_EQ(region.data >= image.data && region.data < image.dataend, true) << "a view, not a copy";
    }
    // An empty image has to end in an empty region before any OpenCV call that throws on empty
    // input.
    EXPECT_TRUE(calibration::ExtractBigCircleRect(cv::Mat()).empty());
    cv::Mat colour;
    cv::cvtColor(RingImage(centred), colour, cv::COLOR_GRAY2BGR);
    EXPECT_FALSE(calibration::ExtractBigCircleRect(colour).empty()) << "a colour image is searched on its grey";
}

TEST(ClarityRings, VerdictIsStrictlyAboveTheThreshold) {
    // 55 has an exact float representation, so this compares two equal numbers and tests the
    // boundary itself.
    EXPECT_FALSE(calibration::ClarityCheck::Sharp(55.0, 55.0f));
    EXPECT_TRUE(calibration::ClarityCheck::Sharp(55.001, 55.0f));
    EXPECT_FALSE(calibration::ClarityCheck::Sharp(54.999, 55.0f));
}

TEST(ClarityRings, ConfigurationValues) {
    struct Case {
        char const* label;
        char const* key;
        char const* value;
        float expected;
    };
    // A missing key keeps the default of 55, but a key whose text is not a number gives 0 and not
    // the default. The key is accepted with or without the params. prefix.
    Case const cases[] = {
        {"missing", nullptr, nullptr, 55.0f},
        {"number", "min_clarity", "40.5", 40.5f},
        {"prefixed key", "params.min_clarity", "30", 30.0f},
        {"not a number", "min_clarity", "sharp", 0.0f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        QMap<QString, QVariant> keys;
        if (c.key != nullptr) keys.insert(c.key, c.value);
        QMap<QString, QVariant> groups;
        // The parser gets a map of groups and looks its keys up in the group named by its first
        // argument, so the keys are nested one level down.
        groups.insert("ClarityCheck", keys);
        VosVariant out;
        ASSERT_TRUE(calibration::ParseClarityCheckParams("ClarityCheck", groups, out));
        calibration::ClarityCheckParams p;
        ASSERT_TRUE(out.GetData(p));
        EXPECT_FLOAT_EQ(p.min_clarity, c.expected);
    }
}

// TEST_F takes its suite name from the fixture class, which therefore shares its name with the
// class under test. Inside the tests the bare name means this fixture; the class under test needs
// its calibration:: prefix.
class ClarityCheck : public CameraCalibFixture {
protected:
    void TearDown() override {
        // The configuration reader is a singleton that outlives the test, so a threshold set by
        // SetMinClarity would carry over into later tests unless the defaults are put back.
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("ClarityCheck"),
                                                         calibration::ClarityCheckParams());
        CameraCalibFixture::TearDown();
    }
    // Replaces the whole parameter record of the check. The tests that use it call it before they
    // construct the check.
    static void SetMinClarity(float value) {
        calibration::ClarityCheckParams p;
        p.min_clarity = value;
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("ClarityCheck"), p);
    }

    // Starts a run on location 0 and feeds image(tick, exposure) each tick (the exposure last sent, the
    // configured one before) until the run ends or ticks run out.
    calibration::CalibrationFinishType Run(calibration::ClarityCheck& proc,
                                           std::function<cv::Mat(int tick, int exposure)> const& image, int ticks = 600,
                                           int configured_exposure = 100) {
        stTask task;
        task.command = 1814;
        task.sub_command = 0;
        proc.SetTask(task);
        Advance(2000);
        // The start value is one that no test expects, so a run that uses up its ticks is not
        // mistaken for a pass or a failure.
        calibration::CalibrationFinishType type = calibration::CALIBRATION_RUNNING;
        bool finished = false;
        // At 10 ms a tick, 600 ticks cover 6 s, plus the 2 s before the loop. That stays well
        // below the 60 s time-out, so a run times out only if the image function advances the
        // clock as well.
        for (int tick = 0; tick < ticks && !finished; ++tick) {
            // Read anew at every tick because Process may have sent another exposure. This closes
            // the loop: the next image is rendered with the exposure the check has just asked for.
            auto const sent = SentExposures();
            proc.UpdateImage(ImageOf(0, image(tick, sent.empty() ? configured_exposure : sent.back())));
            proc.Process();
            Advance(10);
            proc.GetFinishResult(type, finished);
        }
        return type;
    }

    // A ring whose brightness follows the exposure (cached per exposure).
    std::function<cv::Mat(int, int)> Exposed(double blur) {
        // The cache is shared through a pointer because std::function copies its callable, and it
        // must also outlive this method. Rendering is the slow part, and the search returns to the
        // same exposures.
        auto cache = std::make_shared<std::map<int, cv::Mat>>();
        return [cache, blur](int, int exposure) {
            cv::Mat& image = (*cache)[exposure];
            // Exposure 100 is brightness 1, so exposure 70 renders at 0.7. An empty matrix marks
            // an exposure that has not been rendered yet.
            if (image.empty()) image = RingImage(ClarityRing(), blur, exposure / 100.0);
            return image;
        };
    }
};

TEST_F(ClarityCheck, SharpRingPassesAfterTheExposureSearch) {
    // No threshold is set here, so the sharp ring has to pass the default parameters.
    SetCameras({CameraRecord(0, ClarityCamera(), 100)});
    calibration::ClarityCheck proc;
    EXPECT_EQ(Run(proc, Exposed(0.6)), calibration::CALIBRATION_SUCCESS);
    EXPECT_TRUE(proc.exposure_ready());
    EXPECT_TRUE(Logged(common::info, "检测通过."));
    EXPECT_EQ(SentExposures().back(), 100) << "the configured exposure comes back";
    EXPECT_GE(CountCameraTasks(701), 1);
}

TEST_F(ClarityCheck, FiveFailedChecksThenAPassSucceedSixFail) {
    struct Case {
        char const* label;
        bool sharp_after_five;
        calibration::CalibrationFinishType expected;
    };
    Case const cases[] = {
        {"five failures, then a sharp ring", true, calibration::CALIBRATION_SUCCESS},
        {"six failures", false, calibration::CALIBRATION_FAILED},
    };
    Deviations const d = RingDeviations(1.5);
    // The gap of 10 leaves more than 5 between the threshold and either deviation, so small
    // rendering differences cannot flip a verdict.
    ASSERT_GT(d.sharp, d.blurred + 10.0);
    SetMinClarity(static_cast<float>(d.threshold));
    auto const sharp = Exposed(0.6);
    auto const blurred = Exposed(1.5);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The log is emptied for each case so that the error message checked below cannot come
        // from an earlier one.
        testkit::clearLogLines();
        ClearCameraTasks();
        SetCameras({CameraRecord(0, ClarityCamera(), 100)});
        calibration::ClarityCheck proc;
        // The lambda reads the counter of the running check, so the picture turns sharp as soon as
        // the fifth failure is counted, whatever number of ticks the exposure search took.
        auto const type = Run(proc, [&](int tick, int exposure) {
            bool const pass = c.sharp_after_five && proc.failed_checks() == 5;
            return pass ? sharp(tick, exposure) : blurred(tick, exposure);
        });
        EXPECT_EQ(type, c.expected);
        // The count is 5 in both cases: the sixth failure ends the run instead of raising the
        // counter.
        EXPECT_EQ(proc.failed_checks(), 5);
        EXPECT_FALSE(proc.exception_flag()) << "failed checks send no exception";
        if (c.expected == calibration::CALIBRATION_FAILED) {
            EXPECT_TRUE(Logged(common::error, "检测不通过，任务失败!!!"));
        }
    }
}

TEST_F(ClarityCheck, ImageWithoutRingAfterTheSearchCountsAsAFailedCheck) {
    // The threshold must lie above the blurred ring's deviation, or the check at the end of the
    // search would pass and the run would end before an image without a ring is fed.
    SetMinClarity(static_cast<float>(RingDeviations(1.5).threshold));
    SetCameras({CameraRecord(0, ClarityCamera(), 100)});
    auto const blurred = Exposed(1.5);
    cv::Mat const none = NoRingImage();
    calibration::ClarityCheck proc;
    int images_without_ring = 0;
    auto const type = Run(proc, [&](int tick, int exposure) {
        // The search ends on a blurred image (its check fails); after it no image shows a ring.
        if (!proc.exposure_ready()) return blurred(tick, exposure);
        ++images_without_ring;
        return none;
    });
    EXPECT_EQ(type, calibration::CALIBRATION_FAILED);
    EXPECT_EQ(proc.failed_checks(), 5);
    // The blurred image that ends the search is the first failure, and these five make six, the
    // number that fails the run.
    EXPECT_EQ(images_without_ring, 5) << "each image without a ring is one failed check";
}

TEST_F(ClarityCheck, BlurredRingFailsAtTheSixthCheck) {
    SetCameras({CameraRecord(0, ClarityCamera(), 100)});
    Deviations const d = RingDeviations(1.5);
    ASSERT_GT(d.blurred, 0.0) << "the blurred ring is still found";
    std::ostringstream figures;
    figures << "deviation sharp " << d.sharp << ", blurred " << d.blurred;
    // The property goes into the GoogleTest report, so the measured deviations can be read there
    // even when the test passes.
    RecordProperty("deviations", figures.str());
    ASSERT_GT(d.sharp, d.blurred + 10.0) << figures.str();
    SetMinClarity(static_cast<float>(d.threshold));
    calibration::ClarityCheck proc;
    EXPECT_EQ(Run(proc, Exposed(1.5)), calibration::CALIBRATION_FAILED) << figures.str();
    EXPECT_EQ(proc.failed_checks(), 5);
}

TEST_F(ClarityCheck, ExposureSearchStaysWithinTheRecordsLimits) {
    // Unbounded, the search would go to the exposure at which the inner square's mean is 105.
    int const wanted = static_cast<int>(105.0 / RingMean() * 100.0);
    // Keeps the whole-number limits of the dark scene apart: 41 would still give a start of 24
    // between limits of 16 and 32.
    ASSERT_GT(wanted, 40);
    struct Case {
        char const* label;
        int exp_set;
        int exp_min;
        int exp_max;
        double light;  // brightness at exposure 100
    };
    // In the dark scene exp_max is 80 % of the wanted exposure, so the target mean is out of reach
    // and the search has to run into the limit. In the bright scene the start exposure of 10
    // already gives brightness 30 * 10 / 100 = 3, which drives the search down towards 0.
    Case const cases[] = {
        {"dark scene stops at exp_max", wanted * 6 / 10, wanted * 4 / 10, wanted * 8 / 10, 1.0},
        {"bright scene stops at exp_min instead of negatives", 10, 0, 300, 30.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ClearCameraTasks();
        camera::CameraParams record = CameraRecord(0, ClarityCamera(), c.exp_set);
        record.exp_min = c.exp_min;
        record.exp_max = c.exp_max;
        SetCameras({record});
        calibration::ClarityCheck proc;
        // The cache belongs to one case, because the same exposure gives a different picture under
        // another light.
        std::map<int, cv::Mat> cache;
        Run(
            proc,
            [&](int, int exposure) {
                cv::Mat& image = cache[exposure];
                if (image.empty()) image = RingImage(ClarityRing(), 0.6, c.light * exposure / 100.0);
                return image;
            },
            600, c.exp_set);
        EXPECT_TRUE(proc.exposure_ready()) << "the search ends at the limit";
        auto const sent = SentExposures();
        // Two values are needed, the last one searched and the configured one sent after it; the
        // index size() - 2 below relies on this.
        ASSERT_GE(sent.size(), 2u);
        EXPECT_TRUE(sent[sent.size() - 2] == c.exp_min || sent[sent.size() - 2] == c.exp_max)
            << "the last value searched is a limit: " << sent[sent.size() - 2];
        // The limits hold for the whole sequence, not just its end, so a step that overshoots must
        // be clamped before it is sent.
        for (int e : sent) {
            EXPECT_GE(e, c.exp_min);
            EXPECT_LE(e, c.exp_max);
        }
        EXPECT_EQ(sent.back(), c.exp_set) << "the configured exposure comes back";
    }
}

TEST_F(ClarityCheck, RefusedTasksMissingRecordAndTimeOut) {
    struct Case {
        char const* label;
        int location;
        char const* message;
    };
    Case const cases[] = {
        {"none", stTask::kNoCommand, "没有指定相机的location!!!"},
        {"2", 2, "未开发location为2的相机的清晰度检测任务!!!"},
        {"-3", -3, "未开发location为-3的相机的清晰度检测任务!!!"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ClearCameraTasks();
        calibration::ClarityCheck proc;
        stTask task;
        task.command = 1814;
        task.sub_command = c.location;
        proc.SetTask(task);
        // The refusal happens inside SetTask: the state is already failed although Process has not
        // been called.
        EXPECT_EQ(proc.finish_type(), calibration::CALIBRATION_FAILED);
        EXPECT_TRUE(Logged(common::error, c.message));
        // A refused task raises the exception flag, unlike a run that fails on its clarity checks.
        EXPECT_TRUE(proc.exception_flag());
        EXPECT_EQ(CountCameraTasks(700), 0);
    }
    {
        SCOPED_TRACE("no record of the location");
        // The only record is for location 1, while Run asks for location 0. Five ticks are enough
        // because the run fails without waiting for a ring.
        SetCameras({CameraRecord(1, ClarityCamera())});
        calibration::ClarityCheck proc;
        EXPECT_EQ(Run(
                      proc, [](int, int) { return NoRingImage(); }, 5),
                  calibration::CALIBRATION_FAILED);
        EXPECT_TRUE(Logged(common::error, "未找到location为0的相机参数"));
        EXPECT_TRUE(proc.exception_flag());
    }
    {
        SCOPED_TRACE("no ring ever: the search never ends, the run times out");
        SetCameras({CameraRecord(0, ClarityCamera())});
        calibration::ClarityCheck proc;
        cv::Mat const none = NoRingImage();
        auto const type = Run(proc, [&](int, int) {
            // Together with the 10 ms in Run a tick lasts 210 ms, so 60 s pass after about 286
            // ticks, within the limit of 600. Without this the run would stop at about 8 s, before
            // the time-out.
            Advance(200);  // the 60 s pass in fewer ticks
            return none;
        });
        EXPECT_EQ(type, calibration::CALIBRATION_FAILED);
        EXPECT_TRUE(Logged(common::error, "任务超时,任务失败!!!"));
        EXPECT_EQ(proc.failed_checks(), 0) << "images without a ring are skipped during the search";
        EXPECT_TRUE(proc.exception_flag());
    }
}

// The check as the robot runs it: the real camera module with a scripted driver that renders the ring
// (brightness following the exposure the module sets), the worker stepped tick by tick.
TEST_F(ClarityCheck, ChecksThroughTheCameraModule) {
    struct Case {
        char const* label;
        double blur;
        int code;
    };
    Case const cases[] = {
        {"sharp ring passes", 0.6, 0},
        {"blurred ring fails", 1.5, 999},
    };
    testkit::ScriptedCameraKind kind;
    ASSERT_TRUE(kind.registered());
    // One threshold serves both cases, so the blur of the frames alone decides between the two
    // answer codes.
    SetMinClarity(static_cast<float>(RingDeviations(1.5).threshold));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::ScriptedCameras::reset();
        // The loop below ends as soon as an answer exists, so one left over from the first case
        // would stop the second before its first tick.
        ResetProbe();
        testkit::CameraScript script;
        // A copy for the frame callback, which then does not depend on the loop variable.
        double const blur = c.blur;
        auto const frames = FramesFollowingExposure(
            0, [blur](double brightness) { return RingImage(ClarityRing(), blur, brightness); });
        script.frame = [frames](int) { return frames(); };
        testkit::ScriptedCameras::setScript(0, script);
        testkit::TagCamera const cam = ClarityCamera();
        SetCameras({ScriptedCameraRecord(0, cam)});
        std::string const camera_log = root_ + "camera_log";
        // The file is written before the module is loaded. Its location 0 matches the camera
        // record, the script's index and the task's sub_command.
        WriteFile(install_path_,
                  "[Robot]\nrobot_type=AB-12\n[camera0]\nlocation=0\n[CameraModule]\nlog_root=" + camera_log + "\n");
        // A failed ASSERT returns from the test, so the module is taken down in a destructor. The
        // guard asks whether the module is present because loading itself may fail. It is declared
        // before the worker and therefore destroyed after it, so the worker goes while the module
        // is still loaded.
        struct CameraModuleGuard {
            ~CameraModuleGuard() {
                if (framework::ModuleLoader::contains("Camera")) {
                    framework::ModuleLoader::uninitialize("Camera");
                    framework::ModuleLoader::unload("Camera");
                }
                // Deletes at once the objects queued with deleteLater, so none of them is carried
                // into the next case.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        } const camera_module;
        ASSERT_EQ(framework::ModuleLoader::load("Camera", QString(CALIB_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::initialize("Camera"), 0);

        // The worker is stepped by calling Tick from the test, which keeps its progress tied to
        // the test's clock.
        calibration::QCalibrationThread worker;
        stTask task;
        task.command = 1814;
        task.sub_command = 0;
        task.task_id = c.label;
        worker.SendTask(task);
        std::uint64_t const started = Now();
        for (int tick = 0; tick < 3000 && Answers().empty(); ++tick) {
            int const asked = testkit::ScriptedCameras::count(0, "GetImage");
            // The wait starts once the first two seconds have passed. The first tick advances 2001
            // ms, so the strict comparison holds from the second tick on.
            if (Now() > started + 2000) {
                // The camera module reads frames at its own pace, so the worker must not run ahead
                // of it. Two more reads mean that at least one began and ended after the count was
                // taken, so it shows the exposure set by then. The 30 s limit turns a stalled
                // module into a failure instead of a hang.
                ASSERT_TRUE(testkit::waitUntil(
                    [&] { return testkit::ScriptedCameras::count(0, "GetImage") >= asked + 2; }, 30000))
                    << "the camera module stopped reading frames at tick " << tick;
            }
            worker.Tick();
            Advance(tick == 0 ? 2001 : 10);
        }
        // Exactly one answer is required before the first is indexed; none at all means that 3000
        // ticks went by without a result.
        ASSERT_EQ(Answers().size(), 1u);
        EXPECT_EQ(Answers()[0].code, c.code);
        // Shows that the module opened the scripted driver, so the verdict rests on frames that
        // came through it.
        EXPECT_GE(testkit::ScriptedCameras::count(0, "Open"), 1);
    }
}

}  // namespace
}  // namespace calibtest
