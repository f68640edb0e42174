// The test kit's remote-link client: frames written and read byte by byte from the frame layout.
#include "kit/remote_link_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace testkit {

namespace {

// Most significant byte first, built by shifts so the host's byte order plays no part: 0x20010
// goes out as 00 02 00 10.
void remotePutU32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFFu);
}

// Reads back what remotePutU32 writes. The caller must have checked that four bytes exist from
// `at` on. The cast to unsigned char matters: where char is signed, a byte such as 0xFF would
// widen to a negative number and set all the higher bits of v.
std::uint32_t remoteGetU32(std::string const& in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
    return v;
}

}  // namespace

// The two optional lengths change only what the header says, never the bytes appended, so a test
// can send a frame whose header disagrees with its body. The numbers at the line ends are byte
// offsets; the appends up to the return must add up to exactly 40 bytes, because the length below
// and remoteCutFrames both count on it.
std::string remoteFrame(std::uint32_t msgType, std::uint32_t seq, std::int32_t usrId, std::string const& json,
                        std::string const& binary, std::optional<std::uint16_t> jsonLen,
                        std::optional<std::uint32_t> msgLen) {
    std::uint16_t const jl = jsonLen.value_or(static_cast<std::uint16_t>(json.size()));
    std::string out;
    out.append(4, '\0');                                                                               // 0: head
    // The length counts the header too: 10 bytes of JSON and a tail of 5 give 55.
    remotePutU32(out, msgLen.value_or(static_cast<std::uint32_t>(40 + json.size() + binary.size())));  // 4
    remotePutU32(out, msgType);                                                                        // 8
    remotePutU32(out, seq);                                                                            // 12
    out += '\x01';                                                                                     // 16
    // A char literal, since appending the string literal "\0" would add nothing and shift every
    // later field.
    out += '\0';                                                                                       // 17
    out.append(2, '\0');                                                                               // 18-19
    remotePutU32(out, static_cast<std::uint32_t>(usrId));                                              // 20
    out.append(4, '\0');                                                                               // 24
    out.append(4, '\0');                                                                               // 28
    out.append(2, '\0');                                                                               // 32, 33
    // Low digit first, base 255: a length of 300 is written as 45, 1 because 300 = 45 + 1 * 255.
    out += static_cast<char>(jl % 255);                                                                // 34
    out += static_cast<char>((jl / 255) % 256);                                                        // 35
    out.append(4, '\0');                                                                               // 36
    return out + json + binary;
}

// Works on a stream buffer that may end in the middle of a frame: whole frames are copied out and
// the cut stops at the first one that is not complete. `at` never passes the end of bytes, so the
// unsigned subtraction in the loop condition cannot wrap.
std::vector<RemoteFrameFields> remoteCutFrames(std::string const& bytes, std::size_t* consumed) {
    std::vector<RemoteFrameFields> frames;
    std::size_t at = 0;
    while (bytes.size() - at >= 40) {
        std::uint32_t const msgLen = remoteGetU32(bytes, at + 4);
        // A length below 40 cannot hold its own header. Stepping on by it would land inside that
        // header, or with 0 never move on, so cutting ends here just as it does for a frame still
        // arriving.
        if (msgLen < 40 || bytes.size() - at < msgLen) break;
        RemoteFrameFields f;
        f.msg_len = msgLen;
        f.msg_type = remoteGetU32(bytes, at + 8);
        f.seq = remoteGetU32(bytes, at + 12);
        f.byte16 = static_cast<std::uint8_t>(bytes[at + 16]);
        // Bytes 18-19 are kept as a plain big-endian pair, unlike the base-255 length below, so a
        // test can compare the raw bytes.
        f.json_len_rem_wire = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at + 18]) << 8 |
                                                         static_cast<unsigned char>(bytes[at + 19]));
        f.usr_id = static_cast<std::int32_t>(remoteGetU32(bytes, at + 20));
        // The inverse of the two digits in remoteFrame: 45, 1 gives 45 + 255 * 1 = 300.
        f.json_len = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at + 34]) +
                                                255 * static_cast<unsigned char>(bytes[at + 35]));
        // The robot's answers keep the request's JSON length: the body is the whole rest of the frame,
        // JSON text first; a tail starts only where the JSON's closing brace leaves bytes over.
        std::string body = bytes.substr(at + 40, msgLen - 40);
        f.json = body;
        frames.push_back(f);
        at += msgLen;
    }
    // The start of the first frame not taken, or 0 when there was no whole one.
    if (consumed != nullptr) *consumed = at;
    return frames;
}

