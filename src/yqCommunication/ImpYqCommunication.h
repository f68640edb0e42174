#pragma once
// ImpYqCommunication: the module "Comm". Runs one connection thread per connection record (those of
// the configuration groups "Comm..." and those other modules add at run time) and lets other modules
// add and remove connections and redirect the fleet-server version 2 link.
//
// Bus names (registered by the constructor, which also registers the "Comm" configuration parser):
//   "create_nodes"  (std::vector<comm::stCommConfig> const&): start one connection per record; a record
//                   whose key is in the table ends the earlier connection first.
//   "destory_nodes" (same): end the connections of the records' keys; all of them for an empty list.
//   "set_rcs_ip"    (std::string const&): the RCS connection's node connects to this host next time.
//   "set_local_ip"  (std::string const&): the RCS connection's node takes this local address.
// The RCS connection is the last started record with protocol 7 and mode 1. An address must be a
// numeric address or a plain host name; other texts are refused with a log line.
//
// States: constructed (no thread) -> initialized (one thread per configured record, plus added ones;
// every initialize() ends all threads and starts the configured ones again) -> uninitialized (none).
//
// Threading: the four bus names run on their callers' threads, initialize()/uninitialize() on the
// host's main thread; one mutex (m_mutex) serialises them and is held while each new connection binds
// and each ended connection tears down, so a caller of "create_nodes" or "destory_nodes" returns after
// every handler module involved is loaded or unloaded. Ended threads are deleted later on the owner's
// thread (deleteLater).

#include <QMap>
#include <QString>

#include <mutex>
#include <string>
#include <vector>

#include "yqCommunication/CommConfig.h"
#include "yqFramework/ModuleImpl.h"

class QCommunicationThread;

class ImpYqCommunication : public framework::ModuleImpl {
public:
    explicit ImpYqCommunication(QString const& name);
    ~ImpYqCommunication() override;

    int initialize() override;
    void uninitialize() override;

    void create_threads(std::vector<comm::stCommConfig> const& records);
    void destory_threads(std::vector<comm::stCommConfig> const& records);
    void set_rcs_ip(std::string const& ip);
    void set_local_ip(std::string const& ip);

    // Keys of the running connection table, in key order (for status and tests).
    QList<QString> connectionKeys() const;

    // True for a numeric IPv4/IPv6 address or a plain host name (letters, digits, '-' and '.').
    static bool isAddressText(std::string const& text);

private:
    void endThread(QCommunicationThread* thread);

    std::vector<comm::stCommConfig> m_configs;       // read at the last initialize()
    mutable std::mutex m_mutex;                      // guards m_threads and m_rcsKey
    QMap<QString, QCommunicationThread*> m_threads;  // owned; by record key
    QString m_rcsKey;
};
