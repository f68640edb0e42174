// Image angles and the map angle: similar directions modulo a right angle, groups and the accepted group,
// image numbers and the listing, progress, the straight stretches of a track, the offset search, the
// zones of "top_angle.json", and the whole step on ceiling images of the test kit's top camera.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit/recorded_run.h"
#include "kit/tag_recording.h"
#include "kit/test_paths.h"
#include "orvex/orvex.h"
#include "sceneforge/AngleImage.h"
#include "sceneforge/MapAngle.h"

namespace {

using sceneforge::AngleImage;
using sceneforge::PointXYY;

// Checks the way from ceiling pictures to one map angle, first stage by stage and then as a whole.
// Segment directions of an image are grouped modulo a right angle into one image angle, the track
// in the pose log is cut into straight stretches, an offset search compares angles by image
// number, and the result is written into the zones of a JSON file. The rendered pictures and the
// expected angles come from the same ceiling and camera model, so a result can be compared with a
// computed value. Angles repeat every right angle, hence the comparisons through the folding
// helpers below. Files live in temporary folders, and printed output is captured because several
// tests check its wording.
constexpr double kPi = 3.14159265358979323846;

// The angle folded into [-π/4, π/4) in double precision, for expectations.
double foldQuarter(double a) {
    // std::fmod keeps the sign of its first argument, so a negative remainder has to be lifted by
    // one period. For a = -1.0 the remainder is -0.215, lifted to 1.356, and the result is 0.571,
    // which is -1.0 plus a right angle.
    double f = std::fmod(a + kPi / 4, kPi / 2);
    if (f < 0) f += kPi / 2;
    return f - kPi / 4;
}

// The distance of two angles modulo a right angle.
double quarterGap(double a, double b) { return std::fabs(foldQuarter(a - b)); }

// A file that cannot be opened reads as an empty string, with no error of its own.
std::string readText(std::string const& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the old content. The stream is closed when the function returns, so the code under test
// sees the full text.
void writeText(std::string const& path, std::string const& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

// Rendering and expectations both take their ceiling from here. A mount or camera changed in only
// one place would shift the pictures against the angles they are compared with.
testkit::TagCeiling angleCeiling() { return testkit::TagCeiling({}, testkit::CameraMount(), testkit::TagCamera()); }

// The recorder's 640 x 512 picture of the panelled ceiling at a vehicle pose: rendered at a third, or
// the full frame shrunk as the recorder does.
cv::Mat ceilingPicture(testkit::TagCeiling const& ceiling, double x, double y, double theta, double edge_angle,
                       bool full_frame = false) {
    testkit::CeilingLook look;
    look.edge_angle = edge_angle;
    // The light is placed relative to the vehicle, so it moves along with the pose and keeps the
    // same distance from the camera in each picture.
    look.lights = {{x + 0.4, y + 0.3}};
    if (full_frame) return testkit::RecordingWriter::shrink(ceiling.ceilingFrame(x, y, theta, look));
    return ceiling.ceilingPicture(x, y, theta, look);
}

TEST(VisionMapAngles, SimilarDirectionsModuloAQuarterTurn) {
    struct Case {
        char const* label;
        double a;
        double b;
        bool similar;
        double diff;
    };
    // The difference is a - b with whole right angles taken off, and its sign is kept. Across the
    // wrap, 3.12 + 3.12 = 6.24 less four right angles (6.2832) is -0.043, within the limit of
    // 0.06. The entry with 0.0600001 sits just beyond that limit.
    std::vector<Case> const cases = {
        {"0.05 apart", 0.05, 0.0, true, 0.05},
        {"a right angle plus 0.02", kPi / 2 + 0.02, 0.0, true, 0.02},
        {"half a turn less 0.03", kPi - 0.03, 0.0, true, -0.03},
        {"minus a right angle less 0.01", -kPi / 2 - 0.01, 0.0, true, -0.01},
        {"across the wrap", 3.12, -3.12, true, 6.24 - 2 * kPi},
        {"0.07 apart", 0.07, 0.0, false, 0.0},
        {"0.06 apart is not within", 0.3 + 0.0600001, 0.3, false, 0.0},
        {"45 degrees", kPi / 4, 0.0, false, 0.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // A value that no case can produce. If it is still there after the call, the function left
        // the output alone.
        double diff = 123.0;
        EXPECT_EQ(sceneforge::isSimilarAngle(c.a, c.b, diff), c.similar);
        EXPECT_NEAR(diff, c.similar ? c.diff : 123.0, 1e-9) << "diff only written when similar";
    }
}

TEST(VisionMapAngles, GroupsOfSimilarDirections) {
    // Members are stored moved next to the reference, not as they came in: the third direction, a
    // right angle plus 0.02, is kept as 0.02. Without that a mean over the group would be
    // meaningless.
    auto const one = AngleImage::groupDirections({0.0, 0.05, kPi / 2 + 0.02});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one.begin()->first, 0.0) << "the first direction is the reference";
    ASSERT_EQ(one.begin()->second.size(), 3u);
    EXPECT_EQ(one.begin()->second[0], 0.0);
    EXPECT_NEAR(one.begin()->second[1], 0.05, 1e-12);
    EXPECT_NEAR(one.begin()->second[2], 0.02, 1e-12);

    auto const two = AngleImage::groupDirections({0.0, 0.07});
    // 0.07 exceeds the limit of 0.06, so it opens a group of its own. The references are the
    // unchanged input values, which is why looking them up by exact floating-point key works.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two.at(0.0).size(), 1u);
    EXPECT_EQ(two.at(0.07).size(), 1u);
}

TEST(VisionMapAngles, LargestGroupGivesTheAngleWhenItHoldsThirtyPercent) {
    // Singles 0.15 apart never join each other or the groups (also not modulo a right angle).
    std::vector<double> const singles = {0.45, 0.6, -0.45, -0.6, 0.75};
    struct Case {
        char const* label;
        std::vector<double> directions;
        bool accepted;
        double angle;
    };
    // Two groups of three among eight directions, 37.5 % each. The tie goes to the smaller
    // reference, -0.2, although the group at 0.3 comes first in the list; the angle is that
    // group's middle, -0.19.
    std::vector<double> equal = {0.3, 0.31, 0.32, -0.2, -0.19, -0.18};
    equal.insert(equal.end(), singles.begin(), singles.begin() + 2);
    // Three directions close to 0, two strays and five singles make ten, so the largest group
    // holds exactly 3 / 10 and the limit itself is accepted. The list after it has 2 of 9, about
    // 22 %.
    std::vector<double> thirty = {0.0, 0.01, 0.02, 0.15, 0.3};
    thirty.insert(thirty.end(), singles.begin(), singles.end());
    std::vector<double> below = {0.0, 0.01, 0.15, 0.3};
    below.insert(below.end(), singles.begin(), singles.end());
    // All seven lie within 0.05 of the first and would form one group holding 100 %. The list is
    // refused for its length alone, so eight directions are the least that can give an angle.
    std::vector<double> const seven = {0.0, 0.01, 0.02, 0.03, 0.04, 0.05, 0.0};
    std::vector<Case> const cases = {
        {"equal groups: the smaller reference", equal, true, -0.19},
        {"3 of 10 is exactly 30 %", thirty, true, 0.01},
        {"2 of 9 is below", below, false, 0.0},
        {"7 directions are too few", seven, false, 0.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        auto const angle = AngleImage::angleOfDirections(c.directions, 4);
        // The captured text is fetched before the first ASSERT. googletest allows one capture of
        // stdout at a time, and an ASSERT that leaves the test early would otherwise keep it open
        // for the next test.
        std::string const out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(angle.has_value(), c.accepted) << out;
        if (c.accepted) {
            EXPECT_NEAR(*angle, c.angle, 1e-9);
            EXPECT_NE(out.find("Image 4: ret angle (rad) = "), std::string::npos) << out;
        }
        // The group size is reported even when the group is then rejected, as for 2 of 9. For the
        // list that is too short the line is not required.
        if (c.directions.size() > 7) {
            EXPECT_NE(out.find("Image 4: max group size = "), std::string::npos) << out;
        }
    }
}

TEST(VisionMapAngles, ImageNumbersFromTheFileName) {
    struct Case {
        char const* name;
        bool number;
        int value;
    };
    // The number is the integer at the start of the name: leading blanks and a sign are accepted
    // and the rest is ignored, so 12.5.jpg gives 12. A name without leading digits gives none, and
    // neither does one whose number does not fit into 32 bits.
    std::vector<Case> const cases = {
        {"0012.jpg", true, 12},        {"12.5.jpg", true, 12}, {"7", true, 7},
        {" -3.jpg", true, -3},         {"a12.jpg", false, 0},  {".jpg", false, 0},
        {"99999999999.jpg", false, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const n = AngleImage::imageNumber(c.name);
        ASSERT_EQ(n.has_value(), c.number);
        if (c.number) {
            EXPECT_EQ(*n, c.value);
        }
    }
}

TEST(VisionMapAngles, EveryThirdListedImageAdvancesTheProgress) {
    testkit::TempDir dir;
    std::string const folder = dir.file("images");
    std::filesystem::create_directories(folder + "/x.jpg");  // a folder: not listed
    // A uniform picture has no edges, so no image yields an angle and the test sees only the
    // sampling and its progress.
    cv::Mat const flat(64, 64, CV_8UC1, cv::Scalar(128));
    for (int i = 1; i <= 10; ++i) cv::imwrite(folder + "/" + std::to_string(i) + ".jpg", flat);
    // Neither name may be listed: the extension has to be .jpg exactly, in lower case. Together
    // with the folder named x.jpg that leaves the ten written pictures.
    writeText(folder + "/notes.JPG", "x");
    writeText(folder + "/11.jpeg", "x");
    EXPECT_EQ(AngleImage::listImages(folder).size(), 10u);

    auto progress = std::make_shared<std::atomic<int>>(0);
    testing::internal::CaptureStdout();
    auto const angles = AngleImage(progress).getImageAngles(folder);
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(angles.empty()) << "flat images have no segments";
    EXPECT_NE(out.find("Progress: 65\nProcessing image: "), std::string::npos) << out;
    // Each search starts where the previous line was found, so the four values must appear in this
    // order. Ten images sampled at positions 0, 3, 6 and 9 match 65 + 35 * position / 10 rounded
    // down: 65, 75, 86, 96.
    size_t at = 0;
    for (char const* line : {"Progress: 65\n", "Progress: 75\n", "Progress: 86\n", "Progress: 96\n"}) {
        at = out.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << out;
    }
    EXPECT_EQ(out.find("Progress: ", at + 1), std::string::npos) << "four sampled images";
    EXPECT_EQ(progress->load(), 96);

    testing::internal::CaptureStderr();
    // A missing folder is no exception for the caller: the result is an empty map and the message
    // goes to stderr. An AngleImage without a progress counter works too.
    EXPECT_TRUE(AngleImage().getImageAngles(dir.file("missing")).empty());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("错误: "), std::string::npos);
}

TEST(VisionMapAngles, RenderedCeilingGivesItsEdgeDirection) {
    testkit::TagCeiling const ceiling = angleCeiling();
    testkit::TempDir dir;
    struct Case {
        char const* label;
        double theta;
        double edge;
        bool full_frame;
    };
    for (Case const c :
         {Case{"edges at 0.1, heading 0", 0.0, 0.1, false}, Case{"edges at 0.4, heading 0", 0.0, 0.4, false},
          Case{"edges at 0.25, heading a right angle", kPi / 2, 0.25, false},
          Case{"edges at 0, heading 0.3", 0.3, 0.0, false},
          Case{"edges at 0.1, the full frame shrunk", 0.0, 0.1, true}}) {
        SCOPED_TRACE(c.label);
        cv::Mat const picture = ceilingPicture(ceiling, 3.0, 2.0, c.theta, c.edge, c.full_frame);
        ASSERT_EQ(picture.size(), cv::Size(640, 512));
        auto const directions = AngleImage::segmentDirections(picture);
        ASSERT_TRUE(directions.has_value());
        testing::internal::CaptureStdout();
        auto const angle = AngleImage::angleOfDirections(*directions, 1);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(angle.has_value());
        // The expectation comes from the camera model for the same heading, edge direction and
        // ceiling height as the picture, so the tolerance of 0.003 rad covers only rendering and
        // detection.
        double const expected = ceiling.edgeImageAngle(c.theta, c.edge, testkit::CeilingLook().height);
        EXPECT_LT(quarterGap(*angle, expected), 0.003) << *angle << " against " << expected;
    }
}

TEST(VisionMapAngles, CentreTestUsesTheImagesOwnCentre) {
    // Six bright bars on rows 175 to 185 of a 640 x 512 picture: their edges pass 5 pixels from
    // (320, 180), the centre of the 640 x 360 frame, and about 70 from the picture's own (320, 256).
    cv::Mat picture(512, 640, CV_8UC1, cv::Scalar(40));
    // Each bar is 70 pixels long and 11 high, so it offers two long edges, twelve in all, and the
    // gaps of 25 columns keep the bars from merging into one line.
    for (int k = 0; k < 6; ++k) cv::rectangle(picture, cv::Rect(40 + 95 * k, 175, 70, 11), cv::Scalar(220), cv::FILLED);
    auto const directions = AngleImage::segmentDirections(picture);
    ASSERT_TRUE(directions.has_value());
    EXPECT_GE(directions->size(), 8u) << "the bars' long edges are kept";
    for (double d : *directions) EXPECT_LT(quarterGap(d, 0.0), 0.02) << d;
    // Moved down by 76 rows, the same bars run through the picture's centre and are dropped.
    cv::Mat centred(512, 640, CV_8UC1, cv::Scalar(40));
    // The strip with the bars, rows 160 to 199, is copied to rows 236 to 275, so the bars now
    // cover rows 251 to 261 around the centre row 256. Content and contrast are unchanged, and
    // only the position can explain a lower count.
    picture(cv::Rect(0, 160, 640, 40)).copyTo(centred(cv::Rect(0, 236, 640, 40)));
    auto const dropped = AngleImage::segmentDirections(centred);
    ASSERT_TRUE(dropped.has_value());
    // Most bars lie well to the side of the centre column, yet more than half of the directions
    // have to go. What counts is thus how close the extended line passes to the centre, not how
    // close the segment itself lies.
    EXPECT_LT(dropped->size(), directions->size() / 2);
}

TEST(VisionMapAngles, CeilingLightsAreWhatTheOrvexStandInDetects) {
    testkit::TagCeiling const ceiling = angleCeiling();
    testkit::TempDir dir;
    std::string const model = dir.path() + "/model/";
    std::filesystem::create_directories(model);
    // One-letter files under these names, plus an empty JSON object as configuration, are enough
    // for orvexInit to return a usable handle here.
    for (char const* name : {"Backbone.orvexr2", "Head_00.orvexr2"}) writeText(model + name, "m");
    writeText(model + "config.json", "{}");
    OrvexHandle const handle = orvexInit(model);
    ASSERT_TRUE(handle);
    testkit::CeilingLook look;
    look.lights = {{3.5, 2.2}, {2.4, 1.6}};
    cv::Mat const picture = ceiling.ceilingPicture(3.0, 2.0, 0.4, look);
    // The rendered picture has one channel, while the inference is given a three-channel image.
    cv::Mat colour;
    cv::cvtColor(picture, colour, cv::COLOR_GRAY2BGR);
    auto const found = orvexInference(handle, colour);
    ASSERT_EQ(found->results.size(), 2u) << "the lights, not the panels or seams";
    for (cv::Point2d const& light : look.lights) {
        // The camera model answers in pixels of the full frame, and the picture is rendered at a
        // third of it, so the position is divided by 3.
        cv::Point2d const at = ceiling.ceilingPixel(3.0, 2.0, 0.4, light.x, light.y, look.height) / 3.0;
        // The order of the detections is not assumed: each light looks for its nearest result,
        // which must lie within 1.5 pixels.
        double nearest = 1e9;
        for (auto const& r : found->results)
            nearest = std::min(nearest, std::hypot(r->point[0] - at.x, r->point[1] - at.y));
        EXPECT_LT(nearest, 1.5) << "light at " << light << " expected at pixel " << at;
    }
}

TEST(VisionMapAngles, FileNamesDecideTheImageNumber) {
    testkit::TagCeiling const ceiling = angleCeiling();
    cv::Mat const picture = ceilingPicture(ceiling, 1.0, 1.0, 0.0, 0.1);
    struct Case {
        char const* name;
        bool number;
        int value;
    };
    for (Case const c : {Case{"0012.jpg", true, 12}, Case{"12.5.jpg", true, 12}, Case{"a12.jpg", false, 0}}) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        // The picture is the same in each case and gives an angle, and it is alone in its folder,
        // so only the file name can decide whether the result holds an entry.
        cv::imwrite(dir.file(c.name), picture);
        testing::internal::CaptureStdout();
        std::map<int32_t, double> angles;
        ASSERT_NO_THROW(angles = AngleImage().getImageAngles(dir.path()));
        std::string const out = testing::internal::GetCapturedStdout();
        if (c.number) {
            ASSERT_EQ(angles.size(), 1u) << out;
            EXPECT_EQ(angles.begin()->first, c.value);
        } else {
            EXPECT_TRUE(angles.empty());
            EXPECT_NE(out.find("a12.jpg skipped"), std::string::npos) << out;
        }
    }
}

std::vector<PointXYY> straightTrack(int straight, bool turn) {
    std::vector<PointXYY> track;
    // Records lie 0.1 apart along x with heading 0, and images are numbered from 1, one ahead of
    // the record's index.
    for (int i = 0; i < straight; ++i) track.push_back({0.1f * static_cast<float>(i), 0.0f, 0.0f, i + 1});
    // A sharp turn: the next record lies 90 degrees off the stretch.
    if (turn) track.push_back({track.back().x, 0.5f, 1.57f, straight + 1});
    return track;
}

TEST(VisionMapAngles, StraightStretchesOfTheTrack) {
    struct Case {
        char const* label;
        std::vector<PointXYY> track;
        std::vector<std::pair<int, int>> segments;
    };
    // The positions go on along one line and only the heading changes, by 1.2 from record 6 on.
    // This isolates the heading limit from the bearing between records, which stays 0.
    std::vector<PointXYY> yaw_break = straightTrack(12, false);
    for (size_t i = 6; i < yaw_break.size(); ++i) yaw_break[i].yaw = 1.2f;  // a jump in heading, beyond the limit 1
    // The opposite case: at the corner the path turns by 90 degrees, but the heading changes by
    // 0.5 only, below the limit. Here the bearing ends the stretch, and record 5 belongs to both
    // legs.
    std::vector<PointXYY> l_shape = straightTrack(6, false);
    for (int i = 1; i <= 5; ++i) l_shape.push_back({0.5f, 0.1f * static_cast<float>(i), 0.5f, 6 + i});
    // Stretches are pairs of first and last index, both included. Five records, {0, 4}, are the
    // shortest that count; four give nothing, with or without a turn behind them.
    std::vector<Case> const cases = {
        {"five straight records and a sharp turn", straightTrack(5, true), {{0, 4}}},
        {"four straight records and a turn", straightTrack(4, true), {}},
        {"four records in all", straightTrack(4, false), {}},
        {"twelve straight records", straightTrack(12, false), {{0, 11}}},
        // Record 5 keeps the old heading, so the new stretch starts one record later.
        {"a heading jump breaks the stretch", yaw_break, {{0, 5}, {6, 11}}},
        {"two legs share their corner record", l_shape, {{0, 5}, {5, 10}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(sceneforge::straightSegments(c.track), c.segments);
    }
}

TEST(VisionMapAngles, FoldingIntoAnEighthTurnEachSide) {
    float const q = static_cast<float>(kPi / 4);
    struct Case {
        char const* label;
        float in;
        float out;
    };
    // The range is half open: -π/4 belongs to it and +π/4 does not. -0.8 lies just below the range
    // and comes back at the other end, -0.8 + 1.5708 = 0.7708.
    for (Case const c : {Case{"+π/4 folds to -π/4", q, -q}, Case{"-π/4 stays", -q, -q}, Case{"0", 0.0f, 0.0f},
                         Case{"π/2 folds to 0", 2 * q, 0.0f}, Case{"0.1", 0.1f, 0.1f},
                         Case{"-0.8", -0.8f, -0.8f + 2 * q}, Case{"0.4 + π/2", 0.4f + 2 * q, 0.4f}}) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(sceneforge::normalize_to_45_degrees_rad(c.in), c.out, 1e-6);
    }
    // The largest float below π/4. Adding and subtracting in single precision can round upwards,
    // and this input is the one most likely to be lifted onto the excluded bound.
    float const top = sceneforge::normalize_to_45_degrees_rad(std::nextafter(q, 0.0f));
    EXPECT_LT(top, q) << "the fold never reaches +π/4";
}

TEST(VisionMapAngles, OffsetSearchOverTheCandidates) {
    std::vector<float> const candidates = sceneforge::yawCandidates();
    // 3142 values over a range of π mean steps of about 0.001, from -π/2 up to about 1.5702. A
    // true offset can lie half a step from the nearest candidate, hence the tolerance of 0.0006
    // for most cases.
    ASSERT_EQ(candidates.size(), 3142u);
    EXPECT_EQ(candidates.front(), -static_cast<float>(kPi / 2));
    EXPECT_LE(candidates.back(), static_cast<float>(kPi / 2));

    struct Case {
        char const* label;
        std::map<int32_t, double> current;
        std::map<int32_t, double> expected;
        double offset;
        double tolerance;
    };
    // Both angles are folded first and then compared by plain difference: 0.4 + π/2 folds to 0.4
    // and needs no offset, while -0.78 and 0.78 are already in range and need the full 1.56. For
    // targets 0.1 and 0.3 the absolute errors sum to 0.2 anywhere between them, and the smaller
    // offset wins; squared errors would give 0.2 instead. Angles without a common image number
    // give exactly 0.
    std::vector<Case> const cases = {
        {"0.4 against 0.4 + π/2: the candidate nearest 0", {{1, 0.4}}, {{1, 0.4 + kPi / 2}}, 0.0, 0.0006},
        {"-0.78 against 0.78, no wrap", {{1, -0.78}}, {{1, 0.78}}, 1.56, 0.0006},
        {"equal errors from 0.1 to 0.3: the smaller", {{1, 0.0}, {2, 0.0}}, {{1, 0.1}, {2, 0.3}}, 0.1, 0.0015},
        {"no common key", {{1, 0.3}}, {{2, 0.3}}, 0.0, 0.0},
        {"no current yaw", {}, {{2, 0.3}}, 0.0, 0.0},
        {"keys matched, not positions", {{1, 0.0}, {5, 0.2}}, {{5, 0.3}, {9, -0.5}}, 0.1, 0.0006},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        float const offset = sceneforge::find_best_yaw_compensation(c.current, c.expected);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_NEAR(offset, c.offset, c.tolerance) << out;
    }
    testing::internal::CaptureStdout();
    sceneforge::find_best_yaw_compensation({{3, 0.5}}, {{3, 0.6}});
    // The printed index counts the compared pairs from 0. It is not the image number, which is 3
    // here.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Index 0: Current Yaw = 0.5, Expected Yaw = 0.6\n");
}

TEST(VisionMapAngles, PointTransformAndUniformSample) {
    // Turning (1, 0) by a right angle gives (0, 1), and adding (3, -1) gives (3, 0). The third
    // value passes through unchanged; the rotation is not added to it.
    std::vector<float> const p = sceneforge::transform_point({1.0f, 0.0f, 2.5f}, kPi / 2, 3.0, -1.0);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_NEAR(p[0], 3.0f, 1e-6);
    EXPECT_NEAR(p[1], 0.0f, 1e-6);
    EXPECT_EQ(p[2], 2.5f);
    EXPECT_EQ(sceneforge::generate_uniform_sample(4), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(sceneforge::generate_uniform_sample(0).empty());
    // A negative count is treated like zero and gives an empty list.
    EXPECT_TRUE(sceneforge::generate_uniform_sample(-3).empty());
}

TEST(VisionMapAngles, ZonesAsArrayAndAsObject) {
    struct Case {
        char const* label;
        std::string document;
        bool ok;
        std::string written;
    };
    // An existing angle is replaced, a missing one is added, and other fields such as id stay. A
    // document without zones is still a success, but it gains a zones entry holding null.
    std::vector<Case> const cases = {
        {"array of two", R"({"zones":[{"id":1},{"id":2,"angle":3}],"v":1})", true,
         R"({"v":1,"zones":[{"angle":-0.5,"id":1},{"angle":-0.5,"id":2}]})"},
        {"object", R"({"zones":{"b":{"angle":1},"a":{}}})", true,
         R"({"zones":{"a":{"angle":-0.5},"b":{"angle":-0.5}}})"},
        {"no zones", R"({"v":1})", true, R"({"v":1,"zones":null})"},
        {"not an object", "[1]", false, ""},
        {"no JSON", "{", false, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = c.document;
        std::string error;
        ASSERT_EQ(sceneforge::setZoneAngles(text, -0.5, &error), c.ok);
        if (c.ok) {
            EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(c.written));
            // The text itself is compared as well as its meaning: keys come out sorted and
            // indented, so a success rewrites the whole document in this layout.
            EXPECT_EQ(text, nlohmann::json::parse(c.written).dump(4)) << "indented by 4 spaces";
        } else {
            EXPECT_FALSE(error.empty());
            // On failure the caller's text must be untouched, so that a damaged document is not
            // replaced by a partly changed one.
            EXPECT_EQ(text, c.document);
        }
    }
}

TEST(VisionMapAngles, TrackRecordsAndTheirImages) {
    testkit::TempDir dir;
    std::string const log = dir.file("pose.log");
    writeText(log,
              "2024-01-01 00:00:00,000 [INFO] {\"img\":{\"idx\":7,\"time\":1},\"pose\":{\"x\":1,\"y\":2,\"yaw\":0.5}}\n"
              "\n"
              "2024-01-01 00:00:00,100 [INFO] {\"top_cam_info\":{}}\n"
              "2024-01-01 00:00:00,200 [INFO] {\"img\":{\"idx\":9},\"pose\":{\"x\":2,\"y\":2}}\n"
              "2024-01-01 00:00:00,300 [INFO] {\"img\":{\"idx\":\n"
              "2024-01-01 00:00:00,400 [INFO] {\"img\":{\"idx\":null},\"pose\":{\"x\":3,\"y\":2,\"yaw\":0.25}}\n");
    std::vector<PointXYY> track;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(sceneforge::readTrack(log, track));
    std::string const out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(track.size(), 2u) << "a first line with a pose is a record; the camera line is none";
    EXPECT_EQ(track[0].image, 7);
    EXPECT_EQ(track[0].x, 1.0f);
    EXPECT_EQ(track[0].yaw, 0.5f);
    // -1 marks a record without an image. It keeps its place in the track, so its pose still
    // counts even though no picture belongs to it.
    EXPECT_EQ(track[1].image, -1) << "no image number";
    EXPECT_NE(out.find("line 4 skipped"), std::string::npos) << out;
    EXPECT_NE(out.find("line 5 skipped"), std::string::npos) << out;
    EXPECT_EQ(out.find("line 2 skipped"), std::string::npos) << "a blank line says nothing";
    EXPECT_FALSE(sceneforge::readTrack(dir.file("none.log"), track));
}

// A work folder with the camera line and `records` records along x at heading `yaw`, each with its
// image rendered at its pose; images numbered from `first_image`.
std::string angleWorkFolder(testkit::TempDir const& dir, int records, double yaw, double edge, int first_image) {
    std::string const work = dir.path() + "/work/";
    std::filesystem::create_directories(work + "images");
    testkit::TagCeiling const ceiling = angleCeiling();
    std::ofstream log(work + "pose.log");
    // The log starts with a camera line, which is not a record, so record i stands on line i + 2.
    log << testkit::sampleCameraLine() << "\n";
    for (int i = 0; i < records; ++i) {
        // Each step of 0.2 leads along the heading itself, so the direction of travel and the
        // logged yaw agree and the whole run forms a single stretch, provided it has at least five
        // records.
        double const x = 1.0 + 0.2 * i * std::cos(yaw), y = 2.0 + 0.2 * i * std::sin(yaw);
        int const idx = first_image + i;
        log << "2024-01-01 00:00:00,000 [INFO] {\"img\":{\"idx\":" << idx << ",\"time\":" << i
            << "},\"pose\":{\"x\":" << x << ",\"y\":" << y << ",\"yaw\":" << yaw << ",\"time\":" << i << "}}\n";
        // The file name carries the same number as the record's idx. That number is the only link
        // between a picture and its pose.
        cv::imwrite(work + "images/" + std::to_string(idx) + ".jpg", ceilingPicture(ceiling, x, y, yaw, edge));
    }
    return work;
}

TEST(VisionMapAngles, MapAngleFromTheImagesAtTheirRecords) {
    struct Case {
        char const* label;
        int records;
        double yaw;
        double edge;
        int first_image;
    };
    // Headings off the map's axes and eighth turns tell the edges' direction from what the image angles
    // compared as measured would give (2 * heading - edges: 0.5 and -0.03 in the last two cases).
    for (Case const c :
         {Case{"edges at 0.1, images from 1", 9, 0.0, 0.1, 1},
          Case{"edges at 0.4, heading a right angle, images from 101", 9, kPi / 2, 0.4, 101},
          Case{"edges at 0.1, heading 0.3", 9, 0.3, 0.1, 1}, Case{"edges at -0.2, heading -0.9", 9, -0.9, -0.2, 1}}) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        std::string const work = angleWorkFolder(dir, c.records, c.yaw, c.edge, c.first_image);
        std::string const top = dir.file("top_angle.json");
        writeText(top, R"({"zones":[{"id":1},{"id":2}]})");
        auto progress = std::make_shared<std::atomic<int>>(0);
        testing::internal::CaptureStdout();
        auto const result = sceneforge::ProcessMapAngle({work, top}, progress);
        std::string const out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, sceneforge::MapAngleResult::Written) << out;
        // Lists what lies beside the zone file after the step, because a temporary file left over
        // from writing it would appear in this folder.
        std::vector<std::string> left;
        for (auto const& entry : std::filesystem::directory_iterator(dir.path()))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"top_angle.json", "work"})) << "no temporary file left";
        EXPECT_NE(out.find("ProcessMapAngle read points:9\n"), std::string::npos) << out;
        EXPECT_NE(out.find("ProcessMapAngle extract lines:9\n"), std::string::npos) << out;
        EXPECT_NE(out.find("best_angle: "), std::string::npos) << out;
        nlohmann::json const zones = nlohmann::json::parse(readText(top))["zones"];
        // The image angle is the camera's view of the edges at the record's heading; the map angle is
        // the heading plus the image angle, modulo a right angle: the edges' direction in the map.
        testkit::TagCeiling const ceiling = angleCeiling();
        // For heading 0.3 and edges at 0.1 the camera sees the edges at 0.1 - 0.3 = -0.2, and
        // adding the heading gives 0.1 again. The check on the next line confirms this relation
        // for the camera model before the measured zones are compared with it.
        double const expected = c.yaw + ceiling.edgeImageAngle(c.yaw, c.edge, testkit::CeilingLook().height);
        EXPECT_LT(quarterGap(expected, c.edge), 1e-9) << "the kit's camera: the picture turns against the heading";
        for (auto const& zone : zones) EXPECT_LT(quarterGap(zone["angle"].get<double>(), expected), 0.003) << zone;
        EXPECT_GE(progress->load(), 65);
        // When the step returns, the progress has passed the start of the image work at 65 but has
        // not reached 100.
        EXPECT_LT(progress->load(), 100);
    }
}

