// The recording "Logger" of the test program that links the module's core: the seams of comm_seams.h
// together with the test kit's log recorder, and the lookups over the "comm" lines it kept.
#include "comm_seams.h"

#include <QString>

#include "yqFramework/ModuleLoader.h"

namespace commtest {

void installCommSeams() {
    testkit::registerLogRecorder();
    if (!framework::ModuleLoader::contains("Logger")) framework::ModuleLoader::load("Logger", QString());
    installSeamModules();
}

void clearRecorded() {
    clearSeams();
    testkit::clearLogLines();
}

std::vector<LogLine> logs() { return testkit::logLines(); }

bool hasLog(std::string const& text, int level) {
    for (LogLine const& l : logs()) {
        if (l.category == "comm" && l.text == text && (level < 0 || l.level == level)) return true;
    }
    return false;
}

bool hasLogPrefix(std::string const& prefix) {
    for (LogLine const& l : logs()) {
        if (l.category == "comm" && l.text.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

int countLog(std::string const& text) {
    int n = 0;
    for (LogLine const& l : logs()) n += l.category == "comm" && l.text == text;
    return n;
}

}  // namespace commtest
