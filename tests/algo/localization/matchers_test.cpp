// The scan matchers of the localization filters: the curve-move search, point ICP against reference
// points and grid-map matching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "algo/foundation/ray_tracing.h"
#include "algo/localization/icp_loc.h"
#include "algo/localization/match2map.h"
#include "algo/localization/scan_matcher_curve_move.h"
#include "algo/localization/utils_slam.h"

using namespace sdk::algo;
using Pose = orientedpoint<double, double>;
using Points = std::vector<point<double>>;

namespace {

// Points every `step` metres along the segment a-b (both ends included) with the segment's unit normal.
void addWall(Points& pts, Points& normals, point<double> a, point<double> b, double step) {
    double const len = std::hypot(b.x - a.x, b.y - a.y);
    int const n = static_cast<int>(std::floor(len / step));
    point<double> const nm(-(b.y - a.y) / len, (b.x - a.x) / len);
    for (int i = 0; i <= n; ++i) {
        double const f = i * step / len;
        pts.emplace_back(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f);
        normals.push_back(nm);
    }
}

// A room-like L of two long walls and one short one, in the reference frame.
void lShape(Points& pts, Points& normals) {
    addWall(pts, normals, {-2.0, 3.0}, {6.0, 3.0}, 0.05);
    addWall(pts, normals, {6.0, -3.0}, {6.0, 3.0}, 0.05);
    addWall(pts, normals, {-2.0, -3.0}, {1.0, -3.0}, 0.05);
}

// Moves points (and turns normals) into the frame in which `pose` is the origin, i.e. what a sensor at
// `pose` sees of reference-frame points.
void seenFrom(Pose const& pose, Points const& pts, Points const& normals, Points& out, Points& out_normals) {
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (size_t i = 0; i < pts.size(); ++i) {
        double const dx = pts[i].x - pose.x, dy = pts[i].y - pose.y;
        out.emplace_back(c * dx + s * dy, -s * dx + c * dy);
        out_normals.emplace_back(c * normals[i].x + s * normals[i].y, -s * normals[i].x + c * normals[i].y);
    }
}

// The scan and normals seen from `truth` taken relative to `ref_pose` (a curve-move search's answer
// for that reference).
void seenRelativeTo(Pose const& ref_pose, Pose const& truth, Points const& pts, Points const& normals, Points& out,
                    Points& out_normals) {
    double const rc = std::cos(ref_pose.theta), rs = std::sin(ref_pose.theta);
    Pose const seen(ref_pose.x + rc * truth.x - rs * truth.y, ref_pose.y + rs * truth.x + rc * truth.y,
                    ref_pose.theta + truth.theta);
    seenFrom(seen, pts, normals, out, out_normals);
}

GridMap gridOf(Points const& pts, double origin_x, double origin_y, int w, int h) {
    GridMap m;
    m.origin = point<double>(origin_x, origin_y);
    m.resolution = 0.05;
    m.width = w;
    m.height = h;
    m.cells.assign(h, std::vector<double>(w, 0.0));
    for (auto const& p : pts) {
        int const c = gridIndex(p.x, m.origin.x, 0.05), r = gridIndex(p.y, m.origin.y, 0.05);
        if (m.inMap(r, c)) m.cells[r][c] = 1.0;
    }
    return m;
}

// The map of `pts` (walls at 1) with every other cell unknown, free or graded by a fixed pattern of its
// row and column: k = (row * row_factor + column * column_factor) % period; k = 0 unknown (-1), below
// `free_below` free (0), else slope * k + offset. Scores then differ between neighbouring candidates.
GridMap gradedGridOf(Points const& pts, int row_factor, int column_factor, int period, int free_below, double slope,
                     double offset) {
    GridMap map = gridOf(pts, -5.0, -5.0, 260, 200);
    for (int r = 0; r < map.height; ++r)
        for (int c = 0; c < map.width; ++c) {
            double& v = map.cells[r][c];
            if (v == 1.0) continue;
            int const k = (r * row_factor + c * column_factor) % period;
            v = k == 0 ? -1.0 : k < free_below ? 0.0 : slope * k + offset;
        }
    return map;
}

// A brute-force row's box of offsets around a true pose, on a map, at a reference heading.
struct HeadingBox {
    char const* label;
    GridMap const* map;
    Pose truth, ref_pose;
    double x_step, x_half, y_step, y_half;
};

// The matcher of a box: the reference shape seen from its true pose, on its map, cells at most 1.
void setUpBoxMatcher(HeadingBox const& box, Points const& ref, Points const& rn, scanMatchingCurveMove& m) {
    Points scan, sn;
    seenFrom(box.truth, ref, rn, scan, sn);
    m.cell_max_ = 1.0;
    m.map_ = const_cast<GridMap*>(box.map);
    m.scan_ = scan;
    m.ref_pose_ = box.ref_pose;
}

}  // namespace

// ---- curve-move matcher ---------------------------------------------------------------------------

TEST(CurveMoveMatcher, SearchWindowsAreSymmetricAboutTheirCentre) {
    struct Case {
        char const* label;
        double step, half;
        int count;
    };
    // A running sum of 0.1 from -0.3 ends at 0.30000000000000004 and would drop +0.3; integer offsets
    // keep both ends.
    for (Case const c : {Case{"wide x 0.1 / 0.3", 0.1, 0.3, 7}, Case{"wide y 0.05 / 0.1", 0.05, 0.1, 5},
                         Case{"wide angle 3 / 45 deg", 0.052359877559829, 0.7853981633974351, 31},
                         Case{"narrow x 0.01 / 0.04", 0.01, 0.04, 9}, Case{"narrow x 0.04 / 0.08", 0.04, 0.08, 5},
                         Case{"narrow angle 0.5 / 2 deg", 0.0087266462599715, 0.034906585039886, 9},
                         Case{"zero half range", 0.1, 0.0, 1}}) {
        EXPECT_EQ(scanMatchingCurveMove::OffsetCount(c.step, c.half), c.count) << c.label;
    }
}

TEST(CurveMoveMatcher, FindsAKnownOffsetInTheNarrowSearch) {
    Points ref, rn;
    lShape(ref, rn);
    GridMap const map = gridOf(ref, -5.0, -5.0, 260, 200);
    Pose const truth(0.03, -0.01, 0.02);
    Points scan, sn;
    seenFrom(truth, ref, rn, scan, sn);
    scanMatchingCurveMove m;
    // Reference pose at the origin, predicted motion zero: the truth is 3 cm and about 1 degree away.
    m.SetFrame(const_cast<GridMap*>(&map), scan, Pose(), Pose(), Pose());
    bool near = false, matched = false;
    double score = 0;
    Pose rel;
    Pose const world = m.GetResult(near, matched, score, rel);
    EXPECT_TRUE(near);
    EXPECT_TRUE(matched);
    EXPECT_GT(score, 0.9);
    // Within half a map cell (the grid is 5 cm) and one angle step.
    EXPECT_NEAR(world.x, truth.x, 0.026);
    EXPECT_NEAR(world.y, truth.y, 0.026);
    EXPECT_NEAR(world.theta, truth.theta, 0.009);
}

TEST(CurveMoveMatcher, AWindowReachesBothEndsOfItsRange) {
    for (double target : {0.3, -0.3}) {
        GridMap map = gridOf({}, -1.0, -1.0, 40, 40);
        map.cells[gridIndex(0.0, -1.0, 0.05)][gridIndex(target, -1.0, 0.05)] = 1.0;
        scanMatchingCurveMove m;
        m.map_ = &map;
        m.scan_ = {{0.0, 0.0}};
        double const s = m.BruteForceSearch(0.1, 0.3, 0.05, 0.1, 0.052359877559829, 0.0, 2.0);
        EXPECT_EQ(s, 1.0) << target;
        EXPECT_NEAR(m.rel_pose_.x, target, 1e-9) << target;
        EXPECT_NEAR(m.pose_.x, target, 1e-9) << target;
    }
}

// A candidate's scoring may stop once the points left cannot lift it above the best so far (each adds at
// most cell_max_): the search must then find the very pose and score of the whole scoring, on a graded
// map (walls blurred, noise cells) and for offsets the narrow search finds and ones only the wide one
// reaches; and a score that stops early is never above the bar it was asked to beat.
TEST(CurveMoveMatcher, StoppingHopelessCandidatesKeepsTheSearchResult) {
    Points ref, rn;
    lShape(ref, rn);
    GridMap map = gradedGridOf(ref, 37, 11, 13, 4, 0.07, -0.2);  // graded cells up to 0.71
    struct Case {
        char const* label;
        Pose truth;
    };
    for (Case const& c : {Case{"narrow search", Pose(0.03, -0.01, 0.02)}, Case{"wide search", Pose(0.2, 0.08, 0.25)},
                          Case{"far off, no match", Pose(1.5, -1.0, 1.2)}}) {
        SCOPED_TRACE(c.label);
        Points scan, sn;
        seenFrom(c.truth, ref, rn, scan, sn);
        scanMatchingCurveMove whole, stopping;
        stopping.cell_max_ = 1.0;
        whole.SetFrame(&map, scan, Pose(), Pose(), Pose());
        stopping.SetFrame(&map, scan, Pose(), Pose(), Pose());
        EXPECT_EQ(stopping.score_, whole.score_);
        EXPECT_EQ(stopping.rel_pose_, whole.rel_pose_);
        EXPECT_EQ(stopping.pose_, whole.pose_);
        EXPECT_EQ(stopping.matched_, whole.matched_);
        EXPECT_EQ(stopping.near_matched_, whole.near_matched_);
        scanMatchingCurveMove::Turned t;
        stopping.Turn(0.1, t);
        int stopped = 0;
        for (double bar : {0.05, 0.2, 0.5, 0.9})
            for (int i = -4; i <= 4; ++i) {
                Pose const rel(0.05 * i, -0.03 * i, 0.1);
                double const full = stopping.ScoreTurned(rel, t);
                double const early = stopping.ScoreTurnedAbove(rel, t, bar);
                if (full > bar)
                    EXPECT_EQ(early, full) << bar << " " << i;
                else
                    EXPECT_LE(early, bar) << bar << " " << i;
                stopped += early != full ? 1 : 0;
            }
        EXPECT_GT(stopped, 0);
    }
}

