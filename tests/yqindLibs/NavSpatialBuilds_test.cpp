// The navigation library runs the algorithm foundation's spatial code (namespace algo) on its own
// records. This table lists every behaviour in which the two builds differ, and pins a few in which
// they must agree, running both on the same input.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "algo/foundation/coarse_match.h"
#include "algo/foundation/icp_point_to_plane.h"
#include "algo/foundation/icp_point_to_point.h"
#include "algo/foundation/kdtree.h"
#include "algo/foundation/matrix.h"
#include "algo/foundation/normal_estimation.h"
#include "algo/foundation/points_filter.h"
#include "algo/foundation/ray_tracing.h"
#include "algo/localization/laser2line.h"
#include "loc/icp/icp.h"
#include "loc/icp/matrix.h"
#include "loc/kdtree/kdtree_array.h"
#include "loc/slam/coarse_match.h"
#include "loc/slam/laser2line.h"
#include "loc/slam/normal_estimation.h"
#include "loc/slam/points_filter.h"
#include "loc/slam/ray_tracing.h"

namespace {

namespace nav = yqind_libs;

// Each point is worked out from its index, so rounding does not build up along the line. The end
// is n - 1 steps away: (0, 1, 0.1, 0, 8) runs from x 0 to 0.7 at y 1. With n 0 or less the list is
// empty.
nav::PointList navLine(double x0, double y0, double dx, double dy, int n) {
    nav::PointList out;
    for (int i = 0; i < n; ++i) out.emplace_back(x0 + i * dx, y0 + i * dy);
    return out;
}

// Copies the points one by one into the foundation's own list type. Count and order stay the same
// and nothing is filtered, NaN included, so both builds start from the same doubles and their
// results can be compared index by index.
algo::PointList coreOf(nav::PointList const& list) {
    algo::PointList out;
    for (auto const& p : list) out.emplace_back(p.x, p.y);
    return out;
}

// What one build gives for a case: a short text of its result and what it printed.
struct BuildOutcome {
    // Compared as exact text, so a case sets its own tolerance by how it formats its numbers.
    std::string result;
    std::string printed;
};

// Runs one build's closure with stdout captured. The result is taken before the capture is read,
// so everything the closure prints is in it. GoogleTest allows a single stdout capture at a time,
// so a closure must not start one itself. Text sent to stderr is not seen.
template <typename F>
BuildOutcome runBuild(F f) {
    testing::internal::CaptureStdout();
    std::string const result = f();
    return BuildOutcome{result, testing::internal::GetCapturedStdout()};
}

// Uses the stream's default of six significant digits, so differences beyond that do not show. The
// sign of a zero does: a normal of negative zero reads "-0", as the wanted texts below have it. An
// empty list gives an empty text.
template <typename List>
std::string pointsText(List const& points) {
    std::ostringstream s;
    for (auto const& p : points) s << "(" << p.x << "," << p.y << ")";
    return s.str();
}

// One row of the table. The closures take no arguments and hold the test's inputs by reference, so
// a row is valid only inside the test that owns those inputs. The wanted outcomes come foundation
// first, then library.
struct BuildCase {
    char const* label;
    std::function<std::string()> foundation;
    std::function<std::string()> library;
    // Left blank together with the library's wanted result, this marks the row as an agreement:
    // the two builds are then compared with each other and not with fixed texts.
    BuildOutcome foundationWants;
    BuildOutcome libraryWants;
};

}  // namespace

