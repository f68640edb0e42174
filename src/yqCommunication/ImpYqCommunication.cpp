/*
 * Keeps one running communication thread per connection record in a keyed table, and starts,
 * replaces, ends or redirects these connections for other modules through bus calls.
 * Initialization reads the configured records, ends whatever still runs and starts a thread for
 * each record; uninitialization ends them all. The two address setters reach the RCS connection
 * through the key remembered when it was last started. Table and key share one mutex, which each
 * operation on them holds from start to finish, so a thread found in the table cannot be ended by
 * another caller meanwhile.
 */
#include "yqCommunication/ImpYqCommunication.h"

#include <QHostAddress>

#include "yqCommon/ConfigReader.h"
#include "yqCommunication/CommLog.h"
#include "yqCommunication/CommNode.h"
#include "yqCommunication/DataHandler.h"
#include "yqCommunication/QCommunicationThread.h"

ImpYqCommunication::ImpYqCommunication(QString const& name) : framework::ModuleImpl(name) {
    common::ConfigReader::instance().registerParser(name, &comm::parseCommConfig);
    register_interface("create_nodes", &ImpYqCommunication::create_threads, this);
    register_interface("destory_nodes", &ImpYqCommunication::destory_threads, this);
    register_interface("set_rcs_ip", &ImpYqCommunication::set_rcs_ip, this);
    register_interface("set_local_ip", &ImpYqCommunication::set_local_ip, this);
}

ImpYqCommunication::~ImpYqCommunication() = default;

int ImpYqCommunication::initialize() {
    // Undoes the flag a preceding uninitialize() left set, before any new connection can start.
    DataHandler::setStopping(false);
    common::ConfigReader::instance().getConfigByCode(name(), m_configs);
    // An empty list means all connections, so a repeated initialize() starts from an empty table.
    destory_threads({});
    create_threads(m_configs);
    return 0;
}

void ImpYqCommunication::uninitialize() {
    // Handlers waiting on a node's thread answer now: each node's stop waits for its thread.
    DataHandler::setStopping(true);
    destory_threads({});
}

// Both callers hold m_mutex and drop the table entry right afterwards; the pointer must not be
// used again, since deletion is only deferred until the owner's event loop runs.
void ImpYqCommunication::endThread(QCommunicationThread* thread) {
    thread->End();
    thread->deleteLater();
}

void ImpYqCommunication::create_threads(std::vector<comm::stCommConfig> const& records) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (comm::stCommConfig const& record : records) {
        QString const key = comm::generateNodeKey(record);
        // A second connection under one key would run on unreachable: the earlier one ends first.
        auto const earlier = m_threads.find(key);
        // This also covers two records with equal keys in one list: the second ends the first, so
        // the last one stays.
        if (earlier != m_threads.end()) {
            comm::commLog(common::warn, "create_nodes: connection " + key.toStdString() +
                                            " exists; the earlier one ends first");
            endThread(earlier.value());
            m_threads.erase(earlier);
        }
        auto* thread = new QCommunicationThread(record);
        thread->Begin();
        m_threads.insert(key, thread);
        // Remembers the key, not the pointer, so ending the connection leaves nothing dangling
        // here.
        if (record.protocol == comm::PROTO_RCS_V2 && record.mode == comm::MODE_CLIENT) m_rcsKey = key;
    }
}

void ImpYqCommunication::destory_threads(std::vector<comm::stCommConfig> const& records) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (records.empty()) {
        for (QCommunicationThread* thread : m_threads) endThread(thread);
        m_threads.clear();
        return;
    }
    for (comm::stCommConfig const& record : records) {
        auto const found = m_threads.find(comm::generateNodeKey(record));
        // Unknown keys are skipped, and so is a key listed twice, because its first occurrence
        // already removed the entry.
        if (found == m_threads.end()) continue;
        endThread(found.value());
        m_threads.erase(found);
    }
}

bool ImpYqCommunication::isAddressText(std::string const& text) {
    if (text.empty() || text.size() > 253) return false;
    QHostAddress address;
    if (address.setAddress(QString::fromStdString(text))) return true;
    // A plain host name: labels of letters, digits and '-', separated by single dots.
    bool labelStart = true;
    for (char const c : text) {
        bool const alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (c == '.') {
            if (labelStart) return false;
            // A dot must be followed by a new label: "a..b" fails at the second dot, and "a."
            // fails at the final return because labelStart is still true.
            labelStart = true;
        } else if (alnum || (c == '-' && !labelStart)) {
            labelStart = false;
        } else {
            return false;
        }
    }
    return !labelStart;
}

void ImpYqCommunication::set_rcs_ip(std::string const& ip) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // If the remembered connection has been ended, its key is gone from the table and the lookup
    // yields nullptr.
    QCommunicationThread* thread = m_threads.value(m_rcsKey, nullptr);
    if (thread == nullptr) {
        comm::commLog(common::debug, "RCSv2PROTO3 线程不存在，无法响应rcs ip切换");
        return;
    }
    if (!isAddressText(ip)) {
        comm::commLog(common::warn, "set_rcs_ip: refused, not an address: \"" + ip + "\"");
        return;
    }
    comm::commLog(common::debug, "rcs ip切换为:" + ip);
    if (!thread->WithNode([&ip](CommNode& node) { node.SetHost(ip); })) {
        comm::commLog(common::warn, "set_rcs_ip: the RCS connection has no node; nothing changed");
    }
}

void ImpYqCommunication::set_local_ip(std::string const& ip) {
    std::lock_guard<std::mutex> lock(m_mutex);
    QCommunicationThread* thread = m_threads.value(m_rcsKey, nullptr);
    if (thread == nullptr) {
        comm::commLog(common::debug, "RCSv2PROTO3 线程不存在，无法响应local ip切换");
        return;
    }
    if (!isAddressText(ip)) {
        comm::commLog(common::warn, "set_local_ip: refused, not an address: \"" + ip + "\"");
        return;
    }
    comm::commLog(common::debug, "local ip切换为:" + ip);
    // m_mutex stays held during the call, so the thread cannot be ended while its node is being
    // changed.
    if (!thread->WithNode([&ip](CommNode& node) { node.SetLocalIp(ip); })) {
        comm::commLog(common::warn, "set_local_ip: the RCS connection has no node; nothing changed");
    }
}

QList<QString> ImpYqCommunication::connectionKeys() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy of the keys at this moment; connections may come and go once the lock is released.
    return m_threads.keys();
}