// A candidate's score is the mean over the visited points of their cells' positive parts, points off
// the map adding nothing: scans that leave the map on every side, at whole-cell offsets, scored with the
// map's row table built for the search and without it.
TEST(CurveMoveMatcher, ScoreCountsTheCellsUnderThePointsOnTheMapOnly) {
    GridMap map;
    map.origin = point<double>(0.0, 0.0);
    map.resolution = 0.1;
    map.width = 10;
    map.height = 8;
    map.cells.assign(8, std::vector<double>(10, 0.0));
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 10; ++c) map.cells[r][c] = (r + c) % 4 == 0 ? -1.0 : (r * 10 + c) / 100.0;
    Points scan;
    for (int r = -2; r <= 9; ++r)
        for (int c = -2; c <= 11; ++c) scan.emplace_back(0.1 * c, 0.1 * r);
    for (auto const& [dc, dr] : {std::pair<int, int>{0, 0}, {3, -2}, {-5, 4}, {12, 0}}) {
        SCOPED_TRACE(std::to_string(dc) + " " + std::to_string(dr));
        double sum = 0.0;
        for (int r = -2; r <= 9; ++r)
            for (int c = -2; c <= 11; ++c) {
                int const mr = r + dr, mc = c + dc;
                if (mr >= 0 && mr < map.height && mc >= 0 && mc < map.width) sum += std::max(map.cells[mr][mc], 0.0);
            }
        double const expected = sum / static_cast<double>(scan.size());
        scanMatchingCurveMove m;
        m.map_ = &map;
        m.scan_ = scan;
        m.point_step_ = 1;
        Pose const rel(0.1 * dc, 0.1 * dr, 0.0);
        scanMatchingCurveMove::Turned t;
        m.Turn(0.0, t);
        EXPECT_NEAR(m.ScoreTurned(rel, t), expected, 1e-12);
        scanMatchingCurveMove::Turned with_rows = t;
        with_rows.rows = m.RowsOfMap();
        EXPECT_EQ(m.ScoreTurned(rel, with_rows), m.ScoreTurned(rel, t));
        EXPECT_EQ(m.Score(rel), m.ScoreTurned(rel, t));
    }
}

// One search row with the centre candidate's score as an early bar: the same best pose and score as the
// whole scoring, whether the row runs to its end, ends early on a stop score below or above the
// centre's score, or finds only ties (a flat map: every candidate scores the same, the first one wins).
TEST(CurveMoveMatcher, TheCentreScoreAsABarKeepsEachRowsResult) {
    Points ref, rn;
    lShape(ref, rn);
    GridMap const graded = gradedGridOf(ref, 29, 7, 11, 3, 0.06, -0.1);
    GridMap flat = gridOf({}, -5.0, -5.0, 260, 200);
    for (auto& row : flat.cells) std::fill(row.begin(), row.end(), 0.5);
    struct Case {
        char const* label;
        GridMap const* map;
        Pose truth, centre;
        double stop;
    };
    double const kNever = 2.0;
    for (Case const& c : {Case{"runs to its end", &graded, Pose(0.2, 0.08, 0.25), Pose(0.1, 0.0, 0.1), kNever},
                          Case{"centre is the truth", &graded, Pose(0.2, 0.08, 0.25), Pose(0.2, 0.08, 0.25), kNever},
                          Case{"stops below the centre's score", &graded, Pose(0.05, 0.0, 0.05), Pose(), 0.3},
                          Case{"stops above the centre's score", &graded, Pose(0.2, 0.05, -0.2), Pose(), 0.6},
                          Case{"only ties", &flat, Pose(), Pose(0.1, 0.1, 0.0), kNever}}) {
        SCOPED_TRACE(c.label);
        Points scan, sn;
        seenFrom(c.truth, ref, rn, scan, sn);
        scanMatchingCurveMove whole, barred;
        barred.cell_max_ = 1.0;
        for (scanMatchingCurveMove* m : {&whole, &barred}) {
            m->map_ = const_cast<GridMap*>(c.map);
            m->scan_ = scan;
            m->rel_pose_ = c.centre;
        }
        double const a = whole.BruteForceSearch(0.1, 0.3, 0.05, 0.1, 0.052359877559829, 0.7853981633974351, c.stop);
        double const b = barred.BruteForceSearch(0.1, 0.3, 0.05, 0.1, 0.052359877559829, 0.7853981633974351, c.stop);
        EXPECT_GT(a, 0.1);
        EXPECT_EQ(b, a);
        EXPECT_EQ(barred.rel_pose_, whole.rel_pose_);
        EXPECT_EQ(barred.pose_, whole.pose_);
    }
    // The ties: the first candidate of the row (lowest heading, x and y offsets) is kept.
    scanMatchingCurveMove m;
    m.cell_max_ = 1.0;
    m.map_ = &flat;
    m.scan_ = {{0.5, 0.0}, {0.0, 0.5}, {-0.5, 0.2}};
    EXPECT_EQ(m.BruteForceSearch(0.1, 0.3, 0.05, 0.1, 0.052359877559829, 0.7853981633974351, kNever), 0.5);
    EXPECT_NEAR(m.rel_pose_.x, -0.3, 1e-12);
    EXPECT_NEAR(m.rel_pose_.y, -0.1, 1e-12);
    EXPECT_NEAR(m.rel_pose_.theta, -0.7853981633974351, 1e-9);
}

// The bound of a whole heading: no candidate of the box scores above it (the largest cell each point
// can reach over the box), on graded maps, at a turned reference heading, with points off the map and
// with cells at half-cell positions; and it is tight enough to fall below a good candidate's score
// where the heading is far from the scan's.
TEST(CurveMoveMatcher, AHeadingsBoundHoldsForEveryCandidateOfItsBox) {
    Points ref, rn;
    lShape(ref, rn);
    GridMap const graded = gradedGridOf(ref, 37, 11, 13, 4, 0.07, -0.2);
    GridMap const walls = gridOf(ref, -5.0, -5.0, 260, 200);
    using Case = HeadingBox;
    for (Case const& c :
         {Case{"graded, first narrow row", &graded, Pose(0.03, -0.01, 0.02), Pose(), 0.04, 0.08, 0.01, 0.02},
          Case{"graded, second narrow row", &graded, Pose(0.03, -0.01, 0.02), Pose(), 0.01, 0.04, 0.005, 0.01},
          Case{"walls, turned reference", &walls, Pose(0.1, 0.05, -0.1), Pose(0.4, -0.3, 0.7), 0.05, 0.1, 0.025, 0.05},
          Case{"walls, half-cell steps", &walls, Pose(0.025, 0.025, 0.0), Pose(), 0.025, 0.05, 0.025, 0.05},
          Case{"walls, partly off the map", &walls, Pose(4.0, 0.0, 0.3), Pose(), 0.04, 0.08, 0.01, 0.02}}) {
        SCOPED_TRACE(c.label);
        scanMatchingCurveMove m;
        setUpBoxMatcher(c, ref, rn, m);
        int const nx = scanMatchingCurveMove::OffsetCount(c.x_step, c.x_half);
        int const ny = scanMatchingCurveMove::OffsetCount(c.y_step, c.y_half);
        double best_far = 0.0, bound_far = 1.0;
        for (double theta : {-0.3, -0.05, 0.0, 0.02, 0.1, 0.7}) {
            scanMatchingCurveMove::Turned t;
            m.Turn(theta, t);
            auto cand = [&](int ix, int iy) {
                return Pose(c.truth.x + (ix - nx / 2) * c.x_step, c.truth.y + (iy - ny / 2) * c.y_step, theta);
            };
            Pose const corners[4] = {cand(0, 0), cand(nx - 1, 0), cand(0, ny - 1), cand(nx - 1, ny - 1)};
            double const bound = m.HeadingBound(corners, t, std::numeric_limits<double>::infinity());
            double const mean = bound / static_cast<double>(t.cx.size());
            double most = 0.0;
            for (int ix = 0; ix < nx; ++ix)
                for (int iy = 0; iy < ny; ++iy) most = std::max(most, m.ScoreTurned(cand(ix, iy), t));
            EXPECT_GE(mean, most) << theta;
            EXPECT_LE(mean, 1.0) << theta;
            // Given up past a bar: the partial sum returned is above the bar.
            double const bar = 0.5 * bound;
            if (bar > 0.0) {
                EXPECT_GT(m.HeadingBound(corners, t, bar), bar) << theta;
            }
            if (theta == 0.7) bound_far = mean;
        }
        scanMatchingCurveMove::Turned t;
        m.Turn(c.truth.theta, t);
        best_far = m.ScoreTurned(c.truth, t);
        if (c.map == &walls && c.ref_pose.theta == 0.0 && c.truth.x < 1.0) {
            EXPECT_LT(bound_far, best_far);
        }
    }
}

