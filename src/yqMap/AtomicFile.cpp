/*
 * Replaces files by writing a temporary file beside the target, flushing it, and renaming it over
 * the target. makeTemp opens the temporary file, writeAll fills it, and finish does the flush,
 * close, rename and clean-up for the single-file functions. AtomicFileSet splits this in two: add
 * flushes and stages, commit renames. The order matters: content must reach the disk before the
 * rename, and the folder is flushed after it.
 */
#include "yqMap/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace mapfiles {
namespace {

// Gives the folder whose entry the rename changes: "/a/b" gives "/a", "/b" gives "/", and a bare
// "b" gives ".".
std::string folderOf(std::string const& path) {
    size_t const slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool writeAll(int fd, char const* data, size_t size) {
    while (size > 0) {
        // write may accept fewer bytes than asked, so the loop moves on by n and offers the rest
        // again.
        ssize_t const n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

namespace {

// Creates a unique temporary file beside `path`; returns its descriptor (or -1) and its name.
int makeTemp(std::string const& path, std::string& tempName) {
    // The name stays in the target's folder because rename replaces a file in one step only within
    // one file system. mkstemp creates the file readable by its owner alone, hence the fchmod in
    // the callers.
    tempName = path + ".tmpXXXXXX";
    // mkstemp overwrites the six X in place, so it needs a writable buffer; the caller gets the
    // resulting name.
    std::string buffer = tempName;
    int const fd = ::mkstemp(&buffer[0]);
    tempName = buffer;
    return fd;
}

// Makes the rename itself durable: the folder entry is flushed too. A folder that cannot be opened
// (no permission) leaves the rename done but not flushed, which is not an error of the write.
void syncFolder(std::string const& path) {
    int const fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Takes over the descriptor and the temporary file: on return the descriptor is closed and the
// file is either renamed or unlinked, so callers must touch neither again.
bool finish(int fd, std::string const& temp, std::string const& path, std::string* error) {
    // Without this flush a crash after the rename could leave the target's name on incomplete
    // content.
    bool ok = ::fsync(fd) == 0;
    // close may overwrite errno, so the reason of a failed fsync is kept here.
    int const saved = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) {
        syncFolder(path);
        return true;
    }
    if (error) *error = std::strerror(ok ? errno : saved);
    ::unlink(temp.c_str());
    return false;
}

}  // namespace

bool writeFileAtomic(std::string const& path, std::string const& content) {
    std::string temp;
    int const fd = makeTemp(path, temp);
    if (fd < 0) return false;
    ::fchmod(fd, 0644);
    if (!writeAll(fd, content.data(), content.size())) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    return finish(fd, temp, path, nullptr);
}

bool copyFileAtomic(std::string const& src, std::string const& dst, bool lockSource, std::string* error) {
    // A write lock through fcntl needs a descriptor open for writing, so a locked copy fails on a
    // source that may only be read.
    int const in = ::open(src.c_str(), lockSource ? O_RDWR : O_RDONLY);
    if (in < 0) {
        if (error) *error = std::string("cannot open ") + src + ": " + std::strerror(errno);
        return false;
    }
    if (lockSource) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;  // the whole file
        int rc;
        do {
            // F_SETLKW blocks until other processes release the file. A signal can interrupt the
            // wait, which is then started again.
            rc = ::fcntl(in, F_SETLKW, &lock);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            if (error) *error = std::string("cannot lock ") + src + ": " + std::strerror(errno);
            ::close(in);
            return false;
        }
    }
    std::string temp;
    int const out = makeTemp(dst, temp);
    if (out < 0) {
        if (error) *error = std::string("cannot create a file beside ") + dst + ": " + std::strerror(errno);
        ::close(in);  // closing releases the lock
        return false;
    }
    ::fchmod(out, 0644);
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t const n = ::read(in, buffer, sizeof(buffer));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (!writeAll(out, buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    // Keeps the reason of a failed read or write before the close calls can change errno.
    int const saved = errno;
    ::close(in);
    if (!ok) {
        if (error) *error = std::string("copy failed: ") + std::strerror(saved);
        ::close(out);
        ::unlink(temp.c_str());
        return false;
    }
    return finish(out, temp, dst, error);
}

AtomicFileSet::~AtomicFileSet() {
    // commit empties the list, so this removes just the files that were staged and not committed.
    for (Staged const& s : m_staged) ::unlink(s.temp.c_str());
}

bool AtomicFileSet::add(std::string const& path, std::string const& content, std::string* error) {
    // A folder in the target's place would only fail at the rename, after earlier targets were replaced.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (error) *error = "cannot write " + path + ": it is a folder";
        return false;
    }
    std::string temp;
    int const fd = makeTemp(path, temp);
    if (fd < 0) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0644);
    // Flushing here leaves commit with nothing but renames, so a full disk shows up before a
    // target has changed.
    bool ok = writeAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
    int const saved = errno;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(saved);
        ::unlink(temp.c_str());
        return false;
    }
    // A failed add removes its own temporary file and is not listed; files staged earlier stay
    // listed until commit or destruction.
    m_staged.push_back({temp, path});
    return true;
}

bool AtomicFileSet::commit(std::string* error) {
    std::vector<Staged> staged;
    // Emptying the set first keeps the destructor away from names that commit has already renamed
    // or removed, and lets the set be filled again.
    staged.swap(m_staged);
    bool ok = true;
    for (Staged const& s : staged) {
        if (ok && ::rename(s.temp.c_str(), s.target.c_str()) == 0) {
            syncFolder(s.target);
            continue;
        }
        if (ok && error) *error = "cannot replace " + s.target + ": " + std::strerror(errno);
        // After the first failure the remaining files are removed instead of renamed: if the
        // second of three fails, the first target is new and the other two are old.
        ok = false;
        ::unlink(s.temp.c_str());
    }
    return ok;
}

bool readWholeFile(std::string const& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    // For an empty file this insertion sets the failure flag of `text`, which is not looked at:
    // the result is an empty string and true.
    text << in.rdbuf();
    out = text.str();
    return true;
}

}  // namespace mapfiles
