// The block bounds of the scan likelihood from the max-pooled cell weights: never below the exact
// likelihood of any pose of the box, and low where the map has nothing near; and the weighing that
// passes over the cells of empty blocks, the same to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "algo/localization/likelihood_bounds.h"
#include "algo/localization/utils_loc.h"

using namespace sdk::algo;

namespace {

using Pose = orientedpoint<double, double>;

// A 20 m x 12 m map at 0.05 m with a few walls and a cluttered corner; trust of random bytes 40 to 250
// (or 100 everywhere, where `even_trust`) over all rows but the last 20, each row of them 30 cells short
// (cells past it have no trust).
struct BoundsFixture {
    GridMapProb map;
    GridMapTrust trust;
    std::vector<point<double>> wall_points;
};

BoundsFixture boundsFixture(bool even_trust = false) {
    BoundsFixture f;
    f.map.origin = point<double>(-3.0, -2.0);
    f.map.resolution = 0.05;
    f.map.resize(240, 400, 0.0);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(-0.02, 0.02);
    auto wall = [&](double x0, double y0, double x1, double y1) {
        int const n = static_cast<int>(std::hypot(x1 - x0, y1 - y0) / 0.03);
        for (int k = 0; k <= n; ++k) {
            double const t = static_cast<double>(k) / n;
            f.wall_points.emplace_back(x0 + t * (x1 - x0) + jitter(rng), y0 + t * (y1 - y0) + jitter(rng));
        }
    };
    wall(-2.5, -1.5, 16.0, -1.5);
    wall(-2.5, -1.5, -2.5, 9.0);
    wall(4.0, 3.0, 12.0, 6.0);
    wall(14.0, -1.0, 14.0, 9.5);
    std::uniform_real_distribution<double> spot(0.0, 3.0);
    for (int k = 0; k < 300; ++k) f.wall_points.emplace_back(13.0 + spot(rng) * 0.6, 7.0 + spot(rng) * 0.9);
    f.map.computeProbMap(f.wall_points);
    f.trust.origin = f.map.origin;
    f.trust.resolution = f.map.resolution;
    f.trust.height = f.map.height - 20;
    f.trust.width = f.map.width - 30;
    std::uniform_int_distribution<int> byte(40, 250);
    f.trust.cells.assign(static_cast<size_t>(f.trust.height), std::vector<uint8_t>(static_cast<size_t>(f.trust.width)));
    for (auto& row : f.trust.cells)
        for (auto& b : row) b = static_cast<uint8_t>(even_trust ? 100 : byte(rng));
    return f;
}

// The scan a robot at `pose` sees of the wall points within 12 m (every third), with a few stray points.
std::vector<point<double>> scanAt(BoundsFixture const& f, Pose const& pose) {
    std::vector<point<double>> scan;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (size_t k = 0; k < f.wall_points.size(); k += 3) {
        double const dx = f.wall_points[k].x - pose.x, dy = f.wall_points[k].y - pose.y;
        if (std::hypot(dx, dy) > 12.0) continue;
        scan.emplace_back(c * dx + s * dy, -s * dx + c * dy);
    }
    for (int k = 0; k < 9; ++k) scan.emplace_back(1.0 + k * 0.7, -3.0 + k * 0.45);
    return scan;
}

}  // namespace

