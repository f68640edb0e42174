// Laser-cloud blocks, grid blocks of the compact map and point trust.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "algo/navigation/StructConvert.h"

namespace {

using algo::LaserCloudBlocks;
using algo::PointTrust;

std::size_t cloudPointCount(LaserCloudBlocks const& blocks) {
    std::size_t n = 0;
    for (auto const& row : blocks)
        for (auto const& b : row) n += b.size();
    return n;
}

TEST(CompactMap, PointsOnAndBeyondTheFarEdge) {
    // Range 0..20 x 0..10: 2 columns, 1 row.
    algo::Range2D const range(0.0, 20.0, 0.0, 10.0);
    struct Case {
        char const* label;
        double x, y;
        int row, col;  // -1: dropped
    };
    Case const cases[] = {
        {"inside first block", 1.0, 1.0, 0, 0},
        {"on the far x edge", 20.0, 5.0, 0, 1},
        {"less than a block beyond x", 29.9, 5.0, 0, 1},
        {"a block beyond x", 30.0, 5.0, -1, -1},
        {"on the far y edge", 5.0, 10.0, 0, 0},
        {"less than a block before x", -9.0, 5.0, 0, 0},  // truncation toward zero
        {"a block before x", -10.0, 5.0, -1, -1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        LaserCloudBlocks blocks;
        ASSERT_TRUE(algo::ConvertGetLaserCloudBlocksFromPointListTrust({PointTrust(c.x, c.y, 7)}, range, blocks));
        ASSERT_EQ(blocks.size(), 1u);
        ASSERT_EQ(blocks[0].size(), 2u);
        if (c.row < 0) {
            EXPECT_EQ(cloudPointCount(blocks), 0u);
        } else {
            ASSERT_EQ(blocks[c.row][c.col].size(), 1u);
            EXPECT_EQ(blocks[c.row][c.col][0].trust, 7);
        }
    }
}

TEST(CompactMap, PlainPointsGetTheirBoundingRangeAndTrust100) {
    LaserCloudBlocks blocks;
    algo::Range2D range;
    algo::point_list_to_laser_cloud_blocks({{0.0, 0.0}, {25.0, 3.0}, {12.0, 1.0}}, blocks, range);
    EXPECT_DOUBLE_EQ(range.xmax, 25.0);
    EXPECT_DOUBLE_EQ(range.ymax, 3.0);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].size(), 3u);
    EXPECT_EQ(blocks[0][2].size(), 1u);
    EXPECT_EQ(blocks[0][1][0].trust, 100);

    algo::point_list_to_laser_cloud_blocks({}, blocks, range);
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(range.xmax, 0.0);
}

TEST(CompactMap, AddingPointsExtendsTheRangeToWholeBlocks) {
    LaserCloudBlocks blocks;
    algo::Range2D range;
    ASSERT_TRUE(algo::ConvertAddPointListTrustToLaserCloudBlocks({PointTrust(1.0, 2.0, 50)}, range, blocks));
    // One point has a bounding box of zero size: it still gets its block.
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].size(), 1u);
    EXPECT_EQ(blocks[0][0].size(), 1u);
    ASSERT_TRUE(algo::ConvertAddPointListTrustToLaserCloudBlocks({PointTrust(13.0, 2.5, 150)}, range, blocks));
    EXPECT_DOUBLE_EQ(range.xmin, 1.0);
    EXPECT_DOUBLE_EQ(range.xmax, 21.0);
    EXPECT_DOUBLE_EQ(range.ymax, 12.0);  // ceil(0.5 / 10) = 1 block
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].size(), 2u);
    EXPECT_EQ(blocks[0][0][0].trust, 50);
    EXPECT_EQ(blocks[0][1][0].trust, 150);
}

TEST(CompactMap, TrustOfPixelSteps) {
    struct Case {
        int pixel, trust;
    };
    Case const cases[] = {{0, 0},     {24, 0},    {25, 50},   {50, 50},   {74, 50},   {75, 100},
                          {150, 150}, {174, 150}, {175, 200}, {250, 250}, {251, 200}, {255, 200}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.pixel);
        EXPECT_EQ(algo::trustOfPixel(static_cast<uint8_t>(c.pixel)), c.trust);
    }
}

class CompactMapTrustFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("compact_trust_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        base = (dir / "site").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    std::string base;
};

