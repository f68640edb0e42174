// Lock order between the localization module and its laser worker on the real bus. A cycle holds the
// worker's algorithm mutex while it reports a successful relocation into the module, whose handler
// takes the module's mutex exclusively; a handler or an uninitialize() that held the module's mutex
// while waiting for that cycle deadlocked both threads.
//
// Each test stops a cycle inside the algorithm (mutex held, before "loc_init_success"), lets a second
// thread start the call that waits for the cycle until the kernel shows it asleep, then lets the cycle
// go on. Both threads must end; one still blocked after 30 s ends the program with a message instead of
// hanging the run.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "fake_algorithm.h"
#include "libyqLocalization/ImpYqLocalization.h"
#include "loc_recorder.h"
#include "yqCommon/ConfigReader.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"

namespace lock_order_test {

namespace {

using Results = std::vector<std::tuple<int, int, std::string>>;
using InitSuccess = std::vector<std::pair<int, std::string>>;

constexpr int kBoundMs = 30000;

// Holds a cycle inside the algorithm once armed: the cycle's thread reports that it is there and waits
// until the test opens the gate.
class Gate {
public:
    void arm() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
        reached_ = false;
        open_ = false;
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!armed_) return;
        armed_ = false;
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool waitReached() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kBoundMs), [this] { return reached_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_{false};
    bool reached_{false};
    bool open_{false};
};

Gate g_gate;

struct GatedAlgorithm : loctest::FakeAlgorithm {
    void Process() override {
        FakeAlgorithm::Process();
        g_gate.pass();
    }
};

ImpYqLocalization* g_module = nullptr;
bool g_cycleTimer = false;

framework::ModuleImpl* createModule(QString const& name) {
    LocWorkerSources sources;
    sources.nowMs = [] { return loctest::TestWorker::clock().load(); };
    sources.cycleTimer = g_cycleTimer;
    sources.makeAlgorithm = [](common::CommonCbFunctions const&) -> std::unique_ptr<LocAlgorithm> {
        return std::make_unique<GatedAlgorithm>();
    };
    g_module = new ImpYqLocalization(name, sources);
    return g_module;
}

// Whether the thread sleeps in the kernel (on a lock, a condition or a join), as /proc shows it.
bool sleeping(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string const stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto const end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// A thread whose end the test can wait for with a bound, and whose kernel id it knows.
class Helper {
public:
    explicit Helper(std::function<void()> fn) {
        std::promise<long> tid;
        idFuture_ = tid.get_future();
        doneFuture_ = done_.get_future();
        thread_ = std::thread([this, fn, t = std::move(tid)]() mutable {
            t.set_value(static_cast<long>(syscall(SYS_gettid)));
            fn();
            done_.set_value();
        });
    }
    // A test that stopped early still lets a held cycle go before the thread is joined.
    ~Helper() {
        if (!thread_.joinable()) return;
        g_gate.open();
        joinOrExit("a helper thread");
    }
    long tid() { return idFuture_.get(); }
    bool done() { return doneFuture_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // Joins the thread; one still running after the bound is deadlocked and ends the program, since it
    // can neither be joined nor left to the module's teardown.
    void joinOrExit(char const* what) {
        if (doneFuture_.wait_for(std::chrono::milliseconds(kBoundMs)) != std::future_status::ready) {
            std::fprintf(stderr, "DEADLOCK: %s still blocked after %d ms\n", what, kBoundMs);
            std::fflush(stderr);
            std::_Exit(1);
        }
        thread_.join();
    }

private:
    std::promise<void> done_;
    std::future<long> idFuture_;
    std::future<void> doneFuture_;
    std::thread thread_;
};

class LocalizationLockOrder : public ::testing::Test {
protected:
    void start(bool cycleTimer) {
        loctest::clearRecorded();
        static bool const registered = [] {
            framework::MemModuleFactory::instance().registerClass("LocLock", &createModule);
            return true;
        }();
        (void)registered;
        g_cycleTimer = cycleTimer;
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode("LocLock");
        tagRobotLocalizationParams p;
        p.loc_type = {"laser"};
        reader.setConfigByCode("LocLock", p);
        loctest::TestWorker::clock() = 9000000;
        ASSERT_EQ(framework::ModuleLoader::load("LocLock", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::initialize("LocLock"), 0);
        loaded = true;
        worker = g_module->laserWorker();
        ASSERT_NE(worker, nullptr);
        // Every relocation succeeds at its first cycle. Set under the algorithm mutex: the worker's
        // timer may run cycles already.
        worker->withAlgorithm([](LocAlgorithm* a) {
            auto* fake = static_cast<GatedAlgorithm*>(a);
            fake->globLocDone = true;
            fake->state.x = 1.0;
            fake->state.y = 2.0;
        });
    }

    void TearDown() override {
        g_gate.open();
        if (loaded) {
            framework::ModuleLoader::uninitialize("LocLock");
            framework::ModuleLoader::unload("LocLock");
        }
        common::ConfigReader::instance().removeConfigByCode("LocLock");
    }

    template <class... A>
    static void call(std::string const& name, A&&... args) {
        framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
    }

    static void relocate(std::string const& id) { call("task", loctest::relocationTask(id)); }

    static void generate(std::string const& id) { call("task", loctest::plateTask(id)); }

    static void feed() { loctest::feedOneCycle(); }

    // With `helper` started while a cycle is held inside the algorithm: waits until the helper sleeps
    // (waiting for the cycle) or has ended, then lets the cycle go on.
    static void releaseWhenWaiting(Helper& helper) {
        long const tid = helper.tid();
        ASSERT_TRUE(loctest::waitUntil([&] { return helper.done() || sleeping(tid); }, kBoundMs));
        g_gate.open();
    }

    QLocalizationThread* worker = nullptr;
    bool loaded = false;
};

// Task 1600 arrives while a cycle that reports a relocation holds the algorithm mutex: the task waits
// for the cycle without holding the module's mutex, so the cycle's "loc_init_success" goes through.
TEST_F(LocalizationLockOrder, PlateTaskDuringTheCycleThatReportsARelocation) {
    start(false);
    relocate("first");
    feed();
    worker->tick();
    ASSERT_EQ(loctest::taskResults(), (Results{{1, 0, "first"}}));
    loctest::clearRecorded();

    relocate("again");
    g_gate.arm();
    Helper cycle([this] {
        feed();
        worker->tick();
    });
    ASSERT_TRUE(g_gate.waitReached()) << "the cycle never reached the algorithm";
    Helper task([] { generate("plates"); });
    releaseWhenWaiting(task);
    cycle.joinOrExit("the cycle reporting the relocation");
    task.joinOrExit("task 1600");

    EXPECT_EQ(loctest::initSuccess(), (InitSuccess{{0, "again"}}));
    EXPECT_EQ(loctest::taskResults(), (Results{{1, 0, "again"}}));
    EXPECT_TRUE(worker->generatingReflector()) << "the plate task was taken after the cycle";
}

// uninitialize() while the worker's own timer runs a cycle that reports a relocation: the worker's
// thread is ended without holding the module's mutex, so the cycle finishes and the thread stops.
TEST_F(LocalizationLockOrder, UninitializeDuringTheCycleThatReportsARelocation) {
    start(true);
    relocate("reloc");
    g_gate.arm();
    feed();
    ASSERT_TRUE(g_gate.waitReached()) << "the worker's timer never ran the cycle";
    Helper stop([] { framework::ModuleLoader::uninitialize("LocLock"); });
    releaseWhenWaiting(stop);
    stop.joinOrExit("uninitialize()");

    EXPECT_EQ(loctest::initSuccess(), (InitSuccess{{0, "reloc"}}));
    EXPECT_EQ(loctest::taskResults(), (Results{{1, 0, "reloc"}}));
}

}  // namespace

}  // namespace lock_order_test
