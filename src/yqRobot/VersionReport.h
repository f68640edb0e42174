#pragma once
// The version report: the program's version and the user-configuration checksum, published once at
// start and then every 30 seconds on the calling thread (which needs an event loop for the repeats).

#include <string>

namespace application {

// The "version_info" notice body: a compact JSON object of six texts in member-name order.
std::string versionNoticeBody(std::string const& backend, std::string const& battery, std::string const& version,
                              std::string const& brd, std::string const& checksum, std::string const& web);

// Stores "bralon_version" in the data pool, asks the four getters, broadcasts "send_notice"
// ("version_info", body) and arms a single-shot 30 s timer that runs it again with the same texts.
// Results of the bus calls are not looked at.
void sendVersion(std::string const& version, std::string const& checksum);

}  // namespace application
