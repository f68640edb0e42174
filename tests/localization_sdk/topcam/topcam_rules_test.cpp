// The top-camera localizer's pure rules, each against values worked out by hand from the rule.

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "algorithm/topcam_rules.h"
#include "basis/sdk_clock.h"
#include "eventloop/Clock.h"

namespace {

using localizer::PosComp;

// applyPoseComp picks the closest correction entry that passes three gates: distance, offset
// across the entry's heading, and heading difference. It returns the entry's index and adds the
// entry's last three values to the pose, or returns -1 and leaves the pose as it was.
TEST(TopcamRules, PoseCompensationTakesTheNearestEntryInLineWithTheHeading) {
    std::vector<PosComp> const comps = {
        {1.0, 0.0, 0.0, 0.1, 0.2, 0.01},       // 0: heading 0, lateral offset is y
        {5.0, 5.0, 1.5708, -0.1, 0.3, 0.0},    // 1: heading +pi/2, lateral offset is x
        {1.5, 0.0, 0.0, 1.0, 0.0, 0.0},        // 2: heading 0, beside entry 0
        {0.0, 10.0, 3.14, 0.0, -0.5, 0.02},    // 3: heading near pi, lateral offset is y
    };
    struct Case {
        char const* label;
        double x, y, yaw;
        int chosen;
        double ex, ey, eyaw;
    };
    // The refusals isolate one gate at a time. At (1.2, 0.6) entry 0 is just 0.63 m away and the
    // heading matches, so the 0.6 m lateral offset alone rejects it. At (1.4, 0) entries 0 and 2
    // both qualify at 0.4 m and 0.1 m, so 2 wins and x becomes 1.4 + 1.0 = 2.4. In the wrap case
    // -3.1 and 3.14 differ by about 0.04 once a full turn is removed, so entry 3 still applies.
    Case const cases[] = {
        {"near entry 0", 1.2, 0.3, 0.05, 0, 1.3, 0.5, 0.06},
        {"lateral 0.6 m", 1.2, 0.6, 0.0, -1, 1.2, 0.6, 0.0},
        {"heading 0.3 off", 0.9, 0.3, 0.3, -1, 0.9, 0.3, 0.3},
        {"1.40 m away", -0.4, 0.1, 0.0, 0, -0.3, 0.3, 0.01},
        {"1.6 m away", -0.6, 0.0, 0.0, -1, -0.6, 0.0, 0.0},
        {"nearest of two", 1.4, 0.0, 0.0, 2, 2.4, 0.0, 0.0},
        {"quarter-turn entry, x within 0.5", 5.3, 6.0, 1.5, 1, 5.2, 6.3, 1.5},
        {"quarter-turn entry, x 0.6 off", 5.6, 5.0, 1.5, -1, 5.6, 5.0, 1.5},
        {"heading across the wrap", 0.3, 10.2, -3.1, 3, 0.3, 9.7, -3.08},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The pose is corrected in place through these arguments, so the const table row is copied
        // first.
        double x = c.x, y = c.y, yaw = c.yaw;
        EXPECT_EQ(localizer::applyPoseComp(comps, x, y, yaw), c.chosen);
        EXPECT_NEAR(x, c.ex, 1e-12);
        EXPECT_NEAR(y, c.ey, 1e-12);
        EXPECT_NEAR(yaw, c.eyaw, 1e-12);
    }
}

// The heading gate wraps its difference, but the corrected heading is a plain sum: 3.1 + 0.2 gives
// 3.3, beyond pi. A caller that needs a heading within one turn has to normalise it.
TEST(TopcamRules, PoseCompensationLeavesTheHeadingUnwrapped) {
    std::vector<PosComp> const comps = {{0.0, 0.0, 3.1, 0.0, 0.0, 0.2}};
    double x = 0.0, y = 0.0, yaw = 3.1;
    ASSERT_EQ(localizer::applyPoseComp(comps, x, y, yaw), 0);
    EXPECT_NEAR(yaw, 3.3, 1e-12);
}

// The interval in milliseconds is the smaller of two bounds, one from the v pair and one from the
// w pair, held between 10 and 86400000 (one day).
TEST(TopcamRules, FeedIntervalFollowsTheSpeeds) {
    struct Case {
        char const* label;
        double vi, vo, wi, wo;
        int64_t interval;
    };
    // The expected numbers fit 16 / (|vi| + |vo|) and 10 / (|wi| + |wo|), cut to whole
    // milliseconds. For 0.006 alone, 16 / 0.006 = 2666.67 gives 2666. With 0.1 in all four, the
    // bounds are 80 and 50, so 50 wins. At 1.0 and 1.0 the bound of 8 is raised to 10. The 0.005
    // limit applies per speed, not to the sum: 0.004 and -0.0049 still count as standing, while
    // exactly 0.005 counts as motion.
    Case const cases[] = {
        {"standing", 0.0, 0.0, 0.0, 0.0, 86400000},
        {"all under 0.005", 0.004, -0.0049, 0.004, 0.0, 86400000},
        {"fast: clamped to 10", 1.0, 1.0, 0.0, 0.0, 10},
        {"slow drive", 0.01, 0.01, 0.0, 0.0, 800},
        {"turn on the spot", 0.0, 0.0, 0.5, 0.5, 10},
        {"turn wins", 0.1, 0.1, 0.1, 0.1, 50},
        {"signs ignored", -0.2, 0.2, 0.0, 0.0, 40},
        {"one speed over the limit", 0.006, 0.0, 0.0, 0.0, 2666},
        {"both terms", 0.0049, 0.0, 0.005, 0.0, 2000},
        {"tiny but counted", 0.005, 0.0, 0.0, 0.0, 3200},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(localizer::feedIntervalMs(c.vi, c.vo, c.wi, c.wo), c.interval);
    }
    // Very slow motion gives a bound beyond a day, which is clamped.
    EXPECT_EQ(localizer::feedIntervalMs(0.0, 0.0, 0.0, 0.006), 1666);
    EXPECT_EQ(localizer::feedIntervalMs(1e-12, 0.0, 0.0, 0.0), 86400000);
}

// Several conditions can hold at once but one code goes out: stale odometry (8) hides a stale
// image (7), which hides slip (2). Zero means none of them holds.
TEST(TopcamRules, PublicationCodeEightOverSevenOverTwo) {
    struct Case {
        char const* label;
        bool slip;
        int64_t now, image, odom;
        int code;
    };
    // Both age limits are strict. An image aged 10000 - 9000 = 1000 ms is still fresh and 1001 ms
    // is stale; for odometry the same edge lies at 3000 ms. The last row meets all three
    // conditions and must report 8.
    Case const cases[] = {
        {"all fresh", false, 10000, 9500, 9000, 0},
        {"slip", true, 10000, 9500, 9000, 2},
        {"image 1001 ms old", true, 10000, 8999, 9000, 7},
        {"image exactly 1000 ms old", true, 10000, 9000, 9000, 2},
        {"odometry 3001 ms old", false, 10000, 9999, 6999, 8},
        {"odometry exactly 3000 ms old", false, 10000, 9999, 7000, 0},
        {"everything silent and slipping", true, 10000, 0, 0, 8},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(localizer::publicationCode(c.slip, c.now, c.image, c.odom), c.code);
    }
}

// For exposures 1, 2 and 4 the given gain is discarded together with the exposure, so (4, 120)
// becomes (10, 50). Other pairs pass through unchanged, including 3, which lies between the
// special values, and 0.
TEST(TopcamRules, ExposureOneTwoOrFourStartsFromTenFifty) {
    struct Case {
        int exposure, gain;
        int ee, eg;
    };
    Case const cases[] = {{1, 80, 10, 50}, {2, 7, 10, 50}, {4, 120, 10, 50}, {3, 80, 3, 80}, {10, 80, 10, 80}, {0, 0, 0, 0}};
    for (Case const& c : cases) {
        SCOPED_TRACE("exposure " + std::to_string(c.exposure));
        EXPECT_EQ(localizer::usableExposure({c.exposure, c.gain}), std::make_pair(c.ee, c.eg));
    }
}

// A uniform 1280 x 1024 image scores its grey level.
cv::Mat uniform(int level) { return cv::Mat(1024, 1280, CV_8UC1, cv::Scalar(level)); }

// Checks one adjustment step for both plans, starting from the pair each plan is meant to begin
// with. A uniform image makes the score equal to the grey level, so the gain can be worked out by
// hand.
TEST(TopcamRules, ExposurePlansFromTheirStartingPairs) {
    struct Case {
        char const* label;
        bool high;
        int level;
        int exposure, gain;
    };
    // The correction is the score's distance from 100 times the rate 0.1, divided by the gain
    // slope of the current exposure level, and the resulting gain is truncated. For level 200 in
    // the low plan: 100 * 0.1 = 10, 10 / 0.99 = 10.1, and 80 - 10.1 = 69.9 gives 69. The lower
    // bound itself is outside the quiet band: 91 changes nothing, 90 already raises the gain.
    Case const cases[] = {
        {"low, on target", false, 100, 10, 80},
        {"low, in band", false, 91, 10, 80},
        {"low, at the lower bound", false, 90, 10, 81},   // excess -1 raises the gain by 1/0.99
        {"low, dark", false, 50, 10, 85},                  // 80 + 5/0.99
        {"low, very dark", false, 20, 10, 88},             // 80 + 8/0.99
        {"low, bright", false, 200, 10, 69},               // 80 - 10/0.99
        {"high, on target", true, 100, 65, 80},
        {"high, dark", true, 50, 65, 84},                  // 80 + 5/1.07
        {"high, very dark", true, 20, 65, 87},             // 80 + 8/1.07
        {"high, bright: one level down", true, 200, 45, 94},  // 120 - (10 + 10.7)/0.82
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The adjuster receives the plan by address, so the plan is declared first and outlives
        // it.
        ExpoPlan const plan = localizer::exposurePlan(c.high);
        CamAutoAdjust const adjust(100, 110, 90, 0.1, &plan);
        EXPECT_EQ(adjust.target_score(), 100);
        EXPECT_EQ(adjust.upper_bound(), 110);
        EXPECT_EQ(adjust.lower_bound(), 90);
        EXPECT_DOUBLE_EQ(adjust.rate(), 0.1);
        std::pair<int, int> const start = localizer::startingExposure(c.high);
        EXPECT_EQ(start, c.high ? std::make_pair(65, 80) : std::make_pair(10, 80));
        EXPECT_EQ(adjust.ParaGen(uniform(c.level), start), std::make_pair(c.exposure, c.gain));
    }
}

// Pins the tables behind the gain arithmetic above; changing one slope or limit shifts those
// expected gains too.
TEST(TopcamRules, ExposurePlansHoldTheirThirteenValues) {
    ExpoPlan const low = localizer::exposurePlan(false);
    ExpoPlan const high = localizer::exposurePlan(true);
    std::vector<double> const lowValues = {10, 10, 20, 30, 120, 110, 110, 10, 60, 80, 0.99, 1.78, 2.25};
    std::vector<double> const highValues = {20, 25, 45, 65, 120, 120, 120, 10, 80, 90, 0.56, 0.82, 1.07};
    // Flattens a plan in a fixed order: the step, then three values each for exposure level,
    // maximum gain, minimum gain and slope. In the high plan, level 65 therefore pairs with
    // maximum 120, minimum 90 and slope 1.07. The expected vectors must keep this order.
    auto flat = [](ExpoPlan const& p) {
        std::vector<double> v = {p.exposure_step};
        for (auto const* a : {&p.exposure_levels, &p.gain_max, &p.gain_min, &p.gain_slope}) v.insert(v.end(), a->begin(), a->end());
        return v;
    };
    EXPECT_EQ(flat(low), lowValues);
    EXPECT_EQ(flat(high), highValues);
}

// Snapping replaces just the coordinate along the heading with the target's, shifted by t1 -
// bias1; the other coordinate keeps its estimate. With t1 0.05 and bias 0.02 the shift is 0.03,
// added at headings 0 and +pi/2 (3.03, 7.03) and subtracted at pi and -pi/2 (2.97, 6.97). Both
// tolerances exclude 0.1 itself, and a refusal leaves the pose untouched.
TEST(TopcamRules, FloorCodeSnapsOnlyCentredCodesAtTheFourHeadings) {
    struct Case {
        char const* label;
        double yaw, t1;
        bool snapped;
        double x, y;
    };
    // Pose (1, 2); target (3, 7); bias1 0.02.
    Case const cases[] = {
        {"heading 0", 0.05, 0.05, true, 3.03, 2.0},
        {"heading +1.571", 1.60, 0.05, true, 1.0, 7.03},
        {"heading -1.571", -1.571, 0.05, true, 1.0, 6.97},
        {"heading pi", 3.14159, 0.05, true, 2.97, 2.0},
        {"heading -3.1 (near pi)", -3.1, 0.05, true, 2.97, 2.0},
        {"heading 0.5: none of the four", 0.5, 0.05, false, 1.0, 2.0},
        {"heading 0.1 off zero", 0.1, 0.05, false, 1.0, 2.0},
        {"code 0.1 off centre", 0.0, 0.1, false, 1.0, 2.0},
        {"code -0.099 off centre", 0.0, -0.099, true, 2.881, 2.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        double x = 1.0, y = 2.0;
        EXPECT_EQ(localizer::snapToFloorCode(x, y, c.yaw, c.t1, 0.02, 3.0, 7.0), c.snapped);
        EXPECT_NEAR(x, c.x, 1e-12);
        EXPECT_NEAR(y, c.y, 1e-12);
    }
}

// Elementary rotations about x, y and z, written row by row, for building test matrices from known
// angles.
cv::Matx33f rx(float a) { return {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)}; }
cv::Matx33f ry(float a) { return {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)}; }
cv::Matx33f rz(float a) { return {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}; }

