#pragma once
// The navigation library's console output and its logger facade.
//
// coutColor, coutError and coutWarn print operator-facing lines on standard output in ANSI colour;
// they may be called from any thread, without a lock, so lines of different threads may interleave.
// Logger is a named facade with four levels whose back end is not connected: its log calls have no
// effect.
//
// The console can be switched off (setConsoleSilent): the driver module does so when it is created,
// so that the library's code inside it prints nothing. The switch belongs to one copy of the library:
// a module library keeps its copy private, so the driver's switch leaves the host's and the other
// modules' console lines alone.

#include <string>

namespace yqind_libs {

// The colour numbers coutColor knows; any other number prints the text uncoloured.
enum ConsoleColor { kCyan = 2, kBlue = 9, kGreen = 10, kRed = 12, kMagenta = 13, kYellow = 14, kWhite = 15 };

// Switches every console line of this copy of the library off (true) or on again (false, the start).
// Safe from any thread; a line already being printed is finished.
void setConsoleSilent(bool silent);
bool consoleSilent();

// Prints "Log4cpp configure s"; the file is not read.
void readLog4cppConfigure(std::string path);
// Prints `text` (up to its first NUL) in `colour`, a blank and the reset sequence, then a line feed.
void coutColor(const std::string& text, int colour);
// "\x1b[40;31m[ERROR] \x1b[0m" + tag + ":" + text + newline.
void coutError(const std::string& tag, const std::string& text);
// "\x1b[40;32m[WARN] \x1b[0m" + tag + ":" + text + newline.
void coutWarn(const std::string& tag, const std::string& text);

// Immutable after construction; owners create it with new and keep it in a shared pointer.
class Logger {
public:
    explicit Logger(const std::string& name);
    // Also logs (to nothing) a banner and the build stamp of get_compiled_time(date, time).
    Logger(const std::string& name, const std::string& date, const std::string& time);

    void log_error(const std::string& text) const;
    void log_warn(const std::string& text) const;
    void log_info(const std::string& text) const;
    void log_debug(const std::string& text) const;
    // The category handle; with no back end the logger itself stands in for it.
    const Logger* getCatagory() const { return this; }
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
};

}  // namespace yqind_libs
