/*
 * Each lidar datagram passes through three threads: onRead stores it in the raw ring, repackPair
 * adds its points to the revolution being filled, and ReadLaserData converts a finished copy for
 * the base class. The ring counters count up without being reduced to the ring size; a modulo at
 * each access gives the slot, so the difference of two counters is the backlog. Start-up is a
 * state machine that InitLaser sets going and CheckLaserStatus steps; openSocket is its last step
 * and starts both threads. CloseLaser has to join them before the socket and its I/O context are
 * destroyed.
 */
#include "libyqLaser/LaserRich.h"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>

#include "libyqLaser/LaserBytes.h"
#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/LaserRegistry.h"
#include "libyqLaser/UdpPeerFilter.h"
#include "yqFramework/ModuleImpl.h"

using laser::rich::kBlocks;
using laser::rich::kPacketSize;
using laser::rich::kPointsPerBlock;
using laser::rich::kRawRing;
using laser::rich::kRevolutionRing;
using laser::rich::kSlotPoints;
using laser::rich::repark_t;
using laser::rich::udp_pack_t;

namespace {

using laser::bytes::le16;
using laser::bytes::le32;

// Packet layout behind these readers: twelve blocks of 100 bytes (flag at 0, azimuth at 2, points
// from 4), then the timestamp at 1200 and the mark at 1204. The block index is not checked here,
// so callers keep it within 0..11.
std::uint16_t flagOf(udp_pack_t const& p, int b) { return le16(p.bytes + 100 * b); }
unsigned azimuthOf(udp_pack_t const& p, int b) { return le16(p.bytes + 100 * b + 2); }
std::uint32_t timestampOf(udp_pack_t const& p) { return le32(p.bytes + 1200); }
bool hasMark(udp_pack_t const& p) { return le16(p.bytes + 1204) == 0x4037; }
bool usable(udp_pack_t const& p, int b) { return flagOf(p, b) == 0xEEFF && azimuthOf(p, b) <= 35999; }

// (a − b) modulo 36000 for azimuths below 36000.
unsigned advance(unsigned a, unsigned b) { return (a + 36000u - b) % 36000u; }

AbstractLaser* createRich() { return new LaserRich(); }

}  // namespace

static laser::LaserRegister LaserRichRegister(laser::protocol::kRich, &createRich);

namespace laser::rich {

// The nearest usable block before this one decides alone, whether or not it is valid itself. From
// 35990 to 10 the advance is 20, so the turn through zero passes; a repeated azimuth gives 0 and a
// step back from 120 to 100 gives 35980, and both are refused.
bool is_valid_depth_block(udp_pack_t const& packet, int block) {
    if (block < 0 || block >= kBlocks || !usable(packet, block)) return false;
    for (int j = block - 1; j >= 0 && j >= block - 12; --j) {
        if (!usable(packet, j)) continue;
        unsigned const adv = advance(azimuthOf(packet, block), azimuthOf(packet, j));
        return adv >= 1 && adv <= 9000;
    }
    return true;
}

// The second packet is judged by itself: its first usable block has nothing before it and so
// counts as valid. When the block's own azimuth comes back, appendBlocks gets a step of 0 and all
// sixteen points share that azimuth.
unsigned next_valid_azimuth(udp_pack_t const* pair, int block) {
    if (block <= 10) {
        for (int j = block + 1; j < kBlocks; ++j) {
            if (is_valid_depth_block(pair[0], j)) return azimuthOf(pair[0], j);
        }
    }
    for (int j = 0; j < kBlocks; ++j) {
        if (is_valid_depth_block(pair[1], j)) return azimuthOf(pair[1], j);
    }
    return azimuthOf(pair[0], block);
}

bool isSafePingTarget(std::string const& target) {
    if (target.empty()) return false;
    // Characters are taken as unsigned char because std::isalnum is undefined for negative values,
    // which a plain char above 127 can have.
    for (unsigned char c : target) {
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == ':' || c == '_')) return false;
    }
    return true;
}

