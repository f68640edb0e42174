// The module "Comm" on the real bus: the real libyqComm.so loaded through the framework's loader,
// configured from INI files in a temporary folder, with the test seams (node "Ros", handler "TCS",
// recording "Logger") of comm_seams.h.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <cstdio>
#include <set>
#include <type_traits>

#include "build_paths.h"
#include "comm_seams.h"
#include "kit/test_paths.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommunication/CommConfig.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"
#include "yqRobot/MiddleControllerConfig.h"

namespace {

using commtest::waitUntil;

// The host's "MiddleController" record embeds the module's connection record, one type for both.
static_assert(std::is_same_v<decltype(controller::MiddleConf::first), comm::stCommConfig>);

constexpr char kRosKey[] = "127.0.0.1:9000:3:4:0";

// The defaults give exactly the connection of kRosKey. Type 4 with mode 3 is the pair that yields
// the recording node, so a test that changes either one gets a record without a node.
comm::stCommConfig rosRecord(std::string host = "127.0.0.1", uint16_t port = 9000) {
    comm::stCommConfig record;
    record.type = 4;
    record.mode = 3;
    record.protocol = 0;
    record.host = std::move(host);
    record.port = port;
    record.online_check_proto = "0";
    record.online_check_time = 20;
    return record;
}

// Counts on a snapshot, so a result of 2 means that the old and the new node of one key were alive
// at the same moment.
int nodesWithKey(std::string const& key) {
    int n = 0;
    for (auto const& node : commtest::liveNodes()) n += node.key == key;
    return n;
}

class CommModule : public ::testing::Test {
protected:
    // The recorded lists are globals of the test program and outlive a fixture; without this,
    // lines of an earlier test could satisfy a check here.
    void SetUp() override { commtest::clearRecorded(); }

    // The module is ended before it is unloaded, and the guard lets this run for a test that never
    // got as far as loading it. The closing checks hold for every test of the fixture: no node
    // survives, and the handler "TCS" has gone along with "Comm".
    void TearDown() override {
        if (framework::ModuleLoader::contains("Comm")) {
            framework::ModuleLoader::uninitialize("Comm");
            framework::ModuleLoader::unload("Comm");
        }
        // No event loop runs in the test body, so objects handed to deleteLater stay alive until
        // their events are sent by hand. The node check below needs them gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        common::ConfigReader::instance().clearConfFiles();
        EXPECT_TRUE(commtest::liveNodes().empty());
        EXPECT_FALSE(framework::ModuleLoader::contains("TCS"));
    }

    // Writes the configuration, loads the module and initializes it; returns what it printed.
    std::string start(std::string const& ini) {
        // The file, the path and the file name must be in place before initialize, which makes the
        // connections from them. The checks are EXPECT, since ASSERT cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(testkit::writeFile(dir_.file("config_user.ini"), ini));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        EXPECT_EQ(framework::ModuleLoader::load("Comm", QString(COMM_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        // The capture starts after the load, so the returned text holds what initialize printed
        // and nothing earlier.
        testing::internal::CaptureStdout();
        EXPECT_EQ(framework::ModuleLoader::initialize("Comm"), 0);
        return testing::internal::GetCapturedStdout();
    }

    template <class... A>
    static int call(std::string const& name, A&&... args) {
        // The result is the status of the bus call, not the outcome of the request: "set_rcs_ip"
        // gives 0 for a refused address too. Tests therefore judge the effect by log lines and
        // nodes.
        return framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
    }

