// Controller commands carried out through the bus: the relocation with its 10 s verdict on a stepped
// monotonic clock, map switch, mapping, erase and map list, mounting configuration, version and top-camera
// calibration, each against the controller simulator on 127.0.0.1.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

#include "driver_recorder.h"
#include "kit/controller_sim.h"
#include "kit/log_recorder.h"
#include "kit/test_paths.h"
#include "link_fakes.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stSwitchMapExtends.h"
#include "yqDriver/DeviceMaster.h"

namespace controller_commands_test {

namespace {

using testkit::Bytes;

// The QByteArray constructor with a pointer and a size copies the bytes, so the result does not
// depend on the life of b, and zero bytes inside a frame do not cut it short.
QByteArray q(Bytes const& b) { return QByteArray(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size())); }

// Builds a relocation request: x, y and theta as three little-endian 32-bit integers in
// thousandths, so x = 1000 goes out as E8 03 00 00 and is read as 1.0. Four leading bytes, 12
// payload bytes and one check byte make 17, the length the driver insists on.
Bytes relocFrame(std::int32_t x, std::int32_t y, std::int32_t theta) {
    Bytes payload;
    testkit::putLe32(payload, x);
    testkit::putLe32(payload, y);
    testkit::putLe32(payload, theta);
    return testkit::controllerFrame(0x22, 0x02, payload);
}

// Fixture that plays both ends of the bus. A test feeds frames in by hand, and the driver's
// answers reach sim_ over the loopback address. The link is a local of each test, so it is
// destroyed before the simulator, the folder and the clocks declared here. Wall time drives the
// repeat window and the stamps; steady time drives the relocation verdict.
class ControllerCommands : public ::testing::Test {
protected:
    // The recorder is reached through free functions and not owned by the fixture, so tasks and
    // log lines of an earlier test have to be dropped before the next one counts them.
    void SetUp() override { drivertest::clearRecorded(); }
    // Builds a link whose queue is not served by a dispatcher of its own, which lets the test
    // decide when a frame is handled. Files resolve under the temporary folder, and answers go to
    // the port the simulator has opened.
    std::unique_ptr<driver::DeviceMaster> make() {
        driver::DeviceMasterSources sources = drivertest::fakeSources(can_, wall_);
        sources.runDispatcher = false;
        // The lambda holds its own shared pointer to the clock, so a copy of the sources kept by a
        // link thread can still read it whatever happens to the fixture member.
        sources.steadyMs = [clock = steady_] { return clock->load(); };
        sources.dataRoot = home_.file("bralon");
        return std::make_unique<driver::DeviceMaster>(QStringLiteral("0"), QStringLiteral("127.0.0.1"),
                                                      QString::number(sim_.port()), 0.5, 0.2, 0, false, sources);
    }
    // Takes a fresh snapshot of the 0xFF result messages received so far, oldest first. Being
    // rebuilt on each call, it can be polled inside waitUntil. In their payload the first byte
    // tells the operation and the second its success, as in {5, 1} for a good relocation.
    std::vector<Bytes> results() {
        std::vector<Bytes> out;
        for (auto const& f : sim_.framesOf(0x22, 0xFF)) out.push_back(f.bytes);
        return out;
    }
    // Despite its name it takes a frame of any type: mapping, erase, version and calibration
    // requests go through here too. The frame skips the socket and is handled by the time the call
    // returns, so refusals can be checked in the log at once, while work handed to other threads
    // has to be waited for.
    void relocate(driver::DeviceMaster& link, Bytes const& frame) {
        link.parseData({q(frame)});
        link.dispatchQueued();
    }
    testkit::TempDir home_;
    testkit::ControllerSim sim_;
    std::shared_ptr<drivertest::CanRecord> can_ = std::make_shared<drivertest::CanRecord>();
    // Starts well above zero and moves only when a test steps it. Two frames sent without a step
    // between them carry the same time, which is what makes the repeat window testable without
    // real delays.
    std::shared_ptr<std::atomic<std::int64_t>> wall_ = std::make_shared<std::atomic<std::int64_t>>(1000000);
    std::shared_ptr<std::atomic<std::int64_t>> steady_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

TEST_F(ControllerCommands, RelocationPoseBecomesATaskAndTenGoodReportsSucceed) {
    auto link = make();
    relocate(*link, relocFrame(1500, -250, 3142));
    // The reports below must find the monitor already running, since it is the monitor that counts
    // them.
    ASSERT_TRUE(testkit::waitUntil([&] { return link->relocMonitorRunning(); }));
    auto const tasks = drivertest::tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].command, 1);
    auto const ext = stRelocateExtends::of(tasks[0]);
    ASSERT_TRUE(ext);
    ASSERT_EQ(ext->candidates.size(), 1u);
    // The driver scales in single precision and then widens. The double nearest to 3.142 differs
    // from 3.142f widened, so an exact comparison needs the same detour through float.
    EXPECT_EQ(ext->candidates[0].x, static_cast<double>(1.5f));
    EXPECT_EQ(ext->candidates[0].y, static_cast<double>(-0.25f));
    EXPECT_EQ(ext->candidates[0].theta, static_cast<double>(3.142f));
    for (double c : ext->candidates[0].cov) EXPECT_EQ(c, 1.0);
    EXPECT_EQ(ext->change_loc_type, -1);
    EXPECT_TRUE(drivertest::driverLogged("reloc pose:1500,-250,3142"));
    // Ten good reports without a bad one between them are the condition for success. The steady
    // clock stays at 0, so the time limit plays no part here.
    for (int i = 0; i < 10; ++i) link->OnLocationStatus(true);
    ASSERT_TRUE(testkit::waitUntil([&] { return !results().empty(); }));
    EXPECT_EQ(results()[0], testkit::controllerFrame(0x22, 0xFF, {5, 1}));
    // The monitor ends by itself once it has answered; the link does not have to be destroyed for
    // that.
    ASSERT_TRUE(testkit::waitUntil([&] { return !link->relocMonitorRunning(); }));
}

