#include "yqCrate/RecoverTable.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "yqCrate/CrateLog.h"
#include "yqCrate/Entry.h"
#include "yqCrate/MemTable.h"

namespace Crate {

char const g_strMark[4] = {'y', 'q', 'm', 'z'};

namespace {

constexpr char kPrefix[] = "Recover";
constexpr char kSuffix[] = ".txt";
constexpr char kTempSuffix[] = ".tmp";
// Records are gathered into writes of about this size.
constexpr std::size_t kWriteChunk = 1 << 20;
// While changes wait for the flush timer the worker looks at the clock at least this often, so an
// injected clock that jumps is noticed promptly.
constexpr std::uint64_t kMaxTimerSliceMs = 50;
// A snapshot named with a time further ahead of the clock than this is no snapshot of this robot (a
// stray file, a mistyped copy): its name is not believed, so it cannot outrank newer data. A clock
// set back by less than this still finds its own snapshots in order.
constexpr std::uint64_t kFutureSlackMs = 366ULL * 24 * 3600 * 1000;
// The smallest well-formed record body: total, key length, one key byte, data length, one data byte
// after the total field.
constexpr std::uint64_t kMinRecordTotal = 18;
// An empty table is written as the first bytes of a marker: every reader takes a file that ends inside
// a marker as complete with the records before it, i.e. none, while a 0-byte file (what a crash or a
// full disk can leave) stays unreadable and is never mistaken for an empty store.
constexpr char kEmptySnapshot[] = "yqm";

bool EndsWith(std::string const& s, char const* suffix) {
    std::size_t const n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool StartsWith(std::string const& s, char const* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

std::uint64_t SystemMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

bool FolderExists(std::string const& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool ParseSnapshotTime(std::string const& name, std::uint64_t& time) {
    std::size_t const p = std::strlen(kPrefix);
    std::size_t const s = std::strlen(kSuffix);
    if (name.size() <= p + s || !StartsWith(name, kPrefix) || !EndsWith(name, kSuffix)) {
        return false;
    }
    std::string const digits = name.substr(p, name.size() - p - s);
    if (digits.empty() || digits.size() > 19 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    time = std::stoull(digits);
    return true;
}

bool GetFileFromPath(std::vector<std::string>& list, std::string const& prefix, std::string const& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        Log(kError, std::string("打开目录失败") + std::strerror(errno), Echo::Red);
        return false;
    }
    std::vector<std::string> found;
    while (dirent* e = ::readdir(dir)) {
        std::string const name = e->d_name;
        if (name.size() >= prefix.size() + std::strlen(kSuffix) && StartsWith(name, prefix.c_str()) &&
            EndsWith(name, kSuffix)) {
            found.push_back(folder + "/" + name);
        }
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    for (auto& path : found) {
        Log(kInfo, "获取到文件：" + path);
        list.push_back(std::move(path));
    }
    return true;
}

void sort_file_from_timestamp(std::vector<SnapshotFile>& files) {
    std::sort(files.begin(), files.end(), [](SnapshotFile const& a, SnapshotFile const& b) {
        if (a.hasTime != b.hasTime) {
            return a.hasTime;  // named times first: files without one count as the oldest
        }
        if (a.hasTime && a.nameTime != b.nameTime) {
            return a.nameTime > b.nameTime;
        }
        if (!a.hasTime && a.mtimeMs != b.mtimeMs) {
            return a.mtimeMs > b.mtimeMs;
        }
        return a.name > b.name;
    });
}

template <typename Key, typename Comparator>
RecoverTable<Key, Comparator>::RecoverTable(Comparator cmp, DCMemoryPool* pool, RecoverTableOptions options)
    : pool_(pool), mirror_(cmp, pool), options_(std::move(options)) {
    if (options_.flushPeriodMs == 0) {
        options_.flushPeriodMs = 1;
    }
    worker_ = std::make_unique<BaseThread>([this] { Run(); }, "RecoverTable");
    if (!worker_->Start()) {
        Log(kError, "快照线程启动失败", Echo::Red);
        std::lock_guard<std::mutex> lock(mutex_);
        exited_ = true;
    }
}

template <typename Key, typename Comparator>
RecoverTable<Key, Comparator>::~RecoverTable() {
    Stop();
}

template <typename Key, typename Comparator>
std::uint64_t RecoverTable<Key, Comparator>::Now() const {
    return options_.clockMs ? options_.clockMs() : SystemMs();
}

template <typename Key, typename Comparator>
std::uint64_t RecoverTable<Key, Comparator>::GetDataLength(char const* e) {
    return entry::EncodedSize(e);
}

template <typename Key, typename Comparator>
bool RecoverTable<Key, Comparator>::Enqueue(Node const& node) {
    try {
        queue_.push_back(node);
    } catch (std::bad_alloc const&) {
        Log(kDebug, "分配内存失败:", Echo::Plain);
        return false;
    }
    return true;
}

template <typename Key, typename Comparator>
bool RecoverTable<Key, Comparator>::Insert(Key e, bool replace) {
    if (!entry::IsWellFormed(e)) {
        Log(kError, "恢复表插入数据失败，格式异常", Echo::Red);
        return false;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_ && exited_) {
            pool_->DC_Release(e);
            return true;  // owned and dropped: the table no longer writes
        }
        if (!Enqueue(Node{nullptr, e, 0, replace})) {
            return false;
        }
        wake = idle_;
    }
    if (wake) {
        cv_.notify_one();
    }
    return true;
}

template <typename Key, typename Comparator>
void RecoverTable<Key, Comparator>::Delete(char* key) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_ && exited_) {
            pool_->DC_Release(key);
            return;
        }
        if (!Enqueue(Node{key, nullptr, 2, false})) {
            pool_->DC_Release(key);
            return;
        }
        wake = idle_;
    }
    if (wake) {
        cv_.notify_one();
    }
}

template <typename Key, typename Comparator>
bool RecoverTable<Key, Comparator>::Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (exited_) {
        return queue_.empty() && flush_ok_;
    }
    std::uint64_t const ticket = ++flush_requested_;
    cv_.notify_all();
    flushed_cv_.wait(lock, [&] { return flush_served_ >= ticket || exited_; });
    return flush_served_ >= ticket && flush_ok_;
}

template <typename Key, typename Comparator>
void RecoverTable<Key, Comparator>::Stop() {
    {
        // Set under the mutex so that a worker that has just found the queue empty cannot miss it.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (worker_) {
        worker_->Join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    exited_ = true;
    // Whatever arrived after the worker's last pass is dropped.
    for (Node& n : queue_) {
        pool_->DC_Release(n.deleteKey);
        pool_->DC_Release(n.entry);
    }
    queue_.clear();
    flushed_cv_.notify_all();
}

template <typename Key, typename Comparator>
std::uint64_t RecoverTable<Key, Comparator>::SnapshotsWritten() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshots_;
}

template <typename Key, typename Comparator>
void RecoverTable<Key, Comparator>::Run() {
    for (;;) {
        std::deque<Node> batch;
        bool stopping = false;
        bool flushWanted = false;
        std::uint64_t ticket = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                if (!queue_.empty() || stop_ || flush_requested_ > flush_served_) {
                    break;
                }
                if (!dirty_) {
                    idle_ = true;
                    cv_.wait(lock);
                    idle_ = false;
                    continue;
                }
                // Unwritten changes: sleep until the period since the last snapshot has passed.
                std::uint64_t const since = Now() - last_snapshot_ms_;  // wraps when the clock goes back
                if (since > options_.flushPeriodMs) {
                    break;
                }
                std::uint64_t const wait = std::min(options_.flushPeriodMs - since + 1, kMaxTimerSliceMs);
                cv_.wait_for(lock, std::chrono::milliseconds(wait));
            }
            batch.swap(queue_);
            stopping = stop_;
            ticket = flush_requested_;
            flushWanted = flush_requested_ > flush_served_;
        }

