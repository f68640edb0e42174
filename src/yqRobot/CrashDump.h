#pragma once
// The host program's build of the crash-dump handler: the navigation library's report (dump_signal.h)
// with every stack frame resolved to a function name and "file:line" by addr2line. yqRobot registers
// it when started with -crash_dump=<path>; nothing registers it otherwise.
//
// On a crash signal the handler first writes the raw report (signal, time, frame texts) with calls
// that are safe in a signal handler only. Then it reads the process memory map, places each frame in
// its module (the lowest address the module is mapped at is its base) and runs addr2line for it,
// without a shell, from an argument vector, with a time limit per frame and for the whole report; the
// resolved report replaces the raw one when it is complete. A watchdog alarm ends the process if the
// resolution hangs (a crash inside the allocator). A second fatal signal ends the process at once;
// every run ends by the signal's default action.
//
// The report: "received signal: <n>", the time ("%F %T"), then per frame the frame text, addr2line's
// two lines (function, file:line) when the frame was placed, and a line of 27 '='.
//
// The functions below the handler are the steps it takes, open for tests; g_base_addr is filled once
// per process under its mutex and read without it afterwards.

#include <cstdio>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace yqind_libs {

extern std::map<std::string, long long> g_base_addr;
extern std::mutex g_base_addr_mtx;
extern bool g_b_geted;

// Stores `path` (at most 127 characters), finds addr2line on PATH and installs the handler. False,
// installing nothing, for a null or longer path.
bool reg_dump_signal(char const* path);
void _cb_signal(int sig);

// Fills g_base_addr from /proc/self/maps once per process; false when it cannot be read.
bool _get_base_addr();

// Parses a memory-map listing: clears g_base_addr and sets g_b_geted first; for each line (read in
// pieces of at most 254 characters) with a '-' and a '/' after its first character, the key is the
// text from the '/' to the end of the line (line end included) and the value the lowest start address
// (hexadecimal before the '-') seen for it. Lines without a path are skipped. False for a null stream.
bool _save_base_addr(FILE* maps);

// Splits a frame text "module(symbol+offset) [address]"; module and address stay unchanged when the
// whole text does not match.
void _get_moduleAndAddr(std::string& module, std::string& address, std::string line);

// The first key of g_base_addr (in key order) holding `name` after its first character gives `path`
// (cut at its line end) and `offset` = address - its base; answers offset > 0. With no such key,
// offset and path stay and the answer is whether the incoming offset is positive.
bool _get_map_info(long long& offset, std::string& path, std::string name, long long address);

// The target of the symbolic link `path` as it is stored (is_link set true); empty (is_link unchanged)
// when `path` is no link.
std::string _get_link_tarket(std::string path, bool& is_link);

// Lower-case hexadecimal of `value` without leading zeros into `buffer` (at least 17 bytes); empty for
// values below 1. Answers buffer.
char const* _longlong_to_hex(long long value, char* buffer);

// The argument vector resolving one frame, {"addr2line", "-f", "-e", <module path>, "0x<offset>"}:
// the module is looked up by its name from the last '/' (the whole text without one), then through its
// link target. Empty when the frame cannot be placed or its offset is not positive.
std::vector<std::string> _addr2line_arguments(std::string module, std::string address);

// Runs the resolution of one frame with a time limit; `output` is addr2line's output. False when the
// frame cannot be placed or the tool cannot be started.
bool _excute_addr2line_command(std::string& output, std::string module, std::string address, int limitMs = 2000);

// Writes one resolved frame: the frame text, the tool's output as it came, the separator line.
void _write_file(std::string const& toolOutput, std::ostream& out, std::string const& line);

}  // namespace yqind_libs
