// The delivered module "Comm" made of bin/lib/libyqComm.so alone: the nodes, codecs and handlers its
// connections are made of come from that file (this program carries none), connections are made by
// node name from the configuration and through the bus, and what the module reports reaches the real
// logger's file.

#include <dlfcn.h>

#include <QFileInfo>
#include <QString>

#include <chrono>
#include <set>
#include <thread>

#include "build_paths.h"
#include "comm_host.h"
#include "kit/loopback_peers.h"
#include "yqCommunication/CommConfig.h"
#include "yqCommunication/CommNode.h"
#include "yqCommunication/ProtocolCodec.h"
#include "yqFramework/ModuleFactories.h"

namespace {

using commhost::HostTest;
using commtest::waitUntil;

// The canonical path of a file, or an empty text.
std::string canonicalPath(QString const& path) { return QFileInfo(path).canonicalFilePath().toStdString(); }

// The canonical path of the file that holds code at address, or an empty text.
std::string fileHolding(void const* address) {
    // dladdr returns 0 when no loaded object contains the address, and dli_fname is the path used
    // at load time. Canonicalising it lets a relative or symlinked path compare equal to the
    // expected one. A null address, as from a factory without that creator, ends in the empty text
    // too.
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
    return canonicalPath(QString::fromLocal8Bit(info.dli_fname));
}

// A template, so creators of different function pointer types can share it. The cast from a
// function pointer to an object pointer is one that POSIX platforms support, and dladdr needs the
// result.
template <class F>
void const* codeOf(F creator) {
    return reinterpret_cast<void const*>(creator);
}

// Counts matches instead of stopping at the first, so a connection that was made twice shows up as
// 2.
int hostNodesWithKey(std::string const& key) {
    int n = 0;
    for (auto const& node : commtest::liveNodes()) n += node.key == key;
    return n;
}

using CommDeliveredFactories = HostTest;

// Looks up creators by name after start() and maps each creator's code address back to the file it
// was loaded from. A name that resolves to code linked into the test program fails, even if the
// node or handler itself would work.
TEST_F(CommDeliveredFactories, NodesCodecsAndHandlersComeFromTheDeliveredModule) {
    start("[Robot]\nuuid=7\n");
    // The directory macro and the file name are joined without a separator, so the macro has to
    // end in a slash. canonicalFilePath gives an empty text for a missing file, and the assertion
    // below stops there; otherwise an empty expected path would equal the empty result of a failed
    // lookup.
    std::string const module = canonicalPath(QString(COMM_LIB_DIR) + "libyqComm.so");
    ASSERT_FALSE(module.empty());
    // On Linux this link names the running executable, and canonicalising follows it to the real
    // path.
    std::string const program = canonicalPath(QStringLiteral("/proc/self/exe"));
    struct Case {
        char const* label;
        void const* code;
        bool seam;  // a test seam of yqCommTestHandler rather than a part of the module
    };
    std::vector<Case> const cases = {
        {"node TcpClient", codeOf(comm::NodeFactory::instance().getCreator("TcpClient")), false},
        {"node TcpServer", codeOf(comm::NodeFactory::instance().getCreator("TcpServer")), false},
        {"node Udp", codeOf(comm::NodeFactory::instance().getCreator("Udp")), false},
        {"node Http", codeOf(comm::NodeFactory::instance().getCreator("Http")), false},
        {"node Mqtt", codeOf(comm::NodeFactory::instance().getCreator("Mqtt")), false},
        {"codec WCSCodec", codeOf(comm::CodecFactory::instance().getCreator("WCSCodec")), false},
        {"codec RobotDataProto3", codeOf(comm::CodecFactory::instance().getCreator("comm::RobotDataProto3")), false},
        {"codec RCSv2Proto3", codeOf(comm::CodecFactory::instance().getCreator("comm::RCSv2Proto3")), false},
        {"codec SimulatorProto3", codeOf(comm::CodecFactory::instance().getCreator("comm::SimulatorProto3")), false},
        {"handler RobotHandler", codeOf(framework::MemModuleFactory::instance().getCreator("RobotHandler")), false},
        {"handler RCSv2", codeOf(framework::MemModuleFactory::instance().getCreator("RCSv2")), false},
        {"handler WCS", codeOf(framework::MemModuleFactory::instance().getCreator("WCS")), false},
        {"handler SimulatorHandler", codeOf(framework::MemModuleFactory::instance().getCreator("SimulatorHandler")),
         false},
        {"seam node Ros", codeOf(comm::NodeFactory::instance().getCreator("Ros")), true},
        {"seam handler TCS", codeOf(framework::MemModuleFactory::instance().getCreator("TCS")), true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Checked before the path comparisons because a null creator gives an empty file name,
        // which would pass the "not the program" check below.
        ASSERT_NE(c.code, nullptr);
        std::string const file = fileHolding(c.code);
        EXPECT_NE(file, program);
        if (c.seam) {
            std::string const seams = "/libyqCommTestHandler.so";
            // Compares the end of the path, so the seam library may lie in any directory. The
            // leading slash forces a whole file name match, and the size test keeps the
            // subtraction from wrapping below zero on a short path.
            EXPECT_TRUE(file.size() > seams.size() &&
                        file.compare(file.size() - seams.size(), seams.size(), seams) == 0)
                << file;
        } else {
            EXPECT_EQ(file, module);
        }
    }
}

// The key reads host, port, mode, type and a last field that is not the protocol: the record with
// protocol 13 below also ends in 0. Mode comes before type, so type 4 with mode 3 gives "3:4".
constexpr char kHostRosKey[] = "127.0.0.1:9000:3:4:0";

// A record of the recording seam node "Ros" (type 4, mode 3) for the echo handler.
comm::stCommConfig hostRosRecord(std::string const& host = "127.0.0.1", int port = 9000) {
    // The defaults must keep producing kHostRosKey, since tests pass this record to the bus and
    // then look the node up by that key. The port is narrowed to 16 bits, so a value above 65535
    // would wrap.
    comm::stCommConfig record;
    record.type = 4;
    record.mode = 3;
    record.protocol = 0;
    record.host = host;
    record.port = static_cast<uint16_t>(port);
    return record;
}

using CommModuleDelivered = HostTest;

TEST_F(CommModuleDelivered, ConfiguredConnectionsCarryDataAndRebuildAfterSilence) {
    // Three records with different outcomes: a recording node checked for silence, a record
    // without a usable port, and a second node on another address. The last check list repeats 13
    // and contains 4, for which no handler exists, so both a duplicate and an unknown entry pass
    // through the parsing.
    start(
        "[Comm]\nhost=127.0.0.1\nport=9000\ntype=4\nmode=3\nprotocol=0\nonline_check_proto=0\n"
        "[Comm1]\nport=None\nprotocol=7\ntype=2\nmode=1\n"
        "[Comm2]\nhost=127.0.0.2\nport=9001\ntype=4\nmode=3\nprotocol=13\nonline_check_proto=13 4 13\n");
    // Protocol 13's handler, the barcode scanner, is part of the module: it loads and is checked too.
    EXPECT_EQ(printed_.find("Load Module Failed. Module:BarCodeScanner"), std::string::npos) << printed_;
    EXPECT_TRUE(framework::ModuleLoader::contains("TCS"));
    EXPECT_TRUE(framework::ModuleLoader::contains("BarCodeScanner"));
    EXPECT_TRUE(commhost::waitLog("start listen: TCS timeout time: 20", "ERROR")) << commhost::logText();
    EXPECT_TRUE(commhost::waitLogPrefix("start listen: BarCodeScanner"));
    EXPECT_TRUE(
        commhost::waitLog("QCommunicationThread: online_check_proto entry \"4\" names no handler; skipped", "WARN"));
    EXPECT_TRUE(commhost::waitLog(std::string("DataHandler::add_comm, add node: ") + kHostRosKey));

    auto const nodes = commtest::liveNodes();
    ASSERT_EQ(nodes.size(), 2u);  // the port-None record makes no node
    // Remembers which node object serves the key now. A rebuilt node has the same key, so a
    // changed id is what proves the replacement further down.
    std::uintptr_t first = 0;
    for (auto const& n : nodes) {
        SCOPED_TRACE(n.key);
        EXPECT_EQ(n.initials, 1);
        if (n.key == kHostRosKey) {
            EXPECT_TRUE(n.hasHandler);
            first = n.id;
        } else {
            EXPECT_EQ(n.key, "127.0.0.2:9001:3:4:0");
            EXPECT_TRUE(n.hasHandler);
        }
    }

    // Data through the node reaches "TCS", which echoes it; activity keeps the connection.
    ASSERT_TRUE(commtest::deliver(kHostRosKey, "hello"));
    EXPECT_EQ(commtest::received(), std::vector<std::string>{"hello"});
    EXPECT_EQ(commtest::sent(), std::vector<std::string>{"hello"});
    // The logged limit is 20 seconds. Two steps of 15 make 30, which would exceed it, but the
    // delivery between them restarts the count, so the silence is 15 at the check. The clock is
    // moved by hand while the check ticks in real time, hence the sleep before the log is counted.
    commtest::advanceClockMs(15000);
    ASSERT_TRUE(commtest::deliver(kHostRosKey, "again"));
    commtest::advanceClockMs(15000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // at least one check tick
    EXPECT_EQ(commhost::countLog("detected: TCS offline, reconnect!"), 0);

    // Silence beyond the check time: the node is rebuilt once, the log file shows it in order.
    commhost::markLog();
    // The last delivery was 15 seconds ago on the moved clock, so this step makes the silence 40
    // seconds against a limit of 20. The log mark set just before keeps the "add node" line of the
    // first start out of the order check below.
    commtest::advanceClockMs(25000);
    ASSERT_TRUE(commhost::waitLog("detected: TCS offline, reconnect!", "ERROR")) << commhost::logText();
    // The offline line is logged before the new node is ready, so this waits for a node with the
    // same key, another id and a bound handler. Delivering earlier could miss the handler.
    ASSERT_TRUE(waitUntil([&] {
        for (auto const& n : commtest::liveNodes()) {
            if (n.key == kHostRosKey && n.id != first && n.hasHandler) return true;
        }
        return false;
    }));
    EXPECT_EQ(hostNodesWithKey(kHostRosKey), 1);
    // The log file can lag behind the node's state. Waiting for the add line first makes sure that
    // both lines are there when they are collected.
    ASSERT_TRUE(commhost::waitLog(std::string("DataHandler::add_comm, add node: ") + kHostRosKey));
    std::vector<std::string> order;
    for (auto const& l : commhost::logLines()) {
        if (l.text.find(kHostRosKey) != std::string::npos) order.push_back(l.text);
    }
    // Fatal on purpose: the next two checks index the vector, which would be undefined with fewer
    // than two entries.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], std::string("DataHandler::remove_node, remove node: ") + kHostRosKey);
    EXPECT_EQ(order[1], std::string("DataHandler::add_comm, add node: ") + kHostRosKey);
    // Still one after the rebuild, so the new node starts with a fresh silence count and is not
    // reported offline straight away.
    EXPECT_EQ(commhost::countLog("detected: TCS offline, reconnect!"), 1);
    ASSERT_TRUE(commtest::deliver(kHostRosKey, "after"));
    EXPECT_EQ(commtest::received().back(), "after");
}

// Unlike the tests on the recording node, this one uses a real TCP socket: type 2 with mode 2
// listens on a port that was free a moment ago. Its key ends in "2:2:0", as the remove line at the
// end shows.
TEST_F(CommModuleDelivered, BusNamesMakeAndEndARealListener) {
    start("[Robot]\nuuid=7\n");
    int const port = testkit::freeTcpPort();
    comm::stCommConfig record;
    record.type = 2;
    record.mode = 2;
    record.protocol = 0;
    record.host = "127.0.0.1";
    record.port = static_cast<uint16_t>(port);
    EXPECT_EQ(call("create_nodes", std::vector<comm::stCommConfig>{record}), 0);
    EXPECT_TRUE(framework::ModuleLoader::contains("TCS"));

    // The server node the module made by name answers a framed round trip through "TCS".
    testkit::TcpPeerClient peer;
    // Connecting is retried, so the test does not depend on the listener being ready when
    // create_nodes returns.
    ASSERT_TRUE(waitUntil([&] { return peer.connectTo(port); }));
    ASSERT_TRUE(peer.send(testkit::stickyFrame("ping")));
    // The frame is added and removed around the handler: the peer sends and reads framed data,
    // while "TCS" receives the bare text "ping".
    EXPECT_EQ(peer.readFrames(1), std::vector<std::string>{"ping"});
    EXPECT_EQ(commtest::received(), std::vector<std::string>{"ping"});

    // Ended through the bus: the peer is dropped, the port is free again and the handler unloaded.
    EXPECT_EQ(call("destory_nodes", std::vector<comm::stCommConfig>{record}), 0);
    // Objects released with deleteLater go when their deferred delete event is handled. No event
    // loop runs in this test body, so the events are delivered by hand before the socket and the
    // port are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(peer.waitClosed());
    EXPECT_FALSE(framework::ModuleLoader::contains("TCS"));
    testkit::TcpPeerClient late;
    EXPECT_FALSE(late.connectTo(port, 300));
    EXPECT_TRUE(
        commhost::waitLog("DataHandler::remove_node, remove node: 127.0.0.1:" + std::to_string(port) + ":2:2:0"))
        << commhost::logText();
}

TEST_F(CommModuleDelivered, RcsAddressRefusalsAreWrittenToTheLogFile) {
    start("[Robot]\nuuid=7\n");
    // No RCS connection exists yet, so the request stops at the first check. The call returns 0
    // here and for the refusals below as well, which leaves the log line as the evidence of what
    // happened.
    EXPECT_EQ(call("set_rcs_ip", std::string("10.0.0.5")), 0);
    EXPECT_TRUE(commhost::waitLog("RCSv2PROTO3 线程不存在，无法响应rcs ip切换", "DEBUG")) << commhost::logText();

    // An RCS connection whose record makes no node (type 4 needs mode 3).
    comm::stCommConfig rcs;
    rcs.type = 4;
    rcs.mode = 1;
    rcs.protocol = 7;
    rcs.host = "127.0.0.1";
    rcs.port = 8101;
    // Output printed while the unusable record is handled is captured and dropped. Each capture
    // has to be ended before another starts, because googletest allows one stdout capture at a
    // time.
    testing::internal::CaptureStdout();
    EXPECT_EQ(call("create_nodes", std::vector<comm::stCommConfig>{rcs}), 0);
    testing::internal::GetCapturedStdout();
    struct Case {
        char const* label;
        std::string ip;
        std::string line;
    };
    // The first two texts fail the address check; the third passes it and gets as far as the
    // missing node. The lines differ from case to case, so one left in the log by an earlier case
    // cannot satisfy a later one.
    std::vector<Case> const cases = {
        {"blank and semicolon", "a b;x", "set_rcs_ip: refused, not an address: \"a b;x\""},
        {"double dot", "host..x", "set_rcs_ip: refused, not an address: \"host..x\""},
        {"numeric, no node", "10.0.0.5", "set_rcs_ip: the RCS connection has no node; nothing changed"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(call("set_rcs_ip", c.ip), 0);
        EXPECT_TRUE(commhost::waitLog(c.line)) << commhost::logText();
    }
}

TEST_F(CommModuleDelivered, BusNamesAddReplaceAndRemoveConnections) {
    start("[Robot]\nuuid=7\n");
    EXPECT_TRUE(commtest::liveNodes().empty());
    EXPECT_FALSE(framework::ModuleLoader::contains("TCS"));

    EXPECT_EQ(call("create_nodes", std::vector<comm::stCommConfig>{hostRosRecord()}), 0);
    EXPECT_TRUE(framework::ModuleLoader::contains("TCS"));
    // Fatal, because front() on an empty list is undefined.
    ASSERT_EQ(hostNodesWithKey(kHostRosKey), 1);
    std::uintptr_t const first = commtest::liveNodes().front().id;

    // The same key again: the earlier connection ends first, one node stays, the handler stays loaded.
    EXPECT_EQ(call("create_nodes", std::vector<comm::stCommConfig>{hostRosRecord()}), 0);
    // Lets the replaced connection's pending deletion happen now, so the checks below also cover
    // what its destruction might undo, such as the new node's handler binding.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(hostNodesWithKey(kHostRosKey), 1);
    EXPECT_NE(commtest::liveNodes().front().id, first);
    EXPECT_TRUE(commtest::liveNodes().front().hasHandler);
    EXPECT_EQ(commtest::tcsInstances(), 1);
    EXPECT_TRUE(commhost::waitLogPrefix("create_nodes: connection 127.0.0.1:9000:3:4:0 exists")) << commhost::logText();
    ASSERT_TRUE(commtest::deliver(kHostRosKey, "still bound"));  // the deleted thread took nothing away
    EXPECT_EQ(commtest::sent().back(), "still bound");

    EXPECT_EQ(call("create_nodes", std::vector<comm::stCommConfig>{hostRosRecord("127.0.0.3", 9002)}), 0);
    EXPECT_EQ(commtest::liveNodes().size(), 2u);
    EXPECT_EQ(call("destory_nodes", std::vector<comm::stCommConfig>{hostRosRecord()}), 0);
    EXPECT_EQ(hostNodesWithKey(kHostRosKey), 0);
    EXPECT_EQ(commtest::liveNodes().size(), 1u);
    EXPECT_TRUE(framework::ModuleLoader::contains("TCS"));
    // An empty list means every connection, not none: the remaining node goes and its handler is
    // unloaded.
    EXPECT_EQ(call("destory_nodes", std::vector<comm::stCommConfig>{}), 0);
    EXPECT_TRUE(commtest::liveNodes().empty());
    EXPECT_FALSE(framework::ModuleLoader::contains("TCS"));
}

TEST_F(CommModuleDelivered, LocalAddressChangesAreCheckedAndNeedANode) {
    start("[Robot]\nuuid=7\n");
    EXPECT_EQ(call("set_local_ip", std::string("10.0.0.6")), 0);
    EXPECT_TRUE(commhost::waitLog("RCSv2PROTO3 线程不存在，无法响应local ip切换", "DEBUG")) << commhost::logText();
    comm::stCommConfig rcs = hostRosRecord("127.0.0.1", 8101);
    rcs.protocol = 7;
    rcs.mode = 1;  // type 4 needs mode 3: no node
    testing::internal::CaptureStdout();
    EXPECT_EQ(call("create_nodes", std::vector<comm::stCommConfig>{rcs}), 0);
    testing::internal::GetCapturedStdout();
    // "::1" is accepted as an address, so the switch is announced before the missing node is
    // noticed. The announcement ends in a colon, which together with the address gives the three
    // colons in the expected line.
    EXPECT_EQ(call("set_local_ip", std::string("::1")), 0);
    EXPECT_TRUE(commhost::waitLog("local ip切换为:::1", "DEBUG")) << commhost::logText();
    EXPECT_TRUE(commhost::waitLog("set_local_ip: the RCS connection has no node; nothing changed"))
        << commhost::logText();
    EXPECT_EQ(call("set_local_ip", std::string("a;b")), 0);
    EXPECT_TRUE(commhost::waitLog("set_local_ip: refused, not an address: \"a;b\"", "WARN")) << commhost::logText();
}

TEST_F(CommModuleDelivered, InitializeTwiceGivesTheSameConnections) {
    start(
        "[Comm]\nhost=127.0.0.1\nport=9000\ntype=4\nmode=3\nprotocol=0\nonline_check_proto=0\n"
        "[Comm1]\nhost=127.0.0.4\nport=9003\ntype=4\nmode=3\nprotocol=0\n");
    // A multiset keeps repeated keys, so a second initialize that added nodes without ending the
    // old ones would give four entries instead of two. A plain set would hide that.
    auto keys = [] {
        std::multiset<std::string> out;
        for (auto const& n : commtest::liveNodes()) out.insert(n.key);
        return out;
    };
    auto const once = keys();
    ASSERT_EQ(once.size(), 2u);
    // Runs without a stop in between, so the module has to replace its own live connections. The
    // deferred deletions are then delivered before the keys are compared, and the handler check at
    // the end shows that the old nodes' end did not unbind the new ones.
    EXPECT_EQ(framework::ModuleLoader::initialize("Comm"), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(keys(), once);
    EXPECT_EQ(commtest::tcsInstances(), 1);
    for (auto const& n : commtest::liveNodes()) EXPECT_TRUE(n.hasHandler) << n.key;
}

}  // namespace
