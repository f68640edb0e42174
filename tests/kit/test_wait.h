#pragma once
// Small helpers many tests share: polling for a condition that holds "eventually" on a loaded machine,
// and cutting a text (a log file, a program's output) into its lines.

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testkit {

// How many times slower than the plain build the code under test runs: the sanitizers' builds run it
// several times slower, so waits sized for the plain build and clocks pumped against the wall clock
// are scaled by this.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 5;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 2;
#else
constexpr int kSlowdown = 1;
#endif

// Polls condition every 2 ms; true as soon as it holds, false when it still does not after timeoutMs.
inline bool waitUntil(std::function<bool()> const& condition, int timeoutMs = 10000) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The port of a "listening on 127.0.0.1:<port>" line in a program's output, 0 until the whole number and
// the character after it have arrived (a read can end in the middle of the line).
inline int listeningPort(std::string const& text) {
    std::string const marker = "listening on 127.0.0.1:";
    std::size_t const at = text.find(marker);
    if (at == std::string::npos) return 0;
    std::size_t end = at + marker.size();
    int port = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && port < 100000) {
        port = port * 10 + (text[end] - '0');
        ++end;
    }
    if (end == at + marker.size() || end >= text.size() || port > 65535) return 0;
    return port;
}

// The lines of text without their '\n'; a last line without one counts, an empty text has none.
inline std::vector<std::string> splitLines(std::string const& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

// The text up to and with its last line end: a file that another process appends to may end in a line
// not yet whole (a write that crosses a page boundary shows in two steps).
inline std::string endedLines(std::string const& text) {
    std::size_t const end = text.rfind('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// The whole lines of a program's output (those ended by '\n') that hold head, each from head on. A host's
// standard output is one pipe shared by all its modules' threads: a line its writer printed in one piece
// can still stand after another thread's unfinished one, and the last line may not have arrived whole.
inline std::vector<std::string> linesFrom(std::string const& text, std::string const& head) {
    std::vector<std::string> out;
    std::string_view const all(text);
    for (std::size_t begin = 0, end; (end = all.find('\n', begin)) != std::string_view::npos; begin = end + 1) {
        std::string_view const line = all.substr(begin, end - begin);
        std::size_t const at = line.find(head);
        if (at != std::string_view::npos) out.emplace_back(line.substr(at));
    }
    return out;
}

}  // namespace testkit
