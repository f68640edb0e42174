#pragma once
// QRDetectorResult: one detection of a floor code by a camera's detector, carried on "qr_detect" to the
// localization module. Kept in the common library so that every producer (camera module, link
// handlers) and the localization module share this one layout.
// `pose` is the robot centre in the frame of the detected code (metres, radians); `qr_info` is the
// code text, or "small_circle" for a marker without readable text. `camera_in_qr` is the pose of the
// detecting camera in the frame of the detected code, when the producer knows it (zero otherwise).
// Every pose of the record is planar and right-handed: x, y in metres, theta in radians counter-clockwise
// from the frame's x axis; a pose of frame B in frame A maps B's coordinates into A's (rotation by theta,
// then translation by x, y). The aux members are a producer's own and are copied unchanged. A plain
// value; `source` is the location of the camera that made the detection.

#include <cstdint>
#include <string>

#include "algo/foundation/utils.h"

struct QRDetectorResult {
    int32_t source{0};
    uint64_t timestamp{0};
    algo::orientedpoint<double, double> pose;
    double aux[3]{0.0, 0.0, 0.0};
    std::string qr_info;
    std::string qr_type;
    std::string aux_text;
    double aux_value{0.0};
    int32_t aux_int{0};
    algo::orientedpoint<double, double> camera_in_qr;
};
