// The localization finding its way back after it lost its match, on the test kit's site (a lidar frame
// every 90 ms, the filters driven in their owners' order by loc_driver): an odometry that slips in one
// frame, a robot carried while its lidar is blocked, and a robot taken to another room.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kit/carmen_protocol.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "loc_driver.h"
#include "recovery_drive.h"

using loctest::Pose;

namespace {

double headingDiff(double a, double b) { return std::fabs(std::remainder(a - b, 2 * M_PI)); }

// A scan thinned to every `every`-th of its returns, from the first on.
void keepEvery(std::vector<testkit::Vec2>& points, size_t every) {
    std::vector<testkit::Vec2> few;
    for (size_t k = 0; k < points.size(); k += every) few.push_back(points[k]);
    points.swap(few);
}

// Each return of a scan moved along its beam by `offset()` metres, drawn return by return.
void offAlongBeams(std::vector<testkit::Vec2>& points, std::function<double()> const& offset) {
    for (auto& p : points) {
        double const r = std::hypot(p.x, p.y), f = (r + offset()) / r;
        p = testkit::Vec2{f * p.x, f * p.y};
    }
}

using Fault = loctest::RecoveryFault;

struct RecoveryRun {
    long back{-1};          // frames from the fault until the pose is within 0.15 m again (-1: never)
    double worst_after{0};  // largest error from 10 frames after that to the end
    int frames{0};
    // Frames whose pose was taken by a search while it was more than 0.3 m off, and of those the ones
    // whose pose weighed below the trust weight.
    int wrong_takes{0};
    int poor_wrong_takes{0};
    int gave_up{0};        // "Localization recovery gave up" lines
    long most_lookups{0};  // the most scan-point lookups one frame of the recovery search made
    int search_frames{0};  // frames on which it searched
    // Per frame from the fault on: the recovery box's half-width after the frame (0 while none is
    // active), and the map weight of the true pose on the frame's scan.
    std::vector<double> box_half;
    std::vector<double> true_weight;
    // Per frame from the fault on: the recovery search's scan-point lookups on the frame, and whether a box of it
    // started on the frame ("Localization recovery: searching").
    std::vector<long> lookups;
    std::vector<char> box_started;
    // Frames of search on which a box's walk did not go on from where the last one stopped while the box
    // stayed the same, and the most frames one box's walk took.
    int restarts{0};
    int longest_box{0};
    // Frames from the fault on that the motion check refused, and the lowest weight of the reference such a frame
    // kept (1 while none was refused).
    int refusals{0};
    double lowest_refused_weight{1.0};
};

// What the lidar returns at drive frame i, changed in place (returns in the robot frame).
using ScanChange = std::function<void(size_t i, std::vector<testkit::Vec2>& points)>;
// What the owner calls on the filter before drive frame i is stepped.
using BetweenFrames = std::function<void(size_t i, sdk::algo::MonteCarloLocalization& mcl)>;

// The hall loop of the synthetic drives, with odometry of 1 % scale error and a little noise.
RecoveryRun runFault(Fault const& f, std::vector<testkit::Pose2> const& loop, ScanChange const& change = {},
                     BetweenFrames const& between = {}) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    loctest::RecoveryDrive const drive = loctest::recoveryDrive(f, loop);
    std::vector<testkit::Pose2> const& truth = drive.truth;
    std::vector<testkit::Pose2> const& odom = drive.odom;
    testkit::LidarConfig cfg;
    cfg.seed = 9;
    testkit::SimLidar lidar(site, cfg);
    auto params = loctest::testParams();
    auto capture = std::make_shared<loctest::LogCapture>();
    loctest::LocDriver driver(params, grid, capture);
    driver.relocate(truth[0].x, truth[0].y, truth[0].theta, -1, -1, -1);
    RecoveryRun out;
    uint64_t stamp = 1000000;
    int takes = driver.mcl.blind_recoveries_ + driver.mcl.recoveries_;
    long box_walked = 0;  // offsets of the current box walked after the last frame of search
    double box_half = 0.0, box_half_angle = 0.0;
    int box_frames = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        if (i == f.at) stamp += 90 * f.blocked;  // the blocked frames bring no scan
        stamp += 90;
        std::vector<testkit::Vec2> points = lidar.scan(truth[i], stamp).points_robot;
        if (change) change(i, points);
        if (between) between(i, driver.mcl);
        int const refusals = driver.mcl.motion_refusals_;
        auto const r = driver.step(stamp, Pose(odom[i].x, odom[i].y, odom[i].theta),
                                   testkit::toPoints<sdk::algo::point<double>>(points));
        double const e = std::hypot(r.pose.x - truth[i].x, r.pose.y - truth[i].y);
        int const now = driver.mcl.blind_recoveries_ + driver.mcl.recoveries_;
        if (now != takes && e > 0.3) {
            ++out.wrong_takes;
            if (driver.mcl.cur_frame_.weight < params.trust_weight_global) ++out.poor_wrong_takes;
        }
        takes = now;
        long const frame_lookups = driver.mcl.recovery_frame_lookups_;
        bool const box_started = capture->count("Localization recovery: searching") > 0;
        if (driver.mcl.recovery_frame_lookups_ > 0) {
            out.most_lookups = std::max(out.most_lookups, driver.mcl.recovery_frame_lookups_);
            ++out.search_frames;
            driver.mcl.recovery_frame_lookups_ = 0;
            bool const same_box = driver.mcl.recovery_active_ && box_walked > 0 &&
                                  driver.mcl.recovery_half_ == box_half &&
                                  driver.mcl.recovery_half_angle_ == box_half_angle;
            // A new round of a box starts at offset 0; within a round every frame of search walks on.
            if (same_box && driver.mcl.recovery_next_ > 0 && driver.mcl.recovery_next_ <= box_walked) ++out.restarts;
            box_frames = same_box ? box_frames + 1 : 1;
            out.longest_box = std::max(out.longest_box, box_frames);
            box_walked = driver.mcl.recovery_next_;
            box_half = driver.mcl.recovery_half_;
            box_half_angle = driver.mcl.recovery_half_angle_;
        }
        out.gave_up += capture->count("Localization recovery gave up");
        capture->lines.clear();
        if (i < f.at) continue;
        ++out.frames;
        if (driver.mcl.motion_refusals_ != refusals) {
            ++out.refusals;
            out.lowest_refused_weight = std::min(out.lowest_refused_weight, driver.mcl.cur_frame_.weight);
        }
        out.box_half.push_back(driver.mcl.recovery_active_ ? driver.mcl.recovery_half_ : 0.0);
        out.lookups.push_back(frame_lookups);
        out.box_started.push_back(box_started);
        out.true_weight.push_back(driver.mcl.ComputePoseWeight(Pose(truth[i].x, truth[i].y, truth[i].theta)));
        if (out.back < 0 && e < 0.15 && headingDiff(r.pose.theta, truth[i].theta) < 0.05)
            out.back = static_cast<long>(i - f.at);
        else if (out.back >= 0 && static_cast<long>(i - f.at) > out.back + 10)
            out.worst_after = std::max(out.worst_after, e);
    }
    return out;
}

// The search's work is spread over frames so that none holds the cycle past its period: no frame looks
// up more than the frame's share of scan points and the refinement's (counted, not timed).
void expectSearchSpreadOverFrames(RecoveryRun const& r) {
    using Mcl = sdk::algo::MonteCarloLocalization;
    std::printf("  %d frames of search, at most %ld scan-point lookups in one, at most %d frames on one box\n",
                r.search_frames, r.most_lookups, r.longest_box);
    EXPECT_LE(r.most_lookups, Mcl::kRecoveryLookups + Mcl::kRecoveryRefineLookups);
    // A box spread over frames goes on where the last frame stopped.
    EXPECT_EQ(r.restarts, 0);
}

}  // namespace

// A wheel slip the odometry reports as 2 m and 30 degrees in one frame, and a robot carried 5 m along
// its way while its lidar is blocked for 20 frames: the filter finds its pose again and keeps it.
TEST(LocalizationRecovery, FindsThePoseAgainAfterASlipOrACarry) {
    struct Case {
        Fault fault;
        long within;  // frames
    };
    Fault const slip = loctest::recoverySlip();
    Fault const carry = loctest::recoveryCarry();
    // Measured: the slip is taken up in its own frame (the laser odometry reads it as a jump of the
    // odometry); the carried robot's pose is found 35 frames after its lidar is back, by the search
    // growing to +-8 m and +-163 degrees (it was set down round a corner, 90 degrees off) over 18 frames
    // of at most 3 million lookups each (24 frames when a frame weighed 60,000 poses, up to 7.8 million); with the
    // block bounds and 2 million lookups a frame, 38 frames after, over 21 frames of search (44 without the bounds).
    for (Case const& c : {Case{slip, 5}, Case{carry, 40}}) {
        SCOPED_TRACE(c.fault.label);
        RecoveryRun const r = runFault(c.fault, loctest::recoveryHallLoop());
        std::printf("%s: back within 0.15 m after %ld frames, worst error after that %.3f m, %d wrong takes\n",
                    c.fault.label.c_str(), r.back, r.worst_after, r.wrong_takes);
        ASSERT_GE(r.back, 0) << "never found its pose again";
        EXPECT_LE(r.back, c.within);
        EXPECT_LT(r.worst_after, 0.3);
        EXPECT_EQ(r.wrong_takes, 0);
        expectSearchSpreadOverFrames(r);
        // The carried robot's boxes are too big for one frame's share: they take several, and a search
        // that started each frame again would never finish one.
        if (c.fault.carried > 0) {
            EXPECT_GE(r.longest_box, 2);
        }
    }
}

// A wheel that slips a few decimetres in one frame: the frame's reference is the wheels' pose, so the map's fit at the
// true pose is refused. The wrong pose still weighs what the map counts as placing it (0.7 along the hall's walls,
// above the trust weight; 0.24 to 0.29 across the hall, above half of it) against the true pose's 1.0, so no search
// beyond a step's box runs, and each later frame's reference is the last one moved by the wheels: the fit was refused
// again and again. The next frames decide: within the wheels' noise over the drive since the map last placed the pose,
// the fit they keep finding is taken, and the filter is back within 16 frames (the hall's first leg, 18 m).
TEST(LocalizationRecovery, ASlipsWrongPoseTheMapStillPlacesIsTakenBackByTheNextFrames) {
    std::vector<testkit::Pose2> const first_leg = testkit::driveThrough({{2, 2}, {20, 2}}, 0.09, 0.1);
    struct Case {
        double along, across;  // m the odometry slips in one frame
    };
    for (Case const& c : {Case{0.3, 0.0}, Case{0.4, 0.0}, Case{0.5, 0.0}, Case{0.0, 0.3}, Case{0.0, 0.5}}) {
        Fault const slip = loctest::recoveryShortSlip(c.along, c.across);
        SCOPED_TRACE(slip.label);
        RecoveryRun const r = runFault(slip, first_leg);
        std::printf(
            "%s: %d frames refused (the kept pose weighing %.2f at least), back within 0.15 m after %ld frames, worst "
            "error after that %.3f m, %d wrong takes\n",
            slip.label.c_str(), r.refusals, r.lowest_refused_weight, r.back, r.worst_after, r.wrong_takes);
        // The case: the refused frames keep a wrong pose that the map counts as placed, which starts no recovery
        // search.
        ASSERT_GE(r.refusals, 1);
        EXPECT_GE(r.lowest_refused_weight, 0.5 * loctest::testParams().trust_weight_global);
        // Measured: back after 4, 8 and 16 frames along (2, 4 and 7 refused), 6 and 14 across (3 and 7 refused).
        // While every refusal kept the reference, after 54 frames (27 refused), never on the leg's 140 frames after
        // the slip (69 refused; on the whole hall loop after 166), after 78 frames (36 refused), and across after 38
        // and 112 frames (19 and 54 refused; the pose kept drifting, to weigh 0.20).
        ASSERT_GE(r.back, 0) << "never back on the truth";
        EXPECT_LE(r.back, 16);
        EXPECT_LT(r.worst_after, 0.15);
        EXPECT_EQ(r.wrong_takes, 0);
    }
}

// What kept the campus lost where the scans came back after open ground: outdoors the map explains a
// scan only in part, and the recovery search found the right pose but at a weight of 0.45 to 0.6 (0.54
// with the next distinct candidate at 0.23, on one frame), under the 0.6 (0.75 in a box over 1 m) it then
// asked for. Here the robot is carried 5 m round the hall's last corner with its lidar blocked, and from
// then on every return lies off the mapped wall by a random 18 cm (standard deviation) along its beam:
// the true pose weighs 0.45 to 0.6, and the search takes it all the same, since it stands clear of
// every other candidate.
TEST(LocalizationRecovery, APoseThatTheMapExplainsOnlyInPartIsStillTaken) {
    Fault carry = loctest::recoveryCarry();
    carry.label = "carried 5 m round the last corner with the lidar blocked for 20 frames";
    carry.at = 320;
    std::mt19937 rng(5);
    std::normal_distribution<double> off(0.0, 0.18);
    auto const partly = [&carry, &rng, &off](size_t i, std::vector<testkit::Vec2>& points) {
        if (i < carry.at) return;
        offAlongBeams(points, [&rng, &off] { return off(rng); });
    };
    RecoveryRun const r = runFault(carry, loctest::recoveryHallLoop(), partly);
    ASSERT_FALSE(r.true_weight.empty());
    std::vector<double> w = r.true_weight;
    std::sort(w.begin(), w.end());
    double const median_weight = w[w.size() / 2];
    std::printf(
        "%s, returns 18 cm off the walls: true pose weighs %.2f (median), back within 0.15 m after %ld frames, "
        "worst error after that %.3f m, %d wrong takes\n",
        carry.label.c_str(), median_weight, r.back, r.worst_after, r.wrong_takes);
    // The case is the outdoor one: the true pose weighs 0.45 to 0.6.
    EXPECT_GE(median_weight, 0.45);
    EXPECT_LE(median_weight, 0.6);
    // Measured: the box of +-3.4 m takes the pose at a weight of 0.54, the next distinct candidate at
    // 0.11; back after 28 frames. Before the take rule followed the trust weight it never came back.
    ASSERT_GE(r.back, 0) << "never found its pose again";
    EXPECT_LE(r.back, 40);
    EXPECT_LT(r.worst_after, 0.3);
    EXPECT_EQ(r.wrong_takes, 0);
}

