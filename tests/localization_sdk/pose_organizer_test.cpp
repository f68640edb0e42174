// The pose organizer driven step by step on its own registry: regions, the switch machine, tasks,
// answers and forwarding, reflector mode and the relocalization time limit.
#include "algorithm/pose_organizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "algorithm/ekf_localizer.h"
#include "basis/foundation/map_reader/map_manager_yq.h"
#include "eventloop/Clock.h"
#include "kit/test_paths.h"
#include "localization_sdk/localizer_probe.h"
#include "pose_candidates.h"

namespace {

using localizer::pose_organizer;
namespace name = localizer::name;
using Regions = std::unordered_map<std::string, std::vector<sdk::algo::Range2D>>;

// The default spread is an explicit 0.1. This differs from sdktest::candidate(), whose -1 leaves
// the spread to the localizer, so tests can tell a passed-on spread from one the organizer filled
// in.
sdk::algo::RobotPoseWithCov cand(double x, double y, double theta = 0.0, double cov = 0.1) {
    return sdktest::candidate(x, y, theta, cov);
}

sdk::algo::RobotState at(double x, double y, double theta = 0.0) {
    sdk::algo::RobotState s;
    s.x = x;
    s.y = y;
    s.theta = theta;
    return s;
}

// The organizer is not started here, except in the worker test: the test calls
// ProcessSwitchRegion() itself, one step at a time, on its own thread. A full switch takes four
// steps: waiting to judging, judging to relocalizing, sending the relocalization and taking its
// answer, and finally the change of the leading type.
class Organizer : public ::testing::Test {
protected:
    void SetUp() override {
        // Time moves when a test moves it, which lets the time limit be tested to the millisecond.
        clock_ = std::make_shared<eventloop::SteppedClock>(5'000'000);
        eventloop::setCurrentClock(clock_);
    }
    void TearDown() override { eventloop::setCurrentClock(nullptr); }

    void configure(std::vector<std::string> const& types, std::string const& map = "hall") {
        std::string text = R"({"map_name":")" + map + R"(","laser_2d":{"loc_type":[)";
        // The first type gets an opening quote, later ones a comma before it, so {"laser", "qr"}
        // becomes ["laser","qr"]. The order matters: the first type is the default, and earlier
        // types win where regions overlap.
        for (size_t i = 0; i < types.size(); ++i) text += (i ? ",\"" : "\"") + types[i] + "\"";
        text += "]}}";
        CommonConfig config;
        JsonMaker::Maker::JsonToObject(config, text);
        h.probe.call(name::set_config, config, text);
    }
    void regions(Regions const& table) {
        // The map arrives as a list of untyped items. The string in front makes sure that the
        // organizer finds the region table by its type and not by its position.
        std::vector<std::any> items{std::string("other item"), table};
        h.probe.call(name::map_info, items);
    }
    // The hall of these tests: floor codes in x 10..20, vision in x 15..30 (overlapping), plates in 40..50.
    void hall(std::vector<std::string> const& types = {"laser", "qr", "vision", "reflector"}) {
        // The type list has to come first, because regions of types that are not listed are erased
        // when the table arrives.
        configure(types);
        regions({{"qr", {{10, 20, -5, 5}}}, {"vision", {{15, 30, -5, 5}}}, {"reflector", {{40, 50, -5, 5}}}});
    }
    void odometry(double x, double y, double theta = 0.0) {
        h.probe.call(name::odometry, at(x, y, theta));
    }
    void relocate(std::string const& id, std::vector<sdk::algo::RobotPoseWithCov> const& poses) {
        h.probe.call(name::relocate, std::string(id), poses);
    }
    void steps(int n) {
        for (int i = 0; i < n; ++i) h->ProcessSwitchRegion();
    }
    // Answers every relocalization of `type` with `error` at the first candidate (laser by default).
    void answerWith(YqLocalizationError error) {
        // Runs inside the organizer's own call, so the answer is there before the step that sent
        // the relocalization returns. It repeats the id it was given, since that is how the
        // organizer recognises an answer.
        h.probe.on_fusion_relocate = [this, error](probe::Reloc const& r) {
            double const x = r.poses.empty() ? 0.0 : r.poses.front().x;
            double const y = r.poses.empty() ? 0.0 : r.poses.front().y;
            h.probe.report(r.id, r.type, x, y, 0.0, error);
        };
    }
    // A relocalization task at (x, y) answered with success, run until the machine waits again.
    void completeSwitch(double x, double y, std::string const& id = "boot") {
        answerWith(YQ_ERROR_NONE);
        relocate(id, {cand(x, y)});
        // The four steps cover one whole switch. The answering callback is then removed, so later
        // relocalizations stay unanswered unless the test installs another.
        steps(4);
        ASSERT_EQ(h->switchStatus(), localizer::kWaitSwitch);
        h.probe.on_fusion_relocate = nullptr;
    }

