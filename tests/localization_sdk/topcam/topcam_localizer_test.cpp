// The top-camera localizer on its own registry with a probe, over the simulated visual-localization
// engine. The SDK clock is a stepped clock that a pump moves 20 ms per real millisecond, so the
// localizer's sleeps (2 s first cycle, 5 s relocalization pause, 2 s image confirmation) pass quickly;
// tests run the worker bodies themselves unless they test the workers.

#include "algorithm/topcam_localizer.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algorithm/receivers.h"
#include "basis/sdk_clock.h"
#include "eventloop/Clock.h"
#include "glimpse/GlimpseLocalizer.h"
#include "glimpse/GlimpseSimulation.h"
#include "kit/tag_renderer.h"
#include "kit/test_wait.h"
#include "localization_sdk/localizer_probe.h"
#include "localization_sdk/topcam/topcam_test_support.h"

namespace {

namespace fs = std::filesystem;
using topcamtest::PumpedClock;
using topcamtest::topCamera;
using topcamtest::tagImage;
using topcamtest::kT0;
namespace name = localizer::name;
using localizer::TopcamLocalization;

// The camera's location number. configText writes it into the device parameters and image() uses
// it as the default item id, so a picture counts as the configured camera's only when the two
// agree; the exposure test sends kCamera + 1 to stand for another camera.
constexpr int kCamera = 3;

// What the client would receive on its sensor-control and floor-code callbacks, copied during the call
// (the settings and the task text live only that long).
struct CameraRequest {
    uint32_t sensor;
    int type;
    int open;
    // True when the request carried a settings pointer. When false, exposure and gain below hold 0
    // as a filler, not as a setting that was asked for.
    bool settings;
    int exposure;
    int gain;
};

// Records the callbacks for the tests. The registry may call in from the localizer's worker and
// bridge threads while a test reads, so the lists are guarded by one mutex and the getters hand
// out copies. The object registers its raw address, so it has to outlive the registry's last call;
// the fixture's destructor sees to that order.
class ClientSide {
public:
    // The registry is used only here and not kept. A test that builds a new registry therefore has
    // to register a new ClientSide if it wants to see that registry's requests.
    explicit ClientSide(sdk::interface_manager& registry) {
        registry.register_function("sensor_control", &ClientSide::onSensor, this);
        registry.register_function("qr_task", &ClientSide::onTask, this);
        registry.register_function("qr_result", &ClientSide::onResult, this);
    }
    std::vector<CameraRequest> cameras() {
        std::lock_guard<std::mutex> guard(lock_);
        return cameras_;
    }
    std::vector<std::pair<int, std::string>> tasks() {
        std::lock_guard<std::mutex> guard(lock_);
        return tasks_;
    }
    std::vector<YqQrResult> results() {
        std::lock_guard<std::mutex> guard(lock_);
        return results_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        cameras_.clear();
        tasks_.clear();
        results_.clear();
    }

private:
    void onSensor(YqSensorControl const& c) {
        // Starts with exposure and gain at 0, then overwrites them from the settings if there are
        // any. The request is complete before the lock is taken, so the lock covers just the
        // append.
        CameraRequest r{c.sensor_id, c.type, c.open, c.params != nullptr, 0, 0};
        if (c.params != nullptr) {
            auto const* s = static_cast<YqCameraSettings const*>(c.params);
            r.exposure = s->exposure;
            r.gain = s->gain;
        }
        std::lock_guard<std::mutex> guard(lock_);
        cameras_.push_back(r);
    }
    void onTask(YqQrTask const& t) {
        std::lock_guard<std::mutex> guard(lock_);
        // Built from pointer and length, so the copy does not depend on a terminating zero in the
        // client's text.
        tasks_.emplace_back(t.code, std::string(t.text, static_cast<size_t>(t.length)));
    }
    void onResult(YqQrResult const& r) {
        std::lock_guard<std::mutex> guard(lock_);
        results_.push_back(r);
    }

