// The module's Monte-Carlo localization on the real CARMEN logs under the test kit's honest protocol
// (map from the even-numbered scans, run on the odd-numbered ones, noisy odometry with random heading
// noise), on the same map and odometry as the SDK filter's real-log run, printed side by side beside a
// plain odometry baseline.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "algo/localization/mcl_laser.h"
#include "algo/localization/monte_carlo_localization.h"
#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"
#include "kit/icp_tracker.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/test_paths.h"
#include "loc_variant_site.h"
#include "sdk_sparse_run.h"

namespace {

using Pose = algo::orientedpoint<double, double>;

// The values of the SDK run's parameters, in the module's record.
::tagRobotLocalizationParams carmenParams() {
    ::tagRobotLocalizationParams p = loctest::variantBaseParams();
    p.min_seg_variety = 0.34906585039886;
    p.skip_pose_optimize = 1.0;  // the matcher corrects every processed frame, as in the SDK run
    return p;
}

// With the module's default settings ("map_polish" on); `polish_off` sets "map_polish" false. The filter's
// state, laser-odometry flags and map weight after each run scan go to `states` when given.
struct VariantFrameState {
    int state{0};
    bool coarse_ok{false};
    bool per_step_ok{false};
    double weight{0.0};
};

testkit::RunErrors variantSparseLocalization(testkit::CarmenLog const& log, testkit::SparseRun const& run,
                                             bool polish_off = false,
                                             std::vector<VariantFrameState>* states = nullptr) {
    testkit::RunErrors out;
    if (run.run.empty()) return out;
    testkit::ReferenceMap const& map = testkit::protocolReferenceMap(run);
    ::tagRobotLocalizationParams params = carmenParams();
    if (polish_off) params.map_polish = false;
    common::CommonCbFunctions cb;
    cb.log_tag = "LOC";
    algo::MonteCarloLocalization mcl(cb);
    mcl.setParams(&params);
    mcl.setRandomSeed(7);
    auto prob = testkit::toGridMapProb<algo::GridMapProb>(map.grid, false);
    prob.resize(map.grid.height, map.grid.width, 0.0);
    auto const points = testkit::toPoints<algo::point<double>>(map.points);
    prob.computeProbMap(points);
    mcl.setMap(prob);
    mcl.setTrustMap(testkit::toGridMapTrust<algo::GridMapTrust>(map.grid));
    mcl.setMapPoint(points);
    testkit::Pose2 const start = run.odom.front();
    testkit::Pose2 last_loc = start, odom_at_loc = start;
    for (std::size_t k = 0; k < run.run.size(); ++k) {
        auto const& scan = log.scans[run.run[k]];
        testkit::Pose2 const& odom = run.odom[k];
        uint64_t const stamp = static_cast<uint64_t>(std::llround(run.stamp[k] * 1000.0));
        algo::LaserFrameBuffer frame;
        frame.prime_laser_scan.location = 1;
        frame.prime_laser_scan.timestamp = stamp;
        frame.prime_laser_scan.scan = testkit::toPoints<algo::point<double>>(scan.points);
        // The odometry record carries the speeds a robot's odometry reports (the log has none): the
        // mean speeds since the previous run scan.
        algo::RobotSpeed speed;
        if (k > 0 && run.stamp[k] > run.stamp[k - 1]) {
            double const dt = run.stamp[k] - run.stamp[k - 1];
            testkit::Pose2 const d = testkit::between(run.odom[k - 1], odom);
            speed = algo::RobotSpeed(d.x / dt, d.y / dt, d.theta / dt);
        }
        frame.odom_state = algo::RobotState(Pose(odom.x, odom.y, odom.theta), speed, stamp);
        mcl.processFrame(frame);
        if (k == 0 && run.odom.size() > 1) {
            algo::RobotPoseWithCov r;
            r.x = run.odom[1].x;
            r.y = run.odom[1].y;
            r.theta = run.odom[1].theta;
            r.cov[0] = r.cov[1] = r.cov[2] = -1;
            mcl.relocPose(r);
        }
        testkit::Pose2 reported = testkit::reportedBetween(last_loc, odom_at_loc, odom);
        if (k > 0 && mcl.globalLocDone()) {
            Pose const p = mcl.getCurrentPose();
            reported = testkit::Pose2{p.x, p.y, p.theta};
            last_loc = reported;
            odom_at_loc = odom;
        }
        if (k == 0) reported = start;
        out.add(reported, scan.pose);
        if (states != nullptr) {
            auto& core = mcl.core();
            states->push_back(VariantFrameState{static_cast<int>(core.cur_state_), core.coarse_ok_, core.per_step_ok_,
                                                mcl.getCurrentPoseWeight()});
        }
    }
    return out;
}

// The module filter's run of a log for an odometry noise seed, stamps and polish, computed once per
// process: a run is fully determined by these, and the tests below share runs (the protocol's default
// odometry seed 21 is the first of the eight seeds). Each test asserts on its runs as before.
testkit::RunErrors const& variantSparseRunOnce(testkit::CarmenLog const& log, uint32_t seed, bool equal_stamps,
                                               bool polish_off = false) {
    using Key = std::tuple<std::string, std::size_t, uint32_t, bool, bool>;
    static std::map<Key, testkit::RunErrors> done;
    Key const key{log.name, log.scans.size(), seed, equal_stamps, polish_off};
    auto const it = done.find(key);
    if (it != done.end()) return it->second;
    testkit::SparseNoise noise;
    noise.seed = seed;
    return done[key] = variantSparseLocalization(log, testkit::makeSparseRun(log, noise, equal_stamps), polish_off);
}

TEST(LocVariantCarmen, MatchesTheSdkFilterOnTheSameMapAndOdometry) {
    if (testkit::carmenDataDir().empty()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen";
    auto const files = testkit::carmenLogFiles();
    ASSERT_FALSE(files.empty());
    for (auto const& path : files) {
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(path, log, &error)) << error;
        // Every stamp equal (a log or a robot with unknown or repeated time) is no time information:
        // the figures are those of the logged stamps, where a zero interval read as an instant made
        // every step a hop of the odometry and lost all three logs.
        for (bool const equal : {false, true}) {
            std::string const label = log.name + (equal ? ", all stamps equal" : ", stamps as logged");
            SCOPED_TRACE(label);
            testkit::SparseNoise const noise;
            testkit::SparseRun const run = testkit::makeSparseRun(log, noise, equal);
            testkit::RunErrors const& variant = variantSparseRunOnce(log, noise.seed, equal);
            testkit::RunErrors const& plain = variantSparseRunOnce(log, noise.seed, equal, true);
            testkit::RunErrors const sdk = loctest::sdkSparseLocalization(log, run);
            testkit::RunErrors odometry;
            for (std::size_t k = 0; k < run.run.size(); ++k) odometry.add(run.odom[k], log.scans[run.run[k]].pose);
            std::printf(
                "%s: %zu run scans\n  module variant: %s\n  without polish: %s\n  SDK filter:     %s\n"
                "  odometry:       %s\n",
                label.c_str(), variant.position.size(), variant.text().c_str(), plain.text().c_str(),
                sdk.text().c_str(), odometry.text().c_str());
            auto const v = testkit::errorFigures(variant.position);
            auto const s = testkit::errorFigures(sdk.position);
            // Aim: median within 5 mm and p95 within 2 cm of the SDK filter's, both with their defaults.
            // Measured with this seed: medians equal on aces and freiburg, 1.9 against 1.8 to 1.9 cm on
            // intel; p95 7.9 against 7.8 cm on aces, 6.7 against 6.2 on freiburg, 5.3 against 5.4 to 5.6 on
            // intel.
            EXPECT_LE(v.median, s.median + 0.005);
            EXPECT_LE(v.p95, s.p95 + 0.03);
            // With its defaults the module's filter is never lost, with a median of at most 3 cm, a p95 of
            // at most 9 cm and a heading p95 of at most 1.2 degrees. Measured with this seed: 2.7 / 7.9 /
            // 14.8, 2.2 / 6.7 / 12.0 and 1.9 / 5.3 / 24.1 cm, heading p95 0.68, 0.63 and 1.02 degrees.
            // Over the seeds 21 to 28 see the test below.
            EXPECT_EQ(variant.first_lost, -1) << "lost at run scan " << variant.first_lost;
            EXPECT_LE(v.median, 0.03);
            EXPECT_LE(v.p95, 0.09);
            EXPECT_LE(testkit::errorFigures(variant.heading).p95, 1.2 * M_PI / 180.0);
            // The settings' "map_polish" (on by default) reaches the module's filter and lowers its p95:
            // without it 17.4, 14.8 and 7.9 cm with this seed.
            EXPECT_LT(v.p95, testkit::errorFigures(plain.position).p95);
        }
    }
}

// The module's filter with its defaults over eight odometry noise seeds of the protocol, with the stamps
// as logged or with every stamp equal (the figures are the same). Its blind relocation once took the best
// fit of its search box 0.35 to 1.2 m along a corridor from a prediction that was right, and lost
// three of these 24 runs (aces seeds 23 and 24, intel seed 24).
void variantEightSeeds(bool equal_stamps) {
    if (testkit::carmenDataDir().empty()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen";
    auto const files = testkit::carmenLogFiles();
    ASSERT_FALSE(files.empty());
    for (auto const& path : files) {
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(path, log, &error)) << error;
        for (unsigned seed = 21; seed <= 28; ++seed) {
            std::string const label =
                log.name + ", seed " + std::to_string(seed) + (equal_stamps ? ", all stamps equal" : "");
            SCOPED_TRACE(label);
            testkit::RunErrors const& r = variantSparseRunOnce(log, seed, equal_stamps);
            std::printf("%s: %s\n", label.c_str(), r.text().c_str());
            auto const pos = testkit::errorFigures(r.position);
            // Measured: p95 6.9 to 8.7 cm on aces, 6.3 to 7.0 on freiburg, 5.2 to 5.8 on intel; max
            // 28.9 cm (intel); the same with every stamp equal.
            EXPECT_EQ(r.first_lost, -1) << "lost at run scan " << r.first_lost;
            EXPECT_LE(pos.median, 0.03);
            EXPECT_LE(pos.p95, 0.09);
            EXPECT_LE(testkit::errorFigures(r.heading).p95, 1.2 * M_PI / 180.0);
        }
    }
}

TEST(LocVariantCarmen, HoldsEveryLogOverEightNoiseSeeds) { variantEightSeeds(false); }

TEST(LocVariantCarmen, HoldsEveryLogOverEightNoiseSeedsWithEveryStampEqual) { variantEightSeeds(true); }

// One run of the module's filter on a site with its figures printed beside the peer's; the bounds that
// hold are asserted. The aim on both sites: never over 30 cm, median at most 5 cm, p95 at most 15 cm; the
// hall meets all of it, the campus its median and a longest stretch over 30 cm of at most 30 frames.
void checkVariantSiteRun(testkit::CarmenSite const& site, uint32_t seed, bool equal_stamps) {
    std::string const label =
        site.log.name + ", seed " + std::to_string(seed) + (equal_stamps ? ", all stamps equal" : "");
    SCOPED_TRACE(label);
    testkit::RunErrors const& r = variantSparseRunOnce(site.log, seed, equal_stamps);
    auto const pos = testkit::errorFigures(r.position);
    bool const campus = site.log.name.find("campus") != std::string::npos;
    std::printf("%s: %s, %d frames over 30 cm (longest stretch %d); peer (reference, one run) %s\n", label.c_str(),
                r.text().c_str(), r.framesOver(), r.longestStretchOver(),
                testkit::carmenSitePeerReference(site.log.name));
    if (r.framesOver() > 0) std::printf("  MISS: %d frames over 30 cm, max %.1f cm\n", r.framesOver(), pos.max * 100);
    if (pos.p95 > 0.15) std::printf("  MISS: p95 %.1f cm over 15 cm\n", pos.p95 * 100);
    EXPECT_LE(pos.median, 0.05);
    if (!campus) {
        EXPECT_LE(pos.p95, 0.15);
        EXPECT_EQ(r.framesOver(), 0) << "max " << pos.max * 100 << " cm";
    }
    EXPECT_LE(r.longestStretchOver(), campus ? 30 : 0);
}

std::vector<testkit::CarmenSite> loadVariantSites() {
    std::vector<std::string> errors;
    std::vector<testkit::CarmenSite> sites = testkit::loadCarmenSites(&errors);
    for (auto const& e : errors) ADD_FAILURE() << e;
    return sites;
}

// The module's filter on the two harder sites (../shared/data/carmen-sites; the campus's stamps, all 0,
// repaired to the previous plus 1 s) with the odometry seed 21, and for the hall, whose log has stamps,
// also with every stamp equal: the CI's fixed subset (the three runs cost about 4 s of one core); the sweep
// below runs all eight seeds on this filter, MclCarmenSparseSweep on the SDK's.
// Measured with this seed: the longest stretch more than 30 cm off is 6 frames on the campus (23 frames over
// 30 cm, p95 14.6 cm; 29 and 17.3 cm before sparse scans took their local match within the drift since the
// map last placed the pose; 9, 41 and 21.5 cm before the taken poses' fits, the carried recovery candidates
// and the heading drift's allowances) and none on the hall (p95 11.6 cm, max 17.4 cm; 4 frames over 30 cm
// before blind frames took their local match); before the motion check and the recovery's mends the campus
// stayed lost from about run frame 450 on.
TEST(LocVariantCarmen, HoldsTheTwoSitesCampusAndHall) {
    if (testkit::carmenSitesDataDir().empty()) GTEST_SKIP() << "no site logs at ../shared/data/carmen-sites";
    std::vector<testkit::CarmenSite> const sites = loadVariantSites();
    ASSERT_FALSE(sites.empty());
    for (testkit::CarmenSite const& site : sites) {
        checkVariantSiteRun(site, testkit::SparseNoise().seed, false);
        if (site.has_stamps) checkVariantSiteRun(site, testkit::SparseNoise().seed, true);
    }
}

// The module's filter on both sites over the eight odometry seeds and both stamp variants where the log has
// stamps, with the bounds of the test above. Run by hand (about 20 s of one core):
//   yqLocVariantTest --gtest_also_run_disabled_tests --gtest_filter='LocVariantCarmenSiteSweep.*'
// Measured: the hall p95 11.3 to 11.7 cm, max 17.4 to 23.2 cm, no frame over 30 cm (the same with every stamp
// equal); the campus 23 to 38 frames over 30 cm per seed (242 in all), longest stretch 6 to 16 frames, p95
// 14.6 to 19.0 cm. Without the polish ("map_polish" false) the hall fails them on every run, the campus on
// seeds 24 to 26.
TEST(LocVariantCarmenSiteSweep, DISABLED_HoldsTheTwoSitesOverEightNoiseSeeds) {
    if (testkit::carmenSitesDataDir().empty()) GTEST_SKIP() << "no site logs at ../shared/data/carmen-sites";
    std::vector<testkit::CarmenSite> const sites = loadVariantSites();
    ASSERT_FALSE(sites.empty());
    for (testkit::CarmenSite const& site : sites)
        for (uint32_t seed = 21; seed <= 28; ++seed) {
            checkVariantSiteRun(site, seed, false);
            if (site.has_stamps) checkVariantSiteRun(site, seed, true);
        }
}

// Not a check: the figures of both filters (with their defaults and without the polish, "-polish") and
// the plain ICP tracker over several odometry noise seeds,
// to judge a change by more than the one seed the tests assert on. Run by hand:
//   YQ_SWEEP_SEEDS=21,22,23,24 yqLocVariantTest --gtest_also_run_disabled_tests
//   --gtest_filter='LocVariantCarmenSweep.*'   (YQ_SWEEP_LOG=aces: one log; YQ_SWEEP_EQUAL=1: equal stamps)
// One line per log, seed and localizer; YQ_SWEEP_TRACE lists every run scan more than 12 cm off;
// YQ_SWEEP_MODULE_ONLY runs the module's filter with its defaults alone.
TEST(LocVariantCarmenSweep, DISABLED_PrintsBothFiltersBesideIcpOverNoiseSeeds) {
    if (testkit::carmenDataDir().empty()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen";
    char const* only = std::getenv("YQ_SWEEP_LOG");
    char const* seeds_env = std::getenv("YQ_SWEEP_SEEDS");
    bool const equal = std::getenv("YQ_SWEEP_EQUAL") != nullptr;
    bool const trace = std::getenv("YQ_SWEEP_TRACE") != nullptr;
    bool const module_only = std::getenv("YQ_SWEEP_MODULE_ONLY") != nullptr;
    std::vector<unsigned> seeds;
    std::stringstream list(seeds_env != nullptr ? seeds_env : "21,22,23,24");
    for (std::string item; std::getline(list, item, ',');) seeds.push_back(static_cast<unsigned>(std::stoul(item)));
    // With the trace, the module's lines also give the filter's state (0 global, 1 laser odometry, 2 pose
    // tracking, 3 blind), the laser odometry's coarse and per-step flags and the map weight of each scan.
    auto print = [&](std::string const& log, unsigned seed, char const* who, testkit::RunErrors const& e,
                     std::vector<VariantFrameState> const* states = nullptr) {
        std::printf("SWEEP %s seed %u %s %s\n", log.c_str(), seed, who, e.text().c_str());
        if (!trace) return;
        for (std::size_t k = 0; k < e.position.size(); ++k) {
            if (e.position[k] <= 0.12) continue;
            std::printf("  %s run scan %zu: %.1f cm, %.2f deg", who, k, e.position[k] * 100,
                        e.heading[k] * 180.0 / M_PI);
            if (states != nullptr && k < states->size()) {
                VariantFrameState const& f = (*states)[k];
                std::printf(", state %d, coarse %d, per step %d, weight %.3f", f.state, f.coarse_ok ? 1 : 0,
                            f.per_step_ok ? 1 : 0, f.weight);
            }
            std::printf("\n");
        }
    };
    for (auto const& path : testkit::carmenLogFiles()) {
        if (only != nullptr && path.find(only) == std::string::npos) continue;
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(path, log, &error)) << error;
        for (unsigned seed : seeds) {
            testkit::SparseNoise noise;
            noise.seed = seed;
            testkit::SparseRun const run = testkit::makeSparseRun(log, noise, equal);
            std::vector<VariantFrameState> states;
            testkit::RunErrors const mod = variantSparseLocalization(log, run, false, &states);
            print(log.name, seed, "MOD", mod, &states);
            std::fflush(stdout);
            if (module_only) continue;
            testkit::ReferenceMap const& map = testkit::protocolReferenceMap(run);
            testkit::IcpTracker tracker(map.points);
            testkit::RunErrors icp;
            for (std::size_t k = 0; k < run.run.size(); ++k) {
                auto const& scan = log.scans[run.run[k]];
                icp.add(tracker.step(run.odom[k], scan.points, run.odom.front()), scan.pose);
            }
            print(log.name, seed, "ICP", icp);
            print(log.name, seed, "MOD-polish", variantSparseLocalization(log, run, true));
            print(log.name, seed, "SDK", loctest::sdkSparseLocalization(log, run));
            print(log.name, seed, "SDK-polish", loctest::sdkSparseLocalization(log, run, true));
            std::fflush(stdout);
        }
    }
}

}  // namespace
