// FileRequestUdpServer: the get-map and get-heat-map requests and the map archive they send.
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "yqDriver/FileRequestUdpServer.h"
#include "yqDriver/RobotMapStore.h"
#include "yqDriver/SendLocData.h"
#include "yqMap/MapArchiveWriter.h"

namespace driver {
namespace {

constexpr int kRequestBytes = 63;

}  // namespace

void FileRequestUdpServer::LogAt(common::LogLevel level, std::string const& text) const {
    if (log_) log_(level, text);
}

std::vector<std::string> FileRequestUdpServer::archiveMembers(std::string const& n) {
    return mapfiles::mapArchiveMembers(n);
}

bool FileRequestUdpServer::readRequest(QByteArray const& frame, std::string const& ip, std::string const& port,
                                       char const* label, common::PackageHeader& header, std::string& name) {
    // A short request is answered like a failed check: never read past its end.
    if (frame.size() < kRequestBytes) {
        Log("CHECK FAILED (request of " + std::to_string(frame.size()) + " bytes, 63 needed)");
        return false;
    }
    unsigned char x = 0;
    for (int i = 2; i < kRequestBytes - 1; ++i) x ^= static_cast<unsigned char>(frame[i]);
    if (x != static_cast<unsigned char>(frame[kRequestBytes - 1])) {
        Log("CHECK FAILED");
        return false;
    }
    setDestination(ip, port);
    std::ostringstream hex;
    hex << std::hex;
    for (char c : frame) hex << static_cast<unsigned>(static_cast<unsigned char>(c)) << ' ';
    std::cout << hex.str() << '\n';
    header = PkgHeader_exchange(frame);
    std::cout << "uTimestamp: " << header.uTimestamp << "\nuPkgHeadSize: " << header.uPkgHeadSize
              << "\nuDataSize: " << header.uDataSize << "\nuPkgSize: " << header.uPkgSize
              << "\nuTotalPkgNum: " << header.uTotalPkgNum << "\nuCurPkgIndex: " << header.uCurPkgIndex << std::endl;
    name = map_name_exchange(frame, header);
    Log(std::string(label) + name);
    return true;
}

void FileRequestUdpServer::sendResult(int code, bool ok) {
    QByteArray const result = SendLocData().setResult(code, ok);
    if (sink_) sink_(result, destIp, destinationPort());
}

void FileRequestUdpServer::handleRequest(QByteArray const& frame, std::string const& ip, std::string const& port) {
    common::PackageHeader header;
    std::string name;
    if (!readRequest(frame, ip, port, "download map_name: ", header, name)) return;
    // A name that is not plain never reaches a file.
    bool const ok = mapNameOk(name) && sendZipFile(name, header.uTimestamp);
    Log((ok ? "Send finished: " : "File send failed: ") + name);
    sendResult(4, ok);
}

void FileRequestUdpServer::handleGetHeatMapRequest(QByteArray const& frame, std::string const& ip,
                                                   std::string const& port) {
    common::PackageHeader header;
    std::string name;
    if (!readRequest(frame, ip, port, "download heat map map_name: ", header, name)) return;
    bool const ok = mapNameOk(name) && sendHeatMapFile(name, header.uTimestamp);
    Log((ok ? "Send finished: " : "File send failed: ") + name);
    sendResult(6, ok);
}

bool FileRequestUdpServer::sendZipFile(std::string const& mapName, std::uint64_t timestamp) {
    std::string const archive = map_folder_ + mapName + ".zip";
    std::vector<std::string> members = archiveMembers(mapName);
    // The robot's global tag map alone is no map: a map none of whose own files exists gets no archive.
    bool ownFiles = false;
    for (std::size_t i = 0; i + 1 < members.size(); ++i) {
        struct stat st {};
        ownFiles = ownFiles || ::lstat((map_folder_ + members[i]).c_str(), &st) == 0;
    }
    if (!ownFiles) {
        Log("try Create" + archive + " ret code:1 (no file of the map exists)");
    } else {
        // Built anew: an archive updated in place would keep entries of files that have gone.
        mapfiles::ArchiveWriteResult const written =
            mapfiles::writeMapArchive(map_folder_.empty() ? "." : map_folder_, archive, members);
        Log("try Create" + archive + " ret code:" + std::to_string(written.ok ? 0 : 1) +
            (written.ok ? std::string() : " (" + written.error + ")"));
    }
    // Whether it can be sent is decided by opening it: an archive left from before still goes.
    return sendFile(archive, timestamp, Kind::MapArchive);
}

bool FileRequestUdpServer::sendHeatMapFile(std::string const& mapName, std::uint64_t timestamp) {
    std::string const path = map_folder_ + mapName + ".heatmap.png";
    if (searchHeatMap(mapName)) {
        Log("heat map exist");
    } else {
        Log("heat map not exist");
        if (!generateHeatMap(mapName)) {
            LogAt(common::error, "HeatMap not found or generate failed " + path);
            return false;
        }
    }
    return sendFile(path, timestamp, Kind::HeatMap);
}

bool FileRequestUdpServer::searchHeatMap(std::string const& mapName) const {
    struct stat heat {};
    if (::stat((map_folder_ + mapName + ".heatmap.png").c_str(), &heat) != 0 || !S_ISREG(heat.st_mode)) return false;
    std::string const vis = map_folder_ + "vismap/" + mapName + "/";
    for (std::string const& input : {map_folder_ + mapName + ".yaml", map_folder_ + mapName + ".png",
                                     vis + "top_points.json", vis + "pose.log"}) {
        struct stat st {};
        if (::stat(input.c_str(), &st) != 0) continue;
        // A heat map older than one of its inputs shows an old map: it is drawn again.
        if (st.st_mtim.tv_sec > heat.st_mtim.tv_sec ||
            (st.st_mtim.tv_sec == heat.st_mtim.tv_sec && st.st_mtim.tv_nsec > heat.st_mtim.tv_nsec))
            return false;
    }
    return true;
}

}  // namespace driver
