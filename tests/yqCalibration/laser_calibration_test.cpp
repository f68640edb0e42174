// The lidar mounting solver on its own: pairing of scans with odometry, the motion gate, the scans
// passed over, match acceptance, images, bad input, and the angle and position from a straight drive
// and a full turn of the rig in the L-shaped room.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "lidar_mount_scene.h"
#include "yqCalibration/laser_calibration.h"

namespace calibtest {
namespace {

using calibration::laser_external::ChainWeights;
using calibration::laser_external::LaserCalibration;
using calibration::laser_external::LaserData;
using calibration::laser_external::LidarChain;
using calibration::laser_external::RobotPose;

// Guards the lines returned by SolverLines(). As a function-local static it is built on first use,
// whichever thread comes first.
std::mutex& SolverLogMutex() {
    static std::mutex mutex;
    return mutex;
}
// One list serves all solvers and tests of this file, so a line stays until the fixture's SetUp
// clears it. Hold SolverLogMutex() while using the reference.
std::vector<std::string>& SolverLines() {
    static std::vector<std::string> lines;
    return lines;
}
// Keeps only the text, dropping the first argument and the level. The lock lets solvers call it
// from any thread.
void SolverLog(std::string const&, common::LogLevel, std::string const& text) {
    std::lock_guard<std::mutex> lock(SolverLogMutex());
    SolverLines().push_back(text);
}
// True if a stored line starts with the prefix, so callers can leave out the figures that follow.
// A line shorter than the prefix does not match.
bool SolverLogged(std::string const& prefix) {
    std::lock_guard<std::mutex> lock(SolverLogMutex());
    for (auto const& l : SolverLines()) {
        if (l.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

// The stamp is in milliseconds, on the same clock as the scans' stamps; the solver pairs the two
// by their difference.
algo::RobotState SolverState(double x, double y, double theta, std::uint64_t stamp) {
    return algo::RobotState(algo::orientedpoint<double, double>(x, y, theta), algo::RobotSpeed(), stamp);
}

// The single default point is enough for tests of pairing and gating, which count stored scans and
// never match them.
algo::LaserItem SolverScan(std::uint64_t stamp, std::vector<algo::point<double>> points = {{1.0, 0.0}}) {
    algo::LaserItem item;
    item.location = 1;
    item.timestamp = stamp;
    item.scan = std::move(points);
    return item;
}

// Two walls at right angles, points every 5 mm: a scene ICP locks onto.
std::vector<algo::point<double>> SolverCorner(double shift_x = 0.0) {
    std::vector<algo::point<double>> points;
    // The first wall stands at x = 2 and runs from y = -1 to 0.995, the second at y = 1 from x = 0
    // to 1.995, 800 points in all. A positive shift_x moves both walls towards the origin, as a
    // lidar driving forward by that much would see them.
    for (int i = 0; i < 400; ++i) points.emplace_back(2.0 - shift_x, -1.0 + i * 0.005);
    for (int i = 0; i < 400; ++i) points.emplace_back(i * 0.005 - shift_x, 1.0);
    return points;
}

// Clears the shared log before each test, so that SolverLogged() answers for the current test
// only.
class LaserSolver : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard<std::mutex> lock(SolverLogMutex());
        SolverLines().clear();
    }
};

TEST_F(LaserSolver, PairsEachScanWithTheNearestOdometryWithin100Ms) {
    struct Case {
        char const* label;
        std::uint64_t scan_stamp;
        bool stored;
        double paired_x;
    };
    // States at 1000 (x 0) and 1200 (x 1).
    Case const cases[] = {
        {"100 ms after the older state", 1100 - 0, true, 1.0},  // tie at 100 ms: the newer state wins
        {"exactly on the newer state", 1200, true, 1.0},       {"100 ms after the newest", 1300, true, 1.0},
        {"101 ms after the newest", 1301, false, 0.0},         {"101 ms before the oldest", 899, false, 0.0},
        {"100 ms before the oldest", 900, true, 0.0},          {"nearer the older", 1090, true, 0.0},
    };
    // A fresh solver per case makes the scan its first one, so the motion gate, which compares
    // with the last stored scan, cannot refuse it. Only the stamps decide: 1090 is 90 ms from the
    // older state and 110 ms from the newer, so x is 0.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        LaserCalibration solver(&SolverLog, "calibration");
        solver.PushOdom(SolverState(0.0, 0.0, 0.0, 1000));
        solver.PushOdom(SolverState(1.0, 0.0, 0.0, 1200));
        solver.PushLaser(SolverScan(c.scan_stamp));
        ASSERT_EQ(solver.StoredScans(), c.stored ? 1u : 0u);
        if (c.stored) {
            EXPECT_EQ(solver.StoredData()[0].odom_pose.x, c.paired_x);
        }
    }
    LaserCalibration empty(&SolverLog, "calibration");
    empty.PushLaser(SolverScan(1000));
    EXPECT_EQ(empty.StoredScans(), 0u) << "no odometry queued: nothing to pair with";
}

TEST_F(LaserSolver, StoresTheNextScanOnlyAfter5MmOrHalfADegree) {
    struct Case {
        char const* label;
        double x, y, theta;
        bool stored;
    };
    // Taken from the solver itself, so that the case at the threshold hits it exactly, without a
    // rounding difference from a constant written here.
    double const half_deg = LaserCalibration::kThetaThres;
    Case const cases[] = {
        {"standing still", 0.0, 0.0, 0.0, false},
        {"4.9 mm ahead", 0.0049, 0.0, 0.0, false},
        {"5 mm ahead", 0.005, 0.0, 0.0, true},
        {"5 mm sideways", 0.0, -0.005, 0.0, true},
        {"just under half a degree", 0.0, 0.0, half_deg * 0.999, false},
        {"half a degree", 0.0, 0.0, half_deg, true},
        {"half a degree clockwise", 0.0, 0.0, -half_deg, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        LaserCalibration solver(&SolverLog, "calibration");
        solver.PushOdom(SolverState(0.0, 0.0, 0.0, 1000));
        solver.PushLaser(SolverScan(1000));
        // The new state carries the second scan's own stamp. The scan pairs with it at 0 ms rather
        // than with the first state at 50 ms, so the gate sees exactly the motion of the case.
        solver.PushOdom(SolverState(c.x, c.y, c.theta, 1050));
        solver.PushLaser(SolverScan(1050));
        EXPECT_EQ(solver.StoredScans(), c.stored ? 2u : 1u);
    }
}

TEST_F(LaserSolver, OdometryQueueKeepsTheNewest100) {
    LaserCalibration solver(&SolverLog, "calibration");
    // The 101 states are stamped 10000 to 11000, and x holds the state's number. The last push
    // drops state 0, which leaves state 1 of stamp 10010 as the oldest.
    for (std::uint64_t t = 0; t < 101; ++t)
        solver.PushOdom(SolverState(static_cast<double>(t), 0.0, 0.0, 10000 + t * 10));
    // The state of stamp 10000 left the queue: a scan at 9900 is 110 ms from the oldest kept state.
    solver.PushLaser(SolverScan(9909));
    // 9909 is 101 ms before stamp 10010, one past the limit. Were stamp 10000 still queued, the
    // distance would be 91 ms and the scan would be stored.
    EXPECT_EQ(solver.StoredScans(), 0u);
    // One millisecond later the distance is exactly 100 ms, and the x of 1 shows that state 1 was
    // the partner.
    solver.PushLaser(SolverScan(9910));
    ASSERT_EQ(solver.StoredScans(), 1u);
    EXPECT_EQ(solver.StoredData()[0].odom_pose.x, 1.0);
}

TEST_F(LaserSolver, BadScansNeverCrashAndNonFinitePointsAreDropped) {
    LaserCalibration solver(&SolverLog, "calibration");
    solver.PushOdom(SolverState(0.0, 0.0, 0.0, 1000));
    double const nan = std::nan("");
    solver.PushLaser(SolverScan(1000, {}));
    // The 0.1 m step passes the motion gate; without it the next scan would be refused for
    // standing still, before its points mattered.
    solver.PushOdom(SolverState(0.1, 0.0, 0.0, 1100));
    solver.PushLaser(SolverScan(1100, {{nan, 1.0}, {1.0, nan}, {INFINITY, 0.0}, {2.0, 0.0}}));
    auto const data = solver.StoredData();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_TRUE(data[0].points.empty());
    ASSERT_EQ(data[1].points.size(), 1u);
    EXPECT_EQ(data[1].points[0].x, 2.0);
    // Empty scans match nothing: the calculation fails cleanly.
    for (int i = 0; i < 25; ++i) solver.AddLaserData(LaserData{{}, RobotPose(0.01 * i, 0.0, 0.0)});
    // The two pushed and 25 added scans make 27, above the minimum of 20. The failure thus comes
    // from the matches, as the log line checked below confirms, and not from the number of scans.
    double theta = 0.0;
    EXPECT_FALSE(solver.CalculateTheta(theta));
    EXPECT_TRUE(SolverLogged("icp failed, first_index: "));
}

TEST_F(LaserSolver, TooFewScansFailBothCalculations) {
    for (std::size_t n : {std::size_t(19), std::size_t(20)}) {
        SCOPED_TRACE(n);
        // Called by hand because gtest runs it once per test: the lines logged with 19 scans would
        // otherwise still be there when 20 are checked.
        SetUp();
        LaserCalibration solver(&SolverLog, "calibration");
        solver.SetParams({10.0, false, 0.002, 0.002});
        for (std::size_t i = 0; i < n; ++i)
            solver.AddLaserData(LaserData{SolverCorner(0.01 * i), RobotPose(0.01 * i, 0, 0)});
        double theta = 0.0;
        // Both results are ignored on purpose: this test looks only at the log lines, which tell
        // whether the scan count stopped the calculation.
        solver.CalculateTheta(theta);
        std::array<double, 2> xy{{0.0, 0.0}};
        solver.CalculateXY(0.0, xy);
        EXPECT_EQ(SolverLogged("数据量过少,无法计算角度!!!"), n == 19);
        EXPECT_EQ(SolverLogged("laser_data size: 19 < 20"), n == 19);
        // With 20 the graph is built.
        EXPECT_EQ(SolverLogged("first_index: "), n == 20);
    }
}

TEST_F(LaserSolver, PassesOverTheFirstAndLastTwoPercentAndNeverMatchesScanZero) {
    LaserCalibration solver(&SolverLog, "calibration");
    solver.SetParams({10.0, false, 0.002, 0.002});
    for (int i = 0; i < 100; ++i) solver.AddLaserData(LaserData{SolverCorner(0.01 * i), RobotPose(0.01 * i, 0, 0)});
    LidarChain chain;
    ASSERT_TRUE(solver.BuildChain(ChainWeights(), chain));
    EXPECT_EQ(chain.first_index, 1) << "scan 1 is the reference of the first match";
    EXPECT_EQ(chain.last_index, 98) << "scan 99 is passed over";
    // Scans 1 to 98 make 98 vertices, so no match between them was lost. They are joined by 97
    // steps of 1 cm, which gives the end at 0.97 m.
    ASSERT_EQ(chain.scans.size(), 98u);
    EXPECT_EQ(chain.scans.front(), 1u);
    EXPECT_EQ(chain.poses.size(), chain.scans.size());
    // The corner shifts 1 cm per scan: the chain advances 1 cm per vertex.
    EXPECT_NEAR(chain.poses.back().x, 0.97, 0.005);
}

TEST_F(LaserSolver, MatchNeedsMoreThan100InliersAndSavesItsImage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string const folder = dir.path().toStdString() + "/solver/";
    struct Case {
        char const* label;
        std::size_t scan_points;
        bool accepted;
    };
    Case const cases[] = {{"100 inliers", 100, false}, {"101 inliers", 101, true}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        LaserCalibration solver(&SolverLog, "calibration");
        // Setting the path empties the folder, so an image found below was written in this case
        // and not in the one before.
        solver.SetLogPath(folder);
        auto const reference = SolverCorner();
        // The second scan: c.scan_points points of the reference, spread over both walls.
        std::vector<algo::point<double>> scan;
        // Spreads the picks evenly over the 800 reference points: with 100 picks every eighth
        // point is taken, and pick 50 is point 400, the first of the second wall. Each pick is an
        // exact copy of a reference point, so all can be inliers and the count alone decides.
        for (std::size_t k = 0; k < c.scan_points; ++k) scan.push_back(reference[k * reference.size() / c.scan_points]);
        // Nine references take indices 0 to 8, which makes the thinned scan number 9. AddLaserData
        // stores scans directly, so equal poses are not held back by the motion gate.
        for (int i = 0; i < 9; ++i) solver.AddLaserData(LaserData{reference, RobotPose(0, 0, 0)});
        solver.AddLaserData(LaserData{scan, RobotPose(0, 0, 0)});
        RobotPose pose;
        EXPECT_EQ(solver.GetRelativePose(8, 9, pose), c.accepted);
        // The image is named after the two indices and is expected for the refused match as well
        // as for the accepted one.
        QFileInfo image(QString::fromStdString(folder + "8-9.png"));
        EXPECT_TRUE(image.exists());
    }
    LaserCalibration solver(&SolverLog, "calibration");
    solver.SetLogPath(folder);
    for (int i = 0; i < 9; ++i) solver.AddLaserData(LaserData{SolverCorner(), RobotPose(0, 0, 0)});
    RobotPose pose;
    EXPECT_TRUE(solver.GetRelativePose(7, 8, pose));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(folder + "7-8.png")).exists());
    EXPECT_FALSE(QFileInfo(QString::fromStdString(folder + "8-9.png")).exists()) << "SetLogPath empties the folder";
    // Inliers of 40 % or less of the second scan's points: far points that find no wall.
    auto spread = SolverCorner();
    // 300 wall points and 500 far ones: even with every wall point an inlier, the share is 300 /
    // 800 = 37.5 %. The count is well over 100, so this match is refused for its share.
    std::vector<algo::point<double>> mostly_far(spread.begin(), spread.begin() + 300);
    for (int i = 0; i < 500; ++i) mostly_far.emplace_back(-5.0 - 0.01 * i, -5.0);
    solver.AddLaserData(LaserData{mostly_far, RobotPose(0, 0, 0)});
    EXPECT_FALSE(solver.GetRelativePose(7, 9, pose));
    EXPECT_TRUE(SolverLogged("icp failed, first_index: 7, second_index: 9, inlier_cnt: "));
}

TEST(LaserSolverRules, MatchAcceptanceByInliersShareAndResidual) {
    struct Case {
        char const* label;
        int inliers;
        std::size_t points;
        double residual;
        bool accepted;
    };
    // Each case keeps the other two figures well inside their limits, so one rule decides. All
    // three limits are strict: 400 of 1000 is exactly 40 % and fails. A residual that is not a
    // number fails every comparison, so acceptance must require it to be below the limit rather
    // than reject it for being above.
    Case const cases[] = {
        {"100 inliers", 100, 120, 0.01, false},
        {"101 inliers", 101, 120, 0.01, true},
        {"exactly 40 % of the scan", 400, 1000, 0.01, false},
        {"just over 40 %", 401, 1000, 0.01, true},
        {"residual 0.08", 500, 600, 0.08, false},
        {"residual just under 0.08", 500, 600, 0.0799, true},
        {"residual not a number", 500, 600, std::nan(""), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(calibration::laser_external::LaserMatchAccepted(c.inliers, c.points, c.residual), c.accepted);
    }
}

// Feeds the solver from the rig as the bus would: odometry every 10 ms, a scan every 50 ms.
void DriveRig(testkit::CalibRig& rig, LaserCalibration& solver, double v, double w, int steps) {
    // The speed holds for the whole call, and the stamps below start at 1000 again with every
    // call. Drive a solver only once, or its later scans would carry stamps already used.
    rig.Command(v, w);
    for (int k = 0; k < steps; ++k) {
        std::uint64_t const now = 1000 + static_cast<std::uint64_t>(k) * 10;
        rig.Step(0.01);
        auto const odom = rig.odometry();
        // Odometry goes in before the scans of the same step, so each scan finds a state with its
        // own time already queued.
        solver.PushOdom(SolverState(odom.x, odom.y, odom.theta, now));
        if (k % 5 == 0) {
            for (auto const& s : rig.Scans(now)) {
                algo::LaserItem item;
                item.location = s.location;
                item.timestamp = s.stamp_ms;
                for (auto const& p : s.points) item.scan.emplace_back(p.x, p.y);
                solver.PushLaser(item);
            }
        }
    }
}

TEST_F(LaserSolver, StraightDriveGivesTheTrueAngleWhateverTheConfiguredOne) {
    auto const world = MakeLRoom();
    // Both runs must give 3 degrees, the rig's true angle, so the configured angle must not leak
    // into the result.
    for (double configured_deg : {0.0, -4.0}) {
        SCOPED_TRACE(configured_deg);
        testkit::CalibRig rig(*world, SceneRig({0.25, 0.0, configured_deg * kSceneDeg}));
        LaserCalibration solver(&SolverLog, "calibration");
        solver.SetParams({10.0, false, 0.002, 0.002});
        solver.SetLaserPose(RobotPose(0.25, 0.0, configured_deg * kSceneDeg));
        // 2500 steps of 10 ms at 0.04 m/s are 25 s and 1 m. The robot moves 2 mm between scans, so
        // the 5 mm gate stores about every third one.
        DriveRig(rig, solver, 0.04, 0.0, 2500);
        double theta = 0.0;
        ASSERT_TRUE(solver.CalculateTheta(theta));
        EXPECT_NEAR(theta / kSceneDeg, 3.0, 0.2);
    }
}

// The lidar truly at (0.30, -0.05); configured 5 cm off, or on the rotation centre (0, 0), where the
// circle fit's start comes from the poses.
TEST_F(LaserSolver, FullTurnGivesTheTruePosition) {
    auto const world = MakeLRoom();
    struct Case {
        char const* label;
        double x, y;
    };
    for (Case const& c : {Case{"configured at (0.25, 0)", 0.25, 0.0}, Case{"configured at (0, 0)", 0.0, 0.0}}) {
        SCOPED_TRACE(c.label);
        testkit::CalibRig rig(*world, SceneRig({c.x, c.y, 3.0 * kSceneDeg}));
        LaserCalibration solver(&SolverLog, "calibration");
        solver.SetParams({10.0, false, 0.002, 0.002});
        solver.SetLaserPose(RobotPose(c.x, c.y, 3.0 * kSceneDeg));
        // 9000 steps are 90 s, and at this speed of 4 degrees per second that is one full turn.
        // Scans come every 0.2 degrees, so the half-degree gate stores about every third one.
        DriveRig(rig, solver, 0.0, 0.069813170079772, 9000);
        std::array<double, 2> xy{{0.0, 0.0}};
        // The true angle is passed in, so an error of the angle calculation cannot add to the
        // position error measured here.
        ASSERT_TRUE(solver.CalculateXY(3.0 * kSceneDeg, xy));
        EXPECT_NEAR(xy[0], 0.30, 0.01);
        EXPECT_NEAR(xy[1], -0.05, 0.01);
        std::printf("%s: position (%.4f, %.4f) m, true (0.3000, -0.0500), error (%.1f, %.1f) mm\n", c.label, xy[0],
                    xy[1], 1000.0 * (xy[0] - 0.30), 1000.0 * (xy[1] + 0.05));
    }
}

TEST_F(LaserSolver, CancelStopsTheCalculation) {
    auto const world = MakeLRoom();
    testkit::CalibRig rig(*world, SceneRig({0.25, 0.0, 0.0}));
    LaserCalibration solver(&SolverLog, "calibration");
    solver.SetParams({10.0, false, 0.002, 0.002});
    // 10 s at 0.04 m/s cover 0.4 m, which stores some 60 scans or more. That is well above the
    // minimum of 20, so the failure expected below is due to the cancel flag.
    DriveRig(rig, solver, 0.04, 0.0, 1000);
    // Already set before the call, so the outcome does not depend on timing between threads.
    std::atomic<bool> cancel{true};
    double theta = 0.0;
    EXPECT_FALSE(solver.CalculateTheta(theta, &cancel));
}

}  // namespace
}  // namespace calibtest
