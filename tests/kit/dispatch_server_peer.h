#pragma once
// DispatchServerPeer: a stand-in for the customer dispatch server on 127.0.0.1, for the dispatch node's
// tests. It binds a UDP port on 127.0.0.1 (a free one, or a given one), records every datagram it
// receives with the header fields read from the bytes by itself (big-endian, "GBP$" layout: length at
// 4, type at 6, message id at 8, device number at 32), answers scripted types automatically, and sends
// requests it is told to build. It never sends anywhere but 127.0.0.1.
//
// Frames are built here from the wire layout alone (no code of the node), so tests compare the node's
// bytes against an independent reading.
//
// Threading: a receive thread records and answers; the other calls come from the test's thread. The
// record and the scripts are guarded by one mutex; an answer function runs on the receive thread
// without the mutex held.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

struct DispatchMessage {
    std::vector<std::uint8_t> bytes;
    std::string magic;  // the first four bytes as text ("" when shorter)
    std::uint16_t length = 0;
    std::uint16_t type = 0;
    std::uint32_t messageId = 0;
    std::uint32_t devNumber = 0;  // offset 32, 0 when the datagram is shorter
    int fromPort = 0;
    std::chrono::steady_clock::time_point at{};  // when the peer received it
};

class DispatchServerPeer {
public:
    // An answer to one received message: the bytes sent back to its sender, none when empty.
    using Answer = std::function<std::vector<std::uint8_t>(DispatchMessage const&)>;

    explicit DispatchServerPeer(int port = 0);
    ~DispatchServerPeer();
    DispatchServerPeer(DispatchServerPeer const&) = delete;
    DispatchServerPeer& operator=(DispatchServerPeer const&) = delete;

    int port() const { return port_; }

    // Answers every later message of `type` with answer(message).
    void setAnswer(std::uint16_t type, Answer answer);

    // Sends a "GBP$" message of `type` and `messageId` with `body` (the header's length covers both) to
    // 127.0.0.1:toPort; true when the whole datagram left.
    bool request(int toPort, std::uint16_t type, std::uint32_t messageId,
                 std::vector<std::uint8_t> const& body = std::vector<std::uint8_t>()) const;
    // Sends raw bytes to 127.0.0.1:toPort.
    bool sendRaw(int toPort, std::vector<std::uint8_t> const& bytes) const;

    // Everything received so far, oldest first.
    std::vector<DispatchMessage> received() const;
    // What was received of one type, oldest first.
    std::vector<DispatchMessage> receivedOf(std::uint16_t type) const;
    // Forgets what was received (a long run keeps its record small).
    void clearReceived();
    // Waits up to timeoutMs until `count` messages of `type` have arrived; true when they have.
    bool waitForType(std::uint16_t type, std::size_t count = 1, int timeoutMs = 20000) const;
    // Waits up to timeoutMs for a message of `type` with the message id `messageId` (a reply to a request
    // of that id); true when it came.
    bool waitForReply(std::uint16_t type, std::uint32_t messageId, int timeoutMs = 30000) const;

    // A "GBP$" frame: header (length = 32 + body size) followed by body.
    static std::vector<std::uint8_t> frame(std::uint16_t type, std::uint32_t messageId,
                                           std::vector<std::uint8_t> const& body = std::vector<std::uint8_t>());
    // A big-endian 32-bit field, for bodies.
    static void put32(std::vector<std::uint8_t>& body, std::uint32_t value);

    // Bodies of the dispatch system's messages the robot takes (header added by frame()):
    // the 44-byte answer to a message of the robot (REG_REPLY, STATE_REPORT_REPLY,
    // BASE_ABILITY_REPORT_REPLY, ...): device number, result, four bytes; a floor-code type of two
    // characters at 41 for REG_REPLY.
    static std::vector<std::uint8_t> resultBody(std::uint32_t devNumber, std::uint32_t result,
                                                std::string const& floorCode = std::string());
    // STATE_RESPORT_CFG (48 bytes): the report period in milliseconds at 36.
    static std::vector<std::uint8_t> stateReportCfgBody(std::uint32_t periodMs);
    // ALERT_CFG (60 bytes): the alarm server's address (host order, first dotted number most
    // significant) at 36 and its port at 56.
    static std::vector<std::uint8_t> alertCfgBody(std::uint32_t address, std::uint16_t port);
    // GET_BATTERY_INFO_REQ (40 bytes): the report period at 36 (16 bits).
    static std::vector<std::uint8_t> batteryRequestBody(std::uint16_t periodMs);
    // BASE_ABILITY_QUERY (36 bytes): one unread word.
    static std::vector<std::uint8_t> abilityQueryBody();

private:
    void receiveLoop();

    int fd_ = -1;
    int port_ = 0;
    bool stop_ = false;  // guarded by mutex_
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<DispatchMessage> received_;    // guarded by mutex_
    std::map<std::uint16_t, Answer> answers_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace testkit