// The block maxima hold each block's largest positive cell, and a heading's bound taken from them is at least
// its bound from the cells (so at least every candidate's score) on graded maps, at a turned reference
// heading and partly off the map; kept per point, it bounds what the points a candidate has not scored yet can
// add; it is still low enough to skip most of the wide row's far headings; and the wide row searched with an
// owner's blocks takes the same candidate as the row scored whole.
TEST(CurveMoveMatcher, AHeadingsBoundFromTheMapsBlocksHoldsForEveryCandidate) {
    Points ref, rn;
    lShape(ref, rn);
    GridMap const graded = gradedGridOf(ref, 37, 11, 13, 4, 0.07, -0.2);
    GridMap const walls = gridOf(ref, -5.0, -5.0, 260, 200);
    int const kB = scanMatchingCurveMove::kBlockCells;
    for (GridMap const* map : {&graded, &walls}) {
        scanMatchingCurveMove::BlockMaxima b;
        b.build(*map);
        ASSERT_TRUE(b.fits(map->height, map->width));
        for (int r = 0; r < map->height; ++r)
            for (int c = 0; c < map->width; ++c)
                ASSERT_GE(b.most[(r / kB) * b.cols + c / kB], std::max(map->cells[r][c], 0.0)) << r << " " << c;
        for (int br = 0; br < b.rows; ++br)
            for (int bc = 0; bc < b.cols; ++bc) {
                double most = 0.0;
                for (int r = br * kB; r < std::min(map->height, (br + 1) * kB); ++r)
                    for (int c = bc * kB; c < std::min(map->width, (bc + 1) * kB); ++c)
                        most = std::max(most, map->cells[r][c]);
                ASSERT_EQ(b.most[br * b.cols + bc], most) << br << " " << bc;
            }
    }
    using Case = HeadingBox;
    for (Case const& c :
         {Case{"graded, wide row", &graded, Pose(0.03, -0.01, 0.02), Pose(), 0.1, 0.3, 0.05, 0.1},
          Case{"graded, narrow row", &graded, Pose(0.03, -0.01, 0.02), Pose(), 0.04, 0.08, 0.01, 0.02},
          Case{"walls, wide row", &walls, Pose(0.1, 0.05, -0.1), Pose(), 0.1, 0.3, 0.05, 0.1},
          Case{"walls, turned reference", &walls, Pose(0.1, 0.05, -0.1), Pose(0.4, -0.3, 0.7), 0.1, 0.3, 0.05, 0.1},
          Case{"walls, partly off the map", &walls, Pose(4.0, 0.0, 0.3), Pose(), 0.1, 0.3, 0.05, 0.1}}) {
        SCOPED_TRACE(c.label);
        scanMatchingCurveMove m;
        setUpBoxMatcher(c, ref, rn, m);
        scanMatchingCurveMove::BlockMaxima b;
        b.build(*c.map);
        int const nx = scanMatchingCurveMove::OffsetCount(c.x_step, c.x_half);
        int const ny = scanMatchingCurveMove::OffsetCount(c.y_step, c.y_half);
        for (double theta : {-0.6, -0.3, -0.05, 0.0, 0.02, 0.1, 0.7}) {
            scanMatchingCurveMove::Turned t;
            m.Turn(theta, t);
            auto cand = [&](int ix, int iy) {
                return Pose(c.truth.x + (ix - nx / 2) * c.x_step, c.truth.y + (iy - ny / 2) * c.y_step, theta);
            };
            Pose const corners[4] = {cand(0, 0), cand(nx - 1, 0), cand(0, ny - 1), cand(nx - 1, ny - 1)};
            double const inf = std::numeric_limits<double>::infinity();
            double const by_cells = m.HeadingBound(corners, t, inf);
            double const by_blocks = m.HeadingBlockBound(corners, t, b, inf);
            EXPECT_GE(by_blocks, by_cells) << theta;
            EXPECT_LE(by_blocks, static_cast<double>(t.cx.size())) << theta;
            double const bar = 0.5 * by_blocks;
            if (bar > 0.0) {
                EXPECT_GT(m.HeadingBlockBound(corners, t, b, bar), bar) << theta;
            }
            // Blocks sized for another map give no bound.
            scanMatchingCurveMove::BlockMaxima other;
            other.reset(c.map->height + 9, c.map->width);
            EXPECT_EQ(m.HeadingBlockBound(corners, t, other, inf), inf);
            // Kept per point: the bound is whole past a bar a tenth of the way (where it would stop), and left[k] is
            // at least what points k.. add under every candidate (the score of the scan's tail from k times its
            // length); it ends in 0 and never rises from point to point.
            if (!std::isfinite(by_blocks) || !(by_blocks > 0.0)) continue;
            std::vector<double> left;
            ASSERT_LT(m.HeadingBlockBound(corners, t, b, 0.1 * by_blocks), by_blocks) << theta;
            EXPECT_EQ(m.HeadingBlockBound(corners, t, b, 0.1 * by_blocks, &left), by_blocks) << theta;
            size_t const visited = t.cx.size();
            ASSERT_EQ(left.size(), visited + 1);
            EXPECT_EQ(left[visited], 0.0);
            for (size_t k = 0; k < visited; ++k) EXPECT_GE(left[k], left[k + 1]) << theta << " " << k;
            for (size_t from : {size_t{0}, visited / 3, visited - visited / 4, visited - 1}) {
                scanMatchingCurveMove tail = m;
                tail.scan_.assign(m.scan_.begin() + static_cast<long>(from * static_cast<size_t>(m.point_step_)),
                                  m.scan_.end());
                scanMatchingCurveMove::Turned tt;
                tail.Turn(theta, tt);
                for (int ix = 0; ix < nx; ++ix)
                    for (int iy = 0; iy < ny; ++iy) {
                        double const added = tail.ScoreTurned(cand(ix, iy), tt) * static_cast<double>(tt.cx.size());
                        EXPECT_LE(added, left[from] * (1.0 + 1e-12)) << theta << " " << from << " " << ix << " " << iy;
                    }
            }
        }
        // Far from the scan's heading, on the walls, the blocks' bound lies below the true pose's score.
        if (c.map == &walls && c.ref_pose.theta == 0.0 && c.truth.x < 1.0) {
            scanMatchingCurveMove::Turned t;
            m.Turn(0.7, t);
            Pose const corners[4] = {
                Pose(c.truth.x - 0.3, c.truth.y - 0.1, 0.7), Pose(c.truth.x + 0.3, c.truth.y - 0.1, 0.7),
                Pose(c.truth.x - 0.3, c.truth.y + 0.1, 0.7), Pose(c.truth.x + 0.3, c.truth.y + 0.1, 0.7)};
            double const far = m.HeadingBlockBound(corners, t, b, std::numeric_limits<double>::infinity());
            scanMatchingCurveMove::Turned tt;
            m.Turn(c.truth.theta, tt);
            EXPECT_LT(far / static_cast<double>(t.cx.size()), m.ScoreTurned(c.truth, tt));
        }
        // The wide row with the owner's blocks, and with blocks raised above the cells (any values at least
        // theirs), against the row scored whole.
        scanMatchingCurveMove::BlockMaxima raised = b;
        for (size_t k = 0; k < raised.most.size(); k += 3) raised.most[k] = 1.0;
        scanMatchingCurveMove whole;
        whole.map_ = m.map_;
        whole.scan_ = m.scan_;
        whole.ref_pose_ = c.ref_pose;
        for (auto* blocks : {&b, &raised}) {
            scanMatchingCurveMove owned = m;
            owned.block_maxima_ = blocks;
            owned.rel_pose_ = whole.rel_pose_ = Pose(c.truth.x + 0.07, c.truth.y, c.truth.theta - 0.2);
            double const a = whole.BruteForceSearch(0.1, 0.3, 0.05, 0.1, 0.052359877559829, 0.7853981633974351, 2.0);
            double const got = owned.BruteForceSearch(0.1, 0.3, 0.05, 0.1, 0.052359877559829, 0.7853981633974351, 2.0);
            EXPECT_EQ(got, a);
            EXPECT_EQ(owned.rel_pose_, whole.rel_pose_);
            EXPECT_EQ(owned.pose_, whole.pose_);
        }
    }
}

