#pragma once
// The snapshot table: keeps a mirror of the memory table in a second skip list and writes it to
// snapshot files so that the data survives a restart.
//
// File format (shared with robots in the field, so it never changes): records back to back in key
// order, no header or trailer; each record is the 4 bytes "yqmz" followed by one entry (Entry.h).
// Files are named "Recover" + wall-clock milliseconds + ".txt" in the snapshot folder.
//
// Writing: the memory table queues change records (Insert/Delete); the worker thread "RecoverTable"
// applies them to the mirror and writes the whole mirror at most once per flush period (5000 ms by
// default): at once when the period since the last snapshot has passed, otherwise when it passes
// (a timer, so a change is on disk within about one period even when no later change arrives), and
// once more when the table stops. A snapshot is written under a temporary name ("....txt.tmp", which
// is never taken for a snapshot), forced to disk, renamed to its final name and the folder is forced
// to disk; only then are older snapshots removed (the two newest before it are kept). A snapshot that
// cannot be created, written or forced leaves the existing files as they are and is tried again one
// period later. Snapshot names never go back in time: a new name is later than every existing one.
//
// An empty table is written as a file holding only the first three bytes of a marker, which every
// reader takes as complete and empty; a 0-byte file is never written and counts as damaged.
//
// Recovery (RecoverData, once at start-up while the worker is idle): snapshots are tried newest first
// by the time in their names (files whose name holds no time, such as Recover_copy.txt, count as the
// oldest, ordered by modification time; so does a name more than a year ahead of the clock). The
// first file read completely is chosen; records read from newer files that failed part-way keep their
// values, and a record whose length fields disagree is skipped. Files of older software that were cut
// while being written are read as far as they go: a file that ends inside a marker is accepted with
// the records before it, one that ends inside a length or a record body fails. When a file was chosen
// and nothing was damaged every other snapshot is removed; when anything was damaged (an unreadable
// newer file, a skipped record) no snapshot of that recovery is ever removed, since an older one may
// still hold what was lost; when none could be read nothing is removed, the mirror is emptied and
// the result is false.
//
// Threading: Insert, Delete, Flush and Stop may be called from any thread; they only take the queue
// mutex. The mirror and the file tool belong to the worker after recovery; RecoverData and the
// mirror's iterator are used only while no change is queued (start-up).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "yqCrate/DCMemoryPool.h"
#include "yqCrate/SkipList.h"
#include "yqCrate/Thread.h"
#include "yqCrate/WriteTool.h"

namespace Crate {

// The record marker of snapshot files.
extern char const g_strMark[4];

struct RecoverTableOptions {
    RecoverTableOptions() = default;
    RecoverTableOptions(std::string folder, std::uint64_t periodMs, std::function<std::uint64_t()> clock = nullptr)
        : baseFolder(std::move(folder)), flushPeriodMs(periodMs), clockMs(std::move(clock)) {}

    // Folder of the snapshot files in normal operation (the working directory by default); with the
    // simulation flag the folder is this + "/../log/" + the sub-folder given to RecoverData.
    std::string baseFolder = ".";
    // At most one snapshot per period; a change is written at the latest one period after it.
    std::uint64_t flushPeriodMs = 5000;
    // Wall-clock milliseconds since 1970 (names and throttling); the system clock when empty.
    std::function<std::uint64_t()> clockMs;
    // Force the written snapshot file, and then its folder, to disk; WriteTool::Fsync and
    // WriteTool::SyncFolder when empty. False means the data may not survive a power cut.
    std::function<bool(WriteTool& file)> syncFile;
    std::function<bool(std::string const& folder)> syncFolder;
};

// One listed snapshot file.
struct SnapshotFile {
    std::string path;
    std::string name;
    bool hasTime = false;       // the name is "Recover" + decimal digits + ".txt"
    std::uint64_t nameTime = 0; // those digits
    std::int64_t mtimeMs = 0;
};

// Adds folder + "/" + name for every entry of folder whose name starts with prefix and ends with
// ".txt". False (and an error line) when the folder cannot be opened.
bool GetFileFromPath(std::vector<std::string>& list, std::string const& prefix, std::string const& folder);
// Orders snapshot files newest first: by the time in their names, then files without a time in their
// names by modification time.
void sort_file_from_timestamp(std::vector<SnapshotFile>& files);
// The time in a snapshot name ("Recover" + digits + ".txt"), or false for any other name.
bool ParseSnapshotTime(std::string const& name, std::uint64_t& time);

template <typename Key, typename Comparator>
class RecoverTable {
public:
    using Mirror = SkipList<Key, Comparator>;

