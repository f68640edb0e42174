#pragma once
// velkan::SystemControl: the seam through which the remote link asks the operating system to reboot.
// ProcessSystemControl runs the configured command as an argument list (no shell) through the common
// process runner. When the command starts with sudo, the sudo password goes to sudo's standard input
// through a pipe ("sudo -S -p ''"), never on a command line or into a log; an empty password runs
// "sudo -n", for a sudoers rule that allows only that command without one.
//
// The password comes from a file that only the robot's user may read (owned by the effective user, no
// group or other permission bits); a file that breaks that rule, or cannot be read, refuses the reboot
// with a log line. Without a file the built-in password is used, warned about when the seam is made.
//
// Threading: reboot() runs the command to its end on the calling thread; no shared state.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "yqCommon/log_level.h"

namespace velkan {

struct RebootOutcome {
    bool started = false;  // false: refused or could not be started (why tells)
    int status = -1;       // wait status as the shell reports it (exit code in bits 8 to 15)
    int exitCode = -1;     // bits 8 to 15 of status
    std::string why;
};

struct RebootSettings {
    static char const* const kDefaultSudoPassword;  // the protocol's built-in sudo password

    std::vector<std::string> command{"sudo", "shutdown", "-r", "now"};
    std::string passwordFile;  // empty: the built-in password
    int deadlineMs = 60000;
};

class SystemControl {
public:
    virtual ~SystemControl() = default;
    virtual RebootOutcome reboot() = 0;
};

class ProcessSystemControl : public SystemControl {
public:
    using Log = std::function<void(common::LogLevel, std::string const&)>;

    ProcessSystemControl(RebootSettings settings, Log log);
    RebootOutcome reboot() override;

    // The argument list and standard input reboot() runs, or no value (why set) when the password file
    // is refused. For tests and the log of what is run (the input is never logged).
    std::optional<std::pair<std::vector<std::string>, std::string>> plan(std::string* why) const;

private:
    RebootSettings m_settings;
    Log m_log;
};

// The text of a file that only the effective user can read, its trailing line break removed; no value
// (why set) for a missing or unreadable file, one owned by another user, or one with any group or
// other permission bit.
std::optional<std::string> readPrivateFile(std::string const& path, std::string* why);

}  // namespace velkan