bool pingSystem(std::string const& target, int* rawStatus, int* exitCode, int* signal, CommandRunner const& runner) {
    if (rawStatus) *rawStatus = -1;
    if (exitCode) *exitCode = -1;
    if (signal) *signal = -1;
    std::size_t const first = target.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return false;
    std::size_t const last = target.find_last_not_of(" \t\r\n\f\v");
    std::string const trimmed = target.substr(first, last - first + 1);
    if (!isSafePingTarget(trimmed)) return false;
    std::string program = "ping";
    if (::access("/usr/bin/ping", X_OK) == 0) {
        program = "/usr/bin/ping";
    } else if (::access("/bin/ping", X_OK) == 0) {
        program = "/bin/ping";
    }
    CommandResult const r = runner(program, {"-c", "1", "-W", "2", trimmed});
    if (rawStatus) *rawStatus = r.rawStatus;
    // With a raw status of -1 the exit code is still passed on, for the caller's log line, while
    // the signal stays at -1.
    if (r.rawStatus == -1) {
        if (exitCode) *exitCode = r.exitCode;
        return false;
    }
    // After a death by signal the exit code keeps its initial -1, so the log tells it from an
    // ordinary failed ping.
    if (r.signal >= 0) {
        if (signal) *signal = r.signal;
        return false;
    }
    if (exitCode) *exitCode = r.exitCode;
    return r.exitCode == 0;
}

}  // namespace laser::rich

struct LaserRich::Net {
    boost::asio::io_context io;
    // Declared after the I/O context so that it is destroyed before it; a socket must not outlive
    // its context.
    std::unique_ptr<boost::asio::ip::udp::socket> socket;
    boost::asio::ip::udp::endpoint local;
    boost::asio::ip::udp::endpoint sender;
    boost::asio::ip::address remote;
    std::unique_ptr<laser::UdpPeerFilter> filter;  // IPv4 lidars: strangers reported once
    std::array<std::uint8_t, kPacketSize> buf{};
};

// An empty runner is replaced by the system one, so m_runner can be called without a check. The
// rings live on the heap because of their size: a revolution takes 6 + 3600 × 9 = 32406 bytes, and
// 32 of them about 1 MB.
LaserRich::LaserRich(int localPort, laser::CommandRunner runner)
    : m_localPortSetting(localPort),
      m_runner(runner ? std::move(runner) : laser::systemCommandRunner()),
      m_udp_packs(std::make_unique<std::array<udp_pack_t, kRawRing>>()),
      m_reparks(std::make_unique<std::array<repark_t, kRevolutionRing>>()),
      m_converted(std::make_unique<repark_t>()) {
    std::memset(m_udp_packs->data(), 0, sizeof(udp_pack_t) * kRawRing);
    std::memset(m_reparks->data(), 0, sizeof(repark_t) * kRevolutionRing);
    std::memset(m_converted.get(), 0, sizeof(repark_t));
}

// The threads must be joined before their members go: destroying a std::thread that is still
// joinable terminates the process.
LaserRich::~LaserRich() { CloseLaser(); }

void LaserRich::reportLevel(int level) {
    int code = kExceptionCode;
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
}

// One reachability check on a thread of its own. The job holds copies of everything the thread uses, so
// a driver that is destroyed meanwhile leaves nothing behind for it to touch; the worker takes the
// answer on a later status check.
struct LaserRich::PingJob {
    std::int64_t startedAt = 0;
    // Publishes the plain fields below: the ping thread writes them before its release store, and
    // the worker reads them only after an acquire load has seen true.
    std::atomic<bool> done{false};
    bool answered = false;  // ping exited with status 0
    int rawStatus = -1;
    int exitCode = -1;
    int signal = -1;
};

// A ping still running from an earlier call is simply let go: startPing replaces m_ping, and the
// old thread finishes into its own job, which nobody reads.
void LaserRich::InitLaser() {
    // The waits of the start-up are steps of the status check, so the worker stays free to stop.
    m_cycleStart = SteadyMs();
    m_nextStepAt = m_cycleStart;
    m_stage = Stage::WaitingPing;
    startPing(m_cycleStart);
}

// Also false for a ping that has ended but whose answer the status check has not taken yet.
bool LaserRich::pingInFlight() const { return m_ping && !m_ping->done.load(std::memory_order_acquire); }

void LaserRich::CheckLaserStatus() {
    std::int64_t const now = SteadyMs();
    switch (m_stage) {
        case Stage::WaitingPing:
            // While a job is held no other ping starts, so at most one is awaited at a time.
            if (m_ping) {
                if (m_ping->done.load(std::memory_order_acquire)) takePingAnswer(now);
            } else if (now >= m_nextStepAt) {
                startPing(now);
            }
            break;
        case Stage::PowerOff:
            if (now >= m_nextStepAt) {
                m_runner("gpioset", {"-m", "exit", "1", "17=1"});
                // The 30 s window restarts when the power returns, which gives the lidar a full
                // window to boot before the next power cycle.
                m_cycleStart = now;
                reportLevel(laser::LASER_EXC_TIMEOUT);
                m_stage = Stage::WaitingPing;
                m_nextStepAt = now + kPingRetryMs;
            }
            break;
        case Stage::Settling:
            if (now >= m_nextStepAt) {
                logError("Rich laser Init");
                openSocket();
            }
            break;
        // Idle, Running and Failed have no timed step; a failed start stays failed until InitLaser
        // is called again.
        default:
            break;
    }
}