    std::shared_ptr<eventloop::SteppedClock> clock_;
    probe::Hosted<pose_organizer> h;
};

// Rectangles are given as x from, x to, y from, y to, and their borders belong to them: (10, -5)
// and (20, 5) are inside {10, 20, -5, 5}, while x = 9.999 is not. At x = 17 the floor code and
// vision regions overlap, and the type listed first wins. Outside all regions the first listed
// type applies.
TEST_F(Organizer, RegionLookupFollowsTheTypeList) {
    struct Case {
        char const* label;
        std::vector<std::string> types;
        double x, y;
        YqDataSourceType want;
    };
    Case const cases[] = {
        {"lower-left corner of the qr rectangle", {"laser", "qr", "vision"}, 10, -5, YQ_SOURCE_FLOOR_CODE},
        {"upper-right corner of the qr rectangle", {"laser", "qr", "vision"}, 20, 5, YQ_SOURCE_FLOOR_CODE},
        {"just outside the qr rectangle", {"laser", "qr", "vision"}, 9.999, 0, YQ_SOURCE_LASER},
        {"overlap with qr listed first", {"laser", "qr", "vision"}, 17, 0, YQ_SOURCE_FLOOR_CODE},
        {"overlap with vision listed first", {"laser", "vision", "qr"}, 17, 0, YQ_SOURCE_VISION},
        {"vision border", {"laser", "qr", "vision"}, 30, 5, YQ_SOURCE_VISION},
        {"unlisted reflector region is erased", {"laser", "qr", "vision"}, 45, 0, YQ_SOURCE_LASER},
        {"outside all regions with qr as default", {"qr", "laser"}, 100, 100, YQ_SOURCE_FLOOR_CODE},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh organizer per case is needed because a repeated configuration with the same map
        // name does not change the default type.
        probe::Hosted<pose_organizer> fresh;
        pose_organizer& o = *fresh;
        std::string text = R"({"map_name":"m","laser_2d":{"loc_type":[)";
        for (size_t i = 0; i < c.types.size(); ++i) text += (i ? ",\"" : "\"") + c.types[i] + "\"";
        text += "]}}";
        CommonConfig config;
        JsonMaker::Maker::JsonToObject(config, text);
        fresh.probe.call(name::set_config, config, text);
        std::vector<std::any> items{Regions{{"qr", {{10, 20, -5, 5}}}, {"vision", {{15, 30, -5, 5}}},
                                            {"reflector", {{40, 50, -5, 5}}}}};
        fresh.probe.call(name::map_info, items);
        // Asks the lookup directly; no step of the switch machine is involved.
        EXPECT_EQ(o.GetRegion(at(c.x, c.y)), c.want);
    }
}

// The map reader hands reflector regions on under the feature file's key "rcs". Read from a real map
// folder, they must reach the organizer as reflector regions whichever spelling the type list uses, and
// still be erased when the list leaves reflectors out.
TEST_F(Organizer, ReflectorRegionsOfTheMapFileReachTheLookup) {
    // The folder needs a complete map, with image and description beside the feature file, because
    // it is read by the real map reader.
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::writeFile(dir.file("hall.yaml"),
                                   "%YAML:1.0\nimage: hall.pgm\nresolution: 0.05\norigin: [0.0, 0.0, 0]\nnegate: 0\n"
                                   "occupied_thresh: 0.65\nfree_thresh: 0.196\n"));
    ASSERT_TRUE(testkit::writeFile(dir.file("hall.pgm"), "P2\n4 4\n255\n0 254 254 254\n254 254 254 254\n"
                                                         "254 254 254 254\n254 254 254 254\n"));
    ASSERT_TRUE(testkit::writeFile(dir.file("hall.feature.json"),
                                   R"({"LocRegion":{"qr":[{"xmin":10,"xmax":20,"ymin":-5,"ymax":5}],)"
                                   R"("rcs":[{"xmin":40,"xmax":50,"ymin":-5,"ymax":5}]}})"));
    std::vector<std::any> items;
    // The path has no extension. Later checks would mean nothing without the items, so a failed
    // read ends the test.
    ASSERT_TRUE(sdk::MapManager::ReadMap(dir.file("hall"), items));

    struct Case {
        char const* label;
        std::vector<std::string> types;
        double x, y;
        YqDataSourceType want;
    };
    // Both "reflector" and "rcs" in the type list must keep the region that the file stores under
    // "rcs". The last case shows that the file's spelling also works as the default type, far away
    // from any region.
    Case const cases[] = {
        {"reflector listed by its type name", {"laser", "qr", "reflector"}, 45, 0, YQ_SOURCE_REFLECTOR},
        {"reflector listed by the file's key", {"laser", "qr", "rcs"}, 45, 0, YQ_SOURCE_REFLECTOR},
        {"floor codes beside the reflectors", {"laser", "qr", "reflector"}, 15, 0, YQ_SOURCE_FLOOR_CODE},
        {"between the regions", {"laser", "qr", "reflector"}, 30, 0, YQ_SOURCE_LASER},
        {"unlisted reflector region is erased", {"laser", "qr"}, 45, 0, YQ_SOURCE_LASER},
        {"file's key as the default type", {"rcs", "laser"}, 100, 100, YQ_SOURCE_REFLECTOR},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        probe::Hosted<pose_organizer> fresh;
        std::string text = R"({"map_name":"hall","laser_2d":{"loc_type":[)";
        for (size_t i = 0; i < c.types.size(); ++i) text += (i ? ",\"" : "\"") + c.types[i] + "\"";
        text += "]}}";
        CommonConfig config;
        JsonMaker::Maker::JsonToObject(config, text);
        fresh.probe.call(name::set_config, config, text);
        // The items go in exactly as the reader delivered them, so this covers the agreement on
        // keys and item types between reader and organizer.
        fresh.probe.call(name::map_info, items);
        EXPECT_EQ(fresh->GetRegion(at(c.x, c.y)), c.want);
    }
}