        if (Apply(batch)) {
            dirty_ = true;
        }
        bool wrote = false;
        if (dirty_) {
            std::uint64_t const now = Now();
            bool const due = now - last_snapshot_ms_ > options_.flushPeriodMs;
            if (due || stopping || flushWanted) {
                wrote = Write(now);
                // Also after a failure, so that a missing folder is retried once per period.
                last_snapshot_ms_ = now;
                if (wrote) {
                    dirty_ = false;
                }
            }
        }

        std::lock_guard<std::mutex> lock(mutex_);
        if (wrote) {
            ++snapshots_;
        }
        if (ticket > flush_served_) {
            flush_served_ = ticket;
            flush_ok_ = !dirty_;
            flushed_cv_.notify_all();
        }
        if (stopping && queue_.empty()) {
            flush_ok_ = !dirty_;
            return;
        }
    }
}

template <typename Key, typename Comparator>
bool RecoverTable<Key, Comparator>::Apply(std::deque<Node>& batch) {
    bool changed = false;
    for (Node const& record : batch) {
        Node const* n = &record;
        switch (n->op) {
        case 0:
            if (mirror_.Insert(n->entry, n->replace)) {
                changed = true;
            } else {
                pool_->DC_Release(n->entry);
            }
            break;
        case 1:
            if (mirror_.Modify(n->entry)) {
                changed = true;
            } else {
                pool_->DC_Release(n->entry);
            }
            break;
        case 2:
            if (mirror_.Delete(n->deleteKey)) {
                changed = true;
            }
            pool_->DC_Release(n->deleteKey);
            break;
        default:
            pool_->DC_Release(n->entry);
            pool_->DC_Release(n->deleteKey);
            break;
        }
    }
    return changed;
}

