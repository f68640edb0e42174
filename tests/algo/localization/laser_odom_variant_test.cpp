// The module's laser odometry: the cloud-failure limit, a failed coarse match, the local-grid rebuild
// from the history and the merged two-lidar scan.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "algo/localization/laser_odom.h"
#include "algo/localization/loc_params_bridge.h"

namespace {

using Pose = algo::orientedpoint<double, double>;
using Points = std::vector<algo::point<double>>;

// The matching stages scripted: the coarse and per-step stages succeed unless told otherwise, the cloud
// stage gives the scripted result.
struct ScriptedLaserOdom : algo::LaserOdom {
    using algo::LaserOdom::LaserOdom;
    bool coarse{true};
    bool cloud{true};
    bool coarseMatch(Points const&) override {
        core().coarse_ok_ = coarse;
        return coarse;
    }
    bool perStepIcp() override {
        core().per_step_ok_ = true;
        return true;
    }
    bool cloudIcp() override {
        core().cloud_ok_ = cloud;
        core().cloud_scan_ = core().cur_scan_;
        return cloud;
    }
};

algo::tagRobotLocalizationParams stageParams(int initial_frames, double merge_dist) {
    ::tagRobotLocalizationParams m;
    m.frame_buffer_size = 20;
    m.initial_local_map_frame_cnt = initial_frames;
    m.update_local_map_dist = 5.0;
    m.static_grid_thres = 0.0001;
    m.change_rate = 0.1;
    m.max_map_range = 12.0;
    m.min_map_range = 0.1;
    m.free_map_range = 8.0;
    m.local_map_size = 30.0;
    m.merge_dist = merge_dist;
    m.motion_update_dist = 0.1;
    m.motion_update_angle = 0.05;
    m.points_per_scan = 100;
    return algo::toFilterParams(m);
}

common::CommonCbFunctions odomCallbacks() {
    common::CommonCbFunctions cb;
    cb.log_tag = "LOC";
    return cb;
}

algo::RobotState odomAt(double x, uint64_t ms) { return algo::RobotState(Pose(x, 0.0, 0.0), algo::RobotSpeed(), ms); }

// Frame k: a short row of points at vehicle y = 1 + k, x from -0.5 to 0.5 m.
Points rowScan(int k) {
    Points p;
    for (int i = -10; i <= 10; ++i) p.emplace_back(0.05 * i, 1.0 + k);
    return p;
}

std::vector<int> allIndices(std::size_t n) {
    std::vector<int> idx(n);
    for (std::size_t i = 0; i < n; ++i) idx[i] = static_cast<int>(i);
    return idx;
}

void feedSingle(algo::LaserOdom& lo, int k, double x) {
    Points const s = rowScan(k);
    lo.setLaserFrame(true, s, allIndices(s.size()), s, Points(s.size(), algo::point<double>(0, -1)),
                     odomAt(x, 1000 + 100 * static_cast<uint64_t>(k)), std::to_string(k));
}

double cellAt(algo::LaserOdom const& lo, double x, double y) {
    auto const& m = lo.core().temp_map_;
    int const r = algo::gridIndex(y, m.origin.y, m.resolution), c = algo::gridIndex(x, m.origin.x, m.resolution);
    return m.inMap(r, c) ? m.cells[r][c] : -99.0;
}

TEST(LaserOdomVariant, TwelfthCloudFailureInARowReinitialises) {
    auto params = stageParams(10, 10.0);
    ScriptedLaserOdom lo(odomCallbacks());
    lo.setParams(&params);
    lo.cloud = false;
    feedSingle(lo, 0, 0.0);  // initialises
    for (int k = 1; k <= 11; ++k) feedSingle(lo, 0, 0.1 * k);
    EXPECT_EQ(lo.cloudFailCount(), 11);
    EXPECT_EQ(lo.reinitCount(), 0) << "the eleventh failure does not re-initialise";
    feedSingle(lo, 0, 1.2);
    EXPECT_EQ(lo.reinitCount(), 1) << "the twelfth does";
    EXPECT_EQ(lo.cloudFailCount(), 0);
    lo.cloud = true;
    feedSingle(lo, 0, 1.3);
    EXPECT_EQ(lo.cloudFailCount(), 0);
}

TEST(LaserOdomVariant, FailedCoarseMatchReinitialisesWithTheDeadReckoningMotion) {
    auto params = stageParams(10, 10.0);
    ScriptedLaserOdom lo(odomCallbacks());
    lo.setParams(&params);
    feedSingle(lo, 0, 0.0);
    lo.coarse = false;
    feedSingle(lo, 0, 0.3);
    EXPECT_EQ(lo.reinitCount(), 1);
    EXPECT_NEAR(lo.motion().x, 0.3, 1e-12);
    EXPECT_NEAR(lo.pose().x, 0.3, 1e-12);
}

// The frame after a failed coarse match starts from the re-initialised pose moved by its own odometry
// motion, whether its coarse match fails again or succeeds.
TEST(LaserOdomVariant, TheFrameAfterAFailedCoarseMatchStartsFromTheOdometryPrediction) {
    for (bool const next_coarse : {false, true}) {
        SCOPED_TRACE(next_coarse ? "next coarse match succeeds" : "next coarse match fails too");
        auto params = stageParams(10, 10.0);
        ScriptedLaserOdom lo(odomCallbacks());
        lo.setParams(&params);
        feedSingle(lo, 0, 0.0);
        lo.coarse = false;
        feedSingle(lo, 0, 0.3);
        lo.coarse = next_coarse;
        feedSingle(lo, 0, 0.8);
        EXPECT_NEAR(lo.motion().x, 0.5, 1e-12);
        EXPECT_NEAR(lo.pose().x, 0.8, 1e-12);
    }
}

TEST(LaserOdomVariant, SmallOdometryMotionTakesNoStepAndCountsAsMatched) {
    auto params = stageParams(10, 10.0);
    ScriptedLaserOdom lo(odomCallbacks());
    lo.setParams(&params);
    feedSingle(lo, 0, 0.0);
    lo.coarse = false;  // would re-initialise if a step ran
    feedSingle(lo, 0, 0.004);
    EXPECT_EQ(lo.reinitCount(), 0);
    EXPECT_TRUE(lo.coarseOk());
    EXPECT_TRUE(lo.perStepOk());
    EXPECT_TRUE(lo.cloudOk());
}

// The hop test reads the stream's stamps: where they run, a 0.6 m / 25 degree step stamped as the
// previous frame is a jump of the odometry (no motion predicted); where every stamp is the same, such a
// step is a real motion and predicts the pose.
TEST(LaserOdomVariant, ARepeatedStampIsAnInstantOnlyWhereTheStampsRun) {
    struct Case {
        char const* label;
        std::vector<uint64_t> stamps;  // of the frames at x = 0, 0.1, 0.2, then the 0.6 m / 25 degree step
        bool hop;
    };
    std::vector<Case> const cases = {
        {"stamps run, then one repeats", {1000, 1100, 1200, 1200}, true},
        {"stamps run, then one goes back", {1000, 1100, 1200, 1150}, true},
        {"every stamp the same", {1000, 1000, 1000, 1000}, false},
        {"stamps run and the step takes 0.1 s", {1000, 1100, 1200, 1300}, true},
        {"stamps run and the step takes 0.5 s", {1000, 1100, 1200, 1700}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        auto params = stageParams(10, 10.0);
        ScriptedLaserOdom lo(odomCallbacks());
        lo.setParams(&params);
        Points const s = rowScan(0);
        auto feed = [&](Pose const& odom, uint64_t stamp) {
            lo.setLaserFrame(true, s, allIndices(s.size()), s, Points(s.size(), algo::point<double>(0, -1)),
                             algo::RobotState(odom, algo::RobotSpeed(), stamp), std::to_string(stamp));
        };
        for (int k = 0; k < 3; ++k) feed(Pose(0.1 * k, 0.0, 0.0), c.stamps[static_cast<std::size_t>(k)]);
        ASSERT_FALSE(lo.odomHop());
        Pose const before = lo.pose();
        feed(Pose(0.8, 0.0, 25 * M_PI / 180), c.stamps[3]);
        EXPECT_EQ(lo.odomHop(), c.hop);
        Pose const predicted = lo.odomMotion();
        if (c.hop) {
            EXPECT_NEAR(std::hypot(predicted.x, predicted.y), 0.0, 1e-12) << "a jump predicts no motion";
        } else {
            EXPECT_NEAR(predicted.x, 0.6, 1e-9) << "the real step predicts the pose";
            EXPECT_GT(lo.pose().x - before.x, 0.5);
        }
    }
}

TEST(LaserOdomVariant, ResetTempMapReinsertsTheNewestHistoryFrames) {
    struct Case {
        char const* label;
        int initial_frames;
        int frames_entered;
    };
    for (Case const& c : {Case{"initial_local_map_frame_cnt 0: empty grid", 0, 0}, Case{"3 of a history of 5", 3, 3}}) {
        SCOPED_TRACE(c.label);
        auto params = stageParams(c.initial_frames, 10.0);
        ScriptedLaserOdom lo(odomCallbacks());
        lo.setParams(&params);
        for (int k = 0; k < 5; ++k) feedSingle(lo, k, 0.2 * k);
        ASSERT_EQ(lo.core().frame_poses_->size(), 5u);
        lo.resetTempMapSingle(Pose(0.8, 0.0, 0.0));
        EXPECT_EQ(lo.core().map_frame_cnt_, c.frames_entered);
        auto const& m = lo.core().temp_map_;
        EXPECT_NEAR(m.origin.x, 0.8 - 15.0, 1e-9);
        EXPECT_NEAR(m.origin.y, -15.0, 1e-9);
        for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            double const hit = cellAt(lo, 0.2 * k, 1.0 + k);
            if (c.initial_frames == 0) {
                EXPECT_EQ(hit, -1.0);
            } else if (k >= 2) {
                EXPECT_GT(hit, 0.5) << "a newest frame's hit";
            } else {
                EXPECT_LE(hit, 0.5) << "an older frame stays out";
            }
        }
    }
}

TEST(LaserOdomVariant, MergedScanSkipsFramesBeyondMergeDist) {
    auto params = stageParams(10, 0.5);
    ScriptedLaserOdom lo(odomCallbacks());
    lo.setParams(&params);
    for (int k = 0; k < 5; ++k) {
        Points const prime = rowScan(k);
        Points const aux = {algo::point<double>(-1.0, -1.0 - k)};
        Points const normals(prime.size(), algo::point<double>(0, -1));
        lo.setLaserFrame(true, prime, allIndices(prime.size()), prime, normals, aux, {0}, aux,
                         Points(1, algo::point<double>(1, 0)), odomAt(0.2 * k, 1000 + 100 * k), std::to_string(k));
    }
    ASSERT_NEAR(lo.pose().x, 0.8, 1e-12);
    Points const merged = lo.getMergedScanDouble(5);
    std::vector<int> rows(5, 0), aux_rows(5, 0);
    for (auto const& p : merged) {
        for (int k = 0; k < 5; ++k) {
            if (std::fabs(p.y - (1.0 + k)) < 0.03) ++rows[k];
            if (std::fabs(p.y - (-1.0 - k)) < 0.03) ++aux_rows[k];
        }
    }
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k) + " at " + std::to_string(0.8 - 0.2 * k) + " m");
        if (k >= 2) {
            EXPECT_GT(rows[k], 10);
            EXPECT_EQ(aux_rows[k], 1) << "both lidars of a near frame";
        } else {
            EXPECT_EQ(rows[k], 0);
            EXPECT_EQ(aux_rows[k], 0);
        }
    }
    EXPECT_EQ(lo.getStaticPrimeIndex().size(), rowScan(4).size());
    EXPECT_EQ(lo.getStaticAuxiliaryIndex().size(), 1u);
}

}  // namespace
