// The module loader: result codes and texts, the order of the library kinds, unloading and the passes
// over all modules, with real fixture module libraries where a file is involved.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "framework_test_support.h"
#include "kit/test_paths.h"
#include "yqFramework/Library.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"

using framework::ModuleImpl;
using framework::ModuleLoader;
using fwtest::CallLog;
using fwtest::TestModule;

namespace {

QString const kLoaderFixtures = QString(YQ_FW_FIXTURE_DIR);

int g_made = 0;
ModuleImpl* counting_creator(QString const& name) {
    ++g_made;
    return new TestModule(name);
}
ModuleImpl* null_creator(QString const&) { return nullptr; }
ModuleImpl* resident_creator() { return new TestModule(QStringLiteral("ResidentOne")); }
ModuleImpl* resident_both() { return new TestModule(QStringLiteral("InBoth")); }

int g_inner_result = 0;
QString g_inner_text;
ModuleImpl* loading_creator(QString const& name) {
    g_inner_result = ModuleLoader::load("Counted", "");
    g_inner_text = ModuleLoader::last_error_string();
    return new TestModule(name);
}

class Loader : public ::testing::Test {
protected:
    void SetUp() override {
        fwtest::unloadEverything();
        framework::MemModuleFactory::instance().registerClass("Counted", &counting_creator);
        framework::MemModuleFactory::instance().registerClass("NullMade", &null_creator);
        framework::MemModuleFactory::instance().registerClass("InBoth", &counting_creator);
        framework::ResidentModuleFactory::instance().registerClass("InBoth", &resident_both);
        framework::ResidentModuleFactory::instance().registerClass("ResidentOne", &resident_creator);
        // A creator of the same name as a fixture file: the file must win.
        framework::MemModuleFactory::instance().registerClass("Alpha", &counting_creator);
        framework::MemModuleFactory::instance().registerClass("NullCreate", &counting_creator);
        g_made = 0;
    }
    void TearDown() override { fwtest::unloadEverything(); }
};

QString failed(QString const& name, QString const& reason) {
    return "Load Module Failed. Module:" + name + " Error: " + reason;
}

struct LoadCase {
    char const* label;
    QString name;
    QString folder;
    int result;
    QString text;
    int creators_run;
};

TEST_F(Loader, LoadCaseTable) {
    std::vector<LoadCase> const cases = {
        {"from the in-memory factory", "Counted", "", 0, "Load Module OK. Module:Counted", 1},
        {"unknown everywhere", "Nope", kLoaderFixtures, -2, failed("Nope", "Cannot find Module. "), 0},
        {"creator returns null", "NullMade", "", -2, failed("NullMade", "Create impl failed. "), 0},
        {"file whose create returns null: factories are not tried", "NullCreate", kLoaderFixtures, -2,
         failed("NullCreate", "Create impl failed. "), 0},
        {"file wins over a creator of the same name", "Alpha", kLoaderFixtures, 0, "Load Module OK. Module:Alpha", 0},
        {"resident factory", "ResidentOne", "", 0, "Load Module OK. Module:ResidentOne", 0},
        {"in-memory wins over resident", "InBoth", "", 0, "Load Module OK. Module:InBoth", 1},
        {"empty name", "", kLoaderFixtures, -2,
         failed("", "invalid module name, only letters, digits and '_' are allowed."), 0},
        {"path traversal", "../Alpha", kLoaderFixtures + "sub/", -2,
         failed("../Alpha", "invalid module name, only letters, digits and '_' are allowed."), 0},
        {"slash", "a/b", kLoaderFixtures, -2,
         failed("a/b", "invalid module name, only letters, digits and '_' are allowed."), 0},
        {"dot", "Alpha.so", kLoaderFixtures, -2,
         failed("Alpha.so", "invalid module name, only letters, digits and '_' are allowed."), 0},
        {"blank", "Al pha", kLoaderFixtures, -2,
         failed("Al pha", "invalid module name, only letters, digits and '_' are allowed."), 0},
        {"non-ASCII letters", QString::fromUtf8("模块"), kLoaderFixtures, -2,
         failed(QString::fromUtf8("模块"), "invalid module name, only letters, digits and '_' are allowed."), 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        fwtest::unloadEverything();
        g_made = 0;
        EXPECT_EQ(ModuleLoader::load(c.name, c.folder), c.result);
        EXPECT_EQ(ModuleLoader::last_error_string(), c.text);
        EXPECT_EQ(g_made, c.creators_run);
        EXPECT_EQ(ModuleLoader::contains(c.name), c.result == 0);
    }
}

TEST_F(Loader, LoadingANameTwiceFailsWithoutAskingAnyLibraryKind) {
    ASSERT_EQ(ModuleLoader::load("Counted", ""), 0);
    ASSERT_EQ(g_made, 1);
    EXPECT_EQ(ModuleLoader::load("Counted", ""), -1);
    EXPECT_EQ(ModuleLoader::last_error_string(), "Load Module Failed. Module:Counted Error: module already exists.");
    EXPECT_EQ(g_made, 1);
    EXPECT_EQ(ModuleImpl::keys(), QList<QString>{"Counted"});
}

TEST_F(Loader, ALoadStartedInsideALoadFailsInsteadOfWaitingForItself) {
    framework::MemModuleFactory::instance().registerClass("Loading", &loading_creator);
    EXPECT_EQ(ModuleLoader::load("Loading", ""), 0);
    EXPECT_EQ(g_inner_result, -2);
    EXPECT_EQ(g_inner_text, failed("Counted", "a module cannot be loaded while a load runs on the same thread."));
    EXPECT_FALSE(ModuleLoader::contains("Counted"));
    EXPECT_EQ(ModuleLoader::load("Counted", ""), 0);  // afterwards loads work again
}

TEST_F(Loader, FileWithoutCreateFunctionGivesTheLibraryLoadersText) {
    EXPECT_EQ(ModuleLoader::load("NoCreate", kLoaderFixtures), -2);
    QString const text = ModuleLoader::last_error_string();
    EXPECT_TRUE(text.startsWith("Load Module Failed. Module:NoCreate Error: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("create_module_impl")) << text.toStdString();
    EXPECT_TRUE(text.contains("libyqNoCreate.so")) << text.toStdString();
    // Why, in the dynamic linker's words.
    EXPECT_TRUE(text.endsWith("libyqNoCreate.so: undefined symbol: create_module_impl")) << text.toStdString();
    EXPECT_FALSE(ModuleLoader::contains("NoCreate"));
}

TEST_F(Loader, AFileThatIsNoLibraryFailsWithTheLibraryLoadersTextAndEndsTheSearch) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::writeFile(dir.file("libyqCounted.so"), "not a shared library"));
    EXPECT_EQ(ModuleLoader::load("Counted", QString::fromStdString(dir.path() + "/")), -2);
    QString const text = ModuleLoader::last_error_string();
    EXPECT_TRUE(text.startsWith("Load Module Failed. Module:Counted Error: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("libyqCounted.so")) << text.toStdString();
    EXPECT_EQ(g_made, 0);  // the in-memory creator of the same name was not tried
}

TEST_F(Loader, ModulesAreNeverTakenFromTheWorkingFolder) {
    // The working folder holds a real module file; with an empty folder the loader must not look there.
    testkit::TempDir dir;
    ASSERT_TRUE(
        QFile::copy(kLoaderFixtures + "libyqAlpha.so", QString::fromStdString(dir.file("libyqWorkdirOnly.so"))));
    QString const previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path())));
    int const result = ModuleLoader::load("WorkdirOnly", "");
    QString const text = ModuleLoader::last_error_string();
    QDir::setCurrent(previous);
    EXPECT_EQ(result, -2);
    EXPECT_EQ(text, failed("WorkdirOnly", "Cannot find Module. "));
}

TEST_F(Loader, ANameThatWouldLeaveTheFolderIsRefusedEvenWhenTheFileExists) {
    // lib/ + "libyq" + "../evil" + ".so" names lib/libyq../evil.so: put a real module there.
    testkit::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("lib/libyq.."))));
    ASSERT_TRUE(
        QFile::copy(kLoaderFixtures + "libyqAlpha.so", QString::fromStdString(dir.file("lib/libyq../evil.so"))));
    QString const folder = QString::fromStdString(dir.file("lib/"));
    EXPECT_EQ(ModuleLoader::load("../evil", folder), -2);
    EXPECT_TRUE(ModuleLoader::last_error_string().contains("invalid module name"));
    EXPECT_TRUE(ModuleImpl::keys().isEmpty());
}

