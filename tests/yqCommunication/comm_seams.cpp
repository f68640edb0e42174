/*
 * Stands in for the outer ends of the communication module: a node that opens no connection, a
 * handler that echoes, and a module that records bus calls. A test pushes text in with deliver(),
 * the bound handler records and echoes it, and the echo comes back to the node's send_data, which
 * records it too. The results gather in global lists that tests read as copies. Two locks are
 * involved: deliver() holds g_nodesMutex while the lists take g_mutex, so code holding g_mutex
 * must not ask for g_nodesMutex.
 */
#include "comm_seams.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

#include "yqCommon/VosVariant.h"
#include "yqCommunication/CommNode.h"
#include "yqCommunication/DataHandler.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace commtest {
namespace {

std::mutex g_mutex;
std::deque<std::pair<int, int>> g_exceptions;
std::deque<int> g_ports;
std::deque<std::string> g_sent;
std::deque<std::string> g_received;
// Filled right after g_received by the same handler call, so that equal positions belong together
// when one thread delivers.
std::deque<std::uint64_t> g_receivedKeys;
std::deque<std::pair<int, std::uint64_t>> g_statuses;
// Added to the handler's clock. clearSeams leaves it alone, so it carries on from test to test and
// matters as a difference, not as a value.
std::atomic<std::int64_t> g_offset{0};
std::atomic<int> g_tcs{0};
std::atomic<std::uintptr_t> g_serial{0};

template <class T>
void push(std::deque<T>& list, T value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    list.push_back(std::move(value));
    // At 20001 entries the oldest is dropped, which bounds the memory of a long run.
    if (list.size() > 20000) list.pop_front();
}

template <class T>
std::vector<T> copy(std::deque<T> const& list) {
    // The copy is made under the lock, so a test can walk the result while module threads go on
    // recording.
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::vector<T>(list.begin(), list.end());
}

std::string textOf(VosVariant const& value) {
    std::string text;
    value.GetData(text);
    return text;
}

class RecordingNode;
std::mutex g_nodesMutex;  // guards g_nodes and delivery through them
// Plain pointers without ownership: a node enters itself when built and leaves when destroyed.
std::vector<RecordingNode*> g_nodes;

class RecordingNode : public CommNode {
public:
    RecordingNode() : serial(++g_serial) {
        std::lock_guard<std::mutex> lock(g_nodesMutex);
        g_nodes.push_back(this);
    }
    ~RecordingNode() override {
        // Waits for a running deliver() to finish, so a node cannot vanish while text passes
        // through it.
        std::lock_guard<std::mutex> lock(g_nodesMutex);
        g_nodes.erase(std::find(g_nodes.begin(), g_nodes.end(), this));
    }
    int initial() override {
        ++initials;
        return 0;
    }
    void uninitialized() override { ++uninitials; }
    int send_data(VosVariant const& value, unsigned long client) override {
        // ~0UL addresses every node; any other value must be this node's own address, which
        // deliver() passes as client. With two nodes of one mode, an echo is therefore recorded
        // once, and the other node returns 1.
        if (client != ~0UL && client != reinterpret_cast<std::uintptr_t>(this)) return 1;
        push(g_sent, textOf(value));
        return 0;
    }
    std::uintptr_t const serial;  // never reused, unlike an address
    std::atomic<int> initials{0};
    std::atomic<int> uninitials{0};
};
YQ_REGISTER_COMM_NODE(RecordingNode, "Ros");

class TcsHandler : public DataHandler {
public:
    explicit TcsHandler(QString const&)
        : DataHandler(QStringLiteral("TCS"), [] { return DataHandler::steadyMs() + g_offset.load(); }) {
        ++g_tcs;
        register_interface("tcs_send", &TcsHandler::tcsSend, this);
        register_interface("tcs_close", &TcsHandler::tcsClose, this);
    }
    ~TcsHandler() override { --g_tcs; }
    void on_status(comm::emNetStatus status, unsigned long client) override {
        push(g_statuses, std::make_pair(static_cast<int>(status), static_cast<std::uint64_t>(client)));
    }
    // "tcs_send": the text to every node of the mode, for no particular peer.
    void tcsSend(std::string const& text, int mode) {
        send_data(VosVariant(text), ~0UL, static_cast<comm::emWorkMode>(mode));
    }
    // "tcs_close": asks the nodes to drop the connection of key.
    void tcsClose(std::uint64_t key) { close(static_cast<unsigned long>(key)); }
    void on_data(VosVariant const& value, unsigned long client) override {
        push(g_received, textOf(value));
        push(g_receivedKeys, static_cast<std::uint64_t>(client));
        // Checked after recording, so the test still sees that the text arrived.
        if (textOf(value) == "silent") return;  // a handler that does not answer
        // The handler is not told the mode of the node, so it tries all three; the client value
        // picks the receiver. This may run inside deliver(), which is why the recording node's
        // send_data must not lock g_nodesMutex.
        for (int mode : {comm::MODE_CLIENT, comm::MODE_SERVER, comm::MODE_THIRD}) {
            send_data(value, client, static_cast<comm::emWorkMode>(mode));
        }
    }
};
// Registered while the program starts, before main; an instance is made when the loader asks for
// "TCS".
common::ClassRegistrar<framework::MemModuleFactory> const g_tcsRegistrar(
    "TCS", [](QString const& name) -> framework::ModuleImpl* { return new TcsHandler(name); });

class Recorder : public framework::ModuleImpl {
public:
    explicit Recorder(QString const& name) : framework::ModuleImpl(name) {
        register_interface("exception", &Recorder::exception, this);
        register_interface("recv_local_port", &Recorder::port, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void exception(int code, int level) { push(g_exceptions, std::make_pair(code, level)); }
    void port(quint16 port) { push(g_ports, static_cast<int>(port)); }
};
common::ClassRegistrar<framework::MemModuleFactory> const g_recorderRegistrar(
    "CommRecorder", [](QString const& name) -> framework::ModuleImpl* { return new Recorder(name); });

}  // namespace

void installSeamModules() {
    // The check makes repeated calls harmless, so several tests may ask for the recorder.
    if (!framework::ModuleLoader::contains("CommRecorder")) framework::ModuleLoader::load("CommRecorder", QString());
}

void clearSeams() {
    // Empties the recordings in one locked step. Live nodes, clock offset and instance count are
    // real state and stay.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_exceptions.clear();
    g_ports.clear();
    g_sent.clear();
    g_received.clear();
    g_receivedKeys.clear();
    g_statuses.clear();
}

std::vector<std::pair<int, int>> exceptions() { return copy(g_exceptions); }
std::vector<int> localPorts() { return copy(g_ports); }

void advanceClockMs(std::int64_t ms) { g_offset += ms; }

// Returns values, not pointers, so the result stays usable after a node is gone.
std::vector<NodeInfo> liveNodes() {
    std::lock_guard<std::mutex> lock(g_nodesMutex);
    std::vector<NodeInfo> out;
    for (RecordingNode* node : g_nodes) {
        comm::stCommConfig const record = node->config();
        out.push_back(NodeInfo{node->serial, comm::generateNodeKey(record).toStdString(),
                               node->initials.load(), node->uninitials.load(), node->handler() != nullptr,
                               node->LocalIp(), record.host});
    }
    return out;
}

bool deliver(std::string const& key, std::string const& text) {
    std::lock_guard<std::mutex> lock(g_nodesMutex);
    bool any = false;
    for (RecordingNode* node : g_nodes) {
        DataHandler* handler = node->handler();
        // An unbound node is passed over, and if no node matches, the result is false and nothing
        // is recorded.
        if (handler == nullptr || comm::generateNodeKey(node->config()).toStdString() != key) continue;
        handler->on_data(VosVariant(text), reinterpret_cast<std::uintptr_t>(node));
        // on_data alone does not count as activity; this restart is what keeps the handler online
        // after a delivery.
        handler->restart_timer();
        any = true;
    }
    return any;
}

std::vector<std::string> sent() { return copy(g_sent); }
std::vector<std::string> received() { return copy(g_received); }
std::vector<std::uint64_t> receivedKeys() { return copy(g_receivedKeys); }
std::vector<std::pair<int, std::uint64_t>> statuses() { return copy(g_statuses); }
int tcsInstances() { return g_tcs.load(); }

}  // namespace commtest
