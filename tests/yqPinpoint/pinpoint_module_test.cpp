// The tag pose module's shell: image and speed gates with their throttled messages, odometry and task
// forwarding, the camera description, and the estimator swapped out while handlers run.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/test_paths.h"
#include "params_parser/CameraParser.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/stTask.h"
#include "yqPinpoint/ImpPinpoint.h"
#include "yqPinpoint/PinpointEstimator.h"

namespace pinpoint_module_test {

namespace {

using QR_POSE::PinpointEstimator;

// Drives the tag pose module without a robot: clock, log, settings file and estimator factory are
// all injected. The fixture owns that shared state, and sources() hands the module closures that
// capture the fixture by address. A fixture must therefore be declared before its module, so that
// it is destroyed after it. Most tests feed images, odometry or tasks into the module, then read
// the result from the recorded log lines or through the borrowed estimator pointer. The camera
// description also depends on the process-wide ConfigReader, and one test builds an estimator
// directly.
struct Fixture {
    testkit::TempDir dir;
    std::mutex mutex;
    // Guarded by the mutex, because the last test calls the module from several threads at once
    // and each of them may log.
    std::vector<std::string> lines;
    // Time stands still unless a test sets it, so throttling depends on chosen numbers and not on
    // how fast the test runs.
    std::atomic<uint64_t> clock{5000000};
    // Borrowed: the factory's caller gets the owning unique_ptr. It is null until the factory
    // runs, and must not be read once the module has dropped its estimator.
    PinpointEstimator* estimator{nullptr};

