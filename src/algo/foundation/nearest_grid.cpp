#include "algo/foundation/nearest_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

YQ_ALGO_BEGIN

namespace {

// Metres taken off every bound on an unread bucket: far above the double rounding of the bucket edges
// (coordinates are kept under kMaxCoordinate) and of the points' bucket numbers.
constexpr double kBucketMargin = 1e-6;
constexpr double kMaxCoordinate = 1e6;
// Rings read at most around the query's bucket before the tree is asked instead.
constexpr int kMaxRings = 12;

}  // namespace

void NearestGrid::build(float const* xy, int count, double cell) {
    *this = NearestGrid();
    if (!(cell > 0.0) || count <= 0 || xy == nullptr) return;
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        double const x = xy[2 * i], y = xy[2 * i + 1];
        // A point that is not finite upsets the tree's splits, so its answers are not the nearest
        // points any more: such a set is refused (the tree answers everything).
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        if (std::fabs(x) > kMaxCoordinate || std::fabs(y) > kMaxCoordinate) return;
        if (kept == 0) {
            min_x = max_x = x;
            min_y = max_y = y;
        } else {
            min_x = std::min(min_x, x);
            max_x = std::max(max_x, x);
            min_y = std::min(min_y, y);
            max_y = std::max(max_y, y);
        }
        ++kept;
    }
    if (kept == 0) return;
    // At most a few buckets per point (and never fewer than about 4 M allowed): a wide site gets
    // wider buckets rather than a table many times the size of its points.
    double const cap = std::max(static_cast<double>(1 << 22), 16.0 * kept);
    double c = cell;
    auto buckets = [&](double size) {
        return (std::floor((max_x - min_x) / size) + 1.0) * (std::floor((max_y - min_y) / size) + 1.0);
    };
    while (buckets(c) > cap) c *= 1.25;
    origin_x_ = min_x;
    origin_y_ = min_y;
    cell_ = c;
    inv_cell_ = 1.0 / c;
    int const nx = static_cast<int>(std::floor((max_x - min_x) * inv_cell_)) + 1;
    int const ny = static_cast<int>(std::floor((max_y - min_y) * inv_cell_)) + 1;
    std::vector<uint32_t> bucket_of(static_cast<size_t>(count), 0);
    std::vector<uint32_t> start(static_cast<size_t>(nx) * ny + 1, 0);
    uint32_t const none = std::numeric_limits<uint32_t>::max();
    for (int i = 0; i < count; ++i) {
        double const x = xy[2 * i], y = xy[2 * i + 1];
        if (!std::isfinite(x) || !std::isfinite(y)) {
            bucket_of[i] = none;
            continue;
        }
        long const bx = std::clamp(static_cast<long>(std::floor((x - origin_x_) * inv_cell_)), 0L, long{nx - 1});
        long const by = std::clamp(static_cast<long>(std::floor((y - origin_y_) * inv_cell_)), 0L, long{ny - 1});
        bucket_of[i] = static_cast<uint32_t>(by * nx + bx);
        ++start[bucket_of[i] + 1];
    }
    for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    xy_.resize(2 * static_cast<size_t>(kept));
    index_.resize(static_cast<size_t>(kept));
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (int i = 0; i < count; ++i) {
        if (bucket_of[i] == none) continue;
        uint32_t const at = fill[bucket_of[i]]++;
        xy_[2 * at] = xy[2 * i];
        xy_[2 * at + 1] = xy[2 * i + 1];
        index_[at] = i;
    }
    // The empty rings: the chessboard distance, in buckets, to the nearest bucket holding a point, capped at
    // kMaxRings (two passes, each bucket taking one more than its already finished neighbours).
    std::vector<uint8_t> rings(static_cast<size_t>(nx) * ny, static_cast<uint8_t>(kMaxRings));
    for (size_t b = 0; b + 1 < start.size(); ++b)
        if (start[b + 1] > start[b]) rings[b] = 0;
    auto lower = [&](size_t at, long row, long col) {
        if (row < 0 || row >= ny || col < 0 || col >= nx) return;
        uint8_t const v = rings[static_cast<size_t>(row * nx + col)];
        if (v + 1 < rings[at]) rings[at] = static_cast<uint8_t>(v + 1);
    };
    for (long r = 0; r < ny; ++r)
        for (long c = 0; c < nx; ++c) {
            size_t const at = static_cast<size_t>(r * nx + c);
            lower(at, r, c - 1);
            lower(at, r - 1, c - 1);
            lower(at, r - 1, c);
            lower(at, r - 1, c + 1);
        }
    for (long r = ny - 1; r >= 0; --r)
        for (long c = nx - 1; c >= 0; --c) {
            size_t const at = static_cast<size_t>(r * nx + c);
            lower(at, r, c + 1);
            lower(at, r + 1, c + 1);
            lower(at, r + 1, c);
            lower(at, r + 1, c - 1);
        }
    empty_rings_ = std::move(rings);
    start_ = std::move(start);
    cells_x_ = nx;
    cells_y_ = ny;
}

