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
// Lives for one request on the caller's stack: the link makes it, calls one entry point and drops it.
// Datagrams leave through the link's send function (which writes on the link's socket under its lock),
// to the destination that entry point sets. Not shared between threads.

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <string>

#include "yqCommon/PackageHeader.h"
#include "yqCommon/log_level.h"

namespace driver {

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

    // The request's header (bytes 4 to 31); the caller checks the request holds them.
    static common::PackageHeader PkgHeader_exchange(QByteArray const& request);
    // The 28 wire bytes of a header.
    static QByteArray PkgHeader_exchange2(common::PackageHeader const& header);
    // The map name of a request (bytes 32 to 61, its length in uPkgSize): the first L bytes for L 0..29,
    // empty for L 30..2^31-1, all 30 bytes for larger L (negative as a signed 32-bit count). Requests
    // shorter than 62 bytes give an empty name.
    static std::string map_name_exchange(QByteArray const& request, common::PackageHeader const& header);

private:
    void send(char type, common::PackageHeader const& header, QByteArray const& data);
    void Log(std::string const& text) const;

    DatagramSink sink_;
    LogSink log_;
    std::string destIp;
    std::string destPort;
};

}  // namespace driver