TEST_F(Organizer, DefaultTypeIsLaserBeforeAnyConfigurationAndWithoutRegions) {
    EXPECT_EQ(h->GetRegion(at(15, 0)), YQ_SOURCE_LASER);
    EXPECT_EQ(h->GetCurFusionType(), YQ_SOURCE_LASER);
    // The first configuration sets the default and the leading type together. No regions are
    // loaded, so (15, 0) resolves to the default.
    configure({"qr", "laser"});
    EXPECT_EQ(h->GetRegion(at(15, 0)), YQ_SOURCE_FLOOR_CODE);
    EXPECT_EQ(h->GetCurFusionType(), YQ_SOURCE_FLOOR_CODE);
    // The same map again changes neither the default nor the leading type.
    configure({"laser", "qr"});
    EXPECT_EQ(h->defaultLocType(), YQ_SOURCE_FLOOR_CODE);
    // A region table before any type list is erased whole.
    probe::Hosted<pose_organizer> bare;
    std::vector<std::any> items{Regions{{"qr", {{10, 20, -5, 5}}}}};
    bare.probe.call(name::map_info, items);
    // Without a type list no region counts as listed, so the table is emptied and the lookup stays
    // at laser.
    EXPECT_TRUE(bare.probe.logged("erase invalid region: qr"));
    EXPECT_EQ(bare->GetRegion(at(15, 0)), YQ_SOURCE_LASER);
}

// Until one relocalization has succeeded, the reported position is no basis for changing the
// leading type. Entering a region then causes no relocalization, however many steps run.
TEST_F(Organizer, RegionsAreIgnoredUntilTheFirstSwitchCompletes) {
    hall();
    h.probe.report("", YQ_SOURCE_LASER, 15, 0, 0);  // laser leads: forwarded, robot now in the qr region
    steps(10);
    EXPECT_TRUE(h.probe.fusionRelocates().empty());
    EXPECT_FALSE(h->firstSwitchDone());
}

TEST_F(Organizer, RegionSwitchLeadsThreeStepsAfterDetection) {
    hall();
    completeSwitch(0, 0);
    EXPECT_TRUE(h->firstSwitchDone());
    // The first position is where the hold-off starts and the second lies 1 m further, beyond the
    // 0.4 m it covers. The flag drops in the next step, not in the odometry call itself.
    odometry(0, 0);
    odometry(1, 0);  // beyond the hold-off
    steps(1);
    EXPECT_FALSE(h->GetSwitchFlag());
    // Forgets the calls of the boot switch, so the checks below see the region switch alone.
    h.probe.clear();
    answerWith(YQ_ERROR_NONE);
    // The leading laser reports the robot at x = 12, inside the floor code region. This report
    // supplies both the trigger and the pose that is sent on.
    h.probe.report("", YQ_SOURCE_LASER, 12, 0, 0.3);
    steps(1);  // detection: kWaitSwitch -> kJudgeSwitch
    EXPECT_TRUE(h.probe.logged("come in new region:qr cur:laser"));
    steps(2);  // judge, then the relocalization goes out and is answered
    ASSERT_EQ(h.probe.fusionRelocates().size(), 1u);
    auto const sent = h.probe.fusionRelocates().front();
    EXPECT_EQ(sent.type, YQ_SOURCE_FLOOR_CODE);
    ASSERT_EQ(sent.poses.size(), 1u);
    EXPECT_DOUBLE_EQ(sent.poses[0].x, 12);
    EXPECT_DOUBLE_EQ(sent.poses[0].theta, 0.3);
    // A region switch leaves the spread to the localizer, expressed as -1.
    EXPECT_EQ(sent.poses[0].cov[0], -1);
    // The answer has arrived, but the change of lead waits for the following step, so there is
    // still a chance to cancel it.
    EXPECT_EQ(h->GetCurFusionType(), YQ_SOURCE_LASER);  // the success does not lead before kSwitched
    steps(1);
    EXPECT_EQ(h->GetCurFusionType(), YQ_SOURCE_FLOOR_CODE);
    // Switched on first, then every other type closed; the default laser only goes to standby.
    auto const controls = h.probe.controls();
    ASSERT_FALSE(controls.empty());
    // The new source must run before it can relocalize, so it is switched on before anything is
    // switched off.
    EXPECT_EQ(controls.front(), std::make_pair(YQ_SOURCE_FLOOR_CODE, true));
    EXPECT_NE(std::find(controls.begin(), controls.end(), std::make_pair(YQ_SOURCE_REFLECTOR, false)), controls.end());
    EXPECT_NE(std::find(controls.begin(), controls.end(), std::make_pair(YQ_SOURCE_VISION, false)), controls.end());
    EXPECT_EQ(std::find(controls.begin(), controls.end(), std::make_pair(YQ_SOURCE_LASER, false)), controls.end());
    EXPECT_EQ(h.probe.standbys(), std::vector<bool>{true});
}