void LaserRich::startPing(std::int64_t now) {
    auto job = std::make_shared<PingJob>();
    job->startedAt = now;
    m_ping = job;
    std::thread([job, target = m_name.toStdString(), runner = m_runner] {
        job->answered = laser::rich::pingSystem(target, &job->rawStatus, &job->exitCode, &job->signal, runner);
        // Must stay the last access to the job's results, as the worker may read them from here
        // on.
        job->done.store(true, std::memory_order_release);
    }).detach();
}

// Moving the job out empties m_ping, which is what lets CheckLaserStatus start the next ping.
void LaserRich::takePingAnswer(std::int64_t now) {
    std::shared_ptr<PingJob> const job = std::move(m_ping);
    m_ping.reset();
    std::string const target = m_name.toStdString();
    if (job->answered) {
        logError("Rich laser ready");
        reportLevel(laser::LASER_EXC_NORMAL);
        m_stage = Stage::Settling;
        m_nextStepAt = now + kSettleMs;
        return;
    }
    logError("Ping failed. ip=[" + target + "] raw_status=" + std::to_string(job->rawStatus) +
             " exit=" + std::to_string(job->exitCode) + " signal=" + std::to_string(job->signal));
    // Looked at only when a ping has failed. With a window begun at 0 and a failure taken at
    // 30200, power goes off then, comes back at the first check from 30400 on, and the next ping
    // follows 500 ms after that.
    if (now - m_cycleStart > kPowerCycleMs) {
        logError("Restart Rich laser");
        m_runner("gpioset", {"-m", "exit", "1", "17=0"});
        m_stage = Stage::PowerOff;
        m_nextStepAt = now + kPowerOffMs;
        return;
    }
    reportLevel(laser::LASER_EXC_TIMEOUT);
    // Pings start every 500 ms however long one takes to answer.
    m_nextStepAt = job->startedAt + kPingRetryMs;
}

