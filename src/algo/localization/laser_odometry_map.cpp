// Laser odometry: upkeep of the local grid map, the frame buffers and the point cloud of recent frames,
// the cloud's down-sampling around a scan, the merged output scan and the dynamic-point filter.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "algo/foundation/points_filter.h"
#include "algo/foundation/ray_tracing.h"
#include "algo/foundation/rounding.h"
#include "algo/localization/laser_odometry.h"
#include "algo/localization/laser_odometry_detail.h"
#include "algo/localization/utils_loc.h"
#include "algo/localization/utils_slam.h"

YQ_ALGO_FILTER_BEGIN

using namespace lodom_detail;

namespace {

// A free cell's update in the temp map: unknown becomes 0, a known value loses `rate` of itself.
inline void lowerFreeCell(double& v, double rate) { v = v < 0.0 ? 0.0 : v - rate * v; }

// lowerFreeCell without a branch (along a ray the cells change from known to unknown and back at
// random): the same product and difference, +0 where the cell is below 0.
inline void lowerFreeCellFlat(double& v, double rate) {
#if defined(__SSE2__)
    __m128d const cur = _mm_set_sd(v);
    __m128d const lowered = _mm_sub_sd(cur, _mm_mul_sd(_mm_set_sd(rate), cur));
    v = _mm_cvtsd_f64(_mm_andnot_pd(_mm_cmplt_sd(cur, _mm_setzero_pd()), lowered));
#else
    lowerFreeCell(v, rate);
#endif
}

// lowerFreeCellFlat for a finite rate of at least 0, in fewer steps: m = max(v, +0), then m - rate * m.
// A cell above 0 is itself, so the product and difference are the same; a cell below 0 gives
// +0 - rate * (+0) = +0, and a zero of either sign gives +0, as lowerFreeCellFlat does for them with
// such a rate. The map's cells are never NaN (they start at -1 and only take kernel values and these
// updates), which is the one value where the two would part.
struct LowerFinite {
    double rate;
    void operator()(double& v) const {
#if defined(__SSE2__)
        __m128d const m = _mm_max_sd(_mm_set_sd(v), _mm_setzero_pd());
        v = _mm_cvtsd_f64(_mm_sub_sd(m, _mm_mul_sd(_mm_set_sd(rate), m)));
#else
        lowerFreeCell(v, rate);
#endif
    }
    // The n cells p[0 .. n - 1] of a row, two at a time in the vector unit: each lane takes the same
    // maximum, product and difference as one cell above (the packed forms round lane by lane as the
    // scalar ones do). Not where the compiler may fuse the packed product and difference into one
    // rounding (a target with FMA), which the scalar forms never are.
    void run(double* p, int64_t n) const {
        int64_t i = 0;
#if defined(__SSE2__) && !defined(__FMA__)
        __m128d const r = _mm_set1_pd(rate);
        __m128d const zero = _mm_setzero_pd();
        for (; i + 2 <= n; i += 2) {
            __m128d const m = _mm_max_pd(_mm_loadu_pd(p + i), zero);
            _mm_storeu_pd(p + i, _mm_sub_pd(m, _mm_mul_pd(r, m)));
        }
#endif
        for (; i < n; ++i) (*this)(p[i]);
    }
};

// lowerFreeCellFlat as a function object, for any rate.
struct LowerAny {
    double rate;
    void operator()(double& v) const { lowerFreeCellFlat(v, rate); }
    void run(double* p, int64_t n) const {
        for (int64_t i = 0; i < n; ++i) (*this)(p[i]);
    }
};

// The n cells from p on set to `value`, two at a time in the vector unit (std::fill stored one cell per
// step; a recentring clears the written part of the local map).
inline void fillCells(double* p, size_t n, double value) {
    size_t i = 0;
#if defined(__SSE2__)
    __m128d const v = _mm_set1_pd(value);
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_pd(p + i, v);
        _mm_storeu_pd(p + i + 2, v);
        _mm_storeu_pd(p + i + 4, v);
        _mm_storeu_pd(p + i + 6, v);
    }
#endif
    for (; i < n; ++i) p[i] = value;
}

