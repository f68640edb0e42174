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

namespace testkit {

// --- Wj716: 898-byte scan frames (head 02 02 02 02, 's', kind 'S'/'R', device state bytes 24 and 25,
// scan counter at 46..49, part 1..4 at 50..51, 16-bit values from byte 85: 405 in parts 1 and 3, 406 in
// parts 2 and 4; check byte 897 = XOR of bytes 8..896), all big-endian.
Bytes wj716ScanFrame(std::uint32_t counter, std::uint16_t part, std::vector<std::uint16_t> const& values,
                     std::uint8_t kind = 'S', std::uint8_t state24 = 0, std::uint8_t state25 = 0);
// Parts 1..4 of one scan: distances (mm) and intensities of 811 beams.
std::vector<Bytes> wj716Scan(std::uint32_t counter, std::vector<std::uint16_t> const& distMm,
                             std::vector<std::uint16_t> const& intensity);
// The 128-byte version reply: FF AA, bytes 10..25 01 02 00 05 00.. 05 01 00 00, the firmware text at
// 28 (22 bytes) and the algorithm text at 50 (22 bytes), NUL-padded.
Bytes wj716VersionReply(std::string const& firmware, std::string const& algorithm);

// --- Wj716 mini: FF AA frames (length L = m − 4, class at 22, code at 23, fault code 26..27, drop
// counter 47..48, scan id 75..78, packet 81, content 82, count 83..84, values from 85, check byte at
// m − 3 = XOR of bytes 2..m − 5, tail EE EE).
struct WjMiniFrame {
    std::uint8_t cls = 2;
    std::uint8_t code = 1;
    std::uint16_t fault = 0;
    std::uint16_t drop = 0;
    std::uint32_t scanId = 0;
    std::uint8_t packet = 1;
    std::uint8_t content = 0;  // 0 distances (mm), 1 intensities
    std::vector<std::uint16_t> values;
};
Bytes wjMiniFrame(WjMiniFrame const& f);
// The four packets of one scan: distances of the first and second half in packets 1 and 2, the
// intensities of the same halves in 3 and 4.
std::vector<Bytes> wjMiniScan(std::uint32_t scanId, std::vector<std::uint16_t> const& distMm,
                              std::vector<std::uint16_t> const& intensity, std::uint16_t drop = 0);
// A 34-byte frame of class 6, code 1 (the version reply).
Bytes wjMiniVersionReply();
// A 34-byte command frame with class, code and first parameter byte (check byte computed).
Bytes wjCommandFrame(std::uint8_t model, std::uint8_t cls, std::uint8_t code, std::uint8_t param);

// --- DE4511: "Cloud", layer byte, start and end angle (degrees, big-endian), point count P, then P
// records of range (mm, little-endian) and two unused bytes.
Bytes de4511Packet(std::uint8_t layerByte, std::uint16_t startDeg, std::uint16_t endDeg,
                   std::vector<std::uint16_t> const& rangesMm);
// One revolution: for the layer bytes 1, 2, 4, 3, `sectors` packets each covering 120..240 degrees.
std::vector<Bytes> de4511Revolution(int sectors, int pointsPerSector, std::uint16_t rangeMm);

}  // namespace testkit

namespace testkit {

// --- LDS: data packet C7 FA, N (LE16), 4 spare bytes, start and end angle (LE32 millidegrees), 12 spare
// bytes, N distances (mm), N angle offsets (millidegrees), N intensity bytes, the checksum (LE16): the
// sum of the 16-bit words from offset 2 to 28 + 4N plus the intensity bytes, modulo 65536.
Bytes ldsPacket(std::uint32_t startMdeg, std::uint32_t endMdeg, std::vector<std::uint16_t> const& distMm,
                std::vector<std::uint16_t> const& offsetMdeg, std::vector<std::uint8_t> const& intensity);
// 128-byte warning message: "LMSG", the fault flag at 36 and the code at 40.
Bytes ldsWarning(std::uint8_t flag, std::uint8_t code);
// One revolution of an LDS model sweeping from `firstDeg` over 360° in `packets` packets of `points`
// points each, every range `rangeMm`, intensities 100.
std::vector<Bytes> ldsRevolution(int firstDeg, int packets, int points, std::uint16_t rangeMm);
// A heartbeat of `size` bytes (at least 112 after `lead` bytes): "LiDA" at `lead`, the version
// (major << 20 | minor, LE32) at lead + 52 and the address bytes at lead + 60.
Bytes ldsHeartbeat(std::uint32_t major, std::uint32_t minor, std::array<std::uint8_t, 4> ip, std::size_t lead = 0,
                   std::size_t size = 112);

}  // namespace testkit

namespace testkit {

// --- Rich: 1206-byte packets of 12 blocks (flag FF EE, azimuth LE16 in 0.01°, 16 points of LE16 depth
// in mm, an intensity byte and 3 unused bytes), the timestamp (LE32) at 1200 and the mark 37 40.
struct RichBlock {
    std::uint16_t flag = 0xEEFF;
    std::uint16_t azimuth = 0;
    std::uint16_t depth = 2000;  // every point of the block
    std::uint8_t intensity = 50;
};
Bytes richPacket(std::array<RichBlock, 12> const& blocks, std::uint32_t timestamp, bool mark = true);
// A packet whose 12 blocks start at `azimuth` and advance by `step` (modulo 36000).
Bytes richPacketFrom(unsigned azimuth, unsigned step, std::uint32_t timestamp, std::uint16_t depth = 2000);

}  // namespace testkit
