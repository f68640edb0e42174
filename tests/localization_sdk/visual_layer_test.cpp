// The SDK's visual-localization layer: the timed receivers between the camera localizers and the
// visual-localization library, and the simple top-camera localizer of the laser 2D localizer on a
// vision-map tree written by the test, fed on its own timer threads and asked through the real
// Monte-Carlo filter. Time is the SDK clock, stepped by the tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "algo/foundation/image_item.h"
#include "algo/localization/mcl_laser.h"
#include "algorithm/laser2d_loc/topcam_simple.h"
#include "algorithm/receivers.h"
#include "eventloop/Clock.h"
#include "glimpse/GlimpseLocalizer.h"
#include "glimpse/GlimpseSimulation.h"
#include "glimpse/Logger.h"
#include "kit/test_paths.h"
#include "sceneforge/Com/DateTime.h"

namespace fs = std::filesystem;
using localizer::TopcamLocalizationSimple;

namespace {

// Milliseconds since the epoch, the unit advance() steps in. Tests write expected times as offsets
// from it, such as kStart + 5000.
constexpr uint64_t kStart = 1'700'000'000'000ULL;

// Waits (bounded) for a worker thread to have done something; the test's own time never passes.
bool eventually(std::function<bool()> const& done) {
    // The deadline runs on the real steady clock. The SDK clock stands still while the test waits
    // here, so a deadline measured on it would not arrive.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look after the deadline, so that a condition met during the final sleep still
    // counts.
    return done();
}

// Log lines reaching a sink, thread-safe.
struct Lines {
    // Sinks may be called from a localizer's timer threads while the test thread searches, so add
    // and contains both lock.
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string const& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    // Matches any part of a line. Lines are not removed, so a match can come from anything logged
    // since the object was made; use a text that an earlier step cannot have produced.
    bool contains(std::string const& text) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(lines.begin(), lines.end(),
                           [&](auto const& l) { return l.find(text) != std::string::npos; });
    }
};

// The SDK clock stands still at kStart unless a test moves it; the simulation panel starts empty.
class SdkVisualLayer : public ::testing::Test {
protected:
    // The stepped clock is installed before the test body makes a receiver or a localizer, so the
    // times they take start at kStart.
    void SetUp() override {
        clock_ = std::make_shared<eventloop::SteppedClock>(kStart);
        eventloop::setCurrentClock(clock_);
        Glimpse::Simulation::reset();
    }
    // Runs after the test body's locals are destroyed, so a localizer made there, with its timer
    // threads, is gone before the clock is taken away.
    void TearDown() override {
        eventloop::setCurrentClock(nullptr);
        Glimpse::Simulation::reset();
    }
    // Reads the time through the layer's own DateTime and not from clock_. It is signed, so tests
    // can subtract lags and compare the result with message times directly.
    int64_t now() const { return Com::DateTime::getTimestamp(); }
    void advance(uint64_t ms) { clock_->advance(ms); }

    std::shared_ptr<eventloop::SteppedClock> clock_;
};

// A vision-map tree: base file, the map's own folder m1, and the default folder.
struct VisionMapTree {
    testkit::TempDir dir;
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete when the constructor returns. Tests then remove or break a file to reach the
    // failure paths.
    VisionMapTree() {
        fs::create_directories(dir.path() + "/vismap/m1");
        fs::create_directories(dir.path() + "/vismap/default");
        std::ofstream(dir.path() + "/vismap/base_conf.json") << "{\"camera\": \"top\"}";
        std::ofstream(dir.path() + "/vismap/m1/detail_conf.json") << "{}";
        std::ofstream(dir.path() + "/vismap/default/detail_conf.json") << "{}";
    }
    std::string root() const { return dir.path(); }
};

// The configuration text of one top camera at location 3, yaw 90 degrees, on map_name in root.
std::string configText(std::string const& root, std::string const& map_name, char const* laser_2d = nullptr,
                       bool camera = true) {
    // The names go in without escaping. A caller can therefore pass a backslash followed by n,
    // which the JSON parser turns into a real control character in the map name.
    std::string text = "{\"map_name\":\"" + map_name + "\",\"map_path\":\"" + root + "\"";
    if (camera) {
        // fx and fy differ, and so do the five distortion values, so a swapped or shifted field
        // shows in the engine's state. Location 3 is the id an image must carry to be taken.
        text +=
            ",\"cameraParams\":[{\"device_params\":{\"location\":3,\"carry_height_diff\":0.25},"
            "\"calibrated_params\":{\"fx\":600,\"fy\":601,\"cx\":640,\"cy\":512,\"k1\":0.1,\"k2\":0.2,"
            "\"k3\":0.3,\"k4\":0.4,\"k5\":0.5,\"camera_x\":0.3,\"camera_y\":-0.1,\"camera_z\":1.5,"
            "\"camera_yaw\":90,\"camera_pitch\":0,\"camera_roll\":0}}]";
    }
    // laser_2d is raw JSON and is pasted in as it stands. With null the key is left out, which
    // lets a test see the default settings.
    if (laser_2d) text += std::string(",\"laser_2d\":") + laser_2d;
    return text + "}";
}

