// The estimator's real-time relocalization: the detection state machine, the vehicle pose from a tag,
// the published tasks, and the worker's image hand-over and mapping pause.

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/tag_recording.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stSwitchMapExtends.h"
#include "yqCommon/stTask.h"
#include "yqPinpoint/PinpointEstimator.h"

namespace pinpoint_realtime_test {

namespace {

using QR_POSE::PinpointEstimator;

testkit::TagCamera topCamera() {
    testkit::TagCamera camera;
    camera.fx = camera.fy = 1110.0;
    camera.cx = 961.5;
    camera.cy = 540.0;
    return camera;
}

// Tag 5 (0.3 m) at (2.5, -1) and tag 150 (0.4 m) at (6, 1), 2.5 m up; tag 7 is on the ceiling but not
// in the tag map.
std::vector<testkit::CeilingTag> ceilingTags() {
    return {{5, 0.3, 2.5, -1.0, 2.5, 0.4}, {150, 0.4, 6.0, 1.0, 2.5, -1.2}, {7, 0.3, 10.0, 0.0, 2.5, 0.0}};
}

// Tag 7 is left out, so it can be seen but not looked up. The comma depends on the text written so
// far and not on the position in the list, so a skipped tag leaves no stray comma wherever it
// stands. The matrix goes out row by row: i = 7 is row 1, column 3, the tag's y.
std::string tagMapJson(std::vector<testkit::CeilingTag> const& tags, std::string const& mapName) {
    std::string text = "{";
    for (testkit::CeilingTag const& t : tags) {
        if (t.id == 7) continue;
        cv::Matx44d const m = testkit::TagCeiling::tagInMap(t);
        if (text.size() > 1) text += ",";
        text += "\"" + std::to_string(t.id) + "\":{\"global_matrix\":[";
        for (int i = 0; i < 16; ++i) text += (i ? "," : "") + std::to_string(m(i / 4, i % 4));
        text += "],\"map_name\":\"" + mapName + "\"}";
    }
    return text + "}";
}

// A flat copy of what a task carried, taken inside the callback, which is given only a reference.
// Command 1 is a relocation and leaves `map` empty; 14 is a map switch and names the map.
struct Sent {
    int command;
    double x, y, theta;
    std::string map;
};

// The worker may call back while the test thread reads, so `mutex` guards lines, sent and
// statuses, and the clock is atomic. Tests with the one-hour start delay read `sent` directly;
// those with a delay of 0 go through count() and logged(). The callbacks point into this object,
// so it has to outlive the estimator.
struct Fixture {
    testkit::TempDir dir;
    testkit::TagCeiling ceiling{ceilingTags(), testkit::CameraMount{0.2, -0.1, 0.5}, topCamera()};
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<Sent> sent;
    int statuses{0};
    std::atomic<uint64_t> clock{1000000};
    std::function<void(stTask&)> onTask;

