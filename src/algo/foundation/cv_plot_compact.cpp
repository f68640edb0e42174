/*
 * Draws points, poses, normals and text into an in-memory colour image that can be shown or saved.
 * setRange fixes the world rectangle and creates a white canvas; the drawing calls then map world
 * coordinates to pixels through xy2idx. The overload of plot that takes separate x and y lists and
 * plotIcpResults call setRange themselves and so discard the earlier picture, while the other
 * drawing calls add to the present one. Without a canvas they draw nothing. Rows grow with y, so
 * flipud belongs after the last world-coordinate drawing: it turns the pixels but not the mapping.
 */
#include "algo/foundation/cv_plot_compact.h"

#ifndef YQ_ALGO_IN_SDK
#include <opencv2/highgui.hpp>
#endif
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

YQ_ALGO_BEGIN

namespace {

// At three bytes a pixel this caps the canvas at about 300 MB.
constexpr double kMaxPlotPixels = 1.0e8;

// Channels are in OpenCV's blue, green, red order, so type 0 is blue and type 2 red. Type 6 is
// white and does not show on the blank canvas; unlisted types are black.
cv::Scalar typeColor(int type)
{
    switch (type) {
    case 0: return cv::Scalar(255, 0, 0);
    case 1: return cv::Scalar(0, 255, 0);
    case 2: return cv::Scalar(0, 0, 255);
    case 3: return cv::Scalar(255, 0, 255);
    case 4: return cv::Scalar(255, 255, 0);
    case 5: return cv::Scalar(0, 255, 255);
    case 6: return cv::Scalar(255, 255, 255);
    default: return cv::Scalar(0, 0, 0);
    }
}

int toPixel(double v)
{
    // Converting a double beyond the int range is undefined, so large values are caught first. NaN
    // fails the comparison too, and -1 is a position that inMat rejects.
    return std::fabs(v) < 1.0e9 ? static_cast<int>(v) : -1;
}

// Rotates each point by the heading, then shifts it by the position: (1, 0) under a pose at (2, 3)
// heading 90 degrees lands on (2, 4).
PointList moved(PointList const& points, orientedpoint<double, double> const& pose)
{
    double const c = std::cos(pose.theta);
    double const s = std::sin(pose.theta);
    PointList out;
    out.reserve(points.size());
    for (auto const& p : points) {
        out.emplace_back(pose.x + p.x * c - p.y * s, pose.y + p.x * s + p.y * c);
    }
    return out;
}

}  // namespace

CvPlotCompact::~CvPlotCompact()
{
    image_.release();
}

// Only stores the limits; they take effect at the next setRange and leave an existing canvas as it
// is.
void CvPlotCompact::setRangeLimit(double xmin, double xmax, double ymin, double ymax)
{
    limitXmin_ = xmin;
    limitXmax_ = xmax;
    limitYmin_ = ymin;
    limitYmax_ = ymax;
}

void CvPlotCompact::setRange(double xmin, double xmax, double ymin, double ymax)
{
    xmin_ = std::max(xmin, limitXmin_);
    ymin_ = std::max(ymin, limitYmin_);
    xmax_ = std::min(xmax, limitXmax_);
    ymax_ = std::min(ymax, limitYmax_);
    // Released before the size check, so a refused range leaves no canvas and later drawing calls
    // do nothing instead of marking an old picture with the new mapping.
    image_.release();
    // The added 1 gives both ends of the range a pixel: 0 to 10 at a resolution of 0.5 needs 21
    // rows, 0 to 20. The sizes stay double until checked, so a huge range cannot overflow an int.
    double const rows = std::trunc((ymax_ - ymin_) / resolution_ + 1);
    double const cols = std::trunc((xmax_ - xmin_) / resolution_ + 1);
    // Written as a negated condition so that NaN sizes are refused too.
    if (!(rows >= 1 && cols >= 1 && rows * cols <= kMaxPlotPixels)) {
        std::cout << "CvPlotCompact: refusing an image of " << rows << " x " << cols << " pixels" << std::endl;
        return;
    }
    image_ = cv::Mat(static_cast<int>(rows), static_cast<int>(cols), CV_8UC3, cv::Scalar(255, 255, 255));
}

