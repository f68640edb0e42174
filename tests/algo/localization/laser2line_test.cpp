// Line extraction: splits at gaps and corners, drops short runs, fits and labels.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>

#include "algo/localization/laser2line.h"

using namespace sdk::algo;
using Points = std::vector<point<double>>;

namespace {
Laser2Line extract(Points const& scan) {
    Laser2Line l;
    l.SetLaserScan(scan);
    l.SplitFitting();
    return l;
}
Points line(double x0, double y0, double dx, double dy, int n) {
    Points p;
    for (int i = 0; i < n; ++i) p.emplace_back(x0 + dx * i, y0 + dy * i);
    return p;
}

// The split rule read plainly: every neighbour distance and every distance from the chord by hypot,
// the farthest point the first of equals; the kept runs as (start, end).
void plainSplit(Laser2Line const& l, int start, int end, bool gap_free, std::vector<std::pair<int, int>>& out) {
    if (start >= end || end - start + 1 < l.min_split_point_) return;
    auto const& s = l.scan_;
    if (!gap_free) {
        for (int i = start; i < end; ++i) {
            if (std::hypot(s[i].x - s[i + 1].x, s[i].y - s[i + 1].y) > l.max_neighbor_dist_) {
                plainSplit(l, start, i, true, out);
                plainSplit(l, i + 1, end, false, out);
                return;
            }
        }
    }
    double best = 0.0;
    int split = start + 1;
    for (int i = start; i < end; ++i) {
        double const d = l.PointLineDist(i, start, end);
        if (d > best) {
            best = d;
            split = i;
        }
    }
    if (best > l.dist_thres_) {
        plainSplit(l, start, split, true, out);
        plainSplit(l, split, end, true, out);
        return;
    }
    if (std::hypot(s[start].x - s[end].x, s[start].y - s[end].y) >= l.min_keep_len_) out.emplace_back(start, end);
}

// Extracts the segments of `scan` and expects them to be those of the plain rule; their number.
size_t expectPlainSplit(Points const& scan) {
    Laser2Line l = extract(scan);
    std::vector<std::pair<int, int>> expected;
    plainSplit(l, 0, static_cast<int>(scan.size()) - 1, false, expected);
    EXPECT_EQ(l.segs_.size(), expected.size());
    for (size_t k = 0; k < expected.size() && k < l.segs_.size(); ++k) {
        EXPECT_EQ(l.segs_[k].start_index, expected[k].first) << k;
        EXPECT_EQ(l.segs_[k].end_index, expected[k].second) << k;
    }
    return expected.size();
}
}  // namespace

// On random scans of walls with corners, noise, gaps near the neighbour limit, points at equal
// distances from a chord and runs that close on themselves, the segments are those of the plain rule.
TEST(Laser2Line, SplitsAsThePlainRuleOnRandomScans) {
    std::mt19937 rng(73);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.01);
    int segments = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Points scan;
        double x = 0.0, y = 0.0, dir = 0.0;
        int const walls = 1 + round % 6;
        for (int w = 0; w < walls; ++w) {
            int const n = 3 + static_cast<int>(unit(rng) * 40);
            double const step = round % 4 == 0 ? 0.05 : 0.01 + 0.1 * unit(rng);
            for (int i = 0; i < n; ++i) {
                x += step * std::cos(dir);
                y += step * std::sin(dir);
                // Noise on some walls; others exact, where distances from a chord come out equal.
                double const e = round % 3 == 0 ? 0.0 : noise(rng);
                scan.emplace_back(x + e, y - e);
            }
            dir += unit(rng) * 3.0 - 1.5;
            // A jump near the neighbour limit of 1 m, or a run back to where the scan began.
            if (w % 2 == 1) {
                double const jump = unit(rng) < 0.5 ? 1.0 : 0.999999 + 2e-6 * unit(rng);
                scan.emplace_back(scan.back().x + jump, scan.back().y);
                x = scan.back().x;
                y = scan.back().y;
            } else if (w == 4) {
                x = scan.front().x;
                y = scan.front().y;
            }
        }
        segments += static_cast<int>(expectPlainSplit(scan));
    }
    EXPECT_GT(segments, 300);
    // A run whose ends coincide: the distances are taken from the end point.
    Points loop;
    for (int i = 0; i < 10; ++i) loop.emplace_back(0.03 * i, 0.0);
    for (int i = 0; i < 10; ++i) loop.emplace_back(0.3, 0.03 * i);
    for (int i = 10; i >= 0; --i) loop.emplace_back(0.03 * i, 0.3);
    loop.back() = loop.front();
    EXPECT_GE(expectPlainSplit(loop), 2u);
}

TEST(Laser2Line, TooFewPointsGiveNoSegment) {
    Laser2Line l = extract(line(0, 0, 0.1, 0, 4));
    EXPECT_TRUE(l.segs_.empty());
    EXPECT_EQ(l.normal_angles_, std::vector<double>(4, -1.0));
    EXPECT_TRUE(extract({}).segs_.empty());
}