int NearestGrid::nearest(float qx, float qy, float& s, Memo* memo) const {
    return nearestBelow(qx, qy, std::numeric_limits<double>::infinity(), s, memo);
}

int NearestGrid::nearestBelowPastMemo(float qx, float qy, double bound, float& s, Memo* memo) const {
    // No squared distance is under a bound of zero or less, nor under NaN.
    if (!(bound > 0.0)) return cells_x_ == 0 ? kAskTree : kNoneBelow;
    if (memo != nullptr && std::isfinite(qx) && std::isfinite(qy)) {
        if (memo->valid && memo->pair) {
            int const m = fromPair(qx, qy, bound, s, *memo);
            if (m != kAskTree) return m;
        }
        if (memo->block) {
            int const m = fromBlock(qx, qy, bound, s, *memo);
            if (m != kAskTree) return m;
        }
    }
    return search(qx, qy, bound, s, memo);
}

namespace {
// Bounds on the true distance behind a single-precision squared distance (its three roundings of
// 2^-24 each give well under 1e-6 of the distance).
inline double distanceAbove(float s) { return std::sqrt(static_cast<double>(s)) * (1.0 + 1e-6) + 1e-9; }
inline double distanceBelow(float s) { return std::sqrt(static_cast<double>(s)) * (1.0 - 1e-6) - 1e-9; }
}  // namespace

namespace {

// The nearest of the points in [a, b) of the sorted list to (qx, qy), the number of points at the least
// distance, and the second and third least distances counted over the other points (so with ties > 1
// the second is the best again): the k-d tree's leaf sum, in the same order and precision. second_at is
// the point at the second distance.
struct Nearest {
    float best = std::numeric_limits<float>::infinity();
    float second = std::numeric_limits<float>::infinity();
    float third = std::numeric_limits<float>::infinity();
    long best_at = -1;
    long second_at = -1;
    int ties = 0;
    void scan(float const* xy, uint32_t a, uint32_t b, float qx, float qy) {
        float const* p = xy + 2 * static_cast<size_t>(a);
        for (uint32_t j = a; j < b; ++j, p += 2) {
            float const d0 = p[0] - qx;
            float d = d0 * d0;
            float const d1 = p[1] - qy;
            d += d1 * d1;
            // best <= second <= third at every step, so a point beyond the third changes nothing (the
            // tests below all fail for it): most points of a block are, and skip them in one test.
            if (d > third) continue;
            if (d < best) {
                third = second;
                second = best;
                second_at = best_at;
                best = d;
                best_at = j;
                ties = 1;
            } else if (d == best) {
                ++ties;
                third = second;
                second = d;
                second_at = j;
            } else if (d < second) {
                third = second;
                second = d;
                second_at = j;
            } else if (d < third) {
                third = d;
            }
        }
    }
};

// A point answer's memo from a search or block n (over the sorted points xy, their positions in
// `index`) that settled with every point outside it at least `unread` from the query: the nearest point
// and, when there is one, the runner-up for fromPair.
void keepAnswer(float const* xy_, int const* index_, float qx, float qy, Nearest const& n, double unread,
                NearestGrid::Memo& memo) {
    memo.qx = qx;
    memo.qy = qy;
    memo.px = xy_[2 * static_cast<size_t>(n.best_at)];
    memo.py = xy_[2 * static_cast<size_t>(n.best_at) + 1];
    memo.index = index_[static_cast<size_t>(n.best_at)];
    memo.near = distanceAbove(n.best);
    memo.far = std::isfinite(n.second) ? std::min(unread, distanceBelow(n.second)) : unread;
    memo.reach2 = NearestGrid::pointReach2(memo.near, memo.far);
    memo.valid = true;
    memo.pair = n.second_at >= 0;
    if (!memo.pair) return;
    memo.px2 = xy_[2 * static_cast<size_t>(n.second_at)];
    memo.py2 = xy_[2 * static_cast<size_t>(n.second_at) + 1];
    memo.index2 = index_[static_cast<size_t>(n.second_at)];
    memo.far3 = std::isfinite(n.third) ? std::min(unread, distanceBelow(n.third)) : unread;
}

}  // namespace