    std::mutex lock_;
    std::vector<CameraRequest> cameras_;
    std::vector<std::pair<int, std::string>> tasks_;
    std::vector<YqQrResult> results_;
};

// A map root with the vision map of "site" (and "other"), in a temporary folder.
class MapRoot {
public:
    MapRoot() {
        static std::atomic<int> counter{0};
        // Process id plus a counter gives each object its own folder, so test processes running
        // side by side and several roots within one process do not share or delete each other's
        // files.
        root_ = fs::temp_directory_path() / ("topcam_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(root_ / "vismap" / "site");
        fs::create_directories(root_ / "vismap" / "other");
        write("vismap/base_conf.json", "{}");
        write("vismap/site/detail_conf.json", "{}");
        write("vismap/other/detail_conf.json", "{}");
        fs::create_directories(root_ / "vismap" / "detector_param");
        // The floor-code detector's settings. The test that removes the detector_param folder
        // expects the "no floor-code detector" message in return.
        write("vismap/detector_param/markscan.json", R"({"family": "tag36h11", "side": 0.06})");
    }
    ~MapRoot() {
        std::error_code ec;
        // The error_code overload reports failure without a filesystem exception, which must not
        // leave a destructor. A folder that cannot be deleted is simply left behind.
        fs::remove_all(root_, ec);
    }
    // The temporary stream closes at the end of the statement, so the file is complete when this
    // returns, and an existing file is replaced. The parent folder has to exist: a stream that
    // fails to open drops the text silently.
    void write(std::string const& relative, std::string const& text) const { std::ofstream(root_ / relative) << text; }
    // Takes a file or a whole folder, and a path that is already gone is no error.
    void remove(std::string const& relative) const { fs::remove_all(root_ / relative); }
    std::string path() const { return root_.string(); }

private:
    fs::path root_;
};

// Builds the client's JSON configuration by joining strings. Map name and root go in unescaped, so
// neither may contain a quote or a backslash. With camera false the cameraParams array stays
// empty, which is the "no camera" failure case. The intrinsics come from the same topCamera()
// description the test support supplies.
std::string configText(std::string const& map, std::string const& root, bool laserCheck = false, bool highExpo = false,
                       bool camera = true) {
    testkit::TagCamera const c = topCamera();
    std::string text = R"({"map_name": ")" + map + R"(", "map_path": ")" + root + R"(", "cameraParams": [)";
    if (camera) {
        text += R"({"device_params": {"location": )" + std::to_string(kCamera) +
                R"(, "high_expo": )" + (highExpo ? "true" : "false") + R"(, "laser_check": )" +
                (laserCheck ? "true" : "false") + R"(, "carry_height_diff": 0.2}, "calibrated_params": {"fx": )" +
                std::to_string(c.fx) + R"(, "fy": )" + std::to_string(c.fy) + R"(, "cx": )" + std::to_string(c.cx) +
                R"(, "cy": )" + std::to_string(c.cy) + R"(, "camera_z": 1.5, "camera_yaw": 90}})";
    }
    text += "]}";
    return text;
}

// A uniform picture of 1024 rows by 1280 columns (OpenCV takes rows first). Its brightness is the
// level itself, which makes the exposure adjuster's answer predictable.
cv::Mat grey(int level) { return cv::Mat(1024, 1280, CV_8UC1, cv::Scalar(level)); }

// A candidate pose with its covariance entries. The first two also act as a mark: -1 in both makes
// the request a map switch, applied at once, while the default 0.1 leaves it an ordinary candidate
// to be checked on an image.
sdk::algo::RobotPoseWithCov candidate(double x, double y, double theta, double c0 = 0.1, double c1 = 0.1) {
    sdk::algo::RobotPoseWithCov p;
    p.x = x;
    p.y = y;
    p.theta = theta;
    p.cov[0] = c0;
    p.cov[1] = c1;
    p.cov[2] = 0.05;
    return p;
}

class TopcamLocalizer : public ::testing::Test {
protected:
    // The simulation's state is global, so it is reset before the localizer is built and again
    // after it is gone. The clock and the map root are members declared ahead of hosted_, so they
    // exist before the localizer and outlast it.
    TopcamLocalizer() {
        Glimpse::Simulation::reset();
        hosted_ = std::make_unique<probe::Hosted<TopcamLocalization>>();
        client_ = std::make_unique<ClientSide>(hosted_->registry);
    }
    ~TopcamLocalizer() override {
        // Explicit because members are destroyed in reverse order, which would take client_ first
        // and leave the registry with a dangling callback target. It also ends the localizer's use
        // of the simulation before the reset below.
        hosted_.reset();
        Glimpse::Simulation::reset();
    }

    TopcamLocalization& T() { return **hosted_; }
    probe::Probe& P() { return hosted_->probe; }

    // Sends the map name twice, in the record and in the JSON text, and keeps them equal. Calling
    // it again for the same map while the localizer has a pose is a hot update.
    void configure(std::string const& map, bool laserCheck = false, bool highExpo = false, bool camera = true) {
        CommonConfig record;
        record.map_name = map;
        P().call(name::set_config, record, configText(map, root_.path(), laserCheck, highExpo, camera));
    }
    void switchOn() { P().call(name::control_fusion_mode, YQ_SOURCE_VISION, true); }
    void image(cv::Mat const& picture, int location = kCamera) {
        auto item = std::make_shared<sdk::algo::ImageItem>();
        item->id = location;
        // Stamped with the SDK clock, against which the localizer judges an image's age. With the
        // clock held, an image stays fresh until the test advances time.
        item->timestamp = clock_.now();
        item->image = picture;
        P().call(name::image, item);
    }
    void odometry(double x, double y, double theta) {
        sdk::algo::RobotState s;
        s.x = x;
        s.y = y;
        s.theta = theta;
        s.timestamp = clock_.now();
        P().call(name::odometry, s);
        T().updateBaseThread();  // the engine gets it at once
    }
    // The id comes back as the name of the answers, so statesNamed(id) separates this request's
    // results from the periodic poses, whose name is empty.
    void relocate(std::vector<sdk::algo::RobotPoseWithCov> const& poses, std::string const& id = "R1") {
        P().call(name::fusion_relocate, YQ_SOURCE_VISION, std::string(id), poses);
    }
    // Puts the engine at a pose at once (map-switch mark), which also makes the pose valid.
    void placeAt(double x, double y, double theta) { relocate({candidate(x, y, theta, -1.0, -1.0)}, "place"); }
    // One publication cycle past the first (camera-opening) one.
    void cycle() {
        // The localizer's first Process() only opens the camera and publishes no pose, so the
        // first call here runs two. Five calls thus make six Process() runs and five poses. Tests
        // that call Process() directly do not set opened_.
        if (!opened_) {
            T().Process();
            opened_ = true;
        }
        T().Process();
    }
    // Filters the recorded states by exact name and keeps their order, so tests can check answers
    // by position. An empty name selects the periodic poses.
    std::vector<probe::Result> statesNamed(std::string const& n) {
        std::vector<probe::Result> out;
        for (auto const& r : P().locStates()) {
            if (r.name == n) out.push_back(r);
        }
        return out;
    }

