// MapUploadQuota: the ledger of uploaded maps and the removal of the oldest beyond the bounds.
#include "yqDriver/MapUploadQuota.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "yqDriver/RobotMapStore.h"
#include "yqMap/AtomicFile.h"

namespace driver {
namespace {

namespace fs = std::filesystem;

// Bytes of the regular files at `path` (one file, or every file below a folder); links are not followed.
std::uint64_t uploadQuotaBytesAt(std::string const& path) {
    std::error_code ec;
    fs::file_status const status = fs::symlink_status(path, ec);
    // A missing path counts as 0 bytes, so callers can add up candidate files without testing for
    // them first.
    if (ec) return 0;
    if (fs::is_regular_file(status)) {
        std::uintmax_t const size = fs::file_size(path, ec);
        return ec ? 0 : static_cast<std::uint64_t>(size);
    }
    if (!fs::is_directory(status)) return 0;
    std::uint64_t total = 0;
    // An error while walking ends the loop, and the bytes counted so far are returned.
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code for each entry: a file that vanishes during the walk is left out
        // without ending it.
        std::error_code fileEc;
        if (!it->is_symlink(fileEc) && it->is_regular_file(fileEc)) {
            std::uintmax_t const size = it->file_size(fileEc);
            if (!fileEc) total += static_cast<std::uint64_t>(size);
        }
    }
    return total;
}

}  // namespace

// Counting, the presence test and removal all go through this list, so a file kind added here is
// covered by all three.
std::vector<std::string> uploadedMapFiles(std::string const& name) {
    return {name + ".pgm", name + ".png", name + ".yaml", name + ".yaml.yqmap", name + ".heatmap.png"};
}

MapUploadQuota::MapUploadQuota(std::string mapFolder, std::string dataFolder, Limits limits, LogSink log)
    : map_folder_(std::move(mapFolder)), data_folder_(std::move(dataFolder)), limits_(limits), log_(std::move(log)) {}

void MapUploadQuota::Log(common::LogLevel level, std::string const& text) const {
    if (log_) log_(level, text);
}

// A ledger that does not exist reads as an empty list. If a name occurs twice, its first and
// therefore older place counts.
std::vector<std::string> MapUploadQuota::kept() const {
    std::vector<std::string> names;
    std::ifstream in(ledgerFile());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // The names are later joined into paths that removeUpload deletes, so a damaged line must
        // not get that far.
        if (!mapNameOk(line)) {
            Log(common::warn, "upload ledger " + ledgerFile() + ": a line that is no plain map name is dropped");
            continue;
        }
        if (std::find(names.begin(), names.end(), line) == names.end()) names.push_back(line);
    }
    return names;
}

// The archive is looked for in the map folder only, the other files in both folders. An empty data
// folder is skipped, as its paths would otherwise be relative to the working directory.
std::uint64_t MapUploadQuota::bytesOf(std::string const& name) const {
    std::uint64_t total = uploadQuotaBytesAt(map_folder_ + name + ".zip");
    for (std::string const& folder : {map_folder_, data_folder_}) {
        if (folder.empty()) continue;
        for (std::string const& file : uploadedMapFiles(name)) total += uploadQuotaBytesAt(folder + file);
        total += uploadQuotaBytesAt(folder + "vismap/" + name);
    }
    return total;
}

bool MapUploadQuota::hasFiles(std::string const& name) const {
    std::error_code ec;
    // Looks at the link itself, so a link whose target is gone still counts as a file and keeps
    // its name in the ledger.
    if (fs::exists(fs::symlink_status(map_folder_ + name + ".zip", ec))) return true;
    for (std::string const& folder : {map_folder_, data_folder_}) {
        if (folder.empty()) continue;
        for (std::string const& file : uploadedMapFiles(name))
            if (fs::exists(fs::symlink_status(folder + file, ec))) return true;
        if (fs::exists(fs::symlink_status(folder + "vismap/" + name, ec))) return true;
    }
    return false;
}

void MapUploadQuota::removeUpload(std::string const& name) const {
    // Many of the candidate files need not exist, so the outcome of each removal is ignored and
    // the rest still run.
    std::error_code ec;
    fs::remove(map_folder_ + name + ".zip", ec);
    for (std::string const& folder : {map_folder_, data_folder_}) {
        if (folder.empty()) continue;
        for (std::string const& file : uploadedMapFiles(name)) fs::remove(folder + file, ec);
        fs::remove_all(folder + "vismap/" + name, ec);
    }
}

bool MapUploadQuota::writeLedger(std::vector<std::string> const& names) const {
    std::string text;
    for (std::string const& n : names) text += n + "\n";
    if (mapfiles::writeFileAtomic(ledgerFile(), text)) return true;
    Log(common::error, "cannot write the upload ledger " + ledgerFile());
    return false;
}

// Rebuilds the list from the ledger, leaving out names without files, and appends `name` as the
// newest. Dropping its earlier entry first is what moves a repeated upload to the end. `name`
// should be a plain map name, since kept() would drop it at the next read.
std::vector<std::string> MapUploadQuota::noteUpload(std::string const& name, std::string const& inUse) {
    std::vector<std::string> names;
    for (std::string const& n : kept())
        if (n != name && hasFiles(n)) names.push_back(n);
    names.push_back(name);

    std::uint64_t total = 0;
    for (std::string const& n : names) total += bytesOf(n);
    std::vector<std::string> removed;
    // Walks from the oldest and stops as soon as both bounds hold. With maxMaps 8 and nine names
    // of which the first is in use, the first is passed over, the second removed, and the loop
    // ends at eight.
    for (auto it = names.begin(); it != names.end();) {
        if (names.size() <= limits_.maxMaps && total <= limits_.maxBytes) break;
        if (*it == name || *it == inUse) {
            ++it;
            continue;
        }
        // Measured before the removal, while the files are still there to count.
        std::uint64_t const bytes = bytesOf(*it);
        removeUpload(*it);
        Log(common::info, "upload quota (" + std::to_string(limits_.maxMaps) + " maps, " +
                              std::to_string(limits_.maxBytes >> 20) + " MiB): removed the oldest upload " + *it +
                              " (" + std::to_string(bytes) + " bytes)");
        // The files may have grown since the total was taken; the minimum keeps the unsigned
        // subtraction from wrapping round to a huge value.
        total -= std::min(total, bytes);
        // The name is copied out before erase, which destroys the element and returns the iterator
        // to the next one.
        removed.push_back(*it);
        it = names.erase(it);
    }
    if (names.size() > limits_.maxMaps || total > limits_.maxBytes)
        Log(common::warn, "upload quota: " + std::to_string(names.size()) + " uploaded maps of " +
                              std::to_string(total) + " bytes kept; the map in use and the newest upload stay");
    // Written after the removals. If the program stops in between, the old ledger still lists the
    // removed names, and hasFiles sorts them out at the next upload.
    writeLedger(names);
    return removed;
}

}  // namespace driver