// A heading's bound from blocks of any values, against each point's largest block worked out plainly: the
// point's cells under the box's extreme world positions (rounded half away from zero after holding the
// quotient to [-2, size + 2], as the scoring rounds), cut to the map, and the largest block over them (0 off
// the map, the cell cap for a position that is not a number). The same sum and the same per-point bounds to the
// bit, at reference headings whose boxes span one to five blocks a side, partly off the map, with a point that
// is not a number, and given up past a bar.
TEST(CurveMoveMatcher, AHeadingsBlockBoundIsEachPointsLargestBlockOverItsCells) {
    Points ref, rn;
    lShape(ref, rn);
    GridMap const walls = gridOf(ref, -5.0, -5.0, 260, 200);
    int const kB = scanMatchingCurveMove::kBlockCells;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    scanMatchingCurveMove::BlockMaxima b;
    b.reset(walls.height, walls.width);
    for (double& v : b.most) v = unit(rng) < 0.2 ? 0.0 : unit(rng);
    auto cellOf = [](double q, double origin, double inv, int size) {
        double v = (q - origin) * inv;
        v = v < -2.0 ? -2.0 : v > size + 2.0 ? size + 2.0 : v;
        return v >= 0.0 ? static_cast<long>(std::floor(v + 0.5)) : -static_cast<long>(std::floor(-v + 0.5));
    };
    using Case = HeadingBox;
    for (Case const& c :
         {Case{"wide row", &walls, Pose(0.1, 0.05, -0.1), Pose(), 0.1, 0.3, 0.05, 0.1},
          Case{"wide row, reference at 45 degrees", &walls, Pose(0.1, 0.05, -0.1), Pose(0.4, -0.3, 0.785), 0.1, 0.3,
               0.05, 0.1},
          Case{"second wide row", &walls, Pose(0.02, -0.03, 0.05), Pose(0.2, 0.1, -2.3), 0.05, 0.1, 0.025, 0.05},
          Case{"a box wider than three blocks", &walls, Pose(0.1, 0.05, -0.1), Pose(0.0, 0.0, 0.4), 0.2, 0.6, 0.1, 0.4},
          Case{"partly off the map", &walls, Pose(4.0, 0.0, 0.3), Pose(3.0, 2.5, 0.8), 0.1, 0.3, 0.05, 0.1}}) {
        for (bool with_nan : {false, true})
            for (double cell_max : {1.0, std::numeric_limits<double>::infinity()}) {
                SCOPED_TRACE(std::string(c.label) + (with_nan ? ", a point not a number" : "") +
                             (std::isfinite(cell_max) ? "" : ", no cell cap"));
                scanMatchingCurveMove m;
                setUpBoxMatcher(c, ref, rn, m);
                m.cell_max_ = cell_max;
                if (with_nan) m.scan_[static_cast<size_t>(m.point_step_) * 13].x = std::nan("");
                int const nx = scanMatchingCurveMove::OffsetCount(c.x_step, c.x_half);
                int const ny = scanMatchingCurveMove::OffsetCount(c.y_step, c.y_half);
                for (int round = 0; round < 6; ++round) {
                    double const theta = -0.8 + 1.6 * unit(rng);
                    scanMatchingCurveMove::Turned t;
                    m.Turn(theta, t);
                    auto cand = [&](int ix, int iy) {
                        return Pose(c.truth.x + (ix - nx / 2) * c.x_step, c.truth.y + (iy - ny / 2) * c.y_step, theta);
                    };
                    Pose const corners[4] = {cand(0, 0), cand(nx - 1, 0), cand(0, ny - 1), cand(nx - 1, ny - 1)};
                    double x_lo = std::numeric_limits<double>::infinity(), y_lo = x_lo, x_hi = -x_lo, y_hi = -x_lo;
                    for (Pose const& corner : corners) {
                        double wx = 0.0, wy = 0.0;
                        m.WorldOf(corner, t, wx, wy);
                        x_lo = std::min(x_lo, wx);
                        x_hi = std::max(x_hi, wx);
                        y_lo = std::min(y_lo, wy);
                        y_hi = std::max(y_hi, wy);
                    }
                    size_t const visited = t.cx.size();
                    double const inv = 1.0 / walls.resolution;
                    std::vector<double> own(visited, 0.0), plain(visited + 1, 0.0);
                    double sum = 0.0;
                    bool bounded = true;
                    long widest = 0;
                    for (size_t k = 0; k < visited; ++k) {
                        double const qx_lo = x_lo + t.cx[k] - t.sy[k], qx_hi = x_hi + t.cx[k] - t.sy[k];
                        double const qy_lo = y_lo + t.sx[k] + t.cy[k], qy_hi = y_hi + t.sx[k] + t.cy[k];
                        double most = 0.0;
                        if (std::isnan(qx_lo + qx_hi + qy_lo + qy_hi)) {
                            most = cell_max;
                            bounded = bounded && std::isfinite(cell_max);
                        } else {
                            long const c0 = std::max(cellOf(qx_lo, walls.origin.x, inv, walls.width), 0L);
                            long const c1 = std::min(cellOf(qx_hi, walls.origin.x, inv, walls.width), walls.width - 1L);
                            long const r0 = std::max(cellOf(qy_lo, walls.origin.y, inv, walls.height), 0L);
                            long const r1 =
                                std::min(cellOf(qy_hi, walls.origin.y, inv, walls.height), walls.height - 1L);
                            for (long r = r0; r <= r1; ++r)
                                for (long col = c0; col <= c1; ++col)
                                    most = std::max(most, b.most[static_cast<size_t>(r / kB * b.cols + col / kB)]);
                            if (c0 <= c1 && r0 <= r1) widest = std::max({widest, c1 / kB - c0 / kB, r1 / kB - r0 / kB});
                        }
                        own[k] = plain[k] = most;
                        sum += most;
                    }
                    for (size_t k = visited; k-- > 0;) plain[k] += plain[k + 1];
                    std::vector<double> left;
                    double const got = m.HeadingBlockBound(corners, t, b, 0.0, &left);
                    if (!bounded) {
                        EXPECT_EQ(got, std::numeric_limits<double>::infinity());
                        continue;
                    }
                    EXPECT_EQ(got, sum) << theta << " spanning up to " << widest + 1 << " blocks";
                    ASSERT_EQ(left.size(), visited + 1);
                    for (size_t k = 0; k <= visited; ++k) ASSERT_EQ(left[k], plain[k]) << theta << " " << k;
                    // Given up past a bar: the partial sum at the first point that passes it.
                    double const bar = 0.4 * sum;
                    double so_far = 0.0;
                    for (size_t k = 0; k < visited && !(so_far > bar); ++k) so_far += own[k];
                    EXPECT_EQ(m.HeadingBlockBound(corners, t, b, bar), so_far) << theta;
                }
            }
    }
}

// Search rows whose headings are skipped by their bound against the same rows scored whole: the same
// score, best pose and world pose, where the row finds the scan, ends early on its stop score, finds
// only ties on a flat map, or finds nothing above the floor.
TEST(CurveMoveMatcher, SkippingHeadingsByTheirBoundKeepsEachRowsResult) {
    Points ref, rn;
    lShape(ref, rn);
    GridMap const graded = gradedGridOf(ref, 29, 7, 11, 3, 0.06, -0.1);
    GridMap const walls = gridOf(ref, -5.0, -5.0, 260, 200);
    GridMap flat = gridOf({}, -5.0, -5.0, 260, 200);
    for (auto& row : flat.cells) std::fill(row.begin(), row.end(), 0.5);
    GridMap const empty = gridOf({}, -5.0, -5.0, 260, 200);
    double const kNever = 2.0;
    struct Row {
        double xs, xh, ys, yh, as, ah;
    };
    Row const first{0.04, 0.08, 0.01, 0.02, 0.034906585039886, 0.104719755119658};
    Row const second{0.01, 0.04, 0.005, 0.01, 0.0087266462599715, 0.034906585039886};
    Row const wide_second{0.05, 0.1, 0.025, 0.05, 0.0087266462599715, 0.052359877559829};
    struct Case {
        char const* label;
        GridMap const* map;
        Pose truth, centre, ref_pose;
        Row row;
        double stop;
    };
    for (Case const& c :
         {Case{"walls, first row", &walls, Pose(0.03, -0.01, 0.06), Pose(), Pose(), first, kNever},
          Case{"walls, second row", &walls, Pose(0.013, -0.004, 0.01), Pose(), Pose(), second, kNever},
          Case{"walls, wide second row", &walls, Pose(0.05, 0.02, 0.03), Pose(), Pose(), wide_second, kNever},
          Case{"walls, turned reference", &walls, Pose(0.03, 0.0, 0.05), Pose(), Pose(0.3, 0.2, 0.9), first, kNever},
          Case{"graded, first row", &graded, Pose(0.03, -0.01, 0.06), Pose(0.0, 0.0, 0.03), Pose(), first, kNever},
          Case{"walls, stops early", &walls, Pose(0.0, 0.0, -0.1), Pose(), Pose(), first, 0.3},
          Case{"walls, stop below the floor", &walls, Pose(0.0, 0.0, 0.1), Pose(), Pose(), first, 0.05},
          Case{"only ties", &flat, Pose(), Pose(0.01, 0.0, 0.0), Pose(), second, kNever},
          Case{"nothing above the floor", &empty, Pose(), Pose(), Pose(), first, kNever}}) {
        SCOPED_TRACE(c.label);
        Points scan, sn;
        seenRelativeTo(c.ref_pose, c.truth, ref, rn, scan, sn);
        scanMatchingCurveMove whole, skipping;
        skipping.cell_max_ = 1.0;
        for (scanMatchingCurveMove* m : {&whole, &skipping}) {
            m->map_ = const_cast<GridMap*>(c.map);
            m->scan_ = scan;
            m->rel_pose_ = c.centre;
            m->ref_pose_ = c.ref_pose;
        }
        Row const& r = c.row;
        double const a = whole.BruteForceSearch(r.xs, r.xh, r.ys, r.yh, r.as, r.ah, c.stop);
        double const b = skipping.BruteForceSearch(r.xs, r.xh, r.ys, r.yh, r.as, r.ah, c.stop);
        EXPECT_EQ(b, a);
        EXPECT_EQ(skipping.rel_pose_, whole.rel_pose_);
        EXPECT_EQ(skipping.pose_, whole.pose_);
        // A stop score below the 0.1 floor ends the row after its first heading, which is far from the scan.
        if (c.map == &empty || c.stop < 0.1) {
            EXPECT_EQ(a, 0.0);
        } else {
            EXPECT_GT(a, 0.1);
        }
    }
}