// SetConfig takes both the parsed record and the text it came from, so both must describe the same
// configuration.
void configure(TopcamLocalizationSimple& simple, std::string const& text) {
    CommonConfig config;
    JsonMaker::Maker::JsonToObject(config, text);
    simple.SetConfig(config, text);
}

// camera is the location the localizer compares with its configured one. Zero rows and columns
// give an empty image.
std::shared_ptr<sdk::algo::ImageItem> imageOf(int camera, int rows, int cols) {
    auto item = std::make_shared<sdk::algo::ImageItem>();
    item->id = camera;
    item->image = cv::Mat(rows, cols, CV_8UC1, cv::Scalar(50));
    return item;
}

// An engine for the tests that drive a receiver's process() directly, without a localizer or
// timers. The camera values are placeholders: identity pose, unit intrinsics, no distortion.
std::shared_ptr<Glimpse::GlimpseLocalizer> engineFor(VisionMapTree const& tree) {
    Glimpse::GlimpseLocalizerBuilder builder;
    builder.loadConfig(tree.root() + "/vismap/base_conf.json", tree.root() + "/vismap/m1/detail_conf.json",
                       tree.root() + "/vismap/m1");
    builder.setCamTopParam(Lie::SE3(), {1, 1, 1, 1}, {0, 0, 0, 0, 0});
    return builder.build();
}

// Receiver whose validity hooks count their calls.
struct CountingReceiver : localizer::ResourceReceiver {
    // The first base argument is the minimum interval. With 0, samples must move forward in time
    // to be taken.
    CountingReceiver(int64_t max_lag, int64_t timeout) : ResourceReceiver(0, "counting", max_lag, timeout) {}
    void process(localizer::GlimpsePtr) override {}
    void expireDataHandler() override { ++expired; }
    void notInitializedHandler() override { ++not_initialized; }
    void noUpdateDataHandler() override { ++no_update; }
    // Feeds a bare time stamp through the base class's time check, holding the receiver's own
    // mutex as it does so. There is no payload, since the validity check looks at times.
    void receive(int64_t t) {
        std::lock_guard<std::mutex> lock(mutex_);
        _checkTime(t);
    }
    // Plain integers are enough, because the hooks run on the test thread inside the validity
    // checks.
    int expired = 0, not_initialized = 0, no_update = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Receivers

TEST_F(SdkVisualLayer, NegativeMinIntervalLetsASlightlyOlderSampleThrough) {
    struct Case {
        char const* label;
        int64_t older_by;
        bool accepted;
    };
    // The limit itself is excluded: with a minimum interval of -30, a step of -29 ms passes and
    // one of -30 ms does not. An older_by of -5 means 5 ms newer.
    for (Case const& c : {Case{"20 ms older", 20, true}, Case{"30 ms older", 30, false}, Case{"29 ms older", 29, true},
                          Case{"newer", -5, true}}) {
        SCOPED_TRACE(c.label);
        // A new receiver per case, so the times kept from one case do not decide the next.
        localizer::TopImgResource images(-30, "top_camera_image", 200, 2000);
        int64_t const t0 = now();
        images.callBackAssignment(t0, cv::Mat(2, 2, CV_8UC1));
        ASSERT_TRUE(images.isUpdated());
        // Three rows against the first image's two, so the row count below tells which of them was
        // kept.
        images.callBackAssignment(t0 - c.older_by, cv::Mat(3, 3, CV_8UC1));
        // After a rejection this is false although the first image was not processed yet. Its
        // pixels and its message time stay, but it no longer counts as waiting.
        EXPECT_EQ(images.isUpdated(), c.accepted);
        EXPECT_EQ(images.msgTime(), c.accepted ? t0 - c.older_by : t0);
        EXPECT_EQ(images.lastRecvTime(), t0 - c.older_by);  // seen, accepted or not
        EXPECT_EQ(images.image().rows, c.accepted ? 3 : 2);
    }
}

TEST_F(SdkVisualLayer, ARejectedSampleClearsTheWaitingOne) {
    VisionMapTree tree;
    auto engine = engineFor(tree);
    // A minimum interval of -10 tolerates samples less than 10 ms older than the last one. The
    // second sample below steps back by 20 ms and is refused.
    localizer::OdomResource odom(-10, "odom", 50, 1000);
    int64_t const t0 = now();
    odom.callBackOdom(__odomData{1, 2, 0.5, t0, 1});
    EXPECT_TRUE(odom.isUpdated());
    odom.callBackOdom(__odomData{9, 9, 9, t0 - 20, 1});  // 20 ms older than allowed
    EXPECT_FALSE(odom.isUpdated());
    // The first sample was accepted but its waiting mark was cleared by the refused one, so
    // nothing goes to the engine here.
    odom.process(engine);
    EXPECT_TRUE(Glimpse::Simulation::calls("addOdom").empty());
    // The next accepted sample goes through with its own time.
    odom.callBackOdom(__odomData{3, 4, 0.1, t0 + 100, 1});
    odom.process(engine);
    auto const calls = Glimpse::Simulation::calls("addOdom");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].t, t0 + 100);
    EXPECT_EQ(calls[0].detail, "3,4,0.1");
    EXPECT_FALSE(odom.isUpdated());
    odom.process(engine);  // nothing new
    EXPECT_EQ(Glimpse::Simulation::calls("addOdom").size(), 1u);
}

