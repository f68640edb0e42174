#pragma once
// QCommunicationThread: one connection of the communication module on its own thread.
//
// The thread owns the connection's transport node and codec, binds the node to the handler module that
// the record's protocol names (loading it through the host's module loader when it is not loaded), runs
// the online check, and rebuilds the node when the handler reports the connection offline.
//
// States: constructed (record copied, object name "<node type><protocol>-<mode>") -> Begin() runs
// enter() on the new thread (node made, handler loaded and holding the node, check started) -> running
// (event loop: check timer and whatever the node made) -> End() quits the loop and tail() tears down
// (handler drops the node; node, codec and timer deleted; the handler module unloaded when it holds no
// node any more; the destructor finds nothing left to do). enter() ends the thread at once for node type
// "None" and for a node type without a creator. destroy() may run more than once and acts once.
//
// Threading: enter(), the check, node creation and teardown run on the connection thread. WithNode()
// may be called from any thread: it runs a function on the current node under the node lock, which
// node replacement and teardown also take, so the node cannot be deleted under it.

#include <QMap>
#include <QString>

#include <functional>
#include <mutex>
#include <string>

#include "libyqLogger/QVosThread.h"
#include "yqCommon/log_level.h"
#include "yqCommunication/CommConfig.h"

class CommNode;
class ProtocolCodec;
class QTimer;

namespace comm {
// Protocol -> handler module name; protocols without a row have no handler.
QMap<int, QString> const& handlerMap();
}  // namespace comm

class QCommunicationThread : public QVosThread {
    Q_OBJECT

public:
    explicit QCommunicationThread(comm::stCommConfig const& config);
    ~QCommunicationThread() override;

    comm::stCommConfig const& config() const { return m_config; }
    std::string nodeType() const { return m_nodeType; }

    // Runs fn(node) under the node lock and returns true; false (fn not run) when there is no node.
    bool WithNode(std::function<void(CommNode&)> const& fn);

    // The log function of the communication module ("comm" category); any thread.
    static void logout(common::LogLevel level, std::string const& text);

    // The node type comm::InferCommNode gives the record (for the object name).
    static QString threadName(comm::stCommConfig const& config);

protected:
    bool enter() override;
    void tail() override;

private slots:
    void slot_check_status();

private:
    // Uninitializes and deletes the current node and codec, then makes a fresh pair for the record (so
    // a listener rebinds its own port); false, with no node left, when the factory has no creator for
    // the node type.
    bool initNode();
    void destroy();
    void addToHandler();

    std::mutex m_nodeLock;             // guards m_node and m_codec against WithNode from other threads
    CommNode* m_node = nullptr;        // owned
    ProtocolCodec* m_codec = nullptr;  // owned
    QString m_handlerName;
    std::string m_nodeType;
    comm::stCommConfig const m_config;
    QTimer* m_checkTimer = nullptr;  // owned; on the connection thread
    bool m_handlerLoaded = false;    // the handler module was found or loaded in enter()
    bool m_tornDown = false;         // destroy() has run
};
