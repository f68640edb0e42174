/*
 * Measures sharpness on a chessboard and brightness on a ring target, each from a single picture.
 * The sharpness path finds the board's corners, refines them on a grey copy and averages a
 * derivative over the box around them. The brightness path turns edges into contours, keeps those
 * that pass the circle test, sorts them by radius, pairs them into rings and averages a square
 * taken from the largest ring. The two paths share only the failure printing, and each later step
 * relies on the checks before it, such as the sort before the pairing.
 */
#include "yqCamera/check_utils.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct Circle {
    cv::Point2f centre;
    float radius;
};

// The flush makes the text appear at once even when standard output is a pipe and therefore fully
// buffered.
void printFailure(char const* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// The candidate circle of one contour, or false (the shape tests of the ring search).
bool circleOf(std::vector<cv::Point> const& contour, Circle& out) {
    cv::Rect const box = cv::boundingRect(contour);
    if (box.width == 0 || box.height == 0) return false;
    // The upright box must be nearly square: 42 x 48 gives 0.875 and passes, 40 x 48 gives 0.83
    // and fails.
    if (static_cast<double>(std::min(box.width, box.height)) / std::max(box.width, box.height) < 0.85) return false;
    // An ellipse tilted by 45 degrees has a square upright box, so the smallest rotated rectangle
    // is tested as well.
    cv::RotatedRect const rotated = cv::minAreaRect(contour);
    float const a = rotated.size.width;
    float const b = rotated.size.height;
    if (a == 0.0f || b == 0.0f) return false;
    if (std::min(a, b) / std::max(a, b) < 0.85f) return false;
    // Half the mean side of the box, the radius a true circle would have: a 100 x 100 box gives
    // 50, so the last test accepts radii between 42.5 and 57.5.
    double const expected = (box.width + box.height) / 4.0;
    cv::Point2f centre;
    float radius = 0.0f;
    cv::minEnclosingCircle(contour, centre, radius);
    // The allowance is 5 % of the radius but at least 3 pixels, which governs below a radius of
    // 60, where pixel steps weigh more.
    double const tolerance = std::max(0.05 * radius, 3.0);
    size_t off = 0;
    for (cv::Point const& p : contour) {
        double const d = std::hypot(p.x - centre.x, p.y - centre.y);
        if (std::abs(d - radius) > tolerance) ++off;
    }
    // Up to a fifth of the contour points may lie off the circle. The size cannot be 0 here, since
    // an empty contour has an empty box and was refused above.
    if (static_cast<double>(off) / contour.size() > 0.2) return false;
    if (!(radius > 0.85 * expected && radius < 1.15 * expected)) return false;
    out = {centre, radius};
    return true;
}

}  // namespace

double GetClarity(cv::Mat const& image) {
    if (image.empty() || image.depth() != CV_8U) {
        printFailure("棋盘格角点检测失败!!!");
        return -1;
    }
    std::vector<cv::Point2f> corners;
    bool const found = cv::findChessboardCorners(
        image, cv::Size(11, 8), corners,
        cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_FILTER_QUADS);
    if (!found || corners.empty()) {
        printFailure("棋盘格角点检测失败!!!");
        return -1;
    }
    // The refinement takes one channel only; a colour frame is refined on its grey picture.
    cv::Mat grey = image;
    if (image.channels() == 3) {
        // grey still shares the caller's pixels here; the one-channel result needs a buffer of
        // another type, so a new one is allocated and the caller's picture stays unchanged.
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    } else if (image.channels() == 4) {
        cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
    } else if (image.channels() != 1) {
        cv::extractChannel(image, grey, 0);
    }
    cv::cornerSubPix(grey, corners, cv::Size(11, 11), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::MAX_ITER + cv::TermCriteria::EPS, 30, 0.1));
    // Refined corners can end up outside the picture; the intersection keeps the box valid for
    // taking the sub-image below.
    cv::Rect const box = cv::boundingRect(corners) & cv::Rect(0, 0, image.cols, image.rows);
    if (box.empty()) {
        printFailure("棋盘格角点检测失败!!!");
        return -1;
    }
    cv::Mat response;
    // The derivative is taken on the original picture, not on grey, and the mean reads channel 0,
    // so a colour frame is judged by its first channel.
    cv::Sobel(image(box), response, CV_16U, 1, 1, 3, 1, 0, cv::BORDER_DEFAULT);
    return cv::mean(response)[0];
}

