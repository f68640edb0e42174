#pragma once
// comm::VosMqttClient, node "Mqtt" (record type 5): carries one connection over an MQTT broker.
//
// Topics from the robot's uuid U ("Base" record): mode 1 subscribes "/docker_json/agv" U "/response"
// and publishes on ".../request"; mode 2 the other way round; other modes neither (the subscription
// fails with "Mqtt sub失败", every send is refused). Both directions QoS 2, never retained.
//
// The record's optional keys username, password (never logged) and ca_file (TLS) set the login;
// without them the link is anonymous plain TCP, with a warning. reconnect_interval sets the slow retry.
//
// A refused publication (link down, no topic) hands the handler an empty message, as peers of this
// link expect, but does not restart its activity timer: only received messages show the link alive.
//
// Threading: initial(), uninitialized() and received messages on the connection thread (where the
// client lives); send_data on any thread.

#include <QByteArray>

#include <mutex>
#include <string>

#include "yqCommunication/CommNode.h"

namespace comm {

class VMqttClient;

class VosMqttClient : public CommNode {
public:
    VosMqttClient() = default;
    ~VosMqttClient() override;

    // 0 when the value was handed to the client; 1 without client or bytes.
    int send_data(VosVariant const& value, unsigned long key) override;
    int initial() override;
    void uninitialized() override;

    // The subscription and publish topics of a mode and uuid; empty for modes other than 1 and 2.
    static std::pair<std::string, std::string> topicsFor(int mode, std::string const& uuid);

    static void OnGetData(QByteArray const& data, void const* owner);
    static void OnGetStatus(emNetStatus const& status, void const* owner);

private:
    void OnHandleData(QByteArray const& data, bool alive);
    void OnHandleStatus(emNetStatus const& status);

    std::mutex m_clientLock;  // guards m_client against send_data on other threads
    VMqttClient* m_client = nullptr;
    std::string m_publishTopic;
};

}  // namespace comm
