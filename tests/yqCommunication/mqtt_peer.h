#pragma once
// An MQTT peer of the communication tests: a plain libmosquitto client on 127.0.0.1 that subscribes
// to one topic (QoS 2) once connected, records every message it receives, and publishes at QoS 2.
// The library's network thread runs the callbacks; the message list is guarded by a mutex.

#include <mosquitto.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace commtest {

class MqttPeer {
public:
    struct Message {
        std::string topic;
        std::string payload;
        int qos;
        bool retain;
    };

    // caFile: a TLS link that trusts this authority; empty: plain TCP.
    MqttPeer(int port, std::string const& subscribe, std::string const& caFile = "") : subscribe_(subscribe) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        if (!caFile.empty()) mosquitto_tls_set(mosq_, caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            auto* peer = static_cast<MqttPeer*>(self);
            if (rc == 0 && !peer->subscribe_.empty()) mosquitto_subscribe(m, nullptr, peer->subscribe_.c_str(), 2);
            peer->connected_ = rc == 0;
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, mosquitto_message const* m) {
            auto* peer = static_cast<MqttPeer*>(self);
            std::lock_guard<std::mutex> lock(peer->lock_);
            peer->messages_.push_back(
                {m->topic, std::string(static_cast<char const*>(m->payload), m->payloadlen), m->qos, m->retain});
        });
        mosquitto_connect(mosq_, "127.0.0.1", port, 30);
        mosquitto_loop_start(mosq_);
    }
    ~MqttPeer() {
        // The disconnect ends the network thread's loop, so it is joined, not cancelled: a thread
        // cancelled inside the library would end in the middle of a call (ThreadSanitizer stops the
        // program when that happens inside one of its interceptors).
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    // False when the library refused the message (a full queue, a topic it cannot send).
    bool publish(std::string const& topic, std::string const& payload, bool retain = false, int qos = 2) {
        return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                                 retain) == MOSQ_ERR_SUCCESS;
    }
    std::vector<Message> messages() {
        std::lock_guard<std::mutex> lock(lock_);
        return messages_;
    }
    bool connected() const { return connected_; }

private:
    std::string subscribe_;
    mosquitto* mosq_ = nullptr;
    std::mutex lock_;
    std::vector<Message> messages_;
    std::atomic<bool> connected_{false};
};

}  // namespace commtest
