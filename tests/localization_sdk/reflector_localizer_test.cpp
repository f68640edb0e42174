// The reflector localizer through the SDK's registry with the recording receiver, on the stepped clock:
// a hall with reflector plates on its long walls, written as map files with the plates in the feature
// file, scans of a ray-cast lidar with intensities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "algorithm/localizer_frame.h"
#include "algorithm/sdk_names.h"
#include "kit/sim_lidar.h"
#include "loc_recorder.h"
#include "loc_rig.h"

namespace {

using sdktest::LocRig;
using sdktest::Published;

// 2701 beams leave 2700 gaps between them, which is why hallParams divides the field of view by
// kBeams - 1 and not by kBeams.
constexpr int kBeams = 2701;
// A lidar good enough for reflector plates: 0.1 degree beams, 3 mm range noise.
constexpr double kRangeSigma = 0.003;

// 12 m x 6 m, plates every 2 m on the south and north walls, offset so that several are in view.
testkit::World platedHall() {
    // The loops give x = 1, 3, 5, 7, 9, 11 on the south wall and x = 2, 4, 6, 8, 10 on the north
    // wall. The angles pi/2 at y = 0 and -pi/2 at y = 6 both point into the room.
    testkit::World w;
    w.addRoom(0, 0, 12, 6);
    for (double x = 1.0; x < 12.0; x += 2.0) w.addReflectorPlate({x, 0.0}, M_PI / 2.0);
    for (double x = 2.0; x < 12.0; x += 2.0) w.addReflectorPlate({x, 6.0}, -M_PI / 2.0);
    return w;
}

// Settings for the reflector localizer that fit the simulated lidar and the plates of platedHall;
// reflectorConfig puts them into each rig's configuration.
sdk::algo::ReflectorLocParams hallParams() {
    sdk::algo::ReflectorLocParams p;
    p.reflector_mode = 0;
    p.max_range = 6.0;
    // Twice 2.35619449 rad is 270 degrees; over 2700 gaps that is about 0.001745 rad, or 0.1
    // degree per beam. Deriving the step from kBeams keeps it in line with the scans when the beam
    // count changes.
    p.angle_step = (2.35619449 * 2.0) / (kBeams - 1);
    p.reflector_min_width_thres = 0.06;  // plates seen at an angle look narrower
    p.max_num = 0;
    p.reflector_icp_residual = 1e-3;
    return p;
}

// The reflector localizer on, with matching switched on; edit adjusts further.
std::function<void(CommonConfig&)> reflectorConfig(std::function<void(CommonConfig&)> const& more = {}) {
    // The lambda keeps its own copy of more, because the argument may be a temporary that is gone
    // once this function has returned.
    return [more](CommonConfig& c) {
        c.laser_2d.reflector_loc_flag = true;
        c.laser_2d.reflector_loc_params = hallParams();
        // The extra edit runs last, so it can override the values set above. Calling an empty
        // std::function would throw, hence the test.
        if (more) more(c);
    };
}

// Builds a valid fused result of full weight at the given pose. The source matters to the
// receiver: a pose marked YQ_SOURCE_REFLECTOR is the localizer's own kind and must not serve as a
// start.
LocalizationResult fusedAt(testkit::Pose2 const& p, YqDataSourceType source = YQ_SOURCE_LASER) {
    LocalizationResult r;
    r.state.x = p.x;
    r.state.y = p.y;
    r.state.theta = p.theta;
    r.source_type = source;
    r.weight = 1.0;
    r.valid = true;
    return r;
}

// Hands the localizer its start pose through the registry, as a fusion result without error. The
// name comes back with later publications, so tests can tell which fused pose was taken. The clock
// is not moved here; a scan has to follow before anything is published.
void giveFusedPose(LocRig& rig, testkit::Pose2 const& p, std::string const& name = "fused-1") {
    rig.recorder->call(localizer::name::fusion_loc_state, name, fusedAt(p), YQ_ERROR_NONE);
}

// Sends a configuration that holds just one dynamic entry, with the value always as a JSON string:
// key open_reflector_loc and value 0 give {"dynamic_config": {"open_reflector_loc": "0"}}. Nothing
// is escaped, so key and value must be free of quotes and backslashes.
void setDynamic(LocRig& rig, std::string const& key, std::string const& value) {
    std::string const text = R"({"dynamic_config": {")" + key + R"(": ")" + value + R"("}})";
    rig.setConfig(text);
}

// Midway between the long walls, 3 m from each. The south plates at x = 1 and x = 5 are hypot(2,
// 3), about 3.6 m away, well within the 6 m max_range.
testkit::Pose2 const kStand{3.0, 3.0, 0.0};

// One odometry sample and one scan of the robot standing at kStand, stamped `age` ms before the clock,
// for lidar `location`; then 20 ms of the clock.
void standingScan(LocRig& rig, int64_t age_ms = 0, int location = 1) {
    testkit::LidarConfig lidar;
    lidar.beams = kBeams;
    lidar.range_sigma = kRangeSigma;
    // A fixed seed on a lidar built anew in each call makes the range noise repeatable, so the
    // tight error bounds do not depend on chance.
    lidar.seed = 9;
    testkit::SimLidar sim(rig.world, lidar);
    // The subtraction is done in signed numbers, so a negative age_ms puts the stamp ahead of the
    // clock.
    uint64_t const stamp = static_cast<uint64_t>(static_cast<int64_t>(rig.now()) - age_ms);
    testkit::LidarScan const s = sim.scan(kStand, stamp);
    testkit::SdkDataItem odom;
    odom.type = YQ_DATA_ODOMETRY;
    odom.stamp_ms = stamp;
    // Ones on the diagonal make the identity rotation, which agrees with the zero heading of
    // kStand. A kStand with another heading would need the matching rotation here.
    odom.odometry.pose.rotation[0] = odom.odometry.pose.rotation[4] = odom.odometry.pose.rotation[8] = 1.0f;
    odom.odometry.pose.translation[0] = static_cast<float>(kStand.x);
    odom.odometry.pose.translation[1] = static_cast<float>(kStand.y);
    // The odometry goes in before the scan and with the same stamp, so that the localizer already
    // holds a sample for the scan's time when it handles the scan.
    rig.feeder.feed(odom);
    testkit::SdkDataItem scan;
    scan.type = YQ_DATA_LASER;
    scan.id = location;
    scan.stamp_ms = stamp;
    for (size_t i = 0; i < s.points_robot.size(); ++i) {
        // A scan may carry fewer intensities than points; points without one are sent with
        // intensity 0.
        float const intensity = i < s.intensities.size() ? static_cast<float>(s.intensities[i]) : 0.0f;
        scan.points.push_back(
            {static_cast<float>(s.points_robot[i].x), static_cast<float>(s.points_robot[i].y), 0.0f, intensity});
    }
    rig.feeder.feed(scan);
    // A failed ASSERT leaves this helper but not the calling test, which goes on with its own
    // checks.
    ASSERT_TRUE(rig.run(20));
}

// Position error in metres; the heading is not compared.
double distance(Published const& p, testkit::Pose2 const& t) {
    return std::hypot(p.result.state.x - t.x, p.result.state.y - t.y);
}

// Without a start pose a scan publishes nothing, even though plates are in view. Once a fused pose
// is there, the next scan must be matched and published under that pose's name.
TEST(SdkReflector, StandingRobotGetsAFixFromTheFusedStart) {
    LocRig rig("6", platedHall(), true, reflectorConfig());
    ASSERT_NE(rig.recorder, nullptr);
    standingScan(rig);
    EXPECT_TRUE(rig.recorder->published().empty()) << "no start pose yet";
    // The start is off by 0.08 m and -0.06 m, together 0.1 m, and by 0.03 rad. A result within
    // 0.01 m of kStand therefore has to come from the plates and not from the start pose.
    giveFusedPose(rig, {3.08, 2.94, 0.03}, "org-1");
    standingScan(rig);
    auto const published = rig.recorder->published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].error, YQ_ERROR_NONE);
    EXPECT_EQ(published[0].name, "org-1");
    EXPECT_EQ(published[0].result.source_type, YQ_SOURCE_REFLECTOR);
    EXPECT_DOUBLE_EQ(published[0].result.weight, 1.0);
    EXPECT_LT(distance(published[0], kStand), 0.01);
    EXPECT_EQ(rig.recorder->logged("[Reflector]reflector loc init done init global pose:3.08 2.94 0.03"), 1);
}

