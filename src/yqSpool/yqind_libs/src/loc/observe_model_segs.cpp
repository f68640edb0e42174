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

// byte / 255 and byte / 100 in single precision, as the per-point divisions give them.
struct SegsByteTables {
    float probability[256];
    float trust[256];
    SegsByteTables() {
        for (int b = 0; b < 256; ++b) {
            probability[b] = static_cast<float>(b / 255.0);
            trust[b] = static_cast<float>(b / 100.0);
        }
    }
};
SegsByteTables const kSegsBytes;

// nearestCell and cellInside of loc/grid_map.h in one inline step (the scoring loops call it per point):
// the rounded index compared as a double, so a far or non-finite coordinate is simply outside.
inline bool segsCell(double v, double origin, double resolution, int size, int& cell) {
    int const c = roundedCell((v - origin) / resolution);
    if (!(c >= 0 && c < size)) return false;
    cell = c;
    return true;
}

// Whether the pose's cell lies on the map: a pose off it weighs the floor.
inline bool segsPoseOnMap(GridMapProb const& map, OrientedPoint const& pose) {
    int column = 0, row = 0;
    return segsCell(pose.x, map.originX, map.resolution, map.width, column) &&
           segsCell(pose.y, map.originY, map.resolution, map.height, row);
}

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

inline bool LaserSegsObserver::supportingCell(double wx, double wy, float& probability, float& trust) const {
    int column = 0, row = 0;
    if (!segsCell(wx, prob_map_.originX, prob_map_.resolution, prob_map_.width, column) ||
        !segsCell(wy, prob_map_.originY, prob_map_.resolution, prob_map_.height, row))
        return false;
    probability = kSegsBytes.probability[prob_map_.cells[row][column]];
    // Below 1e-5 (the byte 0) the point adds nothing, and its trust is not read.
    if (!(probability >= 1e-5f)) return false;
    // The trust grid shares the probability grid's geometry; where a smaller one has no cell, no trust.
    trust = 0.0f;
    if (static_cast<size_t>(row) < trust_map_.cells.size() &&
        static_cast<size_t>(column) < trust_map_.cells[row].size())
        trust = kSegsBytes.trust[trust_map_.cells[row][column]];
    return true;
}

double LaserSegsObserver::computeLikelihoodLaserSeg(OrientedPoint const& pose, LaserSegment const& segment,
                                                    double& trust) const {
    return segmentScore(pose, std::cos(pose.theta), std::sin(pose.theta), segment, trust, -1.0f);
}

double LaserSegsObserver::segmentScore(OrientedPoint const& pose, double c, double s, LaserSegment const& segment,
                                       double& trust, float most_trust) const {
    trust = 0.0;
    if (segment.count <= 0 || point_step_ < 1 || segment.start < 0) return 0.0;
    double sum = 0.0;
    int read = 0;
    long const last = std::min<long>(segment.end, static_cast<long>(scan_.size()) - 1);
    // The weight counts a segment only when its mean trust reaches seg_weight_thres_. With a bound on the
    // trust of a cell (most_trust >= 0) a segment whose trust sum can no longer get there, every point
    // still to read adding the bound, is given up: probability and trust 0, which weigh the same. The
    // margin covers the rounding of the sums.
    bool const cut = most_trust >= 0.0f;
    long const total = last >= segment.start ? (last - segment.start) / point_step_ + 1 : 0;
    double const need = seg_weight_thres_ * static_cast<double>(total) - 1e-9;
    double trust_sum = 0.0;
    for (long i = segment.start; i <= last; i += point_step_) {
        ++read;
        point<double> const& p = scan_[i];
        float w = 0.0f, t = 0.0f;
        if (supportingCell(pose.x + c * p.x - s * p.y, pose.y + s * p.x + c * p.y, w, t)) {
            sum += w;
            trust_sum += static_cast<float>(t * w);
        }
        if (cut && trust_sum + static_cast<double>(most_trust) * static_cast<double>(total - read) < need) return 0.0;
    }
    // Divided by the points read: an odd count reads one more point than count / step, whose mean would
    // exceed 1 and pass the trust threshold on too little evidence.
    if (read == 0) return 0.0;
    trust = trust_sum / read;
    return sum / read;
}

float LaserSegsObserver::mostTrust() const {
    uint8_t most = 0;
    for (auto const& row : trust_map_.cells) {
        // Sixteen running maxima over blocks of sixteen bytes (a loop of fixed length, which the compiler
        // turns into one vector maximum per block), then the rest of the row byte by byte.
        uint8_t lanes[16] = {};
        uint8_t const* b = row.data();
        size_t const n = row.size();
        size_t i = 0;
        for (; i + 16 <= n; i += 16)
            for (int k = 0; k < 16; ++k) lanes[k] = lanes[k] > b[i + k] ? lanes[k] : b[i + k];
        for (; i < n; ++i) most = std::max(most, b[i]);
        for (uint8_t const l : lanes) most = std::max(most, l);
        if (most == 255) break;
    }
    return kSegsBytes.trust[most];
}

