// Viewer, stopwatch and folder additions, and the vision-line map.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "algo/foundation/cv_viewer_compact.h"
#include "algo/foundation/file_funtions.h"
#include "algo/foundation/timer.h"
#include "algo/foundation/vision_line_map.h"

namespace {

// Takes the fill value as a byte but hands resize a probability, so 51 is passed as 0.2. Note that
// resize expects the height before the width.
algo::GridMapProb viewerGrid(int width, int height, double resolution, uint8_t value = 0) {
    algo::GridMapProb g;
    g.resolution = resolution;
    g.resize(height, width, value / 255.0);
    return g;
}

TEST(ViewerAdditions, OffCanvasPointsAndTextsChangeNothing) {
    algo::CvViewerCompact v;
    v.addMat(8, 8, algo::point<double>(0, 0), 0.05);  // white canvas
    // The clone is needed because the returned Mat shares its pixels with the viewer; without it
    // the comparison below would compare the canvas with itself.
    cv::Mat const before = v.getCvMat().clone();
    struct Case {
        char const* label;
        int col, row;
    };
    // Valid indices on the 8 x 8 canvas are 0 to 7, so -1 and 8 are the first ones outside. A disc
    // of radius 3 around them would still reach the canvas, so the test also shows that such a
    // disc is dropped whole, not clipped.
    Case const cases[] = {{"left", -1, 3}, {"right", 8, 3}, {"above", 3, -1}, {"below", 3, 8}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        v.addFilledPoint(c.col, c.row, 3, 255, 0, 0);
        v.addText("text", c.col, c.row, 255, 0, 0, 1.0);
        EXPECT_EQ(cv::norm(v.getCvMat(), before, cv::NORM_INF), 0.0);
    }
}

TEST(ViewerAdditions, FilledPointsAndText) {
    algo::CvViewerCompact v;
    v.addMat(20, 20, algo::point<double>(0, 0), 0.05);
    v.addFilledPoint(5, 6, 0, 10, 20, 30);  // radius 0: exactly one pixel, channels blue, green, red
    cv::Mat m = v.getCvMat();
    // The viewer takes column then row, while cv::Mat::at takes row then column: the point (5, 6)
    // is read at (6, 5).
    EXPECT_EQ(m.at<cv::Vec3b>(6, 5), cv::Vec3b(30, 20, 10));
    int changed = 0;
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c) changed += m.at<cv::Vec3b>(r, c) != cv::Vec3b(255, 255, 255) ? 1 : 0;
    EXPECT_EQ(changed, 1);

