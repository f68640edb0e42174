// Finite but degenerate frames through the whole filter chain on the test kit's site: scans of one point, of points
// on one exact line or two, at the lidar's farthest range, beyond the map; poses at and beyond the map's edge;
// odometry that jumps a kilometre or turns a million radians; stamps that stand still or run back. None may crash the
// filter or make its pose not a number, a frame's pose may not leave the truth by more than the motion allows, and
// once good frames follow the filter is back on its track within a bounded number of frames. The geometry checks the
// polish and the relocation run on a frame's points are fed the same shapes directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "loc_driver.h"

using loctest::Pose;
using sdk::algo::point;

namespace {

using Points = std::vector<point<double>>;

bool finitePose(Pose const& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.theta); }

// What is done to drive frame i (from `at` on, `frames` frames): its scan (robot frame) and odometry, changed in
// place, and its stamp.
struct Frame {
    size_t i;
    Points scan;
    testkit::Pose2 odom;
    uint64_t stamp;
};

struct DegenerateCase {
    std::string label;
    size_t frames;                       // degenerate frames from kAt on
    std::function<void(Frame&)> change;  // applied to each of them
    // From kAt on the odometry is the changed odometry of the first degenerate frame composed with the true motion
    // since (a jump that stays); false: only the degenerate frames' odometry is changed.
    bool odometry_stays{false};
    // What the filter must do after the frames. A jump of the odometry with no turn is no odometry hop (that takes a
    // turn of 20 degrees too) and the wheels' step is the motion check's reference, so the prediction goes where the
    // odometry says: off the map the filter only has to say it is lost (kSaysLost); back at the hall's start (a
    // reset of the odometry to 0) it tracks a look-alike stretch of the same wall 6.4 m behind the truth, weighing
    // 0.52 to 0.63 and not lost, and only a finite pose is asserted (kStaysFinite).
    enum After { kBackOnTrack, kSaysLost, kStaysFinite } after{kBackOnTrack};
    // The robot's pose is handed over (relocation) at kAt instead: where, and back at the truth after the
    // degenerate frames.
    bool handover{false};
    testkit::Pose2 handed;
};

constexpr size_t kAt = 60;     // the first degenerate frame (x = 7.4 m on the hall's first leg)
constexpr size_t kAfter = 80;  // good frames after the degenerate ones

struct CaseRun {
    bool all_finite{true};
    double worst_during{0.0};  // largest position error on the degenerate frames
    double worst_turn_during{0.0};
    int processed_during{0};    // degenerate frames the filter processed
    long back{-1};              // good frames after the degenerate ones until the error is within 0.1 m (-1: never)
    double worst_once_back{0};  // largest error from 10 frames after that on
    // Processed frames from the first degenerate one on whose pose lies more than 0.3 m off the truth while the filter
    // reports it placed (not lost, weighing the trust weight at least).
    int placed_far{0};
};