TEST_F(Organizer, HoldOffAfterASwitchNeedsMoreThanFortyCentimetres) {
    struct Case {
        char const* label;
        double x, y, theta0;
        bool held;
    };
    Case const cases[] = {
        {"0.3 m ahead", 0.3, 0, 0, true},
        {"exactly 0.4 m", 0.4, 0, 0, true},
        {"0.41 m ahead", 0.41, 0, 0, false},
        {"0.41 m sideways of a turned robot", 0, 0.41, 1.2, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        probe::Hosted<pose_organizer> o;
        std::string const text = R"({"map_name":"m","laser_2d":{"loc_type":["laser","qr"]}})";
        CommonConfig config;
        JsonMaker::Maker::JsonToObject(config, text);
        o.probe.call(name::set_config, config, text);
        std::vector<std::any> items{Regions{{"qr", {{10, 20, -5, 5}}}}};
        o.probe.call(name::map_info, items);
        // This position is the one the later distance is measured from.
        o.probe.call(name::odometry, at(0, 0, c.theta0));
        o.probe.on_fusion_relocate = [&o](probe::Reloc const& r) { o.probe.report(r.id, r.type, 12, 0, 0); };
        // A change-location task to qr completes a switch without clearing the hold-off.
        std::map<std::string, std::string> dyn{
            {"change_loc_task", R"({"task_id":"c1","loc_type":2,"pose":{"x":12,"y":0,"theta":0}})"}};
        o.probe.call(name::set_dynamic_config, dyn);
        for (int i = 0; i < 4; ++i) o->ProcessSwitchRegion();
        ASSERT_EQ(o->GetCurFusionType(), YQ_SOURCE_FLOOR_CODE);
        ASSERT_TRUE(o->GetSwitchFlag());
        o.probe.on_fusion_relocate = nullptr;
        // Floor code leads, but (0, 0) belongs to the default laser, so the organizer has a reason
        // to switch and just the hold-off stands in the way.
        o.probe.report("", YQ_SOURCE_FLOOR_CODE, 0, 0, 0);  // the robot stands outside every region
        o.probe.call(name::odometry, at(c.x, c.y, c.theta0));
        o.probe.clear();
        // Two steps tell the outcomes apart: a held switch is back at waiting, while a released
        // one has gone on to relocalizing.
        o->ProcessSwitchRegion();  // wait -> judge (and the hold-off check)
        o->ProcessSwitchRegion();  // judge: back to wait while held
        EXPECT_EQ(o->GetSwitchFlag(), c.held);
        EXPECT_EQ(o->switchStatus(), c.held ? localizer::kWaitSwitch : localizer::kReloc);
    }
}

// The first candidate that is no placeholder decides which type relocalizes. Both coordinates must
// match a placeholder pair, so (1000, 12) counts as a real pose, and as it lies outside the
// regions it selects laser. If nothing but placeholders is given, the leading type is used.
TEST_F(Organizer, RelocTaskTargetSkipsPlaceholders) {
    struct Case {
        char const* label;
        std::vector<sdk::algo::RobotPoseWithCov> poses;
        YqDataSourceType want;
    };
    Case const cases[] = {
        {"(1000, 1000) skipped", {cand(1000, 1000), cand(12, 0)}, YQ_SOURCE_FLOOR_CODE},
        {"(-1000, -1000) skipped", {cand(-1000, -1000), cand(20, 5)}, YQ_SOURCE_FLOOR_CODE},
        {"(-99999, -99999) skipped", {cand(-99999, -99999), cand(25, 0)}, YQ_SOURCE_VISION},
        {"(1000, 12) is no placeholder", {cand(1000, 12), cand(12, 0)}, YQ_SOURCE_LASER},
        {"placeholders only: the leading type", {cand(1000, 1000), cand(-99999, -99999)}, YQ_SOURCE_LASER},
    };
    hall();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        h.probe.clear();
        // The relocalization of the previous case was left unanswered. The new task replaces it,
        // so three steps again send exactly one.
        relocate("T", c.poses);
        steps(3);
        auto const sent = h.probe.fusionRelocates();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, c.want);
        // Placeholders are skipped for choosing the type, but the candidate list is passed on
        // complete.
        EXPECT_EQ(sent[0].poses.size(), c.poses.size());
    }
}

