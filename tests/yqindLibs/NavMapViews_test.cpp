// Map debug views and grid-map images.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "NavCanvasTestUtil.h"
#include "basic/cv_canvas_detail.h"
#include "basic/cv_plot.h"
#include "basic/grid_map_image.h"
#include "basic/map_debug_views.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"

namespace nav_map_views_test {

using namespace yqind_libs;
using namespace navcanvas;

namespace {

// Draws and saves small grid maps whose cells are known, then checks exact pixels, so the colour
// and coordinate rules of the views are pinned to numbers. A test fills a GridMap, passes it
// through mapSave or a debug view, and reads the picture back from a PNG or from the viewer's own
// image. Map row i is image row i, with no vertical flip, and a position in metres becomes a pixel
// as (value - origin) / resolution, truncated. The views are told not to open a window wherever
// they would have something to show, so the tests run without a display.
cv::Vec3b const kArrowLine = bgr(0, 200, 255);
cv::Vec3b const kRed = bgr(0, 0, 255);

// Cells are indexed [row][column], that is [y][x], and all start at the same value. The origin is
// left as GridMap sets it, so a test that needs another one assigns it afterwards. Sizes must not
// be negative: the cast to size_t would turn -1 into a huge count.
GridMap gridOf(int width, int height, double resolution, double value) {
    GridMap m;
    m.width = width;
    m.height = height;
    m.resolution = resolution;
    m.cells.assign(static_cast<size_t>(height), std::vector<double>(static_cast<size_t>(width), value));
    return m;
}

// IMREAD_UNCHANGED keeps the stored depth and channel count. A greyscale read would convert a
// colour file silently, and the CV_8UC1 check could then not fail.
cv::Mat readGrey(std::string const& path) { return cv::imread(path, cv::IMREAD_UNCHANGED); }

}  // namespace

// A cell from 0 up becomes 100 * cell + 1, so 0.5 gives 51 and 1.0 gives 101. Negative cells give
// 255. Nothing clamps large values: 3.0 gives 301, and 301 - 256 = 45.
TEST(NavMapViews, MapSaveCodesGridMapCells) {
    testkit::TempDir dir;
    struct Case {
        char const* label;
        double cell;
        int pixel;
    } const cases[] = {
        {"0.5", 0.5, 51}, {"1.0", 1.0, 101},       {"-1 unknown", -1.0, 255},
        {"0", 0.0, 1},    {"-0.001", -0.001, 255}, {"3.0 keeps its low 8 bits", 3.0, 45},
    };
    // One column per case. Row 0 stays at 0 and only row 1 carries the cases, so a picture written
    // upside down would fail both pixel checks.
    GridMap map = gridOf(static_cast<int>(std::size(cases)), 2, 0.05, 0.0);
    for (size_t j = 0; j < std::size(cases); ++j) map.cells[1][j] = cases[j].cell;
    mapSave(map, dir.file("grid.png"));
    cv::Mat const img = readGrey(dir.file("grid.png"));
    ASSERT_EQ(img.type(), CV_8UC1);
    ASSERT_EQ(img.rows, 2);
    ASSERT_EQ(img.cols, map.width);
    for (size_t j = 0; j < std::size(cases); ++j) {
        SCOPED_TRACE(cases[j].label);
        EXPECT_EQ(img.at<uint8_t>(0, static_cast<int>(j)), 1);  // row 0 is not flipped
        EXPECT_EQ(img.at<uint8_t>(1, static_cast<int>(j)), cases[j].pixel);
    }
}

// Compact cells count in steps of 1/252: 126 is one half and gives 51, 252 is one and gives 101.
// The values 253, 254 and 255 lie outside that scale and get greys of their own: 151, 201 and 255.
TEST(NavMapViews, MapSaveCodesCompactAndFeasibleCells) {
    testkit::TempDir dir;
    struct Case {
        char const* label;
        uint8_t cell;
        int pixel;
    } const cases[] = {
        {"126", 126, 51}, {"252", 252, 101}, {"253", 253, 151}, {"254", 254, 201}, {"255", 255, 255}, {"0", 0, 1},
    };
    GridMapCompact compact;
    compact.height = 2;
    compact.width = static_cast<int>(std::size(cases));
    compact.cells.assign(static_cast<size_t>(compact.height * compact.width), 0);
    // Compact cells are one flat list, row after row, so index width + j is column j of row 1.
    for (size_t j = 0; j < std::size(cases); ++j) compact.cells[static_cast<size_t>(compact.width) + j] = cases[j].cell;
    mapSave(compact, dir.file("compact.png"));
    cv::Mat const img = readGrey(dir.file("compact.png"));
    ASSERT_EQ(img.size(), cv::Size(compact.width, 2));
    for (size_t j = 0; j < std::size(cases); ++j) {
        SCOPED_TRACE(cases[j].label);
        EXPECT_EQ(img.at<uint8_t>(1, static_cast<int>(j)), cases[j].pixel);
    }

    GridMapFeasible feasible;
    feasible.width = 3;
    feasible.height = 2;
    // Feasible cells are written as they are, without the + 1 code. In this flat list of 2 rows by
    // 3, index 3 is pixel (1, 0) with 100 and index 5 is pixel (1, 2) with 255.
    feasible.cells = {0, 1, 2, 100, 200, 255};
    mapSave(feasible, dir.file("feasible.png"));
    cv::Mat const f = readGrey(dir.file("feasible.png"));
    ASSERT_EQ(f.size(), cv::Size(3, 2));
    EXPECT_EQ(f.at<uint8_t>(1, 0), 100);
    EXPECT_EQ(f.at<uint8_t>(1, 2), 255);
}

TEST(NavMapViews, Img2gridmapReadsPixelsBackAsCells) {
    testkit::TempDir dir;
    // This constructor leaves the pixels uninitialised, so all six must be set before the image is
    // written.
    cv::Mat img(2, 3, CV_8UC1);
    img.at<uint8_t>(0, 0) = 51;
    img.at<uint8_t>(0, 1) = 255;
    img.at<uint8_t>(0, 2) = 0;
    img.at<uint8_t>(1, 0) = 1;
    img.at<uint8_t>(1, 1) = 101;
    img.at<uint8_t>(1, 2) = 26;
    ASSERT_TRUE(cv::imwrite(dir.file("map.png"), img));
    GridMap const map = img2gridmap(dir.file("map.png"));
    EXPECT_EQ(map.width, 3);
    EXPECT_EQ(map.height, 2);
    // The function gets nothing but a path, so resolution and origin are fixed values here. A
    // caller whose map has another scale has to set them after loading.
    EXPECT_DOUBLE_EQ(map.resolution, 0.05);
    EXPECT_DOUBLE_EQ(map.originX, 0.0);
    EXPECT_NEAR(map.cells[0][0], 0.5, 1e-12);
    // The inverse rule is (pixel - 1) / 100 with no special cases: 255 reads back as 2.54 and 0 as
    // -0.01. An unknown cell saved by mapSave therefore does not come back negative.
    EXPECT_NEAR(map.cells[0][1], 2.54, 1e-12);
    EXPECT_NEAR(map.cells[0][2], -0.01, 1e-12);
    EXPECT_NEAR(map.cells[1][0], 0.0, 1e-12);
    EXPECT_NEAR(map.cells[1][1], 1.0, 1e-12);

    // Round trip: what mapSave writes, img2gridmap reads back to the hundredth.
    GridMap probs = gridOf(2, 1, 0.05, 0.0);
    probs.cells[0] = {0.37, 0.8};
    mapSave(probs, dir.file("round.png"));
    GridMap const back = img2gridmap(dir.file("round.png"));
    EXPECT_NEAR(back.cells[0][0], 0.37, 1e-9);
    EXPECT_NEAR(back.cells[0][1], 0.8, 1e-9);

    // mapRead returns the raw grey levels as doubles, so the same file gives 51 here where
    // img2gridmap gives 0.5.
    std::vector<std::vector<double>> const grey = mapRead(dir.file("map.png"));
    ASSERT_EQ(grey.size(), 2u);
    EXPECT_EQ(grey[0], (std::vector<double>{51, 255, 0}));
}

TEST(NavMapViews, UnreadableAndUnwritableFilesGiveALineNotAnException) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::writeFile(dir.file("junk.png"), "not an image"));
    // Two different failures: the first file does not exist, the second exists but cannot be
    // decoded. Both must end in the same empty result.
    for (std::string const& path : {dir.file("missing.png"), dir.file("junk.png")}) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStdout();
        // Declared outside the macro because EXPECT_NO_THROW wraps its statement in a block, and
        // the result is checked after it.
        std::vector<std::vector<double>> grey;
        EXPECT_NO_THROW(grey = mapRead(path));
        GridMap const map = img2gridmap(path);
        std::string const out = stdoutOf();
        EXPECT_TRUE(grey.empty());
        EXPECT_EQ(map.width, 0);
        EXPECT_EQ(map.height, 0);
        EXPECT_TRUE(map.cells.empty());
        EXPECT_DOUBLE_EQ(map.resolution, 0.05);
        // Each reader prints its own name, so both are looked for; a single shared message would
        // not tell the user which call failed.
        EXPECT_NE(out.find("mapRead"), std::string::npos);
        EXPECT_NE(out.find("img2gridmap"), std::string::npos);
    }

    GridMap const map = gridOf(2, 2, 0.05, 0.5);
    // OpenCV fails in two ways here: imwrite throws for an extension it has no writer for, and
    // returns false when the folder is missing. mapSave must turn both into a printed line that
    // holds the path.
    for (std::string const& path : {dir.file("map.nosuchformat"), dir.file("no/folder/map.png")}) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStdout();
        EXPECT_NO_THROW(mapSave(map, path));
        EXPECT_NE(stdoutOf().find(path), std::string::npos);
    }
}