TEST_F(SdkVisualLayer, OfTwoImagesBeforeProcessOnlyTheSecondReachesTheEngine) {
    VisionMapTree tree;
    auto engine = engineFor(tree);
    localizer::Resources resources;
    // init() comes first: the receivers are reached through the pointers of this object.
    resources.init();
    resources.top_image->callBackImg(cv::Mat(4, 6, CV_8UC1, cv::Scalar(1)));
    // Separates the two images in time. callBackImg takes no time stamp, so the image gets the
    // clock's time at the call, and the 40 ms show which one was delivered.
    advance(40);
    int64_t const second = now();
    cv::Mat latest(8, 10, CV_8UC1, cv::Scalar(2));
    resources.top_image->callBackImg(latest);
    latest.setTo(cv::Scalar(99));  // the caller's buffer changes after the call: the receiver kept a copy
    resources.top_image->process(engine);
    // The first process() clears the waiting mark, so this repeat must not add a second call.
    resources.top_image->process(engine);
    auto const calls = Glimpse::Simulation::calls("addTopImage");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].t, second);
    EXPECT_EQ(calls[0].detail, "8x10");
    EXPECT_EQ(resources.top_image->image().at<uchar>(0, 0), 2);
    // Without an engine process does nothing and keeps the sample waiting.
    resources.top_image->callBackImg(latest);
    resources.top_image->process(nullptr);
    EXPECT_TRUE(resources.top_image->isUpdated());
}

TEST_F(SdkVisualLayer, RelocationRequestsV1AppendsWithNowForTimeZeroAndV2Replaces) {
    // The lag and time-out limits are about 31 years in milliseconds, so freshness plays no part
    // in this test.
    localizer::RelocResource reloc(0, "/reloc", 1000000000000LL, 1000000000000LL);
    // Both requests carry time 0, which is replaced by the clock's time. The source name is taken
    // from the last request of the batch.
    reloc.callBackV1({__relocateRequest{"org", 1, 2, 0.3, 0, true}, __relocateRequest{"org2", 4, 5, 0.6, 0, true}});
    EXPECT_EQ(reloc.msgTime(), now());
    EXPECT_TRUE(reloc.isUpdated());
    EXPECT_EQ(reloc.sourceName(), "org2");
    advance(10);
    reloc.callBackV1({__relocateRequest{"third", 7, 8, 0.9, 5, true}});  // 9 or less also means now
    EXPECT_EQ(reloc.msgTime(), now());
    {
        // points_mutex_ guards points_, so even a test that reads the list directly takes it. The
        // braces release it before the next callback.
        std::lock_guard<std::mutex> lock(reloc.points_mutex_);
        ASSERT_EQ(reloc.points_.size(), 3u);
        EXPECT_EQ(reloc.points_[2].x, 7);
        EXPECT_EQ(reloc.points_[0].name, "org");
    }
    // V2 keeps the given time: the clock stands at kStart + 10 here, so the message time lies
    // ahead of it. The three waiting candidates give way to this one.
    reloc.callBackV2({__relocateRequest{"v2", 10, 11, 1.2, kStart + 5000, true}});
    EXPECT_EQ(reloc.msgTime(), static_cast<int64_t>(kStart + 5000));
    {
        std::lock_guard<std::mutex> lock(reloc.points_mutex_);
        ASSERT_EQ(reloc.points_.size(), 1u);
        EXPECT_EQ(reloc.points_[0].a, 1.2);
    }
    VisionMapTree tree;
    // process() clears the waiting mark but sends nothing to the engine; the candidates are left
    // for whoever reads points_.
    reloc.process(engineFor(tree));
    EXPECT_FALSE(reloc.isUpdated());
    EXPECT_TRUE(Glimpse::Simulation::calls("relocalize").empty());  // the owner consumes the candidates
}

TEST_F(SdkVisualLayer, TheFirstMapChangeIsSkippedTheSecondPassed) {
    VisionMapTree tree;
    auto engine = engineFor(tree);
    localizer::MapChangeResource change(0, "/mapchange", 1000000000000LL, 1000000000000LL);
    // The count of changes seen is static and outlives this test. If another test, or a repeated
    // run in the same process, has used up the skipped first change, the first request here is
    // passed on, so that check depends on this flag.
    bool const fresh = localizer::MapChangeResource::updatesSeen() == 0;
    change.callBack(__changeMapRequest{"m2", 3.5, -1.5, 2, true});
    change.process(engine);
    // The skipped request is still consumed; it does not stay waiting for the next process().
    EXPECT_FALSE(change.isUpdated());
    if (fresh) {
        EXPECT_TRUE(Glimpse::Simulation::calls("relocalize").empty());
    }
    change.callBack(__changeMapRequest{"m2", 4.5, -2.5, 1, true});
    change.process(engine);
    auto const calls = Glimpse::Simulation::calls("relocalize");
    ASSERT_FALSE(calls.empty());
    // back() is used because the list holds one call when the first change was skipped here and
    // two when it was skipped earlier.
    EXPECT_EQ(calls.back().detail, "4.5,-2.5,1");  // heading from the integer field
    // A request whose updated flag is clear is not passed on.
    change.callBack(__changeMapRequest{"m2", 0, 0, 0, false});
    change.process(engine);
    // Compared with the earlier count and not with 1, for the same reason: the flagless request
    // must add nothing to either total.
    EXPECT_EQ(Glimpse::Simulation::calls("relocalize").size(), calls.size());
}