// A text search, not a parser: it matches only the compact form "member":"value" with no space
// around the colon, and the value ends at the next quote, escaped or not. A missing member and an
// empty value both give an empty string.
std::string remoteJsonString(std::string const& json, std::string const& member) {
    std::string const key = "\"" + member + "\":\"";
    std::size_t const start = json.find(key);
    if (start == std::string::npos) return {};
    std::size_t const from = start + key.size();
    std::size_t const end = json.find('"', from);
    return end == std::string::npos ? std::string() : json.substr(from, end - from);
}

RemoteLinkClient::~RemoteLinkClient() { close(); }

// Retries every 50 ms until the deadline, so a test may call it while the robot's listener is
// still starting. Each attempt takes a new socket, because a socket's state after a failed connect
// is not specified.
bool RemoteLinkClient::connectTo(int port, int timeoutMs) {
    close();
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            fd_ = fd;
            // Bytes left from an earlier connection would otherwise be read as the start of this
            // one's first frame.
            received_.clear();
            ended_ = false;
            return true;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool RemoteLinkClient::send(std::string const& bytes) {
    if (fd_ < 0) return false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
        // a closed connection into an error return; without it SIGPIPE would end the test process.
        ssize_t const n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool RemoteLinkClient::readSome(int timeoutMs) {
    if (fd_ < 0 || ended_) return false;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or a failed poll leaves ended_ alone, so callers can tell "nothing yet" from
    // "connection over".
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[65536];
    ssize_t const n = ::recv(fd_, buffer, sizeof buffer, 0);
    // 0 is the peer's orderly end and a negative value an error such as a reset; both count as
    // ended.
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// Cuts before it checks time or ended_, so a frame already buffered is still returned after the
// robot has closed. Only the first frame leaves received_; others that came with it wait for the
// next call.
std::optional<RemoteFrameFields> RemoteLinkClient::readFrame(int timeoutMs) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::size_t consumed = 0;
        std::vector<RemoteFrameFields> frames = remoteCutFrames(received_, &consumed);
        if (!frames.empty()) {
            std::size_t const first = frames.front().msg_len;
            received_.erase(0, first);
            return frames.front();
        }
        auto const left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ended_) return std::nullopt;
        // A plain timeout goes round again and meets the deadline check above.
        if (!readSome(static_cast<int>(left.count())) && ended_) return std::nullopt;
    }
}

// Bytes that arrive during the wait stay in received_, where readFrame can still fetch them.
bool RemoteLinkClient::waitClosed(int timeoutMs) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ended_) {
        auto const left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        readSome(static_cast<int>(left.count()));
    }
    return true;
}

void RemoteLinkClient::closeWrite() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// Setting fd_ to -1 makes a second call do nothing, which the destructor and connectTo rely on.
// received_ is kept.
void RemoteLinkClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<std::int32_t> RemoteLinkClient::login(int port, std::string const& user, std::string const& password,
                                                    std::string* errCode) {
    RemoteLinkClient client;
    if (!client.connectTo(port)) return std::nullopt;
    std::string const json = R"({"cmd":"login","username":")" + user + R"(","password":")" + password + R"("})";
    if (!client.send(remoteFrame(kRemoteLogin, 1, 0, json))) return std::nullopt;
    std::optional<RemoteFrameFields> const answer = client.readFrame();
    if (!answer) return std::nullopt;
    std::string const code = remoteJsonString(answer->json, "errCode");
    // Written for a refusal too, so the caller can see the reason; it stays untouched when no
    // answer came.
    if (errCode != nullptr) *errCode = code;
    if (code != "0") return std::nullopt;
    return static_cast<std::int32_t>(std::strtol(remoteJsonString(answer->json, "usrid").c_str(), nullptr, 10));
}

}  // namespace testkit
