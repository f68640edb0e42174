/*
 * Thin wrappers over Boost.Filesystem, plus path splitting, time-based names and one-level folder
 * listings. The functions keep no state between calls, so each answer holds only for the moment it
 * was taken. Path splitting rests on fileParts, which createFile reaches through extractPath to
 * find the folder it must make first. Both listings check existDir before iterating, and that
 * check also passes for a regular file.
 */
#include "algo/foundation/file_funtions.h"

#include "algo/foundation/timer.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = boost::filesystem;

YQ_ALGO_BEGIN

bool existDir(std::string const& path)
{
    return fs::exists(fs::path(path));
}

void createDir(std::string const& path)
{
    fs::create_directories(fs::path(path));
}

void rmDir(std::string const& path)
{
    fs::remove_all(fs::path(path));
}

void rmFile(std::string const& path)
{
    fs::remove(fs::path(path));
}

void fileParts(std::string const& fullPath, std::string& path, std::string& filename)
{
    std::size_t const slash = fullPath.rfind('/');
    std::size_t const backslash = fullPath.rfind('\\');
    std::size_t sep = std::string::npos;
    if (slash != std::string::npos && backslash != std::string::npos) {
        // With both kinds present the later one wins: "a/b\c.txt" has them at 1 and 3, so the
        // folder is "a/b" and the name "c.txt".
        sep = std::max(slash, backslash);
    } else if (slash != std::string::npos) {
        sep = slash;
    } else {
        // Also reached when neither separator exists; sep is then npos, which the next test relies
        // on.
        sep = backslash;
    }
    if (sep == std::string::npos) {
        path.clear();
        filename = fullPath;
        return;
    }
    // A file directly under the root, "/x", gives an empty folder just as a bare name does, and a
    // trailing separator gives an empty name.
    path = fullPath.substr(0, sep);
    filename = fullPath.substr(sep + 1);
}

std::string extractPath(std::string const& fullPath)
{
    std::string path, name;
    fileParts(fullPath, path, name);
    return path;
}

std::string extractFilename(std::string const& fullPath)
{
    std::string path, name;
    fileParts(fullPath, path, name);
    return name;
}

bool exist(std::string const& path)
{
    std::ifstream in(path);
    return in.is_open();
}

bool existFile(std::string const& path)
{
    return exist(path);
}

void copyFile(std::string const& src, std::string const& dst)
{
    // A source that exists but cannot be opened for reading is skipped silently too.
    if (exist(src)) {
        fs::copy_file(fs::path(src), fs::path(dst));
    }
}

void createFile(std::string const& path)
{
    if (exist(path)) {
        return;
    }
    std::string const folder = extractPath(path);
    if (!folder.empty()) {
        createDir(folder);
    }
    std::ofstream out(path, std::ios::out | std::ios::trunc);
}

namespace {

std::string nameFromTime(boost::posix_time::ptime const& t)
{
    std::tm const tm = boost::posix_time::to_tm(t);
    std::ostringstream os;
    // tm_year counts from 1900 and tm_mon from 0, so March 2024 arrives as 124 and 2. Without
    // padding, names do not sort by time: "2024-10-1" comes before "2024-3-7".
    os << (tm.tm_year + 1900) << "-" << (tm.tm_mon + 1) << "-" << tm.tm_mday << "_" << tm.tm_hour << "_"
       << tm.tm_min << "_" << tm.tm_sec;
    return os.str();
}

}  // namespace

std::string createFilenameByTime()
{
    return nameFromTime(getCurSysTime());
}

std::string createFilenameByTimeMilli()
{
    // One reading serves both parts; a second could fall in the next second and mismatch the
    // suffix.
    auto const now = getCurSysTime();
    return nameFromTime(now) + "_" + std::to_string(getMilisec(now));
}

std::vector<std::string> allDir(std::string const& path, bool sort) {
    std::vector<std::string> dirs;
    if (path.empty() || !existDir(path)) {
        return dirs;
    }
    boost::system::error_code ec;
    // With ec passed, a folder that cannot be opened ends the loop instead of throwing.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        if (fs::is_directory(it->path(), ec)) {  // follows symbolic links
            dirs.push_back((fs::path(path) / it->path().filename()).string());
        }
    }
    if (sort) {
        std::sort(dirs.begin(), dirs.end());
    }
    return dirs;
}

std::vector<std::string> dirFiles(std::string const& folder, std::string const& ext, bool sort)
{
    std::vector<std::string> files;
    if (folder.empty() || !existDir(folder)) {
        return files;
    }
    // Unlike in allDir, iteration errors throw here, including for a path that is a regular file.
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
        if (fs::is_directory(it->status())) {
            continue;
        }
        // Only the last extension counts: "a.tar.gz" gives ".gz".
        std::string const entryExt = it->path().extension().string();
#if defined(YQ_ALGO_IN_SDK)
        bool const match = entryExt == ext;
#else
        bool const match = ext.empty() || entryExt == ext;
#endif
        if (match) {
            files.push_back((fs::path(folder) / it->path().filename()).string());
        }
    }
    if (sort) {
        std::sort(files.begin(), files.end());
    }
    return files;
}

YQ_ALGO_END
