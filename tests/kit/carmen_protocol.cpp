/*
 * Splits a log into map scans and run scans, makes noisy odometry for the run, and measures
 * reported poses against the corrected ones. makeSparseRun comes first: its map scans feed
 * protocolReferenceMap, and its run indices, which point into the whole log, feed makeCycleRun
 * together with that same log. Errors are gathered pose by pose in RunErrors and summarised at the
 * end. The kept reference maps are the only state shared between calls.
 */
#include "kit/carmen_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>

namespace testkit {

SparseRun makeSparseRun(CarmenLog const& log, SparseNoise const& noise, bool equal_stamps) {
    SparseRun r;
    r.map_log.name = log.name;
    for (size_t i = 0; i < log.scans.size(); ++i) {
        if (i % 2 == 0)
            r.map_log.scans.push_back(log.scans[i]);
        else
            r.run.push_back(i);
    }
    // A log with fewer than two scans has no run; the front() calls below need at least one index.
    if (r.run.empty()) return r;
    std::mt19937 rng(noise.seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Pose2 odom = log.scans[r.run.front()].pose;
    double const first_stamp = log.scans[r.run.front()].timestamp;
    for (size_t k = 0; k < r.run.size(); ++k) {
        if (k > 0) {
            Pose2 step = between(log.scans[r.run[k - 1]].pose, log.scans[r.run[k]].pose);
            double const d = std::hypot(step.x, step.y);
            // Sigma comes from the clean step length, before noise is added: a 1 m step with 0.02
            // per metre and a floor of 0.005 gives 0.025 m. Since noisy steps are composed, the
            // odometry error builds up along the run.
            double const sxy = noise.xy_per_m * d + noise.xy_floor;
            double const sth = noise.heading_per_m * d + noise.heading_floor;
            // Three draws per step in the order x, y, heading; changing the order changes the
            // odometry a seed gives. Stamps draw nothing, so equal_stamps leaves the odometry as
            // it was.
            step.x += sxy * gauss(rng);
            step.y += sxy * gauss(rng);
            step.theta += sth * gauss(rng);
            odom = compose(odom, step);
        }
        r.odom.push_back(odom);
        r.stamp.push_back(equal_stamps ? first_stamp : log.scans[r.run[k]].timestamp);
    }
    return r;
}

namespace {

// Blends the wrapped heading difference, so from 3.1 to -3.1 rad it turns about 0.08 rad through
// pi, not back through zero.
Pose2 cycleBlend(Pose2 const& a, Pose2 const& b, double f) {
    return Pose2{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y), wrapAngle(a.theta + f * wrapAngle(b.theta - a.theta))};
}

}  // namespace

CycleRun makeCycleRun(CarmenLog const& log, SparseRun const& run, size_t first, size_t frames) {
    CycleRun c;
    for (size_t j = first; j + 1 < run.run.size() && c.truth.size() < frames; ++j) {
        Pose2 const& ta = log.scans[run.run[j]].pose;
        Pose2 const& tb = log.scans[run.run[j + 1]].pose;
        double const d = std::hypot(tb.x - ta.x, tb.y - ta.y);
        double const a = std::fabs(wrapAngle(tb.theta - ta.theta));
        // The stricter limit decides: 0.45 m and 0.08 rad need 4.5 and 1.6, so 5 steps. At least
        // one step keeps a standstill from losing its frame.
        int const steps = std::max(1, int(std::ceil(std::max(d / 0.1, a / 0.05))));
        for (int k = 0; k < steps && c.truth.size() < frames; ++k) {
            // f stays below 1, as the next pair starts at that pose and would repeat it. With 5
            // steps, f = 0, 0.2 and 0.4 use scan j, 0.6 and 0.8 use scan j + 1.
            double const f = double(k) / double(steps);
            Pose2 const truth = cycleBlend(ta, tb, f);
            CarmenScan const& source = log.scans[run.run[f < 0.5 ? j : j + 1]];
            // The source scan's pose as seen from this frame, which carries its points into the
            // frame's lidar coordinates.
            Pose2 const seen = between(truth, source.pose);
            std::vector<Vec2> points;
            points.reserve(source.points.size());
            for (auto const& p : source.points) points.push_back(transform(seen, p));
            c.truth.push_back(truth);
            c.odom.push_back(cycleBlend(run.odom[j], run.odom[j + 1], f));
            c.points.push_back(std::move(points));
            c.stamp.push_back(run.stamp[first] + 0.09 * double(c.stamp.size()));
        }
    }
    return c;
}

ReferenceMap const& protocolReferenceMap(SparseRun const& run) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<ReferenceMap>> kept;
    std::string key = run.map_log.name + "|" + std::to_string(run.map_log.scans.size());
    if (!run.map_log.scans.empty()) {
        char buf[256];
        CarmenScan const& a = run.map_log.scans.front();
        CarmenScan const& b = run.map_log.scans.back();
        // 17 significant digits tell any two different doubles apart, so nearly equal poses still
        // give different keys.
        std::snprintf(buf, sizeof buf, "|%.17g %.17g %.17g %.17g|%.17g %.17g %.17g %.17g", a.timestamp, a.pose.x,
                      a.pose.y, a.pose.theta, b.timestamp, b.pose.x, b.pose.y, b.pose.theta);
        key += buf;
    }
    // Held during the build too, so a second caller with the same key waits for the map instead of
    // building it again. The returned reference stays valid because the maps are never erased.
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<ReferenceMap>& slot = kept[key];
    if (!slot) slot = std::make_unique<ReferenceMap>(buildReferenceMapWithPoints(run.map_log, 0.05, 2, 0.1));
    return *slot;
}

