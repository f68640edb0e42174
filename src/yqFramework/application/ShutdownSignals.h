#pragma once
// The hosts' signal rules: SIGINT and SIGTERM ask for an orderly shutdown (the Qt event loop ends with
// exit code 0, after which the host uninitializes and unloads its modules in name order, and the data
// center writes its final snapshot); SIGPIPE is ignored, so a peer that closes a socket never ends the
// host. Crash signals are left to a crash handler, if one is installed.
//
// Threading: install on the main thread after the Qt application object exists and before its event
// loop runs. The signal handler only writes one byte into a pipe (async-signal-safe); the main thread's
// event loop reads it and quits. A signal that arrives before the loop runs is acted on once it does.

namespace application {

// Uninitializes every module in name order and then unloads every module except the module detector
// (which the application object unloads last), all on the calling (main) thread, right after the
// event loop has ended. Done here rather than left to the detector's destruction: a module that is
// still in a broadcast on one of its threads would otherwise keep the detector alive past the end of
// main(), and the modules would be stopped on that thread while the program exits.
void stopModules();

// Installs the rules above. Returns false (and prints why) when the pipe or a handler could not be set
// up; the host then runs without an orderly shutdown on signals.
bool installShutdownSignals();

}  // namespace application