// The number of neighbouring offsets that share a block of a search row: those within the span of the
// block's first, at least one and at most the row's count.
TEST(CurveMoveMatcher, BlocksHoldTheOffsetsWithinTheirSpan) {
    struct Case {
        char const* label;
        double step, span;
        int count, length;
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    for (Case const& c :
         {Case{"fine x, half a cell", 0.01, 0.025, 9, 3}, Case{"fine y, a cell", 0.005, 0.05, 5, 5},
          Case{"step over the span", 0.1, 0.025, 7, 1}, Case{"span of exactly two steps", 0.01, 0.02, 9, 3},
          Case{"negative step", -0.01, 0.025, 9, 3}, Case{"zero step", 0.0, 0.05, 5, 5},
          Case{"one offset", 0.01, 0.05, 1, 1}, Case{"span not a number", 0.01, nan, 9, 1},
          Case{"negative span", 0.01, -0.05, 9, 1}}) {
        EXPECT_EQ(scanMatchingCurveMove::BlockLength(c.step, c.span, c.count), c.length) << c.label;
    }
}

// The bound of a block: left[k] is at least what points k.. add under every candidate of the block, on a
// graded map, a random one and at a turned reference heading, with points off the map, for scans whose
// visited points are and are not a multiple of four; left ends in 0 and falls by at most the largest
// cell from point to point.
TEST(CurveMoveMatcher, ABlocksBoundHoldsForThePointsLeftOfEveryCandidate) {
    Points ref, rn;
    lShape(ref, rn);
    GridMap const graded = gradedGridOf(ref, 37, 11, 13, 4, 0.07, -0.2);
    GridMap random = gridOf(ref, -5.0, -5.0, 260, 200);
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> cell(-0.5, 1.0);
    for (auto& row : random.cells)
        for (double& v : row) v = v == 1.0 ? 1.0 : cell(gen);
    struct Case {
        char const* label;
        GridMap const* map;
        Pose truth, ref_pose;
        size_t points;
    };
    for (Case const& c : {Case{"graded", &graded, Pose(0.013, -0.004, 0.01), Pose(), 0},
                          Case{"random, odd point count", &random, Pose(0.02, 0.01, -0.03), Pose(), 203},
                          Case{"graded, turned reference", &graded, Pose(0.01, 0.0, 0.02), Pose(0.3, -0.2, 0.8), 150},
                          Case{"random, partly off the map", &random, Pose(4.5, 0.0, 0.3), Pose(), 0}}) {
        SCOPED_TRACE(c.label);
        Points scan, sn;
        seenFrom(c.truth, ref, rn, scan, sn);
        if (c.points > 0) scan.resize(c.points);
        scanMatchingCurveMove m;
        m.cell_max_ = 1.0;
        m.point_step_ = 1;
        m.map_ = const_cast<GridMap*>(c.map);
        m.scan_ = scan;
        m.ref_pose_ = c.ref_pose;
        for (double theta : {-0.02, 0.0, 0.01}) {
            scanMatchingCurveMove::Turned t;
            m.Turn(theta, t);
            // A block of the fine row: 3 x offsets of 1 cm, 5 y offsets of 5 mm.
            auto cand = [&](int ix, int iy) { return Pose(c.truth.x + 0.01 * ix, c.truth.y + 0.005 * iy, theta); };
            Pose const corners[4] = {cand(0, 0), cand(2, 0), cand(0, 4), cand(2, 4)};
            std::vector<double> left;
            ASSERT_TRUE(m.BoundsLeft(corners, t, left));
            size_t const visited = t.cx.size();
            ASSERT_EQ(left.size(), visited + 1);
            EXPECT_EQ(left[visited], 0.0);
            for (size_t k = 0; k < visited; ++k) {
                EXPECT_GE(left[k], left[k + 1]);
                EXPECT_LE(left[k] - left[k + 1], 1.0 + 1e-12);
            }
            // What points k.. add under a candidate: the score of the scan's tail from k times its length.
            for (size_t from : {size_t{0}, visited / 3, visited - visited / 4}) {
                scanMatchingCurveMove tail = m;
                tail.scan_.assign(scan.begin() + static_cast<long>(from), scan.end());
                scanMatchingCurveMove::Turned tt;
                tail.Turn(theta, tt);
                for (int ix = 0; ix < 3; ++ix)
                    for (int iy = 0; iy < 5; ++iy) {
                        double const added = tail.ScoreTurned(cand(ix, iy), tt) * static_cast<double>(tt.cx.size());
                        EXPECT_LE(added, left[from] * (1.0 + 1e-12)) << theta << " " << from << " " << ix << " " << iy;
                    }
            }
        }
    }
}

// The search, with its stops, bounds and blocks, against a plain scoring of every candidate in the walk
// order (the first to reach a higher score is taken, a row ends after a heading whose best is above its
// stop score): the same score, best pose and world pose bit for bit, on graded, random and sparse random
// maps, for every row of both cascades, at turned reference headings and with early stops.
TEST(CurveMoveMatcher, TheSearchEqualsAPlainScoringOfEveryCandidate) {
    Points ref, rn;
    lShape(ref, rn);
    GridMap const graded = gradedGridOf(ref, 29, 7, 11, 3, 0.06, -0.1);
    // Only the shape's own cells set: away from the truth most blocks of candidates cannot reach the bar.
    GridMap const bare = gridOf(ref, -5.0, -5.0, 260, 200);
    GridMap random = bare, sparse = random;
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> cell(-0.3, 1.0), coin(0.0, 1.0);
    for (auto& row : random.cells)
        for (double& v : row) v = v == 1.0 ? 1.0 : cell(gen);
    for (auto& row : sparse.cells)
        for (double& v : row) v = v == 1.0 ? 1.0 : coin(gen) < 0.85 ? 0.0 : cell(gen);
    struct Row {
        double xs, xh, ys, yh, as, ah;
    };
    Row const rows[] = {{0.04, 0.08, 0.01, 0.02, 0.034906585039886, 0.104719755119658},
                        {0.01, 0.04, 0.005, 0.01, 0.0087266462599715, 0.034906585039886},
                        {0.1, 0.3, 0.05, 0.1, 0.052359877559829, 0.7853981633974351},
                        {0.05, 0.1, 0.025, 0.05, 0.0087266462599715, 0.052359877559829}};
    // The plain search: every candidate scored whole.
    auto plain = [](scanMatchingCurveMove const& m, Row const& r, double stop, Pose& best_rel) {
        double best = 0.1;
        int const nx = scanMatchingCurveMove::OffsetCount(r.xs, r.xh),
                  ny = scanMatchingCurveMove::OffsetCount(r.ys, r.yh);
        int const na = scanMatchingCurveMove::OffsetCount(r.as, r.ah);
        bool found = false;
        for (int ia = 0; ia < na; ++ia) {
            double const a = m.rel_pose_.theta + (ia - na / 2) * r.as;
            double const theta = std::atan2(std::sin(a), std::cos(a));
            scanMatchingCurveMove::Turned t;
            m.Turn(theta, t);
            for (int ix = 0; ix < nx; ++ix)
                for (int iy = 0; iy < ny; ++iy) {
                    Pose const cand(m.rel_pose_.x + (ix - nx / 2) * r.xs, m.rel_pose_.y + (iy - ny / 2) * r.ys, theta);
                    double const s = m.ScoreTurned(cand, t);
                    if (s > best) {
                        best = s;
                        best_rel = cand;
                        found = true;
                    }
                }
            if (best > stop) break;
        }
        return found ? best : 0.0;
    };
    double const kNever = 2.0;
    struct Case {
        char const* label;
        GridMap const* map;
        Pose truth, centre, ref_pose;
        double stop;
    };
    int compared = 0;
    for (Case const& c : {Case{"graded", &graded, Pose(0.013, -0.004, 0.01), Pose(), Pose(), kNever},
                          Case{"graded, turned reference", &graded, Pose(0.03, 0.01, 0.05), Pose(0.0, 0.0, 0.02),
                               Pose(0.3, 0.2, 0.9), kNever},
                          Case{"bare", &bare, Pose(0.03, -0.015, 0.02), Pose(), Pose(), kNever},
                          Case{"bare, turned reference, stops early", &bare, Pose(-0.02, 0.01, -0.01), Pose(),
                               Pose(0.2, -0.3, 1.3), 0.5},
                          Case{"random", &random, Pose(0.02, -0.01, 0.02), Pose(), Pose(), kNever},
                          Case{"random, stops early", &random, Pose(0.0, 0.01, 0.0), Pose(), Pose(), 0.5},
                          Case{"sparse", &sparse, Pose(0.05, 0.02, -0.03), Pose(0.01, 0.0, 0.0), Pose(), kNever},
                          Case{"sparse, turned reference, stops early", &sparse, Pose(0.01, 0.0, 0.01), Pose(),
                               Pose(-0.4, 0.1, -2.2), 0.3}}) {
        SCOPED_TRACE(c.label);
        Points scan, sn;
        seenRelativeTo(c.ref_pose, c.truth, ref, rn, scan, sn);
        for (Row const& r : rows) {
            scanMatchingCurveMove m;
            m.cell_max_ = 1.0;
            m.map_ = const_cast<GridMap*>(c.map);
            m.scan_ = scan;
            m.rel_pose_ = c.centre;
            m.ref_pose_ = c.ref_pose;
            Pose plain_rel = c.centre;
            double const expected = plain(m, r, c.stop, plain_rel);
            double const got = m.BruteForceSearch(r.xs, r.xh, r.ys, r.yh, r.as, r.ah, c.stop);
            EXPECT_EQ(got, expected) << r.xs;
            EXPECT_EQ(m.rel_pose_, plain_rel) << r.xs;
            if (expected > 0.0) {
                EXPECT_EQ(m.pose_, absoluteSum(c.ref_pose, plain_rel)) << r.xs;
                ++compared;
            }
        }
    }
    EXPECT_GE(compared, 20);
}

TEST(CurveMoveMatcher, NothingAboveTheFloorKeepsTheInputs) {
    GridMap const empty = gridOf({}, 0, 0, 20, 20);
    Points const scan{{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}};
    scanMatchingCurveMove m;
    Pose const pose(1, 2, 0.3), motion(0.1, 0.0, 0.05);
    m.SetFrame(const_cast<GridMap*>(&empty), scan, pose, Pose(), motion);
    bool near = true, matched = true;
    double score = -1;
    Pose rel;
    Pose const world = m.GetResult(near, matched, score, rel);
    EXPECT_FALSE(near);
    EXPECT_FALSE(matched);
    EXPECT_EQ(score, 0.0);
    EXPECT_EQ(world, pose);
    EXPECT_EQ(rel, motion);
}

TEST(CurveMoveMatcher, ScoresEveryPointStepAndDividesByTheVisitedPoints) {
    GridMap map = gridOf({}, 0, 0, 10, 10);
    map.cells[0][0] = 1.0;  // only the cell at (0, 0)
    scanMatchingCurveMove m;
    m.map_ = &map;
    // Five points: 0, 2 and 4 are visited; only point 0 hits; two fall outside the map.
    m.scan_ = {{0.0, 0.0}, {0.0, 0.0}, {5.0, 5.0}, {0.0, 0.0}, {-5.0, 0.0}};
    EXPECT_NEAR(m.Score(Pose()), 1.0 / 3.0, 1e-12);
}

// The score is the plain sum over the visited points of the positive cell values, in scan order,
// divided by their count, on points whose cells the rounding decides alone: half a cell off a cell's
// centre on both sides of zero, just off it, far beyond the map and not numbers.
TEST(CurveMoveMatcher, ScoreIsThePlainSumAtHalfCellsAndFarOff) {
    GridMap map = gridOf({}, -0.5, -0.5, 20, 20);
    for (int r = 0; r < map.height; ++r)
        for (int c = 0; c < map.width; ++c) map.cells[r][c] = 0.001 * ((r * 7 + c * 13) % 17) - 0.004;
    Points scan;
    for (int i = -12; i <= 12; ++i) {
        double const half = (i + 0.5) * map.resolution;
        scan.emplace_back(half, 0.1 * i);
        scan.emplace_back(-0.1 * i, half);
        scan.emplace_back(half + 1e-13, half - 1e-13);
    }
    scan.emplace_back(3e9, 0.0);
    scan.emplace_back(-3e9, 0.0);
    scan.emplace_back(std::nan(""), 0.1);
    scan.emplace_back(0.1, std::numeric_limits<double>::infinity());
    scan.emplace_back(-0.0, -0.0);
    for (Pose const& rel : {Pose(), Pose(0.0125, -0.0375, 0.0), Pose(0.02, 0.01, 0.3), Pose(-0.4, 0.2, -2.0)}) {
        SCOPED_TRACE(rel.theta);
        scanMatchingCurveMove m;
        m.map_ = &map;
        m.scan_ = scan;
        m.ref_pose_ = Pose(0.05, -0.025, 0.1);
        m.point_step_ = 1;
        double const wt = m.ref_pose_.theta + rel.theta, c = std::cos(wt), s = std::sin(wt);
        double const cr = std::cos(m.ref_pose_.theta), sr = std::sin(m.ref_pose_.theta);
        double const wx = m.ref_pose_.x + cr * rel.x - sr * rel.y, wy = m.ref_pose_.y + sr * rel.x + cr * rel.y;
        double sum = 0.0;
        for (auto const& p : scan) {
            double const qx = wx + c * p.x - s * p.y, qy = wy + s * p.x + c * p.y;
            // The matcher's cell rule: times the inverse resolution, halves away from zero.
            double const fx = (qx - map.origin.x) * (1.0 / map.resolution);
            double const fy = (qy - map.origin.y) * (1.0 / map.resolution);
            if (!(std::fabs(fx) < 1e9 && std::fabs(fy) < 1e9)) continue;
            auto away = [](double v) { return v >= 0.0 ? static_cast<long>(v + 0.5) : -static_cast<long>(-v + 0.5); };
            long const ix = away(fx), iy = away(fy);
            if (ix < 0 || iy < 0 || ix >= map.width || iy >= map.height) continue;
            if (map.cells[iy][ix] > 0.0) sum += map.cells[iy][ix];
        }
        EXPECT_EQ(m.Score(rel), sum / static_cast<double>(scan.size()));
    }
}

// The points are scored four, two and one at a time: every scan length from 1 to 11 (each mix of
// those), some points off the map, gives the plain sum in scan order.
TEST(CurveMoveMatcher, ScoreIsThePlainSumForEveryScanLength) {
    GridMap map = gridOf({}, -0.5, -0.5, 20, 20);
    for (int r = 0; r < map.height; ++r)
        for (int c = 0; c < map.width; ++c) map.cells[r][c] = 0.013 * ((r * 5 + c * 3) % 11) - 0.02;
    for (size_t n = 1; n <= 11; ++n) {
        SCOPED_TRACE("points " + std::to_string(n));
        Points scan;
        for (size_t i = 0; i < n; ++i) scan.emplace_back(i % 4 == 3 ? 2.0 : 0.03 * i - 0.1, 0.027 * i);
        scanMatchingCurveMove m;
        m.map_ = &map;
        m.scan_ = scan;
        m.point_step_ = 1;
        double sum = 0.0;
        for (auto const& p : scan) {
            auto away = [](double v) { return v >= 0.0 ? static_cast<long>(v + 0.5) : -static_cast<long>(-v + 0.5); };
            long const ix = away((p.x - map.origin.x) * (1.0 / map.resolution));
            long const iy = away((p.y - map.origin.y) * (1.0 / map.resolution));
            if (ix < 0 || iy < 0 || ix >= map.width || iy >= map.height) continue;
            if (map.cells[iy][ix] > 0.0) sum += map.cells[iy][ix];
        }
        EXPECT_EQ(m.Score(Pose()), sum / static_cast<double>(n));
    }
}

// One matcher searching one map after another of the same size (its searches keep their lists from frame to frame)
// finds on each what a new matcher finds on it: a frame's whole cascade and a single search row alike.
TEST(CurveMoveMatcher, AMatcherSearchesTheMapItIsGivenEachTime) {
    Points ref, rn;
    lShape(ref, rn);
    GridMap graded = gradedGridOf(ref, 29, 7, 11, 3, 0.06, -0.1);
    GridMap bare = gridOf(ref, -5.0, -5.0, 260, 200);
    // The shape one cell over on the bare map: the truth moves by a cell between the two maps.
    GridMap shifted = gridOf(ref, -5.05, -5.0, 260, 200);
    Pose const truth(0.03, -0.02, 0.03);
    Points scan, sn;
    seenFrom(truth, ref, rn, scan, sn);
    scanMatchingCurveMove kept;
    kept.cell_max_ = 1.0;
    for (GridMap* map : {&graded, &bare, &shifted, &bare}) {
        scanMatchingCurveMove fresh;
        fresh.cell_max_ = 1.0;
        fresh.SetFrame(map, scan, Pose(), Pose(), Pose());
        kept.SetFrame(map, scan, Pose(), Pose(), Pose());
        EXPECT_EQ(kept.score_, fresh.score_);
        EXPECT_EQ(kept.matched_, fresh.matched_);
        EXPECT_EQ(kept.rel_pose_, fresh.rel_pose_);
        EXPECT_EQ(kept.pose_, fresh.pose_);
    }
    for (GridMap* map : {&shifted, &bare, &graded}) {
        scanMatchingCurveMove fresh = kept;
        fresh.search_turned_ = scanMatchingCurveMove::Turned();
        fresh.map_ = kept.map_ = map;
        fresh.rel_pose_ = kept.rel_pose_ = Pose(0.01, 0.0, 0.0);
        double const a = fresh.BruteForceSearch(0.04, 0.08, 0.01, 0.02, 0.034906585039886, 0.104719755119658, 2.0);
        double const b = kept.BruteForceSearch(0.04, 0.08, 0.01, 0.02, 0.034906585039886, 0.104719755119658, 2.0);
        EXPECT_EQ(b, a);
        EXPECT_EQ(kept.rel_pose_, fresh.rel_pose_);
    }
}

// A heading's lists are the products of its cosine and sine with every point_step-th point's coordinates, bit
// for bit, for scans of any length (none, a few, past a multiple of four) and every step.
TEST(CurveMoveMatcher, TurnedListsAreThePlainProductsOfEveryVisitedPoint) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> coord(-30.0, 30.0);
    for (int step = 1; step <= 3; ++step)
        for (size_t n = 0; n <= 23; ++n) {
            SCOPED_TRACE("step " + std::to_string(step) + ", points " + std::to_string(n));
            scanMatchingCurveMove m;
            m.point_step_ = step;
            m.ref_pose_ = Pose(0.3, -0.2, 0.4);
            for (size_t i = 0; i < n; ++i) m.scan_.emplace_back(coord(rng), coord(rng));
            scanMatchingCurveMove::Turned t;
            m.Turn(-1.1, t);
            EXPECT_EQ(t.c, std::cos(0.4 - 1.1));
            EXPECT_EQ(t.s, std::sin(0.4 - 1.1));
            size_t const visited = n == 0 ? 0 : (n - 1) / static_cast<size_t>(step) + 1;
            ASSERT_EQ(t.cx.size(), visited);
            ASSERT_EQ(t.sy.size(), visited);
            ASSERT_EQ(t.sx.size(), visited);
            ASSERT_EQ(t.cy.size(), visited);
            for (size_t k = 0; k < visited; ++k) {
                point<double> const& p = m.scan_[k * static_cast<size_t>(step)];
                EXPECT_EQ(t.cx[k], t.c * p.x) << k;
                EXPECT_EQ(t.sy[k], t.s * p.y) << k;
                EXPECT_EQ(t.sx[k], t.s * p.x) << k;
                EXPECT_EQ(t.cy[k], t.c * p.y) << k;
            }
        }
}

