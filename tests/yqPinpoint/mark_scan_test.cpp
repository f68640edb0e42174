// The tag detector wrapper: families, corner order, the overexposure and centre filters, the setters,
// refused images and the drawing.

#include "yqPinpoint/mark_scan.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/tag_renderer.h"
#include "kit/test_paths.h"

namespace {

// Feeds the detector rendered scenes, hand-filled images and hand-made tag records, then checks
// which tags it returns and which lines it logs. smallCamera and tagAt describe a scene for the
// renderer, whose cornerPixels gives the expected corners. squareTag skips detection, so the
// filters can be probed exactly on their bounds. Lines gathers the log through a callback that
// points back to it, so it must be declared before the detector and stay in place while the
// detector lives.
struct Lines {
    std::vector<std::string> lines;
    AprilTagAPI::LogSink sink() {
        return [this](std::string const& text) { lines.push_back(text); };
    }
};

// With a focal length of 600, a tag of side 0.16 at distance 1 is 600 * 0.16 = 96 pixels wide, and
// the optical centre is the middle of the image.
testkit::TagCamera smallCamera() {
    testkit::TagCamera camera;
    camera.width = 640;
    camera.height = 480;
    camera.fx = camera.fy = 600.0;
    camera.cx = 320.0;
    camera.cy = 240.0;
    return camera;
}

testkit::TagPlacement tagAt(int id, double x, double y, double z = 1.0, double inPlane = 0.3) {
    testkit::TagPlacement tag;
    tag.id = id;
    tag.side = 0.16;
    tag.R = testkit::tagRotation(inPlane);
    tag.t = cv::Vec3d(x, y, z);
    return tag;
}

// A record whose corners outline an axis-parallel square [x0, x1] x [y0, y1].
AprilTagResult squareTag(int id, double x0, double y0, double x1, double y1) {
    AprilTagResult tag;
    tag.id = id;
    tag.center = cv::Point2d((x0 + x1) / 2, (y0 + y1) / 2);
    // Image y grows downward, so the list starts at the lower left and goes on to the lower right,
    // upper right and upper left.
    tag.corners = {{x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
    return tag;
}

TEST(AprilTagDetector, FamiliesByExactName) {
    // Each name creates the library's family of that name. Building a detector's decoding table takes
    // seconds for the large families, so only a small one is built whole here; the image tests build
    // tag36h11 detectors.
    for (char const* name : {"tag36h11", "tag25h9", "tag16h5", "tagCircle21h7", "tagCustom48h12"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(AprilTagAPI::libraryFamilyName(name), name);
    }
    EXPECT_NO_THROW(AprilTagAPI detector("tag16h5"));
    // Names must match exactly: another case, an unknown number or a trailing space is refused,
    // and the text of the exception quotes the name as given.
    for (char const* name : {"TAG36H11", "", "tag36h10", "tag36h11 "}) {
        SCOPED_TRACE(name);
        // The constructor and the static lookup must refuse a name with the same exception.
        for (bool whole : {true, false}) {
            try {
                if (whole) {
                    AprilTagAPI detector(name);
                } else {
                    AprilTagAPI::libraryFamilyName(name);
                }
                // Reached only if nothing was thrown; without it a name accepted by mistake would
                // pass the test.
                ADD_FAILURE() << "no exception";
            } catch (std::invalid_argument const& e) {
                EXPECT_EQ(std::string(e.what()), std::string("Unsupported tag family: ") + name);
            }
        }
    }
}

TEST(AprilTagDetector, CornersPairWithTheSolverModelCorners) {
    testkit::TagRenderer renderer(smallCamera());
    // A detector that ordered corners by their place in the image would agree at angle 0 and fail
    // at the larger turns; the order must follow the tag itself.
    for (double inPlane : {0.0, 0.5, 2.0, -2.8}) {
        SCOPED_TRACE(inPlane);
        testkit::TagPlacement const tag = tagAt(7, 0.02, -0.01, 1.0, inPlane);
        Lines log;
        AprilTagAPI detector("tag36h11", log.sink());
        std::vector<AprilTagResult> const found = detector.detect(renderer.render({tag}));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].id, 7);
        EXPECT_EQ(found[0].family, "tag36h11");
        std::vector<cv::Point2d> const expected = renderer.cornerPixels(tag);
        ASSERT_EQ(found[0].corners.size(), 4u);
        // The library puts pixel centres at +0.5 (a pixel spans [i, i + 1)); the renderer at integers.
        for (int i = 0; i < 4; ++i) {
            // The tolerance of 0.3 is smaller than the half-pixel shift, so losing the shift would
            // fail the test.
            EXPECT_NEAR(found[0].corners[i].x, expected[i].x + 0.5, 0.3) << "corner " << i;
            EXPECT_NEAR(found[0].corners[i].y, expected[i].y + 0.5, 0.3) << "corner " << i;
        }
        EXPECT_TRUE(log.lines.empty());
    }
}

TEST(AprilTagDetector, GreyBgrAndBgraGiveTheSameDetections) {
    testkit::TagRenderer renderer(smallCamera());
    // At distance 1.5 the tags are 64 pixels wide with centres 600 * 0.12 / 1.5 = 48 pixels either
    // side of the middle, which leaves 32 pixels between them.
    std::vector<testkit::TagPlacement> const tags = {tagAt(3, -0.12, 0.0, 1.5, 0.0), tagAt(150, 0.12, 0.0, 1.5, 0.0)};
    AprilTagAPI detector("tag36h11");
    testkit::TagRenderOptions options;
    cv::Mat const grey = renderer.render(tags, options);
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    cv::Mat bgra;
    cv::cvtColor(grey, bgra, cv::COLOR_GRAY2BGRA);
    std::vector<AprilTagResult> const a = detector.detect(grey);
    ASSERT_EQ(a.size(), 2u);
    for (cv::Mat const& other : {bgr, bgra}) {
        std::vector<AprilTagResult> const b = detector.detect(other);
        ASSERT_EQ(b.size(), a.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].id, b[i].id);
            // Exact equality is fair: grey copied into equal colour channels converts back to the
            // same grey levels, so the detector works on identical pixels. Comparing by index also
            // requires the same order of tags.
            for (int k = 0; k < 4; ++k) EXPECT_EQ(a[i].corners[k], b[i].corners[k]);
        }
    }
}

