#pragma once
// Log helpers of the top-camera localizer's source files: lines through the visual-localization
// library's logger ("[" + tag + "] " + text), the per-run log context of a worker and the six-value
// rendering of a robot state. Included by the localizer's .cpp files only.

#include <sstream>
#include <string>

#include "algo/foundation/utils.h"
#include "glimpse/Logger.h"

namespace localizer {

inline void info(std::string const& tag, std::string const& text) { Com::Logger::info(tag, text); }
inline void error(std::string const& tag, std::string const& text) { Com::Logger::error(tag, text); }

// The log context of one worker run: tag + ":" + the run's number for that tag.
struct WorkerContext {
    explicit WorkerContext(std::string const& tag)
        : guard(tag + ":" + std::to_string(Com::Counter::getAndInc(tag))) {}
    Com::NDCGuard guard;
};

// "x y yaw vx vy w", one blank apart.
inline std::string sixValues(sdk::algo::RobotState const& s) {
    std::ostringstream out;
    out << s.x << " " << s.y << " " << s.theta << " " << s.vx << " " << s.vy << " " << s.w;
    return out.str();
}

}  // namespace localizer
