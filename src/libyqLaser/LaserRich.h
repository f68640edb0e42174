#pragma once
// LaserRich: the Rich rotating lidar over UDP ("Rich"). The lidar streams 1206-byte packets of twelve
// blocks (flag FF EE, azimuth in 0.01°, sixteen 6-byte points), a sensor timestamp and the mark 37 40.
// A receive thread (the driver's own Boost.Asio loop) stores each packet in a ring of 256; a repack
// thread reads the ring in overlapping pairs, finds revolution starts from the azimuths and joins the
// points into revolutions of 3600 or 1440 points (ring of 32). ReadLaserData() on the worker converts the
// newest complete revolution into points in the robot frame and reports it.
//
// Start-up (exception code 20): InitLaser() returns at once. The status check then pings the lidar's
// configured address every 500 ms while it does not answer (level 1), switches its power off and on
// through "gpioset" (chip 1, line 17) every 30 s of failed pings, and once a ping answers (level 0)
// waits 5 s before it binds the socket and starts both threads. A ping (up to 2 s) runs on a thread
// of its own; the status check that follows its end takes the answer, so the worker never waits on it. Every wait is a
// deadline on the base's injected clock, so a worker that stops while the lidar is absent stops at the next tick.
// Programs run through a CommandRunner, without a shell. Once running nothing more is checked: a lidar that falls
// silent later is not detected.
//
// Revolutions are handed out only once stable: after a start, and after any incomplete revolution,
// two complete revolutions are dropped; the first published one is never handed out.
//
// Threading: InitLaser, ReadLaserData, CheckLaserStatus and the destructor on the worker thread; the
// receive thread is the sole writer of the raw ring and m_udp_write, the repack thread the sole writer
// of m_udp_read, the revolution ring, m_repark_write and the stability count. No lock guards them: the
// counters are atomics written with release and read with acquire ordering, and an entry is complete
// before its counter moves.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "libyqLaser/AbstractLaser.h"
#include "libyqLaser/CommandRunner.h"

namespace laser::rich {

constexpr int kPacketSize = 1206;
constexpr int kBlocks = 12;
constexpr int kPointsPerBlock = 16;
constexpr int kSlotPoints = 3600;
constexpr int kRawRing = 256;
constexpr int kRevolutionRing = 32;

struct udp_pack_t {
    std::uint8_t bytes[kPacketSize];
};

#pragma pack(push, 1)
struct repark_point_t {
    std::uint32_t time;
    std::uint16_t azimuth;  // 0.01°
    std::uint16_t depth;    // mm
    std::uint8_t intensity;
};
struct repark_t {
    std::uint32_t time;
    std::uint16_t count;
    repark_point_t points[kSlotPoints];
};
#pragma pack(pop)
static_assert(sizeof(repark_point_t) == 9, "points follow each other at 9-byte intervals");

// Block i of a packet is usable (flag FF EE, azimuth at most 35999) and advances 0.01°..90° from the
// nearest usable block before it (or has none before it).
bool is_valid_depth_block(udp_pack_t const& packet, int block);
// The azimuth of the next valid block after `block` (in the first packet of the pair, then in the
// second); the block's own azimuth when there is none.
unsigned next_valid_azimuth(udp_pack_t const* pair, int block);

// True when the target (trimmed) is not empty and holds only letters, digits, '-', '.', ':' and '_'.
bool isSafePingTarget(std::string const& target);
// Pings the target once ("-c 1 -W 2") through the runner. The out-values are set to −1 first; a refused
// target runs nothing and returns false. True exactly when ping exited with status 0.
bool pingSystem(std::string const& target, int* rawStatus, int* exitCode, int* signal,
                CommandRunner const& runner = systemCommandRunner());

}  // namespace laser::rich