CaseRun runCase(DegenerateCase const& c) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    std::vector<testkit::Pose2> const truth = testkit::driveThrough({{2, 2}, {20, 2}, {20, 7}}, 0.09, 0.1);
    testkit::OdometryErrors errors;
    errors.scale = 1.01;
    errors.sigma_dist_per_m = 0.003;
    errors.sigma_angle_per_rad = 0.003;
    std::vector<testkit::Pose2> odom = testkit::odometryFor(truth, errors);
    testkit::LidarConfig cfg;
    cfg.seed = 5;
    testkit::SimLidar lidar(site, cfg);
    loctest::LocDriver driver(loctest::testParams(), grid);
    driver.relocate(truth[0].x, truth[0].y, truth[0].theta, -1, -1, -1);
    CaseRun out;
    size_t const end = std::min(truth.size(), kAt + c.frames + kAfter);
    uint64_t stamp = 1000000;
    testkit::Pose2 jump_from, jumped;  // the odometry before the jump and where it jumped to
    for (size_t i = 0; i < end; ++i) {
        stamp += 90;
        bool const degenerate = i >= kAt && i < kAt + c.frames;
        Frame f{i, testkit::toPoints<point<double>>(lidar.scan(truth[i], stamp).points_robot), odom[i], stamp};
        if (c.handover && i == kAt) driver.relocate(c.handed.x, c.handed.y, c.handed.theta, -1, -1, -1);
        if (c.handover && i == kAt + c.frames) driver.relocate(truth[i].x, truth[i].y, truth[i].theta, -1, -1, -1);
        if (degenerate && c.change) c.change(f);
        if (c.odometry_stays && i == kAt) {
            jump_from = odom[i];
            jumped = f.odom;
        }
        if (c.odometry_stays && i > kAt) f.odom = testkit::compose(jumped, testkit::between(jump_from, odom[i]));
        stamp = f.stamp;
        auto const r = driver.step(f.stamp, Pose(f.odom.x, f.odom.y, f.odom.theta), f.scan);
        if (!finitePose(r.pose) || !finitePose(driver.mcl.cur_frame_.pose) ||
            !std::isfinite(driver.mcl.GetCurrentPoseWeight())) {
            ADD_FAILURE() << "frame " << i << ": pose " << r.pose << " weight " << driver.mcl.GetCurrentPoseWeight();
            out.all_finite = false;
            break;
        }
        // Between processed frames the filter's pose is that of the last one.
        if (!r.processed || i < kAt) continue;
        if (degenerate) ++out.processed_during;
        if (c.handover && degenerate) continue;
        double const e = std::hypot(r.pose.x - truth[i].x, r.pose.y - truth[i].y);
        if (e > 0.3 && !driver.mcl.pose_lost_ && driver.mcl.GetCurrentPoseWeight() >= driver.params.trust_weight_global)
            ++out.placed_far;
        double const turn = std::fabs(std::remainder(r.pose.theta - truth[i].theta, 2.0 * M_PI));
        if (degenerate) {
            out.worst_during = std::max(out.worst_during, e);
            out.worst_turn_during = std::max(out.worst_turn_during, turn);
            continue;
        }
        long const since = static_cast<long>(i - (kAt + c.frames));
        if (out.back < 0 && e <= 0.1 && turn <= 3.0 * M_PI / 180.0)
            out.back = since;
        else if (out.back >= 0 && since >= out.back + 10)
            out.worst_once_back = std::max(out.worst_once_back, e);
    }
    return out;
}

// `n` points from (x, y) in the direction `deg`, `step` m apart.
void runOfPoints(Points& pts, double x, double y, double deg, int n, double step) {
    double const ux = std::cos(deg * M_PI / 180.0), uy = std::sin(deg * M_PI / 180.0);
    for (int k = 0; k < n; ++k) pts.emplace_back(x + step * k * ux, y + step * k * uy);
}