TEST_F(SdkVisualLayer, ValidityNeedsASampleFreshnessAndASmallLag) {
    CountingReceiver r(/*max_lag*/ 200, /*timeout*/ 2000);
    EXPECT_FALSE(r.checkValidity());
    EXPECT_EQ(r.not_initialized, 1);
    // A lag of 50 ms is within the 200 ms allowed.
    r.receive(now() - 50);
    EXPECT_TRUE(r.checkValidity());
    // One past the time-out of 2000 ms, with no sample in between, so the no-update hook is the
    // one that runs.
    advance(2001);
    EXPECT_FALSE(r.checkValidity());  // nothing for more than the time-out
    EXPECT_EQ(r.no_update, 1);
    // The arrival is now, which ends the time-out, but the sample's own time is 201 ms back, which
    // is over the lag limit of 200. So the expired hook runs and not the no-update one.
    r.receive(now() - 201);  // arrived 201 ms late
    EXPECT_FALSE(r.checkValidity());
    EXPECT_EQ(r.expired, 1);
    // Exactly 200 ms late still passes: the lag limit is included. The stamp is 1 ms newer than
    // the previous one, so the interval of 0 lets it in.
    r.receive(now() - 200);
    EXPECT_TRUE(r.checkValidity());
    // Every live receiver is asked: a never-fed one makes the whole set invalid.
    CountingReceiver idle(200, 2000);
    // r is still valid from the check before, so the failure comes from idle.
    EXPECT_FALSE(localizer::ResourceReceiver::checkAllValidities());
    EXPECT_EQ(idle.not_initialized, 1);
}

TEST_F(SdkVisualLayer, ExpVecAndOneTimeReceivers) {
    EXPECT_EQ(localizer::_expVec({"a", "b"}), "[a,b]");
    EXPECT_EQ(localizer::_expVec({}), "[]");
    Lines lines;
    // The sink holds a reference to lines, so it must be withdrawn by its number before lines goes
    // out of scope.
    uint64_t const sink = Com::Logger::init([&](std::string const&, int, std::string const& t) { lines.add(t); });
    {
        localizer::LaserMapResource map("laser_map"), other("other_map");
        other.received_ = true;
        EXPECT_FALSE(localizer::OneTimeReceiver::allReady());
        // The list names the receivers still missing, so other_map, marked received above, does
        // not appear in it.
        EXPECT_TRUE(lines.contains("[One:Check] these topics are not available: [laser_map]"));
        map.received_ = true;
        EXPECT_TRUE(localizer::OneTimeReceiver::allReady());
    }
    Com::Logger::withdraw(sink);
}

TEST_F(SdkVisualLayer, LaserRangesAndPitchRollReachTheEngine) {
    VisionMapTree tree;
    auto engine = engineFor(tree);
    localizer::Resources resources;
    resources.init();
    resources.front_laser->process(engine);  // nothing yet: logged, no call
    __LaserScanType scan{{1.0, 2.5, 3.0}, 0.1, 30.0, 0.01, now()};
    resources.front_laser->callBack(&scan);
    resources.front_laser->process(engine);
    ASSERT_EQ(Glimpse::Simulation::calls("addFrontLaserData").size(), 1u);
    localizer::PitchRollResource imu(-10, "imu", 50, 1000);
    __IMU_Type sample{now(), 0.01, 0.02};
    imu.callBack(&sample);
    imu.process(engine);
    EXPECT_EQ(engine->state().pitch_rolls, 1);
    // The process() call before the first scan left no trace in the engine, so the count is 1 and
    // not 2.
    EXPECT_EQ(engine->state().scans, 1);
}

// ---------------------------------------------------------------------------------------------------
// Simple top-camera localizer

namespace {

// The member order matters. Members are destroyed in reverse, so simple goes first and its sink
// can still write to lines while it shuts down.
struct Simple {
    int const alive = 0x5eed;  // read first by the sink, so a line into a freed owner is a plain read
    Lines lines;
    TopcamLocalizationSimple simple{[this](std::string const&, int level, std::string const& text) {
        if (alive != 0x5eed) std::abort();
        // The level is put in front of the text, which is why tests look for lines such as "3
        // MSC:".
        lines.add(std::to_string(level) + " " + text);
    }};
};

}  // namespace

