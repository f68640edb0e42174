#pragma once
// Small file helpers of the top-camera calibration tests: whole-file reads and writes, executable
// scripts, and a time name some seconds from now.

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace calibtest {

inline std::string ReadWhole(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool WriteWhole(std::string const& path, std::string const& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

inline bool WriteScript(std::string const& path, std::string const& text) {
    return WriteWhole(path, text) && ::chmod(path.c_str(), 0755) == 0;
}

inline bool FileExists(std::string const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace calibtest
