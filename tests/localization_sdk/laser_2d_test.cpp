// The laser 2D localizer through the SDK's registry, on the real laser data road (types 5 and 4), with
// the recording receiver and the test kit's feeder on the stepped clock; the map of the test site
// arrives as "map_info" items read from files.
#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "algorithm/laser_2d_localizer.h"
#include "algorithm/sdk_names.h"
#include "basis/interface_manager.h"
#include "loc_recorder.h"
#include "loc_rig.h"
#include "pose_candidates.h"

namespace {

using sdktest::LocRig;
using sdktest::Published;
using Pose = sdk::algo::orientedpoint<double, double>;

// Along the hall's south part, clear of the pillars.
std::vector<testkit::Vec2> const kLine = {{3.0, 2.5}, {8.0, 2.5}};
Pose const kStart(3.0, 2.5, 0.0);

LocalizationResult fused(double x, double y, double theta, uint64_t stamp, YqDataSourceType source) {
    LocalizationResult r;
    r.state.x = x;
    r.state.y = y;
    r.state.theta = theta;
    r.state.timestamp = stamp;
    r.source_type = source;
    r.weight = 1.0;
    r.valid = true;
    return r;
}

using sdktest::candidate;

void laserOn(LocRig& rig) { rig.recorder->call(localizer::name::control_fusion_mode, YQ_SOURCE_LASER, true); }

// Localized at the true start pose: the laser switched on and the pose vouched for.
void localize(LocRig& rig) {
    laserOn(rig);
    rig.recorder->call(localizer::name::set_reliable_pose, std::string("client"), kStart);
}

TEST(SdkLaser2d, FusedPoseWithin49msSteersTheStandbyFilterAnd50msIsDropped) {
    struct Case {
        std::string label;
        int64_t offset_ms;  // fused pose time = frame time - offset
        bool applied;
    };
    for (auto const& c : {Case{"49 ms older", 49, true}, Case{"49 ms newer", -49, true}, Case{"50 ms older", 50, false},
                          Case{"50 ms newer", -50, false}}) {
        SCOPED_TRACE(c.label);
        LocRig rig("1", testkit::World::testSite());
        ASSERT_NE(rig.recorder, nullptr);
        laserOn(rig);
        rig.recorder->call(localizer::name::mcl_standby, true);
        auto const d = rig.drive(kLine, {}, 0.5);
        // From the first publication after 1 s on, answer once on the publishing thread (as the organizer
        // does) with a fused pose timed against the next frame, which comes 100 ms after this one.
        uint64_t const arm = rig.now() + 1000;
        bool answered = false;
        rig.recorder->onLocState([&](sdktest::LocRecorder& r, Published const& p) {
            if (answered || p.result.state.timestamp < arm) return;
            answered = true;
            uint64_t const next = p.result.state.timestamp + 100;
            r.call(localizer::name::fusion_loc_state, std::string("vision-1"),
                   fused(7.25, 3.5, 0.5, static_cast<uint64_t>(static_cast<int64_t>(next) - c.offset_ms),
                         YQ_SOURCE_VISION),
                   YQ_ERROR_NONE);
        });
        ASSERT_TRUE(rig.play(d));
        EXPECT_TRUE(answered);
        EXPECT_EQ(rig.recorder->logged("standby mode set global_pose: 7.25"), c.applied ? 1 : 0);
        EXPECT_EQ(rig.recorder->logged("LOC 2 [Mcl]laser_frame timestamp:"), c.applied ? 0 : 1);
        if (!c.applied) {
            EXPECT_EQ(rig.recorder->logged(" diff time:50"), 1);
        }
    }
}

TEST(SdkLaser2d, FusedPosesAreTakenOnlyInStandbyFromOtherSourcesWithoutError) {
    struct Case {
        std::string label;
        bool standby;
        YqDataSourceType source;
        bool valid;
        YqLocalizationError error;
        bool taken;
    };
    for (auto const& c : {Case{"standby, vision, valid, no error", true, YQ_SOURCE_VISION, true, YQ_ERROR_NONE, true},
                          Case{"own laser source", true, YQ_SOURCE_LASER, true, YQ_ERROR_NONE, false},
                          Case{"not valid", true, YQ_SOURCE_REFLECTOR, false, YQ_ERROR_NONE, false},
                          Case{"with an error", true, YQ_SOURCE_FLOOR_CODE, true, YQ_ERROR_NOT_LOCALIZED, false},
                          Case{"standby off", false, YQ_SOURCE_VISION, true, YQ_ERROR_NONE, false}}) {
        SCOPED_TRACE(c.label);
        LocRig rig("1", testkit::World::testSite());
        laserOn(rig);
        rig.recorder->call(localizer::name::mcl_standby, true);
        if (!c.standby) rig.recorder->call(localizer::name::mcl_standby, false);
        auto const d = rig.drive(kLine, {}, 0.5);
        uint64_t const arm = rig.now() + 1000;
        bool answered = false;
        rig.recorder->onLocState([&](sdktest::LocRecorder& r, Published const& p) {
            if (answered || p.result.state.timestamp < arm) return;
            answered = true;
            LocalizationResult f = fused(7.25, 3.5, 0.5, p.result.state.timestamp + 100, c.source);
            f.valid = c.valid;
            r.call(localizer::name::fusion_loc_state, std::string("x"), f, c.error);
        });
        ASSERT_TRUE(rig.play(d));
        EXPECT_EQ(rig.recorder->logged("standby mode set global_pose: 7.25"), c.taken ? 1 : 0);
    }
}

TEST(SdkLaser2d, WeightQueryIsAnsweredInPlaceOfThatCycleResult) {
    LocRig rig("1", testkit::World::testSite());
    laserOn(rig);
    // Asked before the filter is initialised: it waits.
    rig.recorder->call(localizer::name::query_pose_weight, std::string("client"), kStart);
    auto const d = rig.drive(kLine, {}, 0.5);
    ASSERT_TRUE(rig.play(d));
    auto const published = rig.recorder->published();
    auto const events = rig.recorder->events();
    int answers = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind != "loc_state") continue;
        Published const& p = published[static_cast<size_t>(events[i].value)];
        if (p.name != "POSE_WEIGHT_GET") continue;
        ++answers;
        EXPECT_EQ(p.error, YQ_ERROR_NOT_LOCALIZED);
        EXPECT_EQ(p.result.source_type, YQ_SOURCE_LASER);
        EXPECT_TRUE(p.result.valid);
        EXPECT_DOUBLE_EQ(p.result.state.x, kStart.x);
        EXPECT_DOUBLE_EQ(p.result.state.y, kStart.y);
        EXPECT_EQ(p.result.state.timestamp, 0u);
        EXPECT_GT(p.result.weight, 0.5) << "the true pose fits the map";
        // In place of that cycle's result: the regular cycle before it ended with its filter switch, and
        // the answer is followed by the next regular result, without a switch in between.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(events[i - 1].kind, "filter_dynamic");
        ASSERT_LT(i + 1, events.size());
        EXPECT_EQ(events[i + 1].kind, "loc_state");
        EXPECT_EQ(published[static_cast<size_t>(events[i + 1].value)].name, "");
    }
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(rig.recorder->logged("[Mcl]pub pose weight:"), 1);
}

