// Time lookups of the synchronizer, the hand-over buffer, the log helpers and the visual-weight seam.
#include <gtest/gtest.h>

#include <thread>

#include "algo/foundation/utils.h"
#include "algo/localization/atom_data_buffer.h"
#include "algo/localization/common_log_functions.h"
#include "algo/localization/data_synchronizer.h"
#include "algo/localization/library_log.h"
#include "algo/localization/visual_weight_provider.h"

using namespace sdk::algo;

namespace {
// Builds a sample with a stamp and an x value; x serves as a marker that shows which sample a
// lookup returned.
RobotState at(uint64_t t, double x = 0.0) {
    RobotState s;
    s.timestamp = t;
    s.x = x;
    return s;
}
}  // namespace

TEST(DataSynchronizer, EmptyBufferWritesNothing) {
    DataSynchronizer<RobotState> sync(10);
    // The outputs start with recognisable values, so any write by a lookup in the empty buffer
    // would show.
    RobotState out = at(7, 7.0), before = at(7), after = at(7);
    uint64_t t = 5, bt = 5, at_ = 5;
    // With nothing to compare, the distance returned is 2147483647, the largest signed 32-bit
    // value; callers must check it before using the outputs.
    EXPECT_EQ(sync.findNearest(100, out, t), 2147483647u);
    EXPECT_EQ(t, 5u);
    EXPECT_EQ(out.x, 7.0);
    sync.findTwoSides(100, before, after, bt, at_);
    EXPECT_EQ(bt, 5u);
    EXPECT_EQ(at_, 5u);
}

TEST(DataSynchronizer, NearestTieGoesToTheNewer) {
    DataSynchronizer<RobotState> sync(10);
    sync.push(at(100, 1.0));
    sync.push(at(200, 2.0));
    RobotState out;
    uint64_t t = 0;
    // 150 is 50 away from both samples, and the newer one, at 200, wins.
    EXPECT_EQ(sync.findNearest(150, out, t), 50u);
    EXPECT_EQ(t, 200u);
    EXPECT_EQ(out.x, 2.0);
    // A query before every sample gives the distance without wrapping around.
    EXPECT_EQ(sync.findNearest(40, out, t), 60u);
    EXPECT_EQ(t, 100u);
}

struct TwoSidesCase {
    char const* label;
    uint64_t query;
    uint64_t before;
    uint64_t after;
};

TEST(DataSynchronizer, TwoSides) {
    DataSynchronizer<RobotState> sync(10);
    for (uint64_t t : {100u, 200u, 300u}) sync.push(at(t, static_cast<double>(t)));
    // The older side is strictly older, while the newer side may equal the query: a query of 200
    // gives 100 and 200, not 200 twice. A 0 means that side has no sample and its stamp kept the
    // initial 0.
    std::vector<TwoSidesCase> const cases = {
        {"the stamp of a sample", 200, 100, 200},
        {"before all", 50, 0, 100},
        {"after all", 400, 300, 0},
        {"between", 250, 200, 300},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotState b, a;
        uint64_t bt = 0, at_ = 0;
        sync.findTwoSides(c.query, b, a, bt, at_);
        EXPECT_EQ(bt, c.before) << c.label;
        EXPECT_EQ(at_, c.after) << c.label;
        // Each sample carries its stamp as x, so this checks that the state belongs to the stamp
        // returned with it.
        EXPECT_EQ(b.x, static_cast<double>(c.before)) << c.label;
    }
}

TEST(DataSynchronizer, CapacityDropsTheOldest) {
    DataSynchronizer<RobotState> sync(200);
    // One push more than the capacity of 200: stamp 1 is dropped and 2 becomes the oldest.
    for (uint64_t t = 1; t <= 201; ++t) sync.push(at(t));
    EXPECT_EQ(sync.size(), 200u);
    EXPECT_EQ(sync.samples().front().first, 2u);
}

