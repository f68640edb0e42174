#pragma once
// framework::LRU<Key>: the bounded table of holders of one managed resource.

#include <QReadWriteLock>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "yqFramework/Sender.h"
#include "yqFramework/framework_export.h"

namespace framework {

// Holders of a resource, at most capacity of them. Admitting a new holder into a full table evicts the
// entry with the lowest stamp (the number of times its key was pushed); among equal stamps the standard
// make-heap and pop-heap steps over the storage in its current order decide.
// Threading: the map lock guards the map, the heap lock guards count and heap; order: map, then heap.
template <class Key>
class YQ_FRAMEWORK_API LRU {
public:
    struct Node {
        std::atomic<std::int32_t> stamp{0};
        Key key;
        Sender owner;
    };
    using NodePtr = std::shared_ptr<Node>;

    explicit LRU(std::uint64_t capacity);
    LRU(LRU const&) = delete;
    LRU& operator=(LRU const&) = delete;

    // Admits key (or finds it), raises its stamp and returns the owner record stored with the evicted
    // entry, or an empty record (empty caller text, zero number and thread) when none was evicted.
    Sender push_back(Key const& key, Sender const& owner);

    // True when the second entry's stamp is lower than the first's.
    static bool cmp(NodePtr const& a, NodePtr const& b);

    bool contains(Key const& key) const;
    // Drops every entry (map lock, then heap lock, both for writing).
    void clear();
    int count() const;
    std::uint64_t capacity() const { return capacity_; }
    // The holders' keys in storage order (for inspection).
    std::vector<Key> keys() const;

private:
    std::uint64_t capacity_;
    std::int32_t count_ = 0;
    mutable QReadWriteLock heap_lock_;
    std::vector<NodePtr> heap_;
    mutable QReadWriteLock map_lock_;
    std::unordered_map<Key, NodePtr> map_;
};

extern template class LRU<std::string>;

}  // namespace framework
