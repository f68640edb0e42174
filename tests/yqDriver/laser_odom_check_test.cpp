// Odometry from lidar scans with a scripted matcher: first scan, jump guard, dead band, speeds in the
// robot frame, clamped prediction along the heading, IMU yaw history and its gap, point range, and a scan
// arriving while another is checked.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "yqDriver/LaserOdomCheck.h"

namespace {

using Pose = algo::orientedpoint<double, double>;

// Answers each setLaserFrame with the next scripted pose (the prediction when none is left), and records
// what it was given.
struct ScriptedMatcher : driver::LaserOdomMatcher {
    // Consumed from the front, one pose per scan. Once it is empty the matcher agrees with the
    // prediction, so a scan without a script entry can never look like a jump.
    std::deque<Pose> script;
    std::vector<Pose> predictions;
    std::vector<std::size_t> pointCounts;
    std::vector<Pose> inits;
    Pose current;
    // It runs before anything is recorded or the pose changes, so a scan held here has not yet
    // reached predictions.
    std::function<void()> during;  // runs inside setLaserFrame

    bool scanVariaty(std::vector<algo::point<double>> const&, double& spread, double) override {
        spread = 0.0;
        return true;
    }
    void setLaserFrame(std::vector<algo::point<double>> const& points, Pose const& predicted, bool,
                       std::string) override {
        if (during) during();
        predictions.push_back(predicted);
        pointCounts.push_back(points.size());
        if (script.empty()) {
            current = predicted;
        } else {
            current = script.front();
            script.pop_front();
        }
    }
    void init(std::vector<algo::point<double>> const&, Pose const& pose, Pose const&, std::string const&) override {
        // A restart is recorded here and nowhere else, which is how the tests tell a refused match
        // from an accepted one.
        inits.push_back(pose);
        current = pose;
    }
    Pose currentPose() const override { return current; }
};

struct Rig {
    // A view into the matcher that check owns, valid only as long as check lives.
    ScriptedMatcher* matcher = nullptr;
    std::vector<algo::RobotState> published;
    std::unique_ptr<driver::LaserOdomCheck> check;
    Rig() {
        auto m = std::make_unique<ScriptedMatcher>();
        // The pointer has to be taken before m is moved into the check, since m is null
        // afterwards.
        matcher = m.get();
        // The callback keeps this, so a Rig must stay where it was built. No log callback is
        // given, and the clock stands at 0.
        check = std::make_unique<driver::LaserOdomCheck>(
            std::move(m), [this](algo::RobotState const& s) { published.push_back(s); }, nullptr,
            [] { return std::int64_t(0); });
    }
    // The default point lies at 2.0 m, beyond the near limit of 1.3 passed below, so a scan
    // without explicit points still has one left after the range filter.
    bool scan(std::uint64_t t, std::vector<algo::point<double>> points = {{2.0, 0.0}}) {
        algo::LaserItem item;
        item.timestamp = t;
        item.scan = std::move(points);
        return check->onScan(item, 1.3);
    }
};

// With an empty script the matcher echoes what it is given, so the zeros published here come from
// the check's own first prediction.
TEST(LaserOdomCheck, FirstScanStartsAtZeroWithZeroSpeeds) {
    Rig rig;
    ASSERT_TRUE(rig.scan(1000));
    ASSERT_EQ(rig.published.size(), 1u);
    EXPECT_EQ(rig.matcher->predictions.at(0).x, 0.0);
    EXPECT_EQ(rig.published[0].x, 0.0);
    EXPECT_EQ(rig.published[0].vx, 0.0);
    EXPECT_EQ(rig.published[0].timestamp, 1000u);
}

// The first scan sets the track at zero, and the scripted pose is then judged against a
// prediction. The two limits act separately: 0.39 m passes on its own, so in the second case it is
// the turn of -0.25 rad that makes the jump.
TEST(LaserOdomCheck, JumpGuardTakesSmallStepsAndResetsOnLargeOnes) {
    struct Case {
        char const* label;
        Pose result;
        bool jump;
    };
    std::vector<Case> const cases = {
        {"0.41 m is a jump", Pose(0.41, 0.0, 0.0), true},
        {"0.39 m and -0.25 rad is a jump", Pose(0.39, 0.0, -0.25), true},
        {"0.19 rad is taken", Pose(0.0, 0.0, 0.19), false},
        {"0.39 m is taken", Pose(0.39, 0.0, 0.0), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        rig.scan(1000);
        rig.matcher->script.push_back(c.result);
        rig.scan(2000);
        ASSERT_EQ(rig.published.size(), 2u);
        algo::RobotState const& s = rig.published[1];
        if (c.jump) {
            EXPECT_EQ(rig.matcher->inits.size(), 1u);
            // After a jump the predicted pose is published in place of the matcher's, and the
            // speeds are zero because the refused step is no measure of motion.
            EXPECT_EQ(s.x, rig.matcher->predictions[1].x);
            EXPECT_EQ(s.vx, 0.0);
            EXPECT_EQ(s.w, 0.0);
        } else {
            EXPECT_TRUE(rig.matcher->inits.empty());
            EXPECT_EQ(s.x, c.result.x);
            EXPECT_EQ(s.theta, c.result.theta);
        }
    }
}

TEST(LaserOdomCheck, SpeedsBelowTheDeadBandAreZero) {
    for (double step : {0.04, 0.06}) {
        SCOPED_TRACE(step);
        Rig rig;
        // Two poses at the origin come first, so the speed of the third scan is the step alone.
        // Scans are 1 s apart, which makes the step in metres equal to the speed: 0.04 is below
        // the band of 0.05 and becomes 0, while 0.06 is kept.
        rig.matcher->script = {Pose(0, 0, 0), Pose(0, 0, 0), Pose(step, 0, 0)};
        rig.scan(1000);
        rig.scan(2000);
        rig.scan(3000);
        ASSERT_EQ(rig.published.size(), 3u);
        EXPECT_NEAR(rig.published[2].vx, step > 0.05 ? step : 0.0, 1e-9);
        EXPECT_EQ(rig.published[2].vy, 0.0);
    }
}

// At a heading of 1.65 rad the robot faces almost along the y axis. In the odometry frame 0.3 m/s
// forward would read as about vx -0.024 and vy 0.299, so the expected vx of 0.3 holds only if the
// speed is rotated by the heading.
TEST(LaserOdomCheck, SpeedsAreGivenInTheRobotFrame) {
    Rig rig;
    // Turn in accepted steps of 0.15 rad to about 1.65 rad, then drive 0.3 m along that heading in 1 s.
    double heading = 0.0;
    std::uint64_t t = 1000;
    rig.scan(t);
    for (int i = 0; i < 11; ++i) {
        heading += 0.15;
        rig.matcher->script.push_back(Pose(0, 0, heading));
        rig.scan(t += 1000);
    }
    rig.matcher->script.push_back(Pose(0.3 * std::cos(heading), 0.3 * std::sin(heading), heading));
    rig.scan(t += 1000);
    ASSERT_EQ(rig.published.size(), 13u);
    // The turn is split into steps of 0.15 rad to stay within the jump guard; a restart on the way
    // would publish zero speeds and spoil the check.
    EXPECT_TRUE(rig.matcher->inits.empty());
    EXPECT_NEAR(rig.published.back().vx, 0.3, 1e-9) << "forward, as a wheel decoder reports it";
    EXPECT_NEAR(rig.published.back().vy, 0.0, 1e-9);
    EXPECT_NEAR(rig.published[1].w, 0.15, 1e-9);
}

// The last step covers 0.3 m from 2000 to 2500, giving 0.6 m/s. Had the time of the refused scan
// not been taken over, the same step would be spread over 1.5 s and read 0.2 m/s.
TEST(LaserOdomCheck, AJumpsTimeIsTheNextStepsStart) {
    Rig rig;
    rig.matcher->script = {Pose(0, 0, 0), Pose(1.0, 0, 0), Pose(0.3, 0, 0)};
    rig.scan(1000);
    rig.scan(2000);  // jump: restarts at the prediction (0, 0, 0), time 2000
    rig.scan(2500);
    ASSERT_EQ(rig.published.size(), 3u);
    EXPECT_EQ(rig.published[1].vx, 0.0);
    EXPECT_NEAR(rig.published[2].vx, 0.3 / 0.5, 1e-9);
}

TEST(LaserOdomCheck, APredictionTooFarIsClampedAlongTheHeading) {
    Rig rig;
    double const h = 0.15;
    double const c = std::cos(h), s = std::sin(h);
    // Steps of 0.39 m stay just inside the jump guard, so all three poses are accepted. The
    // heading of 0.15 rad gives the track both an x and a y part, which lets the test see the
    // direction of the clamp as well as its length.
    rig.matcher->script = {Pose(0, 0, h), Pose(0.39 * c, 0.39 * s, h), Pose(0.78 * c, 0.78 * s, h)};
    rig.scan(1000);
    rig.scan(1050);
    rig.scan(1100);
    // 100 ms later the scan poses extrapolate to 1.56 m and the accepted poses cannot answer: the
    // prediction lies 0.78 m ahead and is cut back to 0.1 m along the heading.
    rig.scan(1200);
    ASSERT_EQ(rig.matcher->predictions.size(), 4u);
    Pose const p = rig.matcher->predictions[3];
    // The last accepted pose is 0.78 m along the heading, and the allowed 0.1 m on top of it gives
    // 0.88.
    EXPECT_NEAR(p.x, 0.88 * c, 1e-9);
    EXPECT_NEAR(p.y, 0.88 * s, 1e-9);
}

TEST(LaserOdomCheck, ImuYawTurnsThePredictionAndAGapClearsTheHistory) {
    Rig rig;
    rig.matcher->script = {Pose(0, 0, 0), Pose(1.0, 0, 0)};
    rig.scan(1000);
    rig.scan(2000);  // a jump: the interpolators are empty again and the prediction follows the IMU
    // 90 deg/s for 100 ms: 9 degrees, negated in the history.
    for (std::int64_t t = 2000; t <= 2100; t += 10) rig.check->addImu(90.0f, t);
    // The loop gives samples at 2000, 2010 and so on to 2100, both ends included, which makes
    // eleven.
    EXPECT_EQ(rig.check->imuHistorySize(), 11u);
    rig.scan(2100);
    ASSERT_EQ(rig.matcher->predictions.size(), 3u);
    double const nine = 9.0 * std::acos(-1.0) / 180.0;
    // 90 deg/s over 0.1 s is 9 degrees, and the prediction turns by the negated history value,
    // hence the minus sign.
    EXPECT_NEAR(rig.matcher->predictions[2].theta, -nine, 1e-4);
    // A sample after a gap empties the history and is not stored itself; it only serves as the
    // start for integrating the next one.
    rig.check->addImu(90.0f, 2151);  // 51 ms after the newest
    EXPECT_EQ(rig.check->imuHistorySize(), 0u);
    rig.check->addImu(90.0f, 2161);
    EXPECT_EQ(rig.check->imuHistorySize(), 1u) << "the next sample integrates from the gap's sample";
}

TEST(LaserOdomCheck, PointsAtTheRangeLimitsAreDropped) {
    Rig rig;
    // Both limits are exclusive: 1.3 and 45.0 are dropped along with 0.5, so 1.31 and 44.9 remain.
    rig.scan(1000, {{1.3, 0.0}, {0.0, 45.0}, {1.31, 0.0}, {44.9, 0.0}, {0.5, 0.0}});
    EXPECT_EQ(rig.matcher->pointCounts.at(0), 2u);
}

TEST(LaserOdomCheck, AScanDuringACheckIsSkipped) {
    Rig rig;
    std::mutex m;
    std::condition_variable cv;
    bool inside = false;
    bool release = false;
    // Holds the first scan inside the matcher until release is set. The wait gives up the mutex,
    // which is what lets the main thread see inside and later set release.
    rig.matcher->during = [&] {
        std::unique_lock<std::mutex> lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    std::thread first([&] { rig.scan(1000); });
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers a notification sent before this wait began, as well as spurious
        // wake-ups.
        cv.wait(lock, [&] { return inside; });
    }
    // The first scan is still blocked here and is released only further down, so a check that
    // waited for its turn would hang the test.
    EXPECT_FALSE(rig.scan(1050)) << "skipped, not queued";
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    // The first thread appends to published, so it must be joined before the vector is read.
    first.join();
    EXPECT_EQ(rig.published.size(), 1u);
    rig.matcher->during = nullptr;
    // Shows that the busy state ends with the check that set it.
    EXPECT_TRUE(rig.scan(1100));
}

// Every case places one bad scan between two good ones. The count of published poses must stay at
// 1 after the bad scan and reach 2 after the last.
TEST(LaserOdomCheck, ScansWithoutPointsOrOutOfOrderAreDroppedWithALine) {
    struct Case {
        char const* label;
        std::uint64_t stamp;
        std::vector<algo::point<double>> points;
        char const* line;
    };
    // Comparisons with NaN are false, so a filter that only drops points found to be too near or
    // too far would let these through.
    double const nan = std::nan("");
    std::vector<Case> const cases = {
        {"empty scan", 2000, {}, "has no point in range"},
        {"only points that are not numbers", 2000, {{nan, 1.0}, {2.0, nan}}, "has no point in range"},
        {"stamp before the previous scan's", 900, {{2.0, 0.0}}, "is older than the previous scan 1000"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> lines;
        std::vector<algo::RobotState> published;
        auto matcher = std::make_unique<ScriptedMatcher>();
        ScriptedMatcher* const m = matcher.get();
        driver::LaserOdomCheck check(
            std::move(matcher), [&](algo::RobotState const& s) { published.push_back(s); },
            [&](common::LogLevel, std::string const& text) { lines.push_back(text); }, [] { return std::int64_t(0); });
        algo::LaserItem item;
        item.timestamp = 1000;
        item.scan = {{2.0, 0.0}};
        ASSERT_TRUE(check.onScan(item, 1.3));
        item.timestamp = c.stamp;
        item.scan = c.points;
        EXPECT_FALSE(check.onScan(item, 1.3));
        EXPECT_EQ(published.size(), 1u) << "nothing published for the dropped scan";
        EXPECT_EQ(m->predictions.size(), 1u) << "the matcher never saw it";
        bool said = false;
        for (auto const& l : lines) said = said || l.find(c.line) != std::string::npos;
        EXPECT_TRUE(said);
        // In the cases stamped 2000 this scan is earlier than the dropped one, so it passes only
        // if a dropped scan leaves the time of the previous scan at 1000.
        item.timestamp = 1100;
        item.scan = {{2.0, 0.0}};
        EXPECT_TRUE(check.onScan(item, 1.3)) << "the next good scan is checked";
        EXPECT_EQ(published.size(), 2u);
    }
}

}  // namespace