// A region switch is pointless once the robot has left the region, even if the relocalization
// succeeds in the same step. Otherwise floor code would lead at x = 8, where there are no codes.
TEST_F(Organizer, RegionSwitchIsCancelledWhenTheRobotLeaves) {
    struct Case {
        char const* label;
        bool success_in_the_same_step;
    };
    for (auto const& c : {Case{"no answer", false}, Case{"success in the step it left", true}}) {
        SCOPED_TRACE(c.label);
        probe::Hosted<pose_organizer> o;
        std::string const text = R"({"map_name":"m","laser_2d":{"loc_type":["laser","qr"]}})";
        CommonConfig config;
        JsonMaker::Maker::JsonToObject(config, text);
        o.probe.call(name::set_config, config, text);
        std::vector<std::any> items{Regions{{"qr", {{10, 20, -5, 5}}}}};
        o.probe.call(name::map_info, items);
        o.probe.on_fusion_relocate = [&o](probe::Reloc const& r) { o.probe.report(r.id, r.type, 0, 0, 0); };
        // Region changes count after a completed switch, so a boot task to laser comes first,
        // followed by a move past the hold-off.
        o.probe.call(name::relocate, std::string("boot"), std::vector<sdk::algo::RobotPoseWithCov>{cand(0, 0)});
        for (int i = 0; i < 4; ++i) o->ProcessSwitchRegion();
        o.probe.call(name::odometry, at(5, 0));
        o.probe.on_fusion_relocate = nullptr;
        o.probe.report("", YQ_SOURCE_LASER, 12, 0, 0);
        o->ProcessSwitchRegion();  // wait -> judge
        o->ProcessSwitchRegion();  // judge -> reloc
        ASSERT_EQ(o->switchStatus(), localizer::kReloc);
        if (c.success_in_the_same_step) {
            o.probe.on_fusion_relocate = [&o](probe::Reloc const& r) { o.probe.report(r.id, r.type, 12, 0, 0); };
        }
        // The pose moves from x = 12 to x = 8, below the lower border of 10, before the
        // relocalization is sent.
        o.probe.report("", YQ_SOURCE_LASER, 8, 0, 0);  // out of the region before the step
        o.probe.clear();
        o->ProcessSwitchRegion();
        EXPECT_EQ(o->switchStatus(), localizer::kWaitSwitch);
        EXPECT_EQ(o->GetCurFusionType(), YQ_SOURCE_LASER);
        EXPECT_TRUE(o.probe.logged("取消此次区域切换"));
        auto const controls = o.probe.controls();
        // The target is switched on and then off again, so a cancelled switch leaves no additional
        // source running.
        ASSERT_EQ(controls.size(), 2u);
        EXPECT_EQ(controls[0], std::make_pair(YQ_SOURCE_FLOOR_CODE, true));
        EXPECT_EQ(controls[1], std::make_pair(YQ_SOURCE_FLOOR_CODE, false));
    }
}

// The id sent out is "reloc_", a unique part, "_organizer_" and the task's id. The answer has to
// bring it back unchanged, and the client then sees its own plain id.
TEST_F(Organizer, RelocIdCarriesTheTaskIdOutAndBack) {
    hall();
    answerWith(YQ_ERROR_NONE);
    relocate("T-17", {cand(1, 2, 0.5)});
    steps(3);
    auto const out = h.probe.fusionRelocates();
    ASSERT_EQ(out.size(), 1u);
    std::string const& id = out[0].id;
    ASSERT_EQ(id.rfind("reloc_", 0), 0u) << id;
    size_t const org = id.find("_organizer_");
    ASSERT_NE(org, std::string::npos) << id;
    // 11 is the length of "_organizer_" and 6 below that of "reloc_". For
    // "reloc_A:B_organizer_T-17" the marker is found at 9, so the task id starts at 20 and the
    // unique part is the three characters from 6, "A:B".
    EXPECT_EQ(id.substr(org + 11), "T-17");
    std::string const unique = id.substr(6, org - 6);
    EXPECT_NE(unique.find(':'), std::string::npos) << unique;
    auto const fused = h.probe.fused();
    ASSERT_EQ(fused.size(), 1u);
    EXPECT_EQ(fused[0].name, "T-17");
    EXPECT_EQ(fused[0].error, YQ_ERROR_NONE);
    // A later relocalization gets a fresh id; answers under the old one keep their name.
    steps(1);
    relocate("T-18", {cand(1, 2)});
    steps(3);
    ASSERT_EQ(h.probe.fusionRelocates().size(), 2u);
    EXPECT_NE(h.probe.fusionRelocates()[1].id, id);
    h.probe.clear();
    // The first relocalization is over, so its id no longer matches. The report counts as an
    // ordinary laser result: it is forwarded because laser leads, and its name is not shortened to
    // the task id.
    h.probe.report(id, YQ_SOURCE_LASER, 1, 2, 0);
    ASSERT_EQ(h.probe.fused().size(), 1u);
    EXPECT_EQ(h.probe.fused()[0].name, id);
}

