#include "yqCrate/CrateLog.h"

#include <cstdio>
#include <atomic>
#include <memory>
#include <mutex>

namespace Crate {
namespace {

// The slot and the print lock are never destroyed: a module (the data center's own, or one that
// captured lines) may be destroyed while the process exits, after this library's statics, and its
// destructor resets the sink or writes a line.
std::shared_ptr<const LogSink>& sinkSlot() {
    static auto* const slot = new std::shared_ptr<const LogSink>();
    return *slot;
}

std::atomic<bool> g_enabled{false};

std::mutex& printMutex() {
    static auto* const m = new std::mutex();
    return *m;
}

}  // namespace

void SetLogSink(LogSink sink) {
    std::shared_ptr<const LogSink> next;
    if (sink) {
        next = std::make_shared<const LogSink>(std::move(sink));
    }
    g_enabled.store(next != nullptr);
    std::atomic_store(&sinkSlot(), std::move(next));
}

bool LogEnabled() { return g_enabled.load(std::memory_order_relaxed); }

void Log(int level, std::string const& text, Echo echo) {
    if (LogEnabled()) {
        if (auto sink = std::atomic_load(&sinkSlot())) {
            (*sink)(level, text);
        }
    }
    switch (echo) {
    case Echo::None:
        break;
    case Echo::Plain:
        Print(text);
        break;
    case Echo::Red:
        Print("\033[31m" + text + "\033[0m");
        break;
    case Echo::Blue:
        Print("\033[34m" + text + "\033[0m");
        break;
    }
}

void Print(std::string const& text) {
    // One locked write per line so that lines of several workers never interleave.
    std::lock_guard<std::mutex> lock(printMutex());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace Crate