TEST(SdkLaser2d, FilterSwitchBeforeTheResultWhenLocalizedAfterItOtherwise) {
    LocRig rig("1", testkit::World::testSite());
    laserOn(rig);
    auto const first = rig.drive({{3.0, 2.5}, {3.5, 2.5}}, {}, 0.5);
    ASSERT_TRUE(rig.play(first));
    rig.recorder->call(localizer::name::set_reliable_pose, std::string("client"), Pose(3.5, 2.5, 0.0));
    auto const second = rig.drive({{3.5, 2.5}, {5.5, 2.5}}, {}, 0.5);
    ASSERT_TRUE(rig.play(second));
    auto const published = rig.recorder->published();
    auto const events = rig.recorder->events();
    int before = 0, after = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind != "loc_state") continue;
        Published const& p = published[static_cast<size_t>(events[i].value)];
        if (p.error == YQ_ERROR_NONE) {
            ++before;
            ASSERT_GT(i, 0u);
            EXPECT_EQ(events[i - 1].kind, "filter_dynamic");
            EXPECT_EQ(events[i - 1].value, 1);
        } else {
            ++after;
            EXPECT_EQ(p.error, YQ_ERROR_NOT_LOCALIZED);
            ASSERT_LT(i + 1, events.size());
            EXPECT_EQ(events[i + 1].kind, "filter_dynamic");
            EXPECT_EQ(events[i + 1].value, 0);
        }
    }
    EXPECT_GT(before, 5) << "localized results";
    EXPECT_GT(after, 3) << "results before the pose was given";
}