// After a failed answer, results of all sources are forwarded, with their own error replaced by
// that of the answer, so the client cannot mistake them for a valid position. A region switch that
// fails with error 6 is the exception: the old source still leads and is fine, so its results go
// on with their own error and those of other sources are dropped.
TEST_F(Organizer, FailedAnswerForwardsEveryResultWithItsError) {
    struct Case {
        char const* label;
        bool region_switch;
        YqLocalizationError answer;
        bool exception_rule;
    };
    Case const cases[] = {
        {"relocalization task, error 1", false, YQ_ERROR_RELOCATION_FAILED, true},
        {"relocalization task, error 6", false, YQ_ERROR_NOT_LOCALIZED, true},
        {"region switch, error 1", true, YQ_ERROR_RELOCATION_FAILED, true},
        {"region switch, error 6", true, YQ_ERROR_NOT_LOCALIZED, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        probe::Hosted<pose_organizer> o;
        std::string const text = R"({"map_name":"m","laser_2d":{"loc_type":["laser","qr"]}})";
        CommonConfig config;
        JsonMaker::Maker::JsonToObject(config, text);
        o.probe.call(name::set_config, config, text);
        std::vector<std::any> items{Regions{{"qr", {{10, 20, -5, 5}}}}};
        o.probe.call(name::map_info, items);
        // A region switch cannot be requested directly. It needs a completed boot switch, a move
        // past the hold-off and a report from inside the region.
        if (c.region_switch) {
            o.probe.on_fusion_relocate = [&o](probe::Reloc const& r) { o.probe.report(r.id, r.type, 0, 0, 0); };
            o.probe.call(name::relocate, std::string("boot"), std::vector<sdk::algo::RobotPoseWithCov>{cand(0, 0)});
            for (int i = 0; i < 4; ++i) o->ProcessSwitchRegion();
            o.probe.call(name::odometry, at(5, 0));
            o.probe.report("", YQ_SOURCE_LASER, 12, 0, 0);
        }
        YqLocalizationError const answer = c.answer;
        o.probe.on_fusion_relocate = [&o, answer](probe::Reloc const& r) {
            o.probe.report(r.id, r.type, 12, 0, 0, answer);
        };
        // The relocalization task targets the same region, so both kinds of case end at a floor
        // code relocalization.
        if (!c.region_switch) {
            o.probe.call(name::relocate, std::string("T"), std::vector<sdk::algo::RobotPoseWithCov>{cand(12, 0)});
        }
        for (int i = 0; i < 3; ++i) o->ProcessSwitchRegion();
        // The last entry is used because the region cases have already recorded the boot
        // relocalization.
        ASSERT_EQ(o.probe.fusionRelocates().back().type, YQ_SOURCE_FLOOR_CODE);
        // Drops the forwarded answer itself, leaving just the two reports that follow.
        o.probe.clear();
        o.probe.report("", YQ_SOURCE_VISION, 12, 0, 0, YQ_ERROR_NONE);  // a source that does not lead
        o.probe.report("", YQ_SOURCE_LASER, 12, 0, 0, YQ_ERROR_NONE);   // the leading source
        auto const fused = o.probe.fused();
        if (c.exception_rule) {
            ASSERT_EQ(fused.size(), 2u);
            EXPECT_EQ(fused[0].error, c.answer);
            EXPECT_EQ(fused[0].result.source_type, YQ_SOURCE_VISION);
            EXPECT_EQ(fused[1].error, c.answer);
        } else {
            ASSERT_EQ(fused.size(), 1u);
            EXPECT_EQ(fused[0].result.source_type, YQ_SOURCE_LASER);
            EXPECT_EQ(fused[0].error, YQ_ERROR_NONE);
        }
    }
}

// Reflector results take the lead by themselves, without a relocalization, but not before a first
// switch has completed. Until then they are neither forwarded nor do they send the laser to
// standby.
TEST_F(Organizer, ReflectorModeOnlyAfterTheFirstCompletedSwitch) {
    hall();
    h.probe.report("", YQ_SOURCE_REFLECTOR, 45, 0, 0);
    EXPECT_EQ(h->GetCurFusionType(), YQ_SOURCE_LASER);
    EXPECT_TRUE(h.probe.fused().empty());
    EXPECT_TRUE(h.probe.standbys().empty());

    completeSwitch(0, 0);
    h.probe.clear();
    // The same report as before now changes the lead within the call; no step is run in between.
    h.probe.report("", YQ_SOURCE_REFLECTOR, 45, 0, 0);
    EXPECT_EQ(h->GetCurFusionType(), YQ_SOURCE_REFLECTOR);
    EXPECT_EQ(h.probe.standbys(), std::vector<bool>{true});
    ASSERT_EQ(h.probe.fused().size(), 1u);
    EXPECT_EQ(h.probe.fused()[0].result.source_type, YQ_SOURCE_REFLECTOR);
    // Region changes are ignored while reflector leads.
    h.probe.report("", YQ_SOURCE_LASER, 12, 0, 0);
    steps(2);
    EXPECT_TRUE(h.probe.fusionRelocates().empty());

    // Without plates: back by relocalization to the region's type, at the failing pose.
    answerWith(YQ_ERROR_NONE);
    // Losing the plates puts the machine straight into judging, so three steps are enough here
    // instead of four. The pose (12, 1) lies in the floor code region, which makes floor code the
    // target.
    h.probe.report("", YQ_SOURCE_REFLECTOR, 12, 1, 0.2, YQ_ERROR_NOT_LOCALIZED);
    EXPECT_EQ(h->switchStatus(), localizer::kJudgeSwitch);
    steps(3);
    auto const out = h.probe.fusionRelocates();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, YQ_SOURCE_FLOOR_CODE);
    // The pose of the failing source is sent with a spread of 0.2, unlike the -1 of a region
    // switch.
    EXPECT_EQ(out[0].poses[0].cov[0], 0.2);
    EXPECT_EQ(h->GetCurFusionType(), YQ_SOURCE_FLOOR_CODE);
}

