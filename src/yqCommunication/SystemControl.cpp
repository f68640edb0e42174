// velkan::ProcessSystemControl: the reboot command run without a shell, the sudo password on a pipe.
#include "yqCommunication/SystemControl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "yqCommon/ProcessRunner.h"

namespace velkan {

char const* const RebootSettings::kDefaultSudoPassword = "qelvo8851";

std::optional<std::string> readPrivateFile(std::string const& path, std::string* why) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (why) *why = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        if (why) *why = path + " is not a regular file";
        return std::nullopt;
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        if (why) *why = path + " must belong to the robot's user and be readable by it alone (mode 600)";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (why) *why = "cannot open " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string value = text.str();
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

ProcessSystemControl::ProcessSystemControl(RebootSettings settings, Log log)
    : m_settings(std::move(settings)), m_log(std::move(log)) {
    if (m_settings.passwordFile.empty() && m_log) {
        m_log(common::warn, "reboot uses the built-in sudo password: set sudo_password_file");
    }
}

std::optional<std::pair<std::vector<std::string>, std::string>> ProcessSystemControl::plan(std::string* why) const {
    if (m_settings.command.empty()) {
        if (why) *why = "no reboot command set";
        return std::nullopt;
    }
    std::vector<std::string> args = m_settings.command;
    std::string input;
    std::string const& program = args.front();
    std::string const base =
        program.substr(program.find_last_of('/') == std::string::npos ? 0 : program.find_last_of('/') + 1);
    if (base == "sudo") {
        std::string password = RebootSettings::kDefaultSudoPassword;
        if (!m_settings.passwordFile.empty()) {
            std::optional<std::string> read = readPrivateFile(m_settings.passwordFile, why);
            if (!read) return std::nullopt;
            password = *read;
        }
        if (password.empty()) {
            args.insert(args.begin() + 1, "-n");
        } else {
            args.insert(args.begin() + 1, {"-S", "-p", ""});
            input = password + "\n";
        }
    }
    return std::make_pair(std::move(args), std::move(input));
}

RebootOutcome ProcessSystemControl::reboot() {
    RebootOutcome outcome;
    std::optional<std::pair<std::vector<std::string>, std::string>> what = plan(&outcome.why);
    if (!what) {
        if (m_log) m_log(common::error, "reboot refused: " + outcome.why);
        return outcome;
    }
    common::ProcessRequest request;
    request.program = what->first.front();
    request.args.assign(what->first.begin() + 1, what->first.end());
    request.input = std::move(what->second);
    request.deadline = std::chrono::milliseconds(m_settings.deadlineMs);
    request.output_limit = 64 * 1024;
    common::ProcessResult const result = common::runProcess(request);
    if (!result.started) {
        outcome.why = result.error;
        if (m_log) m_log(common::error, "reboot command not started: " + result.error);
        return outcome;
    }
    outcome.started = true;
    if (result.signal != 0) {
        outcome.status = result.signal;
        outcome.exitCode = 0;
    } else {
        outcome.exitCode = result.exit_code;
        outcome.status = (result.exit_code & 0xFF) << 8;
    }
    if (result.timed_out) outcome.why = "timed out";
    return outcome;
}

}  // namespace velkan
