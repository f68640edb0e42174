#pragma once
// The version log: one line per start in "../log/version.log" (relative to the working folder), kept
// at about 100 lines, and the checksum of the user configuration file.

#include <QString>

#include <string>

namespace application {

// Creates the log folder, drops the first line of a log of more than 99 lines, appends
// "start time: <yyyy-MM-dd hh:mm:ss> - <version>, thread id: 0x..." and prints "版本:" + version.
// A folder that cannot be created, or a log that cannot be written, is reported on standard error and
// start-up goes on. logDir defaults to "../log/".
void record_version_to_log(std::string const& version, std::string const& logDir = "../log/");

// The number of lines of the file (a last line without '\n' counts), or -1 with "无法打开文件：" + path
// printed when it cannot be opened.
int count_lines(std::string const& path);

// Rewrites the file without its first line; prints "无法打开文件：" + path when it cannot.
void remove_first_line(std::string const& path);

// The MD5 (32 lower-case hex characters) of every key of the INI file followed by its value, in key
// order, with no separator; empty when the file is missing or has no keys. Comments, blank lines and
// the order of keys do not change it.
std::string getConfigUserMd5(QString const& path);

}  // namespace application
