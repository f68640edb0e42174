#pragma once
// An ordered skip list of entries (Entry.h), one per key: the live memory table and the snapshot
// mirror are both one of these. Elements are pointers to entry buffers; the list owns the entries it
// accepted and releases them through the pool when they are replaced or deleted.
//
// Threading: a reader-writer lock per list. Get (and MemTable::Contains) run concurrently under the
// shared lock; Insert, Modify and Delete take it exclusively, and a waiting writer goes before new
// readers, so a stream of reads cannot hold a save back. Next pointers are atomics published with
// release stores, so the Iterator (which takes no lock) sees complete nodes; it is still only used
// where no other thread changes the list (snapshot writing on the snapshot worker, recovery).
//
// The destructor releases every node and entry and the head (the process-wide store is destroyed only
// when its library's statics are, but stores made in tests and tools must not leak).

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "yqCrate/CrateLog.h"
#include "yqCrate/DCMemoryPool.h"
#include "yqCrate/Entry.h"
#include "yqCrate/WriterPreferringMutex.h"

namespace Crate {

template <typename Key, typename Comparator>
class SkipList {
public:
    static constexpr int kMaxHeight = 12;

    SkipList(Comparator cmp, DCMemoryPool* pool) : compare_(cmp), pool_(pool) {
        head_ = NewNode(kMaxHeight, nullptr);
        if (head_ == nullptr) {
            throw std::bad_alloc();
        }
        for (auto& last : last_) {
            last = head_;
        }
    }
    ~SkipList() {
        Clear();
        pool_->DC_Release(head_);
    }
    SkipList(SkipList const&) = delete;
    SkipList& operator=(SkipList const&) = delete;

    // Adds entry, or with replace true puts it in place of the entry of an equal key (whose buffer is
    // released). True: the list owns entry. False (malformed entry, equal key without replace, no
    // memory for a node): the list is unchanged and the caller still owns entry.
    bool Insert(Key entry, bool replace) {
        if (LogEnabled()) {
            Log(kInfo, "插入数据至跳表");
        }
        if (!entry::IsWellFormed(entry)) {
            Log(kError, "数据格式异常", Echo::Red);
            return false;
        }
        std::unique_lock<WriterPreferringMutex> lock(mutex_);
        Node* prev[kMaxHeight];
        Node* x = nullptr;
        if (last_[0] != head_ && compare_(last_[0]->entry, entry) < 0) {
            // Beyond the last key (snapshots are read back in key order): the last node of every level
            // is the predecessor there, no search needed.
            for (int i = 0; i < kMaxHeight; ++i) {
                prev[i] = last_[i];
            }
        } else {
            x = FindGreaterOrEqual(entry, prev);
        }
        if (x != nullptr && compare_(x->entry, entry) == 0) {
            if (!replace) {
                return false;
            }
            pool_->DC_Release(x->entry);
            x->entry = entry;
            return true;
        }
        int const height = RandomHeight();  // under the exclusive lock, which guards the generator
        Node* node = NewNode(height, entry);
        if (node == nullptr) {
            return false;
        }
        int const current = height_.load(std::memory_order_relaxed);
        for (int i = current; i < height; ++i) {
            prev[i] = head_;
        }
        if (height > current) {
            height_.store(height, std::memory_order_relaxed);
        }
        for (int i = 0; i < height; ++i) {
            Node* const next = prev[i]->link(i).load(std::memory_order_relaxed);
            node->link(i).store(next, std::memory_order_relaxed);
            prev[i]->link(i).store(node, std::memory_order_release);
            if (next == nullptr) {
                last_[i] = node;
            }
        }
        ++count_;
        return true;
    }

    // The data of the entry whose key equals the NUL-terminated key text, or an empty string.
    std::string Get(char const* key) const {
        std::shared_lock<WriterPreferringMutex> lock(mutex_);
        Node* x = FindGreaterOrEqualText(key, nullptr);
        if (x != nullptr && compare_.KeyNodeCompare(x->entry, key) == 0) {
            return compare_.GetData(x->entry);
        }
        return std::string();
    }

    // True when an entry with the key text exists.
    bool Contains(char const* key) const {
        std::shared_lock<WriterPreferringMutex> lock(mutex_);
        Node* x = FindGreaterOrEqualText(key, nullptr);
        return x != nullptr && compare_.KeyNodeCompare(x->entry, key) == 0;
    }

    // Removes the entry of the key text and releases its node and buffer; false when there is none.
    // The list's height is never lowered.
    bool Delete(char const* key) {
        std::unique_lock<WriterPreferringMutex> lock(mutex_);
        Node* prev[kMaxHeight];
        Node* x = FindGreaterOrEqualText(key, prev);
        if (x == nullptr || compare_.KeyNodeCompare(x->entry, key) != 0) {
            return false;
        }
        for (int i = 0; i < x->height; ++i) {
            prev[i]->link(i).store(x->link(i).load(std::memory_order_relaxed), std::memory_order_release);
            if (last_[i] == x) {
                last_[i] = prev[i];
            }
        }
        --count_;
        pool_->DC_Release(x->entry);
        pool_->DC_Release(x);
        return true;
    }

