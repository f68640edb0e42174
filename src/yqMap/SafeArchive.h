#pragma once
// Unpacking of map archives that come from the fleet server. Archives are untrusted. They are read
// with libarchive (zip, and tar compressed with bzip2), never by parsing a tool's listing: every entry
// must be a regular file with one of the expected plain file names (no folder part, no absolute or
// "../" entry, no link, hard link or other special entry, no name twice) before its content is
// written, into a fresh, empty staging folder only. The bytes actually written are counted against the
// limits while unpacking, and the first excess stops it (a size stated in the archive is not trusted).
// The result is checked again on disk (regular files only, no links, one link count) before anyone
// uses a file. Any refusal removes the staging folder; nothing outside it is ever written.
//
// Stateless; any thread. An unpack takes at most about timeout_ms.

#include <set>
#include <string>
#include <vector>

namespace mapfiles {

enum class ArchiveKind { Zip, TarBz2 };

struct UnpackLimits {
    long long max_file_bytes = 1LL << 30;   // one unpacked file
    long long max_total_bytes = 2LL << 30;  // all files of one archive
    int timeout_ms = 30000;                 // one unpack, or one child process of runTool
};

struct UnpackResult {
    bool ok = false;
    std::string error;   // why it was refused or failed (empty on success)
    std::string output;  // what was unpacked (names and sizes), for the log
};

// Runs `program` with `args` (no shell), waiting at most timeout_ms; a process that runs longer is
// killed. Returns true when it ran and ended with exit code 0; `output` receives standard output
// followed by standard error. Not used on outside data (tests and tools pack archives with it).
bool runTool(std::string const& program, std::vector<std::string> const& args, int timeout_ms, std::string& output);

// Unpacks `archive` into `staging`, which is emptied first (a link in its place is removed, never
// followed). Only names in `allowed` are accepted; with `requireAll` each of them must be present.
// On any refusal the staging folder is removed again and nothing outside it was touched.
UnpackResult unpackArchive(std::string const& archive, ArchiveKind kind, std::string const& staging,
                           std::set<std::string> const& allowed, bool requireAll, UnpackLimits const& limits);

// The same, where entries below one of `folders` (relative paths such as "vismap/site1") are accepted
// too: every part of such an entry's path must be a plain name, folder entries on the way are created in
// staging, and the on-disk check walks those folders (real folders and single-link regular files only).
UnpackResult unpackArchive(std::string const& archive, ArchiveKind kind, std::string const& staging,
                           std::set<std::string> const& allowed, std::vector<std::string> const& folders,
                           bool requireAll, UnpackLimits const& limits);

// The stored name of the archive's first entry, read with libarchive (no tool, no shell). False with
// `error` set when the archive cannot be read or holds no entry.
bool firstEntryName(std::string const& archive, ArchiveKind kind, std::string& name, std::string& error);

// True when `name` may become a file name: the one plain-name rule of inc/plain_name.h (not empty, at
// most 200 bytes, no '/', '\\', "..", control character, no leading '.' or '-').
bool isPlainName(std::string const& name);

}  // namespace mapfiles