std::vector<DegenerateCase> degenerateCases() {
    std::vector<DegenerateCase> cases;
    // A case of `frames` frames changed by `change`; `odometry_stays` as in DegenerateCase.
    auto add = [&cases](std::string label, size_t frames, std::function<void(Frame&)> change,
                        bool odometry_stays = false) {
        DegenerateCase c;
        c.label = std::move(label);
        c.frames = frames;
        c.change = std::move(change);
        c.odometry_stays = odometry_stays;
        cases.push_back(c);
    };
    auto scanOf = [](std::function<Points()> make) { return [make](Frame& f) { f.scan = make(); }; };
    add("every point the same", 10, scanOf([] { return Points(500, point<double>(2.0, 0.5)); }));
    add("two points", 10, scanOf([] { return Points{point<double>(2.0, 0.5), point<double>(-1.0, 3.0)}; }));
    add("three points on a line", 10, scanOf([] {
            Points p;
            runOfPoints(p, 1.0, -1.0, 30.0, 3, 0.4);
            return p;
        }));
    add("one exact line, 8 m of it", 10, scanOf([] {
            Points p;
            runOfPoints(p, -4.0, 1.5, 0.0, 161, 0.05);
            return p;
        }));
    add("one exact line, a wall of the site seen where it is", 10, [](Frame& f) {
        // The hall's south wall (y = 0) seen from the truth: every return on it, none off it.
        Points p;
        for (auto const& q : f.scan)
            if (q.y < -1.5) p.push_back(point<double>(q.x, -2.0));
        f.scan = p;
    });
    // Returns of the scan itself, so that they fit the map: too few for the polish (the sparse scan's relocation),
    // on one line, or both.
    auto keepSouthWall = [](size_t most) {
        return [most](Frame& f) {
            Points p;
            for (auto const& q : f.scan)
                if (q.y < -1.5 && p.size() < most) p.push_back(q);
            f.scan = p;
        };
    };
    add("two returns of the scan", 10, [](Frame& f) { f.scan = Points{f.scan[100], f.scan[700]}; });
    add("three returns on the south wall", 10, keepSouthWall(3));
    add("ten returns on the south wall", 10, keepSouthWall(10));
    add("every return on the south wall", 10, keepSouthWall(100000));
    add("two exact parallel lines", 10, scanOf([] {
            Points p;
            runOfPoints(p, -4.0, 1.2, 0.0, 161, 0.05);
            runOfPoints(p, -4.0, -1.2, 0.0, 161, 0.05);
            return p;
        }));
    add("an exact line and its parallel of one place", 10, scanOf([] {
            Points p;
            runOfPoints(p, -4.0, 1.2, 0.0, 161, 0.05);
            for (int k = 0; k < 80; ++k) p.emplace_back(1.0, -1.2);
            return p;
        }));
    add("points at the lidar's farthest range only", 10, [](Frame& f) {
        for (auto& q : f.scan) {
            double const r = std::hypot(q.x, q.y);
            q = point<double>(q.x * 30.0 / r, q.y * 30.0 / r);
        }
    });
    add("every point outside the map", 10, [](Frame& f) {
        for (auto& q : f.scan) q = point<double>(q.x + 200.0, q.y - 300.0);
    });
    add("points a billion metres off", 10, [](Frame& f) {
        for (auto& q : f.scan) q = point<double>(q.x * 1e9, q.y * 1e9);
    });
    add("points at the largest finite coordinates", 3, [](Frame& f) {
        double const big = std::numeric_limits<double>::max();
        for (size_t k = 0; k < f.scan.size(); ++k) f.scan[k] = point<double>(k % 2 ? big : -big, k % 3 ? big : -big);
    });
    add("no point", 10, scanOf([] { return Points(); }));
    add("one point after a rich scan", 2, scanOf([] { return Points{point<double>(2.0, 0.5)}; }));
    add("one point for ten frames", 10, scanOf([] { return Points{point<double>(2.0, 0.5)}; }));
    add(
        "the odometry jumps 1 km", 1,
        [](Frame& f) {
            f.odom = testkit::compose(f.odom, testkit::Pose2{1000.0, 0.0, 0.0});
        },
        true);
    cases.back().after = DegenerateCase::kSaysLost;
    add(
        "the odometry turns 1e6 rad", 1,
        [](Frame& f) {
            f.odom = testkit::Pose2{f.odom.x, f.odom.y, f.odom.theta + 1e6};
        },
        true);
    add(
        "the odometry reads 1e15 m", 1,
        [](Frame& f) {
            f.odom = testkit::Pose2{1e15, -1e15, f.odom.theta};
        },
        true);
    cases.back().after = DegenerateCase::kSaysLost;
    add(
        "the odometry resets to zero", 1,
        [](Frame& f) {
            f.odom = testkit::Pose2{0.0, 0.0, 0.0};
        },
        true);
    cases.back().after = DegenerateCase::kStaysFinite;
    add(
        "the odometry jumps 1 km and turns 90 degrees", 1,
        [](Frame& f) {
            f.odom = testkit::compose(f.odom, testkit::Pose2{1000.0, 0.0, M_PI / 2});
        },
        true);
    add("the stamp leaps a year ahead", 2, [](Frame& f) { f.stamp += uint64_t{365} * 24 * 3600 * 1000; });
    add("the stamp stands still", 10, [](Frame& f) { f.stamp -= 90; });
    add("the stamp runs back 10 s", 2, [](Frame& f) { f.stamp -= 10000; });
    add("the pose handed over at the map's edge", 5, {});
    cases.back().handover = true;
    cases.back().handed = testkit::Pose2{-1.0, -1.0, 0.3};
    add("the pose handed over at the map's far corner", 5, {});
    cases.back().handover = true;
    cases.back().handed = testkit::Pose2{35.0, 15.0, 2.5};
    add("the pose handed over 500 m outside the map", 5, {});
    cases.back().handover = true;
    cases.back().handed = testkit::Pose2{-500.0, 300.0, -2.0};
    return cases;
}

}  // namespace

