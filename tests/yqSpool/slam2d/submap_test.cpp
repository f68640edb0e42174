/*
 * Feeds scans and surface normals into submaps and checks when submaps start, finish and leave the
 * active list, and how opposing normals mark a cell. The small helpers supply inputs whose results
 * can be counted by hand. The first two tests go through ActiveSubmaps::InsertRangeData, the
 * others work on a Submap directly. Finishing a submap crops its grid, so cell indices taken
 * before Finish do not hold after it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "log_capture.h"
#include "yqSpool/slam2d/extract_lines.h"
#include "yqSpool/slam2d/probability_grid.h"
#include "yqSpool/slam2d/probability_value.h"
#include "yqSpool/slam2d/submap.h"

using namespace slam2d;

namespace {
RangeData Scan() {
    RangeData rd;
    rd.origin = Vector2d(0, 0);
    for (int i = 0; i <= 10; ++i) rd.returns.push_back({Vector2f(1.0f, -0.25f + 0.05f * i)});
    return rd;
}
SubmapParams Params(int n) {
    SubmapParams p;
    p.num_range_data = n;
    p.resolution = 0.05;
    return p;
}
// The grid spans 20 * 0.1 = 2 m each way, so the point (0.42, 0.33) used below gets a cell and
// (50, 0) does not.
std::unique_ptr<Grid> SmallGrid() {
    return std::make_unique<ProbabilityGrid>(MapLimits(0.1, Vector2d(1, 1), CellLimits(20, 20)),
                                             kValueToCorrespondenceCost, 0.55f, 0.49f);
}
}  // namespace

TEST(Slam2dActiveSubmaps, SequenceWithTwoScansPerHalf) {
    ActiveSubmaps active(Params(2));
    std::vector<float> const normals;
    struct Step {
        size_t active;
        std::vector<int> counts;
        std::vector<bool> finished;
    };
    // With n = 2, scan 3 finds the front submap at 2 and adds a second one, and both take the
    // scan: {3, 1}. Scan 4 brings the front to 2 * n = 4, which finishes it. Scan 5 drops it, the
    // former second moves to the front with 3, and the pattern repeats.
    std::vector<Step> const steps{
        {1, {1}, {false}},          {1, {2}, {false}},           {2, {3, 1}, {false, false}},
        {2, {4, 2}, {true, false}}, {2, {3, 1}, {false, false}}, {2, {4, 2}, {true, false}},
    };
    std::shared_ptr<Submap const> first;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("scan " + std::to_string(i + 1));
        auto const submaps = active.InsertRangeData(Scan(), normals, Rigid2d(Vector2d(0.1 * i, 0), 0));
        if (i == 0) first = submaps.front();
        // Stops the test on a wrong size, since counts[k] and finished[k] could be read past their
        // end.
        ASSERT_EQ(submaps.size(), steps[i].active);
        for (size_t k = 0; k < submaps.size(); ++k) {
            EXPECT_EQ(submaps[k]->num_range_data(), steps[i].counts[k]);
            EXPECT_EQ(submaps[k]->insertion_finished(), steps[i].finished[k]);
        }
    }
    // The first submap left the list but its holder still has it, finished and cropped.
    EXPECT_TRUE(first->insertion_finished());
    EXPECT_LT(first->grid()->limits().cell_limits().num_x_cells, 100);
    EXPECT_EQ(first->local_pose().translation.x, 0.0);
}

TEST(Slam2dActiveSubmaps, ZeroRangeDataNeverFinishes) {
    ActiveSubmaps active(Params(0));
    for (int i = 0; i < 5; ++i) {
        auto const submaps = active.InsertRangeData(Scan(), {}, Rigid2d());
        ASSERT_EQ(submaps.size(), 1u);
        EXPECT_FALSE(submaps[0]->insertion_finished());
    }
}

TEST(Slam2dSubmap, NormalStates) {
    struct Case {
        char const* label;
        float first;
        float second;
        int state;
        float angle;
    };
    // Angles 2.9 apart oppose and give state 2 with angle 0; 1.9 apart do not, and the first angle
    // stays. The gap is taken around the circle: -3.0 and 3.0 differ by 6.0, which is 2 * pi - 6.0
    // = 0.28.
    std::vector<Case> const cases{
        {"0.1 then 3.0 oppose", 0.1f, 3.0f, 2, 0.f},
        {"0.1 then 2.0 keep the first", 0.1f, 2.0f, 1, 0.1f},
        {"-3.0 and 3.0 are 0.28 apart", -3.0f, 3.0f, 1, -3.0f},
        {"no normal is skipped", kNoNormal, 1.0f, 1, 1.0f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Submap s(Vector2f(0, 0), SmallGrid());
        PointCloud const p{{Vector2f(0.42f, 0.33f)}};
        s.SetNormals(p, {c.first});
        s.SetNormals(p, {c.second});
        NormalData const* n = s.grid()->GetNormal(s.grid()->limits().GetCellIndex(p[0].position));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->state, c.state);
        EXPECT_EQ(n->normal_angle, c.angle);
    }
    Submap s(Vector2f(0, 0), SmallGrid());
    s.SetNormals({{Vector2f(0.f, 0.f)}}, {});       // sizes differ: ignored
    s.SetNormals({{Vector2f(50.f, 0.f)}}, {0.5f});  // outside: no record
    EXPECT_TRUE(s.grid()->normals().empty());
}

TEST(Slam2dSubmap, FinishSpreadsOpposingMarksToNeighboursOnly) {
    auto grid = SmallGrid();
    ProbabilityGrid* g = static_cast<ProbabilityGrid*>(grid.get());
    for (int x = 3; x <= 8; ++x) g->SetProbability(CellIndex(x, 5), 0.7f);
    g->SetNormal(CellIndex(4, 5), NormalData{0.f, 2});
    g->SetNormal(CellIndex(5, 5), NormalData{0.3f, 1});  // next to it
    g->SetNormal(CellIndex(6, 5), NormalData{0.3f, 1});  // two away
    g->SetNormal(CellIndex(3, 5), NormalData{0.3f, 1});  // next to it on the other side
    Submap s(Vector2f(0, 0), std::move(grid));
    s.Finish();
    ASSERT_TRUE(s.insertion_finished());
    // Cropped: x 3..8 become 0..5, y 5 becomes 0.
    EXPECT_EQ(s.grid()->GetNormal(CellIndex(2, 0))->state, 2);
    EXPECT_EQ(s.grid()->GetNormal(CellIndex(0, 0))->state, 2);
    // This is old cell 6, a neighbour of old cell 5, which itself turned to 2. It stays 1, so the
    // spread starts from the marks present before Finish and does not chain.
    EXPECT_EQ(s.grid()->GetNormal(CellIndex(3, 0))->state, 1);
    EXPECT_EQ(s.grid()->GetNormal(CellIndex(1, 0))->state, 2);
    slam2dtest::LogCapture log;
    testing::internal::CaptureStdout();
    s.Finish();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "Check failed: !insertion_finished()"));
}
