/*
 * Thins point lists on grids, bins line directions to tell varied scenes from corridor-like ones,
 * and compares poses. The downSample overloads widen an Extent by the points, lay a CellGrid over
 * it and keep the first point that takes a cell, so earlier points and earlier lists win. The
 * variety functions fill a direction histogram, turn its angle sums into means and leave the
 * verdict to scanVarietyHistogram. No state is carried from one call to the next.
 */
#include "algo/localization/utils_slam.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>

#include "algo/foundation/first_come_cells.h"
#include "algo/localization/library_log.h"

YQ_ALGO_BEGIN

namespace {

using Pose = orientedpoint<double, double>;
using Points = std::vector<point<double>>;

// Starts inverted (minimum above maximum), so the first finite point sets all four sides. Until
// then the differences of the sides are meaningless.
struct Extent {
    double xmin{std::numeric_limits<double>::max()};
    double xmax{-std::numeric_limits<double>::max()};
    double ymin{std::numeric_limits<double>::max()};
    double ymax{-std::numeric_limits<double>::max()};

    void add(point<double> const& p) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;  // no cell; must not widen the grid
        xmin = std::min(xmin, p.x);
        xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
    }
    // A list widens the extent by its points, an empty one by (0, 0).
    void addList(Points const& pts) {
        if (pts.empty()) {
            add(point<double>(0.0, 0.0));
            return;
        }
        for (auto const& p : pts) add(p);
    }
};

// First-come cells over an extent (bounded memory, see FirstComeCells).
class CellGrid {
public:
    // The added 1 gives the greatest point a cell: an extent of 1.0 at s = 0.05 is 20 steps wide
    // and needs 21 columns.
    CellGrid(Extent const& e, double s)
        : cells_(e.xmin, e.ymin, s, (e.xmax - e.xmin) / s + 1.0, (e.ymax - e.ymin) / s + 1.0) {}
    // True when the point's cell is inside and was free (it is taken now).
    bool take(point<double> const& p) { return cells_.take(p); }

private:
    FirstComeCells cells_;
};

// The rectangle is grown by 0.05 on each side. back and right are positive distances, negated
// here; with front = 0.5 a point at x = 0.54 is on it, one at 0.56 is not.
bool onFootprint(point<double> const& p, RobotShapeRect const& f) {
    return p.x < f.front + 0.05 && p.x > -f.back - 0.05 && p.y < f.left + 0.05 && p.y > -f.right - 0.05;
}

// Rotates first, then shifts: pose (1, 0, pi/2) takes the point (2, 0) to (1, 2).
point<double> movedBy(Pose const& pose, point<double> const& p) {
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    return point<double>(pose.x + c * p.x - s * p.y, pose.y + s * p.x + c * p.y);
}

// Every point moved by the pose; e is widened by each moved point.
Points movedAll(Pose const& pose, Points const& points, Extent& e) {
    Points moved;
    moved.reserve(points.size());
    for (auto const& p : points) {
        moved.push_back(movedBy(pose, p));
        e.add(moved.back());
    }
    return moved;
}

int binOf(double a, double w, size_t bins) {
    if (!(a >= 0.0)) return -1;
    auto const b = static_cast<long>(a / w);
    return b >= 0 && static_cast<size_t>(b) < bins ? static_cast<int>(b) : -1;
}

// Enough bins for angles from 0 to pi: w = 0.1 gives 32, and pi itself falls in the last one, 31.
size_t binCount(double w) { return static_cast<size_t>(M_PI / w + 1.0); }

void addSegments(std::vector<LaserSegment> const& segs, double w, std::vector<double>& hist,
                 std::vector<double>& means, int& total) {
    for (auto const& s : segs) {
        int const b = binOf(s.normal_angle, w, hist.size());
        if (b < 0) continue;
        hist[b] += s.point_num;
        means[b] += s.normal_angle * s.point_num;
        total += s.point_num;
    }
}

// Run once, after the last addition, as it divides the sums in place. Bins without weight keep
// their 0 instead of becoming 0 / 0.
void finishMeans(std::vector<double> const& hist, std::vector<double>& means) {
    for (size_t b = 0; b < hist.size(); ++b) {
        if (hist[b] > 0) means[b] /= hist[b];
    }
}

}  // namespace

// ---- grid thinning ----------------------------------------------------------------------------------

Points downSample(Points const& points, double s) {
    if (points.size() < 2) return points;
    Extent e;
    e.addList(points);
    CellGrid g(e, s);
    Points out;
    out.reserve(points.size());
    for (auto const& p : points) {
        if (g.take(p)) out.push_back(p);
    }
    return out;
}

// The companions are placeholders of matching size and their thinned list is dropped; only the
// points are wanted here.
Points downSample(Points const& first, Points const& second, double s) {
    Points c1, c2, companions;
    c1.resize(first.size());
    c2.resize(second.size());
    return downSample(companions, first, second, c1, c2, s);
}

