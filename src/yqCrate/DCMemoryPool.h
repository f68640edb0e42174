#pragma once
// The data center's allocator for skip-list nodes, entries and change records: plain malloc/free
// behind one object, shared by pointer between the memory table, its mirror and the snapshot table.
// Stateless and thread-safe.

#include <cassert>
#include <cstdint>
#include <cstdlib>

namespace Crate {

class DCMemoryPool {
public:
    // A block of size bytes, or null when memory is exhausted. A size of 0 is a programming error.
    void* DC_Alloc(std::uint64_t size) {
        assert(size > 0 && "size > 0");
        return std::malloc(static_cast<std::size_t>(size));
    }
    // Frees a block of DC_Alloc; null is ignored.
    void DC_Release(void* p) { std::free(p); }
};

}  // namespace Crate
