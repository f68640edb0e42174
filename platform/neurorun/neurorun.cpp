// In-house stand-in of the Neurorun descriptor-inference library: corner key points and patch
// descriptors.
#include "neurorun/neurorun.h"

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
        nlohmann::json config = nlohmann::json::parse(in, nullptr, false);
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
    int const side = 8;  // side * side == kNeurorunDescriptorDim
    for (NeurorunCorner const& c : corners) {
        feat->keyPoints.data.push_back(static_cast<float>(c.x));
        feat->keyPoints.data.push_back(static_cast<float>(c.y));
        feat->scores.data.push_back(c.response / largest);
        cv::Mat patch = blurred(cv::Rect(c.x - half, c.y - half, kNeurorunPatchSize, kNeurorunPatchSize));
        cv::Mat samples;
        cv::resize(patch, samples, cv::Size(side, side), 0, 0, cv::INTER_AREA);
        double mean = cv::mean(samples)[0];
        samples -= mean;
        double const norm = cv::norm(samples);
        if (norm > 1e-12) {
            samples *= 1.0 / norm;
        }
        for (int y = 0; y < side; ++y) {
            float const* row = samples.ptr<float>(y);
            feat->descriptors.data.insert(feat->descriptors.data.end(), row, row + side);
        }
    }
    return feat;
}

}  // namespace XFEAT_API
