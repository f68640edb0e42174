#pragma once
// The copy of cloudspot's console into "run.log": a stream buffer writing to two targets under one
// process-wide lock, its installer for standard output and error, and the library's log callback.

#include <fstream>
#include <mutex>
#include <streambuf>
#include <string>

namespace cloudspot {

// The one lock every TeeStreamBuf operation holds.
std::mutex& TeeMutex();

class TeeStreamBuf : public std::streambuf {
public:
    TeeStreamBuf(std::streambuf* first, std::streambuf* second) : first_(first), second_(second) {}

protected:
    int sync() override;
    std::streamsize xsputn(char const* s, std::streamsize n) override;
    int_type overflow(int_type ch) override;

private:
    std::streambuf* first_;
    std::streambuf* second_;
};

class ScopedLogTee {
public:
    explicit ScopedLogTee(std::string const& path);
    ~ScopedLogTee();
    ScopedLogTee(ScopedLogTee const&) = delete;
    ScopedLogTee& operator=(ScopedLogTee const&) = delete;

    bool isOpen() const { return file_.is_open(); }

private:
    std::ofstream file_;
    TeeStreamBuf out_;
    TeeStreamBuf err_;
    std::streambuf* oldOut_ = nullptr;
    std::streambuf* oldErr_ = nullptr;
};

// "[DEBUG] ", "[WARN] ", "[ERROR] " for levels 0, 2, 3, "[INFO] " else, the text, a newline; flushed.
void LogCallback(int level, char const* text, void* user);

}  // namespace cloudspot
