// FileRequestUdpServer: the chunk datagrams of file transfers and the request readers.
#include "yqDriver/FileRequestUdpServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "yqDriver/SendLocData.h"

namespace driver {

FileRequestUdpServer::FileRequestUdpServer(DatagramSink sink, LogSink log)
    : sink_(std::move(sink)), log_(std::move(log)) {}

void FileRequestUdpServer::Log(std::string const& text) const {
    if (log_) log_(common::info, text);
}

void FileRequestUdpServer::setDestination(std::string const& ip, std::string const& port) {
    destIp = ip;
    destPort = port;
}

// The header starts after the 4 head bytes and is 28 bytes long, so 32 bytes must be present. A
// shorter request gives a value-initialised header instead of a read past the end.
common::PackageHeader FileRequestUdpServer::PkgHeader_exchange(QByteArray const& request) {
    if (request.size() < 32) return {};
    return common::PkgHeader_exchange(reinterpret_cast<unsigned char const*>(request.constData()) + 4);
}

QByteArray FileRequestUdpServer::PkgHeader_exchange2(common::PackageHeader const& header) {
    QByteArray out(static_cast<int>(common::kPackageHeaderSize), '\0');
    common::PkgHeader_write(header, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// The length is read as a signed number, so 0xFFFFFFFF becomes -1 and selects the whole field,
// while 5 selects its first five bytes. Zero bytes inside the field are kept, because the string
// is built with an explicit length.
std::string FileRequestUdpServer::map_name_exchange(QByteArray const& request, common::PackageHeader const& header) {
    if (request.size() < 62) return std::string();
    std::string const field(request.constData() + 32, 30);
    auto const length = static_cast<std::int32_t>(header.uPkgSize);
    if (length < 0) return field;
    if (length >= 30) return std::string();
    return field.substr(0, static_cast<std::size_t>(length));
}

int FileRequestUdpServer::destinationPort() const {
    // The port's leading digits; 0 when there are none.
    int port = 0;
    for (char c : destPort) {
        // The limit is tested before the next digit is added, so the value never passes 655359 and
        // cannot overflow an int. "8080x" gives 8080; a result above 65535 is possible and is
        // handed on as it is.
        if (c < '0' || c > '9' || port > 65535) break;
        port = port * 10 + (c - '0');
    }
    return port;
}

// Common path of the three packet senders, which differ only in the fourth head byte. The order of
// the appends is the wire layout, and `data` must already be the full 1200-byte field, since
// nothing here pads it.
void FileRequestUdpServer::send(char type, common::PackageHeader const& header, QByteArray const& data) {
    QByteArray datagram;
    datagram.reserve(kChunkDatagramBytes);
    datagram.append(static_cast<char>(0xAC)).append(static_cast<char>(0xED)).append(static_cast<char>(0x22));
    datagram.append(type);
    datagram.append(PkgHeader_exchange2(header));
    datagram.append(data);
    // Must run after head, header and data are in place and before the check byte is added. XOR
    // over the finished datagram, check byte included, therefore gives 0.
    char check = 0;
    for (char c : datagram) check = static_cast<char>(check ^ c);
    datagram.append(check);
    Log("uTimestamp: " + std::to_string(header.uTimestamp) + "   uPkgHeadSize: " + std::to_string(header.uPkgHeadSize) +
        "   uDataSize: " + std::to_string(header.uDataSize) + "   uPkgSize: " + std::to_string(header.uPkgSize) +
        "   uTotalPkgNum: " + std::to_string(header.uTotalPkgNum) +
        "   uCurPkgIndex: " + std::to_string(header.uCurPkgIndex));
    if (!sink_) {
        Log("WARNING: sendto failed");
        return;
    }
    sink_(datagram, destIp, destinationPort());
    Log("sendPacket to: " + destIp + ":" + destPort);
}

void FileRequestUdpServer::sendPacket(common::PackageHeader const& header, QByteArray const& data) {
    send(0x0F, header, data);
}

void FileRequestUdpServer::sendMaplistPacket(common::PackageHeader const& header, QByteArray const& data) {
    send(0x15, header, data);
}

void FileRequestUdpServer::sendHeatmapPacket(common::PackageHeader const& header, QByteArray const& data) {
    send(0x1A, header, data);
}

// The size is measured before anything is sent, because each chunk's header carries the file size
// and the chunk count. The destination must have been set beforehand; this method does not set it.
bool FileRequestUdpServer::sendFile(std::string const& path, std::uint64_t timestamp, Kind kind) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        Log("open file failed:" + path);
        return false;
    }
    // Stays -1 when the seek fails, which is also what ftell returns on failure, so one test below
    // catches both.
    std::int64_t size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = static_cast<std::int64_t>(std::ftell(file));
    if (size < 0 || size >= kMaxFileBytes || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        Log("open file failed:" + path + " (size " + std::to_string(size) + " bytes does not fit a transfer)");
        return false;
    }
    // Rounds up: 2500 bytes give (2500 + 1199) / 1200 = 3 chunks, 1200 give 1, and 0 give 0, so
    // the loop is skipped for an empty file.
    auto const total = static_cast<std::uint32_t>((size + kChunkBytes - 1) / kChunkBytes);
    QByteArray buffer(kChunkBytes, '\0');
    for (std::uint32_t k = 1; k <= total; ++k) {
        // The multiplication is done in 64 bits. For 2500 bytes, chunk 3 starts at 2400 and holds
        // the remaining 100. The data field still goes out at full length, so a receiver has to
        // cut it by uPkgSize.
        std::int64_t const offset = static_cast<std::int64_t>(k - 1) * kChunkBytes;
        auto const count = static_cast<std::uint32_t>(std::min<std::int64_t>(kChunkBytes, size - offset));
        // A short read keeps the stated length: the buffer's older bytes stand in.
        std::size_t const got = std::fread(buffer.data(), 1, count, file);
        (void)got;
        common::PackageHeader header;
        header.uTimestamp = timestamp;
        header.uPkgHeadSize = 28;
        header.uDataSize = static_cast<std::uint32_t>(size);
        header.uPkgSize = count;
        header.uTotalPkgNum = total;
        header.uCurPkgIndex = k;
        switch (kind) {
            case Kind::MapArchive:
                sendPacket(header, buffer);
                break;
            case Kind::MapList:
                sendMaplistPacket(header, buffer);
                break;
            case Kind::HeatMap:
                sendHeatmapPacket(header, buffer);
                break;
        }
        // Paces the datagrams and blocks the caller meanwhile: 1000 chunks take at least a second.
        // Map lists go out without a pause.
        if (kind != Kind::MapList) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fclose(file);
    return true;
}

bool FileRequestUdpServer::sendMapList(std::string const& path, std::uint64_t timestamp, std::string const& ip,
                                       std::string const& port) {
    setDestination(ip, port);
    return sendFile(path, timestamp, Kind::MapList);
}

// Sends through the `sink` argument, not through sink_, but still overwrites the stored
// destination. A null scan does that too and then sends nothing.
void FileRequestUdpServer::sendLaserScan(DatagramSink const& sink, std::shared_ptr<algo::LaserItem> const& scan,
                                         std::string const& ip, std::string const& port) {
    setDestination(ip, port);
    Log("prepare to send scan ......");
    if (!scan) return;
    auto const n = static_cast<std::uint32_t>(scan->scan.size());
    common::PackageHeader header;
    header.uTimestamp = scan->timestamp;
    header.uPkgHeadSize = 28;
    // Each point is two 4-byte floats, hence 8 bytes. The 24 below is the size of the six
    // description floats.
    header.uDataSize = 8 * n;
    header.uPkgSize = 24;
    // Counts data messages only, 300 floats in each: 200 points are 400 floats, and (400 + 299) /
    // 300 = 2. An empty scan gives 0, so only the description is sent.
    header.uTotalPkgNum = (2 * n + 299) / 300;
    header.uCurPkgIndex = 0;
    // Holds the header by reference, so each call logs the fields as they stand at that moment,
    // including the changes made in the loop below.
    auto headLine = [&header](std::string const& label) {
        return label + std::to_string(header.uTimestamp) + ", pkgHeadSize=" + std::to_string(header.uPkgHeadSize) +
               ", dataSize=" + std::to_string(header.uDataSize) + ", pkgSize=" + std::to_string(header.uPkgSize) +
               ", totalPkgNum=" + std::to_string(header.uTotalPkgNum) +
               ", curPkgIndex=" + std::to_string(header.uCurPkgIndex);
    };
    Log(headLine("firstpkgHead: timestamp="));
    Log("scan info: location=" + std::to_string(scan->location) + ", total_points=" + std::to_string(n));
    int const destination = destinationPort();
    auto write = [&](QByteArray const& message) {
        if (sink) sink(message, destIp, destination);
    };
    write(SendLocData().setScan(header, {0.04f, -135.0f, 135.0f, 0.25f, 0.01f, 40.0f}));

    std::vector<float> values;
    values.reserve(2 * static_cast<std::size_t>(n));
    for (auto const& p : scan->scan) {
        values.push_back(static_cast<float>(p.x));
        values.push_back(static_cast<float>(p.y));
    }
    Log("scan data size: " + std::to_string(values.size()) + " floats");
    std::uint32_t const total = header.uTotalPkgNum;
    for (std::uint32_t k = 1; k <= total; ++k) {
        // For 200 points the slices are floats 0 to 299 and 300 to 399. The step is even, so x and
        // y of a point stay together.
        std::size_t const begin = 300 * static_cast<std::size_t>(k - 1);
        std::size_t const end = std::min(values.size(), begin + 300);
        std::vector<float> const slice(values.begin() + static_cast<std::ptrdiff_t>(begin),
                                       values.begin() + static_cast<std::ptrdiff_t>(end));
        header.uPkgSize = static_cast<std::uint32_t>(4 * slice.size());
        header.uCurPkgIndex = k;
        Log(headLine("pkgHead: timestamp="));
        // Four floats, that is two points, must be present before slice[3] may be read.
        if (k == 1 && slice.size() > 3) {
            Log("first point: x=" + std::to_string(slice[0]) + ", y=" + std::to_string(slice[1]));
            Log("second point: x=" + std::to_string(slice[2]) + ", y=" + std::to_string(slice[3]));
        }
        write(SendLocData().setScan(header, slice));
    }
    Log("Finished sending laser scan data, total packets: " + std::to_string(total + 1));
}

}  // namespace driver
