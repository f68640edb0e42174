#pragma once
// A bump allocator handing out 8-aligned pieces of 4096-byte blocks (larger requests get a block of
// their own). Kept for callers that want many small, never individually freed pieces; no table of the
// data center allocates from it. Thread-safe: every allocation is serialised on the arena's mutex.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Crate {

class Arena {
public:
    Arena() = default;
    ~Arena();
    Arena(Arena const&) = delete;
    Arena& operator=(Arena const&) = delete;

    // bytes from the current block when they fit after aligning to 8, else from AllocateFallback.
    char* AllocateAligned(std::size_t bytes);
    // Bytes the arena has taken from the system (each block counts 8 bytes of bookkeeping).
    std::uint64_t MemoryUsage() const { return memory_usage_.load(std::memory_order_relaxed); }
    std::size_t RemainingBytes() const { return alloc_bytes_remaining_; }

private:
    char* AllocateFallback(std::size_t bytes);
    char* AllocateNewBlock(std::size_t bytes);

    char* alloc_ptr_ = nullptr;
    std::size_t alloc_bytes_remaining_ = 0;
    std::vector<char*> blocks_;
    std::atomic<std::uint64_t> memory_usage_{0};
    std::mutex mutex_;
};

}  // namespace Crate
