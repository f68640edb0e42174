#pragma once
// A small 2-D debug plot: a white image covering a rectangle of the plane at a fixed resolution, onto
// which point lists, poses, lines, normals and text are drawn in a few fixed colours, and which is
// saved (or shown in a window when a caller asks). Unlike CvViewerCompact its range follows the data.
//
// A plane point (x, y) falls on column round((x - lowest x) / resolution) and row round((y - lowest y)
// / resolution), halves away from zero; row 0 shows the lowest y, flipud() turns y upwards.
// Colour by type: 0 blue, 1 green, 2 red, 3 magenta, 4 cyan, 5 yellow, 6 white, any other black.
//
// The image exists from a setRange (direct, or through plot(xs, ys, ...) or plotIcpResults) until
// clear, the next setRange or destruction; callers set a range before they draw. One thread at a time.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

class CvPlotCompact {
public:
    CvPlotCompact() = default;
    ~CvPlotCompact();

    // Limits every later range is clipped to; (-100, 100, -100, 100) after construction.
    void setRangeLimit(double xmin, double xmax, double ymin, double ymax);
    // Clips the range to the limits and makes a new white image of (span / resolution + 1) pixels,
    // truncated, in each direction. A range that would need an absurd image is refused (empty image).
    void setRange(double xmin, double xmax, double ymin, double ymax);
    void getRange(double& xmin, double& xmax, double& ymin, double& ymax) const;
    // Takes effect at the next setRange.
    void setResolution(double resolution) { resolution_ = resolution; }
    void clear() { image_.release(); }
    // True when the image is NOT empty (has a positive width or height): the name is historical.
    bool empty() const { return image_.cols > 0 || image_.rows > 0; }
    bool inMat(int col, int row) const;
    void xy2idx(double x, double y, int& col, int& row) const;

    // Joined: lines between consecutive points; otherwise circles of radius 1.
    void plot(PointList const& points, bool joined, int type);
    // Sets the range to the data first (a new white image), then draws; marks the plane origin in red.
    // Lists of different lengths draw nothing.
    void plot(std::vector<double> const& xs, std::vector<double> const& ys, bool joined, int type);
    // A circle at the pose and a line 0.2 units along its heading; nothing when either end is outside.
    void plotPose(orientedpoint<double, double> const& pose, int type);
    // Only when both ends fall inside.
    void line(double x1, double y1, double x2, double y2, int thickness, int type);
    // A line of `length` along each non-zero normal; lists of different or zero length draw nothing.
    void plotNormal(PointList const& points, PointList const& normals, int type, double length);
    void plotNormal(std::vector<std::vector<double>> const& points, std::vector<std::vector<double>> const& normals,
                    int type, double length);
    // Only when (col, row) is inside: font 5, thickness 1.
    void addText(std::string const& text, int col, int row, double scale, int type);
    // Reference (blue) and data moved by the pose (green), the origin pose and the pose.
    void plotIcpResults(PointList const& reference, PointList const& data, orientedpoint<double, double> const& pose);
    // As above, then the data points at `indices` in red (invalid indices are skipped); saved as
    // folder + name when both are non-empty.
    void plotIcpResults(PointList const& reference, PointList const& data, orientedpoint<double, double> const& pose,
                        std::vector<int> const& indices, std::string const& folder, std::string const& name);

    void flipud();
    // Interactive only: shows the image and waits up to `wait` ms for a key (0: until one is pressed).
    int show(int wait, std::string const& windowName);
    // Writes the image (format from the extension); the image library's errors reach the caller.
    bool saveImage(std::string const& path);

    cv::Mat const& image() const { return image_; }

private:
    cv::Point pixel(double x, double y) const;

    cv::Mat image_;
    double xmin_{0.0}, ymin_{0.0}, xmax_{0.0}, ymax_{0.0};
    double limitXmin_{-100.0}, limitYmin_{-100.0}, limitXmax_{100.0}, limitYmax_{100.0};
    double resolution_{0.005};
};

YQ_ALGO_END