// What grew the campus's search box to the map's size: a box done on a frame of a dozen points (open
// ground) fits anywhere alike, takes nothing and grows, frame after frame. Here the lidar returns only every
// 90th beam (12 points) for 15 frames after the search has started on full scans: the box neither grows
// nor restarts meanwhile, and the search goes on from where it was once the full scans are back.
TEST(LocalizationRecovery, AFrameOfADozenPointsDoesNotGrowTheSearchBox) {
    Fault const carry = loctest::recoveryCarry();
    size_t const sparse_from = carry.at + 6, sparse_to = sparse_from + 15;
    auto const sparse = [=](size_t i, std::vector<testkit::Vec2>& points) {
        if (i >= sparse_from && i < sparse_to) keepEvery(points, 90);
    };
    RecoveryRun const r = runFault(carry, loctest::recoveryHallLoop(), sparse);
    ASSERT_GE(r.box_half.size(), sparse_to - carry.at);
    double const before = r.box_half[sparse_from - carry.at - 1];
    double most = 0.0;
    for (size_t i = sparse_from; i < sparse_to; ++i) most = std::max(most, r.box_half[i - carry.at]);
    std::printf(
        "%s, 15 frames of 12 points from frame %zu: search box +-%.2f m before them, at most +-%.2f m during "
        "them; back within 0.15 m after %ld frames, %d wrong takes\n",
        carry.label.c_str(), sparse_from - carry.at, before, most, r.back, r.wrong_takes);
    // Measured: +-1.5 m before and during them, back after 43 frames; while a box was done on a frame of a
    // dozen points and grew by 2, it grew from +-2 m to the map's size (+-19 m) during them.
    ASSERT_GT(before, 0.0) << "the search had not started before the sparse frames";
    EXPECT_LE(most, before);
    ASSERT_GE(r.back, 0) << "never found its pose again";
    EXPECT_LE(r.back, 50);
    EXPECT_EQ(r.wrong_takes, 0);
}

// The recovery box starts as wide as a tenth of the distance driven blind, which grows on as long as the filter tracks
// blind on scans the map explains in part (outdoors for tens of metres; on a site changed since its map was made, for
// as long as the robot drives there). A box grows no wider than the map and 1 m, and its step, a twentieth of its
// half-width, with it: so it starts. Here the carried robot's filter has tracked blind for 300 m or 1 km before the
// carry (added to its distance blind on the carry's third frame).
TEST(LocalizationRecovery, ASearchAfterALongBlindDriveStartsNoWiderThanTheMap) {
    // Measured: back 22 frames after the carry either way (37 without the long blind drive, 16 after 170 m, whose
    // first box is as wide as the map). With the first box +-30 m and +-100 m (steps of 1.5 and 5 m), the first took a
    // wrong place and the filter was not back in the 540 frames after the carry; the second took one and was back
    // after 154 frames.
    for (double const blind : {300.0, 1000.0}) {
        Fault const carry = loctest::recoveryCarry();
        auto const long_blind = [&carry, blind](size_t i, sdk::algo::MonteCarloLocalization& mcl) {
            if (i == carry.at + 2) mcl.blind_dist_ += blind;
        };
        RecoveryRun const r = runFault(carry, loctest::recoveryHallLoop(), {}, long_blind);
        std::printf("%s, blind %.0f m before it: back within 0.15 m after %ld frames, %d wrong takes\n",
                    carry.label.c_str(), blind, r.back, r.wrong_takes);
        ASSERT_GE(r.back, 0) << "never found its pose again";
        EXPECT_LE(r.back, 30);
        EXPECT_EQ(r.wrong_takes, 0);
        expectSearchSpreadOverFrames(r);
    }
}

// Standby follows the wheels alone and its resume tracks on from the pose standby left, so the dead reckoning that a
// recovery box corrects stays one consistent chain across it: a search under way when standby began carries on after
// the resume where it was, box and carried candidates included. Here the robot is carried 5 m round the hall's first
// corner with its lidar blocked, and the owner puts the filter in standby during the search and resumes it later while
// the robot drives on.
TEST(LocalizationRecovery, AStandbyDuringTheSearchLeavesItsProgress) {
    using Mcl = sdk::algo::MonteCarloLocalization;
    struct Case {
        size_t into, frames;  // standby this many frames into the search, for this many frames
        long within;          // frames from the carry
    };
    // Measured: back 40 and 54 frames after the carry (35 without the standby). With the search ended by the standby,
    // it started again with a box of +-1 m on the 4th frame after the resume: back after 116 frames with a wrong take
    // between (10 frames in for 10), after 62 (6 in for 30).
    for (Case const& c : {Case{10, 10, 50}, Case{6, 30, 65}}) {
        Fault const carry = loctest::recoveryCarry();
        size_t const standby = carry.at + c.into, resume = standby + c.frames;
        auto const owner = [=](size_t i, Mcl& mcl) {
            if (i == standby) mcl.SetStandby();
            if (i == resume) mcl.SetStandbyResume();
        };
        RecoveryRun const r = runFault(carry, loctest::recoveryHallLoop(), {}, owner);
        std::printf(
            "%s, standby %zu frames into the search for %zu frames: back within 0.15 m %ld frames after the "
            "carry, %d wrong takes\n",
            carry.label.c_str(), c.into, c.frames, r.back, r.wrong_takes);
        ASSERT_GT(r.box_half.size(), standby - carry.at);
        ASSERT_GT(r.box_half[standby - carry.at - 1], 0.0) << "no search ran when standby began";
        ASSERT_GE(r.back, 0) << "never found its pose again";
        EXPECT_GT(r.back, static_cast<long>(resume - carry.at)) << "found before the standby";
        EXPECT_LE(r.back, c.within);
        EXPECT_EQ(r.wrong_takes, 0);
        expectSearchSpreadOverFrames(r);
    }
}

// The search says once that it gave up ("Localization recovery gave up"), and again only after the filter tracked in
// between. Here the lidar returns only clutter that fits nowhere (each return moved to a random place within 6 m, as in
// a crowd or thick dust) for 150 frames from frame 60 of the hall loop, its true returns for the next 10 frames and
// clutter again for 150: each stretch of clutter grows the search to the map's size, and the true returns between
// take the pose back for laser-odometry tracking, which the second stretch leaves for blind tracking straight away.
TEST(LocalizationRecovery, ASearchSaysAgainThatItGaveUpAfterTheFilterTrackedInBetween) {
    using Mcl = sdk::algo::MonteCarloLocalization;
    Fault clutter;
    clutter.label = "clutter for 150 frames, true returns for 10, clutter for 150";
    clutter.at = 60;
    size_t const first_end = clutter.at + 150, second = first_end + 10, second_end = second + 150;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> within(-6.0, 6.0);
    auto const cluttered = [&](size_t i, std::vector<testkit::Vec2>& points) {
        if ((i >= clutter.at && i < first_end) || (i >= second && i < second_end))
            for (auto& p : points) p = testkit::Vec2{within(rng), within(rng)};
    };
    bool laser_odom_between = false, pose_tracking_between = false;
    auto const states = [&](size_t i, Mcl& mcl) {
        if (i <= first_end || i > second) return;  // the state after frame i - 1
        laser_odom_between = laser_odom_between || mcl.cur_state_ == Mcl::LASER_ODOM;
        pose_tracking_between = pose_tracking_between || mcl.cur_state_ == Mcl::POSE_TRACKING;
    };
    RecoveryRun const r = runFault(clutter, loctest::recoveryHallLoop(), cluttered, states);
    std::printf("%s: gave up %d times, %d wrong takes; between: laser-odometry tracking %d, pose tracking %d\n",
                clutter.label.c_str(), r.gave_up, r.wrong_takes, laser_odom_between, pose_tracking_between);
    ASSERT_TRUE(laser_odom_between) << "the true returns did not take the pose back";
    EXPECT_FALSE(pose_tracking_between);  // the case: tracking between that never passed through pose tracking
    // Measured: twice; while only pose tracking and a relocation asked for let it say so again, once.
    EXPECT_EQ(r.gave_up, 2);
    EXPECT_EQ(r.wrong_takes, 0);
    expectSearchSpreadOverFrames(r);
}

namespace {

// The hall loop's first leg with true odometry where, from frame `at` on for `frames` frames, the lidar
// keeps only every `every`-th return and sees them as from `seen_from` (relative to the true pose): a
// scan of a few dozen points that the map fits best at a pose the odometry does not support, as on open
// ground outdoors where a scan shrinks to a few dozen points.
struct MisleadingScans {
    size_t at{0};
    size_t frames{0};
    size_t every{1};
    testkit::Pose2 seen_from;
    // The site the lidar sees on every frame where it differs from the mapped one (null: the mapped one), and on
    // those frames which returns it keeps before the thinning, by where they lie on the map (all where unset).
    testkit::World const* seen{nullptr};
    std::function<bool(testkit::Vec2 const&)> kept;
    double wheels{1.0};  // what the wheels read of the motion over those frames (1: all of it)
};

struct MisleadingRun {
    double worst{0};        // the largest position error from `at` on
    int low_confidence{0};  // frames reported low in confidence
};

// `processed` is called after each frame the filter processed, with the frame's index.
MisleadingRun runMisleadingScans(
    MisleadingScans const& m, std::function<void(size_t, sdk::algo::MonteCarloLocalization&)> const& processed = {}) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    std::vector<testkit::Pose2> const truth = testkit::driveThrough({{2, 2}, {20, 2}}, 0.09, 0.1);
    testkit::LidarConfig cfg;
    cfg.seed = 9;
    testkit::SimLidar lidar(m.seen ? *m.seen : site, cfg);
    loctest::LocDriver driver(loctest::testParams(), grid);
    driver.relocate(truth[0].x, truth[0].y, truth[0].theta, -1, -1, -1);
    std::vector<testkit::Pose2> odom = truth;
    if (m.wheels != 1.0) {
        for (size_t i = m.at; i < truth.size(); ++i) {
            testkit::Pose2 step = testkit::between(truth[i - 1], truth[i]);
            if (i < m.at + m.frames) step = testkit::Pose2{m.wheels * step.x, m.wheels * step.y, step.theta};
            odom[i] = testkit::compose(odom[i - 1], step);
        }
    }
    MisleadingRun out;
    uint64_t stamp = 1000000;
    for (size_t i = 0; i < truth.size(); ++i) {
        stamp += 90;
        bool const misled = i >= m.at && i < m.at + m.frames;
        testkit::Pose2 const from = misled ? testkit::compose(truth[i], m.seen_from) : truth[i];
        std::vector<testkit::Vec2> points = lidar.scan(from, stamp).points_robot;
        if (misled && m.kept) {
            std::vector<testkit::Vec2> kept;
            for (auto const& p : points) {
                testkit::Pose2 const on_map = testkit::compose(from, testkit::Pose2{p.x, p.y, 0.0});
                if (m.kept(testkit::Vec2{on_map.x, on_map.y})) kept.push_back(p);
            }
            points.swap(kept);
        }
        if (misled) keepEvery(points, m.every);
        auto const r = driver.step(stamp, Pose(odom[i].x, odom[i].y, odom[i].theta),
                                   testkit::toPoints<sdk::algo::point<double>>(points));
        if (r.processed && processed) processed(i, driver.mcl);
        if (i < m.at) continue;
        out.worst = std::max(out.worst, std::hypot(r.pose.x - truth[i].x, r.pose.y - truth[i].y));
        if (driver.mcl.PoseLowConfidence()) ++out.low_confidence;
    }
    return out;
}

}  // namespace

// What first lost the campus: a scan of a few dozen points that the map fits best 1.2 m from where the
// odometry puts the robot. The filter's fit of it to the map is not taken: the frames keep the
// prediction, marked low in confidence, and the full scans after them take the track on.
TEST(LocalizationRecovery, AFewPointsThatFitElsewhereDoNotMoveThePose) {
    MisleadingScans m;
    m.at = 80;
    m.frames = 2;
    m.every = 20;  // about 50 of the 1081 beams' returns
    m.seen_from = testkit::Pose2{1.0, 0.6, 0.0};
    MisleadingRun const r = runMisleadingScans(m);
    std::printf("two frames of 50 points seen from 1.2 m away: worst error %.3f m, %d frames low in confidence\n",
                r.worst, r.low_confidence);
    // The odometry is true here, so the prediction holds to a few centimetres. Measured: 0.10 m at worst;
    // before the motion check the fit of the few points was taken, 0.29 m off.
    EXPECT_LT(r.worst, 0.15);
    EXPECT_GE(r.low_confidence, 1);
}