// Every pose of a box, corners included, weighs at most the box's bound: boxes from one pose to 6 m
// wide, at several headings, seen from poses near the true one, far from it and across the map's edge.
TEST(LikelihoodBounds, NoPoseOfABoxWeighsMoreThanItsBound) {
    BoundsFixture const f = boundsFixture();
    LikelihoodBounds bounds;
    bounds.build(f.map, f.trust);
    ASSERT_TRUE(bounds.built());
    struct Case {
        std::string label;
        Pose seen_from;  // the scan's true pose
        Pose corner;     // the box's low corner (x, y) and heading
        double width;    // along x and y, m
    };
    Pose const truth(3.0, 1.0, 0.4);
    std::vector<Case> const cases = {
        {"one pose, the true one", truth, truth, 0.0},
        {"0.05 m around the true pose", truth, Pose(2.98, 0.97, 0.4), 0.05},
        {"0.1 m, heading 2 degrees off", truth, Pose(2.95, 0.95, 0.435), 0.1},
        {"0.3 m", truth, Pose(2.8, 0.85, 0.38), 0.3},
        {"0.75 m, 10 degrees off", truth, Pose(2.6, 0.6, 0.57), 0.75},
        {"1.6 m far from the true pose", truth, Pose(8.0, 4.0, -1.1), 1.6},
        {"6 m", truth, Pose(0.0, -1.0, 2.0), 6.0},
        {"across the map's low edge", Pose(-1.5, -0.5, 0.1), Pose(-3.4, -2.3, 0.1), 0.8},
        {"across the high edge, where trust ends", Pose(15.0, 8.5, 2.5), Pose(15.5, 9.2, 2.5), 1.2},
        {"in the cluttered corner", Pose(13.5, 7.5, 1.0), Pose(13.2, 7.3, 1.05), 0.5},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<point<double>> const scan = scanAt(f, k.seen_from);
        double const c = std::cos(k.corner.theta), s = std::sin(k.corner.theta);
        LikelihoodBounds::TurnedScan turned;
        bounds.turn(scan, c, s, turned);
        double const x1 = k.corner.x + k.width, y1 = k.corner.y + k.width;
        long looked_up = 0;
        double const bound =
            bounds.above(turned, k.corner.x, x1, k.corner.y, y1, std::numeric_limits<double>::infinity(), looked_up);
        EXPECT_EQ(looked_up, static_cast<long>(scan.size()));
        EXPECT_LT(bound, std::numeric_limits<double>::infinity());
        double most = 0.0;
        int const steps = k.width > 0.0 ? 7 : 1;
        // From the low corner to the high one, both exactly.
        auto along = [steps](double lo, double hi, int i) {
            return steps == 1 ? lo : i + 1 == steps ? hi : lo + (hi - lo) * i / (steps - 1);
        };
        for (int i = 0; i < steps; ++i) {
            for (int j = 0; j < steps; ++j) {
                double const x = along(k.corner.x, x1, i), y = along(k.corner.y, y1, j);
                double const w = computeLikelihoodHW(f.map, f.trust, scan, Pose(x, y, k.corner.theta));
                most = std::max(most, w);
                EXPECT_LE(w, bound) << "pose " << x << " " << y;
            }
        }
        // A bar below the bound is met early or at the end; a bar above it is never claimed met.
        long partial_lookups = 0;
        double const partial = bounds.above(turned, k.corner.x, x1, k.corner.y, y1, 0.5 * most, partial_lookups);
        EXPECT_GE(partial, 0.5 * most);
        EXPECT_LE(partial_lookups, static_cast<long>(scan.size()));
        long above_lookups = 0;
        double const over = bounds.above(turned, k.corner.x, x1, k.corner.y, y1, bound * 1.01 + 1e-3, above_lookups);
        EXPECT_EQ(over, bound);
        std::printf("%s: best pose %.3f, bound %.3f\n", k.label.c_str(), most, bound);
    }
}

// A box the map has nothing near is bounded at the floor, and one pose on a wall close to its weight.
TEST(LikelihoodBounds, EmptySurroundingsBoundAtTheFloorAndASinglePoseClosely) {
    BoundsFixture const f = boundsFixture(true);
    LikelihoodBounds bounds;
    bounds.build(f.map, f.trust);
    std::vector<point<double>> scan;
    for (int k = 0; k < 40; ++k) scan.emplace_back(0.5 + 0.02 * k, -0.3 + 0.015 * k);
    LikelihoodBounds::TurnedScan turned;
    bounds.turn(scan, 1.0, 0.0, turned);
    long looked_up = 0;
    // Around (7, 0.5): the nearest wall lies 2 m away.
    EXPECT_EQ(bounds.above(turned, 6.5, 6.6, 0.4, 0.5, std::numeric_limits<double>::infinity(), looked_up),
              kLikelihoodFloor);
    Pose const truth(3.0, 1.0, 0.4);
    std::vector<point<double>> const seen = scanAt(f, truth);
    bounds.turn(seen, std::cos(truth.theta), std::sin(truth.theta), turned);
    double const exact = computeLikelihoodHW(f.map, f.trust, seen, truth);
    double const bound =
        bounds.above(turned, truth.x, truth.x, truth.y, truth.y, std::numeric_limits<double>::infinity(), looked_up);
    // The finest copy pools 8 x 8 cells (0.4 m) around each point: close to a wall's peak already.
    std::printf("the true pose weighs %.3f, its bound %.3f\n", exact, bound);
    EXPECT_GE(bound, exact);
    EXPECT_LE(bound, 1.6 * exact);
    // Without maps there is nothing to bound by.
    LikelihoodBounds none;
    none.build(GridMapProb(), GridMapTrust());
    EXPECT_FALSE(none.built());
    EXPECT_EQ(none.above(turned, 0, 1, 0, 1, 0.0, looked_up), std::numeric_limits<double>::infinity());
}