TEST_F(Loader, UnloadCaseTable) {
    ASSERT_EQ(ModuleLoader::load("Counted", ""), 0);
    ASSERT_EQ(ModuleLoader::load("ResidentOne", ""), 0);

    EXPECT_EQ(ModuleLoader::unload("Missing"), -3);
    EXPECT_EQ(ModuleLoader::last_error_string(), "cannot find module is loaded. module_name:Missing");

    EXPECT_EQ(ModuleLoader::unload(), 0);  // removes non-residents only
    EXPECT_EQ(ModuleImpl::keys(), QList<QString>{"ResidentOne"});
    EXPECT_EQ(ModuleLoader::unload(), 0);  // only residents left
    EXPECT_EQ(ModuleImpl::keys(), QList<QString>{"ResidentOne"});

    EXPECT_EQ(ModuleLoader::unload("ResidentOne"), 0);  // by name, residents go too
    EXPECT_EQ(ModuleLoader::last_error_string(), "OK");
    EXPECT_TRUE(ModuleImpl::keys().isEmpty());
    EXPECT_EQ(CallLog::take(), (std::vector<std::string>{"Counted.destroyed", "ResidentOne.destroyed"}));
}

TEST_F(Loader, PassesOverAllModulesFollowNameOrderAndIgnoreResults) {
    framework::MemModuleFactory::instance().registerClass("zulu", &counting_creator);
    for (char const* name : {"zulu", "Counted", "InBoth"}) ASSERT_EQ(ModuleLoader::load(name, ""), 0);
    fwtest::findTestModule("Counted")->init_result = -5;
    CallLog::take();
    EXPECT_EQ(ModuleLoader::initialize(), 0);
    EXPECT_EQ(ModuleLoader::uninitialize(), 0);
    EXPECT_EQ(CallLog::take(), (std::vector<std::string>{"Counted.initialize", "InBoth.initialize", "zulu.initialize",
                                                         "Counted.uninitialize", "InBoth.uninitialize",
                                                         "zulu.uninitialize"}));
    EXPECT_EQ(ModuleLoader::initialize("Counted"), -5);
    EXPECT_EQ(ModuleLoader::initialize("Missing"), -3);
    EXPECT_EQ(ModuleLoader::uninitialize("Counted"), 0);
    EXPECT_EQ(ModuleLoader::uninitialize("Missing"), -3);
    EXPECT_EQ(ModuleLoader::unload(), 0);
    EXPECT_EQ(CallLog::take(), (std::vector<std::string>{"Counted.initialize", "Counted.uninitialize",
                                                         "Counted.destroyed", "InBoth.destroyed", "zulu.destroyed"}));
}