namespace {

// The hall's first leg where the corridor's opening in the hall's east wall has been shut since the map was made,
// and for 40 frames the lidar keeps every `every`-th of its returns off the east wall from 2.5 to 6.3 m north, the
// last half metre of them on the shutter, while the wheels read `wheels` of the motion over those frames: the frames'
// errors from the truth.
struct AlongTheWallRun {
    int frames{0};  // processed frames among the 40
    size_t fewest{1000}, most{0};
    int polished{0};  // of them, the frames of at least kRecoveryMinPoints points (the polish runs on those)
    double worst{0.0}, worst_along_wall{0.0};
};

AlongTheWallRun runAlongTheShutWall(size_t every, double wheels = 1.0) {
    testkit::World shut = testkit::World::testSite();
    shut.addWall({24, 5.8}, {24, 8.2});
    MisleadingScans m;
    m.at = 60;
    m.frames = 40;
    m.every = every;
    m.seen = &shut;
    m.kept = [](testkit::Vec2 const& p) { return std::fabs(p.x - 24) < 0.1 && p.y > 2.5 && p.y < 6.3; };
    m.wheels = wheels;
    std::vector<testkit::Pose2> const truth = testkit::driveThrough({{2, 2}, {20, 2}}, 0.09, 0.1);
    AlongTheWallRun out;
    runMisleadingScans(m, [&](size_t i, sdk::algo::MonteCarloLocalization& mcl) {
        if (i < m.at || i >= m.at + m.frames) return;
        ++out.frames;
        size_t const n = mcl.CurPoints().size();
        out.fewest = std::min(out.fewest, n);
        out.most = std::max(out.most, n);
        if (n >= sdk::algo::MonteCarloLocalization::kRecoveryMinPoints) ++out.polished;
        Pose const& got = mcl.cur_frame_.pose;
        out.worst = std::max(out.worst, std::hypot(got.x - truth[i].x, got.y - truth[i].y));
        out.worst_along_wall = std::max(out.worst_along_wall, std::fabs(got.y - truth[i].y));
    });
    std::printf(
        "1 return in %zu kept, the wheels reading %.2f: %d frames of %zu to %zu points along the east wall (%d "
        "polished): worst error %.3f m, %.3f m along the wall\n",
        every, wheels, out.frames, out.fewest, out.most, out.polished, out.worst, out.worst_along_wall);
    return out;
}

}  // namespace

// The polish fits a scan's points to the map's points as a whole. A few points along one wall fix nothing along it,
// and where the wall runs on past the map's end of it the fit slides them back onto the mapped part. Here every third
// return is kept (7 to 18 points once pre-processed): a sparse frame is not polished, and its pose stays where its
// prediction and its relocation put it.
TEST(LocalizationRecovery, ASparseScanAlongAWallIsNotSlidAlongItByThePolish) {
    AlongTheWallRun const r = runAlongTheShutWall(3);
    ASSERT_GE(r.frames, 10);
    ASSERT_LT(r.most, sdk::algo::MonteCarloLocalization::kRecoveryMinPoints) << "not a sparse scan";
    // Measured: 0.014 m; with the sparse frames polished the pose slid south along the wall, 0.347 m off at worst.
    EXPECT_LT(r.worst, 0.05);
}

// The same wall with every return kept: 18 to 62 points, the frames of 40 or more polished. Their points lie on one
// straight line, so each fit of them keeps its start's position along the wall and takes only the offset across it
// and the heading.
TEST(LocalizationRecovery, AScanOnOneWallIsNotSlidAlongItByThePolish) {
    AlongTheWallRun const r = runAlongTheShutWall(1);
    ASSERT_GE(r.frames, 10);
    ASSERT_GE(r.polished, 3) << "no frame was polished";
    // Measured: 0.014 m, 0.014 m along the wall. While each fit was taken whole it slid the pose south by 2 to 19 cm
    // a polished frame, which the sparse frames between kept: 0.365 m off at worst, 0.365 m along the wall.
    EXPECT_LT(r.worst_along_wall, 0.04);
    EXPECT_LT(r.worst, 0.05);
}

// The same wall with every return kept (or every third) while the wheels read 10 to 20 % wrong: the frames' predictions
// lie off across the wall, and the sparse ones among them (fewer than kRecoveryMinPoints points) are corrected by
// their relocation. Their points lie on one straight line, so its take keeps the prediction's position along the wall
// and takes only the correction across it and the heading.
TEST(LocalizationRecovery, ARelocationOnOneWallWithTheWheelsOffIsNotSlidAlongIt) {
    struct Case {
        size_t every;
        double wheels;
    };
    for (Case const c : {Case{1, 0.9}, Case{1, 0.8}, Case{1, 1.1}, Case{3, 0.9}, Case{3, 0.8}, Case{3, 1.1}}) {
        AlongTheWallRun const r = runAlongTheShutWall(c.every, c.wheels);
        ASSERT_GE(r.frames, 10);
        ASSERT_LT(r.fewest, sdk::algo::MonteCarloLocalization::kRecoveryMinPoints) << "no sparse frame";
        // Measured: 0.023, 0.028 and 0.028 m along the wall with every return kept, 0.032, 0.036 and 0.032 m with
        // every third (there the relocations' headings, a few tenths of a degree off, carry the predictions on along
        // the wall by a millimetre or two a frame). The frames kept whole are polished: where the pillars' shadows
        // break the kept returns on the wall they read as openings and the fit is taken whole (0.024, 0.026 and
        // 0.017 m while the polish kept every fit on one line to its start along it). While the relocation's take kept
        // the best's place along the line: 0.160, 0.185 and 0.229 m with every return kept, 0.032, 0.079 and 0.032 m
        // with every third.
        EXPECT_LT(r.worst_along_wall, 0.04) << "1 return in " << c.every << ", the wheels reading " << c.wheels;
    }
}

// Along one wall a few points fit any position alike, so a sparse frame's relocation keeps, of the poses between its
// best and the prediction that weigh within kSparseAlongTolerance of the best, the one nearest the prediction. Here the
// wheels read 10 % short for 40 frames on which the lidar keeps every third of its returns off the east wall ahead
// (0.5 to 5.7 m north; 8 to 27 points once pre-processed): each frame's box puts the position along the hall right
// again, and the position along the east wall, which the wheels had right, stays.
TEST(LocalizationRecovery, ASparseScansCorrectionAcrossAWallCarriesNoSlideAlongIt) {
    MisleadingScans m;
    m.at = 60;
    m.frames = 40;
    m.every = 3;
    m.kept = [](testkit::Vec2 const& p) { return std::fabs(p.x - 24) < 0.1 && p.y > 0.5 && p.y < 5.7; };
    m.wheels = 0.9;
    std::vector<testkit::Pose2> const truth = testkit::driveThrough({{2, 2}, {20, 2}}, 0.09, 0.1);
    int sparse_frames = 0;
    size_t most = 0;
    double worst = 0.0, worst_along_wall = 0.0;
    runMisleadingScans(m, [&](size_t i, sdk::algo::MonteCarloLocalization& mcl) {
        if (i < m.at || i >= m.at + m.frames) return;
        ++sparse_frames;
        most = std::max(most, mcl.CurPoints().size());
        Pose const& got = mcl.cur_frame_.pose;
        worst = std::max(worst, std::hypot(got.x - truth[i].x, got.y - truth[i].y));
        worst_along_wall = std::max(worst_along_wall, std::fabs(got.y - truth[i].y));
    });
    std::printf("%d frames of at most %zu points, the wheels 10 %% short: worst error %.3f m, %.3f m along the wall\n",
                sparse_frames, most, worst, worst_along_wall);
    ASSERT_GE(sparse_frames, 10);
    ASSERT_LT(most, sdk::algo::MonteCarloLocalization::kRecoveryMinPoints) << "not a sparse scan";
    // Measured: 0.053 m, 0.016 m along the wall. Where only the poses on the segment from the best to the prediction
    // were tried, the best's place along the wall came with the correction across it: 0.361 m along the wall at the
    // end, a few centimetres more every other frame.
    EXPECT_LT(worst_along_wall, 0.05);
    EXPECT_LT(worst, 0.1);
}

// A robot taken from the hall into the corridor while its odometry believes it drives on in the hall:
// whatever the searches take, they never take a wrong place the map explains worse than the trust
// weight.
TEST(LocalizationRecovery, ARobotTakenToAnotherRoomIsNeverRecoveredToAPoorWrongPlace) {
    Fault taken;
    taken.label = "taken to the corridor";
    taken.at = 60;
    taken.taken = testkit::Pose2{26.0, 7.0, 0.0};
    RecoveryRun const r = runFault(taken, loctest::recoveryHallLoop());
    std::printf(
        "%s: %d frames after, within 0.15 m after %ld frames, %d wrong takes (%d under the trust weight), "
        "gave up %d times\n",
        taken.label.c_str(), r.frames, r.back, r.wrong_takes, r.poor_wrong_takes, r.gave_up);
    // Measured: the recovery search grows to the map's size without taking a place, and says so; the
    // search around the prediction takes two wrong places that fit the scan better than 0.6 (the
    // corridor's walls lie along the hall's) and so above the trust weight.
    EXPECT_EQ(r.poor_wrong_takes, 0);
    // The search stops growing at the map's size and says so once per time the filter is lost: each
    // wrong take above starts a new time (the filter tracks there, then loses it again).
    EXPECT_GE(r.gave_up, 1);
    EXPECT_LE(r.gave_up, 1 + r.wrong_takes);
    // Measured: 26 frames of search, at most 3.0 million lookups in one (the slip runs none, the carry 18).
    EXPECT_GE(r.search_frames, 5);
    expectSearchSpreadOverFrames(r);
}

namespace {

// A corridor 100 m long and `width` wide along x from (0, 0), closed at both ends, with a door every 20 m
// (x = 20, 40, 60, 80) set 0.3 m into its north wall and 1 m wide: between doors its walls fix only
// the position across it and the heading, so the position along it is the odometry's until the next
// door or end wall comes within the 10 m the filter uses of a scan. With `openings` each door is a plain
// 1 m gap in both walls instead (a cross aisle with nothing in reach beyond it): a scan there sees only the
// two walls' lines, and their ends at the gap. Without `south_wall` (openings only) the corridor is one hall's wall
// with its door gaps and the two end walls: between those a scan sees the one line and its ends at the gaps.
constexpr double kCorridorLength = 100.0;
constexpr double kCorridorDoors[] = {20.0, 40.0, 60.0, 80.0};

testkit::World corridorSite(double width, bool openings = false, bool south_wall = true) {
    testkit::World w;
    if (!openings) w.addWall({0, 0}, {kCorridorLength, 0});
    w.addWall({kCorridorLength, 0}, {kCorridorLength, width});
    w.addWall({0, width}, {0, 0});
    double x = 0;
    for (double const door : kCorridorDoors) {
        w.addWall({x, width}, {door - 0.5, width});
        if (openings) {
            if (south_wall) w.addWall({x, 0}, {door - 0.5, 0});
        } else {
            w.addWall({door - 0.5, width}, {door - 0.5, width + 0.3});
            w.addWall({door - 0.5, width + 0.3}, {door + 0.5, width + 0.3});
            w.addWall({door + 0.5, width + 0.3}, {door + 0.5, width});
        }
        x = door + 0.5;
    }
    w.addWall({x, width}, {kCorridorLength, width});
    if (openings && south_wall) w.addWall({x, 0}, {kCorridorLength, 0});
    return w;
}

struct CorridorRun {
    std::vector<double> along;       // |error along the corridor| of the localization, per frame
    std::vector<double> odom_along;  // the same of the odometry (its drift since the start)
    std::vector<double> across;      // |error across it|
    std::vector<size_t> abreast;     // per door: the first frame with the robot at or past it
    size_t first{0};                 // the first frame with a pose (the one after the pose is handed over)
};

// The robot drives the corridor's length on its axis at 1 m/s, one lidar frame every 90 ms, on
// odometry whose distances read `scale` long (1 %) with a little noise.
CorridorRun runCorridor(double width, bool openings = false, double scale = 1.01, bool south_wall = true) {
    testkit::World const site = corridorSite(width, openings, south_wall);
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    std::vector<testkit::Pose2> const truth =
        testkit::driveThrough({{2, width / 2}, {kCorridorLength - 2, width / 2}}, 0.09, 0.1);
    testkit::OdometryErrors errors;
    errors.scale = scale;
    errors.sigma_dist_per_m = 0.003;
    errors.sigma_angle_per_m = 0.0005;
    std::vector<testkit::Pose2> const odom = testkit::odometryFor(truth, errors);
    testkit::LidarConfig cfg;
    cfg.seed = 11;
    testkit::SimLidar lidar(site, cfg);
    loctest::LocDriver driver(loctest::testParams(), grid);
    CorridorRun out;
    out.abreast.assign(std::size(kCorridorDoors), truth.size());
    uint64_t stamp = 1000000;
    testkit::Pose2 last_loc = truth[0], odom_at_loc = odom[0];
    for (size_t i = 0; i < truth.size(); ++i) {
        stamp += 90;
        auto const r =
            driver.step(stamp, Pose(odom[i].x, odom[i].y, odom[i].theta),
                        testkit::toPoints<sdk::algo::point<double>>(lidar.scan(truth[i], stamp).points_robot));
        // The pose is handed over after the first frame (which gives the filter its reference), for the next.
        if (i == 0) driver.relocate(truth[1].x, truth[1].y, truth[1].theta, -1, -1, -1);
        if (!driver.mcl.global_loc_done_) out.first = i + 1;
        // Between processed frames the owner reports the last pose moved by the odometry since.
        if (r.processed) {
            last_loc = testkit::Pose2{r.pose.x, r.pose.y, r.pose.theta};
            odom_at_loc = odom[i];
        }
        testkit::Pose2 const reported = testkit::reportedBetween(last_loc, odom_at_loc, odom[i]);
        out.along.push_back(std::fabs(reported.x - truth[i].x));
        out.across.push_back(std::fabs(reported.y - truth[i].y));
        // The odometry starts at the first true pose and drives along x: its x error is its drift.
        out.odom_along.push_back(std::fabs(odom[i].x - truth[i].x));
        for (size_t d = 0; d < std::size(kCorridorDoors); ++d)
            if (out.abreast[d] == truth.size() && truth[i].x >= kCorridorDoors[d]) out.abreast[d] = i;
    }
    return out;
}

// The run `r` (`label` says where) from the handed-over pose on: two frames before each gap in the walls the error
// along them is under `before`, ten frames after it under `after`.
void ExpectGapsTakeItBack(std::string const& label, CorridorRun const& r, double before, double after) {
    SCOPED_TRACE(label);
    ASSERT_LT(r.first, 3u) << "the handed-over pose was not taken";
    for (size_t d = 0; d < r.abreast.size(); ++d) {
        SCOPED_TRACE("gap at " + std::to_string(static_cast<int>(kCorridorDoors[d])) + " m");
        ASSERT_LT(r.abreast[d] + 10, r.along.size());
        size_t const at = r.abreast[d];
        std::printf(
            "%s, gap at %.0f m: along error %.3f m two frames before, %.3f m ten frames after (odometry %.3f m), "
            "%.3f m across\n",
            label.c_str(), kCorridorDoors[d], r.along[at - 2], r.along[at + 10], r.odom_along[at + 10],
            r.across[at + 10]);
        EXPECT_LT(r.along[at - 2], before);
        EXPECT_LT(r.along[at + 10], after);
    }
}

}  // namespace

