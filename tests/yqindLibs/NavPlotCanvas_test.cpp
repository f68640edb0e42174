// Plot canvases: growing, drawing, refusing, showing and saving.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "NavCanvasTestUtil.h"
#include "basic/cv_canvas_detail.h"
#include "basic/cv_plot.h"
#include "kit/test_paths.h"

using namespace yqind_libs;
using namespace navcanvas;

namespace {
// OpenCV stores channels as blue, green, red, so 255 in the first place is blue. The tests compare
// these values with canvas pixels exactly, with no tolerance.
cv::Vec3b const kBlue = bgr(255, 0, 0);
cv::Vec3b const kGreen = bgr(0, 255, 0);
cv::Vec3b const kRed = bgr(0, 0, 255);
cv::Vec3b const kBlack = bgr(0, 0, 0);
}  // namespace

// At 0.01 m per pixel a range of 1.0 by 0.5 gives 1.0 / 0.01 + 1 = 101 columns and 51 rows. Row 0
// is the lowest y, so (1, 0.5) lies at row 50, column 100; px takes the row first.
TEST(NavPlotCanvas, GrowsToTakeInNewPointsAndMovesTheOldDrawing) {
    CvPlot plot;
    plot.plot({0.0, 1.0}, {0.0, 0.5}, true, 1);
    ASSERT_NE(plot.canvas, nullptr);
    EXPECT_EQ(plot.canvas->rows, 51);
    EXPECT_EQ(plot.canvas->cols, 101);
    EXPECT_EQ(px(*plot.canvas, 50, 100), kGreen);  // end of the joined line at (1, 0.5)
    // Copying a cv::Mat shares its pixels, so a plain copy could change along with the canvas.
    // clone() keeps the state from before the second plot.
    cv::Mat const before = plot.canvas->clone();

    // Moving xmin from 0 to -1 adds 100 columns on the left: 2.0 / 0.01 + 1 = 201. The y range
    // already holds 0, so the rows stay at 51.
    plot.plot({-1.0}, {0.0}, false, 0);
    EXPECT_EQ(plot.canvas->rows, 51);
    EXPECT_EQ(plot.canvas->cols, 201);
    EXPECT_DOUBLE_EQ(plot.xmin, -1.0);
    EXPECT_DOUBLE_EQ(plot.xmax, 1.0);
    // The old drawing now starts 100 columns to the right, unchanged.
    EXPECT_TRUE(sameImage((*plot.canvas)(cv::Rect(100, 0, 101, 51)), before));
    // The new point is a blue dot at column 0; between it and the old drawing the canvas is black.
    EXPECT_EQ(px(*plot.canvas, 0, 1), kBlue);
    // Columns 10 to 89 keep clear of the new dot at column 0 and of the old drawing from column
    // 100. countNonZero takes single-channel images, hence reshape(1).
    EXPECT_EQ(cv::countNonZero((*plot.canvas)(cv::Rect(10, 0, 80, 51)).reshape(1)), 0);
}

