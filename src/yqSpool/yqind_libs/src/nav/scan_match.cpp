// Brute-force scan matching on a probability grid: levels, candidate grid and scoring.
#include "nav/scan_match.h"

#include <cmath>
#include <iostream>
#include <utility>

#include "loc/observe_model_segs.h"
#include "nav/scan_points_filter.h"

namespace yqind_libs {

namespace {

// Finds the pose at which a scan fits best by scoring a regular grid of offsets around a reference
// pose. `processScanMatching` stores the inputs and derives one level of steps and ranges from the
// window; `scanMatching` runs `bruteForceSearch` for each level it is given. A search is centred
// on `m_offset` and moves it to its best candidate, so a following level refines the one before.
// Scores come from the grid map or, with `m_use_segs`, from the segment observer, and `getResult`
// returns what the last search left.
constexpr double kScanMatchDeg = 3.14159265358979323846 / 180.0;
constexpr double kScanMatchMinScore = 0.1;    // a candidate must score above this
constexpr double kScanMatchMinStepXY = 0.01;  // m
constexpr double kScanMatchMinStepAngle = 0.5 * kScanMatchDeg;
constexpr double kScanMatchCountTolerance = 1e-6;  // of a step: 2 * range / step computed as 7.9999999 is 8

double scanMatchWrap(double a) { return std::atan2(std::sin(a), std::cos(a)); }

}  // namespace

// Counts candidates from -range upward, both ends included: step 0.1 and range 0.4 give 9, range 0
// gives the centre alone. Step 0.3 and range 0.5 give 4 (-0.5, -0.2, 0.1, 0.4), missing both
// centre and upper end. A count of 0 leaves the search without candidates, hence a score of 0.
int scanMatchAxisCount(double step, double range) {
    step = std::fabs(step);
    if (!std::isfinite(step) || !std::isfinite(range) || step <= 0.0 || range < 0.0) return 0;
    double const steps = std::floor(2.0 * range / step + kScanMatchCountTolerance);
    // A range of a million steps is no search anybody meant; refuse it rather than loop for hours.
    if (steps > 1e6) return 0;
    return static_cast<int>(steps) + 1;
}

// A level is step and range for x, y and angle, in metres and radians. The coarse level has 17 * 9
// * 41 = 6273 candidates and the fine one 9 * 9 * 13 = 1053; the fine ranges span at least half a
// coarse step, so the gaps between coarse candidates are covered.
scanMatch::scanMatch()
    : m_match_params{{0.1, 0.8, 0.1, 0.4, 3.0 * kScanMatchDeg, 60.0 * kScanMatchDeg},
                     {0.025, 0.1, 0.015, 0.06, 0.5 * kScanMatchDeg, 3.0 * kScanMatchDeg}} {}

scanMatch::~scanMatch() = default;

// The map is kept by pointer and must outlive the search.
bool scanMatch::processScanMatching(GridMapProb* map, PointList const& scan, OrientedPoint const& ref_pose,
                                    OrientedPoint const& window, bool use_segs, double filter_switch) {
    m_map = map;
    m_use_segs = use_segs;
    if (filter_switch > 0.0)
        m_scan = isolatedPointsFilter(scan, 0, 0.0, 0.5 * kScanMatchDeg);
    else
        m_scan = scan;
    m_ref_pose = ref_pose;
    m_offset = window;
    double const wx = std::fabs(window.x), wy = std::fabs(window.y), wt = std::fabs(window.theta);
    // A quarter of the range as step gives 9 candidates per axis, 729 poses in all, unless the
    // minimum step is larger: a window of 0.02 m gets step 0.01 and 5 candidates.
    m_last_levels = {{wx / 4.0, wx, wy / 4.0, wy, wt / 4.0, wt}};
    m_score = scanMatching(m_last_levels);
    return m_score >= kScanMatchMinScore;
}

// After a failed search the score is 0 while pose and offset may be left from before, so the score
// has to be checked first.
OrientedPoint scanMatch::getResult(double& score, OrientedPoint& offset) const {
    score = m_score;
    offset = m_offset;
    return m_result_pose;
}

// The last level's score is the answer, and a failed level does not end the loop. A malformed
// level returns 0 at once, but offsets moved by earlier levels stay.
double scanMatch::scanMatching(std::vector<std::vector<double>> const& levels) {
    double score = 0.0;
    for (auto const& l : levels) {
        if (l.size() != 6) return 0.0;
        score = bruteForceSearch(l[0], l[1], l[2], l[3], l[4], l[5]);
    }
    return score;
}

// Needs a map and a non-empty scan, both checked by `bruteForceSearch`. Points off the map add 0
// but still count in the mean, so a pose cannot gain by pushing points outside: cells 255, 255 and
// 51 plus one point outside give 2.2 / 4 = 0.55.
double scanMatch::gridScore(OrientedPoint const& pose, double c, double s) const {
    GridMapProb const& map = *m_map;
    double sum = 0.0;
    for (auto const& p : m_scan) {
        double const wx = pose.x + c * p.x - s * p.y;
        double const wy = pose.y + s * p.x + c * p.y;
        int const col = nearestCell(wx, map.originX, map.resolution);
        int const row = nearestCell(wy, map.originY, map.resolution);
        if (!cellInside(col, row, map.width, map.height)) continue;
        // The cell count may disagree with the header in a map built by hand: read only what is there.
        if (static_cast<size_t>(row) >= map.cells.size() || static_cast<size_t>(col) >= map.cells[row].size()) continue;
        uint8_t const v = map.cells[row][col];
        if (v > 0) sum += v / 255.0;
    }
    return sum / static_cast<double>(m_scan.size());
}

double scanMatch::bruteForceSearch(double x_step, double x_range, double y_step, double y_range, double angle_step,
                                   double angle_range) {
    // The lower bounds limit the number of candidates, and fmax also replaces a step that is not a
    // number by the minimum.
    x_step = std::fmax(std::fabs(x_step), kScanMatchMinStepXY);
    y_step = std::fmax(std::fabs(y_step), kScanMatchMinStepXY);
    angle_step = std::fmax(std::fabs(angle_step), kScanMatchMinStepAngle);
    if (m_use_segs) {
        if (!m_segs_observer) return 0.0;
        m_segs_observer->setLaserScan(m_scan);
    } else if (!m_map) {
        return 0.0;
    }
    // An empty scan has no mean score: no candidate can be taken.
    if (m_scan.empty()) return 0.0;

    int const nx = scanMatchAxisCount(x_step, x_range);
    int const ny = scanMatchAxisCount(y_step, y_range);
    int const nt = scanMatchAxisCount(angle_step, angle_range);

    // Starting at the threshold rejects weak candidates without a further test. On equal scores
    // the first one stays, as the comparison below is strict.
    double best = kScanMatchMinScore;
    bool found = false;
    OrientedPoint best_pose, best_offset;
    double const c0 = std::cos(m_ref_pose.theta), s0 = std::sin(m_ref_pose.theta);
    for (int ix = 0; ix < nx; ++ix) {
        double const cx = m_offset.x + (-x_range + ix * x_step);
        for (int iy = 0; iy < ny; ++iy) {
            double const cy = m_offset.y + (-y_range + iy * y_step);
            // Offsets are in the reference pose's frame: at a heading of 90 degrees an offset of
            // 0.2 in x moves the candidate 0.2 along the map's y.
            double const x = m_ref_pose.x + c0 * cx - s0 * cy;
            double const y = m_ref_pose.y + s0 * cx + c0 * cy;
            for (int it = 0; it < nt; ++it) {
                double const ct = scanMatchWrap(m_offset.theta + (-angle_range + it * angle_step));
                OrientedPoint const pose(x, y, scanMatchWrap(m_ref_pose.theta + ct));
                double score;
                if (m_use_segs) {
                    bool structure = false;
                    score = m_segs_observer->computePoseWeightWithSegs(structure, pose);
                } else {
                    score = gridScore(pose, std::cos(pose.theta), std::sin(pose.theta));
                }
                if (score > best) {
                    best = score;
                    best_pose = pose;
                    best_offset = OrientedPoint(cx, cy, ct);
                    found = true;
                }
            }
        }
    }
    if (!found) return 0.0;
    // The offset is stored relative to the unchanged reference pose, so the next level can use it
    // directly as its centre.
    m_offset = best_offset;
    m_result_pose = best_pose;
    return best;
}

// Levels are taken all or nothing: exactly two with six values each. An empty list is ignored
// silently, any other shape prints the message and keeps the old levels.
void scanMatch::setParams(std::vector<std::vector<double>> levels) {
    if (levels.empty()) return;
    bool good = levels.size() == 2;
    for (auto const& l : levels) good = good && l.size() == 6;
    if (!good) {
        std::cout << "Error size of match_param" << std::endl;
        return;
    }
    m_match_params = std::move(levels);
}

}  // namespace yqind_libs
