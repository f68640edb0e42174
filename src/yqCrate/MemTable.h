#pragma once
// The data center's store: the live skip list that answers every read, the snapshot table that
// persists changes, and the save mutex that keeps a change and its snapshot record in one order.
//
// Threading: Get and Contains run concurrently on any thread under the live list's shared lock. Add
// and Delete hold the save mutex, so the snapshot queue sees changes in the order they took effect in
// the live list. The change listener is called for every persisted save after the save mutex has been
// released, on the saving thread; it may therefore call back into the table (read, save, delete)
// without deadlocking. Listeners see changes in save order when one thread saves (in the module: the
// save worker). RescoverLastData runs once at start-up, before any save or delete.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "yqCrate/DCMemoryPool.h"
#include "yqCrate/RecoverTable.h"
#include "yqCrate/SkipList.h"

namespace Crate {

class MemTable {
public:
    // Key order of entries: unsigned bytes, a shorter key before a longer one that begins with it
    // ("a" < "ab" < "b"). Only the sign of the results is meaningful.
    class KeyComparator {
    public:
        int operator()(char const* a, char const* b) const;
        // The same order between an entry's key and a NUL-terminated, non-empty key text.
        int KeyNodeCompare(char const* e, char const* key) const;
        // The entry's data bytes.
        std::string GetData(char const* e) const;
    };

    using Table = SkipList<char*, KeyComparator>;
    using Snapshots = RecoverTable<char*, KeyComparator>;
    using ChangeListener = std::function<void(std::string& key, std::string& data)>;

    // Starts the snapshot worker.
    explicit MemTable(RecoverTableOptions options = {});
    // Stops the snapshot worker (queued changes are written in a final snapshot), then frees the entries.
    ~MemTable();
    MemTable(MemTable const&) = delete;
    MemTable& operator=(MemTable const&) = delete;

    // Stores data under key. persist true also queues the change for the next snapshot and announces it
    // to the change listener; false keeps it in memory only. replace false refuses an existing key.
    // False when key or data is empty, the key holds a NUL byte, memory is exhausted or the key exists
    // and replace is false; the table is unchanged then.
    bool Add(std::string key, std::string data, bool persist, bool replace);
    // The data stored under key, or an empty string when it is absent or key is empty.
    std::string Get(std::string key);
    // True when key existed and was removed (a delete record is queued for the next snapshot).
    bool Delete(std::string key);
    bool Contains(std::string key);
    void SetSimulation(bool simulation);
    // RecoverTable::SetBaseFolder.
    void SetSnapshotFolder(std::string folder);
    // Start-up recovery from the snapshot files. True when the newest readable snapshot (or none at
    // all) was loaded; false when snapshot files exist but none could be read: the table starts empty
    // and no file is removed. Runs once per table; later calls return the first result and change
    // nothing (a module that is initialized again keeps the store it has).
    bool RescoverLastData(std::string& sub);
    // Waits until every persisted change made so far is in a snapshot on disk (see RecoverTable::Flush).
    bool Flush();
    // Replaces the listener of persisted saves; an empty function announces nothing. Thread-safe.
    void SetChangeListener(ChangeListener listener);

    std::uint64_t Size() const { return live_.Size(); }
    Snapshots& snapshots() { return recover_; }

private:
    bool RecoverOnce(std::string& sub);
    bool SaveDataToTable(std::string& key, std::string& data, char* entry, char* copy, std::uint64_t allocLen,
                         bool persist, bool replace);

    KeyComparator compare_;
    DCMemoryPool pool_;
    Table live_;
    Snapshots recover_;
    std::mutex save_mutex_;
    std::shared_ptr<const ChangeListener> listener_;
    std::atomic<bool> has_listener_{false};  // listener_ is set (read before loading it)
    std::mutex recover_mutex_;
    bool recovered_ = false;
    bool recover_result_ = false;
};

}  // namespace Crate
