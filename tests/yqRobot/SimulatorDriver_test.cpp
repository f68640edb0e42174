// The simulated chassis devices: the step class on a test clock with its reports on the real bus (a
// recording module takes them), the command-line options, and the module loaded by name.

#include <gtest/gtest.h>

#include <QReadLocker>

#include <cmath>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "robot_test_support.h"
#include "yqCommon/ConfigReader.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"
#include "yqRobot/tools/SimulatorDriver.h"

namespace {

using simulator::SimulatorDriverCore;
using simulator::stSimulatorDriverConf;

// Records the device reports as texts ("battery 99.9989", "task_result 206,0,t1", ...).
class DeviceTap : public framework::ModuleImpl {
public:
    explicit DeviceTap(QString const& name) : framework::ModuleImpl(name) {
        register_interface("lift_status", &DeviceTap::on_lift, this);
        register_interface("battery", &DeviceTap::on_battery, this);
        register_interface("charging", &DeviceTap::on_charging, this);
        register_interface("task_result", &DeviceTap::on_result, this);
        register_interface("send_notice", &DeviceTap::on_notice, this);
        register_interface("lift_rotate_odometry", &DeviceTap::on_rotate, this);
        register_interface("set::data_pool", &DeviceTap::on_pool, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(events_);
        return out;
    }
    std::vector<std::string> take(std::string const& prefix) {
        std::vector<std::string> out;
        for (std::string const& e : take())
            if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
        return out;
    }
    std::vector<double> batteries;
    algo::RobotState last_rotation;

private:
    void add(std::string const& t) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(t);
    }
    void on_lift(int v) { add("lift_status " + std::to_string(v)); }
    void on_battery(double v) {
        batteries.push_back(v);
        add("battery");
    }
    void on_charging(bool v) { add(std::string("charging ") + (v ? "1" : "0")); }
    void on_result(int cmd, int code, std::string const& id) {
        add("task_result " + std::to_string(cmd) + "," + std::to_string(code) + "," + id);
    }
    void on_notice(std::string const& kind, std::string const& body) {
        add("send_notice " + kind + " " + body);
    }
    void on_rotate(algo::RobotState const& s) { last_rotation = s; }
    void on_pool(std::string const& key, std::string const& value) { add("data_pool " + key + " " + value); }
    std::mutex mutex_;
    std::vector<std::string> events_;
};

framework::ModuleImpl* createDeviceTap(QString const& name) { return new DeviceTap(name); }

class SimDriver : public ::testing::Test {
protected:
    void SetUp() override {
        logger = robottest::loadRecorder();
        ASSERT_NE(logger, nullptr);
        framework::MemModuleFactory::instance().registerClass("DeviceTap", &createDeviceTap);
        ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("DeviceTap"), QString()), 0);
        QReadLocker locker(&framework::ModuleImpl::s_rw_lock);
        tap = dynamic_cast<DeviceTap*>(
            framework::ModuleImpl::s_modules.value(QStringLiteral("DeviceTap")).get());
    }
    void TearDown() override { robottest::unloadEverything(); }

    void start(stSimulatorDriverConf const& conf = {}) {
        core.setConf(conf);
        core.setUuid("U1");
        core.reset();
        core.batteryStep();
        tap->take();
        tap->batteries.clear();
    }
    void step(uint64_t advance = 550) {
        now += advance;
        core.batteryStep();
    }
    void task(int command, std::string id, int sub = stTask::kNoCommand) {
        stTask t;
        t.command = command;
        t.sub_command = sub;
        t.task_id = std::move(id);
        core.setTask(t);
    }
    // Steps until a task result arrives (at most limit steps); returns the elapsed ms and the result.
    std::pair<uint64_t, std::vector<std::string>> untilResult(int limit = 20) {
        uint64_t const begin = now;
        for (int i = 0; i < limit; ++i) {
            step();
            std::vector<std::string> r = tap->take("task_result");
            if (!r.empty()) return {now - begin, r};
        }
        return {now - begin, {}};
    }

    uint64_t now = 1'700'000'000'000ULL;
    SimulatorDriverCore core{[this] { return now; }};
    robottest::Recorder* logger = nullptr;
    DeviceTap* tap = nullptr;
};

TEST_F(SimDriver, FirstStepHasNoElapsedTimeAndFullBatteryClearsCharging) {
    core.setUuid("U1");
    core.reset();
    now += 10'000;  // no earlier step: the first one counts 0
    core.batteryStep();
    EXPECT_EQ(tap->batteries, (std::vector<double>{100.0}));
    EXPECT_EQ(tap->take(),
              (std::vector<std::string>{"lift_status 0", "lift_status 0", "battery", "charging 0"}));
}

