/*
 * Scores a laser scan against a grid by turning the robot-frame points into map coordinates with a
 * pose, finding the nearest cell of each and reading the value stored there. The walks and scores
 * take a small callable that says what a point or cell is worth, so the bounds checks and
 * averaging are written once for several grid types. Before scores are read, computeProbMap can
 * stamp the obstacle points into the cells as bytes. The angle and pose statistics convert
 * records, settle the empty cases and leave the arithmetic to algo.
 */
#include "loc/utils_loc.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "algo/localization/utils_loc.h"

namespace yqind_libs {

namespace {

// Keeps list order, because weightedMeanPose pairs weight i with pose i after this conversion.
std::vector<::algo::orientedpoint<double, double>> statisticsPoses(std::vector<RobotPose> const& poses) {
    std::vector<::algo::orientedpoint<double, double>> out;
    out.reserve(poses.size());
    for (auto const& p : poses) out.emplace_back(p.x, p.y, p.theta);
    return out;
}

RobotPose statisticsPose(::algo::orientedpoint<double, double> const& p) { return RobotPose(p.x, p.y, p.theta); }

// A cell (column, row) of a grid by the nearest-cell rule; INT_MIN marks a coordinate with no cell.
struct LikelihoodCell {
    int column;
    int row;
    bool valid() const { return column != INT_MIN && row != INT_MIN; }
};

template <typename Grid>
LikelihoodCell likelihoodCellOf(Grid const& g, double x, double y) {
    return {nearestCell(x, g.originX, g.resolution), nearestCell(y, g.originY, g.resolution)};
}

// Checks the declared width and height and also the real size of the row storage, so a grid whose
// cells are shorter than declared reads as outside instead of past the end. The row tests come
// first because the last test indexes g.cells with that row. Column and row are long because
// callers add offsets to a cell number before asking.
template <typename Grid>
bool likelihoodInside(Grid const& g, long column, long row) {
    return column >= 0 && column < g.width && row >= 0 && row < g.height && static_cast<size_t>(row) < g.cells.size() &&
           static_cast<size_t>(column) < g.cells[row].size();
}

// Projects scan points with one pose (its sine and cosine taken once).
struct LikelihoodProjection {
    double x, y, c, s;
    explicit LikelihoodProjection(RobotPose const& p) : x(p.x), y(p.y), c(std::cos(p.theta)), s(std::sin(p.theta)) {}
    double mapX(point<double> const& q) const { return x + q.x * c - q.y * s; }
    double mapY(point<double> const& q) const { return y + q.x * s + q.y * c; }
};

// Probability under a map point, 0 off the grid.
double likelihoodProbAt(GridMapProb const& map, double x, double y, LikelihoodCell* at = nullptr) {
    LikelihoodCell const cell = likelihoodCellOf(map, x, y);
    // The cell is handed back even when it lies off the grid, so a caller that passes `at` has to
    // test it again, as likelihoodTrustAt does.
    if (at) *at = cell;
    if (!cell.valid() || !likelihoodInside(map, cell.column, cell.row)) return 0.0;
    return ::algo::kCellByteScales
        .occupancy[map.cells[static_cast<size_t>(cell.row)][static_cast<size_t>(cell.column)]];
}

// Takes the cell found on the probability grid and never looks at the trust grid's own origin or
// resolution, so both grids must share their geometry. A trust grid with fewer rows or columns
// gives 0 for the cells it lacks.
double likelihoodTrustAt(GridMapTrust const& trust, LikelihoodCell const& cell) {
    if (!cell.valid() || !likelihoodInside(trust, cell.column, cell.row)) return 0.0;
    return ::algo::kCellByteScales.trust[trust.cells[static_cast<size_t>(cell.row)][static_cast<size_t>(cell.column)]];
}

template <typename Grid>
bool likelihoodPoseInside(Grid const& map, RobotPose const& pose) {
    LikelihoodCell const cell = likelihoodCellOf(map, pose.x, pose.y);
    return cell.valid() && likelihoodInside(map, cell.column, cell.row);
}

// The heuristic over per-point values (0 for a point that does not count).
template <typename Value>
double likelihoodHeuristicOf(PointList const& scan, RobotPose const& pose, Value value) {
    size_t const n = scan.size();
    if (n < 2) return kLocLikelihoodFloor;
    // With an odd count the second half gets the extra point: n = 5 gives half = 2, so points 0
    // and 1 against 2, 3 and 4.
    size_t const half = n / 2;
    LikelihoodProjection const project(pose);
    double first = 0.0, second = 0.0;
    for (size_t i = 0; i < n; ++i) {
        double const v = value(project.mapX(scan[i]), project.mapY(scan[i]));
        (i < half ? first : second) += v;
    }
    double const meanFirst = first / static_cast<double>(half);
    double const meanSecond = second / static_cast<double>(n - half);
    double const meanAll = (first + second) / static_cast<double>(n);
    // Values 1, 1, 0, 0 give halves of 1 and 0 and a whole of 0.5, so 0.7 * 0.5 + 0.3 * 1 = 0.65.
    // Points worth 0 stay in the divisors and pull the score down.
    double const result = 0.7 * meanAll + 0.3 * std::max(meanFirst, meanSecond);
    return result < kLocLikelihoodFloor ? kLocLikelihoodFloor : result;
}

// The neighbourhood walk of needComputeWeightSegs: every third scan point, offsets -8 .. +7 step 3.
template <typename Counts>
bool likelihoodSegsWalk(RobotPose const& pose, PointList const& scan, double originX, double originY, double resolution,
                        Counts counts) {
    LikelihoodProjection const project(pose);
    for (size_t i = 0; i < scan.size(); i += 3) {
        int const c = nearestCell(project.mapX(scan[i]), originX, resolution);
        int const r = nearestCell(project.mapY(scan[i]), originY, resolution);
        // Must come before the offsets are added: INT_MIN is a marker, not a position, and a step
        // from it would look like an ordinary cell number.
        if (c == INT_MIN || r == INT_MIN) continue;
        // The offsets are -8, -5, -2, 1, 4 and 7, so up to 36 cells are probed per point and the
        // point's own cell is not among them. Probes may fall off the grid: `counts` has to check
        // the bounds itself, unlike in likelihoodVisionWalk.
        for (int dc = -8; dc <= 8; dc += 3)
            for (int dr = -8; dr <= 8; dr += 3)
                if (counts(static_cast<long>(c) + dc, static_cast<long>(r) + dr)) return true;
    }
    return false;
}

template <typename Grid, typename Counts>
bool likelihoodVisionWalk(Grid const& map, RobotPose const& pose, Counts counts) {
    LikelihoodCell const cell = likelihoodCellOf(map, pose.x, pose.y);
    if (!cell.valid()) return false;
    // 26 offsets per axis, up to 676 probes, ending at the first hit. Bounds are checked here, so
    // `counts` may index the grid directly.
    for (int dc = -50; dc <= 50; dc += 4)
        for (int dr = -50; dr <= 50; dr += 4) {
            long const c = static_cast<long>(cell.column) + dc, r = static_cast<long>(cell.row) + dr;
            if (likelihoodInside(map, c, r) && counts(c, r)) return true;
        }
    return false;
}

}  // namespace

// Stamps a 7 x 7 patch around the cell of each point. Cells are only ever raised and never
// cleared, so earlier contents remain, a second call adds to the first, and the order of the
// points does not change the result.
void GridMapProb::computeProbMap(std::vector<point<double>> const& points) {
    // The Gaussian of the centre distance, sigma 0.1 m (divisor 2 * 0.1 * 0.1 as doubles compute it).
    double const divisor = 2 * 0.1 * 0.1;
    // Indexed by absolute row and column offset: the Gaussian is symmetric, so 16 values serve all
    // 49 cells. Distances run between cell centres, so where a point lies within its cell has no
    // influence. At a resolution of 0.05 the direct neighbour gets exp(-0.125) = 0.88, byte 225,
    // and the corner exp(-2.25) = 0.105, byte 27.
    double kernel[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double const d = std::sqrt(static_cast<double>(i * i + j * j)) * resolution;
            kernel[i][j] = std::exp(-(d * d) / divisor);
        }
    for (auto const& p : points) {
        LikelihoodCell const cell = likelihoodCellOf(*this, p.x, p.y);
        if (!cell.valid()) continue;
        for (int dr = -3; dr <= 3; ++dr)
            for (int dc = -3; dc <= 3; ++dc) {
                long const r = static_cast<long>(cell.row) + dr, c = static_cast<long>(cell.column) + dc;
                if (!likelihoodInside(*this, c, r)) continue;
                double const k = kernel[std::abs(dr)][std::abs(dc)];
                uint8_t& byte = cells[static_cast<size_t>(r)][static_cast<size_t>(c)];
                // Overlapping patches keep the larger value. The comparison uses the unrounded k,
                // and since k * 255 then exceeds the old byte, rounding cannot lower the cell.
                if (byte / 255.0 < k) byte = static_cast<uint8_t>(std::lround(k * 255.0));
            }
    }
}

double computeLikelihoodHeuristic(GridMapProb const& map, PointList const& scan, RobotPose const& pose) {
    // The pose itself must be on the grid: a pose just outside scores the floor even if its whole
    // scan lands inside.
    if (!likelihoodPoseInside(map, pose)) return kLocLikelihoodFloor;
    return likelihoodHeuristicOf(scan, pose, [&](double x, double y) { return likelihoodProbAt(map, x, y); });
}

double computeLikelihoodHeuristicW(GridMapProb const& map, GridMapTrust const& trust, PointList const& scan,
                                   RobotPose const& pose) {
    if (!likelihoodPoseInside(map, pose)) return kLocLikelihoodFloor;
    return likelihoodHeuristicOf(scan, pose, [&](double x, double y) {
        LikelihoodCell cell{};
        // This call fills `cell`, which the trust lookup on the next line needs, so the two cannot
        // be swapped.
        double const p = likelihoodProbAt(map, x, y, &cell);
        double const t = likelihoodTrustAt(trust, cell);
        return p > 0.0 && t > 0.0 ? p * t : 0.0;
    });
}

namespace {

// The least cell byte whose probability (byte / 255) reaches the threshold; 256 when none does.
int inlierLeastByte(double threshold) {
    // Turns the threshold into a byte once, so the per-point test is an integer comparison. A
    // threshold of 0.5 gives 128, since 127 / 255 = 0.498 and 128 / 255 = 0.502. Zero or less
    // gives 0, which every inside cell meets. The negated >= also sends a threshold that is not a
    // number to 256, which no byte reaches.
    int b = 0;
    while (b < 256 && !(::algo::kCellByteScales.occupancy[b] >= threshold)) ++b;
    return b;
}

double inlierRatioOf(GridMapProb const& map, PointList const& scan, RobotPose const& pose, int least_byte) {
    // These cases return a plain 0, below the floor that a pose on the grid with no matching point
    // gets, so callers can tell them apart.
    if (!likelihoodPoseInside(map, pose) || scan.empty()) return 0.0;
    LikelihoodProjection const project(pose);
    size_t count = 0;
    // The byte is compared as an int because least_byte can be 256, which would wrap to 0 in a
    // uint8_t and let every cell through.
    auto const counts = [&](LikelihoodCell const& cell) {
        return cell.valid() && likelihoodInside(map, cell.column, cell.row) &&
               map.cells[static_cast<size_t>(cell.row)][static_cast<size_t>(cell.column)] >= least_byte;
    };
    // Shared by both loops: the vector loop leaves at most one point over and the scalar loop goes
    // on from there. Without SSE2 the scalar loop takes the whole scan.
    size_t i = 0;
#if defined(__SSE2__)
    // Two points at a time in the vector unit up to their cells: the same products, sums and quotients
    // as mapX, mapY and nearestCell, so the same cells.
    static_assert(sizeof(point<double>) == 2 * sizeof(double), "points are two packed doubles");
    CellPairProjection const pairs(project.x, project.y, project.c, project.s, map.originX, map.originY,
                                   map.resolution);
    // The bound i + 2 <= size keeps scan[i + 1] in range, since each pass consumes two
    // neighbouring points.
    for (; i + 2 <= scan.size(); i += 2) {
        __m128i cols, rows;
        pairs.cells(&scan[i].x, &cols, &rows);
        // The lowest lane holds the cell of point i; the shuffle below brings down the second
        // lane, the cell of point i + 1.
        if (counts({_mm_cvtsi128_si32(cols), _mm_cvtsi128_si32(rows)})) ++count;
        if (counts({_mm_cvtsi128_si32(_mm_shuffle_epi32(cols, 1)), _mm_cvtsi128_si32(_mm_shuffle_epi32(rows, 1))}))
            ++count;
    }
#endif
    for (; i < scan.size(); ++i) {
        if (counts(likelihoodCellOf(map, project.mapX(scan[i]), project.mapY(scan[i])))) ++count;
    }
    // Points off the grid count in the divisor: 3 hits among 4 points give 0.75 whether the fourth
    // missed the threshold or the grid.
    double const ratio = static_cast<double>(count) / static_cast<double>(scan.size());
    return ratio < kLocLikelihoodFloor ? kLocLikelihoodFloor : ratio;
}

}  // namespace

double computeInlierRatio(GridMapProb const& map, PointList const& scan, RobotPose const& pose, double threshold) {
    return inlierRatioOf(map, scan, pose, inlierLeastByte(threshold));
}

std::vector<double> computeInlierRatio(GridMapProb const& map, PointList const& scan,
                                       std::vector<RobotPose> const& poses, double threshold) {
    // Worked out once for the whole list, as it depends only on the threshold; each entry equals
    // what the single-pose form returns.
    int const least_byte = inlierLeastByte(threshold);
    std::vector<double> out;
    out.reserve(poses.size());
    for (auto const& pose : poses) out.push_back(inlierRatioOf(map, scan, pose, least_byte));
    return out;
}

// Negative cells add nothing rather than subtracting, and points off the grid still weigh in the
// divisor. Values 0.8, -0.4, 0.4 and one point off the grid give 1.2 / 4 = 0.3.
double matchWeightToLocalMap(GridMap const& map, PointList const& points) {
    if (points.empty()) return 0.0;
    double sum = 0.0;
    for (auto const& q : points) {
        LikelihoodCell const cell = likelihoodCellOf(map, q.x, q.y);
        if (!cell.valid() || !likelihoodInside(map, cell.column, cell.row)) continue;
        double const v = map.cells[static_cast<size_t>(cell.row)][static_cast<size_t>(cell.column)];
        if (v > 0.0) sum += v;
    }
    return sum / static_cast<double>(points.size());
}

bool needComputeWeightSegs(RobotPose const& pose, PointList const& scan, GridMapProb const& map,
                           GridMapTrust const& trust) {
    return likelihoodSegsWalk(pose, scan, map.originX, map.originY, map.resolution, [&](long c, long r) {
        // Both grids are tested at the same column and row, taken from the geometry of `map`,
        // before either is indexed.
        if (!likelihoodInside(map, c, r) || !likelihoodInside(trust, c, r)) return false;
        return map.cells[static_cast<size_t>(r)][static_cast<size_t>(c)] > 0 &&
               trust.cells[static_cast<size_t>(r)][static_cast<size_t>(c)] > 0;
    });
}

bool needComputeWeightSegs(RobotPose const& pose, PointList const& scan, GridMap const& map, GridMap const& other) {
    return likelihoodSegsWalk(pose, scan, map.originX, map.originY, map.resolution, [&](long c, long r) {
        if (!likelihoodInside(map, c, r) || !likelihoodInside(other, c, r)) return false;
        // The sign of the product decides, so two negative cells pass as well as two positive
        // ones.
        return map.cells[static_cast<size_t>(r)][static_cast<size_t>(c)] *
                   other.cells[static_cast<size_t>(r)][static_cast<size_t>(c)] >
               0.0;
    });
}

bool needVision(RobotPose const& pose, GridMapProb const& map) {
    return likelihoodVisionWalk(
        map, pose, [&](long c, long r) { return map.cells[static_cast<size_t>(r)][static_cast<size_t>(c)] > 0; });
}

bool needVision(RobotPose const& pose, GridMap const& map) {
    return likelihoodVisionWalk(
        map, pose, [&](long c, long r) { return map.cells[static_cast<size_t>(r)][static_cast<size_t>(c)] > 0.0; });
}

PointList laserFilterFront(PointList const& scan, RobotPose const& pose, GridMapProb const& map, bool rectangle,
                           double width, double depth) {
    PointList out;
    out.reserve(scan.size());
    LikelihoodProjection const project(pose);
    for (auto const& q : scan) {
        bool zone;
        if (rectangle) {
            // The zone is tested in the robot frame, before projection. A point with x = 0 is
            // outside it and therefore kept.
            zone = std::fabs(q.y) <= width / 2 && q.x > 0 && q.x <= depth;
        } else {
            // The point (1, 1) has u = 0 and v = 1.414. Both are absolute values, so the band
            // reaches equally far behind the origin, and (-1, -1) gives the same pair.
            float const u = std::fabs(static_cast<float>(0.707 * q.y - 0.707 * q.x));
            float const v = std::fabs(static_cast<float>(0.707 * q.x + 0.707 * q.y));
            zone = u <= width / 2 && v <= depth;
        }
        // Points outside the zone are kept without being projected. Inside it, a probability of 0
        // covers both an empty cell and a point off the grid, and both are dropped.
        if (!zone || likelihoodProbAt(map, project.mapX(q), project.mapY(q)) > 0.0) out.push_back(q);
    }
    return out;
}

double diffAngle(double a, double b) { return ::algo::diffAngleHeading(a, b); }

double diffAngleWithoutHeading(double a, double b) { return ::algo::diffAngleNoHeading(a, b); }

double meanAngle(std::vector<double> const& angles) { return ::algo::meanAngleHeading(angles); }

double varianceAngle(std::vector<double> const& angles, double& mean) {
    return ::algo::varianceAngleHeading(angles, mean);
}

double varianceAngleWithoutHeading(std::vector<double> const& angles, double& mean) {
    return ::algo::varianceAngleNoHeading(angles, mean);
}

RobotPose meanPose(std::vector<RobotPose> const& poses) {
    if (poses.empty()) return RobotPose(0, 0, 0);
    return statisticsPose(::algo::averagePose(statisticsPoses(poses)));
}

RobotPose weightedMeanPose(std::vector<RobotPose> const& poses, std::vector<double> const& weights) {
    // Surplus weights are accepted; those past the last pose are left out of the total below.
    if (poses.empty() || weights.size() < poses.size()) return RobotPose(0, 0, 0);
    double total = 0.0;
    for (size_t i = 0; i < poses.size(); ++i) total += weights[i];
    // A total of 0 (no weight, or weights cancelling) would divide by zero: no mean to give.
    if (total == 0.0) return RobotPose(0, 0, 0);
    return statisticsPose(::algo::weightedAveragePose(statisticsPoses(poses), weights));
}

void stdDevPose(std::vector<RobotPose> const& poses, RobotPose& mean, double& positionSpread, double& angleSpread) {
    ::algo::orientedpoint<double, double> m;
    ::algo::deviationPose(statisticsPoses(poses), m, positionSpread, angleSpread);
    // `m` is used only when there were poses; for an empty list the mean is set to the zero pose
    // here.
    mean = poses.empty() ? RobotPose(0, 0, 0) : statisticsPose(m);
}

}  // namespace yqind_libs