double LaserSegsObserver::caculateSegsWeight(bool& structure, std::vector<double> const& probabilities,
                                             std::vector<double> const& trusts) const {
    std::vector<double> directions;
    return segsWeight(structure, probabilities, trusts, directions);
}

double LaserSegsObserver::segsWeight(bool& structure, std::vector<double> const& probabilities,
                                     std::vector<double> const& trusts, std::vector<double>& directions) const {
    structure = false;
    size_t const n = std::min({segments_.size(), probabilities.size(), trusts.size()});
    if (n == 0) return kSegsFloor;
    double r = 0.0;
    int passed = 0;
    directions.clear();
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
    std::vector<double> probabilities, trusts, directions;
    return poseWeight(structure, pose, probabilities, trusts, directions, kSegsBytes.trust[255]);
}

double LaserSegsObserver::poseWeight(bool& structure, OrientedPoint const& pose, std::vector<double>& probabilities,
                                     std::vector<double>& trusts, std::vector<double>& directions,
                                     float most_trust) const {
    if (!segsPoseOnMap(prob_map_, pose)) return kSegsFloor;
    probabilities.resize(segments_.size());
    trusts.resize(segments_.size());
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (size_t i = 0; i < segments_.size(); ++i)
        probabilities[i] = segmentScore(pose, c, s, segments_[i], trusts[i], most_trust);
    return segsWeight(structure, probabilities, trusts, directions);
}

// The most points a segment of a list may read for its sums to be exact: a probability is a float of
// at least 1/255 (so in steps of 2^-31) and at most 1, a trust x probability a float of at least
// 1/25500 (so in steps of 2^-38) and at most 2.55; sums of up to 4096 of them stay within 2^12 and 2^14,
// inside the 53 bits of a double, so every partial sum is exact, in whatever order it is added.
constexpr long kSegsExactPoints = 4096;

// What every pose of a list reads alike, gathered once per list. Each segment's read points (0, 2, 4,
// ... of it within the scan, as segmentScore reads them) follow one another as x, y pairs, so that they
// go through the grid two at a time; an odd count is padded with a copy of its last point, whose cell
// is never read. The bar of the early give-up is computed as segmentScore computes it. The grids' rows
// are taken once; the plan serves only a trust grid that has every cell of the probability grid, so
// that the trust of every cell the probability grid has can be read without a bounds test.
struct LaserSegsObserver::ListPlan {
    struct Segment {
        size_t first{0};   // its first x in xy
        long total{0};     // the points segmentScore reads
        double need{0.0};  // the trust sum a counted segment reaches
    };
    std::vector<double> xy;
    std::vector<Segment> segments;  // in the order of segments_
    std::vector<uint8_t const*> prob_rows, trust_rows;
    float most_trust{0.0f};

    // False (and nothing to use) where the plan cannot serve: an empty probability grid, or a trust grid
    // short of one of its cells.
    bool build(LaserSegsObserver const& o, float most) {
        GridMapProb const& prob = o.prob_map_;
        GridMapTrust const& trust = o.trust_map_;
        if (prob.width <= 0 || prob.height <= 0) return false;
        size_t const width = size_t(prob.width), height = size_t(prob.height);
        if (prob.cells.size() < height || trust.cells.size() < height) return false;
        prob_rows.resize(height);
        trust_rows.resize(height);
        for (size_t r = 0; r < height; ++r) {
            if (prob.cells[r].size() < width || trust.cells[r].size() < width) return false;
            prob_rows[r] = prob.cells[r].data();
            trust_rows[r] = trust.cells[r].data();
        }
        most_trust = most;
        segments.resize(o.segments_.size());
        xy.clear();
        for (size_t i = 0; i < o.segments_.size(); ++i) {
            LaserSegment const& s = o.segments_[i];
            Segment& g = segments[i];
            g = Segment{};
            g.first = xy.size();
            if (s.count <= 0 || o.point_step_ < 1 || s.start < 0) continue;
            long const last = std::min<long>(s.end, static_cast<long>(o.scan_.size()) - 1);
            for (long k = s.start; k <= last; k += o.point_step_) {
                xy.push_back(o.scan_[size_t(k)].x);
                xy.push_back(o.scan_[size_t(k)].y);
                ++g.total;
            }
            if (g.total % 2 != 0) {
                xy.push_back(xy[xy.size() - 2]);
                xy.push_back(xy[xy.size() - 2]);
            }
            g.need = o.seg_weight_thres_ * static_cast<double>(g.total) - 1e-9;
            if (g.total > kSegsExactPoints) return false;
        }
        return true;
    }
};

