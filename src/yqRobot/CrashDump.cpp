/*
 * Catches a fatal signal and leaves a report on disk in two passes. reg_dump_signal stores the
 * path and the tool's location before it installs _cb_signal, which relies on both. The handler
 * writes and closes the raw report first, so a failure in the later pass still leaves it in place.
 * It then loads module bases into g_base_addr, and writeResolved takes each frame through text
 * splitting, base lookup and a child process, building a second file that replaces the raw one by
 * rename. Each path out of the handler goes through dump::endBySignal.
 */
#include "yqRobot/CrashDump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "basic/dump_report.h"

namespace yqind_libs {

std::map<std::string, long long> g_base_addr;
std::mutex g_base_addr_mtx;
// Set by _save_base_addr as it begins, after which _get_base_addr answers true without reading the
// map again.
bool g_b_geted = false;

namespace {

using Clock = std::chrono::steady_clock;

// Fixed storage, so the handler can open the raw report without allocating.
char s_dump_path[dump::kPathSize];
// addr2line found on PATH at registration: the handler does not search.
std::string s_addr2line;
// The signal being reported, for the watchdog alarm.
std::atomic<int> s_signal{0};

// Group 1 is the module and group 2 the address: "/opt/libx.so(run+0x1c) [0x7f00a4c0]" gives
// "/opt/libx.so" and "0x7f00a4c0". It is compiled during static initialization, not while a crash
// is being handled.
std::regex const g_match_template("(.*)\\(.*\\) \\[(.*)\\]", std::regex::ECMAScript);

constexpr char kSeparator[] = "===========================";
// Limits of the resolution: per frame in _excute_addr2line_command, for all frames here, and the
// watchdog that ends the process when the resolution itself hangs.
constexpr int kReportLimitMs = 20000;
// Must stay above the report limit plus one frame's limit: a frame started just before 20 s may
// run 2 s more, so normal slowness ends by about 22 s and the alarm is left for real hangs.
constexpr unsigned kWatchdogSeconds = 30;

std::string findOnPath(char const* tool) {
    char const* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The comparison includes size() so that an empty last entry is seen: "/bin:" yields "/bin"
    // and then "", and an empty entry means the current directory.
    while (start <= folders.size()) {
        size_t const end = folders.find(':', start);
        std::string const folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string const candidate = (folder.empty() ? "." : folder) + "/" + tool;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// Ends the process by the signal being reported, so that its exit status shows the crash and not
// the alarm.
void onWatchdog(int) { dump::endBySignal(s_signal.load()); }

// Runs `args` (args[0] at `program`) with standard output into `output`; the child is killed when it
// has not finished within limitMs. False when it cannot be started.
bool runWithLimit(std::string const& program, std::vector<std::string> const& args, std::string& output, int limitMs) {
    if (program.empty()) return false;
    // Built before fork, since the child must not allocate. The pointers refer to the strings in
    // args, which are not modified while argv is in use.
    std::vector<char*> argv;
    for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    // Both ends close on exec, but the copy dup2 makes on standard output does not, so the tool
    // keeps just that one.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    pid_t const child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    if (child == 0) {
        // Only calls safe after fork in a threaded process until exec.
        ::dup2(pipeFds[1], STDOUT_FILENO);
        int const null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
        // The tool inherits none of the robot's files or sockets.
        ::close_range(3, ~0U, 0);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // A fixed point in time, so that retries after EINTR and output arriving in small pieces
    // cannot stretch the limit.
    auto const deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    char buffer[4096];
    for (;;) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{pipeFds[0], POLLIN, 0};
        int const ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        ssize_t const n = ::read(pipeFds[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    // Zero means the child is still running. After the kill, the blocking wait collects it so that
    // no zombie is left, and the result is false because it did not exit by itself.
    if (::waitpid(child, &status, WNOHANG) == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    // 127 is the code the child uses when execv fails. Other exit codes count as a run, even
    // non-zero ones.
    return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

// The report with resolved frames, written beside the dump file and renamed over it when complete.
void writeResolved(char const* header, char** lines, int count) {
    std::string const path = s_dump_path;
    std::string const temp = path + ".resolving";
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return;
    out << header << std::flush;
    auto const deadline = Clock::now() + std::chrono::milliseconds(kReportLimitMs);
    for (int i = 0; i < count; ++i) {
        std::string const line = lines[i];
        std::string module, address;
        _get_moduleAndAddr(module, address, line);
        if (module.empty() || address.empty()) continue;
        std::string output;
        // Past the deadline no further tool is started, and the remaining frames are written
        // unresolved so that the report still completes.
        if (Clock::now() < deadline && _excute_addr2line_command(output, module, address)) {
            _write_file(output, out, line);
        } else {
            out << line << "\n" << kSeparator << "\n";
        }
    }
    // Closing flushes the last data and records a write error in the stream state, so the test
    // before the rename must come after it. On failure the raw report stays.
    out.close();
    if (out) std::rename(temp.c_str(), path.c_str());
}

void writeMapError() {
    int const fd = dump::openReport("error.log");
    if (fd < 0) return;
    char header[64];
    char const* time = std::strchr(dump::headerText(0, header), '\n') + 1;  // the time line
    dump::writeText(fd, time);
    dump::writeText(fd, "无法打开程序基地址映射");
    dump::writeText(fd, "\n");
    ::close(fd);
}

}  // namespace

bool reg_dump_signal(char const* path) {
    if (!dump::copyPath(s_dump_path, path)) return false;
    s_addr2line = findOnPath("addr2line");
    dump::install(&_cb_signal);
    return true;
}

void _cb_signal(int sig) {
    if (!dump::enterOnce()) dump::endBySignal(sig);
    // Stored before the alarm is armed, because onWatchdog reads it.
    s_signal = sig;
    // The raw report, with calls safe in a signal handler only.
    char header[64];
    dump::headerText(sig, header);
    void* frames[dump::kMaxFrames];
    int const count = dump::captureFrames(frames);
    int const fd = dump::openReport(s_dump_path);
    if (fd < 0) {
        dump::writeError("popen");
        dump::endBySignal(sig);
    }
    dump::writeText(fd, header);
    dump::writeFrames(fd, frames, count);
    ::close(fd);

    // Resolution: allocates and starts processes, so a watchdog ends the process should it hang.
    struct sigaction alarmAction {};
    // The handler has to be in place before alarm() is called, as the default action of SIGALRM
    // would end the process under the wrong signal.
    alarmAction.sa_handler = &onWatchdog;
    sigemptyset(&alarmAction.sa_mask);
    ::sigaction(SIGALRM, &alarmAction, nullptr);
    ::alarm(kWatchdogSeconds);
    if (!_get_base_addr()) {
        writeMapError();
        dump::endBySignal(sig);
    }
    char** lines = ::backtrace_symbols(frames, count);
    if (!lines) {
        dump::writeError("backtrace_symbols");
        dump::endBySignal(sig);
    }
    writeResolved(header, lines, count);
    // backtrace_symbols returns one block holding the array and its texts, so the single free
    // covers both.
    std::free(lines);
    dump::endBySignal(sig);
}

bool _get_base_addr() {
    if (g_b_geted) return true;
    int const fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t const n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // The stream reads directly from text, which must stay alive and unchanged until fclose.
    FILE* maps = ::fmemopen(&text[0], text.size(), "r");
    if (!maps) return false;
    _save_base_addr(maps);
    std::fclose(maps);
    return true;
}

bool _save_base_addr(FILE* maps) {
    {
        std::lock_guard<std::mutex> lock(g_base_addr_mtx);
        g_base_addr.clear();
    }
    g_b_geted = true;
    if (!maps) return false;
    char piece[255];
    while (std::fgets(piece, sizeof(piece), maps)) {
        std::string const line = piece;
        size_t const dash = line.find('-');
        size_t const slash = line.find('/');
        if (dash == std::string::npos || dash == 0 || slash == std::string::npos || slash == 0) continue;
        // For "7f00a000-7f00b000 r-xp 00000000 08:01 42 /opt/libx.so" the start is 0x7f00a000 and
        // the key begins at "/opt/libx.so". A later line for the same file starting at 0x7f00c000
        // leaves the base as it is.
        long long const start = std::strtoll(line.substr(0, dash).c_str(), nullptr, 16);
        std::string const key = line.substr(slash);
        std::lock_guard<std::mutex> lock(g_base_addr_mtx);
        auto const found = g_base_addr.find(key);
        if (found == g_base_addr.end()) {
            g_base_addr.emplace(key, start);
        } else if (start < found->second) {
            found->second = start;
        }
    }
    return true;
}

void _get_moduleAndAddr(std::string& module, std::string& address, std::string line) {
    std::smatch match;
    if (!std::regex_match(line, match, g_match_template)) return;
    module = match[1].str();
    address = match[2].str();
}

bool _get_map_info(long long& offset, std::string& path, std::string name, long long address) {
    for (auto const& entry : g_base_addr) {
        size_t const at = entry.first.find(name);
        if (at == std::string::npos || at == 0) continue;
        size_t const end = entry.first.find('\n');
        path = (end != std::string::npos && end > 0) ? entry.first.substr(0, end) : entry.first;
        // With base 0x7f00a000 and address 0x7f00a4c0 the offset is 0x4c0.
        offset = address - entry.second;
        return offset > 0;
    }
    return offset > 0;
}

std::string _get_link_tarket(std::string path, bool& is_link) {
    // The link itself, read by the kernel: no listing is parsed and no shell sees the path.
    char target[4096];
    ssize_t const n = ::readlink(path.c_str(), target, sizeof(target) - 1);
    if (n <= 0) return {};
    is_link = true;
    // readlink adds no terminator, so the length has to come from its return value.
    return std::string(target, static_cast<size_t>(n));
}

char const* _longlong_to_hex(long long value, char* buffer) {
    buffer[0] = '\0';
    if (value < 1) return buffer;
    // A 64-bit value has at most 16 hexadecimal digits. They come out lowest first and are
    // reversed below: 300 gives 'c', '2', '1' and ends as "12c".
    char digits[17];
    int n = 0;
    unsigned long long v = static_cast<unsigned long long>(value);
    while (v > 0) {
        digits[n++] = "0123456789abcdef"[v % 16];
        v /= 16;
    }
    int k = 0;
    while (n > 0) buffer[k++] = digits[--n];
    buffer[k] = '\0';
    return buffer;
}

std::vector<std::string> _addr2line_arguments(std::string module, std::string address) {
    long long const value = std::strtoll(address.c_str(), nullptr, 16);
    size_t const slash = module.rfind('/');
    // The slash is kept, so a match starts at the beginning of a file or folder name and not in
    // the middle of one.
    std::string name = slash == std::string::npos ? module : module.substr(slash);
    long long offset = 0;
    std::string path;
    _get_map_info(offset, path, name, value);
    if (offset <= 0) {
        bool is_link = false;
        std::string const target = _get_link_tarket(module, is_link);
        if (is_link && !target.empty()) {
            name = target;
            _get_map_info(offset, path, name, value);
        }
        if (offset <= 0) return {};
    }
    char hex[36] = {};
    if (!_longlong_to_hex(offset, hex)[0]) return {};
    return {"addr2line", "-f", "-e", path, std::string("0x") + hex};
}

bool _excute_addr2line_command(std::string& output, std::string module, std::string address, int limitMs) {
    std::vector<std::string> const args = _addr2line_arguments(module, address);
    if (args.empty()) return false;
    // The search is the fallback for callers that resolve frames without having registered the
    // handler.
    std::string const program = s_addr2line.empty() ? findOnPath("addr2line") : s_addr2line;
    return runWithLimit(program, args, output, limitMs);
}

void _write_file(std::string const& toolOutput, std::ostream& out, std::string const& line) {
    out << line << "\n" << toolOutput;
    // Ends an unfinished last line so that the separator stands on its own line.
    if (!toolOutput.empty() && toolOutput.back() != '\n') out << "\n";
    out << kSeparator << "\n";
}

}  // namespace yqind_libs