TEST(CurveMoveMatcher, SetParamsRefusesAWrongShape) {
    scanMatchingCurveMove m;
    auto const before = m.match_param_;
    testing::internal::CaptureStdout();
    m.SetParams({{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}}, 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error size of match_param\n");
    EXPECT_EQ(m.match_param_, before);
    EXPECT_EQ(m.point_step_, 2);
    m.SetParams({}, 3);
    EXPECT_EQ(m.point_step_, 3);
    m.SetParams({{0.1, 0.2, 0.1, 0.2, 0.01, 0.02}, {0.05, 0.1, 0.05, 0.1, 0.01, 0.02}}, 1);
    EXPECT_EQ(m.match_param_[0][0], 0.1);
    EXPECT_EQ(m.point_step_, 1);
}

// ---- point ICP --------------------------------------------------------------------------------------

TEST(IcpLoc, RecoversTheOffsetOfAnLShape) {
    Points ref, rn;
    lShape(ref, rn);
    Pose const truth(0.1, -0.06, 0.05);
    Points cur, cn;
    seenFrom(truth, ref, rn, cur, cn);
    boost::multi_array<float, 2> array;
    KDTree* tree = buildKDTree(ref, &array);
    IcpLoc icp(ref, rn, tree, cur, cn, Pose(), 0.2, 4.0, 0.94);
    double const residual = icp.Fit();
    EXPECT_LT(residual, 1e-3);
    EXPECT_NEAR(icp.pose_.x, truth.x, 1e-3);
    EXPECT_NEAR(icp.pose_.y, truth.y, 1e-3);
    EXPECT_NEAR(icp.pose_.theta, truth.theta, 1e-4);
    EXPECT_GT(icp.inlier_ratio_, 0.9);
    EXPECT_EQ(icp.cur_inliers_.size(), icp.ref_inliers_.size());
    delete tree;
}

TEST(IcpLoc, TooFewPointsSkipTheMatch) {
    Points ref, rn;
    lShape(ref, rn);
    boost::multi_array<float, 2> array;
    KDTree* tree = buildKDTree(ref, &array);
    Points const cur{{1, 1}, {2, 2}, {3, 3}}, cn{{1, 0}, {1, 0}, {1, 0}};
    IcpLoc icp(ref, rn, tree, cur, cn, Pose(0.5, 0, 0), 0.05, 4.0, 0.94);
    testing::internal::CaptureStdout();
    EXPECT_EQ(icp.Fit(), 100.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Too fewer points, skip icp pre:" + std::to_string(ref.size()) + " cur:3\n");
    EXPECT_EQ(icp.pose_, Pose(0.5, 0, 0));
    EXPECT_EQ(icp.inlier_ratio_, 0.0);
    delete tree;
}

TEST(IcpLoc, PerpendicularNormalsNeverPair) {
    Points ref, rn;
    addWall(ref, rn, {0, 0}, {4, 0}, 0.05);
    boost::multi_array<float, 2> array;
    KDTree* tree = buildKDTree(ref, &array);
    // The same points, but normals along the wall: |cos| = 0 below any gate.
    Points cn(ref.size(), point<double>(1.0, 0.0));
    IcpLoc icp(ref, rn, tree, ref, cn, Pose(), 0.05, 4.0, 0.94);
    std::vector<int> ref_inliers;
    EXPECT_TRUE(icp.GetInliers(Pose(), ref_inliers).empty());
    EXPECT_EQ(icp.Fit(), 100.0);  // no pairs: the residual stays at 100
    delete tree;
}

TEST(IcpLoc, ACorridorCannotBePlacedAlongItsWalls) {
    Points ref, rn;
    addWall(ref, rn, {-5, 1}, {5, 1}, 0.05);
    addWall(ref, rn, {5, -1}, {-5, -1}, 0.05);
    boost::multi_array<float, 2> array;
    KDTree* tree = buildKDTree(ref, &array);
    Points cur, cn;
    seenFrom(Pose(0.0, 0.02, 0.0), ref, rn, cur, cn);
    IcpLoc icp(ref, rn, tree, cur, cn, Pose(0.3, 0.0, 0.0), 0.05, 4.0, 0.94);
    double const residual = icp.Fit();
    // Nothing constrains the pose along the walls: the normal equations are singular, the pose stays
    // where it started and the residual is measured there (2 cm off both walls).
    EXPECT_EQ(icp.pose_, Pose(0.3, 0.0, 0.0));
    EXPECT_NEAR(residual, 0.02, 1e-3);
    delete tree;
}

TEST(IcpLoc, StopsWhenThePoseRepeats) {
    Points ref, rn;
    lShape(ref, rn);
    boost::multi_array<float, 2> array;
    KDTree* tree = buildKDTree(ref, &array);
    Points cur, cn;
    seenFrom(Pose(), ref, rn, cur, cn);
    IcpLoc icp(ref, rn, tree, cur, cn, Pose(), 0.05, 4.0, 0.94);
    icp.Fit();
    EXPECT_TRUE(icp.oscillated_ || icp.iterations_ < icp.max_iterations_);
    EXPECT_LT(icp.iterations_, 3);
    delete tree;
}

TEST(IcpLoc, InliersFollowTheGatesAsWrittenAcrossPoses) {
    // A wall and points just off it whose normals sit on either side of the normal gate by as little
    // as 1e-15 rad, paired at poses that creep and turn: every pair is the one the tree and the gates
    // as written give (the nearest point, its squared distance against the nearest gate, the distance
    // gate, then |cos(phi + theta) m.x + sin(phi + theta) m.y| against the normal gate).
    Points ref, rn;
    addWall(ref, rn, {-3, 0}, {3, 0}, 0.05);
    boost::multi_array<float, 2> array;
    std::unique_ptr<KDTree> tree(buildKDTree(ref, &array));
    double const gate = 0.94;
    Points cur, cn;
    std::vector<double> const offsets = {0.0, 1e-15, -1e-15, 1e-12, -1e-12, 1e-9, -1e-9, 1e-6, -1e-6, 0.01, -0.3};
    for (size_t k = 0; k < 60; ++k) {
        double const phi = std::asin(gate) + offsets[k % offsets.size()] + (k % 2 == 0 ? 0.0 : M_PI);
        cur.push_back(point<double>(-2.5 + 0.083 * static_cast<double>(k), 0.012 * static_cast<double>(k % 5)));
        cn.push_back(point<double>(std::cos(phi), std::sin(phi)));
    }
    IcpLoc icp(ref, rn, tree.get(), cur, cn, Pose(), 0.05, 4.0, gate);
    icp.max_iterations_ = 0;  // Fit only prepares the normals' angles
    icp.Fit();
    int pairs = 0;
    for (int step = 0; step < 200; ++step) {
        Pose const pose(0.0004 * step, -0.0002 * step, (step % 7 == 0 ? 0.0 : 1e-7 * step));
        SCOPED_TRACE(testing::Message() << "step " << step);
        std::vector<int> ref_inliers;
        std::vector<int> const got = icp.GetInliers(pose, ref_inliers);
        std::vector<int> want_cur, want_ref;
        double const c = std::cos(pose.theta), s = std::sin(pose.theta);
        for (size_t i = 0; i < cur.size(); ++i) {
            double const ex = pose.x + cur[i].x * c - cur[i].y * s;
            double const ey = pose.y + cur[i].x * s + cur[i].y * c;
            std::vector<float> q{static_cast<float>(ex), static_cast<float>(ey)};
            KDTreeResultVector res;
            tree->n_nearest(q, 1, res);
            if (res.empty() || res[0].squared_distance > 4.0) continue;
            int const j = res[0].index;
            point<double> const& m = rn[j];
            if (!(std::fabs((ex - ref[j].x) * m.x + (ey - ref[j].y) * m.y) < 0.05)) continue;
            double const phi = std::atan2(cn[i].y, cn[i].x);
            if (std::fabs(std::cos(phi + pose.theta) * m.x + std::sin(phi + pose.theta) * m.y) < gate) continue;
            want_cur.push_back(static_cast<int>(i));
            want_ref.push_back(j);
        }
        ASSERT_EQ(got, want_cur);
        ASSERT_EQ(ref_inliers, want_ref);
        pairs += static_cast<int>(got.size());
    }
    EXPECT_GT(pairs, 1000);
}

// ---- grid-map matching ------------------------------------------------------------------------------

namespace {

struct MapFixture {
    GridMapProb prob;
    GridMapTrust trust;
    Points map_points;
};

MapFixture mapFixture(Points const& pts, uint8_t trust_value = 100) {
    MapFixture f;
    f.map_points = pts;
    f.prob.origin = point<double>(-5, -5);
    f.prob.resolution = 0.05;
    f.prob.resize(260, 260, 0.0);
    f.prob.computeProbMap(pts);
    f.trust.origin = f.prob.origin;
    f.trust.resolution = 0.05;
    f.trust.width = 260;
    f.trust.height = 260;
    f.trust.cells.assign(260, std::vector<uint8_t>(260, trust_value));
    return f;
}

MergeScan scanOf(Pose const& pose, Points const& pts, Points const& normals) {
    MergeScan s;
    seenFrom(pose, pts, normals, s.icp_points, s.icp_normals);
    s.points = s.icp_points;
    return s;
}

}  // namespace

TEST(MatchMap, ExactPriorOnAStructuredMapIsAcceptedWithVariety) {
    Points pts, normals;
    lShape(pts, normals);
    MapFixture const f = mapFixture(pts);
    MatchMap m(f.prob, f.trust);
    ASSERT_TRUE(m.BuildTree(f.map_points));
    Pose const truth(0.2, 0.1, 0.03);
    m.Process(truth, scanOf(truth, pts, normals), "10:20:30.400");
    EXPECT_TRUE(m.matched_);
    EXPECT_TRUE(m.variety_);
    EXPECT_NEAR(m.result_pose_.x, truth.x, 1e-3);
    EXPECT_NEAR(m.result_pose_.y, truth.y, 1e-3);
    EXPECT_NEAR(m.result_pose_.theta, truth.theta, 1e-4);
    // A prior 4 cm off is pulled back onto the map.
    m.Process(Pose(truth.x + 0.04, truth.y - 0.03, truth.theta), scanOf(truth, pts, normals), "");
    EXPECT_TRUE(m.matched_);
    EXPECT_NEAR(m.result_pose_.x, truth.x, 0.01);
    EXPECT_NEAR(m.result_pose_.y, truth.y, 0.01);
}

// A prior 10.6 cm and 2 degrees off (a frame 1 to 2 m from the last with noisy odometry) pairs only
// part of the scan within the 0.1 m gate: one step leaves part of the offset (millimetres on this clean
// map, centimetres on real scans); a second step, paired again from the corrected pose, finishes it.
TEST(MatchMap, ASecondStepFinishesTheCorrectionOfAFarPrior) {
    Points pts, normals;
    lShape(pts, normals);
    MapFixture const f = mapFixture(pts);
    Pose const truth(0.2, 0.1, 0.03);
    Pose const prior(truth.x + 0.08, truth.y - 0.07, truth.theta + 0.035);
    double errors[2] = {0.0, 0.0};
    for (int steps : {1, 2}) {
        SCOPED_TRACE(std::to_string(steps) + " steps");
        MatchMap m(f.prob, f.trust);
        ASSERT_TRUE(m.BuildTree(f.map_points));
        m.fit_steps_ = steps;
        m.Process(prior, scanOf(truth, pts, normals), "");
        EXPECT_TRUE(m.matched_);
        errors[steps - 1] = std::hypot(m.result_pose_.x - truth.x, m.result_pose_.y - truth.y);
    }
    std::printf("one step %.4f m, two steps %.4f m\n", errors[0], errors[1]);
    EXPECT_LT(errors[1], 0.01);
    EXPECT_LT(errors[1], 0.5 * errors[0]);
}

// In a corridor only a short stub at its end fixes the position along the walls, and the scan sees
// that stub 4 cm off the map (something moved there). The plain step follows the stub along the
// corridor; the constrained step corrects across the walls and leaves the weakly fixed position along
// them alone.
TEST(MatchMap, TheConstrainedStepLeavesTheWeaklyFixedDirectionAlone) {
    Points map_pts, map_normals;
    addWall(map_pts, map_normals, {-4, 1}, {4, 1}, 0.05);
    addWall(map_pts, map_normals, {4, -1}, {-4, -1}, 0.05);
    Points seen = map_pts, seen_normals = map_normals;
    addWall(map_pts, map_normals, {4, 0.2}, {4, -0.2}, 0.05);
    addWall(seen, seen_normals, {4.04, 0.2}, {4.04, -0.2}, 0.05);
    MapFixture const f = mapFixture(map_pts);
    Pose const truth(0.5, 0.0, 0.0);
    Pose const prior(truth.x, truth.y + 0.05, truth.theta);
    MatchMap m(f.prob, f.trust);
    ASSERT_TRUE(m.BuildTree(f.map_points));
    m.Process(prior, scanOf(truth, seen, seen_normals), "");  // fills the scan and the pairs at the prior
    Pose plain = inversePose(prior), constrained = inversePose(prior);
    m.FitStep(plain);
    m.FitConstrainedStep(constrained);
    plain = inversePose(plain);
    constrained = inversePose(constrained);
    std::printf("plain (%.4f %.4f %.4f), constrained (%.4f %.4f %.4f)\n", plain.x, plain.y, plain.theta,
                constrained.x, constrained.y, constrained.theta);
    EXPECT_GT(std::fabs(plain.x - prior.x), 0.02);
    EXPECT_NEAR(constrained.x, prior.x, 2e-3);
    EXPECT_NEAR(constrained.y, truth.y, 5e-3);
    EXPECT_NEAR(constrained.theta, truth.theta, 2e-3);
}

TEST(MatchMap, ACorridorMatchesWithoutVarietyAndNamesItsNormal) {
    Points pts, normals;
    addWall(pts, normals, {-4, 1}, {4, 1}, 0.05);
    addWall(pts, normals, {4, -1}, {-4, -1}, 0.05);
    MapFixture const f = mapFixture(pts);
    MatchMap m(f.prob, f.trust);
    ASSERT_TRUE(m.BuildTree(f.map_points));
    m.Process(Pose(), scanOf(Pose(), pts, normals), "");
    EXPECT_TRUE(m.matched_);
    EXPECT_FALSE(m.variety_);
    EXPECT_NEAR(std::fabs(std::remainder(m.dominant_direction_ - M_PI / 2, M_PI)), 0.0, 0.05);
}

TEST(MatchMap, RefusesTooFewPointsUntrustedCellsAndAMissingTree) {
    Points pts, normals;
    lShape(pts, normals);
    struct Case {
        char const* label;
        size_t scan_points;
        uint8_t trust;
        bool build;
    };
    for (Case const c : {Case{"29 scan points", 29, 100, true}, Case{"trust 0.5 is not above 0.5", 0, 50, true},
                         Case{"no tree built", 0, 100, false}}) {
        MapFixture const f = mapFixture(pts, c.trust);
        MatchMap m(f.prob, f.trust);
        if (c.build) m.BuildTree(f.map_points);
        MergeScan s = scanOf(Pose(), pts, normals);
        if (c.scan_points > 0) {
            s.icp_points.resize(c.scan_points);
            s.icp_normals.resize(c.scan_points);
        }
        Pose const prior(0.01, 0.0, 0.0);
        m.Process(prior, s, "");
        EXPECT_FALSE(m.matched_) << c.label;
        EXPECT_EQ(m.result_pose_, prior) << c.label;
        EXPECT_FALSE(m.variety_) << c.label;
    }
    MapFixture const f = mapFixture(pts);
    MatchMap m(f.prob, f.trust);
    EXPECT_FALSE(m.BuildTree(Points{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    EXPECT_TRUE(m.BuildTree(Points{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}));
}

TEST(MatchMap, TheFirstRowAndColumnOfTheGridAreNeverUsed) {
    // Map points only along the grid's row 0 and column 0.
    Points pts, normals;
    addWall(pts, normals, {-5, -5}, {3, -5}, 0.05);
    addWall(pts, normals, {-5, 3}, {-5, -5}, 0.05);
    MapFixture const f = mapFixture(pts);
    MatchMap m(f.prob, f.trust);
    ASSERT_TRUE(m.BuildTree(f.map_points));
    m.Process(Pose(), scanOf(Pose(), pts, normals), "");
    EXPECT_TRUE(m.selected_map_points_.empty());
    EXPECT_FALSE(m.matched_);
}
