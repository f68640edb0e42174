/*
 * Turns one set of lidar scans into a frame by running one pre-processor over the scans in turn,
 * taking its results out after each run, then merging and judging them jointly. Both merges make
 * two passes: the first finds the extent and the point count, the second offers the points in list
 * order to a FirstComeCells grid laid over that extent. The extent must be complete before the
 * grid is built, since origin and size are given to its constructor.
 */
#include "algo/localization/utils_multi_laser.h"

#include <pthread.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <sstream>

#include "algo/foundation/first_come_cells.h"
#include "algo/foundation/points_filter.h"
#include "algo/localization/utils_slam.h"

YQ_ALGO_BEGIN

namespace {

struct Bounds {
    double lx, ly, gx, gy;
    void add(point<double> const& p) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;  // takes no cell; must not widen the grid
        lx = std::min(lx, p.x);
        ly = std::min(ly, p.y);
        gx = std::max(gx, p.x);
        gy = std::max(gy, p.y);
    }
    // An empty list counts as the origin, so a lidar without points still stretches the grid to
    // (0, 0).
    void addList(std::vector<point<double>> const& pts) {
        if (pts.empty()) {
            add(point<double>(0.0, 0.0));
            return;
        }
        for (auto const& p : pts) add(p);
    }
};

// The one value the threads share, hence atomic; the other two are per thread and need no lock.
std::atomic<uint8_t> g_thread_numbers{0};
thread_local uint8_t t_thread_number = 0;
thread_local uint64_t t_calls = 0;

}  // namespace

LaserPreProcessFrame ProcessMultiLaser(LaserPreProcess* pre, bool& ok,
                                       std::shared_ptr<MultiLaserItem> const& set,
                                       orientedpoint<double, double> const& pose, RobotState const& state,
                                       bool use_map) {
    LaserPreProcessFrame frame;
    if (pre == nullptr || !set) {
        ok = false;
        return frame;
    }
    std::vector<LaserItem> const& items = set->lasers;
    pre->laser_num_ = static_cast<int>(items.size());
    std::vector<LaserSegment> all_segs;
    frame.icp_scans.reserve(items.size());
    frame.scans_with_static.reserve(items.size());
    frame.seg_scans.reserve(items.size());
    for (auto const& item : items) {
        // A dense scan is thinned first; others are prepared as they are.
        std::vector<point<double>> thinned;
        if (item.scan.size() > 2000) thinned = VoxelFilterUniform(item.scan, 0.02f);
        // thinned is empty for a scan of up to 2000 points, so this test must keep the same limit
        // as the one above, or an empty scan would go in.
        pre->SetData(item.scan.size() > 2000 ? thinned : item.scan, pose, use_map);
        frame.icp_scans.push_back(IcpScan{item.location, item.timestamp, pre->normal_points_, pre->normals_});
        frame.scans_with_static.push_back(
            ScanWithStatic{item.location, item.timestamp, pre->points_, pre->static_flags_});
        frame.seg_scans.push_back(SegScan{item.location, item.timestamp, pre->seg_points_, pre->segs_});
        all_segs.insert(all_segs.end(), pre->segs_.begin(), pre->segs_.end());
    }
    MergeMultiScan(frame.merge_scan.icp_points, frame.merge_scan.icp_normals, frame.icp_scans, 0.05);
    frame.merge_scan.points = MergeMultiScan(frame.scans_with_static, 0.05);
    std::vector<double> means;
    int total = 0;
    // Segments of all lidars are judged together: two lidars that each see one wall direction can
    // still make a varied scene.
    frame.variety = scanVarietySegs(all_segs, means, total, 10.0);
    frame.timestamp = set->timestamp;
    frame.id = make_unique_id();
    frame.laser_items = items;
    frame.robot_state = state;
    ok = true;
    return frame;
}

void MergeMultiScan(std::vector<point<double>>& points, std::vector<point<double>>& normals,
                    std::vector<IcpScan> const& scans, double res) {
    Bounds b{99999.0, 99999.0, -99999.0, -99999.0};
    size_t count = 0;
    for (auto const& s : scans) {
        b.addList(s.points);
        count += s.points.size();
    }
    if (count <= 1) {
        std::vector<point<double>>().swap(points);
        std::vector<point<double>>().swap(normals);
        return;
    }
    points.clear();
    normals.clear();
    FirstComeCells grid(b.lx, b.ly, res, std::round((b.gx - b.lx) / res + 1.0), std::round((b.gy - b.ly) / res + 1.0));
    for (auto const& s : scans) {
        for (size_t i = 0; i < s.points.size(); ++i) {
            if (!grid.take(s.points[i])) continue;
            points.push_back(s.points[i]);
            // A missing normal becomes a default point, so normals[i] still belongs to points[i].
            normals.push_back(i < s.normals.size() ? s.normals[i] : point<double>());
        }
    }
}

std::vector<point<double>> MergeMultiScan(std::vector<ScanWithStatic> const& scans, double res) {
    // The greatest coordinates start at the smallest positive double, so they are never negative.
    Bounds b{DBL_MAX, DBL_MAX, 2.2250738585072014e-308, 2.2250738585072014e-308};
    size_t count = 0;
    for (auto const& s : scans) {
        b.addList(s.points);
        count += s.points.size();
    }
    std::vector<point<double>> out;
    if (count <= 1) return out;
    // With x from -3 to -1 the greatest x stays near 0, so at res 0.05 the grid gets 3 / 0.05 + 1
    // = 61 columns, not 41.
    FirstComeCells grid(b.lx, b.ly, res, (b.gx - b.lx) / res + 1.0, (b.gy - b.ly) / res + 1.0);
    out.reserve(count);
    for (auto const& s : scans) {
        for (auto const& p : s.points) {
            if (grid.take(p)) out.push_back(p);
        }
    }
    return out;
}

// A call count of 2 and thread number 3 give (2 << 17) + (3 << 8) + 1 = 262913. Clearing bit 63
// keeps the value non-negative as a signed number; setting bit 0 keeps it from being 0.
uint64_t mist() {
    if (t_thread_number == 0) t_thread_number = g_thread_numbers.fetch_add(1);
    uint64_t const c = t_calls++;
    uint64_t v = (c << 17) | (static_cast<uint64_t>(t_thread_number) << 8);
    v &= ~(uint64_t{1} << 63);
    return v | 1u;
}

std::string make_unique_id() {
    std::ostringstream s;
    s << static_cast<unsigned long>(pthread_self()) << ":" << mist();
    return s.str();
}

YQ_ALGO_END
