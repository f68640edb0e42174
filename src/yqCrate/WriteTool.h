#pragma once
// The file work of the snapshot table: creating, writing and forcing a snapshot file, and reading one
// back through a read-only shared memory mapping.
//
// One object holds at most one open file and one mapping. Not thread-safe: it belongs to the snapshot
// worker (or to the recovering thread while the worker is idle).

#include <cstdint>
#include <string>

namespace Crate {

class WriteTool {
public:
    WriteTool() = default;
    ~WriteTool();
    WriteTool(WriteTool const&) = delete;
    WriteTool& operator=(WriteTool const&) = delete;

    // Opens path write-only, created or truncated, mode 0644. False while a file is mapped, or when the
    // file cannot be opened (error then holds the system's description).
    bool NewFile(std::string const& path, std::string& error);
    // Drops any mapping and opens path read-only; false when it does not exist or cannot be opened.
    bool LoadFile(std::string const& path);
    // The open file's size, -1 when it cannot be read.
    std::int64_t GetFileSize();
    // Maps the whole file read-only and shared and closes the descriptor; the read position is 0.
    // False if the file cannot be opened, is empty or larger than 2 GiB - 1, or cannot be mapped.
    bool MapFile(std::string const& path);
    // Copies length bytes at the read position and advances it. When fewer bytes remain, the position
    // returns to 0 and the result is false. Requires a mapping.
    bool ReadDataByMap(void* destination, std::int64_t length);
    // Bytes of the mapping after the read position (0 without a mapping).
    std::int64_t Remaining() const { return m_bMapping ? m_mapLength - m_readPos : 0; }
    bool CancelMap();
    // Writes every byte, continuing after partial writes and interruptions; a length of 0 or less is
    // true at once. False on any other error, or without an open file.
    bool WriteToFile(void const* data, std::int64_t length);
    // One read of at most size bytes, retried after interruptions.
    bool ReadFromFile(void* buffer, std::int64_t size, std::int64_t& countRead);
    // Forces the open file to disk.
    bool Fsync();
    bool CloseFile();

    // Forces the directory entry changes of folder (a rename, a new file) to disk.
    static bool SyncFolder(std::string const& folder);

private:
    int m_fd = -1;
    void* m_mapAddr = nullptr;
    bool m_bMapping = false;
    std::int64_t m_mapLength = 0;
    std::int64_t m_readPos = 0;
};

}  // namespace Crate
