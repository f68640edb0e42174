#include "yqCrate/Arena.h"

#include <cassert>
#include <cstring>

namespace Crate {
namespace {
constexpr std::size_t kBlockSize = 4096;
constexpr std::size_t kAlign = 8;
}  // namespace

Arena::~Arena() {
    for (char* block : blocks_) {
        delete[] block;
    }
}

char* Arena::AllocateAligned(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t const mod = reinterpret_cast<std::uintptr_t>(alloc_ptr_) & (kAlign - 1);
    std::size_t const slop = mod == 0 ? 0 : kAlign - mod;
    char* result;
    if (alloc_ptr_ != nullptr && bytes + slop <= alloc_bytes_remaining_) {
        result = alloc_ptr_ + slop;
        alloc_ptr_ += bytes + slop;
        alloc_bytes_remaining_ -= bytes + slop;
    } else {
        result = AllocateFallback(bytes);
    }
    assert((reinterpret_cast<std::uintptr_t>(result) & (kAlign - 1)) == 0);
    return result;
}

char* Arena::AllocateFallback(std::size_t bytes) {
    if (bytes > kBlockSize / 4) {
        // A large request gets its own block so that the rest of the current block is not wasted.
        return AllocateNewBlock(bytes);
    }
    alloc_ptr_ = AllocateNewBlock(kBlockSize);
    alloc_bytes_remaining_ = kBlockSize;
    char* result = alloc_ptr_;
    alloc_ptr_ += bytes;
    alloc_bytes_remaining_ -= bytes;
    return result;
}

char* Arena::AllocateNewBlock(std::size_t bytes) {
    // new[] of char is aligned for any fundamental type, so blocks start 8-aligned.
    char* block = new char[bytes];
    std::memset(block, 0, bytes);
    blocks_.push_back(block);
    memory_usage_.fetch_add(bytes + sizeof(char*), std::memory_order_relaxed);
    return block;
}

}  // namespace Crate