// Each row gives the same input to both builds, and the loop at the end checks the two outcomes.
// The shared inputs are const and declared before the table, because the closures refer to them; a
// case that needs a changed input alters its own copy.
TEST(NavSpatialBuilds, EveryDifferenceBetweenTheFoundationAndTheLibrary) {
    // Eight points are already under the ten-point limit that the histogram and coarse heading
    // cases name, so no thinning can lift this scan past it.
    nav::PointList const wall8 = navLine(0, 1, 0.1, 0, 8);
    // The bad point sits between two good ones, so the wanted (0,0)(1,0) also shows that filtering
    // carries on after it.
    nav::PointList const withNan{{0, 0}, {NAN, 1}, {1, 0}};
    nav::PointList const sparse = navLine(0, 2, 1, 0, 11);  // no neighbour within the normal bound
    // Six points over 0.15 m: kept by the foundation's defaults (5 points, 0.12 m), not the library's.
    nav::PointList const shortRun = navLine(0, 1, 0.03, 0, 6);
    // The gap of 1e-9 is a tenth of the foundation's 1e-8 merge distance but not zero, so the pair
    // counts as one point there and as two in the library.
    nav::PointList const pair{{0, 0}, {1e-9, 0}};

    BuildCase const cases[] = {
        // ---- differences ----
        {"message of a normal search with neither k nor r",
         [&] {
             // The list starts empty and a size of 0 is wanted from both builds: they refuse
             // alike, and only the wording of the message differs.
             algo::PointList n;
             algo::normalEstimation(coreOf(wall8), n, 0, 0.0);
             return std::to_string(n.size());
         },
         [&] {
             nav::PointList n;
             nav::normalEstimation(wall8, n, 0, 0.0);
             return std::to_string(n.size());
         },
         {"0", "Normal estimation failed. Must set 'k' or 'r' to find neighbor.\n"},
         {"0", "Normal estimation failed. You must set 'k' or 'r' to find neighbor.\n"}},
        {"every-n-th with step 0: refused / a copy",
         [&] { return pointsText(algo::randomDownsample(coreOf(wall8), 0)); },
         [&] { return pointsText(nav::randomDownsample(wall8, 0)); },
         {"", "Error [randomDownsample]: step must be at least 1, got 0\n"},
         {pointsText(wall8), "WARN: randomDownsample, step 0 is below 1, the points are kept as they are.\n"}},
        {"folded mean when no normal has a length: 0 / -1",
         [&] {
             // The start value 5 is neither wanted result, so the text proves that the function
             // wrote the mean.
             double mean = 5;
             algo::normalHistogramWithoutHeading(coreOf(sparse), mean, 0.087266462599715);
             return std::to_string(mean);
         },
         [&] {
             double mean = 5;
             nav::normalHistogramWithoutHeading(sparse, mean, 0.087266462599715);
             return std::to_string(mean);
         },
         {"0.000000", ""},
         {"-1.000000", ""}},
        {"non-finite points in a grid filter: skipped silently / dropped with a line",
         [&] { return pointsText(algo::uniformDownsampleCompact(coreOf(withNan), 1.0)); },
         [&] { return pointsText(nav::uniformDownsampleCompact(withNan, 1.0)); },
         {"(0,0)(1,0)", ""},
         {"(0,0)(1,0)", "WARN: uniformDownsampleCompact, 1 non-finite points dropped.\n"}},
        {"line extractor defaults: 5 points and 0.12 m / 8 points and 0.2 m",
         [&] {
             // No limits are set before the split, so the segment count depends on the defaults
             // themselves. The run has 6 points over 5 gaps of 0.03 m, 0.15 m in all.
             algo::Laser2Line l;
             l.SetLaserScan(coreOf(shortRun));
             l.SplitFitting();
             return std::to_string(l.segs_.size());
         },
         [&] {
             nav::Laser2Line l;
             l.setLaserScan(shortRun);
             l.splitFitting();
             return std::to_string(l.segments.size());
         },
         {"1", ""},
         {"0", ""}},
        {"searcher: points within 1e-8 merged / only exact duplicates merged",
         [&] {
             algo::Point2DSearcher<algo::point<double>> s;
             s.buildTree(coreOf(pair));
             return std::to_string(s.tree->point_count);
         },
         [&] {
             nav::PointSearcher s(pair);
             return std::to_string(s.tree->point_count);
         },
         {"1", ""},
         {"2", ""}},
        {"searcher results: stored doubles / float-rounded coordinates",
         [&] {
             algo::Point2DSearcher<algo::point<double>> s;
             s.buildTree({{0.1, 0.2}});
             std::ostringstream o;
             // Seventeen digits tell any two doubles apart. At the default six, 0.1 and its
             // float-rounded value 0.10000000149011612 would both read 0.1 and the difference
             // would vanish.
             o.precision(17);
             o << s.searchNearest({0, 0}, 1).front().x;
             return o.str();
         },
         [&] {
             nav::PointSearcher s({{0.1, 0.2}});
             std::ostringstream o;
             o.precision(17);
             o << s.nearest({0, 0}).x;
             return o.str();
         },
         {"0.10000000000000001", ""},
         {"0.10000000149011612", ""}},
        {"both scans thin to ten points or fewer: refused with a line / -step/2",
         [&] { return std::to_string(algo::histogramMatching(coreOf(wall8), coreOf(wall8), 0, 0, 0.1)); },
         [&] { return std::to_string(nav::histogramMatching(wall8, wall8, 0, 0, 0.1)); },
         {"0.000000", "Error [histogramMatching]: histograms of 0 and 0 bins cannot be compared\n"},
         {"-0.050000", ""}},
        {"unequal histograms: the foundation's message / the library's",
         [&] {
             // Only the first scan is long enough to yield bins. The eight-point wall gives 0, so
             // the sizes differ and both builds return 0 with a message, unlike the row above,
             // where two empty histograms make the library return -0.05 silently.
             return std::to_string(
                 algo::histogramMatching(coreOf(navLine(0, 1, 0.06, 0, 40)), coreOf(wall8), 0, 0, 0.1));
         },
         [&] { return std::to_string(nav::histogramMatching(navLine(0, 1, 0.06, 0, 40), wall8, 0, 0, 0.1)); },
         {"0.000000", "Error [histogramMatching]: histograms of 63 and 0 bins cannot be compared\n"},
         {"0.000000", "WARN: histogramMatching, histograms of 63 and 0 bins cannot be compared.\n"}},
        {"projection on a heading 5e-5 from vertical: exact / the 1e-4 vertical rule",
         [&] {
             // The foot of (1, 0) on a line through the origin has x equal to the squared cosine
             // of the heading. Here the cosine is 5e-5 and its square 2.5e-9, the foundation's
             // value; the library's 5e-5 is the cosine unsquared. A stream is used because
             // to_string stops at six decimals and would print the smaller one as 0.000000.
             std::ostringstream o;
             o << algo::projectWithOrientedPoint({1, 0}, algo::orientedpoint<double, double>(0, 0, M_PI_2 - 5e-5)).x;
             return o.str();
         },
         [&] {
             std::ostringstream o;
             o << nav::projectWithOrientedPoint({1, 0}, nav::RobotPose(0, 0, M_PI_2 - 5e-5)).x;
             return o.str();
         },
         {"2.5e-09", ""},
         {"5e-05", ""}},
        {"a point searcher over only non-finite points: silent / a line",
         [&] {
             // With its single point dropped, nothing is left to build from and the tree pointer
             // stays null. Both builds say that the build failed; the library first prints how
             // many points it left out.
             algo::Point2DSearcher<algo::point<double>> s;
             s.buildTree({{NAN, 0}});
             return std::string(s.tree ? "tree" : "none");
         },
         [&] {
             nav::PointSearcher s({{NAN, 0}});
             return std::string(s.tree ? "tree" : "none");
         },
         {"none", "Warn: PointSearcher, build kdtree faild, points is empty.\n"},
         {"none",
          "WARN: PointSearcher, 1 non-finite points left out.\n"
          "WARN: PointSearcher, build kdtree faild, points is empty.\n"}},
        {"coarse heading when both scans thin to ten points or fewer: 0 with a line / 0 silently",
         [&] {
             // The heading starts at 0.3 and is printed next to the return value, so the text
             // shows that a refused match leaves the pose as it was.
             algo::orientedpoint<double, double> pose(0, 0, 0.3);
             double const r = algo::coarseMatching(coreOf(wall8), coreOf(wall8), pose, 0.5);
             return std::to_string(r) + " " + std::to_string(pose.theta);
         },
         [&] {
             nav::RobotPose pose(0, 0, 0.3);
             double const r = nav::coarseMatching(wall8, wall8, pose, 0.5);
             return std::to_string(r) + " " + std::to_string(pose.theta);
         },
         {"0.000000 0.300000", "Error [histogramMatching]: histograms of 0 and 0 bins cannot be compared\n"},
         {"0.000000 0.300000", ""}},
        {"normals of a scan with a non-finite point: the same normals, said by a line",
         [&] {
             // The NaN goes into a copy, as other rows use the wall too. The wanted text has (0,0)
             // in fourth place: the bad point keeps its slot, so normals still line up with points
             // by index. The other seven point from the wall at y 1 back toward the origin's side.
             algo::PointList pts = coreOf(wall8);
             pts[3].x = NAN;
             algo::PointList n;
             algo::normalEstimation(pts, n, 3, 0.0);
             return pointsText(n);
         },
         [&] {
             nav::PointList pts = wall8;
             pts[3].x = NAN;
             nav::PointList n;
             nav::normalEstimation(pts, n, 3, 0.0);
             return pointsText(n);
         },
         {"(-0,-1)(-0,-1)(-0,-1)(0,0)(-0,-1)(-0,-1)(-0,-1)(-0,-1)", ""},
         {"(-0,-1)(-0,-1)(-0,-1)(0,0)(-0,-1)(-0,-1)(-0,-1)(-0,-1)",
          "WARN: normalEstimation, 1 non-finite points dropped.\n"}},
        {"matrix solve: the system matrix overwritten by its inverse / left alone",
         [&] {
             // The determinant is 2 * 3 - 1 * 1 = 5, so the inverse has 3 / 5 = 0.6 in its first
             // cell. Reading that cell after the solve tells an overwritten matrix (0.6) from an
             // untouched one (2).
             double const v[] = {2, 1, 1, 3};
             algo::Matrix M(2, 2, v), B = algo::Matrix::eye(2);
             B.solve(M);
             return std::to_string(M.values[0][0]);
         },
         [&] {
             double const v[] = {2, 1, 1, 3};
             nav::Matrix M(2, 2, v), B = nav::Matrix::eye(2);
             B.solve(M);
             return std::to_string(M.rowData[0][0]);
         },
         {"0.600000", ""},
         {"2.000000", ""}},
        {"matrix LU with a zero pivot: accepted / refused, matrix unchanged",
         [&] {
             // The second row is twice the first, so elimination leaves 0 as the last pivot. The
             // foundation returns true with that 0 in the corner cell; the library returns false
             // and the cell still holds its 4.
             double const v[] = {1, 2, 2, 4};
             algo::Matrix M(2, 2, v);
             int idx[2];
             double d = 0;
             bool const ok = M.lu(idx, d);
             return std::to_string(ok) + " " + std::to_string(M.values[1][1]);
         },
         [&] {
             double const v[] = {1, 2, 2, 4};
             nav::Matrix M(2, 2, v);
             int idx[2];
             double d = 0;
             bool const ok = M.lu(idx, d);
             return std::to_string(ok) + " " + std::to_string(M.rowData[1][1]);
         },
         {"1 0.000000", ""},
         {"0 4.000000", ""}},
        {"ICP over a 4-point model: built / refused (5 points at least)",
         [&] {
             // The model is a flat array of x, y pairs, and the count passed is in points, not
             // values: 8 doubles make 4 points, one short of the library's minimum.
             std::vector<double> m{0, 0, 1, 0, 0, 1, 1, 1};
             algo::IcpPointToPoint icp(m.data(), 4, 2);
             return std::string(icp.kd_tree ? "tree" : "none");
         },
         [&] {
             std::vector<double> m{0, 0, 1, 0, 0, 1, 1, 1};
             nav::IcpPointToPoint icp(m.data(), 4, 2);
             return std::string(icp.kd_tree ? "tree" : "none");
         },
         {"tree", ""},
         {"none", "ERROR: LIBICP works only with at least 5 model points\n"}},
        {"ICP step size that ends a fit: 1e-6 / 1e-4",
         [&] {
             // A fifth point is added so that the library accepts the model. The step size is read
             // straight after construction, which makes it the default.
             std::vector<double> m{0, 0, 1, 0, 0, 1, 1, 1, 2, 2};
             algo::IcpPointToPoint icp(m.data(), 5, 2);
             return std::to_string(icp.min_delta);
         },
         [&] {
             std::vector<double> m{0, 0, 1, 0, 0, 1, 1, 1, 2, 2};
             nav::IcpPointToPoint icp(m.data(), 5, 2);
             return std::to_string(icp.minDelta);
         },
         {"0.000001", ""},
         {"0.000100", ""}},
        {"point-to-plane normal squared radius: 0.05 in both (the driver module's build: 0.1, NavLocDriverBuild)",
         [&] {
             // Both builds want the same value, but it is written out and not left blank, so a
             // change made to both at once would fail as well.
             std::vector<double> m{0, 0, 1, 0, 0, 1, 1, 1, 2, 2};
             algo::IcpPointToPlane icp(m.data(), 5, 2);
             return std::to_string(icp.normal_radius2);
         },
         [&] {
             std::vector<double> m{0, 0, 1, 0, 0, 1, 1, 1, 2, 2};
             nav::IcpPointToPlane icp(m.data(), 5, 2);
             return std::to_string(icp.normal_radius2);
         },
         {"0.050000", ""},
         {"0.050000", ""}},
        // ---- agreements ----
        {"k-d tree: the same hits in the same heap order",
         [&] {
             // The query (3, 1) lies closest to point 8 at (2.96, 0.88), at a squared distance of
             // 0.016. The seven hits are points 5 to 11.
             algo::PointList const pts = coreOf(navLine(0, 0, 0.37, 0.11, 40));
             auto array = algo::pointlist2KDTreesArray(pts);
             algo::KDTree tree(array, true, -1);
             algo::KDTreeResultVector r;
             std::vector<float> q{3.0f, 1.0f};
             tree.n_nearest(q, 7, r);
             std::ostringstream o;
             // The hits are printed as stored, without sorting, so the order inside the heap is
             // part of what must agree.
             for (auto const& h : r) o << h.index << ":" << h.squared_distance << " ";
             return o.str();
         },
         [&] {
             nav::KDTreeArray array = nav::pointlist2KDTreesArray(navLine(0, 0, 0.37, 0.11, 40));
             nav::KDTree tree(array, true, -1);
             nav::KDTreeResultVector r;
             std::vector<float> q{3.0f, 1.0f};
             tree.n_nearest(q, 7, r);
             std::ostringstream o;
             // The text can match the foundation's only if this field also holds the squared
             // distance.
             for (auto const& h : r) o << h.index << ":" << h.distance << " ";
             return o.str();
         },
         {"", ""},
         {"", ""}},
        {"ray walk",
         [&] {
             // The ends are 9 apart in x and 4 in y, in opposite directions, so the walk is
             // neither along an axis nor a plain diagonal. The text keeps the order of the steps.
             return pointsText(algo::rayTrace({7, -3}, {-2, 1}));
         },
         [&] {
             return pointsText(nav::rayTrace({7, -3}, {-2, 1}));
         },
         {"", ""},
         {"", ""}},
        {"scan variety of a corner",
         [&] {
             // Two walls of 50 points meet at a right angle: one runs from (0, 1) to (0.98, 1),
             // the other from (1, 1.02) to (1, 2). Only the returned value is compared, not what
             // ends up in m.
             double m = 0;
             return std::to_string(
                 algo::scanVariaty(coreOf(navLine(0, 1, 0.02, 0, 50) + navLine(1, 1.02, 0, 0.02, 50)), m, 10));
         },
         [&] {
             double m = 0;
             return std::to_string(nav::scanVariaty(navLine(0, 1, 0.02, 0, 50) + navLine(1, 1.02, 0, 0.02, 50), m, 10));
         },
         {"", ""},
         {"", ""}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        BuildOutcome const f = runBuild(c.foundation);
        BuildOutcome const l = runBuild(c.library);
        // A row that pins a difference must therefore fill in at least one of these three texts.
        // The step 0 row has an empty foundation result but is still checked against its fixed
        // texts, because the others are set.
        if (c.foundationWants.result.empty() && c.libraryWants.result.empty() && c.foundationWants.printed.empty()) {
            // An agreement: the same result, and something was computed.
            EXPECT_EQ(f.result, l.result);
            // Without this, two builds that both returned nothing would count as agreeing.
            EXPECT_FALSE(f.result.empty());
            EXPECT_EQ(f.printed, l.printed);
            // The wanted texts of an agreement are blank, so the checks below would fail on it.
            continue;
        }
        // These checks do not stop the test, so one failing row still lets the rest of the table
        // run, and the trace names the row.
        EXPECT_EQ(f.result, c.foundationWants.result);
        EXPECT_EQ(f.printed, c.foundationWants.printed);
        EXPECT_EQ(l.result, c.libraryWants.result);
        EXPECT_EQ(l.printed, c.libraryWants.printed);
    }
}