// Lowers the cells of forEachLineCell's line from start to end that lie in the map, each cell with
// `lower`. A line inside the map is walked without a test per cell; one leaving it looks a row's
// storage up once per row. A line forEachLineCell refuses is refused as it refuses it and lowers
// nothing.
template <typename Lower>
void lowerLineCells(GridMap& m, point<int> const& start, point<int> const& end, Lower lower, double rate) {
    int64_t const w = m.width, h = m.height;
    int64_t row_y = std::numeric_limits<int64_t>::min();
    double* row = nullptr;
    // A line between two cells of the map stays in the map (in the box of its ends): it is walked
    // without a test per cell, a row's cells at a time where it runs shallow along x.
    if (m.inMap(start.y, start.x) && m.inMap(end.y, end.x)) {
        forEachLineRunOfRows(
            start, end, m.cells.data(), [lower](double* p, int64_t n) { lower.run(p, n); }, lower);
        return;
    }
    forEachLineCell(start, end, [&](int x, int y) {
        if (y != row_y) {
            row_y = y;
            row = y >= 0 && y < h ? m.cells[static_cast<size_t>(y)].data() : nullptr;
        }
        if (row != nullptr && x >= 0 && x < w) lowerFreeCell(row[x], rate);
        return true;
    });
}

// Seven cells c[0..6] raised to the kernel's row k[0..6] (c = std::max(c, k) each).
inline void raiseKernelRow(double* c, double const* k) {
#if defined(__SSE2__)
    // Two cells at a time: maxpd(k, c) is k where k > c, else c, as std::max(c, k).
    _mm_storeu_pd(c, _mm_max_pd(_mm_loadu_pd(k), _mm_loadu_pd(c)));
    _mm_storeu_pd(c + 2, _mm_max_pd(_mm_loadu_pd(k + 2), _mm_loadu_pd(c + 2)));
    _mm_storeu_pd(c + 4, _mm_max_pd(_mm_loadu_pd(k + 4), _mm_loadu_pd(c + 4)));
    c[6] = std::max(c[6], k[6]);
#else
    for (int j = 0; j < 7; ++j) c[j] = std::max(c[j], k[j]);
#endif
}

}  // namespace