// Both lists share one grid, so a point of second is dropped where first already holds the cell.
// Companion i follows point i, and a missing one becomes a default point, which keeps both outputs
// the same length.
Points downSample(Points& companions_out, Points const& first, Points const& second,
                  Points const& first_companions, Points const& second_companions, double s) {
    size_t const c = first.size() + second.size();
    if (c < 2) {
        Points out(first);
        out.insert(out.end(), second.begin(), second.end());
        companions_out = first_companions;
        companions_out.insert(companions_out.end(), second_companions.begin(), second_companions.end());
        return out;
    }
    // companions_out must be a different vector from both companion inputs, which are still read
    // below.
    companions_out.clear();
    companions_out.reserve(c);
    Points out;
    out.reserve(c);
    Extent e;
    e.addList(first);
    e.addList(second);
    CellGrid g(e, s);
    for (size_t i = 0; i < first.size(); ++i) {
        if (!g.take(first[i])) continue;
        out.push_back(first[i]);
        companions_out.push_back(i < first_companions.size() ? first_companions[i] : point<double>());
    }
    for (size_t i = 0; i < second.size(); ++i) {
        if (!g.take(second[i])) continue;
        out.push_back(second[i]);
        companions_out.push_back(i < second_companions.size() ? second_companions[i] : point<double>());
    }
    return out;
}

Points downSample(std::vector<LaserItem> const& scans, double s) {
    Extent e;
    e.xmin = e.ymin = 99999.0;
    e.xmax = e.ymax = -99999.0;
    size_t total = 0;
    for (auto const& item : scans) {
        e.addList(item.scan);
        total += item.scan.size();
    }
    Points out;
    // A single point in all scans together gives an empty result here, whereas the overload for
    // one list hands it back.
    if (total < 2) return out;
    CellGrid g(e, s);
    out.reserve(total);
    for (auto const& item : scans) {
        for (auto const& p : item.scan) {
            if (g.take(p)) out.push_back(p);
        }
    }
    return out;
}

Points downSample(Points const& points, Pose const& mount, RobotShapeRect const& footprint,
                  GridMapProb const&, Pose const&, double s) {
    Extent e;
    Points const moved = movedAll(mount, points, e);
    Points out;
    // Without points the extent is still inverted and its width would overflow to minus infinity,
    // so no grid may be built.
    if (moved.empty()) return out;
    CellGrid g(e, s);
    for (auto const& p : moved) {
        // Tested before take: a point on the robot must not claim a cell that reaches over the
        // footprint's edge and so shut out a point beside it.
        if (onFootprint(p, footprint)) continue;
        if (g.take(p)) out.push_back(p);
    }
    return out;
}

// flags runs parallel to the returned points, not to the input: a flag is pushed only for a point
// that was kept. It is 0 for a point in the strip around the robot's x axis whose map cell holds
// 0, otherwise 1, also where the point lies off the map.
Points downSample(std::vector<int>& flags, Points const& points, Pose const& mount,
                  RobotShapeRect const& footprint, GridMapProb const& map, Pose const& pose, double width,
                  double length, double s) {
    flags.clear();
    flags.reserve(points.size());
    Extent e;
    Points const moved = movedAll(mount, points, e);
    Points out;
    if (moved.empty()) return out;
    CellGrid g(e, s);
    for (auto const& p : moved) {
        if (onFootprint(p, footprint)) continue;
        if (!g.take(p)) continue;
        out.push_back(p);
        int flag = 1;
        // The strip reaches both ahead and behind. With width 0.8 and length 2 the point (1.5,
        // 0.3) is looked up in the map, (1.5, 0.5) and (2, 0) are not.
        if (std::fabs(p.y) <= width * 0.5 && std::fabs(p.x) < length) {
            // p is already in the robot frame through mount; pose takes it on to the map frame,
            // where x gives the column and y the row.
            point<double> const m = movedBy(pose, p);
            int const c = gridIndex(m.x, map.origin.x, map.resolution);
            int const r = gridIndex(m.y, map.origin.y, map.resolution);
            if (map.inMap(r, c) && !(map.cells[r][c] / 255.0 > 0.0)) flag = 0;
        }
        flags.push_back(flag);
    }
    return out;
}

