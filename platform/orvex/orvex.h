#pragma once
// In-house stand-in for the Orvex inference library that the mapping module calls to find ceiling
// landmarks in top-camera images. It is no neural network: its detector is deterministic and finds
// bright marks (connected regions at or above a grey threshold), so that real images give real,
// repeatable detections. It keeps the library's two calls and the result fields the module reads.
//
// Model folder: "Backbone.orvexr2" and "Head_00.orvexr2" (present, contents not read) and
// "config.json", a JSON object of which the detector reads "orvex_threshold" (grey level, default 200),
// "orvex_min_area" (pixels, default 4) and "orvex_label" (label text, default "light").
//
// Thread safety: a handle is read-only after orvexInit; orvexInference may run on any thread.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace orvex {

struct OrvexModel;

// One detection: the class label and the point of the landmark, in pixels of the image given.
struct VirtualResult {
    std::string label;
    float point[2] = {0.0f, 0.0f};
};

struct InferenceResult {
    std::vector<std::shared_ptr<VirtualResult>> results;  // in the image's row-major order of the marks
};

}  // namespace orvex

using OrvexHandle = std::shared_ptr<orvex::OrvexModel>;
using VirtualResult = orvex::VirtualResult;

// Loads the model of `model_folder` (a folder text ending in '/'). An empty handle when a model file or
// "config.json" is missing; throws std::runtime_error with the reason when "config.json" is no JSON
// object.
OrvexHandle orvexInit(std::string const& model_folder);

// What a user of this stand-in says once when it starts using it, so that no one takes its
// detections for the vendor model's.
inline constexpr char kOrvexStandInNotice[] =
    "the top-camera inference is the in-house stand-in of the Orvex library: a bright-spot detector, no "
    "trained model; vision maps built now rest on bright marks only";

// The detections of one 8-bit three-channel image. Throws std::invalid_argument for an empty handle
// or an image of another type.
std::shared_ptr<orvex::InferenceResult> orvexInference(OrvexHandle const& handle, cv::Mat const& image);
