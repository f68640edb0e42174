#pragma once
// Renders ceiling tags as a camera sees them: an AprilTag of a family and id (the library's own bit
// image) with a given physical side, placed by a pose of the square solver's tag frame (origin at the
// tag centre, x along the tag's columns, y up its rows, the tag in z = 0; model corner i is where the
// detector's corner i lands), projected through a pinhole camera with optional distortion (a
// homography onto the undistorted image, then a remap through the lens), with blur and noise, grey or
// BGR. The tag's black border square has the given side; its white margin is part of the print.
//
// Seeded and repeatable; one object per thread. The distortion remap is computed once per camera.

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

struct TagCamera {
    int width{1920};
    int height{1080};
    double fx{1000.0};
    double fy{1000.0};
    double cx{960.0};
    double cy{540.0};
    std::vector<double> dist;  // k1, k2, p1, p2, k3 (OpenCV order); fisheye: k1..k4; empty: none
    bool fisheye{false};       // dist is the fisheye model's (equidistant with k1..k4)

    cv::Mat K() const;  // 3 x 3 CV_32F
    cv::Mat D() const;  // 5 x 1 CV_32F (zeros when dist is empty); 4 x 1 for a fisheye camera
};

struct TagPlacement {
    std::string family{"tag36h11"};
    int id{0};
    double side{0.3};                   // metres: the black border square
    cv::Matx33d R{cv::Matx33d::eye()};  // tag frame to camera frame
    cv::Vec3d t{0.0, 0.0, 1.5};         // tag centre in the camera frame, metres
    int white{200};                     // grey level of the white print
    int black{30};                      // grey level of the black print
};

struct TagRenderOptions {
    int background{170};  // grey level of the ceiling around the tags
    double blur_sigma{0.6};
    double noise_sigma{1.5};
    bool bgr{false};
    uint32_t seed{5};
    int supersample{2};      // rendering at this many times the size, area-averaged down
    double brightness{1.0};  // every grey level times this (an exposure that lets in more light)
};

// A printed chessboard of cols x rows inner corners (squares of `square` metres, a white margin of
// `margin` squares), placed by a pose of its board frame: origin at the centre of the inner-corner grid,
// x along a row of corners (increasing column), y along a column (increasing row), z = x × y pointing
// away from the printed side. R, t: board frame to camera frame. Inner corner (i, j) lies at
// ((j - (cols - 1) / 2) square, (i - (rows - 1) / 2) square, 0). The square at the grid's first corner
// (top left in the print) is black.
struct BoardPlacement {
    int cols{11};
    int rows{8};
    double square{0.03};
    int margin{1};
    cv::Matx33d R{cv::Matx33d::eye()};
    cv::Vec3d t{0.0, 0.0, 1.0};
    int white{210};
    int black{25};
};

// A clarity target facing the camera, in pixels of the undistorted image: a black annulus between the
// radii `inner` and `outer` on the background (the paper), the inner disc of level `fill`, and on it a
// centred checker of `white` and `black` squares of `cell` pixels over a square of `pattern` × inner
// (0: a plain inner disc). A fill near the checker's mean leaves its contrast to the checker alone.
struct RingTarget {
    cv::Point2d centre{320.0, 240.0};
    double outer{100.0};
    double inner{80.0};
    double pattern{1.0};
    double cell{6.0};
    int white{255};
    int black{0};
    int fill{128};
};

// A bright reflective spot (a sticker under the camera's light) facing the camera: a disc of `radius`
// pixels of level `level`, centred at `centre` in the undistorted image.
struct SpotPlacement {
    cv::Point2d centre{700.0, 400.0};
    double radius{8.0};
    int level{250};
};

// The rotation of a tag facing the camera (tag x along image x, tag y up the image, tag z toward the
// camera), turned in the image plane by `inPlane` and tilted about the tag's own x and y axes (radians).
cv::Matx33d tagRotation(double inPlane, double tiltX = 0.0, double tiltY = 0.0);

class TagRenderer {
public:
    explicit TagRenderer(TagCamera camera);

    // The image of the tags (later tags drawn over earlier ones).
    cv::Mat render(std::vector<TagPlacement> const& tags, TagRenderOptions const& options = {});

    // Where model corner i (i = 0..3: (-h, h), (h, h), (h, -h), (-h, -h)) of a tag lands in the image,
    // through the same lens; the reference for detections.
    std::vector<cv::Point2d> cornerPixels(TagPlacement const& tag) const;

    // The image of one chessboard.
    cv::Mat renderBoard(BoardPlacement const& board, TagRenderOptions const& options = {});
    // Where the board's inner corners land (row by row), through the same lens.
    std::vector<cv::Point2d> boardCornerPixels(BoardPlacement const& board) const;

    // The image of clarity targets (later ones drawn over earlier ones).
    cv::Mat renderRings(std::vector<RingTarget> const& rings, TagRenderOptions const& options = {});
    // The image of bright spots on the background.
    cv::Mat renderSpots(std::vector<SpotPlacement> const& spots, TagRenderOptions const& options = {});

    TagCamera const& camera() const { return camera_; }

private:
    // Down-sampling, lens, blur, noise, brightness and colour of a supersampled canvas.
    cv::Mat finish(cv::Mat const& canvas, TagRenderOptions const& options) const;

    TagCamera camera_;
    cv::Mat mapX_;  // for every distorted pixel, where it lies in the undistorted image
    cv::Mat mapY_;
};

}  // namespace testkit