    PumpedClock clock_;
    MapRoot root_;
    std::unique_ptr<probe::Hosted<TopcamLocalization>> hosted_;
    std::unique_ptr<ClientSide> client_;
    bool opened_ = false;
};

TEST_F(TopcamLocalizer, ConfigurationFailuresAreLoggedAndTheOldEngineRunsOn) {
    configure("site");
    // Kept to compare by identity: after a failed configuration the localizer must still hold this
    // same engine, not an equal one rebuilt from the old settings.
    auto const first = T().engine();
    ASSERT_NE(first, nullptr);
    struct Case {
        char const* label;
        std::function<void(MapRoot const&)> damage;
        std::string map;
        bool camera;
        std::string text;
    };
    std::vector<Case> const cases = {
        {"no base file", [](MapRoot const& r) { r.remove("vismap/base_conf.json"); }, "other", true,
         "{topcam_localizer:770}" + root_.path() + "/vismap/base_conf.json does not exist"},
        {"no detail file", [](MapRoot const& r) { r.remove("vismap/other/detail_conf.json"); }, "other", true,
         "{topcam_localizer:775}" + root_.path() + "/vismap/other/detail_conf.json does not exist"},
        // The detail file lies inside the map folder, so a missing folder shows as a missing detail file.
        {"no map folder", [](MapRoot const&) {}, "absent", true,
         "{topcam_localizer:775}" + root_.path() + "/vismap/absent/detail_conf.json does not exist"},
        {"no camera", [](MapRoot const&) {}, "other", false, "without a camera"},
        {"map name with a slash", [](MapRoot const&) {}, "../site", true, "is not a plain name"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        P().clear();
        // Damage comes after the probe is cleared and before configure(), so the messages searched
        // below belong to this case.
        c.damage(root_);
        configure(c.map, false, false, c.camera);
        EXPECT_EQ(T().engine(), first);
        bool found = false;
        for (auto const& l : P().logs()) {
            // The level is checked on each matching line, and found makes sure that at least one
            // line matched.
            if (l.text.find(c.text) != std::string::npos) {
                found = true;
                EXPECT_EQ(l.level, common::error);
            }
        }
        EXPECT_TRUE(found) << c.text;
        // Put the files back for the next case.
        root_.write("vismap/base_conf.json", "{}");
        // Only the file needs rewriting; the case removed detail_conf.json and left its folder in
        // place.
        root_.write("vismap/other/detail_conf.json", "{}");
    }
}

TEST_F(TopcamLocalizer, EachBuildReadsTheVisionMapSettingsAfresh) {
    // One usable and one defective entry in each list: the second compensation row has 2 values
    // where 6 are needed, and the second zone has 2 corners. Both counts are therefore 1, and the
    // message's "pose_comp 1" is the zero-based index of the bad row.
    root_.write("vismap/glimpse.json", R"({"comp": [[1, 1, 0, 0.1, 0, 0], [5, 5]],
        "cam_ctrl": [{"zone": [[0, 0], [1, 0], [1, 1], [0, 1]]}, {"zone": [[0, 0], [1, 0]]}]})");
    configure("site");
    EXPECT_EQ(T().poseCompCount(), 1u);
    EXPECT_EQ(T().camRegionCount(), 1u);
    EXPECT_TRUE(P().logged("pose_comp 1 needs 6 values"));
    // The counts stay 1, not 2: a new build replaces the lists and does not append to them.
    configure("other");
    EXPECT_EQ(T().poseCompCount(), 1u);
    EXPECT_EQ(T().camRegionCount(), 1u);
    // Without the file the next build ends with empty lists, so nothing read earlier carries over.
    root_.remove("vismap/glimpse.json");
    configure("site");
    EXPECT_EQ(T().poseCompCount(), 0u);
    EXPECT_EQ(T().camRegionCount(), 0u);
    EXPECT_TRUE(P().logged("No glimpse.json configuration found"));
}

TEST_F(TopcamLocalizer, RelocalizationAnswersSixThenZeroThenPublishesWithCompensation) {
    // The first three numbers are the pose where the compensation applies, the last three what is
    // added. At (2, 3, 0.5) the published pose becomes (2 + 0.05, 3 - 0.02, 0.5 + 0.01) = (2.05,
    // 2.98, 0.51).
    root_.write("vismap/glimpse.json", R"({"comp": [[2, 3, 0.5, 0.05, -0.02, 0.01]]})");
    configure("site");
    Glimpse::Simulation::setTruth(std::make_shared<Glimpse::FixedTruth>(se::SE2(2.0, 3.0, 0.5)));
    switchOn();
    image(grey(100));
    // The all-zero candidate is logged and skipped without an announcement, so two candidates give
    // just two answers: one 6 for the second candidate and one final 0.
    relocate({candidate(0.0, 0.0, 0.0), candidate(2.1, 3.1, 0.52)});
    // The worker body runs on the test's own thread, including its 5 s pause, which the pump
    // passes in about 250 ms of real time.
    T().relocThread();
    auto const answers = statesNamed("R1");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].error, 6);
    EXPECT_EQ(answers[0].result.weight, 0.0);
    EXPECT_EQ(answers[1].error, 0);
    EXPECT_EQ(answers[1].result.weight, 1.0);
    EXPECT_EQ(answers[1].result.source_type, YQ_SOURCE_VISION);
    // The relocalization answer carries the engine's pose without compensation; the offsets show
    // up only in the periodic poses below.
    EXPECT_NEAR(answers[1].result.state.x, 2.0, 1e-9);
    EXPECT_NEAR(answers[1].result.state.y, 3.0, 1e-9);
    EXPECT_TRUE(T().poseValid());
    EXPECT_TRUE(P().logged("consider the reloc point: 0, 0, 0"));

    T().Process();  // the first cycle only opens the camera
    clock_.hold(true);  // images and odometry stay fresh however slow the machine
    image(grey(100));
    odometry(0.0, 0.0, 0.0);
    T().Process();
    T().Process();
    clock_.hold(false);
    auto const poses = statesNamed("");
    ASSERT_EQ(poses.size(), 2u);
    for (auto const& p : poses) {
        EXPECT_EQ(p.error, 0);
        EXPECT_EQ(p.result.weight, 1.0);
        EXPECT_NEAR(p.result.state.x, 2.05, 1e-9);
        EXPECT_NEAR(p.result.state.y, 2.98, 1e-9);
        EXPECT_NEAR(p.result.state.theta, 0.51, 1e-9);
    }
}