int NearestGrid::fromPair(float qx, float qy, double bound, float& s, Memo& memo) const {
    // Every point but the two lies at least far3 from the memo's query, so at least `rest` from this
    // one (the margins as in fromMemo).
    double const mx = static_cast<double>(qx) - memo.qx, my = static_cast<double>(qy) - memo.qy;
    double const rest = memo.far3 - (std::sqrt(mx * mx + my * my) * (1.0 + 1e-9) + 1e-9);
    if (!(rest > 0.0)) return kAskTree;
    float const a0 = memo.px - qx;
    float da = a0 * a0;
    float const a1 = memo.py - qy;
    da += a1 * a1;
    float const b0 = memo.px2 - qx;
    float db = b0 * b0;
    float const b1 = memo.py2 - qy;
    db += b1 * b1;
    float const best = std::min(da, db);
    // What settles a search: no other point can be as near as the nearer of the two, nor under the bound.
    double const limit = std::min(static_cast<double>(best), bound);
    if (!(rest * rest * (1.0 - kSumSlack) > limit)) return kAskTree;
    if (!(static_cast<double>(best) < bound)) {
        memo.qx = qx;
        memo.qy = qy;
        memo.index = -1;
        memo.near = 0.0;
        memo.far = std::min(rest, distanceBelow(best));
        memo.pair = false;
        return kNoneBelow;
    }
    if (da == db) return kAskTree;
    bool const first = da < db;
    float const px = first ? memo.px : memo.px2, py = first ? memo.py : memo.py2;
    float const ox = first ? memo.px2 : memo.px, oy = first ? memo.py2 : memo.py;
    int const index = first ? memo.index : memo.index2, other = first ? memo.index2 : memo.index;
    float const other_d = first ? db : da;
    memo.qx = qx;
    memo.qy = qy;
    memo.px = px;
    memo.py = py;
    memo.index = index;
    memo.px2 = ox;
    memo.py2 = oy;
    memo.index2 = other;
    memo.near = distanceAbove(best);
    memo.far = std::min(rest, distanceBelow(other_d));
    memo.reach2 = pointReach2(memo.near, memo.far);
    memo.far3 = rest;
    s = best;
    return index;
}

int NearestGrid::fromBlock(float qx, float qy, double bound, float& s, Memo& memo) const {
    // Every point outside the block lies at least block_reach from (bx, by), so at least `unread` from
    // the query (the margins as in fromMemo).
    double const mx = static_cast<double>(qx) - memo.bx, my = static_cast<double>(qy) - memo.by;
    double const unread = memo.block_reach - (std::sqrt(mx * mx + my * my) * (1.0 + 1e-9) + 1e-9);
    if (!(unread > 0.0)) return kAskTree;
    Nearest n;
    for (auto const& r : memo.run) n.scan(xy_.data(), r[0], r[1], qx, qy);
    // What settles search: no unread point can be as near as the best found, nor under the bound.
    double const limit = std::min(static_cast<double>(n.best), bound);
    if (!(unread * unread * (1.0 - kSumSlack) > limit)) return kAskTree;
    if (n.best_at < 0 || !(static_cast<double>(n.best) < bound)) {
        memo.qx = qx;
        memo.qy = qy;
        memo.index = -1;
        memo.near = 0.0;
        memo.far = n.best_at < 0 ? unread : std::min(unread, distanceBelow(n.best));
        memo.valid = true;
        memo.pair = false;
        return kNoneBelow;
    }
    if (n.ties > 1) return kAskTree;
    s = n.best;
    keepAnswer(xy_.data(), index_.data(), qx, qy, n, unread, memo);
    return memo.index;
}