// The angles come back as (x, y, z) for a matrix composed as Rz * Ry * Rx. At a y angle of +90 or
// -90 degrees the x and z turns share one axis and cannot be told apart, so the z angle is
// reported as 0 and the x angle carries the whole turn.
TEST(TopcamRules, RotationToEulerIncludingTheSingularCase) {
    float const halfPi = static_cast<float>(M_PI / 2);
    struct Case {
        char const* label;
        cv::Matx33f R;
        cv::Vec3f euler;
    };
    Case const cases[] = {
        {"identity", cv::Matx33f::eye(), {0, 0, 0}},
        {"general", rz(0.4f) * ry(0.2f) * rx(0.1f), {0.1f, 0.2f, 0.4f}},
        {"tag facing the camera, turned", rz(0.7f) * rx(static_cast<float>(M_PI)), {static_cast<float>(M_PI), 0, 0.7f}},
        {"singular, pitch +90", ry(halfPi), {0, halfPi, 0}},
        {"singular, pitch -90 with roll", ry(-halfPi) * rx(0.3f), {0.3f, -halfPi, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        cv::Vec3f const e = localizer::Rotation2Euler(c.R);
        for (int i = 0; i < 3; ++i) {
            // Angles are compared modulo a full turn, because float rounding near pi may yield
            // either pi or -pi for the same rotation. The 1e-4 tolerance allows for single
            // precision.
            EXPECT_NEAR(std::remainder(e[i] - c.euler[i], 2 * M_PI), 0.0, 1e-4) << i;
        }
    }
}

// Runs JSON text through the same two stages for each test, parsing into the parameter struct and
// then reading the settings, and collects log output as "tag line" strings. The callback holds a
// reference to the caller's vector.
localizer::VisionMapSettings settingsOf(std::string const& json, std::vector<std::string>& lines) {
    localizer::stGlimpseParam param;
    JsonMaker::Maker::JsonToObject(param, json);
    return localizer::readVisionMapSettings(
        param, [&lines](std::string const& tag, std::string const& l) { lines.push_back(tag + " " + l); });
}

// An entry with too few values is dropped by itself and logged, without stopping the entries after
// it; surplus values are ignored.
TEST(TopcamRules, VisionMapSettingsSkipShortEntries) {
    std::vector<std::string> lines;
    auto const s = settingsOf(R"({
        "comp": [[1, 2, 0.5, 0.1, 0.2, 0.03], [1, 2, 3], [4, 5, 6, 7, 8, 9, 10]],
        "cam_ctrl": [
            {"exposure": 30, "gain": 60, "bias": [0.01, 0.02], "target": [3, 4, 5],
             "zone": [[0, 0], [2, 0], [2, 2], [0, 2]]},
            {"zone": [[0, 0], [2, 0], [2, 2]]},
            {"zone": [[0, 0], [2, 0], [2], [0, 2]]},
            {"bias": [0.5], "zone": [[0, 0], [2, 0], [2, 2], [0, 2]]},
            {"target": [1, 2], "zone": [[0, 0], [2, 0], [2, 2], [0, 2]]},
            {"zone": [[10, 10], [12, 10], [12, 12], [10, 12], [9, 9]]}
        ],
        "qr_calib": [0.003, -0.004],
        "only_set_expo": true})",
                              lines);
    // Two of the three comp entries survive. The seven-value one keeps its first six, so its dyaw
    // is 9 and the trailing 10 is unused. The size is asserted because the next lines index into
    // the vector.
    ASSERT_EQ(s.pose_comps.size(), 2u);
    EXPECT_DOUBLE_EQ(s.pose_comps[0].dyaw, 0.03);
    EXPECT_DOUBLE_EQ(s.pose_comps[1].x, 4.0);
    EXPECT_DOUBLE_EQ(s.pose_comps[1].dyaw, 9.0);
    // The first and last zones survive. The four between fail on three corners, a corner with one
    // coordinate, a one-value bias and a two-value target.
    ASSERT_EQ(s.cam_regions.size(), 2u);
    auto const& z = s.cam_regions[0];
    EXPECT_DOUBLE_EQ(z.exposure, 30);
    EXPECT_DOUBLE_EQ(z.gain, 60);
    EXPECT_DOUBLE_EQ(z.bias[1], 0.02);
    EXPECT_DOUBLE_EQ(z.target[0], 3);
    EXPECT_DOUBLE_EQ(z.target[2], 5);
    // The flag is written once at the top level of the JSON, yet it is read back from the region.
    EXPECT_TRUE(z.only_set_expo);
    EXPECT_TRUE(z.zone.contains(Eigen::Vector2d(1, 1)));
    EXPECT_FALSE(z.zone.contains(Eigen::Vector2d(3, 1)));
    // Missing bias and target keep zeros; exposure and gain default to 1; only the first four corners count.
    auto const& plain = s.cam_regions[1];
    EXPECT_DOUBLE_EQ(plain.exposure, 1.0);
    EXPECT_DOUBLE_EQ(plain.gain, 1.0);
    EXPECT_DOUBLE_EQ(plain.bias[1], 0.0);
    EXPECT_TRUE(plain.zone.contains(Eigen::Vector2d(11, 11)));
    EXPECT_TRUE(s.has_qr_calib);
    EXPECT_DOUBLE_EQ(s.qr_calib[1], -0.004);
    int skipped = 0;
    for (auto const& l : lines) skipped += l.find("skipped") != std::string::npos;
    // One short comp entry plus four rejected zones make five messages.
    EXPECT_EQ(skipped, 5);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Pose_comp: one pose_comp is added,1,2,0.5"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "QR_TASK: one cam cam ctrl zone is added, gain: 60, bias:0.01,0.02"),
              lines.end());
}