    testkit::TempDir dir_;
};

// Follows one connection through binding, traffic, silence and rebuild. Time is moved with
// advanceClockMs, while the check itself ticks in real time, hence the short real waits.
TEST_F(CommModule, ConfiguredConnectionsBindCheckAndRebuildAfterSilence) {
    std::string const printed = start(
        "[Comm]\nhost=127.0.0.1\nport=9000\ntype=4\nmode=3\nprotocol=0\nonline_check_proto=0\n"
        "[Comm1]\nport=None\nprotocol=7\ntype=2\nmode=1\n"
        "[Comm2]\nhost=127.0.0.2\nport=9001\ntype=4\nmode=3\nprotocol=13\nonline_check_proto=13 4 13\n");
    // Protocol 13's handler, the barcode scanner, is part of the module: it loads and is checked too.
    EXPECT_EQ(printed.find("Load Module Failed. Module:BarCodeScanner"), std::string::npos) << printed;
    EXPECT_TRUE(framework::ModuleLoader::contains("TCS"));
    EXPECT_TRUE(framework::ModuleLoader::contains("BarCodeScanner"));
    // The INI text sets no online_check_time, so 20 is the default in seconds that the clock steps
    // below are measured against.
    EXPECT_TRUE(commtest::hasLog("start listen: TCS timeout time: 20", 3));
    EXPECT_TRUE(commtest::hasLogPrefix("start listen: BarCodeScanner"));
    // The list "13 4 13" holds an unknown entry and a repeated one. The unknown one is logged and
    // passed over, and the scanner is still checked.
    EXPECT_TRUE(
        commtest::hasLog("QCommunicationThread: online_check_proto entry \"4\" names no handler; skipped"));

    auto const nodes = commtest::liveNodes();
    ASSERT_EQ(nodes.size(), 2u);  // the port-None record makes no node
    // Keeps the serial of the first node, to tell it later from its successor under the same key.
    std::uintptr_t first = 0;
    for (auto const& n : nodes) {
        SCOPED_TRACE(n.key);
        EXPECT_EQ(n.initials, 1);
        if (n.key == kRosKey) {
            EXPECT_TRUE(n.hasHandler);
            first = n.id;
        } else {
            EXPECT_EQ(n.key, "127.0.0.2:9001:3:4:0");
            EXPECT_TRUE(n.hasHandler);
        }
    }

    // Data through the recording node reaches "TCS", which echoes it, and keeps it online.
    ASSERT_TRUE(commtest::deliver(kRosKey, "hello"));
    // deliver runs the handler on this thread, so the lists can be read at once without waiting.
    // The handler echoes for three modes, yet one entry is recorded, because a node takes just the
    // echo addressed to it.
    EXPECT_EQ(commtest::received(), std::vector<std::string>{"hello"});
    EXPECT_EQ(commtest::sent(), std::vector<std::string>{"hello"});
    // 15 s, a message, then 15 s more: 30 s have passed since the start but 15 s since the last
    // data, below the limit of 20. A check that ignored the message would report the handler
    // offline here.
    commtest::advanceClockMs(15000);
    ASSERT_TRUE(commtest::deliver(kRosKey, "again"));
    commtest::advanceClockMs(15000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // at least one check tick
    EXPECT_FALSE(commtest::hasLogPrefix("detected: TCS"));

    // Silence beyond the check time: the node is rebuilt, once per silence.
    commtest::clearRecorded();
    // Now 15 + 25 = 40 s have passed since "again", beyond the limit of 20.
    commtest::advanceClockMs(25000);
    ASSERT_TRUE(waitUntil([] { return commtest::hasLog("detected: TCS offline, reconnect!", 3); }));
    // The detection is logged before the new node is ready, so this waits for a node with another
    // serial and a bound handler; deliver skips nodes without one.
    ASSERT_TRUE(waitUntil([&] {
        for (auto const& n : commtest::liveNodes()) {
            if (n.key == kRosKey && n.id != first && n.hasHandler) return true;
        }
        return false;
    }));
    EXPECT_EQ(nodesWithKey(kRosKey), 1);
    auto const logs = commtest::logs();
    // Keeps the log lines that name the key, in their order. Removal must come before the
    // addition, or two connections with one key would overlap. Further lines may follow, hence the
    // check for at least two.
    std::vector<std::string> order;
    for (auto const& l : logs) {
        if (l.text.find(kRosKey) != std::string::npos) order.push_back(l.text);
    }
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], std::string("DataHandler::remove_node, remove node: ") + kRosKey);
    EXPECT_EQ(order[1], std::string("DataHandler::add_comm, add node: ") + kRosKey);
    EXPECT_EQ(commtest::countLog("detected: TCS offline, reconnect!"), 1);
    ASSERT_TRUE(commtest::deliver(kRosKey, "after"));
    EXPECT_EQ(commtest::received().back(), "after");
}

