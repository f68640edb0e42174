#pragma once
// FileRequestUdpServer: cuts a file for the vehicle controller into numbered chunk datagrams and reads the
// header and map name of a controller's file request.
//
// Chunk datagram, always 1233 bytes: head (AC ED 22 and 0F map archive, 15 map list or 1A heat map), the
// 28-byte package header (uTimestamp, uPkgHeadSize 28, uDataSize = file size, uPkgSize = content bytes of
// this chunk, uTotalPkgNum = ceil(size / 1200), uCurPkgIndex from 1), a 1200-byte data field (the chunk,
// then whatever the reused read buffer holds beyond it: the previous chunk's tail, or zeros), and an XOR
// byte over every byte before it, the head included. An empty file sends nothing.
//
// Requests (get map 0x0F, get heat map 0x1A; 63 bytes: head, package header, 30-byte name field, XOR
// check over bytes 2..61): a request shorter than 63 bytes or with a wrong check gets no answer at all;
// otherwise the file goes out in chunks and a result message (AC ED 22 FF, code 4 archive or 6 heat map,
// flag 1 when every chunk was handed on) follows. Names must be plain map names. The archive is built
// anew by the one map archive writer on every request; the heat map is drawn once and drawn again only
// when one of its inputs is newer than it. Files are written to a temporary name and renamed.
//
// Lives for one request on the caller's stack: the link makes it, calls one entry point and drops it.
// Datagrams leave through the link's send function (which writes on the link's socket under its lock),
// to the destination that entry point sets. Not shared between threads.

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "yqCommon/PackageHeader.h"
#include "yqCommon/log_level.h"

namespace algo {
struct LaserItem;
}
namespace cv {
class Mat;
}

namespace driver {

// The whole file at path; throws std::runtime_error "Failed to open file: <path>" or (also for a
// folder) "Failed to read file: <path>".
std::vector<std::uint8_t> readFile(std::string const& path);

class FileRequestUdpServer {
public:
    // Writes one datagram to ip:port; empty when the link has no socket.
    using DatagramSink = std::function<void(QByteArray const& datagram, std::string const& ip, int port)>;
    using LogSink = std::function<void(common::LogLevel, std::string const&)>;

    static constexpr int kChunkBytes = 1200;
    static constexpr int kChunkDatagramBytes = 4 + 28 + kChunkBytes + 1;
    // Files of this size or more do not fit the header's size fields.
    static constexpr std::int64_t kMaxFileBytes = 0x7FFFFFFF;

    enum class Kind { MapArchive, MapList, HeatMap };

    FileRequestUdpServer(DatagramSink sink, LogSink log);

    // Sends one chunk datagram of the kind's head with `header` and `data` (the 1200-byte data field) to the
    // destination.
    void sendPacket(common::PackageHeader const& header, QByteArray const& data);
    void sendMaplistPacket(common::PackageHeader const& header, QByteArray const& data);
    void sendHeatmapPacket(common::PackageHeader const& header, QByteArray const& data);

    // Sends the file at `path` in chunks of `kind` stamped `timestamp` (1 ms apart for archives and heat
    // maps). Returns false ("open file failed:") when it cannot be opened or is 2 GiB or larger; true once
    // every chunk was handed on, also for an empty file (no chunk).
    bool sendFile(std::string const& path, std::uint64_t timestamp, Kind kind);

    // Sets the destination and sends the list file at `path` as map-list chunks; as sendFile.
    bool sendMapList(std::string const& path, std::uint64_t timestamp, std::string const& ip, std::string const& port);

    void setDestination(std::string const& ip, std::string const& port);
    // The map folder (ending with '/') the requests read and write.
    void setMapFolder(std::string folder) { map_folder_ = std::move(folder); }

