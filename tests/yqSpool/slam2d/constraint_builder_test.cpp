/*
 * Checks how loop-closure constraints are computed, from single helpers up to whole batches run on
 * a thread pool. A simulated drive supplies one submap plus node scans with known true poses,
 * built once and shared by several tests. The batch tests queue requests, mark the end of the
 * node, hand over a callback and then wait for it, while the direct tests call the computation on
 * the test thread and look at the slot it fills. An empty slot means no constraint was recorded; a
 * filled one may still be marked invalid. Failed checks print to stdout and execution goes on, so
 * several tests capture that output.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "kit/mapping_feed.h"
#include "kit/test_wait.h"
#include "log_capture.h"
#include "loop_fixture.h"
#include "yqSpool/slam2d/constraint_builder.h"
#include "yqSpool/slam2d/thread_pool.h"

using namespace slam2d;

namespace {

// Receives one batch from the builder. The callback may run on a pool thread while the test polls,
// so both sides take the mutex; once done() has returned true, the test can read the constraints
// without locking. The callback keeps a pointer to this object, which therefore has to stay in
// place and outlive it.
struct Batch {
    std::mutex mutex;
    bool arrived{false};
    std::vector<Constraint> constraints;
    std::function<void(ConstraintBuilder::Result const&)> callback() {
        return [this](ConstraintBuilder::Result const& r) {
            std::lock_guard<std::mutex> lock(mutex);
            constraints = r;
            arrived = true;
        };
    }
    bool done() {
        std::lock_guard<std::mutex> lock(mutex);
        return arrived;
    }
};

// A submap of the loop world's south corridor and node scans along it with their true poses.
struct Scene {
    // The const on the shared scene covers this pointer, not the submap behind it. A test that
    // changed the submap would change it for the tests that run afterwards.
    std::shared_ptr<Submap> submap;
    std::vector<std::shared_ptr<TrajectoryNode::Data>> nodes;
    // Runs parallel to nodes: truth[i] is the pose of nodes[i]. The batch test also uses i as the
    // node id, so a returned id can index this list.
    std::vector<Rigid2d> truth;
};

// The drive is simulated on the first call and kept for the rest of the process, which spares the
// other tests the cost of building it again.
Scene const& SouthCorridor() {
    static Scene const s = [] {
        Scene out;
        testkit::MappingFeed const feed =
            testkit::simulateMappingDrive(testkit::mappingLoopWorld(), {{1.263, 1.263}, {9.263, 1.263}});
        std::vector<RangeData> scans;
        std::vector<Rigid2d> poses;
        for (size_t i = 0; i < feed.scans.size(); i += 6) {
            scans.push_back(slam2dtest::ToRangeData(feed.scans[i]));
            poses.push_back(slam2dtest::ToRigid(feed.scans[i].truth));
        }
        out.submap = slam2dtest::BuildSubmap(scans, poses);
        // Starting at 3 in steps of 30 gives scans 3, 33, 63 and so on, while the submap takes 0,
        // 6, 12 and so on. No index in the first series is a multiple of 6, so a node is not
        // matched against its own scan.
        for (size_t i = 3; i < feed.scans.size(); i += 30) {
            out.truth.push_back(slam2dtest::ToRigid(feed.scans[i].truth));
            out.nodes.push_back(
                slam2dtest::MakeNodeData(slam2dtest::ToRangeData(feed.scans[i]), out.truth.back()));
        }
        return out;
    }();
    return s;
}

ConstraintBuilderParams BuilderParams(double sampling_ratio = 1.0) {
    ConstraintBuilderParams p;
    p.sampling_ratio = sampling_ratio;
    p.log_matches = true;
    return p;
}

}  // namespace

// A point counts as an inlier through two hits despite a high cost, or through one hit with a low
// cost. Of the five points, (1, 1) and (2, 2) qualify, which gives 2 / 5 = 0.4. The result keeps
// the input order.
TEST(Slam2dGetInlier, HitCountsAndCosts) {
    slam2dtest::LogCapture log;
    ProbabilityGrid g(MapLimits(1.0, Vector2d(10, 10), CellLimits(10, 10)), kValueToCorrespondenceCost, 0.55f,
                      0.49f);
    // Points are placed on cell centres and the pose is the identity, so each one falls in exactly
    // the cell prepared for it.
    auto at = [&](int x, int y) { return g.limits().GetCellCenter(CellIndex(x, y)); };
    g.SetProbability(CellIndex(1, 1), 0.2f);  // high cost, two hits
    g.SetHitCount(CellIndex(1, 1), 2);
    g.SetProbability(CellIndex(2, 2), 0.8f);  // low cost, one hit
    g.SetHitCount(CellIndex(2, 2), 1);
    g.SetProbability(CellIndex(3, 3), 0.2f);  // high cost, one hit
    g.SetHitCount(CellIndex(3, 3), 1);
    g.SetProbability(CellIndex(4, 4), 0.9f);  // count wrapped to 0
    g.SetHitCount(CellIndex(4, 4), 0);
    g.SetHitCount(CellIndex(-3, 2), 1);  // counted but outside the cells
    PointCloud const points{{at(1, 1)}, {at(2, 2)}, {at(3, 3)}, {at(4, 4)}, {at(-3, 2)}};
    testing::internal::CaptureStdout();
    InlierResult const r = GetInlier(g, points, Rigid2d());
    std::string const out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(r.points.size(), 2u);
    EXPECT_EQ(r.points[0].position, at(1, 1));
    EXPECT_EQ(r.points[1].position, at(2, 2));
    EXPECT_FLOAT_EQ(r.ratio, 0.4f);
    // The point outside the cells reports a failed check, yet the call still returns and that
    // point stays in the denominator of the ratio.
    EXPECT_NE(out.find("Check failed: limits_.Contains(cell_index)"), std::string::npos);
    // With no points the ratio is NaN. A NaN compares false with any threshold, so callers have to
    // think about which way round they compare.
    EXPECT_TRUE(std::isnan(GetInlier(g, {}, Rigid2d()).ratio));
}

TEST(Slam2dConstraintBuilder, DistanceLimitAndBatchInRequestOrder) {
    Scene const& s = SouthCorridor();
    ThreadPool pool(2);
    slam2dtest::LogCapture log;
    ConstraintBuilder builder(BuilderParams(), &pool);
    FastCorrelativeScanMatcherParams far_limit;
    // The two poses below straddle this limit: (3, 4) has length exactly 5, and (3, 4.0001) about
    // 5.00008.
    far_limit.max_constraint_distance = 5.0;
    FastCorrelativeScanMatcherParams no_limit;
    // A negative value switches the limit off. Were it compared as a distance, each guess would be
    // beyond it and the slot count expected below could not be reached.
    no_limit.max_constraint_distance = -1.0;
    Rigid2d const at5(Vector2d(3.0, 4.0), 0.0);
    Rigid2d const beyond(Vector2d(3.0, 4.0001), 0.0);
    // Out of range: no slot, nothing to match.
    builder.MaybeAddConstraint(0, s.submap.get(), 0, s.nodes[0].get(), beyond, &far_limit);
    // At exactly 5 m: matched (the scan is far from where it is said to be, so the match fails).
    builder.MaybeAddConstraint(0, s.submap.get(), 0, s.nodes[0].get(), at5, &far_limit);
    // Good guesses: found.
    for (size_t i = 0; i < s.nodes.size(); ++i) {
        // The true pose is first expressed in the submap's frame, then shifted by about 0.14 m and
        // 0.03 rad in the node's own frame. The matcher has to remove that error to meet the
        // tolerances below.
        Rigid2d const guess =
            s.submap->local_pose().inverse() * s.truth[i] * Rigid2d(Vector2d(0.1, -0.1), 0.03);
        builder.MaybeAddConstraint(0, s.submap.get(), static_cast<int>(i), s.nodes[i].get(), guess,
                                   &no_limit);
    }
    builder.NotifyEndOfNode(true);
    Batch batch;
    builder.WhenDone(batch.callback());
    ASSERT_TRUE(testkit::waitUntil([&] { return batch.done(); }, 60000));
    // One slot for the request at exactly 5 m plus one per good guess; the request beyond the
    // limit takes none. The bounds let one good guess go unmatched but not every slot succeed.
    size_t const slots = 1 + s.nodes.size();
    ASSERT_GE(batch.constraints.size(), s.nodes.size() - 1);
    ASSERT_LT(batch.constraints.size(), slots);
    for (size_t i = 1; i < batch.constraints.size(); ++i) {
        // Two threads may finish in a different order, so rising ids show that results follow the
        // requests. The comparison is strict: if both requests for node 0 had matched, the ids
        // would begin 0, 0 and fail.
        EXPECT_LT(batch.constraints[i - 1].node_id, batch.constraints[i].node_id);
    }
    std::ostringstream expected;
    expected << slots << " computations resulted in " << batch.constraints.size()
             << " additional constraints.";
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, expected.str()));
    EXPECT_EQ(builder.GetNumFinishedNodes(), 1);
    for (Constraint const& c : batch.constraints) {
        SCOPED_TRACE("node " + std::to_string(c.node_id));
        Rigid2d const truth = s.submap->local_pose().inverse() * s.truth[c.node_id];
        EXPECT_EQ(c.kind, Constraint::kInterSubmap);
        EXPECT_EQ(c.pose.translation_weight, 11000.0);
        EXPECT_LT((c.pose.relative_pose.translation - truth.translation).norm(), 0.03);
        // The difference is normalized before it is measured, otherwise two nearly equal headings
        // on either side of the wrap would seem a full turn apart.
        EXPECT_LT(std::fabs(NormalizeAngle(c.pose.relative_pose.angle - truth.angle)), 0.5 * M_PI / 180);
        EXPECT_GE(c.inlier_ratio, 0.65f);
        EXPECT_FALSE(c.inlier_points.empty());
    }
}

TEST(Slam2dConstraintBuilder, SecondWhenDoneIsRefusedAndEndOfNodeFalseCountsNothing) {
    Scene const& s = SouthCorridor();
    ThreadPool pool(1);
    slam2dtest::LogCapture log;
    std::atomic<int> calls{0};
    // The pool's one thread is held until both callbacks are given, so the first cannot have run (and
    // been cleared) before the second is refused.
    std::atomic<bool> release{false};
    auto hold = std::make_unique<Task>();
    hold->SetWorkItem([&release] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    pool.Schedule(std::move(hold));
    {
        ConstraintBuilder builder(BuilderParams(), &pool);
        FastCorrelativeScanMatcherParams params;
        builder.MaybeAddConstraint(0, s.submap.get(), 0, s.nodes[0].get(),
                                   s.submap->local_pose().inverse() * s.truth[0], &params);
        builder.NotifyEndOfNode(false);
        builder.WhenDone([&](ConstraintBuilder::Result const&) { ++calls; });
        testing::internal::CaptureStdout();
        // Adding 100 instead of 1 tells the two callbacks apart: if the refused one ran, the final
        // count would be at least 100.
        builder.WhenDone([&](ConstraintBuilder::Result const&) { calls += 100; });
        std::string const out = testing::internal::GetCapturedStdout();
        // This has to precede the wait: the pool's single thread is still held, so no callback
        // could run and the wait would time out.
        release = true;
        EXPECT_NE(out.find("Check failed: when_done_ == nullptr"), std::string::npos);
        ASSERT_TRUE(testkit::waitUntil([&] { return calls.load() > 0; }, 60000));
        EXPECT_EQ(builder.GetNumFinishedNodes(), 0);
    }
    // Read after the builder is destroyed, so a second call made during its destruction would show
    // up as well.
    EXPECT_EQ(calls.load(), 1);
}

TEST(Slam2dConstraintBuilder, MissingMatcherLeavesTheSlotEmpty) {
    Scene const& s = SouthCorridor();
    ThreadPool pool(1);
    ConstraintBuilder builder(BuilderParams(), &pool);
    // The grid is set but the matcher stays null. The computation reports this and returns before
    // it writes the slot.
    ConstraintBuilder::SubmapScanMatcher empty;
    empty.grid = s.submap->grid();
    std::unique_ptr<Constraint> slot;
    testing::internal::CaptureStdout();
    builder.ComputeConstraint(0, s.submap.get(), 0, false, s.nodes[0].get(), Rigid2d(), empty,
                              FastCorrelativeScanMatcherParams(), &slot);
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(slot, nullptr);
    EXPECT_NE(out.find("Check failed: submap_scan_matcher.fast_correlative_scan_matcher"), std::string::npos);
}

TEST(Slam2dConstraintComputation, InlierRatioThresholdAndVarietyDecideTheRecord) {
    Scene const& s = SouthCorridor();
    ThreadPool pool(1);
    ConstraintBuilder builder(BuilderParams(), &pool);
    ConstraintBuilder::SubmapScanMatcher m;
    m.grid = s.submap->grid();
    m.fast_correlative_scan_matcher = std::make_unique<FastCorrelativeScanMatcher>(*m.grid, 7);
    Rigid2d const guess = s.submap->local_pose().inverse() * s.truth[2];
    FastCorrelativeScanMatcherParams params;
    // A minimum of 0 lets the first match through so that its own ratio can be read and reused as
    // the threshold. The later calls repeat the same inputs and rely on getting the same ratio.
    params.min_inlier_ratio = 0.0;
    std::unique_ptr<Constraint> slot;
    builder.ComputeConstraint(0, s.submap.get(), 2, false, s.nodes[2].get(), guess, m, params, &slot);
    ASSERT_NE(slot, nullptr);
    float const ratio = slot->inlier_ratio;
    // A ratio equal to the minimum passes; just above it, the slot stays empty.
    params.min_inlier_ratio = static_cast<double>(ratio);
    std::unique_ptr<Constraint> equal;
    builder.ComputeConstraint(0, s.submap.get(), 2, false, s.nodes[2].get(), guess, m, params, &equal);
    EXPECT_NE(equal, nullptr);
    // The step up is one double, far finer than a float can hold. The comparison must therefore be
    // made in double: narrowed to float, this minimum would round back to the ratio itself and the
    // slot would be filled.
    params.min_inlier_ratio = std::nextafter(static_cast<double>(ratio), 2.0);
    std::unique_ptr<Constraint> above;
    builder.ComputeConstraint(0, s.submap.get(), 2, false, s.nodes[2].get(), guess, m, params, &above);
    EXPECT_EQ(above, nullptr);
    // Corridor walls and pillars: varied directions, valid; a huge variance threshold makes it invalid.
    EXPECT_TRUE(slot->valid);
    params.min_inlier_ratio = 0.0;
    // Unlike the inlier minimum, this threshold does not empty the slot. The record is still
    // written and merely marked invalid, so users of a constraint must look at the flag as well as
    // the pointer.
    params.min_variance = 1e9;
    std::unique_ptr<Constraint> dull;
    builder.ComputeConstraint(0, s.submap.get(), 2, false, s.nodes[2].get(), guess, m, params, &dull);
    ASSERT_NE(dull, nullptr);
    EXPECT_FALSE(dull->valid);
    EXPECT_FALSE(dull->rematched);
}

TEST(LoopClosure, ScanMatchedThroughAThinWallGivesNoValidConstraint) {
    // Two rooms one above the other, split by a thin wall at y = 2. The submap sees the wall from
    // below; the node, in the upper room, sees it from above and is matched at its true pose, where
    // its wall points fall on the submap's wall cells with reversed normals.
    testkit::World world;
    world.addWall({-3, 2}, {3, 2});
    world.addRoom(-3, -2, 3, 6);
    testkit::LidarConfig lidar;
    // A zero mount makes the sensor frame and the robot frame the same, so the simulated poses are
    // also the scan origins.
    lidar.mount = testkit::Pose2{0, 0, 0};
    testkit::SimLidar sim(world, lidar);
    std::vector<RangeData> scans;
    std::vector<Rigid2d> poses;
    for (int i = 0; i < 6; ++i) {
        // The six poses run from (-0.25, -0.1) to (0.25, 0.15), all below the wall at y = 2.
        testkit::Pose2 const p{0.1 * i - 0.25, 0.05 * i - 0.1, 0.0};
        testkit::MappingScan s;
        s.points = sim.scan(p).points_robot;
        scans.push_back(slam2dtest::ToRangeData(s));
        poses.push_back(slam2dtest::ToRigid(p));
    }
    std::shared_ptr<Submap> const submap = slam2dtest::BuildSubmap(scans, poses);
    testkit::Pose2 const upper{0.02, 4.0, 0.0};
    testkit::MappingScan node_scan;
    node_scan.points = sim.scan(upper).points_robot;
    auto const node =
        slam2dtest::MakeNodeData(slam2dtest::ToRangeData(node_scan), slam2dtest::ToRigid(upper));

    ThreadPool pool(1);
    ConstraintBuilder builder(BuilderParams(), &pool);
    ConstraintBuilder::SubmapScanMatcher m;
    m.grid = submap->grid();
    m.fast_correlative_scan_matcher = std::make_unique<FastCorrelativeScanMatcher>(*m.grid, 7);
    // Filled by position, so reordering or inserting fields in the struct would silently change
    // what these values mean.
    FastCorrelativeScanMatcherParams params{0.3, 0.08726646259971647, 0.15, 0.15, 20.0, 0.3, 12.0};
    slam2dtest::LogCapture log;
    std::unique_ptr<Constraint> slot;
    Rigid2d const guess = submap->local_pose().inverse() * slam2dtest::ToRigid(upper);
    builder.ComputeConstraint(0, submap.get(), 7, false, node.get(), guess, m, params, &slot);
    // The match itself succeeds, as the walls coincide in position. The wall test shows in the
    // flag and the ratio, not in an empty slot.
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(slot->valid);
    EXPECT_GT(slot->normal_reverse_ratio, 0.3);
    EXPECT_TRUE(log.has(LOG_LEVEL_WARN, "的匹配存在穿墙的可能性"));
    // The same scan taken in the lower room passes the wall test.
    testkit::Pose2 const lower{0.02, 0.0, 0.0};
    testkit::MappingScan lower_scan;
    lower_scan.points = sim.scan(lower).points_robot;
    auto const lower_node =
        slam2dtest::MakeNodeData(slam2dtest::ToRangeData(lower_scan), slam2dtest::ToRigid(lower));
    std::unique_ptr<Constraint> good;
    // Same submap, matcher and parameters as for the upper scan, so the different verdict comes
    // from the scan and its pose.
    builder.ComputeConstraint(0, submap.get(), 8, false, lower_node.get(),
                              submap->local_pose().inverse() * slam2dtest::ToRigid(lower), m, params, &good);
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->normal_reverse_ratio, 0.0);
    EXPECT_TRUE(good->valid);

    // Every 15th point of the lower scan: too sparse for any line. It still matches, but without
    // lines the direction test fails and the constraint is not valid.
    RangeData sparse = lower_node->range_data;
    PointCloud thinned;
    for (size_t i = 0; i < sparse.returns.size(); i += 15) thinned.push_back(sparse.returns[i]);
    sparse.returns = thinned;
    auto const sparse_node = slam2dtest::MakeNodeData(sparse, slam2dtest::ToRigid(lower));
    // The node carries its points twice, in the range data and in the filtered cloud. Both are
    // given the thinned points, so no dense copy is left from which lines could be found.
    sparse_node->filtered_point_cloud = thinned;
    testing::internal::CaptureStdout();
    std::unique_ptr<Constraint> lineless;
    builder.ComputeConstraint(0, submap.get(), 9, false, sparse_node.get(),
                              submap->local_pose().inverse() * slam2dtest::ToRigid(lower), m, params,
                              &lineless);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(lineless, nullptr);
    EXPECT_TRUE(lineless->lines.empty());
    // A zero here rules out the wall test as the cause of the invalid flag.
    EXPECT_EQ(lineless->normal_reverse_ratio, 0.0);
    EXPECT_FALSE(lineless->valid);
}

TEST(Slam2dConstraintComputation, ReversedNormalsOfALine) {
    // Ten points along x in ten cells whose recorded normal is 0; the scan's normals vary per case.
    ProbabilityGrid g(MapLimits(1.0, Vector2d(10, 10), CellLimits(10, 10)), kValueToCorrespondenceCost, 0.55f,
                      0.49f);
    PointCloud world;
    for (int i = 0; i < 10; ++i) {
        CellIndex const c(5, i);
        world.push_back({g.limits().GetCellCenter(c)});
        g.SetNormal(c, NormalData{0.f, 1});
    }
    LineInfo line;
    line.start_index = 0;
    // The end index is inclusive: four reversed points out of ten give 0.4, whereas leaving out
    // the last point would give 4 / 9.
    line.end_index = 9;
    std::vector<float> const four_reversed{3.0f, 3.0f, 3.0f, 3.0f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
    EXPECT_DOUBLE_EQ(LineReverseRatio(g, line, world, four_reversed, 0.0), 0.4);
    // Dropped when the limit is 0.3 (0.3 < 0.4), kept at 0.4 (not below).
    EXPECT_TRUE(0.3 < LineReverseRatio(g, line, world, four_reversed, 0.0));
    // This holds because 4 / 10 in double is the same value as the literal 0.4. Computed in float,
    // the ratio would come out slightly larger and the line would be dropped.
    EXPECT_FALSE(0.4 < LineReverseRatio(g, line, world, four_reversed, 0.0));
    struct Case {
        char const* label;
        float normal;
        double pose_angle;
        int state;
        double ratio;
    };
    // All ten points share one normal, so a ratio is either 0 or 1. In the third case neither
    // angle passes 3 pi / 4 (about 2.356) alone, but 1.0 + 2.0 = 3.0 does.
    std::vector<Case> const cases{
        {"a difference of exactly 3 pi / 4 is not reversed", 0.f, 2.356194490192345, 1, 0.0},
        {"just above 3 pi / 4 is reversed", 0.f, std::nextafter(2.356194490192345, 4.0), 1, 1.0},
        {"the pose angle turns the scan's normal", 1.0f, 2.0, 1, 1.0},
        {"cells with opposing normals never count", 3.0f, 0.0, 2, 0.0},
        {"points without a normal never count", kNoNormal, 0.0, 1, 0.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The cells are rewritten for each case because the state left by the previous one would
        // otherwise carry over, as after the case with opposing normals.
        for (int i = 0; i < 10; ++i) g.SetNormal(CellIndex(5, i), NormalData{0.f, c.state});
        std::vector<float> const normals(10, c.normal);
        EXPECT_DOUBLE_EQ(LineReverseRatio(g, line, world, normals, c.pose_angle), c.ratio);
    }
    // No record at all.
    ProbabilityGrid empty(g.limits(), kValueToCorrespondenceCost, 0.55f, 0.49f);
    // The scan's normals would count as reversed against a recorded 0, but cells without a record
    // contribute nothing, and the result is 0 rather than NaN.
    EXPECT_EQ(LineReverseRatio(empty, line, world, std::vector<float>(10, 3.0f), 0.0), 0.0);
}
