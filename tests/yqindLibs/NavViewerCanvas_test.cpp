// Viewer canvases: pixel and map coordinates, renderings, fitting, saving and video output.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "NavCanvasTestUtil.h"
#include "basic/cv_canvas_detail.h"
#include "basic/cv_plot.h"
#include "basic/cv_viewer.h"
#include "kit/test_paths.h"
#include "kit/xvfb_display.h"
#include "nav/pathplan/dynamic_particle_band.h"
#include "nav/pathplan/prm_plan.h"
#include "nav/travel_map.h"

using namespace yqind_libs;
using namespace navcanvas;

namespace {

// Colour expected where a rendering meets an unknown cell: compact byte 255, a cell of -1.0 in a
// GridMap, or a negative entry in a nested vector or Eigen matrix. It is not a grey, so it cannot
// be confused with a rendered value.
cv::Vec3b const kMarker = bgr(130, 110, 120);
cv::Vec3b const kArrowStart = bgr(255, 200, 0);
cv::Vec3b const kArrowLine = bgr(0, 200, 255);

GridMapCompact compactRow(std::vector<uint8_t> const& cells) {
    GridMapCompact m;
    m.originX = -2.0;
    m.originY = 3.0;
    m.resolution = 0.1;
    m.height = 1;
    m.width = static_cast<int>(cells.size());
    m.cells = cells;
    return m;
}

}  // namespace

// With scale 2 the point (11, -3) becomes (5, -1): integer division cuts towards zero, where
// rounding down would give row -2. The radius 3 is not divided. Colours go in as red, green, blue
// and are stored blue first, hence Scalar(0, 0, 255).
TEST(NavViewerCanvas, PixelCoordinatesAreDividedByTheScale) {
    CvViewer viewer;
    viewer.initCvMat(20, 20);
    viewer.scale = 2;
    viewer.addPoint(11, -3, 3, 255, 0, 0);

    cv::Mat expected = cv::Mat::zeros(20, 20, CV_8UC3);
    cv::circle(expected, cv::Point(5, -1), 3, cv::Scalar(0, 0, 255), 2, cv::LINE_8, 0);
    EXPECT_TRUE(sameImage(*viewer.getCvMatPtr(), expected));
    // The centre lies one row above the image, so only part of the ring is visible. This check
    // makes sure that two black images cannot pass as equal.
    EXPECT_GT(countColour(expected, bgr(0, 0, 255)), 0);
}