// A scan is taken at an age of 0 to 100 ms, both ends included. With the clock at 1000, age 100
// gives the stamp 901 and the scan is handled at 1001; age -1 gives 1002, still 1 ms ahead when it
// is handled.
TEST(SdkReflector, ScanAgeWindowAtTheSdkClock) {
    struct Case {
        std::string label;
        int64_t age_ms;
        size_t published;
    };
    for (auto const& c : {Case{"100 ms old: handled", 100, 1}, Case{"101 ms old: dropped", 101, 0},
                          Case{"stamped 1 ms ahead: dropped", -1, 0}, Case{"fresh", 0, 1}}) {
        SCOPED_TRACE(c.label);
        LocRig rig("6", platedHall(), true, reflectorConfig());
        giveFusedPose(rig, kStand);
        testkit::LidarConfig lidar;
        lidar.beams = kBeams;
        lidar.range_sigma = kRangeSigma;
        testkit::SimLidar sim(rig.world, lidar);
        // Handled at the next millisecond of the clock: its age then is age_ms.
        uint64_t const stamp = static_cast<uint64_t>(static_cast<int64_t>(rig.now()) + 1 - c.age_ms);
        testkit::LidarScan const s = sim.scan(kStand, stamp);
        // The scan is built by hand because standingScan runs the clock for 20 ms, which would
        // leave the age at handling open.
        auto item = std::make_shared<sdk::algo::LaserItem>();
        item->location = 1;
        item->timestamp = stamp;
        for (size_t i = 0; i < s.points_robot.size(); ++i) {
            item->scan.emplace_back(s.points_robot[i].x, s.points_robot[i].y);
            // Points and intensities are parallel lists, so a missing intensity is filled with 0
            // to keep them equally long.
            item->intensity.push_back(i < s.intensities.size() ? s.intensities[i] : 0.0);
        }
        // Straight into the registry once the worker ran what is due now, so that the cycle that takes the
        // scan runs at the next millisecond.
        ASSERT_TRUE(rig.clock->settle());
        rig.recorder->call(localizer::name::laser, item);
        // Settled once more, so that the worker has finished with the present millisecond before
        // the clock moves on by exactly one.
        ASSERT_TRUE(rig.clock->settle());
        ASSERT_TRUE(rig.clock->step(1));
        EXPECT_EQ(rig.recorder->published().size(), c.published);
    }
}

