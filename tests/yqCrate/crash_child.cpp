// Helper of the crash test: a process that restores the data center from a folder, reports what it
// restored, and then saves persisted keys until it is killed.
//
//   crate_crash_child <folder> <flush period ms> <seed> <run|dump>
//
// Reports go to file descriptor 3, one line per write (each shorter than PIPE_BUF, so lines from the
// two threads never mix): "R <key> <value>" for every restored key, "READY" once restored, then
// "A <key> <value>" after each save was accepted, "P" whenever every save accepted before it has been
// handed to the snapshot writer, and "F" (from the snapshot writer's thread) whenever a snapshot file
// has been renamed into place and its folder synced. With "dump" the program ends after READY.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "yqCrate/DataCenter.h"
#include "yqCrate/WriteTool.h"

namespace {

constexpr int kKeys = 1000;
// Saves between two "P" reports.
constexpr std::uint64_t kSavesPerHandOver = 50;

void Report(std::string const& line) {
    std::string const text = line + "\n";
    ssize_t const n = ::write(3, text.data(), text.size());
    if (n != static_cast<ssize_t>(text.size())) {
        std::_Exit(3);
    }
}

std::string KeyName(int i) { return "crash/key" + std::to_string(i); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <folder> <flush ms> <seed> <run|dump>\n", argv[0]);
        return 2;
    }
    std::string const folder = argv[1];
    std::uint64_t const period = std::strtoull(argv[2], nullptr, 10);
    unsigned const seed = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    bool const dumpOnly = std::string(argv[4]) == "dump";

    Crate::RecoverTableOptions options{folder, period, nullptr};
    options.syncFolder = [](std::string const& synced) {
        bool const ok = Crate::WriteTool::SyncFolder(synced);
        if (ok) {
            Report("F");
        }
        return ok;
    };
    auto store = std::make_shared<Crate::DataAccessInterface>(options);
    Crate::DataCenter center(store, nullptr);
    if (!center.recover(false)) {
        Report("FAILED");
        return 1;
    }
    for (int i = 0; i < kKeys; ++i) {
        std::string value = store->Data_Get(KeyName(i));
        if (!value.empty()) {
            Report("R " + KeyName(i) + " " + value);
        }
    }
    Report("READY");
    if (dumpOnly) {
        center.Stop();
        return 0;
    }

    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, kKeys - 1);
    for (std::uint64_t n = 0;; ++n) {
        // First every key once, then random keys about once a millisecond.
        int const i = n < kKeys ? static_cast<int>(n) : pick(rng);
        std::string const value = "s" + std::to_string(seed) + "n" + std::to_string(n);
        center.saveData(KeyName(i), value, true);
        Report("A " + KeyName(i) + " " + value);
        if ((n + 1) % kSavesPerHandOver == 0) {
            center.WaitSavesApplied();
            Report("P");
        }
        if (n >= kKeys) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}