template <typename Key, typename Comparator>
void RecoverTable<Key, Comparator>::SetBaseFolder(std::string folder) {
    std::lock_guard<std::mutex> lock(folder_mutex_);
    options_.baseFolder = std::move(folder);
}

template <typename Key, typename Comparator>
std::string RecoverTable<Key, Comparator>::Folder() const {
    std::lock_guard<std::mutex> lock(folder_mutex_);
    if (simulation_) {
        return options_.baseFolder + "/../log/" + sub_;
    }
    return options_.baseFolder;
}

template <typename Key, typename Comparator>
std::vector<SnapshotFile> RecoverTable<Key, Comparator>::GetRecoverFile() const {
    std::vector<SnapshotFile> files;
    std::string const folder = Folder();
    if (!FolderExists(folder)) {
        return files;
    }
    std::vector<std::string> paths;
    GetFileFromPath(paths, kPrefix, folder);
    std::uint64_t const now = Now();
    for (auto const& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            Print("Failed to get file info.");
            Print("获取文件时间戳异常：" + path);
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            continue;
        }
        SnapshotFile f;
        f.path = path;
        f.name = path.substr(folder.size() + 1);
        f.hasTime = ParseSnapshotTime(f.name, f.nameTime);
        if (f.hasTime && f.nameTime > now && f.nameTime - now > kFutureSlackMs) {
            Log(kWarn, "快照文件名时间不合理, 按无时间文件处理: " + path, Echo::Blue);
            f.hasTime = false;
            f.nameTime = 0;
        }
        f.mtimeMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        files.push_back(std::move(f));
    }
    sort_file_from_timestamp(files);
    return files;
}

