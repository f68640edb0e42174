#pragma once

namespace common {

// Level carried by every log call to the "Logger" module; passed by value as a 32-bit integer.
// A value outside debug..fatal is queued like any other but never written.
enum LogLevel : int {
    debug = 0,
    info = 1,
    warn = 2,
    error = 3,
    fatal = 4,
};

}  // namespace common