TEST_F(CompactMapTrustFiles, PointsTakeTheirPixelsTrust) {
    std::ofstream(base + ".yaml") << "%YAML:1.0\norigin: [ 1.0, 2.0, 0.0 ]\n";
    // 4 x 2 image; file row 0 is the top, so the bottom row (y index 0) is file row 1.
    cv::Mat image(2, 4, CV_8UC1);
    uint8_t const top[4] = {250, 251, 24, 25};
    uint8_t const bottom[4] = {174, 75, 0, 100};
    for (int c = 0; c < 4; ++c) {
        image.at<uint8_t>(0, c) = top[c];
        image.at<uint8_t>(1, c) = bottom[c];
    }
    ASSERT_TRUE(cv::imwrite(base + "_trust.pgm", image));
    LaserCloudBlocks blocks(1, std::vector<std::vector<PointTrust>>(1));
    auto& pts = blocks[0][0];
    pts.emplace_back(1.0, 2.0, 0);    // bottom row, column 0: 174 -> 150
    pts.emplace_back(1.05, 2.0, 0);   // 75 -> 100
    pts.emplace_back(1.05, 2.05, 0);  // top row, column 1: 251 -> 200
    pts.emplace_back(1.0, 2.05, 0);   // 250
    pts.emplace_back(0.9, 2.0, 0);    // negative column: 100
    pts.emplace_back(1.2, 2.0, 0);    // column 4 = width: 100
    pts.emplace_back(1.0, 2.1, 0);    // row 2 = rows: 100
    ASSERT_TRUE(algo::ConvertReadPGM2PointListTrust(base, blocks));
    uint8_t const expect[] = {150, 100, 200, 250, 100, 100, 100};
    for (std::size_t i = 0; i < pts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pts[i].trust, expect[i]);
    }
}

TEST_F(CompactMapTrustFiles, MissingOrBrokenFilesLeaveTheBlocks) {
    LaserCloudBlocks blocks(1, std::vector<std::vector<PointTrust>>(1, {PointTrust(1.0, 1.0, 33)}));
    EXPECT_FALSE(algo::ConvertReadPGM2PointListTrust(base, blocks));  // no description
    std::ofstream(base + ".yaml") << "%YAML:1.0\norigin: [ 0.0, 0.0, 0.0 ]\n";
    EXPECT_FALSE(algo::ConvertReadPGM2PointListTrust(base, blocks));  // no trust image
    std::ofstream(base + ".yaml", std::ios::trunc) << "not: [ yaml";
    EXPECT_FALSE(algo::ConvertReadPGM2PointListTrust(base, blocks));  // malformed description
    EXPECT_EQ(blocks[0][0][0].trust, 33);
}

algo::GridMapFeasible compactGrid(int width, int height, double resolution) {
    algo::GridMapFeasible g;
    g.width = width;
    g.height = height;
    g.resolution = resolution;
    g.cells.resize(static_cast<std::size_t>(width) * height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) g.cells[c + r * width] = static_cast<uint8_t>((c + 3 * r) % 250);
    return g;
}

TEST(CompactMap, GridOf250By130GoesIntoTwoBlocksAndBackAs400By200) {
    algo::TMapHolder s;
    s->xmin = -1000;
    s->ymin = 2000;
    algo::GridMapFeasible const g = compactGrid(250, 130, 0.05);
    ASSERT_TRUE(algo::ConvertFeasibleMap2T_map(s.get(), g));
    EXPECT_EQ(s->blocks.tag, 224);
    EXPECT_EQ(s->blocks.side, 10);
    EXPECT_EQ(s->blocks.perRow, 2u);
    EXPECT_EQ(s->blocks.count, 2u);

    algo::GridMapFeasible back;
    ASSERT_TRUE(algo::ConvertT_map2FeasibleMap(s.get(), &back));
    EXPECT_EQ(back.width, 400);
    EXPECT_EQ(back.height, 200);
    EXPECT_DOUBLE_EQ(back.resolution, 0.05);
    EXPECT_DOUBLE_EQ(back.origin.x, -1.0);
    EXPECT_DOUBLE_EQ(back.origin.y, 2.0);
    for (int r = 0; r < 200; ++r) {
        for (int c = 0; c < 400; ++c) {
            uint8_t const expect = (c < 250 && r < 130) ? g.cells[c + r * 250] : 255;
            ASSERT_EQ(back.cells[c + r * 400], expect) << "cell " << c << ", " << r;
        }
    }
}