TEST(AprilTagDetector, ImagesItCannotReadGiveNoTags) {
    struct Case {
        char const* label;
        cv::Mat image;
        bool logged;
    };
    // Images that are empty or too small give no tags and no log line; a full-size image of the
    // wrong depth or channel count gives one line, so a wrongly set up camera gets noticed.
    std::vector<Case> const cases = {
        {"empty", cv::Mat(), false},
        {"one pixel", cv::Mat(1, 1, CV_8UC1, cv::Scalar(128)), false},
        {"one row", cv::Mat(1, 640, CV_8UC1, cv::Scalar(128)), false},
        {"16-bit", cv::Mat(480, 640, CV_16UC1, cv::Scalar(3000)), true},
        {"float", cv::Mat(480, 640, CV_32FC1, cv::Scalar(0.5)), true},
        {"two channels", cv::Mat(480, 640, CV_8UC2, cv::Scalar(1, 2)), true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Lines log;
        AprilTagAPI detector("tag36h11", log.sink());
        EXPECT_TRUE(detector.detect(c.image).empty());
        EXPECT_EQ(log.lines.size(), c.logged ? 1u : 0u);
    }
}

TEST(AprilTagDetector, OverexposureThresholdsAreInclusive) {
    struct Case {
        char const* label;
        int fill;    // grey level of the tag's inside
        int bright;  // pixels of level 250 in the first rows of the inside
        bool overexposed;
    };
    // The inside is the 20 x 20 square [10, 29]: 400 pixels.
    std::vector<Case> const cases = {
        {"mean exactly 240", 240, 0, true},
        {"mean just below", 239, 0, false},
        {"bright share exactly 0.3", 100, 120, true},
        {"bright share just below", 100, 119, false},
    };
    AprilTagAPI detector("tag36h11");
    AprilTagResult const tag = squareTag(1, 10, 10, 29, 29);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The surroundings are black, so counting pixels outside the tag would pull the mean below
        // 240 and fail the first case.
        cv::Mat grey(40, 40, CV_8UC1, cv::Scalar(0));
        cv::Mat inside = grey(cv::Rect(10, 10, 20, 20));
        inside.setTo(cv::Scalar(c.fill));
        // Fills row by row: 120 pixels are six full rows of 20.
        for (int k = 0; k < c.bright; ++k) inside.at<uint8_t>(k / 20, k % 20) = 250;
        double mean = 0.0;
        double ratio = 0.0;
        EXPECT_EQ(detector.isOverexposed(grey, tag, mean, ratio), c.overexposed) << mean << " " << ratio;
    }
}

