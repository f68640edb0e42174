/*
 * Runs one connection from start to teardown. enter() builds the node and codec, makes the handler
 * module available and passes it the node with "add_node"; a one-second timer may then ask the
 * handler "is_online" and swap in a fresh node when it is not. The handler is given a bare node
 * pointer, so "remove_node" has to come before the node is deleted, on reconnect as well as at
 * teardown.
 */
#include "yqCommunication/QCommunicationThread.h"

#include <QStringList>
#include <QTimer>

#include <iostream>

#include "yqCommunication/CommLog.h"
#include "yqCommunication/CommNode.h"
#include "yqCommunication/ProtocolCodec.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace comm {

// Protocols 3 and 6 share one handler module, so equal handler names do not imply equal protocols.
// Looking up a protocol without a row through value() gives an empty name.
QMap<int, QString> const& handlerMap() {
    static QMap<int, QString> const map = {
        {PROTO_TCS, QStringLiteral("TCS")},
        {PROTO_SIMULATOR, QStringLiteral("SimulatorHandler")},
        {PROTO_DISPLAY, QStringLiteral("Display")},
        {PROTO_ROBOT_DATA, QStringLiteral("RobotHandler")},
        {PROTO_ROBOT_DATA_SIM, QStringLiteral("RobotHandler")},
        {PROTO_RCS_V2, QStringLiteral("RCSv2")},
        {PROTO_GLIMPSE_CLIENT, QStringLiteral("GlimpseClient")},
        {PROTO_GLIMPSE_SERVER, QStringLiteral("GlimpseServer")},
        {PROTO_WCS, QStringLiteral("WCS")},
        {PROTO_BARCODE_SCANNER, QStringLiteral("BarCodeScanner")},
        {PROTO_LASER_DATA, QStringLiteral("LaserHandler")},
        {PROTO_PICKER, QStringLiteral("PickerHandler")},
        {PROTO_VELKAN_REMOTE, QStringLiteral("VelkanRemoteHandler")},
        {PROTO_NEWLAND_RFID, QStringLiteral("NewLandRFID")},
    };
    return map;
}

}  // namespace comm

QCommunicationThread::QCommunicationThread(comm::stCommConfig const& config)
    : QVosThread(true), m_config(config) {
    setObjectName(threadName(config));
}

QCommunicationThread::~QCommunicationThread() { destroy(); }

QString QCommunicationThread::threadName(comm::stCommConfig const& config) {
    return QStringLiteral("%1%2-%3")
        .arg(QString::fromStdString(comm::InferCommNode(config)))
        .arg(config.protocol)
        .arg(config.mode);
}

void QCommunicationThread::logout(common::LogLevel level, std::string const& text) {
    comm::commLog(level, text);
}

bool QCommunicationThread::WithNode(std::function<void(CommNode&)> const& fn) {
    // The lock is held while fn runs, so a long fn delays a reconnect or teardown. The mutex is
    // not recursive: fn must not call WithNode() on the same object.
    std::lock_guard<std::mutex> lock(m_nodeLock);
    if (m_node == nullptr) return false;
    fn(*m_node);
    return true;
}

bool QCommunicationThread::enter() {
    m_handlerName = comm::handlerMap().value(m_config.protocol);
    m_nodeType = comm::InferCommNode(m_config);
    if (m_nodeType == "None") return false;
    if (!initNode()) {
        logout(common::error, "QCommunicationThread: no node of type " + m_nodeType +
                                  " in this system; connection " +
                                  comm::generateNodeKey(m_config).toStdString() + " ends");
        return false;
    }

    // A module that is already loaded is used as it is; only one loaded here gets initialize(). A
    // failed load does not end the connection: enter() still returns true, and just the online
    // check is refused below.
    if (framework::ModuleLoader::contains(m_handlerName)) {
        m_handlerLoaded = true;
    } else if (framework::ModuleLoader::load(m_handlerName, QString()) != 0) {
        std::cout << framework::ModuleLoader::last_error_string().toStdString() << std::endl;
    } else {
        m_handlerLoaded = true;
        framework::ModuleLoader::initialize(m_handlerName);
    }
    addToHandler();

    // The online check: every entry naming this connection's handler connects the timer once more.
    QStringList const entries = QString::fromStdString(m_config.online_check_proto).split(QLatin1Char(' '));
    bool refusedCheck = false;
    for (QString const& entry : entries) {
        int const protocol = entry.toInt();
        auto const row = comm::handlerMap().constFind(protocol);
        if (row == comm::handlerMap().constEnd()) {
            logout(common::warn, "QCommunicationThread: online_check_proto entry \"" + entry.toStdString() +
                                     "\" names no handler; skipped");
            continue;
        }
        // Names are compared, not numbers: a record of protocol 3 also accepts entry 6, since both
        // map to RobotHandler.
        if (row.value() != m_handlerName) continue;
        if (!m_handlerLoaded) {
            // Without a handler nobody answers the check, which would rebuild the node every second.
            if (!refusedCheck) {
                logout(common::error, "QCommunicationThread: handler " + m_handlerName.toStdString() +
                                          " is not loaded; no online check for " +
                                          comm::generateNodeKey(m_config).toStdString());
            }
            refusedCheck = true;
            continue;
        }
        logout(common::error, "start listen: " + m_handlerName.toStdString() +
                                  " timeout time: " + std::to_string(m_config.online_check_time));
        // Made here and not in the constructor, so that the timer belongs to the connection
        // thread; further matching entries reuse it.
        if (m_checkTimer == nullptr) m_checkTimer = new QTimer();
        m_checkTimer->setInterval(1000);
        connect(m_checkTimer, &QTimer::timeout, this, &QCommunicationThread::slot_check_status);
        m_checkTimer->start();
    }
    return true;
}