TEST(SdkLaser2d, FailedMultiPoseRelocalizationIsPublishedOnceThenSilenceUntilSwitchedOn) {
    LocRig rig("1", testkit::World::testSite());
    laserOn(rig);
    // Two candidates off the map: none good enough.
    rig.recorder->call(localizer::name::fusion_relocate, YQ_SOURCE_LASER, std::string("reloc-7"),
                       std::vector<sdk::algo::RobotPoseWithCov>{candidate(-40, -40, 0), candidate(60, 60, 1)});
    ASSERT_TRUE(rig.play(rig.drive(kLine, {}, 0.5)));
    auto published = rig.recorder->published();
    int failures = 0;
    size_t failure_at = 0;
    for (size_t i = 0; i < published.size(); ++i) {
        if (published[i].error != YQ_ERROR_RELOCATION_FAILED) continue;
        ++failures;
        failure_at = i;
        EXPECT_EQ(published[i].name, "reloc-7");
    }
    ASSERT_EQ(failures, 1);
    EXPECT_EQ(failure_at + 1, published.size()) << "silence after the failure";
    EXPECT_EQ(rig.recorder->logged("Multiple reloc poses failed"), 1);
    // Switched on again: results flow with the relocalization's name.
    laserOn(rig);
    auto const later = rig.drive({{8.0, 2.5}, {9.0, 2.5}}, {}, 0.5);
    ASSERT_TRUE(rig.play(later));
    published = rig.recorder->published();
    EXPECT_GT(published.size(), failure_at + 5);
    for (size_t i = failure_at + 1; i < published.size(); ++i) EXPECT_EQ(published[i].name, "reloc-7");
}

TEST(SdkLaser2d, FusionRelocateForOtherSourcesIsIgnored) {
    LocRig rig("1", testkit::World::testSite());
    laserOn(rig);
    for (auto const source : {YQ_SOURCE_REFLECTOR, YQ_SOURCE_FLOOR_CODE, YQ_SOURCE_VISION}) {
        SCOPED_TRACE(static_cast<int>(source));
        rig.recorder->call(localizer::name::fusion_relocate, source, std::string("other"),
                           std::vector<sdk::algo::RobotPoseWithCov>{candidate(kStart.x, kStart.y, kStart.theta)});
    }
    auto const d = rig.drive(kLine, {}, 0.5);
    ASSERT_TRUE(rig.play(d));
    EXPECT_EQ(rig.recorder->logged("recv reloc pose:"), 0);
    EXPECT_EQ(rig.recorder->logged("update RelocPose:"), 0);
    auto published = rig.recorder->published();
    ASSERT_FALSE(published.empty());
    for (auto const& p : published) EXPECT_EQ(p.name, "");
    // The laser source with two poses: two lines, the name kept for the following results.
    rig.recorder->clear();
    rig.recorder->call(localizer::name::fusion_relocate, YQ_SOURCE_LASER, std::string("laser-3"),
                       std::vector<sdk::algo::RobotPoseWithCov>{candidate(8.0, 2.5, 0.0), candidate(1, 1, 1)});
    EXPECT_EQ(rig.recorder->logged("LOC 1 [Mcl]recv reloc pose:8 2.5 0 -1 -1 -1"), 1);
    EXPECT_EQ(rig.recorder->logged("LOC 1 [Mcl]recv reloc pose:1 1 1 -1 -1 -1"), 1);
    auto const more = rig.drive({{8.0, 2.5}, {9.0, 2.5}}, {}, 0.5);
    ASSERT_TRUE(rig.play(more));
    published = rig.recorder->published();
    ASSERT_FALSE(published.empty());
    for (auto const& p : published) EXPECT_EQ(p.name, "laser-3");
}