void LaserRich::openSocket() {
    namespace ip = boost::asio::ip;
    m_local_port = std::to_string(m_localPortSetting);
    m_remote_ip = m_name.toStdString();
    m_remote_port = m_port.toStdString();
    m_udp_write.store(0);
    m_udp_read.store(0);
    m_repark_write.store(0);
    m_repark_read.store(0);
    m_stable_scan_count.store(0);
    std::memset(m_reparks->data(), 0, sizeof(repark_t) * kRevolutionRing);
    // Set ahead of the first step that can fail, so that each early return below leaves the driver
    // in Failed; Running replaces it only once the socket is bound.
    m_stage = Stage::Failed;

    auto net = std::make_unique<Net>();
    boost::system::error_code ec;
    // Only a literal address is accepted here. A host name can be answered by ping and still end
    // in Failed at this point.
    net->remote = ip::make_address(m_remote_ip, ec);
    if (ec) {
        logError("Rich laser address [" + m_remote_ip + "] invalid argument: " + ec.message());
        return;
    }
    net->local = ip::udp::endpoint(ip::make_address_v4("0.0.0.0"), static_cast<unsigned short>(m_localPortSetting));
    if (net->remote.is_v4()) {
        net->filter = std::make_unique<laser::UdpPeerFilter>(m_remote_ip, [this](std::string const& text) {
            logError(text);
        });
    }
    net->socket = std::make_unique<ip::udp::socket>(net->io);
    char const* step = "open";
    net->socket->open(net->local.protocol(), ec);
    if (!ec) {
        step = "set_option";
        // Has to come between open and bind, since the option affects only a later bind.
        net->socket->set_option(boost::asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        step = "bind";
        net->socket->bind(net->local, ec);
    }
    if (ec) {
        logError(std::string("Rich laser socket ") + step + " failed on port " + m_local_port + ": " + ec.message());
        return;
    }
    // Asked from the socket, not copied from the setting: with port 0 the system picks the number
    // at bind.
    m_boundPort.store(net->socket->local_endpoint().port());
    m_net = std::move(net);
    // Cleared before the threads start, because CloseLaser leaves it set and both loops would end
    // at once.
    m_stop.store(false);
    // Queued before the receive thread exists: io_context::run() returns immediately when it has
    // no work.
    startRead();
    m_stage = Stage::Running;
    m_repack_thread = std::thread([this] { udprepack_thread(); });
    m_recv_thread = std::thread([this] { receive_thread(); });
    logError("Rich laser Finish");
}

// Only one receive is outstanding at a time, and the next is queued after onRead has finished with
// the buffer and sender, so neither changes while it is read. An aborted receive ends the chain.
void LaserRich::startRead() {
    m_net->socket->async_receive_from(boost::asio::buffer(m_net->buf), m_net->sender,
                                      [this](boost::system::error_code const& ec, std::size_t bytes) {
                                          if (ec == boost::asio::error::operation_aborted) return;
                                          onRead(!ec, bytes);
                                      });
}

void LaserRich::onRead(bool ok, std::size_t bytes) {
    // Receive errors and shorter datagrams are dropped without ending reception, as startRead is
    // called below in either case.
    bool take = ok && bytes == static_cast<std::size_t>(kPacketSize);
    if (take) {
        auto const& from = m_net->sender.address();
        if (m_net->filter) {
            take = from.is_v4() && m_net->filter->accept(from.to_v4().to_uint());
        } else {
            take = from == m_net->remote;
        }
    }
    if (take) {
        // Relaxed is enough for the thread's own counter. The slot follows from it: packet 256
        // goes to slot 0 again, and since 2^32 is a multiple of 256 the sequence stays unbroken
        // when the counter overflows.
        std::uint32_t const w = m_udp_write.load(std::memory_order_relaxed);
        std::memcpy((*m_udp_packs)[w % kRawRing].bytes, m_net->buf.data(), kPacketSize);
        m_udp_write.store(w + 1, std::memory_order_release);
    }
    startRead();
}

void LaserRich::receive_thread() {
    while (!m_stop.load()) {
        boost::system::error_code ec;
        m_net->io.run(ec);
        if (ec || m_stop.load()) break;
        // Once run() has returned for lack of work, the context needs restart() before another
        // run() does anything.
        m_net->io.restart();
    }
}

void LaserRich::udprepack_thread() {
    udp_pack_t pair[2];
    while (!m_stop.load()) {
        std::uint32_t const r = m_udp_read.load(std::memory_order_relaxed);
        std::uint32_t const w = m_udp_write.load(std::memory_order_acquire);
        // Two packets are needed since the first takes its point interval, and often its last
        // azimuth step, from the second. With w = 5 and r = 3 packets 3 and 4 form the pair, r
        // becomes 4, and packet 4 waits for its successor. The unsigned difference also holds
        // across a counter overflow.
        if (w - r >= 2) {
            std::memcpy(&pair[0], &(*m_udp_packs)[r % kRawRing], sizeof(udp_pack_t));
            std::memcpy(&pair[1], &(*m_udp_packs)[(r + 1) % kRawRing], sizeof(udp_pack_t));
            m_udp_read.store(r + 1, std::memory_order_release);
            repackPair(pair);
        }
        if (m_udp_write.load(std::memory_order_acquire) - m_udp_read.load(std::memory_order_relaxed) < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

void LaserRich::repackPair(udp_pack_t const* pair) {
    using laser::rich::is_valid_depth_block;
    if (!hasMark(pair[0]) || !hasMark(pair[1])) return;
    int valid = 0;
    for (int b = 0; b < kBlocks; ++b) valid += is_valid_depth_block(pair[0], b) ? 1 : 0;
    // Too few valid blocks discard everything gathered for the current revolution, not just this
    // packet, and the stability count begins again.
    if (valid < 2) {
        repark_t& rev = (*m_reparks)[m_repark_write.load(std::memory_order_relaxed) % kRevolutionRing];
        rev.count = 0;
        rev.time = 0;
        m_stable_scan_count.store(0, std::memory_order_release);
        return;
    }
    int start = -1;
    for (int k = 0; k < kBlocks; ++k) {
        if (!is_valid_depth_block(pair[0], k)) continue;
        unsigned const a = azimuthOf(pair[0], k);
        // A turn shows as a jump from above 270° to below 90° between neighbouring blocks: 35980
        // in block 4 and 20 in block 5 give start 5. Without a break, the last match in the packet
        // wins. A jump into block 0 cannot be seen here; the check across the two packets below
        // finds it one pair earlier.
        if (a == 0 || (k > 0 && is_valid_depth_block(pair[0], k - 1) && azimuthOf(pair[0], k - 1) > 27000 && a <= 8999)) {
            start = k;
        }
    }
    if (start >= 0) {
        fill_havestart(pair, static_cast<unsigned>(start));
        return;
    }
    // A revolution that turns between this packet and the next.
    if (is_valid_depth_block(pair[0], 11) && usable(pair[1], 0)) {
        unsigned const a11 = azimuthOf(pair[0], 11);
        unsigned const b = azimuthOf(pair[1], 0);
        if (b == 0 || (a11 > 27000 && b <= 8999)) {
            fill_havestart(pair, 12);
            return;
        }
    }
    fill_nostart(pair);
}

void LaserRich::appendBlocks(udp_pack_t const* pair, int from, int to) {
    repark_t& rev = (*m_reparks)[m_repark_write.load(std::memory_order_relaxed) % kRevolutionRing];
    // The time between two packets is spread over 12 × 16 = 192 points: a difference of 1920 gives
    // 10 per point. Unsigned subtraction keeps it right when the sensor's counter overflows
    // between them.
    std::uint32_t const interval = (timestampOf(pair[1]) - timestampOf(pair[0])) / 192u;
    std::uint32_t t = timestampOf(pair[0]);
    for (int b = from; b < to; ++b) {
        if (!laser::rich::is_valid_depth_block(pair[0], b)) continue;
        unsigned const own = azimuthOf(pair[0], b);
        // Spreads the way to the next valid block over sixteen points in whole hundredths of a
        // degree. From 35900 to 60 the advance is 160 and the step 10; the eleventh point reaches
        // 36000 and becomes 0, the last one is 50.
        unsigned const step = advance(laser::rich::next_valid_azimuth(pair, b), own) / 16u;
        unsigned az = own;
        std::uint8_t const* p = pair[0].bytes + 100 * b + 4;
        for (int k = 0; k < kPointsPerBlock; ++k, p += 6) {
            if (k > 0) {
                az += step;
                if (az > 35999) az -= 36000;
            }
            // The modulo keeps writes inside the array while the count runs on. In an overlong
            // revolution point 3601 overwrites slot 0, and a count of 3616 then fails the exact
            // test in closeRevolution.
            laser::rich::repark_point_t& slot = rev.points[rev.count % kSlotPoints];
            slot.time = t;
            slot.azimuth = static_cast<std::uint16_t>(az);
            slot.depth = le16(p);
            slot.intensity = p[2];
            rev.count = static_cast<std::uint16_t>(rev.count + 1);
            // Holds the sum of the point intervals while the revolution fills; closeRevolution
            // divides it by the count, leaving the mean interval.
            rev.time += interval;
            t += interval;
        }
    }
}

void LaserRich::fill_nostart(udp_pack_t const* pair) { appendBlocks(pair, 0, kBlocks); }

// Splits the packet at the start: with start 5, blocks 0 to 4 finish the old revolution and 5 to
// 11 open the next. With 12 the whole packet belongs to the old one and the next begins empty.
void LaserRich::fill_havestart(udp_pack_t const* pair, unsigned start) {
    int const s = static_cast<int>(start > 12 ? 12 : start);
    if (m_repark_write.load(std::memory_order_relaxed) == 0) {
        // The first start after InitLaser: what came before it is never published, and the first
        // published revolution is not handed out.
        m_repark_read.fetch_add(1, std::memory_order_acq_rel);
        repark_t& first = (*m_reparks)[1];
        first.count = 0;
        first.time = 0;
        m_repark_write.store(1, std::memory_order_release);
        appendBlocks(pair, s, kBlocks);
        return;
    }
    appendBlocks(pair, 0, s);
    closeRevolution();
    // The counter is read anew because closeRevolution may have moved it. If it did not, this is
    // the same slot, and clearing it drops the rejected revolution.
    repark_t& next = (*m_reparks)[m_repark_write.load(std::memory_order_relaxed) % kRevolutionRing];
    next.count = 0;
    next.time = 0;
    appendBlocks(pair, s, kBlocks);
}

void LaserRich::closeRevolution() {
    std::uint32_t const w = m_repark_write.load(std::memory_order_relaxed);
    repark_t& rev = (*m_reparks)[w % kRevolutionRing];
    int const n = rev.count;
    bool complete = n == 3600 || n == 1440;
    // Azimuths must not fall between neighbours from n/8 to n - 17, for 3600 points from index 450
    // to 3583. The ends are left out; near the end interpolated azimuths may already have passed
    // 36000 and begun again at 0.
    for (int i = n / 8; complete && i < n - 17; ++i) {
        if (rev.points[i].azimuth > rev.points[i + 1].azimuth) complete = false;
    }
    if (!complete) {
        m_stable_scan_count.store(0, std::memory_order_release);
        return;
    }
    rev.time /= static_cast<std::uint32_t>(n);
    int const stable = m_stable_scan_count.load(std::memory_order_relaxed);
    // A complete revolution is dropped by leaving the write counter alone, so its slot is filled
    // again. After a start the first two only raise the count, the third is published but held
    // back by get_repackedpack, and the fourth is the first to reach the worker.
    if (stable < 2) {
        m_stable_scan_count.store(stable + 1, std::memory_order_release);
        return;
    }
    m_repark_write.store(w + 1, std::memory_order_release);
}

// Slot n is being filled, so n - 1 is the newest finished one. With n = 3 and a read counter of 1,
// slot 2 is copied and the counter becomes 2; a second call then returns false. If several were
// published since the last call, the older ones are skipped.
bool LaserRich::get_repackedpack(repark_t& out) {
    std::uint32_t const n = m_repark_write.load(std::memory_order_acquire);
    if (n < 2 || m_repark_read.load(std::memory_order_acquire) + 1 >= n) return false;
    m_repark_read.store(n - 1, std::memory_order_release);
    std::memcpy(&out, &(*m_reparks)[(n - 1) % kRevolutionRing], sizeof(repark_t));
    return true;
}

// Refers into the ring itself, so the contents go on changing while the repack thread runs.
repark_t const& LaserRich::fillingRevolution() const {
    return (*m_reparks)[m_repark_write.load(std::memory_order_acquire) % kRevolutionRing];
}

void LaserRich::ReadLaserData() {
    // Every 10 ms: debug level, so that it does not flood the log.
    Log(common::debug, "---------------------Rich laser GetData--------------------------");
    if (!get_repackedpack(*m_converted)) return;
    repark_t const& rev = *m_converted;
    int const n = (rev.count == 3600 || rev.count == 1440) ? rev.count : 3600;
    algo::LaserScan points;
    std::vector<double> intensities;
    points.reserve(static_cast<std::size_t>(n));
    intensities.reserve(static_cast<std::size_t>(n));
    auto const& pose = m_params.laserPose;
    double const ca = std::cos(pose.theta);
    double const sa = std::sin(pose.theta);
    for (int i = 0; i < n; ++i) {
        laser::rich::repark_point_t const& p = rev.points[i];
        double const d = p.depth / 1000.0;
        // A depth of 0 falls out here as well. Point and intensity are skipped together, which
        // keeps both lists matched by index.
        if (d < 0.05 || d > m_params.max_range) continue;
        // Maps 0..35999 to -180°..179.99° in radians, so azimuth 18000 lies on the lidar's x axis
        // and 27000 at +90°.
        float const theta = static_cast<float>((p.azimuth / 100.0 - 180.0) * 3.1415926535 / 180.0);
        double const xl = d * std::cos(theta);
        double const yl = d * std::sin(theta);
        // Rotates by the mounting angle, then shifts by the mounting position: with the lidar at
        // (1, 0) turned by 90°, its point (2, 0) becomes (1, 2).
        points.push_back(algo::point<double>(pose.x + xl * ca - yl * sa, pose.y + xl * sa + yl * ca));
        intensities.push_back(static_cast<double>(p.intensity));
    }
    if (points.empty()) logError("Rich laser Empty Data");
    ReportLaserData(points, intensities);
}

// Can be called again, or before any socket was opened, as each step checks what exists. A ping
// under way is not waited for.
void LaserRich::CloseLaser() {
    // Set before the context is stopped, so that the receive thread finds it when run() returns
    // and leaves its loop.
    m_stop.store(true);
    if (m_net) m_net->io.stop();
    // The socket is closed only after this join, because until then the receive thread may be
    // using it. The id comparison keeps a thread from joining itself.
    if (m_recv_thread.joinable() && m_recv_thread.get_id() != std::this_thread::get_id()) m_recv_thread.join();
    if (m_net && m_net->socket) {
        boost::system::error_code ec;
        m_net->socket->close(ec);
    }
    if (m_repack_thread.joinable() && m_repack_thread.get_id() != std::this_thread::get_id()) m_repack_thread.join();
    m_net.reset();
    m_boundPort.store(0);
    if (m_stage == Stage::Running) m_stage = Stage::Idle;
}
