// The network camera on loopback: command answers, state messages and fragmented JPEG frames.
#include "kit/ip_camera_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace testkit {

namespace {

// Returns an open socket that the caller must close, or -1 with nothing left open. Port 0 lets the
// kernel choose, and boundPort is written only on success.
int boundUdp(std::uint16_t port, std::uint16_t& boundPort) {
    int const s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    boundPort = ntohs(a.sin_port);
    return s;
}

// Tells only about this moment: the test socket is closed again, so another process may still take
// the port.
bool portFree(std::uint16_t port) {
    std::uint16_t bound = 0;
    int const s = boundUdp(port, bound);
    if (s < 0) return false;
    ::close(s);
    return true;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Writes the low 16 bits, low byte first, and drops the rest, which is why a 32-bit value takes
// two calls.
void put16(Bytes& d, std::size_t at, std::uint32_t v) {
    d[at] = static_cast<std::uint8_t>(v & 0xFF);
    d[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

}  // namespace

std::vector<Bytes> ipFrameDatagrams(Bytes const& jpeg, std::uint16_t width, std::uint16_t height, int payload,
                                    long byteCount) {
    std::vector<Bytes> out;
    // An override changes only the count in the header; the fragments still carry the whole JPEG.
    std::uint32_t const count =
        byteCount < 0 ? static_cast<std::uint32_t>(jpeg.size()) : static_cast<std::uint32_t>(byteCount);
    std::size_t pos = 0;
    int fragment = 0;
    // The body runs once even for an empty JPEG, which gives a single header-only datagram already
    // marked as last.
    do {
        // The frame header uses up 84 bytes of fragment 0, so payload must be at least 84 for this
        // unsigned subtraction to hold. With 3000 JPEG bytes and a payload of 1400 the fragments
        // take 1316, 1400 and 284 bytes.
        std::size_t const room = static_cast<std::size_t>(payload) - (fragment == 0 ? 84 : 0);
        std::size_t const take = std::min(room, jpeg.size() - pos);
        std::size_t const n = take + (fragment == 0 ? 84 : 0);
        Bytes d(6 + n, 0);
        bool const last = pos + take >= jpeg.size();
        // Bit 15 shares the word with the fragment number, so numbers must stay below 32768.
        put16(d, 2, static_cast<std::uint32_t>(fragment) | (last ? 0x8000u : 0u));
        put16(d, 4, static_cast<std::uint32_t>(n));
        std::size_t at = 6;
        if (fragment == 0) {
            put16(d, 18, width);
            put16(d, 20, height);
            put16(d, 22, count & 0xFFFF);
            put16(d, 24, count >> 16);
            // JPEG bytes start after the 6-byte head and the 84-byte frame header.
            at = 90;
        }
        std::memcpy(d.data() + at, jpeg.data() + pos, take);
        pos += take;
        out.push_back(std::move(d));
        ++fragment;
    } while (pos < jpeg.size());
    return out;
}

Bytes greyJpeg(int width, int height, int seed, int quality) {
    cv::Mat image(height, width, CV_8UC1);
    for (int r = 0; r < height; ++r) {
        auto* row = image.ptr<std::uint8_t>(r);
        // The sum wraps at 256, so with seed 10 the first row runs from 10 up to 255 at column 245
        // and restarts at 0. Another seed shifts the pattern.
        for (int c = 0; c < width; ++c) row[c] = static_cast<std::uint8_t>((r + c + seed) & 0xFF);
    }
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, quality});
    return jpeg;
}

Bytes noiseJpeg(int width, int height, int seed, int quality) {
    cv::Mat image(height, width, CV_8UC1);
    // A fixed seed makes the noise, and so the picture, repeatable. Noise compresses badly, which
    // keeps the JPEG large.
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, quality});
    return jpeg;
}

IpCameraPeer::IpCameraPeer() {
    for (int attempt = 0; attempt < 200 && command_socket_ < 0; ++attempt) {
        std::uint16_t port = 0;
        int const s = boundUdp(0, port);
        if (s < 0) continue;
        // 65435 is the highest port whose partner, 100 above, still fits in 16 bits. The partner
        // is only probed here and left unbound, because the robot side has to bind it.
        if (port <= 65435 && portFree(static_cast<std::uint16_t>(port + 100))) {
            command_socket_ = s;
            command_port_ = port;
        } else {
            ::close(s);
        }
    }
    std::uint16_t imagePort = 0;
    image_socket_ = boundUdp(0, imagePort);
    // The robot's image port: a free port, released for the handler to bind.
    int probe = -1;
    for (int attempt = 0; attempt < 200 && probe < 0; ++attempt) {
        probe = boundUdp(0, robot_image_port_);
        // The kernel may hand out the very port meant for the robot's command socket; that one is
        // given back and another is tried.
        if (probe >= 0 && robot_image_port_ == static_cast<std::uint16_t>(command_port_ + 100)) {
            ::close(probe);
            probe = -1;
        }
    }
    if (command_socket_ < 0 || image_socket_ < 0 || probe < 0) throw std::runtime_error("no free loopback ports");
    ::close(probe);
    // Started last, because run() uses the sockets and ports chosen above without a lock.
    thread_ = std::thread([this] { run(); });
}

IpCameraPeer::~IpCameraPeer() {
    // The thread must be joined before the sockets close, since run() polls and sends on them. It
    // checks the flag on each pass, and its poll waits at most 5 ms.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(command_socket_);
    ::close(image_socket_);
}