    // The extra text is spliced between two JSON members, so it must be empty or end with a comma,
    // as in "max_linear_speed": 0, for example. The start delay of 3600000 ms is one hour, which
    // keeps an accepted image pending while a test looks at it.
    explicit Fixture(std::string const& extra = "") {
        // EXPECT and not ASSERT, since a fatal assertion returns from the function and does not
        // compile in a constructor.
        EXPECT_TRUE(testkit::writeFile(
            dir.file("apriltag_info.json"),
            R"({"apriltag_type": "tag36h11", "tag_size": 0.3, )" + extra + R"("worker_start_delay_ms": 3600000})"));
    }
    ImpPinpoint::Sources sources() {
        ImpPinpoint::Sources s;
        s.clock = [this] { return clock.load(); };
        s.log = [this](std::string const& text) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(text);
        };
        s.settings_path = dir.file("apriltag_info.json");
        s.makeEstimator = [this] {
            PinpointEstimator::Options o;
            o.settings_path = dir.file("apriltag_info.json");
            o.global_map_path = dir.file("global_qr_map.json");
            // The estimator's own log and outputs are discarded, so the recorded lines hold only
            // what the module itself reports and last() is not disturbed.
            o.log = [](std::string const&) {};
            o.data_pool = [](std::string const&, std::string const&) {};
            o.send_task = [](stTask&) {};
            o.reloc_status = [](int&) {};
            auto e = std::make_unique<PinpointEstimator>(o);
            // Taken before the unique_ptr is returned; moving that pointer does not move the
            // object, so the address stays good.
            estimator = e.get();
            return e;
        };
        return s;
    }
    std::size_t count(std::string const& prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t n = 0;
        // rfind with position 0 can match only at the start of the line, and the comparison adds 1
        // or 0.
        for (std::string const& line : lines) n += line.rfind(prefix, 0) == 0;
        return n;
    }
    std::string last() {
        std::lock_guard<std::mutex> lock(mutex);
        // With nothing logged this gives an empty string, so a prefix check on it fails instead of
        // reading a missing element.
        return lines.empty() ? std::string() : lines.back();
    }
};

// The defaults pass the camera gate, which expects location 3. An empty image keeps its timestamp,
// because the module's message quotes it.
valgo::ImageItemPtr image(int location = 3, bool empty = false) {
    auto item = std::make_shared<valgo::ImageItem>();
    item->location = location;
    item->timestamp = 77;
    if (!empty) item->image = cv::Mat(8, 8, CV_8UC1, cv::Scalar(100));
    return item;
}

algo::RobotState odom(double vx, double vy, double w) {
    algo::RobotState s;
    s.vx = vx;
    s.vy = vy;
    s.w = w;
    s.timestamp = 1000;
    return s;
}

TEST(PinpointModule, ImagesPassTheGatesAsTheLimitsSay) {
    struct Case {
        char const* label;
        char const* settings;
        std::function<void(ImpPinpoint&)> before;
        valgo::ImageItemPtr item;
        bool accepted;
        char const* message;  // the message the image leaves (prefix)
    };
    // Limits not set in the file show up as 0.3 and 0.5. Speed is the length of the velocity
    // vector: 0.2 and 0.25 give about 0.32, over 0.3 although neither component is. Exactly 0.3
    // passes, so the comparison is strict, and turning counts by magnitude. The string "5" leaves
    // 0.3 in force, which is why 0.4 is refused. An empty image from camera 2 reports its
    // location, which fixes the order of those two gates.
    std::vector<Case> const cases = {
        {"before any odometry", "", nullptr, image(), true, "accept qr pose image, v=0/0.3, w=0/0.5"},
        {"linear exactly at the limit", "", [](ImpPinpoint& m) { m.UpdateOdometry(odom(0.3, 0, 0)); }, image(), true,
         "accept qr pose image"},
        {"linear just above", "", [](ImpPinpoint& m) { m.UpdateOdometry(odom(0.3001, 0, 0)); }, image(), false,
         "skip qr pose image: speed over limit, linear_over=1, angular_over=0"},
        {"sideways speed counts", "", [](ImpPinpoint& m) { m.UpdateOdometry(odom(0.2, 0.25, 0)); }, image(), false,
         "skip qr pose image: speed over limit, linear_over=1"},
        {"w = -0.6", "", [](ImpPinpoint& m) { m.UpdateOdometry(odom(0, 0, -0.6)); }, image(), false,
         "skip qr pose image: speed over limit, linear_over=0, angular_over=1, v=0/0.3, w=-0.6/0.5"},
        {"linear limit 0 is off", R"("max_linear_speed": 0,)", [](ImpPinpoint& m) { m.UpdateOdometry(odom(5, 0, 0)); },
         image(), true, "accept qr pose image"},
        {"negative angular limit is off", R"("max_angular_speed": -1,)",
         [](ImpPinpoint& m) { m.UpdateOdometry(odom(0, 0, 3)); }, image(), true, "accept qr pose image"},
        {"limit as a string is ignored", R"("max_linear_speed": "5",)",
         [](ImpPinpoint& m) { m.UpdateOdometry(odom(0.4, 0, 0)); }, image(), false, "skip qr pose image: speed"},
        {"another camera", "", nullptr, image(2), false, "skip qr pose image: location=2, expect=3"},
        {"empty image of another camera", "", nullptr, image(2, true), false, "skip qr pose image: location=2"},
        {"empty image", "", nullptr, image(3, true), false, "skip qr pose image: mat is empty, timestamp=77"},
        {"null", "", nullptr, nullptr, false, "skip qr pose image: image is null"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // A new fixture and module per case, so neither settings nor the last odometry carry over.
        Fixture f(c.settings);
        ImpPinpoint m(QStringLiteral("Pinpoint"), f.sources());
        ASSERT_EQ(m.initialize(), 0);
        ASSERT_TRUE(f.estimator != nullptr);
        // Cases without a preparation hold an empty std::function, and calling one throws.
        if (c.before) c.before(m);
        m.UpdateImage(c.item);
        // Read before uninitialize(), while the module still holds the estimator behind this
        // pointer.
        EXPECT_EQ(f.estimator->imagePending(), c.accepted);
        // An over-limit odometry call may log first, but the image's message comes after it and is
        // therefore the last line.
        EXPECT_EQ(f.last().rfind(c.message, 0), 0u) << f.last();
        m.uninitialize();
    }
}

// Each kind of message keeps its own time, and the interval must be exceeded, not just reached.
// For the image message 2000 - 0 is too short and 2001 passes; then 4001 - 2001 is again exactly
// 2000, so the next one comes at 4002. The odometry is over the limit from the first round on, yet
// later images still report their location, so that gate comes before the speed gate.
TEST(PinpointModule, GateMessagesAreThrottledPerKind) {
    Fixture f;
    ImpPinpoint m(QStringLiteral("Pinpoint"), f.sources());
    uint64_t const t0 = f.clock.load();
    for (uint64_t dt : {0, 500, 1999, 2000, 2001, 2500, 4001, 4002}) {
        f.clock = t0 + dt;
        m.UpdateImage(image(2));
        m.UpdateOdometry(odom(1.0, 0, 0));  // over the limit: its own message, every 1000 ms
    }
    EXPECT_EQ(f.count("skip qr pose image: location=2"), 3u);  // at 0, 2001 and 4002
    EXPECT_EQ(f.count("odom speed over qr detect limit, linear_over=1, angular_over=0, vx=1, vy=0, v=1/0.3"),
              3u);  // 0, 1999, 4001
}

TEST(PinpointModule, OdometryOverTheLimitStillReachesTheEstimator) {
    Fixture f;
    ImpPinpoint m(QStringLiteral("Pinpoint"), f.sources());
    m.UpdateOdometry(odom(2, 0, 0));  // no estimator yet: only tested and logged
    m.initialize();
    m.UpdateOdometry(odom(2, 0, 0));
    // One entry, not two: the sample sent before initialize() is not kept for the estimator.
    EXPECT_EQ(f.estimator->odomHistorySize(), 1u);
    // The clock has not moved between the two calls, so the second message is throttled.
    EXPECT_EQ(f.count("odom speed over qr detect limit"), 1u);
}

// Commands are applied in order and only the final state is checked: 901 turns mapping on, 902
// leaves it on, and 906 turns it off whether 901 or 904 began it.
TEST(PinpointModule, MappingTasksPauseAndResume) {
    struct Case {
        char const* label;
        std::vector<int> commands;
        bool mapping;
    };
    std::vector<Case> const cases = {
        {"901", {901}, true},
        {"904", {904}, true},
        {"901 902 waits for the map information", {901, 902}, true},
        {"901 906 cancels", {901, 906}, false},
        {"904 906 cancels", {904, 906}, false},
        {"other commands", {1, 14, 707}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        ImpPinpoint m(QStringLiteral("Pinpoint"), f.sources());
        m.initialize();
        for (int command : c.commands) {
            stTask task;
            task.command = command;
            m.UpdateTask(task);
        }
        EXPECT_EQ(f.estimator->mapping(), c.mapping);
    }
}

TEST(PinpointModule, CameraDescriptionIsTheTopCameraElseTheFirst) {
    auto cameraAt = [](int location, float fx) {
        camera::CameraParams c;
        c.device_params.location = location;
        c.calibrated_params.fx = fx;
        return c;
    };
    struct Case {
        char const* label;
        std::vector<camera::CameraParams> cameras;
        char const* fx;  // in the description, or "" for none
    };
    std::vector<Case> const cases = {
        {"top camera second", {cameraAt(1, 100), cameraAt(3, 300)}, "\"fx\":300"},
        {"no top camera", {cameraAt(1, 100), cameraAt(2, 200)}, "\"fx\":100"},
        {"empty list keeps the last", {}, "\"fx\":100"},
    };
    // One module serves all cases, and their order matters: the empty list must still show fx 100
    // from the case before it.
    Fixture f;
    ImpPinpoint m(QStringLiteral("Pinpoint"), f.sources());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Stored before change_map(), so the description read afterwards reflects this case's
        // list.
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Camera"), c.cameras);
        m.change_map("hall");
        std::string const d = m.cameraDescription();
        EXPECT_EQ(d.rfind("{\"device_params\":", 0), 0u) << d;
        EXPECT_NE(d.find(c.fx), std::string::npos) << d;
    }
    // The reader is a process-wide singleton, so the entry would otherwise stay visible to later
    // tests. The EXPECT checks above do not leave the function, so a failed one still gets here.
    common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Camera"));
}

// The family name is matched with its case: "TAG36H11" is refused where the other tests use
// "tag36h11". Construction must still return, and parsing must give an empty result.
TEST(PinpointModule, UnsupportedFamilyLeavesTheHostRunning) {
    testkit::TempDir dir;
    ASSERT_TRUE(
        testkit::writeFile(dir.file("apriltag_info.json"), R"({"apriltag_type": "TAG36H11", "tag_size": 0.3})"));
    PinpointEstimator::Options o;
    o.settings_path = dir.file("apriltag_info.json");
    o.global_map_path = dir.file("global_qr_map.json");
    o.log = [](std::string const&) {};
    PinpointEstimator e(o);
    EXPECT_FALSE(e.initialized());
    EXPECT_TRUE(e.parsePinpoint(cv::Mat(64, 64, CV_8UC1, cv::Scalar(0))).empty());
}

TEST(PinpointModule, UninitializeWaitsForRunningHandlers) {
    Fixture f;
    ImpPinpoint m(QStringLiteral("Pinpoint"), f.sources());
    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
    for (int i = 0; i < 3; ++i) {
        // The threads hold references to the module and the stop flag, so they have to be joined
        // before either goes out of scope.
        feeders.emplace_back([&] {
            while (!stop.load()) {
                m.UpdateImage(image());
                m.UpdateOdometry(odom(0.1, 0, 0));
                stTask task;
                task.command = 901;
                m.UpdateTask(task);
            }
        });
    }
    // Twenty swaps of the estimator under constant calls, so handlers meet it both present and
    // absent.
    for (int round = 0; round < 20; ++round) {
        m.initialize();
        m.uninitialize();
    }
    stop = true;
    for (std::thread& t : feeders) t.join();
    // Handlers that ran after the last uninitialize() must not have brought an estimator back.
    EXPECT_FALSE(m.hasEstimator());
}

}  // namespace

}  // namespace pinpoint_module_test