TEST_F(TopcamLocalizer, WrongCandidatesGiveCodeOneAndThePriorPose) {
    configure("site");
    // Gives the engine a prior pose to fall back to. Its own answer goes out under the name
    // "place" and so does not count among the R1 answers.
    placeAt(4.0, 1.0, 0.2);
    Glimpse::Simulation::setTruth(std::make_shared<Glimpse::FixedTruth>(se::SE2(4.0, 1.0, 0.2)));
    switchOn();
    image(grey(100));
    // Both candidates lie metres away from the simulated truth, so each is announced with 6 and
    // refused; one closing answer with code 1 follows, three in all.
    relocate({candidate(9.0, 9.0, 0.0), candidate(-3.0, 2.0, 1.0)});
    T().relocThread();
    auto const answers = statesNamed("R1");
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].error, 6);
    EXPECT_EQ(answers[1].error, 6);
    EXPECT_EQ(answers[2].error, 1);
    EXPECT_EQ(answers[2].result.weight, 0.0);
    EXPECT_NEAR(answers[2].result.state.x, 4.0, 1e-6);
    EXPECT_NEAR(answers[2].result.state.y, 1.0, 1e-6);
    EXPECT_NEAR(answers[2].result.state.theta, 0.2, 1e-6);
    // Putting the engine back does not make the pose valid again: after a failed relocalization
    // nothing counts as localized, although the answer names the prior pose.
    EXPECT_FALSE(T().poseValid());
    EXPECT_TRUE(T().camCtrlBlocked());
    // The engine was put back where it was.
    EXPECT_NEAR(T().engine()->getCarPose().toSE2().x, 4.0, 1e-6);
}

TEST_F(TopcamLocalizer, OnlyZeroCandidatesAnswerCodeOneWithTheEnginePose) {
    configure("site");
    placeAt(1.5, -2.0, 0.3);
    switchOn();
    image(grey(100));
    relocate({candidate(0.0, 0.0, 0.0)});
    T().relocThread();
    auto const answers = statesNamed("R1");
    // One answer only: the zero candidate is skipped without a 6, which leaves nothing to try, so
    // the failure is reported directly with the engine's pose.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error, 1);
    EXPECT_NEAR(answers[0].result.state.x, 1.5, 1e-6);
    EXPECT_NEAR(answers[0].result.state.y, -2.0, 1e-6);
    EXPECT_NEAR(answers[0].result.state.theta, 0.3, 1e-6);
}

// A wall along y = 2 on a 10 m grid, and a scan of it seen from (0, 0, 0).
sdk::algo::GridMapProb wallGrid() {
    sdk::algo::GridMapProb grid;
    grid.origin.x = -5.0;
    grid.origin.y = -5.0;
    grid.resolution = 0.05;
    // 200 cells of 0.05 m are 10 m, so with the origin at -5 the grid covers -5 to 5 m on both
    // axes.
    grid.resize(200, 200, 0.0);
    std::vector<sdk::algo::point<double>> wall;
    // 161 points from x = -2 to 2 m, one every 2.5 cm. That is half a cell, so the wall has no
    // gaps.
    for (int i = -80; i <= 80; ++i) wall.push_back({i * 0.025, 2.0});
    grid.computeProbMap(wall);
    return grid;
}

// Scan points along the wall from x = -1.5 to 1.5 m, moved by dy from the wall's place in the map.
// The scan is shorter than the mapped wall by 0.5 m at each end, so a small sideways shift still
// leaves wall opposite every point. Each point has its own intensity entry.
std::shared_ptr<sdk::algo::LaserItem> wallScan(double dy) {
    auto scan = std::make_shared<sdk::algo::LaserItem>();
    for (int i = -75; i <= 75; ++i) {
        scan->scan.push_back({i * 0.02, 2.0 + dy});
        scan->intensity.push_back(100.0);
    }
    return scan;
}

// Notes, at each score line of the lidar check, whether the localizer's tracked pose counts as valid
// (what lets the publication cycle send it).
struct CheckWatch {
    // Has to be set before onLog is registered, since onLog uses it without a null check.
    TopcamLocalization* localizer = nullptr;
    std::atomic<int> scores{0};
    std::atomic<int> validDuringCheck{0};
    void onLog(std::string const&, common::LogLevel, std::string const& text) {
        // The log callback runs while the line is being logged, so poseValid() is read in the
        // middle of the check. A pose marked valid too early would be seen here even if the check
        // later rejected it.
        if (text.find("score:") == std::string::npos) return;
        ++scores;
        if (localizer->poseValid()) ++validDuringCheck;
    }
};

TEST_F(TopcamLocalizer, LidarCheckRejectsOnlyWithLaserCheck) {
    struct Case {
        char const* label;
        bool laserCheck;
        double scanOffset;  // where the wall appears in the scan, off its map place
        int code;
    };
    // The third and fourth cases differ only in the laser_check switch: the same 1 m error fails
    // the relocalization with the check on and passes with it off. The 0.2 m case shows that a
    // small offset is tolerated.
    Case const cases[] = {
        {"matching scan, check on", true, 0.0, 0},
        {"scan 0.2 m off, inside the search grid", true, 0.2, 0},
        {"scan 1 m off, check on", true, 1.0, 1},
        {"scan 1 m off, check off", false, 1.0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Dropped before the simulation reset and before the new instance is built; assigning
        // alone would construct the second localizer while the first still lived. client_ stays
        // tied to the old registry, so this test does not use it.
        hosted_.reset();
        Glimpse::Simulation::reset();
        hosted_ = std::make_unique<probe::Hosted<TopcamLocalization>>();
        CheckWatch watch;
        watch.localizer = &T();
        hosted_->registry.register_function("log", &CheckWatch::onLog, &watch);
        configure("site", c.laserCheck);
        std::vector<std::any> items{wallGrid()};
        P().call(name::map_info, items);
        P().call(name::laser, wallScan(c.scanOffset));
        Glimpse::Simulation::setTruth(std::make_shared<Glimpse::FixedTruth>(se::SE2(0.0, 0.0, 0.0)));
        switchOn();
        image(grey(100));
        // Slightly off the truth at the origin, because an exactly zero candidate would be skipped
        // and the lidar check never reached.
        relocate({candidate(0.1, 0.0, 0.0)});
        T().relocThread();
        auto const answers = statesNamed("R1");
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.back().error, c.code);
        EXPECT_EQ(T().poseValid(), c.code == 0);
        // The pose turns valid with the answer, never while the check that may reject it runs.
        EXPECT_GT(watch.scores.load(), 0);
        EXPECT_EQ(watch.validDuringCheck.load(), 0);
        hosted_.reset();  // before the watch goes
    }
}

