// The vector field histogram: the valley rule and its ring distance, counting and its bounds, the
// grid shift, the polar folding, bad cell sizes, and a doorway seen by the test kit's lidar.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kit/sim_lidar.h"
#include "kit/sim_world.h"
#include "nav/base/modular.h"
#include "nav/vfh.h"

namespace {

using namespace yqind_libs;

int vfhTotalCount(VFH const& v) {
    int total = 0;
    for (auto const& row : v.m_grid)
        for (auto c : row) total += c;
    return total;
}

TEST(NavVfh, RingIndexArithmetic) {
    struct Case {
        int a, b, n, mod, dist;
    };
    Case const cases[] = {
        {71, 0, 72, 71, 1}, {-1, 0, 72, 71, 1}, {5, 40, 72, 5, 35}, {7, 3, 0, 7, -4}, {5, 1, -3, 2, 1}};
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b) + " " + std::to_string(c.n));
        EXPECT_EQ(modulo(c.a, c.n), c.mod);
        EXPECT_EQ(modular_dist(c.a, c.b, c.n), c.dist);
    }
}

TEST(NavVfh, ValleyRule) {
    struct Case {
        const char* label;
        std::vector<int> free_sectors;
        int target;
        int want;
    };
    Case const cases[] = {
        {"no free sector", {}, 0, -5},
        {"tie: lower sector", {2, 6}, 20, 10},
        {"71 and 0 are one apart", {71, 3}, 0, 355},
        {"target sector itself", {4, 5}, 24, 20},
        {"target truncated to its sector", {9, 10}, 49, 45},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        VFH v;
        PolarHist h;
        h.m_free_threshold = 5;
        h.m_sector_values.assign(72, 10);
        for (int k : c.free_sectors) h.m_sector_values[k] = 0;
        EXPECT_EQ(v.calculateDirection(h, c.target), c.want);
    }
    // Defaults: threshold 0 and zero magnitudes leave nothing free.
    VFH v;
    v.m_cell_size = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(v.process({{3.0, 0.0}}, 0.0), -5.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(NavVfh, CountingCellsAndBounds) {
    struct Case {
        const char* label;
        point<double> p;
        int i, j;  // -1: not counted
    };
    Case const cases[] = {
        {"robot's cell", {0.0, 0.0}, 61, 61},          {"near the robot", {0.9, -0.9}, 61, 60},
        {"x 58.9 in", {58.9, 0.0}, 119, 61},           {"x 59 out", {59.0, 0.0}, -1, -1},
        {"x -61.9 in", {-61.9, 0.0}, 0, 61},           {"x -62 out", {-62.0, 0.0}, -1, -1},
        {"y 58.5 in", {0.0, 58.5}, 61, 119},           {"y -62.5 out", {0.0, -62.5}, -1, -1},
        {"not a number", {std::nan(""), 0.0}, -1, -1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        VFH v;
        v.m_cell_size = 1;
        v.updateHistogramGrid({c.p});
        if (c.i < 0) {
            EXPECT_EQ(vfhTotalCount(v), 0);
        } else {
            EXPECT_EQ(v.m_grid[c.i][c.j], 1);
            EXPECT_EQ(vfhTotalCount(v), 1);
        }
    }
    // Counters stop at 255 instead of wrapping to an empty cell.
    VFH v;
    v.m_cell_size = 10;
    v.updateHistogramGrid(PointList(300, point<double>(25.0, 0.0)));
    EXPECT_EQ(v.m_grid[63][61], 255);
    v.updateHistogramGrid({{25.0, 0.0}});
    EXPECT_EQ(v.m_grid[63][61], 255);
}

TEST(NavVfh, TranslationShiftsWholeCells) {
    struct Case {
        const char* label;
        RobotPose last;
        RobotPose cur;
        int i, j;  // where the count of old cell (71, 66) lands; -1: gone
    };
    Case const cases[] = {
        {"no move", {0, 0, 0}, {0, 0, 0}, 71, 66},
        {"below a cell", {1, 1, 0}, {1.9, 0.1, 0}, 71, 66},
        {"forward 3.7, right 2.2", {0, 0, 0}, {3.7, -2.2, 0}, 68, 68},
        {"heading 90: world +y is forward", {5, 5, M_PI / 2}, {5, 8, 0.3}, 68, 66},
        {"moved past the grid", {0, 0, 0}, {500, 0, 0}, -1, -1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        VFH v;
        v.m_cell_size = 1;
        v.updateHistogramGrid({{10.0, 5.0}});
        ASSERT_EQ(v.m_grid[71][66], 1);
        v.m_last_pose = c.last;
        v.m_cur_pose = c.cur;
        v.getActiveGrid();
        if (c.i < 0) {
            EXPECT_EQ(vfhTotalCount(v), 0);
        } else {
            EXPECT_EQ(v.m_grid[c.i][c.j], 1);
            EXPECT_EQ(vfhTotalCount(v), 1);
        }
        EXPECT_EQ(v.m_cur_pose.x, c.cur.x);  // the poses stay with the caller
    }
}

TEST(NavVfh, PolarFolding) {
    VFH v;
    v.m_cell_size = 1;
    v.m_hist.m_magnitude_a = 100;
    v.m_hist.m_magnitude_b = 1;
    // Offset (0, 10) cells: 90 degrees, sector 18, (100 - 10) * 2^2.
    v.updateHistogramGrid({{0.0, 10.0}, {0.0, 10.0}});
    // Offset (-10, -10): 225 degrees, sector 45, (100 - 14.14) * 1 truncated.
    v.updateHistogramGrid({{-10.0, -10.0}});
    // Offset (5, 5): 45 degrees, on the boundary of sector 9, (100 - 7.07) * 1 truncated.
    v.updateHistogramGrid({{5.0, 5.0}});
    v.updatePolarHistogram();
    EXPECT_EQ(v.m_hist.m_sector_values[18], 360);
    EXPECT_EQ(v.m_hist.m_sector_values[45], 85);
    EXPECT_EQ(v.m_hist.m_sector_values[9], 92);
    int others = 0;
    for (int k = 0; k < 72; ++k)
        if (k != 18 && k != 45 && k != 9) others += v.m_hist.m_sector_values[k];
    EXPECT_EQ(others, 0);
}

TEST(NavVfh, CellSizeNotAboveZero) {
    for (int cs : {0, -10}) {
        SCOPED_TRACE(cs);
        VFH v;
        v.m_cell_size = cs;
        v.m_hist.m_free_threshold = 1;  // everything would be free
        v.m_cur_pose = RobotPose(3, 0, 0);
        testing::internal::CaptureStdout();
        double const r = v.process({{1.0, 1.0}}, 0.0);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, -5.0);
        EXPECT_NE(out.find("no free direction"), std::string::npos);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
        EXPECT_EQ(vfhTotalCount(v), 0);
    }
}

TEST(NavVfh, DoorwayInTheWallAhead) {
    // A wall 2 m ahead across the whole view, with a 1 m doorway from 0.5 m to 1.5 m on the left.
    testkit::World world;
    world.addWall({2.0, -6.0}, {2.0, 0.5});
    world.addWall({2.0, 1.5}, {2.0, 6.0});
    testkit::LidarConfig cfg;
    cfg.beams = 721;
    testkit::SimLidar lidar(world, cfg);
    PointList cm;  // the histogram works in the unit of its cell size: centimetres, 10 cm cells
    for (auto const& p : lidar.scan(testkit::Pose2{}).points_robot) cm.emplace_back(p.x * 100.0, p.y * 100.0);
    ASSERT_GT(cm.size(), 300u);

    VFH v;
    v.m_cell_size = 10;
    v.m_hist.m_magnitude_a = 100;
    v.m_hist.m_magnitude_b = 1;
    v.m_hist.m_free_threshold = 1;
    double const dir = v.process(cm, 0.0);
    ASSERT_GE(dir, 0.0);
    // The chosen ray meets the wall's line inside the doorway.
    double const a = deg2rad(dir);
    ASSERT_GT(std::cos(a), 0.0);
    double const y_at_wall = 2.0 * std::tan(a);
    EXPECT_GT(y_at_wall, 0.5) << dir;
    EXPECT_LT(y_at_wall, 1.5) << dir;
    // Straight ahead is blocked.
    EXPECT_GE(v.m_hist.m_sector_values[0], 1);
}

}  // namespace
