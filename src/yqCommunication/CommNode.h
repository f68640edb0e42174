#pragma once
// CommNode: the base of every transport node (TCP client and server, UDP, MQTT, HTTP), and the
// process-wide node factory.
//
// A node moves the bytes of one connection: it opens what its record asks for in initial(), hands what
// arrives to its handler (on_data, on_status with a 64-bit key naming the peer's connection) and sends
// what its handler gives it (send_data, encoding with its codec).
//
// Life cycle, all driven by the connection thread that owns the node: made by name from the factory;
// record and log function set; initial(); codec attached; handed to the handler ("add_node"), which sets
// the handler reference; on a rebuild uninitialized() and deletion; otherwise deletion at teardown (the
// destructor releases what initial() made).
//
// Threading: initial(), uninitialized() and the destructor run on the connection thread; send_data runs
// on whatever thread the handler calls it from. The handler reference is set on the connection thread
// while nodes may already read it from their socket threads, so it is atomic; until it is set a node
// drops what arrives. Mutex() guards the record's host and the local IP, which other modules change at
// run time ("set_rcs_ip", "set_local_ip").

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "yqCommon/ClassFactory.h"
#include "yqCommon/log_level.h"
#include "yqCommunication/CommConfig.h"

class VosVariant;
class ProtocolCodec;
class DataHandler;

class CommNode {
public:
    using LogFunction = std::function<void(common::LogLevel, std::string const&)>;

    CommNode() = default;
    virtual ~CommNode() = default;
    CommNode(CommNode const&) = delete;
    CommNode& operator=(CommNode const&) = delete;

    // Sends one value to the peer named by client (all ones: no particular peer). 0 when it went out,
    // another value when nothing was sent. Base: sends nothing, returns 0.
    virtual int send_data(VosVariant const& value, unsigned long client);
    // Opens the transport; the result is not examined by the connection thread. Base: 0.
    virtual int initial();
    // Closes the transport and releases what initial() made. Base: nothing.
    virtual void uninitialized();
    // Stores ip as the local address under the node's mutex (the UDP node also rebinds).
    virtual void SetLocalIp(std::string const& ip);
    // Asks the node to drop the connection of one peer; nodes with one peer ignore it. Base: nothing.
    virtual void close(unsigned long client);
    // The address of the peer of client, empty when the node has no such peer. Base: empty.
    virtual std::string peer_address(unsigned long client) const;
    // The handler vouches for the connection of client (its peer logged in): a full server that
    // replaces unproven connections keeps it. Base: nothing.
    virtual void set_proven(unsigned long client);

    // Set by the connection thread before initial().
    void setLog(LogFunction log) { m_log = std::move(log); }
    void setConfig(comm::stCommConfig const& config) { m_config = config; }
    // Set by the connection thread right after initial(); not owned.
    void setCodec(ProtocolCodec* codec) { m_codec = codec; }
    ProtocolCodec* codec() const { return m_codec; }
    // Set by the handler in "add_node"; not owned.
    void setHandler(DataHandler* handler) { m_handler.store(handler); }
    DataHandler* handler() const { return m_handler.load(); }

    // A copy of the node's record (host as last set by SetHost).
    comm::stCommConfig config() const;
    // Replaces the record's host under the node's mutex; the next connection attempt uses it.
    void SetHost(std::string const& host);
    std::string LocalIp() const;

protected:
    void log(common::LogLevel level, std::string const& text) const {
        if (m_log) m_log(level, text);
    }

    LogFunction m_log;
    ProtocolCodec* m_codec = nullptr;
    std::atomic<DataHandler*> m_handler{nullptr};
    comm::stCommConfig m_config;  // host guarded by m_mutex once the node runs
    mutable std::mutex m_mutex;
    std::string m_localIp;  // guarded by m_mutex
};

namespace comm {

using NodeCreator = CommNode* (*)();
// The process-wide node factory: node name -> creator. Filled by static registrars while libraries
// load; the first creator of a name stays.
using NodeFactory =
    common::ClassFactory<std::string, CommNode, NodeCreator, std::map<std::string, NodeCreator>>;

// The node name of a record: "None" for port 0; type 2 mode 1 "TcpClient", type 2 mode 2 "TcpServer";
// type 1 "Udp"; type 4 mode 3 "Ros"; type 5 "Mqtt"; type 6 "Http"; "None" for every other combination.
std::string InferCommNode(stCommConfig const& record);

// A new node made by the factory's creator for name, or null when no creator has that name.
CommNode* CreateCommNode(std::string const& name);

}  // namespace comm

// Registers node class T under name while the library that holds this line is loaded.
#define YQ_REGISTER_COMM_NODE(T, name) YQ_COMM_REGISTRAR(::comm::NodeFactory, CommNode, T, name, __COUNTER__)

// One static registrar of creator "new T()" for Base under name in Factory (unique per line).
#define YQ_COMM_REGISTRAR(Factory, Base, T, name, n) YQ_COMM_REGISTRAR_(Factory, Base, T, name, n)
#define YQ_COMM_REGISTRAR_(Factory, Base, T, name, n)                          \
    static ::common::ClassRegistrar<Factory> const yq_comm_registrar_##n(name, \
                                                                         []() -> Base* { return new T(); })
