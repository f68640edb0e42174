// In-house stand-in of the Neurorun descriptor-inference library: corner key points and patch
// descriptors.
#include "neurorun/neurorun.h"
#include "yqCommon/JsonText.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

namespace XFEAT_API {

struct NeurorunModel {
    int topK = 512;
    int descriptorDim = kNeurorunDescriptorDim;
};

namespace {

// A corner weaker than this share of the strongest one is no key point: it keeps noise and smooth
// ramps out while leaving every real corner of a textured image.
constexpr float kNeurorunRelativeFloor = 0.01f;
// Below this absolute response (grey levels squared, images scaled to [0, 1]) the image is flat.
constexpr float kNeurorunAbsoluteFloor = 1e-7f;

struct NeurorunCorner {
    float response;
    int x;
    int y;
};

// The descriptor of the 16 x 16 patch whose top left corner is (left, top) in `blurred`, appended to
// `out`: the patch averaged over 2 x 2 pixels to 8 x 8, less its mean, scaled to unit length. The same
// operations, in the same order, as cv::resize (INTER_AREA), cv::mean, the subtraction of the mean,
// cv::norm and the scaling by its inverse take on a patch (those five calls per key point were most
// of a picture's features): each average is ((a + b) + (c + d)) * 0.25 in float; the mean's sum runs
// over eight running sums in double (the patch's values are non-negative floats below 2 and, unless
// zero, above 2^-17, so their sum in double is exact in any order); the mean and the inverse length
// are rounded to float before
// they are subtracted and multiplied; the squares are summed four at a time in double. Checked against
// the five calls to the last bit on patches of random and of blurred pictures.
void neurorunPatchDescriptor(cv::Mat const& blurred, int left, int top, std::vector<float>& out) {
    static_assert(kNeurorunPatchSize == 16 && kNeurorunDescriptorDim == 64, "a 16 x 16 patch to 8 x 8");
    float s[64];
    for (int y = 0; y < 8; ++y) {
        float const* r0 = blurred.ptr<float>(top + 2 * y) + left;
        float const* r1 = blurred.ptr<float>(top + 2 * y + 1) + left;
        for (int x = 0; x < 8; ++x) {
            s[8 * y + x] = ((r0[2 * x] + r0[2 * x + 1]) + (r1[2 * x] + r1[2 * x + 1])) * 0.25f;
        }
    }
    double lanes[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 64; i += 8) {
        for (int k = 0; k < 8; ++k) lanes[k] += s[i + k];
    }
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) sum += lanes[k] + lanes[k + 4];
    float const mean = static_cast<float>(sum / 64.0);
    for (float& v : s) v -= mean;
    double squares = 0.0;
    for (int i = 0; i < 64; i += 4) {
        double const v0 = s[i], v1 = s[i + 1], v2 = s[i + 2], v3 = s[i + 3];
        squares += v0 * v0 + v1 * v1 + v2 * v2 + v3 * v3;
    }
    double const norm = std::sqrt(squares);
    if (norm > 1e-12) {
        float const inverse = static_cast<float>(1.0 / norm);
        for (float& v : s) v *= inverse;
    }
    out.insert(out.end(), s, s + 64);
}

}  // namespace

XfeatHandle init(std::string const& model_dir, std::string const& config_dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(model_dir, ec) || !fs::is_directory(config_dir, ec)) {
        std::cerr << "neurorun: folder missing: " << (fs::is_directory(model_dir, ec) ? config_dir : model_dir) << "\n";
        return {};
    }
    auto model = std::make_shared<NeurorunModel>();
    fs::path const configPath = fs::path(config_dir) / "config.json";
    if (fs::exists(configPath, ec)) {
        std::ifstream in(configPath);
        nlohmann::json config = common::parseJson(in, false);
        if (config.is_discarded() || !config.is_object()) {
            std::cerr << "neurorun: not a JSON object: " << configPath.string() << "\n";
            return {};
        }
        auto const readInt = [&config](char const* key, int& value) {
            auto const it = config.find(key);
            if (it == config.end()) {
                return true;
            }
            if (!it->is_number_integer()) {
                return false;
            }
            value = it->get<int>();
            return true;
        };
        if (!readInt("top_k", model->topK) || !readInt("descriptor_dim", model->descriptorDim) || model->topK < 1 ||
            model->descriptorDim != kNeurorunDescriptorDim) {
            std::cerr << "neurorun: " << configPath.string()
                      << ": top_k must be a positive integer and descriptor_dim 64\n";
            return {};
        }
    }
    return model;
}

std::shared_ptr<Xfeat> getFeat(XfeatHandle const& handle, cv::Mat const& image) {
    if (!handle || image.empty() || image.depth() != CV_8U || image.cols < kNeurorunPatchSize ||
        image.rows < kNeurorunPatchSize) {
        return nullptr;
    }
    cv::Mat grey;
    switch (image.channels()) {
        case 1:
            grey = image;
            break;
        case 3:
            cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
            break;
        case 4:
            cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
            break;
        default:
            return nullptr;
    }
    cv::Mat unit;
    grey.convertTo(unit, CV_32F, 1.0 / 255.0);

    cv::Mat response;
    cv::cornerMinEigenVal(unit, response, 3, 3);
    cv::Mat localMax;
    cv::dilate(response, localMax, cv::Mat());

    // Key points keep their whole patch inside the image.
    int const half = kNeurorunPatchSize / 2;
    float largest = 0.0f;
    std::vector<NeurorunCorner> corners;
    for (int y = half; y <= unit.rows - half; ++y) {
        float const* r = response.ptr<float>(y);
        float const* m = localMax.ptr<float>(y);
        for (int x = half; x <= unit.cols - half; ++x) {
            if (r[x] > kNeurorunAbsoluteFloor && r[x] >= m[x]) {
                corners.push_back({r[x], x, y});
                largest = std::max(largest, r[x]);
            }
        }
    }
    float const floor = largest * kNeurorunRelativeFloor;
    corners.erase(
        std::remove_if(corners.begin(), corners.end(), [floor](NeurorunCorner const& c) { return c.response < floor; }),
        corners.end());
    // Strongest first; position breaks ties so the order never depends on the sort.
    std::sort(corners.begin(), corners.end(), [](NeurorunCorner const& a, NeurorunCorner const& b) {
        if (a.response != b.response) {
            return a.response > b.response;
        }
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    if (static_cast<int>(corners.size()) > handle->topK) {
        corners.resize(handle->topK);
    }

    cv::Mat blurred;
    cv::GaussianBlur(unit, blurred, cv::Size(5, 5), 1.5, 1.5, cv::BORDER_REFLECT);

    auto feat = std::make_shared<Xfeat>();
    int const n = static_cast<int>(corners.size());
    int const dim = handle->descriptorDim;
    feat->keyPoints = {2, 1, 1, n, {}};
    feat->scores = {1, 1, 1, n, {}};
    feat->descriptors = {dim, 1, 1, n, {}};
    feat->keyPoints.data.reserve(2 * n);
    feat->scores.data.reserve(n);
    feat->descriptors.data.reserve(static_cast<size_t>(n) * dim);
    for (NeurorunCorner const& c : corners) {
        feat->keyPoints.data.push_back(static_cast<float>(c.x));
        feat->keyPoints.data.push_back(static_cast<float>(c.y));
        feat->scores.data.push_back(c.response / largest);
        neurorunPatchDescriptor(blurred, c.x - half, c.y - half, feat->descriptors.data);
    }
    return feat;
}

}  // namespace XFEAT_API