// Incomplete or mistyped input yields empty or partial settings instead of a failure.
TEST(TopcamRules, VisionMapSettingsEdgeFiles) {
    struct Case {
        char const* label;
        char const* json;
        size_t comps, zones;
        bool qr;
    };
    // In the last case comp is read before the number in cam_ctrl ends the reading, so one
    // compensation remains while the well-formed qr_calib after it is not taken. A single qr_calib
    // value does not set the flag either.
    Case const cases[] = {
        {"empty object", "{}", 0, 0, false},
        {"not an object", "[1, 2, 3]", 0, 0, false},
        {"one qr_calib value", R"({"qr_calib": [0.1]})", 0, 0, false},
        {"wrong type stops the reading", R"({"comp": [[1, 2, 3, 4, 5, 6]], "cam_ctrl": 5, "qr_calib": [1, 2]})", 1, 0,
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> lines;
        auto const s = settingsOf(c.json, lines);
        EXPECT_EQ(s.pose_comps.size(), c.comps);
        EXPECT_EQ(s.cam_regions.size(), c.zones);
        EXPECT_EQ(s.has_qr_calib, c.qr);
    }
}

// sleepMs measures time on the current eventloop clock, so real time passing does not end the
// sleep; stepping the clock does. It returns true when the time has elapsed and false when the
// stop flag ends it.
TEST(SdkClockSleep, WaitsForTheSteppedClockAndEndsOnStop) {
    auto clock = std::make_shared<eventloop::SteppedClock>(1000000);
    eventloop::setCurrentClock(clock);
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    std::thread sleeper([&] {
        result = sdk::sleepMs(500);
        done = true;
    });
    // This real pause lets the sleeper thread start and take its starting time before the clock
    // moves. If it began after an advance, its deadline would move along with the clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    // 499 of the 500 ms have passed, so the sleeper must still be waiting; the single step below
    // completes the time.
    clock->advance(499);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    clock->advance(1);
    sleeper.join();
    EXPECT_TRUE(result.load());

    std::atomic<bool> stop{false};
    std::thread stopped([&] { result = sdk::sleepMs(5000, &stop); });
    // The clock stands still from here on, so the flag is what lets this 5000 ms sleep end. The
    // result was true after the first sleep, so reading false below shows that the second call
    // wrote it.
    stop = true;
    stopped.join();
    EXPECT_FALSE(result.load());
    // The current clock is shared state, so it is reset for later tests, after both threads have
    // been joined and no longer use it.
    eventloop::setCurrentClock(nullptr);
}

}  // namespace