int NearestGrid::search(float qx, float qy, double bound, float& s, Memo* memo) const {
    if (memo != nullptr) {
        memo->valid = memo->block = memo->pair = false;
        memo->index = -1;  // as a memo with no answer: memoBelowPositive gives kAskTree
        memo->far = 0.0;
    }
    if (cells_x_ == 0 || !std::isfinite(qx) || !std::isfinite(qy)) return kAskTree;
    double const fx = (qx - origin_x_) * inv_cell_, fy = (qy - origin_y_) * inv_cell_;
    if (!(std::fabs(fx) < 1e7 && std::fabs(fy) < 1e7)) return kAskTree;
    long const cx = static_cast<long>(std::floor(fx)), cy = static_cast<long>(std::floor(fy));
    // The distance from the query to the nearest edge of its own bucket, less the margin: a point k
    // rings out lies at least (k - 1) buckets plus this from the query.
    double const x0 = origin_x_ + static_cast<double>(cx) * cell_;
    double const y0 = origin_y_ + static_cast<double>(cy) * cell_;
    double const edge =
        std::min(std::min(qx - x0, x0 + cell_ - qx), std::min(qy - y0, y0 + cell_ - qy)) - kBucketMargin;
    Nearest n;
    long const nx = cells_x_, ny = cells_y_;
    uint32_t runs[3][2] = {{0, 0}, {0, 0}, {0, 0}};  // the first block's runs
    auto scan = [&](long row, long col_lo, long col_hi, uint32_t* run) {
        if (row < 0 || row >= ny) return;
        col_lo = std::max(col_lo, 0L);
        col_hi = std::min(col_hi, nx - 1);
        if (col_lo > col_hi) return;
        uint32_t const a = start_[static_cast<size_t>(row * nx + col_lo)];
        uint32_t const b = start_[static_cast<size_t>(row * nx + col_hi + 1)];
        if (run != nullptr) {
            run[0] = a;
            run[1] = b;
        }
        n.scan(xy_.data(), a, b, qx, qy);
    };
    bool settled = false;
    bool first_block_only = true;  // no ring beyond the first read
    double unread = 0.0;           // the least distance of any bucket not read, once settled
    long first_ring = 0;
    if (cx >= 0 && cx < nx && cy >= 0 && cy < ny) {
        long const empty = empty_rings_[static_cast<size_t>(cy * nx + cx)];
        if (empty >= 2) {
            // Rings 0 .. empty - 1 hold no point: every point lies at least `reach` off. Where that passes the
            // bound, no point is under it (the search would read the empty rings and settle on the same); else
            // the search starts at the first ring that may hold one, reading the same points in the same order.
            double const reach = static_cast<double>(empty - 1) * cell_ + edge;
            if (reach > 0.0 && reach * reach * (1.0 - kSumSlack) > bound) {
                if (memo != nullptr) {
                    *memo = Memo();
                    memo->qx = qx;
                    memo->qy = qy;
                    memo->far = reach;
                    memo->valid = true;
                }
                return kNoneBelow;
            }
            first_ring = empty;
            first_block_only = false;
        }
    }
    for (long k = first_ring; k <= kMaxRings; ++k) {
        if (k > 0) {
            double const reach = static_cast<double>(k - 1) * cell_ + edge;
            double const limit = std::min(static_cast<double>(n.best), bound);
            if (reach > 0.0 && reach * reach * (1.0 - kSumSlack) > limit) {
                settled = true;
                unread = reach;
                break;
            }
        }
        if (k == 0) {
            // The query's bucket and its first ring at once, as three runs of adjacent buckets: the
            // first ring is nearly always read anyway (the query lies within a bucket of its edge).
            scan(cy - 1, cx - 1, cx + 1, runs[0]);
            scan(cy, cx - 1, cx + 1, runs[1]);
            scan(cy + 1, cx - 1, cx + 1, runs[2]);
            k = 1;
            continue;
        }
        first_block_only = false;
        scan(cy - k, cx - k, cx + k, nullptr);
        scan(cy + k, cx - k, cx + k, nullptr);
        for (long r = cy - k + 1; r <= cy + k - 1; ++r) {
            scan(r, cx - k, cx - k, nullptr);
            scan(r, cx + k, cx + k, nullptr);
        }
    }
    if (!settled) return kAskTree;
    // Settled on the first block: every point outside it lies at least `unread` from the query.
    auto keepBlock = [&]() {
        if (memo == nullptr || !first_block_only) return;
        memo->block = true;
        memo->bx = qx;
        memo->by = qy;
        memo->block_reach = unread;
        for (int r = 0; r < 3; ++r) {
            memo->run[r][0] = runs[r][0];
            memo->run[r][1] = runs[r][1];
        }
    };
    if (n.best_at < 0 || !(static_cast<double>(n.best) < bound)) {
        if (memo != nullptr) {
            *memo = Memo();
            memo->qx = qx;
            memo->qy = qy;
            memo->far = n.best_at < 0 ? unread : std::min(unread, distanceBelow(n.best));
            memo->valid = true;
            keepBlock();
        }
        return kNoneBelow;
    }
    keepBlock();
    if (n.ties > 1) return kAskTree;
    s = n.best;
    if (memo != nullptr) keepAnswer(xy_.data(), index_.data(), qx, qy, n, unread, *memo);
    return index_[static_cast<size_t>(n.best_at)];
}

YQ_ALGO_END