// A 100 m corridor with a door every 20 m, 2.4 m wide and 1 m (a narrow aisle): between doors the position along it
// may slide with the odometry, never further, and each door takes it back.
TEST(LocalizationRecovery, ACorridorsDoorsTakeThePositionAlongItBack) {
    for (double const width : {2.4, 1.0}) {
        SCOPED_TRACE("corridor " + std::to_string(width) + " m wide");
        CorridorRun const r = runCorridor(width);
        ASSERT_FALSE(r.along.empty());
        double worst = 0, worst_odom = 0, worst_across = 0;
        size_t worst_at = r.first;
        ASSERT_LT(r.first, 3u) << "the handed-over pose was not taken";
        for (size_t i = r.first; i < r.along.size(); ++i) {
            if (r.along[i] > worst) {
                worst = r.along[i];
                worst_at = i;
            }
            worst_odom = std::max(worst_odom, r.odom_along[i]);
            worst_across = std::max(worst_across, r.across[i]);
        }
        std::printf(
            "corridor %.1f m wide: %zu frames, along it worst %.3f m (frame %zu, odometry there %.3f m), odometry's "
            "drift at most %.3f m; across it worst %.3f m\n",
            width, r.along.size(), worst, worst_at, r.odom_along[worst_at], worst_odom, worst_across);
        for (size_t d = 0; d < r.abreast.size(); ++d) {
            SCOPED_TRACE("door at " + std::to_string(static_cast<int>(kCorridorDoors[d])) + " m");
            ASSERT_LT(r.abreast[d] + 2, r.along.size());
            size_t const at = r.abreast[d];
            std::printf(
                "  door at %.0f m: along error %.3f m two frames before, %.3f m abreast, %.3f m two frames "
                "after (odometry %.3f m)\n",
                kCorridorDoors[d], r.along[at - 2], r.along[at], r.along[at + 2], r.odom_along[at + 2]);
            EXPECT_LT(r.along[at + 2], 0.10);
        }
        // Never further along than the odometry's own drift and 10 cm: where no door nor end wall lies within
        // the 10 m the filter uses, the particles' noise walks along the corridor too. Measured: at most 5.7 cm
        // beyond the odometry 2.4 m wide (x = 4.0 m, where the odometry has drifted 2.0 cm) and 8.3 cm 1 m wide
        // (x = 15.0 m, the odometry 13.0 cm), at most 16.0 and 21.8 cm along it in all (the odometry 97 cm), and
        // within 2 and 4 cm two frames past every door. While the polish took its fits' moves along the bare
        // walls (a scan on two parallel lines), 8.2 and 10.0 cm beyond the odometry (1 m wide at x = 4.3 m, the
        // odometry 2.4 cm), the pose sliding 1 to 2 cm along the corridor a polished frame.
        double excess = -1;
        size_t excess_at = r.first;
        for (size_t i = r.first; i < r.along.size(); ++i) {
            if (r.along[i] - r.odom_along[i] > excess) {
                excess = r.along[i] - r.odom_along[i];
                excess_at = i;
            }
        }
        std::printf("  most beyond the odometry's drift: %.3f m at frame %zu (%.3f against %.3f m)\n", excess,
                    excess_at, r.along[excess_at], r.odom_along[excess_at]);
        for (size_t i = r.first; i < r.along.size(); ++i) {
            if (r.along[i] > r.odom_along[i] + 0.10) {
                ADD_FAILURE() << "frame " << i << ": " << r.along[i] << " m along the corridor, odometry "
                              << r.odom_along[i];
                break;
            }
        }
        EXPECT_LT(worst, worst_odom);
        EXPECT_LT(worst, 0.30) << "lost along the corridor";
        EXPECT_LT(worst_across, 0.10);
    }
}

// The same corridor with each door a plain 1 m gap in both walls (a cross aisle with nothing in reach beyond it), on
// odometry 2 % long 1 m wide and 3 % long 2.4 m wide: between gaps a scan sees nothing but the two walls' lines, and
// as one comes near their ends, which fix the position along the corridor. Coming up to every gap the pose lies
// within 15 cm along it, and within 0.5 m past it. Measured: at most 9.9 cm two frames before a gap and 0.37 m ten
// frames after (the odometry 0.4 to 2.4 m off); while the polish kept its start's place along the lines on a scan
// with a wall's end in view, 0.71 to 1.30 m before the later gaps 1 m wide and 0.74 to 1.95 m 2.4 m wide, the pose
// drifting with the odometry from the first gap on.
TEST(LocalizationRecovery, ACorridorsPlainGapsTakeThePositionAlongItBack) {
    for (auto const& [width, scale] : {std::pair{1.0, 1.02}, std::pair{2.4, 1.03}}) {
        ExpectGapsTakeItBack("corridor " + std::to_string(width) + " m wide", runCorridor(width, true, scale), 0.15,
                             0.5);
    }
}

// One long wall with a plain 1 m gap every 20 m and nothing else within the filter's 10 m between the end walls, the
// robot driving along it 1 m and 2 m off on odometry reading 2 and 3 % long: a scan there lies on one line, and the
// wall's ends at a gap fix the position along it.
TEST(LocalizationRecovery, OneWallsPlainGapsTakeThePositionAlongItBack) {
    for (auto const& [off, scale] : {std::pair{1.0, 1.02}, std::pair{2.0, 1.03}}) {
        // Measured: at most 0.128 m two frames before a gap and 0.149 m ten frames after (the odometry 0.38 to
        // 2.37 m off there). While the one-line rule kept each fit's start along the wall, the pose drifted with the
        // odometry: 0.30 to 2.02 m two frames before, 0.33 to 2.14 m ten frames after (bar the last gap 1 m off,
        // which its end wall's view had put right).
        ExpectGapsTakeItBack("wall " + std::to_string(off) + " m off", runCorridor(2.0 * off, true, scale, false), 0.25,
                             0.25);
    }
}

namespace {

// The hall's first leg with true odometry, tracked to the first frame from the 30th on that reaches the
// filter (the one whose scan the filter then holds); `change` alters the returns from the 30th frame on.
struct TrackedFrame {
    testkit::World site = testkit::World::testSite();
    testkit::OccupancyGrid grid = testkit::renderOccupancy(site, 0.05, 1.0);
    loctest::LocDriver driver{loctest::testParams(), grid};
    Pose truth;

    explicit TrackedFrame(std::function<void(std::vector<testkit::Vec2>&)> const& change = {}) {
        std::vector<testkit::Pose2> const drive = testkit::driveThrough({{2, 2}, {20, 2}}, 0.09, 0.1);
        testkit::LidarConfig cfg;
        cfg.seed = 9;
        testkit::SimLidar lidar(site, cfg);
        driver.relocate(drive[0].x, drive[0].y, drive[0].theta, -1, -1, -1);
        uint64_t stamp = 1000000;
        for (size_t i = 0; i < drive.size(); ++i) {
            stamp += 90;
            Pose const at(drive[i].x, drive[i].y, drive[i].theta);
            std::vector<testkit::Vec2> points = lidar.scan(drive[i], stamp).points_robot;
            if (i >= 30 && change) change(points);
            bool const processed =
                driver.step(stamp, at, testkit::toPoints<sdk::algo::point<double>>(points)).processed;
            if (i >= 30 && processed) {
                truth = at;
                return;
            }
        }
        ADD_FAILURE() << "no frame reached the filter";
    }
};

// The frame's motion check from `reference`, the polish's `fit` already the frame's pose: the frame keeps the fit
// (no refusal, confident) or goes back to the `taken` pose (one refusal, low in confidence).
void ExpectMotionCheckKeeps(sdk::algo::MonteCarloLocalization& mcl, Pose const& reference, Pose const& fit,
                            Pose const& taken, bool kept_fit) {
    int const refusals = mcl.motion_refusals_;
    mcl.CheckFrameMotion(reference, Pose(0.0, 0.0, 0.0));
    Pose const& got = mcl.cur_frame_.pose;
    Pose const& want = kept_fit ? fit : taken;
    EXPECT_EQ(mcl.motion_refusals_, refusals + (kept_fit ? 0 : 1));
    EXPECT_NEAR(std::hypot(got.x - want.x, got.y - want.y), 0.0, 1e-9);
    EXPECT_EQ(mcl.PoseLowConfidence(), !kept_fit);
}

// A blind frame 3 m driven since the map last placed the pose (a relocation box of +-0.45 m), no search running and
// no pose taken on it yet, its prediction `prediction`.
// A frame at `pose`, weighed on the scan, on which no search took a pose and nothing was refused yet.
void uncheckedFrameAt(sdk::algo::MonteCarloLocalization& mcl, Pose const& pose) {
    mcl.motion_reference_set_ = false;
    mcl.relocation_box_set_ = false;
    mcl.taken_box_half_ = 0.0;
    mcl.low_confidence_ = false;
    mcl.cur_frame_.pose = pose;
    mcl.cur_frame_.weight = mcl.ComputePoseWeight(pose);
}

void startBlindFrame(sdk::algo::MonteCarloLocalization& mcl, Pose const& prediction) {
    mcl.cur_state_ = sdk::algo::MonteCarloLocalization::BLIND_TRACKING;
    mcl.blind_dist_ = mcl.placed_dist_ = 3.0;
    mcl.recovery_active_ = false;
    uncheckedFrameAt(mcl, prediction);
}

}  // namespace

// The motion check's allowance for a blind frame: a pose the scan fits clearly better than the
// reference passes only while it lies inside the box the relocation searched on the frame; the same pose
// just outside that box, or on a frame without one, is refused and the frame keeps its reference.
TEST(LocalizationRecovery, ABlindFrameCorrectsItsPoseOnlyWithinTheSearchedBox) {
    TrackedFrame frame;
    sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
    Pose const right = frame.truth;
    Pose const reference(right.x, right.y + 0.5, right.theta);  // dead reckoning half a metre off
    double const w_right = mcl.ComputePoseWeight(right), w_reference = mcl.ComputePoseWeight(reference);
    std::printf("true pose weighs %.2f, the reference 0.5 m off %.2f\n", w_right, w_reference);
    ASSERT_TRUE(mcl.LocalMatchTaken(w_right, w_reference, 0.5)) << "the case needs a local match";
    struct Case {
        char const* label;
        bool box_set;
        double box_half;
        bool taken;
    };
    for (Case const& c : {Case{"inside the box", true, 0.6, true}, Case{"outside the box", true, 0.45, false},
                          Case{"no box searched", false, 0.6, false}}) {
        SCOPED_TRACE(c.label);
        mcl.cur_state_ = sdk::algo::MonteCarloLocalization::BLIND_TRACKING;
        mcl.motion_reference_set_ = false;
        mcl.relocation_box_set_ = c.box_set;
        mcl.relocation_center_ = reference;
        mcl.relocation_box_half_ = c.box_half;
        mcl.cur_frame_.pose = right;
        mcl.cur_frame_.weight = w_right;
        int const refusals = mcl.motion_refusals_;
        mcl.CheckFrameMotion(reference, Pose(0.0, 0.0, 0.0));
        Pose const& kept = mcl.cur_frame_.pose;
        Pose const& want = c.taken ? right : reference;
        EXPECT_EQ(mcl.motion_refusals_, refusals + (c.taken ? 0 : 1));
        EXPECT_NEAR(std::hypot(kept.x - want.x, kept.y - want.y), 0.0, 1e-9);
    }
}

