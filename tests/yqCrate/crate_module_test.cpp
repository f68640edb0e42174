// The data-center module on the real bus: the library libyqCrate.so loaded through the framework's
// loader, a probe module that stands in for the logging service and for a subscriber, and calls made
// the way other modules make them.

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "build_paths.h"
#include "crate_test_util.h"
#include "kit/log_recorder.h"
#include "kit/test_paths.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

using cratetest::WaitFor;

// One record per call that reached the probe. `what` is "callback" or "announced" and tells the
// two handlers apart; `thread` is the name of the thread the handler ran on, which the subscriber
// test checks.
struct Seen {
    std::string what, key, value, thread;
};

// Guards g_seen: the handlers append from the data center's threads while the test thread polls
// and clears it.
std::mutex g_mutex;
std::vector<Seen> g_seen;

// Returns a copy, so callers can search it without holding the lock while handlers keep appending.
std::vector<Seen> TakeSeen() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_seen;
}

// True when some "Crate" log line begins with prefix.
bool LogHas(std::string const& prefix) {
    for (auto const& l : testkit::logLines()) {
        // A text shorter than the prefix compares unequal, so it needs no length check.
        if (l.category == "Crate" && l.text.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

std::string ThreadName() {
    // Linux limits a thread name to 15 characters plus the terminator, and "InnerDataThread" uses
    // all 15. The zeroed buffer yields an empty name if the call fails.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// "Logger" (the test kit's recorder) keeps the data center's log lines; "Probe" is a subscriber and
// hears change announcements.
class Probe : public framework::ModuleImpl {
public:
    explicit Probe(QString const& name) : framework::ModuleImpl(name) {
        // These names are the contract with the tests: "probe_cb" is the name handed to
        // DB_SetSubscriber, while DB_SUB_RecvChangedData receives announcements without any
        // subscription.
        register_interface("probe_cb", &Probe::onCallback, this);
        register_interface("DB_SUB_RecvChangedData", &Probe::onAnnounced, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    void onCallback(std::string const& key, std::string const& value) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_seen.push_back({"callback", key, value, ThreadName()});
    }
    void onAnnounced(std::string const& key, std::string const& value) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_seen.push_back({"announced", key, value, ThreadName()});
    }
};

framework::ModuleImpl* CreateProbe(QString const& name) { return new Probe(name); }

class CrateModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One folder serves the whole suite, so snapshots written by one test are still there for
        // the next. Tests therefore use keys of their own ("early", "bus/", "sub/", "task/").
        dir_ = new testkit::TempDir();
        char buf[4096];
        // Taken before the chdir below, so that the teardown can return to it.
        old_cwd_ = getcwd(buf, sizeof(buf)) ? buf : ".";
        // Snapshots go to the working directory.
        ASSERT_EQ(chdir(dir_->path().c_str()), 0);
        testkit::registerLogRecorder();
        framework::MemModuleFactory::instance().registerClass("Probe", &CreateProbe);
    }
    static void TearDownTestSuite() {
        // The process leaves the folder before the object that owns it is destroyed.
        ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        {
            // The inner scope releases the mutex before modules are loaded; a handler called
            // during loading would otherwise block on it.
            std::lock_guard<std::mutex> lock(g_mutex);
            g_seen.clear();
        }
        testkit::clearLogLines();
        // The log recorder is loaded before Crate so that it is there for Crate's first lines.
        // Loading reports success as 0, whereas initialize reports 1. Crate is left uninitialized
        // here because some tests need the state before initialization.
        ASSERT_EQ(framework::ModuleLoader::load("Logger", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::load("Probe", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::load("Crate", QString(CRATE_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
    }
    void TearDown() override {
        // Modules are stopped while all of them are still loaded, and only then unloaded one by
        // one.
        framework::ModuleLoader::uninitialize();
        for (QString const& name : framework::ModuleImpl::keys()) framework::ModuleLoader::unload(name);
    }
    static int Get(std::string const& key, std::string& value) {
        // -1 is none of the codes the tests expect, so a result nobody filled in stands out. The
        // expected codes are 1 for a key that was found, 2 before initialization (value untouched)
        // and 3 for an absent key (value emptied).
        int result = -1;
        framework::ModuleImpl::call(YQ_SENDER, std::string("DB_Get_Data"), key, value, result);
        return result;
    }
    static std::string Folder() { return dir_->path(); }

    static testkit::TempDir* dir_;
    static std::string old_cwd_;
};

testkit::TempDir* CrateModule::dir_ = nullptr;
std::string CrateModule::old_cwd_;

TEST_F(CrateModule, RefusesReadsUntilInitialized) {
    std::string value = "unchanged";
    EXPECT_EQ(Get("early", value), 2);
    EXPECT_EQ(value, "unchanged");
    // The argument goes in as the increment and comes back as the total, so an unchanged 1.5 shows
    // that the refused call did not write to it.
    double sum = 1.5;
    int result = -1;
    framework::ModuleImpl::call(YQ_SENDER, std::string("DB_AppendDouble"), std::string("early"), sum, result, true);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(sum, 1.5);
    framework::ModuleImpl::call(YQ_SENDER, std::string("DB_Save_Data"), std::string("early"), std::string("v"), true);
    EXPECT_TRUE(LogHas("数据中心没有准备就绪"));
    EXPECT_EQ(framework::ModuleLoader::initialize("Crate"), 1);
    EXPECT_TRUE(LogHas("===============Crate initialize=================="));
    EXPECT_TRUE(LogHas("数据中心开始恢复数据，仿真状态: 0"));
    // The save made before initialization was discarded, not queued: the key is absent now that
    // reads are served.
    EXPECT_EQ(Get("early", value), 3);
    EXPECT_EQ(value, "");
}

TEST_F(CrateModule, SavesReadsAppendsAndDeletesOnTheBus) {
    ASSERT_EQ(framework::ModuleLoader::initialize("Crate"), 1);
    std::string const key = "bus/total_mileage";
    framework::ModuleImpl::call(YQ_SENDER, std::string("DB_Save_Data"), key, std::string("10"), true);
    std::string value;
    // A save takes effect asynchronously, so the read is repeated until the key appears.
    ASSERT_TRUE(WaitFor([&] { return Get(key, value) == 1; }));
    EXPECT_EQ(value, "10");
    double add = 0.5;
    int result = -1;
    framework::ModuleImpl::call(YQ_SENDER, std::string("DB_AppendDouble"), key, add, result, true);
    EXPECT_EQ(result, 1);
    EXPECT_DOUBLE_EQ(add, 10.5);
    // The key already exists with "10", so waiting for result 1 alone would pass at once. The wait
    // also needs the new text: 10 + 0.5 is stored with six decimals.
    ASSERT_TRUE(WaitFor([&] { return Get(key, value) == 1 && value == "10.500000"; }));
    framework::ModuleImpl::call(YQ_SENDER, std::string("DB_Del_Data"), key, result);
    EXPECT_EQ(result, 1);
    // Deleting a key that is already gone gives 0, not an error code.
    framework::ModuleImpl::call(YQ_SENDER, std::string("DB_Del_Data"), key, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Get(key, value), 3);
    // "uuid" is registered and does nothing.
    EXPECT_EQ(framework::ModuleImpl::call(YQ_SENDER, std::string("uuid"), std::string("robot-7")), 0);
}

TEST_F(CrateModule, SubscriberIsCalledOnItsWorkerAfterTheAnnouncement) {
    // Subscribing works before initialization, unlike reads and saves.
    framework::ModuleImpl::call(YQ_SENDER, std::string("DB_SetSubscriber"), std::string("probe_cb"),
                                std::string("sub/autoReloc"));
    ASSERT_EQ(framework::ModuleLoader::initialize("Crate"), 1);
    framework::ModuleImpl::call(YQ_SENDER, std::string("DB_Save_Data"), std::string("sub/autoReloc"), std::string("1"),
                                true);
    framework::ModuleImpl::call(YQ_SENDER, std::string("DB_Save_Data"), std::string("sub/other"), std::string("x"),
                                true);
    framework::ModuleImpl::call(YQ_SENDER, std::string("DB_Save_Data"), std::string("sub/autoReloc"), std::string("2"),
                                false);
    // Both persisted saves are announced, including "sub/other", which has no subscriber; the
    // memory-only save must not add a third.
    ASSERT_TRUE(WaitFor([&] {
        auto s = TakeSeen();
        return std::count_if(s.begin(), s.end(), [](Seen const& x) { return x.what == "announced"; }) == 2;
    }));
    ASSERT_TRUE(WaitFor([&] {
        auto s = TakeSeen();
        return std::any_of(s.begin(), s.end(), [](Seen const& x) { return x.what == "callback"; });
    }));
    std::string value;
    // Waits until the memory-only save has been applied. Without this, a missing callback for "2"
    // could merely mean that the save was still pending.
    ASSERT_TRUE(WaitFor([&] { return Get("sub/autoReloc", value) == 1 && value == "2"; }));
    auto const seen = TakeSeen();
    std::vector<std::string> callbacks;
    for (auto const& s : seen) {
        if (s.what == "announced") {
            EXPECT_EQ(s.thread, "InnerDataThread") << s.key;
        }
        if (s.what == "callback") {
            EXPECT_EQ(s.thread, "CrateRun");
            callbacks.push_back(s.key + "=" + s.value);
        }
    }
    EXPECT_EQ(callbacks, std::vector<std::string>{"sub/autoReloc=1"}) << "memory-only saves are not announced";
    EXPECT_TRUE(LogHas("收到订阅者:probe_cb 订阅标识: sub/autoReloc"));
    EXPECT_TRUE(LogHas("发送订阅:probe_cb 订阅标识: sub/autoReloc"));
}

TEST_F(CrateModule, TaskStoresPairsAndStopWritesTheFinalSnapshot) {
    ASSERT_EQ(framework::ModuleLoader::initialize("Crate"), 1);
    stTask task;
    task.command = 2211;
    task.params = R"({"task/b":"2","task/a":"1"})";
    framework::ModuleImpl::call(YQ_SENDER, std::string("task"), task);
    std::string value;
    // Only task/b is polled; the log check below relies on task/a having been handled by then,
    // although it comes second in the JSON text.
    ASSERT_TRUE(WaitFor([&] { return Get("task/b", value) == 1; }));
    EXPECT_TRUE(LogHas("clear k:task/a value: 1"));
    // Nothing is polled after this call: it must not return before the final snapshot is in place.
    framework::ModuleLoader::uninitialize("Crate");
    // Every accepted persisted save is in the newest snapshot once the module has stopped.
    auto names = cratetest::SnapshotNames(Folder());
    // Must stop the test here, since back() on an empty list is undefined.
    ASSERT_FALSE(names.empty());
    std::vector<std::pair<std::string, std::string>> recs;
    ASSERT_TRUE(cratetest::ParseSnapshot(testkit::readFile(Folder() + "/" + names.back()), recs));
    std::map<std::string, std::string> data(recs.begin(), recs.end());
    // operator[] gives an empty string for a missing key, so a lost save shows up as a plain
    // mismatch.
    EXPECT_EQ(data["task/a"], "1");
    EXPECT_EQ(data["task/b"], "2");
    EXPECT_EQ(names.size() <= 3, true);
}

struct ConfCase {
    char const* label;
    std::string ini;
    // Expected start of the log line, as port-websocketPro-websocketLog.
    std::string logged;
};

class CrateModuleConf : public CrateModule, public ::testing::WithParamInterface<ConfCase> {};

TEST_P(CrateModuleConf, ReadsItsSectionWithDefaults) {
    auto& reader = common::ConfigReader::instance();
    // The reader is shared by the whole process, so each case drops the files and the parsed
    // section left by earlier ones. The cleanup at the end is skipped if an ASSERT fails, which
    // makes this one necessary.
    reader.clearConfFiles();
    reader.removeConfigByCode("Crate");
    ASSERT_TRUE(testkit::writeFile(Folder() + "/conf/crate_test.ini", GetParam().ini));
    reader.setConfPath(QString::fromStdString(Folder() + "/conf/"));
    reader.addConfFile("crate_test.ini");
    // The section is read during initialization, so the file has to be registered before this call
    // even though the module is already loaded.
    ASSERT_EQ(framework::ModuleLoader::initialize("Crate"), 1);
    EXPECT_TRUE(LogHas(GetParam().logged)) << GetParam().label;
    reader.clearConfFiles();
    reader.removeConfigByCode("Crate");
}

// A missing port falls back to 8000, but one that is not a number becomes 0 rather than the
// default; missing texts stay empty, hence "8000--". Labels become part of the test names, so they
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CrateModuleConf,
    ::testing::Values(ConfCase{"all_keys", "[Crate]\nserverPort=9000\nwebsocketPro=ws\nwebsocketLog=wl\n",
                               "配置解析: 9000-ws-wl"},
                      ConfCase{"missing_section", "[Other]\nx=1\n", "配置解析: 8000--"},
                      ConfCase{"port_not_a_number", "[Crate]\nserverPort=abc\n", "配置解析: 0--"}),
    [](auto const& info) { return std::string(info.param.label); });

}  // namespace