// The weighing that reads no cell of a block known to weigh 0 gives the same weight, to the bit, and
// counts the same lookups, early stops included: poses on and off the walls, at the map's edges, with
// trust over part of the map or all of it, and bars from none to above the best.
TEST(LikelihoodBounds, WeighingPastEmptyBlocksGivesTheSameWeights) {
    for (bool even_trust : {false, true}) {
        SCOPED_TRACE(even_trust ? "trust 100 over part of the map" : "random trust over part of the map");
        BoundsFixture f = boundsFixture(even_trust);
        if (even_trust) {
            // Trust over the whole map: the weighing that does not test the trust grid's bounds.
            f.trust.height = f.map.height;
            f.trust.width = f.map.width;
            f.trust.cells.assign(static_cast<size_t>(f.map.height),
                                 std::vector<uint8_t>(static_cast<size_t>(f.map.width), 100));
        }
        LikelihoodBounds bounds;
        bounds.build(f.map, f.trust);
        ZeroBlocks const zeros = bounds.zeroBlocks();
        ASSERT_NE(zeros.blocks, nullptr);
        bool const covers = trustCoversMap(f.map, f.trust);
        EXPECT_EQ(covers, even_trust);
        std::vector<point<double>> const scan = scanAt(f, Pose(3.0, 1.0, 0.4));
        double const reach = scanReach(scan);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> x(-3.5, 17.5), y(-2.5, 10.5), a(-M_PI, M_PI);
        int stopped = 0, differing = 0;
        for (int k = 0; k < 400; ++k) {
            Pose const p = k == 0 ? Pose(3.0, 1.0, 0.4) : Pose(x(rng), y(rng), a(rng));
            double const c = std::cos(p.theta), s = std::sin(p.theta);
            for (double bar : {0.0, 0.05, 0.2, 0.5, 2.0}) {
                long plain_lookups = 0, past_lookups = 0;
                double const plain =
                    computeLikelihoodHWAbove(f.map, f.trust, scan, p, c, s, bar, 2.5, plain_lookups, covers, reach);
                double const past = computeLikelihoodHWAbove(f.map, f.trust, scan, p, c, s, bar, 2.5, past_lookups,
                                                             covers, reach, zeros);
                if (std::memcmp(&plain, &past, sizeof plain) != 0 || plain_lookups != past_lookups) ++differing;
                if (plain < 0.0) ++stopped;
            }
        }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(stopped, 100);  // the early stops were among them
    }
}