TEST(SdkLaser2d, NothingIsPublishedWhileTheLaserSourceIsOff) {
    LocRig rig("1", testkit::World::testSite());
    auto const d = rig.drive(kLine, {}, 0.5);
    ASSERT_TRUE(rig.play(d));
    EXPECT_TRUE(rig.recorder->published().empty());
    rig.recorder->call(localizer::name::control_fusion_mode, YQ_SOURCE_VISION, true);
    ASSERT_TRUE(rig.play(rig.drive({{8.0, 2.5}, {9.0, 2.5}}, {}, 0.5)));
    EXPECT_TRUE(rig.recorder->published().empty()) << "another source's switch";
    laserOn(rig);
    ASSERT_TRUE(rig.play(rig.drive({{9.0, 2.5}, {10.0, 2.5}}, {}, 0.5)));
    EXPECT_FALSE(rig.recorder->published().empty());
}

// The answers "POSE_WEIGHT_GET" among the published results.
std::vector<Published> weightAnswers(LocRig const& rig) {
    std::vector<Published> out;
    for (auto const& p : rig.recorder->published()) {
        if (p.name == "POSE_WEIGHT_GET") out.push_back(p);
    }
    return out;
}

// The laser source is switched on only by a relocalization, and a client checks a kept pose with a
// weight query before it asks for one (right after a restart). While the source is off, the query is
// answered from the newest fresh frame: the queried pose weighed against the map with that scan, one
// "POSE_WEIGHT_GET" exactly as the regular answer, no regular result and no filter switch. A pose that
// no longer matches the scan (the robot carried away while off) weighs little.
TEST(SdkLaser2d, WeightQueryWhileTheLaserSourceIsOffIsAnsweredFromTheNewestFrame) {
    struct Case {
        char const* label;
        Pose query;
        bool fits;
    };
    // The robot stands at kStart. A pose shifted along or across the hall still fits part of the scan
    // (0.67 one metre along, 0.34 one metre across): the wrong poses here are turned or carried off.
    std::vector<Case> const cases = {
        {"the pose where the robot stands", kStart, true},
        {"carried 3 m and turned back", Pose(kStart.x + 3.0, kStart.y + 1.0, kStart.theta + M_PI), false},
        {"turned by 90 degrees", Pose(kStart.x, kStart.y, kStart.theta + M_PI / 2), false},
        {"0.5 m across and turned by 30 degrees", Pose(kStart.x, kStart.y + 0.5, kStart.theta + M_PI / 6), false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        LocRig rig("1", testkit::World::testSite());
        rig.recorder->call(localizer::name::query_pose_weight, std::string("client"), c.query);
        // No frame yet: the query waits.
        ASSERT_TRUE(rig.run(1000));
        EXPECT_TRUE(rig.recorder->published().empty()) << "no answer without a frame";
        // Standing at the start: frames arrive, the laser source stays off.
        ASSERT_TRUE(rig.play(rig.drive({{kStart.x, kStart.y}, {kStart.x + 0.05, kStart.y}}, {}, 0.05)));
        auto const answers = weightAnswers(rig);
        ASSERT_EQ(answers.size(), 1u);
        Published const& a = answers.front();
        std::printf("weight query while the laser source is off, %s: weight %.3f\n", c.label, a.result.weight);
        EXPECT_EQ(a.error, YQ_ERROR_NOT_LOCALIZED);
        EXPECT_EQ(a.result.source_type, YQ_SOURCE_LASER);
        EXPECT_TRUE(a.result.valid);
        EXPECT_DOUBLE_EQ(a.result.state.x, c.query.x);
        EXPECT_DOUBLE_EQ(a.result.state.y, c.query.y);
        EXPECT_DOUBLE_EQ(a.result.state.theta, c.query.theta);
        if (c.fits) {
            EXPECT_GT(a.result.weight, 0.5) << "the scan fits the map there";
        } else {
            EXPECT_LT(a.result.weight, 0.2) << "the scan does not fit the map there";
        }
        EXPECT_EQ(rig.recorder->published().size(), 1u) << "nothing but the answer while the source is off";
        for (auto const& e : rig.recorder->events()) EXPECT_NE(e.kind, "filter_dynamic");
        EXPECT_EQ(rig.recorder->logged("[Mcl]pub pose weight:"), 1);
        // Switched on: regular results follow, the query answered once only.
        laserOn(rig);
        ASSERT_TRUE(rig.play(rig.drive({{kStart.x + 0.05, kStart.y}, {kStart.x + 1.0, kStart.y}}, {}, 0.5)));
        EXPECT_GT(rig.recorder->published().size(), 3u);
        EXPECT_EQ(weightAnswers(rig).size(), 1u);
    }
}

// Without a map there is nothing to weigh against: the query stays pending, the frames are not used,
// and the first fresh frame after the map arrives answers it.
TEST(SdkLaser2d, WeightQueryWhileTheLaserSourceIsOffWaitsForAMap) {
    LocRig rig("1", testkit::World::testSite(), false);
    rig.recorder->call(localizer::name::query_pose_weight, std::string("client"), kStart);
    ASSERT_TRUE(rig.play(rig.drive({{kStart.x, kStart.y}, {kStart.x + 0.05, kStart.y}}, {}, 0.05)));
    EXPECT_TRUE(rig.recorder->published().empty()) << "no answer without a map";
    EXPECT_EQ(rig.recorder->logged("[Mcl]pub pose weight:"), 0);
    // The map arrives with a configuration that names it.
    sdktest::writeSiteMap(rig.world, rig.dir.path(), "site");
    CommonConfig config;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(config, rig.configText()));
    config.map_name = "site";
    config.map_path = rig.dir.path();
    std::string text;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(config, text));
    rig.setConfig(text);
    ASSERT_TRUE(rig.play(rig.drive({{kStart.x + 0.05, kStart.y}, {kStart.x + 0.1, kStart.y}}, {}, 0.05)));
    auto const answers = weightAnswers(rig);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_GT(answers.front().result.weight, 0.5);
    EXPECT_EQ(rig.recorder->published().size(), 1u);
}