// Both odometry stamps lie 301 ms from the scan, one before and one after, so neither is closer.
// The entry that arrived last must win, whichever stamp it has. The choice is read from the log
// line, which names the time of the entry used.
TEST(SdkReflector, OdometryTieTakesTheNewerEntry) {
    struct Case {
        std::string label;
        bool later_stamp_arrives_last;
    };
    for (auto const& c : {Case{"later stamp arrives last", true}, Case{"earlier stamp arrives last", false}}) {
        SCOPED_TRACE(c.label);
        LocRig rig("6", platedHall(), true, reflectorConfig());
        ASSERT_TRUE(rig.clock->settle());
        uint64_t const t = rig.now();
        // 301 ms is just over the limit of 300 named in the log line, so the line appears for
        // either choice. The subtraction is unsigned and needs a clock that already stands at 301
        // or more.
        uint64_t const before = t - 301, after = t + 301;
        for (uint64_t stamp :
             c.later_stamp_arrives_last ? std::vector<uint64_t>{before, after} : std::vector<uint64_t>{after, before}) {
            sdk::algo::RobotState s;
            s.timestamp = stamp;
            rig.recorder->call(localizer::name::odometry, s);
        }
        // An empty scan and no fused pose are enough here, since the log line is expected without
        // a match.
        auto item = std::make_shared<sdk::algo::LaserItem>();
        item->location = 1;
        item->timestamp = t;
        rig.recorder->call(localizer::name::laser, item);
        ASSERT_TRUE(rig.clock->settle());
        ASSERT_TRUE(rig.clock->step(1));
        uint64_t const newer = c.later_stamp_arrives_last ? after : before;
        EXPECT_EQ(rig.recorder->logged("LOC 3 [Reflector]odom sync delta time is over 300! laser time:" +
                                       localizer::getTimeStr(t) + " odom time:" + localizer::getTimeStr(newer)),
                  1);
    }
}