TEST_F(Organizer, ChangeLocationTaskGoesBeforeARelocationTask) {
    hall();
    answerWith(YQ_ERROR_NONE);
    // The relocation task is queued first on purpose, so that the result shows priority and not
    // arrival order.
    relocate("R", {cand(1, 1)});
    // The type number 3 selects vision, and the key "unrelated" must be passed over without
    // effect.
    std::map<std::string, std::string> dyn{
        {"change_loc_task", R"({"task_id":"C","loc_type":3,"pose":{"x":25,"y":1,"theta":0.5}})"},
        {"unrelated", "x"}};
    h.probe.call(name::set_dynamic_config, dyn);
    steps(3);
    auto out = h.probe.fusionRelocates();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, YQ_SOURCE_VISION);
    // "_organizer_C" has 12 characters, 11 for the marker and one for the task id.
    EXPECT_EQ(out[0].id.substr(out[0].id.size() - 12), "_organizer_C");
    // A change-location task states its pose as exact, with a spread of zero.
    EXPECT_EQ(out[0].poses[0].cov[0], 0.0);
    EXPECT_DOUBLE_EQ(out[0].poses[0].theta, 0.5);
    steps(1);
    EXPECT_EQ(h->GetCurFusionType(), YQ_SOURCE_VISION);
    // The relocation task waited and comes next.
    steps(3);
    out = h.probe.fusionRelocates();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].type, YQ_SOURCE_LASER);
    EXPECT_EQ(out[1].id.substr(out[1].id.size() - 12), "_organizer_R");
}

// Text that does not parse still leads to a task, with every field at its fallback: an empty id,
// the origin as pose and the default type, here floor code. The id sent out therefore ends with
// the 11 characters of the bare marker.
TEST_F(Organizer, ChangeLocationTaskThatIsNotJsonGoesToTheDefaultType) {
    configure({"qr", "laser"});
    std::map<std::string, std::string> dyn{{"change_loc_task", "not json"}};
    h.probe.call(name::set_dynamic_config, dyn);
    steps(3);
    auto const out = h.probe.fusionRelocates();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, YQ_SOURCE_FLOOR_CODE);
    EXPECT_EQ(out[0].id.substr(out[0].id.size() - 11), "_organizer_");
    EXPECT_EQ(out[0].poses[0].x, 0.0);
}

// Without an answer the machine would stay in relocalizing for good. The limit is exclusive: with
// exactly the limit elapsed it still waits, and one millisecond later the task fails.
TEST_F(Organizer, UnansweredRelocalizationFailsAfterTheTimeLimit) {
    hall();
    relocate("Q", {cand(12, 0)});
    steps(3);
    ASSERT_EQ(h->switchStatus(), localizer::kReloc);
    clock_->advance(pose_organizer::kDefaultRelocTimeLimitMs);
    steps(1);
    EXPECT_EQ(h->switchStatus(), localizer::kReloc);
    EXPECT_TRUE(h.probe.fused().empty());
    clock_->advance(1);
    steps(1);
    EXPECT_EQ(h->switchStatus(), localizer::kWaitSwitch);
    auto const fused = h.probe.fused();
    ASSERT_EQ(fused.size(), 1u);
    // The client is answered under the id of its task, with the type that failed to relocalize as
    // the source. That type is closed again.
    EXPECT_EQ(fused[0].name, "Q");
    EXPECT_EQ(fused[0].error, YQ_ERROR_RELOCATION_FAILED);
    EXPECT_EQ(fused[0].result.source_type, YQ_SOURCE_FLOOR_CODE);
    EXPECT_EQ(h.probe.controls().back(), std::make_pair(YQ_SOURCE_FLOOR_CODE, false));
    // Further steps must not repeat the failure.
    steps(5);
    EXPECT_EQ(h.probe.fused().size(), 1u);  // answered once
}

TEST_F(Organizer, TimeLimitIsASetting) {
    hall();
    std::map<std::string, std::string> dyn{{"reloc_time_limit_ms", "90000"}};
    h.probe.call(name::set_dynamic_config, dyn);
    EXPECT_EQ(h->relocTimeLimitMs(), 90000u);
    // A value that is not positive is logged and ignored, so the earlier 90000 remains in force.
    std::map<std::string, std::string> bad{{"reloc_time_limit_ms", "-5"}};
    h.probe.call(name::set_dynamic_config, bad);
    EXPECT_EQ(h->relocTimeLimitMs(), 90000u);
    EXPECT_TRUE(h.probe.logged("no positive number"));
    relocate("Q", {cand(12, 0)});
    steps(3);
    // 60001 ms are still within the limit of 90000. Another 30000 make 90001, one past it.
    clock_->advance(60001);
    steps(1);
    EXPECT_EQ(h->switchStatus(), localizer::kReloc);
    clock_->advance(30000);
    steps(1);
    EXPECT_EQ(h->switchStatus(), localizer::kWaitSwitch);
}

