/*
 * Unpacks zip and tar archives through libarchive into a staging folder that is emptied first, and
 * runs outside programs with a time limit. An entry is written only if its name is in the allowed
 * set or lies below an accepted folder, and the bytes are counted against the limits as they are
 * unpacked. After the last entry the folder is walked on disk and judged by the same name rules. A
 * refusal at any point removes the staging folder, so the caller finds either a complete result or
 * an error text. No state is kept between calls.
 */
#include "yqMap/SafeArchive.h"

#include "plain_name.h"
#include "yqMap/AtomicFile.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace mapfiles {
namespace {

// The link test comes first because exists() and isDir() follow links: a link to a folder must be
// deleted itself, not have its target emptied, and a dangling link reports exists() as false. A
// path that is absent already counts as removed.
bool removeStaging(std::string const& staging) {
    QString const path = QString::fromStdString(staging);
    QFileInfo const info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir())) return QFile::remove(path);
    if (info.isDir()) return QDir(path).removeRecursively();
    return true;
}

// Failures of unpackArchive leave through here, so a half-filled staging folder is not kept. The
// error text is built by the caller before the removal starts, which keeps errno and the reader's
// message from being overwritten by it.
UnpackResult refuse(std::string const& staging, std::string error, std::string output = std::string()) {
    removeStaging(staging);
    UnpackResult r;
    r.error = std::move(error);
    r.output = std::move(output);
    return r;
}

// Owns one libarchive reader.
struct Reader {
    // May be null when libarchive cannot allocate; both users test it before the first call.
    archive* a = archive_read_new();
    ~Reader() { archive_read_free(a); }
    std::string error() const {
        char const* text = archive_error_string(a);
        return text != nullptr ? text : "unknown archive error";
    }
};

// Owns one output file descriptor.
struct OutFile {
    // -1 means nothing to close. The destructor closes the file at the end of each entry and on
    // every early return from the copy loop.
    int fd = -1;
    ~OutFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Only the formats enabled here are recognised, so a file of another kind fails at opening or at
// its first header. The tar branch also takes an uncompressed tar, as libarchive passes unfiltered
// data through.
void supportFormats(archive* a, ArchiveKind kind) {
    if (kind == ArchiveKind::Zip) {
        archive_read_support_format_zip(a);
    } else {
        archive_read_support_filter_bzip2(a);
        archive_read_support_format_tar(a);
    }
}

// The accepted folder that `name` lies below with only plain parts after it; empty when none.
std::string folderOf(std::string const& name, std::vector<std::string> const& folders) {
    for (auto const& folder : folders) {
        // The slash test keeps "vismap/ab/x" from matching the folder "vismap/a", and the size
        // test demands at least one character after the slash, so "vismap/a/" does not match
        // either.
        if (name.size() <= folder.size() + 1 || name.compare(0, folder.size(), folder) != 0 || name[folder.size()] != '/')
            continue;
        std::string const rest = name.substr(folder.size() + 1);
        std::size_t at = 0;
        bool plain = true;
        // Checks the rest part by part: for "vismap/a/b/c.txt" below "vismap/a" these are "b" and
        // "c.txt". One part that is not plain rejects this folder, and the search goes on with the
        // next.
        while (plain) {
            std::size_t const slash = rest.find('/', at);
            plain = isPlainName(rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
            if (slash == std::string::npos) break;
            at = slash + 1;
        }
        if (plain) return folder;
    }
    return std::string();
}

// True when `folder` is an accepted folder or one of the folders on its way ("vismap" of "vismap/a").
bool leadsToFolder(std::string const& folder, std::vector<std::string> const& folders) {
    if (folder.empty()) return false;
    for (auto const& f : folders) {
        if (f == folder || (f.size() > folder.size() && f.compare(0, folder.size(), folder) == 0 && f[folder.size()] == '/'))
            return true;
    }
    return false;
}

// Walks what unpacking left in `root` + `relative`: regular single-link files that are allowed (or lie
// below an accepted folder) and real folders on the way to or below an accepted folder.
bool checkOnDisk(std::string const& root, std::string const& relative, std::set<std::string> const& allowed,
                 std::vector<std::string> const& folders, UnpackLimits const& limits, std::string& bad) {
    QDir const dir(QString::fromStdString(relative.empty() ? root : root + "/" + relative));
    // Hidden and System are needed for the check to be complete: without them QDir leaves out dot
    // files, dangling links, pipes and devices.
    for (QFileInfo const& info : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        std::string const name = (relative.empty() ? "" : relative + "/") + info.fileName().toStdString();
        struct stat st {};
        // lstat describes the entry itself, so a link to a folder is not taken for a folder and
        // walked into; it fails the regular file test below.
        if (::lstat(info.filePath().toLocal8Bit().constData(), &st) != 0) {
            bad = name;
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            // folderOf accepts only names below a folder, so "/x" is added as a made-up file:
            // "vismap/a" is tested as "vismap/a/x".
            if (!leadsToFolder(name, folders) && folderOf(name + "/x", folders).empty()) {
                bad = name;
                return false;
            }
            if (!checkOnDisk(root, name, allowed, folders, limits, bad)) return false;
            continue;
        }
        bool const expected = relative.empty() ? allowed.count(name) > 0 || !folderOf(name, folders).empty()
                                               : !folderOf(name, folders).empty();
        // A link count above 1 means that the same content is also reachable under another name,
        // perhaps outside staging.
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !expected || st.st_size > limits.max_file_bytes) {
            bad = name;
            return false;
        }
    }
    return true;
}

}  // namespace