class LaserRich : public AbstractLaser {
public:
    static constexpr int kExceptionCode = 20;
    static constexpr int kLocalPort = 2368;
    static constexpr std::int64_t kPowerCycleMs = 30000;
    static constexpr std::int64_t kPowerOffMs = 200;
    static constexpr std::int64_t kPingRetryMs = 500;
    static constexpr std::int64_t kSettleMs = 5000;

    enum class Stage { Idle, WaitingPing, PowerOff, Settling, Running, Failed };

    // `localPort`: the UDP port the lidar streams to (0: one of the system's choice, for tests).
    explicit LaserRich(int localPort = kLocalPort, laser::CommandRunner runner = laser::systemCommandRunner());
    ~LaserRich() override;

    void ReadLaserData() override;
    void CheckLaserStatus() override;
    void InitLaser() override;
    void CloseLaser() override;

    // Copies the newest complete revolution newer than the last one handed out; false when none.
    bool get_repackedpack(laser::rich::repark_t& out);
    // Appends a pair of packets (the second only gives azimuths and its timestamp) to the revolution
    // being filled, without a start / with the start at block `start` (12: the next packet).
    void fill_nostart(laser::rich::udp_pack_t const* pair);
    void fill_havestart(laser::rich::udp_pack_t const* pair, unsigned start);
    // One step of the repack thread on a pair: the mark, the valid-block count and the start search.
    void repackPair(laser::rich::udp_pack_t const* pair);

    // For tests.
    Stage stage() const { return m_stage; }
    int localPortSetting() const { return m_localPortSetting; }
    // A ping has been started and has not ended yet (worker thread).
    bool pingInFlight() const;
    int localPort() const { return m_boundPort.load(); }
    std::uint32_t packetsReceived() const { return m_udp_write.load(std::memory_order_acquire); }
    std::uint32_t packetsRepacked() const { return m_udp_read.load(std::memory_order_acquire); }
    std::uint32_t revolutionsWritten() const { return m_repark_write.load(std::memory_order_acquire); }
    int stableCount() const { return m_stable_scan_count.load(std::memory_order_acquire); }
    laser::rich::repark_t const& fillingRevolution() const;

private:
    struct Net;
    struct PingJob;
    void startPing(std::int64_t now);
    void takePingAnswer(std::int64_t now);
    void openSocket();
    void startRead();
    void onRead(bool ok, std::size_t bytes);
    void receive_thread();
    void udprepack_thread();
    void appendBlocks(laser::rich::udp_pack_t const* pair, int from, int to);
    void closeRevolution();
    void reportLevel(int level);
    void logError(std::string const& text) const { Log(common::error, text); }

    int m_localPortSetting;
    laser::CommandRunner m_runner;
    std::string m_local_port;
    std::string m_remote_ip;
    std::string m_remote_port;

    // Start-up steps (worker thread).
    Stage m_stage = Stage::Idle;
    std::int64_t m_cycleStart = 0;  // start of the current 30 s of failed pings
    std::int64_t m_nextStepAt = 0;
    std::shared_ptr<PingJob> m_ping;  // the ping started and not yet taken; shared with its thread

    std::atomic<std::uint32_t> m_udp_write{0};
    std::atomic<std::uint32_t> m_udp_read{0};
    std::atomic<std::uint32_t> m_repark_write{0};
    std::atomic<std::uint32_t> m_repark_read{0};
    std::atomic<int> m_stable_scan_count{0};
    std::unique_ptr<std::array<laser::rich::udp_pack_t, laser::rich::kRawRing>> m_udp_packs;
    std::unique_ptr<std::array<laser::rich::repark_t, laser::rich::kRevolutionRing>> m_reparks;
    std::unique_ptr<laser::rich::repark_t> m_converted;  // ReadLaserData's copy

    std::unique_ptr<Net> m_net;  // socket, I/O context, endpoints, receive buffer
    std::atomic<int> m_boundPort{0};
    std::atomic<bool> m_stop{false};
    std::thread m_recv_thread;
    std::thread m_repack_thread;
};
