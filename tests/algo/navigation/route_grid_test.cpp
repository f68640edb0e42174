// Route segments and the feasibility grid painted along routes.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "algo/navigation/StructConvert.h"

namespace {

using algo::MapObject;
using algo::MapperMap;

MapObject routeStation(std::string const& name, double x, double y, int type = 5) {
    MapObject o;
    o.type = type;
    o.category = type == 3 ? 7 : 5;
    o.name = name;
    o.x = x;
    o.y = y;
    return o;
}

MapObject routeBetween(std::string const& from, std::string const& to, double distance = 0.0) {
    MapObject o;
    o.type = 11;
    o.category = 15;
    o.fromName = from;
    o.toName = to;
    o.routeReal5 = distance;
    return o;
}

// A 20 m x 10 m map with one route between two goals 10 m apart along y = 5 and points far away.
MapperMap routeOneBandMap() {
    MapperMap m;
    m.range = algo::Range2D(0.0, 20.0, 0.0, 10.0);
    m.objects.push_back(routeStation("A", 5.0, 5.0));
    m.objects.push_back(routeStation("B", 15.0, 5.0));
    m.objects.push_back(routeBetween("A", "B", 1500.0));
    m.points = {{1.0, 1.0}, {19.0, 9.0}};
    return m;
}

uint8_t routeCell(algo::GridMapFeasible const& g, int col, int row) { return g.cells[col + row * g.width]; }

// Rows of one grid column whose value is at least `v`.
int routeRowsAtLeast(algo::GridMapFeasible const& g, int col, int v) {
    int n = 0;
    for (int r = 0; r < g.height; ++r) n += routeCell(g, col, r) >= v ? 1 : 0;
    return n;
}

TEST(FeasibilityGrid, RouteListFindsStationsByName) {
    MapperMap m;
    std::vector<algo::Line> lines;
    EXPECT_FALSE(algo::ConvertGetRouteList(m, &lines));

    m.objects.push_back(routeStation("A", 1.0, 2.0));
    m.objects.push_back(routeStation("B", 3.0, 4.0, 3));
    m.objects.push_back(routeStation("A", 7.0, 8.0, 6));  // the later station of a name decides
    m.objects.push_back(routeBetween("A", "B", 2500.0));
    m.objects.push_back(routeBetween("A", "missing"));
    MapObject notStation = routeStation("B", 9.0, 9.0, 10);  // a landmark is no station
    m.objects.push_back(notStation);
    std::vector<double> widths;
    ASSERT_TRUE(algo::ConvertGetRouteListAndDist(m, &lines, &widths));
    ASSERT_EQ(lines.size(), 2u);
    // Search order: A(1,2) start, B end: stops at the second match, before the later A.
    EXPECT_EQ(lines[0].x1, 1.0);
    EXPECT_EQ(lines[0].y2, 4.0);
    // The later A decides only when the search reaches it.
    EXPECT_EQ(lines[1].x1, 7.0);
    EXPECT_EQ(lines[1].x2, 0.0);
    EXPECT_EQ(lines[1].y2, 0.0);
    ASSERT_EQ(widths.size(), 2u);
    EXPECT_DOUBLE_EQ(widths[0], 2.5);
}

TEST(FeasibilityGrid, OneRouteGivesOneBandRisingToItsCentre) {
    MapperMap const m = routeOneBandMap();
    algo::GridMapFeasible g;
    ASSERT_TRUE(algo::ConvertGetFeasibleMap(m, &g, 1.5, 0.3));
    EXPECT_EQ(g.width, 400);
    EXPECT_EQ(g.height, 200);
    EXPECT_DOUBLE_EQ(g.resolution, 0.05);
    EXPECT_DOUBLE_EQ(g.origin.x, 0.0);
    // Band 29 px thick at values 0 and 5 (30 px less a hair), 4 px at 255; the drawing library's round
    // line ends and pixel centres add up to two rows.
    int const col = 200;
    EXPECT_EQ(routeCell(g, col, 100), 255);
    int const at255 = routeRowsAtLeast(g, col, 255);
    EXPECT_GE(at255, 4);
    EXPECT_LE(at255, 5);
    int const band = routeRowsAtLeast(g, col, 1);
    EXPECT_GE(band, 29);
    EXPECT_LE(band, 31);
    // Values fall off from the centre line.
    EXPECT_GT(routeCell(g, col, 100), routeCell(g, col, 100 + 8));
    EXPECT_GT(routeCell(g, col, 100 + 8), routeCell(g, col, 100 + 12));
    // Far away cells stay 0.
    EXPECT_EQ(routeCell(g, 20, 20), 0);
    EXPECT_EQ(routeCell(g, col, 140), 0);
}

TEST(FeasibilityGrid, ObstaclesCarveDiscsOfRadiusFive) {
    MapperMap m = routeOneBandMap();
    m.points = {{10.0, 5.0}};  // on the route
    algo::GridMapFeasible g;
    ASSERT_TRUE(algo::ConvertGetFeasibleMap(m, &g, 1.5, 0.3));
    EXPECT_EQ(routeCell(g, 200, 100), 0);
    EXPECT_EQ(routeCell(g, 205, 100), 0);
    EXPECT_EQ(routeCell(g, 200, 95), 0);
    EXPECT_NE(routeCell(g, 207, 100), 0);
    EXPECT_NE(routeCell(g, 193, 100), 0);
}

TEST(FeasibilityGrid, NoRouteGivesAnAllZeroGrid) {
    MapperMap m = routeOneBandMap();
    m.objects.pop_back();
    algo::GridMapFeasible g;
    ASSERT_TRUE(algo::ConvertGetFeasibleMap(m, &g, 1.5, 0.3));
    EXPECT_EQ(g.width, 400);
    EXPECT_EQ(g.height, 200);
    for (uint8_t v : g.cells) ASSERT_EQ(v, 0);
    EXPECT_FALSE(algo::ConvertGetFeasibleMap(m, nullptr, 1.5, 0.3));
}

TEST(FeasibilityGrid, OfTwoSeparateBandsTheLongerStays) {
    MapperMap m = routeOneBandMap();
    m.objects.push_back(routeStation("C", 2.0, 8.5));
    m.objects.push_back(routeStation("D", 5.0, 8.5));
    m.objects.push_back(routeBetween("C", "D"));
    algo::GridMapFeasible g;
    ASSERT_TRUE(algo::ConvertGetFeasibleMap(m, &g, 1.0, 0.3));
    EXPECT_EQ(routeCell(g, 70, 170), 0);     // short band removed
    EXPECT_EQ(routeCell(g, 200, 100), 255);  // long band kept
}

TEST(FeasibilityGrid, NarrowBandsAreDrawnOnePixelWide) {
    // A width of 0.1 m gives 0 px at high values: drawn 1 px wide instead of the drawing library's error.
    MapperMap const m = routeOneBandMap();
    algo::GridMapFeasible g;
    ASSERT_TRUE(algo::ConvertGetFeasibleMap(m, &g, 0.1, 0.3));
    EXPECT_EQ(routeCell(g, 200, 100), 255);
    ASSERT_TRUE(algo::ConvertGetDistFeasibleMap(m, &g, 0.0));  // width value 1.5: under one pixel at 255
    EXPECT_EQ(routeCell(g, 200, 100), 255);
}

TEST(FeasibilityGrid, LargestContourKeepsTheBiggestRegion) {
    cv::Mat image = cv::Mat::zeros(40, 40, CV_8UC1);
    cv::rectangle(image, cv::Rect(2, 2, 5, 5), cv::Scalar(90), cv::FILLED);
    cv::rectangle(image, cv::Rect(15, 15, 20, 20), cv::Scalar(200), cv::FILLED);
    cv::Mat const out = algo::ConvertFindContours(image);
    EXPECT_EQ(out.at<uint8_t>(4, 4), 0);
    EXPECT_EQ(out.at<uint8_t>(20, 20), 200);
    EXPECT_EQ(image.at<uint8_t>(4, 4), 90);  // the input is not touched

    cv::Mat const empty = cv::Mat::zeros(5, 5, CV_8UC1);
    EXPECT_EQ(cv::countNonZero(algo::ConvertFindContours(empty)), 0);
}

TEST(FeasibilityGrid, SegmentHelpers) {
    algo::Line out;
    ASSERT_TRUE(algo::ConvertGetLineNormalVector(algo::Line(1, 1, 4, 5), &out));
    EXPECT_EQ(out.x1, 1.0);
    EXPECT_EQ(out.x2, 4.0);
    EXPECT_EQ(out.y2, -3.0);
    ASSERT_TRUE(algo::ConvertGetLineUnitVector(algo::Line(1, 1, 4, 5), &out));
    EXPECT_DOUBLE_EQ(out.x2, 1.6);
    EXPECT_DOUBLE_EQ(out.y2, 1.8);
    ASSERT_TRUE(algo::ConvertSetLineLength(algo::Line(1, 1, 4, 5), &out, 10.0));
    EXPECT_DOUBLE_EQ(out.x2, 7.0);
    EXPECT_DOUBLE_EQ(out.y2, 9.0);
}

}  // namespace
