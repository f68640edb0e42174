#pragma once
// What the two builds of the crash-dump handler share: the signals they take, the report's two header
// lines, the time text, and the steps every handler run begins and ends with. The navigation library's
// build (dump_signal.h) writes the raw report; the host program's build adds resolved frames.
//
// Everything a handler calls here is safe in a signal handler (open, write, backtrace into a
// descriptor, sigaction, raise); install() does the unsafe preparation (loading the unwinder, reading
// the time zone) beforehand, on the registering thread.

#include <string>

namespace yqind_libs {

// The local time as "%F %T" (2024-03-05 14:07:09). Not for use inside a signal handler.
std::string _get_time_str();

namespace dump {

// The crash signals a handler takes: SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV. Termination signals
// (SIGINT, SIGTERM) stay with the host's orderly shutdown, SIGPIPE stays ignored, and signals whose
// default does not end the process (SIGURG, SIGTSTP) or cannot be caught (SIGKILL) keep their default.
extern int const kCrashSignals[];
extern int const kCrashSignalCount;

// The report path buffer: 128 bytes, so at most 127 characters.
constexpr int kPathSize = 128;

// Copies `path` into `buffer` (kPathSize bytes); false, leaving the buffer empty, for a null, empty or
// longer path.
bool copyPath(char* buffer, char const* path);

// Installs `handler` for every crash signal, after loading the unwinder and the time zone so that the
// handler itself does not allocate for them.
void install(void (*handler)(int));

// True on the first handler run of the process; a later one (a second fatal signal, from any thread,
// also one raised while a report is being written) must end the process at once with endBySignal().
bool enterOnce();

// Restores the default action of `sig` and raises it again, so the process ends as the signal would
// have ended it.
void endBySignal(int sig);

// Opens `path` for writing (truncating); -1 when it cannot be opened.
int openReport(char const* path);
// The report's two header lines, "received signal: <sig>\n" and the local time followed by "\n", into
// `buffer` (at least 64 bytes); answers buffer.
char const* headerText(int sig, char* buffer);
// The call stack, at most kMaxFrames return addresses, innermost first; answers their number.
constexpr int kMaxFrames = 256;
int captureFrames(void** frames);
// Writes the frame texts, one per line.
void writeFrames(int fd, void* const* frames, int count);
// Writes `text` whole (retrying short writes).
void writeText(int fd, char const* text);
// Writes the system's error text for `prefix` to standard error, like perror.
void writeError(char const* prefix);

// Decimal text of `value` into `buffer` (at least 24 bytes); answers buffer.
char const* decimal(long long value, char* buffer);

}  // namespace dump
}  // namespace yqind_libs