// Each case on the hall's first leg, the degenerate frames from x = 7.4 m on, the odometry honest but for the cases
// that make it jump. On the degenerate frames the pose keeps within the motion check's farthest reach of the truth
// (0.15 m and twice the largest noise of a step, 0.5 m; 8 degrees and three times 10 degrees) while the odometry
// is honest; after them the filter is back within 0.1 m and 3 degrees in 20 frames and stays within 0.15 m.
TEST(MclDegenerateFrames, NeitherCrashNorLoseThePoseForGood) {
    for (DegenerateCase const& c : degenerateCases()) {
        SCOPED_TRACE(c.label);
        CaseRun const r = runCase(c);
        std::printf(
            "%-52s %2d frames, worst %.3f m %.2f deg, back after %ld frames, worst after %.3f m, %d placed far off\n",
            c.label.c_str(), r.processed_during, r.worst_during, r.worst_turn_during * 180.0 / M_PI, r.back,
            r.worst_once_back, r.placed_far);
        ASSERT_TRUE(r.all_finite);
        EXPECT_GE(r.processed_during, 1);
        if (!c.odometry_stays && !c.handover) {
            EXPECT_LE(r.worst_during, 0.15 + 2.0 * 0.5);
            EXPECT_LE(r.worst_turn_during, (8.0 + 3.0 * 10.0) * M_PI / 180.0);
        }
        if (c.after == DegenerateCase::kStaysFinite) continue;
        EXPECT_EQ(r.placed_far, 0);
        if (c.after == DegenerateCase::kSaysLost) continue;
        EXPECT_GE(r.back, 0) << "never back on its track";
        EXPECT_LE(r.back, 20);
        EXPECT_LE(r.worst_once_back, 0.15);
    }
}

namespace {
// How the geometry checks of a frame's points answer: the spread, one line, one unbroken line, two parallel lines
// (and their axis), and an opening along the points' main axis.
struct GeometryAnswer {
    sdk::algo::PointSpread spread;
    bool one_line{false};
    bool unbroken{false};
    bool two_lines{false};
    double axis{1234.0};
    bool opening{false};
};

GeometryAnswer geometryOf(Points const& points) {
    GeometryAnswer out;
    out.spread = sdk::algo::pointSpread(points);
    out.one_line = sdk::algo::onOneLine(out.spread);
    out.unbroken = sdk::algo::onOneUnbrokenLine(points, out.spread);
    out.two_lines = sdk::algo::onTwoParallelLines(points, out.spread, out.axis);
    std::vector<double> along;
    for (auto const& p : points) along.push_back(std::cos(out.spread.axis) * p.x + std::sin(out.spread.axis) * p.y);
    out.opening = sdk::algo::hasOpening(along);
    return out;
}
}  // namespace

