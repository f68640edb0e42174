#include "algo/localization/observe_model_segs.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>

#include "algo/foundation/angle_units.h"
#include "algo/foundation/cpu_features.h"
#include "algo/foundation/cv_viewer_compact.h"
#include "algo/foundation/file_funtions.h"
#include "algo/foundation/ray_tracing.h"
#include "algo/localization/debug_output.h"
#include "algo/localization/utils_loc.h"
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define YQ_SEGS_BY_FOUR_AVX2 1
#endif

YQ_ALGO_BEGIN

namespace {
// round() with halves away from zero, inline: the library call dominated the per-point cost of the
// hot scoring loops.
inline long roundSegHalfAway(double v) { return v >= 0.0 ? static_cast<long>(v + 0.5) : -static_cast<long>(-v + 0.5); }

// The occupancy (cell / 255) and trust (cell / 100) of every byte a cell can hold, computed by the
// same division the plain loop does, so a look-up gives the very same double without a division per
// point in the hottest loop of global localization.
struct CellScale {
    double occ[256];
    double trust[256];
    CellScale() {
        for (int v = 0; v < 256; ++v) {
            occ[v] = static_cast<uint8_t>(v) / 255.0;
            trust[v] = static_cast<uint8_t>(v) / 100.0;
        }
    }
};
CellScale const kCellScale;

// Poses of a batch closer than this (metres, in x and in y) read their cells directly: the tracking
// cloud's scans share their cells, a cloud spread over the map reads the occupied bits first.
constexpr double kCloseSpan = 2.0;

template <typename Pose>
bool withinSpan(std::vector<Pose> const& poses, double span) {
    if (poses.empty()) return true;
    double x0 = poses.front().x, x1 = x0, y0 = poses.front().y, y1 = y0;
    for (auto const& p : poses) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return x1 - x0 <= span && y1 - y0 <= span;
}

template <bool kTable>
inline double occupancyOf(uint8_t v) {
    return kTable ? kCellScale.occ[v] : v / 255.0;
}
template <bool kTable>
inline double trustOf(uint8_t v) {
    return kTable ? kCellScale.trust[v] : v / 100.0;
}
}  // namespace

// One bit per cell of the occupancy layer, set where the cell is above 0: it answers the most frequent
// question of the scoring loop (is the cell empty?) from 1/8 of the memory, so it stays in the nearest
// cache where the layer itself does not. Kept per map in tiles of 64 x 64 cells, each filled on the
// first question about one of its cells: a frame pays only for the tiles its scans reach for the first
// time, never for the whole map. The grid is remembered by its geometry and storage, so a grid the
// owner replaced without SetMap is not read through stale bits.
struct ObserverModelSegs::OccupiedBits {
    explicit OccupiedBits(GridMapProb const& m)
        : map(&m),
          width(m.width),
          height(m.height),
          resolution(m.resolution),
          origin_x(m.origin.x),
          origin_y(m.origin.y),
          first_row(m.height > 0 && m.width > 0 ? m.cells[0].data() : nullptr),
          tiles_per_row(m.width > 0 ? (static_cast<size_t>(m.width) + 63) / 64 : 0),
          tile_of(tiles_per_row * (m.height > 0 ? (static_cast<size_t>(m.height) + 63) / 64 : 0), -1) {}
    bool builtFrom(GridMapProb const& m) const {
        return width == m.width && height == m.height && resolution == m.resolution && origin_x == m.origin.x &&
               origin_y == m.origin.y && first_row == (m.height > 0 && m.width > 0 ? m.cells[0].data() : nullptr);
    }
    // row and col inside the grid.
    bool test(long row, long col) {
        size_t const t = static_cast<size_t>(row >> 6) * tiles_per_row + static_cast<size_t>(col >> 6);
        int32_t slot = tile_of[t];
        if (slot < 0) slot = fill(row >> 6, col >> 6, t);
        return (bits[static_cast<size_t>(slot) * 64 + static_cast<size_t>(row & 63)] >> (col & 63)) & 1u;
    }
    // Out of line: called once per tile, it keeps test() small enough to be inlined into the scoring loop.
    __attribute__((noinline)) int32_t fill(long tile_row, long tile_col, size_t t) {
        int32_t const slot = static_cast<int32_t>(bits.size() / 64);
        bits.resize(bits.size() + 64, 0);
        long const r0 = tile_row * 64, c0 = tile_col * 64;
        long const r1 = std::min<long>(r0 + 64, height), c1 = std::min<long>(c0 + 64, width);
        for (long r = r0; r < r1; ++r) {
            uint8_t const* cells = map->cells[static_cast<size_t>(r)].data();
            uint64_t word = 0;
            for (long c = c0; c < c1; ++c) word |= static_cast<uint64_t>(cells[c] != 0) << (c - c0);
            bits[static_cast<size_t>(slot) * 64 + static_cast<size_t>(r - r0)] = word;
        }
        tile_of[t] = slot;
        return slot;
    }
    GridMapProb const* map;
    int width;
    int height;
    double resolution;
    double origin_x;
    double origin_y;
    uint8_t const* first_row;
    size_t tiles_per_row;
    std::vector<int32_t> tile_of;  // slot of each tile in bits, -1 until filled
    std::vector<uint64_t> bits;    // 64 words per filled tile, one per cell row
};