    // Serves one get-map request: the archive of the named map, then result code 4.
    void handleRequest(QByteArray const& frame, std::string const& ip, std::string const& port);
    // Serves one get-heat-map request: the heat map of the named map, then result code 6.
    void handleGetHeatMapRequest(QByteArray const& frame, std::string const& ip, std::string const& port);
    // Builds "<name>.zip" of the map's files and sends it; true when an archive (built now or left from
    // before) was sent.
    bool sendZipFile(std::string const& mapName, std::uint64_t timestamp);
    // Sends "<name>.heatmap.png", drawing it first when it is missing or older than an input; true when sent.
    bool sendHeatMapFile(std::string const& mapName, std::uint64_t timestamp);
    // True when the heat map exists and is not older than any of its inputs.
    bool searchHeatMap(std::string const& mapName) const;
    // Draws "<name>.heatmap.png" from "<name>.yaml", "<name>.png", "vismap/<name>/top_points.json" and
    // "vismap/<name>/pose.log"; true when written. Any failure is logged and leaves no file.
    bool generateHeatMap(std::string const& mapName);
    // Draws the drive path of a pose log (a JSON object from each line's first '{') onto `image` as a blue
    // polyline; origin is (x, y, angle). False (logged) when the log cannot be opened, the image is empty
    // or a line is malformed.
    bool Draw_Trajectory(cv::Mat& image, std::string const& poseLogPath, float resolution, float originX,
                         float originY) const;
    // The map archive's members, relative to the map folder.
    static std::vector<std::string> archiveMembers(std::string const& mapName);

    // Streams one scan to ip:port through `sink` (the link's scan socket): a description message
    // (uCurPkgIndex 0, six fixed floats) and ceil(2n / 300) data messages of at most 300 floats (150
    // points; a point never straddles two), each a scan message with its CRC. The scan is not changed.
    void sendLaserScan(DatagramSink const& sink, std::shared_ptr<algo::LaserItem> const& scan, std::string const& ip,
                       std::string const& port);

    // The request's header (bytes 4 to 31); the caller checks the request holds them.
    static common::PackageHeader PkgHeader_exchange(QByteArray const& request);
    // The 28 wire bytes of a header.
    static QByteArray PkgHeader_exchange2(common::PackageHeader const& header);
    // The map name of a request (bytes 32 to 61, its length in uPkgSize): the first L bytes for L 0..29,
    // empty for L 30..2^31-1, all 30 bytes for larger L (negative as a signed 32-bit count). Requests
    // shorter than 62 bytes give an empty name.
    static std::string map_name_exchange(QByteArray const& request, common::PackageHeader const& header);

    // Byte-order helpers (nothing in the link uses them). hton32/hton64/htonf: the value's big-endian
    // bytes; ntohl_32/ntohl_64: the value with its bytes reversed; ntohf: the float whose bits are the
    // value's bytes reversed; __bswap_32(unsigned long): the 64-bit value reversed; __bswap_32(long): its
    // 8 big-endian bytes.
    static QByteArray hton32(unsigned value);
    static QByteArray hton64(unsigned long value);
    static unsigned ntohl_32(unsigned value);
    static unsigned long ntohl_64(unsigned long value);
    static QByteArray htonf(float value);
    static float ntohf(unsigned value);
    static unsigned long __bswap_32(unsigned long value);
    static QByteArray __bswap_32(long value);
    // Bytes from hex text read two characters at a time with base-16 std::stoi (so a last odd character
    // is a byte of its own); throws std::stoi's std::invalid_argument or std::out_of_range on a pair
    // that does not start with a hex digit.
    static std::vector<std::uint8_t> fromHex(std::string const& hex);

private:
    int destinationPort() const;
    void send(char type, common::PackageHeader const& header, QByteArray const& data);
    void Log(std::string const& text) const;
    void LogAt(common::LogLevel level, std::string const& text) const;
    // Checks a request and reads its name; false (no answer) when it is short or its check fails.
    bool readRequest(QByteArray const& frame, std::string const& ip, std::string const& port, char const* label,
                     common::PackageHeader& header, std::string& name);
    void sendResult(int code, bool ok);

    DatagramSink sink_;
    LogSink log_;
    std::string destIp;
    std::string destPort;
    std::string map_folder_;
};

}  // namespace driver