void LaserOdom::UpdateTempMap(Pose const& pose, ScanWithStatic const& scan, int location) {
    GridMap& m = temp_map_;
    if (m.resolution <= 0.0) return;
    auto cellOf = [&m](double x, double y) {
        return point<int>(gridIndex(x, m.origin.x, m.resolution), gridIndex(y, m.origin.y, m.resolution));
    };
    point<int> const pc = cellOf(pose.x, pose.y);
    if (!m.inMap(pc.y, pc.x)) {
        log(common::warn, "Update map failed. Pose is out of map.");
        return;
    }
    scanMatchingCurveMove::BlockMaxima& blocks = temp_map_blocks_;
    if (!blocks.fits(m.height, m.width)) blocks.build(m);
    Pose const mount = params_->laser_install_pose_map[std::to_string(location)];
    Pose const sensor = absoluteSum(pose, mount);
    point<int> const S = cellOf(sensor.x, sensor.y);
    double const cm = std::cos(mount.theta), sm = std::sin(mount.theta);
    Pose const inv(-cm * mount.x - sm * mount.y, sm * mount.x - cm * mount.y, -mount.theta);
    std::vector<point<double>> const local = transformFrame(scan.points, inv);
    double const cs = std::cos(sensor.theta), ss = std::sin(sensor.theta);
    double const thres = params_->static_grid_thres;
    double const rate = params_->change_rate;
    bool const finite_rate = std::isfinite(rate) && rate >= 0.0;
    // The kernel's seven rows (|dy| 0 to 3) as the 7 x 7 cells around a hit take them, laid out once.
    double krow[4][8];
    for (int ady = 0; ady < 4; ++ady) {
        for (int j = 0; j < 7; ++j) krow[ady][j] = kernel_[std::abs(j - 3)][ady];
        krow[ady][7] = 0.0;
    }
    // ktail[a][b]: the largest kernel value at offsets of at least a cells along x and b along y.
    double ktail[4][4];
    for (int a = 3; a >= 0; --a)
        for (int b = 3; b >= 0; --b) {
            double t = kernel_[a][b];
            if (a < 3) t = std::max(t, ktail[a + 1][b]);
            if (b < 3) t = std::max(t, ktail[a][b + 1]);
            ktail[a][b] = t;
        }
    // The cells this scan may write: every ray's lie in the box of its ends, a hit's within 3 cells of it
    // (cut to the map below).
    long row0 = S.y, row1 = S.y, col0 = S.x, col1 = S.x;
    auto widen = [&](point<int> const& c, int by) {
        row0 = std::min(row0, static_cast<long>(c.y) - by);
        row1 = std::max(row1, static_cast<long>(c.y) + by);
        col0 = std::min(col0, static_cast<long>(c.x) - by);
        col1 = std::max(col1, static_cast<long>(c.x) + by);
    };
    // Each ray's cells walked in place (each cell's update stands on its own, so the order is
    // immaterial); a ray too long to walk is reported as gridLineCore reports it and lowers nothing.
    for (size_t i = 0; i < local.size(); ++i) {
        point<double> const& q = local[i];
        double const r = std::hypot(q.x, q.y);
        if (r <= params_->min_map_range || !(r > 0.0)) continue;
        double const f = (std::min(params_->free_map_range, r) - 0.3) / r;
        point<int> const E = cellOf(sensor.x + cs * f * q.x - ss * f * q.y, sensor.y + ss * f * q.x + cs * f * q.y);
        widen(E, 0);
        if (finite_rate)  // the usual case: rates lie in [0, 1]
            lowerLineCells(m, S, E, LowerFinite{rate}, rate);
        else
            lowerLineCells(m, S, E, LowerAny{rate}, rate);
        if (r <= params_->max_map_range && i < scan.static_flags.size() && scan.static_flags[i] > 0) {
            point<int> const H = cellOf(sensor.x + cs * q.x - ss * q.y, sensor.y + ss * q.x + cs * q.y);
            if (!m.inMap(H.y, H.x)) continue;
            double const v = m.cells[H.y][H.x];
            if (!(v <= 0.0 || v >= thres)) continue;
            widen(H, 3);
            // The blocks of the 7 x 7 cells (at most two a side) raised to the largest kernel value at an offset
            // at least as far from the hit as the block's nearest cell of them: each cell becomes the larger of
            // itself, already within its block's value, and its kernel value, which is no larger.
            {
                int const c0 = std::max(H.x - 3, 0), c1 = std::min(H.x + 3, m.width - 1);
                int const r0 = std::max(H.y - 3, 0), r1 = std::min(H.y + 3, m.height - 1);
                int const kB = scanMatchingCurveMove::kBlockCells;
                for (int br = r0 / kB; br <= r1 / kB; ++br) {
                    int const lo_r = std::max(r0, br * kB), hi_r = std::min(r1, br * kB + kB - 1);
                    int const ady = H.y < lo_r ? lo_r - H.y : H.y > hi_r ? H.y - hi_r : 0;
                    for (int bc = c0 / kB; bc <= c1 / kB; ++bc) {
                        int const lo_c = std::max(c0, bc * kB), hi_c = std::min(c1, bc * kB + kB - 1);
                        int const adx = H.x < lo_c ? lo_c - H.x : H.x > hi_c ? H.x - hi_c : 0;
                        blocks.raise(lo_r, lo_c, ktail[adx][ady]);
                    }
                }
            }
            // The 7 x 7 cells around the hit, each raised to the kernel.
            if (H.x >= 3 && H.x + 3 < m.width && H.y >= 3 && H.y + 3 < m.height) {
                // All of them in the map: the seven rows against the kernel's rows, with no test per
                // cell.
                std::vector<double>* const rows = m.cells.data() + (H.y - 3);
                for (int j = 0; j < 7; ++j) raiseKernelRow(rows[j].data() + (H.x - 3), krow[j < 3 ? 3 - j : j - 3]);
                continue;
            }
            for (int dy = -3; dy <= 3; ++dy) {
                int const row = H.y + dy;
                if (row < 0 || row >= m.height) continue;
                double* cells = m.cells[static_cast<size_t>(row)].data();
                int const ady = std::abs(dy);
                for (int dx = -3; dx <= 3; ++dx) {
                    int const col = H.x + dx;
                    if (col < 0 || col >= m.width) continue;
                    cells[col] = std::max(cells[col], kernel_[std::abs(dx)][ady]);
                }
            }
        }
    }
    WrittenCells& w = temp_map_written_;
    row0 = std::max(row0, 0L);
    row1 = std::min(row1, static_cast<long>(m.height) - 1);
    col0 = std::max(col0, 0L);
    col1 = std::min(col1, static_cast<long>(m.width) - 1);
    if (row0 <= row1 && col0 <= col1) {
        w.row0 = std::min(w.row0, static_cast<int>(row0));
        w.row1 = std::max(w.row1, static_cast<int>(row1));
        w.col0 = std::min(w.col0, static_cast<int>(col0));
        w.col1 = std::max(w.col1, static_cast<int>(col1));
    }
    ++map_frame_cnt_;
}

