// Plug-in instances, their pacing, and loading plug-ins through the manager (with the TestPlugin
// library copied into a temporary HOME, and plug-ins registered by this program itself).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "basic/class_loader.h"
#include "build_paths.h"
#include "kit/test_paths.h"
#include "plugin/plugin_manager.h"

using namespace yqind_libs;
using namespace yqind_libs::plugin;

namespace {

// Flushing first moves text still held in the stdio buffer into the capture. Reading ends the
// capture, so each CaptureStdout() is paired with one call of this function.
std::string captured()
{
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Waits (bounded) for a condition another thread makes true.
template <typename F>
bool eventually(F condition)
{
    // At most 5000 sleeps of 1 ms or more, so a condition that never comes true fails after some
    // seconds instead of hanging. The condition runs on the calling thread and has to read shared
    // data through atomics or a lock.
    for (int i = 0; i < 5000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look, in case the condition became true during the final sleep.
    return condition();
}

// A clock that only moves when the worker sleeps, recording every sleep.
struct FakeClock {
    double now = 0;
    std::vector<int> sleeps;
    // The returned functions hold a pointer to this object, so it must outlive whatever uses them.
    // Its fields have no lock: while a worker runs on this clock, the test must not touch them.
    PacingClock clock()
    {
        PacingClock c;
        c.nowMs = [this] { return now; };
        c.sleepMs = [this](int ms) {
            sleeps.push_back(ms);
            now += ms;
        };
        return c;
    }
};

}  // namespace

// The wait is one long sleep that stops 3 ms early, then 1 ms sleeps up to the period: with 10 ms
// left, 7 + 1 + 1 + 1. Since the clock advances with each sleep, the plan also shows where the
// loop ends.
TEST(NavUtils, SleepPlanOfOneCycle)
{
    struct Case {
        char const* label;
        double elapsed, period;
        std::vector<int> sleeps;
    } const cases[] = {
        {"10 ms left", 90, 100, {7, 1, 1, 1}},
        {"whole period left", 0, 100, {97, 1, 1, 1}},
        {"150 ms step", 150, 100, {}},
        {"exactly the period", 100, 100, {}},
        {"clock set back", -5, 100, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        FakeClock fake;
        fake.now = c.elapsed;
        PluginThread::paceCycle(fake.clock(), 0, c.period, 1.0);
        EXPECT_EQ(fake.sleeps, c.sleeps);
    }
}

// The text before the first "_module" gets a capital first letter and "Plugin" at its end;
// whatever follows that suffix is dropped. An empty result means refusal. Because the name becomes
// part of a library path, slashes and blanks are refused.
TEST(NavUtils, PluginNameFromModule)
{
    struct Case {
        char const* label;
        std::string module, plugin;
    } const cases[] = {
        {"localization", "localization_module", "LocalizationPlugin"},
        {"single letter", "a_module", "APlugin"},
        {"first match", "Abc_module_module", "AbcPlugin"},
        {"suffix after", "map_module_x", "MapPlugin"},
        {"parent folder", "../x_module", ""},
        {"slash", "a/b_module", ""},
        {"blank", "a b_module", ""},
        {"no suffix", "localization", ""},
        {"suffix at start only", "_module", ""},
        {"empty", "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(PluginManager::pluginnameFromModule(c.module), c.plugin);
    }
}

// The ROS path chooses between the install and devel folders and is not itself part of the result.
// A null pointer stands for an unset variable, as std::getenv reports it; without a home folder
// the result is empty.
TEST(NavUtils, PluginLibraryPathRules)
{
    struct Case {
        char const* label;
        char const* home;
        char const* ros;
        std::string path;
    } const cases[] = {
        {"install", "/home/u", "/opt/ros/install/share", "/home/u/yqind_ws/install/lib/libXPlugin.so"},
        {"devel", "/home/u", "/src", "/home/u/yqind_ws/devel/lib/libXPlugin.so"},
        {"no ROS path", "/home/u", nullptr, "/home/u/yqind_ws/devel/lib/libXPlugin.so"},
        {"no HOME", nullptr, "/install", ""},
        {"empty HOME", "", "/install", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Both variables are passed in as values, so these cases leave the environment of the
        // process alone.
        EXPECT_EQ(pluginLibraryPath("XPlugin", c.home, c.ros), c.path);
    }
}

// ---- instances --------------------------------------------------------------------------------------

namespace {

class ProbeInst : public IInstController {
public:
    explicit ProbeInst(const std::string& name = "") : IInstController(name) {}
    // The worker calls this class's overrides and uses its members, so it must stop before they
    // are destroyed. By the time the base destructor runs, the override part of the object is
    // already gone.
    ~ProbeInst() override { worker->finish(); }

    bool init() override
    {
        // Counted before the possible throw, so inits is the number of attempts and not of
        // successes.
        ++inits;
        if (throwInInit)
            throw std::runtime_error("no device");
        return initResult;
    }
    int intervalCall() override
    {
        // The number is taken once, so onStep sees the same value even if the counter is read
        // elsewhere. It is counted before the callback and before the throw, so a failing step is
        // counted too.
        int const step = ++steps;
        if (onStep)
            onStep(step);
        if (throwInStep)
            throw std::runtime_error("boom");
        return 7;
    }

    // Atomic because the worker writes these while the test thread polls them.
    std::atomic<int> inits{0}, steps{0};
    // These fields and onStep are plain and are read by the worker, so a test sets them before
    // start().
    bool initResult = true;
    bool throwInInit = false;
    bool throwInStep = false;
    std::function<void(int)> onStep;  // on the worker, with the step's number from 1
};

}  // namespace

// The underscored calls guard the overrides: _itvCall() returns 0 without calling intervalCall()
// until _init() has run, and a second _init() returns false without calling init() again. An empty
// name leaves the logger null, a given one creates it.
TEST(NavPlugin, InstanceDefaultsInitOnceAndMockMode)
{
    ProbeInst inst;
    EXPECT_EQ(inst.frequency, 10);
    EXPECT_EQ(inst.logger, nullptr);
    EXPECT_EQ(ProbeInst("NAV").logger == nullptr, false);
    EXPECT_EQ(inst._itvCall(), 0);  // not initialised: nothing called
    EXPECT_EQ(inst.steps.load(), 0);
    EXPECT_TRUE(inst._init());
    EXPECT_FALSE(inst._init());
    EXPECT_EQ(inst.inits.load(), 1);
    EXPECT_EQ(inst._itvCall(), 7);

    struct Case {
        char const* label;
        nlohmann::json value;
        bool mock;
    } const cases[] = {
        {"true", true, true}, {"false", false, false}, {"string", "true", false}, {"number", 1, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ProbeInst probe;
        // Mock mode needs the JSON boolean true; the string "true" and the number 1 leave it off.
        // The call still returns true for them.
        EXPECT_TRUE(probe.setParams({{"mock_mode", c.value}}));
        EXPECT_EQ(probe.mock_mode, c.mock);
    }
    inst.mock_mode = true;
    // In mock mode the override is bypassed: the result is 3 instead of the probe's 7, and the
    // step count stays at 1.
    EXPECT_EQ(inst._itvCall(), 3);
    EXPECT_EQ(inst.steps.load(), 1);
}

// The worker runs on a simulated clock that moves when it sleeps, so the cycle of 1000 / 10 = 100
// ms takes no real time. Only the waiting in the test depends on the scheduler.
TEST(NavPlugin, WorkerStepsAtItsPaceThroughTheInjectedClock)
{
    ProbeInst inst;
    std::mutex m;
    std::vector<int> sleeps;
    std::atomic<double> now{0};
    PacingClock c;
    c.nowMs = [&] { return now.load(); };
    // Runs on the worker thread, hence the lock around the list. The lambdas refer to locals of
    // this test, so the worker must have ended before those go out of scope.
    c.sleepMs = [&](int ms) {
        std::lock_guard<std::mutex> lock(m);
        sleeps.push_back(ms);
        now = now.load() + ms;
    };
    // The clock is put in place before start(), so that the first cycle already uses it.
    inst.pluginThread().setClock(c);
    inst.start();
    // Three steps imply two completed pauses of four sleeps, which is where the eight entries
    // checked below come from.
    ASSERT_TRUE(eventually([&] { return inst.steps.load() >= 3; }));
    // Called before m is taken, since the worker's sleepMs needs the same mutex to get to its end.
    inst.pluginThread().finish();
    std::lock_guard<std::mutex> lock(m);
    // Every full cycle at 10 per second: 97 ms, then 1 ms steps up to the period.
    ASSERT_GE(sleeps.size(), 8u);
    EXPECT_EQ(std::vector<int>(sleeps.begin(), sleeps.begin() + 8), (std::vector<int>{97, 1, 1, 1, 97, 1, 1, 1}));
    EXPECT_EQ(inst.inits.load(), 1);
}

TEST(NavPlugin, StepLongerThanItsPeriodIsFollowedAtOnceThenPacedAgain)
{
    // At 10 per second the second step takes 150 ms: the worker starts the third step at once (no
    // sleep, no shortened cycle to catch up), and paces the steps after it to the full 100 ms again.
    ProbeInst inst;
    std::mutex m;
    std::vector<double> starts;                  // clock reading at each step's start
    std::vector<std::pair<int, int>> sleeps;     // (steps done, ms)
    std::atomic<double> now{0};
    // The simulated time is advanced inside the step itself, so the worker sees step 2 begin at
    // 100 and return at 250.
    inst.onStep = [&](int step) {
        {
            std::lock_guard<std::mutex> lock(m);
            starts.push_back(now.load());
        }
        if (step == 2)
            now = now.load() + 150;
    };
    PacingClock c;
    c.nowMs = [&] { return now.load(); };
    c.sleepMs = [&](int ms) {
        std::lock_guard<std::mutex> lock(m);
        // Each sleep is tagged with the number of steps done, so a pause that was left out shows
        // as a missing tag: no entry starts with 2.
        sleeps.emplace_back(inst.steps.load(), ms);
        now = now.load() + ms;
    };
    inst.pluginThread().setClock(c);
    inst.start();
    ASSERT_TRUE(eventually([&] { return inst.steps.load() >= 5; }));
    // The step counter rises before onStep stores the start time, so seeing 5 steps does not yet
    // mean five entries. Once the worker has finished, the fifth is there.
    inst.pluginThread().finish();
    std::lock_guard<std::mutex> lock(m);
    ASSERT_GE(starts.size(), 5u);
    // Step 3 starts at 250, when step 2 returns. The next start is 350 and not 300, so the
    // schedule counts from the real start and does not return to the old grid of hundreds.
    EXPECT_EQ(std::vector<double>(starts.begin(), starts.begin() + 5), (std::vector<double>{0, 100, 250, 350, 450}));
    // Steps 1, 3 and 4 are each followed by four sleeps, which makes the twelve.
    ASSERT_GE(sleeps.size(), 12u);
    using Sleeps = std::vector<std::pair<int, int>>;
    EXPECT_EQ(Sleeps(sleeps.begin(), sleeps.begin() + 12),
              (Sleeps{{1, 97}, {1, 1}, {1, 1}, {1, 1},  // after step 1
                      {3, 97}, {3, 1}, {3, 1}, {3, 1},  // none after step 2
                      {4, 97}, {4, 1}, {4, 1}, {4, 1}}));
    EXPECT_EQ(inst.inits.load(), 1);
}

// An exception must not leave the worker thread, since that would end the process through
// std::terminate. It becomes a printed line that names the instance, and the loop stops without
// trying again.
TEST(NavPlugin, ExceptionInStepStopsOnlyThatWorkerWithRedLine)
{
    ProbeInst inst;
    inst.inst_name = "probe";
    inst.throwInStep = true;
    FakeClock fake;
    // The clock object is declared after the instance and so is destroyed before it. The finish()
    // below makes sure that no worker still uses it then.
    inst.pluginThread().setClock(fake.clock());
    // The line is printed by the worker, so the capture has to begin before the worker starts.
    testing::internal::CaptureStdout();
    inst.start();
    ASSERT_TRUE(eventually([&] { return !inst.pluginThread().running(); }));
    inst.pluginThread().finish();
    EXPECT_EQ(captured(), "\x1b[40;31m[ERROR] \x1b[0mitvCall:    !!! caught exception: boom, inst_name: probe\n");
    EXPECT_EQ(inst.steps.load(), 1);
}

// When init() throws, the worker ends without a single step. The printed line differs from that of
// a failing step only in its prefix and the exception's text.
TEST(NavPlugin, ExceptionInInitStopsTheWorkerWithRedLine)
{
    ProbeInst inst;
    inst.inst_name = "probe";
    inst.throwInInit = true;
    testing::internal::CaptureStdout();
    inst.start();
    ASSERT_TRUE(eventually([&] { return !inst.pluginThread().running(); }));
    inst.pluginThread().finish();
    EXPECT_EQ(captured(), "\x1b[40;31m[ERROR] \x1b[0minit:    !!! caught exception: no device, inst_name: probe\n");
    EXPECT_EQ(inst.steps.load(), 0);
}

TEST(NavPlugin, NeverStartedInstanceIsDestroyedAtOnce)
{
    // "At once": no wait for a worker that never ran (a join or a time-out would take its period or
    // more); the bound is far above any scheduling delay and far below such a wait.
    auto const began = std::chrono::steady_clock::now();
    {
        // The inner block puts the destructor inside the measured time. stop() is called twice to
        // show that it may be repeated, even on an instance that never ran.
        ProbeInst inst;
        inst.stop();
        inst.stop();
        EXPECT_EQ(inst.inits.load(), 0);
        EXPECT_EQ(inst.steps.load(), 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
}

// ---- a plug-in registered by this program: subscription from inside a delivery ----------------------

namespace {

// Kept outside the instances because the manager creates and destroys those; the step count is
// still read after they are gone.
std::atomic<int> g_localSteps{0};
std::atomic<int> g_localDeliveries{0};

class LocalInst : public IInstController {
public:
    // 200 steps per second means one every 5 ms, so a short real wait is enough to tell a running
    // worker from a stopped one.
    LocalInst() : IInstController("") { frequency = 200; }
    ~LocalInst() override { worker->finish(); }
    bool init() override { return true; }
    int intervalCall() override
    {
        ++g_localSteps;
        return 0;
    }
    void onUpdateData(const DataMap& data) override
    {
        ++g_localDeliveries;
        // Subscribing while the manager delivers must neither deadlock nor corrupt its table.
        if (data.count(40) != 0)
            subscribeMsgIds({41});
    }
};

// The plug-in carries the name of its module, which is also the key the tests use to look it up in
// the manager.
std::unique_ptr<YqPlugin> makeLocalPlugin()
{
    std::unique_ptr<YqPlugin> p(new YqPlugin());
    p->name = "local_module";
    return p;
}

struct LocalRegistration {
    // Runs during static initialisation, before main, so the instance name "local" is known by the
    // time a test loads the module.
    LocalRegistration()
    {
        class_loader::regClass("inst", "local", "LocalInst", [] { return static_cast<void*>(new LocalInst()); });
    }
} const g_localRegistration;
// "LocalPlugin" has to be what pluginnameFromModule() makes of "local_module"; the manager looks
// for the factory under that name.
PluginRegistrar const g_localFactory("LocalPlugin", &makeLocalPlugin);

}  // namespace

TEST(NavPlugin, InstanceMaySubscribeFromOnUpdateData)
{
    // Instances subscribe at the process's manager.
    PluginManager* manager = LSingleton<PluginManager>::getInstance();
    // The counter is shared by the process, so it is set back before use.
    g_localDeliveries = 0;
    manager->loadPlugin("local_module", {{"local", {}}});
    ASSERT_TRUE(manager->isLoaded("local_module"));
    // Subscribes the instance to id 40 from outside. Id 41 has no subscriber until the first
    // delivery adds one.
    manager->regTDataSubscription({40}, "local_module", "local");
    // The count is checked right after the call, without waiting: updateData() hands the data over
    // before it returns.
    manager->updateData({{40, 1}});
    EXPECT_EQ(g_localDeliveries.load(), 1);
    manager->updateData({{41, 1}});  // the subscription made during the delivery
    EXPECT_EQ(g_localDeliveries.load(), 2);
    // The process's manager lives on; its workers are stopped for the tests that follow.
    for (auto& entry : manager->plugin("local_module")->instances)
        entry.second->pluginThread().finish();
}

TEST(NavPlugin, LoadingTwiceKeepsTheFirstAndDestructionStopsWorkers)
{
    // The count would be unreliable if instances of the previous test were still stepping, which
    // is why that test stops its workers at the end.
    g_localSteps = 0;
    auto manager = std::make_unique<PluginManager>();
    testing::internal::CaptureStdout();
    manager->loadPlugin("local_module", {{"local", {}}, {"unregistered", {}}});
    std::string const out = captured();
    EXPECT_NE(out.find("!!! plugin name: LocalPlugin\n"), std::string::npos);
    ASSERT_TRUE(manager->isLoaded("local_module"));
    EXPECT_EQ(manager->plugin("local_module")->instances.size(), 1u);  // unregistered name skipped

    // Loading the module again changes nothing.
    testing::internal::CaptureStdout();
    manager->loadPlugin("local_module", {{"local", {}}});
    EXPECT_EQ(captured(), "");
    EXPECT_EQ(manager->plugin("local_module")->instances.size(), 1u);

    // Proves that the worker was running before the manager goes; otherwise an unchanged counter
    // afterwards would say nothing.
    ASSERT_TRUE(eventually([] { return g_localSteps.load() >= 2; }));
    // Destroying the manager must stop the workers before it returns, so the value read next is
    // already final.
    manager.reset();
    int const stepsAfter = g_localSteps.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a running worker would step 6 times
    EXPECT_EQ(g_localSteps.load(), stepsAfter);
}

// The message has to be the entire output: a refused name must not lead to an attempt to open a
// library.
TEST(NavPlugin, RefusedModuleNamesLoadNothing)
{
    for (std::string const module : {"../x_module", "a/b_module", "nosuffix", ""}) {
        SCOPED_TRACE(module);
        PluginManager manager;
        testing::internal::CaptureStdout();
        manager.loadPlugin(module, {});
        std::string const out = captured();
        EXPECT_EQ(out, "\x1b[49;31m  Plugin refused, invalid module name: " + module + " \x1b[0m\n");
        EXPECT_FALSE(manager.isLoaded(module));
    }
}

// ---- the TestPlugin library -------------------------------------------------------------------------

namespace {

// Plug-in paths depend on HOME and ROS_PACKAGE_PATH, so the fixture points both at a known state
// and puts them back afterwards. Without that, tests running later in the same process would see
// the changed values.
class TempHome : public testing::Test {
protected:
    void SetUp() override
    {
        char const* home = std::getenv("HOME");
        char const* ros = std::getenv("ROS_PACKAGE_PATH");
        // The optional separates an unset variable from one set to an empty text, so that TearDown
        // can restore either. The text is copied because setenv may invalidate the pointer from
        // getenv.
        m_oldHome = home != nullptr ? std::optional<std::string>(home) : std::nullopt;
        m_oldRos = ros != nullptr ? std::optional<std::string>(ros) : std::nullopt;
        setenv("HOME", m_home.path().c_str(), 1);
        // Without a ROS path the devel folder is chosen, so tests here install into "devel" unless
        // they set the variable themselves.
        unsetenv("ROS_PACKAGE_PATH");
    }
    // Runs before the members are destroyed, so HOME no longer names the temporary folder when
    // that folder goes.
    void TearDown() override
    {
        restore("HOME", m_oldHome);
        restore("ROS_PACKAGE_PATH", m_oldRos);
    }
    // Copies the TestPlugin library under the temporary HOME; returns its path.
    std::string installPlugin(const std::string& folder)
    {
        // Has to match the layout built by pluginLibraryPath(), or the manager would not find the
        // copy.
        std::string const dir = m_home.path() + "/yqind_ws/" + folder + "/lib";
        boost::filesystem::create_directories(dir);
        std::string const path = dir + "/libTestPlugin.so";
        boost::filesystem::copy_file(YQ_TEST_PLUGIN_FILE, path, boost::filesystem::copy_options::overwrite_existing);
        return path;
    }
    static void restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    testkit::TempDir m_home;
    std::optional<std::string> m_oldHome, m_oldRos;
};

// Collects what instances send up to the host.
struct HostSink {
    // Instances send from their worker threads while the test reads, so access to the list needs
    // this mutex. It also makes the type impossible to copy.
    std::mutex m;
    std::vector<std::pair<std::string, DataMap>> got;
    void operator()(const std::string& inst, const DataMap& data)
    {
        std::lock_guard<std::mutex> lock(m);
        got.emplace_back(inst, data);
    }
    bool has(const std::string& inst, int id)
    {
        std::lock_guard<std::mutex> lock(m);
        for (auto const& g : got)
            if (g.first == inst && g.second.count(id) != 0)
                return true;
        return false;
    }
    int count(int id)
    {
        std::lock_guard<std::mutex> lock(m);
        int n = 0;
        for (auto const& g : got)
            n += static_cast<int>(g.second.count(id));
        return n;
    }
};

}  // namespace

using NavPluginLib = TempHome;

TEST_F(NavPluginLib, LoadsFromInstallFolderWhenRosPathSaysInstall)
{
    // The library registers its names once per process, and the other tests load it from devel/ in this
    // one: the install/ load runs in a child process of its own (re-executed, not forked, as the
    // process has threads), so both rules go through a real load in every run of the suite.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, while the parent checks its exit code and matches the pattern
    // against its stderr. That is why the captured text is printed again on stderr. The manager
    // sits in an inner scope, so it is gone before the folder is removed and _exit ends the
    // process.
    EXPECT_EXIT(
        {
            std::string const path = installPlugin("install");
            setenv("ROS_PACKAGE_PATH", "/opt/ros/install/share", 1);
            int code = 1;
            {
                PluginManager manager;
                testing::internal::CaptureStdout();
                manager.loadPlugin("test_module", {{"counter", {}}});
                std::string const out = captured();
                std::string const expected =
                    "!!! plugin name: TestPlugin\n\x1b[32m  Plugin has been loaded: " + path + "\x1b[0m\n";
                bool const lineOk = out.compare(0, expected.size(), expected) == 0;
                if (lineOk && manager.isLoaded("test_module"))
                    code = 0;
                std::fprintf(stderr, "%s[child %s]\n", out.c_str(), lineOk ? "line ok" : "line differs");
            }
            boost::system::error_code ignored;
            boost::filesystem::remove_all(m_home.path(), ignored);  // _exit skips the fixture's clean-up
            std::fflush(stderr);
            _exit(code);
        },
        testing::ExitedWithCode(0), "yqind_ws/install/lib/libTestPlugin.so");
}

// "missing_module" leads to libMissingPlugin.so in the devel folder, where nothing was installed.
// The loader's own text begins with the full path and is passed on in the printed line.
TEST_F(NavPluginLib, MissingLibraryGivesRedLineWithLoaderText)
{
    PluginManager manager;
    testing::internal::CaptureStdout();
    manager.loadPlugin("missing_module", {});
    std::string const out = captured();
    EXPECT_NE(out.find("\x1b[31m  Plugin failed to be loaded:>>> " + m_home.path() +
                       "/yqind_ws/devel/lib/libMissingPlugin.so: cannot open shared object file"),
              std::string::npos)
        << out;
    EXPECT_FALSE(manager.isLoaded("missing_module"));
}

TEST_F(NavPluginLib, UnsetHomeLoadsNothingWithClearLine)
{
    // SetUp had pointed HOME at the temporary folder; TearDown restores the earlier value even
    // after this.
    unsetenv("HOME");
    PluginManager manager;
    testing::internal::CaptureStdout();
    manager.loadPlugin("nohome_module", {});
    std::string const out = captured();
    EXPECT_NE(out.find("HOME is not set"), std::string::npos) << out;
    EXPECT_FALSE(manager.isLoaded("nohome_module"));
}

TEST_F(NavPluginLib, CounterStepsDeliveriesAndThrowerWarning)
{
    installPlugin("devel");
    // Declared before the manager so that it is destroyed after it: workers may send to the sink
    // until the manager has stopped them.
    HostSink sink;
    PluginManager manager;
    // std::function copies its target, and the sink cannot be copied. std::ref passes a reference
    // instead, so the data lands in the object the test reads.
    manager.regCallbackData(std::ref(sink));
    testing::internal::CaptureStdout();
    // The thrower is loaded beside the counter to show that an instance which fails on delivery
    // does not keep the other from getting its data.
    manager.loadPlugin("test_module", {{"counter", {}}, {"thrower", {}}});
    std::string const out = captured();
    ASSERT_TRUE(manager.isLoaded("test_module")) << out;
    EXPECT_NE(out.find("\x1b[40;32m[WARN] \x1b[0mtest_module:      非官方发布版 !\n"), std::string::npos);

    // The data sent from init() reached the host: the callback was bound before the worker started.
    ASSERT_TRUE(eventually([&] { return sink.has("counter", 0); }));
    ASSERT_TRUE(eventually([&] { return sink.count(1) >= 3; }));  // the counter steps

    // The ids come in separate calls that add up: the counter ends up with 5 and 7, the thrower
    // with 5, and 9 is left without a subscriber.
    manager.regTDataSubscription({5}, "test_module", "counter");
    manager.regTDataSubscription({7}, "test_module", "counter");
    manager.regTDataSubscription({5}, "test_module", "thrower");
    testing::internal::CaptureStdout();
    // The values are built as std::string because boost::any keeps the exact type. A bare literal
    // would be stored as a character pointer, and the any_cast further down would throw.
    manager.updateData({{5, std::string("a")}, {7, std::string("b")}, {9, std::string("nobody")}});
    std::string const warn = captured();
    // Comparing the whole output also shows that id 9, which has no subscriber, is passed over
    // without a word.
    EXPECT_EQ(warn, "\x1b[40;32m[WARN] \x1b[0mtest_module:        onUpdateData() ERR ! inst_name: thrower\n");

    // Three one-entry deliveries: two echoed by the counter, one thrown away by the thrower.
    std::lock_guard<std::mutex> lock(sink.m);
    int echoes = 0;
    for (auto const& g : sink.got) {
        // The counter echoes under the id plus 100, so 5 returns as 105 and 7 as 107. Step data
        // under other ids is skipped.
        if (g.second.count(105) != 0 || g.second.count(107) != 0) {
            ++echoes;
            EXPECT_EQ(g.first, "counter");
            // One entry per echo shows that 5 and 7 reached the counter separately, although a
            // single updateData() call carried them.
            EXPECT_EQ(g.second.size(), 1u);
            int const id = g.second.begin()->first;
            EXPECT_EQ(boost::any_cast<std::string>(g.second.begin()->second), id == 105 ? "a" : "b");
        }
    }
    EXPECT_EQ(echoes, 2);
}

TEST_F(NavPluginLib, DataForAPluginNotLoadedIsReported)
{
    PluginManager manager;
    // Subscribing for a module that is not loaded is accepted without complaint; the missing
    // plug-in is noticed when data for it arrives. The name here is empty, so nothing follows the
    // colon and blank in the warning.
    manager.regTDataSubscription({3}, "", "");
    testing::internal::CaptureStdout();
    manager.updateData({{3, 1}});
    EXPECT_EQ(captured(), "\x1b[40;32m[WARN] \x1b[0mupdateData:invalid module name: \n");
}