// The pixel is (coordinate - origin) / resolution, rounded to the nearest integer with halves
// going away from zero. For the first case (0 + 10) / 0.05 = 200 and (0 + 5) / 0.05 = 100. In the
// others 0.25 / 0.5 = 0.5 gives column 1, -0.5 gives -1, and 0.24 / 0.5 = 0.48 gives 0.
TEST(NavViewerCanvas, MapPointsLandOnTheirNearestPixel) {
    struct Case {
        char const* label;
        double origin_x, origin_y, resolution;
        double x, y;
        int col, row;  // -1: outside, nothing drawn
    } const cases[] = {
        {"origin (-10, -5) at 0.05", -10.0, -5.0, 0.05, 0.0, 0.0, 200, 100},
        {"half a cell rounds up", 0.0, 0.0, 0.5, 0.25, 0.0, 1, 0},
        {"minus half a cell rounds away from zero", 0.0, 0.0, 0.5, -0.25, 0.0, -1, 0},
        {"just under half a cell", 0.0, 0.0, 0.5, 0.24, 0.0, 0, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        CvViewerCompact viewer;
        viewer.initCvMat(300, 300);
        viewer.origin_x = c.origin_x;
        viewer.origin_y = c.origin_y;
        viewer.resolution = c.resolution;
        viewer.addPoint(point<double>(c.x, c.y), 0, 10, 20, 30);
        cv::Mat const img = viewer.getCvMat();
        if (c.col < 0) {
            // Column -1 must be dropped, not moved to column 0. reshape(1) turns the three
            // channels into one because countNonZero accepts single-channel images only.
            EXPECT_EQ(cv::countNonZero(img.reshape(1)), 0);
        } else {
            EXPECT_EQ(px(img, c.row, c.col), bgr(30, 20, 10));
            // Radius 0 on the compact viewer colours exactly one pixel, which is what makes the
            // rounding cases above decidable.
            EXPECT_EQ(countColour(img, bgr(30, 20, 10)), 1);
        }
    }
}

// The arrow has a fixed length in pixels: from (10, 10) it ends at 10 + 20 = 30 along the heading.
// A heading of pi/2 leads to a larger row number, so the y axis points down the image and nothing
// is flipped here.
TEST(NavViewerCanvas, PoseArrowPointsTwentyPixelsAlongTheHeading) {
    struct Case {
        char const* label;
        double theta;
        int end_col, end_row;
    } const cases[] = {
        {"heading 0", 0.0, 30, 10},
        {"heading pi/2", M_PI / 2, 10, 30},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        CvViewerCompact viewer;
        viewer.initCvMat(50, 50);
        viewer.resolution = 1.0;
        viewer.addPose(orientedpoint<double, double>(10.0, 10.0, c.theta));
        cv::Mat expected = cv::Mat::zeros(50, 50, CV_8UC3);
        // The circle has to be drawn before the line, as both cover pixels near the start and the
        // later call wins there.
        cv::circle(expected, cv::Point(10, 10), 2, cv::Scalar(255, 200, 0), 2, cv::LINE_8, 0);
        cv::line(expected, cv::Point(10, 10), cv::Point(c.end_col, c.end_row), cv::Scalar(0, 200, 255), 1, cv::LINE_8,
                 0);
        EXPECT_TRUE(sameImage(viewer.getCvMat(), expected));
        EXPECT_EQ(px(viewer.getCvMat(), c.end_row, c.end_col), kArrowLine);
    }
}

// A factor of 0 means fit to the screen: 1800 x 1200 is halved to 900 x 600, while 900 x 1500
// already fits and keeps its size. Another factor multiplies both sides, even beyond the original
// size, as 100 x 300 at 2 gives 200 x 600.
TEST(NavViewerCanvas, ShowFitsLargeImagesIntoTheScreenOrScalesByTheFactor) {
    struct Case {
        char const* label;
        int rows, cols;
        double factor;
        int shown_rows, shown_cols;
    } const cases[] = {
        {"1800 x 1200 halves", 1800, 1200, 0.0, 900, 600},
        {"900 x 1500 fits", 900, 1500, 0.0, 900, 1500},
        {"100 x 300 at factor 0.5", 100, 300, 0.5, 50, 150},
        {"100 x 300 at factor 2", 100, 300, 2.0, 200, 600},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        cv::Mat const img = cv::Mat::zeros(c.rows, c.cols, CV_8UC3);
        cv::Mat const shown = detail::viewerDisplayImage(img, c.factor);
        EXPECT_EQ(shown.rows, c.shown_rows);
        EXPECT_EQ(shown.cols, c.shown_cols);
    }
    // At factor 0.001 the sides would be 0.1 and 0.3 pixels. The result is an empty image instead
    // of a resize to size zero, which OpenCV rejects.
    EXPECT_TRUE(detail::viewerDisplayImage(cv::Mat::zeros(100, 300, CV_8UC3), 0.001).empty());
}

TEST(NavViewerCanvas, SaveImageWritesTheImageOrAResizedCopy) {
    testkit::TempDir dir;
    CvViewer viewer;
    viewer.initCvMat(100, 300);
    // Runs from corner to corner of the 300 wide and 100 high image, so a crop or a swap of the
    // sides would show in the comparison.
    viewer.addLine(0, 0, 299, 99, 1, 200, 100, 50);
    viewer.saveImage(dir.file("full.png"), 1);
    viewer.saveImage(dir.file("half.png"), 0.5);
    // PNG is lossless, so the file read back can be compared pixel by pixel.
    EXPECT_TRUE(sameImage(cv::imread(dir.file("full.png")), *viewer.getCvMatPtr()));
    cv::Mat const half = cv::imread(dir.file("half.png"));
    EXPECT_EQ(half.cols, 150);
    EXPECT_EQ(half.rows, 50);

    // Two ways of failing: OpenCV has no encoder for the first extension, and the folder of the
    // second path does not exist. In both cases saveImage throws nothing and prints a message that
    // contains the path.
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(viewer.saveImage(dir.file("image.nosuchformat"), 1));
    EXPECT_NO_THROW(viewer.saveImage(dir.file("missing/image.png"), 1));
    std::string const out = stdoutOf();
    EXPECT_NE(out.find(dir.file("image.nosuchformat")), std::string::npos);
    EXPECT_NE(out.find(dir.file("missing/image.png")), std::string::npos);
}

// A byte b other than 255 stands for b / 252, and the grey is that value times 255, cut to an
// integer, of which the low 8 bits remain. So 126 gives 0.5 and 127.5, drawn as 127, while 254
// stands for 2 and gives 510 - 256 = 254. Values above 1 wrap round; they are not capped at white.
TEST(NavViewerCanvas, CompactMapRenderingDecodesTheSpecialBytes) {
    struct Case {
        char const* label;
        uint8_t cell;
        cv::Vec3b pixel;
    } const cases[] = {
        {"252 is probability 1", 252, greyPx(255)},
        {"126 is one half", 126, greyPx(127)},
        {"254 is 2: 510 keeps its low 8 bits", 254, greyPx(254)},
        {"253 is 1.5: 382 keeps its low 8 bits", 253, greyPx(126)},
        {"255 is unknown", 255, kMarker},
        {"0 is free", 0, greyPx(0)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        CvViewerCompact viewer;
        viewer.addMat(compactRow({c.cell}), 255);
        EXPECT_EQ(px(viewer.getCvMat(), 0, 0), c.pixel);
        // The map frame is taken over.
        EXPECT_DOUBLE_EQ(viewer.origin_x, -2.0);
        EXPECT_DOUBLE_EQ(viewer.origin_y, 3.0);
        EXPECT_DOUBLE_EQ(viewer.resolution, 0.1);
    }
}

// The same compact bytes are scaled to 100 here instead of 255: 126 gives 50, and 254, which
// stands for 2, gives 200. The unknown byte 255 becomes 0 and not the marker colour, so in this
// rendering it looks like a free cell.
TEST(NavViewerCanvas, TrustRenderingsScaleTheBytes) {
    struct Case {
        char const* label;
        bool compact;
        uint8_t cell;
        int grey;
    } const cases[] = {
        {"compact 252", true, 252, 100},
        {"compact 126", true, 126, 50},
        {"compact 255", true, 255, 0},
        {"compact 254", true, 254, 200},
        {"compact 253", true, 253, 150},
        {"trust 50", false, 50, 50},
        {"trust 29 falls just below 29", false, 29, 28},
        {"trust 100", false, 100, 100},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        CvViewerCompact viewer;
        if (c.compact) {
            viewer.addTrustMap(compactRow({c.cell}));
        } else {
            GridMapTrust m;
            m.height = 1;
            m.width = 1;
            m.resolution = 0.1;
            m.cells = {{c.cell}};
            viewer.addMat(m);
        }
        EXPECT_EQ(px(viewer.getCvMat(), 0, 0), greyPx(c.grey));
    }
}

// Row r of the cells becomes image row r, without a vertical flip. The three map types differ in
// how they treat thresholds and the map frame, and one viewer renders them in turn so that values
// left over from the previous map can be noticed.
TEST(NavViewerCanvas, GridRenderingsPutMapRowsIntoImageRows) {
    GridMap grid;
    grid.width = 3;
    grid.height = 2;
    grid.resolution = 0.5;
    grid.originX = 1.0;
    grid.cells = {{-1.0, 0.1, 0.5}, {1.0, 0.0, 2.0}};
    CvViewerCompact viewer;
    // The second argument is a threshold for this map type: 0.1 lies below 0.3 and turns black,
    // 0.5 lies above and keeps its own grey.
    viewer.addMat(grid, 0.3);
    cv::Mat const img = viewer.getCvMat();
    ASSERT_EQ(img.rows, 2);
    ASSERT_EQ(img.cols, 3);
    EXPECT_EQ(px(img, 0, 0), kMarker);      // unknown
    EXPECT_EQ(px(img, 0, 1), greyPx(0));    // below the threshold
    EXPECT_EQ(px(img, 0, 2), greyPx(127));  // trunc(0.5 * 255)
    EXPECT_EQ(px(img, 1, 0), greyPx(255));
    EXPECT_EQ(px(img, 1, 2), greyPx(254));  // 510, low 8 bits
    EXPECT_DOUBLE_EQ(viewer.origin_x, 1.0);

    GridMapProb prob;
    prob.height = 1;
    prob.width = 2;
    prob.resolution = 0.2;
    prob.cells = {{100, 200}};
    viewer.addMat(prob, 0.5);
    EXPECT_EQ(px(viewer.getCvMat(), 0, 0), greyPx(0));
    // A cell that passes the threshold is drawn with its own byte, so 200 stays 200.
    EXPECT_EQ(px(viewer.getCvMat(), 0, 1), greyPx(200));
    EXPECT_DOUBLE_EQ(viewer.resolution, 0.2);

    GridMapFeasible feasible;
    feasible.width = 2;
    feasible.height = 2;
    // Differs from the 0.2 taken from the map before, so that the last check can tell whether the
    // viewer adopted it.
    feasible.resolution = 9.0;
    // Cells are stored row by row: with width 2, index 2 is row 1, column 0, hence the 77 expected
    // there.
    feasible.cells = {0, 1, 77, 255};
    viewer.addMat(feasible);
    EXPECT_EQ(px(viewer.getCvMat(), 1, 0), greyPx(77));
    EXPECT_EQ(px(viewer.getCvMat(), 1, 1), greyPx(255));
    EXPECT_DOUBLE_EQ(viewer.resolution, 0.2);  // not taken from a feasibility map
}

// Cells and size are compared before anything is drawn. Rendering first would read past the end of
// the cells, and would also lose the image that the viewer already holds.
TEST(NavViewerCanvas, MapsWhoseCellsDoNotMatchTheirSizeAreRefused) {
    CvViewerCompact viewer;
    viewer.initCvMat(4, 4);
    GridMapCompact short_compact = compactRow({1, 2});
    // Two columns by three rows need 6 cells, but only 2 are there.
    short_compact.height = 3;
    GridMap short_rows;
    short_rows.width = 4;
    short_rows.height = 2;
    // The row count is right but the second row has 1 cell instead of 4, so the length of the rows
    // has to be checked as well as their number.
    short_rows.cells = {{0.0, 0.0, 0.0, 0.0}, {0.0}};
    testing::internal::CaptureStdout();
    viewer.addMat(short_compact, 255);
    viewer.addTrustMap(short_compact);
    viewer.addMat(short_rows, 0.5);
    std::string const out = stdoutOf();
    EXPECT_NE(out.find("compact map refused"), std::string::npos);
    EXPECT_NE(out.find("grid map refused"), std::string::npos);
    EXPECT_EQ(viewer.getCvMat().rows, 4);  // the old image stays
}

TEST(NavViewerCanvas, ArrowsNeedEqualRowCounts) {
    CvViewer viewer;
    viewer.initCvMat(40, 40);
    Eigen::MatrixXi starts(3, 2);
    starts << 5, 5, 10, 10, 20, 20;
    Eigen::Matrix<int, Eigen::Dynamic, 2> two_ends(2, 2);
    two_ends << 30, 5, 30, 10;
    // Three starts against two ends: no arrow is drawn, not even for the two pairs that would
    // match.
    viewer.addArrows(starts, two_ends);
    EXPECT_EQ(cv::countNonZero(viewer.getCvMatPtr()->reshape(1)), 0);

    Eigen::Matrix<int, Eigen::Dynamic, 2> three_ends(3, 2);
    // Rows hold x, then y, so the first arrow runs along image row 5 from column 5 to column 30.
    // px() takes the row first, hence (5, 25) for a pixel on that line.
    three_ends << 30, 5, 30, 10, 30, 20;
    viewer.addArrows(starts, three_ends);
    EXPECT_EQ(px(*viewer.getCvMatPtr(), 5, 25), kArrowLine);
    EXPECT_EQ(px(*viewer.getCvMatPtr(), 20, 25), kArrowLine);
    // Two rows above the first start (5, 5): it belongs to the circle round the start and lies
    // clear of the horizontal line.
    EXPECT_EQ(px(*viewer.getCvMatPtr(), 3, 5), kArrowStart);
}

// Nested vectors and Eigen matrices share one rule: a negative entry gets the marker colour,
// others are multiplied by 255, cut, and reduced to 8 bits. Raw buffers and integers follow other
// rules, shown further down.
TEST(NavViewerCanvas, MatricesAndBuffersBecomeGreyImages) {
    CvViewer viewer;
    std::vector<std::vector<double>> const nested = {{-0.5, 0.5, 1.0}, {2.0, 0.0, 0.25}};
    viewer.addMat(nested, 255);
    // A deep copy is needed, since the next addMat changes the image behind getCvMatPtr().
    cv::Mat const a = viewer.getCvMatPtr()->clone();
    EXPECT_EQ(px(a, 0, 0), kMarker);
    EXPECT_EQ(px(a, 0, 1), greyPx(127));
    EXPECT_EQ(px(a, 1, 0), greyPx(254));  // 510, low 8 bits

    Eigen::MatrixXd m(2, 3);
    m << -0.5, 0.5, 1.0, 2.0, 0.0, 0.25;
    viewer.addMat(m, 255);
    EXPECT_TRUE(sameImage(*viewer.getCvMatPtr(), a));

    float const floats[] = {-1.0f, 0.5f, 1.0f, 2.0f};
    viewer.addMat(floats, 2, 2, 255);
    EXPECT_EQ(px(*viewer.getCvMatPtr(), 0, 0), greyPx(0));  // negative gives 0 here
    EXPECT_EQ(px(*viewer.getCvMatPtr(), 1, 1), greyPx(254));

    unsigned char const bytes[] = {1, 2, 3, 4, 5, 6};
    // The arguments are rows, columns and channels. With three channels the bytes are taken over
    // in their stored order, so the second pixel is 4, 5, 6 without a swap of red and blue.
    viewer.addMat(bytes, 1, 2, 3);
    EXPECT_EQ(px(*viewer.getCvMatPtr(), 0, 1), bgr(4, 5, 6));
    // The same six bytes as two rows of three grey pixels: row 1, column 2 is index 5, which holds
    // 6.
    viewer.addMat(bytes, 2, 3, 1);
    EXPECT_EQ(px(*viewer.getCvMatPtr(), 1, 2), greyPx(6));

    // Integers are not scaled and only lose their upper bits: 300 - 256 = 44, and -1 becomes 255.
    // A negative integer therefore shows as white and not as the marker.
    viewer.addMat(std::vector<std::vector<int>>{{300, -1}});
    EXPECT_EQ(px(*viewer.getCvMatPtr(), 0, 0), greyPx(44));
    EXPECT_EQ(px(*viewer.getCvMatPtr(), 0, 1), greyPx(255));
}

TEST(NavViewerCanvas, EmptyNestedInputKeepsTheOldImage) {
    CvViewer viewer;
    viewer.addMat(std::vector<std::vector<double>>{{0.5}}, 255);
    cv::Mat* const before = viewer.getCvMatPtr();
    viewer.addMat(std::vector<std::vector<double>>{}, 255);
    // One row without columns is a case of its own: the outer vector is not empty, so a test of
    // its size alone would let it through.
    viewer.addMat(std::vector<std::vector<double>>{{}}, 255);
    viewer.addMat(std::vector<std::vector<int>>{});
    // Comparing pointers shows that the image object itself survived, so a pointer fetched before
    // such a call is still good.
    ASSERT_EQ(viewer.getCvMatPtr(), before);
    EXPECT_EQ(px(*before, 0, 0), greyPx(127));

    // A viewer that has never been given an image returns null. Drawing and showing must cope with
    // that and must not create an image on the way.
    CvViewer none;
    none.addMat(std::vector<std::vector<int>>{});
    EXPECT_EQ(none.getCvMatPtr(), nullptr);
    none.addPoint(1, 1, 1, 1, 1, 1);  // nothing to draw on: no effect
    none.show(1, "never", 0);
    EXPECT_EQ(none.getCvMatPtr(), nullptr);
}

// Codes 1 and 4 give the dark blue and red at 128, codes 9, 12 and 14 the full blue, red and
// yellow. A code without an entry, such as 3, falls back to white.
TEST(NavViewerCanvas, TextColourCodes) {
    struct Case {
        char const* label;
        int code;
        cv::Vec3b colour;
    } const cases[] = {
        {"1", 1, bgr(128, 0, 0)},   {"4", 4, bgr(0, 0, 128)},     {"9", 9, bgr(255, 0, 0)},
        {"12", 12, bgr(0, 0, 255)}, {"14", 14, bgr(0, 255, 255)}, {"other", 3, bgr(255, 255, 255)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        CvViewerCompact viewer;
        viewer.initCvMat(40, 100);
        viewer.addText("Hi", 10, 27, 0.9, c.code);
        // A lower bound is enough, since the exact number of glyph pixels depends on OpenCV's font
        // drawing.
        EXPECT_GT(countColour(viewer.getCvMat(), c.colour), 10);
    }
}

// In a 5 x 5 image (4, 4) is the last valid pixel, while columns 5 and -1 lie just outside. The
// count of 1 shows that these two are neither moved to the border nor wrapped into a neighbouring
// row.
TEST(NavViewerCanvas, SinglePixelPointsStayInsideTheImage) {
    CvViewerCompact viewer;
    viewer.initCvMat(5, 5);
    viewer.addPoint(4, 4, 0, 1, 2, 3);
    viewer.addPoint(5, 0, 0, 1, 2, 3);
    viewer.addPoint(-1, 0, 0, 1, 2, 3);
    EXPECT_EQ(countColour(viewer.getCvMat(), bgr(3, 2, 1)), 1);

    Eigen::MatrixXi pts(1, 2);
    pts << 2, 2;
    viewer.addPoints(pts, 0, 9, 9, 9);  // an outline whatever the radius
    EXPECT_EQ(px(viewer.getCvMat(), 2, 2), greyPx(9));

    // A negative radius, which OpenCV would refuse with an exception, draws the smallest outline.
    pts << 0, 0;
    EXPECT_NO_THROW(viewer.addPoints(pts, -4, 7, 7, 7));
    EXPECT_EQ(px(viewer.getCvMat(), 0, 0), greyPx(7));
    CvViewer plain;
    plain.initCvMat(5, 5);
    EXPECT_NO_THROW(plain.addPoint(4, 4, -1, 7, 7, 7));
    EXPECT_EQ(px(*plain.getCvMatPtr(), 4, 4), greyPx(7));
}

// The smaller of the two side ratios decides the scale, and the bars share the rest equally. For
// 200 x 100 in 320 x 240 the ratios are 1.6 and 2.4: the picture becomes 320 x 160 with bars of
// (240 - 160) / 2 = 40. For the tall image the ratios are 3.2 and 1.2, which gives 120 x 240 and
// side bars of 100.
TEST(NavViewerCanvas, FittingKeepsTheAspectWithBlackBars) {
    struct Case {
        char const* label;
        int rows, cols, width, height;
        cv::Rect content;  // where the image lands in the frame
    } const cases[] = {
        {"same aspect", 100, 200, 320, 160, cv::Rect(0, 0, 320, 160)},
        {"wide image: bars above and below", 100, 200, 320, 240, cv::Rect(0, 40, 320, 160)},
        {"tall image: bars left and right", 200, 100, 320, 240, cv::Rect(100, 0, 120, 240)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        cv::Mat img(c.rows, c.cols, CV_8UC3, cv::Scalar(200, 200, 200));
        cv::Mat const out = detail::imageResizeFixed(img, cv::Size(c.width, c.height));
        ASSERT_EQ(out.size(), cv::Size(c.width, c.height));
        // The count covers three channels per pixel. Together with the next line it shows that the
        // content rectangle is completely filled and that nothing outside it is.
        EXPECT_EQ(cv::countNonZero(out.reshape(1)), c.content.area() * 3);
        EXPECT_EQ(cv::countNonZero(out(c.content).reshape(1)), c.content.area() * 3);
    }
    // An empty image or a target side of 0 would leave no ratio to compute, so both return an
    // empty image.
    EXPECT_TRUE(detail::imageResizeFixed(cv::Mat(), cv::Size(10, 10)).empty());
    EXPECT_TRUE(detail::imageResizeFixed(cv::Mat::zeros(5, 5, CV_8UC3), cv::Size(0, 10)).empty());
}

TEST(NavViewerCanvas, VideoFramesAreFittedIntoTheVideoSize) {
    testkit::TempDir dir;
    std::string const path = dir.file("run.avi");
    {
        CvViewer viewer;
        for (int i = 0; i < 24; ++i) {
            // A new image for each frame must not start a new video: the count of 24 at the end
            // shows that the file stays open across initCvMat.
            viewer.initCvMat(100, 200);
            viewer.getCvMatPtr()->setTo(cv::Scalar(200, 200, 200));
            viewer.writeToVideo(path, 320, 240);
        }
    }  // the destructor closes the video
    cv::VideoCapture capture(path);
    ASSERT_TRUE(capture.isOpened());
    int frames = 0;
    cv::Mat frame;
    while (capture.read(frame)) {
        ++frames;
        ASSERT_EQ(frame.cols, 320);
        ASSERT_EQ(frame.rows, 240);
        // 100 x 200 fitted into 320 x 240: 160 rows of picture between bars of 40 rows.
        EXPECT_LT(px(frame, 10, 160)[1], 40);
        EXPECT_GT(px(frame, 120, 160)[1], 160);
    }
    EXPECT_EQ(frames, 24);

    // The compact viewer appends its image unchanged; reset closes the file for the next video.
    CvViewerCompact compact;
    // This viewer does no fitting, so the image already has the size of the video: 240 rows by 320
    // columns for 320 x 240.
    compact.initCvMat(240, 320);
    std::string const second = dir.file("compact.avi");
    for (int i = 0; i < 5; ++i) compact.writeToVideo(second, 320, 240);
    compact.deleteCvMat();
}

// The parent folder does not exist, so opening fails. The failure is not remembered: the second
// call tries again and reports again, and neither viewer throws.
TEST(NavViewerCanvas, AVideoThatCannotBeOpenedIsReportedAtEveryCall) {
    testkit::TempDir dir;
    std::string const path = dir.file("no/such/folder/a.avi");
    CvViewer viewer;
    viewer.initCvMat(48, 64);
    CvViewerCompact compact;
    compact.initCvMat(48, 64);
    testing::internal::CaptureStdout();
    viewer.writeToVideo(path, 640, 480);
    viewer.writeToVideo(path, 640, 480);
    compact.writeToVideo(path, 640, 480);
    std::string const out = stdoutOf();
    std::string const text = "Open video failed. '" + path + "' size:640,480";
    size_t const first = out.find("CvViewer:" + text);
    ASSERT_NE(first, std::string::npos) << out;
    // Searching from first + 1 finds a second message and not the same one again. The compact
    // viewer's text cannot be taken for it, as its name continues before the colon.
    EXPECT_NE(out.find("CvViewer:" + text, first + 1), std::string::npos);
    EXPECT_NE(out.find("CvViewerCompact:" + text), std::string::npos);
}

TEST(NavViewerCanvas, ShowOpensAWindowUnderAPrivateXServer) {
    testkit::XvfbDisplay& x = testkit::sharedXvfbDisplay();
    // Both variables have to be set before the first window opens, because the window toolkit
    // reads them when it connects to the display. The last argument 1 replaces a DISPLAY that is
    // already set.
    if (!x.available()) GTEST_SKIP() << "no X server for the window test: " << x.error();
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    CvPlot plot;
    plot.line(0.0, 0.0, 9.99, 9.99, 1, 1);  // 1000 x 1000
    plot.show(200, "plot");
    cv::Rect const shown = cv::getWindowImageRect("plot");
    // A plot of 1000 x 1000 is too high for the screen limit, so it is shown at 900 x 900 with its
    // aspect kept.
    EXPECT_EQ(shown.width, 900);
    EXPECT_EQ(shown.height, 900);

    CvViewerCompact viewer;
    viewer.initCvMat(600, 1200);
    viewer.show(100, "viewer", 0.5);
    cv::Rect const viewed = cv::getWindowImageRect("viewer");
    EXPECT_EQ(viewed.width, 600);
    EXPECT_EQ(viewed.height, 300);
    // Windows belong to the process and not to the viewer, so they would otherwise stay open for
    // the tests that follow.
    cv::destroyAllWindows();
}

// Nothing is handed in: the debug modes alone make the band and the roadmap draw on their own canvases
// and show them; out of debug mode they draw nothing.
TEST(NavViewerCanvas, TheParticleBandAndTheRoadmapDrawOnTheirCanvasesInDebugMode) {
    testkit::XvfbDisplay& x = testkit::sharedXvfbDisplay();
    if (!x.available()) GTEST_SKIP() << "no X server for the window test: " << x.error();
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug mode" : "normal mode");
        DynamicParticleBand band;
        band.m_show_debug = debug;
        RobotPath path;
        // Ten poses along the x axis from 0 to 2.7. The obstacles below lie close to this line,
        // one on either side.
        for (int i = 0; i < 10; ++i) path.emplace_back(0.3 * i, 0.0, 0.0);
        band.m_obstacles = {{1.0, 0.2}, {2.0, -0.4}};
        band.optimize(path);
        ASSERT_EQ(band.debugPlot() != nullptr, debug);
        if (!debug) continue;
        ASSERT_NE(band.debugPlot()->canvas, nullptr);
        EXPECT_GT(cv::norm(*band.debugPlot()->canvas), 0.0) << "obstacles and particles drawn";
        cv::Rect const shown = cv::getWindowImageRect("path");
        EXPECT_GT(shown.width, 0);
        EXPECT_GT(shown.height, 0);
    }

    // The roadmap on the grid (300 x 200 cells), in the window "333" of the grid's size.
    GridMapFeasible grid;
    grid.resolution = 0.05;
    grid.width = 300;
    grid.height = 200;
    // Every cell is 255, which means free, so no obstacle can block the plan. The grid covers 15
    // by 10 metres, with the start and both goals inside.
    grid.cells.assign(300u * 200u, 255);
    TravelMap travel;
    travel.loadFeasibleMap(grid);
    RobotState const start(0.5, 0.5, 0), goal(4, 2.5, 0);
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug mode" : "normal mode");
        PRMPlan plan;
        plan.setDebugMode(debug);
        plan.loadTravelMap(nullptr, &travel);
        // Restarts the std::rand sequence in each round, so both modes begin with the same random
        // numbers.
        std::srand(4);
        // A first plan to another goal, so that the checks below can tell whether the canvas shows
        // the latest roadmap and not the earlier one.
        plan.doPathPlanning(start, RobotState(2, 1, 0));
        plan.doPathPlanning(start, goal);
        EXPECT_TRUE(plan.planSucceed());
        CvViewerCompact* canvas = plan.m_prm.debugCanvas();
        ASSERT_EQ(canvas != nullptr, debug);
        if (!debug) continue;
        // The last build's roadmap: its goal node (drawn last) a red ring of radius 1 round its cell
        // (column 80, row 50, flipped top to bottom); green links; the free grid white around them.
        cv::Mat const img = canvas->getCvMat();
        ASSERT_EQ(img.cols, 300);
        ASSERT_EQ(img.rows, 200);
        // The goal (4, 2.5) at 0.05 per cell is column 80, row 50, and the flip of 200 rows puts
        // it at 199 - 50 = 149. The pixels tested are its right and upper neighbours on the ring,
        // not the centre.
        EXPECT_EQ(px(img, 199 - 50, 81), bgr(0, 0, 255));
        EXPECT_EQ(px(img, 199 - 51, 80), bgr(0, 0, 255));
        EXPECT_GT(countColour(img, bgr(0, 255, 0)), 100);
        // Each node's ring covers several pixels, so there must be more red pixels than nodes even
        // where some rings overlap.
        EXPECT_GT(countColour(img, bgr(0, 0, 255)), static_cast<int>(plan.m_prm.m_nodes.size()));
        EXPECT_GT(countColour(img, greyPx(255)), 0);
        cv::Rect const roadmap = cv::getWindowImageRect("333");
        EXPECT_EQ(roadmap.width, 300);
        EXPECT_EQ(roadmap.height, 200);
    }
    cv::destroyAllWindows();
}

TEST(NavViewerCanvas, FlipsMirrorTheImageAndTrianglesHaveThreeSides) {
    CvViewer viewer;
    viewer.initCvMat(10, 20);
    viewer.addPoint(2, 1, 0, 255, 255, 255);  // radius 0, thickness 2: the pixel and its neighbours
    cv::Mat const before = viewer.getCvMatPtr()->clone();
    viewer.flipud();
    // Flipping 10 rows moves row 1 to 9 - 1 = 8. The second flip works on that result and moves
    // column 2 of 20 to 19 - 2 = 17.
    EXPECT_EQ(px(*viewer.getCvMatPtr(), 8, 2), px(before, 1, 2));
    viewer.fliplr();
    EXPECT_EQ(px(*viewer.getCvMatPtr(), 8, 17), px(before, 1, 2));
    EXPECT_EQ(px(*viewer.getCvMatPtr(), 8, 17), greyPx(255));

    CvViewerCompact compact;
    compact.initCvMat(30, 30);
    compact.addTriangle(2, 2, 25, 2, 2, 25, 1, 0, 255, 0);
    cv::Mat const img = compact.getCvMat();
    EXPECT_EQ(px(img, 2, 12), bgr(0, 255, 0));   // side 1-2
    EXPECT_EQ(px(img, 12, 2), bgr(0, 255, 0));   // side 1-3
    // The corners are (2, 2), (25, 2) and (2, 25) as x, y. Points on the slanted side satisfy x +
    // y = 27, as 14 + 13 does; (8, 8) with its sum of 16 is inside.
    EXPECT_EQ(px(img, 13, 14), bgr(0, 255, 0));  // side 2-3
    EXPECT_EQ(px(img, 8, 8), bgr(0, 0, 0));      // inside stays empty
}

TEST(NavViewerCanvas, ResetClosesTheVideoSoTheNextOneIsANewFile) {
    testkit::TempDir dir;
    CvViewer viewer;
    viewer.initCvMat(60, 80);
    for (int i = 0; i < 3; ++i) viewer.writeToVideo(dir.file("first.avi"), 80, 60);
    viewer.resetVideoWriter();
    for (int i = 0; i < 2; ++i) viewer.writeToVideo(dir.file("second.avi"), 80, 60);
    // Closes the second file while the viewer is still alive. Both videos must be closed before
    // they are read below, or their frame counts could be incomplete.
    viewer.resetVideoWriter();
    struct Case {
        char const* label;
        char const* file;
        int frames;
    } const cases[] = {{"first", "first.avi", 3}, {"second", "second.avi", 2}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        cv::VideoCapture capture(dir.file(c.file));
        ASSERT_TRUE(capture.isOpened());
        int frames = 0;
        cv::Mat frame;
        while (capture.read(frame)) ++frames;
        EXPECT_EQ(frames, c.frames);
    }
}
