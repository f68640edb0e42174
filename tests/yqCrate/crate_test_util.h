#pragma once
// Helpers of the data-center tests: log capture, a movable clock, snapshot records built by hand and
// polling for "eventually" conditions.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "yqCrate/CrateLog.h"
#include "yqCrate/Entry.h"

namespace cratetest {

// Collects every log line of the data center while it lives.
class LogCapture {
public:
    LogCapture() {
        Crate::SetLogSink([this](int level, std::string const& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(level, text);
        });
    }
    ~LogCapture() { Crate::SetLogSink(nullptr); }
    bool contains(std::string const& prefix) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](auto const& l) { return l.second.compare(0, prefix.size(), prefix) == 0; });
    }
    int count(std::string const& prefix) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](auto const& l) {
            return l.second.compare(0, prefix.size(), prefix) == 0;
        }));
    }
    std::vector<std::string> texts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (auto const& l : lines_) out.push_back(l.second);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<int, std::string>> lines_;
};

// Wall-clock milliseconds that a test moves by hand.
struct FakeClock {
    std::atomic<std::uint64_t> ms{1700000000000ull};
    std::function<std::uint64_t()> fn() {
        return [this] { return ms.load(); };
    }
    void advance(std::uint64_t d) { ms += d; }
};

// Polls pred every 10 ms for up to 10 s.
inline bool WaitFor(std::function<bool()> const& pred, int timeoutMs = 10000) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// One entry (no marker) as the store encodes it.
inline std::string Entry(std::string const& key, std::string const& value) {
    std::string e(Crate::entry::EncodedSizeFor(key, value), '\0');
    Crate::entry::Encode(e.data(), key, value);
    return e;
}

// One snapshot record: "yqmz" + entry.
inline std::string Record(std::string const& key, std::string const& value) { return "yqmz" + Entry(key, value); }

inline std::string U64(std::uint64_t v) {
    std::string s(8, '\0');
    Crate::entry::StoreU64(s.data(), v);
    return s;
}

// Parses a snapshot file's bytes; false when any record is damaged or the file is cut.
inline bool ParseSnapshot(std::string const& bytes, std::vector<std::pair<std::string, std::string>>& out) {
    std::size_t pos = 0;
    out.clear();
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 12 || bytes.compare(pos, 4, "yqmz") != 0) return false;
        std::uint64_t const total = Crate::entry::LoadU64(bytes.data() + pos + 4);
        if (total < 18 || total > bytes.size() - pos - 12) return false;
        char const* e = bytes.data() + pos + 4;
        if (!Crate::entry::IsWellFormed(e)) return false;
        out.emplace_back(std::string(Crate::entry::Key(e), Crate::entry::KeyLen(e)),
                         std::string(Crate::entry::Data(e), Crate::entry::DataLen(e)));
        pos += 12 + total;
    }
    return true;
}

// Names in folder, sorted.
inline std::vector<std::string> ListNames(std::string const& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Names of the snapshot files ("Recover*.txt") in folder, sorted.
inline std::vector<std::string> SnapshotNames(std::string const& folder) {
    std::vector<std::string> out;
    for (auto const& n : ListNames(folder)) {
        if (n.rfind("Recover", 0) == 0 && n.size() > 11 && n.compare(n.size() - 4, 4, ".txt") == 0) out.push_back(n);
    }
    return out;
}

}  // namespace cratetest
