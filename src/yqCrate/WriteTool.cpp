/*
 * Wraps one descriptor and one mapping for writing snapshot files and reading them back. Writing
 * goes NewFile, WriteToFile, Fsync, CloseFile; SyncFolder then makes a new or renamed directory
 * entry durable. Reading goes MapFile, then ReadDataByMap block by block, then CancelMap. The
 * destructor releases whatever is still held.
 */
#include "yqCrate/WriteTool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

namespace Crate {
namespace {
constexpr std::int64_t kMaxFileSize = 0x7fffffff;  // sizes and positions are kept in 31 bits
}

WriteTool::~WriteTool() {
    CancelMap();
    CloseFile();
}

bool WriteTool::NewFile(std::string const& path, std::string& error) {
    // Refused before CloseFile, so a failed call here leaves both the mapping and the open file as
    // they were.
    if (m_bMapping) {
        error = "a file is mapped";
        return false;
    }
    CloseFile();
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    m_fd = fd;
    return true;
}

bool WriteTool::LoadFile(std::string const& path) {
    CancelMap();
    CloseFile();
    if (::access(path.c_str(), F_OK) != 0) {
        return false;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    m_fd = fd;
    return true;
}

std::int64_t WriteTool::GetFileSize() {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

bool WriteTool::MapFile(std::string const& path) {
    CloseFile();
    // LoadFile also drops an earlier mapping, so the fields set below never overwrite an address
    // that is still mapped.
    if (!LoadFile(path)) {
        return false;
    }
    std::int64_t const size = GetFileSize();
    // mmap refuses a length of zero, so an empty file is turned away here together with a failed
    // size query (-1).
    if (size <= 0 || size > kMaxFileSize) {
        CloseFile();
        return false;
    }
    void* addr = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, m_fd, 0);
    if (addr == MAP_FAILED) {
        CloseFile();
        return false;
    }
    // The mapping stays valid without the descriptor.
    CloseFile();
    m_mapAddr = addr;
    m_mapLength = size;
    m_bMapping = true;
    m_readPos = 0;
    return true;
}

bool WriteTool::ReadDataByMap(void* destination, std::int64_t length) {
    assert(m_bMapping);
    // With a 10-byte mapping and the position at 8, a length of 4 gives 12 > 10: nothing is copied
    // and the next read starts at byte 0 again.
    if (!m_bMapping || length < 0 || m_readPos + length > m_mapLength) {
        m_readPos = 0;
        return false;
    }
    std::memcpy(destination, static_cast<char const*>(m_mapAddr) + m_readPos, static_cast<std::size_t>(length));
    m_readPos += length;
    return true;
}

bool WriteTool::CancelMap() {
    if (m_bMapping && m_mapAddr != nullptr) {
        ::munmap(m_mapAddr, static_cast<std::size_t>(m_mapLength));
    }
    // The fields are cleared even without a mapping, so repeated calls are harmless and
    // Remaining() gives 0 afterwards.
    m_mapAddr = nullptr;
    m_bMapping = false;
    m_mapLength = 0;
    m_readPos = 0;
    return true;
}

bool WriteTool::WriteToFile(void const* data, std::int64_t length) {
    if (length <= 0) {
        return true;
    }
    if (m_fd < 0) {
        return false;
    }
    char const* p = static_cast<char const*>(data);
    while (length > 0) {
        ssize_t n = ::write(m_fd, p, static_cast<std::size_t>(length));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // write may take only part of the data: if 60 of 100 bytes were taken, the pointer moves
        // by 60 and the loop goes on with the other 40.
        p += n;
        length -= n;
    }
    return true;
}

bool WriteTool::ReadFromFile(void* buffer, std::int64_t size, std::int64_t& countRead) {
    countRead = 0;
    if (m_fd < 0 || size < 0) {
        return false;
    }
    ssize_t n;
    do {
        n = ::read(m_fd, buffer, static_cast<std::size_t>(size));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return false;
    }
    // A count of 0 with a true result means the end of the file, or a size of 0.
    countRead = n;
    return true;
}

bool WriteTool::Fsync() {
    if (m_fd < 0) {
        return false;
    }
    int rc;
    do {
        rc = ::fsync(m_fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool WriteTool::CloseFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    return true;
}

bool WriteTool::SyncFolder(std::string const& folder) {
    // A directory can only be opened for reading, and fsync works on such a descriptor;
    // O_DIRECTORY makes the call fail when the path names a plain file.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    ::close(fd);
    return rc == 0;
}

}  // namespace Crate