// The test kit's CARMEN run with records between the odd scans: each odd scan's record at its corrected
// pose with its scan; between two of them records with no scan on the forward drive from one pose to the
// next (a straight leg stays straight, so the track's stretches hold five records), a turn on the spot
// turning evenly; images numbered 1, 2, ... in record order.
TEST(VisionMapAngles, CarmenRunRecordsBetweenTheScans) {
    testkit::CarmenLog log;
    log.name = "synthetic";
    // Odd scans (the run's): along x at heading 0, a bend to heading 0.9, then a turn on the spot.
    std::vector<testkit::Pose2> const odd = {{1, 0, 0}, {3, 0, 0}, {5, 0, 0}, {7, 1, 0.9}, {7, 1, 2.0}};
    for (size_t k = 0; k < odd.size(); ++k) {
        // The pass with even = 0 adds the odd scan with the later time, the other pass adds its
        // partner one second earlier and 0.5 further back in x. For k = 0 the times are 11 and
        // then 10, so the two are swapped afterwards to bring the log into time order.
        for (int even = 0; even < 2; ++even) {
            testkit::CarmenScan scan;
            scan.timestamp = 10.0 + static_cast<double>(2 * k + static_cast<size_t>(1 - even));
            scan.pose = even ? testkit::Pose2{odd[k].x - 0.5, odd[k].y, odd[k].theta} : odd[k];
            // Four points, which a record stores as eight numbers, x and y of each. That is the
            // count expected on the lines with a scan.
            scan.points = {{2.0, -1.0}, {2.0, 0.0}, {2.0, 1.0}, {0.0, 1.5}};
            log.scans.push_back(scan);
        }
        std::swap(log.scans[log.scans.size() - 2], log.scans.back());  // the even scan first
    }
    testkit::SparseNoise none;
    // With all noise at zero the odometry must equal the true poses, so a difference found below
    // can only come from how the in-between records are built.
    none.xy_per_m = none.xy_floor = none.heading_per_m = none.heading_floor = 0.0;
    for (int between : {1, 3}) {
        SCOPED_TRACE(std::to_string(between) + " between");
        testkit::TempDir dir;
        testkit::RecordedRun const run = testkit::writeCarmenRun(dir.path(), log, none, between);
        size_t const per = static_cast<size_t>(between) + 1;
        // Only the gaps between odd scans are filled: four gaps of per records and the last scan
        // make 4 * 2 + 1 = 9 records with one between, and 4 * 4 + 1 = 17 with three.
        ASSERT_EQ(run.truth.size(), (odd.size() - 1) * per + 1);
        std::ifstream records(run.work_dir + "0.json");
        size_t n = 0;
        for (std::string line; std::getline(records, line); ++n) {
            nlohmann::json const r = nlohmann::json::parse(line);
            EXPECT_EQ(r["image"]["idx"].get<int>(), static_cast<int>(n) + 1);
            // Each per-th line, starting with the first, belongs to a scan; the lines between
            // carry an empty data array.
            EXPECT_EQ(r["laser"]["data"].size(), n % per == 0 ? 8u : 0u) << "line " << n + 1;
            testkit::Pose2 const& t = run.truth[n];
            testkit::Pose2 const& o = run.odom[n];
            EXPECT_NEAR(o.x, t.x, 1e-9);  // no odometry noise: the odometry is the truth
            EXPECT_NEAR(o.theta, t.theta, 1e-9);
        }
        EXPECT_EQ(n, run.truth.size());
        for (size_t k = 0; k < odd.size(); ++k) {
            testkit::Pose2 const& t = run.truth[k * per];
            EXPECT_NEAR(t.x, odd[k].x, 1e-12);
            EXPECT_NEAR(t.theta, odd[k].theta, 1e-12);
        }
        // Walks the records strictly between two scans on three legs at once: the straight first
        // leg, the bend that starts at scan 2, and the turn on the spot that starts at scan 3.
        for (size_t j = 1; j < per; ++j) {
            double const f = static_cast<double>(j) / static_cast<double>(per);
            SCOPED_TRACE("record " + std::to_string(j) + " after a scan");
            testkit::Pose2 const& straight = run.truth[j];
            EXPECT_NEAR(straight.y, 0.0, 1e-12);
            EXPECT_NEAR(straight.theta, 0.0, 1e-12);
            EXPECT_GT(straight.x, run.truth[j - 1].x);
            testkit::Pose2 const& bend = run.truth[2 * per + j];
            EXPECT_GT(bend.theta, run.truth[2 * per + j - 1].theta) << "the heading turns on along the bend";
            EXPECT_LT(bend.theta, 0.9);
            EXPECT_GT(bend.x, 5.0);
            EXPECT_LT(bend.x, 7.0);
            // Driving forward: the heading is the direction the records move in.
            testkit::Pose2 const& before = run.truth[2 * per + j - 1];
            testkit::Pose2 const& after = run.truth[2 * per + j + 1];
            // The direction from the previous to the next record approximates the tangent of the
            // path at this one. With a single record between, those neighbours are the two scans
            // themselves, 2 along x and 1 along y apart, which is too coarse, so only three
            // between are compared.
            double const moving = std::atan2(after.y - before.y, after.x - before.x);
            if (between == 3) {
                EXPECT_NEAR(moving, bend.theta, 0.03);
            }
            testkit::Pose2 const& spot = run.truth[3 * per + j];
            EXPECT_NEAR(spot.x, 7.0, 1e-12);
            // The heading runs from 0.9 to 2.0, a turn of 1.1. With one record between, f is 0.5
            // and the heading is 1.45.
            EXPECT_NEAR(spot.theta, 0.9 + f * 1.1, 1e-12) << "a turn on the spot turns evenly";
        }
        // The straight leg's records (three scans and the records between) form one stretch; the bend
        // leaves along the leg's heading, so its first record may still continue it.
        std::vector<PointXYY> track;
        for (testkit::Pose2 const& t : run.truth)
            track.push_back({static_cast<float>(t.x), static_cast<float>(t.y), static_cast<float>(t.theta)});
        auto const segments = sceneforge::straightSegments(track);
        ASSERT_FALSE(segments.empty());
        EXPECT_EQ(segments.front().first, 0);
        // The third scan has index 2 * per, which is 4 or 8, so even with one record between the
        // leg holds the five records a stretch needs.
        EXPECT_GE(segments.front().second, static_cast<int>(2 * per));
        EXPECT_LE(segments.front().second, static_cast<int>(2 * per) + 1);
    }
}