TEST_F(SdkVisualLayer, TheMapsOwnFolderBuildsWithTheCameraAndSettings) {
    VisionMapTree tree;
    Simple s;
    // 4.5 differs from the default of 6, so the value in the engine's state must have come from
    // this text.
    configure(s.simple, configText(tree.root(), "m1", "{\"vis_miss_match_dis_thre\": 4.5}"));
    auto engine = s.simple.localizer();
    ASSERT_NE(engine, nullptr);
    EXPECT_FALSE(s.simple.default_vismap_.load());
    // A copy of the state taken once, so the checks below all look at the same moment.
    auto const st = engine->state();
    EXPECT_EQ(st.base_path, tree.root() + "/vismap/base_conf.json");
    EXPECT_EQ(st.zone_path, tree.root() + "/vismap/m1/detail_conf.json");
    EXPECT_EQ(st.map_path, tree.root() + "/vismap/m1");
    EXPECT_NEAR(st.camera.getYaw(), 3.1415926535897 / 2, 1e-12);  // degrees turned into radians
    EXPECT_NEAR(st.camera.translation().z(), 1.5, 1e-12);
    ASSERT_EQ(st.intrinsic.size(), 4u);
    EXPECT_EQ(st.intrinsic[1], 601);
    ASSERT_EQ(st.distortion.size(), 5u);
    EXPECT_NEAR(st.distortion[4], 0.5, 1e-7);  // widened from single precision
    EXPECT_NEAR(st.carry_height_diff, 0.25, 1e-12);
    EXPECT_EQ(st.miss_match_dis, 4.5);
    EXPECT_TRUE(s.lines.contains("[SCH] params_.miss_match_dis_thre:4.5"));
}

// No laser_2d section is given, so the distance must come from the default value in the settings
// record.
TEST_F(SdkVisualLayer, MismatchDistanceDefaultsToTheLaserRecordsSix) {
    VisionMapTree tree;
    Simple s;
    configure(s.simple, configText(tree.root(), "m1"));
    ASSERT_NE(s.simple.localizer(), nullptr);
    EXPECT_EQ(s.simple.localizer()->state().miss_match_dis, 6.0);
}

TEST_F(SdkVisualLayer, WithoutItsOwnFolderTheDefaultVisionMapIsUsed) {
    VisionMapTree tree;
    Simple s;
    // The tree has no folder m7, so the build falls back to vismap/default.
    configure(s.simple, configText(tree.root(), "m7"));
    auto engine = s.simple.localizer();
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(s.simple.default_vismap_.load());
    EXPECT_EQ(engine->state().zone_path, tree.root() + "/vismap/default/detail_conf.json");
    // The default folder is handed over with a trailing slash, unlike a map's own folder.
    EXPECT_EQ(engine->state().map_path, tree.root() + "/vismap/default/");
    // Back to a map with its own folder: the mark follows.
    configure(s.simple, configText(tree.root(), "m1"));
    EXPECT_FALSE(s.simple.default_vismap_.load());
}

TEST_F(SdkVisualLayer, AMissingBaseFileIsLoggedAndTheOldEngineKept) {
    VisionMapTree tree;
    Simple s;
    // Starting on the default map sets its mark to true. The later failed change to m1 would turn
    // it false if the mark were written before the build had succeeded.
    configure(s.simple, configText(tree.root(), "m7"));
    auto const old_engine = s.simple.localizer();
    ASSERT_NE(old_engine, nullptr);
    fs::remove(tree.root() + "/vismap/base_conf.json");
    EXPECT_NO_THROW(configure(s.simple, configText(tree.root(), "m1")));
    EXPECT_EQ(s.simple.localizer(), old_engine);
    EXPECT_TRUE(s.simple.default_vismap_.load());  // still the mark of the engine in use
    EXPECT_TRUE(
        s.lines.contains("3 [MAP] configuration not applied, the previous vision map stays: {topcam_simple:339}" +
                         tree.root() + "/vismap/base_conf.json does not exist"));
    // The refused configuration must fail before the engine is built, so the count stays at the
    // first build.
    EXPECT_EQ(Glimpse::Simulation::builds(), 1);
}

TEST_F(SdkVisualLayer, ABadConfigurationNeverThrowsAndBuildsNothing) {
    VisionMapTree tree;
    // The folder exists, so this case can fail on the name check and not on a missing folder. The
    // same holds for m1/../m1, which leads to the real m1.
    fs::create_directories(tree.root() + "/vismap/..bad");
    struct Case {
        char const* label;
        std::string text;
        char const* line;
    };
    for (Case const& c : {Case{"no camera", configText(tree.root(), "m1", nullptr, false), "no camera parameters"},
                          Case{"parent folder", configText(tree.root(), ".."), "not a plain name"},
                          Case{"slash", configText(tree.root(), "m1/../m1"), "not a plain name"},
                          Case{"dot dot inside", configText(tree.root(), "..bad"), "not a plain name"},
                          Case{"control character", configText(tree.root(), "m1\\n"), "not a plain name"},
                          Case{"base not JSON", "", "is not JSON"}}) {
        SCOPED_TRACE(c.label);
        Simple s;
        std::string text = c.text;
        // An empty text marks the case that breaks the base file. It has to stay last, because the
        // broken file would remain on disk for the cases after it.
        if (text.empty()) {
            std::ofstream(tree.root() + "/vismap/base_conf.json") << "{broken";
            text = configText(tree.root(), "m1");
        }
        EXPECT_NO_THROW(configure(s.simple, text));
        EXPECT_EQ(s.simple.localizer(), nullptr);
        EXPECT_TRUE(s.lines.contains(c.line));
        // Before the first build the weights stay untouched.
        std::vector<double> line{7, 7}, vision{8, 8};
        // A weight query without an engine returns normally. Seven and eight are values the call
        // would not produce by clearing or filling the lists.
        s.simple.computeGlimpseWeight(1, line, vision, {se::SE2(), se::SE2(1, 0, 0)}, se::SE2());
        EXPECT_EQ(line, (std::vector<double>{7, 7}));
        EXPECT_EQ(vision, (std::vector<double>{8, 8}));
    }
    // Counted over the whole loop: none of the cases reached a build.
    EXPECT_EQ(Glimpse::Simulation::builds(), 0);
}