// Thins each segment on a grid of its own, so two segments that cross a cell both keep a point
// there. The new indices count from 0, so they fit points_out when it comes in empty. segments_out
// must not be segments itself, as start_index is overwritten before the old one is read.
void downSampleSegs(Points const& points, std::vector<LaserSegment> const& segments, Points& points_out,
                    std::vector<LaserSegment>& segments_out) {
    points_out.reserve(points_out.size() + points.size());
    segments_out.resize(segments.size());
    int k = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        LaserSegment const& in = segments[i];
        LaserSegment& out = segments_out[i];
        out = in;
        out.start_index = k;
        int const n = static_cast<int>(points.size());
        // end_index is inclusive. A segment with an invalid range keeps its other fields but gets
        // no points: with k = 5 it ends up with start 5, end 4 and point_num 0.
        if (in.start_index >= 0 && in.end_index < n && in.start_index <= in.end_index) {
            Extent e;
            e.add(points[in.start_index]);
            e.add(points[in.end_index]);
            // The extent comes from the two end points alone; the margin of 0.5 makes room for
            // points between them that stray from the line, and gives an axis-parallel segment
            // some width. Points beyond it take no cell and are dropped.
            e.xmin -= 0.5;
            e.ymin -= 0.5;
            e.xmax += 0.5;
            e.ymax += 0.5;
            CellGrid g(e, 0.05);
            for (int j = in.start_index; j <= in.end_index; ++j) {
                if (g.take(points[j])) {
                    points_out.push_back(points[j]);
                    ++k;
                }
            }
        }
        out.end_index = k - 1;
        out.point_num = k - out.start_index;
    }
}

// Row i of the array is points[i], narrowed to float. The tree comes from new and belongs to the
// caller; array must not be null.
KDTree* buildKDTree(Points const& points, boost::multi_array<float, 2>* array) {
    array->resize(boost::extents[points.size()][2]);
    for (size_t i = 0; i < points.size(); ++i) {
        (*array)[i][0] = static_cast<float>(points[i].x);
        (*array)[i][1] = static_cast<float>(points[i].y);
    }
    return new KDTree(*array, true, -1);
}

// ---- histograms and variety -------------------------------------------------------------------------

std::vector<double> normalHistogram(std::vector<LaserSegment> const& segs, std::vector<double>& means,
                                    int& total, double w) {
    size_t const n = binCount(w);
    std::vector<double> hist(n, 0.0);
    means.assign(n, 0.0);
    total = 0;
    addSegments(segs, w, hist, means, total);
    finishMeans(hist, means);
    return hist;
}

std::vector<double> normalHistogram(std::vector<LaserSegment> const& first,
                                    std::vector<LaserSegment> const& second, std::vector<double>& means,
                                    int& first_total, int& second_total, double w) {
    size_t const n = binCount(w);
    std::vector<double> hist(n, 0.0);
    means.assign(n, 0.0);
    first_total = second_total = 0;
    // Both lists add to the same bins, and only the totals stay apart. The means are finished
    // after the second list, since dividing earlier would mix means with sums.
    addSegments(first, w, hist, means, first_total);
    addSegments(second, w, hist, means, second_total);
    finishMeans(hist, means);
    return hist;
}

// Each normal weighs 1, and those with a negative angle are left out. dominant is the mean angle
// of the fullest bin, the lowest one on a tie, and 0 when no normal was counted.
std::vector<double> normalHistogram(Points const& normals, double& dominant, double w) {
    size_t const n = binCount(w);
    std::vector<double> hist(n, 0.0), means(n, 0.0);
    for (auto const& v : normals) {
        double const a = std::atan2(v.y, v.x);
        int const b = binOf(a, w, n);
        if (b < 0) continue;
        hist[b] += 1.0;
        means[b] += a;
    }
    finishMeans(hist, means);
    size_t best = 0;
    for (size_t b = 1; b < n; ++b) {
        if (hist[b] > hist[best]) best = b;
    }
    dominant = n > 0 ? means[best] : 0.0;
    return hist;
}

// The verdict is the smallest variance of the full bins' positions over all places to cut the
// circle of directions, so directions near 0 and near pi count as neighbours. With 37 bins and 0
// and 36 full, the cut at j = 0 gives 648, but j = 1 moves bin 0 to 37 and gives 0.5, which is not
// above a threshold of 10. How full a bin is beyond 5 does not matter.
bool scanVarietyHistogram(std::vector<double> const& histogram, double threshold) {
    int const n = static_cast<int>(histogram.size());
    double variety = 999999.0;
    // The bins above 5, in order: for each start j the list is these bins with those before j moved up
    // by n, in the same order, so its sums are made in the same order as well.
    std::vector<int> full;
    full.reserve(histogram.size());
    for (int i = 0; i < n; ++i)
        if (histogram[i] > 5.0) full.push_back(i);
    size_t const count = full.size();
    for (int j = 0; j < n; ++j) {
        double var = 0.0;
        // Fewer than two full bins leave the variance at 0, so a single direction is not varied
        // for any threshold from 0 up. This also avoids dividing by count - 1 = 0.
        if (count >= 2) {
            double mean = 0.0;
            for (int i : full) mean += static_cast<double>(i < j ? i + n : i);
            mean /= count;
            for (int i : full) {
                double const v = static_cast<double>(i < j ? i + n : i);
                var += (v - mean) * (v - mean);
            }
            var /= static_cast<double>(count - 1);
        }
        variety = std::min(variety, var);
    }
    std::ostringstream text;
    text << "min_var: " << variety;
    logCommon(common::info, text.str());
    return threshold < variety;
}