TEST(NavPlotCanvas, GrowingClipsTheOldDrawingWhenRoundingPushesItPastTheCanvas) {
    // y from 0.59 to 0.59 + 0.35 makes 36 rows; widening down to -0.61 puts them at row 120, but the
    // new canvas has only 155 rows (1.55 / 0.01 falls just below 155): the old top row has no place.
    CvPlot plot;
    // The sum is written out so that its rounding error is part of the test; a tidier literal
    // could round differently and miss the case.
    plot.plot({0.0, 0.0}, {0.59, 0.59 + 0.35}, false, 6);
    ASSERT_EQ(plot.canvas->rows, 36);
    cv::Mat const before = plot.canvas->clone();
    // An unclipped copy would need rows 120 to 155, 120 + 36 = 156 rows in all, on a canvas of
    // 155. OpenCV throws when a cv::Rect reaches past its matrix, so a missing clip shows up here
    // as an exception.
    ASSERT_NO_THROW(plot.plot({0.0}, {-0.61}, false, 1));
    ASSERT_EQ(plot.canvas->rows, 155);
    // Everything of the old drawing that fits is kept, one row lower than its last row.
    EXPECT_TRUE(sameImage((*plot.canvas)(cv::Rect(0, 120, before.cols, 35)), before(cv::Rect(0, 0, before.cols, 35))));

    // The same along x, and a run of widenings by amounts that are not whole pixels.
    CvPlotCompact compact;
    compact.plot({0.013, 0.977}, {0.011, 0.493}, true, 6);
    for (int k = 1; k <= 20; ++k) {
        SCOPED_TRACE(k);
        // With 0.02 m per pixel, each pass widens by 0.0137 / 0.02 = 0.685 column and 0.0071 /
        // 0.02 = 0.355 row, so the old drawing has to move by rounded amounts again and again.
        ASSERT_NO_THROW(compact.plot({-0.0137 * k}, {-0.0071 * k}, false, 5));
        // The cast cuts off the fraction after the 1 is added. At k = 20 the y range runs from
        // -0.142 to 0.493, which gives 0.635 / 0.02 + 1 = 32.75, so 32 rows.
        int const rows = static_cast<int>((compact.ymax - compact.ymin) / compact.resolution + 1);
        int const cols = static_cast<int>((compact.xmax - compact.xmin) / compact.resolution + 1);
        ASSERT_EQ(compact.canvas->rows, rows);
        ASSERT_EQ(compact.canvas->cols, cols);
    }
    // White comes from the first plot, drawn with colour 6, while the twenty later ones use 5.
    // Finding white at the end shows that the first drawing survived the whole run of copies.
    EXPECT_GT(countColour(*compact.canvas, bgr(255, 255, 255)), 0);
    CvPlot wide;
    wide.plot({0.59, 0.59 + 0.35}, {0.0, 0.0}, false, 6);
    ASSERT_NO_THROW(wide.plot({-0.61}, {0.0}, false, 1));
    EXPECT_EQ(wide.canvas->cols, 155);
}

// The refusal comes before any state changes: a new plot gets no canvas, and an existing one keeps
// both its pixels and its ranges.
TEST(NavPlotCanvas, ListsOfDifferentLengthsDrawNothing) {
    CvPlot fresh;
    fresh.plot({1.0, 2.0, 3.0}, {1.0, 2.0}, false, 1);
    EXPECT_EQ(fresh.canvas, nullptr);

    CvPlot drawn;
    drawn.plot({0.0, 0.2}, {0.0, 0.1}, false, 1);
    cv::Mat const before = drawn.canvas->clone();
    // Had the ranges been widened before the lengths were compared, xmax would now be 7.0 instead
    // of 0.2.
    drawn.plot({5.0, 6.0, 7.0}, {1.0, 2.0}, false, 2);
    EXPECT_TRUE(sameImage(*drawn.canvas, before));
    EXPECT_DOUBLE_EQ(drawn.xmax, 0.2);
}

TEST(NavPlotCanvas, EmptyListsMakeAOnePixelCanvasOrWidenToTheOrigin) {
    CvPlot fresh;
    // The vector types are spelled out because plot also takes a pointer and a count, which bare
    // braces could initialise as well. Without points the range is 0 to 0, and 0 / 0.01 + 1 gives
    // one pixel each way.
    fresh.plot(std::vector<double>{}, std::vector<double>{}, false, 1);
    ASSERT_NE(fresh.canvas, nullptr);
    EXPECT_EQ(fresh.canvas->rows, 1);
    EXPECT_EQ(fresh.canvas->cols, 1);
    // empty() is true here because a canvas exists, even one of a single pixel; it does not ask
    // whether something was drawn.
    EXPECT_TRUE(fresh.empty());

    CvPlot drawn;
    drawn.plot({1.0, 2.0}, {1.0, 2.0}, false, 1);
    // Empty lists still count as the range 0 to 0, so xmin falls from 1 to 0 and the width becomes
    // 2.0 / 0.01 + 1 = 201 columns.
    drawn.plot(std::vector<double>{}, std::vector<double>{}, false, 1);
    EXPECT_DOUBLE_EQ(drawn.xmin, 0.0);
    EXPECT_DOUBLE_EQ(drawn.ymin, 0.0);
    EXPECT_EQ(drawn.canvas->cols, 201);
}