#if defined(__SSE2__)
double LaserSegsObserver::planWeight(ListPlan const& plan, OrientedPoint const& pose,
                                     std::vector<double>& probabilities, std::vector<double>& trusts,
                                     std::vector<double>& directions) const {
    if (!segsPoseOnMap(prob_map_, pose)) return kSegsFloor;
    probabilities.resize(segments_.size());
    trusts.resize(segments_.size());
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    CellPairProjection const projection(pose.x, pose.y, c, s, prob_map_.originX, prob_map_.originY,
                                        prob_map_.resolution);
    unsigned const width = static_cast<unsigned>(prob_map_.width), height = static_cast<unsigned>(prob_map_.height);
    uint8_t const* const* const prob_rows = plan.prob_rows.data();
    uint8_t const* const* const trust_rows = plan.trust_rows.data();
    double const most = static_cast<double>(plan.most_trust);
    for (size_t i = 0; i < segments_.size(); ++i) {
        ListPlan::Segment const& g = plan.segments[i];
        probabilities[i] = trusts[i] = 0.0;
        // segmentScore's loop without its branches on the cells, two points at a time into two pairs of
        // sums: a point off the grid (or the padding) reads the cell (0, 0) and counts it 0, and an empty
        // cell's probability is 0, so both add +0, as segmentScore adds nothing for them. Every sum is
        // exact (kSegsExactPoints), so the pairs add up to segmentScore's sums to the last bit. The give-up is
        // tested after each pair instead of each point: a segment it gives up cannot reach the trust
        // threshold with its points read in full (each adds at most the bound), so it never counts in
        // the weight either way.
        double sum0 = 0.0, sum1 = 0.0, trust_sum0 = 0.0, trust_sum1 = 0.0;
        double left = static_cast<double>(g.total);  // points not yet read (a whole number, exact)
        bool given_up = false;
        double const* xy = plan.xy.data() + g.first;
        for (long k = 0; k < g.total; k += 2, xy += 4) {
            __m128i columns, rows;
            projection.cells(xy, &columns, &rows);
            unsigned const c0 = static_cast<unsigned>(_mm_cvtsi128_si32(columns));
            unsigned const c1 = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(columns, 4)));
            unsigned const r0 = static_cast<unsigned>(_mm_cvtsi128_si32(rows));
            unsigned const r1 = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(rows, 4)));
            bool const in0 = c0 < width && r0 < height;
            bool const in1 = c1 < width && r1 < height && k + 1 < g.total;
            size_t const row0 = in0 ? r0 : 0, column0 = in0 ? c0 : 0;
            size_t const row1 = in1 ? r1 : 0, column1 = in1 ? c1 : 0;
            float const w0 = kSegsBytes.probability[prob_rows[row0][column0]] * (in0 ? 1.0f : 0.0f);
            float const w1 = kSegsBytes.probability[prob_rows[row1][column1]] * (in1 ? 1.0f : 0.0f);
            sum0 += w0;
            sum1 += w1;
            trust_sum0 += static_cast<float>(kSegsBytes.trust[trust_rows[row0][column0]] * w0);
            trust_sum1 += static_cast<float>(kSegsBytes.trust[trust_rows[row1][column1]] * w1);
            left = k + 1 < g.total ? left - 2.0 : 0.0;
            if (trust_sum0 + trust_sum1 + most * left < g.need) {
                given_up = true;
                break;
            }
        }
        if (given_up || g.total == 0) continue;
        trusts[i] = (trust_sum0 + trust_sum1) / g.total;
        probabilities[i] = (sum0 + sum1) / g.total;
    }
    bool structure = false;
    return segsWeight(structure, probabilities, trusts, directions);
}
#endif

void LaserSegsObserver::computePoseWeightWithSegs(std::vector<OrientedPoint> const& poses, std::vector<double>& weights,
                                                  bool /*unused*/) const {
    weights.resize(poses.size());
    std::vector<double> probabilities, trusts, directions;  // reused from pose to pose
    // The trust grid's largest cell bounds every segment's trust: one pass over it per list.
    float const most_trust = poses.empty() ? 0.0f : mostTrust();
#if defined(__SSE2__)
    ListPlan plan;
    if (!poses.empty() && plan.build(*this, most_trust)) {
        for (size_t i = 0; i < poses.size(); ++i)
            weights[i] = planWeight(plan, poses[i], probabilities, trusts, directions);
        return;
    }
#endif
    for (size_t i = 0; i < poses.size(); ++i) {
        bool structure = false;
        weights[i] = poseWeight(structure, poses[i], probabilities, trusts, directions, most_trust);
    }
}

}  // namespace yqind_libs