TEST(NavMapViews, WeightHistogramCountsInHundredBins) {
    // Bins are 0.01 wide: 0.005 falls in bin 0, 0.015 in bin 1 and 0.999 in bin 99. Values outside
    // the range go to the end bins, 1.5 to bin 99 and -0.3 to bin 0, so the total still equals the
    // number of weights.
    std::vector<double> const counts = detail::weightHistogram({0.005, 0.015, 0.999, 1.5, -0.3});
    ASSERT_EQ(counts.size(), 100u);
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 1);
    EXPECT_EQ(counts[99], 2);
    double total = 0;
    for (double c : counts) total += c;
    EXPECT_EQ(total, 5);
}

// The expected steps follow poses / 50 in whole numbers, at least 1: 120 gives 2, 99 gives 1 and
// 160 gives 3. The count of arrows can thus rise to 99 before any pose is skipped.
TEST(NavMapViews, LongPathsAreThinnedToAboutFiftyArrows) {
    struct Case {
        char const* label;
        int poses;
        int step;
    } const cases[] = {
        {"120 poses: every 2nd", 120, 2},
        {"99 poses: every pose", 99, 1},
        {"50 poses: every pose", 50, 1},
        {"160 poses: every 3rd", 160, 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Poses 10 pixels apart along x, heading up (+y), on a black map.
        GridMap map = gridOf(c.poses * 10 + 20, 60, 0.05, 0.0);
        std::vector<orientedpoint<double, double>> path;
        // The extra 0.01 m puts each pose inside its cell, not on the border, where rounding error
        // could truncate it to the cell before. Pose 0 is at 0.51 m, which is 10.2 cells and so
        // pixel 10.
        for (int i = 0; i < c.poses; ++i) path.emplace_back((10 + 10 * i) * 0.05 + 0.01, 10 * 0.05 + 0.01, M_PI / 2);
        CvViewer viewer;
        // The robot pose lies off the map, so its mark cannot cover an arrow.
        cvDebugView(viewer, 0, map, orientedpoint<double, double>(-5, -5, 0), {}, path, "", "never", true);
        cv::Mat const& img = *viewer.getCvMatPtr();
        for (int i = 0; i < c.poses; ++i) {
            bool const drawn = px(img, 20, 10 + 10 * i) == kArrowLine;  // halfway up the arrow
            ASSERT_EQ(drawn, i % c.step == 0) << "pose " << i;
        }
    }
}

// The window is centred on the robot, then shifted to stay inside the map. Robot column 900 of
// 1000 would start it at 900 - 250 = 650, but the last start that leaves 500 columns is 500. A
// side of 500 cells or fewer is kept whole, as with the 400 rows.
TEST(NavMapViews, AutoFitCutsAWindowOfAtMost500CellsAroundThePose) {
    struct Case {
        char const* label;
        int width, height;
        int robot_col, robot_row;
        int first_col, cols, first_row, rows;
    } const cases[] = {
        {"1000 x 400, robot at column 900", 1000, 400, 900, 200, 500, 500, 0, 400},
        {"300 x 300 whole", 300, 300, 150, 150, 0, 300, 0, 300},
        {"robot near the low corner", 1200, 1200, 10, 20, 0, 500, 0, 500},
        {"robot in the middle", 1200, 800, 600, 400, 350, 500, 150, 500},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        GridMap map = gridOf(c.width, c.height, 0.05, 0.0);
        map.originX = -3.0;
        map.originY = 2.0;
        // Each cell's grey level tells its column (mod 200) and the row lies in the blue-green order.
        for (int i = 0; i < c.height; ++i)
            for (int j = 0; j < c.width; ++j) map.cells[i][j] = ((j + i) % 200 + 0.5) / 255.0;
        orientedpoint<double, double> const pose(map.originX + c.robot_col * 0.05, map.originY + c.robot_row * 0.05, 0);
        GridMap const window = autoFitWindow(map, pose);
        EXPECT_EQ(window.width, c.cols);
        EXPECT_EQ(window.height, c.rows);
        // The cut must move the origin along with the cells, or everything drawn by metres would
        // shift: first column 500 adds 25 m to originX.
        EXPECT_NEAR(window.originX, map.originX + 0.05 * c.first_col, 1e-9);
        EXPECT_NEAR(window.originY, map.originY + 0.05 * c.first_row, 1e-9);

        CvViewer viewer;
        // Drawn twice in one viewer, first for a pose far off the map. The checks read the second
        // picture, so neither the size nor the window position of the first may survive.
        cvDebugViewAutoFit(viewer, 0, map, orientedpoint<double, double>(-1e3, -1e3, 0), {}, {}, "", "never", true);
        cvDebugViewAutoFit(viewer, 0, map, pose, {}, {}, "", "never", true);
        cv::Mat const& img = *viewer.getCvMatPtr();
        ASSERT_EQ(img.cols, c.cols);
        ASSERT_EQ(img.rows, c.rows);
        for (int k : {0, c.rows - 1}) {
            // These probes stay clear of the robot's mark in all four cases.
            for (int j : {c.cols - 1, c.cols / 3}) {
                // Window indices plus the window's start give the map cell. In the first case row
                // 0, column 499 is map column 999, and 999 % 200 = 199. A window cut one cell off
                // would change the grey by one.
                int const expected = (c.first_col + j + c.first_row + k) % 200;
                EXPECT_EQ(px(img, k, j), greyPx(expected)) << "row " << k << " column " << j;
            }
        }
    }
}

// Points are put on a grid of cells and judged by the contour area of their blob. A contour runs
// through pixel centres, so 3 x 3 cells measure 2 x 2 = 4, while a single cell or a line one cell
// wide measures 0.
TEST(NavMapViews, OutlierFilterDropsLonePointsAndThinLines) {
    std::vector<point<double>> points;
    // A block of 3 x 3 cells (contour area 4) at the origin.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) points.emplace_back(0.01 + 0.05 * j, 0.01 + 0.05 * i);
    size_t const block = points.size();
    points.emplace_back(1.2, 1.2);                                           // a lone point 1 m away from all others
    for (int j = 0; j < 8; ++j) points.emplace_back(0.01 + 0.05 * j, 2.01);  // a line one cell wide
    points.emplace_back(0.06, 0.06);  // a second point in the block's centre cell
    std::vector<point<double>> const kept = mapPointsFilterOutlierReject(points, 0.05, 0);
    // The filter works on cells but returns the original points in their input order. Both points
    // in the centre cell survive, and no coordinate is snapped to the grid.
    ASSERT_EQ(kept.size(), block + 1);
    for (size_t i = 0; i < block; ++i) {
        EXPECT_DOUBLE_EQ(kept[i].x, points[i].x);
        EXPECT_DOUBLE_EQ(kept[i].y, points[i].y);
    }
    EXPECT_DOUBLE_EQ(kept.back().x, 0.06);
    EXPECT_TRUE(mapPointsFilterOutlierReject({}, 0.05, 0).empty());
    // With a larger area allowance the block goes too.
    EXPECT_TRUE(
        mapPointsFilterOutlierReject(std::vector<point<double>>(points.begin(), points.begin() + block), 0.05, 4)
            .empty());
}

// Blobs with an area equal to the limit go too: the 4 x 4 block measures 3 x 3 = 9 and is removed
// by a limit of 9. A caller who still needs the original image must clone it first.
TEST(NavMapViews, BwareaopenFillsTheCallersImage) {
    cv::Mat img = cv::Mat::zeros(10, 10, CV_8UC1);
    img.at<uint8_t>(1, 1) = 255;           // lone pixel, area 0
    img(cv::Rect(5, 5, 4, 4)).setTo(255);  // block, area 9
    cv::Mat const result = bwareaopen(img, 0);
    EXPECT_EQ(img.at<uint8_t>(1, 1), 0);  // changed through the shared header
    EXPECT_EQ(result.data, img.data);
    EXPECT_EQ(cv::countNonZero(img), 16);
    bwareaopen(img, 9);
    EXPECT_EQ(cv::countNonZero(img), 0);
}

TEST(NavMapViews, PointListsBecomeNestedPairs) {
    EXPECT_TRUE(pointlist2vec(std::vector<point<double>>{}).empty());
    auto const v = pointlist2vec(std::vector<point<double>>{{1.0, 2.0}, {3.0, 4.0}});
    EXPECT_EQ(v, (std::vector<std::vector<double>>{{1.0, 2.0}, {3.0, 4.0}}));
}

// Ties the views to an independent source: the scan is simulated from the same world that the map
// is rendered from, so a wrong rotation, origin or axis order puts the red pixels off the walls.
TEST(NavMapViews, ScanOfTheTestSiteLiesOnItsWalls) {
    testkit::World const world = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(world, 0.05, 1.0);
    GridMap map = gridOf(grid.width, grid.height, grid.resolution, 0.0);
    map.originX = grid.origin_x;
    map.originY = grid.origin_y;
    for (int i = 0; i < grid.height; ++i)
        for (int j = 0; j < grid.width; ++j) map.cells[i][j] = grid.cells[i][j] != 0 ? 1.0 : 0.0;

    testkit::LidarConfig config;
    // Without range noise a hit lies on the wall itself, so the tolerance of one cell below covers
    // rounding alone.
    config.range_sigma = 0.0;
    config.beams = 361;
    testkit::SimLidar lidar(world, config);
    testkit::Pose2 const robot{6.0, 4.0, 0.7};
    testkit::LidarScan const scan = lidar.scan(robot);
    std::vector<point<double>> const points = testkit::toPoints<point<double>>(scan.points_robot);
    ASSERT_GT(points.size(), 200u);

    testkit::TempDir dir;
    CvViewer viewer;
    cvDebugView(viewer, 0, map, orientedpoint<double, double>(robot.x, robot.y, robot.theta), points, {}, "site",
                "never", true);
    viewer.saveImage(dir.file("site.png"), 1);
    // Read as colour so that px finds three channels. PNG is lossless, which keeps the exact
    // comparison with kRed valid.
    cv::Mat const img = cv::imread(dir.file("site.png"), cv::IMREAD_COLOR);
    ASSERT_EQ(img.rows, map.height);
    ASSERT_EQ(img.cols, map.width);

    // Every scan point's pixel (truncating rule) is drawn red and lies on a wall cell of the map, or
    // next to one (the kit's grid rounds where the views truncate).
    int on_wall = 0;
    for (auto const& p : points) {
        double const c = std::cos(robot.theta), s = std::sin(robot.theta);
        // Robot frame to map frame: turn by theta, then shift by the robot's position. The view
        // gets the untransformed points and has to reach the same pixel.
        double const x = robot.x + p.x * c - p.y * s, y = robot.y + p.x * s + p.y * c;
        int const col = static_cast<int>((x - map.originX) / map.resolution);
        int const row = static_cast<int>((y - map.originY) / map.resolution);
        if (std::abs(x - robot.x) < 0.3 && std::abs(y - robot.y) < 0.3) continue;  // under the pose mark
        // Fatal on purpose: the pixel access further down does not check its bounds in release
        // builds.
        ASSERT_TRUE(row >= 0 && row < img.rows && col >= 0 && col < img.cols);
        bool wall = false;
        for (int di = -1; di <= 1; ++di)
            for (int dj = -1; dj <= 1; ++dj)
                wall = wall || (grid.inside(row + di, col + dj) && grid.cells[row + di][col + dj] != 0);
        EXPECT_TRUE(wall) << "scan point at " << x << ", " << y;
        EXPECT_EQ(px(img, row, col), kRed);
        on_wall += wall ? 1 : 0;
    }
    // Points near the robot are skipped above, so this count makes sure that the loop really
    // tested most of a scan.
    EXPECT_GT(on_wall, 200);
}

TEST(NavMapViews, FeatureViewDrawsLinesAndPointsAndShowsNothingForAnEmptyCrop) {
    GridMap const map = gridOf(200, 200, 0.05, 0.0);
    std::vector<Line> const map_lines = {Line(point<double>(1.0, 1.0), point<double>(9.0, 1.0))};
    // The end (0, 2) turned by -pi/2 has x = -2 * sin(-pi/2) = 2 and y = 0, which added to the
    // pose gives (7, 5).
    std::vector<Line> const robot_lines = {Line(point<double>(0.0, 0.0), point<double>(0.0, 2.0))};
    orientedpoint<double, double> const pose(5.0, 5.0, -M_PI / 2);  // robot y points to -x of the map

    CvViewer viewer;
    cvDebugView2(viewer, 0, map, pose, {}, {}, "", "never", true, map_lines, true, robot_lines, {}, {}, false);
    cv::Mat const& img = *viewer.getCvMatPtr();
    // Row 20 is y = 1.0 m and column 100 is x = 5.0 m, the middle of the line. The second probe,
    // column 130, is x = 6.5 m, on the robot line but away from the pose mark.
    EXPECT_EQ(px(img, 20, 100), bgr(255, 0, 0));  // map line (1, 1)-(9, 1), blue
    // The robot line from the pose 2 m along the robot's y, that is towards +x: (5, 5)-(7, 5).
    EXPECT_EQ(px(img, 100, 130), bgr(255, 0, 255));

    struct Case {
        char const* label;
        orientedpoint<double, double> pose;
    } const far[] = {
        {"beyond the high corner", orientedpoint<double, double>(100.0, 100.0, 0.0)},
        {"below the origin", orientedpoint<double, double>(-50.0, 5.0, 0.0)},
    };
    for (auto const& c : far) {
        SCOPED_TRACE(c.label);
        CvViewer v;
        testing::internal::CaptureStdout();
        // Showing is switched on here, unlike in the other views, and the last argument asks for
        // the crop. The crop around a pose off the map is empty, so the view must print its line
        // and return before any window opens.
        cvDebugView2(v, 0, map, c.pose, {}, {}, "", "never", false, {}, false, {}, {}, {}, true);
        EXPECT_NE(stdoutOf().find("outside the map; nothing shown"), std::string::npos);
    }
}

// Types 14 and 10 have colours of their own and other types share a third pair; 3 stands for that
// group. Map and robot lines of one type differ in colour, so both are probed.
TEST(NavMapViews, VisionLinesAreColouredByType) {
    struct Case {
        char const* label;
        int type;
        cv::Vec3b map_colour, robot_colour;
    } const cases[] = {
        {"14", 14, bgr(0, 140, 255), bgr(0, 255, 255)},
        {"10", 10, bgr(0, 100, 0), bgr(0, 255, 0)},
        {"other", 3, bgr(211, 85, 186), bgr(255, 0, 255)},
    };
    GridMap const map = gridOf(100, 100, 0.05, 0.0);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        VisionLine map_line;
        map_line.x1 = 0.5;
        map_line.y1 = 1.0;
        map_line.x2 = 4.5;
        map_line.y2 = 1.0;
        map_line.type = c.type;
        VisionLine robot_line = map_line;  // robot at (0, 3) facing +x: the same line 3 m higher
        CvViewer viewer;
        cvDebugViewVisionLineAutoFit(viewer, 0, map, orientedpoint<double, double>(0.0, 3.0, 0.0), {}, {}, "", "never",
                                     true, {map_line}, false, {robot_line}, {}, {}, false);
        // Column 50 is x = 2.5 m, the middle of both lines. Row 20 is y = 1.0 m, and row 80 is the
        // robot line at 1.0 + 3.0 = 4.0 m. The map is under 500 cells wide, so auto-fit leaves
        // these indices unchanged.
        EXPECT_EQ(px(*viewer.getCvMatPtr(), 20, 50), c.map_colour);
        EXPECT_EQ(px(*viewer.getCvMatPtr(), 80, 50), c.robot_colour);
    }
}