TEST_F(SdkVisualLayer, ImagesAndOdometryReachTheEngineOnTheTimerThreads) {
    VisionMapTree tree;
    Simple s;
    configure(s.simple, configText(tree.root(), "m1"));
    auto engine = s.simple.localizer();
    ASSERT_NE(engine, nullptr);
    // The configured location is 3. A last receive time of 0 means that the receiver has seen no
    // sample at all, so the drop happens before it.
    s.simple.CB_TopImage(imageOf(4, 10, 10));  // another camera location: dropped
    EXPECT_EQ(s.simple.resources()->top_image->lastRecvTime(), 0);
    s.simple.CB_TopImage(imageOf(3, 0, 0));  // empty: dropped
    EXPECT_EQ(s.simple.resources()->top_image->lastRecvTime(), 0);
    s.simple.CB_TopImage(imageOf(3, 12, 16));
    EXPECT_EQ(s.simple.resources()->top_image->lastRecvTime(), now());
    sdk::algo::RobotState state;
    state.x = 1.5;
    state.y = -2;
    state.theta = 0.25;
    state.timestamp = static_cast<uint64_t>(now());
    s.simple.CB_Odometry(state);
    // The timers follow the SDK clock, so without this step they would not come round to the
    // samples just queued.
    advance(100);
    // Waits on both counters, because the two feeds run independently and may finish in either
    // order.
    ASSERT_TRUE(eventually([&] { return engine->state().images == 1 && engine->state().odoms == 1; }));
    auto const image_calls = Glimpse::Simulation::calls("addTopImage");
    ASSERT_EQ(image_calls.size(), 1u);
    EXPECT_EQ(image_calls[0].detail, "12x16");
    // The callback only stores the image; the engine is called from a timer thread and so does not
    // hold up the caller.
    EXPECT_NE(image_calls[0].thread, std::this_thread::get_id());
    auto const odom_calls = Glimpse::Simulation::calls("addOdom");
    ASSERT_EQ(odom_calls.size(), 1u);
    EXPECT_EQ(odom_calls[0].detail, "1.5,-2,0.25");
    EXPECT_NE(odom_calls[0].thread, image_calls[0].thread);  // two timer threads
}

TEST_F(SdkVisualLayer, AnEngineThatThrowsInAFeedLeavesTheCyclesRunning) {
    VisionMapTree tree;
    Simple s;
    configure(s.simple, configText(tree.root(), "m1"));
    auto engine = s.simple.localizer();
    ASSERT_NE(engine, nullptr);
    // Makes the two feed calls throw on the timer threads. An exception that left a thread's
    // function would end the process, so each cycle has to catch it.
    Glimpse::Simulation::setFaultScript([](std::string const& call) {
        if (call == "addTopImage" || call == "addOdom") throw std::runtime_error("feed refused");
    });
    s.simple.CB_TopImage(imageOf(3, 4, 4));
    sdk::algo::RobotState state;
    state.timestamp = static_cast<uint64_t>(now());
    s.simple.CB_Odometry(state);
    advance(100);
    // Both cycles must have failed before the script is lifted, otherwise one of them might not
    // meet the fault.
    ASSERT_TRUE(eventually([&] { return s.lines.contains("3 TIM:") && s.lines.contains("3 MSC:"); }));
    EXPECT_TRUE(s.lines.contains("[TIM:] feed refused"));
    EXPECT_TRUE(s.lines.contains("[MSC:] feed refused"));
    // The next samples are fed once the engine takes them again.
    Glimpse::Simulation::setFaultScript(nullptr);
    // Gives the next samples a later time than the refused ones, so the receivers' order check
    // takes them.
    advance(20);
    s.simple.CB_TopImage(imageOf(3, 4, 4));
    state.timestamp = static_cast<uint64_t>(now());
    s.simple.CB_Odometry(state);
    advance(100);
    // The refused feeds are not counted in the state, so the expected number is 1 for both.
    EXPECT_TRUE(eventually([&] { return engine->state().images == 1 && engine->state().odoms == 1; }));
}

TEST_F(SdkVisualLayer, ConfiguringAgainAddsNoSecondTimer) {
    VisionMapTree tree;
    Simple s;
    for (int i = 0; i < 3; ++i) configure(s.simple, configText(tree.root(), "m1"));
    ASSERT_NE(s.simple.localizer(), nullptr);
    // A timer runs at once when added, then every 100 ms of the SDK clock; one step of the clock runs
    // each odometry timer once, so three timers would run three cycles per step.
    ASSERT_TRUE(eventually([&] { return s.simple.odomCycles() >= 1; }));
    int64_t const c0 = s.simple.odomCycles();
    // The clock has not moved since the configuration, so the run made when the timer was added is
    // the one cycle there can be.
    EXPECT_EQ(c0, 1);
    for (int step = 1; step <= 3; ++step) {
        advance(100);
        // Waits for at least the expected count, then checks it exactly: after the second step
        // that is c0 + 2, or 3. Surplus timers would push it higher.
        ASSERT_TRUE(eventually([&] { return s.simple.odomCycles() >= c0 + step; })) << "step " << step;
        EXPECT_EQ(s.simple.odomCycles(), c0 + step) << "step " << step;
    }
    // Stop and start again: one timer again.
    s.simple.Stop();
    s.simple.Start();
    // The restart runs a cycle at once without a clock step: three steps brought the count to c0 +
    // 3, so this makes c0 + 4.
    ASSERT_TRUE(eventually([&] { return s.simple.odomCycles() >= c0 + 4; }));
    advance(100);
    ASSERT_TRUE(eventually([&] { return s.simple.odomCycles() >= c0 + 5; }));
    EXPECT_EQ(s.simple.odomCycles(), c0 + 5);
}

