// The vector field histogram: grid shift, counting, polar folding and the valley rule.
#include "nav/vfh.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "basic/logger.h"
#include "nav/base/modular.h"

namespace yqind_libs {

// Keeps a grid of obstacle counts aligned with the robot and picks a heading from it. process()
// shifts the old counts to the current pose, adds the new points on top, folds the grid into
// sector values and reads the direction from those. Grid and sector values are shared member
// state, so each step relies on the one before it, and counts persist between calls. The poses are
// only read.
VFH::VFH() { initDataStructure(); }

VFH::~VFH() = default;

void VFH::initDataStructure() {
    // Negative sizes become 0, since the cast to size_t would turn them into a huge allocation.
    m_hist.m_sector_values.assign(static_cast<size_t>(std::max(0, m_hist.m_sector_num)), 0);
    int const n = std::max(0, m_grid_size);
    m_grid.assign(static_cast<size_t>(n), std::vector<uint8_t>(static_cast<size_t>(n), 0));
}

void VFH::getActiveGrid() {
    if (m_cell_size <= 0) return;
    double const th = m_last_pose.theta;
    double const dx = m_cur_pose.x - m_last_pose.x, dy = m_cur_pose.y - m_last_pose.y;
    // Turns the world displacement into the last pose's frame: at theta 90 degrees a move of 1
    // along y gives u = 1, v = 0.
    double const u = std::cos(th) * dx + std::sin(th) * dy;
    double const v = std::cos(th) * dy - std::sin(th) * dx;
    double const di_d = std::trunc(u / m_cell_size), dj_d = std::trunc(v / m_cell_size);
    int const n = static_cast<int>(m_grid.size());
    if (di_d == 0 && dj_d == 0) return;
    // Filled apart from m_grid, as shifting in place would overwrite cells still to be read. A NaN
    // move fails the range test and leaves it empty.
    std::vector<std::vector<uint8_t>> shifted(m_grid.size(), std::vector<uint8_t>(m_grid.size(), 0));
    // A move of a grid or more leaves nothing (and keeps the index sums in range).
    if (std::fabs(di_d) < n && std::fabs(dj_d) < n) {
        int const di = static_cast<int>(di_d), dj = static_cast<int>(dj_d);
        for (int r = 0; r < n; ++r) {
            int const orow = r + di;
            if (orow < 0 || orow >= n) continue;
            for (int c = 0; c < n; ++c) {
                int const ocol = c + dj;
                if (ocol >= 0 && ocol < n) shifted[r][c] = m_grid[orow][ocol];
            }
        }
    }
    m_grid.swap(shifted);
}

void VFH::updateHistogramGrid(PointList const& points) {
    if (m_cell_size <= 0) return;
    int const n = static_cast<int>(m_grid.size());
    double const h = m_grid_size / 2;
    for (auto const& p : points) {
        // With 120 cells of size 50, x = 100 gives 2 + 60 + 1 = 63. The index stays a double until
        // checked, because casting an out-of-range value is undefined.
        double const fi = std::trunc(p.x / m_cell_size + h + 1), fj = std::trunc(p.y / m_cell_size + h + 1);
        if (!(fi >= 0 && fi < n && fj >= 0 && fj < n)) continue;  // also drops NaN
        uint8_t& cell = m_grid[static_cast<size_t>(fi)][static_cast<size_t>(fj)];
        if (cell < UINT8_MAX) ++cell;  // saturate rather than wrap back to an empty cell
    }
}

void VFH::updatePolarHistogram() {
    auto& values = m_hist.m_sector_values;
    // The grid already holds the accumulated counts, so adding to old sums would count them twice.
    std::fill(values.begin(), values.end(), 0);
    int const n = static_cast<int>(m_grid.size());
    int const h = m_grid_size / 2;
    int const sectors = static_cast<int>(values.size());
    if (sectors == 0 || !(m_hist.m_sector_width > 0)) return;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double const c = m_grid[i][j];
            if (c == 0) continue;  // adds nothing
            double const x = i - h - 1, y = j - h - 1;
            double phi = std::atan2(y, x) * (180.0 / M_PI);
            if (phi < 0) phi += 360.0;
            // A cell on a sector boundary (90 degrees, 45 degrees) belongs to the sector starting there,
            // whatever the last bit of the conversion says.
            int k = static_cast<int>(std::floor(phi / m_hist.m_sector_width + 1e-9));
            if (k >= sectors) k = sectors - 1;
            double const d = std::sqrt(x * x + y * y);
            // With a = 10, b = 1, distance 3 and count 2 this is 7 * 4 = 28; beyond distance a / b
            // it turns negative and lowers the sum.
            double const m = (m_hist.m_magnitude_a - m_hist.m_magnitude_b * d) * c * c;
            double const sum = std::trunc(values[k] + m);
            values[k] = sum >= INT_MAX ? INT_MAX : sum <= INT_MIN ? INT_MIN : static_cast<int32_t>(sum);
        }
    }
}

int VFH::calculateDirection(PolarHist const& hist, int target) const {
    int const n = static_cast<int>(hist.m_sector_values.size());
    int const width = static_cast<int>(hist.m_sector_width);
    if (width <= 0) return -width;
    int const t = target / width;
    int best = -1, best_dist = INT_MAX;
    for (int k = 0; k < n; ++k) {
        // The comparison is strict: at threshold 0 a sector of value 0 is not free.
        if (!(hist.m_sector_values[k] < hist.m_free_threshold)) continue;
        int const d = modular_dist(k, t, n);
        if (d < best_dist) {
            best = k;
            best_dist = d;
        }
    }
    return best * width;
}

double VFH::process(PointList const& points, double target) {
    if (m_cell_size <= 0) {
        coutWarn("VFH", "cell size " + std::to_string(m_cell_size) + " is not above 0: no free direction");
        return -m_hist.m_sector_width;
    }
    getActiveGrid();
    updateHistogramGrid(points);
    updatePolarHistogram();
    double const tt = std::trunc(target);
    // NaN and huge targets become 0, as they have no valid int conversion.
    int const t = std::fabs(tt) < 1e9 ? static_cast<int>(tt) : 0;
    return calculateDirection(m_hist, t);
}

}  // namespace yqind_libs
