#pragma once
// Thread naming and binding of threads to the large or small cores of a big.LITTLE processor.
//
// The core tables list the processors whose "CPU part" in /proc/cpuinfo is 0xD0B (Arm Cortex-A76, the
// large cores) or 0xD05 (Arm Cortex-A55, the small cores), in file order. They are built once per
// table and never refreshed; successive choices rotate through the cores of one kind. On a machine
// with neither kind the tables are empty, every choice gives -1 and binding gives false.
//
// Threading: all functions may be called from any thread. Binding affects only the calling thread.

#include <mutex>
#include <string>
#include <vector>

#include "yqFramework/framework_export.h"

namespace common {

// One processor of the machine; both numbers are -1 when /proc/cpuinfo does not give them.
struct CPUInfo {
    int processor = -1;
    int part = -1;
};

// Per-thread flag: false at thread start, true once the thread has been bound to a core.
extern YQ_FRAMEWORK_API thread_local bool g_bind;

// Gives the calling thread `name` as its kernel thread name (Linux keeps the first 15 bytes); a
// failure is ignored.
YQ_FRAMEWORK_API void set_thread_name(std::string const& name);

// The processors listed in a cpuinfo file (default /proc/cpuinfo), one entry per block: an empty line
// closes a block (two empty lines in a row give an entry with processor -1); the last block counts
// when its processor is 0 or more. "processor" values are decimal, "CPU part" values hexadecimal (a
// leading 0x is accepted); a value that is not a number leaves the field as it was. An unreadable
// file gives an empty list.
YQ_FRAMEWORK_API std::vector<CPUInfo> get_cpu_info(std::string const& path = "/proc/cpuinfo");

// Core tables read from one cpuinfo file (the process uses /proc/cpuinfo; tests give fixtures).
class YQ_FRAMEWORK_API CoreTable {
public:
    static constexpr int kLargePart = 0xD0B;  // Cortex-A76
    static constexpr int kSmallPart = 0xD05;  // Cortex-A55

    explicit CoreTable(std::string cpuinfo_path = "/proc/cpuinfo");

    // The processor numbers of each kind, in file order (the file is read on first use).
    std::vector<int> large() const;
    std::vector<int> small() const;

    // The next core of the chosen kind in rotation, or -1 when that kind has no core. Large and small
    // rotate independently. Serialised by the table's mutex.
    int next(bool large);

private:
    void build() const;

    std::string path_;
    mutable std::once_flag built_;
    mutable std::vector<int> large_;
    mutable std::vector<int> small_;
    std::mutex rotation_mutex_;
    size_t next_large_ = 0;
    size_t next_small_ = 0;
};

// The process's core table, read from /proc/cpuinfo.
YQ_FRAMEWORK_API CoreTable& process_core_table();

// On its first call in the process, appends the process's large cores to `large` and its small cores to
// `small`; later calls do nothing.
YQ_FRAMEWORK_API void extract_core(std::vector<int>& large, std::vector<int>& small);

// The next core of the chosen kind from the process's table, or -1.
YQ_FRAMEWORK_API int get_core_num(bool large);

// Binds the calling thread to the next core of the chosen kind, once per thread. True when the thread
// is bound (now, or before: then nothing is changed whichever kind is asked); false when no core of
// the kind exists or the system refused the binding (the thread then stays unbound and may try again).
YQ_FRAMEWORK_API bool bind_thread_to_core(bool large);
YQ_FRAMEWORK_API bool bind_thread_to_core(bool large, CoreTable& table);

}  // namespace common