TEST(NavPlotCanvas, OnlyThePlotThatCreatesTheCanvasMarksTheOrigin) {
    // Canvas from -1 to 1 m both ways: the origin is pixel (100, 100); its circle has radius 4.
    CvPlot plotted;
    plotted.plot({-1.0, 1.0}, {-1.0, 1.0}, false, 1);
    // The two red pixels lie four columns to the right of the centre and four rows from it. The
    // centre itself stays black because the circle is an outline.
    EXPECT_EQ(px(*plotted.canvas, 100, 104), kRed);
    EXPECT_EQ(px(*plotted.canvas, 96, 100), kRed);
    EXPECT_EQ(px(*plotted.canvas, 100, 100), kBlack);

    CvPlot lined;
    // Here line() creates the canvas, and no red appears. The second line stretches y from -1 up
    // to 1, so the first ends at row 0 and the second at row 200.
    lined.line(-1.0, -1.0, 1.0, -1.0, 1, 1);
    lined.line(-1.0, 1.0, 1.0, 1.0, 1, 1);
    EXPECT_EQ(countColour(*lined.canvas, kRed), 0);
    EXPECT_EQ(px(*lined.canvas, 0, 50), kGreen);
    EXPECT_EQ(px(*lined.canvas, 200, 50), kGreen);

    // A later plot on an existing canvas adds no second origin circle.
    int const reds = countColour(*plotted.canvas, kRed);
    // The point (0.5, 0.5) is pixel (150, 150), far enough from the circle around (100, 100) that
    // its dot covers none of the red pixels being counted.
    plotted.plot({0.5}, {0.5}, false, 1);
    EXPECT_EQ(countColour(*plotted.canvas, kRed), reds);
}

// The return value follows the canvas pointer: false while it is null, true once plot() or line()
// has made one, and false again after clear(). Callers must not read it as "nothing drawn".
TEST(NavPlotCanvas, EmptyTellsWhetherThereIsSomethingToShow) {
    CvPlot plot;
    EXPECT_FALSE(plot.empty());
    plot.plot({0.0}, {0.0}, false, 1);
    EXPECT_TRUE(plot.empty());
    plot.clear();
    EXPECT_FALSE(plot.empty());
    EXPECT_EQ(plot.canvas, nullptr);

    CvPlotCompact compact;
    EXPECT_FALSE(compact.empty());
    compact.line(0, 0, 1, 1, 1, 1);
    EXPECT_TRUE(compact.empty());
}

// One factor serves both directions, the larger of rows / max_rows and cols / max_cols, and it is
// applied only when above 1. For 300 x 3000 that is 3000 / 1500 = 2, giving 150 x 1500, so the
// proportions are kept.
TEST(NavPlotCanvas, ShowShrinksToTheScreenAndFlips) {
    struct Case {
        char const* label;
        int rows, cols;
        double max_rows, max_cols;
        int shown_rows, shown_cols;
    } const cases[] = {
        {"plot canvas 1000 x 1000 shrinks by 1000 / 900", 1000, 1000, 900, 1500, 900, 900},
        {"plot canvas wider than 1500", 300, 3000, 900, 1500, 150, 1500},
        {"plot canvas that fits", 900, 1500, 900, 1500, 900, 1500},
        {"compact canvas 1000 x 1000 unscaled", 1000, 1000, 2000, 2000, 1000, 1000},
        {"compact canvas 4000 x 1000", 4000, 1000, 2000, 2000, 2000, 500},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        cv::Mat canvas = cv::Mat::zeros(c.rows, c.cols, CV_8UC3);
        // A single white row tells top from bottom after the flip. Shrinking can blend it with the
        // black row beside it, which is why the check below asks for more than 100 and not for
        // 255.
        canvas.row(0).setTo(cv::Scalar(255, 255, 255));
        cv::Mat const shown = detail::plotDisplayImage(canvas, c.max_rows, c.max_cols);
        EXPECT_EQ(shown.rows, c.shown_rows);
        EXPECT_EQ(shown.cols, c.shown_cols);
        // Row 0 (the lowest y) is shown at the bottom.
        EXPECT_GT(px(shown, shown.rows - 1, 0)[0], 100);
        EXPECT_EQ(px(shown, 0, 0)[0], 0);
    }
}

