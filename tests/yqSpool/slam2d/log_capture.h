#pragma once
// Collects the mapping engine's log lines for a test: installs the engine callback on construction,
// restores the previous one on destruction.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "yqSpool/slam2d/log_utils.h"

namespace slam2dtest {

class LogCapture {
public:
    LogCapture() : previous_(slam2d::LogUtils::log_callback_) {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        slam2d::LogUtils::log_callback_ = &LogCapture::record;
    }
    ~LogCapture() { slam2d::LogUtils::log_callback_ = previous_; }

    // True when a line at `level` contains `text`.
    bool has(slam2d::LogLevel level, std::string const& text) const { return count(level, text) > 0; }
    size_t count(slam2d::LogLevel level, std::string const& text) const {
        std::lock_guard<std::mutex> lock(mutex());
        return static_cast<size_t>(std::count_if(lines().begin(), lines().end(), [&](auto const& l) {
            return l.first == level && l.second.find(text) != std::string::npos;
        }));
    }
    // The lines at `level` that contain `text`, in order.
    std::vector<std::string> matching(slam2d::LogLevel level, std::string const& text) const {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::string> found;
        for (auto const& l : lines()) {
            if (l.first == level && l.second.find(text) != std::string::npos) found.push_back(l.second);
        }
        return found;
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex());
        return lines().size();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }

private:
    static void record(slam2d::LogLevel level, std::string const& text) {
        std::lock_guard<std::mutex> lock(mutex());
        lines().emplace_back(level, text);
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<slam2d::LogLevel, std::string>>& lines() {
        static std::vector<std::pair<slam2d::LogLevel, std::string>> l;
        return l;
    }
    slam2d::LogUtils::Callback previous_;
};

}  // namespace slam2dtest