    // Builds the mirror and starts the worker thread.
    RecoverTable(Comparator cmp, DCMemoryPool* pool, RecoverTableOptions options = {});
    // Stop().
    ~RecoverTable();
    RecoverTable(RecoverTable const&) = delete;
    RecoverTable& operator=(RecoverTable const&) = delete;

    // Queues an insert; the table owns entry from then on. False (and an error line) for a malformed
    // entry or when no record could be allocated: nothing is queued and the caller keeps entry.
    bool Insert(Key entry, bool replace);
    // Queues a delete of the NUL-terminated key text, which the table owns from then on.
    void Delete(char* key);
    void SetSimulation(bool simulation) { simulation_ = simulation; }
    // Replaces the base folder of the snapshot files (see RecoverTableOptions::baseFolder); meant for
    // start-up, before RecoverData.
    void SetBaseFolder(std::string folder);

    // Start-up recovery into the mirror (see above). sub is kept for every later listing and snapshot.
    bool RecoverData(std::string const& sub);

    // Waits until every change queued before the call is applied and, when something was not on disk
    // yet, a snapshot was written. True when all applied changes are on disk; false when the snapshot
    // failed or the worker has stopped with changes unwritten.
    bool Flush();
    // Stops the worker: records still queued are applied, a final snapshot is written when anything is
    // not on disk yet, and the worker is joined. Later Insert/Delete calls are dropped. Idempotent.
    void Stop();

    // The snapshot folder as used now.
    std::string Folder() const;
    // Snapshot files, newest first.
    std::vector<SnapshotFile> GetRecoverFile() const;
    // Mirror access for the memory table's recovery walk and for tests (see threading note).
    Mirror& mirror() { return mirror_; }
    // Snapshots completed (renamed into place) since construction.
    std::uint64_t SnapshotsWritten() const;

private:
    struct Node {
        char* deleteKey;
        Key entry;
        std::int32_t op;  // 0 insert, 1 modify, 2 delete
        bool replace;
    };

    void Run();
    // Appends a record under mutex_; false (and a line) when no memory is left for it.
    bool Enqueue(Node const& node);
    bool Apply(std::deque<Node>& batch);
    bool Write(std::uint64_t now);
    bool GetRecoverData();
    std::uint64_t Now() const;
    static std::uint64_t GetDataLength(char const* entry);

    DCMemoryPool* pool_;
    Mirror mirror_;
    std::deque<Node> queue_;  // records by value: no allocation of its own per change
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable flushed_cv_;
    bool stop_ = false;
    bool exited_ = false;
    // The worker waits for a change with nothing unwritten. Only then does a queued change wake it:
    // otherwise it is on the flush timer, which takes the queue at its next tick (at most 50 ms later,
    // well within the period), so a stream of saves costs no thread switch per save.
    bool idle_ = false;
    std::uint64_t flush_requested_ = 0;
    std::uint64_t flush_served_ = 0;
    bool flush_ok_ = true;
    std::uint64_t snapshots_ = 0;
    WriteTool tool_;
    RecoverTableOptions options_;
    mutable std::mutex folder_mutex_;  // guards options_.baseFolder
    std::string sub_;
    std::uint64_t last_snapshot_ms_ = 0;  // worker only
    bool dirty_ = false;                  // worker only: applied changes not on disk yet
    std::atomic<bool> simulation_{false};
    bool damaged_ = false;                // recovery met an unreadable file or record
    std::set<std::string> preserved_;     // files of a damaged recovery: never pruned (worker only)
    std::unique_ptr<BaseThread> worker_;
};

}  // namespace Crate