TEST_F(TopcamLocalizer, MapSwitchMarkSetsThePoseAtOnceMovedByOdometry) {
    configure("site");
    // Odometry received before the request must not shift the mark pose. If this 1 m were applied
    // along the heading of 90 degrees, the answer would be (5, 6) and not (5, 5).
    odometry(1.0, 0.0, 0.0);
    // The mark pose is taken where the odometry stood when the request came.
    std::thread request([this] { relocate({candidate(5.0, 5.0, M_PI / 2, -1.0, -1.0)}, "switch-1"); });
    request.join();
    auto const answers = statesNamed("switch-1");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error, 0);
    EXPECT_EQ(answers[0].result.weight, 1.0);
    EXPECT_NEAR(answers[0].result.state.x, 5.0, 1e-5);
    EXPECT_NEAR(answers[0].result.state.y, 5.0, 1e-5);
    EXPECT_TRUE(T().poseValid());
    // A map switch bypasses the image check altogether: the engine is never asked to verify the
    // pose, and nothing is left queued for the relocalization worker.
    EXPECT_TRUE(Glimpse::Simulation::calls("checkRelocalization").empty());
    EXPECT_FALSE(T().resources()->reloc->isUpdated());
}

TEST_F(TopcamLocalizer, ReliablePoseIsQueuedAsACandidateCheckedOnAnImage) {
    configure("site");
    Glimpse::Simulation::setTruth(std::make_shared<Glimpse::FixedTruth>(se::SE2(3.0, 1.0, 0.0)));
    switchOn();
    image(grey(100));
    // Unlike a map-switch mark, a reliable pose is not applied at once. It is put in the
    // relocalization queue under the given name, and answers 6 and then 0 follow only when the
    // worker body runs.
    P().call(name::set_reliable_pose, std::string("client"), sdk::algo::orientedpoint<double, double>(3.1, 1.0, 0.0));
    EXPECT_TRUE(P().logged("set pose noise to 0.35"));
    EXPECT_TRUE(statesNamed("client").empty());
    EXPECT_TRUE(T().resources()->reloc->isUpdated());
    T().relocThread();
    auto const answers = statesNamed("client");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].error, 0);
    EXPECT_FALSE(Glimpse::Simulation::calls("checkRelocalization").empty());
}

// Forwards to a stepped clock and notes when the thread it watches first reads the time.
class FirstReadWatch : public eventloop::Clock {
public:
    explicit FirstReadWatch(std::shared_ptr<eventloop::SteppedClock> inner) : inner_(std::move(inner)) {}
    uint64_t nowMs() const override {
        // The flag is tested first: watched_ is a plain member and may be read only after
        // watching_ is seen true. Readings by other threads pass through without being noted.
        if (watching_.load() && std::this_thread::get_id() == watched_) read_ = true;
        return inner_->nowMs();
    }
    bool stepped() const override { return true; }
    // Called on the thread to watch, before its first reading.
    void watchThisThread() {
        // The id is written before the atomic flag is raised, so a thread that sees the flag also
        // sees the finished id.
        watched_ = std::this_thread::get_id();
        watching_ = true;
    }
    bool read() const { return read_.load(); }

private:
    std::shared_ptr<eventloop::SteppedClock> inner_;
    std::thread::id watched_;
    std::atomic<bool> watching_{false};
    // Mutable because nowMs() is const yet has to record the reading.
    mutable std::atomic<bool> read_{false};
};