TEST_F(SdkVisualLayer, WeightsAreForwardedUnchangedOnceBuilt) {
    VisionMapTree tree;
    Simple s;
    configure(s.simple, configText(tree.root(), "m1"));
    long seen_t = 0;
    se::SE2 seen_pose;
    Glimpse::Simulation::setWeightScript(
        [&](long t, std::vector<double>& l, std::vector<double>& v, std::vector<se::SE2> const& c, se::SE2 const& p) {
            seen_t = t;
            seen_pose = p;
            // The lists run in opposite directions, so swapping them would show: for three
            // candidates, line gets 0, 0.1, 0.2 and vision gets 1, 0.9, 0.8.
            for (size_t i = 0; i < c.size(); ++i) {
                l[i] = 0.1 * static_cast<double>(i);
                v[i] = 1.0 - 0.1 * static_cast<double>(i);
            }
        });
    std::vector<double> line(3, 0.0), vision(3, 0.0);
    s.simple.computeGlimpseWeight(77, line, vision, std::vector<se::SE2>(3), se::SE2(1, 2, 3));
    EXPECT_EQ(seen_t, 77);
    EXPECT_EQ(seen_pose.y, 2);
    // Compared exactly, since forwarding must not scale or round the engine's numbers.
    EXPECT_EQ(line, (std::vector<double>{0.0, 0.1, 0.2}));
    EXPECT_EQ(vision, (std::vector<double>{1.0, 0.9, 0.8}));
}

namespace {

// The real Monte-Carlo filter with its log lines.
struct Filter {
    // Declared before mcl because mcl's initializer uses it. The filter's log function holds its
    // own share, so the lines outlive whichever of the two goes first.
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
    // SetParams receives this object's address. As a member declared before mcl it is destroyed
    // after it, so the pointer stays valid for the filter's whole life.
    sdk::algo::tagRobotLocalizationParams params;
    sdk::algo::MonteCarloLocalization mcl{makeFunctions(lines)};
    Filter() {
        mcl.SetParams(&params);
        mcl.ResetParticle(sdk::algo::MonteCarloLocalization::Pose(1, 1, 0));
    }
    // Static, because it runs while the members are still being initialized and must not touch the
    // rest of the object.
    static common::CommonLogFunctions makeFunctions(std::shared_ptr<Lines> const& lines) {
        common::CommonLogFunctions f;
        f.name = "LOC";
        f.log = [lines](std::string const&, common::LogLevel, std::string const& text) { lines->add(text); };
        // A fixed time: the filter's own clock does not follow advance().
        f.get_time_milli = [] { return kStart; };
        f.get_time_str = [](uint64_t) { return std::string("00:00:00.000"); };
        return f;
    }
};

}  // namespace

TEST_F(SdkVisualLayer, ScriptedLineAndVisionWeightsLandWhereTheFilterReadsThem) {
    VisionMapTree tree;
    // Shared ownership, because the filter keeps the localizer in its topcam_localizer_. The sink
    // drops the lines; these tests read the filter's log.
    auto simple = std::make_shared<TopcamLocalizationSimple>([](std::string const&, int, std::string const&) {});
    configure(*simple, configText(tree.root(), "m1"));
    ASSERT_NE(simple->localizer(), nullptr);
    struct Case {
        char const* label;
        double line_max, vision_max;
        char const* works;
    };
    for (Case const& c : {Case{"strong line weights", 0.9, 0.0, "Vision localization works"},
                          Case{"weak line, strong vision weights", 0.05, 0.95, "Vision lines works"}}) {
        SCOPED_TRACE(c.label);
        Filter f;
        f.mcl.topcam_localizer_ = simple;
        int const n = f.mcl.getParticlesNum();
        // With a single particle the first and the last would be the same, and the two peaks could
        // not be told apart.
        ASSERT_GT(n, 1);
        // Distinct lists: the line weights peak at c.line_max on the first particle, the vision weights
        // at c.vision_max on the last, with means high enough for whichever is strong.
        Glimpse::Simulation::setWeightScript([&](long, std::vector<double>& l, std::vector<double>& v,
                                                 std::vector<se::SE2> const& poses, se::SE2 const&) {
            // A failed assertion returns from this lambda, so the loop below does not index lists
            // of another length.
            ASSERT_EQ(poses.size(), static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                // The other particles get 0.3 of the peak: 0.27 for a line maximum of 0.9, and
                // 0.285 for a vision maximum of 0.95.
                l[i] = i == 0 ? c.line_max : c.line_max * 0.3;
                v[i] = i == n - 1 ? c.vision_max : c.vision_max * 0.3;
            }
        });
        bool const result = f.mcl.visionLocalization(5);
        // The result follows the line weights: 0.9 gives true, while 0.05 gives false even though
        // the log reports that vision lines work.
        EXPECT_EQ(result, c.line_max > 0.2);
        EXPECT_NEAR(f.mcl.line_max_weight_, c.line_max, 1e-12);  // the filter's line maximum is the first list
        EXPECT_TRUE(f.lines->contains(c.works));
    }
}

