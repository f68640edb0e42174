#pragma once
// What the driver tests share: the recording peers on the bus (loaded once for the program), emptied for each test, and
// a stepped monotonic clock.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "camera_peers.h"
#include "kit/log_recorder.h"
#include "yqCommon/ConfigReader.h"
#include "yqFramework/ModuleLoader.h"

namespace usbnettest {

class DriverFixture : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::clearLogLines();
        camtest::resetPeers();
    }

    std::vector<std::pair<int, int>> exceptions() const { return camtest::seen().exceptions; }
    static int logCount(std::string const& part) {
        int n = 0;
        for (auto const& l : testkit::logLines()) n += l.text.find(part) != std::string::npos;
        return n;
    }
    std::function<std::int64_t()> clock() {
        return [this] { return now_.load(); };
    }

    std::atomic<std::int64_t> now_{1000000};
};

// Runs the event loop of this thread until condition holds (real time, bounded).
inline bool pumpUntil(std::function<bool()> const& condition, int timeoutMs = 5000) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace usbnettest