TEST_F(TopcamLocalizer, RequestWithinTwoSecondsOfAHotUpdateWaits) {
    configure("site");
    placeAt(1.0, 1.0, 0.0);
    Glimpse::Simulation::setTruth(std::make_shared<Glimpse::FixedTruth>(se::SE2(1.0, 1.0, 0.0)));
    switchOn();
    image(grey(100));
    // With the clock held, only the advance() calls below move SDK time, so the 100 ms gap between
    // the update and the end of the pause does not depend on the machine's speed.
    clock_.hold(true);
    relocate({candidate(1.0, 1.1, 0.0)});
    // The worker sits in its 5 s pause; 100 ms before it ends the same map is configured again. The
    // pause starts at the worker's first reading of the clock, so the clock moves only after that read
    // (a fixed real-time head start left a slow worker in a pause that never ended).
    auto const watch = std::make_shared<FirstReadWatch>(clock_.clock);
    eventloop::setCurrentClock(watch);
    std::thread worker([this, watch] {
        watch->watchThisThread();
        T().relocThread();
    });
    EXPECT_TRUE(testkit::waitUntil([&] { return watch->read(); }, 60000)) << "the worker never started its pause";
    // Leaves 100 ms of the 5 s pause, so the hot update starts well inside the two seconds before
    // the worker wakes.
    clock_.clock->advance(4900);
    std::atomic<bool> updated{false};
    std::thread update([this, &updated] {
        configure("site");  // hot update
        updated = true;
    });
    // Real time for the update thread to get going before the clock moves on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The update waits on the SDK clock too, so time has to be stepped until configure() returns;
    // with the clock standing still the join below could block for good.
    while (!updated) {
        clock_.clock->advance(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    update.join();
    // Another 500 ms of SDK time, more than the 100 ms that were left of the pause, so the worker
    // can finish even if the update needed almost no clock time.
    for (int i = 0; i < 50; ++i) {
        clock_.clock->advance(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    EXPECT_TRUE(P().logged("Hot update finish"));
    // The hot update published under the pending request's name (code 0, its bridge); the
    // relocalization itself has not started: no candidate was announced with 6.
    for (auto const& r : statesNamed("R1")) EXPECT_NE(r.error, 6) << "a request right after a hot update waits";
    // The request was put off, not dropped: it is still queued, and the second run of the worker
    // body below answers it normally.
    EXPECT_TRUE(T().resources()->reloc->isUpdated());
    P().clear();
    clock_.hold(false);
    T().relocThread();
    auto const answers = statesNamed("R1");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].error, 6);
    EXPECT_EQ(answers[1].error, 0);
}

TEST_F(TopcamLocalizer, HotUpdateKeepsPublishingAndEndsAtTheOldPoseMovedByOdometry) {
    configure("site");
    odometry(0.0, 0.0, 0.0);
    placeAt(2.0, 1.0, M_PI / 2);
    // Removes the answer of placeAt(), which has the same name the bridge publishes under, so the
    // list below holds only what the update published.
    P().clear();
    // The rebuild takes 900 ms of SDK time while the robot drives 0.3 m forward.
    Glimpse::Simulation::setFaultScript([this](std::string const& call) {
        // The script is called for the engine's calls by name; only the build is stretched. The
        // odometry goes in through the probe and not the fixture's helper, which would also push
        // it into the engine.
        if (call != "build") return;
        sdk::sleepMs(900);
        sdk::algo::RobotState s;
        s.x = 0.3;
        s.timestamp = clock_.now();
        P().call(name::odometry, s);
    });
    configure("site");
    // Taken out before the checks, so later engine calls do not run it.
    Glimpse::Simulation::setFaultScript(nullptr);
    // Published under the name of the last request (here the placing map switch).
    auto const published = statesNamed("place");
    // 900 ms at one pose per 100 ms would give about nine; four leaves room for a slow machine.
    ASSERT_GE(published.size(), 4u) << "the bridge publishes every 100 ms through the rebuild";
    for (auto const& p : published) {
        EXPECT_EQ(p.error, 0);
        EXPECT_EQ(p.result.weight, 1.0);
        EXPECT_EQ(p.result.source_type, YQ_SOURCE_VISION);
    }
    // The bridge is a thread of its own: each of its publications is made inside a report boundary,
    // so a client callback it causes runs after the localizers' locks are released.
    int bridged = 0;
    for (auto const& p : published) {
        // Anything published on the test's thread came from configure() itself and not from the
        // bridge.
        if (p.thread == std::this_thread::get_id()) continue;
        ++bridged;
        EXPECT_TRUE(p.in_boundary);
    }
    EXPECT_GE(bridged, 4);
    auto const& last = published.back();
    EXPECT_NEAR(last.result.state.x, 2.0, 1e-6);
    // The robot faced 90 degrees, so 0.3 m forward in odometry is 0.3 m along the map's y axis:
    // 1.0 + 0.3 = 1.3, with x unchanged. The rebuilt engine must end at the same pose, as checked
    // further down.
    EXPECT_NEAR(last.result.state.y, 1.3, 1e-6);
    EXPECT_NEAR(last.result.state.theta, M_PI / 2, 1e-6);
    EXPECT_TRUE(T().poseValid());
    EXPECT_TRUE(P().logged("Hot update finish"));
    EXPECT_NEAR(T().engine()->getCarPose().toSE2().y, 1.3, 1e-6);
}

TEST_F(TopcamLocalizer, FailedHotUpdateEndsItsBridgeAndKeepsTheEngine) {
    configure("site");
    odometry(0.0, 0.0, 0.0);
    placeAt(2.0, 1.0, 0.0);
    auto const engine = T().engine();
    root_.remove("vismap/site/detail_conf.json");
    P().clear();
    configure("site");  // same map, localized: a hot update, whose rebuild fails
    EXPECT_TRUE(P().logged("{topcam_localizer:775}"));
    EXPECT_FALSE(P().logged("Hot update finish"));
    EXPECT_EQ(T().engine(), engine);
    EXPECT_FALSE(T().busy());
    // Counted once configure() has returned. The 2 s that follow are twenty bridge periods, so a
    // bridge still running would certainly raise the number.
    size_t const bridged = statesNamed("place").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // 2 s of SDK time
    EXPECT_EQ(statesNamed("place").size(), bridged) << "the bridge ended with the failed update";
    EXPECT_TRUE(T().poseValid());
}

TEST_F(TopcamLocalizer, SilentImagesGiveSevenSilentOdometryGivesEight) {
    configure("site");
    placeAt(0.0, 0.0, 0.0);
    switchOn();
    T().Process();  // the first cycle only opens the camera
    clock_.hold(true);
    image(grey(100));
    odometry(0.0, 0.0, 0.0);
    T().Process();
    // The image is now 1001 ms old while the odometry is renewed, which gives code 7.
    clock_.clock->advance(1001);
    odometry(0.0, 0.0, 0.0);
    T().Process();
    // Now the odometry is 3001 ms old and the image 4002 ms. Both are stale and the answer is 8,
    // so silent odometry takes precedence over silent images.
    clock_.clock->advance(3001);
    T().Process();
    // With both inputs fresh again the next cycle returns to 0; neither state needs a new
    // relocalization.
    image(grey(100));
    odometry(0.0, 0.0, 0.0);
    T().Process();
    clock_.hold(false);
    auto const poses = statesNamed("");
    ASSERT_EQ(poses.size(), 4u);
    EXPECT_EQ(poses[0].error, 0);
    EXPECT_EQ(poses[1].error, 7);
    EXPECT_EQ(poses[2].error, 8);
    EXPECT_EQ(poses[3].error, 0);
}

TEST_F(TopcamLocalizer, SlipStatusGivesTwoAndWeightQueriesAreAnsweredUnlocalized) {
    configure("site");
    switchOn();
    image(grey(100));
    odometry(0.0, 0.0, 0.0);
    // Asked before any relocalization, so the reply carries code 6 and the queried pose itself
    // with weight 1. cycle() runs Process() twice, and the single answer shows that a query is
    // consumed when it is answered.
    P().call(name::query_pose_weight, std::string("q"), sdk::algo::orientedpoint<double, double>(1.0, 2.0, 0.3));
    cycle();
    auto const answers = statesNamed("POSE_WEIGHT_GET");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error, 6);
    EXPECT_EQ(answers[0].result.weight, 1.0);
    EXPECT_NEAR(answers[0].result.state.y, 2.0, 1e-12);
    EXPECT_TRUE(statesNamed("").empty()) << "no pose before a relocalization";
    // The slip code needs a valid pose: without one no periodic pose is published at all, as just
    // checked.
    placeAt(0.0, 0.0, 0.0);
    Glimpse::Simulation::setStatusWords({"Slip"});
    clock_.hold(true);
    image(grey(100));
    odometry(0.0, 0.0, 0.0);
    T().Process();
    clock_.hold(false);
    ASSERT_EQ(statesNamed("").size(), 1u);
    EXPECT_EQ(statesNamed("").back().error, 2);
    EXPECT_TRUE(P().logged("pub slip exception!!!"));
}

TEST_F(TopcamLocalizer, ExposureFollowsTheAdjusterOutsideZonesAndTheZoneInside) {
    root_.write("vismap/glimpse.json", R"({"cam_ctrl": [{"exposure": 1, "gain": 7,
        "zone": [[-1, -1], [1, -1], [1, 1], [-1, 1]]}], "only_set_expo": true})");
    image(grey(50));
    EXPECT_TRUE(client_->cameras().empty()) << "no adjuster before the first configuration";
    configure("site");
    EXPECT_EQ(T().exposureGain(), std::make_pair(10, 80));
    image(grey(50), kCamera + 1);
    EXPECT_TRUE(client_->cameras().empty()) << "another camera's image";
    image(grey(100));
    EXPECT_TRUE(client_->cameras().empty()) << "an unchanged answer sends nothing";
    // The starting pair is (10, 80). The dark image raises the gain by 5 / 0.99, about 5.05, so 85
    // is sent while the exposure stays at 10.
    image(grey(50));
    ASSERT_EQ(client_->cameras().size(), 1u);
    // Copied as a value because cameras() returns a temporary list that is gone after this
    // statement.
    CameraRequest const first = client_->cameras()[0];
    EXPECT_EQ(first.sensor, static_cast<uint32_t>(kCamera));
    EXPECT_EQ(first.type, 1);
    // A change of settings travels with open 0; the worker test below shows 1 for opening the
    // camera and 2 for closing it.
    EXPECT_EQ(first.open, 0);
    EXPECT_EQ(first.exposure, 10);
    EXPECT_EQ(first.gain, 85);

    // Inside the zone every image sends the zone's setting.
    placeAt(0.0, 0.0, 0.0);
    switchOn();
    // The zone is looked up in the publication cycle, not when the pose is set, so manual control
    // starts only after a cycle past the camera-opening one.
    cycle();
    EXPECT_TRUE(T().manualCam());
    client_->clear();
    image(grey(100));
    image(grey(100));
    ASSERT_EQ(client_->cameras().size(), 2u);
    for (auto const& c : client_->cameras()) EXPECT_EQ(std::make_pair(c.exposure, c.gain), std::make_pair(1, 7));

    // Outside again, the exposure 1 is first replaced by (10, 50), then adjusted.
    placeAt(5.0, 5.0, 0.0);
    T().Process();
    EXPECT_FALSE(T().manualCam());
    client_->clear();
    image(grey(50));
    ASSERT_EQ(client_->cameras().size(), 1u);
    EXPECT_EQ(client_->cameras()[0].exposure, 10);
    EXPECT_EQ(client_->cameras()[0].gain, 55);  // 50 + 5 / 0.99
}