// What scoring a batch of poses shares: the map's occupied bits, and per segment the counts and sums
// the loop would otherwise divide out again for every pose.
struct ObserverModelSegs::PoseBatchSegment {
    int n;         // sampled points the segment claims
    int visits;    // sampled points the walk reaches
    double limit;  // n x threshold: the early rejection's bar
    double reach;  // occupancy sum the mean needs, less the margin
    size_t first;  // its first sampled point in the batch's flat lists
    // The largest |x| + |y| of its sampled points (metres; infinite where one is not finite): no turn
    // moves a point farther from the pose in x or in y.
    double extent;
};

struct ObserverModelSegs::PoseBatch {
    PoseBatch(ObserverModelSegs const& o, GridMapProb const& m)
        : occupied(&o.occupiedBits(m)),
          map(&m),
          trust(o.trust_map_),
          trust_covers(o.trust_map_ != nullptr && trustCoversMap(m, *o.trust_map_)),
          inv(1.0 / m.resolution) {
        int const step = o.sample_step_ > 0 ? o.sample_step_ : 1;
        for (auto const& scan : o.seg_scans_) {
            for (auto const& seg : scan.segs) {
                PoseBatchSegment g{};
                g.n = (seg.point_num + step - 1) / step;
                g.limit = g.n * o.seg_weight_thres_;
                g.first = xs.size();
                if (seg.start_index >= 0 && !scan.points.empty()) {
                    long const last = std::min<long>(seg.end_index, static_cast<long>(scan.points.size()) - 1);
                    if (last >= seg.start_index) g.visits = static_cast<int>((last - seg.start_index) / step + 1);
                    for (long i = seg.start_index; i <= last; i += step) {
                        point<double> const& p = scan.points[static_cast<size_t>(i)];
                        xs.push_back(p.x);
                        ys.push_back(p.y);
                        double const e = std::fabs(p.x) + std::fabs(p.y);
                        g.extent = std::isfinite(e) ? std::max(g.extent, e) : std::numeric_limits<double>::infinity();
                    }
                }
                // Each point adds at most 1; the margin lies far above the rounding of the sums.
                g.reach = g.visits * o.seg_weight_thres_ - 1e-6 * g.visits;
                segments.push_back(g);
            }
        }
    }
    bool test(long row, long col) const { return occupied->test(row, col); }

    // How far a segment may reach from the pose (x, y) in x and in y with all its cells inside the map:
    // the distance to the map's nearest edge less three cells (the rounding of the points' sums lies far
    // below the two cells to spare); not above 0 for a pose near the edge or off the map.
    double room(double x, double y) const {
        double const w = map->width * map->resolution, h = map->height * map->resolution;
        double const d = std::min(std::min(x - map->origin.x, map->origin.x + w - x),
                                  std::min(y - map->origin.y, map->origin.y + h - y));
        return d - 3.0 * map->resolution;
    }

