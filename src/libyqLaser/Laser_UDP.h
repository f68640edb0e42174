#pragma once
// LaserUDP: the driver of the system's own lidar protocol (protocol name "UDP"). One scan travels as
// a burst of datagrams stamped with one 64-bit scan time stamp: a parameter packet (index 0: six
// big-endian floats time_increment, angle_min, angle_max, angle_increment, range_min, range_max) and
// uTotalPkgNum data packets of at most 300 big-endian float ranges each, every datagram framed by the
// common PackageHeader and closed by a CRC-16/MODBUS of its payload.
//
// The driver binds one UDP socket (port given to the constructor, 8008 on a robot) on all interfaces
// and runs a receive thread that feeds every datagram through the pipeline (processDatagram): length,
// type and CRC checks, header decode, parameter or data packet, completion check; a completed scan is
// converted into lidar-frame points and kept in the reassembly store. On the worker's 10 ms tick
// ReadLaserData() reports the newest complete scan not reported yet (once), placed in the robot frame,
// and expires store entries older than 1 s; CheckLaserStatus() raises code 7 + |location| level 1 while
// no scan has been reported for more than 250 ms, level 0 otherwise.
//
// Store limits: at most kMaxScansInFlight time stamps and kMaxStoreBytes bytes of range buffers are
// held; beyond them the smallest (oldest) time stamps are dropped, so a stream of ever new time stamps
// cannot grow memory between two expiries.
//
// One receiving LaserUDP per process: InitLaser() of a second driver finds the process-wide flag set,
// logs that it skips and opens nothing (it then only reports its time-out). When the lidar's name is an
// IPv4 address only datagrams from that address are taken; without one every sender is taken.
//
// States: constructed (no socket) -> InitLaser() (socket bound, receive thread running, flag set; a
// failed socket or bind leaves it closed and a later InitLaser() tries again) -> CloseLaser() (thread
// ended, socket closed, store cleared, flag cleared) -> destroyed (calls CloseLaser()).
//
// Threading: the worker thread runs InitLaser, ReadLaserData, CheckLaserStatus; the receive thread runs
// the pipeline; CloseLaser/destructor run on the thread that deletes the driver. data_mutex_ guards the
// five store maps and the store's byte count; no bus call other than logging is made under it.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libyqLaser/AbstractLaser.h"
#include "libyqLaser/UdpPeerFilter.h"
#include "yqCommon/PackageHeader.h"

struct sockaddr_in;

class LaserUDP : public AbstractLaser {
public:
    struct Params_struct {
        float time_increment = 0;
        float angle_min = 0;
        float angle_max = 0;
        float angle_increment = 0;
        float range_min = 0;
        float range_max = 0;
    };

    static constexpr std::size_t kMaxScansInFlight = 64;
    static constexpr std::size_t kMaxStoreBytes = 8u << 20;

    // `port`: the UDP port to bind, decimal text ("0": a free port, for tests).
    explicit LaserUDP(std::string port = "8008");
    ~LaserUDP() override;

    void ReadLaserData() override;
    void CheckLaserStatus() override;
    void InitLaser() override;
    void CloseLaser() override;

    // The port the socket is bound to; 0 while no socket is bound.
    int boundPort() const { return m_boundPort.load(); }
    // The port text it was made with.
    std::string const& portSetting() const { return udp_port_; }

    // --- The datagram pipeline (receive thread; public for tests). ---
    // Runs every step for one datagram of n bytes; true when it ran to the completion check.
    bool processDatagram(char const* data, int n);
    bool validatePacketBasicInfo(int n, char const* data) const;
    bool validatePacketCRC16(int n, char const* data) const;
    common::PackageHeader parseAndStorePacketHeader(char const* data);
    bool validatePacketHeader(common::PackageHeader const& header) const;
    // `n` is the datagram length: a parameter payload shorter than 24 bytes is dropped.
    bool processParameterPacket(common::PackageHeader const& header, char const* data, int n);
    void processDataPacket(common::PackageHeader const& header, char const* data);
    void handleCompleteDataPackets(common::PackageHeader const& header);
    // Erases every store entry older than the expiry age on the wall clock of the sources.
    void cleanupExpiredDataContainers();
    // The completed scan of a time stamp as lidar-frame points; empty when it cannot be converted.
    algo::LaserScan processCompleteData(std::uint64_t timestamp);

    // For tests: sizes of the store.
    std::size_t pendingScans() const;
    std::size_t storedScans() const;
    bool hasScan(std::uint64_t timestamp) const;
    std::size_t storeBytes() const;

private:
    bool isSocketValidForReceiving() const;
    int receiveUdpPacket(char* buffer, sockaddr_in& sender, std::string& address, int& port);
    void receiveAndProcessData();
    // Drops the smallest time stamps until the store is within its limits. data_mutex_ held.
    void enforceStoreLimitsLocked();
    void eraseTimestampLocked(std::uint64_t timestamp);
    void eraseBufferLocked(std::uint64_t timestamp);
    // Creates the zero-filled buffer of a time stamp when absent and counts its bytes. data_mutex_ held.
    std::vector<float>& bufferLocked(std::uint64_t timestamp, std::uint32_t values);

    std::string const udp_port_;
    int const buffer_size_ = 1234;
    std::uint8_t const scan_type_ = 9;
    std::uint64_t const expire_time_ms_ = 1000;
    bool const enable_crc_check_ = true;

    int sockfd_ = -1;
    std::atomic<int> m_boundPort{0};
    std::thread receive_thread_;
    std::atomic<bool> running_{false};
    bool m_ownsProcessFlag = false;  // this driver set the process-wide flag (worker thread)
    laser::UdpPeerFilter m_peerFilter;  // receive thread after InitLaser

    mutable std::mutex data_mutex_;
    std::map<std::uint64_t, common::PackageHeader> pkg_headers_;  // guarded by data_mutex_
    std::map<std::uint64_t, Params_struct> data_params_;           // guarded by data_mutex_
    std::map<std::uint64_t, int> received_num_;                    // guarded by data_mutex_
    std::map<std::uint64_t, std::vector<float>> data_buffer_;      // guarded by data_mutex_
    std::map<std::uint64_t, algo::LaserScan> laser_scans_;         // guarded by data_mutex_
    std::size_t m_storeBytes = 0;                                  // guarded by data_mutex_

    std::uint64_t m_lastReported = 0;  // worker thread: time stamp of the last reported scan
};