// The environment changes last for the whole process, so tests that run after this one have no
// display either.
TEST(NavMapViews, ViewsAskedNotToShowOpenNoWindow) {
    // Without any display a window would end the process (Qt cannot connect and aborts), so reaching
    // the end proves that nothing tried to open one.
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("DISPLAY");
    GridMap const big = gridOf(900, 700, 0.05, 0.5);
    GridMap const small = gridOf(100, 100, 0.05, 0.5);
    orientedpoint<double, double> const pose(2.0, 2.0, 0.0);
    std::vector<point<double>> const scan = {{1.0, 0.0}, {0.0, 1.0}};
    CvViewer viewer;
    cvDebugView(viewer, 0, small, pose, scan, {pose}, "t", "w", true);
    cvDebugViewAutoFit(viewer, 0, big, pose, scan, {pose}, "t", "w", true);
    cvDebugViewVisionLine(viewer, 0, small, pose, scan, {pose}, "t", "w", true, {}, true, {}, {}, {}, true);
    cvDebugViewVisionLineAutoFit(viewer, 0, big, pose, scan, {pose}, "t", "w", true, {}, true, {}, {}, {}, true);
    cvDebugView2(viewer, 0, small, pose, scan, {pose}, "t", "w", true, {}, true, {}, {}, {}, true);
    testing::internal::CaptureStdout();
    // Showing is allowed in this call, but the pose at (90, 90) is far outside the 5 m map, so
    // there is nothing to show. The two plot calls after it get no weights and an array of zeros,
    // and must not open a window either.
    cvDebugView2(viewer, 0, small, orientedpoint<double, double>(90.0, 90.0, 0.0), scan, {}, "t", "w", false, {}, true,
                 {}, {}, {}, true);
    drawWeightHistogram({}, "w", 0);
    plotArray({0.0, 0.0}, 0, "w", true, 1);
    stdoutOf();
    // The viewer holds a picture of the small map, not the 500-row window cut from the big one two
    // draws earlier.
    EXPECT_EQ(viewer.getCvMatPtr()->rows, 100);
}

}  // namespace nav_map_views_test
