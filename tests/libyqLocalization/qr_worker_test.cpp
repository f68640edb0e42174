// The floor-code localization worker driven directly with a test clock (ticks instead of its timer):
// pacing, relocation acceptance, time-outs, success and failure reports, the stop button with the map
// switch by code type, exception reports, map intake with regions and the hand-over requests. Bus
// output is read from the recording modules.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>

#include "kit/floor_code_camera.h"
#include "libyqLocalization/QQrLoclizationThread.h"
#include "libyqLocalization/QrLoc.h"
#include "loc_recorder.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/stSwitchMapExtends.h"

namespace qr_worker_test {

namespace {

using Pose = algo::orientedpoint<double, double>;
using Regions = std::unordered_map<std::string, std::vector<algo::Range2D>>;
using Exceptions = std::vector<std::pair<int, int>>;

// Every worker built from testSources reads this one clock, so moving it moves time for all of
// them. It outlives a single test, which is why SetUp puts it back to the same start value.
std::atomic<uint64_t> g_now{1000000};

// With cycleTimer off, a cycle can only run inside a tick() call made by the test, so the number
// of cycles and the time of each are exact.
LocWorkerSources testSources() {
    LocWorkerSources s;
    s.nowMs = [] { return g_now.load(); };
    s.cycleTimer = false;
    s.mapPath = [] { return std::string(); };
    return s;
}

// The same arguments must give the same text, because the tests use it both as the key in the code
// map and as the content of a detection.
std::string code(double x, double y, std::string const& type = "AB") {
    return testkit::floorCodeText(x, y, type, testkit::CodeForm::Text14);
}

// Sets the position only; heading and covariance keep the defaults of the type.
algo::RobotPoseWithCov candidate(double x, double y) {
    algo::RobotPoseWithCov p;
    p.x = x;
    p.y = y;
    return p;
}

algo::Range2D rect(double x0, double x1, double y0, double y1) {
    algo::Range2D r;
    r.xmin = x0;
    r.xmax = x1;
    r.ymin = y0;
    r.ymax = y1;
    return r;
}

tagRobotLocalizationParams params(std::vector<std::string> types) {
    tagRobotLocalizationParams p;
    p.loc_type = std::move(types);
    return p;
}

// Counts the log lines since the last clearRecorded, not the cycles of one worker. Compare two
// readings, and do not clear the records between them.
int cycles() { return loctest::countLogPrefix("QRLOC", "QQrLoclizationThread Process begin"); }

class QrWorker : public ::testing::Test {
protected:
    // The recording modules are shared by all tests, so records left by an earlier test would be
    // counted here.
    void SetUp() override {
        loctest::clearRecorded();
        g_now = 1000000;
    }
    // Runs even when an ASSERT ends the test early, so auto_switch_map set by one test cannot leak
    // into the tests that expect no automatic switch.
    void TearDown() override { common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Base")); }

    // A worker on a map with a "qr" region over x, y in (0, 10) and codes at (1, 2) and (2, 2).
    std::unique_ptr<QQrLoclizationThread> make(std::vector<std::string> types = {"laser", "qr"}) {
        auto w = std::make_unique<QQrLoclizationThread>(testSources());
        w->SetParams(params(std::move(types)));
        // The two regions do not touch, and x = 20 or x = 30 with y = 5 lies in neither. The
        // relocation tests use those points as "outside".
        Regions regions{{"qr", {rect(0, 10, 0, 10)}}, {"rcs", {rect(50, 60, 50, 60)}}};
        QrCodeMap codes{{code(1, 2), Pose(1, 2, 0)}, {code(2, 2), Pose(2, 2, 0)}};
        // The false marks a map switch rather than a hot renewal. The worker is still stopped
        // afterwards and needs an accepted relocation before it takes in odometry or codes.
        w->SetMap({VosVariant(regions), VosVariant(codes)}, false);
        return w;
    }
    // Advances the clock by ms and ticks.
    void tick(QQrLoclizationThread& w, uint64_t ms = 40) {
        // The clock moves before the cycle, so the cycle sees the new time. The default of 40 ms
        // is above the 35 ms spacing, so each default tick runs a cycle; a test that needs an
        // exact elapsed time sets g_now and calls w.tick() itself.
        g_now += ms;
        w.tick();
    }
    // Accepts a named relocation and places the robot on a code of the given text at (1, 2).
    void localize(QQrLoclizationThread& w, std::string const& text = code(1, 2)) {
        // The order matters. The request is only taken up by the next cycle, and intake is dropped
        // while the worker is stopped, so odometry and code must follow the first tick. The second
        // tick processes them. Being named, the request is accepted wherever the qr regions lie.
        w.Reloc({candidate(1, 2)}, "task-7", true);
        tick(w);
        w.SetCanReportPose(true);
        // Odometry and detection carry the same time, so the code at (1, 2) is paired with the
        // odometry origin and the robot starts at the code's map position.
        w.AddOdometry(algo::RobotState(Pose(0, 0, 0), algo::RobotSpeed(), g_now));
        QRDetectorResult d;
        d.source = 1;
        d.timestamp = g_now;
        d.qr_info = text;
        w.AddQr(d);
        tick(w);
    }
};

TEST_F(QrWorker, CyclesAreSpacedByMoreThan35Ms) {
    auto w = make();
    w->tick();  // first cycle
    struct Case {
        std::string label;
        uint64_t after;
        bool runs;
    };
    // The limit is strict: 35 ms is still skipped and 36 ms runs.
    Case const cases[] = {{"20 ms", 20, false}, {"35 ms", 35, false}, {"36 ms", 36, true}, {"40 ms", 40, true}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // A full second guarantees that this tick runs a cycle, so c.after is measured from a
        // known cycle and not from whatever the previous case left.
        g_now += 1000;
        w->tick();
        int const before = cycles();
        g_now += c.after;
        w->tick();
        EXPECT_EQ(cycles() - before, c.runs ? 1 : 0);
    }
    // A tick 20 ms after a skipped one (40 ms after the cycle) runs it.
    g_now += 1000;
    w->tick();
    int const before = cycles();
    // The spacing counts from the last cycle that ran. If a skipped tick restarted it, both ticks
    // would see 20 ms and neither would run.
    tick(*w, 20);
    tick(*w, 20);
    EXPECT_EQ(cycles() - before, 1);
    // The cycle before this one ran on the second 20 ms tick, so the logged duration is exactly
    // 150.
    tick(*w, 150);
    EXPECT_TRUE(loctest::hasLog("QRLOC", "QQrLoclizationThread thread time_dura > 100: 150"));
}

// A single unnamed candidate must lie in a qr region. A name or a second candidate lifts that
// condition, but an empty list is refused even when named.
TEST_F(QrWorker, RelocationAcceptance) {
    struct Case {
        std::string label;
        std::vector<algo::RobotPoseWithCov> poses;
        bool named;
        bool accepted;
    };
    Case const cases[] = {
        {"one candidate in a qr region", {candidate(5, 5)}, false, true},
        {"one candidate outside", {candidate(20, 5)}, false, false},
        {"one candidate outside, named", {candidate(20, 5)}, true, true},
        {"two candidates outside", {candidate(20, 5), candidate(30, 5)}, false, true},
        {"no candidate", {}, true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        loctest::clearRecorded();
        auto w = make();
        w->Reloc(c.poses, "t1", c.named);
        tick(*w);
        // A new worker starts out stopped, so a refused request leaves it stopped and only an
        // accepted one changes the flag.
        EXPECT_EQ(w->isStopped(), !c.accepted);
        EXPECT_EQ(loctest::relocFailed().size(), c.accepted ? 0u : 1u);
        auto const tasks = loctest::tasks();
        EXPECT_EQ(tasks.size(), c.accepted ? 1u : 0u);
        if (c.accepted) {
            EXPECT_EQ(tasks[0].command, 800);
            EXPECT_EQ(tasks[0].sub_command, 1);
        }
    }
}

// Reports repeated every cycle go on the bus each time; their error lines are written on the first
// cycle and then at most every 10 s, so a robot waiting for hours does not fill its log.
TEST_F(QrWorker, RepeatedReportsWriteTheirErrorLineAtMostEveryTenSeconds) {
    struct Case {
        std::string label;
        std::vector<std::string> types;
        std::string task;
        // Zero also selects what the case counts: exception reports when it is 0, failed
        // relocations otherwise.
        uint64_t wait;  // before the repeated reports begin
        std::string line;
    };
    Case const cases[] = {
        {"lost code with floor codes alone", {"qr"}, "t", 0, "QQrLoclizationThread Report LocExc: 3"},
        {"relocation timed out", {"laser", "qr"}, "t", 120001, "QQrLoclizationThread reloc task failed"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        loctest::clearRecorded();
        auto w = make(c.types);
        w->Reloc({candidate(5, 5)}, c.task, false);
        tick(*w);  // accepts the relocation
        g_now += c.wait;
        auto reports = [&c] {
            return c.wait == 0 ? static_cast<int>(loctest::exceptions().size())
                               : static_cast<int>(loctest::relocFailed().size());
        };
        // Ends on the cycle that makes the first report, which is time zero for the 10 s below.
        // The lost-code case has already reported in the accepting cycle, so its loop does not
        // run; the time-out case needs one tick past its wait.
        for (int i = 0; i < 3 && reports() == 0; ++i) tick(*w);
        ASSERT_EQ(loctest::countLogPrefix("QRLOC", c.line), 1) << "written with the first report";
        int const before = reports();
        // 249 more cycles 40 ms apart: 10 s less one cycle after the first line.
        for (int i = 0; i < 249; ++i) tick(*w);
        // 249 cycles of 40 ms make 9960 ms, still inside the interval. The next tick reaches 10000
        // ms and writes the second line, and the one after it, at 10040 ms, must stay silent
        // again.
        EXPECT_EQ(reports() - before, 249) << "every cycle reports on the bus";
        EXPECT_EQ(loctest::countLogPrefix("QRLOC", c.line), 1);
        tick(*w);
        EXPECT_EQ(loctest::countLogPrefix("QRLOC", c.line), 2) << "again 10 s after the first line";
        tick(*w);
        EXPECT_EQ(loctest::countLogPrefix("QRLOC", c.line), 2);
    }
}

// The limit is strict here too, and the task id change_loc_mode is exempt from it however long the
// wait.
TEST_F(QrWorker, RelocationTimesOutAfter120Seconds) {
    struct Case {
        std::string label;
        uint64_t after;
        std::string task;
        int failures;
    };
    Case const cases[] = {
        {"120000 ms", 120000, "t1", 0},
        {"120001 ms", 120001, "t1", 1},
        {"mode switch never", 500000, "change_loc_mode", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        loctest::clearRecorded();
        auto w = make();
        w->Reloc({candidate(5, 5)}, c.task, false);
        tick(*w);
        // The clock is moved by hand and ticked without the usual 40 ms, so exactly c.after has
        // passed since the accepting cycle.
        g_now += c.after;
        w->tick();
        EXPECT_EQ(static_cast<int>(loctest::relocFailed().size()), c.failures);
    }
}

// A mode switch has no time-out, so a lost localizer is what ends the wait: it is reported as
// exception status 4 and never as a failed relocation.
TEST_F(QrWorker, ModeSwitchWhileTheLocalizerIsLostReportsStatus4) {
    auto w = make();
    w->Reloc({candidate(5, 5)}, "change_loc_mode", false);
    tick(*w);
    for (int i = 1; i <= 14; ++i) {  // 0.5 m per cycle: lost beyond 5 m
        // Stamped 40 ms ahead because tick() advances the clock first, which gives the odometry
        // the time of the cycle that reads it. The first pose is at x = 0.5, so the distance since
        // then is 5.0 m at cycle 11 and 5.5 m at cycle 12.
        w->AddOdometry(algo::RobotState(Pose(0.5 * i, 0, 0), algo::RobotSpeed(0.5, 0, 0), g_now + 40));
        tick(*w);
    }
    auto const ex = loctest::exceptions();
    int fours = 0;
    for (auto const& e : ex) fours += e == std::make_pair(4, 4) ? 1 : 0;
    EXPECT_EQ(fours, 3) << "cycles 12 to 14 (beyond 5 m)";
    EXPECT_EQ(loctest::countLogPrefix("QRLOC", "QQrLoclizationThread change qr_loc failed"), 3);
    EXPECT_TRUE(loctest::relocFailed().empty());
}

// The cycle that finds the position publishes one loc_state without permission. Every later one
// needs SetCanReportPose(true).
TEST_F(QrWorker, SuccessReportsInOrderThenPublishesEveryCycle) {
    auto w = make();
    w->Reloc({candidate(1, 2)}, "task-7", true);
    tick(*w);
    // Drops the records of the accepting cycle, so the order checked below holds only what the
    // first code causes.
    loctest::clearRecorded();
    w->AddOdometry(algo::RobotState(Pose(0, 0, 0), algo::RobotSpeed(), g_now));
    QRDetectorResult d;
    d.source = 1;
    d.timestamp = g_now;
    d.qr_info = code(1, 2);
    w->AddQr(d);
    tick(*w);  // reports were never allowed: loc_state goes out all the same
    EXPECT_EQ(loctest::order(), (std::vector<std::string>{"loc_init_success", "loc_state", "feed_dog", "loc_info"}));
    // The task id handed to Reloc comes back in the success report.
    EXPECT_EQ(loctest::initSuccess(), (std::vector<std::pair<int, std::string>>{{1, "task-7"}}));
    EXPECT_EQ(loctest::locInfos(), (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_NEAR(loctest::states().front().x, 1.0, 1e-9);
    loctest::clearRecorded();
    tick(*w);
    EXPECT_TRUE(loctest::states().empty()) << "not allowed yet";
    w->SetCanReportPose(true);
    tick(*w);
    EXPECT_EQ(loctest::states().size(), 1u);
    EXPECT_EQ(loctest::fed(), (std::vector<std::string>{"loc_state"}));
}

TEST_F(QrWorker, FloorCodesAloneReportLostUntilTheFirstCode) {
    auto w = make({"qr"});
    EXPECT_TRUE(w->qrOnly());
    w->Reloc({candidate(1, 2)}, "t", false);
    tick(*w);
    tick(*w);
    tick(*w);
    // Three ticks give three reports, so the accepting cycle already reports. The log line is
    // counted separately because it does not repeat with the bus report.
    EXPECT_EQ(loctest::exceptions(), (Exceptions{{4, 3}, {4, 3}, {4, 3}}));
    EXPECT_EQ(loctest::countLogPrefix("QRLOC", "QQrLoclizationThread Report LocExc: 3"), 1) << "written on change";
    // With laser as a second type, waiting for the first code is not an error and nothing is
    // reported.
    auto both = make({"laser", "qr"});
    loctest::clearRecorded();
    both->Reloc({candidate(1, 2)}, "t", true);
    tick(*both);
    tick(*both);
    EXPECT_TRUE(loctest::exceptions().empty());
}

// The list must hold exactly one entry, "qr"; naming it twice does not count as floor codes alone.
TEST_F(QrWorker, OnlyQrMakesTheWholePlaneAQrRegion) {
    struct Case {
        std::string label;
        std::vector<std::string> types;
        bool only;
    };
    Case const cases[] = {
        {"qr", {"qr"}, true}, {"laser and qr", {"laser", "qr"}, false}, {"qr twice", {"qr", "qr"}, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Built without make(), which would load a qr region. With an empty map, a far point can
        // only be inside because of the type list.
        QQrLoclizationThread w(testSources());
        w.SetParams(params(c.types));
        w.SetMap({}, false);
        EXPECT_EQ(w.qrOnly(), c.only);
        EXPECT_EQ(w.InQrRegion(Pose(5000, -5000, 0)), c.types.size() == 1);
    }
}

// Placed on a code of `type`, map id `stored`; a stop-button event with auto_switch_map on.
struct SwitchCase {
    std::string label;
    std::string text;  // code read on the floor (empty: none)
    // Handed to SetMapId in this order, so the last one is the id in force when the button is
    // pressed.
    std::vector<std::string> ids;
    // Expected number of map-switch tasks (command 14).
    int tasks;
};

// A switch needs a code type that differs from the newest map id. Generated texts, the universal
// type ZZ, a missing code and a missing map id each prevent it.
TEST_F(QrWorker, StopButtonSwitchesToTheMapNamedByTheCodeType) {
    stRobotConfig base;
    base.auto_switch_map = true;
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Base"), base);
    // 15:04:05.123 on 7 March 2024, local time.
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so 124 and 2 mean March 2024. With
    // tm_isdst at -1, mktime works out daylight saving itself, and the expected text holds in any
    // time zone.
    local.tm_year = 124;
    local.tm_mon = 2;
    local.tm_mday = 7;
    local.tm_hour = 15;
    local.tm_min = 4;
    local.tm_sec = 5;
    local.tm_isdst = -1;
    uint64_t const at = static_cast<uint64_t>(std::mktime(&local)) * 1000 + 123;
    SwitchCase const cases[] = {
        {"code type CD, map AB", code(1, 2, "CD"), {"AB"}, 1},
        {"code type AB, map AB", code(1, 2, "AB"), {"AB"}, 0},
        {"generated text", "0001000990002000", {"AB"}, 0},
        {"universal code", code(1, 2, "ZZ"), {"AB"}, 0},
        {"no code yet", "", {"AB"}, 0},
        {"map id twice: the newer one counts", code(1, 2, "CD"), {"CD", "AB"}, 1},
        {"map id twice: the newer one matches", code(1, 2, "CD"), {"AB", "CD"}, 0},
        {"no map id", code(1, 2, "CD"), {}, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        loctest::clearRecorded();
        auto w = make();
        QrCodeMap codes{
            {code(1, 2, "CD"), Pose(1, 2, 0)}, {"0001000990002000", Pose(1, 2, 0)}, {code(1, 2, "ZZ"), Pose(1, 2, 0)}};
        // Sent as a hot renewal, so the regions from make() stay. The three texts share one pose,
        // which leaves the text as the only difference between them.
        w->SetMap({VosVariant(codes)}, true);
        if (c.text.empty()) {
            // Accepted but given no code, so the worker runs without ever having read a code type.
            w->Reloc({candidate(1, 2)}, "t", true);
            tick(*w);
        } else {
            localize(*w, c.text);
            ASSERT_TRUE(w->initialised());
        }
        for (auto const& id : c.ids) w->SetMapId(id);
        w->SetStopButton(true);
        // tick() adds 40 ms, so the cycle that handles the button runs exactly at `at`, the time
        // expected in the task id.
        g_now = at - 40;
        tick(*w);
        std::vector<stTask> switches;
        for (auto const& t : loctest::tasks()) {
            // The list also holds the task sent when the relocation was accepted, so only command
            // 14 is counted.
            if (t.command == 14) switches.push_back(t);
        }
        ASSERT_EQ(static_cast<int>(switches.size()), c.tasks);
        EXPECT_TRUE(loctest::hasLog("QRLOC", "recv stop button"));
        if (c.tasks == 1) {
            // The command number, then the local time of the cycle down to the millisecond:
            // 15:04:05 plus 123 ms ends in 15_04_05_123.
            EXPECT_EQ(switches[0].task_id, "14-2024_03_07_15_04_05_123");
            EXPECT_EQ(switches[0].sub_command, -100);
            auto const ext = stSwitchMapExtends::of(switches[0]);
            ASSERT_NE(ext, nullptr) << "the map switch reads only records with the type mark";
            EXPECT_EQ(ext->map_id, "CD");
            EXPECT_NEAR(ext->reloc_pose.x, 1.0, 1e-9);
            EXPECT_NEAR(ext->reloc_pose.y, 2.0, 1e-9);
            // Clear forgot the code type; one stored id leads to one switch at most.
            localize(*w, c.text);
            w->SetStopButton(true);
            tick(*w);
            int more = 0;
            for (auto const& t : loctest::tasks()) more += t.command == 14 ? 1 : 0;
            // The records were not cleared, so the one task counted here is the switch checked
            // above and the second press added none.
            EXPECT_EQ(more, 1);
        }
    }
}

// Code type CD on map AB would cause a switch if auto_switch_map were on; no Base configuration is
// set here, and the button still has to clear the localizer.
TEST_F(QrWorker, StopButtonWithoutAutomaticSwitchOnlyClears) {
    auto w = make();
    localize(*w, code(1, 2, "CD"));
    w->SetMapId("AB");
    w->SetStopButton(true);
    tick(*w);
    for (auto const& t : loctest::tasks()) EXPECT_NE(t.command, 14);
    EXPECT_TRUE(loctest::hasLog("QRLOC", "recv stop button"));
    EXPECT_TRUE(loctest::hasLog("QRLOC", "QrLoc Clear begin"));
    EXPECT_TRUE(w->localizer().cleared());
}

TEST_F(QrWorker, ExceptionReportsAndStop) {
    auto w = make();
    w->SendException(LOC_EXC_LOST);
    w->SendException(LOC_EXC_LOST);
    w->SendException(LOC_EXC_NONE);
    w->SendException(LOC_EXC_NONE);
    // Lost goes out each time it is sent, but "none" only when there is an earlier exception to
    // cancel, so the fourth call leaves no record.
    EXPECT_EQ(loctest::exceptions(), (Exceptions{{4, 3}, {4, 3}, {4, 0}}));
    loctest::clearRecorded();
    w->Stop();  // before any relocation
    ASSERT_EQ(loctest::tasks().size(), 1u);
    EXPECT_EQ(loctest::tasks()[0].command, 899);
    // Stop sends the cancelling report even though the last one sent was already "none".
    EXPECT_EQ(loctest::exceptions(), (Exceptions{{4, 0}}));
    EXPECT_TRUE(w->isStopped());
}

TEST_F(QrWorker, CloseLocClearsOnceAndEndsTheCyclesUntilOpenLoc) {
    auto w = make();
    // Leaves an exception outstanding, so that the first CloseLoc has something to cancel; the
    // second finds nothing and stays silent.
    w->SendException(LOC_EXC_SLIP);
    loctest::clearRecorded();
    w->CloseLoc();
    w->CloseLoc();
    EXPECT_EQ(loctest::exceptions(), (Exceptions{{4, 0}}));
    int const before = cycles();
    // A full second is far above the cycle spacing, so pacing cannot be the reason that no cycle
    // runs.
    tick(*w, 1000);
    EXPECT_EQ(cycles(), before);
    // Reopened, the cycles run again.
    w->OpenLoc();
    EXPECT_TRUE(loctest::hasLog("QRLOC", "QQrLoclizationThread Open Loc."));
    tick(*w, 1000);
    EXPECT_GT(cycles(), before);
}

TEST_F(QrWorker, IntakeWhileStoppedIsDroppedAndEmergencyBrakeAlwaysNotifies) {
    auto w = make();
    w->AddOdometry(algo::RobotState(Pose(0, 0, 0), algo::RobotSpeed(), g_now));
    QRDetectorResult d;
    d.source = 1;
    d.timestamp = g_now;
    d.qr_info = code(1, 2);
    w->AddQr(d);
    EXPECT_FALSE(w->localizer().pendingDetection().has_value());
    // Calls the localizer directly, since a stopped worker would not. Its log line says it is
    // still waiting for the first odometry frame, which shows that the odometry above was dropped
    // too.
    w->localizer().Process();
    EXPECT_TRUE(loctest::hasLog("QRLOC", "QrLoc 等待第一帧里程计数据中..."));
    w->SetEmergencyBraking(false);
    // The text says that an emergency-brake signal was received. It appears although the worker is
    // stopped and the value passed is false.
    EXPECT_TRUE(loctest::hasLog("QRLOC", "QrLoc 收到急刹信号."));
}

TEST_F(QrWorker, OnlyTheNewestRelocationRequestCounts) {
    auto w = make();
    // This one is named and would be accepted on its own. Both arrive before a cycle runs, so the
    // worker staying stopped shows that the second replaced it.
    w->Reloc({candidate(20, 5)}, "first", true);
    w->Reloc({candidate(20, 5)}, "second", false);
    tick(*w);
    EXPECT_TRUE(w->isStopped()) << "the second, not named, outside every qr region";
    EXPECT_TRUE(loctest::hasLog("QRLOC", "QQrLoclizationThread recv reloc, task_id: second"));
}

TEST_F(QrWorker, LaterRelocationsHandTheirPoseToTheLocalizer) {
    auto w = make();
    localize(*w);
    EXPECT_EQ(loctest::countLogPrefix("QRLOC", "QrLoc 设置重定位的坐标"), 0) << "the first one never";
    w->Reloc({candidate(3, 4), candidate(7, 7)}, "again", false);
    tick(*w);
    // The log text means "set the relocation coordinates". Of the two candidates, the first, (3,
    // 4), is the one handed over.
    EXPECT_TRUE(loctest::hasLog("QRLOC", "QrLoc 设置重定位的坐标: 3 4 0"));
}

TEST_F(QrWorker, MapIntakeKeepsOrReplacesCodesRatioAndRegions) {
    auto w = make();
    // The ratio stands first in this list, where make() puts the regions, so SetMap has to
    // recognise entries by the type they hold and not by position.
    w->SetMap({VosVariant(std::make_pair(2.0, 2.0))}, true);
    ASSERT_EQ(w->localizer().transRatio(), std::make_pair(2.0, 2.0));
    // A hot renewal without a code map or ratio (a vision-map update) keeps them, and the regions.
    w->SetMap({}, true);
    EXPECT_EQ(w->localizer().codeMap().size(), 2u);
    EXPECT_EQ(w->localizer().transRatio(), std::make_pair(2.0, 2.0));
    EXPECT_TRUE(w->InQrRegion(Pose(5, 5, 0)));
    // A map switch without them empties the code map, resets the ratio to the configured one and
    // clears the regions; it stops the worker.
    w->Reloc({candidate(5, 5)}, "t", true);
    tick(*w);
    ASSERT_FALSE(w->isStopped());
    w->SetMap({}, false);
    EXPECT_TRUE(w->localizer().codeMap().empty());
    EXPECT_EQ(w->localizer().transRatio(), std::make_pair(1.0, 1.0));
    EXPECT_FALSE(w->InQrRegion(Pose(5, 5, 0)));
    EXPECT_TRUE(w->isStopped());
}

TEST_F(QrWorker, HandOverRequestsAtTheQrRegionBorder) {
    auto w = make();
    localize(*w);
    loctest::clearRecorded();
    // Driving out of the qr region (x < 10) asks once for the laser mode, with the odometry pose.
    for (int i = 1; i <= 12; ++i) {
        // One metre per cycle for 12 cycles crosses the border and then stays outside for several
        // cycles, which is what shows that the request is not repeated.
        w->AddOdometry(algo::RobotState(Pose(1.0 * i, 0, 0), algo::RobotSpeed(0.5, 0, 0), g_now + 40));
        tick(*w);
    }
    auto const modes = loctest::modeRequests();
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].first, 0);
    EXPECT_GE(modes[0].second.x, 10.0);
    EXPECT_EQ(loctest::locInfos(), (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_EQ(w->locModeState(), 0);
    // Back inside: one request for the floor-code mode.
    w->AddOdometry(algo::RobotState(Pose(5, 0, 0), algo::RobotSpeed(0.5, 0, 0), g_now + 40));
    tick(*w);
    // The records are kept from the first crossing, so the new request is the second entry.
    ASSERT_EQ(loctest::modeRequests().size(), 2u);
    EXPECT_EQ(loctest::modeRequests()[1].first, 1);
    // Floor codes alone never ask.
    auto only = make({"qr"});
    loctest::clearRecorded();
    localize(*only);
    for (int i = 1; i <= 12; ++i) {
        only->AddOdometry(algo::RobotState(Pose(1.0 * i, 0, 0), algo::RobotSpeed(0.5, 0, 0), g_now + 40));
        tick(*only);
    }
    EXPECT_TRUE(loctest::modeRequests().empty());
}

}  // namespace

}  // namespace qr_worker_test
