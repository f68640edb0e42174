#pragma once
// Test seams of the communication module that production never uses:
//  - node "Ros" (record type 4, mode 3; no node of that name exists in the system): a recording node
//    whose live instances the test can reach to push data into their handler and read what was sent;
//  - handler module "TCS" (protocol 0; no such module exists in the system): a DataHandler on the test
//    clock that records what arrives and the statuses it hears, and echoes each value back through
//    send_data, with the key it came with, to every work mode (except the text "silent"); its bus names "tcs_send"
//    (text, mode) and "tcs_close" (key) send to a mode for no particular peer and drop one peer's connection;
//  - module "CommRecorder": records "exception" and "recv_local_port";
//  - module "Logger" (comm_seams_log.cpp, only in the program that links the module's core): the test
//    kit's log recorder.
// The seams themselves (comm_seams.cpp) build into the program that links the core, and alone into the
// small shared library yqCommTestHandler that the delivered-module program links: there the nodes,
// codecs and real handlers are libyqComm.so's, and the log is the real logger's file.
// installSeamModules() loads "CommRecorder" once, installCommSeams() the recording "Logger" before it;
// "TCS" is loaded by connection threads through the in-memory module factory, "Ros" made through the
// node factory.

#include <cstdint>
#include <string>
#include <vector>

#include "kit/log_recorder.h"
#include "kit/test_wait.h"

// The seams' functions stay visible from the shared library, whose other symbols are hidden.
#define COMMTEST_SEAMS_API __attribute__((visibility("default")))

namespace commtest {

// ---- comm_seams_log.cpp: the program that links the core ----
using LogLine = testkit::LogLine;

void installCommSeams();
// clearSeams() and the recorded log lines.
void clearRecorded();

std::vector<LogLine> logs();
// True when some "comm" line equals text (level -1: any level).
bool hasLog(std::string const& text, int level = -1);
bool hasLogPrefix(std::string const& prefix);
int countLog(std::string const& text);

// ---- comm_seams.cpp ----
COMMTEST_SEAMS_API void installSeamModules();
// Empties every list below.
COMMTEST_SEAMS_API void clearSeams();

COMMTEST_SEAMS_API std::vector<std::pair<int, int>> exceptions();
COMMTEST_SEAMS_API std::vector<int> localPorts();

// The test clock of "TCS" handlers: steady milliseconds plus an offset the test moves.
COMMTEST_SEAMS_API void advanceClockMs(std::int64_t ms);

// Recording nodes alive now, by their record key, and what they saw.
struct NodeInfo {
    std::uintptr_t id = 0;
    std::string key;
    int initials = 0;
    int uninitials = 0;
    bool hasHandler = false;
    std::string localIp;
    std::string host;
};
COMMTEST_SEAMS_API std::vector<NodeInfo> liveNodes();
// Pushes text into the handler of every live node whose key is key (as a std::string value), then
// restarts the handler's timer, like a node that received a message. False when no such node has a
// handler yet.
COMMTEST_SEAMS_API bool deliver(std::string const& key, std::string const& text);
// Values sent to recording nodes (any key), as text, in order.
COMMTEST_SEAMS_API std::vector<std::string> sent();
// Values the "TCS" handler received, as text.
COMMTEST_SEAMS_API std::vector<std::string> received();
// The keys that came with them.
COMMTEST_SEAMS_API std::vector<std::uint64_t> receivedKeys();
// Statuses the "TCS" handler heard: (status, key).
COMMTEST_SEAMS_API std::vector<std::pair<int, std::uint64_t>> statuses();
COMMTEST_SEAMS_API int tcsInstances();

using testkit::waitUntil;

}  // namespace commtest
