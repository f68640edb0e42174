/*
 * Checks loop-closure matching on recorded CARMEN laser logs by measuring how far each constraint
 * lands from the corrected relative pose. CheckLog turns a log into scans and poses, builds
 * overlapping submaps from them, and picks node and submap pairs that are close in space but far
 * apart in time. Each pair goes to a ConstraintBuilder with a deliberately wrong guess, once per
 * parameter set, and a completion callback hands the results back under a mutex. Vector positions
 * serve as submap and node ids throughout, so the vectors must keep their order from the first
 * request to the final comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

#include "kit/carmen_log.h"
#include "kit/mapping_feed.h"
#include "kit/test_wait.h"
#include "loop_fixture.h"
#include "yqSpool/slam2d/constraint_builder.h"

using namespace slam2d;

namespace {

// Submaps of 80 consecutive scans at their corrected poses, every 40 scans (as the front end makes
// them); nodes that revisit a submap's area long after it was built (more than 100 scans apart, so
// none of their scans built it) are matched against it from a guess 0.3 m and 3 degrees off (seeded),
// and every constraint is compared with the corrected relative pose.
void CheckLog(std::string const& name) {
    std::vector<std::string> const files = testkit::carmenLogFiles();
    if (files.empty()) {
        // The skip returns from CheckLog only, which ends the test as well because the call is the
        // whole test body.
        GTEST_SKIP() << "CARMEN logs not found (../shared/data/carmen); real-log loop-closure test skipped";
    }
    for (auto const& file : files) {
        if (file.find(name) == std::string::npos) continue;
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(file, log, &error)) << error;
        // Only the scans and their truth poses are read from the feed below; its odometry is not
        // used.
        testkit::MappingFeed const feed = testkit::carmenFeed(log, testkit::OdometryErrors());
        size_t const n = feed.scans.size();
        std::vector<RangeData> scans;
        std::vector<Rigid2d> poses;
        for (auto const& s : feed.scans) {
            scans.push_back(slam2dtest::ToRangeData(s));
            poses.push_back(slam2dtest::ToRigid(s.truth));
        }
        // `last` is inclusive, so a submap covers the scans first to first + 79.
        struct Built {
            size_t first, last;
            std::shared_ptr<Submap> submap;
        };
        std::vector<Built> submaps;
        // With n = 200 the starts are 0, 40, 80 and 120, and scan 50 goes into the first two
        // submaps. Adding 80 to `first` rather than subtracting it from n keeps the unsigned
        // arithmetic from wrapping on a log shorter than 80 scans, which gives no submaps.
        for (size_t first = 0; first + 80 <= n; first += 40) {
            std::vector<RangeData> const part(scans.begin() + first, scans.begin() + first + 80);
            std::vector<Rigid2d> const part_poses(poses.begin() + first, poses.begin() + first + 80);
            submaps.push_back({first, first + 79, slam2dtest::BuildSubmap(part, part_poses)});
        }
        std::vector<std::shared_ptr<TrajectoryNode::Data>> nodes(n);
        for (size_t j = 0; j < n; ++j) nodes[j] = slam2dtest::MakeNodeData(scans[j], poses[j]);

        struct Request {
            size_t submap;
            size_t node;
        };
        std::vector<Request> requests;
        for (size_t s = 0; s < submaps.size(); ++s) {
            for (size_t j = 0; j < n; ++j) {
                // For a submap of scans 200 to 279 this admits nodes below 100 and above 379. The
                // 100 is added on either side because `first - 100` would wrap for the early
                // submaps.
                bool const far_in_time = j + 100 < submaps[s].first || j > submaps[s].last + 100;
                double const d = (poses[j].translation - submaps[s].submap->local_pose().translation).norm();
                if (far_in_time && d < 10.0) requests.push_back({s, j});
            }
        }
        // A seeded sample of them, spread over the whole log, keeps the test short.
        std::mt19937 rng(17);
        // The shuffle and the guess angles draw from the same generator, so an extra draw anywhere
        // changes all later guesses.
        std::shuffle(requests.begin(), requests.end(), rng);
        if (requests.size() > 60) requests.resize(60);
        size_t const step = 1;
        std::uniform_real_distribution<double> angle(-M_PI, M_PI);
        ThreadPool pool(2);
        ConstraintBuilderParams params;
        params.sampling_ratio = 1.0;
        ConstraintBuilder builder(params, &pool);
        // The pose graph's search during the run (2 m, 20 degrees, min score 0.6) and its first final
        // search (1 m, 10 degrees, min score 0.5), each request with both. The logs' 180-beam scans score
        // lower than the 1081-beam scans those thresholds were set for, so the second accepts more of them.
        FastCorrelativeScanMatcherParams const matcher_params;
        // Filled by position, so reordering the struct's fields would silently change this search.
        // The second value is 10 degrees in radians.
        FastCorrelativeScanMatcherParams const final_params{1.0, 0.17453292519943295, 0.5, 0.55, 40.0, 0.3,
                                                            12.0};
        size_t made = 0;
        for (size_t r = 0; r < requests.size(); r += step) {
            Request const& q = requests[r];
            Submap const* submap = submaps[q.submap].submap.get();
            double const a = angle(rng);
            // The offset is always 0.3 m long, whatever its direction, and the turn takes the sign
            // of the angle: a = pi/2 gives (0, 0.3) and +3 degrees.
            Rigid2d const noise(Vector2d(0.3 * std::cos(a), 0.3 * std::sin(a)),
                                (a > 0 ? 3.0 : -3.0) * M_PI / 180);
            // The corrected node pose in the submap's frame, with the error applied last and so
            // along the node's own axes.
            Rigid2d const guess = submap->local_pose().inverse() * poses[q.node] * noise;
            // Both searches start from the same guess, so 60 requests make 120 calls and one pair
            // can yield two constraints.
            for (FastCorrelativeScanMatcherParams const* p : {&matcher_params, &final_params}) {
                builder.MaybeAddConstraint(static_cast<int>(q.submap), submap, static_cast<int>(q.node),
                                           nodes[q.node].get(), guess, p);
                ++made;
            }
        }
        // Diagnostics only: it draws no random numbers and leaves the builder alone, so the checks
        // see the same requests either way.
        if (std::getenv("SLAM2D_VERBOSE")) {
            for (size_t r = 0; r < requests.size(); r += step) {
                Request const& q = requests[r];
                Submap const* submap = submaps[q.submap].submap.get();
                FastCorrelativeScanMatcher const m(*submap->grid(), 7);
                FastCorrelativeScanMatcherParams p = matcher_params;
                // Lowered so that weak matches still print their score. This search starts at the
                // corrected pose, not at the offset guess.
                p.min_score = 0.05;
                float score = 0.f;
                Rigid2d pose;
                bool const ok = m.Match(poses[q.node], nodes[q.node]->filtered_point_cloud, p, &score, &pose);
                InlierResult const in =
                    GetInlier(*submap->grid(), nodes[q.node]->filtered_point_cloud, poses[q.node]);
                std::printf("req %zu/%zu ok %d score %.3f inliers at truth %.3f err %.3f\n", q.submap, q.node,
                            ok, score, in.ratio, (pose.translation - poses[q.node].translation).norm());
            }
        }
        builder.NotifyEndOfNode(true);
        std::mutex mutex;
        std::vector<Constraint> result;
        bool done = false;
        // `result` is filled before `done` is set, under the one lock, so once the wait sees
        // `done` the constraints can be read without locking.
        builder.WhenDone([&](ConstraintBuilder::Result const& r) {
            std::lock_guard<std::mutex> lock(mutex);
            result = r;
            done = true;
        });
        ASSERT_TRUE(testkit::waitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return done;
            },
            120000));
        std::vector<double> trans, rot;
        size_t valid = 0, far_off = 0;
        for (Constraint const& c : result) {
            if (!c.valid) continue;
            ++valid;
            // The same product as the guess but without the offset, so a perfect match gives zero
            // error.
            Rigid2d const truth = submaps[c.submap_id].submap->local_pose().inverse() * poses[c.node_id];
            double const e = (c.pose.relative_pose.translation - truth.translation).norm();
            trans.push_back(e);
            // Wrapped before taking the size, so that headings of 179 and -179 degrees count as 2
            // degrees apart, not 358.
            rot.push_back(std::fabs(NormalizeAngle(c.pose.relative_pose.angle - truth.angle)));
            if (e > 0.2) ++far_off;
        }
        testkit::ErrorStats const t = testkit::errorStats(trans);
        testkit::ErrorStats const a = testkit::errorStats(rot);
        std::printf(
            "%s: %zu requests, %zu accepted (%.1f %%), %zu valid; valid constraints: translation median %.4f "
            "p95 %.4f max %.4f m, rotation median %.3f p95 %.3f deg; more than 0.2 m off: %zu (%.1f %%); "
            "baseline (the 0.3 m / 3 degree guess): 0.3000 m, 3.000 deg\n",
            log.name.c_str(), made, result.size(), 100.0 * result.size() / std::max<size_t>(made, 1), valid,
            t.median, t.p95, t.max, a.median * 180 / M_PI, a.p95 * 180 / M_PI, far_off,
            100.0 * far_off / std::max<size_t>(valid, 1));
        // Stops here when nothing valid came back, since the medians below would then describe no
        // data.
        ASSERT_GE(valid, 1u);
        // The guess starts 0.3 m and 3 degrees off, so the median must shrink to a tenth in
        // translation and a sixth in rotation.
        EXPECT_LE(t.median, 0.03);
        EXPECT_LE(a.median, 0.5 * M_PI / 180);
        // At most 2 % may be outliers: with fewer than 50 valid constraints a single one fails the
        // test.
        EXPECT_LE(static_cast<double>(far_off), 0.02 * static_cast<double>(valid));
    }
}

}  // namespace

TEST(LoopClosureCarmen, Aces) { CheckLog("aces"); }
TEST(LoopClosureCarmen, Freiburg) { CheckLog("freiburg"); }
TEST(LoopClosureCarmen, Intel) { CheckLog("intel"); }
