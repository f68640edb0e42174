#pragma once
// A downward floor-code camera over the world's floor tags: what a floor-code detector reports on
// "qr_detect" (QRDetectorResult, source 1) when the robot passes over printed codes.
//
// Each tag is printed as a code text at its position in code units (metres divided by the unit ratio),
// in one of the three text forms, with a two-letter type ("AB" unless marked otherwise); a tag may be
// marked as a small circle (no readable text) or as a universal "ZZ" code. A detection carries the
// robot centre in the code's frame and the camera's pose in the code's frame (camera_in_qr, from the
// true mount), each with Gaussian noise (2 mm, 0.2 degrees by default), the given stamp and the camera's
// location as source (1 by default). Seeded and repeatable; one object per thread.

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kit/sim_world.h"
#include "yqCommon/QRDetectorResult.h"

namespace testkit {

enum class CodeForm { Text14, Text16, Text17 };

// The printed text of a code at (x, y) code units: 14 characters "xxxxxxTTyyyyyy" (no signs), 16
// characters "sxxxxxxTTsyyyyyy" or 17 characters "0sxxxxxxTTsyyyyyy" (s = '1' for negative), in
// thousandths of a unit truncated toward zero.
std::string floorCodeText(double x, double y, std::string const& type, CodeForm form);

enum class CodeMarking { Printed, SmallCircle, Universal };

struct FloorCodeCameraConfig {
    double view_radius{0.03};  // codes whose centre lies this close to the robot centre are seen
    double position_sigma{0.002};
    double angle_sigma{0.0034906585};  // 0.2 degrees
    double unit_ratio_x{1.0};          // metres per code unit
    double unit_ratio_y{1.0};
    std::string type{"AB"};
    uint32_t seed{11};
    int location{1};  // the detections' source: the camera's location
    Pose2 mount;      // the camera's true pose on the robot; codes are seen around the camera
};

class FloorCodeCamera {
public:
    FloorCodeCamera(World const& world, FloorCodeCameraConfig const& config);

    // Form and marking of one tag's code (default: 14 characters, printed).
    void setForm(int tag_id, CodeForm form);
    void setMarking(int tag_id, CodeMarking marking);
    // The text the tag carries (its printed text; "small_circle" for a circle).
    std::string textOf(FloorTag const& tag) const;
    // The code map a map file would hold for the printed tags (circles and universal codes left out).
    std::map<std::string, Pose2> codeMap() const;

    // Detections of the codes under the robot at `stamp` (ms).
    std::vector<QRDetectorResult> look(Pose2 const& robot, uint64_t stamp);

private:
    World const& world_;
    FloorCodeCameraConfig config_;
    std::map<int, CodeForm> forms_;
    std::map<int, CodeMarking> markings_;
    std::mt19937 rng_;
    std::mt19937 camera_rng_;  // the camera pose's noise, apart so the robot poses keep their sequence
};

}  // namespace testkit