TEST_F(Loader, ModuleTableKeyIsTheLoadedNameAndResidencyComesFromTheResidentFactory) {
    ASSERT_EQ(ModuleLoader::load("ResidentOne", ""), 0);
    ASSERT_EQ(ModuleLoader::load("InBoth", ""), 0);
    EXPECT_EQ(ModuleImpl::first_key(), "InBoth");  // made by the in-memory factory: not resident
    ModuleLoader::unload("InBoth");
    EXPECT_EQ(ModuleImpl::first_key(), QString());
}

TEST_F(Loader, AModuleRemovedDuringABroadcastIsDestroyedWhenThatBroadcastEnds) {
    auto* module = fwtest::loadTestModule("Counted");
    ASSERT_NE(module, nullptr);
    module->custom = [](int&) { ModuleLoader::unload("Counted"); };
    // Two objects: the set registered last runs first.
    struct Later {
        void on(int& v) { CallLog::add("later:" + std::to_string(v)); }
    } later;
    module->register_interface("drop_me", &Later::on, &later);
    module->register_interface("drop_me", &TestModule::on_custom, module);
    CallLog::take();
    int value = 1;
    EXPECT_EQ(ModuleImpl::call(YQ_SENDER, "drop_me", value), 0);
    // The second function still ran after the table dropped the module; it died with the snapshot.
    EXPECT_EQ(CallLog::take(), (std::vector<std::string>{"later:1", "Counted.destroyed"}));
    EXPECT_FALSE(ModuleLoader::contains("Counted"));
}

// A module with a thread of its own that calls the bus without pause; its destructor stops and joins
// that thread, as modules do. Destroyed on its own thread, the join would end the process: it detaches
// then, and the test reports the thread it ran on.
std::atomic<bool> g_busy_destroyed{false};
std::thread::id g_busy_destroyed_on;
std::thread::id g_busy_worker;

