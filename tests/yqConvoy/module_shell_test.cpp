// The module shell: its configuration list, the connection threads (link off, unknown or throwing node
// class, a node handed to a recording controller), the order of teardown, repeated node names and the
// exported functions.
#include <gtest/gtest.h>

#include <QMap>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "convoy_test_env.h"
#include "yqCommon/ClassFactory.h"
#include "yqCommon/VosVariant.h"
#include "yqConvoy/CommNode/CommNode.h"
#include "yqConvoy/CommNode/Controller.h"
#include "yqConvoy/ImpYqConvoy.h"
#include "yqConvoy/QCommunicationThread.h"
#include "yqConvoy/YqConvoyParams.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

// What the shell's test node and test controller did, in order, across threads.
std::mutex g_shellEventsMutex;
// Access goes through the three helpers below, which take the mutex, because node and controller
// events can come from a connection's worker thread while the test's thread reads.
std::vector<std::string> g_shellEvents;

void shellEvent(std::string const& what) {
    std::lock_guard<std::mutex> lock(g_shellEventsMutex);
    g_shellEvents.push_back(what);
}

// Returns a copy made under the lock, so the caller can walk through it freely. The copy does not
// follow later events; a test that goes on acting has to fetch it again.
std::vector<std::string> shellEvents() {
    std::lock_guard<std::mutex> lock(g_shellEventsMutex);
    return g_shellEvents;
}

void clearShellEvents() {
    std::lock_guard<std::mutex> lock(g_shellEventsMutex);
    g_shellEvents.clear();
}

// A node that does nothing but record its calls. The event from its destructor lets the tests
// check when the node is deleted relative to its controller.
class ShellTestNode : public convoy::CommNode {
public:
    ~ShellTestNode() override { shellEvent("node deleted"); }
    bool Init(convoy::Controller* controller) override {
        shellEvent(controller != nullptr ? "node Init" : "node Init null");
        return controller != nullptr;
    }
    void Stop() override { shellEvent("node Stop"); }
};

// Registered during static initialization, before any test runs. The string is the class name that
// the tests pass as comm, so the two have to stay equal. The creator returns a raw pointer, and
// the deletion expected in the teardown test shows that the receiving side owns it.
common::ClassRegistrar<convoy::NodeFactory> const g_shellTestNode("ShellTestNode", []() -> convoy::CommNode* {
    return new ShellTestNode();
});
// The exception's text is part of an expected log line below, where it follows the class name, so
// both places have to change together.
common::ClassRegistrar<convoy::NodeFactory> const g_shellThrowingNode("ShellThrowingNode", []() -> convoy::CommNode* {
    throw std::runtime_error("bind: Address already in use");
});

// A controller module as the dispatch controller will be: takes the node and initializes it with itself.
class ShellTestController : public framework::ModuleImpl, public convoy::Controller {
public:
    explicit ShellTestController(QString const& name) : framework::ModuleImpl(name) {
        // The worker hands over its node through this registered name. The handler then calls the
        // node's Init, which is why that event follows the handover directly in the expected list.
        register_interface("set::CommNode", &ShellTestController::setCommNode, this);
    }
    ~ShellTestController() override { shellEvent("controller deleted"); }
    int initialize() override {
        shellEvent("controller initialize");
        return 0;
    }
    void uninitialize() override { shellEvent("controller uninitialize"); }
    void heartbeat() override {}
    RUV::RealInfo getRealState() override { return RUV::RealInfo(); }
    double get_total_mileage() override { return 0.0; }
    RUV::BatteryValues batteryValues() override { return RUV::BatteryValues(); }

private:
    void setCommNode(convoy::CommNode* node) {
        shellEvent("set::CommNode");
        if (node != nullptr) node->Init(this);
    }
};

common::ClassRegistrar<framework::MemModuleFactory> const g_shellTestController(
    "ShellTestController", [](QString const& name) -> framework::ModuleImpl* { return new ShellTestController(name); });

// Sets only proto and leaves the other fields as constructed. In these tests "RCSv2" leaves the
// link off and "Third" enables it.
convoy::sMiddleLayerConf linkWithProto(std::string const& proto) {
    convoy::sMiddleLayerConf link;
    link.proto = proto;
    return link;
}