TEST(CompactMap, CoarseGridFillsTheBlockCorner) {
    algo::TMapHolder s;
    algo::GridMapFeasible const g = compactGrid(150, 100, 0.1);  // 2 x 1 blocks of 100 cells
    ASSERT_TRUE(algo::ConvertFeasibleMap2T_map(s.get(), g));
    ASSERT_EQ(s->blocks.count, 2u);
    algo::_t_block const& second = s->blocks.blocks[1];
    EXPECT_EQ(second.cells[0], g.cells[100]);
    EXPECT_EQ(second.cells[99 * 200 + 49], g.cells[149 + 99 * 150]);
    EXPECT_EQ(second.cells[99 * 200 + 50], 255);  // beyond the grid inside the corner
    EXPECT_EQ(second.cells[100], 0);              // outside the 100 x 100 corner: untouched
    EXPECT_EQ(second.cells[100 * 200], 0);
}

TEST(CompactMap, GridConversionRefusesWhatBlocksCannotHold) {
    struct Case {
        char const* label;
        algo::GridMapFeasible grid;
        bool ok;
    };
    algo::GridMapFeasible shortCells = compactGrid(10, 10, 0.05);
    shortCells.cells.resize(50);
    Case const cases[] = {
        {"finer than 0.05 m", compactGrid(10, 10, 0.04), false},
        {"cells do not match the size", shortCells, false},
        {"zero resolution", compactGrid(10, 10, 0.0), false},
        {"empty grid", algo::GridMapFeasible(), true},
        {"0.05 m", compactGrid(10, 10, 0.05), true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        algo::TMapHolder s;
        EXPECT_EQ(algo::ConvertFeasibleMap2T_map(s.get(), c.grid), c.ok);
        if (!c.ok) {
            EXPECT_EQ(s->blocks.count, 0u);
        }
    }
    EXPECT_FALSE(algo::ConvertFeasibleMap2T_map(nullptr, compactGrid(1, 1, 0.05)));
    algo::TMapHolder empty;
    algo::GridMapFeasible out;
    EXPECT_FALSE(algo::ConvertT_map2FeasibleMap(empty.get(), &out));
    EXPECT_FALSE(algo::ConvertT_map2FeasibleMap(empty.get(), nullptr));
}

LaserCloudBlocks cloudTable(int rows, int cols) {
    LaserCloudBlocks b(rows, std::vector<std::vector<PointTrust>>(cols));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) b[r][c].emplace_back(10.0 * c + 0.25 + r, 10.0 * r - 0.125, 10 * r + c);
    return b;
}

TEST(CompactMap, CloudBlocksRoundTripThroughTheStructure) {
    algo::TMapHolder s;
    s->xmin = 0;
    s->ymin = -5000;
    LaserCloudBlocks const cloud = cloudTable(2, 3);
    ASSERT_TRUE(algo::ConvertlaserCloudBlocks2T_map(s.get(), cloud));
    EXPECT_EQ(s->blocks.perRow, 3u);
    EXPECT_EQ(s->blocks.count, 6u);
    EXPECT_EQ(s->xmax, 30000);
    EXPECT_EQ(s->ymax, 15000);
    algo::_t_block const& b = s->blocks.blocks[1 * 3 + 2];
    EXPECT_EQ(b.x0, 20000);
    EXPECT_EQ(b.y0, 5000);
    EXPECT_EQ(b.x1, 30000);
    EXPECT_EQ(b.y1, 15000);
    ASSERT_EQ(b.pointCount, 1u);
    EXPECT_EQ(b.points[0].x, 21250);
    EXPECT_EQ(b.points[0].y, 9875);
    EXPECT_EQ(b.points[0].trust, 12);

    LaserCloudBlocks back;
    ASSERT_TRUE(algo::ConvertT_map2LaserCloudBlocks(s.get(), &back));
    ASSERT_EQ(back.size(), 2u);
    ASSERT_EQ(back[1].size(), 3u);
    EXPECT_DOUBLE_EQ(back[1][2][0].x, 21.25);
    EXPECT_EQ(back[1][2][0].trust, 12);

    // A second conversion replaces the points (no leak, no stale count).
    ASSERT_TRUE(algo::ConvertlaserCloudBlocks2T_map(s.get(), cloudTable(1, 3)));
    EXPECT_EQ(s->blocks.blocks[0].pointCount, 1u);
}

TEST(CompactMap, IncompleteLastBlockRowIsDropped) {
    algo::TMapHolder s;
    ASSERT_TRUE(algo::ConvertlaserCloudBlocks2T_map(s.get(), cloudTable(2, 2)));
    s->blocks.count = 3;  // as a structure of 3 blocks, 2 per row, would hold them
    LaserCloudBlocks back;
    ASSERT_TRUE(algo::ConvertT_map2LaserCloudBlocks(s.get(), &back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].size(), 2u);
    s->blocks.count = 4;  // the holder frees all four
}