// Starts without a connection section, so each node seen here comes from a bus call. The handler
// is loaded with the first connection that needs it and unloaded with the last.
TEST_F(CommModule, BusNamesAddReplaceAndRemoveConnections) {
    std::string const printed = start("[Robot]\nuuid=7\n");
    EXPECT_TRUE(commtest::liveNodes().empty());
    EXPECT_FALSE(framework::ModuleLoader::contains("TCS"));

    EXPECT_EQ(call("create_nodes", std::vector<comm::stCommConfig>{rosRecord()}), 0);
    EXPECT_TRUE(framework::ModuleLoader::contains("TCS"));
    ASSERT_EQ(nodesWithKey(kRosKey), 1);
    std::uintptr_t const first = commtest::liveNodes().front().id;

    // The same key again: the earlier connection ends first, one node stays, the handler stays loaded.
    EXPECT_EQ(call("create_nodes", std::vector<comm::stCommConfig>{rosRecord()}), 0);
    // Sends the pending deletions of the replaced connection first, so the checks below see the
    // state after its objects are gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(nodesWithKey(kRosKey), 1);
    EXPECT_NE(commtest::liveNodes().front().id, first);
    EXPECT_TRUE(commtest::liveNodes().front().hasHandler);
    EXPECT_EQ(commtest::tcsInstances(), 1);
    EXPECT_TRUE(commtest::hasLogPrefix("create_nodes: connection 127.0.0.1:9000:3:4:0 exists"));
    ASSERT_TRUE(commtest::deliver(kRosKey, "still bound"));  // the deleted thread took nothing away
    EXPECT_EQ(commtest::sent().back(), "still bound");

    EXPECT_EQ(call("create_nodes", std::vector<comm::stCommConfig>{rosRecord("127.0.0.3", 9002)}), 0);
    EXPECT_EQ(commtest::liveNodes().size(), 2u);
    EXPECT_EQ(call("destory_nodes", std::vector<comm::stCommConfig>{rosRecord()}), 0);
    EXPECT_EQ(nodesWithKey(kRosKey), 0);
    EXPECT_EQ(commtest::liveNodes().size(), 1u);
    EXPECT_TRUE(framework::ModuleLoader::contains("TCS"));
    // An empty list means all connections, not none.
    EXPECT_EQ(call("destory_nodes", std::vector<comm::stCommConfig>{}), 0);
    EXPECT_TRUE(commtest::liveNodes().empty());
    EXPECT_FALSE(framework::ModuleLoader::contains("TCS"));
}

