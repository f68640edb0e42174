// Localization debug views (zoomed forms, the map cut-out, the no-pose sentinel) and the processor's
// shelf fitting.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "NavCanvasTestUtil.h"
#include "loc/localize_handler_laser.h"
#include "loc/utils_loc_views.h"

using namespace yqind_libs;

namespace {

// Synthetic grids and scans go through the drawing calls, the map cut and the shelf fitting, and
// the results are compared with sizes, pixels and coordinates worked out by hand. Grids have one
// cell more than width over resolution, so 100 m at 0.05 m gives 2001 cells. Shelf scans hold the
// first side at indices 0 to 29 and the second at 30 to 59, and the shelf tests address the points
// by those fixed indices. The shelf calls change the scan in place, so a copy taken before the
// call serves as the reference.
GridMapProb locViewGrid(double width_m, double height_m, double res = 0.05, double ox = 0, double oy = 0) {
    GridMapProb g;
    g.originX = ox;
    g.originY = oy;
    g.resolution = res;
    g.width = int(std::lround(width_m / res)) + 1;
    g.height = int(std::lround(height_m / res)) + 1;
    g.cells.assign(size_t(g.height), std::vector<uint8_t>(size_t(g.width), 0));
    return g;
}

// Points along a segment from a to b, n of them, the inner ones pushed +-5 mm off the line in turn.
void locShelfSegment(PointList& scan, point<double> a, point<double> b, int n) {
    // Needs two distinct end points and n of at least 2, or this length and the step below divide
    // by zero.
    double const len = std::hypot(b.x - a.x, b.y - a.y);
    // Unit normal to the left of a to b, so the offset is in metres whatever the segment's length.
    double const nx = -(b.y - a.y) / len, ny = (b.x - a.x) / len;
    for (int i = 0; i < n; ++i) {
        double const t = double(i) / (n - 1);
        // With n = 30 the inner points split into 14 at +5 mm and 14 at -5 mm, so the offsets
        // cancel and the mean stays on the ideal line. The exact end points give a clean
        // direction.
        double const off = (i == 0 || i == n - 1) ? 0.0 : (i % 2 ? 0.005 : -0.005);
        scan.emplace_back(a.x + t * (b.x - a.x) + off * nx, a.y + t * (b.y - a.y) + off * ny);
    }
}

// A shelf: the first side along x from the origin, the second `gap` away, turned by `angle` about its
// centre.
PointList locShelfScan(double gap, double angle_deg) {
    PointList scan;
    locShelfSegment(scan, {0, 0}, {1.5, 0}, 30);
    double const a = angle_deg * M_PI / 180.0;
    point<double> const c(0.75, gap);
    // Half a side as a vector. Adding and subtracting it turns the side without moving its centre:
    // gap 0.9 at 10 degrees ends at y of about 0.77 and 1.03.
    point<double> const d(0.75 * std::cos(a), 0.75 * std::sin(a));
    locShelfSegment(scan, {c.x - d.x, c.y - d.y}, {c.x + d.x, c.y + d.y}, 30);
    return scan;
}

// The largest distance of the points [first, first + n) from the line through their mean along `dir`.
double locLineResidual(PointList const& scan, size_t first, size_t n, double dir) {
    // The mean has to be complete before any distance is taken, hence two passes. n must be
    // positive and the range must lie inside the scan.
    double mx = 0, my = 0;
    for (size_t i = first; i < first + n; ++i) {
        mx += scan[i].x;
        my += scan[i].y;
    }
    mx /= double(n);
    my /= double(n);
    double worst = 0;
    // Projects each point on the normal (-sin, cos); the absolute value makes dir and its opposite
    // equivalent.
    for (size_t i = first; i < first + n; ++i)
        worst = std::max(worst, std::fabs(-(scan[i].x - mx) * std::sin(dir) + (scan[i].y - my) * std::cos(dir)));
    return worst;
}

// Exact comparison on purpose, so the smallest shift counts as a change. A NaN coordinate makes
// even a scan and its own copy differ.
bool locSameScan(PointList const& a, PointList const& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
    return true;
}

}  // namespace

