// The lidar worker and the model registry, with probe drivers registered by this test program.

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <set>
#include <string>

#include "bus_recorder.h"
#include "libyqLaser/LaserRegistry.h"
#include "libyqLaser/QLaserThread.h"
#include "probe_laser.h"

namespace {

using lasertest::ProbeLaser;
using lasertest::waitUntil;

// The worker tests run QLaserThread with a WorkerProbe, a driver that publishes its address and
// the threads of its initialisation and destruction through these atomics, because the test thread
// watches while the worker thread acts. Static registrars put the probe creators into the
// registry, and a record's protocol name selects one. The fixture resets the shared state before
// each test. The address is null again once the probe is destroyed, so a test may use it only
// while the worker still owns the driver.
std::atomic<ProbeLaser*> g_probe{nullptr};
std::atomic<bool> g_holdInit{false};
std::atomic<bool> g_destroyed{false};
std::atomic<std::uint64_t> g_destroyedOn{0};
std::atomic<std::uint64_t> g_initOn{0};

class WorkerProbe : public ProbeLaser {
public:
    explicit WorkerProbe(int delay) : ProbeLaser(delay) {
        // The flag is copied once, at construction, so a test has to set g_holdInit before
        // Begin(); a later change does not reach this probe.
        holdInit = g_holdInit.load();
        g_probe.store(this);
    }
    ~WorkerProbe() override {
        // The thread id is stored before the flag, so whoever sees g_destroyed as true also reads
        // the matching id.
        g_destroyedOn.store(static_cast<std::uint64_t>(pthread_self()));
        g_destroyed.store(true);
        g_probe.store(nullptr);
    }
    void InitLaser() override {
        // Stored before the base call, so the id is known even while the base initialisation is
        // being held.
        g_initOn.store(static_cast<std::uint64_t>(pthread_self()));
        ProbeLaser::InitLaser();
    }
};

AbstractLaser* createProbe() { return new WorkerProbe(0); }
// The delay is far longer than a test run, so a test using this probe can finish only if End()
// interrupts the wait.
AbstractLaser* createDelayedProbe() { return new WorkerProbe(100000000); }
// Gives a name that is registered but yields no driver, a different case from a name the registry
// does not know.
AbstractLaser* createNothing() { return nullptr; }
AbstractLaser* createOther() { return new WorkerProbe(0); }

// Namespace-scope objects register during static initialisation, so the names are known before the
// first test starts.
laser::LaserRegister const ProbeRegister("probe-worker", &createProbe);
laser::LaserRegister const DelayedProbeRegister("probe-worker-delayed", &createDelayedProbe);
laser::LaserRegister const NothingRegister("probe-nothing", &createNothing);

laser::tagRobotLasersParams record(std::string const& protocol, int location) {
    laser::tagRobotLasersParams r;
    r.protocol = protocol;
    r.laserLocation = location;
    return r;
}

class LaserWorker : public ::testing::Test {
protected:
    void SetUp() override {
        lasertest::clearRecorded();
        g_probe = nullptr;
        g_holdInit = false;
        g_destroyed = false;
        g_destroyedOn = 0;
        g_initOn = 0;
    }
};

TEST_F(LaserWorker, UnknownProtocolReportsStartFailureAndEndsTheRun) {
    struct Case {
        char const* label;
        char const* protocol;
        int location;
    };
    for (Case const c : {Case{"protocol of another build", "WJ716", 3}, Case{"unknown protocol", "probe-nothing", 0},
                         Case{"empty protocol", "", -2}}) {
        SCOPED_TRACE(c.label);
        // SetUp() runs once for the whole test, not for each case, and the exception list below is
        // compared in full, so leftovers of the previous case would fail it.
        lasertest::clearRecorded();
        QLaserThread worker(record(c.protocol, c.location));
        worker.Begin();
        // The run has to end without help, because End() is called only at the bottom of the loop.
        EXPECT_TRUE(waitUntil([&] { return worker.State() == QVosThread::kStopped; })) << c.protocol;
        EXPECT_FALSE(worker.hasLaser()) << c.protocol;
        // The callback must not be called without a driver; if it were, ADD_FAILURE would report
        // it.
        EXPECT_FALSE(worker.withLaser([](AbstractLaser&) { ADD_FAILURE() << "no driver expected"; }));
        std::string const line =
            "Location: " + std::to_string(c.location) + ". Can not create laser: " + c.protocol;
        bool found = false;
        for (auto const& l : lasertest::logs()) {
            if (l.category == "laser" && l.text == line) {
                found = true;
                EXPECT_EQ(l.level, common::error);
            }
        }
        EXPECT_TRUE(found) << line;
        // The first number is 7 plus the location, so locations 3, 0 and -2 give 10, 7 and 5.
        // Comparing the whole list also rules out a second report.
        EXPECT_EQ(lasertest::exceptions(), (std::vector<std::pair<int, int>>{{7 + c.location, 5}})) << c.protocol;
        EXPECT_TRUE(lasertest::watchers().empty());
        worker.End();
    }
}

TEST_F(LaserWorker, BeginDoesNotWaitForASlowInitialisation) {
    g_holdInit = true;
    QLaserThread worker(record("probe-worker", 0));
    EXPECT_EQ(worker.objectName(), "Laser0");
    worker.Begin();  // returns although InitLaser() is held
    EXPECT_TRUE(worker.hasLaser());
    // The pointer is tested first because the probe may not exist yet when polling starts.
    ASSERT_TRUE(waitUntil([] { return g_probe.load() && g_probe.load()->inits.load() == 1; }));
    ProbeLaser* probe = g_probe.load();
    // With initialisation held there must be neither a read nor a watchdog entry; both are
    // expected only after releaseInit().
    EXPECT_EQ(probe->reads.load(), 0);
    EXPECT_TRUE(lasertest::watchers().empty());
    EXPECT_EQ(probe->Params().protocol, "probe-worker");  // configured before InitLaser()

    probe->releaseInit();
    EXPECT_TRUE(waitUntil([&] { return probe->reads.load() >= 3 && probe->checks.load() >= 1; }));
    EXPECT_TRUE(waitUntil([] { return !lasertest::watchers().empty(); }));
    EXPECT_EQ(lasertest::watchers()[0], std::make_pair(std::string("laser0"), 200));
    // InitLaser() has to run on the worker's thread, not on the one that called Begin().
    EXPECT_EQ(g_initOn.load(), worker.ThreadId());
    worker.End();
}

TEST_F(LaserWorker, EndStopsTheTimersAndDestroysTheDriverOnItsOwnThreadWithoutClosingIt) {
    QLaserThread worker(record("probe-worker", 5));
    worker.Begin();
    ASSERT_TRUE(waitUntil([] { return g_probe.load() && g_probe.load()->reads.load() >= 2; }));
    ProbeLaser* probe = g_probe.load();
    EXPECT_FALSE(probe->closed.load());
    // Taken while the worker runs, to be compared after End() with the id that the probe's
    // destructor stored.
    std::uint64_t const workerThread = worker.ThreadId();
    worker.End();
    EXPECT_TRUE(g_destroyed.load());
    EXPECT_EQ(g_destroyedOn.load(), workerThread);
    EXPECT_FALSE(worker.hasLaser());
    EXPECT_EQ(worker.State(), QVosThread::kStopped);
}

TEST_F(LaserWorker, EndCutsTheStartupDelayShort) {
    QLaserThread worker(record("probe-worker-delayed", 6));
    worker.Begin();
    ASSERT_TRUE(waitUntil([] { return g_probe.load() && g_probe.load()->reads.load() >= 1; }));
    // Reads already happen during the startup delay although the driver is not ready, and the
    // watchdog list stays empty until the end of the test.
    EXPECT_FALSE(g_probe.load()->Ready());
    worker.End();  // does not wait out the delay
    EXPECT_TRUE(g_destroyed.load());
    EXPECT_TRUE(lasertest::watchers().empty());
}

TEST_F(LaserWorker, WithLaserReachesTheRunningDriver) {
    QLaserThread worker(record("probe-worker", 1));
    worker.Begin();
    EXPECT_TRUE(worker.withLaser([](AbstractLaser& l) { l.SetLiftHeight(321); }));
    int mm = 0;
    // The callback's result comes back through the captured variable, so the call must have
    // completed before mm is compared.
    EXPECT_TRUE(worker.withLaser([&](AbstractLaser& l) { l.GetLiftHeight(mm); }));
    EXPECT_EQ(mm, 321);
    worker.End();
    EXPECT_FALSE(worker.withLaser([](AbstractLaser&) {}));
}

TEST(LaserRegistry, ProtocolNamesAreDistinctAndTheFirstRegistrationWins) {
    // A set drops duplicates, so a name repeated among the 17 would make the count smaller.
    std::set<std::string> names(std::begin(laser::kKnownProtocols), std::end(laser::kKnownProtocols));
    EXPECT_EQ(names.size(), 17u);
    EXPECT_TRUE(names.count("wj716mini-udp"));
    EXPECT_TRUE(names.count("LDS-MEMBER-ROBOT"));

    // createOther builds the same class as createProbe, so only the creator's address, compared
    // below, shows which registration was kept.
    laser::LaserRegister second("probe-worker", &createOther);
    EXPECT_FALSE(second.inserted());
    EXPECT_EQ(laser::LaserFactory::instance().getCreator("probe-worker"), &createProbe);
    EXPECT_EQ(laser::createLaser("Probe-Worker"), nullptr);  // exact, case-sensitive
    EXPECT_EQ(laser::createLaser("probe-nothing"), nullptr);
    AbstractLaser* made = laser::createLaser("probe-worker");
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<WorkerProbe*>(made), nullptr);
    // createLaser() hands over a raw pointer that the caller has to delete.
    delete made;
}

}  // namespace