// The checks on point sets a degenerate frame can hand them: none, one point, one place, two points, points on one
// exact line (along either axis or slanted, near and 10 km out), two exact parallel lines. Their answers are numbers
// (the spread finite, its parts ordered and not below 0, all 0 for fewer than 2 points), points on a line are on one
// with no opening, fewer than 4 points are on no two lines, and an axis is written only with two lines.
TEST(MclDegenerateFrames, GeometryChecksAnswerDegeneratePointSets) {
    double const none = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        char const* label;
        Points points;
        double line_deg;   // the direction of the one line they lie on (up to a half turn), NaN for none
        double lines_deg;  // the direction of the two parallel lines they lie on, NaN for none
    };
    std::vector<Case> cases;
    cases.push_back({"no point", {}, none, none});
    cases.push_back({"one point", {point<double>(3.0, -2.0)}, none, none});
    cases.push_back({"one place, 50 times", Points(50, point<double>(3.0, -2.0)), none, none});
    cases.push_back({"two points", {point<double>(0.0, 0.0), point<double>(1.0, 1.0)}, 45.0, none});
    cases.push_back({"three points on a line", {}, 30.0, none});
    runOfPoints(cases.back().points, 1.0, -1.0, 30.0, 3, 0.4);
    cases.push_back({"an exact line along x", {}, 0.0, none});
    runOfPoints(cases.back().points, -4.0, 1.5, 0.0, 161, 0.05);
    cases.push_back({"an exact line along y", {}, 90.0, none});
    runOfPoints(cases.back().points, 1.5, -4.0, 90.0, 161, 0.05);
    cases.push_back({"an exact slanted line 10 km out", {}, -60.0, none});
    runOfPoints(cases.back().points, 1e4, -1e4, -60.0, 161, 0.05);
    cases.push_back({"two exact parallel lines", {}, none, 0.0});
    runOfPoints(cases.back().points, -4.0, 1.2, 0.0, 161, 0.05);
    runOfPoints(cases.back().points, -4.0, -1.2, 0.0, 161, 0.05);
    cases.push_back({"two exact parallel lines along y, one of 4 points", {}, none, 90.0});
    runOfPoints(cases.back().points, 1.2, -4.0, 90.0, 161, 0.05);
    runOfPoints(cases.back().points, -1.2, 0.0, 90.0, 4, 0.05);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        GeometryAnswer const g = geometryOf(c.points);
        ASSERT_TRUE(std::isfinite(g.spread.axis) && std::isfinite(g.spread.along) && std::isfinite(g.spread.across))
            << g.spread.axis << " " << g.spread.along << " " << g.spread.across;
        EXPECT_GE(g.spread.across, 0.0);
        EXPECT_GE(g.spread.along, g.spread.across);
        if (c.points.size() < 2) {
            EXPECT_EQ(g.spread.axis, 0.0);
            EXPECT_EQ(g.spread.along, 0.0);
            EXPECT_EQ(g.spread.across, 0.0);
        }
        EXPECT_FALSE(g.opening);
        if (!std::isnan(c.line_deg)) {
            EXPECT_TRUE(g.one_line);
            EXPECT_TRUE(g.unbroken);
            EXPECT_NEAR(std::remainder(g.spread.axis - c.line_deg * M_PI / 180.0, M_PI), 0.0, 1e-6);
        }
        EXPECT_EQ(g.two_lines, !std::isnan(c.lines_deg));
        if (c.points.size() < 4) EXPECT_FALSE(g.two_lines);
        if (g.two_lines) {
            EXPECT_NEAR(std::remainder(g.axis - c.lines_deg * M_PI / 180.0, M_PI), 0.0, 1e-6);
        } else {
            EXPECT_EQ(g.axis, 1234.0);
        }
    }
}

// The fits that keep a start's position along a line: finite for any finite start and fit, the heading the fit's,
// and the move the fit's across the line only (none along it).
TEST(MclDegenerateFrames, FitsAcrossALineStayFiniteAndMoveOnlyAcrossIt) {
    using sdk::algo::orientedpoint;
    struct Case {
        char const* label;
        Pose from, fitted;
        double along;  // rad
    };
    Case const cases[] = {
        {"the fit at the start", Pose(2.0, 3.0, 0.1), Pose(2.0, 3.0, 0.1), 0.3},
        {"a fit 1 km off", Pose(2.0, 3.0, 0.1), Pose(1002.0, -997.0, 0.2), -1.2},
        {"a heading of 1e6 rad", Pose(2.0, 3.0, 1e6), Pose(2.5, 3.5, 1e6 + 0.1), 1e6},
        {"the line along y", Pose(2.0, 3.0, 0.0), Pose(2.3, 3.4, 0.0), M_PI / 2},
        {"at 10 km", Pose(1e4, -1e4, 0.0), Pose(1e4 + 0.3, -1e4 + 0.2, 0.05), 0.7},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Pose const p = sdk::algo::fitAcrossOnly(c.from, c.fitted, c.along);
        ASSERT_TRUE(finitePose(p)) << p;
        EXPECT_EQ(p.theta, c.fitted.theta);
        double const ux = std::cos(c.along), uy = std::sin(c.along);
        double const scale = 1e-9 * (1.0 + std::fabs(c.fitted.x) + std::fabs(c.fitted.y));
        // Along the line: the start's position; across it: the fit's.
        EXPECT_NEAR((p.x - c.from.x) * ux + (p.y - c.from.y) * uy, 0.0, scale);
        EXPECT_NEAR((p.y - c.fitted.y) * ux - (p.x - c.fitted.x) * uy, 0.0, scale);
        for (double const dominant : {0.0, M_PI / 2, M_PI, -M_PI / 2, 1e6}) {
            EXPECT_TRUE(finitePose(sdk::algo::projectAcrossDominant(c.from, c.fitted, dominant)));
        }
    }
}