TEST(NavPlotCanvas, SaveImageWritesTheStoredCanvasOrAScaledCopy) {
    testkit::TempDir dir;
    CvPlot plot;
    // The ends are one pixel short of 2 m and 1 m because both end pixels count: 1.99 / 0.01 + 1 =
    // 200 columns and 0.99 / 0.01 + 1 = 100 rows.
    plot.line(0.0, 0.0, 1.99, 0.99, 1, 2);  // 100 rows, 200 columns
    ASSERT_EQ(plot.canvas->rows, 100);
    ASSERT_EQ(plot.canvas->cols, 200);

    // PNG is lossless, so the file read back can be compared bit by bit. It keeps row 0 at the
    // top, unlike the image that is shown on screen.
    plot.saveImage(dir.file("full.png"), 1);
    cv::Mat const full = cv::imread(dir.file("full.png"), cv::IMREAD_COLOR);
    EXPECT_TRUE(sameImage(full, *plot.canvas));  // pixel by pixel, not flipped

    // Scaling blends pixels, so for the half-size copy the dimensions are compared and not the
    // content.
    plot.saveImage(dir.file("half.png"), 0.5);
    cv::Mat const half = cv::imread(dir.file("half.png"), cv::IMREAD_COLOR);
    EXPECT_EQ(half.cols, 100);
    EXPECT_EQ(half.rows, 50);
}

