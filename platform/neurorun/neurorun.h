#pragma once
// In-house stand-in for the Neurorun descriptor-inference library that the descriptor tools call. It is
// no neural network: key points are the strongest corners of the image (minimum eigenvalue of the
// gradient matrix, local maxima only), and each descriptor is an 8 x 8 sampling of the blurred 16 x 16
// patch around its key point, mean-free and of unit length. It keeps the library's two calls and the
// records the tools read, and it is deterministic: one image always gives the same features.
//
// Model folder: "config.json", a JSON object of which the stand-in reads "top_k" (most key points per
// image, default 512) and "descriptor_dim" (64, the only width it makes); a missing file keeps the
// defaults. The model file itself ("model.rknn") is never read.
//
// Thread safety: a handle is read-only after init; getFeat may run on any thread.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace XFEAT_API {

// b items of c*h*w values each, in NCHW order.
struct ShadowTensor {
    int c = 0;
    int h = 0;
    int w = 0;
    int b = 0;
    std::vector<float> data;
};

// Features of one image, N key points: keyPoints (b = N, c = 2: x, y in pixels), scores (b = N, one
// value each, 1 for the strongest) and descriptors (b = N, c = D: an N x D row-major block).
struct Xfeat {
    ShadowTensor keyPoints;
    ShadowTensor scores;
    ShadowTensor descriptors;
};

struct NeurorunModel;
using XfeatHandle = std::shared_ptr<NeurorunModel>;

// Width of every descriptor the stand-in makes, and the side of the patch it samples.
inline constexpr int kNeurorunDescriptorDim = 64;
inline constexpr int kNeurorunPatchSize = 16;

// What a user of this stand-in says once when it starts using it, so that no one takes its features
// for the vendor model's.
inline constexpr char kNeurorunStandInNotice[] =
    "the descriptor inference is the in-house stand-in of the Neurorun library: corner key points and "
    "patch descriptors, no trained model";

// Opens the library on `model_dir` and `config_dir`. Empty (with a line on standard error) when either
// folder is missing, when "config.json" exists but is no JSON object, or when it asks for a
// "descriptor_dim" other than 64 or a "top_k" below 1.
XfeatHandle init(std::string const& model_dir, std::string const& config_dir);

// Features of an 8-bit image (one, three or four channels). Null for an empty handle, an empty image,
// another depth, or an image under 16 x 16 pixels; a record with zero key points for an image without
// corners (a flat one, say). Key points lie at least 8 pixels from every border.
std::shared_ptr<Xfeat> getFeat(XfeatHandle const& handle, cv::Mat const& image);

}  // namespace XFEAT_API
