// Console tee and library log callback.
#include "yqKeyspotCheck/cloudspot/log_tee.h"

#include <iostream>

namespace cloudspot {

std::mutex& TeeMutex() {
    static std::mutex* const mutex = new std::mutex;  // never destroyed: streams may write at exit
    return *mutex;
}

int TeeStreamBuf::sync() {
    std::lock_guard<std::mutex> guard(TeeMutex());
    if (first_->pubsync() != 0) return -1;
    return second_->pubsync() != 0 ? -1 : 0;
}

std::streamsize TeeStreamBuf::xsputn(char const* s, std::streamsize n) {
    // One lock spans both writes, so text passed in one call stays in one piece and in the same
    // order in both targets.
    std::lock_guard<std::mutex> guard(TeeMutex());
    std::streamsize const a = first_->sputn(s, n);
    std::streamsize const b = second_->sputn(s, n);
    return std::min(a, b);
}

TeeStreamBuf::int_type TeeStreamBuf::overflow(int_type ch) {
    std::lock_guard<std::mutex> guard(TeeMutex());
    // An eof argument carries no character; 0 is returned because any value other than eof means
    // success.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return 0;
    char const c = traits_type::to_char_type(ch);
    bool const a = !traits_type::eq_int_type(first_->sputc(c), traits_type::eof());
    bool const b = !traits_type::eq_int_type(second_->sputc(c), traits_type::eof());
    return a && b ? ch : traits_type::eof();
}

// file_ is declared before the tees, so its buffer exists when they take it. They also take the
// console buffers before the swap below, so a tee never writes to itself.
ScopedLogTee::ScopedLogTee(std::string const& path)
    : file_(path, std::ios::out | std::ios::trunc),
      out_(std::cout.rdbuf(), file_.rdbuf()),
      err_(std::cerr.rdbuf(), file_.rdbuf()) {
    if (file_.is_open()) {
        oldOut_ = std::cout.rdbuf(&out_);
        oldErr_ = std::cerr.rdbuf(&err_);
    }
}

ScopedLogTee::~ScopedLogTee() {
    std::cout.flush();
    std::cerr.flush();
    // The streams must get their old buffers back before out_ and err_ are destroyed, or later
    // output would reach dead objects. The pointers are null if the file never opened.
    if (oldOut_ != nullptr) std::cout.rdbuf(oldOut_);
    if (oldErr_ != nullptr) std::cerr.rdbuf(oldErr_);
    file_.close();
}

void LogCallback(int level, char const* text, void* /*user*/) {
    char const* name = level == 0 ? "DEBUG" : level == 2 ? "WARN" : level == 3 ? "ERROR" : "INFO";
    // The line is built whole and inserted once, so the tee's lock keeps lines from different
    // threads apart. Null text leaves just the prefix.
    std::string line = std::string("[") + name + "] " + (text != nullptr ? text : "") + "\n";
    std::cout << line << std::flush;
}

}  // namespace cloudspot