void CvPlotCompact::getRange(double& xmin, double& xmax, double& ymin, double& ymax) const
{
    xmin = xmin_;
    xmax = xmax_;
    ymin = ymin_;
    ymax = ymax_;
}

bool CvPlotCompact::inMat(int col, int row) const
{
    // An empty image has zero columns and rows, so this is false for it; plotPose, line and
    // addText rely on that instead of testing for a canvas.
    return col >= 0 && col < image_.cols && row >= 0 && row < image_.rows;
}

void CvPlotCompact::xy2idx(double x, double y, int& col, int& row) const
{
    col = toPixel(std::round((x - xmin_) / resolution_));
    row = toPixel(std::round((y - ymin_) / resolution_));
}

cv::Point CvPlotCompact::pixel(double x, double y) const
{
    int c, r;
    xy2idx(x, y, c, r);
    return cv::Point(c, r);
}

void CvPlotCompact::plot(PointList const& points, bool joined, int type)
{
    if (points.empty() || image_.empty()) {
        return;
    }
    cv::Scalar const color = typeColor(type);
    if (joined) {
        // Starts at the second point, so a single joined point draws nothing.
        for (std::size_t i = 1; i < points.size(); ++i) {
            cv::line(image_, pixel(points[i - 1].x, points[i - 1].y), pixel(points[i].x, points[i].y), color, 1);
        }
    } else {
        for (auto const& p : points) {
            cv::circle(image_, pixel(p.x, p.y), 1, color, 1);
        }
    }
}

void CvPlotCompact::plot(std::vector<double> const& xs, std::vector<double> const& ys, bool joined, int type)
{
    // Lists of different length return before setRange, so the previous picture survives.
    if (xs.size() != ys.size()) {
        return;
    }
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    // Empty lists have no extremes to dereference; the range then stays at 0 to 0 before the
    // limits apply.
    if (!xs.empty()) {
        auto const [xlo, xhi] = std::minmax_element(xs.begin(), xs.end());
        auto const [ylo, yhi] = std::minmax_element(ys.begin(), ys.end());
        xmin = *xlo;
        xmax = *xhi;
        ymin = *ylo;
        ymax = *yhi;
    }
    setRange(xmin, xmax, ymin, ymax);
    if (image_.empty()) {
        return;
    }
    cv::Scalar const color = typeColor(type);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (joined) {
            if (i > 0) {
                cv::line(image_, pixel(xs[i - 1], ys[i - 1]), pixel(xs[i], ys[i]), color, 1);
            }
        } else {
            cv::circle(image_, pixel(xs[i], ys[i]), 1, color, 2);
        }
    }
    // Marks the world origin with a red circle when it lies inside the range.
    int const oc = toPixel((0 - xmin_) / resolution_);
    int const orow = toPixel((0 - ymin_) / resolution_);
    if (inMat(oc, orow)) {
        cv::circle(image_, cv::Point(oc, orow), 4, cv::Scalar(0, 0, 255), 2);
    }
}

void CvPlotCompact::plotPose(orientedpoint<double, double> const& pose, int type)
{
    cv::Point const a = pixel(pose.x, pose.y);
    cv::Point const b = pixel(pose.x + 0.2 * std::cos(pose.theta), pose.y + 0.2 * std::sin(pose.theta));
    // The heading stroke is 0.2 world units long and both its ends must be inside, so a pose near
    // the border that points outward is left out entirely, circle included.
    if (!inMat(a.x, a.y) || !inMat(b.x, b.y)) {
        return;
    }
    cv::circle(image_, a, 4, typeColor(type), 2);
    cv::line(image_, a, b, cv::Scalar(0, 200, 255), 2);
}

void CvPlotCompact::line(double x1, double y1, double x2, double y2, int thickness, int type)
{
    cv::Point const a = pixel(x1, y1);
    cv::Point const b = pixel(x2, y2);
    if (!inMat(a.x, a.y) || !inMat(b.x, b.y)) {
        return;
    }
    cv::line(image_, a, b, typeColor(type), thickness);
}