    // Puts entry in place of the entry of an equal key. False (malformed entry or no such key): the
    // caller still owns entry.
    bool Modify(Key entry) {
        if (!entry::IsWellFormed(entry)) {
            Log(kError, "修改数据，但数据格式异常", Echo::Red);
            return false;
        }
        std::unique_lock<WriterPreferringMutex> lock(mutex_);
        Node* x = FindGreaterOrEqual(entry, nullptr);
        if (x == nullptr || compare_(x->entry, entry) != 0) {
            return false;
        }
        pool_->DC_Release(x->entry);
        x->entry = entry;
        return true;
    }

    std::uint64_t Size() const {
        std::shared_lock<WriterPreferringMutex> lock(mutex_);
        return count_;
    }
    int Height() const { return height_.load(std::memory_order_relaxed); }

    // Removes every entry (releasing nodes and buffers). Used where the list must be emptied, e.g. a
    // mirror left with part of an unreadable snapshot.
    void Clear() {
        std::unique_lock<WriterPreferringMutex> lock(mutex_);
        Node* x = head_->link(0).load(std::memory_order_relaxed);
        while (x != nullptr) {
            Node* next = x->link(0).load(std::memory_order_relaxed);
            pool_->DC_Release(x->entry);
            pool_->DC_Release(x);
            x = next;
        }
        for (int i = 0; i < kMaxHeight; ++i) {
            head_->link(i).store(nullptr, std::memory_order_release);
            last_[i] = head_;
        }
        count_ = 0;
    }

private:
    struct Node {
        std::int32_t height;
        Key entry;
        // height next pointers follow in the same block.
        std::atomic<Node*>& link(int i) {
            return reinterpret_cast<std::atomic<Node*>*>(reinterpret_cast<char*>(this) + 16)[i];
        }
    };
    static_assert(sizeof(std::atomic<void*>) == 8, "node layout expects 8-byte links");

public:
    // Walks the list in key order without a lock (see the threading note above).
    class Iterator {
    public:
        explicit Iterator(SkipList const* list) : list_(list) {}
        bool Valid() const { return node_ != nullptr; }
        void SeekToFirst() { node_ = list_->head_->link(0).load(std::memory_order_acquire); }
        // Requires Valid().
        void Next() { node_ = node_->link(0).load(std::memory_order_acquire); }
        // Requires Valid().
        Key key() const { return node_->entry; }

    private:
        SkipList const* list_;
        Node* node_ = nullptr;
    };

private:
    Node* NewNode(int height, Key entry) {
        void* mem = pool_->DC_Alloc(static_cast<std::uint64_t>(height + 2) * 8);
        if (mem == nullptr) {
            return nullptr;
        }
        Node* n = static_cast<Node*>(mem);
        n->height = height;
        n->entry = entry;
        for (int i = 0; i < height; ++i) {
            new (&n->link(i)) std::atomic<Node*>(nullptr);
        }
        return n;
    }

    // Each level above the first with probability 1/2, from the list's own generator (a shared one
    // would serialise every insert of the process on its lock).
    int RandomHeight() {
        int height = 1;
        while (height < kMaxHeight && (NextRandom() & 1u) == 1u) {
            ++height;
        }
        return height;
    }

    // xorshift64: plenty for coin flips; seeded from the clock and the list's address.
    std::uint64_t NextRandom() {
        std::uint64_t x = random_;
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        random_ = x;
        return x >> 32;
    }

    // First node whose entry does not sort before entry; prev (when given) receives the last node
    // before it on every level below the current height.
    Node* FindGreaterOrEqual(Key entry, Node** prev) const {
        return FindFirstNotBefore([this, entry](Key e) { return compare_(e, entry) < 0; }, prev);
    }

    // The same for a bare key text, compared with the comparator's KeyNodeCompare.
    Node* FindGreaterOrEqualText(char const* key, Node** prev) const {
        return FindFirstNotBefore([this, key](Key e) { return compare_.KeyNodeCompare(e, key) < 0; }, prev);
    }

    // First node whose entry is not before(entry), walking down from the highest level; prev as above.
    // The node that ended a level is known not to be before the entry; when the level below leads to
    // the same node, it is not compared again (about one comparison in four saved).
    template <class Before>
    Node* FindFirstNotBefore(Before before, Node** prev) const {
        Node* x = head_;
        Node* notBefore = nullptr;
        int level = height_.load(std::memory_order_relaxed) - 1;
        while (true) {
            Node* next = x->link(level).load(std::memory_order_acquire);
            if (next != nullptr && next != notBefore && before(next->entry)) {
                x = next;
                continue;
            }
            if (prev != nullptr) {
                prev[level] = x;
            }
            if (level == 0) {
                return next;
            }
            notBefore = next;
            --level;
        }
    }

    Comparator const compare_;
    DCMemoryPool* const pool_;
    Node* head_ = nullptr;
    Node* last_[kMaxHeight];  // the last node of every level (the head when the level is empty)
    std::atomic<int> height_{1};
    std::uint64_t random_ = (static_cast<std::uint64_t>(std::time(nullptr)) << 32 ^
                             reinterpret_cast<std::uintptr_t>(this)) | 1u;  // never 0
    mutable WriterPreferringMutex mutex_;
    std::uint64_t count_ = 0;
};

}  // namespace Crate
