#pragma once
// Image sequences of the kit's tag ceiling for the descriptor tools, and the model folder they read.
//
// keyspotCeiling(): tags every half metre (13 x 13 around the origin, 0.3 m, headings in steps of 0.3 rad)
// 2.5 m up, seen by a 640 x 512 camera with fx = fy = 400 mounted 0.5 m up and looking straight up: one
// pixel is 5 mm on the ceiling (kKeyspotMetresPerPixel), so 2 cm of travel along the vehicle's x moves the
// view 4 pixels.
//
// writeCeilingSequence(): one picture per pose, named "<first + i>.<extension>", each with its own noise
// seed (a fixed noise pattern would give corners that stand still between frames).
// writeDescriptorModelFolder(): a model folder of the descriptor inference stand-in: a placeholder
// "model.rknn" (never read) and "config.json" with "top_k" and "descriptor_dim" 64.

#include <string>
#include <vector>

#include "kit/tag_recording.h"

namespace testkit {

inline constexpr double kKeyspotMetresPerPixel = 0.005;

struct SequencePose {
    double x{0.0};
    double y{0.0};
    double theta{0.0};
};

// The tags cover the square of half side `halfExtent` around (x0, y0), on the half-metre grid.
TagCeiling keyspotCeiling(double x0 = 0.0, double y0 = 0.0, double halfExtent = 3.0);

// `frames` poses from (x0, y0) along the vehicle's x, `pixelsPerFrame` apart in the picture.
std::vector<SequencePose> driftPoses(int frames, double pixelsPerFrame, double x0 = 0.1, double y0 = 0.05);

// Writes the pictures (BGR) into `folder` (created); returns their paths in pose order, empty when a
// picture cannot be written.
std::vector<std::string> writeCeilingSequence(TagCeiling& ceiling, std::string const& folder,
                                              std::vector<SequencePose> const& poses,
                                              std::string const& extension = "png", int first = 1);

// Share (0..1) of the picture at pose a that the camera also sees at pose b (the ceiling plane, sampled
// on a grid of pixels).
double ceilingOverlap(TagCeiling const& ceiling, SequencePose const& a, SequencePose const& b);

// Writes folder/model.rknn (placeholder) and folder/config.json; false when it cannot.
bool writeDescriptorModelFolder(std::string const& folder, int topK = 512);

}  // namespace testkit