TEST(SdkLaser2d, TopCameraIsAskedToOpenTwoSecondsAfterEveryStartWithoutWaiting) {
    LocRig rig("1", testkit::World::testSite(), false);
    auto const count = [&] { return rig.recorder->sensors().size(); };
    EXPECT_EQ(count(), 0u) << "not on the enabling caller";
    ASSERT_TRUE(rig.run(1950));
    EXPECT_EQ(count(), 0u);
    ASSERT_TRUE(rig.run(150));
    ASSERT_EQ(count(), 1u);
    auto const r = rig.recorder->sensors().front();
    EXPECT_EQ(r.id, 3u);
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.open, 1);
    ASSERT_TRUE(r.has_settings);
    EXPECT_EQ(r.exposure, 30);
    EXPECT_EQ(r.gain, 120);
    ASSERT_TRUE(rig.run(3000));
    EXPECT_EQ(count(), 1u) << "once per start";

    // Stopped and started again (a mode change): asked again, 2 s later; the mode change itself does
    // not wait for it.
    rig.setMode(YQ_MODE_NONE);
    auto const t0 = std::chrono::steady_clock::now();
    rig.setMode(YQ_MODE_LOCALIZATION);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
    EXPECT_EQ(count(), 1u);
    ASSERT_TRUE(rig.run(2100));
    EXPECT_EQ(count(), 2u);
    // Stopped before the time: no request from the stopped localizer.
    rig.setMode(YQ_MODE_NONE);
    rig.setMode(YQ_MODE_LOCALIZATION);
    ASSERT_TRUE(rig.run(500));
    rig.setMode(YQ_MODE_NONE);
    ASSERT_TRUE(rig.run(3000));
    EXPECT_EQ(count(), 2u);
}

