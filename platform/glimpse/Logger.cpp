/*
 * Passes log lines to the sink installed last and lets an owner withdraw its sink without a call
 * still running in it. log() picks the sink under the table's lock, counts itself in under the
 * sink's lock and calls it with neither held; withdraw() removes the table entry, then waits for
 * that count to reach zero. The two locks are never nested.
 */
#include "glimpse/Logger.h"

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Com {
namespace {

// One installed sink and the lines on their way into it.
struct Sink {
    Logger::LogFunction fn;
    std::mutex mutex;
    std::condition_variable idle;
    int active = 0;          // guarded by mutex
    bool withdrawn = false;  // guarded by mutex
};

struct SinkTable {
    std::mutex mutex;
    uint64_t next_id = 1;                             // guarded by mutex
    uint64_t current = 0;                             // guarded by mutex; 0: no sink
    // A sink replaced by a later init() stays here, so its owner's withdraw() still finds it and
    // waits for its lines.
    std::map<uint64_t, std::shared_ptr<Sink>> sinks;  // not yet withdrawn; guarded by mutex
};

SinkTable& table() {
    static SinkTable* t = new SinkTable;  // never destroyed: lines may come from threads ending after main
    return *t;
}

thread_local std::vector<std::string> t_contexts;

}  // namespace

uint64_t Logger::init(LogFunction fn) {
    auto sink = std::make_shared<Sink>();
    sink->fn = std::move(fn);
    SinkTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    uint64_t const id = t.next_id++;
    t.sinks[id] = std::move(sink);
    t.current = id;
    return id;
}

void Logger::withdraw(uint64_t id) {
    std::shared_ptr<Sink> sink;
    {
        SinkTable& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto const it = t.sinks.find(id);
        if (it == t.sinks.end()) return;
        sink = it->second;
        t.sinks.erase(it);
        // An earlier sink does not take over: with 1 and 2 installed, withdrawing 2 leaves none
        // current, while withdrawing 1 leaves 2 in place.
        if (t.current == id) t.current = 0;
    }
    std::unique_lock<std::mutex> lock(sink->mutex);
    sink->withdrawn = true;
    sink->idle.wait(lock, [&] { return sink->active == 0; });
}

void Logger::log(int level, std::string const& tag, std::string const& text) {
    std::shared_ptr<Sink> sink;
    {
        SinkTable& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        if (t.current == 0) return;
        sink = t.sinks[t.current];
    }
    {
        std::lock_guard<std::mutex> lock(sink->mutex);
        // Catches a withdraw() that came between the lookup above and this lock. Checking and
        // counting under one lock means withdraw() either waits for this line or stops it here.
        if (sink->withdrawn || !sink->fn) return;
        ++sink->active;
    }
    std::string line;
    std::string const context = NDCGuard::current();
    if (!context.empty()) line = context + " ";
    line += "[" + tag + "] " + text;
    try {
        sink->fn(kCategory, level, line);
    } catch (...) {
        // A log line never ends its caller.
    }
    std::lock_guard<std::mutex> lock(sink->mutex);
    if (--sink->active == 0) sink->idle.notify_all();
}

NDCGuard::NDCGuard(std::string const& context) { t_contexts.push_back(context); }

NDCGuard::~NDCGuard() {
    if (!t_contexts.empty()) t_contexts.pop_back();
}

std::string NDCGuard::current() {
    std::string joined;
    for (auto const& c : t_contexts) {
        if (!joined.empty()) joined += ' ';
        joined += c;
    }
    return joined;
}

int64_t Counter::getAndInc(std::string const& name) {
    static std::mutex mutex;
    static std::unordered_map<std::string, int64_t> counts;
    std::lock_guard<std::mutex> lock(mutex);
    // A new name starts at 0 and the value before the increment is returned: 0, 1, 2.
    return counts[name]++;
}

bool FileSystem::exists(std::string const& path) {
    if (path.empty()) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace Com