TEST_F(SimDriver, BatteryFallsAndChargesUpToTheMaximum) {
    stSimulatorDriverConf conf;
    conf.initial_battery = 50.0;
    start(conf);
    step();
    EXPECT_NEAR(tap->batteries.back(), 50.0 - 0.0011, 1e-12);
    task(201, "c1");
    auto const [elapsed, result] = untilResult();
    EXPECT_GT(elapsed, 1000u);
    EXPECT_LE(elapsed, 1550u);
    EXPECT_EQ(result, (std::vector<std::string>{"task_result 201,0,c1"}));
    EXPECT_TRUE(core.charging());
    EXPECT_TRUE(logger->with("send_notice").empty());
    tap->batteries.clear();
    step(1000);
    EXPECT_NEAR(tap->batteries.back() - core.battery(), 0.0, 1e-12);
    double const before = core.battery();
    step(1000);
    EXPECT_NEAR(core.battery() - before, 0.5, 1e-9);
    tap->take();
    step(200'000);
    EXPECT_EQ(core.battery(), 100.0);
    EXPECT_FALSE(core.charging());
    tap->take();
    step();
    EXPECT_TRUE(tap->take("charging").empty()) << "discharging left the full level";
    // Without discharge the level stays full, and every step says so.
    conf.battery_cost = 0;
    core.setConf(conf);
    task(201, "c2");
    untilResult();
    step(200'000);
    tap->take();
    for (int i = 0; i < 3; ++i) {
        step();
        EXPECT_EQ(tap->take("charging"), (std::vector<std::string>{"charging 0"})) << "every step while full";
    }
}

TEST_F(SimDriver, ChargeEventsSendNoticesWithTheSerialRule) {
    start();
    task(202, "e1");
    step();
    ASSERT_TRUE(tap->take("send_notice").empty()) << "completes only after more than 1000 ms";
    step();
    uint64_t const at = now;
    std::vector<std::string> events = tap->take();
    std::string const serial = "U1-" + std::to_string(at);
    EXPECT_NE(
        std::find(events.begin(), events.end(),
                  "send_notice battery_info {\"battery_serial_number\":\"" + serial + "\",\"charge_num\":1}"),
        events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "task_result 202,0,e1"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "charging 0"), events.end());
    task(256, "s1");
    untilResult();
    EXPECT_EQ(core.chargeCount(), 2);
    EXPECT_TRUE(core.charging());
    EXPECT_FALSE(logger
                     ->with("log Platform 1 send_notice: {\"battery_serial_number\":\"" + serial +
                            "\",\"charge_num\":2}")
                     .empty())
        << "the serial stays fixed after the first event";
}

TEST_F(SimDriver, LiftUpMovesAfterItsDurationAndAnswersOneStepLater) {
    struct Case {
        char const* label;
        int command;
        int expected_result;
    };
    for (Case c : {Case{"lift-up", 206, 206}, Case{"lift-up list", 1513, 206}}) {
        SCOPED_TRACE(c.label);
        start();
        task(c.command, "t1", 50);
        EXPECT_EQ(core.pendingCommand(), 206);
        uint64_t const accepted = now;
        bool moved = false;
        for (int i = 0; i < 10 && !moved; ++i) {
            step();
            for (std::string const& e : tap->take())
                if (e == "lift_status 50") moved = true;
        }
        ASSERT_TRUE(moved);
        EXPECT_GT(now - accepted, 2000u);
        EXPECT_LE(now - accepted, 2550u);
        step();
        std::vector<std::string> const events = tap->take();
        EXPECT_EQ(events.front(), "lift_status 50");
        EXPECT_NE(std::find(events.begin(), events.end(),
                            "task_result " + std::to_string(c.expected_result) + ",0,t1"),
                  events.end());
        step();
        EXPECT_EQ(tap->take("lift_status"), (std::vector<std::string>{"lift_status 50"}));
        EXPECT_EQ(core.pendingCommand(), 0);
        task(207, "d1");
        untilResult();
        EXPECT_EQ(core.liftStatus(), 0);
    }
}

TEST_F(SimDriver, ZeroLiftDurationCompletesAtTheNextStep) {
    stSimulatorDriverConf conf;
    simulator::applySimulatorOptions({"-load_cost=-5"}, conf);
    ASSERT_EQ(conf.load_cost, 0u);
    start(conf);
    task(206, "z1", 7);
    EXPECT_EQ(tap->take("lift_status"), (std::vector<std::string>{"lift_status 0"}))
        << "not in the accepting step";
    step();
    EXPECT_EQ(core.liftStatus(), 7);
    step();
    EXPECT_EQ(tap->take("task_result"), (std::vector<std::string>{"task_result 206,0,z1"}));
}

TEST_F(SimDriver, RotateResetHasNoResultAndReplacedTasksAreLogged) {
    start();
    task(241, "r1");
    task(221, "r2");
    EXPECT_EQ(logger->with("log Platform 2 SimulatorDriver: pending task r1 (241) replaced").size(), 1u);
    for (int i = 0; i < 8; ++i) step();
    EXPECT_TRUE(tap->take("task_result").empty());
    EXPECT_EQ(core.pendingCommand(), 0);
    EXPECT_EQ(logger->with("log Platform 0 rotate reset finish: 0 0").size(), 1u);
    task(241, "r3");
    EXPECT_EQ(untilResult().second, (std::vector<std::string>{"task_result 241,0,r3"}));
    task(1250, "m1");
    for (int i = 0; i < 20; ++i) step();
    EXPECT_EQ(core.pendingCommand(), 1250) << "the MQTT family stays pending";
    task(300, "x");
    EXPECT_EQ(core.pendingCommand(), 1250) << "other commands are ignored";
}

TEST_F(SimDriver, RotationTurnsWithTheReceivedSpeedAndWraps) {
    start();
    core.rotationStep();
    core.updateRotateSpeed(algo::RobotSpeed(0, 0, 0.5));
    now += 50;
    core.rotationStep();
    EXPECT_NEAR(core.angle(), 0.025, 1e-12);
    EXPECT_EQ(tap->take("data_pool").back(), "data_pool lift_rotate 0.025 0") << "speed of the previous step";
    now += 50;
    core.rotationStep();
    EXPECT_EQ(tap->take("data_pool").back(), "data_pool lift_rotate 0.05 0.5");
    EXPECT_EQ(tap->last_rotation.timestamp, now);
    for (int i = 0; i < 124; ++i) {
        now += 50;
        core.rotationStep();
    }
    EXPECT_NEAR(core.angle(), 3.15 - 2 * M_PI, 1e-9) << "wrapped from pi to -pi";
}

TEST_F(SimDriver, OptionsConvertAndBadValuesAreLogged) {
    struct Case {
        char const* label;
        QStringList args;
        double cost;
        uint32_t load;
        uint32_t unload;
        double initial;
    };
    std::vector<Case> const cases = {
        {"battery cost", {"/bin/yqRobot", "-battery_cost=3.6"}, 1e-6, 2000, 2000, 100},
        {"later wins", {"-load_cost=10", "-load_cost=300.9"}, 2e-6, 300, 2000, 100},
        {"text", {"-unload_cost=abc", "-initial_battery=x"}, 2e-6, 2000, 2000, 100},
        {"huge", {"-load_cost=1e30", "-initial_battery=1e999"}, 2e-6, 4294967295u, 2000, 100},
        {"initial", {"-initial_battery=42"}, 2e-6, 2000, 2000, 42},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        stSimulatorDriverConf conf;
        simulator::applySimulatorOptions(c.args, conf);
        EXPECT_NEAR(conf.battery_cost, c.cost, 1e-18);
        EXPECT_EQ(conf.load_cost, c.load);
        EXPECT_EQ(conf.unload_cost, c.unload);
        EXPECT_EQ(conf.initial_battery, c.initial);
        EXPECT_EQ(conf.liftup_cmds, (std::vector<int32_t>{1513}));
    }
    EXPECT_FALSE(
        logger->with("log Platform 2 SimulatorDriver: option -unload_cost=abc is no number").empty());
}

TEST_F(SimDriver, PeriodicNoticeAndModuleOnTheBus) {
    start();
    core.noticeStep();
    EXPECT_EQ(
        tap->take("send_notice"),
        (std::vector<std::string>{
            "send_notice battery_info {\"battery_serial_number\":\"Simulator_test_U1\",\"charge_num\":242,"
            "\"temperature\":26}"}));
    ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("SimulatorDriver"), QString()), 0);
    ASSERT_EQ(framework::ModuleLoader::initialize(QStringLiteral("SimulatorDriver")), 0);
    EXPECT_EQ(tap->take("lift_status"), (std::vector<std::string>{"lift_status 0"}));
    stTask t;
    t.command = 206;
    t.sub_command = 3;
    t.task_id = "bus1";
    framework::ModuleImpl::call(YQ_SENDER, "task", t);
    EXPECT_FALSE(tap->take("battery").empty()) << "a step runs for the accepted task";
    framework::ModuleLoader::uninitialize(QStringLiteral("SimulatorDriver"));
}

}  // namespace