class ConvoyShell : public ::testing::Test {
protected:
    void SetUp() override {
        convoytest::resetConvoyLog();
        clearShellEvents();
    }
};

// An empty argument leaves its key out of the section, so the parser meets a missing key and not
// an empty value.
QVariant sectionOf(QString const& comm, QString const& controller) {
    QMap<QString, QVariant> keys;
    if (!comm.isEmpty()) keys.insert(QStringLiteral("comm"), comm);
    if (!controller.isEmpty()) keys.insert(QStringLiteral("controller"), controller);
    return keys;
}

// The prefix is case-sensitive, so "convoy" is left out. QMap sorts its keys, which gives Convoy,
// Convoy2, ConvoyExtra whatever the order of insertion.
TEST(ConvoyParams, TakesSectionsBeginningWithConvoyInNameOrder) {
    QMap<QString, QVariant> groups;
    groups.insert(QStringLiteral("Convoy2"), sectionOf("RUVCommNode", "RUVController"));
    groups.insert(QStringLiteral("Convoy"), sectionOf("RUVCommNode", "RUVController"));
    groups.insert(QStringLiteral("convoy"), sectionOf("Lower", "Lower"));
    groups.insert(QStringLiteral("ConvoyExtra"), sectionOf("Extra", ""));
    groups.insert(QStringLiteral("MiddleLayer"), sectionOf("Other", "Other"));
    VosVariant out;
    ASSERT_TRUE(convoy::parseYqConvoy(QStringLiteral("Convoy"), groups, out));
    std::vector<convoy::YqConvoyParams> list;
    ASSERT_TRUE(out.GetData(list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].comm, "RUVCommNode");
    EXPECT_EQ(list[1].controller, "RUVController");
    EXPECT_EQ(list[2].comm, "Extra");
    EXPECT_EQ(list[2].controller, "");
    // The separator stays even when a part is empty, so a missing controller leaves a trailing
    // underscore, and two empty parts leave two underscores after the thread name's prefix.
    EXPECT_EQ(convoy::ImpYqConvoy::generateNodeName(list[2]), QStringLiteral("Extra_"));
    EXPECT_EQ(convoy::QCommunicationThread::threadName({"", ""}), QStringLiteral("yqConvoy__"));
}

TEST(ConvoyParams, NoConvoySectionGivesAnEmptyList) {
    QMap<QString, QVariant> groups;
    groups.insert(QStringLiteral("convoy"), sectionOf("RUVCommNode", "RUVController"));
    VosVariant out;
    ASSERT_TRUE(convoy::parseYqConvoy(QStringLiteral("Convoy"), groups, out));
    // Starts with one entry, so an empty list afterwards proves that GetData replaced the content
    // and did not merely leave it alone.
    std::vector<convoy::YqConvoyParams> list{{"x", "y"}};
    ASSERT_TRUE(out.GetData(list));
    EXPECT_TRUE(list.empty());
}