// The arguments go to the program as a list without a shell, so blanks and wildcards in them stay
// literal. The limit applies to the start and to the run separately, and a killed program gets up
// to 5 seconds more to end. The output holds all of standard output first, then standard error,
// not in the order of printing.
bool runTool(std::string const& program, std::vector<std::string> const& args, int timeout_ms, std::string& output) {
    QStringList list;
    for (auto const& a : args) list << QString::fromStdString(a);
    QProcess process;
    process.start(QString::fromStdString(program), list, QIODevice::ReadOnly);
    if (!process.waitForStarted(timeout_ms)) {
        output = "cannot start " + program;
        return false;
    }
    bool const finished = process.waitForFinished(timeout_ms);
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    output = process.readAllStandardOutput().toStdString() + process.readAllStandardError().toStdString();
    if (!finished) {
        output += "(timed out)";
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool isPlainName(std::string const& name) { return plainname::isPlainName(name); }

// With no accepted folders, only files directly in staging can pass, and a folder entry other than
// the archive's own root is refused.
UnpackResult unpackArchive(std::string const& archivePath, ArchiveKind kind, std::string const& staging,
                           std::set<std::string> const& allowed, bool requireAll, UnpackLimits const& limits) {
    return unpackArchive(archivePath, kind, staging, allowed, {}, requireAll, limits);
}

// Reads just the first header and writes nothing to disk. The name is returned as stored: a
// leading "./" stays, and a missing name gives an empty text with true.
bool firstEntryName(std::string const& archivePath, ArchiveKind kind, std::string& name, std::string& error) {
    Reader reader;
    if (reader.a == nullptr) {
        error = "cannot create an archive reader";
        return false;
    }
    supportFormats(reader.a, kind);
    if (archive_read_open_filename(reader.a, archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
        error = "cannot open archive " + archivePath + ": " + reader.error();
        return false;
    }
    archive_entry* entry = nullptr;
    int const next = archive_read_next_header(reader.a, &entry);
    if (next != ARCHIVE_OK && next != ARCHIVE_WARN) {
        error = next == ARCHIVE_EOF ? "archive holds no entry" : "unreadable archive entry: " + reader.error();
        return false;
    }
    char const* raw = archive_entry_pathname(entry);
    name = raw != nullptr ? raw : "";
    return true;
}

UnpackResult unpackArchive(std::string const& archivePath, ArchiveKind kind, std::string const& staging,
                           std::set<std::string> const& allowed, std::vector<std::string> const& folders,
                           bool requireAll, UnpackLimits const& limits) {
    // Leftovers of an earlier run must go first: they would make the exclusive open below fail or
    // be reported by the final check on disk.
    if (!removeStaging(staging) || !QDir().mkpath(QString::fromStdString(staging)))
        return refuse(staging, "cannot prepare staging folder " + staging);

    Reader reader;
    if (reader.a == nullptr) return refuse(staging, "cannot create an archive reader");
    supportFormats(reader.a, kind);
    if (archive_read_open_filename(reader.a, archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
        return refuse(staging, "cannot open archive " + archivePath + ": " + reader.error());

    // A limit of zero or less becomes 1 ms. The steady clock keeps a change of the system time
    // from moving the deadline, which is tested after each written block.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limits.timeout_ms, 1));
    std::string output;
    long long total = 0;
    std::set<std::string> seen;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        archive_entry* entry = nullptr;
        int const next = archive_read_next_header(reader.a, &entry);
        if (next == ARCHIVE_EOF) break;
        if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
            return refuse(staging, "unreadable archive entry: " + reader.error(), output);
        char const* rawName = archive_entry_pathname(entry);
        std::string name = rawName != nullptr ? rawName : "";
        // Archives packed from inside their folder ("tar -C dir .") name it "./" and its files "./name".
        while (name.rfind("./", 0) == 0) name.erase(0, 2);
        mode_t const type = archive_entry_filetype(entry);
        // The archive's own root folder, left empty or "." after the prefix is cut, stands for
        // staging itself and needs no action.
        if ((name.empty() || name == ".") && type == AE_IFDIR) continue;
        // Asked separately from the type, since a tar hard link can be reported as a regular file.
        bool const isLink = archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr;
        std::string const underFolder = folderOf(name, folders);
        if (type == AE_IFDIR && !isLink) {
            std::string folder = name;
            while (!folder.empty() && folder.back() == '/') folder.pop_back();
            // Folders on the way to an accepted folder, or below one, are made as files need them.
            if (leadsToFolder(folder, folders) || !folderOf(folder + "/x", folders).empty()) continue;
            return refuse(staging, "unexpected archive folder: " + name, output);
        }
        if (type != AE_IFREG || isLink)
            return refuse(staging, "archive entry is not a regular file: " + name, output);
        if (underFolder.empty() && (!isPlainName(name) || !allowed.count(name)))
            return refuse(staging, "unexpected archive entry: " + name, output);
        if (!underFolder.empty()) {
            // A slash is certain here because folderOf matched: "vismap/a/b.png" makes "vismap/a"
            // below staging.
            std::size_t const slash = name.rfind('/');
            if (!QDir().mkpath(QString::fromStdString(staging + "/" + name.substr(0, slash))))
                return refuse(staging, "cannot make the folder of " + name, output);
        }
        // Compared after the prefix is cut, so "./a.pgm" and "a.pgm" count as the same entry.
        if (!seen.insert(name).second) return refuse(staging, "archive entry appears twice: " + name, output);
        // An early refusal before a file is made. The size may be absent, so the count in the copy
        // loop has the final word.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > limits.max_file_bytes)
            return refuse(staging, "archive entry too large: " + name + " (" +
                                       std::to_string(static_cast<long long>(archive_entry_size(entry))) + " bytes)",
                          output);

        OutFile out;
        std::string const target = staging + "/" + name;
        // O_EXCL refuses a name that already exists on disk, even where the set of seen names did
        // not catch it, as with "A" and "a" on a file system that ignores case.
        out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out.fd < 0) return refuse(staging, "cannot create " + target + ": " + std::strerror(errno), output);
        long long written = 0;
        for (;;) {
            la_ssize_t const n = archive_read_data(reader.a, buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) return refuse(staging, "cannot unpack " + name + ": " + reader.error(), output);
            // Added before the write, so the excess block never reaches the disk: with a limit of
            // 100000 and full blocks of 65536, the second makes 131072 and is refused with 65536
            // written. Reaching a limit exactly is accepted.
            written += n;
            total += n;
            // Counted as written, whatever the archive claims: a bomb is stopped at its first excess.
            if (written > limits.max_file_bytes)
                return refuse(staging, "unpacked file too large: " + name + " (over " +
                                           std::to_string(limits.max_file_bytes) + " bytes)",
                              output);
            if (total > limits.max_total_bytes)
                return refuse(staging, "archive content too large (over " + std::to_string(limits.max_total_bytes) +
                                           " bytes)",
                              output);
            if (!writeAll(out.fd, buffer.data(), static_cast<std::size_t>(n)))
                return refuse(staging, "cannot write " + target + ": " + std::strerror(errno), output);
            if (std::chrono::steady_clock::now() > deadline)
                return refuse(staging, "unpacking took longer than " + std::to_string(limits.timeout_ms) + " ms", output);
        }
        output += name + " " + std::to_string(written) + "\n";
    }
    // Covers the allowed names only; an accepted folder may stay without files.
    if (requireAll) {
        for (auto const& name : allowed) {
            if (!seen.count(name)) return refuse(staging, "archive lacks " + name, output);
        }
    }

    // What is on disk now is checked again: only what this function wrote may be there.
    std::string badEntry;
    if (!checkOnDisk(staging, std::string(), allowed, folders, limits, badEntry))
        return refuse(staging, "unpacked entry is not a plain regular file or not expected: " + badEntry, output);
    // Staging now stays on disk for the caller to use and remove. The output lists one line for
    // each file, its name and its unpacked bytes, such as "a.pgm 1234".
    UnpackResult r;
    r.ok = true;
    r.output = output;
    return r;
}

}  // namespace mapfiles