double GetBrightness(cv::Mat const& image) {
    if (image.empty() || image.depth() != CV_8U) {
        printFailure("圆环提取失败!!!");
        return -1;
    }
    cv::Mat smooth;
    cv::GaussianBlur(image, smooth, cv::Size(3, 3), 2.0, 2.0);
    cv::Mat edges;
    // Canny orders its two thresholds itself, so 200 and 100 act as the high and the low one.
    cv::Canny(smooth, edges, 200, 100, 3, false);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;  // next, previous, first child, parent
    cv::findContours(edges, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);

    std::vector<Circle> circles;
    for (size_t i = 0; i < contours.size(); ++i) {
        cv::Vec4i const& h = hierarchy[i];
        // The hole of a lone edge ring repeats its outer boundary.
        bool const loneHole = h[0] < 0 && h[1] < 0 && h[2] < 0 && h[3] >= 0 &&
                              hierarchy[static_cast<size_t>(h[3])][2] == static_cast<int>(i);
        if (loneHole) continue;
        Circle c;
        if (circleOf(contours[i], c)) circles.push_back(c);
    }
    // Ascending order serves both steps below: unique drops only neighbouring equals, and the
    // pairing walks from the largest radius down.
    std::stable_sort(circles.begin(), circles.end(),
                     [](Circle const& a, Circle const& b) { return a.radius < b.radius; });
    circles.erase(std::unique(circles.begin(), circles.end(),
                              [](Circle const& a, Circle const& b) { return a.radius == b.radius; }),
                  circles.end());

    std::vector<Circle> rings;  // outer, inner, outer, inner, ... from the largest outer down
    for (int o = static_cast<int>(circles.size()) - 1; o >= 0; --o) {
        Circle const& outer = circles[static_cast<size_t>(o)];
        // The search starts at the next smaller circle, so an outer circle gets its largest
        // fitting partner and the break keeps it to one. For an outer radius of 100 the partner
        // needs a radius of at least 70 and a centre less than 5 pixels away.
        for (int i = o - 1; i >= 0; --i) {
            Circle const& inner = circles[static_cast<size_t>(i)];
            double const d = std::hypot(inner.centre.x - outer.centre.x, inner.centre.y - outer.centre.y);
            if (d < 0.05 * outer.radius && inner.radius >= 0.7 * outer.radius) {
                rings.push_back(outer);
                rings.push_back(inner);
                break;
            }
        }
    }
    if (rings.empty()) {
        printFailure("圆环提取失败!!!");
        return -1;
    }
    // Outer circles were tried from the largest down, so index 1 holds the inner circle of the
    // largest one that found a partner.
    Circle const& inner = rings[1];
    int const cx = static_cast<int>(inner.centre.x);
    int const cy = static_cast<int>(inner.centre.y);
    int const r = static_cast<int>(inner.radius);
    int const left = cx - r;
    int const top = cy - r;
    int const right = std::min(cx + r, image.cols - 1);
    int const bottom = std::min(cy + r, image.rows - 1);
    // Right and bottom were clamped to the last pixel, so an overshoot shows up as equality. In a
    // picture 640 wide, centre 600 and radius 50 give 650, clamped to 639, and the square is
    // refused.
    if (left <= 0 || top <= 0 || right >= image.cols - 1 || bottom >= image.rows - 1) {
        printFailure("不完整的圆!!!");
        return -1;
    }
    // The end of a cv::Range is exclusive, hence the + 1: radius 100 gives a square of 201 x 201
    // pixels.
    cv::Mat const square = image(cv::Range(top, bottom + 1), cv::Range(left, right + 1));
    return cv::mean(square)[0];
}
