#include "yqFramework/LRU.h"

#include <algorithm>

namespace framework {

template <class Key>
LRU<Key>::LRU(std::uint64_t capacity) : capacity_(capacity) {
    heap_.reserve(capacity);
}

template <class Key>
bool LRU<Key>::cmp(NodePtr const& a, NodePtr const& b) {
    return b->stamp.load() < a->stamp.load();
}

template <class Key>
Sender LRU<Key>::push_back(Key const& key, Sender const& owner) {
    NodePtr evicted;
    NodePtr entry;
    map_lock_.lockForRead();
    auto found = map_.find(key);
    if (found != map_.end()) {
        entry = found->second;
    } else {
        // Upgrade by unlocking and relocking, so look again under the write lock.
        map_lock_.unlock();
        map_lock_.lockForWrite();
        found = map_.find(key);
        if (found != map_.end()) {
            entry = found->second;
        } else {
            entry = std::make_shared<Node>();
            entry->key = key;
            entry->owner = owner;
            map_.emplace(key, entry);
            {
                QWriteLocker heap_locker(&heap_lock_);
                if (capacity_ > 0 && static_cast<std::uint64_t>(count_) == capacity_) {
                    // Full: the top of a heap ordered by cmp is the entry with the lowest stamp.
                    std::make_heap(heap_.begin(), heap_.end(), &LRU::cmp);
                    std::pop_heap(heap_.begin(), heap_.end(), &LRU::cmp);
                    evicted = heap_.back();
                    heap_.pop_back();
                    --count_;
                }
                if (static_cast<std::uint64_t>(count_) < capacity_) {
                    heap_.push_back(entry);
                    ++count_;
                }
            }
            if (evicted) map_.erase(evicted->key);
        }
    }
    entry->stamp.fetch_add(1);
    map_lock_.unlock();
    return evicted ? evicted->owner : Sender();
}

template <class Key>
bool LRU<Key>::contains(Key const& key) const {
    QReadLocker locker(&map_lock_);
    return map_.count(key) != 0;
}

template <class Key>
void LRU<Key>::clear() {
    QWriteLocker map_locker(&map_lock_);
    QWriteLocker heap_locker(&heap_lock_);
    map_.clear();
    heap_.clear();
    count_ = 0;
}

template <class Key>
int LRU<Key>::count() const {
    QReadLocker locker(&heap_lock_);
    return count_;
}

template <class Key>
std::vector<Key> LRU<Key>::keys() const {
    QReadLocker locker(&heap_lock_);
    std::vector<Key> out;
    for (auto const& node : heap_) out.push_back(node->key);
    return out;
}

template class LRU<std::string>;

}  // namespace framework
