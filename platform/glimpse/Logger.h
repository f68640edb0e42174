#pragma once
// The visual-localization library's logger, log context, running counters, file check and exception
// type, which the camera localizers use as theirs.
//
// Logger: one sink per process. init(fn) installs fn and returns its id; the sink installed last
// receives every line (of every owner). withdraw(id) takes the sink out again when it is still the
// installed one, and in every case waits until lines already on their way into it have returned, so the
// owner can be destroyed right after: a later line goes nowhere instead of into freed memory. Without a
// sink lines go nowhere. A line reads "[" + tag + "] " + text, preceded by the open log contexts of the
// calling thread and a blank; it leaves with the category kCategory and the line's level (0 debug,
// 1 info, 2 warning, 3 error). An exception thrown by the sink is swallowed: logging never throws.
//
// NDCGuard: opens a named log context on the calling thread for its scope; contexts nest.
//
// Threading: every function from any thread; the sink is called on the logging thread, outside the
// logger's locks, possibly from several threads at once. withdraw() must not be called from inside the
// sink.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace Com {

class Logger {
public:
    using LogFunction = std::function<void(std::string const& category, int level, std::string const& text)>;
    static constexpr char const* kCategory = "VIS";
    enum Level : int { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };

    static uint64_t init(LogFunction fn);
    static void withdraw(uint64_t id);

    static void debug(std::string const& tag, std::string const& text) { log(kDebug, tag, text); }
    static void info(std::string const& tag, std::string const& text) { log(kInfo, tag, text); }
    static void warn(std::string const& tag, std::string const& text) { log(kWarn, tag, text); }
    static void error(std::string const& tag, std::string const& text) { log(kError, tag, text); }
    static void log(int level, std::string const& tag, std::string const& text);
};

class NDCGuard {
public:
    explicit NDCGuard(std::string const& context);
    ~NDCGuard();
    NDCGuard(NDCGuard const&) = delete;
    NDCGuard& operator=(NDCGuard const&) = delete;

    // The calling thread's open contexts, outermost first, separated by blanks; empty when none.
    static std::string current();
};

// Process-wide running counts by name.
class Counter {
public:
    // The count of name before this call (0 the first time), then counts one up.
    static int64_t getAndInc(std::string const& name);
};

class FileSystem {
public:
    // True when something (file or folder) exists at path; false for an empty path.
    static bool exists(std::string const& path);
};

class RuntimeException : public std::runtime_error {
public:
    explicit RuntimeException(std::string const& text) : std::runtime_error(text) {}
};

}  // namespace Com
