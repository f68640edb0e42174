// The driver module on the in-process bus: its ten bus names, configuration and worker, against the
// controller simulator on 127.0.0.1 (the worker listens on a free port instead of 8001).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "algo/foundation/laser_item.h"
#include "driver_recorder.h"
#include "kit/controller_sim.h"
#include "kit/log_recorder.h"
#include "kit/test_paths.h"
#include "link_fakes.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/LocationStatus.h"
#include "yqCommon/YqImuData.h"
#include "yqCommon/stTask.h"
#include "yqCommon/time_utils.h"
#include "yqDriver/ImpYqDriver.h"

namespace {

using testkit::Bytes;

class DriverModule : public ::testing::Test {
protected:
    void SetUp() override {
        drivertest::clearRecorded();
        configure("[Driver]\nportName=127.0.0.1\nportCode=" + std::to_string(sim_.port()) + "\nodomType=0\n");
    }
    void TearDown() override { common::ConfigReader::instance().clearConfFiles(); }
    void configure(std::string const& ini) {
        ASSERT_TRUE(testkit::writeFile(dir_.file("config_user.ini"), ini));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
    }
    std::unique_ptr<ImpYqDriver> make(int capacityMs = 500) {
        driver::DriverThreadOptions options;
        options.listenPort = QStringLiteral("0");
        options.sources = drivertest::fakeSources(can_, nullptr, 0.5f, capacityMs);
        return std::make_unique<ImpYqDriver>(QStringLiteral("Driver"), options);
    }
    std::vector<std::string> errorTexts() {
        std::vector<std::string> out;
        for (auto const& f : sim_.framesOf(0x22, 0x19))
            out.emplace_back(reinterpret_cast<char const*>(f.bytes.data() + 4));
        return out;
    }
    testkit::TempDir dir_;
    testkit::ControllerSim sim_;
    std::shared_ptr<drivertest::CanRecord> can_ = std::make_shared<drivertest::CanRecord>();
};

TEST_F(DriverModule, ExceptionsBecomeModuleErrorTexts) {
    auto module = make();
    ASSERT_EQ(module->initialize(), 0);
    ASSERT_TRUE(module->link());
    struct Case {
        char const* label;
        int code, level;
        char const* text;  // nullptr: nothing sent
    };
    Case const cases[] = {
        {"localization exception", 4, 2, "3"},
        {"4 level 0", 4, 0, nullptr},
        {"4 level 1", 4, 1, nullptr},
        {"16 raised", 16, 1, "1"},
        {"16 cleared", 16, 0, "0"},
        {"16 level 2", 16, 2, nullptr},
        {"odometry overdue", 310, 1, "2"},
        {"odometry back", 310, 0, "0"},
        {"311", 311, 1, nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        sim_.clear();
        module->OnException(c.code, c.level);
        module->OnException(16, 1);  // a marker behind it
        std::vector<std::string> expected;
        if (c.text != nullptr) expected.emplace_back(c.text);
        expected.emplace_back("1");
        // The marker may equal the case's own text: wait for the count, then for stragglers.
        ASSERT_TRUE(testkit::waitUntil([&] { return errorTexts().size() >= expected.size(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(errorTexts(), expected);
    }
    module->uninitialize();
}

TEST_F(DriverModule, DataPoolGivesMappingResultsAndProgress) {
    auto module = make();
    module->initialize();
    struct Case {
        char const* label;
        char const* key;
        char const* value;
        Bytes frame;  // empty: nothing sent
    };
    Case const cases[] = {
        {"mapping ok", "mapping", "1", testkit::controllerFrame(0x22, 0x13, {1})},
        {"mapping failed", "mapping", "0", testkit::controllerFrame(0x22, 0x13, {0})},
        {"mapping 2", "mapping", "2", {}},
        {"progress 45", "mapping_progress", "45", testkit::controllerFrame(0x22, 0x1B, {0, 0, 0, 45})},
        {"progress with blanks and tail", "mapping_progress", " 7%",
         testkit::controllerFrame(0x22, 0x1B, {0, 0, 0, 7})},
        {"progress not a number", "mapping_progress", "abc", {}},
        {"progress too large", "mapping_progress", "99999999999", {}},
        {"other key", "brd_version", "1", {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        sim_.clear();
        module->UpdateDataPool(c.key, c.value);
        module->UpdateDataPool("mapping", "1");  // marker
        std::vector<Bytes> expected;
        if (!c.frame.empty()) expected.push_back(c.frame);
        expected.push_back(testkit::controllerFrame(0x22, 0x13, {1}));
        auto results = [&] {
            std::vector<Bytes> got;
            for (auto const& f : sim_.frames()) {
                if (f.bytes[2] == 0x22 && (f.bytes[3] == 0x13 || f.bytes[3] == 0x1B)) got.push_back(f.bytes);
            }
            return got;
        };
        // The marker may equal the case's own frame: wait for the count, then for stragglers.
        ASSERT_TRUE(testkit::waitUntil([&] { return results().size() >= expected.size(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(results(), expected);
    }
    EXPECT_TRUE(drivertest::driverLogged("mapping_progress \"abc\" is not a decimal integer: ignored"));
    module->uninitialize();
}

TEST_F(DriverModule, DriverFamilyTasksReachTheLinkOthersNot) {
    auto module = make();
    module->initialize();
    struct Case {
        int command;
        bool forwarded;
    };
    for (Case const c :
         {Case{199, false}, Case{200, true}, Case{399, true}, Case{400, false}, Case{1597, false}, Case{1598, true}}) {
        SCOPED_TRACE(c.command);
        testkit::clearLogLines();
        stTask task;
        task.command = c.command;
        module->UpdateTask(task);
        stTask marker;
        marker.command = 250;
        module->UpdateTask(marker);
        int const expected = c.forwarded ? 2 : 1;
        ASSERT_TRUE(
            testkit::waitUntil([&] { return drivertest::driverLogLines("device data with 1 entries") >= expected; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(drivertest::driverLogLines("device data with 1 entries"), expected);
    }
    module->uninitialize();
}

TEST_F(DriverModule, PoseIsStoredOnlyWhileLocalizedAndFlagsAreCounted) {
    auto module = make();
    // Before initialize(): no link, so "loc_state" writes nothing, "location_flag" still logs and records.
    module->send_current_state(algo::RobotState({1, 2, 0}, algo::RobotSpeed(), 5));
    EXPECT_FALSE(drivertest::driverLogged("now m_bLocationSuccess"));
    module->update_location_flag(common::LOCATED);
    EXPECT_TRUE(drivertest::driverLogged("update_location_flag: 1"));
    EXPECT_TRUE(module->locationSuccess());
    module->update_location_flag(common::NOT_LOCATED);
    EXPECT_FALSE(module->locationSuccess());

    module->initialize();
    // The test holds the endpoint only while it looks at it: stopping the worker waits for every holder.
    auto link = module->link();
    ASSERT_TRUE(link);
    module->send_current_state(algo::RobotState({1, 2, 0}, algo::RobotSpeed(), 5));
    EXPECT_EQ(link->latestState().x, 0.0) << "not localized: not stored";
    EXPECT_TRUE(drivertest::driverLogged("now m_bLocationSuccess: 0"));
    EXPECT_TRUE(drivertest::driverLogged("Get SendPose: x1 y:2 theta:0"));
    module->update_location_flag(common::LOCATED);
    EXPECT_EQ(link->loc_flag_count_.load(), 1);
    module->send_current_state(algo::RobotState({1, 2, 0}, algo::RobotSpeed(), 5));
    EXPECT_EQ(link->latestState().x, 1.0);
    link.reset();
    module->uninitialize();
}

TEST_F(DriverModule, CalibrationResultWithoutAFloatListSendsNoValues) {
    auto module = make();
    module->initialize();
    module->link()->setPendingCalibration("", "e1");
    // No start task is pending: a result with an empty task id matches nothing and sends nothing.
    module->UpdateTaskResultExtra(1821, 0, "", VosVariant(std::vector<float>{1.0f}));
    module->UpdateTaskResultExtra(1822, 0, "e1", VosVariant(42));
    ASSERT_TRUE(testkit::waitUntil([&] { return !sim_.framesOf(0x22, 0x21).empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(sim_.framesOf(0x22, 0x21).size(), 1u);
    EXPECT_EQ(sim_.framesOf(0x22, 0x21)[0].bytes, testkit::controllerFrame(0x22, 0x21, {0, 1, 0, 0, 0, 0, 0}));
    module->UpdateOdomWarn(false);
    EXPECT_TRUE(module->odomWarn());
    YqImuData imu;
    imu.b2 = 1.0f;
    imu.t1 = 9;
    module->UpdateIMU(imu);
    ASSERT_TRUE(testkit::waitUntil([&] { return !sim_.framesOf(0x22, 0x1E).empty(); }));
    Bytes const f = sim_.framesOf(0x22, 0x1E)[0].bytes;
    EXPECT_EQ(Bytes(f.begin() + 12, f.begin() + 16), (Bytes{0x3F, 0x80, 0, 0}));
    EXPECT_EQ(f[43], 9);
    module->uninitialize();
}

TEST_F(DriverModule, WorkerSendsPoseEvery50MsAndCanEvery100Ms) {
    auto module = make();
    module->initialize();
    module->update_location_flag(common::LOCATED);
    module->send_current_state(algo::RobotState({3.0, 0, 0}, algo::RobotSpeed(), common::get_cur_ts()));
    ASSERT_TRUE(testkit::waitUntil([&] { return sim_.framesOf(0x17, 0x01).size() >= 20; }));
    // Nineteen periods between the first and the twentieth pose as the controller received them: every
    // 50 ms, not faster. The bound leaves a fifth for Qt's coarse timer and a receiver that was late for
    // the first pose on a loaded machine; sending twice as fast would give 475 ms.
    auto const frames = sim_.framesOf(0x17, 0x01);
    EXPECT_GE(frames[19].received_ms - frames[0].received_ms, 19u * 40u);
    testkit::ControllerPose pose;
    ASSERT_TRUE(testkit::decodePoseMessage(sim_.framesOf(0x17, 0x01).back().bytes, pose));
    EXPECT_EQ(pose.x, 3000);
    ASSERT_TRUE(testkit::waitUntil([&] { return can_->count(998) >= 3; }));
    EXPECT_GE(can_->count(997), 3);
    module->uninitialize();
    EXPECT_FALSE(module->link());
}

TEST_F(DriverModule, SecondInitializeReplacesTheWorkerAndNoDriverSectionStartsNone) {
    auto module = make();
    module->initialize();
    auto first = module->link();
    ASSERT_TRUE(first);
    EXPECT_NE(first->localPort(), 0);
    std::weak_ptr<driver::DeviceMaster> const gone = first;
    first.reset();
    module->initialize();
    EXPECT_TRUE(gone.expired()) << "the first worker's endpoint went with it";
    EXPECT_TRUE(module->link());
    module->uninitialize();

    configure("[Other]\na=1\n");
    auto none = make();
    EXPECT_EQ(none->initialize(), 0);
    EXPECT_FALSE(none->link());
    none->OnException(4, 2);
    none->update_location_flag(common::LOCATED);
    none->uninitialize();
}

TEST_F(DriverModule, UnloadingUnderTrafficNeitherHangsNorCrashes) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto module = make(20);
        module->initialize();
        int const port = module->link() ? module->link()->localPort() : 0;
        ASSERT_NE(port, 0);
        std::atomic<bool> stop{false};
        std::vector<std::thread> callers;
        callers.emplace_back([&] {
            while (!stop) module->send_current_state(algo::RobotState({1, 1, 0}, algo::RobotSpeed(), 5));
        });
        callers.emplace_back([&] {
            while (!stop) {
                module->OnException(4, 2);
                module->update_location_flag(common::LOCATED);
                module->UpdateDataPool("mapping_progress", "5");
                stTask task;
                task.command = 201;
                module->UpdateTask(task);
            }
        });
        callers.emplace_back([&] {
            testkit::ControllerSim peer;
            while (!stop) {
                sim_.send(port, testkit::odomTriple(100, 0, 10));
                sim_.send(port, testkit::controllerFrame(0x22, 0x10, {1}));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        module->uninitialize();
        EXPECT_FALSE(module->link());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop = true;
        for (auto& t : callers) t.join();
        module.reset();
    }
}

}  // namespace

namespace {

// A matcher that answers every scan with its prediction.
struct EchoMatcher : driver::LaserOdomMatcher {
    algo::orientedpoint<double, double> pose;
    bool scanVariaty(std::vector<algo::point<double>> const&, double&, double) override { return true; }
    void setLaserFrame(std::vector<algo::point<double>> const&, algo::orientedpoint<double, double> const& p, bool,
                       std::string) override {
        pose = p;
    }
    void init(std::vector<algo::point<double>> const&, algo::orientedpoint<double, double> const& p,
              algo::orientedpoint<double, double> const&, std::string const&) override {
        pose = p;
    }
    algo::orientedpoint<double, double> currentPose() const override { return pose; }
};

// A 1081-point scan over 270 degrees of a 10 m x 6 m room (walls at x = -4 and 6, y = -3 and 3), seen
// from (x, 0) heading along x.
std::shared_ptr<algo::LaserItem> roomScan(double x, std::uint64_t stamp) {
    auto scan = std::make_shared<algo::LaserItem>();
    scan->timestamp = stamp;
    scan->location = 1;
    for (int i = 0; i < 1081; ++i) {
        double const a = -0.75 * M_PI + i * (1.5 * M_PI / 1080.0);
        double const c = std::cos(a), s = std::sin(a);
        double r = 1e9;
        if (c > 1e-9) r = std::min(r, (6.0 - x) / c);
        if (c < -1e-9) r = std::min(r, (-4.0 - x) / c);
        if (s > 1e-9) r = std::min(r, 3.0 / s);
        if (s < -1e-9) r = std::min(r, -3.0 / s);
        scan->scan.emplace_back(r * c, r * s);
    }
    return scan;
}

TEST_F(DriverModule, KindSixPublishesTheLaserOdometryOfTheScansByDefault) {
    configure("[Driver]\nportName=127.0.0.1\nportCode=" + std::to_string(sim_.port()) + "\nodomType=6\n");
    auto module = make();
    ASSERT_EQ(module->initialize(), 0);
    // 0.05 m per scan at 10 Hz: no wheels and no IMU, so only the scans tell the motion.
    for (int k = 0; k <= 6; ++k) module->UpdateLaser(roomScan(0.05 * k, 1000 + 100 * k));
    auto const states = drivertest::odometry();
    ASSERT_EQ(states.size(), 7u);
    EXPECT_EQ(states.front().timestamp, 1000u);
    EXPECT_DOUBLE_EQ(states.front().x, 0.0);
    EXPECT_NEAR(states.back().x, 0.30, 0.02);
    EXPECT_NEAR(states.back().y, 0.0, 0.02);
    EXPECT_NEAR(states.back().theta, 0.0, 0.01);
    // 0.5 m/s forward, nothing sideways or turning (within the 0.05 dead band).
    EXPECT_NEAR(states.back().vx, 0.5, 0.1);
    EXPECT_EQ(states.back().w, 0.0);
    auto const fed = drivertest::fed();
    EXPECT_EQ(std::count(fed.begin(), fed.end(), "Odometry"), 7);
    EXPECT_FALSE(drivertest::driverLogged("laser-odom is too large jump"));
    module->uninitialize();
}

TEST_F(DriverModule, KindSixTakesTheMatcherOfItsOptionsAndNoneWithoutOne) {
    configure("[Driver]\nportName=127.0.0.1\nportCode=" + std::to_string(sim_.port()) + "\nodomType=6\n");
    auto scan = std::make_shared<algo::LaserItem>();
    scan->timestamp = 5000;
    scan->scan = {{2.0, 0.0}, {0.0, 3.0}};
    struct Case {
        char const* label;
        bool matcher;
        size_t published;
    } const cases[] = {{"scripted matcher", true, 1}, {"no matcher", false, 0}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        drivertest::clearRecorded();
        driver::DriverThreadOptions options;
        options.listenPort = QStringLiteral("0");
        options.sources = drivertest::fakeSources(can_);
        options.laserOdomMatcher = nullptr;
        if (c.matcher) options.laserOdomMatcher = [] { return std::make_unique<EchoMatcher>(); };
        ImpYqDriver module(QStringLiteral("Driver"), options);
        ASSERT_EQ(module.initialize(), 0);
        module.UpdateLaser(scan);
        ASSERT_EQ(drivertest::odometry().size(), c.published);
        if (c.published > 0) {
            EXPECT_EQ(drivertest::odometry()[0].timestamp, 5000u);
        }
        auto const fed = drivertest::fed();
        EXPECT_EQ(std::count(fed.begin(), fed.end(), "Odometry"), static_cast<long>(c.published));
        module.uninitialize();
    }
}

}  // namespace