TEST(CompactMap, MismatchedCloudBlocksAreRefused) {
    struct Case {
        char const* label;
        LaserCloudBlocks cloud;
    };
    LaserCloudBlocks ragged = cloudTable(2, 2);
    ragged[1].pop_back();
    Case const cases[] = {
        {"more columns than blocks per row", cloudTable(1, 3)},
        {"fewer columns", cloudTable(1, 1)},
        {"more rows than block rows", cloudTable(3, 2)},
        {"ragged rows", ragged},
        {"no rows", LaserCloudBlocks()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        algo::TMapHolder s;
        ASSERT_TRUE(algo::ConvertFeasibleMap2T_map(s.get(), compactGrid(400, 400, 0.05)));  // 2 x 2 blocks
        EXPECT_FALSE(algo::ConvertlaserCloudBlocks2T_map(s.get(), c.cloud));
        for (uint32_t i = 0; i < s->blocks.count; ++i) EXPECT_EQ(s->blocks.blocks[i].pointCount, 0u);
        EXPECT_EQ(s->xmax, 0);
    }
    algo::TMapHolder fresh;
    LaserCloudBlocks ragged2 = cloudTable(2, 2);
    ragged2[0].pop_back();
    EXPECT_FALSE(algo::ConvertlaserCloudBlocks2T_map(fresh.get(), ragged2));
    EXPECT_EQ(fresh->blocks.count, 0u);
    EXPECT_FALSE(algo::ConvertlaserCloudBlocks2T_map(nullptr, cloudTable(1, 1)));
    EXPECT_FALSE(algo::ConvertT_map2LaserCloudBlocks(fresh.get(), nullptr));
}

TEST(CompactMap, MapPointsComeBackFromTheBlocks) {
    algo::MapperMap m;
    m.range = algo::Range2D(0.0, 20.0, 0.0, 10.0);
    m.points = {{1.0, 1.0}, {15.0, 2.0}, {19.999, 9.5}};
    LaserCloudBlocks cloud;
    ASSERT_TRUE(algo::ConvertGetLaserCloudBlocksFromMapperMap(m, cloud));
    algo::TMapHolder s;
    ASSERT_TRUE(algo::ConvertMapperMap2T_map(s.get(), m));
    ASSERT_TRUE(algo::ConvertlaserCloudBlocks2T_map(s.get(), cloud));
    algo::MapperMap back;
    ASSERT_TRUE(algo::ConvertT_map2MapperMap(s.get(), &back));
    ASSERT_EQ(back.points.size(), 3u);
    EXPECT_DOUBLE_EQ(back.points[1].x, 15.0);
    EXPECT_DOUBLE_EQ(back.points[2].x, 19.999);

    algo::MapperMap none;
    LaserCloudBlocks nothing;
    EXPECT_FALSE(algo::ConvertGetLaserCloudBlocksFromMapperMap(none, nothing));
}

TEST(CompactMap, ViewRectanglesToCells) {
    algo::Range2D const m(0.0, 20.0, 0.0, 10.0);
    algo::Range2D out;
    algo::ConvertRectView2Block(m, algo::Range2D(-1.0, 5.01, 2.01, 30.0), out, 0.05);
    EXPECT_EQ(out.xmin, 0.0);
    EXPECT_EQ(out.xmax, 101.0);
    EXPECT_EQ(out.ymin, 40.0);
    EXPECT_EQ(out.ymax, 200.0);

    algo::point<double> cell;
    algo::ConvertRectView2Block(m, algo::point<double>(25.0, -3.0), cell, 0.05);
    EXPECT_EQ(cell.x, 400.0);
    EXPECT_EQ(cell.y, 0.0);

    std::vector<algo::point<double>> near;
    algo::ConvertRectView2Block(m, algo::point<double>(10.5, 9.8), near, 10.0, 1.0);
    // Block (1, 0); left edge 0.5 away gives (0, 0); upper edge 0.2 away gives (1, min(1, 0)) = (1, 0)
    // merged; the upper-left corner 0.54 away gives (0, 0) merged.
    ASSERT_EQ(near.size(), 2u);
    EXPECT_EQ(near[0].x, 0.0);
    EXPECT_EQ(near[1].x, 1.0);

    EXPECT_TRUE(algo::isContainsInRange2D(algo::Range2D(0.7, 5.9, 0.0, 5.0), {0.0, 4.99}));
    EXPECT_FALSE(algo::isContainsInRange2D(algo::Range2D(0.7, 5.9, 0.0, 5.0), {5.0, 1.0}));
}

}  // namespace
