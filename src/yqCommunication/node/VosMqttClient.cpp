/*
 * Joins a broker client to the module's handler: values are encoded and published on one topic,
 * and messages from the other are decoded and passed to on_data. The client reports through static
 * functions that turn the owner pointer back into this node. m_clientLock covers the client
 * pointer and the publish topic, since sends may come from other threads. The lock is not held
 * while connecting or while the handler runs, because the handler may answer through send_data,
 * which takes it.
 */
#include "yqCommunication/node/VosMqttClient.h"

#include <QObject>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommunication/DataHandler.h"
#include "yqCommunication/ProtocolCodec.h"
#include "yqCommunication/node/VMqttClient.h"

namespace comm {

YQ_REGISTER_COMM_NODE(VosMqttClient, "Mqtt");

VosMqttClient::~VosMqttClient() { uninitialized(); }

// The two modes mirror each other, so one end's publish topic is the other's subscription. For
// uuid "7", mode 1 gives {"/docker_json/agv7/response", "/docker_json/agv7/request"} and mode 2
// the same pair swapped.
std::pair<std::string, std::string> VosMqttClient::topicsFor(int mode, std::string const& uuid) {
    std::string const base = "/docker_json/agv" + uuid;
    if (mode == MODE_CLIENT) return {base + "/response", base + "/request"};
    if (mode == MODE_SERVER) return {base + "/request", base + "/response"};
    return {};
}

int VosMqttClient::initial() {
    stCommConfig const record = config();
    stRobotConfig base;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Base"), base);
    log(common::info, "uuid: " + base.uuid);
    auto const topics = topicsFor(record.mode, base.uuid);
    VMqttClient* client = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_clientLock);
        // A repeated initial() keeps the existing client and only connects it again, with freshly
        // read settings.
        if (m_client == nullptr)
            m_client = new VMqttClient(&VosMqttClient::OnGetData, &VosMqttClient::OnGetStatus, m_log, this);
        if (record.mode == MODE_CLIENT || record.mode == MODE_SERVER) m_publishTopic = topics.second;
        client = m_client;
    }
    log(common::info, "sub topic: " + topics.first);
    log(common::info, "pub topic: " + topics.second);
    VMqttClient::Options options;
    options.username = record.username;
    options.password = record.password;
    options.caFile = record.ca_file;
    // The record holds seconds and the client takes milliseconds: 5 becomes 5000.
    options.retryMs = record.reconnect_interval * 1000;
    if (record.username.empty()) log(common::warn, "VosMqttClient: anonymous broker login (no username set)");
    if (record.ca_file.empty()) log(common::warn, "VosMqttClient: plain link without TLS (no ca_file set)");
    // Outside the lock: the library's calls take its own lock, which it holds while a received message
    // reaches the handler, whose answer comes back through send_data and m_clientLock. The client
    // stays valid here: only uninitialized(), on this same thread, lets it go.
    client->ConnectToHost(QString::fromStdString(record.host), record.port, QString::fromStdString(topics.first),
                          options);
    return 0;
}

void VosMqttClient::uninitialized() {
    std::lock_guard<std::mutex> lock(m_clientLock);
    if (m_client == nullptr) return;
    // Destruction is left to the event loop of the client's thread. The pointer is cleared under
    // the same lock, so a later send_data returns 1 instead of using the old client.
    m_client->deleteLater();
    m_client = nullptr;
}

int VosMqttClient::send_data(VosVariant const& value, unsigned long /*key*/) {
    std::string text;
    if (m_codec != nullptr) {
        // The encode result is not looked at; what counts is whether any text came out, tested
        // below. Encoding runs before the lock is taken, so the lock is held only for the
        // hand-over.
        m_codec->encode(value, &text);
    } else {
        value.GetData(text);
    }
    std::lock_guard<std::mutex> lock(m_clientLock);
    if (m_client == nullptr || text.empty()) return 1;
    m_client->SendData(QString::fromStdString(m_publishTopic), QByteArray(text.data(), static_cast<int>(text.size())),
                       2, false);
    return 0;
}

void VosMqttClient::OnGetData(QByteArray const& data, void const* owner) {
    // The owner is the this pointer given to the client's constructor. The callback type passes it
    // as const, hence the const_cast back to the object.
    static_cast<VosMqttClient*>(const_cast<void*>(owner))->OnHandleData(data, true);
}

void VosMqttClient::OnGetStatus(emNetStatus const& status, void const* owner) {
    static_cast<VosMqttClient*>(const_cast<void*>(owner))->OnHandleStatus(status);
}

void VosMqttClient::OnHandleStatus(emNetStatus const& status) {
    if (status == NET_PUBLISH_REFUSED) {
        // The empty array takes the same path as a received message: with a codec it goes through
        // decode, without one the handler gets an empty string.
        OnHandleData(QByteArray(), false);
        return;
    }
    log(common::error, "捕获到未处理的异常");
}

void VosMqttClient::OnHandleData(QByteArray const& data, bool alive) {
    DataHandler* handler = this->handler();
    if (handler == nullptr) {
        log(common::error, "handler is null, data can't send out");
        return;
    }
    std::string const text(data.constData(), static_cast<std::size_t>(data.size()));
    VosVariant value;
    if (m_codec != nullptr) {
        log(common::info, "begin decode mqtt message: " + text);
        m_codec->decode(text, &value);
    } else {
        value = text;
    }
    // The key is this node's own address; send_data here ignores its key, since the node has a
    // single link.
    handler->on_data(value, static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this)));
    if (alive) handler->restart_timer();
}

}  // namespace comm
