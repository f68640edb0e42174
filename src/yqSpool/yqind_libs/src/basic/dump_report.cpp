#include "basic/dump_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace yqind_libs {

namespace {

std::atomic<bool> s_entered{false};

// The offset of local time from UTC, taken at installation: the handler cannot read the time zone.
std::atomic<long> s_utcOffset{0};

// "%F %T" of a time in seconds since the epoch, without the C library's time zone machinery.
void formatTime(long long seconds, char* out) {
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from a day count (proleptic Gregorian calendar).
    long long const z = days + 719468;
    long long const era = (z >= 0 ? z : z - 146096) / 146097;
    long long const doe = z - era * 146097;
    long long const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long const mp = (5 * doy + 2) / 153;
    long long const day = doy - (153 * mp + 2) / 5 + 1;
    long long const month = mp < 10 ? mp + 3 : mp - 9;
    long long const year = yoe + era * 400 + (month <= 2);
    long long const fields[] = {year, month, day, rest / 3600, rest / 60 % 60, rest % 60};
    char const separators[] = {'-', '-', ' ', ':', ':', '\0'};
    char* p = out;
    for (int i = 0; i < 6; ++i) {
        long long v = fields[i];
        int const width = i == 0 ? 4 : 2;
        char digits[8];
        for (int k = width - 1; k >= 0; --k) {
            digits[k] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        std::memcpy(p, digits, static_cast<size_t>(width));
        p += width;
        *p++ = separators[i];
    }
}

}  // namespace

std::string _get_time_str() {
    std::time_t const now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%F %T", &local);
    return text;
}

namespace dump {

int const kCrashSignals[] = {SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV};
int const kCrashSignalCount = static_cast<int>(sizeof(kCrashSignals) / sizeof(kCrashSignals[0]));

bool copyPath(char* buffer, char const* path) {
    buffer[0] = '\0';
    if (!path || !path[0] || std::strlen(path) >= static_cast<size_t>(kPathSize)) return false;
    std::strcpy(buffer, path);
    return true;
}

void install(void (*handler)(int)) {
    // The first backtrace() loads the unwinder (an allocation); do it here, not in the handler.
    void* frames[2];
    ::backtrace(frames, 2);
    tzset();
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    s_utcOffset = local.tm_gmtoff;
    for (int i = 0; i < kCrashSignalCount; ++i) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        // The same signal again (a fault inside the handler) meets the default action; any other one
        // finds enterOnce() taken and ends the process too.
        action.sa_flags = SA_NODEFER | SA_RESETHAND;
        ::sigaction(kCrashSignals[i], &action, nullptr);
    }
}

bool enterOnce() { return !s_entered.exchange(true); }

void endBySignal(int sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(sig);
    // A signal raised by the program itself (abort) ends the process above; a fault returns here only
    // when the default action was ignored, so leave without running anything of the program.
    ::_exit(128 + sig);
}

int openReport(char const* path) {
    if (!path || !path[0]) {
        errno = ENOENT;
        return -1;
    }
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

void writeText(int fd, char const* text) {
    size_t size = std::strlen(text);
    while (size > 0) {
        ssize_t const n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

char const* decimal(long long value, char* buffer) {
    char digits[24];
    int n = 0;
    bool const negative = value < 0;
    unsigned long long v =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    int k = 0;
    if (negative) buffer[k++] = '-';
    while (n > 0) buffer[k++] = digits[--n];
    buffer[k] = '\0';
    return buffer;
}

char const* headerText(int sig, char* buffer) {
    char number[24];
    char time[32];
    formatTime(static_cast<long long>(std::time(nullptr)) + s_utcOffset.load(), time);
    char* p = buffer;
    for (char const* part : {"received signal: ", static_cast<char const*>(decimal(sig, number)), "\n",
                             static_cast<char const*>(time), "\n"}) {
        size_t const n = std::strlen(part);
        std::memcpy(p, part, n);
        p += n;
    }
    *p = '\0';
    return buffer;
}

int captureFrames(void** frames) { return ::backtrace(frames, kMaxFrames); }

void writeFrames(int fd, void* const* frames, int count) { ::backtrace_symbols_fd(frames, count, fd); }

void writeError(char const* prefix) {
    int const saved = errno;
    writeText(STDERR_FILENO, prefix);
    writeText(STDERR_FILENO, ": ");
    // The untranslated text: a table look-up, unlike strerror, which may translate and allocate.
    char const* text = strerrordesc_np(saved);
    char number[24];
    writeText(STDERR_FILENO, text ? text : decimal(saved, number));
    writeText(STDERR_FILENO, "\n");
}

}  // namespace dump
}  // namespace yqind_libs