    // segmentSupportImpl<true, true, false> of segment g at the pose (x, y turned by c, s): the mean
    // occupancy in occ_mean and the mean trust x occupancy in trust_mean, both 0 for a segment rejected
    // or given up. The same arithmetic on the same points (taken from the flat lists), with the
    // division by the occlusion factor 1 left out (exact) and the counts kept as doubles (exact for
    // whole numbers this small). No call inside the loop, so the sums stay in registers: a point on a
    // tile of the occupied bits not yet filled stops the walk with false and that tile in `missing`;
    // the caller fills it and walks again (filling changes no result). !kBits reads whether a cell is
    // empty from the cell itself, the very test the bits hold: cheaper where the poses lie close
    // together, so their cells stay in the cache (and most of them are read anyway, being occupied).
    // kInside: every point's cell is known to lie inside the map (the segment's extent fits in the
    // pose's room), so no bounds are tested and every quotient is above 0 (rounded as such).
    template <bool kBits, bool kInside>
    bool walk(PoseBatchSegment const& g, double x, double y, double c, double s, double& occ_mean, double& trust_mean,
              size_t& missing) const {
        occ_mean = trust_mean = 0.0;
        double const* px = xs.data() + g.first;
        double const* py = ys.data() + g.first;
        int32_t const* tile_of = occupied->tile_of.data();
        uint64_t const* bits = occupied->bits.data();
        size_t const tiles_per_row = occupied->tiles_per_row;
        std::vector<uint8_t> const* const cells = map->cells.data();
        // The trust rows where the grid spans the map, else none (each point then tests the bounds).
        std::vector<uint8_t> const* const trust_rows = trust_covers ? trust->cells.data() : nullptr;
        double const ox = map->origin.x, oy = map->origin.y, step_inv = inv;
        long const width = map->width, height = map->height;
        double occ_sum = 0.0, trust_sum = 0.0;
        double left = g.visits;  // points still to visit after this one
        double remaining = g.n;  // claimed points after this one
        for (int k = 0; k < g.visits; ++k) {
            left -= 1.0;
            remaining -= 1.0;
            double const wx = x + c * px[k] - s * py[k];
            double const wy = y + s * px[k] + c * py[k];
            long const col =
                kInside ? static_cast<long>((wx - ox) * step_inv + 0.5) : roundSegHalfAway((wx - ox) * step_inv);
            long const row =
                kInside ? static_cast<long>((wy - oy) * step_inv + 0.5) : roundSegHalfAway((wy - oy) * step_inv);
            bool hit = false;
            uint8_t cell = 0;
            if (kInside || (col >= 0 && row >= 0 && col < width && row < height)) {
                if (kBits) {
                    size_t const t = static_cast<size_t>(row >> 6) * tiles_per_row + static_cast<size_t>(col >> 6);
                    int32_t const slot = tile_of[t];
                    if (slot < 0) {
                        missing = t;
                        return false;
                    }
                    hit = (bits[static_cast<size_t>(slot) * 64 + static_cast<size_t>(row & 63)] >> (col & 63)) & 1u;
                    if (hit) cell = cells[row][static_cast<size_t>(col)];
                } else {
                    cell = cells[row][static_cast<size_t>(col)];
                    hit = cell != 0;
                }
            }
            if (!hit) {  // off the map or occupancy 0
                if (occ_sum + left < g.reach) return true;
                continue;
            }
            // A cell above 0: its occupancy is above 0.
            double const occ = occupancyOf<true>(cell);
            double t = 0.0;
            if (trust_rows != nullptr)
                t = trustOf<true>(trust_rows[row][static_cast<size_t>(col)]);
            else if (trust != nullptr && trust->inMap(static_cast<int>(row), static_cast<int>(col)))
                t = trustOf<true>(trust->cells[static_cast<size_t>(row)][static_cast<size_t>(col)]);
            occ_sum += occ;
            trust_sum += t * occ;
            if (remaining * 2 + trust_sum < g.limit || remaining + occ_sum < g.limit) return true;
        }
        if (g.visits == 0) return true;
        trust_mean = trust_sum / g.visits;
        occ_mean = occ_sum / g.visits;
        return true;
    }
#if defined(YQ_SEGS_BY_FOUR_AVX2)
    // The cells of four quotients q on an axis of `size` cells as the scalar walk rounds them
    // (roundSegHalfAway), with the lanes whose cell lies in [0, size) in `inside`: q >= 0 has the cell
    // trunc(q + 0.5); q < 0 has cell 0 where -q + 0.5 stays below 1, and a cell below 0 otherwise; a
    // quotient that is not a number has none. The lanes outside get cell 0.
    __attribute__((target("avx2"), always_inline)) static inline __m128i roundedCellsOfFour(__m256d q, double size,
                                                                                            __m256d* inside) {
        __m256d const half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd();
        __m256d const up = _mm256_add_pd(q, half);
        __m256d const down = _mm256_add_pd(_mm256_xor_pd(q, _mm256_set1_pd(-0.0)), half);
        __m256d const above =
            _mm256_and_pd(_mm256_cmp_pd(q, zero, _CMP_GE_OQ), _mm256_cmp_pd(up, _mm256_set1_pd(size), _CMP_LT_OQ));
        __m256d const below =
            _mm256_and_pd(_mm256_cmp_pd(q, zero, _CMP_LT_OQ), _mm256_cmp_pd(down, _mm256_set1_pd(1.0), _CMP_LT_OQ));
        *inside = _mm256_or_pd(above, below);
        return _mm256_cvttpd_epi32(_mm256_and_pd(up, above));
    }
    // walk<false, true> of segment g at four poses at once, lane l at (x[l], y[l]) turned by c[l], s[l],
    // for a trust grid that spans the map: each lane takes the points in order with the same products,
    // sums and tests as the scalar walk, so its means are that walk's to the last bit. A point a lane
    // finds empty adds +0 to its sums (which start at +0 and only grow), so the sums move as the scalar
    // walk's; a lane that the walk would leave (rejected or given up) keeps (0, 0) whatever it reads
    // after, and the walk ends when no lane is left.
    // kBounded: walk<false, false> instead, for poses whose room some points of the segment exceed: a
    // point whose cell lies off the map reads cell (0, 0) with its occupancy taken as 0, which is what
    // the scalar walk does with it (an empty cell).
    template <bool kBounded = false>
    __attribute__((target("avx2"))) void walkFour(PoseBatchSegment const& g, double const* x, double const* y,
                                                  double const* c, double const* s, double* occ_mean,
                                                  double* trust_mean) const {
        for (int l = 0; l < 4; ++l) occ_mean[l] = trust_mean[l] = 0.0;
        if (g.visits == 0) return;
        double const* px = xs.data() + g.first;
        double const* py = ys.data() + g.first;
        std::vector<uint8_t> const* const cells = map->cells.data();
        std::vector<uint8_t> const* const trust_rows = trust->cells.data();
        double const* const occ_of = kCellScale.occ;
        double const* const trust_of = kCellScale.trust;
        __m256d const vx = _mm256_loadu_pd(x), vy = _mm256_loadu_pd(y), vc = _mm256_loadu_pd(c),
                      vs = _mm256_loadu_pd(s);
        __m256d const ox = _mm256_set1_pd(map->origin.x), oy = _mm256_set1_pd(map->origin.y),
                      step_inv = _mm256_set1_pd(inv), half = _mm256_set1_pd(0.5);
        __m256d const limit = _mm256_set1_pd(g.limit), reach = _mm256_set1_pd(g.reach);
        __m256d occ_sum = _mm256_setzero_pd(), trust_sum = _mm256_setzero_pd();
        int live = 0xF;  // lanes still walking
        double left = g.visits;
        double remaining = g.n;
        alignas(32) int cols[4], rows[4];
        alignas(32) double occ[4], tr[4];
        for (int k = 0; k < g.visits; ++k) {
            left -= 1.0;
            remaining -= 1.0;
            __m256d const qx = _mm256_set1_pd(px[k]), qy = _mm256_set1_pd(py[k]);
            __m256d const wx = _mm256_sub_pd(_mm256_add_pd(vx, _mm256_mul_pd(vc, qx)), _mm256_mul_pd(vs, qy));
            __m256d const wy = _mm256_add_pd(_mm256_add_pd(vy, _mm256_mul_pd(vs, qx)), _mm256_mul_pd(vc, qy));
            __m128i col, row;
            __m256d on_map = _mm256_setzero_pd();
            if (kBounded) {
                __m256d in_x, in_y;
                col = roundedCellsOfFour(_mm256_mul_pd(_mm256_sub_pd(wx, ox), step_inv), map->width, &in_x);
                row = roundedCellsOfFour(_mm256_mul_pd(_mm256_sub_pd(wy, oy), step_inv), map->height, &in_y);
                on_map = _mm256_and_pd(in_x, in_y);
            } else {
                // Inside the map every quotient lies in [0, width) or [0, height): truncation as the cast.
                col = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(wx, ox), step_inv), half));
                row = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(wy, oy), step_inv), half));
            }
            _mm_store_si128(reinterpret_cast<__m128i*>(cols), col);
            _mm_store_si128(reinterpret_cast<__m128i*>(rows), row);
            // Every lane reads its cells, walking or not (all of them lie inside both grids): an empty
            // cell's occupancy is 0, so it adds +0 to both sums (t x +0 is +0 for a trust of 0 or more).
            for (int l = 0; l < 4; ++l) {
                size_t const r = static_cast<size_t>(rows[l]), cl = static_cast<size_t>(cols[l]);
                occ[l] = occ_of[cells[r][cl]];
                tr[l] = trust_of[trust_rows[r][cl]];
            }
            __m256d vo = _mm256_load_pd(occ);
            __m256d const vt = _mm256_load_pd(tr);
            if (kBounded) vo = _mm256_and_pd(vo, on_map);  // off the map: occupancy +0
            int const hits = _mm256_movemask_pd(_mm256_cmp_pd(vo, _mm256_setzero_pd(), _CMP_GT_OQ));
            occ_sum = _mm256_add_pd(occ_sum, vo);
            trust_sum = _mm256_add_pd(trust_sum, _mm256_mul_pd(vt, vo));
            // Empty cells: given up once the sum cannot reach the bar; occupied ones: the rejection tests.
            int const hopeless =
                _mm256_movemask_pd(_mm256_cmp_pd(_mm256_add_pd(occ_sum, _mm256_set1_pd(left)), reach, _CMP_LT_OQ));
            __m256d const r2 = _mm256_add_pd(_mm256_set1_pd(remaining * 2), trust_sum);
            __m256d const r1 = _mm256_add_pd(_mm256_set1_pd(remaining), occ_sum);
            int const rejected = _mm256_movemask_pd(
                _mm256_or_pd(_mm256_cmp_pd(r2, limit, _CMP_LT_OQ), _mm256_cmp_pd(r1, limit, _CMP_LT_OQ)));
            live &= ~((hopeless & ~hits) | (rejected & hits));
            if (live == 0) return;
        }
        alignas(32) double o[4], t[4];
        _mm256_store_pd(o, occ_sum);
        _mm256_store_pd(t, trust_sum);
        for (int l = 0; l < 4; ++l) {
            if (!((live >> l) & 1)) continue;
            trust_mean[l] = t[l] / g.visits;
            occ_mean[l] = o[l] / g.visits;
        }
    }