TEST_F(TopcamLocalizer, HighExposureModeStartsAtSixtyFiveEighty) {
    configure("site", false, true);
    EXPECT_EQ(T().exposureGain(), std::make_pair(65, 80));
    EXPECT_TRUE(P().logged("high expo mode set"));
    image(grey(200));
    ASSERT_EQ(client_->cameras().size(), 1u);
    // For an image that is too bright the exposure drops from 65 to 45 while the gain rises from
    // 80 to 94: in this mode the two move against each other in one step.
    EXPECT_EQ(std::make_pair(client_->cameras()[0].exposure, client_->cameras()[0].gain), std::make_pair(45, 94));
}

TEST_F(TopcamLocalizer, FloorCodeTasks) {
    struct Step {
        int command;
        char const* id;
        bool notified;
    };
    // The order matters, since each step acts on the task the previous ones left open. T1 survives
    // the foreign cancel and the unrelated command, which is why the cancel in the fourth step
    // still finds it.
    Step const steps[] = {
        {2201, "T1", true},   // begin
        {99, "other", false},  // a foreign cancel does nothing
        {7, "T1", false},      // other commands change nothing
        {99, "T1", true},      // cancel of the open task ends it
        {2201, "T2", true},
        {2202, "T2", true},
    };
    for (Step const& s : steps) {
        SCOPED_TRACE(std::to_string(s.command) + " " + s.id);
        client_->clear();
        P().clear();
        P().call(name::task, int(s.command), int(0), std::string(s.id), std::string());
        auto const tasks = client_->tasks();
        EXPECT_EQ(tasks.size(), s.notified ? 1u : 0u);
        if (!tasks.empty()) {
            EXPECT_EQ(tasks[0].first, s.command);
            EXPECT_EQ(tasks[0].second, s.id);
        }
        EXPECT_TRUE(P().logged("recv task"));
        // The "task end" line is logged for every step except the ignored foreign cancel, so it
        // marks the end of the handling and not the end of a task.
        EXPECT_EQ(P().logged("task end"), !(s.command == 99 && !s.notified));
    }
}