void CvPlotCompact::plotNormal(PointList const& points, PointList const& normals, int type, double length)
{
    if (points.empty() || points.size() != normals.size()) {
        return;
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        double const n = std::hypot(normals[i].x, normals[i].y);
        // A zero-length normal has no direction and would divide by zero. Others are scaled to the
        // requested length: normal (3, 4) with length 0.5 ends at an offset of (0.3, 0.4).
        if (n == 0.0) {
            continue;
        }
        line(points[i].x, points[i].y, points[i].x + normals[i].x / n * length, points[i].y + normals[i].y / n * length,
             1, type);
    }
}

void CvPlotCompact::plotNormal(std::vector<std::vector<double>> const& points,
                               std::vector<std::vector<double>> const& normals, int type, double length)
{
    if (points.empty() || points.size() != normals.size()) {
        return;
    }
    PointList p, n;
    p.reserve(points.size());
    n.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // One entry with fewer than two values abandons the whole call before anything is drawn;
        // values after the second are ignored.
        if (points[i].size() < 2 || normals[i].size() < 2) {
            return;
        }
        p.emplace_back(points[i][0], points[i][1]);
        n.emplace_back(normals[i][0], normals[i][1]);
    }
    plotNormal(p, n, type, length);
}

// Takes pixel positions, not world coordinates. Text written before flipud is turned over with the
// picture, so readable text has to come after it.
void CvPlotCompact::addText(std::string const& text, int col, int row, double scale, int type)
{
    if (!inMat(col, row)) {
        return;
    }
    cv::putText(image_, text, cv::Point(col, row), cv::FONT_HERSHEY_COMPLEX_SMALL, scale, typeColor(type), 1);
}

void CvPlotCompact::plotIcpResults(PointList const& reference, PointList const& data,
                                   orientedpoint<double, double> const& pose)
{
    PointList const placed = moved(data, pose);
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    bool first = true;
    for (auto const* list : {&reference, &placed}) {
        for (auto const& p : *list) {
            // The first point seeds the bounds; starting from 0 would force the origin into the
            // range. As only points set the bounds, plotPose may drop the origin or the pose below
            // when it falls outside.
            if (first) {
                xmin = xmax = p.x;
                ymin = ymax = p.y;
                first = false;
            }
            xmin = std::min(xmin, p.x);
            xmax = std::max(xmax, p.x);
            ymin = std::min(ymin, p.y);
            ymax = std::max(ymax, p.y);
        }
    }
    setRange(xmin, xmax, ymin, ymax);
    plot(reference, false, 0);
    plot(placed, false, 1);
    plotPose(orientedpoint<double, double>(0, 0, 0), 0);
    plotPose(pose, 1);
}

void CvPlotCompact::plotIcpResults(PointList const& reference, PointList const& data,
                                   orientedpoint<double, double> const& pose, std::vector<int> const& indices,
                                   std::string const& folder, std::string const& name)
{
    plotIcpResults(reference, data, pose);
    if (!indices.empty()) {
        PointList chosen;
        // Indices refer to data as passed in, before the move, and those out of range are skipped.
        // The chosen points are drawn in red over the green ones.
        for (int i : indices) {
            if (i >= 0 && i < static_cast<int>(data.size())) {
                chosen.push_back(data[i]);
            }
        }
        plot(moved(chosen, pose), false, 2);
    }
    if (!folder.empty() && !name.empty()) {
        // The two texts are joined without a separator, so folder has to end in one. The picture
        // is saved unflipped.
        saveImage(folder + name);
    }
}

void CvPlotCompact::flipud()
{
    if (!image_.empty()) {
        cv::flip(image_, image_, 0);
    }
}

int CvPlotCompact::show(int wait, std::string const& windowName)
{
    if (image_.empty()) {
        return -1;
    }
#ifdef YQ_ALGO_IN_SDK
    // The SDK runs inside clients that have no window: it never links OpenCV's GUI (and Qt with it).
    (void)wait;
    (void)windowName;
    return -1;
#else
    cv::namedWindow(windowName, cv::WINDOW_AUTOSIZE);
    cv::imshow(windowName, image_);
    return cv::waitKey(wait);
#endif
}

bool CvPlotCompact::saveImage(std::string const& path)
{
    if (image_.empty()) {
        return false;
    }
    return cv::imwrite(path, image_);
}

YQ_ALGO_END
