#pragma once
// DataHandler: the base of every protocol handler module of the communication module.
//
// A handler is a module in its own right, loaded by its handler name by the first connection of its
// protocol and unloaded when the last one goes. The base keeps the node table (every bound node, filed
// by work mode and record key), answers the three bus names through which connection threads bind and
// unbind nodes and ask whether data still arrives ("add_node", "remove_node", "is_online"), fans an
// outgoing value out to every node of one work mode (send_data), and keeps the activity timer that the
// nodes restart after each delivered message.
//
// States: constructed (timer running, no node) -> bound (nodes added and removed) -> empty ("remove_node"
// of the last node answers empty = true; the connection thread then unloads the module).
//
// Threading: connection threads call add_node, remove_node and is_online; nodes call on_data, on_status
// and restart_timer on their socket threads; any thread reaches send_data. add_comm and remove_node
// hold the node-table lock for writing, send_data for reading across the whole fan-out, so when
// remove_node returns no send_data still uses the removed node. A node's send_data runs under the read
// lock and must not call back into add_node, remove_node or send_data of the same handler. The activity
// timer is one atomic time value. No lock is held while on_data or on_status runs.

#include <QMap>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>

#include "yqCommon/log_level.h"
#include "yqCommunication/CommConfig.h"
#include "yqFramework/ModuleImpl.h"

class CommNode;
class VosVariant;

class DataHandler : public framework::ModuleImpl {
public:
    // Milliseconds on a monotonic clock.
    using Clock = std::function<std::int64_t()>;
    // The default clock: steady time in milliseconds.
    static std::int64_t steadyMs();

    // Registers "add_node", "remove_node" and "is_online" and starts the activity timer last.
    explicit DataHandler(QString const& name, Clock clock = &DataHandler::steadyMs);
    ~DataHandler() override;

    int initialize() override { return 0; }
    void uninitialize() override {}

    // The outgoing entry of concrete handlers. Base: sends nothing, returns 0.
    virtual int set_data(VosVariant const& value);
    // One decoded incoming message from the node that calls it, on that node's thread. Base: nothing.
    virtual void on_data(VosVariant const& value, unsigned long client);
    // A change of a peer's connection state reported by a node. Base: nothing.
    virtual void on_status(comm::emNetStatus status, unsigned long client);
    // Asks every node to drop the connection of client (a node that has no such peer ignores it).
    virtual void close(unsigned long client);
    // The peer address of client from the first node that has it; empty when none has.
    std::string peer_address(unsigned long client) const;
    // True when client is the key under which a node of mode reports its messages as its own (the
    // nodes with one peer, such as a TCP client, pass their own address as the client).
    bool is_node_of_mode(unsigned long client, comm::emWorkMode mode) const;
    // Tells every node that the handler vouches for the connection of client.
    void set_proven(unsigned long client);
    // True for a handler whose peers prove themselves on a connection (a login): a TCP server full of
    // connections then replaces its oldest unproven one by a newcomer instead of refusing the
    // newcomer, so a peer that logs in always finds a place. Base: false.
    virtual bool replaces_unproven() const { return false; }

    // "add_node": add_comm, then makes this handler the node's handler.
    void add_node(CommNode* node);
    // Files the node under its mode and record key, unless the key is filed there already (the first
    // node keeps the place). Null changes nothing. Logs the key at level 3.
    void add_comm(CommNode* node);
    // "remove_node": drops the node filed under the record's key and mode (the mode goes with its last
    // node); empty is set to whether the table now holds no node at all. Logs the key at level 3.
    void remove_node(comm::stCommConfig& record, bool& empty);
    // The client number that send_data takes for every peer of the node.
    static constexpr unsigned long kAllClients = ~0UL;
    // Calls send_data(value, client) on every node of mode in record-key order; returns 0.
    int send_data(VosVariant const& value, unsigned long client, comm::emWorkMode mode);
    // The same for the nodes of mode whose record accept() takes; returns 0.
    int send_data(VosVariant const& value, unsigned long client, comm::emWorkMode mode,
                  std::function<bool(comm::stCommConfig const&)> const& accept);
    // "is_online": true when less than seconds * 1000 ms passed on the activity timer; otherwise false
    // and the timer restarts (so 0 or a negative number always gives false).
    void is_online(int seconds, bool& online);
    // Restarts the activity timer; nodes call it after each message they handed to the handler.
    void restart_timer();
    // Fills robot type from the "Base" record's robot_type (empty when there is none).
    void getRobotType();

    static void logout(common::LogLevel level, std::string const& text);

    // Set while the communication module tears its connections down (uninitialize), cleared when it
    // starts them: a handler that waits for the robot on a node's thread (a register write waiting for
    // its tasks) stops waiting and answers at once, since stopping the node waits for that thread.
    static void setStopping(bool stopping);
    static bool stopping();

    std::string robotType() const { return m_robotType; }
    // Number of nodes filed (all modes); for status reports and tests.
    int nodeCount() const;

protected:
    std::string m_robotType;  // written by getRobotType (initialize), read by concrete handlers

private:
    Clock const m_clock;
    std::atomic<std::int64_t> m_activity;  // clock time of the last restart
    mutable std::shared_mutex m_nodesLock;
    QMap<int, QMap<QString, CommNode*>> m_nodes;  // guarded by m_nodesLock; nodes not owned
};
