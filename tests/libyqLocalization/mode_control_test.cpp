// The module's relocation handshake and the worker's cycle on the real bus, with a scripted algorithm
// adapter and a test clock: success and failure answers, time-outs, mode-switch relocations, hot
// renewals, regions, the automatic relocation record and the stop button.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <unordered_map>

#include "libyqLocalization/stLocInfo.h"
#include "params_parser/CameraParser.h"

#include "algo/foundation/map_reader_mapper.h"
#include "fake_algorithm.h"
#include "libyqLocalization/ImpYqLocalization.h"
#include "libyqLocalization/QrLoc.h"
#include "loc_recorder.h"
#include "yqCommon/ConfigReader.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"

namespace mode_control_test {

namespace {

using Pose = algo::orientedpoint<double, double>;
using Results = std::vector<std::tuple<int, int, std::string>>;
using Regions = std::unordered_map<std::string, std::vector<algo::Range2D>>;

// Set by createModule and not owned here. The tests reach the two workers through it. "LocCam" is
// built by the same function, so after that test the pointer refers to its module and no longer to
// a "LocCtl" one.
ImpYqLocalization* g_module = nullptr;
// Borrowed from the unique_ptr that createModule hands to the module. Tests script the algorithm
// through it between ticks. TearDown clears it once the module has been unloaded.
loctest::FakeAlgorithm* g_algo = nullptr;

// Factory function for both "LocCtl" and "LocCam". Time comes from TestWorker's clock and the
// cycle timer is off, so a laser cycle runs only when a test calls tick(), and time-outs depend on
// how far the test moved the clock.
framework::ModuleImpl* createModule(QString const& name) {
    LocWorkerSources sources;
    sources.nowMs = [] { return loctest::TestWorker::clock().load(); };
    sources.cycleTimer = false;
    sources.makeAlgorithm = [](common::CommonCbFunctions const&) -> std::unique_ptr<LocAlgorithm> {
        auto a = std::make_unique<loctest::FakeAlgorithm>();
        // Taken before the return turns the pointer into a unique_ptr<LocAlgorithm>. Ownership
        // moves but the object stays at the same address, so g_algo remains usable.
        g_algo = a.get();
        return a;
    };
    g_module = new ImpYqLocalization(name, sources);
    return g_module;
}

// Gives each test a freshly loaded and initialized "LocCtl" module that already holds a small map.
// Tests send tasks and records over the bus, step the workers by hand, and read the outcome from
// the recorder.
class ModeControl : public ::testing::Test {
protected:
    void SetUp() override {
        loctest::clearRecorded();
        // SetUp runs once per test, and one test also calls it directly, so the static initializer
        // keeps the class from being registered again in the same process.
        static bool const registered = [] {
            framework::MemModuleFactory::instance().registerClass("LocCtl", &createModule);
            return true;
        }();
        (void)registered;
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode("LocCtl");
        tagRobotLocalizationParams p;
        p.loc_type = {"laser", "qr"};  // not laser alone: the worker asks for hand-overs
        // The configuration has to be in the reader before load() and initialize(), which bring up
        // the module that uses it.
        reader.setConfigByCode("LocCtl", p);
        // The clock is shared by the whole program. Resetting it gives each test the same start
        // time, however far an earlier one moved it.
        clock() = 5000000;
        ASSERT_EQ(framework::ModuleLoader::load("LocCtl", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::initialize("LocCtl"), 0);
        worker = g_module->laserWorker();
        ASSERT_NE(worker, nullptr);
        ASSERT_NE(g_algo, nullptr);
        // Sent with the hot-renewal flag false, so tests start from an ordinary map switch. Tests
        // that need regions or codes send another map on top of this one.
        std::vector<VosVariant> map{VosVariant(mapWithPoints())};
        call("map_info", map, false);
    }

    // Runs the start sequence backwards: uninitialize, then unload, and only then is the
    // configuration dropped. The first-success test also calls this between its two cases.
    void TearDown() override {
        framework::ModuleLoader::uninitialize("LocCtl");
        framework::ModuleLoader::unload("LocCtl");
        common::ConfigReader::instance().removeConfigByCode("LocCtl");
        g_algo = nullptr;
    }

    // Returns a reference to the shared atomic, so `clock() += 100` moves the time the workers
    // read through nowMs.
    static std::atomic<uint64_t>& clock() { return loctest::TestWorker::clock(); }

    // Ten points one unit apart on the x axis, from (0, 0) to (9, 0).
    static algo::MapperMap mapWithPoints() {
        algo::MapperMap m;
        for (int i = 0; i < 10; ++i) m.points.emplace_back(i * 1.0, 0.0);
        return m;
    }

    // Sends a bus call by name. Handlers run before it returns: tests check stop buttons and
    // pending detections on the very next line.
    template <class... A>
    static void call(std::string const& name, A&&... args) {
        framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
    }

    // `type` picks who relocates: 0 is the laser worker, 1 the floor-code worker, and -1 names no
    // mode and leaves the task to both.
    static void relocate(std::string const& id, double x = 1, double y = 1, int type = -1) {
        algo::RobotPoseWithCov p;
        p.x = x;
        p.y = y;
        call("task", loctest::relocationTask(id, {p}, type));
    }

    // One cycle: a scan and an odometry state stamped now, then a tick 100 ms after the last.
    void cycle() {
        // The clock moves first, so the scan, the odometry and the tick share one time. Tests that
        // set the clock before calling this must allow for the extra 100 ms.
        clock() += 100;
        algo::RobotState o;
        o.timestamp = clock();
        call("odometry", o);
        auto scan = std::make_shared<algo::LaserItem>();
        scan->location = 1;
        scan->timestamp = clock();
        scan->scan = {{1, 0}};
        call("laser", scan);
        worker->tick();
    }

    // Sets the position the fake algorithm reports. It has an effect only once a later cycle runs.
    void placeAt(double x, double y) {
        g_algo->state.x = x;
        g_algo->state.y = y;
    }

    // Belongs to the module instance loaded by the latest SetUp, so it is fetched again there and
    // must not be carried over a TearDown.
    QLocalizationThread* worker = nullptr;
};

TEST_F(ModeControl, FirstGlobalLocalizationAnswersTheTask) {
    relocate("r1");
    cycle();
    // The fake has not reported a global localization yet, so the task stays open instead of being
    // answered on acceptance.
    EXPECT_TRUE(loctest::taskResults().empty());
    g_algo->globLocDone = true;
    cycle();
    EXPECT_EQ(loctest::initSuccess(), (std::vector<std::pair<int, std::string>>{{0, "r1"}}));
    EXPECT_EQ(loctest::locationFlags(), std::vector<int>{1});
    EXPECT_EQ(loctest::taskResults(), (Results{{1, 0, "r1"}}));
    // The module switched pose reports on inside the handler: that cycle published twice.
    EXPECT_EQ(loctest::states().size(), 2u);
    cycle();
    EXPECT_EQ(loctest::states().size(), 3u);
    // Three cycles have run and each fed the watchdog once, including the first, which had no
    // localization.
    EXPECT_EQ(loctest::fed().size(), 3u);
    EXPECT_EQ(loctest::taskResults().size(), 1u);
}

TEST_F(ModeControl, RelocationTimesOutAfterSixtySeconds) {
    relocate("r2", 1, 1, 0);  // laser only: its failure alone fails the task
    cycle();
    // The time-out counts from the cycle that picked the relocation up, not from the bus call, so
    // the reference time is read after that cycle.
    uint64_t const accepted = clock();
    // cycle() adds the missing 100 ms. Accepted at 5,000,100, the clock is set to 5,060,000 and
    // the cycle runs at 5,060,100, which is 60,000 ms later and still in time. The next one, at
    // 60,100 ms, fails, so the limit itself is not yet a time-out.
    clock() = accepted + 60000 - 100;
    cycle();  // exactly 60,000 ms after acceptance
    EXPECT_TRUE(loctest::relocFailed().empty());
    cycle();  // 60,100 ms
    // Worker 0 is the laser. Its failure becomes location flag 3 and a task result whose second
    // value is 1, where success gives 0.
    EXPECT_EQ(loctest::relocFailed(), std::vector<int>{0});
    EXPECT_EQ(loctest::locationFlags(), std::vector<int>{3});
    EXPECT_EQ(loctest::taskResults(), (Results{{1, 1, "r2"}}));
    EXPECT_FALSE(worker->isLocalizing());
    cycle();
    EXPECT_EQ(loctest::taskResults().size(), 1u);  // reported once
}

TEST_F(ModeControl, AdapterRefusingEveryCandidateFailsAtOnce) {
    relocate("r3", 1, 1, 0);  // laser only: its failure alone fails the task
    // The algorithm reports the failure in the first cycle, so the answer comes without waiting
    // for the 60 s limit.
    g_algo->exc = LOC_EXC_RELOC_FAILED;
    cycle();
    EXPECT_EQ(loctest::taskResults(), (Results{{1, 1, "r3"}}));
    auto const exc = loctest::exceptions();
    // Other exceptions may be recorded as well, so the pair is counted: it has to appear exactly
    // once.
    EXPECT_EQ(std::count(exc.begin(), exc.end(), std::make_pair(4, 1)), 1);
}

TEST_F(ModeControl, BothWorkersFailingReportOnceWhicheverFailsLast) {
    QQrLoclizationThread* qr = g_module->qrWorker();
    ASSERT_NE(qr, nullptr);
    relocate("r4");  // both workers; (1, 1) lies in no "qr" region
    g_algo->exc = LOC_EXC_RELOC_FAILED;
    cycle();
    EXPECT_TRUE(loctest::taskResults().empty()) << "the floor-code worker has not answered yet";
    clock() += 100;
    // The floor-code worker refuses the candidate in its own tick. With both workers failed, the
    // module can now answer the task.
    qr->tick();
    EXPECT_EQ(loctest::taskResults(), (Results{{1, 1, "r4"}}));
    // Calls the worker directly, past the module, so no new task is opened. An empty candidate
    // list makes it fail a second time, and that failure must not answer "r4" again.
    qr->Reloc({}, "again", true);
    clock() += 100;
    qr->tick();
    EXPECT_EQ(loctest::taskResults().size(), 1u) << "reported once per task";
}

TEST_F(ModeControl, FloorCodeSuccessStopsTheLaserWorkerAndAnswersTheTask) {
    QQrLoclizationThread* qr = g_module->qrWorker();
    ASSERT_NE(qr, nullptr);
    relocate("r5", 1, 1, -1);
    cycle();
    // "r5" leaves the laser worker relocating. This is the work that the floor-code success has to
    // stop further down.
    ASSERT_TRUE(worker->isLocalizing());
    clock() += 100;
    qr->tick();  // one candidate, not named, in no qr region: the floor-code worker refuses
    EXPECT_TRUE(qr->isStopped());
    // Given to the floor-code worker directly. The detection sent below carries the same text,
    // which ties it to the code at (1, 1).
    QrCodeMap codes{{"001000AB001000", algo::orientedpoint<double, double>(1, 1, 0)}};
    qr->SetMap({VosVariant(codes)}, true);
    relocate("r6", 1, 1, 1);  // named: the floor-code worker accepts
    clock() += 100;
    // This tick takes the relocation in. The detection follows only after it, and a further tick
    // turns it into a pose.
    qr->tick();
    ASSERT_FALSE(qr->isStopped());
    algo::RobotState o;
    o.timestamp = clock();
    call("odometry", o);
    QRDetectorResult d;
    d.source = 1;
    d.timestamp = clock();
    d.qr_info = "001000AB001000";
    call("qr_detect", d);
    clock() += 100;
    qr->tick();
    EXPECT_TRUE(qr->canReportPose());
    EXPECT_FALSE(worker->isLocalizing()) << "the laser worker is stopped";
    // Only the last result is compared, because the recorder still holds whatever "r5" produced.
    EXPECT_EQ(loctest::taskResults().back(), std::make_tuple(1, 0, std::string("r6")));
    EXPECT_EQ(loctest::locationFlags().back(), 1);
}

// A relocation naming no mode starts both workers: the first success stops the other, and a failure the
// stopped one reports afterwards changes nothing.
TEST_F(ModeControl, FirstSuccessOfBothStopsTheOtherAndALateFailureReportsNothing) {
    struct Case {
        std::string label;
        bool laserFirst;
    };
    Case const cases[] = {{"laser first", true}, {"floor codes first", false}};
    bool first = true;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // gtest has already run SetUp for the first case. The second needs a new module and an
        // empty recorder, or the first case's answers would be counted again.
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        QQrLoclizationThread* qr = g_module->qrWorker();
        ASSERT_NE(qr, nullptr);
        // Two candidates, one inside a "qr" region and one outside: each worker accepts.
        Regions regions;
        // The region spans 0 to 2 on both axes, so candidate (1, 1) lies inside it for the
        // floor-code worker and (5, 1) outside for the laser worker.
        regions["qr"] = {algo::Range2D(0, 2, 0, 2)};
        QrCodeMap codes{{"001000AB001000", algo::orientedpoint<double, double>(1, 1, 0)}};
        std::vector<VosVariant> items{VosVariant(mapWithPoints()), VosVariant(regions), VosVariant(codes)};
        call("map_info", items, false);
        std::vector<algo::RobotPoseWithCov> candidates(2);
        candidates[0].x = 1.0;
        candidates[1].x = 5.0;
        for (auto& p : candidates) p.y = 1;
        call("task", loctest::relocationTask("r8", candidates));
        cycle();
        clock() += 100;
        qr->tick();
        // Both workers must be busy before either succeeds, otherwise the test would not show that
        // the first success stops the other.
        ASSERT_TRUE(worker->isLocalizing());
        ASSERT_FALSE(qr->isStopped());
        if (c.laserFirst) {
            g_algo->globLocDone = true;
            // The laser worker succeeds at the candidate outside the region, the one meant for it.
            placeAt(5, 1);
            cycle();
        } else {
            algo::RobotState o;
            o.timestamp = clock();
            call("odometry", o);
            QRDetectorResult d;
            d.source = 1;
            d.timestamp = clock();
            d.qr_info = "001000AB001000";
            call("qr_detect", d);
            clock() += 100;
            qr->tick();
        }
        // Worker numbers are 0 for laser and 1 for floor codes, so `1 - winner` below is the loser
        // whose late failure is published by hand.
        int const winner = c.laserFirst ? 0 : 1;
        EXPECT_EQ(loctest::initSuccess(), (std::vector<std::pair<int, std::string>>{{winner, "r8"}}));
        EXPECT_EQ(qr->isStopped(), c.laserFirst) << "the first success stops the other worker";
        EXPECT_EQ(worker->isLocalizing(), c.laserFirst);
        EXPECT_EQ(loctest::taskResults(), (Results{{1, 0, "r8"}}));
        call("reloc_task_failed", 1 - winner);
        // Both workers get another tick after the late failure, so an answer delayed to the next
        // cycle would show up too.
        cycle();
        clock() += 100;
        qr->tick();
        EXPECT_EQ(loctest::taskResults(), (Results{{1, 0, "r8"}}));
        EXPECT_EQ(loctest::locationFlags(), std::vector<int>{1});
    }
}

TEST_F(ModeControl, FloorCodeHandlersReachTheFloorCodeWorker) {
    QQrLoclizationThread* qr = g_module->qrWorker();
    ASSERT_NE(qr, nullptr);
    // Relocates the worker directly, without a task. The tick then has to leave it running before
    // detections are sent.
    qr->Reloc({algo::RobotPoseWithCov()}, "q", true);
    clock() += 100;
    qr->tick();
    ASSERT_FALSE(qr->isStopped());
    algo::RobotState o;
    o.timestamp = clock();
    call("odometry", o);
    struct Case {
        std::string label;
        int source;
        bool taken;
    };
    // The accepted source comes last. No tick uses up a detection inside the loop, so one accepted
    // earlier could still be pending and make a refused source look taken.
    Case const cases[] = {{"source 0", 0, false}, {"source 2", 2, false}, {"source 1", 1, true}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        QRDetectorResult d;
        d.source = c.source;
        d.timestamp = clock();
        d.qr_info = "001000AB001000";
        call("qr_detect", d);
        EXPECT_EQ(qr->localizer().pendingDetection().has_value(), c.taken);
    }
    call("emergency_braking", false);
    EXPECT_TRUE(loctest::hasLog("QRLOC", "QrLoc 收到急刹信号."));
    call("exception", 5, 3);
    EXPECT_TRUE(loctest::hasLog("QRLOC", "QrLoc 遇到障碍物."));
    // The stop button's log line is looked for after a tick, while the two lines above are
    // expected straight after their calls.
    call("exception", 1, 1);
    clock() += 100;
    qr->tick();
    EXPECT_TRUE(loctest::hasLog("QRLOC", "recv stop button"));
    call("open_loc", false);
    // Earlier ticks may have written the same line, so the test compares counts: after
    // open_loc(false) a tick must not add another.
    int const before = loctest::countLogPrefix("QRLOC", "QQrLoclizationThread Process begin");
    clock() += 100;
    qr->tick();
    EXPECT_EQ(loctest::countLogPrefix("QRLOC", "QQrLoclizationThread Process begin"), before);
}

TEST_F(ModeControl, ModeSwitchRelocationFailsAfterTenSecondsWithoutAnswer) {
    call("change_loc_mode", 0, Pose(1, 2, 0), Pose());
    cycle();
    ASSERT_EQ(g_algo->relocs.size(), 1u);
    EXPECT_DOUBLE_EQ(g_algo->relocs[0][0].cov[2], 0.34906585039886);
    // cycle() adds 100 ms, so this check runs 10,100 ms after the cycle that took the request,
    // just past the limit.
    clock() += 10000;
    cycle();
    // No task stands behind a mode switch, so its time-out shows only as exception (4, 4), with
    // neither "reloc_task_failed" nor a task result.
    EXPECT_TRUE(loctest::relocFailed().empty());
    EXPECT_TRUE(loctest::taskResults().empty());
    auto const exc = loctest::exceptions();
    EXPECT_NE(std::find(exc.begin(), exc.end(), std::make_pair(4, 4)), exc.end());
}

TEST_F(ModeControl, SuccessOfAModeSwitchIsNotAnnounced) {
    call("change_loc_mode", 0, Pose(1, 2, 0), Pose());
    g_algo->globLocDone = true;
    cycle();
    // The worker reports this success under the id "change_loc_mode". The module passes on neither
    // a location flag nor a task result for it, yet pose reports are switched on.
    EXPECT_EQ(loctest::initSuccess(), (std::vector<std::pair<int, std::string>>{{0, "change_loc_mode"}}));
    EXPECT_TRUE(loctest::locationFlags().empty());
    EXPECT_TRUE(loctest::taskResults().empty());
    EXPECT_TRUE(worker->canReportPose());
}

TEST_F(ModeControl, OtherModesAndExceptionsChangeNothing) {
    call("change_loc_mode", 2, Pose(1, 2, 0), Pose());
    call("change_loc_mode", -1, Pose(1, 2, 0), Pose());
    call("exception", 1, 0);
    call("exception", 5, 1);
    call("exception", 4, 1);
    // Checked after a full cycle, so a request that was merely put off until the next tick would
    // be noticed too.
    cycle();
    EXPECT_TRUE(g_algo->relocs.empty());
    EXPECT_EQ(g_algo->stopButtons, 0);
    call("exception", 1, 1);
    // Of the exceptions sent here only (1, 1) is the stop button, and it reaches the algorithm
    // without another cycle.
    EXPECT_EQ(g_algo->stopButtons, 1);
}

TEST_F(ModeControl, RelocationDuringHotRenewal) {
    // Not localized: answered as failed, not as success.
    std::vector<VosVariant> none;
    // An empty list with the flag set starts a hot renewal. It has to precede the relocation,
    // because the test is about a task that arrives while the renewal is pending.
    call("map_info", none, true);
    relocate("h1");
    cycle();
    EXPECT_EQ(loctest::taskResults(), (Results{{1, 1, "h1"}}));
    // This failure answers the task but sends no location flag, unlike a time-out, which sends 3.
    EXPECT_TRUE(loctest::locationFlags().empty());

    // Localized: the worker answers success itself after the cycle's step.
    loctest::clearRecorded();
    relocate("h2");
    g_algo->globLocDone = true;
    cycle();
    ASSERT_TRUE(worker->isLocalizing());
    call("map_info", none, true);
    relocate("h3");
    cycle();
    auto const results = loctest::taskResults();
    ASSERT_FALSE(results.empty());
    // The success of "h2" is in the same recording, so the last entry is the one that belongs to
    // "h3".
    EXPECT_EQ(results.back(), std::make_tuple(1, 0, std::string("h3")));
}

TEST_F(ModeControl, RegionCrossingsAskOncePerBorder) {
    Regions regions;
    // The two regions overlap between x = 8 and x = 10. Both span y from -1 to 1 and the test
    // keeps y at 0, so x alone decides.
    regions["qr"] = {algo::Range2D(5, 10, -1, 1)};
    regions["rcs"] = {algo::Range2D(8, 12, -1, 1)};
    std::vector<VosVariant> items{VosVariant(mapWithPoints()), VosVariant(regions)};
    call("map_info", items, false);
    relocate("g1");
    g_algo->globLocDone = true;
    struct Step {
        double x;
        // A running total, not a count per step: it rises at 6 on entering "qr" and at 13 on
        // leaving it, and stays the same while the side does not change.
        int requests;  // change_loc_mode broadcasts so far
    };
    // x = 5 lies on the border (outside); 6 and 7 inside "qr"; 9 inside "rcs" too; 13 outside both.
    std::vector<Step> const steps = {{4, 0}, {5, 0}, {6, 1}, {7, 1}, {9, 1}, {13, 2}, {14, 2}};
    for (auto const& s : steps) {
        SCOPED_TRACE("x = " + std::to_string(s.x));
        placeAt(s.x, 0);
        cycle();
        EXPECT_EQ(static_cast<int>(loctest::modeRequests().size()), s.requests);
    }
    auto const requests = loctest::modeRequests();
    ASSERT_EQ(requests.size(), 2u);
    // Entering "qr" asks for mode 1, floor codes, and leaving it asks for mode 0, laser. Entering
    // "rcs" at x = 9 is only logged.
    EXPECT_EQ(requests[0].first, 1);
    EXPECT_EQ(requests[1].first, 0);
    EXPECT_TRUE(loctest::hasLog("LOC", "in rcs region"));
}

TEST_F(ModeControl, MapSwitchWithoutRegionsClearsThem) {
    Regions regions;
    regions["qr"] = {algo::Range2D(5, 10, -1, 1)};
    std::vector<VosVariant> withRegions{VosVariant(mapWithPoints()), VosVariant(regions)};
    call("map_info", withRegions, false);
    std::vector<VosVariant> without{VosVariant(mapWithPoints())};
    // This ordinary map switch carries no regions, so those of the previous map must go rather
    // than stay in force.
    call("map_info", without, false);
    relocate("m1");
    g_algo->globLocDone = true;
    // x = 6 lies inside the old region of 5 to 10, where a cycle would ask for a hand-over if that
    // region were still known.
    placeAt(6, 0);
    cycle();
    cycle();
    EXPECT_TRUE(loctest::modeRequests().empty());
}

TEST_F(ModeControl, HistoryRecordIsReadAtStartAndWrittenEveryTwoSeconds) {
    // Set before the first cycle, since that is when the worker asks for the record.
    loctest::setDbAnswer(
        1, R"({"loc_pose":{"x":1.5,"y":-2.0,"theta":0.25},"odom_pose":{"x":0,"y":0,"theta":0},"weight":0.8})");
    relocate("a1");
    cycle();
    ASSERT_EQ(g_algo->history.size(), 1u);
    EXPECT_DOUBLE_EQ(g_algo->history[0].loc_pose.x, 1.5);
    EXPECT_EQ(loctest::dbRequests(), 1);
    g_algo->globLocDone = true;
    // Fifty cycles of 100 ms cover 5,000 ms. At about 2,100 ms apart, writes fall near 2,100 and
    // 4,200 ms, and a third would be due only near 6,300 ms.
    for (int i = 0; i < 50; ++i) cycle();  // 5 s of cycles
    auto const saved = loctest::saved();
    EXPECT_EQ(saved.size(), 2u);  // about every 2.1 s
    cycle();
    EXPECT_EQ(loctest::dbRequests(), 1);  // read once
}

TEST_F(ModeControl, DataCenterNotReadyIsTriedTwentyOneTimes) {
    loctest::setDbAnswer(2, "");
    relocate("a2");
    // Thirty cycles outlast the retries, so a total of exactly 21 shows that the requests stop.
    // The check on `processed` shows that the worker still runs the algorithm without a record.
    for (int i = 0; i < 30; ++i) cycle();
    EXPECT_EQ(loctest::dbRequests(), 21);
    EXPECT_TRUE(g_algo->processed > 0);
}

// A module that answers the worker's "loc_info" (sent inside its cycle, on its thread) with the stop
// button and a new map, as another module reacting at once would.
class EchoModule : public framework::ModuleImpl {
public:
    // The handler is registered in the constructor because the test only loads this module and
    // does not initialize it.
    explicit EchoModule(QString const& name) : framework::ModuleImpl(name) {
        register_interface("loc_info", &EchoModule::onLocInfo, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    // Runs on the cycle's own thread while the cycle is still in progress. Both calls come back
    // into the localization module, so a handler that waited here for the cycle to finish would
    // wait for itself.
    void onLocInfo(stLocInfo const&) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), 1, 1);
        std::vector<VosVariant> none;
        framework::ModuleImpl::call(YQ_SENDER, std::string("map_info"), none, true);
    }
};

TEST_F(ModeControl, StopButtonAndMapFromInsideACycleWaitForItsEnd) {
    static bool const registered = [] {
        framework::MemModuleFactory::instance().registerClass(
            "LocEcho", [](QString const& name) -> framework::ModuleImpl* { return new EchoModule(name); });
        return true;
    }();
    (void)registered;
    ASSERT_EQ(framework::ModuleLoader::load("LocEcho", QString()), 0);
    relocate("d1");
    g_algo->globLocDone = true;
    // The cycle runs on a thread of its own, as on the worker; a deadlock would hang it.
    std::thread cycler([this] { cycle(); });
    cycler.join();
    // Unloaded before the checks and before TearDown, so the echo cannot react to anything
    // published later.
    framework::ModuleLoader::unload("LocEcho");
    // Only one cycle ran, so the stop button sent from inside it was delivered by the time that
    // cycle ended, and not lost or left for a later tick.
    EXPECT_EQ(g_algo->stopButtons, 1);
    EXPECT_TRUE(loctest::hasLog("LOC", "is_hot_renewal: 1, point_list empty: 1"));
}

// The camera list decides whether the floor-code worker discards detections at the image edge: a
// downward camera (type 0 at location 1) turns it on; no camera list is an error line and leaves the
// configured value; nothing turns a configured true off.
TEST(FloorCodeCameraCheck, DownwardCameraForcesDiscardEdgeData) {
    // This test does not use the fixture, so it registers its own class name and does its own
    // loading. The static guard keeps the registration to one.
    static bool const registered = [] {
        framework::MemModuleFactory::instance().registerClass("LocCam", &createModule);
        return true;
    }();
    (void)registered;
    auto camera = [](int type, int location) {
        camera::CameraParams c;
        c.device_params.camera_type = type;
        c.device_params.location = location;
        return c;
    };
    struct Case {
        std::string label;
        // Tells a missing "Camera" entry from an empty list: both leave the flag as configured,
        // but only the missing one is logged as an error.
        bool haveList;
        std::vector<camera::CameraParams> cameras;
        bool configured;
        bool expected;
    };
    std::vector<Case> const cases = {
        {"downward camera", true, {camera(3, 3), camera(0, 1)}, false, true},
        {"type 0 elsewhere", true, {camera(0, 2)}, false, false},
        {"location 1 of another type", true, {camera(6, 1)}, false, false},
        {"empty list", true, {}, false, false},
        {"no camera list", false, {}, false, false},
        {"configured true stays", true, {camera(0, 2)}, true, true},
    };
    auto& reader = common::ConfigReader::instance();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        loctest::clearRecorded();
        reader.clearConfFiles();
        // Removes the previous case's cameras first, or the case without a list would find them.
        // Both configurations are in place before the module is loaded.
        reader.removeConfigByCode("Camera");
        if (c.haveList) reader.setConfigByCode("Camera", c.cameras);
        tagRobotLocalizationParams p;
        p.loc_type = {"laser", "qr"};
        p.qr_loc_params.discard_edge_data = c.configured;
        reader.setConfigByCode("LocCam", p);
        ASSERT_EQ(framework::ModuleLoader::load("LocCam", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::initialize("LocCam"), 0);
        tagRobotLocalizationParams out;
        // The handler fills `out` through the bus call, so the test sees the value the module
        // works with, not the one it was configured with.
        framework::ModuleImpl::call(YQ_SENDER, std::string("get::loc_params"), out);
        EXPECT_EQ(out.qr_loc_params.discard_edge_data, c.expected);
        EXPECT_EQ(loctest::hasLog("LocMaster", "获取相机参数失败."), !c.haveList);
        framework::ModuleLoader::uninitialize("LocCam");
        framework::ModuleLoader::unload("LocCam");
    }
    // The reader is shared by the whole program, so entries left here would be visible to tests
    // that run later.
    reader.removeConfigByCode("Camera");
    reader.removeConfigByCode("LocCam");
}

}  // namespace

}  // namespace mode_control_test
