// DeviceMaster: map uploads of the controller (map archive, map file, map pose) and what is done with a
// completed one. Archives are unpacked only through the checked unpacking of the map store's archive
// module, into an empty staging folder, and moved into place file by file.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <exception>
#include <set>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "algo/foundation/cv_utils.h"
#include "yqDriver/DeviceMaster.h"
#include "yqDriver/MapUploadQuota.h"
#include "yqDriver/MapUploadReceiver.h"
#include "yqMap/AtomicFile.h"
#include "yqMap/SafeArchive.h"

namespace driver {
namespace {

bool moveOnto(std::string const& from, std::string const& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

// Moves every file below staging + relative onto target + relative, making folders as needed.
bool moveTree(std::string const& staging, std::string const& target, std::string const& relative, std::string& error) {
    QDir const dir(QString::fromStdString(staging + relative));
    for (QFileInfo const& info : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        std::string const name = relative + info.fileName().toStdString();
        if (info.isDir() && !info.isSymLink()) {
            if (!QDir().mkpath(QString::fromStdString(target + name))) {
                error = "cannot make " + target + name;
                return false;
            }
            if (!moveTree(staging, target, name + "/", error)) return false;
            continue;
        }
        if (!moveOnto(staging + name, target + name)) {
            error = "cannot move " + name + " into " + target;
            return false;
        }
    }
    return true;
}

}  // namespace

MapUploadReceiver& DeviceMaster::uploads() {
    if (!uploads_)
        uploads_ = std::make_unique<MapUploadReceiver>(
            [this](common::LogLevel level, std::string const& text) { Log(level, text); });
    return *uploads_;
}

void DeviceMaster::parseMapZipFile(QByteArray const& frame) { takeUpload(frame); }
void DeviceMaster::parseMapFile(QByteArray const& frame) { takeUpload(frame); }
void DeviceMaster::parseMapPose(QByteArray const& frame) { takeUpload(frame); }

void DeviceMaster::takeUpload(QByteArray const& frame) {
    std::optional<MapUploadReceiver::Completed> const done = uploads().take(frame);
    if (!done) return;
    if (sources_.dataRoot.empty()) {
        Log(common::error, "upload complete but the robot has no data root: dropped");
        return;
    }
    std::string const bralon = sources_.dataRoot + "/";
    if (done->type == 0x11) {
        std::string const path = bralon + "map_pose.txt";
        if (QDir().mkpath(QString::fromStdString(bralon)) && mapfiles::writeFileAtomic(path, done->data.toStdString())) {
            Log(common::info, "Download and zip complete: " + path);
        } else {
            Log(common::error, "cannot write the map pose file " + path);
        }
        return;
    }
    installMapArchive(done->data, done->type == 0x13);
}

bool DeviceMaster::installMapArchive(QByteArray const& archive, bool mapFile) {
    std::string stored;
    bool const ok = storeMapArchive(archive, mapFile, stored);
    // A stored archive takes disk space whether or not it installed: each counts against the quota.
    if (!stored.empty()) {
        getDefaultMapName();
        MapUploadQuota::Limits limits;
        limits.maxMaps = sources_.uploadKeepMaps;
        limits.maxBytes = sources_.uploadKeepBytes;
        MapUploadQuota(mapFolder(), sources_.dataRoot + "/dariz/data/", limits,
                       [this](common::LogLevel level, std::string const& text) { Log(level, text); })
            .noteUpload(stored, currentMap().first);
    }
    return ok;
}

bool DeviceMaster::storeMapArchive(QByteArray const& archive, bool mapFile, std::string& storedName) {
    std::string const folder = mapFolder();
    if (folder.empty() || !QDir().mkpath(QString::fromStdString(folder))) {
        Log(common::error, "map upload failed: no map folder");
        return false;
    }
    std::string const temp = folder + "temp_received.zip";
    if (!mapfiles::writeFileAtomic(temp, archive.toStdString())) {
        Log(common::error, "map upload failed: cannot write " + temp);
        return false;
    }
    Log(common::info, "Download complete, temp file: " + temp);

    // The name: the first entry's stored name up to its last full stop, read without a tool or shell.
    std::string first;
    std::string error;
    std::string name;
    if (mapfiles::firstEntryName(temp, mapfiles::ArchiveKind::Zip, first, error)) {
        std::size_t const dot = first.rfind('.');
        name = dot == std::string::npos ? first : first.substr(0, dot);
    } else {
        Log(common::error, "map upload: cannot list " + temp + ": " + error);
    }
    if (!name.empty() && !mapNameOk(name)) {
        Log(common::error, "map upload failed: archive name \"" + name + "\" is not a plain map name");
        std::remove(temp.c_str());
        return false;
    }
    std::string const stored = folder + (name.empty() ? "laser_map" : name) + ".zip";
    if (!moveOnto(temp, stored)) {
        Log(common::error, "map upload failed: cannot move " + temp + " onto " + stored);
        std::remove(temp.c_str());
        return false;
    }
    Log(common::info, std::string(name.empty() ? "Using default zip filename: " : "Renamed zip file to: ") + stored);
    storedName = name.empty() ? "laser_map" : name;
    if (name.empty()) {
        Log(common::error, "map upload: the archive names no map; stored, not unpacked");
        return false;
    }

    bool ok = unpackMapArchive(stored, name, folder);
    if (mapFile) {
        std::string const data = sources_.dataRoot + "/dariz/data/";
        if (unpackMapArchive(stored, name, data)) {
            Log(common::info, "Unzip complete to: " + data);
        } else {
            ok = false;
        }
        ok = convertMapImage(name, folder, data) && ok;
    }
    Log(ok ? common::info : common::error, std::string("map upload of ") + name + (ok ? " installed" : " failed"));
    return ok;
}

bool DeviceMaster::unpackMapArchive(std::string const& archive, std::string const& name, std::string const& target) {
    if (!QDir().mkpath(QString::fromStdString(target))) {
        Log(common::error, "map upload failed: cannot make " + target);
        return false;
    }
    // The map's own files; the robot's global tag map may ride along in an archive the robot sent, but
    // another map's tags are never replaced by an upload.
    std::vector<std::string> const own = uploadedMapFiles(name);
    std::set<std::string> allowed(own.begin(), own.end());
    allowed.insert("global_qr_map.json");
    std::string const staging = target + ".upload_staging";
    mapfiles::UnpackLimits limits;
    limits.max_file_bytes = MapUploadReceiver::kMaxTransferBytes;
    limits.max_total_bytes = 2LL * MapUploadReceiver::kMaxTransferBytes;
    mapfiles::UnpackResult const r = mapfiles::unpackArchive(archive, mapfiles::ArchiveKind::Zip, staging, allowed,
                                                             {"vismap/" + name}, false, limits);
    if (!r.ok) {
        Log(common::error, "map upload failed: " + archive + " refused: " + r.error);
        return false;
    }
    std::string const tagMap = staging + "/global_qr_map.json";
    if (QFileInfo::exists(QString::fromStdString(tagMap))) {
        Log(common::info, "map upload: the archive's global_qr_map.json is not installed; the robot keeps its own");
        std::remove(tagMap.c_str());
    }
    std::string error;
    bool const moved = moveTree(staging + "/", target, std::string(), error);
    QDir(QString::fromStdString(staging)).removeRecursively();
    if (!moved) Log(common::error, "map upload failed: " + error);
    return moved;
}

bool DeviceMaster::convertMapImage(std::string const& name, std::string const& folder, std::string const& data) {
    std::string const png = folder + name + ".png";
    std::string const first = folder + name + ".pgm";
    std::string const second = data + name + ".pgm";
    auto fallback = [&] {
        if (moveOnto(png, first)) Log(common::info, "Fallback: renamed PNG file to PGM extension: " + first);
        return false;
    };
    // The map's memory budget from the image header, before anything is decoded: a map the robot
    // could not keep is not converted. Its bytes take the PGM name as any image that does not decode;
    // the map readers refuse them by the same header, so it never becomes the site file's map.
    algo::ImageHeader header;
    std::string error;
    if (algo::readImageHeader(png, header, error) &&
        !algo::mapMemoryFits(static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height), 0,
                             png)) {
        Log(common::error, "map upload of " + name + " refused: its image of " + std::to_string(header.width) + " x " +
                               std::to_string(header.height) + " pixels is over the map memory budget of " +
                               std::to_string(algo::mapMemoryBudget() >> 20) + " MiB ([Robot] map_memory_mb)");
        return fallback();
    }
    try {
        // Read through the header check: an uploaded image announcing gigapixels is refused, not decoded.
        cv::Mat const grey = algo::imreadSafe(png, cv::IMREAD_GRAYSCALE);
        if (grey.empty()) {
            Log(common::error, "Failed to load PNG image: " + png);
            return fallback();
        }
        cv::Mat out(grey.rows, grey.cols, CV_8UC1, cv::Scalar(255));
        out.setTo(0, grey == 0);
        std::vector<uchar> encoded;
        if (!cv::imencode(".pgm", out, encoded)) {
            Log(common::error, "Failed to save PGM image: " + first);
            return fallback();
        }
        std::string const bytes(encoded.begin(), encoded.end());
        // Both copies are written whole under a temporary name: a reader never sees half a map.
        if (!mapfiles::writeFileAtomic(first, bytes)) {
            Log(common::error, "Failed to save PGM image: " + first);
            return fallback();
        }
        if (!mapfiles::writeFileAtomic(second, bytes)) Log(common::error, "Failed to save PGM image: " + second);
        Log(common::info, "Successfully converted PNG to PGM using OpenCV: " + first);
        return true;
    } catch (cv::Exception const& e) {
        Log(common::error, std::string("OpenCV exception during PNG to PGM conversion: ") + e.what());
        return fallback();
    }
}

}  // namespace driver