// The value is compared as text: "true", "01" and " 1" switch matching off just as "0" does. No
// fix came before, so the first scan with matching off is answered with YQ_ERROR_NOT_LOCALIZED at
// once, not with a prediction.
TEST(SdkReflector, OpenReflectorLocCountsOnlyAsOne) {
    struct Case {
        std::string label;
        std::string key;
        std::string value;
        YqLocalizationError error;
    };
    for (auto const& c : {Case{"\"1\"", "open_reflector_loc", "1", YQ_ERROR_NONE},
                          Case{"\"0\"", "open_reflector_loc", "0", YQ_ERROR_NOT_LOCALIZED},
                          Case{"\"true\"", "open_reflector_loc", "true", YQ_ERROR_NOT_LOCALIZED},
                          Case{"\"01\"", "open_reflector_loc", "01", YQ_ERROR_NOT_LOCALIZED},
                          Case{"\" 1\"", "open_reflector_loc", " 1", YQ_ERROR_NOT_LOCALIZED},
                          Case{"another key leaves it on", "change_loc_task", "0", YQ_ERROR_NONE}}) {
        SCOPED_TRACE(c.label);
        LocRig rig("6", platedHall(), true, reflectorConfig());
        setDynamic(rig, c.key, c.value);
        giveFusedPose(rig, kStand);
        standingScan(rig);
        auto const published = rig.recorder->published();
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].error, c.error);
    }
}

// With reflector_laser_location at -1 the scans of lidar 1 are used; any lidar set there replaces
// it and lidar 1 is then ignored. A start pose is given in each case, so the lidar's location
// alone decides whether something is published.
TEST(SdkReflector, LidarChosenByReflectorLocationElseFrontLocation) {
    struct Case {
        std::string label;
        int reflector_location;
        int scan_location;
        bool taken;
    };
    for (auto const& c : {Case{"unset: the front lidar (1)", -1, 1, true}, Case{"unset: not lidar 2", -1, 2, false},
                          Case{"set to 2: lidar 2", 2, 2, true}, Case{"set to 2: not the front lidar", 2, 1, false}}) {
        SCOPED_TRACE(c.label);
        LocRig rig("6", platedHall(), true, reflectorConfig([&](CommonConfig& cfg) {
                       // Capturing c by reference is fine because c outlives the rig, which is
                       // built and destroyed inside the loop body.
                       cfg.laser_2d.reflector_laser_location = c.reflector_location;
                   }));
        giveFusedPose(rig, kStand);
        standingScan(rig, 0, c.scan_location);
        EXPECT_EQ(rig.recorder->published().size(), c.taken ? 1u : 0u);
    }
}

// Two kinds of fused pose are refused: those from the reflector source and those that come with an
// error. They must neither serve as a start nor replace the name of the pose taken before.
TEST(SdkReflector, FusedPosesOfItsOwnSourceOrWithAnErrorChangeNothing) {
    LocRig rig("6", platedHall(), true, reflectorConfig());
    rig.recorder->call(localizer::name::fusion_loc_state, std::string("own"), fusedAt(kStand, YQ_SOURCE_REFLECTOR),
                       YQ_ERROR_NONE);
    rig.recorder->call(localizer::name::fusion_loc_state, std::string("bad"), fusedAt(kStand), YQ_ERROR_NOT_LOCALIZED);
    standingScan(rig);
    EXPECT_TRUE(rig.recorder->published().empty());
    giveFusedPose(rig, kStand, "good");
    // Sent after the accepted pose: had it been taken, the two publications below would carry the
    // name "own".
    rig.recorder->call(localizer::name::fusion_loc_state, std::string("own"), fusedAt(kStand, YQ_SOURCE_REFLECTOR),
                       YQ_ERROR_NONE);
    standingScan(rig);
    standingScan(rig);
    auto const published = rig.recorder->published();
    ASSERT_EQ(published.size(), 2u);
    for (auto const& p : published) EXPECT_EQ(p.name, "good");
}

// After a first fix, matching is switched off so that each further scan fails. Failures 1 to 10
// publish the predicted pose without error, failure 11 publishes YQ_ERROR_NOT_LOCALIZED and drops
// the pose, and failures 12 to 14 publish nothing.
TEST(SdkReflector, FailuresPublishThePredictionUpToTheThresholdThenError6) {
    LocRig rig("6", platedHall(), true, reflectorConfig());
    giveFusedPose(rig, kStand);
    standingScan(rig);
    ASSERT_EQ(rig.recorder->published().size(), 1u);
    ASSERT_EQ(rig.recorder->published()[0].error, YQ_ERROR_NONE);
    setDynamic(rig, "open_reflector_loc", "0");
    // Removes the first fix, so that index 0 below is the first failed cycle and index 10 the
    // give-up.
    rig.recorder->clear();
    for (int k = 0; k < 14; ++k) standingScan(rig);
    auto const published = rig.recorder->published();
    ASSERT_EQ(published.size(), 11u) << "ten predictions, the give-up, then nothing without a fused pose";
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_EQ(published[static_cast<size_t>(k)].error, YQ_ERROR_NONE);
        EXPECT_LT(distance(published[static_cast<size_t>(k)], kStand), 0.01);
    }
    EXPECT_EQ(published[10].error, YQ_ERROR_NOT_LOCALIZED);
    // Given up: each fresh fused pose is answered with error 6 while matching stays off.
    giveFusedPose(rig, kStand);
    standingScan(rig);
    // The recorder was not cleared in between: the 11 publications from above plus one answer to
    // the new fused pose.
    ASSERT_EQ(rig.recorder->published().size(), 12u);
    EXPECT_EQ(rig.recorder->published()[11].error, YQ_ERROR_NOT_LOCALIZED);
}