// The box that bounds a blind frame's local match in the motion check is the one the relocation walked: round on a
// scan of fewer than 40 points, square on a richer one. The true pose lies 0.3 m from the reference across the hall,
// and in the corner cases 0.3 m along it too: inside the square of half-width 0.35 m there, outside its circle.
TEST(LocalizationRecovery, ASparseScansLocalMatchIsBoundedByTheRoundBoxItWasSearchedIn) {
    struct Case {
        char const* label;
        size_t every;  // the scan keeps every `every`-th return
        double along;  // the true pose's offset from the reference along the hall (0.3 m across it)
        bool taken;
    };
    for (Case const& c : {Case{"a sparse scan inside the circle", 60, 0.0, true},
                          Case{"a sparse scan in the square's corner", 60, 0.3, false},
                          Case{"a full scan in the square's corner", 1, 0.3, true}}) {
        SCOPED_TRACE(c.label);
        TrackedFrame frame([&c](std::vector<testkit::Vec2>& points) { keepEvery(points, c.every); });
        sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
        Pose const right = frame.truth;
        Pose const reference(right.x - c.along, right.y - 0.3, right.theta);
        double const w_right = mcl.ComputePoseWeight(right), w_reference = mcl.ComputePoseWeight(reference);
        std::printf("%s: %zu points, the true pose weighs %.2f, the reference %.2f\n", c.label, mcl.CurPoints().size(),
                    w_right, w_reference);
        ASSERT_TRUE(mcl.LocalMatchTaken(w_right, w_reference, std::hypot(c.along, 0.3)))
            << "the case needs a local match";
        mcl.cur_state_ = sdk::algo::MonteCarloLocalization::BLIND_TRACKING;
        mcl.motion_reference_set_ = false;
        mcl.relocation_box_set_ = true;
        mcl.relocation_center_ = reference;
        mcl.relocation_box_half_ = 0.35;
        mcl.cur_frame_.pose = right;
        mcl.cur_frame_.weight = w_right;
        ExpectMotionCheckKeeps(mcl, reference, right, reference, c.taken);
    }
}

// A blind frame whose scan the map explains only in part (every return a random 18 cm off along its
// beam): the relocation's best pose weighs under what it takes for good, yet clearly beats a prediction
// 0.2 m off, so it becomes the frame's pose while the state and particles stay; not while the recovery
// search runs, nor with the polish off.
TEST(LocalizationRecovery, ABlindFrameTakesTheBoxsBestAsItsLocalMatch) {
    std::mt19937 rng(5);
    std::normal_distribution<double> off(0.0, 0.18);
    TrackedFrame frame(
        [&rng, &off](std::vector<testkit::Vec2>& points) { offAlongBeams(points, [&rng, &off] { return off(rng); }); });
    sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
    Pose const right = frame.truth;
    Pose const prediction(right.x, right.y + 0.2, right.theta);
    std::printf("true pose weighs %.2f, the prediction 0.2 m off %.2f\n", mcl.ComputePoseWeight(right),
                mcl.ComputePoseWeight(prediction));
    struct Case {
        char const* label;
        bool polish;
        bool searching;
        bool taken;
    };
    for (Case const& c : {Case{"blind frame", true, false, true}, Case{"recovery search running", true, true, false},
                          Case{"polish off", false, false, false}}) {
        SCOPED_TRACE(c.label);
        mcl.cur_state_ = sdk::algo::MonteCarloLocalization::BLIND_TRACKING;
        mcl.blind_dist_ = 1.0;  // a box of +-0.25 m
        mcl.map_polish_ = c.polish;
        mcl.recovery_active_ = c.searching;
        mcl.motion_reference_set_ = false;
        mcl.cur_frame_.pose = prediction;
        mcl.cur_frame_.weight = mcl.ComputePoseWeight(prediction);
        int const matches = mcl.local_matches_;
        EXPECT_FALSE(mcl.RelocateAroundPrediction()) << "a pose to leave the particles for";
        Pose const& got = mcl.cur_frame_.pose;
        EXPECT_EQ(mcl.local_matches_, matches + (c.taken ? 1 : 0));
        EXPECT_EQ(mcl.cur_state_, sdk::algo::MonteCarloLocalization::BLIND_TRACKING);
        EXPECT_FALSE(mcl.motion_reference_set_);
        if (c.taken)
            EXPECT_LT(std::hypot(got.x - right.x, got.y - right.y), 0.1);
        else
            EXPECT_NEAR(std::hypot(got.x - prediction.x, got.y - prediction.y), 0.0, 1e-9);
    }
}

// The motion check's allowance around a pose a search took on the frame: the polish fits that pose to the map
// points, and its fit is taken as far as the search left the position open. A relocation that kept the
// prediction's position along a corridor leaves it as open as the prediction (its box's half-width); the
// recovery search's grid leaves a step of it; a relocation matched both ways leaves only the usual floor. On an
// outdoor log the polish's fit of such takes lay 2 to 15 cm from the truth while the taken pose lay 15 to 54 cm
// off, and a refusal kept the frame there.
TEST(LocalizationRecovery, AFitFromATakenPoseIsTakenAsFarAsTheSearchLeftItOpen) {
    TrackedFrame frame;
    sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
    using Mcl = sdk::algo::MonteCarloLocalization;
    Pose const right = frame.truth;
    Pose const taken(right.x + 0.3, right.y, right.theta);  // the search's pose 0.3 m along the way
    struct Case {
        char const* label;
        double unfixed;  // m the search left open
        bool kept_fit;   // the fit (the true pose) is the frame's pose
    };
    for (Case const& c :
         {Case{"recovery box on a grid 0.4 m apart", 0.4, true},
          Case{"relocation across a corridor only, box +-0.35 m", 0.35, true},
          Case{"relocation matched both ways", 0.0, false}, Case{"recovery box on a grid 0.1 m apart", 0.1, false}}) {
        SCOPED_TRACE(c.label);
        mcl.cur_state_ = Mcl::LASER_ODOM;
        mcl.relocation_box_set_ = false;
        mcl.low_confidence_ = false;
        mcl.SetMotionReference(taken, c.unfixed);
        mcl.cur_frame_.pose = right;
        mcl.cur_frame_.weight = mcl.ComputePoseWeight(right);
        ExpectMotionCheckKeeps(mcl, taken, right, taken, c.kept_fit);
    }
}

// A recovery box weighs its offsets on a quarter of the scan's points at most and refines only near its best few, so
// on a sparse scan the pose it takes may lie well off the fit of the whole scan (outdoors, on 42 points, the box's
// pose lay 0.55 to 0.7 m from a polished fit 3 cm from the true pose, weighing 0.79 against 0.50 to 0.58, and the
// frame kept the box's pose). A fit that weighs more than the taken pose and lies within the box's half-width of it
// is the frame's pose; one beyond the box, one that weighs less, or one that turns past the floor is refused.
TEST(LocalizationRecovery, AFitOfARecoveryBoxBetterThanItsTakenPoseIsTaken) {
    TrackedFrame frame;
    sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
    using Mcl = sdk::algo::MonteCarloLocalization;
    Pose const right = frame.truth;
    double const right_weight = mcl.ComputePoseWeight(right);
    struct Case {
        char const* label;
        double off;           // m from the true pose to the taken one, along the way
        double turn_deg;      // the fit's heading against the taken pose's
        double box_half;      // of the box the pose was taken from (m)
        double taken_weight;  // the taken pose's weight on the box's points, against the fit's
        bool kept_fit;
    };
    for (Case const& c : {Case{"0.6 m off in a box of +-1.5 m", 0.6, 0.0, 1.5, 0.5, true},
                          Case{"0.6 m off in a box of +-0.5 m", 0.6, 0.0, 0.5, 0.5, false},
                          Case{"the fit weighs less than the taken pose", 0.6, 0.0, 1.5, right_weight + 0.05, false},
                          Case{"the fit turns 10 degrees", 0.6, 10.0, 1.5, 0.5, false}}) {
        SCOPED_TRACE(c.label);
        Pose const taken(right.x + c.off, right.y, right.theta - c.turn_deg * M_PI / 180);
        mcl.cur_state_ = Mcl::BLIND_TRACKING;
        mcl.motion_reference_set_ = false;
        mcl.relocation_box_set_ = false;
        mcl.low_confidence_ = false;
        mcl.cur_frame_.pose = taken;
        mcl.cur_frame_.weight = 0.0;
        ASSERT_TRUE(mcl.TakeRecoveryCandidate({{c.taken_weight, taken}}, false, 0.1, c.box_half, "test"));
        mcl.cur_frame_.pose = right;  // the polish's fit from the taken pose
        mcl.cur_frame_.weight = right_weight;
        ExpectMotionCheckKeeps(mcl, taken, right, taken, c.kept_fit);
    }
}

namespace {

// The relocation around `prediction` on a blind frame of mcl's current points, with the pooled bounds drawn from
// (map, trust): whether it took a pose, and the frame's pose and weight after it.
struct Relocated {
    bool taken;
    Pose pose;
    double weight;
};
Relocated relocateWithBounds(sdk::algo::MonteCarloLocalization& mcl, sdk::algo::GridMapProb const& map,
                             sdk::algo::GridMapTrust const& trust, Pose const& prediction) {
    mcl.likelihood_bounds_.build(map, trust);
    startBlindFrame(mcl, prediction);
    bool const taken = mcl.RelocateAroundPrediction();
    return Relocated{taken, mcl.cur_frame_.pose, mcl.cur_frame_.weight};
}

// The same relocation to the bit.
void expectSameRelocation(Relocated const& got, Relocated const& want) {
    EXPECT_EQ(got.taken, want.taken);
    EXPECT_EQ(got.pose.x, want.pose.x);
    EXPECT_EQ(got.pose.y, want.pose.y);
    EXPECT_EQ(got.pose.theta, want.pose.theta);
    EXPECT_EQ(got.weight, want.weight);
}

}  // namespace

// The relocation around a prediction passes over the poses whose block of positions the pooled cell weights bound
// below the best weight found so far: it takes what it takes when it weighs every pose of its box (here with the
// bounds drawn from a grid as large whose every cell weighs the most, which put no pose below anything), on a rich
// scan and on a sparse one (a round box of twice as many headings), predictions off along and across the way and
// turned either way.
TEST(LocalizationRecovery, TheRelocationTakesThePoseOfAWalkWeighingEveryPose) {
    TrackedFrame frame;
    sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
    using Mcl = sdk::algo::MonteCarloLocalization;
    Pose const right = frame.truth;
    std::vector<sdk::algo::point<double>> const rich = mcl.cur_points_;
    std::vector<sdk::algo::point<double>> sparse;
    for (size_t i = 0; i < rich.size() && sparse.size() < 30; i += rich.size() / 30) sparse.push_back(rich[i]);
    ASSERT_LT(sparse.size(), Mcl::kRecoveryMinPoints);
    sdk::algo::GridMapProb heavy = mcl.map_prob_;
    for (auto& row : heavy.cells) std::fill(row.begin(), row.end(), uint8_t{255});
    sdk::algo::GridMapTrust heavy_trust;
    heavy_trust.cells.assign(heavy.cells.size(), std::vector<uint8_t>(static_cast<size_t>(heavy.width), 255));
    struct Case {
        char const* label;
        double dx, dy, turn_deg;  // the prediction against the true pose
        bool sparse;
    };
    int moved = 0;
    for (Case const& c : {Case{"0.3 m behind, 0.1 m aside", -0.3, 0.1, 0.0, false},
                          Case{"0.25 m aside, turned 2 degrees", 0.05, -0.25, 2.0, false},
                          Case{"0.2 m ahead, turned -3 degrees", 0.2, 0.15, -3.0, false},
                          Case{"sparse scan, 0.3 m ahead", 0.3, -0.05, 0.0, true},
                          Case{"sparse scan, 0.2 m aside, turned -2 degrees", -0.1, 0.2, -2.0, true}}) {
        SCOPED_TRACE(c.label);
        Pose const prediction(right.x + c.dx, right.y + c.dy, right.theta + c.turn_deg * M_PI / 180);
        mcl.cur_points_ = c.sparse ? sparse : rich;
        Relocated const every = relocateWithBounds(mcl, heavy, heavy_trust, prediction);
        Relocated const passed = relocateWithBounds(mcl, mcl.map_prob_, mcl.map_trust_, prediction);
        expectSameRelocation(passed, every);
        Pose const& want = every.pose;
        double const off = std::hypot(want.x - prediction.x, want.y - prediction.y);
        std::printf("%s: the relocation moved the pose %.3f m (%s), %.3f m from the true pose\n", c.label, off,
                    every.taken ? "taken" : "not taken", std::hypot(want.x - right.x, want.y - right.y));
        moved += off > 0.05 ? 1 : 0;
    }
    EXPECT_GE(moved, 4);  // the poses compared are the walk's, not the predictions kept
    mcl.likelihood_bounds_.build(mcl.map_prob_, mcl.map_trust_);
}