    // An `extra` replaces the default, and the one-hour start delay with it, so a test that passes
    // other settings repeats the delay to keep the worker out. It stands last in the object and
    // must not end with a comma.
    explicit Fixture(std::string const& extra = "\"worker_start_delay_ms\": 3600000") {
        EXPECT_TRUE(testkit::writeFile(dir.file("apriltag_info.json"),
                                       R"({"apriltag_type": "tag36h11", "tag_size": 0.3, )" + extra + "}"));
        EXPECT_TRUE(testkit::writeFile(dir.file("global_qr_map.json"), tagMapJson(ceiling.tags(), "hall")));
    }
    PinpointEstimator::Options options() {
        PinpointEstimator::Options o;
        o.settings_path = dir.file("apriltag_info.json");
        o.global_map_path = dir.file("global_qr_map.json");
        o.clock = [this] { return clock.load(); };
        o.log = [this](std::string const& text) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(text);
        };
        o.data_pool = [](std::string const&, std::string const&) {};
        o.send_task = [this](stTask& task) {
            Sent s{task.command, 0, 0, 0, ""};
            if (auto r = stRelocateExtends::of(task)) {
                s.x = r->candidates.at(0).x;
                s.y = r->candidates.at(0).y;
                s.theta = r->candidates.at(0).theta;
            }
            if (auto m = stSwitchMapExtends::of(task)) {
                s.x = m->reloc_pose.x;
                s.y = m->reloc_pose.y;
                s.theta = m->reloc_pose.theta;
                s.map = m->map_id;
            }
            {
                // The lock ends with this block, before onTask runs. The mutex is not recursive,
                // so a handler that called count() or logged() would otherwise lock it a second
                // time.
                std::lock_guard<std::mutex> lock(mutex);
                sent.push_back(s);
            }
            if (onTask) onTask(task);
        };
        o.reloc_status = [this](int& v) {
            std::lock_guard<std::mutex> lock(mutex);
            statuses += v;
        };
        return o;
    }
    std::shared_ptr<valgo::ImageItem> image(double x, double y, double theta) {
        auto item = std::make_shared<valgo::ImageItem>();
        item->location = 3;
        // Stamped with the current clock, so a step that runs before the clock moves has no delay
        // to make up for.
        item->timestamp = clock.load();
        item->image = ceiling.frame(x, y, theta);
        return item;
    }
    std::size_t count(int command) {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t n = 0;
        for (Sent const& s : sent) n += s.command == command;
        return n;
    }
    bool logged(std::string const& prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        for (std::string const& line : lines) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
};

// Poses that see tag 5 (known), tag 7 (unknown) and nothing.
constexpr double kSee5[3] = {2.3, -0.9, 0.3};
constexpr double kSee7[3] = {9.8, 0.1, 0.0};
constexpr double kSeeNone[3] = {20.0, 20.0, 0.0};

TEST(PinpointRealtime, RelocationPoseIsTheVehiclePoseAtTheImage) {
    struct Case {
        char const* label;
        double x, y, theta;
    };
    Fixture f;
    PinpointEstimator e(f.options());
    e.setCameraParams(f.ceiling.cameraDescription());
    e.setCurrentMapName("hall");
    for (Case const& c :
         {Case{"tag 5 ahead", 2.3, -0.9, 0.3}, Case{"tag 5 turned", 2.6, -1.2, -2.0}, Case{"tag 150", 5.9, 1.1, 3.0}}) {
        SCOPED_TRACE(c.label);
        f.sent.clear();
        // Three empty images reset the state, so the next sighting publishes as the first.
        for (int i = 0; i < 3; ++i) e.realTimeStep(f.image(kSeeNone[0], kSeeNone[1], kSeeNone[2]));
        e.realTimeStep(f.image(c.x, c.y, c.theta));
        // One task and not two: the estimator already has "hall" as its map, so no switch follows
        // the relocation.
        ASSERT_EQ(f.sent.size(), 1u);
        EXPECT_EQ(f.sent[0].command, 1);
        EXPECT_NEAR(f.sent[0].x, c.x, 0.01);
        EXPECT_NEAR(f.sent[0].y, c.y, 0.01);
        EXPECT_NEAR(std::remainder(f.sent[0].theta - c.theta, 2 * M_PI), 0.0, 0.3 * M_PI / 180);
    }
    // The callback adds up the values it is given, so 3 means a 1 for each of the three
    // relocations.
    EXPECT_EQ(f.statuses, 3);
}

TEST(PinpointRealtime, StateMachinePublishesFirstAndStableSightings) {
    // k: known tag, u: unknown tag, n: no tag. Expected: the sightings (1-based image numbers) that publish.
    struct Case {
        char const* label;
        char const* settings;
        char const* images;
        std::vector<int> published;
    };
    // With the default thresholds a run publishes at its first and fifth sighting, and three
    // losses in a row end it. In "kknnkkk" the count stands at 2 through the losses, and image 7
    // is the fifth sighting. In "kkunnukkk" images 1, 2, 7, 8 and 9 make the five; if an unknown
    // tag counted as a sighting, or as a loss, image 7 would publish instead. With a detection
    // threshold of 1 or 0 there is no second publication within a run.
    std::vector<Case> const cases = {
        {"d=5 l=3 run", "", "kkkkkkk", {1, 5}},
        {"two losses keep the run", "", "kknnkkk", {1, 7}},
        {"third loss resets", "", "kknnnkk", {1, 6}},
        {"unknown tag is neither", "", "kkunnukkk", {1, 9}},
        {"d=1 only first", R"("reloc_detected_count_threshold": 1,)", "kkkkknnnk", {1, 9}},
        {"d=0 only first", R"("reloc_detected_count_threshold": 0,)", "kkkk", {1}},
        {"l=1 one loss resets", R"("reloc_lost_count_threshold": 1,)", "kknk", {1, 4}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f(std::string(c.settings) + "\"worker_start_delay_ms\": 3600000");
        PinpointEstimator e(f.options());
        e.setCameraParams(f.ceiling.cameraDescription());
        e.setCurrentMapName("hall");
        std::vector<int> published;
        std::string const images = c.images;
        for (std::size_t i = 0; i < images.size(); ++i) {
            double const* p = images[i] == 'k' ? kSee5 : images[i] == 'u' ? kSee7 : kSeeNone;
            // The step sends its tasks before it returns, so a higher count afterwards belongs to
            // this image.
            std::size_t const before = f.count(1);
            e.realTimeStep(f.image(p[0], p[1], p[2]));
            if (f.count(1) > before) published.push_back(static_cast<int>(i) + 1);
        }
        EXPECT_EQ(published, c.published);
        // The tags belong to the current map, so no map switch may be sent.
        EXPECT_EQ(f.count(14), 0u);
    }
}

TEST(PinpointRealtime, TagOfAnotherMapSwitchesOnceWithTheTagPose) {
    Fixture f;
    PinpointEstimator e(f.options());
    e.setCameraParams(f.ceiling.cameraDescription());
    e.setCurrentMapName("store");  // the robot is on another map than the tags'
    e.realTimeStep(f.image(kSee5[0], kSee5[1], kSee5[2]));
    ASSERT_EQ(f.sent.size(), 2u);
    EXPECT_EQ(f.sent[0].command, 1);
    EXPECT_EQ(f.sent[1].command, 14);
    EXPECT_EQ(f.sent[1].map, "hall");
    EXPECT_NEAR(f.sent[1].x, kSee5[0], 0.01);
    EXPECT_NEAR(f.sent[1].y, kSee5[1], 0.01);
    EXPECT_NEAR(f.sent[1].theta, kSee5[2], 0.3 * M_PI / 180);
    // After a switch the counter stands at 5, the default length of a stable run. That lets the
    // very next sighting publish again instead of waiting for the fifth, and the one after it
    // stays silent.
    EXPECT_EQ(e.detectedCount(), 5);
    // The next sighting relocalizes once more (in the new map), without a second switch.
    e.realTimeStep(f.image(kSee5[0], kSee5[1], kSee5[2]));
    EXPECT_EQ(f.count(1), 2u);
    EXPECT_EQ(f.count(14), 1u);
    e.realTimeStep(f.image(kSee5[0], kSee5[1], kSee5[2]));
    EXPECT_EQ(f.count(1), 2u);
}

TEST(PinpointRealtime, NoSwitchBeforeAnyAnnouncedMapWhenTheTagsMapIsTheFirst) {
    // Without a "change_map" the first sighting names a map the estimator has not seen: one switch.
    Fixture f;
    PinpointEstimator e(f.options());
    e.setCameraParams(f.ceiling.cameraDescription());
    e.realTimeStep(f.image(kSee5[0], kSee5[1], kSee5[2]));
    EXPECT_EQ(f.count(14), 1u);
}

TEST(PinpointRealtime, PublishedPoseIsCarriedToThePresentByOdometry) {
    Fixture f;
    PinpointEstimator e(f.options());
    e.setCameraParams(f.ceiling.cameraDescription());
    e.setCurrentMapName("hall");
    uint64_t const t0 = f.clock.load();
    // Rendered before the clock moves, so the image carries the time t0 while the step runs at t0
    // + 200.
    auto const item = f.image(kSee5[0], kSee5[1], kSee5[2]);
    // Driving straight ahead at 0.3 m/s; the step runs 200 ms after the image.
    for (uint64_t t = t0 - 500; t <= t0 + 200; t += 20) {
        algo::RobotState s;
        // The odometry has its own origin and heading 0, so only the movement between two samples
        // can be used. It reads 0.15 m at t0 and 0.21 m at t0 + 200, which is 0.06 m straight
        // ahead.
        s.x = 0.3 * static_cast<double>(t - (t0 - 500)) / 1000.0;
        s.vx = 0.3;
        s.timestamp = t;
        e.updateOdometry(s);
    }
    f.clock = t0 + 200;
    e.realTimeStep(item);
    ASSERT_EQ(f.count(1), 1u);
    // The 0.06 m are laid along the vehicle's heading of 0.3 in the map, about 0.057 in x and
    // 0.018 in y. Both exceed the limit of 0.01, so a pose that was not carried forward fails.
    EXPECT_NEAR(f.sent[0].x, kSee5[0] + 0.06 * std::cos(kSee5[2]), 0.01);
    EXPECT_NEAR(f.sent[0].y, kSee5[1] + 0.06 * std::sin(kSee5[2]), 0.01);
    EXPECT_TRUE(f.logged("reloc_extends ready: "));
}

TEST(PinpointRealtime, TagDepthIsDroppedFromTheVehiclePose) {
    Fixture f;
    PinpointEstimator e(f.options());
    // A camera mount of all zeros makes the vehicle pose equal to the camera pose, which leaves
    // the tag arithmetic alone to be checked.
    e.setCameraParams(R"({"calibrated_params":{"fx":800,"fy":800,"cx":640,"cy":480,"k1":0,"k2":0,"k3":0,"k4":0,"k5":0,)"
                      R"("camera_x":0,"camera_y":0,"camera_z":0,"camera_yaw":0,"camera_pitch":0,"camera_roll":0}})");
    QR_POSE::TagPoseResult r;
    r.local_pose.block<3, 1>(0, 3) = Eigen::Vector3f(0.5f, 0.2f, 2.0f);
    Eigen::Affine3f tagGlobal = Eigen::Affine3f::Identity();
    // Eigen applies each further call in the already moved frame, so translating first keeps (3,
    // 4) unturned. Swapping the two calls would move the tag to (-4, 3).
    tagGlobal.translate(Eigen::Vector3f(3.0f, 4.0f, 0.0f));
    tagGlobal.rotate(Eigen::AngleAxisf(static_cast<float>(M_PI / 2), Eigen::Vector3f::UnitZ()));
    Eigen::Affine3f const v = e.computeVehiclePose(r, tagGlobal);
    // (-0.5, -0.2, 0) in the tag's frame, turned by 90 degrees: (0.2, -0.5) in the map.
    EXPECT_NEAR(v(0, 3), 3.2f, 1e-5);
    EXPECT_NEAR(v(1, 3), 3.5f, 1e-5);
    EXPECT_NEAR(v(2, 3), 0.0f, 1e-6);
}

TEST(PinpointRealtime, TasksAreSentAfterTheStepReleasesItsLock) {
    // A receiver that hands the estimator an image from its task handler must not deadlock.
    Fixture f;
    PinpointEstimator e(f.options());
    e.setCameraParams(f.ceiling.cameraDescription());
    bool handedOver = false;
    f.onTask = [&](stTask&) {
        // The image is handed over from a second thread, so a lock still held by the step shows up
        // as a wait that runs out after five seconds. No map was announced here, so the step sends
        // a relocation and a switch, and the handler runs for both.
        auto done = std::async(std::launch::async, [&] { e.handOverImage(f.image(0, 0, 0)); });
        handedOver = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    e.realTimeStep(f.image(kSee5[0], kSee5[1], kSee5[2]));
    EXPECT_TRUE(handedOver);
}

TEST(PinpointRealtime, WorkerTakesTheNewestImageAndIdlesWhileMapping) {
    Fixture f("\"worker_start_delay_ms\": 0");
    PinpointEstimator e(f.options());
    e.setCameraParams(f.ceiling.cameraDescription());
    e.setCurrentMapName("hall");
    auto waitFor = [&](std::function<bool()> const& done) { return testkit::waitUntil(done, 30000); };
    e.handOverImage(f.image(kSee5[0], kSee5[1], kSee5[2]));
    // The worker runs on its own thread here, so the test polls through count(), which takes the
    // lock. The first relocation must be in before the pause starts, or the checks below would
    // have no success to refer to.
    ASSERT_TRUE(waitFor([&] { return f.count(1) == 1; }));
    // While mapping nothing is relocalized; 906 resumes at once.
    e.setTask(true);
    // A newer image replaces one that is still waiting, so of these three the worker gets to see
    // one.
    for (int i = 0; i < 3; ++i) e.handOverImage(f.image(kSeeNone[0], kSeeNone[1], kSeeNone[2]));
    e.cancelMapping();
    EXPECT_FALSE(e.mapping());
    // One failure and not three shows that just the newest image was processed. It is below the
    // default of three losses, so the earlier success still stands.
    ASSERT_TRUE(waitFor([&] { return e.lastSuccess() && e.failedCount() == 1; }));
}

TEST(PinpointRealtime, MappingPauseEndsWhenNoMapInformationComes) {
    Fixture f("\"worker_start_delay_ms\": 0");
    PinpointEstimator::Options o = f.options();
    // The wait is measured on the injected clock, so a full minute passes as soon as the test
    // moves that clock.
    o.map_info_wait_ms = 60000;
    PinpointEstimator e(o);
    e.setTask(true);
    // Ending the run does not end the pause: the flag stays up until the run's map information
    // arrives or the wait is over.
    e.setTask(false);
    // Real time passes while the injected clock stands still, so a worker that has started gets
    // the chance to drop the flag too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(e.mapping());  // waiting for the run's map information
    f.clock += 60000;
    // The worker clears the flag, then writes its line: wait for both.
    EXPECT_TRUE(testkit::waitUntil([&] { return !e.mapping() && f.logged("no map information "); }, 30000));
    EXPECT_FALSE(e.mapping());
    EXPECT_TRUE(f.logged("no map information "));
}

TEST(PinpointRealtime, DestructionDuringTheStartDelayReturnsAtOnce) {
    // An hour's delay: a destructor that waited for it would run into the test's time-out. Only the
    // destruction is timed; loading the detector can take seconds on a loaded machine.
    Fixture f("\"worker_start_delay_ms\": 3600000");
    // Held by pointer so that the destructor can be run, and timed, apart from the construction.
    auto e = std::make_unique<PinpointEstimator>(f.options());
    auto const start = std::chrono::steady_clock::now();
    e.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace

namespace {

TEST(PinpointRealtime, CameraModelChangesAndDetectionsWaitForARunningStep) {
    // The data-pool entry is published inside a step's detection; holding it there shows who waits.
    Fixture f;
    // These values and the fixture are captured by reference and declared before the estimator and
    // the threads, so they outlive both.
    std::atomic<bool> inStep{false};
    std::atomic<int64_t> stepLeft{0};
    PinpointEstimator::Options o = f.options();
    o.data_pool = [&](std::string const&, std::string const&) {
        // exchange() returns the old value, so the first caller alone sleeps and takes the time.
        // The detection started later passes straight through and cannot overwrite stepLeft.
        if (!inStep.exchange(true)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stepLeft = std::chrono::steady_clock::now().time_since_epoch().count();
        }
    };
    PinpointEstimator e(o);
    e.setCameraParams(f.ceiling.cameraDescription());
    auto const item = f.image(kSee5[0], kSee5[1], kSee5[2]);
    std::thread step([&] { e.realTimeStep(item); });
    while (!inStep.load()) std::this_thread::yield();
    // The step is known to be inside its detection by now. A model change that came earlier would
    // find nothing to wait for and prove nothing.
    std::thread detection([&] { e.parsePinpoint(item->image); });
    e.setCameraParams(f.ceiling.cameraDescription());
    int64_t const modelChanged = std::chrono::steady_clock::now().time_since_epoch().count();
    step.join();
    detection.join();
    // stepLeft is taken at the end of the sleep, while the step is still running. A model change
    // that did not wait would return during the 300 ms and show an earlier time.
    EXPECT_GE(modelChanged, stepLeft.load());
}

}  // namespace

}  // namespace pinpoint_realtime_test