// Begin has to return in each of these cases, including the one where the node's creator throws:
// the exception must end as a log line and not escape from the worker.
TEST_F(ConvoyShell, WorkersThatFindNoNodeOrNoLinkIdleAndSayWhy) {
    struct Case {
        char const* label;
        std::string proto;
        std::string comm;
        int level;
        std::string line;
    };
    std::vector<Case> const cases = {
        {"link off by default", "RCSv2", "ShellTestNode", 1, "不使用三方调度:RCSv2"},
        {"unknown node class", "Third", "NoSuchNode", 3, "cannot find comm node:NoSuchNode"},
        {"empty node class", "Third", "", 3, "cannot find comm node:"},
        {"throwing creator", "Third", "ShellThrowingNode", 3,
         "cannot create comm node:ShellThrowingNode bind: Address already in use"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoytest::resetConvoyLog();
        clearShellEvents();
        convoy::sMiddleLayerConf const link = linkWithProto(c.proto);
        // The worker gets its link settings through a function. The lambda holds its own copy, so
        // it does not depend on the local variable.
        convoy::QCommunicationThread thread({c.comm, "ShellTestController"}, [link]() { return link; });
        thread.Begin();  // returns once initNode() has run on the worker
        EXPECT_FALSE(thread.hasNode());
        EXPECT_EQ(convoytest::countMessage(c.line, c.level), 1) << convoytest::allLogText();
        thread.End();
        // No node reached the controller; a controller loaded for an enabled link is unloaded again.
        for (std::string const& e : shellEvents()) EXPECT_NE(e.rfind("node", 0), 0u) << e;
        // The loader's registry is shared by the whole program, so a controller left behind here
        // would spoil the next row and later tests. End has to come first, since an enabled link
        // may have loaded one.
        EXPECT_FALSE(framework::ModuleLoader::contains(QStringLiteral("ShellTestController")));
    }
}

TEST_F(ConvoyShell, NodeReachesControllerAndTeardownStopsUnloadsThenDeletes) {
    convoy::sMiddleLayerConf const link = linkWithProto("Third");
    {
        // The inner scope destroys the thread object before the events are compared, so the list
        // covers the whole teardown.
        convoy::QCommunicationThread thread({"ShellTestNode", "ShellTestController"}, [link]() { return link; });
        EXPECT_EQ(thread.objectName(), QStringLiteral("yqConvoy_ShellTestNode_ShellTestController"));
        thread.Begin();
        EXPECT_TRUE(thread.hasNode());
        EXPECT_TRUE(framework::ModuleLoader::contains(QStringLiteral("ShellTestController")));
        thread.End();
    }
    // The node is stopped while its controller still exists, and it is deleted only after the
    // controller is gone. A controller can therefore still use its raw node pointer in
    // uninitialize and in its destructor.
    std::vector<std::string> const expected = {
        "controller initialize",   "set::CommNode",      "node Init",   "node Stop",
        "controller uninitialize", "controller deleted", "node deleted"};
    EXPECT_EQ(shellEvents(), expected);
    EXPECT_FALSE(framework::ModuleLoader::contains(QStringLiteral("ShellTestController")));
}

TEST_F(ConvoyShell, RepeatedNodeNameIsSkippedAndUninitializeEndsTheWorkers) {
    convoy::ImpYqConvoy module(QStringLiteral("ConvoyShellTest"));
    convoy::sMiddleLayerConf const link = linkWithProto("Third");
    module.setLinkSettings([link]() { return link; });
    // Both entries give the name ShellTestNode_ShellTestController, and it is this name that
    // identifies a connection.
    std::vector<convoy::YqConvoyParams> const list = {{"ShellTestNode", "ShellTestController"},
                                                      {"ShellTestNode", "ShellTestController"}};
    module.create_threads(list);
    EXPECT_EQ(module.nodeNames(), QList<QString>{QStringLiteral("ShellTestNode_ShellTestController")});
    EXPECT_EQ(convoytest::countMessage(
                  "connection ShellTestNode_ShellTestController is configured twice; the repeated entry is skipped", 2),
              1);
    // One worker, one node handed over.
    std::vector<std::string> events = shellEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), std::string("node Init")), 1);

    // An entry that matches no running connection is ignored, and the existing worker stays.
    module.destory_threads({{"Unknown", "Entry"}});
    EXPECT_EQ(module.nodeNames().size(), 1);

    // The list still holds the repeated entry. Its second occurrence finds nothing left to end and
    // has to be harmless.
    module.destory_threads(list);
    EXPECT_TRUE(module.nodeNames().isEmpty());
    events = shellEvents();
    EXPECT_EQ(events.back(), "node deleted");
    EXPECT_FALSE(framework::ModuleLoader::contains(QStringLiteral("ShellTestController")));
}

// There is deliberately no destory_threads call: leaving the inner scope has to stop the worker,
// unload the controller and delete the node.
TEST_F(ConvoyShell, ModuleDestructorEndsWorkersLeftRunning) {
    convoy::sMiddleLayerConf const link = linkWithProto("Third");
    {
        convoy::ImpYqConvoy module(QStringLiteral("ConvoyShellTest"));
        module.setLinkSettings([link]() { return link; });
        module.create_threads({{"ShellTestNode", "ShellTestController"}});
    }
    std::vector<std::string> const events = shellEvents();
    // Calling back() on an empty vector is undefined, so the test stops here if nothing was
    // recorded.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "node deleted");
    EXPECT_FALSE(framework::ModuleLoader::contains(QStringLiteral("ShellTestController")));
}

}  // namespace