TEST_F(TopcamLocalizer, DrawnTagInAZoneSnapsThePoseToTheTarget) {
    root_.write("vismap/glimpse.json", R"({"cam_ctrl": [{"exposure": 30, "gain": 60, "bias": [0.0, 0.01],
        "target": [3.0, 7.0, 0.0], "zone": [[-10, -10], [10, -10], [10, 10], [-10, 10]]}],
        "qr_calib": [0.001, 0.002]})");
    configure("site");
    switchOn();
    odometry(0.0, 0.0, 0.0);
    struct Case {
        char const* label;
        double yaw;
        double x, y;  // expected published position from (1, 2)
    };
    // lateral 0.03 + qr_calib 0.002 - bias 0.01: d = 0.022
    Case const cases[] = {
        {"heading 0", 0.0, 3.022, 2.0},
        {"heading +1.571", 1.571, 1.0, 7.022},
        {"heading -1.571", -1.571, 1.0, 6.978},
        {"heading pi", M_PI, 2.978, 2.0},
        {"heading 0.8: no snap", 0.8, 1.0, 2.0},
    };
    P().call(name::task, int(2201), int(0), std::string("QR"), std::string());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        placeAt(1.0, 2.0, c.yaw);
        image(tagImage(0.03));
        // Cleared after placing, so the last pose checked below was published by this case's
        // cycle.
        P().clear();
        client_->clear();
        cycle();
        auto const poses = statesNamed("");
        ASSERT_FALSE(poses.empty());
        EXPECT_NEAR(poses.back().result.state.x, c.x, 0.002);
        EXPECT_NEAR(poses.back().result.state.y, c.y, 0.002);
        ASSERT_FALSE(client_->results().empty()) << "a task is open: the code is reported";
        EXPECT_NEAR(client_->results().back().x, 0.021, 0.002);
        // The reported code offset includes the calibration but not the zone's bias: 0.03 + 0.002
        // = 0.032, where the pose correction uses 0.022.
        EXPECT_NEAR(client_->results().back().y, 0.032, 0.002);
    }
    // After the task ends inside the zone the pose is no longer corrected.
    P().call(name::task, int(2202), int(0), std::string("QR"), std::string());
    placeAt(1.0, 2.0, 0.0);
    P().clear();
    client_->clear();
    cycle();
    EXPECT_NEAR(statesNamed("").back().result.state.x, 1.0, 1e-6);
    EXPECT_TRUE(client_->results().empty());
    // An off-centre code is reported (task open) but moves nothing.
    P().call(name::task, int(2201), int(0), std::string("QR2"), std::string());
    placeAt(20.0, 20.0, 0.0);
    cycle();  // leaving every zone re-arms the correction
    placeAt(1.0, 2.0, 0.0);
    // 0.15 m off centre gives d = 0.15 + 0.002 - 0.01 = 0.142, too far for a correction, so x
    // stays at 1.0 while the client still gets its report.
    image(tagImage(0.15));
    P().clear();
    client_->clear();
    cycle();
    EXPECT_NEAR(statesNamed("").back().result.state.x, 1.0, 1e-6);
    EXPECT_EQ(client_->results().size(), 1u);
}

TEST_F(TopcamLocalizer, MissingDetectorFolderIsReportedOnceNotEveryCycle) {
    root_.write("vismap/glimpse.json", R"({"cam_ctrl": [{"target": [3.0, 7.0, 0.0],
        "zone": [[-10, -10], [10, -10], [10, 10], [-10, 10]]}]})");
    root_.remove("vismap/detector_param");
    configure("site");
    switchOn();
    placeAt(1.0, 2.0, 0.0);
    image(tagImage(0.03));
    // The first call runs two cycles, so six cycles pass with a single message. The missing
    // detector does not stop publication: the five cycles after the opening one each send a pose.
    for (int i = 0; i < 5; ++i) cycle();
    EXPECT_EQ(P().countLogged("no floor-code detector"), 1u);
    EXPECT_EQ(statesNamed("").size(), 5u);
}

TEST_F(TopcamLocalizer, WorkersOpenTheCameraAtEveryStart) {
    configure("site");
    switchOn();
    // The second round checks that Stop() leaves the localizer able to start again and to send a
    // new opening request, not just the one from its first start.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        client_->clear();
        T().Start();
        ASSERT_TRUE(testkit::waitUntil([this] {
            for (auto const& c : client_->cameras()) {
                if (c.open == 1) return true;
            }
            return false;
        }));
        // The opening request has to be the first thing the client gets after a start, with the
        // starting settings attached.
        CameraRequest const open = client_->cameras().front();
        EXPECT_EQ(open.open, 1);
        EXPECT_TRUE(open.settings);
        EXPECT_EQ(std::make_pair(open.exposure, open.gain), std::make_pair(10, 80));
        T().Stop();
        ASSERT_FALSE(client_->cameras().empty());
        // Read after Stop() has returned: by then the closing request must have arrived, as the
        // last one and without settings.
        EXPECT_EQ(client_->cameras().back().open, 2);
        EXPECT_FALSE(client_->cameras().back().settings);
    }
}

TEST_F(TopcamLocalizer, StopReturnsWhileSwitchedOnAndARelocalizationWaits) {
    configure("site");
    switchOn();
    clock_.hold(true);  // the relocalization worker sits in its 5 s pause
    T().Start();
    // Real time, as SDK time stands still here; it lets the workers start and reach their waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto const before = std::chrono::steady_clock::now();
    T().Stop();
    // Measured on the real clock. Since the held SDK clock can never end the pause, Stop() returns
    // in time only if it interrupts the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    clock_.hold(false);
}

}  // namespace
