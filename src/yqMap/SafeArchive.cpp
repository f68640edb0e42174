#include "yqMap/SafeArchive.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <sstream>

namespace mapfiles {
namespace {

struct Entry {
    char type = '-';  // '-' regular, 'l' link, 'h' hard link, 'd' folder, other special
    long long size = 0;
    std::string name;
};

std::vector<std::string> lines(std::string const& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The rest of a listing line after its fixed fields is the entry's name; appends the entry with its
// type (the mode's first letter) and size, or fails when the size is not a number.
bool addEntry(std::istringstream& in, std::string const& mode, std::string const& size, std::string const& line,
              std::vector<Entry>& entries, std::string& error) {
    std::string name;
    std::getline(in, name);
    if (!name.empty() && name[0] == ' ') name.erase(0, 1);
    Entry e;
    e.type = mode[0];
    try {
        e.size = std::stoll(size);
    } catch (...) {
        error = "unreadable entry size in listing: " + line;
        return false;
    }
    e.name = name;
    entries.push_back(e);
    return true;
}

// `unzip -Z -l` (zipinfo, long form) lines: "-rw-r--r--  3.0 unx  5 tx  5 stor 24-Jan-01 00:00 name";
// the name is the text after the ninth field. Header and trailer lines do not start with a mode.
bool listZip(std::string const& archive, int timeout_ms, std::vector<Entry>& entries, std::string& error) {
    std::string output;
    if (!runTool("unzip", {"-Z", "-l", archive}, timeout_ms, output)) {
        error = "cannot list archive: " + output;
        return false;
    }
    for (std::string const& line : lines(output)) {
        if (line.size() < 10 || std::string("-dlbcps?").find(line[0]) == std::string::npos) continue;
        if (line.rfind("Zip file size", 0) == 0 || line.rfind("Archive:", 0) == 0) continue;
        std::istringstream in(line);
        std::string mode, version, os, size, attr, csize, method, date, time;
        if (!(in >> mode >> version >> os >> size >> attr >> csize >> method >> date >> time)) continue;
        if (!addEntry(in, mode, size, line, entries, error)) return false;
    }
    return true;
}

// `tar -tvjf` lines: "-rw-r--r-- user/group 5 2024-01-01 00:00 name" (links add " -> target").
bool listTar(std::string const& archive, int timeout_ms, std::vector<Entry>& entries, std::string& error) {
    std::string output;
    if (!runTool("tar", {"-tvjf", archive}, timeout_ms, output)) {
        error = "cannot list archive: " + output;
        return false;
    }
    for (std::string const& line : lines(output)) {
        if (line.empty()) continue;
        std::istringstream in(line);
        std::string mode, owner, size, date, time;
        if (!(in >> mode >> owner >> size >> date >> time)) {
            error = "unreadable listing line: " + line;
            return false;
        }
        if (!addEntry(in, mode, size, line, entries, error)) return false;
    }
    return true;
}

bool removeStaging(std::string const& staging) {
    QString const path = QString::fromStdString(staging);
    QFileInfo const info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir())) return QFile::remove(path);
    if (info.isDir()) return QDir(path).removeRecursively();
    return true;
}

UnpackResult refuse(std::string const& staging, std::string error, std::string output = std::string()) {
    removeStaging(staging);
    UnpackResult r;
    r.error = std::move(error);
    r.output = std::move(output);
    return r;
}

}  // namespace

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

bool isPlainName(std::string const& name) {
    if (name.empty() || name.size() > 200) return false;
    if (name.find("..") != std::string::npos) return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

UnpackResult unpackArchive(std::string const& archive, ArchiveKind kind, std::string const& staging,
                           std::set<std::string> const& allowed, bool requireAll, UnpackLimits const& limits) {
    std::vector<Entry> entries;
    std::string error;
    bool const listed = kind == ArchiveKind::Zip ? listZip(archive, limits.timeout_ms, entries, error)
                                                 : listTar(archive, limits.timeout_ms, entries, error);
    if (!listed) return refuse(staging, error);
    long long total = 0;
    std::set<std::string> seen;
    for (Entry e : entries) {
        // Archives packed from inside their folder ("tar -C dir .") name it "./" and its files "./name".
        while (e.name.rfind("./", 0) == 0) e.name.erase(0, 2);
        if (e.name.empty() && e.type == 'd') continue;
        if (e.type != '-') return refuse(staging, "archive entry is not a regular file: " + e.name);
        if (!allowed.count(e.name)) return refuse(staging, "unexpected archive entry: " + e.name);
        if (!seen.insert(e.name).second) return refuse(staging, "archive entry appears twice: " + e.name);
        if (e.size < 0 || e.size > limits.max_file_bytes)
            return refuse(staging, "archive entry too large: " + e.name + " (" + std::to_string(e.size) + " bytes)");
        total += e.size;
        if (total > limits.max_total_bytes) return refuse(staging, "archive content too large");
    }
    if (requireAll) {
        for (auto const& name : allowed) {
            if (!seen.count(name)) return refuse(staging, "archive lacks " + name);
        }
    }

    if (!removeStaging(staging) || !QDir().mkpath(QString::fromStdString(staging)))
        return refuse(staging, "cannot prepare staging folder " + staging);
    std::string output;
    bool const ran = kind == ArchiveKind::Zip
                         ? runTool("unzip", {"-o", "-q", archive, "-d", staging}, limits.timeout_ms, output)
                         : runTool("tar", {"-jxf", archive, "-C", staging, "--no-same-owner", "--no-same-permissions"},
                                   limits.timeout_ms, output);
    if (!ran) return refuse(staging, "unpacking failed", output);

    // What is on disk now is checked again: the listing is what the tool said, the disk is what counts.
    QDir const dir(QString::fromStdString(staging));
    for (QFileInfo const& info : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        std::string const name = info.fileName().toStdString();
        struct stat st {};
        if (::lstat(info.filePath().toLocal8Bit().constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
            return refuse(staging, "unpacked entry is not a plain regular file: " + name, output);
        if (!allowed.count(name)) return refuse(staging, "unexpected unpacked entry: " + name, output);
        if (st.st_size > limits.max_file_bytes) return refuse(staging, "unpacked file too large: " + name, output);
    }
    UnpackResult r;
    r.ok = true;
    r.output = output;
    return r;
}

}  // namespace mapfiles