// cv::imwrite throws for an extension without an encoder but returns false when the file cannot be
// opened. The two cases cover both ways, and either must end in a printed line that contains the
// path.
TEST(NavPlotCanvas, SaveImageReportsAFailedWriteInsteadOfThrowing) {
    testkit::TempDir dir;
    CvPlot plot;
    plot.plot({0.0, 0.1}, {0.0, 0.1}, false, 1);
    struct Case {
        char const* label;
        std::string path;
    } const cases[] = {
        {"unknown extension", dir.file("canvas.nosuchformat")},
        {"missing folder", dir.file("no/such/folder/canvas.png")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        EXPECT_NO_THROW(plot.saveImage(c.path, 1));
        EXPECT_NE(stdoutOf().find(c.path), std::string::npos);
    }
}

// The points are spaced 5 / 3 m apart in x, which puts the last of the three at 10 / 3. In y the
// values 1, 2 and 4 come out multiplied by 1.001, so the maximum is 4.004.
TEST(NavPlotCanvas, PlotArrayScalesTheLargestValueToFourMetres) {
    CvPlot plot;
    ASSERT_TRUE(detail::plotArrayCanvas({1.0, 2.0, 4.0}, true, 1, plot));
    // Points (0, 1.001), (1.667, 2.002), (3.333, 4.004).
    EXPECT_DOUBLE_EQ(plot.xmin, 0.0);
    EXPECT_NEAR(plot.xmax, 10.0 / 3.0, 1e-12);
    EXPECT_NEAR(plot.ymin, 1.001, 1e-12);
    EXPECT_NEAR(plot.ymax, 4.004, 1e-12);
    EXPECT_EQ(px(*plot.canvas, 0, 0), kGreen);
    // Truncation gives column 166 from 166.67 and row 100 from 100.1. The row counts from ymin =
    // 1.001 and not from zero, so that value is subtracted first.
    int const mid_col = static_cast<int>(5.0 / 3.0 / 0.01), mid_row = static_cast<int>((2.002 - 1.001) / 0.01);
    EXPECT_EQ(px(*plot.canvas, mid_row, mid_col), kGreen);
}

// The rule concerns the largest value, not the signs of the others: for {-1, -3} it is -1, and for
// two zeros it is 0. Neither can be stretched to a positive height.
TEST(NavPlotCanvas, PlotArrayRefusesDataItCannotScale) {
    struct Case {
        char const* label;
        std::vector<double> data;
        char const* message;
    } const cases[] = {
        {"empty", {}, "Plot array failed, data empty."},
        {"all zero", {0.0, 0.0}, "not positive"},
        {"all negative", {-1.0, -3.0}, "not positive"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        CvPlot plot;
        // The capture spans both calls below, the one that fills a canvas and the one that would
        // open a window.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(detail::plotArrayCanvas(c.data, true, 1, plot));
        // plotArray itself opens no window for such data.
        plotArray(c.data, 1, "never", true, 1);
        std::string const out = stdoutOf();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(plot.canvas, nullptr);
    }
}

TEST(NavPlotCanvas, InputWithoutTwoValuesPerPointIsRefused) {
    CvPlot plot;
    testing::internal::CaptureStdout();
    Eigen::MatrixXd one_column(3, 1);
    one_column << 1, 2, 3;
    plot.plot(one_column, false, 1);
    // The second point has one value, and the message counts from zero, so it is reported as
    // element 1. One bad element refuses the whole list, including the complete point before it.
    plot.plot(std::vector<std::vector<double>>{{0.0, 0.0}, {1.0}}, false, 1);
    std::string const out = stdoutOf();
    EXPECT_EQ(plot.canvas, nullptr);
    EXPECT_NE(out.find("column"), std::string::npos);
    EXPECT_NE(out.find("element 1"), std::string::npos);

    // A first element of three values, or an empty list, is skipped silently.
    plot.plot(std::vector<std::vector<double>>{{0.0, 0.0, 0.0}}, false, 1);
    plot.plot(std::vector<std::vector<double>>{}, false, 1);
    EXPECT_EQ(plot.canvas, nullptr);

    Eigen::MatrixXd two_columns(2, 2);
    // Eigen's comma form fills row by row, so the rows are the points (0, 0) and (1, 0.5), and x
    // from 0 to 1 gives 101 columns.
    two_columns << 0, 0, 1, 0.5;
    plot.plot(two_columns, true, 1);
    EXPECT_EQ(plot.canvas->cols, 101);
}

TEST(NavPlotCanvas, PointerFormsReadTheGivenCountAndRefuseANegativeOne) {
    double const xs[] = {0.0, 1.0, 9.0};
    double const ys[] = {0.0, 0.5, 9.0};
    double const xy[] = {0.0, 0.0, 1.0, 0.5, 9.0, 9.0};
    CvPlot separate, interleaved, lists;
    separate.plot(xs, ys, 2, false, 1);
    interleaved.plot(xy, 2, false, 1);
    lists.plot(std::vector<std::vector<double>>{{0.0, 0.0}, {1.0, 0.5}}, false, 1);
    EXPECT_EQ(separate.canvas->cols, 101);
    EXPECT_TRUE(sameImage(*separate.canvas, *interleaved.canvas));
    EXPECT_TRUE(sameImage(*separate.canvas, *lists.canvas));

    CvPlot refused;
    // The throw comes before a canvas is made, so the object stays as it was and one instance can
    // serve both refusals.
    EXPECT_THROW(refused.plot(xs, ys, -1, false, 1), std::length_error);
    EXPECT_THROW(refused.plot(xy, -2, false, 1), std::length_error);
    EXPECT_EQ(refused.canvas, nullptr);
}

TEST(NavPlotCanvas, NormalsAreDrawnAtTheGivenLengthAndZeroNormalsSkipped) {
    CvPlotCompact plot;
    // The normal (0, 3) is first brought to length 1 and then to 0.5, so it ends at (0, 0.5). The
    // zero normal has no direction, and its point at x = 1 does not even widen the range.
    plot.plotNormal(std::vector<point<double>>{{0.0, 0.0}, {1.0, 0.0}},
                    std::vector<point<double>>{{0.0, 3.0}, {0.0, 0.0}}, 1, 0.5);
    ASSERT_NE(plot.canvas, nullptr);
    EXPECT_DOUBLE_EQ(plot.ymax, 0.5);  // normalised to length 0.5
    EXPECT_DOUBLE_EQ(plot.xmax, 0.0);  // the zero normal drew nothing

    CvPlot nested;
    // One point with two normals: the counts differ, so nothing is drawn.
    nested.plotNormal({{0.0, 0.0}}, {{1.0, 1.0}, {0.0, 1.0}}, 1, 1.0);
    EXPECT_EQ(nested.canvas, nullptr);
}

TEST(NavPlotCanvas, PoseIsDrawnOnlyOnAnExistingCanvasWithoutGrowingIt) {
    CvPlotCompact plot;
    plot.plotPose(orientedpoint<double, double>(0, 0, 0), cv::Scalar(0, 255, 0));
    EXPECT_EQ(plot.canvas, nullptr);

    // A level line from 0 to 1 gives a canvas of one row and 1 / 0.02 + 1 = 51 columns. Being
    // black, it cannot be mistaken for the pose drawn over it.
    plot.line(0.0, 0.0, 1.0, 0.0, 1, 7);  // black: only the ranges matter
    int const cols = plot.canvas->cols;
    // The pose sits at column 0.2 / 0.02 = 10 and its heading line runs to column 40, so column 30
    // lies on that line. The line is orange although the colour passed in is green.
    plot.plotPose(orientedpoint<double, double>(0.2, 0.0, 0.0), cv::Scalar(0, 255, 0));
    EXPECT_EQ(plot.canvas->cols, cols);
    EXPECT_EQ(plot.canvas->rows, 1);
    // 0.6 m ahead of x = 0.2 is column 40 (0.02 m per pixel), drawn orange.
    EXPECT_EQ(px(*plot.canvas, 0, 30), bgr(0, 200, 255));
}

// The pose shifts the scan by 1 m in x, so (0, 0) and (0, 1) land on the reference points (1, 0)
// and (1, 1). Folder and name are joined without a separator, which is why the first case ends its
// folder with a slash.
TEST(NavPlotCanvas, IcpResultsSaveOnlyWithFolderAndNameAndRefuseIndicesOutsideTheScan) {
    testkit::TempDir dir;
    std::vector<point<double>> const reference = {{1.0, 0.0}, {1.0, 1.0}};
    std::vector<point<double>> const scan = {{0.0, 0.0}, {0.0, 1.0}};
    orientedpoint<double, double> const pose(1.0, 0.0, 0.0);
    struct Case {
        char const* label;
        std::string folder, name;
        bool written;
    } const cases[] = {
        {"both given", dir.path() + "/", "icp.png", true},
        // Joined, either would name a file in the temporary folder.
        {"empty folder", "", dir.file("icp_a.png"), false},
        {"empty name", dir.file("icp_b.png"), "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        CvPlotCompact plot;
        plot.plotIcpResults(reference, scan, pose, {1}, c.folder, c.name);
        // cv::imread returns an empty matrix when it cannot read a file, which serves here as the
        // test for whether one was written.
        bool const exists = !cv::imread(c.folder + c.name).empty();
        EXPECT_EQ(exists, c.written);
        // Scan point 1 moved by the pose lies on reference point 1 and is drawn red over it.
        int const col = static_cast<int>((1.0 - plot.xmin) / plot.resolution);
        int const row = static_cast<int>((1.0 - plot.ymin) / plot.resolution);
        EXPECT_EQ(px(*plot.canvas, row, col), kRed);
    }

    CvPlotCompact outside;
    testing::internal::CaptureStdout();
    // Index 0 would be valid by itself, and its point, moved to (1, 0), is the one checked below.
    // It must not be red: one index out of range also keeps the valid ones from being marked.
    outside.plotIcpResults(reference, scan, pose, {0, 2}, "", "");
    EXPECT_NE(stdoutOf().find("index 2 outside the scan of 2 points"), std::string::npos);
    // No red dots: only the red origin pose (circle) is red, and it lies at (0, 0), away from the scan.
    int const col = static_cast<int>((1.0 - outside.xmin) / outside.resolution);
    EXPECT_NE(px(*outside.canvas, 0, col), kRed);
}

TEST(NavPlotCanvas, ParticleBandStartsANewCanvasFromThePointsAlone) {
    CvPlotCompact plot;
    // This leaves a canvas of 10 / 0.02 + 1 = 501 columns with a white diagonal. If the old ranges
    // were kept, the size checks would see 501 instead of 101.
    plot.line(-5.0, -5.0, 5.0, 5.0, 1, 6);
    std::vector<point<double>> const obstacles = {{0.0, -1.0}, {2.0, 1.0}};
    std::vector<DynamicParticle> band(2);
    band[0].position = {0.5, 0.0};
    band[0].nearest_obstacle = {0.0, -1.0};
    band[1].position = {1.5, 0.0};
    band[1].velocity = {0.1, 0.0};
    band[1].nearest_obstacle = {2.0, 1.0};
    // The obstacles span 0 to 2 in x and -1 to 1 in y, so (0.5, 0) falls on row 50, column 25. The
    // pixel at (52, 25) is still inside its dot, and (50, 50) is midway between the two particles.
    plot.dynamicParticlePlot(obstacles, band);
    EXPECT_DOUBLE_EQ(plot.xmin, 0.0);
    EXPECT_DOUBLE_EQ(plot.xmax, 2.0);
    EXPECT_EQ(plot.canvas->cols, 101);
    EXPECT_EQ(plot.canvas->rows, 101);
    EXPECT_EQ(countColour(*plot.canvas, bgr(255, 255, 255)), 0);  // the old drawing is gone
    // Particle positions green, the band between them yellow.
    EXPECT_EQ(px(*plot.canvas, 52, 25), kGreen);
    EXPECT_EQ(px(*plot.canvas, 50, 50), bgr(0, 255, 255));
}