#endif
    // Fills tile t of the occupied bits.
    void fill(size_t t) const {
        occupied->fill(static_cast<long>(t / occupied->tiles_per_row), static_cast<long>(t % occupied->tiles_per_row),
                       t);
    }

    OccupiedBits* occupied;
    GridMapProb const* map;
    GridMapTrust const* trust;
    // The trust grid spans every cell of the map: no bounds test per point.
    bool trust_covers;
    // The poses lie within kCloseSpan of each other in x and in y.
    bool close_together{false};
    double inv;                              // 1 / resolution, as the loop computes it
    std::vector<PoseBatchSegment> segments;  // in the order of the scans and their segments
    std::vector<double> xs, ys;              // every segment's sampled points, segment after segment
};

ObserverModelSegs::OccupiedBits& ObserverModelSegs::occupiedBits(GridMapProb const& m) const {
    if (!occupied_bits_ || !occupied_bits_->builtFrom(m)) occupied_bits_ = std::make_shared<OccupiedBits>(m);
    return *occupied_bits_;
}

ObserverModelSegs::ObserverModelSegs(common::CommonLogFunctions const& functions) : log_functions_(functions) {}

void ObserverModelSegs::SetMap(GridMapProb const* map, GridMapTrust const* trust) {
    map_ = map;
    trust_map_ = trust;
    occupied_bits_.reset();  // the grid may hold other cells at the same place: built again on first use
}

void ObserverModelSegs::SetLaserScan(std::vector<SegScan> const& scans) {
    seg_scans_ = scans;
    total_len_ = 0.0;
    total_segs_ = 0.0;
    for (auto& scan : seg_scans_) {
        total_segs_ += static_cast<double>(scan.segs.size());
        for (auto& seg : scan.segs) {
            if (seg.length > max_seg_len_) seg.length = max_seg_len_;
            if (seg.length < min_seg_len_) seg.length = min_seg_len_;
            total_len_ += seg.length;
        }
    }
}

