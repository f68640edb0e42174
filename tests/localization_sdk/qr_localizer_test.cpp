// The floor-code localizer on its own registry with the real floor-code filter. Cycles are run by the
// test (the worker's timers follow a clock that never moves), the localizer reads a stepped SDK clock.
#include "algorithm/qr_localizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "eventloop/Clock.h"
#include "localization_sdk/localizer_probe.h"

namespace {

using localizer::qr_localizer;
namespace name = localizer::name;
using CodeTable = std::unordered_map<std::string, sdk::algo::orientedpoint<double, double>>;

// Both stepped clocks begin at this non-zero time in milliseconds, so the tests reason only in
// offsets from it.
constexpr uint64_t kT0 = 7'000'000;

// Each test feeds input through the probe's named calls, runs a cycle by hand, then reads what the
// probe recorded. Handlers and the cycle both run on the test's own thread, except in the race
// test, so results do not depend on worker timing.
class FloorCode : public ::testing::Test {
protected:
    void SetUp() override {
        frozen_ = std::make_shared<eventloop::SteppedClock>(kT0);
        clock_ = std::make_shared<eventloop::SteppedClock>(kT0);
    }
    void TearDown() override {
        // Stopping comes first, while a stepped clock is still current. Some tests have already
        // stopped the localizer themselves, so Stop has to accept a repeated call.
        Q()->Stop();
        eventloop::setCurrentClock(nullptr);
    }
    // Starts the localizer with its worker on the frozen clock (one immediate, silent cycle), then
    // hands the SDK time to the stepped clock.
    void start() {
        eventloop::setCurrentClock(frozen_);
        Q()->Start();
        // Waits for the worker to settle on the frozen clock before the switch below. Switching
        // earlier could let its first cycle run on the stepped clock and mix with the cycles a
        // test counts.
        ASSERT_TRUE(frozen_->settle());
        eventloop::setCurrentClock(clock_);
    }
    void codes(CodeTable const& table) {
        std::vector<std::any> items{table};
        Q().probe.call(name::map_info, items);
    }
    void on(bool value) { Q().probe.call(name::control_fusion_mode, YQ_SOURCE_FLOOR_CODE, bool(value)); }
    void task(std::string const& id) {
        Q().probe.call(name::fusion_relocate, YQ_SOURCE_FLOOR_CODE, std::string(id),
                     std::vector<sdk::algo::RobotPoseWithCov>{});
    }
    // x and y are absolute positions, not increments: calls with 0.5 and then 2.6 mean 2.1 m of
    // travel. The stamp comes from the stepped clock, so advance the clock before calling this.
    void odometry(double x, double y = 0.0) {
        sdk::algo::RobotState s;
        s.x = x;
        s.y = y;
        s.timestamp = clock_->nowMs();
        Q().probe.call(name::odometry, s);
    }
    // The robot centre seen 1 cm off the code's centre.
    void detect(std::string const& code) {
        sdk::algo::QRDetectorResult d;
        d.qr_info = code;
        d.timestamp = clock_->nowMs();
        d.pose.x = 0.01;
        Q().probe.call(name::qr_detect, d);
    }
    // Runs one cycle and returns the newest recorded state; earlier states stay recorded until the
    // probe is cleared. A cycle that reports nothing fails the test, and the default result avoids
    // calling back() on an empty vector.
    probe::Result cycle() {
        Q()->process();
        auto const states = Q().probe.locStates();
        EXPECT_FALSE(states.empty());
        return states.empty() ? probe::Result{} : states.back();
    }

    std::shared_ptr<eventloop::SteppedClock> frozen_;
    std::shared_ptr<eventloop::SteppedClock> clock_;
    // Use -> on the result to reach the localizer and .probe to reach the recorder. Call it afresh
    // after renew(), because a kept reference would point to the destroyed host.
    probe::Hosted<qr_localizer>& Q() { return *hosted_; }
    // A new localizer on a new registry (the old one is stopped first).
    void renew() {
        hosted_->object->Stop();
        hosted_ = std::make_unique<probe::Hosted<qr_localizer>>();
    }

