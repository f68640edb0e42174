// Scan-to-scan matching on real lidar logs: consecutive scans of each log are matched with the simple
// ICP from a perturbed guess, and the result is compared with the relative pose given by the logs'
// corrected poses. The error distribution (median and 95th percentile) is printed per log.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "algo/foundation/simple_icp.h"
#include "kit/carmen_log.h"

using Pose = algo::orientedpoint<double, double>;
using Points = std::vector<algo::point<double>>;

namespace {

Points toPoints(testkit::CarmenScan const& scan)
{
    Points pts;
    for (auto const& p : scan.points) pts.push_back({p.x, p.y});
    return pts;
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    size_t const k = std::min(v.size() - 1, static_cast<size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1);
    return v[k];
}

struct Stats {
    double median_xy, p95_xy, median_theta, p95_theta, guess_median_xy;
    size_t pairs;
};

Stats matchConsecutive(std::vector<testkit::CarmenScan> const& scans, int type, double inlier_distance)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> shift(-0.1, 0.1), turn(-0.05, 0.05);
    std::vector<double> exy, eth, gxy;
    for (size_t i = 0; i + 1 < scans.size(); ++i) {
        Points const reference = toPoints(scans[i]);
        Points const scan = toPoints(scans[i + 1]);
        Pose const a(scans[i].pose.x, scans[i].pose.y, scans[i].pose.theta);
        Pose const b(scans[i + 1].pose.x, scans[i + 1].pose.y, scans[i + 1].pose.theta);
        Pose const truth = algo::absoluteDifference(b, a);
        Pose guess(truth.x + shift(rng), truth.y + shift(rng), truth.theta + turn(rng));
        gxy.push_back(std::hypot(guess.x - truth.x, guess.y - truth.y));
        algo::simpleIcp(reference, scan, guess, inlier_distance, type, false);
        exy.push_back(std::hypot(guess.x - truth.x, guess.y - truth.y));
        eth.push_back(std::fabs(std::remainder(guess.theta - truth.theta, 2 * M_PI)));
    }
    return {percentile(exy, 0.5), percentile(exy, 0.95), percentile(eth, 0.5), percentile(eth, 0.95),
            percentile(gxy, 0.5), exy.size()};
}

}  // namespace

// Every consecutive pair of every log, from a guess off by up to 0.1 m and 0.05 rad. Started from the
// corrected relative pose itself, the matcher settles 2 to 3 cm (median) away from it on these sparse
// 180/360-beam scans taken far apart: that much is the limit of the logs' ground truth and of the
// scans' sampling, so the bounds leave room above it.
TEST(SimpleIcpOnRealScans, ConsecutivePairsLandNearTheCorrectedRelativePose)
{
    auto const files = testkit::carmenLogFiles();
    if (files.empty()) GTEST_SKIP() << "real lidar logs not found (../shared/data/carmen): skipped";
    struct Variant {
        char const* label;
        int type;
        double inlier_distance;
    };
    for (auto const& file : files) {
        testkit::CarmenLog log;
        std::string error;
        // Readings at or beyond 40 m are the lidars' "no return" values.
        ASSERT_TRUE(testkit::loadCarmenLog(file, log, &error, 40.0)) << error;
        std::vector<testkit::CarmenScan> const& scans = log.scans;
        for (Variant v : {Variant{"point-to-point", 0, 0.25}, Variant{"point-to-plane", 1, 0.3}}) {
            auto const t0 = std::chrono::steady_clock::now();
            Stats const s = matchConsecutive(scans, v.type, v.inlier_distance);
            double const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            std::string const& name = log.name;
            std::printf("[ carmen ] %-32s %-15s pairs %4zu  xy error median %.4f m p95 %.4f m  theta error median "
                        "%.5f rad p95 %.5f rad  (guess median %.3f m)  %.0f ms\n",
                        name.c_str(), v.label, s.pairs, s.median_xy, s.p95_xy, s.median_theta, s.p95_theta,
                        s.guess_median_xy, ms);
            EXPECT_LT(s.median_xy, 0.05) << name << " " << v.label;
            EXPECT_LT(s.median_theta, 0.01) << name << " " << v.label;
            EXPECT_LT(s.p95_xy, 0.2) << name << " " << v.label;
            EXPECT_LT(s.p95_theta, 0.05) << name << " " << v.label;
            // The matcher must improve on the guess it was given.
            EXPECT_LT(s.median_xy, s.guess_median_xy / 2) << name << " " << v.label;
        }
    }
}