bool ObserverModelSegs::poseOnMap(Pose const& pose) const {
    if (map_ == nullptr || map_->resolution <= 0.0) return false;
    int const col = gridIndex(pose.x, map_->origin.x, map_->resolution);
    int const row = gridIndex(pose.y, map_->origin.y, map_->resolution);
    return map_->inMap(row, col);
}

double ObserverModelSegs::ComputeLikelihoodLaserSeg(Pose const& pose, int location,
                                                    std::vector<point<double>> const& points,
                                                    LaserSegment const& segment, double& trust_likelihood) const {
    return segmentSupport(pose, std::cos(pose.theta), std::sin(pose.theta), location, points, segment,
                          trust_likelihood);
}

double ObserverModelSegs::ComputeLikelihoodLaserSegPlain(Pose const& pose, int location,
                                                         std::vector<point<double>> const& points,
                                                         LaserSegment const& segment, double& trust_likelihood) const {
    return segmentSupportImpl<false, false>(pose, std::cos(pose.theta), std::sin(pose.theta), location, points,
                                            segment, trust_likelihood, nullptr, nullptr);
}

double ObserverModelSegs::segmentSupport(Pose const& pose, double c, double s, int location,
                                         std::vector<point<double>> const& points, LaserSegment const& segment,
                                         double& trust_likelihood) const {
    return segmentSupportImpl<true, false>(pose, c, s, location, points, segment, trust_likelihood, nullptr,
                                           nullptr);
}

template <bool kTable, bool kCutHopeless, bool kNearBeams>
double ObserverModelSegs::segmentSupportImpl(Pose const& pose, double c, double s, int location,
                                             std::vector<point<double>> const& points, LaserSegment const& segment,
                                             double& trust_likelihood, PoseBatch const* batch,
                                             PoseBatchSegment const* plan) const {
    trust_likelihood = 0.0;
    if (map_ == nullptr || map_->resolution <= 0.0) return 0.0;
    GridMapProb const& m = *map_;
    int const step = sample_step_ > 0 ? sample_step_ : 1;
    int const n = kCutHopeless ? plan->n : (segment.point_num + step - 1) / step;
    double const limit = kCutHopeless ? plan->limit : n * seg_weight_thres_;
    // kCutHopeless: a segment whose occupancy sum can no longer reach `reach` with every point still
    // to visit adding 1 is given up as rejected.
    int const visits = kCutHopeless ? plan->visits : 0;
    double const reach = kCutHopeless ? plan->reach : 0.0;
    int count = 0;
    double occ_sum = 0.0, trust_sum = 0.0;
    double const inv = kCutHopeless ? batch->inv : 1.0 / m.resolution;
    bool have_mount = false;
    Pose mount;
    // The points from start_index to end_index that the list holds (none from a negative start).
    long const last =
        segment.start_index < 0 ? -1 : std::min<long>(segment.end_index, static_cast<long>(points.size()) - 1);
    for (long i = segment.start_index; i <= last; i += step) {
        ++count;
        point<double> const& p = points[i];
        double const wx = pose.x + c * p.x - s * p.y;
        double const wy = pose.y + s * p.x + c * p.y;
        long const col = roundSegHalfAway((wx - m.origin.x) * inv);
        long const row = roundSegHalfAway((wy - m.origin.y) * inv);
        if (col < 0 || row < 0 || col >= m.width || row >= m.height) {
            if (kCutHopeless && occ_sum + (visits - count) < reach) return 0.0;
            continue;
        }
        if (kCutHopeless && !batch->test(row, col)) {  // occupancy 0: the same as the test below
            if (occ_sum + (visits - count) < reach) return 0.0;
            continue;
        }
        double const occ = occupancyOf<kTable>(m.cells[row][col]);
        if (!(occ > 0.0)) {
            if (kCutHopeless && occ_sum + (visits - count) < reach) return 0.0;
            continue;
        }
        double d = 1.0;
        if (kNearBeams && use_perspective_ && std::hypot(p.x, p.y) < perspective_range_) {
            if (!have_mount) {
                auto const it = laser_install_poses_.find(std::to_string(location));
                if (it != laser_install_poses_.end()) mount = it->second;
                have_mount = true;
            }
            double const lx0 = p.x - mount.x, ly0 = p.y - mount.y;
            double const cm = std::cos(-mount.theta), sm = std::sin(-mount.theta);
            double const lx = cm * lx0 - sm * ly0, ly = sm * lx0 + cm * ly0;
            double const r = std::hypot(lx, ly);
            if (r > ray_len_) {
                double const sx = pose.x + c * mount.x - s * mount.y;
                double const sy = pose.y + s * mount.x + c * mount.y;
                double const dir = pose.theta + mount.theta;
                double const ux = lx * ray_len_ / r, uy = ly * ray_len_ / r;
                double const ex = sx + std::cos(dir) * ux - std::sin(dir) * uy;
                double const ey = sy + std::sin(dir) * ux + std::cos(dir) * uy;
                point<int> const a(gridIndex(sx, m.origin.x, m.resolution), gridIndex(sy, m.origin.y, m.resolution));
                point<int> const b(gridIndex(ex, m.origin.x, m.resolution), gridIndex(ey, m.origin.y, m.resolution));
                for (auto const& cell : rayTrace(a, b)) {
                    if (!m.inMap(cell.y, cell.x)) continue;
                    double const t = (trust_map_ != nullptr && trust_map_->inMap(cell.y, cell.x))
                                         ? trustOf<kTable>(trust_map_->cells[cell.y][cell.x])
                                         : 0.0;
                    if (occupancyOf<kTable>(m.cells[cell.y][cell.x]) > occupied_thres_ && t >= 0.99) {
                        d = occlusion_scale_;
                        break;
                    }
                }
            }
        }
        double const trust = (trust_map_ != nullptr && trust_map_->inMap(static_cast<int>(row), static_cast<int>(col)))
                                 ? trustOf<kTable>(trust_map_->cells[row][col])
                                 : 0.0;
        occ_sum += occ / d;
        trust_sum += trust * occ / d;
        int const remaining = n - count;
        if (remaining * 2 + trust_sum < limit || remaining + occ_sum < limit) {
            trust_likelihood = 0.0;
            return 0.0;
        }
    }
    if (count == 0) return 0.0;
    trust_likelihood = trust_sum / count;
    return occ_sum / count;
}