    // Declared after the clocks, so it is destroyed before the fixture releases them.
    std::unique_ptr<probe::Hosted<qr_localizer>> hosted_ = std::make_unique<probe::Hosted<qr_localizer>>();
};

TEST_F(FloorCode, SearchCodesFollowTimeStatusAndLocation) {
    struct Case {
        char const* label;
        uint64_t after_ms;
        double drive_m;  // odometry travel without a code before the cycle
        bool code_seen;
        YqLocalizationError want;
    };
    // The rows pin the limits from both sides: a search of exactly 20000 ms is still running and
    // 20001 ms has failed. Travel of 2.5 m fails the search without waiting for the time limit. A
    // code seen in the deciding cycle wins over either failure.
    Case const cases[] = {
        {"just taken", 0, 0, false, YQ_ERROR_NOT_LOCALIZED},
        {"20000 ms after the task", 20000, 0, false, YQ_ERROR_NOT_LOCALIZED},
        {"20001 ms after the task", 20001, 0, false, YQ_ERROR_RELOCATION_FAILED},
        {"located at 20001 ms", 20001, 0, true, YQ_ERROR_NONE},
        {"status 3 before any location", 100, 2.5, false, YQ_ERROR_RELOCATION_FAILED},
        {"located in the cycle that drove 2.5 m", 100, 2.5, true, YQ_ERROR_NONE},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        renew();
        clock_->set(kT0);
        start();
        codes({{"A", {1.0, 1.0, 0.0}}});
        on(true);
        odometry(0);
        task("T");
        auto first = cycle();  // takes the task: the filter starts afresh
        EXPECT_EQ(first.name, "T");
        EXPECT_EQ(first.error, YQ_ERROR_NOT_LOCALIZED);
        // Repeats position 0 after the filter's fresh start, so the whole drive_m step falls
        // within the new filter. The clock has not moved since the task, so after_ms is also the
        // task's age.
        odometry(0);
        EXPECT_EQ(cycle().error, YQ_ERROR_NOT_LOCALIZED);
        clock_->advance(c.after_ms);
        odometry(c.drive_m);
        if (c.code_seen) detect("A");
        auto const r = cycle();
        EXPECT_EQ(r.name, "T");
        EXPECT_EQ(r.error, c.want);
        EXPECT_EQ(r.result.source_type, YQ_SOURCE_FLOOR_CODE);
        // Valid and full weight are expected in the failing rows too, so the error field alone
        // tells success from failure.
        EXPECT_TRUE(r.result.valid);
        EXPECT_EQ(r.result.weight, 1.0);
        if (c.code_seen) {
            // The code lies at x = 1.0 and the detection is offset by 0.01, which gives 1.01.
            EXPECT_NEAR(r.result.state.x, 1.01, 1e-6);
        }
    }
}

// The same loss of the code is reported differently once a location was found: 0.5 m keeps
// success, while 2.6 m gives code lost instead of relocation failed.
TEST_F(FloorCode, AfterSuccessTheCodeIsTheFilterStatus) {
    start();
    codes({{"A", {1.0, 1.0, 0.0}}});
    on(true);
    odometry(0);
    task("T");
    cycle();
    clock_->advance(70);
    odometry(0);
    detect("A");
    EXPECT_EQ(cycle().error, YQ_ERROR_NONE);
    EXPECT_EQ(Q().probe.countLogged("qr_loc init success"), 1u);
    clock_->advance(70);
    odometry(0.5);
    EXPECT_EQ(cycle().error, YQ_ERROR_NONE);
    clock_->advance(70);
    odometry(2.6);  // farther than the filter's 2 m without a code
    auto const lost = cycle();
    EXPECT_EQ(lost.error, YQ_ERROR_CODE_LOST);
    EXPECT_EQ(lost.name, "T");
}

// Both tasks arrive before any cycle. One sensor request and one init log show that the first task
// left no trace.
TEST_F(FloorCode, OnlyTheNewerOfTwoTasksRuns) {
    start();
    on(true);
    task("first");
    task("second");
    auto const r = cycle();
    EXPECT_EQ(r.name, "second");
    EXPECT_EQ(Q().probe.sensors().size(), 1u);
    EXPECT_EQ(Q().probe.countLogged("InitProcess begin"), 1u);
}

TEST_F(FloorCode, SwitchedOnWithoutATaskReportsFailureUnderAnEmptyName) {
    start();
    on(true);
    auto const r = cycle();
    EXPECT_EQ(r.name, "");
    EXPECT_EQ(r.error, YQ_ERROR_RELOCATION_FAILED);
    EXPECT_TRUE(Q().probe.logged("[QR]QQrLoclizationThread reloc task over time failed"));
    on(false);
    // Drops the states recorded while on, so the emptiness check sees only the next cycle. That
    // cycle calls process() directly because cycle() treats silence as a failure.
    Q().probe.clear();
    Q()->process();
    EXPECT_TRUE(Q().probe.locStates().empty());  // silent while off
}

TEST_F(FloorCode, DetectionSwitchRequestsOpenAndClose) {
    start();
    on(true);
    task("T");
    cycle();
    on(false);
    auto const sensors = Q().probe.sensors();
    // Has to be fatal, since the loop below indexes both entries.
    ASSERT_EQ(sensors.size(), 2u);
    struct Want {
        char const* label;
        int32_t open;
        char const* log;
    };
    // The request encodes off as 2, not 0, while the log line prints 1 and 0.
    Want const wants[] = {{"on", 1, "[QR]ControlQrDetect:1"}, {"off", 2, "[QR]ControlQrDetect:0"}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(wants[i].label);
        EXPECT_EQ(sensors[i].sensor_id, 1u);
        EXPECT_EQ(sensors[i].type, 1);
        EXPECT_EQ(sensors[i].open, wants[i].open);
        EXPECT_EQ(sensors[i].reserved, 0);
        EXPECT_EQ(sensors[i].params, nullptr);
        EXPECT_TRUE(Q().probe.logged(wants[i].log));
    }
    EXPECT_TRUE(Q().probe.logged("recv close qr loc close camera"));
    for (auto const& l : Q().probe.logs()) EXPECT_EQ(l.category, "QRLOC");
}

TEST_F(FloorCode, SwitchedOffAndOnAgainIsNoLongerLocated) {
    start();
    codes({{"A", {1.0, 1.0, 0.0}}});
    on(true);
    odometry(0);
    task("T");
    cycle();
    clock_->advance(70);
    odometry(0);
    detect("A");
    ASSERT_EQ(cycle().error, YQ_ERROR_NONE);
    // No new task is sent between off and on, yet the name "T" is still expected afterwards.
    on(false);
    on(true);
    clock_->advance(70);
    odometry(0);
    auto const r = cycle();
    EXPECT_EQ(r.name, "T");
    EXPECT_EQ(r.error, YQ_ERROR_NOT_LOCALIZED);  // searching again, not "located" at the reset pose
    // The search is now past 20000 ms whether counted from the task (70 + 70 + 20001 = 20141) or
    // from switching on again (20071).
    clock_->advance(20001);
    odometry(0);
    EXPECT_EQ(cycle().error, YQ_ERROR_RELOCATION_FAILED);
}

TEST_F(FloorCode, DetectionsWhileOffAreDropped) {
    start();
    codes({{"A", {1.0, 1.0, 0.0}}});
    odometry(0);
    detect("A");
    EXPECT_FALSE(Q().probe.logged("recv qr detect"));
    on(true);
    task("T");
    cycle();
    clock_->advance(70);
    odometry(0);
    EXPECT_EQ(cycle().error, YQ_ERROR_NOT_LOCALIZED);  // the early detection never reached the filter
    detect("A");
    // The log is written by the handler itself, as no cycle runs after the detection.
    EXPECT_TRUE(Q().probe.logged("recv qr detect:A pose:0.01 0 0 global:0 0 0"));
}

TEST_F(FloorCode, MapItemsApplyInOrderAndSurviveARestart) {
    start();
    // The pair updates the ratio and the table updates the codes. The bare 5 matches neither: it
    // logs no update and must not stop the table behind it from being applied.
    std::vector<std::any> items{std::pair<double, double>(1.0, 1.0), 5, CodeTable{{"A", {1.0, 1.0, 0.0}}}};
    Q().probe.call(name::map_info, items);
    auto const logs = Q().probe.logs();
    std::vector<std::string> texts;
    for (auto const& l : logs) {
        if (l.text.find("QQrLoclizationThread update") != std::string::npos) texts.push_back(l.text);
    }
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "[QR]QQrLoclizationThread update loc_trans_ratio");
    EXPECT_EQ(texts[1], "[QR]QQrLoclizationThread update qr info");
    // A restarted localizer still knows the code "A" (an unknown code without a type would be refused).
    Q()->Stop();
    start();
    on(true);
    odometry(0);
    task("T");
    cycle();
    clock_->advance(70);
    odometry(0);
    detect("A");
    EXPECT_EQ(cycle().error, YQ_ERROR_NONE);
}

