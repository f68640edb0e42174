// Console output and the logger facade.
#include "basic/logger.h"

#include <atomic>
#include <cstdio>
#include <iostream>

#include "basic/utils.h"

namespace yqind_libs {

namespace {
// Atomic because any thread may print while another flips the switch. Each printing function reads
// it once, on entry.
std::atomic<bool> g_navConsoleSilent{false};
}  // namespace

void setConsoleSilent(bool silent) { g_navConsoleSilent.store(silent); }
bool consoleSilent() { return g_navConsoleSilent.load(); }

void readLog4cppConfigure(std::string)
{
    if (consoleSilent()) return;
    std::cout << "Log4cpp configure s" << std::endl;
}

// The format comes from the fixed strings below and the text is passed only as the %s argument, so
// percent signs in it print literally. An unknown colour keeps the plain format, which also adds
// no trailing blank.
void coutColor(const std::string& text, int colour)
{
    if (consoleSilent()) return;
    char const* format = "%s";
    switch (colour) {
    case kCyan: format = "\x1b[49;36m%s \x1b[0m"; break;
    case kBlue: format = "\x1b[49;34m%s \x1b[0m"; break;
    case kGreen: format = "\x1b[49;32m%s \x1b[0m"; break;
    case kRed: format = "\x1b[49;31m%s \x1b[0m"; break;
    case kMagenta: format = "\x1b[49;35m%s \x1b[0m"; break;
    case kYellow: format = "\x1b[49;33m%s \x1b[0m"; break;
    case kWhite: format = "\x1b[49;37m%s \x1b[0m"; break;
    default: break;
    }
    std::printf(format, text.c_str());
    // A separate call, so another thread's output can land between the text and its line feed.
    std::printf("\n");
}

// The label goes through printf and the rest through std::cout; both stay in order because the
// standard streams are synchronised with stdio (the runtime's default).
void coutError(const std::string& tag, const std::string& text)
{
    if (consoleSilent()) return;
    std::printf("\x1b[40;31m[ERROR] \x1b[0m");
    // std::endl also flushes, so the line appears at once even when output goes to a pipe or file.
    std::cout << tag << ":" << text << std::endl;
}

void coutWarn(const std::string& tag, const std::string& text)
{
    if (consoleSilent()) return;
    std::printf("\x1b[40;32m[WARN] \x1b[0m");
    std::cout << tag << ":" << text << std::endl;
}

Logger::Logger(const std::string& name) : m_name(name) {}

// The banner and stamp are still built, although log_info discards them, so get_compiled_time runs
// at each construction.
Logger::Logger(const std::string& name, const std::string& date, const std::string& time) : m_name(name) {
    log_info(std::string(30, '*'));
    log_info(get_compiled_time(date, time));
}

void Logger::log_error(const std::string&) const
{
    (void)getCatagory();
}

void Logger::log_warn(const std::string&) const {}
void Logger::log_info(const std::string&) const {}
void Logger::log_debug(const std::string&) const {}

}  // namespace yqind_libs