void ObserverModelSegs::ComputeLikelihoodAllSegs(Pose const& pose, std::vector<std::vector<double>>& trust_likelihoods,
                                                 std::vector<std::vector<double>>& occupancy_likelihoods) const {
    // Emptied and refilled; the inner lists keep their storage from pose to pose.
    trust_likelihoods.resize(seg_scans_.size());
    occupancy_likelihoods.resize(seg_scans_.size());
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (size_t k = 0; k < seg_scans_.size(); ++k) {
        auto const& scan = seg_scans_[k];
        trust_likelihoods[k].clear();
        occupancy_likelihoods[k].clear();
        trust_likelihoods[k].reserve(scan.segs.size());
        occupancy_likelihoods[k].reserve(scan.segs.size());
        for (auto const& seg : scan.segs) {
            double t = 0.0;
            double const o = segmentSupport(pose, c, s, scan.location, scan.points, seg, t);
            occupancy_likelihoods[k].push_back(o);
            trust_likelihoods[k].push_back(t);
        }
    }
}

double ObserverModelSegs::CaculateSegsWeight(bool& variety, std::vector<std::vector<double>> const& trust_likelihoods,
                                             std::vector<std::vector<double>> const& occupancy_likelihoods) const {
    variety = false;
    if (seg_scans_.empty()) return kLikelihoodFloor;
    double sum = 0.0;
    std::vector<double> angles;
    for (size_t k = 0; k < seg_scans_.size() && k < trust_likelihoods.size() && k < occupancy_likelihoods.size();
         ++k) {
        auto const& segs = seg_scans_[k].segs;
        for (size_t j = 0; j < segs.size() && j < trust_likelihoods[k].size() && j < occupancy_likelihoods[k].size();
             ++j) {
            addSupport(occupancy_likelihoods[k][j], trust_likelihoods[k][j], segs[j], sum, angles);
        }
    }
    return weightOfSupport(variety, sum, angles);
}

double ObserverModelSegs::weightOfSupport(bool& variety, double sum, std::vector<double> const& angles) const {
    if (!(sum > kLikelihoodFloor) || static_cast<int>(angles.size()) < min_seg_num_) return kLikelihoodFloor;
    double mx = angles.front(), mn = angles.front();
    for (double a : angles) {
        mx = std::max(mx, a);
        mn = std::min(mn, a);
    }
    auto fold = [](double d) {
        d = std::fabs(d);
        return d > M_PI / 2 ? M_PI - d : d;
    };
    for (double a : angles) {
        if (fold(mx - a) > min_seg_variety_ || fold(mn - a) > min_seg_variety_) {
            variety = true;
            return std::max(sum / total_len_, kLikelihoodFloor);
        }
    }
    return std::max(sum / no_variety_scale_ / total_len_, kLikelihoodFloor);
}

double ObserverModelSegs::ComputePoseWeight(bool& variety, Pose const& pose) const {
    if (!poseOnMap(pose)) return kLikelihoodFloor;
    std::vector<std::vector<double>> t, o;
    ComputeLikelihoodAllSegs(pose, t, o);
    return CaculateSegsWeight(variety, t, o);
}

void ObserverModelSegs::ComputePoseWeight(std::vector<Pose> const& poses, std::vector<double>& weights) const {
    weights.resize(poses.size());
    if (!CanCutHopelessSegments()) {
        ComputePoseWeightPlain(poses, weights);
        return;
    }
    PoseBatch batch(*this, *map_);
    batch.close_together = withinSpan(poses, kCloseSpan);
    std::vector<double> angles;
    size_t i = 0;
#if defined(YQ_SEGS_BY_FOUR_AVX2)
    // A close cloud over a trust grid that spans the map (the tracking cloud): four poses at a time.
    if (batch.close_together && batch.trust_covers && !use_perspective_ && cpuHasAvx2()) {
        std::vector<size_t> on_map;
        on_map.reserve(poses.size());
        for (size_t k = 0; k < poses.size(); ++k) {
            if (poseOnMap(poses[k]))
                on_map.push_back(k);
            else
                weights[k] = kLikelihoodFloor;
        }
        std::vector<double> lane_angles[4];
        size_t g = 0;
        for (; g + 4 <= on_map.size(); g += 4) {
            Pose const* four[4] = {&poses[on_map[g]], &poses[on_map[g + 1]], &poses[on_map[g + 2]],
                                   &poses[on_map[g + 3]]};
            double w[4];
            supportedWeightsOfFour(four, batch, lane_angles, w);
            for (int l = 0; l < 4; ++l) weights[on_map[g + static_cast<size_t>(l)]] = w[l];
        }
        for (; g < on_map.size(); ++g) {
            bool variety = false;
            weights[on_map[g]] = supportedWeight<false>(variety, poses[on_map[g]], batch, angles);
        }
        i = poses.size();
    }
#endif
    for (; i < poses.size(); ++i) {
        bool variety = false;
        if (!poseOnMap(poses[i]))
            weights[i] = kLikelihoodFloor;
        else if (use_perspective_)
            weights[i] = supportedWeight<true>(variety, poses[i], batch, angles);
        else
            weights[i] = supportedWeight<false>(variety, poses[i], batch, angles);
    }
}

