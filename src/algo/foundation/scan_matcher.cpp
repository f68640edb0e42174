/*
 * Scores how well scan points fall on high-valued map cells and searches nearby poses for a better
 * score. A reference given as points is first drawn into a temporary grid by referenceMap, after
 * which both kinds of reference share the same scoring and search. scanMatching runs
 * bruteForceSearch in stages, each starting from the pose the previous one left. The pose argument
 * is both input and output and changes only when a stage accepts a candidate. A result of 0 covers
 * refused input as well as a search that found nothing good enough.
 */
#include "algo/foundation/scan_matcher.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>

#include "algo/foundation/points_filter.h"
#include "algo/foundation/ray_tracing.h"

YQ_ALGO_BEGIN

namespace {

// A candidate's score, after any penalty, has to exceed this, so a non-zero result of
// bruteForceSearch is always above 0.4.
constexpr double kAcceptScore = 0.4;
// Limits the poses of one stage; the cell lookups are this number times the number of points.
constexpr double kMaxCandidates = 1e8;
constexpr double kMaxReferenceCells = double(1 << 24);

// The cell value at a world point when the rounded cell is in the map and the value is not negative
// (or any value, with all); otherwise 0. `counted` tells whether it lay in the map.
inline double cellValue(GridMap const& map, double x, double y, bool all)
{
    double const fc = std::round((x - map.origin.x) / map.resolution);
    double const fr = std::round((y - map.origin.y) / map.resolution);
    // The range is tested on the doubles, before the casts, and written so that NaN fails it.
    if (!(fc >= 0 && fc < map.width && fr >= 0 && fr < map.height)) return 0.0;
    double const v = map.cells[static_cast<size_t>(fr)][static_cast<size_t>(fc)];
    if (all) return v;
    // Unknown cells hold -1 and would otherwise pull the score below that of an empty cell.
    return v > 0 ? v : 0.0;
}

// Done once before scoring, so that cellValue can index the rows without checking their sizes for
// every point.
bool usableMap(GridMap const& map)
{
    if (!(map.resolution > 0) || map.width < 0 || map.height < 0) return false;
    if (static_cast<int>(map.cells.size()) < map.height) return false;
    for (int r = 0; r < map.height; ++r)
        if (static_cast<int>(map.cells[static_cast<size_t>(r)].size()) < map.width) return false;
    return true;
}

// Offsets -range, -range + step, ... while <= range, accumulated by addition as the search does.
std::vector<double> offsets(double range, double step)
{
    std::vector<double> v;
    // Range 0.5 with step 0.25 gives five offsets from -0.5 to 0.5, and a negative range gives
    // none. The step has to be positive or the loop would not end; bruteForceSearch checks that
    // first.
    for (double o = -range; o <= range; o += step) v.push_back(o);
    return v;
}

// The grid of the reference's bounding box with the reference points stamped in, or false.
bool referenceMap(std::vector<point<double>> const& reference, double resolution, GridMap& map)
{
    if (!(resolution > 0) || !std::isfinite(resolution)) {
        std::cout << "Error [scanMatching]: resolution must be positive, got " << resolution << std::endl;
        return false;
    }
    auto const [xmin, xmax, ymin, ymax] = boundingRange(reference);
    // The extra cell makes room for the largest coordinate: an extent of 0.9 at resolution 0.5
    // gives 2 cells, and the far point truncates to index 1.
    double const w = std::trunc((xmax - xmin) / resolution + 1);
    double const h = std::trunc((ymax - ymin) / resolution + 1);
    // Negated so that NaN is refused too. Passing it also means each side fits the int conversion
    // below.
    if (!(w * h <= kMaxReferenceCells)) {
        std::cout << "Error [scanMatching]: the reference spans " << w << " x " << h
                  << " cells, more than a temporary grid may hold" << std::endl;
        return false;
    }
    map.width = static_cast<int>(w);
    map.height = static_cast<int>(h);
    map.resolution = resolution;
    map.origin = point<double>(xmin, ymin);
    map.cells.assign(static_cast<size_t>(map.height), std::vector<double>(static_cast<size_t>(map.width), 0.0));
    // The reference is already in the map's frame, so it is stamped with a zero pose. Cells no
    // stamp reaches keep the 0 they were filled with.
    updateMapEndPoint(map, orientedpoint<double, double>(0, 0, 0), reference);
    return true;
}

}  // namespace

double matchWeight(GridMap const& map, std::vector<point<double>> const& points, bool all)
{
    if (points.empty() || !usableMap(map)) return 0;
    double sum = 0.0;
    for (auto const& p : points) sum += cellValue(map, p.x, p.y, all);
    // Points outside the map add 0 but still count in the divisor: values 1, 1 and 0.5 with a
    // fourth point outside give 0.625.
    return sum / static_cast<double>(points.size());
}

double matchWeight(std::vector<point<double>> const& reference, std::vector<point<double>> const& scan,
                   orientedpoint<double, double> const& pose, double resolution, double isolated)
{
    if (reference.empty() || scan.empty()) return 0;
    GridMap map;
    if (!referenceMap(reference, resolution, map)) return 0;
    // Thinning works on the scan in its own frame, before the pose is applied. If it leaves no
    // points, the final call returns 0.
    std::vector<point<double>> const thinned = isolated > 0 ? isolatedPointsReject(scan, isolated) : scan;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    std::vector<point<double>> moved;
    moved.reserve(thinned.size());
    for (auto const& p : thinned) moved.emplace_back(pose.x + c * p.x - s * p.y, pose.y + s * p.x + c * p.y);
    return matchWeight(map, moved, false);
}