// The bounds of a grid of boxes of one heading, worked out together: where the boxes are as wide, each is
// above()'s bound of that box to the bit; where the last row and column are narrower, still no pose of a
// box weighs more than its bound. Grids as the search around a prediction lays them (13 positions a side,
// two a box) near the true pose, far from it, across the map's edges and where trust ends.
TEST(LikelihoodBounds, AGridOfBoxesIsBoundedAsEachBoxAlone) {
    BoundsFixture const f = boundsFixture();
    LikelihoodBounds bounds;
    bounds.build(f.map, f.trust);
    ASSERT_TRUE(bounds.built());
    struct Case {
        std::string label;
        Pose seen_from;
        Pose centre;  // of the grid, and its heading
        double step;  // between positions, m
    };
    Pose const truth(3.0, 1.0, 0.4);
    std::vector<Case> const cases = {
        {"0.025 m apart around the true pose", truth, Pose(3.01, 0.98, 0.41), 0.025},
        {"0.17 m apart, 5 degrees off", truth, Pose(3.2, 0.9, 0.49), 0.17},
        {"far from the true pose", truth, Pose(8.0, 4.0, -1.1), 0.1},
        {"across the map's low edge", Pose(-1.5, -0.5, 0.1), Pose(-3.1, -2.1, 0.1), 0.12},
        {"across the high edge, where trust ends", Pose(15.0, 8.5, 2.5), Pose(16.3, 9.6, 2.5), 0.15},
        {"in the cluttered corner", Pose(13.5, 7.5, 1.0), Pose(13.4, 7.6, 1.02), 0.05},
    };
    constexpr int kPositions = 13, kSide = 2, kBoxes = (kPositions + kSide - 1) / kSide, kHalf = kPositions / 2;
    for (Case const& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<point<double>> const scan = scanAt(f, k.seen_from);
        double const c = std::cos(k.centre.theta), s = std::sin(k.centre.theta);
        LikelihoodBounds::TurnedScan turned;
        bounds.turn(scan, c, s, turned);
        auto at = [&k](double centre, int i) { return centre + (i - kHalf) * k.step; };
        for (bool even : {true, false}) {
            // Even: kBoxes boxes of kSide positions each (the last reaching past the grid); else the last one
            // holds the one position left.
            double x_lo[kBoxes], x_hi[kBoxes], y_lo[kBoxes], y_hi[kBoxes];
            for (int b = 0; b < kBoxes; ++b) {
                int const i0 = b * kSide, i1 = even ? i0 + kSide - 1 : std::min(i0 + kSide - 1, kPositions - 1);
                x_lo[b] = at(k.centre.x, i0);
                x_hi[b] = at(k.centre.x, i1);
                y_lo[b] = at(k.centre.y, i0);
                y_hi[b] = at(k.centre.y, i1);
            }
            double grid[kBoxes * kBoxes];
            long looked_up = 0;
            bounds.aboveOfBoxes(turned, x_lo, x_hi, kBoxes, y_lo, y_hi, kBoxes, grid, looked_up);
            EXPECT_EQ(looked_up, static_cast<long>(scan.size()));
            double best = 0.0;  // the grid's best pose
            for (int by = 0; by < kBoxes; ++by) {
                for (int bx = 0; bx < kBoxes; ++bx) {
                    double const bound = grid[by * kBoxes + bx];
                    if (even) {
                        long alone_lookups = 0;
                        double const alone = bounds.above(turned, x_lo[bx], x_hi[bx], y_lo[by], y_hi[by],
                                                          std::numeric_limits<double>::infinity(), alone_lookups);
                        EXPECT_EQ(std::memcmp(&alone, &bound, sizeof bound), 0) << "box " << bx << " " << by;
                    }
                    for (int i = bx * kSide; i < std::min(bx * kSide + kSide, kPositions); ++i)
                        for (int j = by * kSide; j < std::min(by * kSide + kSide, kPositions); ++j) {
                            Pose const p(at(k.centre.x, i), at(k.centre.y, j), k.centre.theta);
                            double const w = computeLikelihoodHW(f.map, f.trust, scan, p);
                            EXPECT_LE(w, bound) << "pose " << p.x << " " << p.y;
                            best = std::max(best, w);
                        }
                }
            }
            // The boxes a search holding the grid's best pose passes over.
            int passed = 0;
            for (int b = 0; b < kBoxes * kBoxes; ++b) passed += grid[b] < best ? 1 : 0;
            std::printf("%s%s: best pose %.3f, %d of %d boxes bounded below it\n", k.label.c_str(),
                        even ? "" : ", last box narrower", best, passed, kBoxes * kBoxes);
        }
    }
}