// Where poses weigh alike the walk takes the first of them in its order, and a heading whose bound only equals the
// best weight so far may hold that one: it is weighed, not passed over. Here every cell weighs the most but for a
// band of rows that the prediction's scan reaches into, so every pose of the box clear of the band weighs the
// most, as its heading's bound does; the relocation takes what it takes when it weighs every pose of its box.
TEST(LocalizationRecovery, OfPosesThatWeighAlikeTheRelocationTakesThatOfAWalkWeighingEveryPose) {
    TrackedFrame frame;
    sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
    Pose const right = frame.truth;
    sdk::algo::GridMapProb banded = mcl.map_prob_;
    sdk::algo::GridMapTrust even = mcl.map_trust_;
    for (auto& row : banded.cells) std::fill(row.begin(), row.end(), uint8_t{255});
    for (auto& row : even.cells) std::fill(row.begin(), row.end(), uint8_t{100});
    // The scan's points within 4 m (a turn by one of the box's headings moves them by a few centimetres); the band
    // is the rows up to 1 past their lowest row at the prediction (the lower wall, which then weighs nothing).
    std::vector<sdk::algo::point<double>> near;
    for (auto const& p : mcl.cur_points_)
        if (std::hypot(p.x, p.y) < 4.0) near.push_back(p);
    ASSERT_GE(near.size(), sdk::algo::MonteCarloLocalization::kRecoveryMinPoints);
    mcl.cur_points_ = near;
    long lowest = banded.height;
    for (auto const& p : mcl.cur_points_) {
        double const wy = right.y + std::sin(right.theta) * p.x + std::cos(right.theta) * p.y;
        lowest = std::min(lowest, static_cast<long>(std::floor((wy - banded.origin.y) / banded.resolution)));
    }
    ASSERT_GT(lowest, 0);
    for (long r = 0; r <= lowest + 1 && r < banded.height; ++r)
        std::fill(banded.cells[static_cast<size_t>(r)].begin(), banded.cells[static_cast<size_t>(r)].end(), uint8_t{0});
    sdk::algo::GridMapProb heavy = banded;
    for (auto& row : heavy.cells) std::fill(row.begin(), row.end(), uint8_t{255});
    sdk::algo::GridMapTrust heavy_trust = even;
    for (auto& row : heavy_trust.cells) std::fill(row.begin(), row.end(), uint8_t{255});
    mcl.map_prob_ = banded;
    mcl.map_trust_ = even;
    mcl.cell_weight_max_ = 1.0;
    double const most = mcl.ComputePoseWeight(Pose(right.x, right.y + 0.3, right.theta));
    double const at_prediction = mcl.ComputePoseWeight(right);
    ASSERT_LT(at_prediction, most);
    Relocated const every = relocateWithBounds(mcl, heavy, heavy_trust, right);
    Relocated const passed = relocateWithBounds(mcl, banded, even, right);
    Pose const& want = every.pose;
    Pose const& got = passed.pose;
    std::printf(
        "the prediction weighs %.4f, a pose clear of the band %.4f; taken (%.4f, %.4f, %.4f) weighing %.4f, "
        "against (%.4f, %.4f, %.4f) weighing %.4f weighing every pose\n",
        at_prediction, most, got.x - right.x, got.y - right.y, got.theta - right.theta, passed.weight, want.x - right.x,
        want.y - right.y, want.theta - right.theta, every.weight);
    expectSameRelocation(passed, every);
    // The first of the equal weights in the walk's order lies at a heading the walk reaches after the best weight
    // is already the most: the tie decided.
    EXPECT_LT(want.theta, right.theta - 0.05);
}

// The relocation around a blind frame's prediction takes the pose it matched both ways; the polish's fit from there
// that weighs more and lies within the relocation's box of it is the frame's pose (the box is weighed on a grid a
// sixth of its half-width apart, on every second scan point); one beyond the box or weighing less is refused.
TEST(LocalizationRecovery, AFitOfARelocationBetterThanItsTakenPoseIsTaken) {
    TrackedFrame frame;
    sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
    using Mcl = sdk::algo::MonteCarloLocalization;
    Pose const right = frame.truth;
    struct Case {
        char const* label;
        double fit_off;   // m from the taken pose to the fit, across the way
        double fit_gain;  // the fit's weight against the taken pose's
        bool kept_fit;
    };
    for (Case const& c : {Case{"fit 0.4 m away in a box of +-0.65 m, weighing more", 0.4, 0.02, true},
                          Case{"fit 0.8 m away, beyond the box", 0.8, 0.02, false},
                          Case{"fit 0.4 m away, weighing less", 0.4, -0.02, false}}) {
        SCOPED_TRACE(c.label);
        mcl.cur_state_ = Mcl::BLIND_TRACKING;
        mcl.motion_reference_set_ = false;
        mcl.taken_box_half_ = 0.0;
        mcl.relocation_box_set_ = false;
        mcl.low_confidence_ = false;
        mcl.blind_dist_ = 5.0;  // a box of +-0.65 m
        Pose const prediction(right.x + 0.3, right.y + 0.1, right.theta);
        mcl.cur_frame_.pose = prediction;
        mcl.cur_frame_.weight = mcl.ComputePoseWeight(prediction);
        ASSERT_TRUE(mcl.RelocateAroundPrediction());
        Pose const taken = mcl.cur_frame_.pose;
        ASSERT_LT(std::hypot(taken.x - right.x, taken.y - right.y), 0.05);
        Pose const fit(taken.x, taken.y + c.fit_off, taken.theta);
        double const fit_weight = mcl.cur_frame_.weight + c.fit_gain;
        mcl.cur_frame_.pose = fit;
        mcl.cur_frame_.weight = fit_weight;
        ExpectMotionCheckKeeps(mcl, prediction, fit, taken, c.kept_fit);
    }
}

// What kept the campus off for frames after a box had found its pose: a box ends on whatever frame its share of
// offsets runs out, and outdoors that frame's scan may be one the map explains poorly (the true pose 12 cm from the
// box's best weighed 0.44 there and 0.58 on the next frame; 2 cm from it, 0.22 and then 0.66), so the box took
// nothing, grew and started again. Here the robot is carried 5 m along its way with the lidar blocked, and from then
// on every other frame's returns lie a random 35 cm (standard deviation) off the walls along their beams, the others
// 10 cm: boxes that end on a poor frame leave their candidates to the next, which takes the true pose.
TEST(LocalizationRecovery, ABoxEndingOnAPoorScanLeavesItsCandidatesToTheNextFrames) {
    Fault const carry = loctest::recoveryCarry();
    std::mt19937 rng(5);
    std::normal_distribution<double> off(0.0, 1.0);
    auto const alternating = [&carry, &rng, &off](size_t i, std::vector<testkit::Vec2>& points) {
        if (i < carry.at) return;
        double const sd = i % 2 ? 0.35 : 0.10;
        offAlongBeams(points, [sd, &rng, &off] { return sd * off(rng); });
    };
    RecoveryRun const r = runFault(carry, loctest::recoveryHallLoop(), alternating);
    std::printf(
        "%s, every other frame's returns 35 cm off the walls: back within 0.15 m after %ld frames, worst error after "
        "that %.3f m, %d wrong takes, %d frames of search\n",
        carry.label.c_str(), r.back, r.worst_after, r.wrong_takes, r.search_frames);
    // Measured: back after 36 frames; while a box's candidates went with it, after 76.
    ASSERT_GE(r.back, 0) << "never found its pose again";
    EXPECT_LE(r.back, 50);
    EXPECT_LT(r.worst_after, 0.3);
    EXPECT_EQ(r.wrong_takes, 0);
    expectSearchSpreadOverFrames(r);
}

// The dead reckoning's heading drifts with the distance driven, turn or no turn: on an outdoor log with steps of 2 m
// a step's heading came out 8 to 12 degrees off. The motion check allows a straight step of 2 m that much turn from
// the wheels' pose (8 degrees and three times a degree a metre), so the polish's fit that takes the drift out is the
// frame's pose; a turn beyond it is still refused.
TEST(LocalizationRecovery, AStepsHeadingDriftIsCorrectedWithinTheMotionCheck) {
    TrackedFrame frame;
    sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
    using Mcl = sdk::algo::MonteCarloLocalization;
    Pose const right = frame.truth;
    struct Case {
        double drift_deg;  // the wheels' pose turned this much from the true one
        bool taken;
    };
    for (Case const& c : {Case{11.0, true}, Case{16.0, false}}) {
        SCOPED_TRACE(std::to_string(c.drift_deg) + " degrees of drift over a step of 2 m");
        Pose const by_wheels(right.x, right.y, right.theta + c.drift_deg * M_PI / 180);
        mcl.cur_state_ = Mcl::BLIND_TRACKING;
        mcl.motion_reference_set_ = false;
        mcl.relocation_box_set_ = false;
        mcl.low_confidence_ = false;
        mcl.cur_frame_.pose = right;
        mcl.cur_frame_.weight = mcl.ComputePoseWeight(right);
        int const refusals = mcl.motion_refusals_;
        mcl.CheckFrameMotion(by_wheels, Pose(2.0, 0.0, 0.0));
        Pose const& want = c.taken ? right : by_wheels;
        EXPECT_EQ(mcl.motion_refusals_, refusals + (c.taken ? 0 : 1));
        EXPECT_NEAR(headingDiff(mcl.cur_frame_.pose.theta, want.theta), 0.0, 1e-9);
    }
}

// The same drift on a blind frame: the relocation around the prediction searches 3 degrees and three times a degree a
// metre driven blind, so a prediction 2 m on and 8 to 10 degrees off is found again (its box's heading grid is
// refined by the polish; without the polish the box keeps one degree a metre).
TEST(LocalizationRecovery, ABlindFramesRelocationSearchesTheStepsHeadingDrift) {
    struct Case {
        double drift_deg;
        double off_walls;  // sd (m) of the returns' offset along their beams
    };
    for (Case const& c : {Case{10.0, 0.0}, Case{8.0, 0.18}}) {
        std::string const label =
            std::to_string(c.drift_deg) + " degrees off, returns " + std::to_string(c.off_walls) + " m off the walls";
        SCOPED_TRACE(label);
        std::mt19937 rng(5);
        std::normal_distribution<double> off(0.0, c.off_walls > 0 ? c.off_walls : 1.0);
        TrackedFrame frame([&](std::vector<testkit::Vec2>& points) {
            if (c.off_walls <= 0) return;
            offAlongBeams(points, [&rng, &off] { return off(rng); });
        });
        sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
        Pose const right = frame.truth;
        Pose const prediction(right.x, right.y, right.theta + c.drift_deg * M_PI / 180);
        mcl.cur_state_ = sdk::algo::MonteCarloLocalization::BLIND_TRACKING;
        mcl.blind_dist_ = 2.0;
        mcl.recovery_active_ = false;
        mcl.motion_reference_set_ = false;
        mcl.cur_frame_.pose = prediction;
        mcl.cur_frame_.weight = mcl.ComputePoseWeight(prediction);
        double const half = mcl.RelocationHalfAngle();
        mcl.RelocateAroundPrediction();
        Pose const& got = mcl.cur_frame_.pose;
        double const e = std::hypot(got.x - right.x, got.y - right.y), h = headingDiff(got.theta, right.theta);
        std::printf("%s: box +-%.1f degrees, the relocation's pose %.3f m and %.2f degrees from the true pose\n",
                    label.c_str(), half * 180 / M_PI, e, h * 180 / M_PI);
        // Measured: 0.002 m and 0.00 degrees, 0.050 m and 0.17 degrees; with a box of 3 degrees and one drift (+-5
        // degrees) the pose stayed 10 degrees off, and 0.37 m and 2.9 degrees off.
        EXPECT_LT(e, 0.15);
        EXPECT_LT(h, 1.5 * M_PI / 180);
        mcl.blind_dist_ = 2.0;
        mcl.map_polish_ = false;
        EXPECT_NEAR(mcl.RelocationHalfAngle(), 5.0 * M_PI / 180, 1e-9);
    }
}

// What lost the campus on open ground: for ten frames and more its scans held 10 to 24 points, too few for the
// local match (40), so the pose was dead reckoning while the wheels' heading went 8 degrees off in one 2.2 m step
// and the position error grew by 0.3 to 0.5 m a step, to 1 to 3 m, though the true pose weighed 0.5 to 0.9 on
// those points. Here a blind frame's scan keeps every 60th return (18 points) and its prediction lies 8 degrees
// and 0.28 m off after a step of 2.2 m since the map last placed the pose, 20 m blind: the frame takes the pose
// its few points fix within the box of that step's drift, also while the recovery search runs. Returns that the
// map fits best 0.4 m across the hall from a prediction right to the centimetre move it only while that offset
// lies within the drift since the map last placed the pose.
TEST(LocalizationRecovery, ASparseScanCorrectsTheDriftSinceTheMapLastPlacedThePose) {
    enum class Ends { kTruth, kPrediction, kFit };
    struct Case {
        char const* label;
        testkit::Pose2 off;   // the prediction's offset from the true pose (robot frame)
        testkit::Pose2 seen;  // a rigid move of the scan's returns (robot frame)
        double placed;        // metres driven since the map last placed the pose
        bool searching;       // the recovery search runs
        Ends ends;            // where the frame's pose ends, within 0.1 m and 1 degree
    };
    double const deg = M_PI / 180;
    testkit::Pose2 const drift{0.2, 0.2, 8 * deg}, across{0.0, 0.4, 0.0};
    for (Case const& c : {Case{"8 degrees and 0.28 m off", drift, {}, 2.2, false, Ends::kTruth},
                          Case{"the same, the recovery search running", drift, {}, 2.2, true, Ends::kTruth},
                          Case{"a fit 0.4 m across, 0.6 m driven", {}, across, 0.6, false, Ends::kPrediction},
                          Case{"a fit 0.4 m across, 6 m driven", {}, across, 6.0, false, Ends::kFit}}) {
        SCOPED_TRACE(c.label);
        TrackedFrame frame([&c](std::vector<testkit::Vec2>& points) {
            keepEvery(points, 60);
            for (auto& p : points) {
                testkit::Pose2 const q = testkit::compose(c.seen, testkit::Pose2{p.x, p.y, 0.0});
                p = testkit::Vec2{q.x, q.y};
            }
        });
        sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
        testkit::Pose2 const truth{frame.truth.x, frame.truth.y, frame.truth.theta};
        testkit::Pose2 const p = testkit::compose(truth, c.off);
        testkit::Pose2 const fit = testkit::compose(truth, testkit::between(c.seen, testkit::Pose2{}));
        Pose const prediction(p.x, p.y, p.theta);
        mcl.cur_state_ = sdk::algo::MonteCarloLocalization::BLIND_TRACKING;
        mcl.blind_dist_ = 20.0;
        mcl.placed_dist_ = c.placed;
        mcl.recovery_active_ = c.searching;
        mcl.motion_reference_set_ = false;
        mcl.cur_frame_.pose = prediction;
        mcl.cur_frame_.weight = mcl.ComputePoseWeight(prediction);
        std::printf("%s: %zu points, the prediction weighs %.2f, the map's fit %.2f; box +-%.2f m, +-%.1f degrees\n",
                    c.label, mcl.CurPoints().size(), mcl.cur_frame_.weight,
                    mcl.ComputePoseWeight(Pose(fit.x, fit.y, fit.theta)), mcl.RelocationHalf(),
                    mcl.RelocationHalfAngle() / deg);
        mcl.RelocateAroundPrediction();
        Pose const& got = mcl.cur_frame_.pose;
        testkit::Pose2 const want = c.ends == Ends::kTruth ? truth : c.ends == Ends::kFit ? fit : p;
        double const e = std::hypot(got.x - want.x, got.y - want.y), h = headingDiff(got.theta, want.theta);
        std::printf("  the frame's pose %.3f m and %.2f degrees from where it should end\n", e, h / deg);
        EXPECT_LT(e, 0.1);
        EXPECT_LT(h, 1.0 * deg);
    }
}

