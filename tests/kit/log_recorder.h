#pragma once
// testkit log recorder: an in-process "Logger" module that keeps every line sent to its "log" name
// (category, level, text and the calling module), so a test can look for the lines a module wrote.
//
// Threading: lines may arrive on any thread; logLines() and clearLogLines() may be called from any
// thread. The store keeps the newest 50000 lines.

#include <functional>
#include <string>
#include <vector>

namespace testkit {

struct LogLine {
    std::string category;
    int level = 0;
    std::string text;
    std::string caller;  // the module that sent the line; "<none>" when the bus names no sender
};

// Registers the recorder with the in-process module factory under "Logger" (once); the test then
// loads it with framework::ModuleLoader::load("Logger", ...).
void registerLogRecorder();

// The recorded lines, oldest first.
std::vector<LogLine> logLines();
void clearLogLines();

// Called with every line as it is written, on the writing thread, after the line is stored: a test
// reads there what the writer has set by the time its line appears. One hook at a time; nullptr
// removes it, and waits for a call under way. The hook must not log nor wait for a thread that logs.
void setLogLineHook(std::function<void(LogLine const&)> hook);

}  // namespace testkit
