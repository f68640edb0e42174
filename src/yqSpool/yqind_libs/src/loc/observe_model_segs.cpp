// LaserSegsObserver: segment weights of candidate poses.
#include "loc/observe_model_segs.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "loc/slam/coarse_match.h"

namespace yqind_libs {

namespace {

constexpr double kSegsFloor = 1e-5;

// Half-circle distance of two normal directions: a and pi - a are close.
double segsFold(double a) { return a > M_PI / 2 ? M_PI - a : a; }

}  // namespace

LaserSegsObserver::LaserSegsObserver(GridMapProb const& prob_map, GridMapTrust const& trust_map)
    : prob_map_(prob_map), trust_map_(trust_map) {}

bool LaserSegsObserver::setLaserScan(PointList const& scan) {
    scan_.clear();
    scan_.reserve(scan.size());
    for (auto const& p : scan)
        if (std::isfinite(p.x) && std::isfinite(p.y)) scan_.push_back(p);
    if (scan_.size() != scan.size())
        std::cout << "WARN: LaserSegsObserver, " << scan.size() - scan_.size() << " non-finite scan points dropped."
                  << std::endl;
    laser2line_.setLaserScan(scan_);
    laser2line_.splitFitting();
    laser2line_.getLaserSegs(segments_);
    total_length_ = 0.0;
    for (auto& s : segments_) {
        s.length = std::min(s.length, max_keep_len_);
        total_length_ += s.length;
    }
    has_variety_ = scanVariaty(scan_, variety_direction_, 10);
    return has_variety_;
}

bool LaserSegsObserver::cellValues(double wx, double wy, float& probability, float& trust) const {
    int const column = nearestCell(wx, prob_map_.originX, prob_map_.resolution);
    int const row = nearestCell(wy, prob_map_.originY, prob_map_.resolution);
    if (!cellInside(column, row, prob_map_.width, prob_map_.height)) return false;
    probability = static_cast<float>(prob_map_.cells[row][column] / 255.0);
    // The trust grid shares the probability grid's geometry; where a smaller one has no cell, no trust.
    trust = 0.0f;
    if (static_cast<size_t>(row) < trust_map_.cells.size() &&
        static_cast<size_t>(column) < trust_map_.cells[row].size())
        trust = static_cast<float>(trust_map_.cells[row][column] / 100.0);
    return true;
}

double LaserSegsObserver::computeLikelihoodLaserSeg(OrientedPoint const& pose, LaserSegment const& segment,
                                                    double& trust) const {
    trust = 0.0;
    if (segment.count <= 0 || point_step_ < 1 || segment.start < 0) return 0.0;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    double sum = 0.0;
    int read = 0;
    long const last = std::min<long>(segment.end, static_cast<long>(scan_.size()) - 1);
    for (long i = segment.start; i <= last; i += point_step_) {
        ++read;
        point<double> const& p = scan_[i];
        float w = 0.0f, t = 0.0f;
        if (!cellValues(pose.x + c * p.x - s * p.y, pose.y + s * p.x + c * p.y, w, t)) continue;
        if (w >= 1e-5f) {
            sum += w;
            trust += static_cast<float>(t * w);
        }
    }
    // Divided by the points read: an odd count reads one more point than count / step, whose mean would
    // exceed 1 and pass the trust threshold on too little evidence.
    if (read == 0) return 0.0;
    trust /= read;
    return sum / read;
}

double LaserSegsObserver::caculateSegsWeight(bool& structure, std::vector<double> const& probabilities,
                                             std::vector<double> const& trusts) const {
    structure = false;
    size_t const n = std::min({segments_.size(), probabilities.size(), trusts.size()});
    if (n == 0) return kSegsFloor;
    double r = 0.0;
    int passed = 0;
    std::vector<double> directions;
    for (size_t i = 0; i < n; ++i) {
        if (!(trusts[i] >= seg_weight_thres_)) continue;
        r += probabilities[i] * segments_[i].length;
        if (r > 1) ++passed;
        directions.push_back(segments_[i].angle);
    }
    if (!(r > kSegsFloor)) return kSegsFloor;
    if (passed > 1) structure = true;
    if (!has_variety_) return std::max(r / no_variety_divisor_ / total_length_, kSegsFloor);
    if (!directions.empty()) {
        auto const [lo, hi] = std::minmax_element(directions.begin(), directions.end());
        for (double d : directions) {
            if (segsFold(std::fabs(*hi - d)) > min_seg_variety_ || segsFold(std::fabs(*lo - d)) > min_seg_variety_) {
                structure = true;
                return std::max(r / total_length_, kSegsFloor);
            }
        }
    }
    return structure ? std::max(r / total_length_, kSegsFloor) : kSegsFloor;
}

double LaserSegsObserver::computePoseWeightWithSegs(bool& structure, OrientedPoint const& pose) const {
    int const column = nearestCell(pose.x, prob_map_.originX, prob_map_.resolution);
    int const row = nearestCell(pose.y, prob_map_.originY, prob_map_.resolution);
    if (!cellInside(column, row, prob_map_.width, prob_map_.height)) return kSegsFloor;
    std::vector<double> probabilities(segments_.size()), trusts(segments_.size());
    for (size_t i = 0; i < segments_.size(); ++i)
        probabilities[i] = computeLikelihoodLaserSeg(pose, segments_[i], trusts[i]);
    return caculateSegsWeight(structure, probabilities, trusts);
}

void LaserSegsObserver::computePoseWeightWithSegs(std::vector<OrientedPoint> const& poses, std::vector<double>& weights,
                                                  bool /*unused*/) const {
    weights.resize(poses.size());
    for (size_t i = 0; i < poses.size(); ++i) {
        bool structure = false;
        weights[i] = computePoseWeightWithSegs(structure, poses[i]);
    }
}

}  // namespace yqind_libs