ErrorFigures errorFigures(std::vector<double> v) {
    ErrorFigures f;
    if (v.empty()) return f;
    std::sort(v.begin(), v.end());
    // Nearest rank, without interpolation: for 10 sorted values the median is index 5 and the 95th
    // percentile index 9.
    auto at = [&v](double q) {
        size_t const k = std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5));
        return v[k];
    };
    f.median = at(0.5);
    f.p95 = at(0.95);
    f.max = v.back();
    return f;
}

int RunErrors::framesOver(double bound) const {
    int n = 0;
    for (double e : position) n += e > bound ? 1 : 0;
    return n;
}

// Errors 0.4, 0.4, 0.1, 0.4 with bound 0.3 give 2 here but 3 in framesOver. An error equal to the
// bound ends the stretch.
int RunErrors::longestStretchOver(double bound) const {
    int longest = 0, stretch = 0;
    for (double e : position) {
        stretch = e > bound ? stretch + 1 : 0;
        longest = std::max(longest, stretch);
    }
    return longest;
}

std::vector<CarmenSite> loadCarmenSites(std::vector<std::string>* errors) {
    std::vector<CarmenSite> out;
    for (auto const& path : carmenSiteLogFiles()) {
        CarmenSite s;
        std::string error;
        if (!loadCarmenLog(path, s.log, &error)) {
            if (errors) errors->push_back(error);
            continue;
        }
        // Must come before the repair, which makes the stamps increase and would hide that a log
        // had no time of its own.
        s.has_stamps = carmenHasStamps(s.log);
        repairCarmenStamps(s.log);
        out.push_back(std::move(s));
    }
    return out;
}

char const* carmenSitePeerReference(std::string const& log_name) {
    if (log_name.find("campus") != std::string::npos) return "4.8 / 15.9 / 41.5 cm, 14 frames over 30 cm";
    if (log_name.find("acapulco") != std::string::npos) return "4.6 / 12.3 / 19.3 cm";
    return "none";
}

void RunErrors::add(Pose2 const& reported, Pose2 const& truth, double lost_bound) {
    double const e = std::hypot(reported.x - truth.x, reported.y - truth.y);
    // Taken before the push, so the size is this error's own index. Later losses do not overwrite
    // it.
    if (e > lost_bound && first_lost < 0) first_lost = static_cast<long>(position.size());
    position.push_back(e);
    heading.push_back(std::fabs(wrapAngle(reported.theta - truth.theta)));
}

std::string RunErrors::text() const {
    ErrorFigures const p = errorFigures(position), h = errorFigures(heading);
    double const deg = 180.0 / M_PI;
    char buf[200];
    std::snprintf(buf, sizeof buf, "position %.1f / %.1f / %.1f cm, heading %.2f / %.2f / %.2f deg%s",
                  p.median * 100, p.p95 * 100, p.max * 100, h.median * deg, h.p95 * deg, h.max * deg,
                  first_lost >= 0 ? " (lost)" : "");
    return buf;
}

// Only the odometry's relative motion enters, so its drift before odom_at_loc cancels out.
Pose2 reportedBetween(Pose2 const& last_loc, Pose2 const& odom_at_loc, Pose2 const& odom_now) {
    return compose(last_loc, between(odom_at_loc, odom_now));
}

}  // namespace testkit