TEST_F(ControllerCommands, ABadReportRestartsTheCountAndTenSecondsFail) {
    auto link = make();
    // E8 03 00 00 is 1000 mm.
    relocate(*link, testkit::controllerFrame(0x22, 0x02, {0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(testkit::waitUntil([&] { return link->relocMonitorRunning(); }));
    EXPECT_EQ(stRelocateExtends::of(drivertest::tasks().at(0))->candidates.at(0).x, 1.0);
    // Eighteen good reports arrive in all, but the bad one in the middle resets the count, so the
    // longest run is nine. A monitor that merely summed the good ones would answer with success
    // here.
    for (int i = 0; i < 9; ++i) link->OnLocationStatus(true);
    link->OnLocationStatus(false);
    for (int i = 0; i < 9; ++i) link->OnLocationStatus(true);
    // One millisecond short of the limit. Together with the store of 10000 below it pins the
    // boundary: 9999 is still open, 10000 already fails.
    steady_->store(9999);
    // The stepped clock does not wake anybody, so the monitor needs some real time to look at the
    // new value before its silence means anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_TRUE(results().empty()) << "nine in a row are not enough, and 10 s have not passed";
    steady_->store(10000);
    // The streamed text is evaluated only when the assertion fails, so collecting the log costs
    // nothing in a passing run.
    ASSERT_TRUE(testkit::waitUntil([&] { return !results().empty(); }, 3000)) << [] {
        std::string out;
        for (auto const& l : testkit::logLines()) out += l.category + ": " + l.text + "\n";
        return out;
    }() << link->relocMonitorRunning() << " frames " << sim_.frames().size();
    EXPECT_EQ(results()[0], testkit::controllerFrame(0x22, 0xFF, {5, 0}));
    EXPECT_TRUE(drivertest::driverLogged("send reloc result"));
}

TEST_F(ControllerCommands, ARejectedRelocationFrameDoesNotBlockItsCorrectRetry) {
    auto link = make();
    Bytes bad = relocFrame(1000, 0, 0);
    // Flipping one bit of the last byte spoils the check and leaves the length and the pose
    // correct, so the refusal can have no other cause.
    bad.back() ^= 0x01;
    relocate(*link, bad);
    Bytes shortFrame = relocFrame(1000, 0, 0);
    // Cuts off the check byte: 17 bytes become 16, and the frame is refused for its length, with a
    // log line of its own.
    shortFrame.resize(16);
    relocate(*link, shortFrame);
    EXPECT_TRUE(drivertest::driverLogged("Recieve reloc request: CHECK FAILED"));
    EXPECT_TRUE(drivertest::driverLogged("Recieve reloc request: frame of 16 bytes, 17 needed"));
    // Ten milliseconds lie deep inside the 500 ms repeat window. The retry gets through only
    // because a refused frame does not open that window; if it did, a controller correcting its
    // own frame would be ignored.
    wall_->fetch_add(10);
    relocate(*link, relocFrame(1000, 0, 0));
    ASSERT_TRUE(testkit::waitUntil([] { return drivertest::tasks().size() == 1; }));
    // A repeat within 500 ms of the accepted one is a duplicate.
    wall_->fetch_add(100);
    // The pose differs from the accepted one and the frame is still dropped, so the window goes by
    // time and kind of request, not by content.
    relocate(*link, relocFrame(2000, 0, 0));
    EXPECT_TRUE(drivertest::driverLogged("Duplicate reloc packet, ignore"));
    // That nothing happens cannot be waited for, so a short real delay gives a stray task time to
    // show up. The same pause stands before the other checks for silence.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(drivertest::tasks().size(), 1u);
}

TEST_F(ControllerCommands, TheLinkGoesWhileAMonitorRunsWithoutAnAnswer) {
    auto link = make();
    relocate(*link, relocFrame(0, 0, 0));
    ASSERT_TRUE(testkit::waitUntil([&] { return link->relocMonitorRunning(); }));
    // Neither ten reports nor ten seconds have been reached, so the monitor is still open.
    // Destroying the link has to end it without waiting for a verdict, as the clock never moves,
    // and without sending one.
    link.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(results().empty());
}

// Builds a map switch request with the name in a field of 30 bytes, padded with zeros and cut at
// 30. "m1" becomes 6D 31 and 28 zero bytes. The zeros are what tells the reader where a shorter
// name ends.
Bytes mapChangeFrame(std::string const& name) {
    Bytes payload(30, 0);
    std::copy(name.begin(), name.begin() + static_cast<long>(std::min<std::size_t>(name.size(), 30)), payload.begin());
    return testkit::controllerFrame(0x22, 0x0C, payload);
}

TEST_F(ControllerCommands, MapSwitchToAStoredMapGoesOutAsATaskAndIsAnsweredAtOnce) {
    // A map counts as stored when both its .yaml.yqmap file and its detail_conf.json under vismap
    // exist. The map "half" has just the first and is refused.
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/map/m1.yaml.yqmap"), "map"));
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/map/vismap/m1/detail_conf.json"), "{}"));
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/map/half.yaml.yqmap"), "map"));  // no vision map
    auto link = make();
    struct Case {
        char const* label;
        std::string name;
        bool ok;
    };
    Case const cases[] = {
        {"stored map", "m1", true},       {"missing map", "m2", false},
        {"no vision map", "half", false}, {"not a plain name", "../bralon/map/m1", false},
        {"empty name", "", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Clearing the recorder and the simulator for each case lets the checks below look at the
        // first answer and the exact number of tasks without seeing leftovers of the case before.
        drivertest::clearRecorded();
        sim_.clear();
        wall_->fetch_add(1000);  // outside the repeat window
        relocate(*link, mapChangeFrame(c.name));
        ASSERT_TRUE(testkit::waitUntil([&] { return !results().empty(); }));
        EXPECT_EQ(results()[0], testkit::controllerFrame(0x22, 0xFF, {3, static_cast<std::uint8_t>(c.ok)}));
        // Tasks are read without a wait of their own, so the test relies on the task having been
        // recorded by the time the answer has arrived.
        auto const tasks = drivertest::tasks();
        ASSERT_EQ(tasks.size(), c.ok ? 1u : 0u);
        if (c.ok) {
            EXPECT_EQ(tasks[0].command, 14);
            EXPECT_EQ(tasks[0].params, c.name);
            auto const ext = stSwitchMapExtends::of(tasks[0]);
            ASSERT_TRUE(ext);
            EXPECT_EQ(ext->map_id, c.name);
            // The frame carries a name and no pose, so the pose in the task stays at zero.
            EXPECT_EQ(ext->reloc_pose.x, 0.0);
        }
    }
    // A frame with a wrong check byte gets no answer.
    sim_.clear();
    // Without this step the silence checked below could come from the repeat window instead of
    // from the wrong check byte.
    wall_->fetch_add(1000);
    Bytes bad = mapChangeFrame("m1");
    bad.back() ^= 0x01;
    relocate(*link, bad);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(results().empty());
}

TEST_F(ControllerCommands, SwitchByNameSendsATaskForAnotherStoredMapAndNoReply) {
    // The current map is taken from the last part of map_path, so /m/cur yields "cur".
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/params/config_site.ini"), "[Robot]\nmap_path=/m/cur\n"));
    // Both maps are complete on disk, so "cur" can be turned down only for being the current one
    // and not for a lacking file.
    for (char const* name : {"m1", "cur"}) {
        ASSERT_TRUE(testkit::writeFile(home_.file(std::string("bralon/map/") + name + ".yaml.yqmap"), "map"));
        ASSERT_TRUE(
            testkit::writeFile(home_.file(std::string("bralon/map/vismap/") + name + "/detail_conf.json"), "{}"));
    }
    auto link = make();
    struct Case {
        char const* label;
        std::string name;
        bool task;
    };
    Case const cases[] = {{"another stored map", "m1", true},
                          {"the current map", "cur", false},
                          {"missing map", "m2", false},
                          {"not a plain name", "../map/m1", false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        drivertest::clearRecorded();
        sim_.clear();
        link->Task_Switch_Map(c.name);
        EXPECT_TRUE(drivertest::driverLogged("switch map to " + c.name));
        // Sending the task does not change what the link regards as the current map; it still
        // reports "cur" after a switch to "m1" has gone out.
        EXPECT_EQ(link->currentMap().first, "cur");
        auto const tasks = drivertest::tasks();
        ASSERT_EQ(tasks.size(), c.task ? 1u : 0u);
        // The failure line has to appear exactly when no task was sent, so a refusal is never
        // silent and a sent task is never logged as failed.
        EXPECT_EQ(drivertest::driverLogged("switch map failed"), !c.task);
        if (c.task) {
            EXPECT_EQ(tasks[0].command, 14);
            EXPECT_EQ(tasks[0].params, c.name);
            auto const ext = stSwitchMapExtends::of(tasks[0]);
            ASSERT_TRUE(ext);
            EXPECT_EQ(ext->map_id, c.name);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(sim_.frames().empty()) << "no reply to the controller";
}

// Builds a request with optional leading bytes before the 30-byte name field. With one action byte
// the frame has 4 + 1 + 30 + 1 = 36 bytes; the erase request has no leading byte and comes to 35.
// Longer names are cut at 30.
Bytes nameFrame(std::uint8_t type, std::vector<std::uint8_t> lead, std::string const& name) {
    Bytes payload(lead.begin(), lead.end());
    Bytes field(30, 0);
    std::copy(name.begin(), name.begin() + static_cast<long>(std::min<std::size_t>(name.size(), 30)), field.begin());
    payload.insert(payload.end(), field.begin(), field.end());
    return testkit::controllerFrame(0x22, type, payload);
}

TEST_F(ControllerCommands, MappingCommandsBecomeTasksAndAreAnswered) {
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/params/config_site.ini"), "[Robot]\nmap_path=/m/hall\n"));
    auto link = make();
    // A name of exactly 30 characters fills the field and leaves no zero behind it, so the reader
    // must stop at the end of the field and not search on into the check byte.
    std::string const full(30, 'n');
    struct Case {
        char const* label;
        Bytes frame;
        int command;  // 0: no task
        std::string params;
        std::uint8_t answerType;
        Bytes answer;
        bool relay;  // the localization exception (4, 2) arrives during the broadcast
    };
    // The first answer byte follows the requested operation: 1 start, 2 stop, 7 incremental start,
    // 8 incremental stop. Cancel answers under its own type with a single byte. An incremental
    // start must match the current map "hall" exactly, case and trailing blank included, while its
    // stop accepts another name. In the two relay cases the task still goes out, but the answer
    // turns to 0.
    Case const cases[] = {
        {"start", nameFrame(0x0D, {1}, "m1"), 901, "m1", 0xFF, {1, 1}, false},
        {"start, any non-zero action", nameFrame(0x0D, {7}, full), 901, full, 0xFF, {1, 1}, false},
        {"start without a name", nameFrame(0x0D, {1}, ""), 0, "", 0xFF, {1, 0}, false},
        {"start with a path", nameFrame(0x0D, {1}, "../vismap"), 0, "", 0xFF, {1, 0}, false},
        {"stop", nameFrame(0x0D, {0}, "m1"), 902, "", 0xFF, {2, 1}, false},
        {"stop while localization fails", nameFrame(0x0D, {0}, ""), 902, "", 0xFF, {2, 0}, true},
        {"incremental on the current map", nameFrame(0x1C, {1}, "hall"), 904, "hall", 0xFF, {7, 1}, false},
        {"incremental on a name differing by case", nameFrame(0x1C, {1}, "Hall"), 0, "", 0xFF, {7, 0}, false},
        {"incremental with a trailing blank", nameFrame(0x1C, {1}, "hall "), 0, "", 0xFF, {7, 0}, false},
        {"incremental stop names any map", nameFrame(0x1C, {0}, "other"), 905, "other", 0xFF, {8, 1}, false},
        {"incremental stop while localization fails", nameFrame(0x1C, {0}, "hall"), 905, "hall", 0xFF, {8, 0}, true},
        {"cancel", testkit::controllerFrame(0x22, 0x16, {}), 906, "", 0x16, {1}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        drivertest::clearRecorded();
        sim_.clear();
        driver::DeviceMaster* raw = link.get();
        // The hook runs while the task is being broadcast, so the error arrives before the answer
        // is decided. It must not outlive its case, or the next one would fail too; nothing else
        // in the loop removes it, so that is left to clearRecorded.
        if (c.relay) drivertest::setTaskHook([raw](stTask const&) { raw->SendErrModule(QStringLiteral("3")); });
        wall_->fetch_add(1000);
        relocate(*link, c.frame);
        ASSERT_TRUE(testkit::waitUntil([&] { return !sim_.framesOf(0x22, c.answerType).empty(); }));
        EXPECT_EQ(sim_.framesOf(0x22, c.answerType)[0].bytes, testkit::controllerFrame(0x22, c.answerType, c.answer));
        auto const tasks = drivertest::tasks();
        ASSERT_EQ(tasks.size(), c.command != 0 ? 1u : 0u);
        if (c.command != 0) {
            EXPECT_EQ(tasks[0].command, c.command);
            EXPECT_EQ(tasks[0].sub_command, -100);
            EXPECT_EQ(tasks[0].params, c.params);
        }
        // The answer can arrive while the job is still winding down. Starting the next case then
        // would get a refusal because a job is running, so each case waits for the end of its own.
        ASSERT_TRUE(testkit::waitUntil([&] { return !link->mappingJobRunning(); }));
    }
}

TEST_F(ControllerCommands, MappingFramesThatFailTheirCheckGetNoAnswerAndDoNotBlockTheRetry) {
    auto link = make();
    Bytes bad = nameFrame(0x0D, {1}, "m1");
    bad.back() ^= 0x01;
    Bytes shortFrame = nameFrame(0x1C, {1}, "m1");
    shortFrame.resize(35);
    relocate(*link, bad);
    relocate(*link, shortFrame);
    wall_->fetch_add(10);
    relocate(*link, nameFrame(0x0D, {1}, "m1"));
    ASSERT_TRUE(testkit::waitUntil([&] { return !results().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Comparing the whole list shows two things at once: the good start was answered, and neither
    // the spoiled frame nor the one of 35 bytes drew an answer.
    EXPECT_EQ(results(), std::vector<Bytes>{testkit::controllerFrame(0x22, 0xFF, {1, 1})});
    EXPECT_TRUE(drivertest::driverLogged("Recieve StartMap cmd request: CHECK FAILED"));
    EXPECT_TRUE(drivertest::driverLogged("Recieve IncMap cmd request: frame of 35 bytes, 36 needed"));
}

TEST_F(ControllerCommands, AMappingCommandWhileTheLastOneRunsIsRefusedAndTheLinkWaitsForIt) {
    auto link = make();
    std::atomic<bool> release{false};
    // Holding the broadcast in the hook keeps the mapping job running for as long as the test
    // wants. The hook refers to the local flag, so it has to be removed before that flag goes out
    // of scope.
    drivertest::setTaskHook([&](stTask const&) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    relocate(*link, nameFrame(0x0D, {1}, "m1"));
    ASSERT_TRUE(testkit::waitUntil([] { return drivertest::tasks().size() == 1; }));
    // With 600 ms the stop request is outside the 500 ms repeat window, so it reaches the check
    // for a running job and is not dropped as a duplicate.
    wall_->fetch_add(600);
    relocate(*link, nameFrame(0x0D, {0}, ""));
    ASSERT_TRUE(testkit::waitUntil([&] { return !results().empty(); }));
    // The refusal names the operation that was asked for, 2 for stop, and not the start still in
    // progress. That one gives its own answer, {1, 1}, later.
    EXPECT_EQ(results()[0], testkit::controllerFrame(0x22, 0xFF, {2, 0}));
    EXPECT_TRUE(drivertest::driverLogged("Previous mapping thread is still running"));
    EXPECT_EQ(drivertest::tasks().size(), 1u);
    // The reset below blocks this thread until the job is done, so the job has to be let go from
    // another one. The delay makes it likely that the link is already waiting at that moment.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release = true;
    });
    link.reset();  // waits for the job, whose answer goes out first
    releaser.join();
    drivertest::setTaskHook(nullptr);
    ASSERT_TRUE(testkit::waitUntil([&] { return results().size() == 2; }));
    EXPECT_EQ(results()[1], testkit::controllerFrame(0x22, 0xFF, {1, 1}));
}

TEST_F(ControllerCommands, EraseRemovesAStoredMapAndAnswersItsOutcome) {
    // Map "a" has neighbours with similar names, "a_trust.pgm" and the map "a.b". They are there
    // to show that erasing matches the name exactly and not as a prefix.
    for (char const* f : {"bralon/map/a.yaml.yqmap", "bralon/map/a.pgm", "bralon/map/a_trust.pgm",
                          "bralon/map/vismap/a/detail_conf.json", "bralon/map/a.b.yaml.yqmap"})
        ASSERT_TRUE(testkit::writeFile(home_.file(f), "x"));
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/map/vismap/a.b/detail_conf.json"), "x"));
    auto link = make();
    auto const erased = [&] { return sim_.framesOf(0x22, 0x17); };
    struct Case {
        char const* label;
        std::string name;
        std::uint8_t flag;
    };
    // The order matters: the second case repeats the first and gets 0 because the map is gone by
    // then. Put together with the map folder, "../map/a.b" would lead back to the stored map file,
    // so its survival shows that a name containing a path is refused.
    Case const cases[] = {{"stored map", "a", 1}, {"gone now", "a", 0}, {"a path", "../map/a.b", 0}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        sim_.clear();
        wall_->fetch_add(1000);
        relocate(*link, nameFrame(0x17, {}, c.name));
        ASSERT_TRUE(testkit::waitUntil([&] { return !erased().empty(); }));
        EXPECT_EQ(erased()[0].bytes, testkit::controllerFrame(0x22, 0x17, {c.flag}));
    }
    namespace fs = std::filesystem;
    EXPECT_FALSE(fs::exists(home_.file("bralon/map/a.pgm")));
    EXPECT_FALSE(fs::exists(home_.file("bralon/map/vismap/a")));
    EXPECT_TRUE(fs::exists(home_.file("bralon/map/a_trust.pgm")));
    EXPECT_TRUE(fs::exists(home_.file("bralon/map/a.b.yaml.yqmap")));
    // Wrong check byte or a short frame: nothing at all.
    sim_.clear();
    wall_->fetch_add(1000);
    // The spoiled frames name a map that still exists, so wrongly accepting one would show both as
    // an answer and as a missing file.
    Bytes bad = nameFrame(0x17, {}, "a.b");
    bad.back() ^= 0x01;
    relocate(*link, bad);
    bad.resize(34);
    relocate(*link, bad);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(erased().empty());
    EXPECT_TRUE(fs::exists(home_.file("bralon/map/a.b.yaml.yqmap")));
}

TEST_F(ControllerCommands, MapListGoesToTheReplyPeerInOneChunk) {
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/map/a.zip"), "zip"));
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/map/vismap/a/detail_conf.json"), "{}"));
    // This map has a zip but no folder under vismap, so it must be left out of the list.
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/map/b.zip"), "zip"));
    // Unlike make(), this leaves runDispatcher as fakeSources sets it and sends the request
    // through the socket, because the test is about the list reaching the peer that is to receive
    // the reply.
    driver::DeviceMasterSources sources = drivertest::fakeSources(can_, wall_);
    sources.dataRoot = home_.file("bralon");
    auto link = std::make_unique<driver::DeviceMaster>(QStringLiteral("0"), QStringLiteral("127.0.0.1"),
                                                       QString::number(sim_.port()), 0.5, 0.2, 0, false, sources);
    sim_.send(link->localPort(), testkit::controllerFrame(0x22, 0x15, {}));
    ASSERT_TRUE(drivertest::serveUntil([&] { return !sim_.framesOf(0x22, 0x15).empty(); }));
    Bytes const chunk = sim_.framesOf(0x22, 0x15)[0].bytes;
    // The sum is 4 leading bytes, 8 for the stamp, 20 for five header numbers, 1200 for the text
    // and 1 for the check. The size stays the same for a list of two characters, as the rest of
    // the text area is filled with zeros.
    ASSERT_EQ(chunk.size(), 1233u);
    std::uint8_t x = 0;
    // The last byte is the XOR of those before it, so running XOR over the datagram including that
    // byte gives 0 when it is intact.
    for (std::uint8_t b : chunk) x ^= b;
    EXPECT_EQ(x, 0) << "the check covers the whole datagram";
    Bytes header;
    // The header numbers are 32 bits wide with the high byte first, so 28 is sent as 00 00 00 1C.
    // This is the opposite of the byte order in the relocation request.
    for (std::uint32_t v : {28u, 2u, 2u, 1u, 1u})
        for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<std::uint8_t>(v >> s));
    EXPECT_EQ(Bytes(chunk.begin() + 12, chunk.begin() + 32), header);
    EXPECT_EQ(chunk[32], 'a');
    EXPECT_EQ(chunk[33], '\n');
    EXPECT_TRUE(std::all_of(chunk.begin() + 34, chunk.end() - 1, [](std::uint8_t b) { return b == 0; }));
    // Rebuilds the 64-bit stamp from bytes 4 to 11, high byte first. The wall clock stands at
    // 1000000, which is 0F 42 40 in the last three of them.
    std::uint64_t stamp = 0;
    for (int i = 4; i < 12; ++i) stamp = (stamp << 8) | chunk[i];
    EXPECT_EQ(stamp, static_cast<std::uint64_t>(wall_->load()));
    EXPECT_EQ(testkit::readFile(home_.file("bralon/map/maplist.txt")), "a\n");
    EXPECT_TRUE(sim_.framesOf(0x22, 0xFF).empty()) << "the list has no result message";
}

// The one data-root setting of every module moves the driver's files as well.
TEST(DriverDataRoot, TheDataRootSettingMovesTheDriversFiles) {
    testkit::TempDir root;
    // The pointer from getenv may become invalid once setenv changes the variable, so the old
    // value is copied into a string first. The pointer itself serves afterwards only to tell an
    // unset variable from an empty one.
    char const* old = std::getenv("YQ_DATA_ROOT");
    std::string const kept = old != nullptr ? old : "";
    ::setenv("YQ_DATA_ROOT", (root.path() + "/").c_str(), 1);
    // The environment is read during this call, so the old value can be put back before the result
    // is checked.
    driver::DeviceMasterSources const moved = driver::DeviceMasterSources::system();
    if (old != nullptr) {
        ::setenv("YQ_DATA_ROOT", kept.c_str(), 1);
    } else {
        ::unsetenv("YQ_DATA_ROOT");
    }
    // The variable was set with a trailing slash; the stored root has none, as the expected value
    // goes through cleanPath as well.
    EXPECT_EQ(moved.dataRoot, QDir::cleanPath(QString::fromStdString(root.path())).toStdString());
}

// The robot's files hang from the data root, the program's folder followed by "/..", and never from
// $HOME: a map folder under HOME is not listed and nothing is written there.
TEST_F(ControllerCommands, FilesResolveUnderTheDataRootAndNeverUnderHome) {
    testkit::TempDir home;
    std::string const oldHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    ::setenv("HOME", home.path().c_str(), 1);
    driver::DeviceMasterSources const defaults = driver::DeviceMasterSources::system();
    ::setenv("HOME", oldHome.c_str(), 1);
    // On Linux this link points to the running program, here the test itself. For a program
    // /x/bin/t the folder is /x/bin, and cleaning "/x/bin/.." gives /x. The expectation holds
    // while YQ_DATA_ROOT is not set, since that setting moves the root.
    QString const program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    EXPECT_EQ(defaults.dataRoot, QDir::cleanPath(QFileInfo(program).absolutePath() + "/..").toStdString());
    EXPECT_EQ(defaults.dataRoot.find(home.path()), std::string::npos);

    // The decoy has both the zip and the vision folder, so it would be listed if HOME were
    // searched. Its absence from the list can then be due only to where it lies.
    ASSERT_TRUE(testkit::writeFile(home.file("bralon/map/decoy.zip"), "zip"));
    ASSERT_TRUE(testkit::writeFile(home.file("bralon/map/vismap/decoy/detail_conf.json"), "{}"));
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/map/real.zip"), "zip"));
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/map/vismap/real/detail_conf.json"), "{}"));
    ::setenv("HOME", home.path().c_str(), 1);
    driver::DeviceMasterSources sources = drivertest::fakeSources(can_, wall_);
    sources.dataRoot = home_.file("bralon");
    auto link = std::make_unique<driver::DeviceMaster>(QStringLiteral("0"), QStringLiteral("127.0.0.1"),
                                                       QString::number(sim_.port()), 0.5, 0.2, 0, false, sources);
    sim_.send(link->localPort(), testkit::controllerFrame(0x22, 0x15, {}));
    // The outcome is kept instead of asserted on the spot, because a failing ASSERT leaves the
    // test at once and HOME would stay changed for the tests after it.
    bool const answered = drivertest::serveUntil([&] { return !sim_.framesOf(0x22, 0x15).empty(); });
    // Ends the link before HOME is put back, so its whole life passes under the changed value and
    // the environment is not modified while its threads may be reading it.
    link.reset();
    ::setenv("HOME", oldHome.c_str(), 1);
    ASSERT_TRUE(answered);
    EXPECT_EQ(testkit::readFile(home_.file("bralon/map/maplist.txt")), "real\n");
    EXPECT_FALSE(std::filesystem::exists(home.file("bralon/map/maplist.txt")));
}

// Packs each float as its four raw bytes, high byte first: 1.0 is sent as 3F 80 00 00. memcpy
// reads the bits without breaking the aliasing rules. Nine values give 36 payload bytes and a
// frame of 41.
Bytes floatsFrame(std::vector<float> const& values) {
    Bytes payload;
    for (float v : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        for (int s = 24; s >= 0; s -= 8) payload.push_back(static_cast<std::uint8_t>(bits >> s));
    }
    return testkit::controllerFrame(0x22, 0x0E, payload);
}

TEST_F(ControllerCommands, SetConfigurationWritesTheRobotsOwnInstallationFile) {
    // The robot type picks the installation file. The dash and the star do not appear in the file
    // name, so MK-306*1 leads to config_install_MK3061.ini.
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/params/config_site.ini"), "[Robot]\nrobot_type=MK-306*1\n"));
    std::string const install = home_.file("bralon/params/config_install_MK3061.ini");
    ASSERT_TRUE(testkit::writeFile(install, "; mounted by the installer\n[Other]\nkeep=7\n[camera1]\ncamera_z=9\n"));
    auto link = make();
    float const nan = std::numeric_limits<float>::quiet_NaN();
    std::string const before = testkit::readFile(install);
    // Refused: a wrong check byte, a short frame, a value that is not finite.
    Bytes bad = floatsFrame({1, 2, 3, 4, 5, 6, 7, 8, 9});
    bad.back() ^= 0x01;
    relocate(*link, bad);
    // One byte less than the full 41, so this frame is too short as well as damaged.
    bad.resize(40);
    relocate(*link, bad);
    relocate(*link, floatsFrame({1, 2, 3, 4, 5, nan, 7, 8, 9}));
    EXPECT_EQ(testkit::readFile(install), before);
    EXPECT_TRUE(drivertest::driverLogged("Config file not updated: a value is not a finite number"));
    // The frame with the NaN passed its length and check tests, unlike the two before it, so the
    // clock is moved beyond the repeat window before the valid frame follows.
    wall_->fetch_add(1000);
    // Six camera values come first, then three for the laser. Numbers are written with six
    // significant digits, so 1234567 is stored as 1.23457e+06 and 1.5707963 as 1.5708.
    relocate(*link, floatsFrame({0.1f, 1234567.0f, 3, 1.5707963f, 0, -2, 0.25f, 0, -1.5f}));
    EXPECT_TRUE(drivertest::driverLogged("c1:0.1,c2:1.23457e+06,c3:3,c4:1.5708,c5:0,c6:-2,L1:0.25,L2:0,L3:-1.5"));
    EXPECT_TRUE(drivertest::driverLogged("Config file updated successfully"));
    QSettings ini(QString::fromStdString(install), QSettings::IniFormat);
    EXPECT_EQ(ini.value("camera1/camera_x").toString(), "0.1");
    EXPECT_EQ(ini.value("camera1/camera_y").toString(), "1.23457e+06");
    EXPECT_EQ(ini.value("camera1/camera_yaw").toString(), "1.5708");
    EXPECT_EQ(ini.value("camera1/camera_roll").toString(), "-2");
    // The three laser values share one key, separated by blanks, whereas the camera values have a
    // key each.
    EXPECT_EQ(ini.value("Laser1/pose").toString(), "0.25 0 -1.5");
    EXPECT_EQ(ini.value("Other/keep").toString(), "7");
    EXPECT_FALSE(std::filesystem::exists(install + ".edit"));
    // Keys are edited in place: the operator's comment and the untouched key stay as written.
    std::string const after = testkit::readFile(install);
    // A search backwards that may only match at position 0 is a test for a prefix. The file must
    // still begin with the comment and the other section, with camera_z changed from 9 to 3 on its
    // old line. QSettings alone could not show this, as it does not report comments or order.
    EXPECT_EQ(after.rfind("; mounted by the installer\n[Other]\nkeep=7\n[camera1]\ncamera_z=3\n", 0), 0u) << after;
    // A robot whose params folder is missing: the failure is logged as one.
    drivertest::clearRecorded();
    // The site file goes away together with the folder, so the robot type can no longer be found
    // and no installation file can be chosen. The log has to say so and must not report success.
    std::filesystem::remove_all(home_.file("bralon/params"));
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/site_only/x"), ""));
    wall_->fetch_add(1000);
    relocate(*link, floatsFrame({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(drivertest::driverLogged("Config file updated successfully"));
    EXPECT_TRUE(drivertest::driverLogged("Config file not updated: no robot type in the site file"));
}

TEST_F(ControllerCommands, VersionIsTheFirstLineOfTheVersionFile) {
    auto link = make();
    struct Case {
        char const* label;
        char const* content;  // nullptr: no file
        std::string sent;
    };
    // The text ends at the line feed and nothing else is trimmed, so a carriage return is sent
    // along. A missing file and an empty first line both lead to the same fixed text, so the
    // controller gets an answer in either case.
    Case const cases[] = {
        {"first line", "2.1.43\nnext\n", "2.1.43"},
        {"carriage return kept", "v7\r\n", "v7\r"},
        {"empty first line", "\nsecond\n", "No Version Config"},
        {"no file", nullptr, "No Version Config"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        sim_.clear();
        // The link is made once, before the file exists, and the file changes between the cases,
        // so the version has to be read anew for each request.
        std::filesystem::remove(home_.file("bralon/version.conf"));
        if (c.content != nullptr) {
            ASSERT_TRUE(testkit::writeFile(home_.file("bralon/version.conf"), c.content));
        }
        // The wall clock is not stepped in this test and each request is still answered, so
        // version requests are not subject to the repeat window.
        relocate(*link, testkit::controllerFrame(0x22, 0x20, {}));
        ASSERT_TRUE(testkit::waitUntil([&] { return !sim_.framesOf(0x22, 0x20).empty(); }));
        EXPECT_EQ(sim_.framesOf(0x22, 0x20)[0].bytes,
                  testkit::controllerFrame(0x22, 0x20, Bytes(c.sent.begin(), c.sent.end())));
    }
    sim_.clear();
    // Built by hand with a check byte of 0; the XOR of the four bytes before it is 0x43.
    relocate(*link, {0xAC, 0xED, 0x22, 0x20, 0x00});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(sim_.framesOf(0x22, 0x20).empty()) << "wrong check byte: no answer";
}

TEST_F(ControllerCommands, TopCameraCalibrationSendsTasksAndAnswersRefusals) {
    auto link = make();
    auto const answers = [&] { return sim_.framesOf(0x22, 0x21); };
    // Refused frames are answered at once with action, success, status (big-endian) and no values.
    struct Refusal {
        char const* label;
        Bytes frame;
        Bytes answer;
    };
    Bytes badCheck = testkit::controllerFrame(0x22, 0x21, {1, 9});
    badCheck.back() ^= 0x01;
    // The status tells the reasons apart: 0x03E7 is 999 for a frame that is too short or fails its
    // check, 998 for one without an action and 997 for an unknown action. The action is echoed
    // only when it could be read: the spoiled frame carries 1 but is answered with 0, while action
    // 2 comes back as 2.
    Refusal const refusals[] = {
        {"4 bytes", {0xAC, 0xED, 0x22, 0x21}, {0, 0, 0, 0, 0x03, 0xE7, 0}},
        {"wrong check", badCheck, {0, 0, 0, 0, 0x03, 0xE7, 0}},
        {"5 bytes", testkit::controllerFrame(0x22, 0x21, {}), {0, 0, 0, 0, 0x03, 0xE6, 0}},
        {"action 2", testkit::controllerFrame(0x22, 0x21, {2}), {2, 0, 0, 0, 0x03, 0xE5, 0}},
    };
    for (Refusal const& r : refusals) {
        SCOPED_TRACE(r.label);
        sim_.clear();
        wall_->fetch_add(1000);
        relocate(*link, r.frame);
        ASSERT_TRUE(testkit::waitUntil([&] { return !answers().empty(); }));
        EXPECT_EQ(answers()[0].bytes, testkit::controllerFrame(0x22, 0x21, r.answer));
    }
    EXPECT_TRUE(drivertest::tasks().empty());
    // Heights from the three frame lengths.
    struct Case {
        char const* label;
        Bytes payload;
        int command;
        std::string params;
        char const* id;
    };
    // Without a height the task gets 6. A single byte is read as unsigned, so 200 stays 200, while
    // four bytes are a signed number with the high byte first, so FF FF FF F6 is -10. Action 1
    // selects command 1821 and action 0 selects 1822.
    Case const cases[] = {
        {"6 bytes", {1}, 1821, "6", "udp_top_camera_calib_start_"},
        {"7 bytes", {1, 200}, 1821, "200", "udp_top_camera_calib_start_"},
        {"10 bytes", {0, 0xFF, 0xFF, 0xFF, 0xF6}, 1822, "-10", "udp_top_camera_calib_end_"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        drivertest::clearRecorded();
        wall_->fetch_add(1000);
        relocate(*link, testkit::controllerFrame(0x22, 0x21, c.payload));
        auto const tasks = drivertest::tasks();
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks[0].command, c.command);
        EXPECT_EQ(tasks[0].params, c.params);
        // The id is the prefix followed by the wall time, so stepping the clock for each case also
        // keeps the ids distinct.
        EXPECT_EQ(tasks[0].task_id, c.id + std::to_string(wall_->load()));
    }
    // The newest start and end are pending; only they are answered, once.
    auto const pending = link->pendingCalibration();
    // The end request came last, at the present wall time. The newest start was sent one step of
    // 1000 earlier, and the start before it two steps earlier.
    EXPECT_EQ(pending.first, "udp_top_camera_calib_start_" + std::to_string(wall_->load() - 1000));
    sim_.clear();
    // This id belongs to the first start, which the second has replaced, so its result must not be
    // passed on.
    link->parseSendTopCameraCalibrationResult(1821, 1,
                                              "udp_top_camera_calib_start_" + std::to_string(wall_->load() - 2000), {});
    link->parseSendTopCameraCalibrationResult(1821, 1, pending.first, {});
    // The answer before this one has used up the pending id, so the same result reported twice
    // reaches the controller once.
    link->parseSendTopCameraCalibrationResult(1821, 1, pending.first, {});
    link->parseSendTopCameraCalibrationResult(1822, 0, pending.second, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(testkit::waitUntil([&] { return answers().size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(answers().size(), 2u);
    EXPECT_EQ(answers()[0].bytes, testkit::controllerFrame(0x22, 0x21, {1, 1, 0, 0, 0, 1, 0}));
    // Four leading bytes, seven for action, success, status and the last byte, then six values of
    // four bytes each and the check byte: 36 in all. A failed calibration still sends its values.
    EXPECT_EQ(answers()[1].bytes.size(), 4u + 7 + 24 + 1);
    // Both ids are empty again after their answers, so a late result finds nothing to match.
    EXPECT_EQ(link->pendingCalibration(), (std::pair<std::string, std::string>{}));
}

TEST_F(ControllerCommands, TheDailyCleanUpRunsOnItsOwnThreadAndEndsWithTheLink) {
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/Data_log/2020_01_01_00_00_00/scan.log"), "x"));
    // Both folders were created just now, so file times cannot tell them apart. Against a clock in
    // 2033 the one named 2020 goes and the one named 2099 stays, which shows that the age is taken
    // from the folder name.
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/Data_log/2099_01_01_00_00_00/scan.log"), "x"));
    driver::DeviceMasterSources sources = drivertest::fakeSources(can_, wall_);
    sources.runDispatcher = false;
    sources.dataRoot = home_.file("bralon");
    // Shortens the daily period to 20 ms, so the clean-up comes round while the test is waiting
    // for it.
    sources.cleanupPeriodMs = 20;
    sources.nowSeconds = [] { return std::int64_t{2000000000}; };  // 2033
    auto link = std::make_unique<driver::DeviceMaster>(QStringLiteral("0"), QStringLiteral("127.0.0.1"),
                                                       QString::number(sim_.port()), 0.5, 0.2, 0, false, sources);
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return !std::filesystem::exists(home_.file("bralon/Data_log/2020_01_01_00_00_00")); }));
    EXPECT_TRUE(std::filesystem::exists(home_.file("bralon/Data_log/2099_01_01_00_00_00/scan.log")));
    // The clean-up repeats for as long as the link lives, so this call has to stop its thread; a
    // thread that did not end would leave the test hanging here.
    link.reset();
}

}  // namespace

}  // namespace controller_commands_test