TEST_F(FloorCode, StartHandsTheFilterTheParametersReceivedBefore) {
    struct Case {
        char const* label;
        char const* config;
        YqLocalizationError want;
    };
    // Both rows drive 3.0 m without a code after 70 ms, far below the time limit. That is beyond
    // the default 2 m but within the configured 5 m, so only the parameter decides the outcome.
    Case const cases[] = {
        {"default 2 m loss distance", R"({"map_name":"m"})", YQ_ERROR_RELOCATION_FAILED},
        {"5 m loss distance set before the start", R"({"laser_2d":{"qr_loc_params":{"lose_qr_dist_thres":5.0}}})",
         YQ_ERROR_NOT_LOCALIZED},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        renew();
        CommonConfig config;
        Q().probe.call(name::set_config, config, std::string(c.config));
        // Before the start there is no filter to configure, so the parameters have to be kept
        // until Start creates one.
        EXPECT_TRUE(Q().probe.logged("no floor-code filter"));
        start();
        on(true);
        odometry(0);
        task("T");
        cycle();
        odometry(0);
        cycle();
        clock_->advance(70);
        odometry(3.0);
        EXPECT_EQ(cycle().error, c.want);
    }
}

// Checks no localization result: it passes when 40 starts and stops finish while another thread
// keeps calling the handlers. The feeder begins before the first start, so calls can also meet a
// localizer that is not running.
TEST_F(FloorCode, HandlersRaceStartAndStopSafely) {
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        double x = 0;
        while (!done) {
            odometry(x += 0.001);
            detect("A");
            std::vector<std::any> items{CodeTable{{"A", {1.0, 1.0, 0.0}}}};
            Q().probe.call(name::map_info, items);
        }
    });
    on(true);
    for (int i = 0; i < 40; ++i) {
        start();
        Q()->process();
        Q()->Stop();
    }
    // Must be set before the join, because the feeder loops until it sees the flag.
    done = true;
    feeder.join();
    SUCCEED();
}

}  // namespace