    v.addFilledPoint(12, 12, 3, 0, 0, 255);  // a filled disc: its centre too
    // m was fetched before this disc was drawn and still shows it, since it refers to the viewer's
    // own pixels.
    EXPECT_EQ(m.at<cv::Vec3b>(12, 12), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(m.at<cv::Vec3b>(12, 14), cv::Vec3b(255, 0, 0));

    algo::CvViewerCompact t;
    t.addMat(40, 80, algo::point<double>(0, 0), 0.05);
    t.addText("Hi", 2, 30, 0, 0, 0, 1.0);
    EXPECT_GT(cv::norm(t.getCvMat(), cv::Mat(40, 80, CV_8UC3, cv::Scalar(255, 255, 255)), cv::NORM_L1), 0.0);
}

TEST(ViewerAdditions, AddMatShadesVisitedCells) {
    algo::GridMapProb g = viewerGrid(4, 4, 0.05);
    g.cells[0][0] = 255;
    g.cells[2][2] = 51;   // p = 0.2: grey (1 - 0.2) * 255 = 204
    g.cells[1][1] = 255;  // skipped by step 2
    algo::CvViewerCompact v;
    // Step 2 visits rows and columns 0 and 2 only. Those four cells are shaded by their value, and
    // the other 16 - 4 = 12 keep the fill colour, which is the count checked below.
    v.addMat(g, 10, 20, 30, 0.0, 2);
    cv::Mat const m = v.getCvMat();
    ASSERT_EQ(m.rows, 4);
    ASSERT_EQ(m.cols, 4);
    EXPECT_EQ(m.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(m.at<cv::Vec3b>(2, 2), cv::Vec3b(204, 204, 204));
    EXPECT_EQ(m.at<cv::Vec3b>(0, 2), cv::Vec3b(255, 255, 255));  // value 0, threshold 0: white
    int fill = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) fill += m.at<cv::Vec3b>(r, c) == cv::Vec3b(10, 20, 30) ? 1 : 0;
    EXPECT_EQ(fill, 12);

    algo::CvViewerCompact w;
    w.addMat(g, 10, 20, 30, 0.5, 1);
    // The threshold comparison is strict: a cell of 0 gets the fill colour at threshold 0.5 but is
    // shaded white at threshold 0.
    EXPECT_EQ(w.getCvMat().at<cv::Vec3b>(3, 3), cv::Vec3b(10, 20, 30));  // 0 below the threshold
    EXPECT_EQ(w.getCvMat().at<cv::Vec3b>(1, 1), cv::Vec3b(0, 0, 0));
}

TEST(ViewerAdditions, AllDirListsSubFolders) {
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folder.
    auto const dir = std::filesystem::temp_directory_path() / ("viewer_alldir_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "b");
    std::filesystem::create_directories(dir / "a");
    // A plain file, which must not be listed. The temporary stream closes it at the end of this
    // statement.
    std::ofstream((dir / "c").string()) << "x";
    // A link to a folder is listed like a folder, under its own path and not that of its target.
    std::filesystem::create_directory_symlink(dir / "a", dir / "link");

    std::vector<std::string> unsorted = algo::allDir(dir.string(), false);
    std::vector<std::string> const sorted = algo::allDir(dir.string(), true);
    std::vector<std::string> const expect = {(dir / "a").string(), (dir / "b").string(), (dir / "link").string()};
    EXPECT_EQ(sorted, expect);
    // Without the sort flag the order is that of the directory iteration, which is unspecified, so
    // it is sorted here before comparing.
    std::sort(unsorted.begin(), unsorted.end());
    EXPECT_EQ(unsorted, expect);
    // An empty path, a missing folder and a plain file all give an empty list, not an exception.
    EXPECT_TRUE(algo::allDir("", true).empty());
    EXPECT_TRUE(algo::allDir((dir / "missing").string(), true).empty());
    EXPECT_TRUE(algo::allDir((dir / "c").string(), true).empty());
    std::filesystem::remove_all(dir);
}

TEST(ViewerAdditions, TimerResetAndElapsed) {
    algo::Timer t;
    t.start();
    EXPECT_FALSE(t.isReset());
    EXPECT_GE(t.getMsecElapsed(), 0.0);
    EXPECT_FALSE(t.stopTime.is_not_a_date_time());
    t.Reset();
    EXPECT_TRUE(t.isReset());
    t.start();
    EXPECT_FALSE(t.isReset());
}

TEST(ViewerAdditions, VisionLineKernelPerResolution) {
    // Zero-length line at cell (10, 10): a 9 x 9 block, centre 255.
    algo::GridMapProb g = viewerGrid(21, 21, 0.05);
    // At 0.05 m per cell, 0.5 m falls in cell 10, and the grid is wide enough to hold the whole
    // block around it.
    ASSERT_TRUE(algo::computeVisionLineMap({algo::VisionLine{0.5, 0.5, 0.5, 0.5, 3}}, g));
    int painted = 0;
    for (auto const& row : g.cells)
        for (uint8_t v : row) painted += v > 0 ? 1 : 0;
    // A corner lies 0.2 m off in both directions, so the exponent is 0.08 / 0.0128 = 6.25 and the
    // value about 0.49, which rounds to 0. That leaves 81 - 4 = 77 painted cells.
    EXPECT_EQ(painted, 77);  // the four corners of the 9 x 9 block round to 0 (exp(-6.25) * 255)
    for (int r = 0; r < 21; ++r) {
        for (int c = 0; c < 21; ++c) {
            if (std::abs(r - 10) > 4 || std::abs(c - 10) > 4) {
                ASSERT_EQ(g.cells[r][c], 0) << r << ", " << c;
            }
        }
    }
    EXPECT_EQ(g.cells[10][10], 255);
    EXPECT_EQ(g.cells[10][11], 210);  // exp(-0.0025 / 0.0128) * 255 = 209.76
    EXPECT_EQ(g.cells[14][10], static_cast<uint8_t>(std::lround(std::exp(-0.04 / 0.0128) * 255.0)));
    // Five cells away is just beyond the block, which reaches four cells from its centre.
    EXPECT_EQ(g.cells[10][15], 0);

    // A grid of another resolution gets its own kernel.
    algo::GridMapProb coarse = viewerGrid(21, 21, 0.1);
    // The cell is again 10, as 1.0 / 0.1, but a neighbour is now 0.1 m away, so it gets a lower
    // value than on the finer grid.
    ASSERT_TRUE(algo::computeVisionLineMap({algo::VisionLine{1.0, 1.0, 1.0, 1.0, 3}}, coarse));
    EXPECT_EQ(coarse.cells[10][10], 255);
    EXPECT_EQ(coarse.cells[10][11], 117);  // exp(-0.01 / 0.0128) * 255 = 116.7

    // The first resolution keeps its values.
    algo::GridMapProb again = viewerGrid(21, 21, 0.05);
    ASSERT_TRUE(algo::computeVisionLineMap({algo::VisionLine{0.5, 0.5, 0.5, 0.5, 3}}, again));
    EXPECT_EQ(again.cells, g.cells);
}

TEST(ViewerAdditions, VisionLinesOfDifferentColoursAreRefused) {
    algo::GridMapProb g = viewerGrid(10, 10, 0.05);
    auto const before = g.cells;
    EXPECT_FALSE(
        algo::computeVisionLineMap({algo::VisionLine{0.1, 0.1, 0.3, 0.1, 1}, algo::VisionLine{0, 0, 0.2, 0, 2}}, g));
    // A refused call leaves the grid untouched, while an empty list of lines counts as success.
    EXPECT_EQ(g.cells, before);
    EXPECT_TRUE(algo::computeVisionLineMap({}, g));
    // A line along a row never lowers a cell and stays inside the grid.
    g.cells[0][0] = 250;
    // The grid spans 0.5 m, so both ends of this line lie outside it; the first and last columns
    // are painted all the same, and the 250 in the first one rises to 255.
    ASSERT_TRUE(algo::computeVisionLineMap({algo::VisionLine{-1.0, 0.0, 1.0, 0.0, 1}}, g));
    EXPECT_EQ(g.cells[0][0], 255);
    EXPECT_EQ(g.cells[0][9], 255);
    // A corrupt end point far away is skipped, not traced.
    ASSERT_TRUE(algo::computeVisionLineMap({algo::VisionLine{0.0, 0.0, 1e12, 0.0, 1}}, g));
}

}  // namespace
