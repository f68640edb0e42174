#pragma once
// Polls a condition for up to ten seconds; for "eventually" conditions on a loaded machine.

#include <chrono>
#include <functional>
#include <thread>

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