namespace {

// Every cell of the map's rows row0..row1, columns col0..col1 (cut to each row) set to unknown.
void clearCells(GridMap& m, int row0, int row1, int col0, int col1) {
    row0 = std::max(row0, 0);
    row1 = std::min(row1, static_cast<int>(m.cells.size()) - 1);
    col0 = std::max(col0, 0);
    for (int r = row0; r <= row1; ++r) {
        std::vector<double>& row = m.cells[static_cast<size_t>(r)];
        int const last = std::min(col1, static_cast<int>(row.size()) - 1);
        if (col0 <= last) fillCells(row.data() + col0, static_cast<size_t>(last - col0 + 1), -1.0);
    }
}

}  // namespace

bool LaserOdom::ClearTempMap(Pose const& pose) {
    GridMap& m = temp_map_;
    double const size = params_->local_map_size;
    constexpr double kResolution = 0.05;
    // The geometry initMap gives this size, the map already has: its written cells set back, the rest are
    // unknown still.
    bool same = size > 0.0 && m.width > 0 && m.width == m.height && m.resolution == kResolution &&
                std::trunc(size / kResolution) == static_cast<double>(m.width) &&
                m.cells.size() == static_cast<size_t>(m.height);
    for (size_t r = 0; same && r < m.cells.size(); ++r) same = m.cells[r].size() == static_cast<size_t>(m.width);
    if (!same) {
        temp_map_written_ = WrittenCells();
        bool const made = initMap(m, pose, size, kResolution);
        ClearTempMapBlocks();
        return made;
    }
    ClearWrittenCells();
    m.origin = point<double>(pose.x - size / 2, pose.y - size / 2);
    return true;
}

void LaserOdom::ClearWrittenCells() {
    WrittenCells const& w = temp_map_written_;
    if (w.row0 <= w.row1) clearCells(temp_map_, w.row0, w.row1, w.col0, w.col1);
    temp_map_written_ = WrittenCells();
    ClearTempMapBlocks();
}

void LaserOdom::ClearTempMapBlocks() {
    if (temp_map_blocks_.fits(temp_map_.height, temp_map_.width))
        temp_map_blocks_.reset(temp_map_.height, temp_map_.width);
    else
        temp_map_blocks_.build(temp_map_);
}

void LaserOdom::ResetTempMap(Pose const& pose) {
    map_frame_cnt_ = 0;
    temp_map_.origin = point<double>(pose.x - params_->local_map_size / 2, pose.y - params_->local_map_size / 2);
    ClearWrittenCells();  // every cell unknown, the geometry kept
    int const n = params_->initial_local_map_frame_cnt;
    if (n <= 0 || !frame_scans_ || frame_scans_->empty()) return;
    int used = 0;
    for (size_t k = frame_scans_->size(); k-- > 0 && used < n; ++used) {
        Pose const fp = (*frame_poses_)[k];
        for (auto const& s : (*frame_scans_)[k]) UpdateTempMap(fp, s, s.location);
    }
}

bool LaserOdom::FarFromMapCentre(Pose const& pose) const {
    Pose const m = absoluteDifference(pose, map_center_);
    return std::hypot(m.x, m.y) >= params_->update_local_map_dist;
}

void LaserOdom::InsertFrame(MergeScan const& cloud, Pose const& pose, std::vector<ScanWithStatic> const& scans) {
    // The recentring that UpdateLaserPoints does, on distance or on the frame count (a pose on the map
    // has every scan drawn and counted, one count each). Drawn or not, the old cells are all cleared
    // then; a pose off the map is drawn as before, so that its warning is logged as before.
    bool const on_map =
        temp_map_.resolution > 0.0 && temp_map_.inMap(gridIndex(pose.y, temp_map_.origin.y, temp_map_.resolution),
                                                      gridIndex(pose.x, temp_map_.origin.x, temp_map_.resolution));
    bool const recentres =
        FarFromMapCentre(pose) ||
        (on_map && static_cast<int64_t>(map_frame_cnt_) + static_cast<int64_t>(scans.size()) >= max_map_frame_cnt_);
    if (recentres && on_map)
        map_frame_cnt_ += static_cast<int>(scans.size());  // as each drawing counts itself (the reset log)
    else
        for (auto const& s : scans) UpdateTempMap(pose, s, s.location);
    UpdateLaserPoints(cloud, pose, scans);
}

