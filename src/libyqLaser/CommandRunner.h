#pragma once
// CommandRunner: how a lidar driver runs an outside program (ping, gpioset). The program is started
// directly with its argument list, never through a shell, so no text from a configuration can change
// what runs; its standard input, output and error go to /dev/null. The call waits for the program.
//
// The system runner is the default; tests give a recording fake at the same seam.

#include <functional>
#include <string>
#include <vector>

namespace laser {

struct CommandResult {
    // The wait status of the child, or −1 when it could not be started.
    int rawStatus = -1;
    // The exit status for a normal exit; errno when it could not be started; −1 otherwise.
    int exitCode = -1;
    // The signal that ended the child; −1 otherwise.
    int signal = -1;
};

// (program, arguments without the program name) -> result.
using CommandRunner = std::function<CommandResult(std::string const& program, std::vector<std::string> const& args)>;

// Runs the program (looked up on the search path when it holds no '/') and waits for it.
CommandResult runCommand(std::string const& program, std::vector<std::string> const& args);

// The runner of the system: runCommand.
CommandRunner systemCommandRunner();

}  // namespace laser
