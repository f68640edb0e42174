/*
 * Receives scans split over several UDP datagrams, reassembles them by timestamp and publishes the
 * newest complete one. A receive thread, started by InitLaser(), checks each datagram and files
 * headers, parameters and ranges in maps keyed by timestamp; once the packet count matches, it
 * converts the ranges to points and stores the scan. ReadLaserData() picks that scan up, applies
 * the mounting pose and reports it. Both sides share the maps and m_storeBytes under data_mutex_,
 * and methods ending in Locked expect the caller to hold it. CloseLaser() must join the thread
 * before the socket and maps are released.
 */
#include "libyqLaser/Laser_UDP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/LaserRegistry.h"
#include "yqFramework/ModuleImpl.h"

namespace {

// True while a LaserUDP of this process has its socket and receive thread; one receiver per process.
std::atomic<bool> is_initialized{false};

// Payload offsets below count from the start of the datagram, so the first payload byte is
// data[32] and the payload length is n − 34.
constexpr int kHeaderEnd = 32;  // head (4) + PackageHeader (28)
constexpr int kTrailer = 2;     // CRC
constexpr int kParamPayload = 24;
constexpr double kMinAngleIncrement = 0.0001;
constexpr double kAngleLimit = 6.383185307179586;  // 2 pi + 0.1

std::uint32_t ntohl_32(unsigned char const* p) { return common::readBigEndian32(p); }

float uint32ToFloat(std::uint32_t raw) {
    // Copying the bits avoids the undefined behaviour of reading an integer through a float
    // pointer: 0x3F800000 becomes 1.0f.
    float f;
    std::memcpy(&f, &raw, sizeof f);
    return f;
}

float floatAt(char const* data, int offset) {
    return uint32ToFloat(ntohl_32(reinterpret_cast<unsigned char const*>(data) + offset));
}

// A positive width pads with zeros, so 0xA with width 2 prints "0A"; width 0 prints the bare "A".
std::string hexUpper(unsigned value, int width) {
    char buf[16];
    if (width > 0) {
        std::snprintf(buf, sizeof buf, "%0*X", width, value);
    } else {
        std::snprintf(buf, sizeof buf, "%X", value);
    }
    return buf;
}

std::string fixed(double v) {
    // The longest float, a sign, 39 digits, the point and six decimals, fits in the 64 bytes.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

std::string hexDump(char const* data, int n) {
    static char const digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(static_cast<std::size_t>(n > 0 ? n : 0) * 2);
    for (int i = 0; i < n; ++i) {
        // The cast keeps the shift from producing a negative index for bytes above 127 where char
        // is signed.
        auto const b = static_cast<unsigned char>(data[i]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

AbstractLaser* createLaserUDP() { return new LaserUDP(); }

}  // namespace

static laser::LaserRegister LaserUDPRegister(laser::protocol::kUdp, &createLaserUDP);

LaserUDP::LaserUDP(std::string port) : udp_port_(std::move(port)) {}

// The close is needed here because destroying a std::thread that is still joinable ends the
// process.
LaserUDP::~LaserUDP() { CloseLaser(); }

// ---------------------------------------------------------------------------------------------------
// Socket and receive thread

void LaserUDP::InitLaser() {
    // The flag is shared by the whole process, so this also turns away a repeated InitLaser() on
    // the instance that is already receiving. CloseLaser() on that instance has to come first.
    if (is_initialized.load()) {
        Log(common::error, "Error: UDP laser already initialized, skipping...");
        Log(common::error, "Only one UDP lidar per process receives; this one will only report its time-out");
        return;
    }
    Log(common::error, "UDP laser Init");
    char* end = nullptr;
    long const port = std::strtol(udp_port_.c_str(), &end, 10);
    // The empty text needs its own test, because strtol() then stops at the terminator and looks
    // like a full parse. "2368x" is refused since end points at the x. Port 0 passes and lets the
    // system choose.
    if (udp_port_.empty() || *end != '\0' || port < 0 || port > 65535) {
        Log(common::error, "Error:UDP port is not a port number: " + udp_port_);
        return;
    }
    if (sockfd_ >= 0) {  // a socket left from a failed bind
        ::close(sockfd_);
        sockfd_ = -1;
    }
    sockfd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (sockfd_ < 0) {
        std::cerr << "Socket creation failed" << std::endl;
        Log(common::error, "Error:UDP Socket creation failed");
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(sockfd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        // Saved at once, as the output calls that follow may change errno.
        int const err = errno;
        std::cout << std::string(51, '=') << "\nError:Bind failed, errno: " << err << " (" << std::strerror(err) << ")"
                  << std::endl;
        Log(common::error, "Error:UDP Bind failed ====");
        ::close(sockfd_);
        sockfd_ = -1;
        return;
    }
    int const one = 1;
    ::setsockopt(sockfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(sockfd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    // Asks the system for the port actually bound, which differs from the configured one when that
    // was 0.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(sockfd_, reinterpret_cast<sockaddr*>(&bound), &len) == 0) m_boundPort.store(ntohs(bound.sin_port));
    std::cout << ("Scan receiver initialized and listening on port " + std::to_string(m_boundPort.load()) + "\n")
              << std::flush;

    // Set before the thread starts, because the receive loop uses the filter without a lock.
    m_peerFilter = laser::UdpPeerFilter(m_params.laserName, [this](std::string const& text) {
        Log(common::warn, text);
    });
    // Must be true before the thread is created; otherwise the loop in receiveAndProcessData()
    // could see false and end at once.
    running_.store(true);
    is_initialized.store(true);
    // Remembers that this instance set the process flag, so that closing an instance that was
    // turned away does not release the flag of the one receiving.
    m_ownsProcessFlag = true;
    receive_thread_ = std::thread([this] { receiveAndProcessData(); });
    Log(common::error, "UDP thread start");
    Log(common::error, "UDP laser Finish");
}

void LaserUDP::CloseLaser() {
    // The order matters: clear the flag, wake the receive, join, and only then close. Closing the
    // descriptor before the join would let the system reuse its number while the thread still
    // reads from it.
    running_.store(false);
    if (sockfd_ >= 0) ::shutdown(sockfd_, SHUT_RDWR);  // wakes a receive that is waiting
    // False when InitLaser() returned early and no thread was started, so closing twice or without
    // a successful start does nothing here.
    if (receive_thread_.joinable()) {
        receive_thread_.join();
        Log(common::error, "UDP thread close");
    }
    if (sockfd_ >= 0) {
        ::close(sockfd_);
        sockfd_ = -1;
        m_boundPort.store(0);
        Log(common::error, "UDP socket close");
    }
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        pkg_headers_.clear();
        data_params_.clear();
        received_num_.clear();
        data_buffer_.clear();
        laser_scans_.clear();
        // The byte total has to be reset together with data_buffer_, since the store limits rely
        // on the two agreeing.
        m_storeBytes = 0;
    }
    if (m_ownsProcessFlag) {
        is_initialized.store(false);
        m_ownsProcessFlag = false;
    }
}

bool LaserUDP::isSocketValidForReceiving() const {
    if (sockfd_ < 0) {
        Log(common::error, "Error:Invalid socket descriptor");
        return false;
    }
    return true;
}

// Returns the byte count, 0 when there is nothing to process (time-out, empty datagram or
// shutdown) and −1 on a socket error. The address and port are filled in only for a positive
// result.
int LaserUDP::receiveUdpPacket(char* buffer, sockaddr_in& sender, std::string& address, int& port) {
    timeval tv{};
    // Bounds the wait to one second, so the loop looks at running_ again even when no datagram
    // arrives.
    tv.tv_sec = 1;
    ::setsockopt(sockfd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    socklen_t len = sizeof sender;
    // A datagram longer than buffer_size_ is cut to that length by the system. Its payload length
    // then no longer fits the size in its header, and processDatagram() drops it.
    ssize_t const n = ::recvfrom(sockfd_, buffer, static_cast<std::size_t>(buffer_size_), 0,
                                 reinterpret_cast<sockaddr*>(&sender), &len);
    if (n <= 0) {
        int const err = errno;
        // While closing, the woken receive is expected and ends without an error line.
        if (!running_.load()) return 0;
        if (n == 0 || err == EAGAIN || err == EWOULDBLOCK) {
            Log(common::error, "Error:Socket timeout, continuing...");
            return 0;
        }
        Log(common::error, std::string("Error:Receive Error: ") + std::strerror(err));
        return -1;
    }
    address = laser::UdpPeerFilter::dotted(ntohl(sender.sin_addr.s_addr));
    port = ntohs(sender.sin_port);
    Log(common::debug, "Received data from " + address + ":" + std::to_string(port));
    return static_cast<int>(n);
}

void LaserUDP::receiveAndProcessData() {
    if (!isSocketValidForReceiving()) return;
    // One buffer serves all datagrams of this thread. Nothing keeps a pointer into it, because the
    // parser copies the values out before the next receive.
    std::vector<char> buffer(static_cast<std::size_t>(buffer_size_));
    while (running_.load()) {
        sockaddr_in sender{};
        std::string address;
        int port = 0;
        int const n = receiveUdpPacket(buffer.data(), sender, address, port);
        Log(common::debug, "==========完整数据包=========: " + hexDump(buffer.data(), n > 0 ? n : 0));
        if (n < 0) {
            // Keeps a lasting socket error from turning the loop into a busy spin that floods the
            // log.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (n == 0) continue;
        // The sender is tested before any parsing, so a refused datagram leaves no entry in the
        // maps.
        if (!m_peerFilter.accept(ntohl(sender.sin_addr.s_addr))) continue;
        processDatagram(buffer.data(), n);
    }
}

// ---------------------------------------------------------------------------------------------------
// Datagram pipeline

bool LaserUDP::processDatagram(char const* data, int n) {
    // Type and minimum length come first, because the header parser reads up to byte 31 without a
    // length of its own. A true result means that the datagram was well formed and dispatched, not
    // that its values were stored.
    if (n <= 0 || !validatePacketBasicInfo(n, data)) return false;
    // The length test keeps n − 34 from going below zero, which would wrap to a huge length in the
    // CRC call.
    if (n >= kHeaderEnd + kTrailer && enable_crc_check_ && !validatePacketCRC16(n, data)) return false;
    common::PackageHeader const header = parseAndStorePacketHeader(data);
    // The header must state exactly the payload that arrived: a datagram of 1234 bytes has to say
    // 1200. Later reads of uPkgSize bytes rely on this.
    if (header.uPkgSize != static_cast<std::uint32_t>(n - kHeaderEnd - kTrailer)) {
        Log(common::error, "Error: Packet size mismatch, dropping packet" + std::to_string(header.uPkgSize) + " " +
                               std::to_string(static_cast<std::uint32_t>(n - kHeaderEnd - kTrailer)));
        return false;
    }
    if (header.uCurPkgIndex == 0) {
        // Completeness is tested after the parameter packet too, since UDP may deliver it behind
        // the last data packet of its scan.
        if (processParameterPacket(header, data, n)) handleCompleteDataPackets(header);
    } else {
        processDataPacket(header, data);
        handleCompleteDataPackets(header);
    }
    return true;
}

// The type byte at index 3 is looked at before the full header length, so a short datagram of
// another type is logged as a wrong type.
bool LaserUDP::validatePacketBasicInfo(int n, char const* data) const {
    if (n < 4) {
        Log(common::error, "Error:less than 4 byte");
        return false;
    }
    if (static_cast<std::uint8_t>(data[3]) != scan_type_) {
        Log(common::error, "Error:not laser scan");
        return false;
    }
    if (n < kHeaderEnd) {
        Log(common::error, "Error:Insufficient data for package header (expected 28 bytes)");
        return false;
    }
    Log(common::debug, "it is laser data, start to parse data...");
    return true;
}

bool LaserUDP::validatePacketCRC16(int n, char const* data) const {
    auto const* bytes = reinterpret_cast<unsigned char const*>(data);
    // The line shows the trailer's low byte first, as the lidar's own tools print it.
    Log(common::debug, "CRC16: 0x" + hexUpper(bytes[n - 1], 2) + hexUpper(bytes[n - 2], 2));
    Log(common::debug, "Data start offset: 32, Data length: " + std::to_string(n - kHeaderEnd - kTrailer));
    // The trailer is read high byte first: 0x12 0x34 gives 0x1234.
    auto const received = static_cast<std::uint16_t>(256 * bytes[n - 2] + bytes[n - 1]);
    // The checksum covers the payload alone; neither the 32 bytes before it nor the trailer is
    // included.
    std::size_t const length = static_cast<std::size_t>(n - kHeaderEnd - kTrailer);
    std::uint16_t const computed = common::calculateCRC16(bytes + kHeaderEnd, length);
    if (received != computed) {
        Log(common::error, "CRC16 verification failed! Received: 0x" + hexUpper(received, 0) + ", Calculated: 0x" +
                               hexUpper(computed, 0));
        Log(common::error, "Error: Packet failed CRC16 validation, dropping packet");
        return false;
    }
    return true;
}

common::PackageHeader LaserUDP::parseAndStorePacketHeader(char const* data) {
    common::PackageHeader const h =
        common::PkgHeader_exchange(reinterpret_cast<unsigned char const*>(data) + common::kPackageHeaderOffset);
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        // Each datagram overwrites the header of its timestamp, so the map holds the one parsed
        // last. ReadLaserData() takes the expected packet total from it.
        pkg_headers_[h.uTimestamp] = h;
        enforceStoreLimitsLocked();
    }
    std::string const ts = std::to_string(h.uTimestamp);
    Log(common::debug, ts + " pkg pkgHeadSize:" + std::to_string(h.uPkgHeadSize));
    Log(common::debug, ts + " pkg dataSize:" + std::to_string(h.uDataSize));
    Log(common::debug, ts + " pkg pkgSize:" + std::to_string(h.uPkgSize));
    Log(common::debug, ts + " pkg totalPkgNum:" + std::to_string(h.uTotalPkgNum));
    Log(common::debug, ts + " pkg curPkgIndex:" + std::to_string(h.uCurPkgIndex));
    return h;
}

bool LaserUDP::validatePacketHeader(common::PackageHeader const& h) const {
    // Refusing timestamp 0 also leaves 0 free to mean "no scan chosen" in ReadLaserData().
    if (h.uTimestamp == 0) {
        Log(common::error, "Error:Invalid timestamp: " + std::to_string(h.uTimestamp));
        return false;
    }
    // The total counts data packets only: with a total of 4 the parameter packet has index 0 and
    // the data packets 1 to 4, so an index equal to the total is valid.
    if (h.uCurPkgIndex > h.uTotalPkgNum) {
        Log(common::error, "Error:Invalid package index: " + std::to_string(h.uCurPkgIndex) + " / " +
                               std::to_string(h.uTotalPkgNum));
        return false;
    }
    if (h.uTotalPkgNum < 1 || h.uTotalPkgNum > 100) {
        Log(common::error, "Error:Invalid total package number: " + std::to_string(h.uTotalPkgNum));
        return false;
    }
    // The data size is that of the whole scan in bytes; 400000 bytes are 100000 floats, the same
    // ceiling that processParameterPacket() puts on its early allocation.
    if (h.uDataSize < 1 || h.uDataSize > 400000) {
        Log(common::error, "Error:Invalid data size: " + std::to_string(h.uDataSize));
        return false;
    }
    if (h.uPkgSize < 1 || h.uPkgSize > h.uDataSize) {
        Log(common::error, "Error:Invalid package size: " + std::to_string(h.uPkgSize));
        return false;
    }
    return true;
}

bool LaserUDP::processParameterPacket(common::PackageHeader const& h, char const* data, int n) {
    std::string const ts = std::to_string(h.uTimestamp);
    // Six floats are read; a shorter payload would read past the datagram.
    if (n - kHeaderEnd - kTrailer < kParamPayload) {
        Log(common::error, "Error:Parameter packet too short: " + std::to_string(n - kHeaderEnd - kTrailer) +
                               " bytes, expected 24");
        return false;
    }
    // The six floats follow each other from offset 32 in steps of 4, which ends at byte 55 and
    // matches the 24 bytes tested above.
    Params_struct p;
    p.time_increment = floatAt(data, 32);
    p.angle_min = floatAt(data, 36);
    p.angle_max = floatAt(data, 40);
    p.angle_increment = floatAt(data, 44);
    p.range_min = floatAt(data, 48);
    p.range_max = floatAt(data, 52);
    Log(common::debug, ts + " pkg time_increment:" + fixed(p.time_increment));
    Log(common::debug, ts + " pkg angle_min:" + fixed(p.angle_min));
    Log(common::debug, ts + " pkg angle_max:" + fixed(p.angle_max));
    Log(common::debug, ts + " pkg angle_increment:" + fixed(p.angle_increment));
    Log(common::debug, ts + " pkg range_min:" + fixed(p.range_min));
    Log(common::debug, ts + " pkg range_max:" + fixed(p.range_max));
    // NaN fails this test too and is refused.
    if (!(static_cast<double>(p.angle_increment) >= kMinAngleIncrement)) {
        Log(common::error, "Error:params_s data Error###############");
        return false;
    }
    std::lock_guard<std::mutex> lock(data_mutex_);
    data_params_[h.uTimestamp] = p;
    // emplace() leaves an existing count alone. Data packets that came ahead of the parameters
    // have already been counted, and resetting them to 0 would keep the scan from completing.
    received_num_.emplace(h.uTimestamp, 0);
    // The header has not been through validatePacketHeader() at this point, so the size is capped
    // here before memory is reserved for it.
    if (h.uDataSize / 4 <= 100000) bufferLocked(h.uTimestamp, h.uDataSize / 4);
    enforceStoreLimitsLocked();
    return true;
}

// Returns the buffer of the timestamp, creating it when absent. An existing buffer comes back with
// the size it has, whatever was asked for, so the caller must compare. New buffers hold zeros, and
// the range filter later drops beams that were never filled.
std::vector<float>& LaserUDP::bufferLocked(std::uint64_t ts, std::uint32_t values) {
    auto it = data_buffer_.find(ts);
    if (it == data_buffer_.end()) {
        it = data_buffer_.emplace(ts, std::vector<float>(values, 0.0f)).first;
        // Counted only on creation; eraseBufferLocked() and the expiry loop subtract the same
        // amount again.
        m_storeBytes += static_cast<std::size_t>(values) * sizeof(float);
    }
    return it->second;
}

void LaserUDP::processDataPacket(common::PackageHeader const& h, char const* data) {
    std::string const ts = std::to_string(h.uTimestamp);
    Log(common::debug, ts + " receive a data pkg");
    if (!validatePacketHeader(h)) {
        Log(common::error, "Error:Invalid packet header, skipping packet");
        return;
    }
    std::lock_guard<std::mutex> lock(data_mutex_);
    // Sizes are in bytes and each range takes four, so 5760 bytes announce 1440 beams.
    std::uint32_t const expected = h.uDataSize / 4;
    std::vector<float>* buffer = nullptr;
    if (data_buffer_.find(h.uTimestamp) == data_buffer_.end()) {
        try {
            buffer = &bufferLocked(h.uTimestamp, expected);
        } catch (std::bad_alloc const& e) {
            Log(common::error, std::string("Error:Failed to allocate buffer: ") + e.what());
            return;
        }
        Log(common::debug, "Created buffer with size: " + std::to_string(expected));
        enforceStoreLimitsLocked();
        // Looked up again because enforcing the limits may have evicted the buffer just created,
        // for example when its timestamp is the oldest one held. The earlier pointer would then
        // dangle.
        auto const it = data_buffer_.find(h.uTimestamp);
        if (it == data_buffer_.end()) return;  // dropped by the store limits
        buffer = &it->second;
    } else {
        buffer = &data_buffer_[h.uTimestamp];
    }
    // Packets of one timestamp must agree on the scan size; one that claims another size is
    // neither written nor counted.
    if (buffer->size() != expected) {
        Log(common::error, "Buffer size mismatch. Expected: " + std::to_string(expected) +
                               ", Actual: " + std::to_string(buffer->size()));
        return;
    }
    // The payload size was matched to the datagram length in processDatagram(), so reading count
    // floats from offset 32 stays inside the received bytes.
    std::uint32_t const count = h.uPkgSize / 4;
    if (count == 0 || count > 500) {
        Log(common::error, "Error: Invalid number of ranges: " + std::to_string(count));
        return;
    }
    for (std::uint32_t j = 0; j < count; ++j) {
        // Packets start 300 beams apart, so value 5 of packet 2 goes to index 305. Index 0 never
        // gets here, as it marks the parameter packet; the subtraction would wrap for it.
        std::uint32_t const index = (h.uCurPkgIndex - 1u) * 300u + j;
        if (index < buffer->size()) {
            (*buffer)[index] = floatAt(data, 32 + 4 * static_cast<int>(j));
        } else {
            Log(common::error, "Error:Index out of bounds! Target index: " + std::to_string(index) +
                                   ", Buffer size: " + std::to_string(buffer->size()) + ", Package: " +
                                   std::to_string(h.uCurPkgIndex) + "/" + std::to_string(h.uTotalPkgNum));
        }
    }
    // Without parameters there is no entry yet, so the first data packet creates it with 1 and
    // later packets count on from there.
    auto const it = received_num_.find(h.uTimestamp);
    if (it != received_num_.end()) {
        ++it->second;
    } else {
        Log(common::error, "Error: updating received count: map::at");
        received_num_[h.uTimestamp] = 1;
        enforceStoreLimitsLocked();
    }
}

// Takes the lock in short sections instead of holding it throughout: processCompleteData() locks
// the same std::mutex, which is not recursive, so calling it with the lock held would deadlock.
void LaserUDP::handleCompleteDataPackets(common::PackageHeader const& h) {
    std::uint64_t const ts = h.uTimestamp;
    std::string const tsText = std::to_string(ts);
    Log(common::debug, tsText + " check pkg num ##############");
    if (!validatePacketHeader(h)) {
        Log(common::error, "Error:Invalid packet header in handleCompleteDataPackets");
        return;
    }
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        auto const it = received_num_.find(ts);
        if (it == received_num_.end()) {
            Log(common::error, "Error: accessing received_num_: map::at");
            return;
        }
        count = it->second;
    }
    // The sign is tested before the cast, as a negative count would turn into a large unsigned
    // number.
    if (count < 0 || static_cast<std::uint32_t>(count) != h.uTotalPkgNum) {
        Log(common::debug, "Incomplete data: received " + std::to_string(count) + " packages, expected " +
                               std::to_string(h.uTotalPkgNum));
        return;
    }
    Log(common::debug, "Received all pkg !!!! ========== ");
    float increment = 0;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        // The lock was released in between, and the worker's expiry may have removed entries since
        // then, so their presence is tested afresh.
        if (received_num_.find(ts) == received_num_.end()) {
            Log(common::error, "Error:No received_num_ entry found for timestamp: " + tsText);
            return;
        }
        auto const params = data_params_.find(ts);
        if (params == data_params_.end()) {
            Log(common::error, "Error:No data_params_ entry found for timestamp: " + tsText);
            return;
        }
        if (data_buffer_.find(ts) == data_buffer_.end()) {
            Log(common::error, "Error:No data_buffer_ entry found for timestamp: " + tsText);
            return;
        }
        increment = params->second.angle_increment;
    }
    if (!(static_cast<double>(increment) >= kMinAngleIncrement)) {
        Log(common::error, "angle_increment Error################################");
        std::lock_guard<std::mutex> lock(data_mutex_);
        eraseTimestampLocked(ts);
        return;
    }
    algo::LaserScan scan;
    try {
        scan = processCompleteData(ts);
    } catch (std::exception const& e) {
        Log(common::error, std::string("Exception in processCompleteData: ") + e.what());
        return;
    }
    // Happens when the range and angle filters refuse all beams. The timestamp's entries are
    // erased at once instead of waiting for expiry.
    if (scan.empty()) {
        Log(common::error, "laser_scan Error################################");
        std::lock_guard<std::mutex> lock(data_mutex_);
        eraseTimestampLocked(ts);
        return;
    }
    if (scan.size() > 5000) {
        Log(common::error, "laser_scan size too large: " + std::to_string(scan.size()));
        return;
    }
    // Taken before the move below, after which scan no longer holds the points.
    std::size_t const points = scan.size();
    try {
        std::lock_guard<std::mutex> lock(data_mutex_);
        // The entries may have been dropped meanwhile (expiry, store limits): then the scan goes too.
        if (data_buffer_.find(ts) == data_buffer_.end()) return;
        laser_scans_[ts] = std::move(scan);
    } catch (std::exception const& e) {
        Log(common::error, std::string("Error:Failed to store laser scan: ") + e.what());
        return;
    }
    Log(common::debug, "Successfully stored laser scan with " + std::to_string(points) + " points");
}

// Copies the ranges and parameters under the lock and does the trigonometry without it, so the
// worker is not held up during the conversion. An empty result stands for missing or unusable
// input.
algo::LaserScan LaserUDP::processCompleteData(std::uint64_t ts) {
    std::string const tsText = std::to_string(ts);
    std::vector<float> ranges;
    Params_struct p;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        auto const params = data_params_.find(ts);
        if (params == data_params_.end()) {
            Log(common::error, "Error: No parameters found for timestamp: " + tsText);
            return {};
        }
        auto const buffer = data_buffer_.find(ts);
        if (buffer == data_buffer_.end()) {
            Log(common::error, "Error: No data buffer found for timestamp: " + tsText);
            return {};
        }
        ranges = buffer->second;
        p = params->second;
    }
    Log(common::debug, tsText + "  angle_min:" + fixed(p.angle_min));
    Log(common::debug, tsText + "  angle_increment:" + fixed(p.angle_increment));
    if (!(static_cast<double>(p.angle_increment) >= kMinAngleIncrement)) {
        Log(common::error, "Error:angle_increment Error ==============================================");
        return {};
    }
    if (ranges.empty()) {
        Log(common::error, "Error:Data buffer is empty for timestamp: " + tsText);
        return {};
    }
    if (ranges.size() > 10000) {
        Log(common::error, "Error:Data buffer size too large: " + std::to_string(ranges.size()));
        return {};
    }
    // Mirroring negates y only, which reverses the sense of rotation: a beam at +30° comes out at
    // −30°.
    bool const mirror = m_params.isMirror;
    algo::LaserScan scan;
    scan.reserve(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // The angle is computed from the beam index rather than by repeated addition, so rounding
        // errors do not pile up along the scan. With angle_min −1.5 and a step of 0.01, beam 150
        // points to about 0.
        float const a = std::fmaf(static_cast<float>(i), p.angle_increment, p.angle_min);
        if (static_cast<double>(a) > kAngleLimit || static_cast<double>(a) < -kAngleLimit) {
            Log(common::error, "Error:angle_rad out of reasonable range: " + fixed(a));
            continue;
        }
        float const r = ranges[i];
        // The finite test has to stay, because NaN makes each of the comparisons false and would
        // slip through. The 0.01 floor also removes the zeros of beams that were never received.
        if (!std::isfinite(r) || static_cast<double>(r) < 0.01 || r > 1000000.0f || r < p.range_min ||
            r > p.range_max) {
            continue;
        }
        float const x = r * std::cos(a);
        float const y = mirror ? -(r * std::sin(a)) : r * std::sin(a);
        if (!std::isfinite(x) || !std::isfinite(y)) {
            Log(common::error, "Invalid coordinate calculation for range: " + fixed(r) + ", angle: " + fixed(a));
            continue;
        }
        // Refused beams leave no gap, so a position in the scan does not give the beam number.
        scan.emplace_back(static_cast<double>(x), static_cast<double>(y));
    }
    Log(common::debug, "laser_scan size:" + std::to_string(scan.size()));
    return scan;
}

// ---------------------------------------------------------------------------------------------------
// Store limits and expiry

void LaserUDP::eraseBufferLocked(std::uint64_t ts) {
    auto const it = data_buffer_.find(ts);
    if (it == data_buffer_.end()) return;
    // Subtracted before the erase, while the iterator is still valid.
    m_storeBytes -= it->second.size() * sizeof(float);
    data_buffer_.erase(it);
}

// Drops the assembly data of one timestamp but leaves laser_scans_ alone;
// enforceStoreLimitsLocked() removes the finished scan itself.
void LaserUDP::eraseTimestampLocked(std::uint64_t ts) {
    data_params_.erase(ts);
    eraseBufferLocked(ts);
    received_num_.erase(ts);
    pkg_headers_.erase(ts);
}

// Called after entries are added. The sizes of the single maps are tested first, so the set of
// distinct timestamps is built only once a limit is exceeded. Evicting may remove the very entry
// the caller has just added.
void LaserUDP::enforceStoreLimitsLocked() {
    auto distinct = [this] {
        std::set<std::uint64_t> keys;
        for (auto const& e : pkg_headers_) keys.insert(e.first);
        for (auto const& e : data_params_) keys.insert(e.first);
        for (auto const& e : received_num_) keys.insert(e.first);
        for (auto const& e : data_buffer_) keys.insert(e.first);
        for (auto const& e : laser_scans_) keys.insert(e.first);
        return keys;
    };
    if (pkg_headers_.size() <= kMaxScansInFlight && data_params_.size() <= kMaxScansInFlight &&
        received_num_.size() <= kMaxScansInFlight && data_buffer_.size() <= kMaxScansInFlight &&
        laser_scans_.size() <= kMaxScansInFlight && m_storeBytes <= kMaxStoreBytes) {
        return;
    }
    std::set<std::uint64_t> keys = distinct();
    while (!keys.empty() && (keys.size() > kMaxScansInFlight || m_storeBytes > kMaxStoreBytes)) {
        // The set is sorted, so its first key is the smallest timestamp. Whole timestamps are
        // dropped, because a scan missing one of its parts could not be completed or reported.
        std::uint64_t const oldest = *keys.begin();
        keys.erase(keys.begin());
        eraseTimestampLocked(oldest);
        laser_scans_.erase(oldest);
    }
}

void LaserUDP::cleanupExpiredDataContainers() {
    std::lock_guard<std::mutex> lock(data_mutex_);
    std::uint64_t const now = NowMs();
    // The subtraction is unsigned, so a timestamp ahead of the local clock wraps to a huge age and
    // counts as expired.
    auto expired = [&](std::uint64_t ts) { return now - ts > expire_time_ms_; };
    for (auto it = pkg_headers_.begin(); it != pkg_headers_.end();) it = expired(it->first) ? pkg_headers_.erase(it) : std::next(it);
    for (auto it = data_params_.begin(); it != data_params_.end();) it = expired(it->first) ? data_params_.erase(it) : std::next(it);
    for (auto it = received_num_.begin(); it != received_num_.end();) it = expired(it->first) ? received_num_.erase(it) : std::next(it);
    // Written out as a loop because the byte total has to shrink with each buffer removed.
    for (auto it = data_buffer_.begin(); it != data_buffer_.end();) {
        if (expired(it->first)) {
            m_storeBytes -= it->second.size() * sizeof(float);
            it = data_buffer_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = laser_scans_.begin(); it != laser_scans_.end();) it = expired(it->first) ? laser_scans_.erase(it) : std::next(it);
}

std::size_t LaserUDP::pendingScans() const {
    // The counters lock as well, since the receive thread changes the maps at the same time.
    std::lock_guard<std::mutex> lock(data_mutex_);
    return data_buffer_.size();
}

std::size_t LaserUDP::storedScans() const {
    std::lock_guard<std::mutex> lock(data_mutex_);
    return laser_scans_.size();
}

bool LaserUDP::hasScan(std::uint64_t ts) const {
    std::lock_guard<std::mutex> lock(data_mutex_);
    return laser_scans_.count(ts) != 0;
}

std::size_t LaserUDP::storeBytes() const {
    std::lock_guard<std::mutex> lock(data_mutex_);
    return m_storeBytes;
}

// ---------------------------------------------------------------------------------------------------
// Worker side

void LaserUDP::ReadLaserData() {
    std::uint64_t chosen = 0;
    algo::LaserScan points;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        // A scan is eligible only while its count and header are still held and agree. A newer
        // scan that is still incomplete has no entry here and does not hide an older finished one.
        for (auto const& entry : laser_scans_) {
            auto const count = received_num_.find(entry.first);
            auto const header = pkg_headers_.find(entry.first);
            if (count == received_num_.end() || header == pkg_headers_.end()) continue;
            if (count->second < 0 || static_cast<std::uint32_t>(count->second) != header->second.uTotalPkgNum) continue;
            chosen = entry.first;  // ascending: the last eligible one is the newest
        }
        // Each scan is reported once: the newest one already reported is not sent again.
        if (chosen != 0 && chosen != m_lastReported) points = laser_scans_[chosen];
    }
    // Also false when nothing was chosen or the scan was already reported, as points is then
    // empty. A scan of 30 points or fewer is not reported and not marked.
    if (points.size() > 30) {
        m_lastReported = chosen;
        double const c = std::cos(m_params.laserPose.theta);
        double const s = std::sin(m_params.laserPose.theta);
        algo::LaserScan scan;
        scan.reserve(points.size());
        for (auto const& p : points) {
            // Rotates by the mounting angle, then shifts. With theta at 90° and the lidar at (1,
            // 0), the point (2, 0) becomes (1, 2).
            double const x = p.x * c - p.y * s + m_params.laserPose.x;
            double const y = p.x * s + p.y * c + m_params.laserPose.y;
            if (std::isfinite(x) && std::isfinite(y)) scan.emplace_back(x, y);
        }
        bool publish = true;
        if (scan.size() <= 10) {
            std::cout << "!!!!!!!!!!!!!!!!!!!!!!!!!!  UDP laser frame after change Empty !!!!!!!!!!!!!!!!!!!!!!!"
                      << std::endl;
            publish = false;
        }
        // Both counters run over the whole scan and are not reset between runs. The frame is
        // refused at the 51st point with a coordinate of exactly 0 or at the fourth pair of equal
        // neighbours.
        int zeros = 0;
        int repeats = 0;
        for (std::size_t i = 0; publish && i + 1 < scan.size(); ++i) {
            if (scan[i].x == scan[i + 1].x && scan[i].y == scan[i + 1].y) ++repeats;
            if (scan[i].x == 0 || scan[i].y == 0) ++zeros;
            if (zeros > 50 || repeats > 3) {
                std::cout << "!!!!!!!!!!!!!!!!!!!!!!!!!!  UDP laser frame has Same or Zero count !!!!!!!!!!!!!!!!!!!!!!!"
                          << std::endl;
                publish = false;
            }
        }
        if (publish) {
            Log(common::debug, "---------------------UDP laser ReportLaserData --------------------------");
            // Only ranges are read from the datagrams, so each point gets the same intensity, and
            // the two lists have equal length.
            std::vector<double> intensities(scan.size(), 1.0);
            if (m_params.use_recv_timestamp) {
                std::string const text = "Using received timestamp: " + std::to_string(chosen) +
                                         " Current system time: " + std::to_string(NowMs());
                framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"),
                                                   std::string("LaserUDP"), common::info, text);
                // Passes on the timestamp the scan carried in its packets; the other branch hands
                // over none.
                ReportLaserData(scan, intensities, m_params.laserLocation, chosen);
            } else {
                ReportLaserData(scan, intensities);
            }
        }
    }
    // Every tick, so that partial scans and stray time stamps go even while nothing is reported.
    cleanupExpiredDataContainers();
}

void LaserUDP::CheckLaserStatus() {
    int code = laser::laserExceptionCode(std::abs(m_params.laserLocation));
    // This check only reports a level: after 250 ms without a scan it signals the time-out but
    // leaves the socket and the receive thread as they are, so reception goes on once datagrams
    // return.
    int level = m_timeLastLaser.elapsed() > 250 ? laser::LASER_EXC_TIMEOUT : laser::LASER_EXC_NORMAL;
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
}