TEST(SdkLaser2d, FusedPoseComingBackOnThePublishingThreadDoesNotWait) {
    // The organizer answers every laser result at once, on the publishing thread, with a fused pose of
    // another source; the localizer holds its lock while publishing, so the answer must not need it.
    LocRig rig("1", testkit::World::testSite());
    localize(rig);
    rig.recorder->call(localizer::name::mcl_standby, true);
    int answers = 0;
    rig.recorder->onLocState([&](sdktest::LocRecorder& r, Published const& p) {
        ++answers;
        r.call(
            localizer::name::fusion_loc_state, std::string("v"),
            fused(p.result.state.x, p.result.state.y, p.result.state.theta, p.result.state.timestamp, YQ_SOURCE_VISION),
            YQ_ERROR_NONE);
    });
    ASSERT_TRUE(rig.play(rig.drive(kLine, {}, 0.5))) << "a cycle stalled";
    EXPECT_GT(answers, 10);
}

TEST(SdkLaser2d, MapWithoutPointsIsRefused) {
    LocRig rig("1", testkit::World::testSite(), false);
    // Grids without points: refused with the message.
    sdk::algo::GridMapProb prob;
    rig.recorder->call(localizer::name::map_info, std::vector<std::any>{prob});
    EXPECT_EQ(rig.recorder->logged("LOC 3 [Mcl]mapper.point_list is empty!"), 1);
}