TEST(AprilTagDetector, TagOutsideTheImageSkipsTheOverexposureTest) {
    AprilTagAPI detector("tag36h11");
    // A fully white image would count as overexposed if any pixel were measured, so false shows
    // that the measurement was skipped.
    cv::Mat grey(40, 40, CV_8UC1, cv::Scalar(255));
    double mean = -1.0;
    double ratio = -1.0;
    EXPECT_FALSE(detector.isOverexposed(grey, squareTag(1, -30, -30, -10, -10), mean, ratio));
    // The output is reset to 0 even when nothing is measured, so a caller never reads the old -1.
    EXPECT_EQ(mean, 0.0);
    AprilTagResult broken = squareTag(1, 10, 10, 20, 20);
    // A single corner that is not a number must also end in false.
    broken.corners[2].x = std::nan("");
    EXPECT_FALSE(detector.isOverexposed(grey, broken, mean, ratio));
}

TEST(AprilTagDetector, CentreWindowBoundsAreStrict) {
    AprilTagAPI detector("tag36h11");
    // On a 640 x 480 image the window is 160 to 480 in x and 120 to 360 in y; id 9 is exempt from
    // it.
    detector.setCenterFilter(true, 0.25, 0.75, 0.25, 0.75, {9});
    struct Case {
        char const* label;
        int id;
        double x;
        double y;
        bool kept;
    };
    std::vector<Case> const cases = {
        {"centre", 1, 320, 240, true},
        {"x on the left bound", 1, 160, 240, false},
        {"x just inside", 1, 160.001, 240, true},
        {"x on the right bound", 1, 480, 240, false},
        {"y on the top bound", 1, 320, 120, false},
        {"y on the bottom bound", 1, 320, 360, false},
        {"white-listed on the bound", 9, 160, 240, true},
        {"white-listed far out", 9, 5, 5, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        AprilTagResult tag;
        tag.id = c.id;
        tag.center = cv::Point2d(c.x, c.y);
        EXPECT_EQ(detector.passesCenterFilter(tag, 640, 480), c.kept);
    }
    // With the filter off, a centre at (1, 1), far outside the window, passes.
    detector.setCenterFilter(false, 0.25, 0.75, 0.25, 0.75, {});
    AprilTagResult far;
    far.center = cv::Point2d(1, 1);
    EXPECT_TRUE(detector.passesCenterFilter(far, 640, 480));
}

TEST(AprilTagDetector, SettersIgnoreValuesOutOfRange) {
    AprilTagAPI detector("tag36h11");
    detector.setCenterFilter(true, 0.3, 0.7, 0.2, 0.8, {4, 5});
    // The call is not all or nothing: the x ratios lie outside 0 to 1 and keep 0.3 and 0.7, while
    // the y ratios, exactly on the limits, are taken and the white list is replaced by an empty
    // one.
    detector.setCenterFilter(true, 1.2, -0.1, 0.0, 1.0, {});
    EXPECT_TRUE(detector.centerFilterEnabled());
    EXPECT_EQ(detector.centerMinXRatio(), 0.3);
    EXPECT_EQ(detector.centerMaxXRatio(), 0.7);
    EXPECT_EQ(detector.centerMinYRatio(), 0.0);
    EXPECT_EQ(detector.centerMaxYRatio(), 1.0);
    EXPECT_TRUE(detector.centerWhitelistIds().empty());

    // Zero or negative thresholds leave the defaults in place.
    detector.setOverexposureThresholds(0, -1.0, 0.0);
    EXPECT_EQ(detector.overexposedPixelThreshold(), 245);
    EXPECT_EQ(detector.overexposedRatioThreshold(), 0.3);
    EXPECT_EQ(detector.overexposedMeanThreshold(), 240.0);
    detector.setOverexposureThresholds(250, 0.5, 230.0);
    EXPECT_EQ(detector.overexposedPixelThreshold(), 250);
    EXPECT_EQ(detector.overexposedRatioThreshold(), 0.5);
    EXPECT_EQ(detector.overexposedMeanThreshold(), 230.0);
}

TEST(AprilTagDetector, FiltersDropRenderedTagsWithTheirLines) {
    testkit::TagRenderer renderer(smallCamera());
    struct Case {
        char const* label;
        testkit::TagPlacement tag;
        std::vector<int> whitelist;
        std::size_t found;
        std::string line;
    };
    testkit::TagPlacement washed = tagAt(5, 0.0, 0.0);
    // Some contrast remains so that the tag can still be decoded. With white at 255 and black at
    // 230, a white share of 0.3 already reaches the bright-pixel limit.
    washed.white = 255;
    washed.black = 230;
    testkit::TagPlacement washedOff = washed;
    // The centre moves to x = 320 - 600 * 0.3 = 140, left of the bound at 160, so both filters
    // would drop this tag.
    washedOff.t = cv::Vec3d(-0.3, 0.0, 1.0);
    std::vector<Case> const cases = {
        {"centred", tagAt(5, 0.0, 0.0), {}, 1, ""},
        {"overexposed", washed, {}, 0, "Tag ID 5 overexposed, ignored: mean="},
        {"off centre", tagAt(5, -0.45, 0.0), {}, 0, "Tag ID 5 is out of center area, ignored."},
        {"off centre, white-listed", tagAt(5, -0.45, 0.0), {5}, 1, ""},
        {"overexposed and off centre", washedOff, {}, 0, "Tag ID 5 overexposed, ignored: mean="},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Lines log;
        AprilTagAPI detector("tag36h11", log.sink());
        detector.setCenterFilter(true, 0.25, 0.75, 0.25, 0.75, c.whitelist);
        EXPECT_EQ(detector.detect(renderer.render({c.tag})).size(), c.found);
        if (c.line.empty()) {
            EXPECT_TRUE(log.lines.empty());
        } else {
            // One line even when both filters apply: the overexposure test comes first and ends
            // the matter for that tag.
            ASSERT_EQ(log.lines.size(), 1u);
            // rfind from position 0 is a "starts with" test, which leaves the measured numbers
            // after "mean=" free.
            EXPECT_EQ(log.lines[0].rfind(c.line, 0), 0u) << log.lines[0];
        }
    }
}

TEST(AprilTagDetector, DrawingWritesTheAnnotatedImage) {
    testkit::TempDir dir;
    AprilTagAPI detector("tag36h11");
    cv::Mat const grey(120, 160, CV_8UC1, cv::Scalar(90));
    EXPECT_FALSE(detector.visualizeAndSaveDetections(cv::Mat(), {}, dir.file("empty.png"), 2, 3, 0.5f));
    ASSERT_TRUE(detector.visualizeAndSaveDetections(grey, {}, dir.file("none.png"), 2, 3, 0.5f));
    // IMREAD_UNCHANGED keeps the stored channel count; the default flag would turn a grey file
    // into three channels and hide a wrong type.
    cv::Mat const none = cv::imread(dir.file("none.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(none.type(), CV_8UC3);
    // Only the white count line is drawn, near the top left.
    cv::Mat white;
    cv::inRange(none, cv::Scalar(255, 255, 255), cv::Scalar(255, 255, 255), white);
    EXPECT_GT(cv::countNonZero(white(cv::Rect(0, 0, 160, 40))), 0);
    EXPECT_EQ(cv::countNonZero(white(cv::Rect(0, 40, 160, 80))), 0);

    ASSERT_TRUE(
        detector.visualizeAndSaveDetections(grey, {squareTag(4, 40, 40, 80, 80)}, dir.file("one.png"), 2, 3, 0.5f));
    cv::Mat const one = cv::imread(dir.file("one.png"));
    // The indices are row, then column: the middle of the square's left edge. Colours are in BGR
    // order.
    EXPECT_EQ(one.at<cv::Vec3b>(60, 40), cv::Vec3b(0, 255, 0));  // the green edge
    // A missing folder and an unknown extension must both come back as false; cv::imwrite by
    // itself throws for an extension it cannot write.
    EXPECT_FALSE(detector.visualizeAndSaveDetections(grey, {}, dir.file("missing/none.png"), 2, 3, 0.5f));
    EXPECT_FALSE(detector.visualizeAndSaveDetections(grey, {}, dir.file("none.unknown"), 2, 3, 0.5f));
}

}  // namespace
