/*
 * Keeps the nodes of one protocol handler in a two-level table, work mode first and record key
 * second, and fans outgoing values and per-connection requests out over it. Changes to the table
 * take the lock exclusively; walks over it share the lock. Beside the table runs an activity
 * timer, a single atomic time that is_online compares with the clock. A stop flag is shared by all
 * handlers of the process.
 */
#include "yqCommunication/DataHandler.h"

#include <atomic>

#include <chrono>
#include <mutex>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommunication/CommLog.h"
#include "yqCommunication/CommNode.h"

std::int64_t DataHandler::steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An empty clock is replaced by the steady one, since calling an empty std::function throws.
DataHandler::DataHandler(QString const& name, Clock clock)
    : framework::ModuleImpl(name),
      m_clock(clock ? std::move(clock) : Clock(&DataHandler::steadyMs)),
      m_activity(0) {
    register_interface("add_node", &DataHandler::add_node, this);
    register_interface("remove_node", &DataHandler::remove_node, this);
    register_interface("is_online", &DataHandler::is_online, this);
    // m_activity starts at 0, so without this the first is_online would measure from the clock's
    // own origin and could report a new handler offline.
    restart_timer();
}

DataHandler::~DataHandler() = default;

int DataHandler::set_data(VosVariant const& /*value*/) { return 0; }

void DataHandler::on_data(VosVariant const& /*value*/, unsigned long /*client*/) {}

void DataHandler::on_status(comm::emNetStatus /*status*/, unsigned long /*client*/) {}

void DataHandler::close(unsigned long client) {
    std::shared_lock<std::shared_mutex> lock(m_nodesLock);
    for (auto const& mode : m_nodes) {
        for (CommNode* node : mode) node->close(client);
    }
}

std::string DataHandler::peer_address(unsigned long client) const {
    std::shared_lock<std::shared_mutex> lock(m_nodesLock);
    for (auto const& mode : m_nodes) {
        for (CommNode* node : mode) {
            // Nodes are asked in order of mode, then key; the first non-empty answer ends the
            // search.
            std::string address = node->peer_address(client);
            if (!address.empty()) return address;
        }
    }
    return {};
}

bool DataHandler::is_node_of_mode(unsigned long client, comm::emWorkMode mode) const {
    std::shared_lock<std::shared_mutex> lock(m_nodesLock);
    auto const found = m_nodes.constFind(static_cast<int>(mode));
    if (found == m_nodes.constEnd()) return false;
    for (CommNode* node : *found) {
        // A node with one peer uses its own address as the client number, so the pointer value
        // itself is compared.
        if (reinterpret_cast<unsigned long>(node) == client) return true;
    }
    return false;
}

void DataHandler::set_proven(unsigned long client) {
    std::shared_lock<std::shared_mutex> lock(m_nodesLock);
    for (auto const& mode : m_nodes) {
        for (CommNode* node : mode) node->set_proven(client);
    }
}

void DataHandler::add_node(CommNode* node) {
    add_comm(node);
    if (node != nullptr) node->setHandler(this);
}

void DataHandler::add_comm(CommNode* node) {
    if (node == nullptr) return;
    comm::stCommConfig const record = node->config();
    QString const key = generateNodeKey(record);
    std::unique_lock<std::shared_mutex> lock(m_nodesLock);
    logout(common::error, "DataHandler::add_comm, add node: " + key.toStdString());
    // operator[] creates the inner map when this is the first node of the mode.
    QMap<QString, CommNode*>& nodes = m_nodes[record.mode];
    if (!nodes.contains(key)) nodes.insert(key, node);
}

void DataHandler::remove_node(comm::stCommConfig& record, bool& empty) {
    // The key is rebuilt from the caller's record, so host, port, mode, type and pattern must all
    // match those the node was filed with. An unknown key removes nothing, yet empty is still set.
    QString const key = generateNodeKey(record);
    std::unique_lock<std::shared_mutex> lock(m_nodesLock);
    logout(common::error, "DataHandler::remove_node, remove node: " + key.toStdString());
    auto const mode = m_nodes.find(record.mode);
    if (mode != m_nodes.end()) {
        mode->remove(key);
        // Dropping emptied modes lets the isEmpty test below stand for "no node at all".
        if (mode->isEmpty()) m_nodes.erase(mode);
    }
    empty = m_nodes.isEmpty();
}

int DataHandler::send_data(VosVariant const& value, unsigned long client, comm::emWorkMode mode) {
    std::shared_lock<std::shared_mutex> lock(m_nodesLock);
    auto const found = m_nodes.constFind(mode);
    if (found == m_nodes.constEnd()) return 0;
    for (CommNode* node : *found) node->send_data(value, client);
    // The nodes' own results are not collected, so 0 doesn't mean that anything was sent.
    return 0;
}

int DataHandler::send_data(VosVariant const& value, unsigned long client, comm::emWorkMode mode,
                           std::function<bool(comm::stCommConfig const&)> const& accept) {
    std::shared_lock<std::shared_mutex> lock(m_nodesLock);
    auto const found = m_nodes.constFind(mode);
    if (found == m_nodes.constEnd()) return 0;
    for (CommNode* node : *found) {
        if (accept(node->config())) node->send_data(value, client);
    }
    return 0;
}

void DataHandler::is_online(int seconds, bool& online) {
    std::int64_t const elapsed = m_clock() - m_activity.load();
    // Widening before the multiplication keeps large values from overflowing int. With seconds =
    // 20, 19999 ms still counts as online and 20000 ms doesn't.
    if (elapsed < static_cast<std::int64_t>(seconds) * 1000) {
        online = true;
    } else {
        online = false;
        // Starts a new waiting period, so with 20 seconds and no traffic, offline is reported
        // about once per 20 seconds rather than at every call.
        restart_timer();
    }
}

void DataHandler::restart_timer() { m_activity.store(m_clock()); }

void DataHandler::getRobotType() {
    // The read's result isn't checked; on failure the type comes from whatever the fresh record
    // holds.
    stRobotConfig config;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Base"), config);
    m_robotType = config.robot_type;
}

void DataHandler::logout(common::LogLevel level, std::string const& text) { comm::commLog(level, text); }

namespace {
// Atomic because one thread sets it while handlers may poll it on node threads.
std::atomic<bool> g_commStopping{false};
}  // namespace

void DataHandler::setStopping(bool stopping) { g_commStopping = stopping; }

bool DataHandler::stopping() { return g_commStopping.load(); }

int DataHandler::nodeCount() const {
    std::shared_lock<std::shared_mutex> lock(m_nodesLock);
    int count = 0;
    // Sums the inner maps, as the outer size would count modes only.
    for (auto const& mode : m_nodes) count += mode.size();
    return count;
}
