#include "algo/localization/laser2line.h"

#include <algorithm>
#include <cmath>

#include "algo/foundation/distance_limit.h"

YQ_ALGO_BEGIN

Laser2Line::Laser2Line() = default;
Laser2Line::~Laser2Line() = default;

void Laser2Line::SetLaserScan(std::vector<point<double>> const& scan) {
    scan_ = scan;
    segs_.clear();
    normal_angles_.assign(scan_.size(), -1.0);
}

void Laser2Line::SplitFitting() {
    if (scan_.empty()) return;
    Split(0, static_cast<int>(scan_.size()) - 1);
    for (size_t i = 0; i < segs_.size(); ++i) {
        LineFitting(static_cast<int>(i), segs_[i].start_index, segs_[i].end_index);
    }
}

void Laser2Line::GetLaserSegs(std::vector<LaserSegment>& segs) const { segs = segs_; }

std::vector<point<double>> Laser2Line::GetLaserSegsLaserScan() const {
    std::vector<point<double>> out;
    for (auto const& s : segs_) {
        for (int k = s.start_index; k <= s.end_index; ++k) out.push_back(scan_[k]);
    }
    return out;
}

static double dist(point<double> const& a, point<double> const& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

namespace {
// The chord distances are compared by their squares where the squares settle the comparison: the
// squares of distances in this range carry a relative rounding error below 1e-15 (hypot's result one
// in the last place), so a square more than kSquareMargin below another square belongs to a distance
// below the other distance whatever the rounding. Near that margin, and outside the range, the
// distances themselves are compared.
constexpr double kSquareMargin = 1e-9;
constexpr double kLeastSquare = 1e-280;
}  // namespace

void Laser2Line::Split(int start, int end, bool gap_free) {
    if (start >= end) return;
    if (end - start + 1 < min_split_point_) return;
    if (!gap_free) {
        DistanceLimit const gap(max_neighbor_dist_);  // dist(scan_[i], scan_[i + 1]) > max_neighbor_dist_
        for (int i = start; i < end; ++i) {
            if (gap.exceededBy(scan_[i].x - scan_[i + 1].x, scan_[i].y - scan_[i + 1].y)) {
                Split(start, i, true);  // i is the first gap
                Split(i + 1, end);
                return;
            }
        }
    }
    // The point farthest from the chord (PointLineDist, the first of equals): a point whose square
    // distance lies clearly below the best one's cannot be farther, so its distance is not taken.
    double best = 0.0, best_sq = 0.0;
    int split = start + 1;
    point<double> const& a = scan_[start];
    point<double> const& b = scan_[end];
    double const bx = b.x - a.x, by = b.y - a.y;
    double const l2 = bx * bx + by * by;
    for (int i = start; i < end; ++i) {
        double d = 0.0, sq = 0.0;
        if (l2 == 0.0) {
            d = PointLineDist(i, start, end);
        } else {
            point<double> const& p = scan_[i];
            double const t = ((p.x - a.x) * bx + (p.y - a.y) * by) / l2;
            double const ex = a.x + t * bx - p.x, ey = a.y + t * by - p.y;
            sq = ex * ex + ey * ey;
            if (best_sq >= kLeastSquare && sq < best_sq * (1.0 - kSquareMargin)) continue;
            d = std::hypot(ex, ey);
        }
        if (d > best) {
            best = d;
            best_sq = sq;
            split = i;
        }
    }
    // Both parts lie inside this gap-free range.
    if (best > dist_thres_) {
        Split(start, split, true);
        Split(split, end, true);
        return;
    }
    if (dist(scan_[start], scan_[end]) >= min_keep_len_) {
        LaserSegment s;
        s.start_index = start;
        s.end_index = end;
        segs_.push_back(s);
    }
}

double Laser2Line::PointLineDist(int k, int i, int j) const {
    point<double> const& p = scan_[k];
    point<double> const& a = scan_[i];
    point<double> const& b = scan_[j];
    double const bx = b.x - a.x, by = b.y - a.y;
    double const l2 = bx * bx + by * by;
    if (l2 == 0.0) return dist(p, b);
    double const t = ((p.x - a.x) * bx + (p.y - a.y) * by) / l2;
    return std::hypot(a.x + t * bx - p.x, a.y + t * by - p.y);
}

double Laser2Line::LineFitting(int position, int start, int end) {
    LaserSegment& seg = segs_[position];
    int const n = end - start + 1;
    double mx = 0.0, my = 0.0;
    double xmin = scan_[start].x, xmax = xmin, ymin = scan_[start].y, ymax = ymin;
    for (int k = start; k <= end; ++k) {
        mx += scan_[k].x;
        my += scan_[k].y;
        xmin = std::min(xmin, scan_[k].x);
        xmax = std::max(xmax, scan_[k].x);
        ymin = std::min(ymin, scan_[k].y);
        ymax = std::max(ymax, scan_[k].y);
    }
    mx /= n;
    my /= n;
    double sxy = 0.0, d = 0.0;
    for (int k = start; k <= end; ++k) {
        double const dx = mx - scan_[k].x, dy = my - scan_[k].y;
        sxy += dx * dy;
        d += dy * dy - dx * dx;
    }
    double const t = std::atan2(-2.0 * sxy, d) / 2.0;
    double const c = std::cos(t), s = std::sin(t);
    double const rho = c * mx + s * my;
    if (t > -0.7853981633974483 && t < 0.7853981633974483) {
        seg.start_point = point<double>((rho - s * ymin) / c, ymin);
        seg.end_point = point<double>((rho - s * ymax) / c, ymax);
    } else {
        seg.start_point = point<double>(xmin, (rho - c * xmin) / s);
        seg.end_point = point<double>(xmax, (rho - c * xmax) / s);
    }
    seg.slope = seg.end_point.x == seg.start_point.x
                    ? kVerticalSlope
                    : (seg.end_point.y - seg.start_point.y) / (seg.end_point.x - seg.start_point.x);
    seg.intercept = seg.end_point.y - seg.slope * seg.end_point.x;
    seg.length = dist(seg.start_point, seg.end_point);
    seg.point_num = n;
    seg.normal_angle = t >= 0.0 ? t : t + M_PI;
    seg.rho = rho;
    for (int k = start; k <= end; ++k) {
        double& label = normal_angles_[k];
        label = (label > -2.0 && label < 0.0) ? seg.normal_angle : -3.0;
    }
    return seg.length;
}

YQ_ALGO_END