// A sparse scan of the hall's south wall alone, seen by a robot turned away from the wall's direction, its
// prediction off both along the wall and across it: the relocation takes the position across the wall the points
// fix and keeps the prediction's place along it, whatever the robot's heading (the wall's direction in the robot's
// frame is not its direction on the map). Where the wall's direction was taken in the robot's frame, or the pose
// rebuilt with the part across the wall turned the other way, the pose kept a part of the search's best's place.
TEST(LocalizationRecovery, ASparseScansRelocationKeepsThePlaceAlongAWallAtAnyHeading) {
    TrackedFrame frame;
    sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
    using Mcl = sdk::algo::MonteCarloLocalization;
    testkit::LidarConfig cfg;
    cfg.seed = 9;
    testkit::SimLidar lidar(frame.site, cfg);
    double const deg = M_PI / 180;
    struct Case {
        double heading_deg;
        double along, across;  // the prediction's offset from the true pose along the wall (x) and across it (y)
    };
    for (Case const& c : {Case{-30, 0.0, 0.15}, Case{-30, 0.2, -0.12}, Case{-60, -0.15, 0.15}, Case{-60, 0.1, -0.2}}) {
        char label[96];
        std::snprintf(label, sizeof label, "heading %.0f degrees, prediction %.2f m along, %.2f m across",
                      c.heading_deg, c.along, c.across);
        SCOPED_TRACE(label);
        testkit::Pose2 const truth{6.0, 1.5, c.heading_deg * deg};
        std::vector<testkit::Vec2> points;
        for (auto const& p : lidar.scan(truth, 1000000).points_robot) {
            testkit::Pose2 const on_map = testkit::compose(truth, testkit::Pose2{p.x, p.y, 0.0});
            if (std::fabs(on_map.y) < 0.1 && on_map.x > 4.0 && on_map.x < 8.5) points.push_back(p);
        }
        keepEvery(points, points.size() / 20 + 1);
        mcl.cur_points_ = testkit::toPoints<sdk::algo::point<double>>(points);
        mcl.cur_frame_.laser_frame.merge_scan.points = mcl.cur_points_;
        ASSERT_GE(mcl.CurPoints().size(), Mcl::kSparseMatchMinPoints);
        ASSERT_LT(mcl.CurPoints().size(), Mcl::kRecoveryMinPoints) << "not a sparse scan";
        Pose const prediction(truth.x + c.along, truth.y + c.across, truth.theta);
        startBlindFrame(mcl, prediction);
        mcl.RelocateAroundPrediction();
        Pose const& got = mcl.cur_frame_.pose;
        std::printf(
            "%s: %zu points, the prediction weighs %.2f; the pose %.3f m across the wall from the true pose, "
            "%.3f m along it from the prediction, weighing %.2f\n",
            label, mcl.CurPoints().size(), mcl.ComputePoseWeight(prediction), got.y - truth.y, got.x - prediction.x,
            mcl.cur_frame_.weight);
        // Measured: 0.8 to 1.6 cm across toward the prediction, within 1 mm of its place along the wall. With the
        // wall's direction taken in the robot's frame, 6 to 31 cm along from the prediction; with the part across
        // rebuilt the other way, 0.5 to 1.5 cm across away from the prediction; with only the poses on the segment
        // from the best to the prediction tried, 13.5 to 30.4 cm along from it.
        EXPECT_LT(std::fabs(got.y - truth.y), 0.03);
        EXPECT_LT(std::fabs(got.x - prediction.x), 0.03);
        // The pose the points fix at the prediction's place along the wall weighs as the best does: the pose taken
        // lies no farther from the prediction.
        EXPECT_LT(std::hypot(got.x - prediction.x, got.y - prediction.y), std::fabs(c.across));
    }
}

namespace {

struct StaleHandoverRun {
    long back{-1};          // frames from the handover until the pose is within 5 cm and 1 degree of the truth
    double worst_after{0};  // the largest position error from 5 frames after that to the end
    double first_error{0};  // the position error on the frame that takes the handed-over pose
    int refusals{0};        // frames the motion check refused from then on
    int frames{0};          // frames from the handover on
};

// The hall loop driven in steps of `step` metres, every frame processed, on odometry `scale` long with a little
// noise; the pose is handed over for frame `stale` (at least 1) as the robot's true pose `stale` frames before it, as
// when an operator or the fleet sets a pose while the robot drives.
StaleHandoverRun runStaleHandover(double step, size_t stale, double scale) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    std::vector<testkit::Pose2> const truth = loctest::recoveryHallLoop(step);
    testkit::OdometryErrors errors;
    errors.scale = scale;
    errors.sigma_dist_per_m = scale == 1.0 ? 0.0 : 0.003;
    errors.sigma_angle_per_rad = scale == 1.0 ? 0.0 : 0.003;
    std::vector<testkit::Pose2> const odom = testkit::odometryFor(truth, errors);
    testkit::LidarConfig cfg;
    cfg.seed = 9;
    testkit::SimLidar lidar(site, cfg);
    loctest::LocDriver driver(loctest::testParams(), grid);
    size_t const at = std::max<size_t>(1, stale);
    StaleHandoverRun out;
    loctest::BackOnTrack track;
    uint64_t stamp = 1000000;
    for (size_t i = 0; i < truth.size(); ++i) {
        stamp += 90;
        if (i == at) {
            testkit::Pose2 const& given = truth[at - stale];
            driver.relocate(given.x, given.y, given.theta, -1, -1, -1);
        }
        int const refusals = driver.mcl.motion_refusals_;
        auto const r =
            driver.step(stamp, Pose(odom[i].x, odom[i].y, odom[i].theta),
                        testkit::toPoints<sdk::algo::point<double>>(lidar.scan(truth[i], stamp).points_robot));
        if (i < at) continue;
        out.refusals += driver.mcl.motion_refusals_ - refusals;
        double const e = std::hypot(r.pose.x - truth[i].x, r.pose.y - truth[i].y);
        if (i == at) out.first_error = e;
        ++out.frames;
        track.add(static_cast<long>(i - at), e < 0.05 && headingDiff(r.pose.theta, truth[i].theta) < M_PI / 180, e, 5);
    }
    out.back = track.back;
    out.worst_after = track.worst_after;
    return out;
}

}  // namespace

// A pose handed over while the robot drives is the pose of a moment before: here the robot's true pose one frame
// (or three short ones) before the frame that takes it, 0.25 to 0.3 m behind. The map fits the scans at the true pose
// on every frame after, and the filter is back within 5 cm of the truth within 3 frames and stays within 15 cm.
TEST(LocalizationRecovery, APoseHandedOverAStepStaleIsCorrectedByTheMap) {
    struct Case {
        double step;   // m between frames
        size_t stale;  // frames the handed-over pose is old
        double scale;  // of the odometry's distances
    };
    for (Case const& c : {Case{0.25, 1, 1.0}, Case{0.25, 1, 1.01}, Case{0.3, 1, 1.01}, Case{0.1, 3, 1.01}}) {
        char label[96];
        std::snprintf(label, sizeof label, "steps of %.2f m, the pose %zu frames old, odometry %.2f long", c.step,
                      c.stale, c.scale);
        SCOPED_TRACE(label);
        StaleHandoverRun const r = runStaleHandover(c.step, c.stale, c.scale);
        std::printf(
            "%s: %.3f m off on the handover, within 5 cm after %ld frames, worst %.3f m after that, "
            "%d refusals over %d frames\n",
            label, r.first_error, r.back, r.worst_after, r.refusals, r.frames);
        // Measured: back on the first frame after the handover in every case. While the motion check allowed a
        // handed-over pose only the step's own noise, steps of 0.25 m on true odometry stayed 0.25 m behind along
        // the whole first leg (84 frames refused, allowed 0.2 m: each frame's reference is the last one moved by the
        // wheels), and odometry 1 % long crept back after 16 and 26 frames; the three short steps were taken back by
        // the relocation around the prediction either way.
        ASSERT_GE(r.back, 0) << "never back on the truth";
        EXPECT_LE(r.back, 3);
        EXPECT_LT(r.worst_after, 0.15);
    }
}

// The distance driven since the map last placed the pose, which sizes a sparse scan's box, counts on across the
// frames the map does not place: a frame whose pose the motion check refused (its full scan seen from 0.5 m along
// the hall, where the kept pose still weighs 0.7), and frames of fewer than 10 points (4 to 6 here, which weigh
// about 1 anywhere). The next frame with a full scan places the pose again.
TEST(LocalizationRecovery, TheDriftSinceTheMapPlacedThePoseCountsOnWhereTheMapDoesNotPlaceIt) {
    struct Case {
        char const* label;
        MisleadingScans scans;
        int refusals;  // motion check refusals on those frames
    };
    for (Case const& c : {Case{"a refused frame", {39, 2, 1, {0.5, 0.0, 0.0}, nullptr, {}, 1.0}, 1},
                          Case{"frames of 4 to 6 points", {39, 7, 200, {}, nullptr, {}, 1.0}, 0}}) {
        SCOPED_TRACE(c.label);
        MisleadingScans const& m = c.scans;
        std::vector<testkit::Pose2> const truth = testkit::driveThrough({{2, 2}, {20, 2}}, 0.09, 0.1);
        size_t last = 0;              // the last frame the filter processed
        double driven = 0.0;          // metres between the processed frames' odometry from m.at on
        double placed_before = -1.0;  // after the last frame the filter processed before m.at
        double placed_after = -1.0;   // after the first frame it processed after them
        int refusals_before = 0, refusals = -1;
        runMisleadingScans(m, [&](size_t i, sdk::algo::MonteCarloLocalization& mcl) {
            bool const misled = i >= m.at && i < m.at + m.frames;
            if (i >= m.at) driven += std::hypot(truth[i].x - truth[last].x, truth[i].y - truth[last].y);
            last = i;
            if (i < m.at) {
                placed_before = mcl.placed_dist_;
                refusals_before = mcl.motion_refusals_;
            } else if (misled) {
                std::printf("frame %zu: %zu points, weight %.2f, %s; %.3f m since the map placed the pose\n", i,
                            mcl.CurPoints().size(), mcl.cur_frame_.weight, mcl.PoseLowConfidence() ? "refused" : "kept",
                            mcl.placed_dist_);
                EXPECT_NEAR(mcl.placed_dist_, driven, 1e-9);
                refusals = mcl.motion_refusals_ - refusals_before;
            } else if (placed_after < 0.0) {
                placed_after = mcl.placed_dist_;
            }
        });
        EXPECT_GT(driven, 0.1);
        EXPECT_EQ(refusals, c.refusals);
        EXPECT_EQ(placed_before, 0.0) << "the full scans before them place the pose";
        EXPECT_EQ(placed_after, 0.0) << "the full scans after them place the pose again";
    }
}

