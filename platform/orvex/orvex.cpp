// The in-house Orvex stand-in: model files checked, bright-mark detector.
#include "orvex/orvex.h"
#include "yqCommon/JsonText.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

namespace orvex {

struct OrvexModel {
    int threshold{200};
    int min_area{4};
    std::string label{"light"};
};

}  // namespace orvex

OrvexHandle orvexInit(std::string const& model_folder) {
    namespace fs = std::filesystem;
    // A missing file yields an empty handle, while a config.json that is present but malformed
    // throws, so a caller can tell the two apart.
    for (char const* file : {"Backbone.orvexr2", "Head_00.orvexr2", "config.json"}) {
        if (!fs::is_regular_file(model_folder + file)) return nullptr;
    }
    std::ifstream in(model_folder + "config.json");
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json const config = common::parseJson(text.str(), false);
    if (config.is_discarded() || !config.is_object())
        throw std::runtime_error("config.json of " + model_folder + " is no JSON object");
    auto model = std::make_shared<orvex::OrvexModel>();
    try {
        // value() keeps the default passed in when the key is missing and throws when the stored
        // type does not convert, such as a text where a number belongs; the handler below adds the
        // folder to that message.
        model->threshold = config.value("orvex_threshold", model->threshold);
        model->min_area = config.value("orvex_min_area", model->min_area);
        model->label = config.value("orvex_label", model->label);
    } catch (nlohmann::json::exception const& e) {
        throw std::runtime_error(std::string("config.json of ") + model_folder + ": " + e.what());
    }
    return model;
}

std::shared_ptr<orvex::InferenceResult> orvexInference(OrvexHandle const& handle, cv::Mat const& image) {
    if (!handle) throw std::invalid_argument("orvexInference: no model loaded");
    if (image.empty() || image.type() != CV_8UC3)
        throw std::invalid_argument("orvexInference: the image is not 8-bit three-channel");
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    cv::Mat bright;
    // THRESH_BINARY keeps only values strictly above its limit, so one is taken off to let the
    // threshold itself count: with 200 the limit is 199 and grey 200 passes.
    cv::threshold(grey, bright, handle->threshold - 1, 255, cv::THRESH_BINARY);
    cv::Mat labels, stats, centroids;
    // Connectivity 8 joins pixels that touch only at a corner. The count includes the background,
    // so an image without bright pixels gives 1 and the result is an empty list, not a null
    // pointer.
    int const n = cv::connectedComponentsWithStats(bright, labels, stats, centroids, 8, CV_32S);
    auto out = std::make_shared<orvex::InferenceResult>();
    for (int i = 1; i < n; ++i) {  // 0 is the background
        if (stats.at<int>(i, cv::CC_STAT_AREA) < handle->min_area) continue;
        auto r = std::make_shared<VirtualResult>();
        r->label = handle->label;
        // A centroid is a mean of pixel positions and can fall between pixels: columns 10 and 11
        // give 10.5.
        r->point[0] = static_cast<float>(centroids.at<double>(i, 0));
        r->point[1] = static_cast<float>(centroids.at<double>(i, 1));
        out->results.push_back(r);
    }
    return out;
}
