/*
 * Detects reflectors in a laser scan by their intensity and computes the robot pose by pairing
 * them with mapped reflectors. Process drives one scan: it derives laser-frame points, cuts the
 * scan into bright spans, narrows and checks each span, turns the survivors into base-frame
 * centers, picks a map region, pairs centers with map points and solves for the pose. Spans are
 * inclusive index pairs valid for the scan, the intensities and m_points_in_laser alike, so those
 * three must stay aligned. Parameters and map points are kept between scans, so Init and
 * SetReflectorPointsInMap have to run before Process can succeed.
 */
#include "algo/localization/reflector_loc.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <sstream>

#include "algo/foundation/matrix.h"
#include "algo/foundation/simple_icp.h"

YQ_ALGO_BEGIN

namespace {

double reflectorNorm(point<double> const& p) { return std::hypot(p.x, p.y); }

double reflectorDist(point<double> const& a, point<double> const& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Rotates p by the pose heading first and then adds the pose position. With pose (1, 2, pi/2), the
// point (3, 0) turns into (0, 3) and lands at (1, 5).
point<double> toMap(orientedpoint<double, double> const& pose, point<double> const& p) {
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    return point<double>(pose.x + p.x * c - p.y * s, pose.y + p.x * s + p.y * c);
}

}  // namespace

ReflectorLoc::ReflectorLoc(common::CommonLogFunctions const& log_functions) : log_functions_(log_functions) {}

// The level is a plain int cast to LogLevel. Calls here use 0 for entry traces, 1 for progress
// values, 2 for rejected candidates or input and 3 for errors.
void ReflectorLoc::log(int level, std::string const& text) const {
    common::logMessage(log_functions_, static_cast<common::LogLevel>(level), text);
}

// Replaces the whole parameter set, so a mode set earlier through SetGetCenterMode is overwritten.
void ReflectorLoc::Init(ReflectorLocParams const& params) {
    m_params = params;
    std::ostringstream o;
    o << "reflector loc params----------------------\n"
      << "reflector_mode: " << m_params.reflector_mode << "\n"
      << "get_center_mode: " << m_params.get_center_mode << "\n"
      << "max_range: " << m_params.max_range << "\n"
      << "min_range: " << m_params.min_range << "\n"
      << "min_intensity: " << m_params.min_intensity << "\n"
      << "intensity_thres_percent: " << m_params.intensity_thres_percent << "\n"
      << "abnormal_intensity_thres: " << m_params.abnormal_intensity_thres << "\n"
      << "plate_length: " << m_params.plate_length << "\n"
      << "circular_radius: " << m_params.circular_radius << "\n"
      << "min_dist: " << m_params.min_dist << "\n"
      << "diff_range_thres: " << m_params.diff_range_thres << "\n"
      << "angle_step: " << m_params.angle_step << "\n"
      << "reflector_max_width_thres: " << m_params.reflector_max_width_thres << "\n"
      << "reflector_min_width_thres: " << m_params.reflector_min_width_thres << "\n"
      << "filter_point_num_min_percent: " << m_params.filter_point_num_min_percent << "\n"
      << "filter_point_num_max_percent: " << m_params.filter_point_num_max_percent << "\n"
      << "reflector_icp_residual: " << m_params.reflector_icp_residual << "\n"
      << "max_num: " << m_params.max_num << "\n"
      << "min_num: " << m_params.min_num << "\n"
      << "enough_point_num_thres: " << m_params.enough_point_num_thres << "\n"
      << "filter_by_max_intensity: " << m_params.filter_by_max_intensity << "\n"
      << "use_reflector_region_origin: " << m_params.use_reflector_region_origin << "\n"
      << "laser_install: " << m_params.laser_install.x << " " << m_params.laser_install.y << " "
      << m_params.laser_install.theta << "\n";
    log(1, o.str());
}

// Changes the center method until the next Init. Only column detection reads it: 0 averages the
// span, 1 fits a circle, 2 uses the brightest point.
void ReflectorLoc::SetGetCenterMode(int mode) {
    log(1, "SetGetCenterMode: " + std::to_string(mode));
    m_params.get_center_mode = mode;
}

// ---------------------------------------------------------------------------------------------------
// Detection

void ReflectorLoc::UpdateLaserItem(LaserItem const& laser_item) {
    m_laser_item = laser_item;
    auto const& t = m_params.laser_install;
    double const c = std::cos(t.theta), s = std::sin(t.theta);
    m_points_in_laser.clear();
    m_points_in_laser.reserve(m_laser_item.scan.size());
    for (auto const& p : m_laser_item.scan) {
        // Inverse of the mounting transform: subtract the offset, then rotate by minus theta.
        // laserToBase must remain its exact counterpart, or detected centers would shift against
        // the scan.
        double const dx = p.x - t.x, dy = p.y - t.y;
        m_points_in_laser.emplace_back(c * dx + s * dy, -s * dx + c * dy);
    }
}

double ReflectorLoc::rangeAt(size_t i) const { return reflectorNorm(m_points_in_laser[i]); }

point<double> ReflectorLoc::laserToBase(point<double> const& q) const {
    auto const& t = m_params.laser_install;
    double const c = std::cos(t.theta), s = std::sin(t.theta);
    return point<double>(t.x + q.x * c - q.y * s, t.y + q.x * s + q.y * c);
}

// Takes a center in laser coordinates but stores it in base coordinates, the frame that matching
// and the pose solve work in. The raw points are copied from the scan, which is in the base frame
// already.
ReflectorData ReflectorLoc::makeReflectorData(Span const& span, point<double> const& c) const {
    ReflectorData data;
    // The end iterator is one past span.second because spans include their last index. The span
    // must be non-empty and lie inside the scan; the callers' filters establish that.
    data.all_points.assign(m_laser_item.scan.begin() + static_cast<long>(span.first),
                           m_laser_item.scan.begin() + static_cast<long>(span.second) + 1);
    data.mid_point = laserToBase(c);
    std::ostringstream o;
    o << "mid point in laser: " << c.x << " " << c.y << ", dist: " << reflectorNorm(c)
      << ", in base: " << data.mid_point.x << " " << data.mid_point.y;
    log(1, o.str());
    return data;
}

// Moves a point on the visible surface of a cylinder along its beam by the radius, which gives an
// estimate of the axis. With radius 0.05, (3, 4) at range 5 moves to range 5.05, about (3.03,
// 4.04).
point<double> ReflectorLoc::pushBack(point<double> const& q) const {
    double const beta = std::atan2(q.y, q.x);
    double const r = reflectorNorm(q) + m_params.circular_radius;
    return point<double>(r * std::cos(beta), r * std::sin(beta));
}

// Returns runs of consecutive bright points that have a dark point on both sides and at least one
// point inside the range limits. With min_intensity 50 and ranges in limits, intensities 10, 80,
// 90, 20 give span (1, 2), while 80, 90, 20 give none because the run touches the start of the
// scan and may be cut off there.
std::vector<ReflectorLoc::Span> ReflectorLoc::FilterByIntensityAndRange() {
    std::vector<Span> spans;
    size_t const n = m_laser_item.scan.size();
    if (n != m_laser_item.intensity.size()) {
        std::ostringstream o;
        o << "scan size != intensity size, " << n << " " << m_laser_item.intensity.size();
        log(3, o.str());
        return spans;
    }
    auto const dark = [&](size_t i) { return m_laser_item.intensity[i] < m_params.min_intensity; };
    size_t i = 0;
    while (i < n) {
        double const r = rangeAt(i);
        if (dark(i) || r < m_params.min_range || r > m_params.max_range) {
            ++i;
            continue;
        }
        // Growth tests brightness alone, so a run goes on through points outside the range limits
        // once one point inside them has started it.
        size_t e = i;
        while (e + 1 < n && !dark(e + 1)) ++e;
        bool const closed_back = e + 1 < n;
        bool closed_front = false;
        size_t s = 0;
        // Walks back to the dark point before the run. This recovers bright points that were
        // skipped earlier because their range was outside the limits, so s can be smaller than i.
        for (size_t k = i; k > 0; --k) {
            if (dark(k - 1)) {
                closed_front = true;
                s = k;
                break;
            }
        }
        if (closed_front && closed_back) spans.emplace_back(s, e);
        // Resuming behind the run ensures that it yields at most one span, even with several
        // in-range points in it.
        i = e + 1;
    }
    return spans;
}

void ReflectorLoc::LogReflectorInfo(Span const& span) {
    std::ostringstream o;
    o << "all points: \n";
    size_t const n = m_points_in_laser.size();
    // One neighbour on each side is logged too, so the dark borders of the run can be seen. The
    // test keeps the unsigned index from wrapping at 0.
    size_t const from = span.first > 0 ? span.first - 1 : 0;
    for (size_t i = from; i <= span.second + 1 && i < n; ++i) {
        auto const& b = m_laser_item.scan[i];
        auto const& q = m_points_in_laser[i];
        double const inten = i < m_laser_item.intensity.size() ? m_laser_item.intensity[i] : 0.0;
        o << "index: " << i << ", in base: " << b.x << " " << b.y << ", " << reflectorNorm(b) << ", in laser: " << q.x
          << " " << q.y << ", " << reflectorNorm(q) << ", intensity: " << inten << "\n";
    }
    log(1, o.str());
}

// Strict comparison makes the first of several equal peaks win. If nothing exceeds 0 the result is
// index 0 with intensity 0; a positive min_intensity keeps spans from FilterByIntensityAndRange
// clear of that case.
std::pair<size_t, double> ReflectorLoc::FindMaxIntensity(Span const& span) {
    size_t index = 0;
    double best = 0.0;
    for (size_t i = span.first; i <= span.second && i < m_laser_item.intensity.size(); ++i) {
        if (m_laser_item.intensity[i] > best) {
            best = m_laser_item.intensity[i];
            index = i;
        }
    }
    std::ostringstream o;
    o << "max_intensity, index: " << index << ", intensity: " << best;
    log(1, o.str());
    return {index, best};
}

// Trims both ends to the outermost points that reach the threshold; weaker points between them
// stay. For intensities 100, 200, 150, 210, 90 at indices 10 to 14 and a threshold of 160, the
// result is (11, 13).
ReflectorLoc::Span ReflectorLoc::FilterByIntensity(Span const& span, double thres) {
    {
        std::ostringstream o;
        o << "FilterByIntensity origin index: " << span.first << " " << span.second << ", thres: " << thres;
        log(1, o.str());
    }
    bool found = false;
    // Callers have to test for second < first before using the result as a range; FilterByWidth
    // and EnoughPoint both do so.
    Span out(span.second + 1, span.second);  // inverted: nothing reaches the threshold
    for (size_t i = span.first; i <= span.second && i < m_laser_item.intensity.size(); ++i) {
        if (m_laser_item.intensity[i] >= thres) {
            if (!found) out.first = i;
            out.second = i;
            found = true;
        }
    }
    std::ostringstream o;
    o << "filtered index: " << out.first << " " << out.second;
    log(1, o.str());
    return out;
}

// Keeps the part around mid that has no range jump above thres between neighbouring points, which
// separates the reflector from bright objects in front of or behind it. A thres of 0 or less turns
// the filter off.
ReflectorLoc::Span ReflectorLoc::FilterByRange(Span const& span, size_t mid, double thres) {
    {
        std::ostringstream o;
        o << "FilterByRange origin index: " << span.first << " " << span.second;
        log(1, o.str());
    }
    Span out = span;
    if (thres > 0.0 && span.second < m_points_in_laser.size()) {
        // Starting at mid and stopping at the first jump guarantees that the kept part contains
        // mid. Searching from the ends could stop at a jump that belongs to some other object.
        for (size_t i = mid; i < span.second; ++i) {
            if (std::fabs(rangeAt(i) - rangeAt(i + 1)) > thres) {
                out.second = i;
                break;
            }
        }
        for (size_t i = mid; i > span.first; --i) {
            if (std::fabs(rangeAt(i) - rangeAt(i - 1)) > thres) {
                out.first = i;
                break;
            }
        }
    }
    std::ostringstream o;
    o << "filtered index: " << out.first << " " << out.second;
    log(1, o.str());
    return out;
}

// Like FilterByRange, but cuts where the gap between neighbours is too wide for their range, so
// the limit adapts to how far the beams have spread.
ReflectorLoc::Span ReflectorLoc::FilterByDist(Span const& span, size_t mid) {
    {
        std::ostringstream o;
        o << "FilterByDist origin index: " << span.first << " " << span.second;
        log(1, o.str());
    }
    Span out = span;
    if (span.second < m_points_in_laser.size()) {
        double const one_minus_cos = 1.0 - std::cos(m_params.angle_step);
        auto const limit = [&](size_t i) {
            double const r = rangeAt(i);
            // The root is the chord between two adjacent beams at range r, from the law of
            // cosines; twice that is tolerated. With angle_step 0.01 and r = 5 the chord is about
            // 0.05 and the limit 0.1. At r = 0.5 the doubled chord is about 0.01, so the floor of
            // 0.02 applies and range noise does not split near targets.
            return std::max(2.0 * std::sqrt(2.0 * r * r * one_minus_cos), 0.02);
        };
        for (size_t i = mid; i < span.second; ++i) {
            if (reflectorDist(m_points_in_laser[i], m_points_in_laser[i + 1]) > limit(i)) {
                out.second = i;
                break;
            }
        }
        for (size_t i = mid; i > span.first; --i) {
            if (reflectorDist(m_points_in_laser[i], m_points_in_laser[i - 1]) > limit(i)) {
                out.first = i;
                break;
            }
        }
    }
    std::ostringstream o;
    o << "filtered index: " << out.first << " " << out.second;
    log(1, o.str());
    return out;
}

// Measures the straight distance between the two end points. A limit of 0 or less is not applied,
// and an inverted span is rejected before its indices are used.
bool ReflectorLoc::FilterByWidth(Span const& span, double min_length, double max_length) {
    if (span.second < span.first || span.second >= m_points_in_laser.size()) {
        log(2, "reflector_index.second < reflector_index.first");
        return false;
    }
    double const length = reflectorDist(m_points_in_laser[span.first], m_points_in_laser[span.second]);
    std::ostringstream o;
    o << "length: " << length;
    log(1, o.str());
    if ((min_length > 0.0 && length < min_length) || (max_length > 0.0 && length > max_length)) {
        log(2, "length < min_length_thres || length > max_length_thres");
        return false;
    }
    return true;
}

// Compares the number of points in the span with the number of beams a target of the configured
// width should catch at this range. A negative min_percent or a max_percent of 0 or less switches
// off that side of the check.
bool ReflectorLoc::FilterByPointNum(Span const& span, double range, double min_percent, double max_percent) {
    double const w = m_params.reflector_mode == 1 ? 2.0 * m_params.circular_radius : m_params.plate_length;
    // Cosine of the angle the target subtends, from the triangle with two sides of length range
    // and the width w opposite.
    double const arg = 1.0 - w * w / (2.0 * range * range);
    // The negated comparisons also catch NaN, which arises when width and range are both 0. Past
    // this point acos has a valid argument and the division by angle_step is defined.
    if (!(arg >= -1.0) || !(m_params.angle_step > 0.0)) {
        // Closer than half the reflector width (or no beam step): no count can be expected.
        std::ostringstream o;
        o << "FilterByPointNum: no expected count at range " << range;
        log(2, o.str());
        return false;
    }
    double const alpha = std::acos(arg);
    // With width 0.1, range 5 and angle_step 0.006, alpha is about 0.02, and 3.33 + 1 truncates to
    // 4 beams.
    int const theory_count = static_cast<int>(alpha / m_params.angle_step + 1.0);
    int const count_min = static_cast<int>(theory_count * min_percent);
    double const max_product = theory_count * max_percent;
    // A maximum factor that does not raise the count still leaves room for one extra beam. For 4
    // expected beams, a factor of 1.5 gives a limit of 6, while 1.0 gives 5.
    int const count_max = max_product > theory_count ? static_cast<int>(max_product) : theory_count + 1;
    long long const actual_count =
        static_cast<long long>(span.second) - static_cast<long long>(span.first) + 1;
    std::ostringstream o;
    o << "actual_count: " << actual_count << " theory_count: " << theory_count << " count_min: " << count_min
      << " count_max: " << count_max;
    log(1, o.str());
    if ((min_percent >= 0.0 && actual_count < count_min) || (max_percent > 0.0 && actual_count > count_max)) {
        log(2, "actual_count < count_min || actual_count > count_max");
        return false;
    }
    return true;
}

bool ReflectorLoc::EnoughPoint(Span const& span, size_t num_thres) {
    // An inverted span has to be refused before the subtraction: for the one FilterByIntensity
    // returns, the unsigned count wraps to 0, which a threshold of 0 would accept.
    if (span.second < span.first) {
        log(2, "reflector_index.second < reflector_index.first");
        return false;
    }
    if (span.second - span.first + 1 < num_thres) {
        log(2, "reflector_index.second - reflector_index.first + 1 < num_thres");
        return false;
    }
    return true;
}

point<double> ReflectorLoc::GetMeanPoint(Span const& span) {
    // Signed arithmetic lets an inverted span come out as zero or negative, so the check below
    // catches it before the division.
    int32_t const count = static_cast<int32_t>(static_cast<int64_t>(span.second) - static_cast<int64_t>(span.first) + 1);
    if (count <= 0 || span.second >= m_points_in_laser.size()) {
        log(3, "reflector_index.second - reflector_index.first <= 0");
        return point<double>(0.0, 0.0);
    }
    double sx = 0.0, sy = 0.0;
    for (size_t i = span.first; i <= span.second; ++i) {
        sx += m_points_in_laser[i].x;
        sy += m_points_in_laser[i].y;
    }
    return point<double>(sx / count, sy / count);
}

// Fits the center of a circle with the known radius to the span by Gauss-Newton. The residual per
// point is R squared minus its squared distance to the center, which avoids square roots. An
// unusable span returns (0, 0).
point<double> ReflectorLoc::OptimizeCircleCenter(Span const& span) {
    if (span.second < span.first || span.second >= m_points_in_laser.size()) {
        log(3, "reflector_index.second - reflector_index.first <= 0");
        return point<double>(0.0, 0.0);
    }
    double const R = m_params.circular_radius;
    size_t const m = (span.first + span.second) / 2;
    point<double> seed = m_points_in_laser[m];
    // An odd index sum means an even number of points, so the two middle ones are averaged. Span
    // 10 to 13 gives m = 11, and the seed lies between points 11 and 12.
    if ((span.first + span.second) % 2 == 1 && m + 1 < m_points_in_laser.size()) {
        seed = point<double>((seed.x + m_points_in_laser[m + 1].x) / 2.0, (seed.y + m_points_in_laser[m + 1].y) / 2.0);
    }
    // The start must lie behind the surface as seen from the laser. A short arc also nearly fits a
    // circle bulging the other way, and a start in front could settle there.
    point<double> c = pushBack(seed);
    {
        std::ostringstream o;
        o << "init center_point: " << c.x << " " << c.y << ", center_point_range: " << reflectorNorm(seed) + R;
        log(1, o.str());
    }
    double last_cost = 0.0;
    for (int iter = 0; iter < 100; ++iter) {
        Eigen::Matrix2d H = Eigen::Matrix2d::Zero();
        Eigen::Vector2d g = Eigen::Vector2d::Zero();
        double cost = 0.0;
        for (size_t i = span.first; i <= span.second; ++i) {
            double const dx = m_points_in_laser[i].x - c.x;
            double const dy = m_points_in_laser[i].y - c.y;
            double const r = R * R - dx * dx - dy * dy;
            // Derivative of the residual with respect to the center. H sums J times its transpose
            // and g sums minus r times J, so solving H * delta = g gives the step that is added to
            // c.
            Eigen::Vector2d const J(2.0 * dx, 2.0 * dy);
            H += J * J.transpose();
            g += -r * J;
            cost += r * r;
        }
        Eigen::Vector2d const delta = H.ldlt().solve(g);
        if (std::isnan(delta[0])) log(3, "result is nan!");
        // The cost belongs to the center reached by the previous step, so this stops once a step
        // no longer lowers it. The first pass has nothing to compare with, and 100 passes are the
        // upper bound.
        if (iter > 0 && cost >= last_cost) {
            std::ostringstream o;
            o << "cost: " << cost << ">= lastCost: " << last_cost << ", break.";
            log(1, o.str());
            break;
        }
        c.x += delta[0];
        c.y += delta[1];
        last_cost = cost;
        std::ostringstream o;
        o << "update: " << delta[0] << " " << delta[1] << ", center_point: " << c.x << " " << c.y;
        log(1, o.str());
    }
    return c;
}

// Handles flat plates, where the mean of the visible points is itself the center and no push along
// the beam is needed.
std::vector<ReflectorData> ReflectorLoc::GetReflectivePlateData() {
    log(0, "GetReflectivePlateData begin");
    std::vector<ReflectorData> result;
    auto const spans = FilterByIntensityAndRange();
    if (spans.empty()) {
        log(2, "Not find reflector");
        return result;
    }
    for (auto const& S : spans) {
        LogReflectorInfo(S);
        auto const peak = FindMaxIntensity(S);
        Span const S1 = FilterByIntensity(S, m_params.intensity_thres_percent * peak.second);
        // The maximum width is left off here, since stray bright points may still stretch the span
        // until FilterByDist has cut them away. This call also discards the inverted span of a
        // failed threshold, which FilterByDist could not handle.
        if (!FilterByWidth(S1, m_params.reflector_min_width_thres, -1.0)) continue;
        // Plates are grown from the middle index, not from the brightest point as columns are.
        Span const S2 = FilterByDist(S1, (S1.first + S1.second) / 2);
        if (!FilterByWidth(S2, m_params.reflector_min_width_thres, m_params.reflector_max_width_thres)) continue;
        point<double> const c = GetMeanPoint(S2);
        if (!FilterByPointNum(S2, reflectorNorm(c), m_params.filter_point_num_min_percent,
                              m_params.filter_point_num_max_percent))
            continue;
        result.push_back(makeReflectorData(S2, c));
    }
    return result;
}

// Handles cylindrical reflectors. The brightest point anchors the range filter and the expected
// count, and the center is then derived in the way get_center_mode selects.
std::vector<ReflectorData> ReflectorLoc::GetReflectiveColumnData() {
    log(0, "GetReflectiveColumnData begin");
    std::vector<ReflectorData> result;
    auto const spans = FilterByIntensityAndRange();
    if (spans.empty()) {
        log(2, "Not find reflector");
        return result;
    }
    // Clamping at 0 first keeps a negative setting from turning into a huge unsigned count that
    // would reject each span.
    size_t const enough = static_cast<size_t>(std::max(0, m_params.enough_point_num_thres));
    for (auto const& S : spans) {
        LogReflectorInfo(S);
        auto const peak = FindMaxIntensity(S);
        size_t const m = peak.first;
        if (m_params.abnormal_intensity_thres > 0.0 && peak.second > m_params.abnormal_intensity_thres) {
            log(2, "max_intensity > m_params.abnormal_intensity_thres");
            continue;
        }
        Span const S1 = FilterByIntensity(S, peak.second * m_params.intensity_thres_percent);
        if (!EnoughPoint(S1, enough)) continue;
        // The peak must lie inside S1 for this walk. A positive peak does so as long as
        // intensity_thres_percent is at most 1, because it then reaches its own threshold.
        Span const S2 = FilterByRange(S1, m, m_params.diff_range_thres);
        // Repeated because the range filter can shorten a span that had enough points before.
        if (!EnoughPoint(S2, enough)) continue;
        if (!FilterByWidth(S2, m_params.reflector_min_width_thres, m_params.reflector_max_width_thres)) continue;
        if (!FilterByPointNum(S2, rangeAt(m), m_params.filter_point_num_min_percent,
                              m_params.filter_point_num_max_percent))
            continue;
        point<double> c(0.0, 0.0);
        switch (m_params.get_center_mode) {
        case 1:
            c = OptimizeCircleCenter(S2);
            break;
        case 2:
            c = pushBack(m_points_in_laser[m]);
            break;
        case 0:
            if (!m_params.filter_by_max_intensity) {
                c = pushBack(GetMeanPoint(S2));
            } else {
                // The core reaches from the first to the last point within 3.0 intensity units of
                // the peak. The checks that follow demand a similar number of weaker points on
                // both sides, as expected from a column that is fully in view.
                Span const core = FilterByIntensity(S2, peak.second - 3.0);
                if (core.second < core.first) continue;
                long const left_num = static_cast<long>(core.first) - static_cast<long>(S2.first);
                long const right_num = static_cast<long>(S2.second) - static_cast<long>(core.second);
                long const diff_num = std::labs(left_num - right_num);
                {
                    std::ostringstream o;
                    o << "left_num :" << left_num << ", right_num: " << right_num << ", diff_num: " << diff_num;
                    log(1, o.str());
                }
                // Without a weaker flank on one side, the brightness profile has no visible edge
                // there and its middle cannot be determined.
                if (left_num == 0 || right_num == 0) {
                    log(2, "0 == left_num || 0 == right_num");
                    continue;
                }
                double const diff_percent =
                    static_cast<double>(diff_num) / static_cast<double>(std::max(left_num, right_num));
                // Flanks of 4 and 3 points differ by 1/4 = 0.25 and pass; 4 and 2 give 0.5 and the
                // candidate is dropped.
                if (diff_percent > 0.35) {
                    std::ostringstream o;
                    o << "diff_percent: " << diff_percent << " > 0.35";
                    log(2, o.str());
                    continue;
                }
                long const k = std::min(left_num, right_num);
                // Extends the core equally on both sides so the mean is not pulled toward the
                // longer flank. With S2 = 10 to 20 and core = 14 to 17, the flanks are 4 and 3, k
                // is 3 and points 11 to 20 are averaged. As k is the smaller flank, the indices
                // stay inside S2.
                c = pushBack(GetMeanPoint(Span(core.first - static_cast<size_t>(k), core.second + static_cast<size_t>(k))));
            }
            break;
        default:
            break;
        }
        result.push_back(makeReflectorData(S2, c));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------
// Matching and pose

bool ReflectorLoc::Process(LaserItem const& laser_item, orientedpoint<double, double> const& pose) {
    log(1, "Process reflector");
    if (laser_item.scan.empty() || laser_item.scan.size() != laser_item.intensity.size()) {
        log(2, "laser_item.scan.empty() || laser_item.scan.size() != laser_item.intensity.size()");
        return false;
    }
    // Must come before detection, which reads the stored scan and the laser-frame points.
    UpdateLaserItem(laser_item);
    std::vector<ReflectorData> const reflector_datas =
        m_params.reflector_mode == 1 ? GetReflectiveColumnData() : GetReflectivePlateData();
    if (static_cast<long>(reflector_datas.size()) < m_params.min_num) {
        log(2, "reflector_datas size < " + std::to_string(m_params.min_num));
        return false;
    }
    int const region_index = GetReflectorRegionIndex(reflector_datas, pose);
    if (region_index < 0) {
        log(3, "region_index < 0");
        return false;
    }
    m_reflector_data = GetReflectorDataForLoc(reflector_datas, pose, region_index);
    // Checked a second time because pairing drops detections that are far from the map or
    // ambiguous.
    if (static_cast<long>(m_reflector_data.size()) < m_params.min_num) {
        log(3, "m_reflector_data size error: " + std::to_string(m_reflector_data.size()));
        return false;
    }
    bool const ok = ComputeGlobalPose(m_reflector_data, m_robot_pose);
    if (!ok) log(3, "compute reflector pose error");
    return ok;
}

// Replaces the earlier map entirely. Each region holds an origin pose, used for region choice by
// origin, and its list of reflector positions.
void ReflectorLoc::SetReflectorPointsInMap(std::vector<Region> const& points_in_map) {
    m_reflector_points_in_map = points_in_map;
    std::ostringstream o;
    o << "Reflector map points: \n";
    for (auto const& region : m_reflector_points_in_map) {
        o << "origin pose: " << region.first.x << " " << region.first.y << " " << region.first.theta
          << ", map point: ";
        for (size_t i = 0; i < region.second.size(); ++i) {
            if (i > 0) o << " ";
            o << region.second[i].x << " " << region.second[i].y;
        }
        o << "\n";
    }
    log(1, o.str());
}

// Returns the region to match against, or -1 if there is none. It goes either by the region origin
// closest to the pose or by which region's points the detections fall on.
int ReflectorLoc::GetReflectorRegionIndex(std::vector<ReflectorData> const& reflector_datas,
                                          orientedpoint<double, double> const& pose) {
    if (m_reflector_points_in_map.empty() || reflector_datas.empty()) {
        log(3, "m_reflector_points_in_map.empty() || reflector_datas.empty()");
        return -1;
    }
    if (m_params.use_reflector_region_origin) {
        double best = std::numeric_limits<double>::max();
        int best_index = -1;
        for (size_t r = 0; r < m_reflector_points_in_map.size(); ++r) {
            double const d = reflectorDist(m_reflector_points_in_map[r].first, pose);
            if (d < best) {
                best = d;
                best_index = static_cast<int>(r);
            }
        }
        std::ostringstream o;
        o << "GetReflectorRegionIndex, min_dist: " << best << ", min_index: " << best_index;
        log(1, o.str());
        return best_index;
    }
    std::map<double, int> region_index_map;
    for (auto const& D : reflector_datas) {
        point<double> const g = toMap(pose, D.mid_point);
        double best = std::numeric_limits<double>::max();
        int best_region = -1;
        for (size_t r = 0; r < m_reflector_points_in_map.size(); ++r) {
            for (auto const& M : m_reflector_points_in_map[r].second) {
                double const d = reflectorDist(M, g);
                if (d < best) {
                    best = d;
                    best_region = static_cast<int>(r);
                }
            }
        }
        // The key is the detection's distance from the base origin, not its distance to the map
        // point. Detections without a map point closer than min_dist have no say, and equal keys
        // overwrite each other.
        if (best_region >= 0 && best < m_params.min_dist) region_index_map[reflectorNorm(D.mid_point)] = best_region;
    }
    if (region_index_map.empty()) {
        log(3, "region_index_map.empty()");
        return -1;
    }
    // The map is sorted by key, so the last entry is the farthest matched detection and its region
    // is chosen. With matches at 3 m for region 0 and 8 m for region 1, the result is 1.
    auto const last = std::prev(region_index_map.end());
    std::ostringstream o;
    o << "GetReflectorRegionIndex, min_dist: " << last->first << ", min_index: " << last->second;
    log(1, o.str());
    return last->second;
}

// Pairs detections one to one with the points of the chosen region and returns copies with
// global_point filled in. Invalid input gives an empty list, which the size check in Process
// handles when min_num is positive.
std::vector<ReflectorData> ReflectorLoc::GetReflectorDataForLoc(std::vector<ReflectorData> const& reflector_datas,
                                                                orientedpoint<double, double> const& pose,
                                                                int region_index) {
    std::vector<ReflectorData> pairs;
    if (reflector_datas.empty() || m_reflector_points_in_map.empty() || region_index < 0 ||
        static_cast<size_t>(region_index) >= m_reflector_points_in_map.size()) {
        std::ostringstream o;
        o << "GetReflectorDataForLoc: no pairing possible, detections: " << reflector_datas.size()
          << ", regions: " << m_reflector_points_in_map.size() << ", region_index: " << region_index;
        log(3, o.str());
        return pairs;
    }
    auto const& M = m_reflector_points_in_map[static_cast<size_t>(region_index)].second;
    // One bucket per map point collects the detections nearest to it. The pointers refer into
    // reflector_datas, which stays unchanged during this call.
    std::vector<std::vector<std::pair<ReflectorData const*, point<double>>>> buckets(M.size());
    for (auto const& D : reflector_datas) {
        point<double> const g = toMap(pose, D.mid_point);
        double best = std::numeric_limits<double>::max();
        size_t best_j = M.size();
        for (size_t j = 0; j < M.size(); ++j) {
            double const d = reflectorDist(M[j], g);
            if (d < best) {
                best = d;
                best_j = j;
            }
        }
        if (best_j < M.size() && best < m_params.min_dist) buckets[best_j].emplace_back(&D, g);
    }
    for (size_t j = 0; j < M.size(); ++j) {
        // A map point claimed by several detections is left out altogether, since nothing here
        // tells which one is right. Two detections 0.1 and 0.3 away from the same point are both
        // dropped, not just the farther one.
        if (buckets[j].size() == 1) {
            ReflectorData data = *buckets[j].front().first;
            data.global_point = M[j];
            pairs.push_back(std::move(data));
        } else if (buckets[j].size() > 1) {
            std::ostringstream o;
            o << "temp_data.size() > 1, map point: " << M[j].x << " " << M[j].y << " extract point: \n";
            for (auto const& e : buckets[j]) {
                o << "local point: " << e.first->mid_point.x << " " << e.first->mid_point.y
                  << ", global point: " << e.second.x << " " << e.second.y << "\n";
            }
            log(2, o.str());
        }
    }
    // The nearest pairs are kept when there are too many; a max_num of 0 or less means no cap.
    // Without the sort, the cut would follow the order of the map points.
    if (m_params.max_num > 0 && pairs.size() > static_cast<size_t>(m_params.max_num)) {
        std::sort(pairs.begin(), pairs.end(), [](ReflectorData const& a, ReflectorData const& b) {
            return reflectorNorm(a.mid_point) < reflectorNorm(b.mid_point);
        });
        pairs.resize(static_cast<size_t>(m_params.max_num));
    }
    std::ostringstream o;
    o << "filtered_reflector_data: \n";
    for (auto const& p : pairs) {
        o << "extract point: " << p.mid_point.x << " " << p.mid_point.y << ", map point: " << p.global_point.x << " "
          << p.global_point.y << "\n";
    }
    log(1, o.str());
    return pairs;
}

// Solves a linear least squares problem for a start pose and lets simpleIcp refine it. The pose
// argument is written before the residual check, so it can have changed even when false is
// returned.
bool ReflectorLoc::ComputeGlobalPose(std::vector<ReflectorData> const& reflector_data,
                                     orientedpoint<double, double>& pose) {
    int const n = static_cast<int>(reflector_data.size());
    // Each pair gives two equations and there are four unknowns, so two pairs at different
    // positions are the minimum.
    if (n < 2) {
        log(2, "reflector_data.size() < 2");
        return false;
    }
    // The unknowns are a, s, tx and ty in gx = a*x - s*y + tx and gy = s*x + a*y + ty. Leaving a
    // and s independent instead of using cosine and sine keeps the system linear.
    Matrix A(2 * n, 4);
    Matrix b(2 * n, 1);
    for (int i = 0; i < n; ++i) {
        double const x = reflector_data[i].mid_point.x, y = reflector_data[i].mid_point.y;
        A.values[2 * i][0] = x;
        A.values[2 * i][1] = -y;
        A.values[2 * i][2] = 1.0;
        A.values[2 * i][3] = 0.0;
        b.values[2 * i][0] = reflector_data[i].global_point.x;
        A.values[2 * i + 1][0] = y;
        A.values[2 * i + 1][1] = x;
        A.values[2 * i + 1][2] = 0.0;
        A.values[2 * i + 1][3] = 1.0;
        b.values[2 * i + 1][0] = reflector_data[i].global_point.y;
    }
    Matrix const At = ~A;
    Matrix const AtA = At * A;
    // Holds the right side of the normal equations at first; solve replaces it with the solution.
    Matrix u = At * b;
    if (!u.solve(AtA, 1e-20)) {
        log(3, "First optimize failed");
        return false;
    }
    double const a = u.values[0][0], s = u.values[1][0];
    // atan2 takes the heading from the ratio of s and a, so a common scale in them drops out.
    // Pairs (1, 0) to (2, 2) and (2, 0) to (2, 3) give a = 0, s = 1, tx = 2, ty = 1, hence the
    // pose (2, 1, pi/2).
    pose = orientedpoint<double, double>(u.values[2][0], u.values[3][0], std::atan2(s, a));
    {
        std::ostringstream o;
        o << "First optimize pose: " << pose.x << " " << pose.y << " " << pose.theta;
        log(1, o.str());
    }
    std::vector<point<double>> model, scene;
    model.reserve(reflector_data.size());
    scene.reserve(reflector_data.size());
    for (auto const& d : reflector_data) {
        // Model and scene are filled in the same order, so equal indices belong to the same pair.
        model.push_back(d.global_point);
        scene.push_back(d.mid_point);
    }
    double const residual = simpleIcp(model, scene, pose, -1.0, 0, false);
    {
        std::ostringstream o;
        o << "Second optimize pose: " << pose.x << " " << pose.y << " " << pose.theta << ", residual: " << residual;
        log(1, o.str());
    }
    // A large residual means the paired points do not fit one rigid motion well, as happens after
    // a wrong pairing.
    if (residual > m_params.reflector_icp_residual) {
        log(3, "residual > m_params.reflector_icp_residual");
        return false;
    }
    return true;
}

// Expresses the pose of the frame the points are given in relative to a frame with its origin at
// p1 and its x axis toward p2. For p1 = (2, 0) and p2 = (2, 1), dir is pi/2 and the result is (0,
// 2) with heading -pi/2.
orientedpoint<double, double> ReflectorLoc::ComputeLocalPose(point<double> const& p1, point<double> const& p2) {
    double const dir = std::atan2(p2.y - p1.y, p2.x - p1.x);
    // Direction from p1 back to the origin, measured against the new x axis. Together with the
    // length of p1 it gives the position in polar form.
    double a = std::atan2(-p1.y, -p1.x) - dir;
    a = std::atan2(std::sin(a), std::cos(a));
    orientedpoint<double, double> const local(reflectorNorm(p1) * std::cos(a), reflectorNorm(p1) * std::sin(a), -dir);
    std::ostringstream o;
    o << "local_pose: " << local.x << " " << local.y << " " << local.theta;
    log(1, o.str());
    return local;
}

YQ_ALGO_END