TEST(VisionMapAngles, NothingMeasuredLeavesTheZonesUnchanged) {
    struct Case {
        char const* label;
        int records;
        int first_image;
        bool remove_images;
    };
    for (Case const c : {Case{"four records: no stretch", 4, 1, false}, Case{"no image at the records", 9, 1, true}}) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        std::string const work = angleWorkFolder(dir, c.records, 0.0, 0.1, c.first_image);
        // The track still holds a valid stretch of nine records here, so this case fails to
        // measure for want of pictures and not for want of a straight drive.
        if (c.remove_images) std::filesystem::remove_all(work + "images");
        std::string const top = dir.file("top_angle.json");
        // The spacing differs from the layout the zone writer produces, so even a rewrite with
        // equal values would show up in the text comparison.
        std::string const before = "{\"zones\": [ {\"angle\": 0.7} ]}";
        writeText(top, before);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The progress counter is optional: the step has to run with a null pointer.
        auto const result = sceneforge::ProcessMapAngle({work, top}, nullptr);
        std::string const out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, sceneforge::MapAngleResult::NotMeasured) << out;
        EXPECT_NE(out.find("map angle not measured"), std::string::npos) << out;
        EXPECT_EQ(out.find("best_angle: "), std::string::npos) << out;
        EXPECT_EQ(readText(top), before);
    }
}