bool scanVarietySegs(std::vector<LaserSegment> const& segs, std::vector<double>& means, int& total,
                     double threshold) {
    return scanVarietyHistogram(normalHistogram(segs, means, total, kVarietyAngleStep), threshold);
}

bool scanVarietySegs(std::vector<LaserSegment> const& first, std::vector<LaserSegment> const& second,
                     std::vector<double>& means, int& first_total, int& second_total, double threshold) {
    return scanVarietyHistogram(
        normalHistogram(first, second, means, first_total, second_total, kVarietyAngleStep), threshold);
}

bool inlierVariety(Points const& normals, std::vector<int> const& inliers, std::vector<double>& histogram,
                   std::vector<double>& means, double threshold, std::vector<double> const* angles) {
    // The given angles stand in for atan2 only when there is one per normal; otherwise they are
    // ignored and the angles are computed.
    bool const known = angles != nullptr && angles->size() == normals.size();
    static double const angle_step = kVarietyAngleStep;
    size_t const n = 37;
    histogram.assign(n, 0.0);
    means.assign(n, 0.0);
    for (int k : inliers) {
        // Indices outside the normals are skipped; an index listed twice counts twice.
        if (k < 0 || static_cast<size_t>(k) >= normals.size()) continue;
        double a = known ? (*angles)[k] : std::atan2(normals[k].y, normals[k].x);
        // Opposite normals describe the same line, so -pi/2 is folded onto pi/2 and both fall in
        // one bin.
        if (a < 0.0) a += M_PI;
        int const b = binOf(a, angle_step, n);
        if (b < 0) continue;
        histogram[b] += 1.0;
        means[b] += a;
    }
    finishMeans(histogram, means);
    return scanVarietyHistogram(histogram, threshold);
}

// A negative or NaN direction gives (0, 0) rather than being dropped, so result i still belongs to
// direction i. count tells how many are real unit vectors.
Points transNormals(std::vector<double> const& directions, int& count) {
    count = 0;
    Points out;
    out.reserve(directions.size());
    for (double a : directions) {
        if (a >= 0.0) {
            out.emplace_back(std::cos(a), std::sin(a));
            ++count;
        } else {
            out.emplace_back(0.0, 0.0);
        }
    }
    return out;
}

// Here entries without a direction or with a count of 0 are dropped from both outputs alike, so
// these stay parallel to each other but not to the input. On a size mismatch the outputs keep
// their old content. They must not be the input vectors, as they are cleared first.
void transNormals(Points const& points, std::vector<double> const& directions, std::vector<int> const& counts,
                  Points& points_out, Points& normals_out) {
    if (points.size() != directions.size() || points.size() != counts.size()) {
        std::cout << "transNormals size error" << std::endl;
        return;
    }
    points_out.clear();
    normals_out.clear();
    points_out.reserve(points.size());
    normals_out.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        if (directions[i] >= 0.0 && counts[i] > 0) {
            normals_out.emplace_back(std::cos(directions[i]), std::sin(directions[i]));
            points_out.push_back(points[i]);
        }
    }
}

// True as soon as one queued pose is near in both distance and heading; an empty queue gives
// false. Sine and cosine wrap the difference: headings 3.1 and -3.1 are 6.2 apart as numbers but
// about 0.083 as angles.
bool oscillationJudge(Pose const& pose, FixedQueue<Pose> const& queue, double distance, double angle) {
    for (auto const& q : queue.data) {
        double const d = pose.theta - q.theta;
        if (std::hypot(pose.x - q.x, pose.y - q.y) < distance &&
            std::fabs(std::atan2(std::sin(d), std::cos(d))) < angle) {
            return true;
        }
    }
    return false;
}

// One limit exceeded is enough, and a difference equal to its limit is no conflict.
bool conflict(Pose const& a, Pose const& b, double distance, double angle) {
    double const d = a.theta - b.theta;
    if (std::fabs(std::atan2(std::sin(d), std::cos(d))) > angle) return true;
    return std::hypot(a.x - b.x, a.y - b.y) > distance;
}

// Returns how many fields were read, 4 for a full time; the remaining outputs keep their old
// values, so "12:30" returns 2 and leaves seconds alone. The last field is read as a whole number:
// ".25" gives 25, not 250.
int string2time(std::string const& text, int& hours, int& minutes, int& seconds, int& milliseconds) {
    return std::sscanf(text.c_str(), "%d:%d:%d.%d", &hours, &minutes, &seconds, &milliseconds);
}

YQ_ALGO_END