TEST(NavLocalizeViews, ZoomedFormsCutLargeMapsAndDrawOthersWhole) {
    struct Case {
        char const* label;
        double w, h;
        int cols, rows;
    };
    // The cut is 60 / 0.05 = 1200 cells with no extra one, while a whole map keeps it: 70 / 0.05 +
    // 1 = 1401. The second map has the larger area and one side far above 60 m, yet stays whole,
    // so neither of these alone triggers the cut.
    std::vector<Case> const cases = {
        {"100 m x 100 m: a 60 m cut", 100, 100, 1200, 1200},
        {"70 m x 200 m: whole", 70, 200, 1401, 4001},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        GridMapProb const g = locViewGrid(c.w, c.h);
        CvViewerCompact viewer;
        RobotPose const pose(c.w / 2, c.h / 2, 0);
        cvDebugViewFlipudAuto(viewer, g, pose, {{1, 0}}, {pose}, "t", "never", true, 1);
        EXPECT_EQ(viewer.getCvMat().cols, c.cols);
        EXPECT_EQ(viewer.getCvMat().rows, c.rows);
        // The viewer is reused, so each size check has to follow its own call before the next one
        // replaces the image.
        cvDebugViewGlobalFlipudAuto(viewer, g, pose, {}, {}, {}, "t", "never", true, 1);
        EXPECT_EQ(viewer.getCvMat().cols, c.cols);
        cvDebugViewVisionAuto(viewer, g, pose, {}, {}, "t", {}, {}, {}, {}, "never", true, 1);
        EXPECT_EQ(viewer.getCvMat().rows, c.rows);
    }
}

TEST(NavLocalizeViews, CutMapShiftsInwardAtTheBorders) {
    GridMapProb g = locViewGrid(100, 100);
    // Cells are indexed row first. Row 1000 is y = 50 m, the height of every pose below, and the
    // two values differ so that a mix-up of the borders shows.
    g.cells[1000][2000] = 200;  // last column
    g.cells[1000][0] = 100;     // first column
    struct Case {
        char const* label;
        double x;
        int first_col;
    };
    // A centred cut starts at x / 0.05 - 600. For x = 95 that is 1300, above the last possible
    // start 801; for x = 2 it is -560, raised to 0; for x = 50 it is 400. The cut keeps its full
    // size in each case.
    std::vector<Case> const cases = {
        {"5 m from the right border: the last 1200 columns", 95, 2001 - 1200},
        {"near the left border: from column 0", 2, 0},
        {"in the middle: centred", 50, 1000 - 600},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        GridMapProb const cut = cutMap(g, RobotPose(c.x, 50, 0), 30);
        ASSERT_EQ(cut.width, 1200);
        ASSERT_EQ(cut.height, 1200);
        EXPECT_NEAR(cut.originX, c.first_col * 0.05, 1e-9);
        // y is 50 m throughout, so the first row is 1000 - 600 = 400, and source row 1000 becomes
        // row 600 of the cut.
        EXPECT_NEAR(cut.originY, 400 * 0.05, 1e-9);
        // Cut column 1199 is source column 801 + 1199 = 2000, the marked last one.
        if (c.first_col + 1200 == 2001) {
            EXPECT_EQ(cut.cells[600][1199], 200);
        }
        if (c.first_col == 0) {
            EXPECT_EQ(cut.cells[600][0], 100);
        }
    }
}