void LaserOdom::UpdateLaserPoints(MergeScan const& scan, Pose const& pose, std::vector<ScanWithStatic> const& scans) {
    if (!frame_scans_) frame_scans_ = std::make_unique<std::deque<std::vector<ScanWithStatic>>>();
    if (!frame_poses_) frame_poses_ = std::make_unique<std::deque<Pose>>();
    size_t const cap = static_cast<size_t>(frameBufferSize());
    frame_scans_->push_back(scans);
    frame_poses_->push_back(pose);
    while (frame_scans_->size() > cap) frame_scans_->pop_front();
    while (frame_poses_->size() > cap) frame_poses_->pop_front();
    UpdateICPpoints(scan.icp_points, scan.icp_normals, pose);
    if (!FarFromMapCentre(pose) && map_frame_cnt_ < max_map_frame_cnt_) return;
    Pose const m = absoluteDifference(pose, map_center_);
    double const d = std::hypot(m.x, m.y);
    int const c = map_frame_cnt_;
    map_center_ = pose;
    auto const t0 = Clock::now();
    ResetTempMap(pose);
    std::ostringstream os;
    os << "reset map, take: " << static_cast<long>(msSince(t0)) << " move " << d << " " << m.theta * kRadToDeg
       << " frame cnt " << c;
    log(common::info, os.str());
}

LaserOdom::CloudChunk LaserOdom::boxOfPoints(std::vector<point<double>> const& points) {
    CloudChunk c;
    c.count = points.size();
    if (points.empty()) return c;
    Range2D& r = c.box;
    r.xmin = r.xmax = points.front().x;
    r.ymin = r.ymax = points.front().y;
    for (auto const& p : points) {
        r.xmin = std::min(r.xmin, p.x);
        r.xmax = std::max(r.xmax, p.x);
        r.ymin = std::min(r.ymin, p.y);
        r.ymax = std::max(r.ymax, p.y);
        c.finite = c.finite && std::isfinite(p.x) && std::isfinite(p.y);
    }
    return c;
}

void LaserOdom::UpdateICPpoints(std::vector<point<double>> const& points, std::vector<point<double>> const& normals,
                                Pose const& pose) {
    int const n = frameBufferSize();
    if (static_cast<int>(cloud_slot_counts_.size()) != n) cloud_slot_counts_.resize(static_cast<size_t>(n), 0);
    int const s = cloud_slot_ % n;
    cloud_slot_ = s + 1;
    int const old = cloud_slot_counts_[s];
    cloud_slot_counts_[s] = static_cast<int>(points.size());
    if (!points.empty()) {
        std::vector<point<double>> const w = transformFrame(points, pose);
        cloud_points_.insert(cloud_points_.end(), w.begin(), w.end());
        cloud_chunks_.push_back(boxOfPoints(w));
        double const c = std::cos(pose.theta), sn = std::sin(pose.theta);
        size_t const at = cloud_normals_.size();
        cloud_normals_.resize(at + points.size());  // written in place below
        point<double>* const turned = cloud_normals_.data() + at;
        for (size_t i = 0; i < points.size(); ++i) {
            point<double> const nm = i < normals.size() ? normals[i] : point<double>();
            turned[i] = point<double>(c * nm.x - sn * nm.y, sn * nm.x + c * nm.y);
        }
    }
    if (old > 0) {
        size_t const k = std::min(static_cast<size_t>(old), cloud_points_.size());
        cloud_points_.erase(cloud_points_.begin(), cloud_points_.begin() + static_cast<long>(k));
        size_t const kn = std::min(static_cast<size_t>(old), cloud_normals_.size());
        cloud_normals_.erase(cloud_normals_.begin(), cloud_normals_.begin() + static_cast<long>(kn));
        // The boxes of the frames dropped (a frame dropped in part leaves boxes that no longer fit).
        size_t left = k;
        while (left > 0 && !cloud_chunks_.empty() && cloud_chunks_.front().count <= left) {
            left -= cloud_chunks_.front().count;
            cloud_chunks_.pop_front();
        }
        if (left > 0) cloud_chunks_.clear();
    }
    if (cloud_points_.empty()) {
        cloud_range_ = Range2D();
        cloud_chunks_.clear();
        return;
    }
    // The box of the whole cloud is the box of the frames' boxes, taken oldest first: std::min and
    // std::max keep the first of equal values, as the walk over the points in their order does.
    size_t total = 0;
    bool finite = true;
    for (auto const& c : cloud_chunks_) {
        total += c.count;
        finite = finite && c.finite;
    }
    if (total == cloud_points_.size() && finite) {
        Range2D r = cloud_chunks_.front().box;
        for (auto const& c : cloud_chunks_) {
            r.xmin = std::min(r.xmin, c.box.xmin);
            r.xmax = std::max(r.xmax, c.box.xmax);
            r.ymin = std::min(r.ymin, c.box.ymin);
            r.ymax = std::max(r.ymax, c.box.ymax);
        }
        cloud_range_ = r;
        return;
    }
    CloudChunk const all = boxOfPoints(cloud_points_);
    cloud_range_ = all.box;
    cloud_chunks_.assign(1, all);
}

