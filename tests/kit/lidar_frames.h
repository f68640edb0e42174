#pragma once
// Frame builders of the lidar simulators, written from the lidars' frame descriptions with plain byte
// writes (no code of the drivers): the system's own UDP lidar protocol, LSN301 and LR1BS5 datagrams.
// Tests pin them with golden bytes, so a driver and its simulator cannot drift together.

#include <array>
#include <climits>
#include <cstddef>
#include <string>
#include <cstdint>
#include <vector>

#include "kit/loopback_peers.h"

namespace testkit {

// CRC-16/MODBUS computed bit by bit (no table).
std::uint16_t crc16ModbusBitwise(std::uint8_t const* data, std::size_t size);

// --- The system's own lidar protocol ---
struct OwnLidarParams {
    float time_increment = 0.0f;
    float angle_min = 0.0f;
    float angle_max = 0.0f;
    float angle_increment = 0.01f;
    float range_min = 0.0f;
    float range_max = 100.0f;
};

// One datagram: head (0xAC 0xED 0x22 type), the 28-byte header with uPkgHeadSize 28 and
// uPkgSize = payload size, the payload, the CRC of the payload high byte first.
Bytes ownLidarDatagram(std::uint64_t timestamp, std::uint32_t dataSize, std::uint32_t totalPkgNum,
                       std::uint32_t curPkgIndex, Bytes const& payload, std::uint8_t type = 9);
// The parameter packet and the data packets (300 ranges each, the rest in the last) of one scan.
std::vector<Bytes> ownLidarScan(std::uint64_t timestamp, OwnLidarParams const& params,
                                std::vector<float> const& ranges);
// Big-endian floats.
Bytes bigEndianFloats(std::vector<float> const& values);

// --- LSN301: 1206 bytes, twelve blocks of FF EE, azimuth (0.01°), 2 x 16 records (range 2 mm, intensity)
struct Lsn301Block {
    std::uint16_t azimuth = 0;      // 0.01°
    std::uint16_t firstRange = 0;   // units of 2 mm, record 0 of the first group
    std::uint16_t secondRange = 0;  // record 0 of the second group
};
Bytes lsn301Packet(std::array<Lsn301Block, 12> const& blocks);

// --- LR1BS5: 40 bytes of head, then 8-byte records (angle 0.01°, range mm, intensity, spare)
struct Lr1bs5Record {
    std::uint16_t angle = 0;
    std::uint16_t range = 0;
    std::uint16_t intensity = 0;
};
Bytes lr1bs5Datagram(std::vector<Lr1bs5Record> const& records);

}  // namespace testkit

namespace testkit {

// --- SICK CoLa-A (telegrams framed by 0x02 ... 0x03) ---
Bytes sickFrame(std::string const& text);
// "sRA LMPscancfg <freq> 1 <resolution> <start> <stop>", values in 1/10000 degree, hexadecimal.
std::string sickScanConfig(std::uint32_t resolution, std::int32_t start, std::int32_t stop);
// An "sSN LMDscandata" telegram with one DIST1 and (when rssi is not empty) one RSSI1 channel, the
// fields at the positions of the CoLa-A scan telegram; `outputs` is the first output-status byte and
// `deviceStatus` the second device-status byte.
std::string sickScanTelegram(std::vector<std::uint32_t> const& dist, std::vector<std::uint32_t> const& rssi,
                             unsigned outputs = 0, unsigned deviceStatus = 0, std::size_t declaredCount = static_cast<std::size_t>(-1));

// --- R2000 type-B packet: magic, packet_size, header_size (60), scan and packet number, points of the
// scan, first angle and increment (1/10000 degree), then distance (4 bytes, mm) and amplitude (2).
struct R2000Point {
    std::uint32_t distance = 0;
    std::uint16_t amplitude = 0;
};
Bytes r2000Packet(std::uint16_t scan, std::uint16_t packet, std::uint16_t pointsInScan, std::int32_t firstAngle,
                  std::int32_t increment, std::vector<R2000Point> const& points);

// --- Ust05la SCIP 2.0 ---
// Three characters of six bits each, '0'-based, most significant first.
std::string scipEncode3(unsigned value);
char scipCheck(std::string const& data);
// A complete "GE" reply to `command` carrying one record (distance, intensity) per step.
std::string scipGeReply(std::string const& command, std::vector<unsigned> const& dist,
                        std::vector<unsigned> const& intens);

}  // namespace testkit
