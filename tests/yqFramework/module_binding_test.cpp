// Real module libraries bind to the host's one copy of the framework: their static registrations reach
// the host's factory, names registered on either side are reachable from the other, and their modules
// are destroyed through their own library's function.

#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <vector>

#include "build_paths.h"
#include "framework_test_support.h"
#include "kit/test_paths.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"

using framework::ModuleImpl;
using framework::ModuleLoader;
using fwtest::CallLog;
using fwtest::TestModule;
using Log = std::vector<std::string>;

namespace {

QString const kBindingFixtures = QString(YQ_FW_FIXTURE_DIR);

bool mapped(std::string const& file) {
    return testkit::readFile("/proc/self/maps").find(file) != std::string::npos;
}

ModuleImpl* make_recorder() { return new TestModule(QStringLiteral("Recorder")); }
ModuleImpl* host_only_creator(QString const& name) { return new TestModule(name); }

// A resident recorder prints nothing; it logs every "fixture_event" and answers "host_answer".
class Binding : public ::testing::Test {
protected:
    void SetUp() override {
        fwtest::unloadEverything();
        framework::ResidentModuleFactory::instance().registerClass("Recorder", &make_recorder);
        ASSERT_EQ(ModuleLoader::load("Recorder", ""), 0);
        recorder = fwtest::findTestModule("Recorder");
        recorder->register_interface("fixture_event", &TestModule::on_string, recorder);
        recorder->custom = [](int& value) { value = 42; };
        recorder->register_interface("host_answer", &TestModule::on_custom, recorder);
        CallLog::take();
    }
    void TearDown() override { fwtest::unloadEverything(); }

    TestModule* recorder = nullptr;
};

TEST_F(Binding, ModuleFromAFileIsMadeByItsLibraryAndDestroyedThroughIt) {
    ASSERT_EQ(ModuleLoader::load("Alpha", kBindingFixtures), 0);
    EXPECT_TRUE(mapped("libyqAlpha.so"));
    EXPECT_EQ(ModuleLoader::initialize("Alpha"), 0);
    ModuleLoader::uninitialize("Alpha");
    ASSERT_EQ(ModuleLoader::unload("Alpha"), 0);
    EXPECT_EQ(CallLog::take(), (Log{"Recorder.string:Alpha constructed", "Recorder.string:Alpha initialize",
                                    "Recorder.string:Alpha uninitialize", "Recorder.string:Alpha destroyed"}));
    // Host-owned tables may still hold code of the library (parsers, records, creators), so its file
    // stays mapped after its module was destroyed through it.
    EXPECT_TRUE(mapped("libyqAlpha.so"));
}

TEST_F(Binding, DestroyFunctionThatKeepsTheModuleLeavesTheFileLoaded) {
    ASSERT_EQ(ModuleLoader::load("Keeper", kBindingFixtures), 0);
    ASSERT_EQ(ModuleLoader::unload("Keeper"), 0);
    EXPECT_FALSE(ModuleLoader::contains("Keeper"));
    EXPECT_EQ(CallLog::take(), (Log{"Recorder.string:Keeper constructed"}));  // never destroyed
    EXPECT_TRUE(mapped("libyqKeeper.so"));
}

TEST_F(Binding, StaticRegistrationOfAModuleLibraryReachesTheHostsFactory) {
    ASSERT_EQ(ModuleLoader::load("Alpha", kBindingFixtures), 0);
    EXPECT_TRUE(framework::MemModuleFactory::instance().contains("AlphaMade"));
    // The host's loader makes the library's class by name from the in-memory factory.
    ASSERT_EQ(ModuleLoader::load("AlphaMade", ""), 0);
    EXPECT_EQ(ModuleLoader::initialize("AlphaMade"), 7);
    ASSERT_EQ(ModuleLoader::unload("AlphaMade"), 0);
    ASSERT_EQ(ModuleLoader::unload("Alpha"), 0);
    // The library's code stays mapped, so its creator is still valid after its module was unloaded.
    ASSERT_EQ(ModuleLoader::load("AlphaMade", ""), 0);
    EXPECT_EQ(ModuleLoader::initialize("AlphaMade"), 7);
    ASSERT_EQ(ModuleLoader::unload("AlphaMade"), 0);
}

TEST_F(Binding, NamesRegisteredOnEitherSideAreReachableFromTheOther) {
    ASSERT_EQ(ModuleLoader::load("Gamma", kBindingFixtures), 0);
    ASSERT_EQ(ModuleLoader::load("Alpha", kBindingFixtures), 0);
    // Host to modules: a name both libraries registered, visited in name order.
    std::string visited;
    EXPECT_EQ(ModuleImpl::call(YQ_SENDER, "fixture_ping", visited), 0);
    EXPECT_EQ(visited, "Alpha;Gamma;");
    visited.clear();
    EXPECT_EQ(ModuleImpl::call_module(YQ_SENDER, "Gamma", "fixture_ping", visited), 0);
    EXPECT_EQ(visited, "Gamma;");
    // Module to host: a module library calls a name the host registered.
    int answer = 0;
    EXPECT_EQ(ModuleImpl::call_module(YQ_SENDER, "Alpha", "fixture_call_host", answer), 0);
    EXPECT_EQ(answer, 42);
    // A factory entry made by the host is seen from inside a module library.
    framework::MemModuleFactory::instance().registerClass("HostOnlyName", &host_only_creator);
    bool found = false;
    EXPECT_EQ(ModuleImpl::call_module(YQ_SENDER, "Alpha", "fixture_factory_has", std::string("HostOnlyName"), found), 0);
    EXPECT_TRUE(found);
    framework::MemModuleFactory::instance().unregisterClass("HostOnlyName", &host_only_creator);
    found = true;
    ModuleImpl::call_module(YQ_SENDER, "Alpha", "fixture_factory_has", std::string("HostOnlyName"), found);
    EXPECT_FALSE(found);
}

TEST_F(Binding, TwoLibrariesOfTheSameSourceKeepTheirModulesApart) {
    ASSERT_EQ(ModuleLoader::load("Alpha", kBindingFixtures), 0);
    ASSERT_EQ(ModuleLoader::load("beta", kBindingFixtures), 0);
    ASSERT_EQ(ModuleLoader::unload("Alpha"), 0);
    // beta's private classes of the same names still work after Alpha's file is gone.
    std::string visited;
    EXPECT_EQ(ModuleImpl::call(YQ_SENDER, "fixture_ping", visited), 0);
    EXPECT_EQ(visited, "beta;");
    EXPECT_TRUE(framework::MemModuleFactory::instance().contains("betaMade"));
}

}  // namespace