std::vector<point<double>> LaserOdom::DownSampleWithRange2D(std::vector<point<double>>& normals_out,
                                                            std::vector<point<double>> const& points) {
    normals_out.clear();
    Range2D box(-0.1, 0.1, -0.1, 0.1);
    if (!points.empty()) {
        box = boxOfPoints(points).box;
        box.xmin -= 0.1;
        box.xmax += 0.1;
        box.ymin -= 0.1;
        box.ymax += 0.1;
    }
    Range2D s;
    s.xmin = std::max(box.xmin, cloud_range_.xmin);
    s.xmax = std::min(box.xmax, cloud_range_.xmax);
    s.ymin = std::max(box.ymin, cloud_range_.ymin);
    s.ymax = std::min(box.ymax, cloud_range_.ymax);
    if (s.xmin > s.xmax || s.ymin > s.ymax) {
        std::ostringstream os;
        os << "ICP points sampling error, Range2D: " << s.xmax << " " << s.xmin << " " << s.ymax << " " << s.ymin;
        log(common::error, os.str());
        normals_out = cloud_normals_;
        return cloud_points_;
    }
    int const rows = static_cast<int>((s.ymax - s.ymin) / 0.05 + 1);
    int const cols = static_cast<int>((s.xmax - s.xmin) / 0.05 + 1);
    // The cells near a scan point, one bit each (a cloud point takes a marked cell and unmarks it).
    size_t const cells = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    std::vector<uint64_t> marked((cells + 63) / 64, 0);
    auto bitOf = [](size_t at) { return uint64_t{1} << (at & 63); };
    int const w = std::max(params_->cloud_select_cnt, 0);
    for (auto const& p : points) {
        long const r0 = roundToLong((p.y - s.ymin) / 0.05);
        long const c0 = roundToLong((p.x - s.xmin) / 0.05);
        // The (2w + 1)^2 cells around (r0, c0) that lie in the grid; a point whose square misses the
        // grid (its indices may be LONG_MIN) marks nothing.
        if (r0 < -w || r0 >= rows + static_cast<long>(w) || c0 < -w || c0 >= cols + static_cast<long>(w)) continue;
        long const r_lo = std::max(r0 - w, 0L), r_hi = std::min(r0 + w, static_cast<long>(rows) - 1);
        long const c_lo = std::max(c0 - w, 0L), c_hi = std::min(c0 + w, static_cast<long>(cols) - 1);
        if (r_lo > r_hi || c_lo > c_hi) continue;
        // A row's run of c_hi - c_lo + 1 cells (at most 2w + 1) as one mask, split where it crosses a
        // word.
        int const n = static_cast<int>(c_hi - c_lo + 1);
        uint64_t const run = n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
        for (long r = r_lo; r <= r_hi; ++r) {
            if (n >= 64) {
                for (long c = c_lo; c <= c_hi; ++c) {
                    size_t const at = static_cast<size_t>(r) * cols + c;
                    marked[at >> 6] |= bitOf(at);
                }
                continue;
            }
            size_t const at = static_cast<size_t>(r) * cols + c_lo;
            int const shift = static_cast<int>(at & 63);
            marked[at >> 6] |= run << shift;
            if (shift + n > 64) marked[(at >> 6) + 1] |= run >> (64 - shift);
        }
    }
    std::vector<point<double>> result;
    result.reserve(5000);
    size_t const step = static_cast<size_t>(std::max(params_->cloud_select_step, 1));
    double const thres = 0.11;
    // Room for every cloud point walked, in both lists, written in place and cut to the points taken.
    size_t const most = (cloud_points_.size() + step - 1) / step;
    result.resize(most);
    normals_out.resize(most);
    point<double>* const taken = result.data();
    point<double>* const taken_normals = normals_out.data();
    size_t count = 0;
    for (size_t i = 0; i < cloud_points_.size(); i += step) {
        point<double> const& p = cloud_points_[i];
        double const qy = (p.y - s.ymin) / 0.05, qx = (p.x - s.xmin) / 0.05;
        // Most of the cloud lies off the scan's box: a quotient at or below -0.5 rounds below 0, one at
        // or above rows - 0.5 (cols - 0.5) to rows (cols) or more, so these are dropped before rounding
        // (a quotient that is not a number passes here and is dropped below, as before).
        if (qy <= -0.5 || qy >= rows - 0.5 || qx <= -0.5 || qx >= cols - 0.5) continue;
        long const r = roundToLong(qy);
        long const c = roundToLong(qx);
        if (r < 0 || r >= rows || c < 0 || c >= cols) continue;
        size_t const at = static_cast<size_t>(r) * cols + c;
        if (!(marked[at >> 6] & bitOf(at))) continue;
        if (dynamicPoint(p, temp_map_, thres)) continue;
        taken[count] = p;
        taken_normals[count] = i < cloud_normals_.size() ? cloud_normals_[i] : point<double>();
        ++count;
        marked[at >> 6] &= ~bitOf(at);
    }
    result.resize(count);
    normals_out.resize(count);
    return result;
}