void ObserverModelSegs::ComputePoseWeightPlain(std::vector<Pose> const& poses, std::vector<double>& weights) const {
    weights.resize(poses.size());
    std::vector<std::vector<double>> t, o;
    for (size_t i = 0; i < poses.size(); ++i) {
        bool variety = false;
        if (!poseOnMap(poses[i])) {
            weights[i] = kLikelihoodFloor;
            continue;
        }
        ComputeLikelihoodAllSegs(poses[i], t, o);
        weights[i] = CaculateSegsWeight(variety, t, o);
    }
}

bool ObserverModelSegs::CanCutHopelessSegments() const {
    if (map_ == nullptr || map_->resolution <= 0.0) return false;
    // A given-up segment reads as rejected (0, 0), which never counts while the threshold is above 0.
    // Each point adds at most its occupancy (at most 1) to the sum, since an occlusion only divides by
    // a scale of at least 1.
    return seg_weight_thres_ > 0.0 && (!use_perspective_ || occlusion_scale_ >= 1.0);
}

template <bool kNearBeams>
double ObserverModelSegs::supportedWeight(bool& variety, Pose const& pose, PoseBatch const& batch,
                                          std::vector<double>& angles) const {
    variety = false;
    if (seg_scans_.empty()) return kLikelihoodFloor;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    double sum = 0.0;
    angles.clear();
    PoseBatchSegment const* plan = batch.segments.data();
    double const room = kNearBeams ? 0.0 : batch.room(pose.x, pose.y);
    for (auto const& scan : seg_scans_) {
        for (auto const& seg : scan.segs) {
            double t = 0.0, o = 0.0;
            if (kNearBeams) {
                o = segmentSupportImpl<true, true, kNearBeams>(pose, c, s, scan.location, scan.points, seg, t, &batch,
                                                               plan);
            } else {
                size_t missing = 0;
                bool const inside = plan->extent <= room;
                if (batch.close_together) {
                    if (inside)
                        batch.walk<false, true>(*plan, pose.x, pose.y, c, s, o, t, missing);
                    else
                        batch.walk<false, false>(*plan, pose.x, pose.y, c, s, o, t, missing);
                } else if (inside) {
                    while (!batch.walk<true, true>(*plan, pose.x, pose.y, c, s, o, t, missing)) batch.fill(missing);
                } else {
                    while (!batch.walk<true, false>(*plan, pose.x, pose.y, c, s, o, t, missing)) batch.fill(missing);
                }
            }
            ++plan;
            addSupport(o, t, seg, sum, angles);
        }
    }
    return weightOfSupport(variety, sum, angles);
}

#if defined(YQ_SEGS_BY_FOUR_AVX2)
void ObserverModelSegs::supportedWeightsOfFour(Pose const* const* poses, PoseBatch const& batch,
                                               std::vector<double>* angles, double* weights) const {
    // supportedWeight<false> of each pose of a close batch (trust spanning the map), the segments walked
    // four poses at a time: without bounds tests wherever all four have the segment inside the map, else
    // with the bounds tested per lane.
    double x[4], y[4], c[4], s[4], room[4], sum[4];
    for (int l = 0; l < 4; ++l) {
        x[l] = poses[l]->x;
        y[l] = poses[l]->y;
        c[l] = std::cos(poses[l]->theta);
        s[l] = std::sin(poses[l]->theta);
        room[l] = batch.room(x[l], y[l]);
        sum[l] = 0.0;
        angles[l].clear();
    }
    if (seg_scans_.empty()) {
        for (int l = 0; l < 4; ++l) weights[l] = kLikelihoodFloor;
        return;
    }
    PoseBatchSegment const* plan = batch.segments.data();
    for (auto const& scan : seg_scans_) {
        for (auto const& seg : scan.segs) {
            double o[4], t[4];
            bool const inside = plan->extent <= room[0] && plan->extent <= room[1] && plan->extent <= room[2] &&
                                plan->extent <= room[3];
            if (inside) {
                batch.walkFour(*plan, x, y, c, s, o, t);
            } else {
                batch.walkFour<true>(*plan, x, y, c, s, o, t);
            }
            ++plan;
            for (int l = 0; l < 4; ++l) addSupport(o[l], t[l], seg, sum[l], angles[l]);
        }
    }
    for (int l = 0; l < 4; ++l) {
        bool variety = false;
        weights[l] = weightOfSupport(variety, sum[l], angles[l]);
    }
}
#endif