TEST(NavLocalizeViews, PlainViewDrawsNoPoseAtTheSentinel) {
    struct Case {
        char const* label;
        RobotPose pose;
        double oy;
        bool drawn;
    };
    std::vector<Case> const cases = {
        {"(-10001, -10001): no pose", RobotPose(-10001, -10001, 0), -10003, false},
        {"(-10001, 3): drawn", RobotPose(-10001, 3, 0), 1, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The origin moves with the case so that the pose lies 2 m inside the 5 m grid both times.
        // Missing red then means the pose was skipped, not that it fell outside the image.
        GridMapProb const g = locViewGrid(5, 5, 0.05, -10003, c.oy);
        CvViewerCompact viewer;
        cvDebugViewFlipud(viewer, g, c.pose, {}, {}, "", "never", true, 1);
        int const red = navcanvas::countColour(viewer.getCvMat(), navcanvas::bgr(0, 0, 255));
        EXPECT_EQ(red > 0, c.drawn) << red;
    }
}

TEST(NavLocalizeViews, ParticleArrowRunsThirtyPixelsAlongItsHeading) {
    GridMapProb const g = locViewGrid(5, 5);
    CvViewerCompact viewer;
    // A particle at pixel (10, 10) heading 0: the arrow's line reaches (40, 10) before the flip.
    cvDebugViewFlipud(viewer, g, RobotPose(-20000, -20000, 0), {}, {RobotPose(0.5, 0.5, 0)}, "", "never", true, 1);
    cv::Mat const img = viewer.getCvMat();
    // The grid has 101 rows, so grid row 10 is image row 90.
    int const row = img.rows - 1 - 10;  // flipped
    EXPECT_EQ(navcanvas::px(img, row, 40), navcanvas::bgr(0, 200, 255));
    // Five pixels past the tip, which bounds the arrow's length from above.
    EXPECT_NE(navcanvas::px(img, row, 45), navcanvas::bgr(0, 200, 255));
}

TEST(NavLocalizeShelf, ParallelSidesAtShelfWidthAreStraightenedOthersLeft) {
    struct Case {
        char const* label;
        double gap;
        double angle_deg;
        bool fitted;
    };
    std::vector<Case> const cases = {
        {"0.9 m apart: straightened", 0.9, 0, true}, {"0.7 m apart: left", 0.7, 0, false},
        {"1.2 m apart: left", 1.2, 0, false},        {"10 degrees: paired", 0.9, 10, true},
        {"20 degrees: not paired", 0.9, 20, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        PointList const before = locShelfScan(c.gap, c.angle_deg);
        PointList scan = before;
        LocalizeProcessorLaser p;
        p.shelf_calib(scan);
        // Any changed coordinate counts as fitted, so the rejected cases also prove that the scan
        // is left bit for bit as it was.
        EXPECT_EQ(!locSameScan(scan, before), c.fitted);
        if (!c.fitted) continue;
        // Both sides on lines of one direction, each through its own mean.
        double const dir = std::atan2(scan[29].y - scan[0].y, scan[29].x - scan[0].x);
        // The tolerance is far below the 5 mm zigzag, so it holds only if the points were moved
        // onto the line. Using the first side's direction for both checks proves them parallel
        // too.
        EXPECT_LT(locLineResidual(scan, 0, 30, dir), 1e-5);
        EXPECT_LT(locLineResidual(scan, 30, 30, dir), 1e-5);
        double mb = 0, ma = 0;
        for (size_t i = 30; i < 60; ++i) {
            mb += scan[i].y;
            ma += before[i].y;
        }
        // Straightening may turn the second side but must not shift it: its mean height stays,
        // also in the 10 degree case.
        EXPECT_NEAR(mb / 30, ma / 30, 1e-5);
    }
}

TEST(NavLocalizeShelf, FourSegmentsAreLeftAlone) {
    PointList scan = locShelfScan(0.9, 0);
    // The first two sides alone would be straightened, as the 0.9 m case above shows, so these two
    // extra segments are what stops the fit.
    locShelfSegment(scan, {5, 3}, {5, 4.5}, 30);
    locShelfSegment(scan, {8, 3}, {8, 4.5}, 30);
    PointList const before = scan;
    LocalizeProcessorLaser p;
    p.shelf_calib(scan);
    EXPECT_TRUE(locSameScan(scan, before));
}

TEST(NavLocalizeShelf, NonFiniteFitLeavesTheScanUnchanged) {
    PointList scan = locShelfScan(0.9, 0);
    // One bad point inside the first segment is enough to spoil its fit.
    scan[5].x = std::nan("");
    PointList const before = scan;
    LaserSegment a, b;
    a.start = 0;
    // Segment ends are inclusive: 0 to 29 and 30 to 59 cover the 60 points.
    a.end = 29;
    b.start = 30;
    b.end = 59;
    LocalizeProcessorLaser p;
    testing::internal::CaptureStdout();
    p.fitShelves(scan, a, b);
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("___"), std::string::npos);
    for (size_t i = 0; i < scan.size(); ++i) {
        // NaN is unequal to itself, so this point would fail against its own copy.
        if (i == 5) continue;
        EXPECT_EQ(scan[i].x, before[i].x);
        EXPECT_EQ(scan[i].y, before[i].y);
    }
}