TEST(SdkLaser2d, CameraRefusalStillAppliesTheLaserParametersAndTheBroadcastGoesOn) {
    // The test configuration has no camera: the simple top-camera localizer refuses it.
    LocRig rig("1:6", testkit::World::testSite());
    rig.recorder->clear();
    rig.setConfig(rig.configText());
    auto const logs = rig.recorder->logs();
    auto const first = [&](std::string const& part) {
        for (size_t i = 0; i < logs.size(); ++i) {
            if (logs[i].find(part) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
    };
    int const refused = first("no camera parameters found");
    int const applied = first("MCL init done.");
    int const reflector = first("reflector loc params");
    ASSERT_GE(refused, 0);
    ASSERT_GE(applied, 0) << "the laser parameters reached the filter";
    ASSERT_GE(reflector, 0) << "the reflector localizer, later in the broadcast, was configured";
    EXPECT_LT(refused, applied);
    EXPECT_LT(applied, reflector);
    EXPECT_EQ(rig.recorder->logged("[Mcl]mcl_localization_ptr_ is nullptr"), 0);
}

TEST(SdkLaser2d, DefaultVisionMapTurnsEveryErrorInto9) {
    LocRig rig("1", testkit::World::testSite(), true, [](CommonConfig& c) {
        sdk::algo::CameraParams camera;
        camera.device_params.location = 3;
        auto& k = camera.calibrated_params;
        k.fx = 600;
        k.fy = 600;
        k.cx = 640;
        k.cy = 512;
        k.camera_z = 1.5;
        c.cameraParams = {camera};
    });
    // A vision-map tree with the base file and the default map only: the site has no folder of its own.
    namespace fs = std::filesystem;
    fs::create_directories(rig.dir.path() + "/vismap/default");
    std::ofstream(rig.dir.path() + "/vismap/base_conf.json") << "{\"camera\": \"top\"}";
    std::ofstream(rig.dir.path() + "/vismap/default/detail_conf.json") << "{}";
    rig.setConfig(rig.configText());
    laserOn(rig);
    rig.recorder->call(localizer::name::query_pose_weight, std::string("client"), kStart);
    ASSERT_TRUE(rig.play(rig.drive(kLine, {}, 0.5)));
    auto const published = rig.recorder->published();
    ASSERT_GT(published.size(), 10u);
    int answers = 0;
    for (auto const& p : published) {
        EXPECT_EQ(p.error, YQ_ERROR_DEFAULT_VISION_MAP) << p.name;
        answers += p.name == "POSE_WEIGHT_GET";
    }
    EXPECT_EQ(answers, 1);
}

TEST(SdkLaser2d, PosesThatAreNotFiniteAreDropped) {
    double const nan = std::nan("");
    LocRig rig("1", testkit::World::testSite());
    laserOn(rig);
    rig.recorder->call(localizer::name::set_reliable_pose, std::string("client"), Pose(nan, 2.5, 0.0));
    rig.recorder->call(localizer::name::query_pose_weight, std::string("client"), Pose(3.0, 2.5, nan));
    sdk::algo::RobotPoseWithCov bad = candidate(3.0, 2.5, 0.0);
    bad.cov[1] = nan;
    rig.recorder->call(localizer::name::fusion_relocate, YQ_SOURCE_LASER, std::string("reloc-9"),
                       std::vector<sdk::algo::RobotPoseWithCov>{bad, candidate(kStart.x, kStart.y, kStart.theta)});
    EXPECT_EQ(rig.recorder->logged("LOC 3 [Mcl]reliable pose that is not finite dropped"), 1);
    EXPECT_EQ(rig.recorder->logged("LOC 3 [Mcl]pose weight query with a pose that is not finite dropped"), 1);
    EXPECT_EQ(rig.recorder->logged("LOC 3 [Mcl]reloc pose that is not finite dropped"), 1);
    ASSERT_TRUE(rig.play(rig.drive(kLine, {}, 0.5)));
    EXPECT_EQ(rig.recorder->logged("update RelocPose:nan"), 0);
    EXPECT_EQ(rig.recorder->logged("update RelocPose:3 2.5 0 -1 -1 -1"), 1) << "the finite candidate alone";
    auto const published = rig.recorder->published();
    ASSERT_FALSE(published.empty());
    for (auto const& p : published) {
        EXPECT_NE(p.name, "POSE_WEIGHT_GET");
        EXPECT_TRUE(std::isfinite(p.result.state.x) && std::isfinite(p.result.state.theta));
    }
    EXPECT_EQ(published.back().error, YQ_ERROR_NONE);
}

TEST(SdkLaser2d, ConfigurationWhileStoppedIsKeptForTheNextStart) {
    // On a registry of its own, so that the localizer receives calls while it is not started (the entry
    // delivers only to started localizers).
    auto clock = std::make_shared<eventloop::SteppedClock>(1'000'000);
    eventloop::setCurrentClock(clock);
    {
        sdk::interface_manager registry;
        std::unique_ptr<localizer::Laser2dLocalization> laser;
        std::unique_ptr<sdktest::LocRecorder> recorder;
        {
            sdk::AlgorithmInterface::construction_context context(YQ_LOC_LASER_2D, &registry);
            laser = std::make_unique<localizer::Laser2dLocalization>();
        }
        {
            sdk::AlgorithmInterface::construction_context context(9, &registry);
            recorder = std::make_unique<sdktest::LocRecorder>();
        }
        registry.enable(recorder.get());
        registry.enable(laser.get());
        // The test configuration's y_noise_scale is 2; the record's default (0) makes the filter say it
        // refuses it.
        std::string const text = testkit::sdkTestConfig({1});
        recorder->call(localizer::name::set_config, CommonConfig(), text);
        EXPECT_EQ(recorder->logged("LOC 3 [Mcl]mcl_localization_ptr_ is nullptr on set params"), 1);
        // Without an instance these do nothing harmful.
        recorder->call(localizer::name::map_info, std::vector<std::any>{std::vector<sdk::algo::point<double>>(3)});
        recorder->call(localizer::name::set_reliable_pose, std::string("c"), kStart);
        recorder->call(localizer::name::mcl_standby, true);
        EXPECT_EQ(recorder->logged("MapperMap"), 0);
        ASSERT_EQ(laser->Start(), 0);
        EXPECT_EQ(recorder->logged("MCL init done."), 1);
        EXPECT_EQ(recorder->logged("y_noise_scale refused"), 0) << "the kept parameters configured the filter";
        laser->Stop();
        laser->Stop();  // harmless when stopped
        ASSERT_EQ(laser->Start(), 0);
        EXPECT_EQ(recorder->logged("MCL init done."), 2);
        EXPECT_EQ(recorder->logged("y_noise_scale refused"), 0);
        laser->Stop();
        registry.disable(laser.get());
        registry.disable(recorder.get());
    }
    eventloop::setCurrentClock(nullptr);
}

}  // namespace
