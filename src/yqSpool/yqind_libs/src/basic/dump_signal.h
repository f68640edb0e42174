#pragma once
// The navigation library's crash-dump handler. A program that wants a post-mortem report calls
// reg_dump_signal(path) once at start-up; on a crash signal (see dump_report.h) the handler writes
// "received signal: <number>", the local time and one line per stack frame (innermost first) into the
// file, then ends the process by the signal's default action. Nothing registers it by default.
//
// The handler uses only calls that are safe in a signal handler. A second fatal signal while a report
// is written ends the process at once. The host program yqRobot has a richer build with resolved
// frames (yqRobot/CrashDump.h); a program links one of the two.

namespace yqind_libs {

// Stores `path` (at most 127 characters) and installs the handler. False, installing nothing, for a
// null or longer path; a second call replaces the path.
bool reg_dump_signal(char const* path);

// The handler: report, then the signal's default action.
void _cb_signal(int sig);

}  // namespace yqind_libs