template <typename Key, typename Comparator>
bool RecoverTable<Key, Comparator>::Write(std::uint64_t now) {
    std::vector<SnapshotFile> const existing = GetRecoverFile();
    std::uint64_t nameTime = now;
    if (!existing.empty() && existing.front().hasTime && existing.front().nameTime >= nameTime) {
        // Never let a new snapshot look older than one on disk (clock set back, two in one ms).
        nameTime = existing.front().nameTime + 1;
    }
    std::string const folder = Folder();
    std::string const name = std::string(kPrefix) + std::to_string(nameTime) + kSuffix;
    std::string const path = folder + "/" + name;
    std::string const temp = path + kTempSuffix;

    tool_.CancelMap();
    tool_.CloseFile();
    std::string error;
    if (!tool_.NewFile(temp, error)) {
        Log(kError, "创建文件失败：" + name + "错误:" + error, Echo::Red);
        return false;
    }

    bool ok = true;
    std::string chunk;
    chunk.reserve(kWriteChunk + 4096);
    typename Mirror::Iterator it(&mirror_);
    for (it.SeekToFirst(); it.Valid() && ok; it.Next()) {
        char const* e = it.key();
        if (!entry::IsWellFormed(e)) {
            Log(kError, "写入文件，但数据格式异常", Echo::Red);
            continue;
        }
        chunk.append(g_strMark, sizeof(g_strMark));
        chunk.append(e, static_cast<std::size_t>(GetDataLength(e)));
        if (chunk.size() >= kWriteChunk) {
            ok = tool_.WriteToFile(chunk.data(), static_cast<std::int64_t>(chunk.size()));
            chunk.clear();
        }
    }
    if (ok && mirror_.Size() == 0) {
        chunk.assign(kEmptySnapshot);
    }
    if (ok) {
        ok = tool_.WriteToFile(chunk.data(), static_cast<std::int64_t>(chunk.size()));
    }
    if (!ok) {
        Log(kError, "写入文件失败：" + temp + " 错误:" + std::strerror(errno), Echo::Red);
    } else if (!(options_.syncFile ? options_.syncFile(tool_) : tool_.Fsync())) {
        Log(kError, "Fsync failed.");
        ok = false;
    }
    tool_.CloseFile();
    if (!ok) {
        std::remove(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        Log(kError, "重命名文件失败：" + temp + " 错误:" + std::strerror(errno), Echo::Red);
        std::remove(temp.c_str());
        return false;
    }
    if (!(options_.syncFolder ? options_.syncFolder(folder) : WriteTool::SyncFolder(folder))) {
        // The new name may not survive a power cut yet: keep every older snapshot.
        Log(kError, "Fsync failed.");
        return false;
    }

    // The new snapshot is complete and on disk: keep it and the two newest before it, and every file
    // that a damaged recovery met (it may still hold what the damage lost).
    for (std::size_t i = 2; i < existing.size(); ++i) {
        if (preserved_.count(existing[i].path) != 0) {
            continue;
        }
        Log(kInfo, "删除文件:" + existing[i].path);
        if (std::remove(existing[i].path.c_str()) != 0) {
            Log(kError, "删除文件失败:" + existing[i].path, Echo::Red);
        }
    }
    return true;
}

template <typename Key, typename Comparator>
bool RecoverTable<Key, Comparator>::RecoverData(std::string const& sub) {
    Log(kInfo, "数据中心开始恢复上次退出时的数据", Echo::Plain);
    sub_ = sub;
    std::vector<SnapshotFile> const files = GetRecoverFile();
    if (files.empty()) {
        Log(kWarn, "没有用于可恢复的文件", Echo::Blue);
        return true;
    }
    int chosen = -1;
    damaged_ = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!tool_.MapFile(files[i].path)) {
            Log(kInfo, "用于恢复的文件不存在", Echo::Plain);
            damaged_ = true;
            continue;
        }
        if (GetRecoverData()) {
            chosen = static_cast<int>(i);
            break;
        }
        damaged_ = true;
        tool_.CancelMap();
        tool_.CloseFile();
    }
    tool_.CancelMap();
    tool_.CloseFile();
    if (chosen < 0) {
        // Nothing is removed, so the files stay for inspection; the mirror is emptied so that it
        // matches the (empty) memory table and no unreadable file's records reappear in a snapshot.
        mirror_.Clear();
        return false;
    }
    if (damaged_) {
        // Something could not be read: an older snapshot may still hold what was lost, so no file of
        // this recovery is removed, now or by later snapshots.
        Log(kError, "快照文件有损坏, 保留全部快照文件以便恢复: " + files[static_cast<std::size_t>(chosen)].path, Echo::Red);
        for (auto const& f : files) {
            preserved_.insert(f.path);
        }
    }
    for (std::size_t i = 0; i < files.size() && !damaged_; ++i) {
        if (static_cast<int>(i) == chosen) {
            continue;
        }
        if (std::remove(files[i].path.c_str()) != 0) {
            Log(kError, "删除文件失败:" + files[i].path, Echo::Red);
        }
    }
    // Temporary files of snapshots that were cut by a crash are never snapshots.
    std::string const folder = Folder();
    if (DIR* dir = ::opendir(folder.c_str())) {
        std::vector<std::string> stale;
        while (dirent* e = ::readdir(dir)) {
            std::string const n = e->d_name;
            if (StartsWith(n, kPrefix) && EndsWith(n, ".txt.tmp")) {
                stale.push_back(folder + "/" + n);
            }
        }
        ::closedir(dir);
        for (auto const& p : stale) {
            std::remove(p.c_str());
        }
    }
    return true;
}

