/*
 * Builds a zip archive of chosen map files with libarchive and puts it in place by a rename.
 * writeMapArchive first expands the members into a flat list of file names through collect, and
 * creates the temporary file only when that list is not empty. addFile then streams each file into
 * the archive that Writer owns. The archive must be closed before the descriptor is flushed,
 * closed and renamed; on failure the temporary file is removed.
 */
#include "yqMap/MapArchiveWriter.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace mapfiles {
namespace {

namespace fs = std::filesystem;

// Owns the libarchive handle. Its destructor also covers the early failures, where
// archive_write_close was not reached.
struct Writer {
    archive* a = archive_write_new();
    ~Writer() { archive_write_free(a); }
    std::string error() const {
        char const* text = archive_error_string(a);
        return text != nullptr ? text : "unknown archive error";
    }
};

// The regular files of one member, as names relative to the folder.
void collect(fs::path const& folder, std::string const& member, std::vector<std::string>& files, bool& found) {
    std::error_code ec;
    fs::path const path = folder / member;
    // symlink_status does not follow links, so a member that is itself a link is neither a file
    // nor a folder here and ends up in the missing list.
    fs::file_status const status = fs::symlink_status(path, ec);
    if (ec) return;
    if (fs::is_regular_file(status)) {
        files.push_back(member);
        found = true;
        return;
    }
    if (!fs::is_directory(status)) return;
    // An existing folder counts as found even when it holds no files, so it is not reported
    // missing and adds no entry.
    found = true;
    std::vector<std::string> below;
    for (fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        // Links have to be sorted out first, because is_regular_file below follows them and would
        // accept a link to a file.
        if (it->is_symlink(ec)) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec)) below.push_back(fs::relative(it->path(), folder, ec).generic_string());
    }
    // Directory iteration has no defined order. Sorting makes the entry order repeatable within
    // this member; the members themselves keep the caller's order.
    std::sort(below.begin(), below.end());
    files.insert(files.end(), below.begin(), below.end());
}

bool addFile(Writer& w, std::string const& full, std::string const& name, std::string& error) {
    // O_NOFOLLOW makes the open fail if a link has taken the file's place since collect looked at
    // it.
    int const fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + full + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Checking the open descriptor instead of the path ties the type and size to the very file
    // that is read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = full + " is not a regular file";
        return false;
    }
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The header announces the size, so the loop below delivers exactly that many bytes: a file
    // that grows meanwhile is cut at this size.
    archive_entry_set_size(entry, st.st_size);
    archive_entry_set_mtime(entry, st.st_mtime, 0);
    bool ok = archive_write_header(w.a, entry) == ARCHIVE_OK;
    archive_entry_free(entry);
    if (!ok) {
        error = "cannot add " + name + ": " + w.error();
        ::close(fd);
        return false;
    }
    char buffer[64 * 1024];
    long long left = st.st_size;
    while (left > 0) {
        // Reads at most 64 KiB and no more than what is left: 150000 bytes come as 65536, 65536
        // and 18928.
        ssize_t const n = ::read(fd, buffer, static_cast<std::size_t>(std::min<long long>(left, sizeof buffer)));
        if (n < 0 && errno == EINTR) continue;
        // End of file here means that the file shrank after fstat, so the announced size cannot be
        // met and the archive is given up.
        if (n <= 0) {
            error = "cannot read " + full;
            ok = false;
            break;
        }
        if (archive_write_data(w.a, buffer, static_cast<std::size_t>(n)) != n) {
            error = "cannot write " + name + ": " + w.error();
            ok = false;
            break;
        }
        left -= n;
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::vector<std::string> mapArchiveMembers(std::string const& n) {
    return {n + ".pgm",         n + ".png",         n + ".yaml", n + ".yaml.yqmap",
            n + ".heatmap.png", "vismap/" + n + "/", "global_qr_map.json"};
}

ArchiveWriteResult writeMapArchive(std::string const& folder, std::string const& archivePath,
                                   std::vector<std::string> const& members) {
    ArchiveWriteResult result;
    std::vector<std::string> files;
    // A copy, because the member is trimmed: "./vismap/a/" becomes "vismap/a", the form that is
    // checked, stored and listed as missing.
    for (std::string member : members) {
        while (member.rfind("./", 0) == 0) member.erase(0, 2);
        while (!member.empty() && member.back() == '/') member.pop_back();
        // ".." is searched as plain text, so a name like "a..b" is refused too. This happens
        // before a temporary file exists.
        if (member.empty() || member.front() == '/' || member.find("..") != std::string::npos) {
            result.error = "member outside the folder: " + member;
            return result;
        }
        bool found = false;
        collect(fs::path(folder), member, files, found);
        if (!found) result.missing.push_back(member);
    }
    if (files.empty()) {
        result.error = "none of the archive's members exists in " + folder;
        return result;
    }

    std::string temp = archivePath + ".tmpXXXXXX";
    int const fd = ::mkstemp(&temp[0]);
    if (fd < 0) {
        result.error = "cannot create a file beside " + archivePath + ": " + std::strerror(errno);
        return result;
    }
    ::fchmod(fd, 0644);
    bool ok = true;
    {
        // The inner block ends the Writer's life before the descriptor is closed, since freeing an
        // open archive may still write to it.
        Writer w;
        ok = w.a != nullptr && archive_write_set_format_zip(w.a) == ARCHIVE_OK &&
             archive_write_open_fd(w.a, fd) == ARCHIVE_OK;
        if (!ok) result.error = "cannot start the archive: " + w.error();
        for (std::size_t i = 0; ok && i < files.size(); ++i) {
            ok = addFile(w, folder + "/" + files[i], files[i], result.error);
            if (ok) ++result.files;
        }
        // Closing writes the zip's central directory, without which readers cannot list the
        // entries, so its result counts as much as that of the data.
        if (ok && archive_write_close(w.a) != ARCHIVE_OK) {
            result.error = "cannot finish the archive: " + w.error();
            ok = false;
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), archivePath.c_str()) == 0) {
        result.ok = true;
        return result;
    }
    // Keeps a more precise message set above; errno is used when the flush, close or rename
    // failed.
    if (result.error.empty()) result.error = "cannot write " + archivePath + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    // The count may already have grown, but no archive was put in place. The missing list stays
    // filled.
    result.files = 0;
    return result;
}

}  // namespace mapfiles