TEST_F(CommModule, RcsAddressChangesAreCheckedAndNeedANode) {
    start("[Robot]\nuuid=7\n");
    // With no connection of protocol 7 configured, the call still returns 0 and the log line is
    // the one sign that nothing was switched.
    EXPECT_EQ(call("set_rcs_ip", std::string("10.0.0.5")), 0);
    EXPECT_TRUE(commtest::hasLog("RCSv2PROTO3 线程不存在，无法响应rcs ip切换", 0));
    EXPECT_EQ(call("set_local_ip", std::string("10.0.0.6")), 0);
    EXPECT_TRUE(commtest::hasLog("RCSv2PROTO3 线程不存在，无法响应local ip切换", 0));

    // An RCS client whose record makes no node (type 4 needs mode 3).
    comm::stCommConfig rcs = rosRecord("127.0.0.1", 8101);
    rcs.protocol = 7;
    rcs.mode = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(call("create_nodes", std::vector<comm::stCommConfig>{rcs}), 0);
    testing::internal::GetCapturedStdout();
    struct Case {
        char const* label;
        std::string ip;
        char const* line;
    };
    // The address is checked before the node is looked up: the first three texts fail as
    // addresses, while the last two pass and stop at the missing node. Host names are thus
    // accepted as well as numbers.
    std::vector<Case> const cases = {
        {"empty", "", "set_rcs_ip: refused, not an address: \"\""},
        {"blank and semicolon", "a b;x", "set_rcs_ip: refused, not an address: \"a b;x\""},
        {"double dot", "host..x", "set_rcs_ip: refused, not an address: \"host..x\""},
        {"numeric, no node", "10.0.0.5", "set_rcs_ip: the RCS connection has no node; nothing changed"},
        {"host name, no node", "rcs-server.local",
         "set_rcs_ip: the RCS connection has no node; nothing changed"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The last two cases expect the same line, so the log must be emptied on each pass or the
        // earlier one would satisfy the later.
        commtest::clearRecorded();
        EXPECT_EQ(call("set_rcs_ip", c.ip), 0);
        EXPECT_TRUE(commtest::hasLog(c.line));
    }
    commtest::clearRecorded();
    EXPECT_EQ(call("set_local_ip", std::string("::1")), 0);
    // Three colons are right: one ends the message text, two belong to the address "::1".
    EXPECT_TRUE(commtest::hasLog("local ip切换为:::1", 0));
    EXPECT_TRUE(commtest::hasLog("set_local_ip: the RCS connection has no node; nothing changed"));
}

TEST_F(CommModule, InitializeTwiceGivesTheSameConnections) {
    start(
        "[Comm]\nhost=127.0.0.1\nport=9000\ntype=4\nmode=3\nprotocol=0\nonline_check_proto=0\n"
        "[Comm1]\nhost=127.0.0.4\nport=9003\ntype=4\nmode=3\nprotocol=0\n");
    // A multiset keeps repeated keys, so a connection doubled by the second initialize would show
    // up as a difference; a set would hide it.
    auto keys = [] {
        std::multiset<std::string> out;
        for (auto const& n : commtest::liveNodes()) out.insert(n.key);
        return out;
    };
    auto const once = keys();
    ASSERT_EQ(once.size(), 2u);
    EXPECT_EQ(framework::ModuleLoader::initialize("Comm"), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(keys(), once);
    // Both connections use protocol 0 and share a single handler, also after the second round.
    EXPECT_EQ(commtest::tcsInstances(), 1);
    for (auto const& n : commtest::liveNodes()) EXPECT_TRUE(n.hasHandler) << n.key;
}

TEST(CommModuleLibrary, ExportsOnlyTheTwoModuleFunctions) {
    // COMM_LIB_DIR ends in a slash, as the file name is appended directly. If nm cannot run, the
    // pipe gives no lines and the final comparison fails on an empty set.
    std::string const command = std::string("nm -D --defined-only ") + COMM_LIB_DIR + "libyqComm.so";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> functions;  // exported code (data such as type information is not a function)
    char line[1024];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        // The name lies between the last space and the line end. In "0000000000001234 T foo" the
        // last space is at 18 and the newline at 22, giving 22 - 18 - 1 = 3 characters.
        std::string const name =
            text.substr(text.find_last_of(' ') + 1, text.find('\n') - text.find_last_of(' ') - 1);
        // A 64-bit address takes 16 digits and a space, so the kind letter stands at index 17.
        std::string const kind = text.size() > 17 ? text.substr(17, 1) : "";
        // Standard-library template instances keep default visibility from their own headers.
        if (name.rfind("_ZNSt", 0) == 0 || name.rfind("_ZNKSt", 0) == 0 || name.rfind("_ZSt", 0) == 0 ||
            name.rfind("_ZTISt", 0) == 0 || name.rfind("_ZTSSt", 0) == 0 || name.rfind("_ZTVSt", 0) == 0 ||
            name.rfind("_ZGVZN", 0) == 0 || name.rfind("_ZN9__gnu_cxx", 0) == 0) {
            continue;
        }
        // T marks a global function and W a weak one, such as an inline function or template
        // instance that escaped from a header.
        if (kind == "T" || kind == "W") functions.insert(name);
    }
    pclose(pipe);
    EXPECT_EQ(functions, (std::set<std::string>{"create_module_impl", "destory_module_impl"}));
}

}  // namespace
