#pragma once
// mark_scan::Detector: the tag detector of the localization SDK's top camera. It runs the tree's one tag
// pipeline (the AprilTag detector wrapper and the planar square pose solver of the tag pose module) on
// a camera image and hands back each tag with its pose relative to the camera as 4 x 4 matrices.
//
// Parameter folder: CreateDetector reads `folder` + "/markscan.json", one JSON object:
//   "family"        tag family name (text, default "tag36h11"; the families of the AprilTag wrapper)
//   "side"          the tag's black square side in metres (number > 0, default 0.05)
//   "center_filter" keep only tags near the image centre (bool, default false)
//   "camera"        optional pinhole camera {"fx", "fy", "cx", "cy", "dist": [k1, k2, p1, p2, k3]}
// The camera can also be set (and replaced) with SetCamera; without a camera, detections carry no pose.
//
// Pose matrices: single-precision 4 x 4 [R t; 0 0 0 1] mapping a point of the tag frame (origin at the
// tag centre, x along the tag's columns, y up its rows, z out of the print) into the camera frame; t in
// metres. Both solutions of the square solver are given, best first.
//
// Threading: one DetectImage at a time per object (the owner serialises them); SetCamera between
// detections. Objects are independent.

#include <opencv2/core/mat.hpp>

#include <memory>
#include <string>
#include <vector>

class AprilTagAPI;

namespace mark_scan {

// One detected tag.
struct TagDetection {
    int id{0};
    std::string family;
    std::vector<cv::Point2f> corners;  // image corners in the solver's model-corner order
    std::vector<cv::Mat> poses;        // 4 x 4 CV_32F, best first; empty without a camera
    std::vector<double> errors;        // reprojection error of each pose
};

class Detector {
public:
    // The detector described by folder + "/markscan.json". Null when the file is missing or unreadable,
    // is not a JSON object, names an unknown family or gives a side that is not a positive number; the
    // reason goes to *error when given.
    static std::shared_ptr<Detector> CreateDetector(std::string const& folder, std::string* error = nullptr);

    ~Detector();
    Detector(Detector const&) = delete;
    Detector& operator=(Detector const&) = delete;

    // Sets the pinhole camera the poses are solved with: fx, fy, cx, cy and up to five distortion
    // coefficients in OpenCV order (k1, k2, p1, p2, k3; missing ones are 0). False, nothing changed,
    // when fewer than four intrinsics are given or a focal length is not positive.
    bool SetCamera(std::vector<double> const& intrinsic, std::vector<double> const& distortion);

    // The tags found in an 8-bit grey or BGR image, in the library's order. `visualize` keeps an
    // annotated copy of the image (LastAnnotated); `name` labels it. An empty or unsupported image
    // gives no detection.
    std::vector<TagDetection> DetectImage(cv::Mat const& image, bool visualize, std::string const& name);

    cv::Mat LastAnnotated() const { return annotated_; }
    std::string const& family() const { return family_; }
    double side() const { return side_; }
    bool hasCamera() const { return !K_.empty(); }

private:
    Detector() = default;

    std::unique_ptr<AprilTagAPI> tags_;
    std::string family_;
    double side_{0.05};
    cv::Mat K_;  // 3 x 3 CV_32F; empty until a camera is set
    cv::Mat D_;  // 5 x 1 CV_32F
    cv::Mat annotated_;
};

}  // namespace mark_scan