// A stop and start leaves the localizer without plates until a configuration brings the map again.
// No fused pose is given after the restart, yet each scan after the configuration must give a fix.
TEST(SdkReflector, FixesComeAgainAfterStopAndStart) {
    LocRig rig("6", platedHall(), true, reflectorConfig());
    giveFusedPose(rig, kStand);
    standingScan(rig);
    ASSERT_EQ(rig.recorder->published().size(), 1u);
    rig.setMode(YQ_MODE_NONE);
    rig.setMode(YQ_MODE_LOCALIZATION);
    // The recorder is fetched again after the restart, before anything is read through the rig's
    // pointer.
    rig.recorder = sdktest::LocRecorder::current();
    rig.recorder->clear();
    // The new filter has no plates until the map comes again.
    standingScan(rig);
    EXPECT_TRUE(rig.recorder->published().empty());
    rig.setConfig(rig.configText());
    for (int k = 0; k < 3; ++k) standingScan(rig);
    auto const published = rig.recorder->published();
    ASSERT_EQ(published.size(), 3u);
    for (auto const& p : published) {
        EXPECT_EQ(p.error, YQ_ERROR_NONE);
        EXPECT_LT(distance(p, kStand), 0.01);
    }
}

// The callback answers each publication with a fused pose on the same thread, from inside the
// localizer's own publishing call. A localizer that held a lock over that call and needed it again
// for the fused pose would stall here. Publication 0 carries "org-0" and is answered with "org-1",
// which publication 1 then carries.
TEST(SdkReflector, FusedPoseComingBackOnThePublishingThreadDoesNotWait) {
    LocRig rig("6", platedHall(), true, reflectorConfig());
    int answers = 0;
    rig.recorder->onLocState([&](sdktest::LocRecorder& r, Published const& p) {
        ++answers;
        testkit::Pose2 const at{p.result.state.x, p.result.state.y, p.result.state.theta};
        r.call(localizer::name::fusion_loc_state, std::string("org-" + std::to_string(answers)), fusedAt(at),
               YQ_ERROR_NONE);
    });
    giveFusedPose(rig, kStand, "org-0");
    for (int k = 0; k < 5; ++k) standingScan(rig);
    auto const published = rig.recorder->published();
    ASSERT_EQ(published.size(), 5u) << "a cycle stalled";
    // Each publication carries the name that came with the last accepted fused pose.
    for (size_t k = 0; k < published.size(); ++k) EXPECT_EQ(published[k].name, "org-" + std::to_string(k));
}

