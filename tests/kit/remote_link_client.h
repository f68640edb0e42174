#pragma once
// The customer's remote-control client of the remote link (protocol 16), for tests: golden frames
// built byte by byte from the link's frame layout (40-byte header, big-endian numbers, the two 16-bit
// length fields as base-255 digits, low digit first; JSON text; binary tail), answers cut from the
// bytes the robot sends, and a TCP client on 127.0.0.1 that logs in, opens its long connection, sends
// heartbeats and requests. It shares no code with the robot's codec, so a test against it checks the
// wire, not a round trip.
//
// Threading: one test thread per client object.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

// Message types of the link.
enum RemoteMsgType : std::uint32_t {
    kRemoteHeartbeat = 1,
    kRemoteCapability = 2,
    kRemoteControl = 3,
    kRemoteDisconnect = 6,
    kRemoteLongConnection = 0x20010,
    kRemoteLogin = 0x200010,
};

// A header's fields as the wire carries them (after reading the base-255 digits).
struct RemoteFrameFields {
    std::uint32_t msg_len = 0;
    std::uint32_t msg_type = 0;
    std::uint32_t seq = 0;
    std::uint8_t byte16 = 1;
    std::uint16_t json_len_rem_wire = 0;  // bytes 18-19 as written: (b18, b19)
    std::int32_t usr_id = 0;
    std::uint16_t json_len = 0;  // from bytes 34-35 as base-255 digits
    std::string json;
    std::string binary;
};

// One frame: msg_len = 40 + json + binary unless msgLen overrides it; jsonLen written as given (0
// means "JSON up to msg_len"), by default the JSON text's length.
std::string remoteFrame(std::uint32_t msgType, std::uint32_t seq, std::int32_t usrId, std::string const& json,
                        std::string const& binary = {}, std::optional<std::uint16_t> jsonLen = {},
                        std::optional<std::uint32_t> msgLen = {});
// Frames from the front of bytes (complete ones only); consumed receives the bytes they took.
std::vector<RemoteFrameFields> remoteCutFrames(std::string const& bytes, std::size_t* consumed = nullptr);
// A value of a flat JSON object of string members ("errCode", "usrid"), or empty.
std::string remoteJsonString(std::string const& json, std::string const& member);

class RemoteLinkClient {
public:
    RemoteLinkClient() = default;
    ~RemoteLinkClient();
    RemoteLinkClient(RemoteLinkClient const&) = delete;
    RemoteLinkClient& operator=(RemoteLinkClient const&) = delete;

    bool connectTo(int port, int timeoutMs = 10000);
    bool send(std::string const& bytes);
    // Waits up to timeoutMs for one whole frame.
    std::optional<RemoteFrameFields> readFrame(int timeoutMs = 5000);
    // True when the robot closed the connection within timeoutMs.
    bool waitClosed(int timeoutMs = 5000);
    // Ends the sending half (the robot reads the end of its data) and keeps reading what it answers.
    void closeWrite();
    void close();
    bool connected() const { return fd_ >= 0; }

    // Logs in on a connection of its own: the user id from the answer, or no value (refused, or no
    // answer). errCode receives the answer's code when given.
    static std::optional<std::int32_t> login(int port, std::string const& user, std::string const& password,
                                             std::string* errCode = nullptr);

private:
    bool readSome(int timeoutMs);  // false when the connection ended or nothing came
    int fd_ = -1;
    std::string received_;
    bool ended_ = false;
};

}  // namespace testkit
