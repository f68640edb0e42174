#include "algo/foundation/cv_utils.h"
#include "algo/foundation/grid_map.h"
#include "kit/test_paths.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <string>

namespace {

algo::GridMapProb emptyProb(int rows, int cols, double res = 0.05, algo::point<double> origin = {0, 0})
{
    algo::GridMapProb prob;
    prob.origin = origin;
    prob.resolution = res;
    prob.resize(rows, cols, 0.0);
    return prob;
}

TEST(GridMapProb, StampOfOnePointFollowsTheGaussianTable)
{
    auto prob = emptyProb(11, 11);
    prob.computeProbMap(algo::PointList{{0.25, 0.25}});  // cell (5, 5)
    struct Case {
        char const* label;
        int dr, dc;
        int expected;
    };
    std::vector<Case> const cases = {
        {"centre", 0, 0, 255},
        {"edge neighbour", 0, 1, 225},
        {"edge neighbour below", -1, 0, 225},
        {"two columns away", 0, 2, 155},
        {"corner of the square", 3, 3, 27},
        {"corner other side", -3, -3, 27},
        {"outside the square", 0, 4, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(prob.cells[5 + c.dr][5 + c.dc], c.expected);
    }
}

TEST(GridMapProb, LaterPointNeverLowersACellAndEdgesAreClipped)
{
    auto prob = emptyProb(5, 5);
    prob.computeProbMap(algo::PointList{{0.0, 0.0}, {0.1, 0.0}});  // cells (0,0) and (0,2)
    EXPECT_EQ(prob.cells[0][0], 255);
    EXPECT_EQ(prob.cells[0][2], 255);
    EXPECT_EQ(prob.cells[0][1], 225);  // larger of the two stamps
    EXPECT_EQ(prob.cells[4][4], 0);    // beyond both squares
    EXPECT_EQ(prob.cells.size(), 5u);
    for (auto const& row : prob.cells) {
        EXPECT_EQ(row.size(), 5u);
    }
}

TEST(GridMapProb, CellRoundingIsHalfAwayFromZero)
{
    struct Case {
        char const* label;
        double x;
        int col;
    };
    // Resolution 0.25 and origin -1 keep every value exact in binary.
    std::vector<Case> const cases = {
        {"exactly on a cell", 0.0, 4},
        {"half a cell above goes up", 0.125, 5},
        {"just below half stays", 0.124, 4},
        {"half a cell above column 0", -0.875, 1},
        {"half a cell below the origin goes further out", -1.125, -1},
        {"just inside half below the origin", -1.12, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(algo::gridIndex(c.x, -1.0, 0.25), c.col);
    }
}

// The cell index is lround's on the values where a fast rounding goes wrong: the largest double below
// a half, halves and their neighbours on both sides of zero, values near the int range's ends.
TEST(GridMapProb, CellIndexIsLroundOnEveryEdgeOfTheRounding)
{
    std::vector<double> values = {0.0, -0.0, 0.49999999999999994, -0.49999999999999994, 1e-300, -1e-300};
    for (double h : {0.5, 1.5, 2.5, 1e6 + 0.5, 4503599627370495.5, 2147483646.5, 2147483647.0 - 1e-7}) {
        for (double v : {h, std::nextafter(h, 0.0), std::nextafter(h, 1e300)}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    for (double v : values) {
        SCOPED_TRACE(v);
        if (std::fabs(v) < 2147483647.0) {
            EXPECT_EQ(algo::gridIndex(v, 0.0, 1.0), static_cast<int>(std::lround(v)));
        }
    }
    // Through origin and resolution as the maps use them (0.05 m cells), over a sweep of positions.
    for (int k = -200000; k <= 200000; ++k) {
        double const x = k * 0.0125 + 0.3;
        ASSERT_EQ(algo::gridIndex(x, -12.35, 0.05), static_cast<int>(std::lround((x + 12.35) / 0.05))) << x;
    }
}

// The axis form (a product with the reciprocal where that is safe) gives gridIndex's cell for every
// value: sweeps over the resolutions maps use (and ones whose reciprocal is not exact), values a few
// units in the last place around every half cell, far values and the ends of the int range.
TEST(GridMapProb, GridAxisGivesGridIndexsCellEverywhere)
{
    for (double res : {0.05, 0.1, 0.025, 0.03, 1.0 / 3.0, 0.07, 1.0}) {
        for (double origin : {0.0, -12.35, 3.0e3, -0.025}) {
            SCOPED_TRACE(::testing::Message() << res << " " << origin);
            algo::GridAxis const axis(origin, res);
            for (int k = -40000; k <= 40000; ++k) {
                double const v = origin + (k + 0.5) * res;  // on (or within rounding of) a half cell
                for (double w : {v, std::nextafter(v, -1e300), std::nextafter(v, 1e300),
                                 std::nextafter(std::nextafter(v, 1e300), 1e300), origin + k * 0.0123457}) {
                    ASSERT_EQ(axis.index(w), algo::gridIndex(w, origin, res)) << w;
                }
            }
            for (double w : {1e9, -1e9, 1e12, -1e12, 1e300, origin + 2147483646.5 * res})
                if (std::fabs((w - origin) / res) < 2147483647.0) {
                    EXPECT_EQ(axis.index(w), algo::gridIndex(w, origin, res)) << w;
                }
        }
    }
}

TEST(GridMapProb, ResizeScalesProbabilityToByte)
{
    algo::GridMapProb prob;
    prob.resize(2, 3, 1.0);
    ASSERT_EQ(prob.cells.size(), 2u);
    EXPECT_EQ(prob.cells[1].size(), 3u);
    EXPECT_EQ(prob.cells[1][2], 255);
    prob.resize(2, 3, 0.5);
    EXPECT_EQ(prob.cells[0][0], 128);
    EXPECT_EQ(prob.width, 3);
    EXPECT_EQ(prob.height, 2);
}

TEST(Feasible, EmptyPointListGivesOneFreeCell)
{
    auto const f = algo::conver2FeasibleMap(algo::PointList{});
    EXPECT_EQ(f.width, 1);
    EXPECT_EQ(f.height, 1);
    ASSERT_EQ(f.cells.size(), 1u);
    EXPECT_EQ(f.cells[0], 1);
}

TEST(Feasible, WallBlocksAndOpenFloorIsFree)
{
    algo::PointList wall;
    for (int i = 0; i <= 40; ++i) {
        wall.push_back({i * 0.05, 0.0});
        wall.push_back({i * 0.05, 1.0});
    }
    auto const f = algo::conver2FeasibleMap(wall);
    EXPECT_DOUBLE_EQ(f.resolution, 0.05);
    EXPECT_EQ(f.width, 41);
    EXPECT_EQ(f.height, 21);
    EXPECT_EQ(f.cells[10 + 0 * f.width], 0);   // on the lower wall
    EXPECT_EQ(f.cells[10 + 20 * f.width], 0);  // on the upper wall
    EXPECT_EQ(f.cells[10 + 10 * f.width], 1);  // between the walls
}

TEST(Bwareaopen, SmallBlobVanishesLargeBlobStaysRingIsFilled)
{
    cv::Mat image(40, 40, CV_8UC1, cv::Scalar(0));
    image(cv::Rect(2, 2, 4, 4)).setTo(1);    // area 9
    image(cv::Rect(10, 2, 5, 5)).setTo(1);   // area 16
    image(cv::Rect(20, 20, 10, 10)).setTo(1);
    image(cv::Rect(22, 22, 6, 6)).setTo(0);  // a ring
    cv::Mat const out = algo::bwareaopen(image, 10, false);
    EXPECT_EQ(out.data, image.data);  // shares the argument's pixels
    EXPECT_EQ(out.at<uint8_t>(3, 3), 0);
    EXPECT_EQ(out.at<uint8_t>(4, 12), 255);
    EXPECT_EQ(out.at<uint8_t>(25, 25), 255);
}

TEST(MapPointsFilter, IsolatedPointsGoBlobsStay)
{
    algo::PointList points;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            points.push_back({i * 0.05 + 0.01, j * 0.05 + 0.01});
        }
    }
    points.push_back({3.0, 3.0});  // alone
    EXPECT_EQ(algo::mapPointsFilterOutlierReject(points, 0.05, 0).size(), 36u);
    EXPECT_TRUE(algo::mapPointsFilterOutlierReject({}, 0.05, 0).empty());
    EXPECT_EQ(algo::mapPointsFilterOutlierReject(points, 0.0, 0).size(), points.size());  // refused, unchanged
}

TEST(MapImages, SaveKeepsRowOrderAndReadsBack)
{
    testkit::TempDir dir;
    algo::GridMap grid;
    grid.width = 3;
    grid.height = 2;
    grid.resolution = 0.05;
    grid.cells = {{0.5, -1.0, 0.0}, {1.0, 2.0, 2.54}};
    std::string const path = dir.file("grid.png");
    algo::mapSave(grid, path);
    cv::Mat const image = cv::imread(path, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.at<uint8_t>(0, 0), 51);  // layer row 0 is the top row of the file
    EXPECT_EQ(image.at<uint8_t>(0, 1), 255);
    EXPECT_EQ(image.at<uint8_t>(0, 2), 1);
    EXPECT_EQ(image.at<uint8_t>(1, 0), 101);

    auto const back = algo::img2gridmap(path);
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_NEAR(back.cells[0][0], 0.5, 1e-9);
    EXPECT_NEAR(back.cells[0][1], 2.54, 1e-9);  // unknown comes back as 2.54
    EXPECT_NEAR(back.cells[1][0], 1.0, 1e-9);

    auto const grey = algo::mapRead(path);
    ASSERT_EQ(grey.size(), 2u);
    EXPECT_EQ(grey[0][0], 51.0);
}

TEST(MapImages, MissingOrCorruptImageGivesEmptyResult)
{
    testkit::TempDir dir;
    testkit::writeFile(dir.file("bad.png"), "\x89PNG\r\n\x1a\n truncated");
    for (std::string const name : {"missing.png", "bad.png"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(algo::mapRead(dir.file(name)).empty());
        auto const g = algo::img2gridmap(dir.file(name));
        EXPECT_EQ(g.width, 0);
        EXPECT_DOUBLE_EQ(g.resolution, 0.05);
    }
}

}  // namespace