// First the error is bounded over a 3 m drive, then the localizer is switched off for 5 m and must
// find its pose again without a new fused pose.
TEST(SdkReflector, TracksThePlatedHallAndKeepsThePoseWhileSwitchedOff) {
    LocRig rig("6", platedHall(), true, reflectorConfig());
    testkit::OdometryErrors errors;
    // Odometry that is 2 percent long and turns 0.5 degrees per metre. Over the 5 m switched off
    // that makes about 0.1 m along the path and another 0.1 m sideways, far more than the 0.02 m
    // allowed at the end.
    errors.scale = 1.02;
    errors.heading_drift_per_m = 0.5 * M_PI / 180.0;
    auto const first = rig.drive({{2.0, 3.0}, {5.0, 3.0}}, errors, 1.0, 1, kBeams, kRangeSigma);
    giveFusedPose(rig, first.truth.front());
    ASSERT_TRUE(rig.play(first));
    auto published = rig.recorder->published();
    // Without a lower bound on the count, the loop below would pass on an empty list.
    ASSERT_GT(published.size(), 20u);
    double worst = 0.0;
    for (auto const& p : published) {
        EXPECT_EQ(p.error, YQ_ERROR_NONE);
        // Each pose is compared with the true pose at its own timestamp, since the robot moves on
        // between scan and publication.
        worst = std::max(worst, distance(p, first.truthAt(p.result.state.timestamp)));
    }
    std::printf("reflector fixes over %.1f m: %zu, worst position error %.4f m\n", first.path_length, published.size(),
                worst);
    EXPECT_LT(worst, 0.02);

    // Matching switched off by the configuration for 5 m, then on again.
    CommonConfig off;
    // Starts from the rig's own configuration so that the flag is the one setting changed.
    JsonMaker::Maker::JsonToObject(off, rig.configText());
    off.laser_2d.reflector_loc_flag = false;
    std::string text;
    JsonMaker::Maker::ObjectToJson(off, text);
    rig.setConfig(text);
    rig.recorder->clear();
    auto const blind = rig.drive({{5.0, 3.0}, {10.0, 3.0}}, errors, 1.0, 1, kBeams, kRangeSigma);
    ASSERT_TRUE(rig.play(blind));
    // With reflector_loc_flag off nothing is published, not even predictions; open_reflector_loc
    // "0" behaves differently and still publishes.
    EXPECT_TRUE(rig.recorder->published().empty());
    rig.setConfig(rig.configText());
    auto const back = rig.drive({{10.0, 3.0}, {10.0, 4.0}}, errors, 1.0, 1, kBeams, kRangeSigma);
    ASSERT_TRUE(rig.play(back));
    published = rig.recorder->published();
    ASSERT_FALSE(published.empty());
    // The first pose after the gap counts, because later ones could hide a slow recovery.
    double const first_error = distance(published.front(), back.truthAt(published.front().result.state.timestamp));
    std::printf("first pose after 5 m switched off: error %.4f m\n", first_error);
    EXPECT_EQ(published.front().error, YQ_ERROR_NONE);
    EXPECT_LT(first_error, 0.02);
}

// A NaN that reached the filter would spoil each pose after it, so the sample has to be refused on
// arrival. The two fixes that follow show that nothing of it stayed behind.
TEST(SdkReflector, OdometryThatIsNotFiniteIsDropped) {
    LocRig rig("6", platedHall(), true, reflectorConfig());
    sdk::algo::RobotState bad;
    bad.x = std::nan("");
    bad.timestamp = rig.now();
    rig.recorder->call(localizer::name::odometry, bad);
    EXPECT_EQ(rig.recorder->logged("LOC 2 [Reflector]non-finite odometry at"), 1);
    giveFusedPose(rig, kStand);
    standingScan(rig);
    standingScan(rig);
    auto const published = rig.recorder->published();
    ASSERT_EQ(published.size(), 2u);
    for (auto const& p : published) {
        EXPECT_EQ(p.error, YQ_ERROR_NONE);
        EXPECT_LT(distance(p, kStand), 0.01);
    }
}

TEST(SdkReflector, MatchedReflectorLinesShowDetectionsBesideTheirPlatesInTheMapFrame) {
    LocRig rig("6", platedHall(), true, reflectorConfig());
    giveFusedPose(rig, kStand);
    standingScan(rig);
    ASSERT_EQ(rig.recorder->published().size(), 1u);
    std::string datas;
    for (auto const& l : rig.recorder->logs()) {
        if (l.find("[Reflector]Reflector datas: \n") != std::string::npos) datas = l;
    }
    ASSERT_FALSE(datas.empty());
    std::istringstream in(datas);
    std::string line;
    std::getline(in, line);  // the heading
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        double mx = 0, my = 0, gx = 0, gy = 0;
        ASSERT_EQ(
            std::sscanf(line.c_str(), "mid_point: %lf %lf, global_point: %lf %lf, all_points: ", &mx, &my, &gx, &gy), 4)
            << line;
        EXPECT_LT(std::hypot(mx - gx, my - gy), 0.05) << line;
        // 12 is the length of "all_points: ", so the stream starts at the first coordinate.
        std::istringstream points(line.substr(line.find("all_points: ") + 12));
        double x = 0, y = 0;
        int n = 0;
        while (points >> x >> y) {
            EXPECT_LT(std::hypot(x - gx, y - gy), 0.1) << line;
            ++n;
        }
        // A plate must be backed by at least three points; this also catches a row whose point
        // list is empty.
        EXPECT_GE(n, 3) << line;
        ++rows;
    }
    // Requires several matched plates, so that the row checks cannot pass for want of rows.
    EXPECT_GE(rows, 3);
}

}  // namespace
