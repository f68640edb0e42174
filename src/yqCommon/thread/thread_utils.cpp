/*
 * Names threads and spreads them over the processor's large or small cores. get_cpu_info parses
 * the cpuinfo text, CoreTable sorts the processors by part number on first use, and next() deals
 * them out in turn. bind_thread_to_core pins the calling thread to the core dealt and notes
 * success in the thread's own g_bind. The functions that take no table share one process-wide
 * table.
 */
#include "yqCommon/thread/thread_utils.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace common {

thread_local bool g_bind = false;

namespace {

// Reads `text` as an integer of the given base; false (and `out` unchanged) when it holds no number.
bool parseNumber(std::string const& text, int base, int& out) {
    char const* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno only on failure, so an ERANGE left by an earlier call would otherwise
    // reject a good number.
    errno = 0;
    long const value = std::strtol(begin, &end, base);
    if (end == begin || errno == ERANGE) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

}  // namespace

void set_thread_name(std::string const& name) {
    // PR_SET_NAME truncates to 15 bytes itself (pthread_setname_np would refuse longer names).
    ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

std::vector<CPUInfo> get_cpu_info(std::string const& path) {
    std::vector<CPUInfo> list;
    std::ifstream in(path);
    if (!in) {
        return list;
    }
    CPUInfo current;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            list.push_back(current);
            current = CPUInfo();
            continue;
        }
        std::string::size_type const colon = line.find(':');
        // The value starts two characters after the colon, past one blank. A line such as "power
        // management:" has nothing there and is skipped, which also keeps substr within range.
        if (colon == std::string::npos || colon + 2 >= line.size()) {
            continue;
        }
        std::string key = line.substr(0, colon);
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string const value = line.substr(colon + 2);
        if (key.find("processor") != std::string::npos) {
            parseNumber(value, 10, current.processor);
        } else if (key.find("cpu part") != std::string::npos) {
            parseNumber(value, 16, current.part);
        }
    }
    // Covers a file that ends without an empty line. After a closing empty line, current is fresh
    // with processor -1, so no extra entry appears.
    if (current.processor >= 0) {
        list.push_back(current);
    }
    return list;
}

CoreTable::CoreTable(std::string cpuinfo_path) : path_(std::move(cpuinfo_path)) {}

void CoreTable::build() const {
    // Concurrent first callers wait here until the lists are filled. Nothing writes them
    // afterwards, so they are read without a lock.
    std::call_once(built_, [this] {
        for (CPUInfo const& cpu : get_cpu_info(path_)) {
            if (cpu.part == kLargePart) {
                large_.push_back(cpu.processor);
            } else if (cpu.part == kSmallPart) {
                small_.push_back(cpu.processor);
            }
        }
    });
}

std::vector<int> CoreTable::large() const {
    build();
    return large_;
}

std::vector<int> CoreTable::small() const {
    build();
    return small_;
}

int CoreTable::next(bool large) {
    build();
    std::vector<int> const& cores = large ? large_ : small_;
    std::lock_guard<std::mutex> lock(rotation_mutex_);
    size_t& index = large ? next_large_ : next_small_;
    // The index wraps below the list's size, so this holds only for an empty list. With cores 4,
    // 5, 6 the calls give 4, 5, 6, 4.
    if (index >= cores.size()) {
        return -1;
    }
    int const core = cores[index];
    index = index + 1 >= cores.size() ? 0 : index + 1;
    return core;
}

CoreTable& process_core_table() {
    static CoreTable table;
    return table;
}

void extract_core(std::vector<int>& large, std::vector<int>& small) {
    static std::once_flag once;
    std::call_once(once, [&] {
        CoreTable const& table = process_core_table();
        std::vector<int> const l = table.large();
        std::vector<int> const s = table.small();
        large.insert(large.end(), l.begin(), l.end());
        small.insert(small.end(), s.begin(), s.end());
    });
}

int get_core_num(bool large) { return process_core_table().next(large); }

bool bind_thread_to_core(bool large) { return bind_thread_to_core(large, process_core_table()); }

bool bind_thread_to_core(bool large, CoreTable& table) {
    // Checked before next(), so a repeated call does not use up a turn in the rotation.
    if (g_bind) {
        return true;
    }
    int const core = table.next(large);
    if (core < 0) {
        return false;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    // CPU_SET must not index past the set. A larger core number leaves the set empty, which the
    // system refuses, so the call returns false.
    if (core < CPU_SETSIZE) {
        CPU_SET(core, &set);
    }
    if (pthread_setaffinity_np(pthread_self(), sizeof(set), &set) != 0) {
        return false;
    }
    g_bind = true;
    return true;
}

}  // namespace common
