#pragma once
// The mapping engine's logging: one process-wide callback that the engine's owner installs, two forms
// of log line (echoed to standard output and the callback, or the callback alone), the check that
// reports a broken condition and goes on, and the engine's two clock functions.
//
// Threading: the callback pointer is written by the map builder before any work reaches the engine's
// threads and read without a lock afterwards; the installed callback must accept calls from several
// threads at once. Echoed lines are written without a lock and may interleave.

#include <cstdint>
#include <sstream>
#include <string>

namespace slam2d {

enum LogLevel { LOG_LEVEL_INFO = 1, LOG_LEVEL_WARN = 2, LOG_LEVEL_ERROR = 3, LOG_LEVEL_FATAL = 4 };

class LogUtils {
public:
    using Callback = void (*)(LogLevel, std::string const&);
    // Installed by the map builder; empty until then (lines then reach no callback).
    static Callback log_callback_;

    // Callback form: only the callback sees the line.
    static void Log(LogLevel level, std::string const& text);
    // Echoed form: "LogLevel::LOG_LEVEL_<NAME> <text>" on standard output, flushed, then the callback.
    static void Echo(LogLevel level, std::string const& text);
};

// Reports "Check failed: <condition>" in the echoed form at the fatal level when `ok` is false.
// Returns `ok`, so a caller can refuse the work a broken condition would make harmful.
bool CheckReport(bool ok, char const* condition);

// Appends `value` as a stream in the default format writes it (six significant digits, as "%g"),
// without a stream: the data log writes hundreds of numbers per scan.
void AppendNumber(std::string* line, double value);
// Appends the decimal digits of `value`.
void AppendNumber(std::string* line, uint64_t value);

// Wall-clock time in milliseconds since the Unix epoch.
uint64_t GetCurTime();
// "YYYY_MM_DD_hh_mm_ss_mmm" of `ms` in the local time zone.
std::string TimeToString(uint64_t ms);

}  // namespace slam2d

// Logs a failed check and goes on; evaluates to the condition's truth.
#define SLAM2D_CHECK(condition) ::slam2d::CheckReport(static_cast<bool>(condition), #condition)

// Compose a line in a string stream (default format, six significant digits) and log it.
#define SLAM2D_LOG(level, stream_expr)                            \
    do {                                                          \
        std::ostringstream slam2d_log_stream_;                    \
        slam2d_log_stream_ << stream_expr;                        \
        ::slam2d::LogUtils::Log(level, slam2d_log_stream_.str()); \
    } while (0)
#define SLAM2D_ECHO(level, stream_expr)                            \
    do {                                                           \
        std::ostringstream slam2d_log_stream_;                     \
        slam2d_log_stream_ << stream_expr;                         \
        ::slam2d::LogUtils::Echo(level, slam2d_log_stream_.str()); \
    } while (0)