std::vector<point<double>> LaserOdom::GetMergedScan(int n) const {
    std::vector<point<double>> list;
    if (frame_scans_ && frame_poses_) {
        size_t most = 0;  // every point of the newest n frames
        int counted = 0;
        for (size_t k = frame_scans_->size(); k-- > 0 && counted < n; ++counted)
            for (auto const& scan : (*frame_scans_)[k]) most += scan.points.size();
        // Written in place into room for all of them, then cut to the points kept.
        list.resize(most);
        point<double>* const kept = list.data();
        size_t count = 0;
        int used = 0;
        for (size_t k = frame_scans_->size(); k-- > 0 && used < n; ++used) {
            Pose const fp = (*frame_poses_)[k];
            Pose const rel = absoluteDifference(fp, cur_pose_);
            if (std::hypot(rel.x, rel.y) > params_->merge_dist) continue;
            double const c = std::cos(fp.theta), s = std::sin(fp.theta);
            double const rc = std::cos(rel.theta), rs = std::sin(rel.theta);
            for (auto const& scan : (*frame_scans_)[k])
                for (auto const& p : scan.points) {
                    point<double> const w(fp.x + c * p.x - s * p.y, fp.y + s * p.x + c * p.y);
                    if (dynamicPoint(w, temp_map_, params_->static_grid_thres)) continue;
                    kept[count++] = point<double>(rel.x + rc * p.x - rs * p.y, rel.y + rs * p.x + rc * p.y);
                }
        }
        list.resize(count);
    }
    return uniformDownsampleSimple(list, 0.05);
}

std::vector<point<double>> LaserOdom::FilterDynamicPoints(Pose const& pose, std::vector<point<double>> const& points,
                                                          std::vector<point<double>> const& normals,
                                                          std::vector<point<double>>& normals_out,
                                                          std::vector<int>* kept) const {
    // The lists sized for every point, written in place and cut to the points kept.
    size_t const n = points.size();
    std::vector<point<double>> out(n);
    normals_out.assign(n, point<double>());
    if (kept != nullptr) kept->assign(n, 0);
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        point<double> const w(pose.x + c * points[i].x - s * points[i].y, pose.y + s * points[i].x + c * points[i].y);
        if (dynamicPoint(w, temp_map_, params_->static_grid_thres)) continue;
        out[count] = points[i];
        normals_out[count] = i < normals.size() ? normals[i] : point<double>();
        if (kept != nullptr) (*kept)[count] = static_cast<int>(i);
        ++count;
    }
    out.resize(count);
    normals_out.resize(count);
    if (kept != nullptr) kept->resize(count);
    return out;
}

YQ_ALGO_FILTER_END