// The motion check after a refused frame: the map's fit at the true pose, 0.4 m from a reference along the hall that
// weighs above the trust weight, is taken when the last refused frame found it too (moved by the wheels, which stood
// here) and the drive since the map last placed the pose allows that far (0.15 m and twice 0.1 of the drive: 0.55 m
// after 2 m). It is refused after a frame that was not refused, when the last refused fit lies elsewhere, after 0.6 m
// (0.27 m allowed), 1.5 m from the reference however far the drive (at most 1.15 m allowed; the reference there
// weighs 0.66) and when it does not beat the reference by a local match's gain. A reference across the hall
// weighs under the trust weight but above half of it, which the map counts as placing the pose: its fit is taken; one
// 0.2 m along and 0.3 m across weighs under half and is left to the recovery search.
TEST(LocalizationRecovery, AFitTheRefusedFramesKeepFindingIsTakenWithinTheDriftSincePlaced) {
    TrackedFrame frame;
    sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
    using Mcl = sdk::algo::MonteCarloLocalization;
    Pose const right = frame.truth;
    double const w_right = mcl.ComputePoseWeight(right);
    Pose const along(right.x + 0.4, right.y, right.theta), across(right.x, right.y + 0.4, right.theta);
    Pose const both(right.x + 0.2, right.y + 0.3, right.theta);
    double const trust = loctest::testParams().trust_weight_global;
    std::printf(
        "the true pose weighs %.2f, 0.4 m along the hall %.2f, 0.4 m across it %.2f, 0.2 m along and 0.3 m "
        "across %.2f\n",
        w_right, mcl.ComputePoseWeight(along), mcl.ComputePoseWeight(across), mcl.ComputePoseWeight(both));
    ASSERT_GE(mcl.ComputePoseWeight(along), trust);
    ASSERT_LT(mcl.ComputePoseWeight(across), trust);
    ASSERT_GE(mcl.ComputePoseWeight(across), 0.5 * trust);
    ASSERT_LT(mcl.ComputePoseWeight(both), 0.5 * trust);
    struct Case {
        char const* label;
        Pose reference;
        bool after_refusal;
        Pose refused_fit;
        double placed;      // m driven since the map last placed the pose
        double fit_weight;  // the frame's weight of its fit (< 0: the fit's own)
        bool kept_fit;
    };
    Pose const elsewhere(right.x, right.y - 0.3, right.theta);
    Pose const far_along(right.x + 1.5, right.y, right.theta);
    for (Case const& c :
         {Case{"the fit the last refused frame found, 2 m driven", along, true, right, 2.0, -1, true},
          Case{"no refused frame before", along, false, right, 2.0, -1, false},
          Case{"the last refused fit 0.3 m away", along, true, elsewhere, 2.0, -1, false},
          Case{"0.6 m driven", along, true, right, 0.6, -1, false},
          Case{"1.5 m along after 100 m driven", far_along, true, right, 100.0, -1, false},
          Case{"no local match's gain", along, true, right, 2.0, mcl.ComputePoseWeight(along) + 0.1, false},
          Case{"a reference across the hall, under the trust weight", across, true, right, 2.0, -1, true},
          Case{"a reference under half the trust weight", both, true, right, 2.0, -1, false}}) {
        SCOPED_TRACE(c.label);
        mcl.cur_state_ = Mcl::LASER_ODOM;
        mcl.motion_reference_set_ = false;
        mcl.relocation_box_set_ = false;
        mcl.taken_box_half_ = 0.0;
        mcl.low_confidence_ = false;
        mcl.handover_unfixed_ = mcl.handover_unturned_ = 0.0;
        mcl.refused_fit_set_ = c.after_refusal;
        mcl.refused_fit_ = c.refused_fit;
        mcl.placed_dist_ = c.placed;
        mcl.cur_frame_.pose = right;
        mcl.cur_frame_.weight = c.fit_weight < 0 ? w_right : c.fit_weight;
        ExpectMotionCheckKeeps(mcl, c.reference, right, c.reference, c.kept_fit);
    }
}

// What a refused fit vouches for: only the next checked frame's fit, where the wheels took it, at its heading, with
// no search's take on that frame. The check itself records the refused fit: the frame right after takes the fit
// again (the true pose, 0.4 m from a reference along the hall that the map places). It does not after a frame it took
// in between, nor after a standby frame it never checked (the robot standing where it stood). With the wheels 0.5 m on
// since the refused frame, the fit 0.5 m ahead of the refused one is taken and the refused one itself is not. Not when
// the refused fit or the fit itself is turned 20 degrees, nor on a frame where a search took a pose.
TEST(LocalizationRecovery, ARefusedFitVouchesOnlyForTheNextFrameWhereTheWheelsTookIt) {
    TrackedFrame frame;
    sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
    using Mcl = sdk::algo::MonteCarloLocalization;
    Pose const right = frame.truth;
    Pose const along(right.x + 0.4, right.y, right.theta);
    Pose const still(0.0, 0.0, 0.0), ahead(0.5, 0.0, 0.0);
    Pose const turned(right.x, right.y, right.theta + 20.0 * M_PI / 180.0);
    // The motion check on a tracked frame 2 m driven since the map last placed the pose, its fit `fit` weighing what
    // the true pose weighs, the wheels' step `wheels`; true when the frame keeps its fit.
    auto const keeps = [&mcl, &right](Pose const& reference, Pose const& fit, Pose const& wheels) {
        mcl.cur_state_ = Mcl::LASER_ODOM;
        mcl.relocation_box_set_ = false;
        mcl.taken_box_half_ = 0.0;
        mcl.low_confidence_ = false;
        mcl.handover_unfixed_ = mcl.handover_unturned_ = 0.0;
        mcl.placed_dist_ = 2.0;
        mcl.cur_frame_.pose = fit;
        mcl.cur_frame_.weight = mcl.ComputePoseWeight(right);
        int const refusals = mcl.motion_refusals_;
        mcl.CheckFrameMotion(reference, wheels);
        return mcl.motion_refusals_ == refusals;
    };
    auto const after_refusal_of = [&mcl](Pose const& refused) {
        mcl.motion_reference_set_ = false;
        mcl.refused_fit_set_ = true;
        mcl.refused_fit_ = refused;
    };
    mcl.motion_reference_set_ = false;
    mcl.refused_fit_set_ = false;
    ASSERT_FALSE(keeps(along, right, still)) << "the first frame's fit 0.4 m off is refused";
    EXPECT_TRUE(keeps(along, right, still)) << "the frame right after a refused one takes the fit it found again";
    ASSERT_FALSE(keeps(along, right, still)) << "after a frame taken in between";
    mcl.SetStandby();
    testkit::LidarConfig cfg;
    cfg.seed = 9;
    testkit::SimLidar lidar(frame.site, cfg);
    uint64_t const stamp = frame.driver.last_stamp + 2000;
    ASSERT_TRUE(frame.driver
                    .step(stamp, right,
                          testkit::toPoints<sdk::algo::point<double>>(
                              lidar.scan(testkit::Pose2{right.x, right.y, right.theta}, stamp).points_robot))
                    .processed);
    mcl.SetStandbyResume();
    EXPECT_FALSE(keeps(along, right, still)) << "after a standby frame";

    after_refusal_of(sdk::algo::absoluteSum(right, Pose(-0.5, 0.0, 0.0)));
    EXPECT_TRUE(keeps(along, right, ahead)) << "the refused fit 0.5 m back, the wheels 0.5 m on";
    after_refusal_of(right);
    EXPECT_FALSE(keeps(along, right, ahead)) << "the refused fit on the fit, the wheels 0.5 m on";
    after_refusal_of(turned);
    EXPECT_FALSE(keeps(along, right, still)) << "the refused fit turned 20 degrees";
    after_refusal_of(turned);
    EXPECT_FALSE(keeps(along, turned, still)) << "the fit turned 20 degrees from the reference";
    after_refusal_of(right);
    mcl.SetMotionReference(along, 0.0);
    EXPECT_FALSE(keeps(along, right, still)) << "a search took a pose on the frame";
}

// What a handed-over pose may be off by is allowed until a frame's pose is taken, whichever way the check takes it:
// a pose the motion supports, the fit of a search's take, or a blind frame's local match. Each places the pose by the
// motion or the map, so the next frame's reference is no longer the handed-over pose and a fit 0.3 m beside it is
// refused; after a refused frame the reference is still the handed-over pose moved on, and the same fit is taken.
TEST(LocalizationRecovery, AHandoversAllowanceEndsWithTheFirstTakenPose) {
    TrackedFrame frame;
    sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
    using Mcl = sdk::algo::MonteCarloLocalization;
    Pose const right = frame.truth;
    double const w_right = mcl.ComputePoseWeight(right);
    enum class First { kSupported, kSearchFit, kLocalMatch, kRefused };
    struct Case {
        char const* label;
        First first;
    };
    for (Case const& c :
         {Case{"a pose the motion supports", First::kSupported}, Case{"the fit of a search's take", First::kSearchFit},
          Case{"a blind frame's local match", First::kLocalMatch}, Case{"a refused pose", First::kRefused}}) {
        SCOPED_TRACE(c.label);
        // The step of the frame that took the handed-over pose: 0.25 m.
        mcl.handover_unfixed_ = 0.25;
        mcl.handover_unturned_ = 0.0;
        mcl.cur_state_ = Mcl::LASER_ODOM;
        mcl.motion_reference_set_ = false;
        mcl.relocation_box_set_ = false;
        mcl.taken_box_half_ = 0.0;
        mcl.low_confidence_ = false;
        mcl.cur_frame_.pose = right;
        mcl.cur_frame_.weight = w_right;
        Pose reference = right;
        switch (c.first) {
            case First::kSupported:
                break;
            case First::kSearchFit:  // a relocation took a pose 0.3 m along the way; its box is +-1 m
                reference = Pose(right.x + 0.3, right.y, right.theta);
                mcl.SetMotionReference(reference, 0.0);
                mcl.taken_box_half_ = 1.0;
                mcl.taken_box_weight_ = 0.0;
                break;
            case First::kLocalMatch:  // dead reckoning 0.5 m off, inside the box the relocation searched
                reference = Pose(right.x, right.y + 0.5, right.theta);
                ASSERT_TRUE(mcl.LocalMatchTaken(w_right, mcl.ComputePoseWeight(reference), 0.5));
                mcl.cur_state_ = Mcl::BLIND_TRACKING;
                mcl.relocation_box_set_ = true;
                mcl.relocation_center_ = reference;
                mcl.relocation_box_half_ = 0.6;
                break;
            case First::kRefused:  // a fit 1 m from the wheels' pose
                reference = Pose(right.x + 1.0, right.y, right.theta);
                break;
        }
        bool const refused_first = c.first == First::kRefused;
        ExpectMotionCheckKeeps(mcl, reference, right, reference, !refused_first);
        // The next frame, the robot standing: the fit lies 0.3 m beside the wheels' pose.
        Pose const at = mcl.cur_frame_.pose;
        mcl.cur_state_ = Mcl::LASER_ODOM;
        mcl.motion_reference_set_ = false;
        mcl.relocation_box_set_ = false;
        mcl.taken_box_half_ = 0.0;
        mcl.low_confidence_ = false;
        Pose const beside(at.x, at.y + 0.3, at.theta);
        mcl.cur_frame_.pose = beside;
        mcl.cur_frame_.weight = mcl.ComputePoseWeight(beside);
        ExpectMotionCheckKeeps(mcl, at, beside, at, refused_first);
    }
}

namespace {

// Frames of the robot standing at `at`, the wheels there too, from `stamp` on, until the filter has left global
// localization with a pose (at most `frames`); true when it did.
bool standUntilPlaced(TrackedFrame& frame, Pose const& at, uint64_t stamp, int frames) {
    using Mcl = sdk::algo::MonteCarloLocalization;
    testkit::LidarConfig cfg;
    cfg.seed = 9;
    testkit::SimLidar lidar(frame.site, cfg);
    testkit::Pose2 const standing{at.x, at.y, at.theta};
    Mcl const& mcl = frame.driver.mcl;
    for (int i = 0; i < frames; ++i) {
        stamp += 90;
        frame.driver.step(stamp, at,
                          testkit::toPoints<sdk::algo::point<double>>(lidar.scan(standing, stamp).points_robot));
        if (mcl.global_loc_done_ && mcl.cur_state_ != Mcl::GLOBAL_LOCALIZATION) return true;
    }
    return false;
}

// The next frame's fit `beside`, with no step of the wheels from the frame's pose `at` and no search on the frame:
// the motion check refuses it and the frame keeps `at`.
void ExpectFitBesideRefused(sdk::algo::MonteCarloLocalization& mcl, Pose const& at, Pose const& beside) {
    uncheckedFrameAt(mcl, beside);
    ExpectMotionCheckKeeps(mcl, at, beside, at, false);
}

}  // namespace

// A relocation in a box asked for after a handover starts over from the map: once its global localization has placed
// the pose, the first tracking frame allows only its own step's noise, whatever the handover left, and a fit 0.3 m
// beside the wheels' pose is refused.
TEST(LocalizationRecovery, AHandoversAllowanceEndsWithAGlobalLocalization) {
    TrackedFrame frame;
    sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
    Pose const right = frame.truth;
    mcl.handover_unfixed_ = 0.25;  // as a handover of a 0.25 m step whose frames were all refused leaves it
    mcl.handover_unturned_ = 0.0;
    frame.driver.relocate(right.x, right.y, right.theta, 0.3, 0.3, 0.1);
    ASSERT_TRUE(standUntilPlaced(frame, right, 2000000, 50)) << "the relocation never placed the pose";
    Pose const at = mcl.cur_frame_.pose;
    ExpectFitBesideRefused(mcl, at, Pose(at.x, at.y + 0.3, at.theta));
}

// A pose handed over after frames that were not processed: the wheels' step to the frame that takes it spans them
// all (3 m here). What the pose may be off is held to the largest noise of one step, so a fit 1.2 m beside the
// handed-over pose on the next frame is refused (with the step's whole length allowed it was taken).
TEST(LocalizationRecovery, AHandoversAllowanceIsAtMostOneStepsLargestNoise) {
    TrackedFrame frame;
    sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
    Pose const far(frame.truth.x + 3.0, frame.truth.y, frame.truth.theta);
    frame.driver.relocate(far.x, far.y, far.theta, -1, -1, -1);
    ASSERT_TRUE(standUntilPlaced(frame, far, 3000000, 4)) << "the handed-over pose was never taken";
    Pose const at = mcl.cur_frame_.pose;
    ExpectFitBesideRefused(mcl, at, Pose(at.x, at.y + 1.2, at.theta));
}

// A relocation in a box asked for after an exact pose that no frame has taken yet replaces it: the filter searches
// the box and places the pose where the scan fits, not at the box's centre (0.2 m off the truth here).
TEST(LocalizationRecovery, ABoxAskedForAfterAnExactPoseReplacesIt) {
    TrackedFrame frame;
    sdk::algo::MonteCarloLocalization& mcl = frame.driver.mcl;
    Pose const right = frame.truth;
    frame.driver.relocate(right.x + 1.0, right.y, right.theta, -1, -1, -1);
    frame.driver.relocate(right.x, right.y + 0.2, right.theta, 0.4, 0.4, 0.1);
    ASSERT_TRUE(standUntilPlaced(frame, right, 2000000, 50)) << "the relocation never placed the pose";
    Pose const& got = mcl.cur_frame_.pose;
    EXPECT_LT(std::hypot(got.x - right.x, got.y - right.y), 0.1) << "placed at " << got;
}
