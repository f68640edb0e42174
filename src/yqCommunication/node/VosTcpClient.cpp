#include "yqCommunication/node/VosTcpClient.h"

#include <QThread>
#include <QTimer>

#include <algorithm>

#include "yqCommon/VosVariant.h"
#include "yqCommunication/DataHandler.h"
#include "yqCommunication/ProtocolCodec.h"
#include "yqCommunication/node/VTcpSocket.h"

namespace comm {

YQ_REGISTER_COMM_NODE(VosTcpClient, "TcpClient");

namespace {

// The bytes of one outgoing value: the codec's encoding, or the text a value without codec holds.
std::string bytesOf(ProtocolCodec* codec, VosVariant const& value) {
    std::string text;
    if (codec != nullptr) {
        codec->encode(value, &text);
    } else {
        value.GetData(text);
    }
    return text;
}

}  // namespace

VosTcpClient::~VosTcpClient() {
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (m_socket == nullptr) return;
    m_socket->detach();
    if (m_socket->thread() == QThread::currentThread()) {
        delete m_socket;
    } else {
        m_socket->deleteLater();
    }
    m_socket = nullptr;
}

int VosTcpClient::initial() {
    comm::stCommConfig const record = config();
    {
        std::lock_guard<std::mutex> lock(m_socketLock);
        if (m_socket == nullptr) {
            m_socket = new VTcpSocket(&VosTcpClient::OnGetData, &VosTcpClient::OnGetStatus, m_log, this,
                                      record.sticky);
            m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        }
    }
    m_linkStatus = NET_CONNECTING;
    m_delayMs = m_backoff.firstMs;
    connectNow();
    log(common::info, "VosTcpClient::initial, init tcp client socket mode: " + std::to_string(record.mode) +
                          ", m_param.host: " + record.host + ", port: " + std::to_string(record.port) +
                          ", sticky: " + (record.sticky ? "1" : "0"));
    return 0;
}

void VosTcpClient::uninitialized() {
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (m_socket == nullptr) return;
    m_socket->detach();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void VosTcpClient::connectNow() {
    comm::stCommConfig const record = config();  // the host as "set_rcs_ip" last left it
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (m_socket != nullptr) m_socket->Connect(QString::fromStdString(record.host), record.port);
}

int VosTcpClient::send_data(VosVariant const& value, unsigned long key) {
    if (key != ownKey() && key != ~0UL) return 1;
    std::string const text = bytesOf(m_codec, value);
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (m_socket == nullptr || text.empty()) return 1;
    m_socket->SendData(QByteArray(text.data(), static_cast<int>(text.size())));
    return 0;
}

void VosTcpClient::OnGetData(QByteArray const& data, VTcpSocket const* /*socket*/, void const* owner) {
    static_cast<VosTcpClient*>(const_cast<void*>(owner))->OnHandleData(data);
}

void VosTcpClient::OnGetStatus(emNetStatus const& status, VTcpSocket const* /*socket*/, void const* owner) {
    static_cast<VosTcpClient*>(const_cast<void*>(owner))->OnHandleStatus(status);
}

void VosTcpClient::OnHandleData(QByteArray const& data) {
    DataHandler* handler = this->handler();
    if (handler == nullptr) {
        log(common::info, "VosTcpClient::OnHandleData, handler is null, data can't send out");
        return;
    }
    std::string const text(data.constData(), static_cast<std::size_t>(data.size()));
    VosVariant value;
    if (m_codec == nullptr) {
        value = text;
        handler->on_data(value, ownKey());
    } else if (m_codec->m_stream) {
        streamDecode(m_rest + text, handler);
    } else {
        // multi_decode of the base leaves the decoded value and returns no rest: one on_data.
        m_codec->decode(text, &value);
        std::optional<std::string> rest = m_codec->multi_decode(text, &value);
        handler->on_data(value, ownKey());
        while (rest.has_value()) {
            rest = m_codec->multi_decode(*rest, &value);
            handler->on_data(value, ownKey());
        }
    }
    handler->restart_timer();
}

void VosTcpClient::streamDecode(std::string text, DataHandler* handler) {
    // The codec cuts one message per call; it is called again while it consumes bytes, so every
    // message of one read arrives now. What it returns without consuming (a message cut by the read)
    // waits for the next read. Each call starts from an empty value: a message is delivered once.
    m_rest.clear();
    for (;;) {
        VosVariant value;
        std::optional<std::string> rest = m_codec->multi_decode(text, &value);
        if (!value.IsEmpty()) handler->on_data(value, ownKey());
        if (!rest.has_value()) return;
        std::string why;
        if (m_codec->stream_dead(*rest, &why)) {
            log(common::warn, "VosTcpClient: received data dropped: it can never form a message (" + why + ")");
            return;
        }
        if (rest->size() >= text.size() && value.IsEmpty()) {
            m_rest = std::move(*rest);
            return;
        }
        text = std::move(*rest);
    }
}

void VosTcpClient::OnHandleStatus(emNetStatus const& status) {
    if (status == m_linkStatus.load()) return;
    // A new or ended connection starts from a clean stream.
    if (status == NET_CONNECTED || status == NET_DISCONNECTED) m_rest.clear();
    m_linkStatus = status;
    if (DataHandler* handler = this->handler()) {
        handler->on_status(status, ownKey());
    } else {
        log(common::info, "VosTcpClient::OnHandleStatus. Status Changed to : " + std::to_string(status));
    }
    if (status == NET_CONNECTED) m_delayMs = m_backoff.firstMs;
    if (status != NET_ERROR) return;
    m_linkStatus = NET_CONNECTING;
    // A refused peer is tried again after a growing pause instead of in a tight loop.
    VTcpSocket* socket = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_socketLock);
        socket = m_socket;
    }
    if (socket == nullptr) return;
    QTimer::singleShot(m_delayMs, socket, [socket] {
        if (void* owner = socket->owner()) static_cast<VosTcpClient*>(owner)->connectNow();
    });
    m_delayMs = std::min(m_delayMs * 2, m_backoff.maxMs);
}

}  // namespace comm
