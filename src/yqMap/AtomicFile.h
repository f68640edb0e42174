#pragma once
// Crash-safe replacement of files the robot rewrites (site configuration, feature files, map files,
// vision-map files): the new content goes to a temporary file in the target's own folder, is flushed to
// the disk, and is renamed over the target. A crash therefore leaves either the old or the new file,
// never a mix, and a failed write leaves the target untouched and no temporary file behind.
//
// All functions are stateless and may run on any thread; two writers of the same target race only for
// which complete file wins.

#include <cstddef>
#include <string>
#include <vector>

namespace mapfiles {

// Writes `content` to `path` as described above. Returns false (target unchanged) when the temporary
// file cannot be created, written, synced or renamed.
bool writeFileAtomic(std::string const& path, std::string const& content);

// Writes all `size` bytes to the descriptor, again after an interrupted write. False on a write error
// (errno tells which).
bool writeAll(int fd, char const* data, std::size_t size);

// Copies the regular file `src` over `dst` the same way. With `lockSource` the source is held under an
// exclusive whole-file advisory lock (fcntl write lock, waiting for other holders) while it is read, as
// the other writers of map files lock it. Returns false with `*error` set (when given) on failure; dst
// is then unchanged.
bool copyFileAtomic(std::string const& src, std::string const& dst, bool lockSource, std::string* error = nullptr);

// Several files replaced as one step: add() writes and syncs each content to a temporary file beside
// its target; commit() renames them over their targets in the order they were added, once every
// temporary file is complete. A failed add() or a set destroyed without commit() removes the
// temporary files and leaves every target as it was; a crash leaves each target old or new. One thread
// uses a set; sets of different targets are independent.
class AtomicFileSet {
public:
    AtomicFileSet() = default;
    AtomicFileSet(AtomicFileSet const&) = delete;
    AtomicFileSet& operator=(AtomicFileSet const&) = delete;
    ~AtomicFileSet();

    // False, with `*error` naming the target and the system's reason, when the temporary file cannot be
    // created, written or synced.
    bool add(std::string const& path, std::string const& content, std::string* error = nullptr);
    // False, with `*error` naming the first target whose rename failed; targets renamed before it stay
    // new, the rest stay old.
    bool commit(std::string* error = nullptr);

private:
    struct Staged {
        std::string temp;
        std::string target;
    };
    std::vector<Staged> m_staged;
};

// Reads a whole file into `out`; false when it cannot be opened.
bool readWholeFile(std::string const& path, std::string& out);

}  // namespace mapfiles