TEST(VisionMapAngles, UnreadableZoneFileIsAnErrorNamingIt) {
    testkit::TempDir dir;
    // Six records with their pictures are enough for a stretch, so the step has valid input apart
    // from the zone file, and the cases differ only in that file.
    std::string const work = angleWorkFolder(dir, 6, 0.0, 0.1, 1);
    struct Case {
        char const* label;
        char const* content;  // null: no file
    };
    for (Case const c : {Case{"missing", nullptr}, Case{"no JSON", "{\"zones\":"}, Case{"not an object", "[]"}}) {
        SCOPED_TRACE(c.label);
        std::string const top = dir.file("top_angle.json");
        // Clears what the previous case wrote, so each case starts from its own content or from no
        // file at all.
        std::filesystem::remove(top);
        if (c.content) writeText(top, c.content);
        testing::internal::CaptureStdout();
        auto const result = sceneforge::ProcessMapAngle({work, top}, nullptr);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, sceneforge::MapAngleResult::Failed) << out;
        EXPECT_NE(out.find("ProcessMapAngle: "), std::string::npos) << out;
        EXPECT_NE(out.find(top), std::string::npos) << out;
        if (c.content) {
            // A file that cannot be parsed must survive the failed step byte for byte.
            EXPECT_EQ(readText(top), c.content);
        }
    }
    // The zone file still holds the last case's invalid content, yet the message has to be about
    // the pose log, so a missing log is reported even when the zone file is bad as well.
    std::filesystem::remove(work + "pose.log");
    testing::internal::CaptureStdout();
    EXPECT_EQ(sceneforge::ProcessMapAngle({work, dir.file("top_angle.json")}, nullptr),
              sceneforge::MapAngleResult::Failed);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("cannot open " + work + "pose.log"), std::string::npos);
}

}  // namespace