bool QCommunicationThread::initNode() {
    // The old node goes first, on the thread that made it (it was removed from its handler before):
    // a listening node frees its port before the new one binds the same port.
    CommNode* oldNode = nullptr;
    ProtocolCodec* oldCodec = nullptr;
    {
        // Once the pointers are cleared under the lock, no WithNode() call can still be using the
        // old node, so the deletes below run without it. Until the new pair is stored, WithNode()
        // returns false.
        std::lock_guard<std::mutex> lock(m_nodeLock);
        oldNode = m_node;
        oldCodec = m_codec;
        m_node = nullptr;
        m_codec = nullptr;
    }
    if (oldNode != nullptr) {
        oldNode->uninitialized();
        delete oldNode;
    }
    delete oldCodec;

    CommNode* node = comm::CreateCommNode(m_nodeType);
    if (node == nullptr) return false;
    node->setLog(&QCommunicationThread::logout);
    node->setConfig(m_config);
    node->initial();
    ProtocolCodec* codec = ProtocolCodec::CreateCodec(static_cast<comm::emCodecPattern>(m_config.pattern),
                                                      static_cast<comm::emProtocolType>(m_config.protocol));
    node->setCodec(codec);
    // The node is published last, after its config, initial() and codec, so WithNode() never hands
    // out one that is half set up. codec may be null here.
    std::lock_guard<std::mutex> lock(m_nodeLock);
    m_node = node;
    m_codec = codec;
    return true;
}

void QCommunicationThread::addToHandler() {
    CommNode* node = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_nodeLock);
        node = m_node;
    }
    // The lock is released before this call, so a handler that comes back through WithNode() does
    // not deadlock. The pointer stays valid because this same thread does the replacing.
    framework::ModuleImpl::call_module(YQ_SENDER, m_handlerName, "add_node", node);
}

void QCommunicationThread::slot_check_status() {
    int seconds = m_config.online_check_time;
    // Starts as false, so a call that leaves it unset counts as offline and leads to a rebuild.
    bool online = false;
    framework::ModuleImpl::call_module(YQ_SENDER, m_handlerName, "is_online", seconds, online);
    if (online) return;
    logout(common::error, "detected: " + m_handlerName.toStdString() + " offline, reconnect!");
    comm::stCommConfig record = m_config;
    bool empty = false;
    // empty is not looked at here: the module stays loaded even if this was its last node, because
    // a new one is about to be added.
    framework::ModuleImpl::call_module(YQ_SENDER, m_handlerName, "remove_node", record, empty);
    if (initNode()) addToHandler();
}

void QCommunicationThread::tail() { destroy(); }

void QCommunicationThread::destroy() {
    // Only the first teardown talks to the handler: by the time the destructor runs (deleteLater on
    // the owner's thread) a newer connection under the same key may hold the handler's entry, which a
    // repeated "remove_node" would take away from it.
    if (m_tornDown) return;
    m_tornDown = true;
    comm::stCommConfig record = m_config;
    bool empty = false;
    if (!m_handlerName.isEmpty()) {
        framework::ModuleImpl::call_module(YQ_SENDER, m_handlerName, "remove_node", record, empty);
    }
    CommNode* node = nullptr;
    ProtocolCodec* codec = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_nodeLock);
        node = m_node;
        codec = m_codec;
        m_node = nullptr;
        m_codec = nullptr;
    }
    delete node;
    delete codec;
    delete m_checkTimer;
    m_checkTimer = nullptr;
    // empty stays false when the protocol has no handler, so the module is unloaded only after
    // "remove_node" has reported that no node is left.
    if (empty && framework::ModuleLoader::contains(m_handlerName)) {
        framework::ModuleLoader::uninitialize(m_handlerName);
        framework::ModuleLoader::unload(m_handlerName);
    }
}