// (45, 0) lies among the plates, and no relocalization is sent to reflectors. The task fails right
// away, so its sender does not wait for the time limit.
TEST_F(Organizer, ReflectorTargetIsAnsweredAtOnce) {
    hall();
    relocate("P", {cand(45, 0)});
    steps(3);
    EXPECT_EQ(h->switchStatus(), localizer::kWaitSwitch);
    EXPECT_TRUE(h.probe.fusionRelocates().empty());
    auto const fused = h.probe.fused();
    ASSERT_EQ(fused.size(), 1u);
    EXPECT_EQ(fused[0].name, "P");
    EXPECT_EQ(fused[0].error, YQ_ERROR_RELOCATION_FAILED);
}

// One unusable candidate rejects the whole task: the NaN case has a good first pose and is still
// not sent on. The client gets one failure under its own id, and the machine is back at waiting,
// ready for the next case.
TEST_F(Organizer, UnusableRelocationsAreAnsweredWithFailure) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        char const* label;
        std::vector<sdk::algo::RobotPoseWithCov> poses;
    };
    Case const cases[] = {{"no candidate", {}},
                          {"NaN x", {cand(1, 1), cand(nan, 0)}},
                          {"infinite spread", {cand(1, 1, 0, std::numeric_limits<double>::infinity())}}};
    hall();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        h.probe.clear();
        relocate("bad", c.poses);
        steps(3);
        EXPECT_TRUE(h.probe.fusionRelocates().empty());
        auto const fused = h.probe.fused();
        ASSERT_EQ(fused.size(), 1u);
        EXPECT_EQ(fused[0].name, "bad");
        EXPECT_EQ(fused[0].error, YQ_ERROR_RELOCATION_FAILED);
        EXPECT_EQ(h->switchStatus(), localizer::kWaitSwitch);
    }
}

TEST_F(Organizer, RunsOnItsWorkerWithStartAndStop) {
    hall();
    answerWith(YQ_ERROR_NONE);
    h->Start();
    relocate("W", {cand(12, 0)});
    // The worker runs on the stepped clock, so the loop grants it up to 10 times 50 ms of
    // simulated time and ends early once floor code leads.
    for (int i = 0; i < 10 && h->GetCurFusionType() != YQ_SOURCE_FLOOR_CODE; ++i) clock_->step(50);
    EXPECT_EQ(h->GetCurFusionType(), YQ_SOURCE_FLOOR_CODE);
    // Hosted calls Stop() again in its destructor, so a second Stop() must do no harm.
    h->Stop();
}

// The filter hands a fused result on as it came, with name, error, weight and timestamp unchanged,
// one call out for one call in. It does so on the calling thread, without a queue in between.
TEST(FusionFilter, PassesOneCallForOneOnTheSameThread) {
    probe::Hosted<localizer::ekf_localizer> f;
    LocalizationResult r;
    r.state.x = 1.5;
    r.state.timestamp = 77;
    r.source_type = YQ_SOURCE_FLOOR_CODE;
    r.weight = 0.25;
    r.valid = true;
    YqLocalizationError const error = YQ_ERROR_CODE_LOST;
    std::thread::id caller;
    // A separate thread makes the check meaningful, as its id differs from that of the test. The
    // id is read after join(), so there is no race on it.
    std::thread worker([&] {
        caller = std::this_thread::get_id();
        f.probe.call(name::fusion_loc_state, std::string("task"), r, error);
    });
    worker.join();
    auto const sent = f.probe.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "task");
    EXPECT_EQ(sent[0].error, YQ_ERROR_CODE_LOST);
    EXPECT_EQ(sent[0].result.state.x, 1.5);
    EXPECT_EQ(sent[0].result.state.timestamp, 77u);
    EXPECT_EQ(sent[0].result.source_type, YQ_SOURCE_FLOOR_CODE);
    EXPECT_EQ(sent[0].result.weight, 0.25);
    EXPECT_TRUE(sent[0].result.valid);
    EXPECT_EQ(sent[0].thread, caller);

    std::vector<sdk::algo::RobotPoseWithCov> const poses{cand(1, 2), cand(3, 4), cand(5, 6)};
    // Poses given as "set_reloc_poses" come out as one "relocate" call with the same id and all
    // three candidates in their order.
    f.probe.call(name::set_reloc_poses, std::string("R"), poses);
    auto const relocs = f.probe.relocates();
    ASSERT_EQ(relocs.size(), 1u);
    EXPECT_EQ(relocs[0].id, "R");
    ASSERT_EQ(relocs[0].poses.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(relocs[0].poses[i].x, poses[i].x);
}

}  // namespace