TEST(Laser2Line, HorizontalAndVerticalFits) {
    Laser2Line h = extract(line(0, 1, 1, 0, 5));
    ASSERT_EQ(h.segs_.size(), 1u);
    LaserSegment const& s = h.segs_[0];
    EXPECT_EQ(s.start_index, 0);
    EXPECT_EQ(s.end_index, 4);
    EXPECT_EQ(s.point_num, 5);
    EXPECT_NEAR(s.start_point.x, 0.0, 1e-9);
    EXPECT_NEAR(s.start_point.y, 1.0, 1e-9);
    EXPECT_NEAR(s.end_point.x, 4.0, 1e-9);
    EXPECT_NEAR(s.length, 4.0, 1e-9);
    EXPECT_NEAR(s.slope, 0.0, 1e-9);
    EXPECT_NEAR(s.normal_angle, M_PI / 2, 1e-9);
    for (double a : h.normal_angles_) EXPECT_NEAR(a, M_PI / 2, 1e-9);

    Laser2Line v = extract(line(2, 0, 0, 0.1, 11));
    ASSERT_EQ(v.segs_.size(), 1u);
    EXPECT_NEAR(v.segs_[0].start_point.x, 2.0, 1e-9);
    EXPECT_NEAR(v.segs_[0].start_point.y, 0.0, 1e-9);
    EXPECT_NEAR(v.segs_[0].end_point.y, 1.0, 1e-9);
    EXPECT_EQ(v.segs_[0].slope, 572957795.1308233);
    EXPECT_NEAR(v.segs_[0].normal_angle, 0.0, 1e-9);
    EXPECT_NEAR(v.segs_[0].rho, 2.0, 1e-9);
    for (double a : v.normal_angles_) EXPECT_NEAR(a, 0.0, 1e-9);
}

TEST(Laser2Line, LShapeSplitsAtTheCornerWhichIsShared) {
    Points scan = line(0, 0, 0.1, 0, 10);         // (0, 0) .. (0.9, 0)
    Points const up = line(0.9, 0.1, 0, 0.1, 9);  // (0.9, 0.1) .. (0.9, 0.9)
    scan.insert(scan.end(), up.begin(), up.end());
    Laser2Line l = extract(scan);
    ASSERT_EQ(l.segs_.size(), 2u);
    EXPECT_EQ(l.segs_[0].start_index, 0);
    EXPECT_EQ(l.segs_[0].end_index, 9);
    EXPECT_EQ(l.segs_[1].start_index, 9);
    EXPECT_EQ(l.segs_[1].end_index, 18);
    EXPECT_EQ(l.normal_angles_[9], -3.0);
    EXPECT_NEAR(l.normal_angles_[0], M_PI / 2, 1e-9);
    // A vertical line's normal is 0, or just below pi when rounding makes t a hair negative: the same
    // line direction.
    EXPECT_NEAR(std::min(l.normal_angles_[18], M_PI - l.normal_angles_[18]), 0.0, 1e-9);
    EXPECT_EQ(l.GetLaserSegsLaserScan().size(), 20u);  // the corner twice
}

TEST(Laser2Line, GapSplitsWithoutSharedPoint) {
    Points scan = line(0, 0, 0.1, 0, 10);
    Points const far = line(0.9 + 1.5, 0, 0.1, 0, 10);
    scan.insert(scan.end(), far.begin(), far.end());
    Laser2Line l = extract(scan);
    ASSERT_EQ(l.segs_.size(), 2u);
    EXPECT_EQ(l.segs_[0].end_index, 9);
    EXPECT_EQ(l.segs_[1].start_index, 10);
}

TEST(Laser2Line, ThresholdsAreStrictWhereTheyShouldBe) {
    // End points 0.119 m apart: dropped.
    Laser2Line shortRun = extract(line(0, 0, 0.119 / 4, 0, 5));
    EXPECT_TRUE(shortRun.segs_.empty());
    EXPECT_EQ(shortRun.normal_angles_[2], -1.0);
    // End points exactly 0.12 m apart: kept.
    Laser2Line kept = extract(Points{{0, 0}, {0.03, 0}, {0.06, 0}, {0.09, 0}, {0.12, 0}});
    EXPECT_EQ(kept.segs_.size(), 1u);
    // A bump of exactly 0.05 m does not split (strictly greater splits).
    Points bump = line(0, 0, 0.25, 0, 9);
    bump[4].y = 0.05;
    Laser2Line noSplit = extract(bump);
    EXPECT_EQ(noSplit.segs_.size(), 1u);
    bump[4].y = 0.0501;
    EXPECT_EQ(extract(bump).segs_.size(), 2u);
    // Neighbours exactly 1.0 m apart stay in one run.
    Laser2Line oneRun = extract(Points{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
    EXPECT_EQ(oneRun.segs_.size(), 1u);
}