class BusyModule : public ModuleImpl {
public:
    explicit BusyModule(QString const& name) : ModuleImpl(name) {
        std::shared_ptr<std::atomic<bool>> stop = stop_;
        worker_ = std::thread([stop] {
            g_busy_worker = std::this_thread::get_id();
            while (!stop->load()) {
                int value = 0;
                ModuleImpl::call(YQ_SENDER, "hold", value);
            }
        });
    }
    ~BusyModule() override {
        stop_->store(true);
        g_busy_destroyed_on = std::this_thread::get_id();
        if (std::this_thread::get_id() == worker_.get_id()) {
            worker_.detach();
        } else {
            worker_.join();
        }
        g_busy_destroyed = true;
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

private:
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::thread worker_;
};

ModuleImpl* busy_creator(QString const& name) { return new BusyModule(name); }

TEST_F(Loader, AModuleUnloadedWhileItsThreadIsInsideACallIsNeverDestroyedOnThatThread) {
    std::atomic<bool> entered{false};
    auto* holder = fwtest::loadTestModule("Holder");
    ASSERT_NE(holder, nullptr);
    // The busy module's call sits here, holding its snapshot of the table, while the module is unloaded:
    // that call ends on the busy module's own thread with the last reference.
    holder->custom = [&entered](int&) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    holder->register_interface("hold", &TestModule::on_custom, holder);
    framework::MemModuleFactory::instance().registerClass("Busy", &busy_creator);
    g_busy_destroyed = false;
    g_busy_worker = std::thread::id();
    ASSERT_EQ(ModuleLoader::load("Busy", ""), 0);
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!entered && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(entered);

    EXPECT_EQ(ModuleLoader::unload("Busy"), 0);
    while (!g_busy_destroyed && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(g_busy_destroyed);
    EXPECT_NE(g_busy_destroyed_on, g_busy_worker) << "destroyed on its own thread";
    EXPECT_FALSE(ModuleLoader::contains("Busy"));
    holder->custom = nullptr;
}

// Two threads in step: in each round one unloads the module file it holds while the other loads the same
// file, the loader's load starting a little later every round so that it meets every stage of the unload.
// That is what happens when the loader loads a module again while the thread that dropped the earlier
// module of that name (the reaper, after a call on another thread kept it past its unload) unloads the
// file: every load must make the module and every unload destroy it.
class StepBarrier {
public:
    void arrive() {
        int const generation = generation_.load(std::memory_order_acquire);
        if (waiting_.fetch_add(1, std::memory_order_acq_rel) == 1) {
            waiting_.store(0, std::memory_order_relaxed);
            generation_.store(generation + 1, std::memory_order_release);
            return;
        }
        while (generation_.load(std::memory_order_acquire) == generation) std::this_thread::yield();
    }

private:
    std::atomic<int> waiting_{0};
    std::atomic<int> generation_{0};
};

TEST_F(Loader, OneFileLoadedOnOneThreadWhileUnloadedOnAnother) {
    // About 0.2 s. Unguarded use of QLibrary fails this nearly every run, mostly within a few hundred
    // rounds: a module whose destory_module_impl cannot be found any more, or a load that finds no
    // create_module_impl.
    constexpr int kRounds = 4000;
    constexpr int kSteps = 64;      // delays of the load, repeating
    constexpr int kStepSpin = 100;  // busy-loop turns per step
    StepBarrier barrier;
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::string first_failure;
    auto fail = [&](std::string const& text) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failed.exchange(true)) first_failure = text;
    };
    auto side = [&](int self) {
        std::unique_ptr<framework::library::DynamicLibrary> library;
        ModuleImpl* module = nullptr;
        auto load = [&](int round) {
            library = std::make_unique<framework::library::DynamicLibrary>();
            module = library->load("Alpha", kLoaderFixtures);
            if (module == nullptr) fail("round " + std::to_string(round) + " load: " + library->message.toStdString());
        };
        if (self == 0) load(-1);
        for (int round = 0; round < kRounds; ++round) {
            barrier.arrive();
            if (round % 2 == self) {
                if (module != nullptr) {
                    library->unload(&module);
                    if (module != nullptr) fail("round " + std::to_string(round) + ": the module was not destroyed");
                }
                module = nullptr;  // a module left alive stays so: its file no longer lets it be destroyed
                library.reset();
            } else {
                for (volatile int spin = 0; spin < (round / 2 % kSteps) * kStepSpin; ++spin) {
                }
                load(round);
            }
            barrier.arrive();
            if (failed.load()) break;
        }
        if (module != nullptr) library->unload(&module);
    };
    std::thread other(side, 1);
    side(0);
    other.join();
    EXPECT_FALSE(failed.load()) << first_failure;
}

}  // namespace
