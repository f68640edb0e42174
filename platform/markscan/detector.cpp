// The top camera's tag detector: parameter file, camera and detection with poses.
#include "markscan/detector.h"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "yqCommon/JsonText.h"
#include "yqPinpoint/ippe.h"
#include "yqPinpoint/mark_scan.h"

namespace mark_scan {

namespace {

// Builds a tag detector from a JSON parameter file and runs camera images through it.
// CreateDetector checks the settings one by one and, at the first bad one, returns null after
// passing the reason to fail, so a caller gets a usable object or none. It hands camera values to
// SetCamera, which callers can also use later to replace the camera. DetectImage then combines the
// tag finder, the side length and the camera matrices into detections with poses, and replaces the
// annotated picture on each call.
void fail(std::string* error, std::string const& text) {
    if (error != nullptr) *error = text;
}

}  // namespace

std::shared_ptr<Detector> Detector::CreateDetector(std::string const& folder, std::string* error) {
    std::string const path = folder + "/markscan.json";
    std::ifstream in(path);
    if (!in) {
        fail(error, "cannot read " + path);
        return nullptr;
    }
    nlohmann::json doc;
    try {
        doc = common::parseJson(in);
    } catch (std::exception const& e) {
        fail(error, path + " is no JSON: " + e.what());
        return nullptr;
    }
    if (!doc.is_object()) {
        fail(error, path + " holds no JSON object");
        return nullptr;
    }
    // The constructor is private, which rules out std::make_shared here. From this point an early
    // return also frees the half-configured object.
    std::shared_ptr<Detector> detector(new Detector());
    detector->family_ = "tag36h11";
    if (doc.contains("family")) {
        if (!doc["family"].is_string()) {
            fail(error, path + ": \"family\" is no text");
            return nullptr;
        }
        detector->family_ = doc["family"].get<std::string>();
    }
    if (doc.contains("side")) {
        // The type test must come first, because get<double>() throws on text. Whole numbers pass
        // too: 1 is read as 1.0, while 0 and -0.05 are refused.
        if (!doc["side"].is_number() || !(doc["side"].get<double>() > 0.0)) {
            fail(error, path + ": \"side\" is no positive number");
            return nullptr;
        }
        detector->side_ = doc["side"].get<double>();
    }
    // The wrapper's constructor is what checks the family name. Only std::invalid_argument becomes
    // a null result; other exceptions reach the caller.
    try {
        detector->tags_ = std::make_unique<AprilTagAPI>(detector->family_);
    } catch (std::invalid_argument const& e) {
        fail(error, path + ": " + e.what());
        return nullptr;
    }
    bool centre = false;
    if (doc.contains("center_filter") && doc["center_filter"].is_boolean()) centre = doc["center_filter"].get<bool>();
    detector->tags_->setCenterFilter(centre, -1.0, -1.0, -1.0, -1.0, {});
    if (doc.contains("camera") && doc["camera"].is_object()) {
        nlohmann::json const& cam = doc["camera"];
        std::vector<double> intrinsic;
        // A missing or non-numeric key is skipped, which shortens the list: without "cy" it holds
        // three values, and SetCamera refuses it for its size. The key order must match the
        // positions SetCamera reads.
        for (char const* key : {"fx", "fy", "cx", "cy"}) {
            if (cam.contains(key) && cam[key].is_number()) intrinsic.push_back(cam[key].get<double>());
        }
        std::vector<double> dist;
        if (cam.contains("dist") && cam["dist"].is_array()) {
            for (auto const& v : cam["dist"]) {
                if (v.is_number()) dist.push_back(v.get<double>());
            }
        }
        if (!detector->SetCamera(intrinsic, dist)) {
            fail(error, path + ": \"camera\" needs fx, fy, cx, cy with positive focal lengths");
            return nullptr;
        }
    }
    return detector;
}

// Defined here because the header only forward-declares AprilTagAPI, and std::unique_ptr needs the
// complete type to delete it.
Detector::~Detector() = default;

bool Detector::SetCamera(std::vector<double> const& intrinsic, std::vector<double> const& distortion) {
    // Negated comparisons also refuse NaN. Checking before any member is written keeps the
    // previous camera intact on failure.
    if (intrinsic.size() < 4 || !(intrinsic[0] > 0.0) || !(intrinsic[1] > 0.0)) return false;
    cv::Mat K = cv::Mat::eye(3, 3, CV_32F);
    K.at<float>(0, 0) = static_cast<float>(intrinsic[0]);
    K.at<float>(1, 1) = static_cast<float>(intrinsic[1]);
    K.at<float>(0, 2) = static_cast<float>(intrinsic[2]);
    K.at<float>(1, 2) = static_cast<float>(intrinsic[3]);
    cv::Mat D = cv::Mat::zeros(5, 1, CV_32F);
    // Coefficients past the fifth are ignored; with two given, the last three stay 0.
    for (size_t i = 0; i < distortion.size() && i < 5; ++i) D.at<float>(static_cast<int>(i)) = static_cast<float>(distortion[i]);
    K_ = K;
    D_ = D;
    return true;
}

std::vector<TagDetection> Detector::DetectImage(cv::Mat const& image, bool visualize, std::string const& name) {
    std::vector<TagDetection> out;
    // Cleared before the early return, so an empty image or a call without visualize leaves no
    // picture from an earlier frame.
    annotated_ = cv::Mat();
    if (image.empty() || tags_ == nullptr) return out;
    std::vector<AprilTagResult> const found = tags_->detect(image);
    for (AprilTagResult const& tag : found) {
        TagDetection d;
        d.id = tag.id;
        d.family = tag.family;
        std::vector<cv::Point2f> corners;
        for (auto const& c : tag.corners) corners.emplace_back(static_cast<float>(c.x), static_cast<float>(c.y));
        d.corners = corners;
        // Without a camera the tag is still reported, just with no poses. Entry i of errors
        // belongs to entry i of poses, so both must be filled together.
        if (!K_.empty() && corners.size() == 4) {
            auto const solutions =
                QR_POSE::IPPE::solvePnP_(false, static_cast<float>(side_), corners, K_, D_);
            for (auto const& s : solutions) {
                d.poses.push_back(s.first);
                d.errors.push_back(s.second);
            }
        }
        out.push_back(std::move(d));
    }
    if (visualize) {
        cv::Mat canvas;
        // Drawing needs a three-channel canvas for the colours to show. The last branch clones
        // because assigning a cv::Mat shares its pixels, and the lines would land in the caller's
        // image.
        if (image.channels() == 1) {
            cv::cvtColor(image, canvas, cv::COLOR_GRAY2BGR);
        } else if (image.channels() == 4) {
            cv::cvtColor(image, canvas, cv::COLOR_BGRA2BGR);
        } else {
            canvas = image.clone();
        }
        for (TagDetection const& d : out) {
            for (size_t i = 0; i < d.corners.size(); ++i) {
                // The modulo closes the outline: with four corners, i = 3 joins corner 3 to corner
                // 0.
                cv::line(canvas, d.corners[i], d.corners[(i + 1) % d.corners.size()], cv::Scalar(0, 0, 255), 2);
            }
            if (!d.corners.empty()) {
                cv::putText(canvas, std::to_string(d.id), d.corners[0], cv::FONT_HERSHEY_SIMPLEX, 0.8,
                            cv::Scalar(0, 255, 0), 2);
            }
        }
        std::ostringstream line;
        line << name << ": " << out.size() << " tag(s)";
        cv::putText(canvas, line.str(), cv::Point(10, 30), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(255, 0, 0), 2);
        annotated_ = canvas;
    }
    return out;
}

}  // namespace mark_scan