namespace {
char const* modeName(int mode) {
    switch (mode) {
        case 0: return "Global";
        case 1: return "Laser";
        case 2: return "Pose";
        case 3: return "Blind";
        default: return "";
    }
}
}  // namespace

void ObserverModelSegs::CvVeiewLaserSegs(CvViewerCompact& viewer, GridMapProb const& map, Pose const& pose,
                                         std::vector<std::vector<point<double>>> const& segment_points, double prob,
                                         int mode, std::vector<Pose> const& poses, std::string const& caption,
                                         std::string const& window, bool no_show, int wait) const {
    viewer.addMat(map, 0.99, 1);
    auto arrow = [&](Pose const& p) {
        int col = 0, row = 0;
        viewer.xy2idx(p.x, p.y, col, row);
        viewer.addArrow(col, row, col + static_cast<int>(std::lround(20 * std::cos(p.theta))),
                        row + static_cast<int>(std::lround(20 * std::sin(p.theta))));
    };
    for (auto const& p : poses) arrow(p);
    static int const colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (size_t k = 0; k < segment_points.size(); ++k) {
        PointList moved;
        for (auto const& p : segment_points[k])
            moved.emplace_back(pose.x + c * p.x - s * p.y, pose.y + s * p.x + c * p.y);
        auto const& col = colours[k % 3];
        viewer.addPoints(moved, 1, col[0], col[1], col[2]);
    }
    arrow(pose);
    viewer.addPoint(point<double>(pose.x, pose.y), 5, 255, 0, 0);
    viewer.flipud();
    viewer.addText(caption, 5, 27, 1.2, 14);
    std::ostringstream os;
    os << "prob = " << std::fixed << std::setprecision(2) << prob << " " << modeName(mode);
    viewer.addText(os.str(), 5, 50, 1.2, 12);
    if (!no_show) viewer.show(wait, window);
}

void ObserverModelSegs::CvVeiewLaserSegsAuto(CvViewerCompact& viewer, Pose const& pose,
                                             std::vector<std::vector<point<double>>> const& segment_points,
                                             double prob, int mode, std::vector<Pose> const& poses,
                                             std::string const& caption, std::string const& window, bool no_show,
                                             int wait) const {
    if (map_ == nullptr) return;
    bool const big = map_->resolution > 0 && map_->width >= 50.0 / map_->resolution &&
                     map_->height >= 50.0 / map_->resolution;
    if (big)
        CvVeiewLaserSegs(viewer, subMap(*map_, pose, 25.0), pose, segment_points, prob, mode, poses, caption, window,
                         no_show, wait);
    else
        CvVeiewLaserSegs(viewer, *map_, pose, segment_points, prob, mode, poses, caption, window, no_show, wait);
}

void ObserverModelSegs::ShowLaserSegs(Pose const& pose, std::string const& caption, int mode, bool no_show, int wait,
                                      std::vector<Pose> const& poses) {
    static CvViewerCompact viewer;
    static std::string video_path;
    static std::ofstream text_log;
    static bool text_opened = false;
    if (map_ == nullptr) return;
    if (video_path.empty()) {
        video_path = "../log/loc_debug/laser_segs" + createFilenameByTime() + ".avi";
        tryCreateDir(video_path.substr(0, video_path.rfind('/')), log_functions_);
    }
    if (!poseOnMap(pose)) return;
    std::vector<std::vector<double>> t, o;
    ComputeLikelihoodAllSegs(pose, t, o);
    bool variety = false;
    double const weight = CaculateSegsWeight(variety, t, o);
    if (!text_opened) {
        text_opened = true;
        text_log.open("../log/loc_debug/laser_segs.txt", std::ios::out | std::ios::trunc);
    }
    std::vector<std::vector<point<double>>> seg_points;
    int used = 0;
    std::ostringstream lines;
    for (size_t k = 0; k < seg_scans_.size(); ++k) {
        auto const& scan = seg_scans_[k];
        for (size_t j = 0; j < scan.segs.size(); ++j) {
            auto const& seg = scan.segs[j];
            if (!(o[k][j] >= seg_weight_thres_ && t[k][j] >= seg_weight_thres_)) continue;
            ++used;
            std::vector<point<double>> pts;
            for (int i = seg.start_index; i <= seg.end_index && i >= 0 && static_cast<size_t>(i) < scan.points.size();
                 ++i)
                pts.push_back(scan.points[i]);
            seg_points.push_back(std::move(pts));
            lines << "location:" << scan.location << ",num = " << seg.point_num << ", prob = " << t[k][j]
                  << ", length = " << seg.length << ", angle = " << seg.normal_angle * kRadToDeg << "\n";
        }
    }
    lines << caption << ", prob = " << weight << ", total_segs = " << total_segs_ << ", used_seg = " << used
          << ", total_len = " << total_len_ << "\n";
    if (text_log.is_open()) {
        text_log << lines.str();
        text_log.flush();
    }
    CvVeiewLaserSegsAuto(viewer, pose, seg_points, weight, mode, poses, caption, "LaserSegs", no_show, wait);
    if (!variety) viewer.addText("Segs not vary", 5, 73, 1.2, 12);
    viewer.writeToVideo(video_path);
}

YQ_ALGO_END

#undef YQ_SEGS_BY_FOUR_AVX2