// Grids of every shape from one box to more than eight a side, rows and columns of different counts, boxes of
// one width at random places (many across the map's edges and past them, where a box's range lies off the map)
// and with a point that is not finite: each box's bound is above()'s bound of that box to the bit.
TEST(LikelihoodBounds, GridsOfAnyShapeAreBoundedAsEachBoxAlone) {
    BoundsFixture const f = boundsFixture();
    LikelihoodBounds bounds;
    bounds.build(f.map, f.trust);
    ASSERT_TRUE(bounds.built());
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> place_x(-4.5, 18.5), place_y(-3.5, 11.5), turn(-3.1, 3.1), step(0.02, 0.2);
    std::vector<point<double>> scan = scanAt(f, Pose(3.0, 1.0, 0.4));
    std::vector<point<double>> with_nan = scan;
    with_nan[5].x = std::numeric_limits<double>::quiet_NaN();
    int const shapes[][2] = {{1, 1}, {1, 8}, {8, 1}, {3, 5}, {5, 3}, {7, 7}, {8, 8}, {9, 4}, {4, 9}, {10, 10}};
    int off_map = 0, compared = 0;
    for (auto const& shape : shapes) {
        int const nx = shape[0], ny = shape[1];
        for (int run = 0; run < 12; ++run) {
            SCOPED_TRACE(std::to_string(nx) + " x " + std::to_string(ny) + ", run " + std::to_string(run));
            double const theta = turn(rng), d = step(rng), x0 = place_x(rng), y0 = place_y(rng);
            LikelihoodBounds::TurnedScan turned;
            bounds.turn(run == 5 ? with_nan : scan, std::cos(theta), std::sin(theta), turned);
            std::vector<double> x_lo(nx), x_hi(nx), y_lo(ny), y_hi(ny);
            for (int i = 0; i < nx; ++i) {
                x_lo[i] = x0 + 2 * i * d;
                x_hi[i] = x_lo[i] + d;
            }
            for (int j = 0; j < ny; ++j) {
                y_lo[j] = y0 + 2 * j * d;
                y_hi[j] = y_lo[j] + d;
            }
            off_map += x0 < -3.0 || y0 < -2.0 || x_hi[nx - 1] > 17.0 || y_hi[ny - 1] > 10.0;
            std::vector<double> grid(static_cast<size_t>(nx) * ny, -1.0);
            long looked_up = 0;
            bounds.aboveOfBoxes(turned, x_lo.data(), x_hi.data(), nx, y_lo.data(), y_hi.data(), ny, grid.data(),
                                looked_up);
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    long alone_lookups = 0;
                    double const alone = bounds.above(turned, x_lo[i], x_hi[i], y_lo[j], y_hi[j],
                                                      std::numeric_limits<double>::infinity(), alone_lookups);
                    double const bound = grid[static_cast<size_t>(j) * nx + i];
                    EXPECT_EQ(std::memcmp(&alone, &bound, sizeof bound), 0)
                        << "box " << i << " " << j << ": " << bound << " alone " << alone;
                    ++compared;
                }
        }
    }
    EXPECT_GT(off_map, 20) << "the case is meant to put boxes across the map's edges";
    EXPECT_GT(compared, 3000);
}

// A trust grid in which no cell trusts anything (every byte 0, or no rows at all, as a map delivered
// without its trust layer reads): no cell weighs anything, so the bounds are built, every box is
// bounded at the floor (the exact weight of every pose) and no block weighs anything.
TEST(LikelihoodBounds, TrustOfNothingBoundsEveryBoxAtTheFloor) {
    BoundsFixture const f = boundsFixture();
    GridMapTrust zero = f.trust;
    for (auto& row : zero.cells) std::fill(row.begin(), row.end(), uint8_t{0});
    GridMapTrust empty = f.trust;
    empty.cells.clear();
    empty.width = empty.height = 0;
    for (GridMapTrust const* trust : {&zero, &empty}) {
        SCOPED_TRACE(trust == &zero ? "every trust byte 0" : "no trust rows");
        LikelihoodBounds bounds;
        bounds.build(f.map, *trust);
        ASSERT_TRUE(bounds.built());
        Pose const truth(3.0, 1.0, 0.4);
        std::vector<point<double>> const scan = scanAt(f, truth);
        EXPECT_EQ(computeLikelihoodHW(f.map, *trust, scan, truth), kLikelihoodFloor);
        LikelihoodBounds::TurnedScan turned;
        bounds.turn(scan, std::cos(truth.theta), std::sin(truth.theta), turned);
        long looked_up = 0;
        EXPECT_EQ(bounds.above(turned, 2.9, 3.1, 0.9, 1.1, std::numeric_limits<double>::infinity(), looked_up),
                  kLikelihoodFloor);
        double const x_lo[2] = {2.5, 2.9}, x_hi[2] = {2.8, 3.1}, y_lo[1] = {0.9}, y_hi[1] = {1.1};
        double out[2] = {-1.0, -1.0};
        bounds.aboveOfBoxes(turned, x_lo, x_hi, 2, y_lo, y_hi, 1, out, looked_up);
        EXPECT_EQ(out[0], kLikelihoodFloor);
        EXPECT_EQ(out[1], kLikelihoodFloor);
        ZeroBlocks const zeros = bounds.zeroBlocks();
        ASSERT_NE(zeros.blocks, nullptr);
        size_t const blocks = zeros.width * static_cast<size_t>((f.map.height + LikelihoodBounds::kFinestStride - 1) /
                                                                LikelihoodBounds::kFinestStride);
        EXPECT_EQ(std::count(zeros.blocks, zeros.blocks + blocks, uint8_t{0}), static_cast<long>(blocks));
    }
}