// The result of sendto is ignored, so a datagram for a port where nobody listens is lost without
// notice.
void IpCameraPeer::sendTo(int socket, std::uint16_t port, Bytes const& d) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::sendto(socket, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

void IpCameraPeer::setStatePeriodMs(int periodMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_period_ms_ = periodMs;
}

void IpCameraPeer::setAnswerResult(std::uint8_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_result_ = result;
}

void IpCameraPeer::setStream(Bytes jpeg, std::uint16_t width, std::uint16_t height, int payload, int periodMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    stream_jpeg_ = std::move(jpeg);
    stream_width_ = width;
    stream_height_ = height;
    stream_payload_ = payload;
    stream_period_ms_ = periodMs;
}

// Only run() looks at this flag. The public send methods still transmit while the peer is silent.
void IpCameraPeer::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

void IpCameraPeer::sendImageDatagram(Bytes const& datagram) { sendTo(image_socket_, robot_image_port_, datagram); }

void IpCameraPeer::sendFrame(Bytes const& jpeg, std::uint16_t width, std::uint16_t height, int payload) {
    for (auto const& d : ipFrameDatagrams(jpeg, width, height, payload)) sendImageDatagram(d);
    // Counts frames sent by direct calls as well as by the streaming thread, hence the atomic.
    ++frames_sent_;
}

void IpCameraPeer::sendState(bool streaming) {
    // The message is 43 bytes: the type comes first, the text starts at byte 6 and the streaming
    // flag is the last byte.
    Bytes d(43, 0);
    d[0] = 0xB0;
    d[4] = 1;
    std::memcpy(d.data() + 6, "IPC36M running", 14);
    d[42] = streaming ? 1 : 0;
    sendTo(command_socket_, robotCommandPort(), d);
}

void IpCameraPeer::sendCommandDatagram(Bytes const& datagram) { sendTo(command_socket_, robotCommandPort(), datagram); }

std::vector<Bytes> IpCameraPeer::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

int IpCameraPeer::countCommands(std::uint8_t code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto const& c : commands_) n += !c.empty() && c[0] == code;
    return n;
}

// Searches from the newest command back and accepts only 43-byte ones, the same condition under
// which run() changes streaming_.
int IpCameraPeer::lastStartValue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = commands_.rbegin(); it != commands_.rend(); ++it) {
        if (it->size() == 43 && (*it)[0] == 0x30) return (*it)[42];
    }
    return -1;
}

std::uint16_t IpCameraPeer::lastCommandSourcePort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_source_port_;
}

// Counts all commands since construction, not since this call, so n must include earlier ones. The
// count is checked before the deadline, and the lock is free during each sleep so that run() can
// record.
bool IpCameraPeer::waitForCommands(std::uint8_t code, int n, int timeoutMs) const {
    std::int64_t const end = nowMs() + timeoutMs;
    while (countCommands(code) < n) {
        if (nowMs() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// One thread does everything: each pass waits up to 5 ms for one command, then sends whatever is
// due. Periods are therefore met at the first pass after they expire, not exactly.
void IpCameraPeer::run() {
    std::int64_t lastState = nowMs();
    // Zero lies far in the past of the clock, so the first frame normally goes out as soon as
    // streaming starts, while the first state message waits a full period.
    std::int64_t lastFrame = 0;
    std::vector<std::uint8_t> buffer(65536);
    while (!stop_) {
        pollfd p{command_socket_, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t const n =
                ::recvfrom(command_socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0) {
                Bytes d(buffer.begin(), buffer.begin() + n);
                bool silent;
                std::uint8_t result;
                {
                    // Held only to record the command and copy the settings, so that no datagram
                    // is sent under the lock.
                    std::lock_guard<std::mutex> lock(mutex_);
                    commands_.push_back(d);
                    last_source_port_ = ntohs(from.sin_port);
                    silent = silent_;
                    result = answer_result_;
                }
                // Followed even while silent. A value other than 1 in the last byte stops the
                // stream.
                if (d[0] == 0x30 && d.size() == 43) streaming_ = d[42] == 1;
                if (d[0] == 0x20 && !silent) {
                    Bytes answer(42, 0);
                    answer[0] = 0xA0;
                    answer[1] = result;
                    std::memcpy(answer.data() + 6, "IPC36M", 6);
                    // The answer goes to the fixed robot command port, whatever port the command
                    // came from.
                    sendTo(command_socket_, robotCommandPort(), answer);
                }
            }
        }
        int statePeriod, streamPeriod, payload;
        bool silent;
        Bytes jpeg;
        std::uint16_t w, h;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            statePeriod = state_period_ms_;
            streamPeriod = stream_period_ms_;
            payload = stream_payload_;
            silent = silent_;
            w = stream_width_;
            h = stream_height_;
            // The copy lets setStream replace the picture during a send. It stays empty when not
            // streaming, which is what the frame check below relies on.
            if (streaming_ && !stream_jpeg_.empty()) jpeg = stream_jpeg_;
        }
        std::int64_t const now = nowMs();
        if (!silent && statePeriod > 0 && now - lastState >= statePeriod) {
            // Restarting from the current time, rather than adding one period, avoids a burst of
            // catch-up messages after a delay.
            lastState = now;
            sendState(streaming_);
        }
        if (!silent && !jpeg.empty() && now - lastFrame >= streamPeriod) {
            lastFrame = now;
            sendFrame(jpeg, w, h, payload);
        }
    }
}

}  // namespace testkit
