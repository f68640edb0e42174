// Laser-cloud blocks of point lists and maps, and view rectangles to block or cell indices.
#include "algo/navigation/nav_utils.h"

#include <algorithm>
#include <cmath>

namespace algo {

namespace {

// Columns (or rows) of a range extent: ceil(extent / 10), none for an empty or invalid extent.
std::size_t cloudBlockCount(double lo, double hi) {
    // With a side of 10, an extent of 25 gives ceil(2.5) = 3 blocks; the last one is only half
    // covered by the range.
    double const n = std::ceil((hi - lo) / kCloudBlockSide);
    // The negated test also catches NaN, for which every comparison is false. More than a million
    // blocks on one axis counts as invalid too, which keeps the cast in range.
    if (!(n > 0.0) || n > 1e6) return 0;
    return static_cast<std::size_t>(n);
}

// Index of a coordinate under the bucketing rule, or -1 when the point is skipped.
long cloudBucket(double v, double lo, std::size_t count) {
    // Truncation goes toward zero, so a point less than one block below `lo` still lands in block
    // 0: with lo 0 and side 10, v = -9 gives -0.0 and passes the test below, while v = -10 gives
    // -1 and is skipped.
    double const d = std::trunc((v - lo) / kCloudBlockSide);
    if (!(d >= 0.0) || d > static_cast<double>(count)) return -1;
    long const i = static_cast<long>(d);
    // A point on the upper edge of an extent that is a whole number of blocks gets d == count:
    // extent 30 has 3 blocks, and v = 30 gives 3, which is folded back into block 2. The count
    // must be at least 1, which cloudFill checks first.
    return i == static_cast<long>(count) ? i - 1 : i;
}

template <typename P, typename TrustOf>
void cloudFill(std::vector<P> const& points, Range2D const& range, LaserCloudBlocks& blocks, TrustOf trustOf) {
    std::size_t const cols = cloudBlockCount(range.xmin, range.xmax);
    std::size_t const rows = cloudBlockCount(range.ymin, range.ymax);
    // Cleared before the size check, so an unusable range leaves the output empty instead of
    // holding blocks from an earlier call.
    blocks.clear();
    if (cols == 0 || rows == 0) return;
    blocks.assign(rows, std::vector<std::vector<PointTrust>>(cols));
    for (auto const& p : points) {
        long const c = cloudBucket(p.x, range.xmin, cols);
        long const r = cloudBucket(p.y, range.ymin, rows);
        // One rejected axis is enough to drop the point; this test also guards the unchecked
        // indexing below, where the row comes first and the column second.
        if (c < 0 || r < 0) continue;
        blocks[r][c].emplace_back(p.x, p.y, trustOf(p));
    }
}

// Rounds the extent up to whole blocks: lo 0 and hi 23 give 30. An extent of zero stays zero, so
// callers that need at least one block must widen it themselves.
double cloudExtendedMax(double lo, double hi) { return lo + kCloudBlockSide * std::ceil((hi - lo) / kCloudBlockSide); }

}  // namespace

void point_list_to_laser_cloud_blocks(PointList const& points, LaserCloudBlocks& blocks, Range2D& range) {
    range = boundingRange(points);
    // Plain points carry no trust value, so each one is stored with 100.
    cloudFill(points, range, blocks, [](point<double> const&) { return uint8_t{100}; });
}

bool ConvertGetLaserCloudBlocksFromPointListTrust(std::vector<PointTrust> const& points, Range2D range,
                                                  LaserCloudBlocks& blocks) {
    // The range is used exactly as given, and points outside it may be skipped. The result is true
    // even when the range yields no blocks, so a caller has to look at `blocks` to notice that.
    cloudFill(points, range, blocks, [](PointTrust const& p) { return p.trust; });
    return true;
}

bool ConvertAddPointListTrustToLaserCloudBlocks(std::vector<PointTrust> const& points, Range2D& range,
                                                LaserCloudBlocks& blocks) {
    // The old points are copied out first because the refill at the end clears `blocks`. They need
    // new places anyway: a lower minimum moves the corner of block 0 and with it every block edge.
    std::vector<PointTrust> all;
    for (auto const& row : blocks)
        for (auto const& block : row) all.insert(all.end(), block.begin(), block.end());
    all.insert(all.end(), points.begin(), points.end());
    // The incoming value of `range` is not read; it is replaced by the bounds of old and new
    // points together.
    range = boundingRange(all);
    if (!all.empty()) {
        // At least one block per axis: a set of zero width or height (one point, a straight wall) would
        // otherwise get no block and every point would be lost.
        range.xmax = std::max(cloudExtendedMax(range.xmin, range.xmax), range.xmin + kCloudBlockSide);
        // For y from 2 to 25 the maximum becomes 32, giving three blocks. For a single point at y
        // = 2 the first term stays 2 and the second makes it 12, giving one block.
        range.ymax = std::max(cloudExtendedMax(range.ymin, range.ymax), range.ymin + kCloudBlockSide);
    }
    return ConvertGetLaserCloudBlocksFromPointListTrust(all, range, blocks);
}

bool ConvertGetLaserCloudBlocksFromMapperMap(MapperMap const& map, LaserCloudBlocks& blocks) {
    if (map.points.empty()) return false;
    // cloudFill clears its output, so it works on a local; the finished rows are then appended
    // after those the caller already has. A map without points returns before `blocks` is touched.
    LaserCloudBlocks filled;
    cloudFill(map.points, map.range, filled, [](point<double> const&) { return uint8_t{100}; });
    for (auto& row : filled) blocks.push_back(std::move(row));
    return true;
}

bool ConvertGetPointRectFromMapperMap(MapperMap* map) {
    if (map == nullptr) return false;
    // The minima stay put, so block indices counted from them keep their meaning.
    map->range.xmax = cloudExtendedMax(map->range.xmin, map->range.xmax);
    map->range.ymax = cloudExtendedMax(map->range.ymin, map->range.ymax);
    return true;
}

bool isContainsInRange2D(Range2D range, point<double> p) {
    double xmin = std::trunc(range.xmin), xmax = std::trunc(range.xmax);
    double ymin = std::trunc(range.ymin), ymax = std::trunc(range.ymax);
    // Reversed bounds are swapped when they differ by more than 1 after truncation. With a smaller
    // reversal, or equal bounds, the half-open test below accepts no point.
    if (xmin - xmax > 1.0) std::swap(xmin, xmax);
    if (ymin - ymax > 1.0) std::swap(ymin, ymax);
    return xmin <= p.x && p.x < xmax && ymin <= p.y && p.y < ymax;
}

void ConvertRectView2Block(Range2D const& m, Range2D const& v, Range2D& out, double r) {
    // Lower bounds round down and upper bounds round up, giving a half-open index window. With m
    // from 0 to 100, v from 12 to 37 and r = 10 the result is 1 to 4, meaning indices 1, 2 and 3.
    // A view beyond the map, 120 to 130, gives 12 to 10, an empty window.
    out.xmin = std::max(0.0, std::trunc((v.xmin - m.xmin) / r));
    out.xmax = std::min(std::ceil((v.xmax - m.xmin) / r), std::round((m.xmax - m.xmin) / r));
    out.ymin = std::max(0.0, std::trunc((v.ymin - m.ymin) / r));
    out.ymax = std::min(std::ceil((v.ymax - m.ymin) / r), std::round((m.ymax - m.ymin) / r));
}

point<double>& ConvertRectView2Block(Range2D const& m, point<double> const& p, point<double>& out, double r) {
    auto cell = [r](double v, double lo, double hi) {
        double const n = std::round((hi - lo) / r);
        double const d = std::trunc((v - lo) / r);
        // The result runs from 0 to n inclusive: with 10 cells, a point far past the upper edge
        // gives 10. A range of negative extent skips the limits.
        return n < 0.0 ? d : std::min(std::max(d, 0.0), n);
    };
    out.x = cell(p.x, m.xmin, m.xmax);
    out.y = cell(p.y, m.ymin, m.ymax);
    return out;
}

void ConvertRectView2Block(Range2D const& m, point<double> const& p, std::vector<point<double>>& out, double s,
                           double g) {
    double const C = std::round((m.xmax - m.xmin) / s);
    double const R = std::round((m.ymax - m.ymin) / s);
    auto index = [](double v, double lo, double size, double count) {
        // Unlike the overloads above, a point on an inner edge belongs to the lower block: with
        // size 10, v = 10 gives 0 and v = 10.1 gives 1. The point at `lo` itself gives -1 and is
        // raised to 0.
        double i = std::ceil((v - lo) / size) - 1.0;
        // A range of negative extent leaves the index unlimited.
        return count < 0.0 ? i : std::max(std::min(i, count), 0.0);
    };
    double const b = index(p.x, m.xmin, s, C);
    double const v = index(p.y, m.ymin, s, R);
    auto clamp = [](double x, double lo, double hi) { return std::min(std::max(x, lo), hi); };
    // Block edges are cut off at the map border, so a partly covered last block ends where the map
    // ends.
    double const left = clamp(m.xmin + kCloudBlockSide * b, m.xmin, m.xmax);
    double const right = clamp(m.xmin + kCloudBlockSide * (b + 1.0), m.xmin, m.xmax);
    double const lower = clamp(m.ymin + kCloudBlockSide * v, m.ymin, m.ymax);
    double const upper = clamp(m.ymin + kCloudBlockSide * (v + 1.0), m.ymin, m.ymax);
    double const D = p.x - left, K = right - p.x, F = p.y - lower, I = upper - p.y;
    // At the border the neighbour index is held inside the map and may equal the point's own
    // block; the duplicates this adds are removed at the end.
    double const prevC = std::max(0.0, b - 1.0), nextC = std::min(b + 1.0, C - 1.0);
    double const prevR = std::max(0.0, v - 1.0), nextR = std::min(v + 1.0, R - 1.0);

    out.emplace_back(b, v);
    if (D < g) out.emplace_back(prevC, v);
    if (K < g) out.emplace_back(nextC, v);
    if (F < g) out.emplace_back(b, prevR);
    if (I < g) out.emplace_back(b, nextR);
    // Diagonal blocks need their own test, since a point can be near two edges but not near their
    // corner: 3 from each with g = 4 is 4.24 from the corner, so both side blocks are added and
    // the diagonal one is not.
    auto near = [&p, g](double cx, double cy) { return std::hypot(p.x - cx, p.y - cy) < g; };
    if (near(left, lower)) out.emplace_back(prevC, prevR);
    if (near(right, lower)) out.emplace_back(nextC, prevR);
    if (near(left, upper)) out.emplace_back(prevC, nextR);
    if (near(right, upper)) out.emplace_back(nextC, nextR);

    // std::unique drops neighbouring duplicates only, hence the sort. `out` is not emptied on
    // entry, so entries from earlier calls are sorted and merged as well, which lets a caller
    // collect the blocks of several points.
    std::sort(out.begin(), out.end(),
              [](point<double> const& a, point<double> const& q) { return a.x < q.x || (a.x == q.x && a.y < q.y); });
    out.erase(std::unique(out.begin(), out.end(),
                          [](point<double> const& a, point<double> const& q) {
                              return std::fabs(a.x - q.x) < 1e-8 && std::fabs(a.y - q.y) < 1e-8;
                          }),
              out.end());
}

}  // namespace algo