TEST_F(SdkVisualLayer, AnEngineThatThrowsLeavesTheFilterRunning) {
    VisionMapTree tree;
    auto simple = std::make_shared<TopcamLocalizationSimple>([](std::string const&, int, std::string const&) {});
    configure(*simple, configText(tree.root(), "m1"));
    Filter f;
    f.mcl.topcam_localizer_ = simple;
    // auto makes a copy, so later changes inside the filter do not reach it and the comparison
    // means something.
    auto const before = f.mcl.getParticles();
    Glimpse::Simulation::setFaultScript([](std::string const& call) {
        if (call == "computeGlimpseWeight") throw std::runtime_error("engine lost its map");
    });
    // The engine's exception must end as a plain false here, with the particles left as they were.
    EXPECT_FALSE(f.mcl.visionLocalization(5));
    EXPECT_TRUE(f.lines->contains("Vision localization failed"));
    EXPECT_EQ(f.mcl.getParticles(), before);
    // The engine recovers: the next query is answered.
    Glimpse::Simulation::setFaultScript(nullptr);
    // Fills the line weights alone with 0.5, which is strong enough for the query to succeed; the
    // vision list is left as it comes.
    Glimpse::Simulation::setWeightScript([](long, std::vector<double>& l, std::vector<double>&,
                                            std::vector<se::SE2> const& poses,
                                            se::SE2 const&) { std::fill(l.begin(), l.end(), 0.5); });
    EXPECT_TRUE(f.mcl.visionLocalization(6));
}

// Destroying a simple localizer and then logging through the layer: the sink it installed is gone with it
// (clean under AddressSanitizer); a localizer made earlier does not get the lines back.
TEST_F(SdkVisualLayer, LoggingAfterTheLocalizerIsGoneGoesNowhere) {
    // The order of creation matters: the localizer made second takes over the log sink, so the
    // first gets no more lines.
    auto earlier = std::make_unique<Simple>();
    auto later = std::make_unique<Simple>();
    Com::Logger::info("T", "to the later one");
    EXPECT_TRUE(later->lines.contains("[T] to the later one"));
    EXPECT_FALSE(earlier->lines.contains("to the later one"));
    later.reset();
    Com::Logger::info("T", "after the later one is gone");
    localizer::Resources resources;  // receivers log through the same logger
    resources.init();
    resources.top_image->callBackImg(cv::Mat(2, 2, CV_8UC1));
    // earlier is still alive here, so this shows that the previous sink is not put back when the
    // later one goes.
    EXPECT_FALSE(earlier->lines.contains("after the later one"));
    earlier.reset();
    // With no sink left, logging must simply do nothing, even at error level.
    Com::Logger::error("T", "nobody listens");
}

// Feeds and weight queries from three threads while the timer threads feed the engine (clean under
// ThreadSanitizer).
TEST_F(SdkVisualLayer, FeedsAndWeightQueriesFromThreeThreads) {
    VisionMapTree tree;
    Simple s;
    configure(s.simple, configText(tree.root(), "m1"));
    // Keeps the first engine alive past the reconfiguration below, so its counters can still be
    // read at the end.
    auto engine = s.simple.localizer();
    ASSERT_NE(engine, nullptr);
    std::atomic<bool> stop{false};
    std::thread images([&] {
        for (int i = 0; i < 200 && !stop; ++i) s.simple.CB_TopImage(imageOf(3, 16, 16));
    });
    std::thread odometry([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            sdk::algo::RobotState state;
            state.x = 0.01 * i;
            // Stamps rise by 1 ms per sample and do not depend on the clock that the main thread
            // is moving, so the samples stay in order.
            state.timestamp = kStart + static_cast<uint64_t>(i);
            s.simple.CB_Odometry(state);
        }
    });
    std::thread weights([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            // The lists belong to this thread; what the threads share is the localizer and the
            // engine behind it.
            std::vector<double> l(4), v(4);
            s.simple.computeGlimpseWeight(i, l, v, std::vector<se::SE2>(4), se::SE2());
        }
    });
    // Moves the clock by 400 ms in total, enough for several cycles of the 100 ms odometry timer
    // while the three threads run.
    for (int i = 0; i < 20; ++i) {
        advance(20);
        std::this_thread::yield();
    }
    // A reconfiguration in the middle rebuilds the engine under the feeds.
    configure(s.simple, configText(tree.root(), "m1"));
    // The threads refer to s and its localizer, so they are joined before the test leaves this
    // scope.
    images.join();
    odometry.join();
    weights.join();
    advance(100);
    // Samples may have gone to the engine from before the reconfiguration or to the one after it,
    // so the two counts are added.
    EXPECT_TRUE(eventually([&] { return s.simple.localizer()->state().odoms + engine->state().odoms >= 1; }));
}
