#pragma once
// kFatalLock: the process-wide emergency-stop lock word, exported by the host program. 0 free, -100
// held by the emergency stop of the data collector, any other value another owner. Changed only by
// atomic compare-and-exchange (acquire-release), read with atomic loads.

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> kFatalLock;

namespace application {
inline constexpr int32_t kFatalLockFree = 0;
inline constexpr int32_t kFatalLockEmergencyStop = -100;
}  // namespace application
