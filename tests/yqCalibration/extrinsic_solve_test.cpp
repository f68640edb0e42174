// The floor and joint solves of the 3-D sensor extrinsics on rendered rooms: a sensor at a true mount,
// its cloud expressed with a configured mount that is off, and the solved values against the truth.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "calib_fixture.h"
#include "kit/room_cloud_renderer.h"
#include "yqCalibration/sensor_3d_extri_calibration/extrinsic_solve.h"

namespace calibtest {
namespace {

namespace s3 = calibration::sensor3d;
// Radians per degree. The mount angles are in radians, so 3.0 * kSolveDeg is about 0.0524.
constexpr double kSolveDeg = 0.017453292519943;

// Floor only, as the single mode's crop box (z within 0.3 m of the floor) leaves it.
testkit::RoomScene FloorRoom() {
    testkit::RoomScene scene;
    scene.floor_min_x = 0.3;
    scene.floor_max_x = 2.5;
    scene.floor_min_y = -1.2;
    scene.floor_max_y = 1.2;
    return scene;
}

// Two walls at right angles, no floor, as the joint mode's crop box (z from 0.1 m) leaves them.
testkit::RoomScene WallRoom() {
    testkit::RoomScene scene;
    scene.floor = false;
    // This wall runs along x = 2.2 and ends at y = 1.5, while the next one runs along y = 1.6.
    // They are perpendicular but leave a 0.1 m gap at the corner.
    scene.walls.push_back({{2.2, -1.5}, {2.2, 1.5}, 1.4});
    scene.walls.push_back({{0.2, 1.6}, {2.2, 1.6}, 1.4});
    return scene;
}

// Shared set-up for the solves. In an Extrinsics, values 0 to 2 are the position in metres and 3
// to 5 the angles in radians, with the height at 2, the yaw at 3 and the pitch at 4.
class Sensor3DSolve : public CalibFixture {
protected:
    // Renders the scene from the true mount, then expresses the points with the configured one.
    // The gap between the two mounts is thus built into the cloud, and it is what a solve has to
    // find.
    s3::Points3 Cloud(testkit::RoomScene const& scene, s3::Extrinsics const& truth, s3::Extrinsics const& configured,
                      std::uint32_t seed = 7) {
        auto const sensor = testkit::RenderSensorCloud(scene, testkit::MountTransform(truth), 0.003, seed);
        return testkit::ExpressWithMount(sensor, testkit::MountTransform(configured));
    }
    static s3::ExtrinsicSolveSetup Setup(s3::Extrinsics const& configured, std::uint32_t seed = 11) {
        s3::ExtrinsicSolveSetup setup;
        setup.extrinsics = configured;
        // The source returns the same seed at every call, so a failing case can be repeated
        // exactly.
        setup.seed_source = [seed] { return seed; };
        return setup;
    }
};

// Runs the floor solve with mounts that are off by known amounts. The limits are bracketed, not
// pinned: a pitch error of 8 - 3 = 5 degrees passes and 12 - 3 = 9 fails, a height error of 0.03 m
// passes and 1.00 - 0.80 = 0.2 m fails.
TEST_F(Sensor3DSolve, FloorGivesHeightAndTiltsOfTheTruth) {
    s3::Extrinsics const truth{0.30, 0.0, 0.80, 0.0, 3.0 * kSolveDeg, -2.0 * kSolveDeg};
    struct Case {
        char const* label;
        s3::Extrinsics configured;
        bool fix_pitch;
        bool ok;
    };
    Case const cases[] = {
        {"3 cm and 2 degrees off", {0.30, 0.0, 0.83, 0.0, 5.0 * kSolveDeg, -4.0 * kSolveDeg}, false, true},
        {"5 degrees more tilt passes", {0.30, 0.0, 0.80, 0.0, 8.0 * kSolveDeg, -2.0 * kSolveDeg}, false, true},
        {"9 degrees more tilt fails", {0.30, 0.0, 0.80, 0.0, 12.0 * kSolveDeg, -2.0 * kSolveDeg}, false, false},
        {"the floor 0.2 m low fails", {0.30, 0.0, 1.00, 0.0, 3.0 * kSolveDeg, -2.0 * kSolveDeg}, false, false},
        {"fix_pitch keeps the pitch", {0.30, 0.0, 0.83, 0.0, 5.0 * kSolveDeg, -4.0 * kSolveDeg}, true, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        s3::ExtrinsicSolveSetup setup = Setup(c.configured);
        setup.fix_pitch = c.fix_pitch;
        // No case has a -9 in its mounts, so finding it afterwards proves that a failed solve
        // wrote nothing there.
        s3::Extrinsics result{-9, -9, -9, -9, -9, -9};
        bool const ok = s3::FloorSolve(Cloud(FloorRoom(), truth, c.configured), setup, result);
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(result[0], -9.0) << "a failed solve leaves the result alone";
            EXPECT_TRUE(Logged(3, "标定结果和理论值偏差较大，标定失败."));
            continue;
        }
        // A flat floor looks the same after a shift in x or y or a turn about the vertical. The
        // solve cannot learn these three values and must hand back the configured ones unchanged.
        EXPECT_DOUBLE_EQ(result[0], c.configured[0]);
        EXPECT_DOUBLE_EQ(result[1], c.configured[1]);
        EXPECT_DOUBLE_EQ(result[3], c.configured[3]);
        // With the pitch held at a configured value 2 degrees off the truth, the comparisons with
        // the truth below do not apply.
        if (c.fix_pitch) {
            EXPECT_DOUBLE_EQ(result[4], c.configured[4]);
            continue;
        }
        // The solved height lies 5 mm under the true mount: for 0.80 the test expects 0.795,
        // within 2 mm.
        EXPECT_NEAR(result[2], truth[2] - 0.005, 0.002);
        EXPECT_NEAR(result[4], truth[4], 0.2 * kSolveDeg);
        EXPECT_NEAR(result[5], truth[5], 0.2 * kSolveDeg);
    }
}

// The same rotation can be written with a yaw of -1.5 + pi, about 1.64, and a matching change of
// the other two angles. The result must keep the configured -1.5, with pitch and roll near the
// truth and not in that other form.
TEST_F(Sensor3DSolve, FloorWithAYawOfMinus1Point5KeepsItsFirstAngle) {
    s3::Extrinsics const truth{0.3, 0.0, 0.8, -1.5, 2.0 * kSolveDeg, 1.0 * kSolveDeg};
    s3::Extrinsics const configured{0.3, 0.0, 0.8, -1.5, 1.0 * kSolveDeg, 0.0};
    s3::Extrinsics result{};
    ASSERT_TRUE(s3::FloorSolve(Cloud(FloorRoom(), truth, configured), Setup(configured), result));
    EXPECT_DOUBLE_EQ(result[3], -1.5);
    EXPECT_TRUE(Logged(1, "new euler angle: ")) << "the decomposition's first angle is never negative";
    EXPECT_NEAR(result[4], truth[4], 0.2 * kSolveDeg);
    EXPECT_NEAR(result[5], truth[5], 0.2 * kSolveDeg);
}

// The wall cloud and the 2-D scan together fix the horizontal position and the yaw, which start 3
// cm and 2 degrees off. Height, pitch and roll are configured at their true values, so for them
// the test shows that the solve does not spoil them, not that it can correct them.
TEST_F(Sensor3DSolve, JointGivesAllSixValuesForTenSeeds) {
    testkit::RoomScene const room = WallRoom();
    s3::Extrinsics const truth{0.30, -0.05, 0.80, 0.10, 3.0 * kSolveDeg, -2.0 * kSolveDeg};
    s3::Extrinsics const configured{0.33, -0.02, 0.80, 0.10 + 2.0 * kSolveDeg, 3.0 * kSolveDeg, -2.0 * kSolveDeg};
    // One seed drives the cloud, the scan and the solver together, so a pass does not hang on one
    // lucky draw. The trace names the seed that failed.
    for (std::uint32_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        s3::Extrinsics result{};
        ASSERT_TRUE(s3::JointSolve(Cloud(room, truth, configured, seed),
                                   testkit::RenderWallScan(room, 0.01, 0.003, seed), Setup(configured, seed), result));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(result[k], truth[k], 0.01) << "value " << k;
        for (int k = 3; k < 6; ++k) EXPECT_NEAR(result[k], truth[k], 0.3 * kSolveDeg) << "value " << k;
    }
}

// Each case spoils one input of an otherwise solvable set-up, and the expected message shows that
// the refusal came from that input and not from another check.
TEST_F(Sensor3DSolve, JointRefusals) {
    testkit::RoomScene const room = WallRoom();
    s3::Extrinsics const truth{0.30, 0.0, 0.80, 0.0, 0.0, 0.0};
    s3::Extrinsics const far_off{0.50, 0.0, 0.80, 0.0, 0.0, 0.0};
    testkit::RoomScene one_wall = room;
    // Removes the wall along y = 1.6. The one left has no partner at a right angle, so the corner
    // extraction must fail.
    one_wall.walls.pop_back();
    struct Case {
        char const* label;
        testkit::RoomScene scene;
        s3::Extrinsics configured;
        // Zero keeps the whole scan; any other number cuts it to that many points.
        std::size_t lidar_points;
        s3::AxisOrder order;
        char const* message;
    };
    Case const cases[] = {
        {"0.2 m disagreement", room, far_off, 0, {2, 1, 0}, "标定结果和理论值偏差较大，标定失败."},
        {"one wall only", one_wall, truth, 0, {2, 1, 0}, "直角面提取失败."},
        {"a lidar list of one point", room, truth, 1, {2, 1, 0}, "2D激光点数不足"},
        {"an order with an axis twice", room, truth, 0, {2, 2, 0}, "旋转顺序必须包含x、y、z轴各一次"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this, a message logged by an earlier case could satisfy the check at the end of
        // this one.
        testkit::clearLogLines();
        auto lidar = testkit::RenderWallScan(c.scene, 0.01, 0.003, 3);
        if (c.lidar_points > 0) lidar.resize(c.lidar_points);
        s3::ExtrinsicSolveSetup setup = Setup(c.configured);
        setup.axis_type = c.order;
        s3::Extrinsics result{-9, -9, -9, -9, -9, -9};
        EXPECT_FALSE(s3::JointSolve(Cloud(c.scene, truth, c.configured), lidar, setup, result));
        EXPECT_EQ(result[0], -9.0);
        EXPECT_TRUE(Logged(3, c.message));
    }
}

// An order is usable when it holds 0, 1 and 2 once each, in any of the sequences tried here. The
// default order is tried with both pitch and roll fixed, the xyz order with neither.
TEST_F(Sensor3DSolve, RotationOrdersThatCannotBeSolved) {
    struct Case {
        char const* label;
        s3::AxisOrder order;
        bool fix_pitch, fix_roll, ok;
    };
    Case const cases[] = {
        {"default", {2, 1, 0}, true, true, true},          {"xyz", {0, 1, 2}, false, false, true},
        {"an axis twice", {2, 1, 1}, false, false, false}, {"an axis 3", {2, 1, 3}, false, false, false},
        {"negative", {-1, 1, 0}, false, false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string why;
        EXPECT_EQ(s3::RotationOrderUsable(c.order, c.fix_pitch, c.fix_roll, &why), c.ok);
        // The reason text must be filled on a refusal and stay empty on acceptance, so a caller
        // can log it as it is.
        EXPECT_EQ(why.empty(), c.ok);
    }
}

// A cancel raised once the solve has saved the points it clusters next (the clustering is its longest
// stage): the solve fails as cancelled within a second of the cancel, and solves nothing.
TEST_F(Sensor3DSolve, CancelDuringTheClusteringEndsTheSolveWithinASecond) {
    struct Case {
        char const* label;
        bool joint;
        char const* saved_before_clustering;
    };
    s3::Extrinsics const truth{0.30, -0.05, 0.80, 0.10, 3.0 * kSolveDeg, -2.0 * kSolveDeg};
    s3::Extrinsics const configured{0.30, -0.05, 0.82, 0.10, 2.0 * kSolveDeg, -1.0 * kSolveDeg};
    // The two solves save different files just before they cluster, so each case names the one to
    // wait for.
    for (Case const& c : {Case{"floor", false, "horizontal.log"}, Case{"joint", true, "vertical_second.log"}}) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        testkit::RoomScene const room = c.joint ? WallRoom() : FloorRoom();
        s3::Points3 const cloud = Cloud(room, truth, configured);
        std::atomic<bool> cancel{false};
        s3::ExtrinsicSolveSetup setup = Setup(configured);
        setup.log_dir = dir.path().toStdString() + "/";
        setup.cancel = &cancel;
        std::string const saved = setup.log_dir + c.saved_before_clustering;
        std::atomic<bool> solve_done{false};
        std::chrono::steady_clock::time_point cancelled_at;
        // The saved file is the signal that the solve has reached its clustering. The watcher
        // polls for it every millisecond and also stops on solve_done; otherwise a solve that
        // failed before saving would leave the join below waiting forever.
        std::thread watcher([&] {
            while (!solve_done.load() && !QFileInfo::exists(QString::fromStdString(saved))) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The time is taken before the flag is raised, so the measured span covers the whole
            // reaction of the solve.
            cancelled_at = std::chrono::steady_clock::now();
            cancel = true;
        });
        s3::Extrinsics result{};
        bool const solved = c.joint
                                ? s3::JointSolve(cloud, testkit::RenderWallScan(room, 0.01, 0.003, 7), setup, result)
                                : s3::FloorSolve(cloud, setup, result);
        auto const returned_at = std::chrono::steady_clock::now();
        // Must come before the join, since it releases a watcher that never saw the file. The join
        // in turn makes cancelled_at, which is not atomic, ready to be read here.
        solve_done = true;
        watcher.join();
        double const after_cancel_s = std::chrono::duration<double>(returned_at - cancelled_at).count();
        std::printf("%s: the solve returned %.3f s after the cancel\n", c.label, after_cancel_s);
        // If the solve ended before the cancel, the span would be negative and pass the one-second
        // limit. This check and the log line are what show that the cancel took effect.
        EXPECT_FALSE(solved);
        EXPECT_TRUE(Logged(3, "标定已取消."));
        EXPECT_LT(after_cancel_s, 1.0);
        EXPECT_EQ(result, s3::Extrinsics{}) << "nothing solved";
    }
}

// A cloud with nothing usable must end in the plane segmentation message, not in a crash or a
// made-up result. Both the empty cloud and the one full of NaN take this way out.
TEST_F(Sensor3DSolve, EmptyAndBrokenCloudsFailCleanly) {
    s3::Extrinsics const configured{0.3, 0.0, 0.8, 0.0, 0.0, 0.0};
    // The x of all 500 points is NaN while y and z are ordinary numbers, so the cloud has plenty
    // of points and a check of its size alone would not stop it.
    s3::Points3 broken(500, Eigen::Vector3d(std::nan(""), 0.0, 1.0));
    for (s3::Points3 const& cloud : {broken, s3::Points3()}) {
        s3::Extrinsics result{};
        // Both clouds expect the same message, so the first one's line has to go before the second
        // is judged.
        testkit::clearLogLines();
        EXPECT_FALSE(s3::FloorSolve(cloud, Setup(configured), result));
        EXPECT_TRUE(Logged(3, "平面分割失败."));
    }
}

}  // namespace
}  // namespace calibtest