double bruteForceSearch(GridMap const& map, orientedpoint<double, double>& pose, std::vector<point<double>> const& points,
                        double step, double range, double angle_step, double angle_range, bool penalize)
{
    if (points.empty() || angle_range < 0) return 0;
    if (!(step > 0) || !(angle_step > 0) || !std::isfinite(step) || !std::isfinite(angle_step) ||
        !std::isfinite(range) || !std::isfinite(angle_range)) {
        std::cout << "Error [bruteForceSearch]: steps must be positive, got " << step << " and " << angle_step
                  << std::endl;
        return 0;
    }
    // A slightly high estimate, with room for the end offset and for rounding in the repeated
    // additions: range 0.5 and step 0.25 give 6 where offsets makes 5. It is worked out before
    // anything is allocated.
    double const per_axis = std::floor(2 * std::max(range, 0.0) / step) + 2;
    double const angles = std::floor(2 * angle_range / angle_step) + 2;
    if (per_axis * per_axis * angles > kMaxCandidates) {
        std::cout << "Error [bruteForceSearch]: a stage of about " << per_axis * per_axis * angles
                  << " candidate poses is refused" << std::endl;
        return 0;
    }
    if (!usableMap(map)) return 0;

    std::vector<double> const xs = offsets(range, step);
    std::vector<double> const ys = xs;
    // Starting at the threshold lets one comparison serve both for acceptance and for finding the
    // best.
    double best = kAcceptScore;
    bool accepted = false;
    // The best pose is kept apart because every candidate is measured from pose, which must stay
    // fixed until the loops end.
    orientedpoint<double, double> candidate = pose;
    std::vector<point<double>> moved(points.size());
    double const n = static_cast<double>(points.size());
    for (double a = -angle_range; a <= angle_range; a += angle_step) {
        double const c = std::cos(pose.theta + a), s = std::sin(pose.theta + a);
        // The points are rotated once per angle; the inner loops then only add an offset, which
        // saves the rotation for each shift.
        for (size_t i = 0; i < points.size(); ++i)
            moved[i] = point<double>(pose.x + c * points[i].x - s * points[i].y,
                                     pose.y + s * points[i].x + c * points[i].y);
        for (double dx : xs) {
            for (double dy : ys) {
                double sum = 0.0;
                for (auto const& p : moved) sum += cellValue(map, p.x + dx, p.y + dy, false);
                double score = sum / n;
                if (penalize) {
                    double const d = std::hypot(dx, dy);
                    // Both branches give 0.15 at a distance of 0.1, so the penalty has no step: a
                    // shift of 0.05 costs 0.0375 and one of 0.5 costs 1.35. Rotation costs
                    // nothing.
                    score -= d < 0.1 ? 15 * d * d : 3 * d - 0.15;
                }
                // Strictly greater, so among equal scores the first one tried stays, with angles
                // and shifts running from negative to positive.
                if (score > best) {
                    best = score;
                    accepted = true;
                    candidate = orientedpoint<double, double>(pose.x + dx, pose.y + dy, pose.theta + a);
                }
            }
        }
    }
    if (!accepted) return 0;
    // Brings the angle back to between -pi and pi; 3.2 becomes about -3.083.
    candidate.theta = std::atan2(std::sin(candidate.theta), std::cos(candidate.theta));
    pose = candidate;
    return best;
}

double scanMatching(GridMap const& map, orientedpoint<double, double>& pose, std::vector<point<double>> const& points,
                    bool penalize, double isolated, std::vector<std::vector<double>> const& params)
{
    std::vector<point<double>> const used = isolated > 0 ? isolatedPointsReject(points, isolated) : points;
    // The first row alone decides whether the given parameters or the defaults are used. A bad row
    // further down ends the stages but keeps the pose and score reached so far.
    if (!params.empty() && params[0].size() == 4) {
        double score = 0;
        for (size_t i = 0; i < params.size(); ++i) {
            auto const& row = params[i];
            if (row.size() != 4) {
                std::cout << "Error [ScanMatching]: match params row " << i << " holds " << row.size()
                          << " values, not 4; stopped there." << std::endl;
                break;
            }
            // The score is overwritten at each stage, so a last stage that accepts nothing returns
            // 0 even though pose keeps what earlier stages found. The penalty is likewise measured
            // from the stage's own starting pose.
            score = bruteForceSearch(map, pose, used, row[0], row[1], row[2], row[3], penalize);
        }
        return score;
    }
    // The coarse stage, with steps of 0.1 and about 2 degrees, only moves pose. Its score is
    // dropped, and the finer stage searches a smaller window around the result.
    bruteForceSearch(map, pose, used, 0.1, 0.5, 0.034906585039886, 0.244346095279202, penalize);
    double const score = bruteForceSearch(map, pose, used, 0.03, 0.15, 0.0087266462599715, 0.052359877559829, penalize);
    // An empty list is the normal way to ask for the defaults, so it prints nothing.
    if (!params.empty())
        std::cout << "Error [ScanMatching]: Set match params, but not valid. Use default params." << std::endl;
    return score;
}

double scanMatching(std::vector<point<double>> const& reference, std::vector<point<double>> const& scan,
                    orientedpoint<double, double>& pose, double resolution, bool penalize, double isolated,
                    std::vector<std::vector<double>> const& params)
{
    if (reference.empty() || scan.empty()) return 0;
    GridMap map;
    if (!referenceMap(reference, resolution, map)) return 0;
    // All stages share this one temporary grid, and the resulting pose places the scan in the
    // reference's frame.
    return scanMatching(map, pose, scan, penalize, isolated, params);
}

YQ_ALGO_END