template <typename Key, typename Comparator>
bool RecoverTable<Key, Comparator>::GetRecoverData() {
    for (;;) {
        if (tool_.Remaining() < static_cast<std::int64_t>(sizeof(g_strMark))) {
            // Also a file that ends inside a marker: the records before it are whole.
            Log(kInfo, "Recover文件读取完毕", Echo::Plain);
            return true;
        }
        char mark[sizeof(g_strMark)];
        tool_.ReadDataByMap(mark, sizeof(mark));
        if (std::memcmp(mark, g_strMark, sizeof(mark)) != 0) {
            Log(kError, "用于数据恢复的文件被破坏", Echo::Red);
            return false;
        }
        char totalBytes[8];
        if (!tool_.ReadDataByMap(totalBytes, sizeof(totalBytes))) {
            return false;
        }
        std::uint64_t const total = entry::LoadU64(totalBytes);
        if (total == 0) {
            Log(kError, "用于数据恢复的文件被破坏", Echo::Red);
            return false;
        }
        // Room for every fixed field, so that checking a record shorter than its fields never reads
        // beyond the buffer.
        std::uint64_t const room = std::max<std::uint64_t>(total, kMinRecordTotal + 16) + 9;
        if (total > static_cast<std::uint64_t>(tool_.Remaining())) {
            // A record body cut short; checked before allocating so that a damaged length never asks
            // for gigabytes.
            return false;
        }
        auto* buf = static_cast<char*>(pool_->DC_Alloc(room));
        if (buf == nullptr) {
            Log(kInfo, "数据恢复异常, 内存分配为空：" + std::to_string(total), Echo::Plain);
            return false;
        }
        std::memset(buf, 0, room);
        entry::StoreU64(buf, total);
        if (!tool_.ReadDataByMap(buf + 8, static_cast<std::int64_t>(total))) {
            pool_->DC_Release(buf);
            return false;
        }
        if (total < kMinRecordTotal || !entry::IsWellFormed(buf)) {
            // The record's length fields disagree: its key is lost, the records after it are whole.
            Log(kError, "快照记录格式异常, 已跳过", Echo::Red);
            damaged_ = true;
            pool_->DC_Release(buf);
            continue;
        }
        if (!mirror_.Insert(buf, false)) {
            pool_->DC_Release(buf);
        }
    }
}

template class RecoverTable<char*, MemTable::KeyComparator>;

}  // namespace Crate