TEST(DataSynchronizer, OutOfOrderStampIsRefusedWithAWarning) {
    std::vector<std::string> lines;
    common::CommonLogFunctions log;
    log.name = "QRLOC";
    // The sink writes into a local vector by reference, so the vector is declared before the
    // synchronizer that may call it.
    log.log = [&](std::string const& cat, common::LogLevel lvl, std::string const& text) {
        lines.push_back(cat + "|" + std::to_string(static_cast<int>(lvl)) + "|" + text);
    };
    DataSynchronizer<RobotState> sync(10, log);
    EXPECT_TRUE(sync.push(at(1000)));
    EXPECT_TRUE(sync.push(at(1000)));  // equal stamps are in order
    EXPECT_FALSE(sync.push(at(900)));
    ASSERT_EQ(lines.size(), 1u);
    // The category is the name in the log bundle, and the 2 is the numeric value of the level.
    EXPECT_EQ(lines[0], "QRLOC|2|DataSynchronizer: sample at 900 is older than the newest at 1000, refused");
    EXPECT_EQ(sync.size(), 2u);
    // The two-sided lookup stays ordered: before is strictly older.
    RobotState b, a;
    uint64_t bt = 0, at_ = 0;
    // The query lies between the refused 900 and the stored 1000. If 900 had been stored it would
    // come back as the older side; instead that stamp stays 0.
    sync.findTwoSides(950, b, a, bt, at_);
    EXPECT_EQ(bt, 0u);
    EXPECT_EQ(at_, 1000u);
    // Without a log bundle the refusal is silent and nothing throws.
    DataSynchronizer<RobotState> quiet(10);
    quiet.push(at(5));
    EXPECT_NO_THROW(EXPECT_FALSE(quiet.push(at(4))));
}

TEST(AtomDataBuffer, TakesTheNewestOnceAndStaleCopiesAfter) {
    AtomDataBufferRW<int> buf;
    int out = -1;
    // The call returns false yet still writes the output: the -1 is replaced by 0, as no value was
    // ever set.
    EXPECT_FALSE(buf.getAndClear(out));
    EXPECT_EQ(out, 0);
    buf.set(4);
    // The buffer holds one value, not a queue, so 5 replaces 4 before anyone reads it.
    buf.set(5);
    EXPECT_TRUE(buf.getAndClear(out));
    EXPECT_EQ(out, 5);
    out = -1;
    // A value counts as new only once. A second read returns false but hands out the last value
    // again, so callers must go by the return value.
    EXPECT_FALSE(buf.getAndClear(out));
    EXPECT_EQ(out, 5);
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i) buf.set(i);
    });
    // Joining first makes the result certain: all 1000 writes are done, and the last one, 999, is
    // what remains.
    producer.join();
    EXPECT_TRUE(buf.getAndClear(out));
    EXPECT_EQ(out, 999);
}

TEST(LogHelpers, NoSinkDoesNothing) {
    common::CommonLogFunctions empty;
    EXPECT_NO_THROW(common::logMessage(empty, common::error, "nobody listens"));
    setCommonLogFunctions(empty);
    EXPECT_NO_THROW(logCommon(common::info, "nobody listens"));
    std::string got;
    common::CommonLogFunctions sink;
    sink.name = "LOC";
    sink.log = [&](std::string const& cat, common::LogLevel, std::string const& text) {
        got = cat + ":" + text;
    };
    // This sink is shared by all later logCommon calls, not tied to an object.
    setCommonLogFunctions(sink);
    logCommon(common::info, "hello");
    EXPECT_EQ(got, "LOC:hello");
    // The sink refers to the local variable got, so it has to be removed before the test returns;
    // otherwise a later message would write to a destroyed string.
    setCommonLogFunctions(empty);
}

TEST(VisualWeightProvider, NullLeavesWeightsAndScriptedAnswers) {
    std::vector<se::SE2> const poses(3);
    std::vector<double> lines(3, 0.0), vision(3, 0.0);
    NullVisualWeightProvider none;
    // The null provider leaves the zeros in place, so the weights come out as they went in.
    none.computeGlimpseWeight(1, lines, vision, poses, se::SE2{});
    EXPECT_EQ(vision, std::vector<double>(3, 0.0));
    ScriptedVisualWeightProvider scripted([](long, std::vector<double>& l, std::vector<double>& v,
                                             std::vector<se::SE2> const& p, se::SE2 const&) {
        for (size_t i = 0; i < p.size(); ++i) {
            v[i] = static_cast<double>(i);
            l[i] = 1.0;
        }
    });
    // Calling through the base class shows that the scripted answer is reached by virtual
    // dispatch. The script writes one weight per pose, so both vectors must already have as many
    // entries as there are poses.
    VisualWeightProvider& provider = scripted;
    provider.computeGlimpseWeight(2, lines, vision, poses, se::SE2{});
    EXPECT_EQ(vision, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(lines, std::vector<double>(3, 1.0));
    EXPECT_EQ(scripted.calls(), 1);
}
