#pragma once
// Small steps of the mapping task thread that need no bus: the wait slice of an end step, the progress
// counter that never publishes a falling value, and the robot's pose in a new map read from the
// engine's final pose file.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Spool {

// What the end of a session builds from its saved top-camera records: no records, the laser map only;
// fewer than kMinVisionRecords (40), nothing more (the session ends without a vision map); from 40 on,
// the vision map.
enum class VisionStep { LaserMapOnly, TooFewImages, BuildVisionMap };
constexpr std::size_t kMinVisionRecords = 40;
VisionStep ChooseVisionStep(std::size_t saved_records);

// Whole seconds of one wait slice of an end step: (records + 299) / 300 with saved records, else 1.
int WaitSliceSeconds(int saved_records);

// Progress step: value = base + done * span / total (integer division; 0 added when total is 0), stored
// atomically; `publish` runs with the value only when the previous value was 0 or the new one is
// greater, so the published progress never falls. Returns the value.
int CalProgress(std::atomic<int>& progress, int base, int done, int total, int span,
                std::function<void(int)> const& publish);

struct FinalPose {
    uint64_t time{0};
    double main_normal{0.0};  // m, radians
    double x{0.0};            // the last node's pose turned into the exported map: a = pi/2 - m
    double y{0.0};
    double theta{0.0};
    float raw_x{0.0f};  // line 1 as read: the last node's pose in the engine's frame
    float raw_y{0.0f};
    float raw_theta{0.0f};
};

// The final pose from the text of "pose_raw.txt": line 1 "time x y theta", line 2 the main direction m.
// With a = float(pi/2 - m): (cos a * x - sin a * y, sin a * x + cos a * y, a + theta), in float.
// Empty when the text has fewer than two lines or a value that does not parse or is not finite.
std::optional<FinalPose> ReadFinalPose(std::string const& text);

}  // namespace Spool
