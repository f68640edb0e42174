// Simulators of the Wj716 family and of the DE4511 (see lidar_sims.h).

#include <chrono>
#include <cstring>

#include "kit/lidar_sims.h"

namespace testkit {
namespace {

void pauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

WjSim::WjSim(WjSimOptions options, std::vector<std::uint16_t> distMm, std::vector<std::uint16_t> intensity)
    : options_(std::move(options)), dist_(std::move(distMm)), intens_(std::move(intensity)) {
    if (options_.udp) {
        udp_ = std::make_unique<UdpPeer>(options_.port);
    } else {
        tcp_ = std::make_unique<TcpPeer>(options_.port);
    }
    thread_ = std::thread([this] { run(); });
}

// The flag has to be cleared before the join, or the join would not return, and the thread has to
// end before the members it uses are destroyed.
WjSim::~WjSim() {
    running_.store(false);
    thread_.join();
}

void WjSim::send(Bytes const& bytes) {
    if (udp_) {
        if (clientPort_ > 0) udp_->sendTo(clientPort_, bytes);
    } else {
        tcp_->write(bytes);
    }
}

// The length check covers the reads at 22, 23 and 26. Over UDP any frame that passes it sets the
// reply port, even one whose class and code are not handled.
void WjSim::handleCommand(Bytes const& frame, int fromPort) {
    if (frame.size() < 34 || frame[0] != 0xFF || frame[1] != 0xAA) return;
    std::uint8_t const cls = frame[22];
    std::uint8_t const code = frame[23];
    if (udp_) clientPort_ = fromPort;
    if (!options_.mini && cls == 5 && code == 1) {
        queries_.fetch_add(1);
        send(wj716VersionReply(options_.firmware, options_.algorithm));
        streaming_ = true;  // the Wj716 streams on its own; over UDP it needs to know where to
    } else if (options_.mini && cls == 6 && code == 1) {
        queries_.fetch_add(1);
        send(wjMiniVersionReply());
    } else if (options_.mini && cls == 2 && code == 2) {
        if (frame[26] == 1) {
            starts_.fetch_add(1);
            streaming_ = true;
        } else {
            stops_.fetch_add(1);
            streaming_ = false;
        }
    }
}

void WjSim::sendScan() {
    ++counter_;
    // run() raises scans_ after this call, so n counts the scans before this one.
    int const n = scans_.load();
    if (options_.mini) {
        for (auto& f : wjMiniScan(counter_, dist_, intens_)) {
            std::uint16_t const fault = fault_.load();
            if (fault != 0) {
                // High byte first: a fault of 0x0102 puts 0x01 at 26 and 0x02 at 27.
                f[26] = static_cast<std::uint8_t>(fault >> 8);
                f[27] = static_cast<std::uint8_t>(fault);
            }
            // The size test keeps the second cut beyond the first: a 500-byte frame goes out as
            // 10, 483 and 7 bytes.
            if (!udp_ && f.size() > 100) {
                tcp_->writeSplit(f, {10, f.size() - 7}, 1);
            } else {
                send(f);
            }
        }
        return;
    }
    auto frames = wj716Scan(counter_, dist_, intens_);
    if (options_.mixErrors && n % 5 == 4) frames[1][897] ^= 0x55;  // a wrong check byte: this scan is lost
    Bytes all;
    if (options_.mixErrors && n % 3 == 2) {
        Bytes const garbage = {0x01, 0x02, 0x02, 0x00, 0x55, 0xFF, 0x13};
        all.insert(all.end(), garbage.begin(), garbage.end());
    }
    for (auto const& f : frames) all.insert(all.end(), f.begin(), f.end());
    if (udp_) {
        // Datagrams need not hold one frame each: two datagrams of two frames and the garbage.
        std::size_t const half = all.size() - 2 * 898;
        // Measuring from the end keeps the cut on a frame boundary with or without leading
        // garbage: 7 + 4 * 898 = 3599 bytes split into 1803 and 1796.
        send(Bytes(all.begin(), all.begin() + static_cast<long>(half)));
        send(Bytes(all.begin() + static_cast<long>(half), all.end()));
    } else if (options_.mixErrors && n % 3 == 2) {
        // The cuts fall inside the 7 garbage bytes and then inside each of the four frames, which
        // start at 7, 905, 1803 and 2701.
        tcp_->writeSplit(all, {5, 500, 1400, 2000, 3000}, 1);
    } else {
        tcp_->write(all);
    }
}

// Commands are handled and scans sent on this one thread, so a stop command read in a pass already
// holds back that pass's scan.
void WjSim::run() {
    Bytes pending;
    auto next = std::chrono::steady_clock::now();
    while (running_.load()) {
        int fromPort = 0;
        Bytes in;
        if (udp_) {
            if (udp_->receive(in, fromPort, 2)) handleCommand(in, fromPort);
        } else {
            // The Wj716 streams to any client; the mini once a start command has come (the state is
            // kept across clients: a new client's first bytes may be read before its accept is seen).
            if (!options_.mini) streaming_ = true;
            in = tcp_->read(2);
            pending.insert(pending.end(), in.begin(), in.end());
            // A command may arrive in pieces, so up to 33 bytes stay in pending for the next read.
            // Stray bytes are dropped one at a time until FF AA is in front.
            while (pending.size() >= 34) {
                if (pending[0] != 0xFF || pending[1] != 0xAA) {
                    pending.erase(pending.begin());
                    continue;
                }
                handleCommand(Bytes(pending.begin(), pending.begin() + 34), 0);
                pending.erase(pending.begin(), pending.begin() + 34);
            }
        }
        // Commands are still handled while paused. Dropping the client on each pass also turns
        // away one that reconnects; over UDP the port and the streaming state stay, so scans
        // resume without a new command.
        if (paused_.load()) {
            if (tcp_) tcp_->dropClient();
            // Without a client read() returns at once, so this sleep keeps the loop from spinning.
            pauseMs(5);
            continue;
        }
        bool const haveClient = udp_ ? clientPort_ > 0 : tcp_->connected();
        if (streaming_ && haveClient && std::chrono::steady_clock::now() >= next) {
            // Counted from now, not from the previous due time, so a late pass is not followed by
            // a burst of scans.
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
            sendScan();
            scans_.fetch_add(1);
        }
    }
}

// ---------------------------------------------------------------------------------------------------

De4511Sim::De4511Sim(int sectors, int pointsPerSector, std::uint16_t rangeMm, int port)
    : peer_(port), sectors_(sectors), points_(pointsPerSector), range_(rangeMm) {
    thread_ = std::thread([this] { run(); });
}

De4511Sim::~De4511Sim() {
    running_.store(false);
    thread_.join();
}

void De4511Sim::run() {
    static std::uint8_t const kStart[8] = {0x52, 0x41, 0x75, 0x74, 0x6F, 0x01, 0x87, 0x80};
    bool streaming = false;
    Bytes pending;
    auto next = std::chrono::steady_clock::now();
    int n = 0;
    while (running_.load()) {
        Bytes const in = peer_.read(2);
        pending.insert(pending.end(), in.begin(), in.end());
        while (pending.size() >= 8) {
            // All 8 bytes must match. Sliding by one byte finds the command behind stray bytes,
            // and up to 7 bytes wait for the rest of it.
            if (std::memcmp(pending.data(), kStart, 8) == 0) {
                starts_.fetch_add(1);
                streaming = true;
                pending.erase(pending.begin(), pending.begin() + 8);
            } else {
                pending.erase(pending.begin());
            }
        }
        if (paused_.load()) {
            peer_.dropClient();
            // Unlike in WjSim, a pause ends the stream: the client must send the start command
            // again.
            streaming = false;
            pauseMs(5);
            continue;
        }
        if (streaming && peer_.connected() && std::chrono::steady_clock::now() >= next) {
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
            Bytes all = {'g', 'a', 'r', 'C', 'l', 'o'};  // garbage, also a cut marker
            for (auto const& p : de4511Revolution(sectors_, points_, range_)) all.insert(all.end(), p.begin(), p.end());
            // Even n go out in pieces: cut inside the 6 garbage bytes, 5 bytes into what follows
            // them, at the middle and before the last 5 bytes.
            if (n++ % 2 == 0) {
                peer_.writeSplit(all, {3, 11, all.size() / 2, all.size() - 5}, 1);
            } else {
                peer_.write(all);
            }
            sent_.fetch_add(1);
        }
    }
}

}  // namespace testkit

namespace testkit {

LdsSim::LdsSim(int firstDeg, std::uint16_t rangeMm, bool mixErrors, int port)
    : peer_(port), firstDeg_(firstDeg), range_(rangeMm), mixErrors_(mixErrors) {
    thread_ = std::thread([this] { run(); });
}

LdsSim::~LdsSim() {
    running_.store(false);
    thread_.join();
}

void LdsSim::run() {
    int client = 0;
    auto next = std::chrono::steady_clock::now();
    while (running_.load()) {
        Bytes in;
        int from = 0;
        if (peer_.receive(in, from, 2) && in == Bytes{'0', 'x', '0', '0'}) {
            client = from;
            starts_.fetch_add(1);
        }
        // The wait in receive() paces this loop. A start is accepted during a pause too, and the
        // client is kept, so revolutions go on afterwards.
        if (paused_.load() || client == 0 || std::chrono::steady_clock::now() < next) continue;
        next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        int const n = sent_.load();
        auto packets = ldsRevolution(firstDeg_, 10, 36, range_);
        // Changes the last byte of the fifth packet at n = 3, 7, 11; the warning below follows at
        // n = 4, 9, 14, so both first meet at n = 19.
        if (mixErrors_ && n % 4 == 3) packets[4][packets[4].size() - 1] ^= 0x5A;
        for (auto const& p : packets) peer_.sendTo(client, p);
        if (mixErrors_ && n % 5 == 4) peer_.sendTo(client, ldsWarning(1, 7));
        sent_.fetch_add(1);
    }
}

}  // namespace testkit
