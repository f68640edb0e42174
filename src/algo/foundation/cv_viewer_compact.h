#pragma once
// A debug drawing canvas in map coordinates: a colour image (blue, green, red) whose pixels are the
// cells of a grid map, onto which callers draw points, lines, poses, robot outlines and text, and which
// they save as an image or append to a video. Nothing here opens a window unless show() is called.
//
// Pixels are addressed as (column, row); a map point (x, y) falls on column round((x - origin.x) /
// resolution) and row round((y - origin.y) / resolution), halves away from zero. Row 0 shows the lowest
// y, so images are flipped upside down (flipud) to show y upwards. Colour arguments are red, green,
// blue integers.
//
// States: the canvas is empty until an addMat or initCvMat, and again after deleteCvMat or reset;
// drawing onto an empty canvas does nothing. The video writer opens on the first writeToVideo and keeps
// writing to that file until reset or destruction; it is the video sink that the program links
// (video_sink.h), and a program without one reports every video as failing to open. A viewer is used by
// one thread at a time.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/utils.h"

namespace Eigen {
// Eigen::MatrixXi without Eigen's headers: callers that pass pixel matrices include Eigen themselves.
template <typename Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
class Matrix;
}

YQ_ALGO_BEGIN

class VideoSink;

class CvViewerCompact {
public:
    CvViewerCompact();
    ~CvViewerCompact();
    CvViewerCompact(CvViewerCompact const&) = delete;
    CvViewerCompact& operator=(CvViewerCompact const&) = delete;

    // Releases the canvas and closes the video, so the next writeToVideo opens a new file.
    void reset();
    void deleteCvMat();
    // A new canvas of that size; its pixels are not set.
    void initCvMat(int rows, int cols);
    // The canvas; the result shares its pixels with the canvas.
    cv::Mat getCvMat() const { return mat_; }

    // Canvas from a map (one pixel per cell, the map's origin and resolution become the viewer's).
    // Likelihood: grey level v where v / 255 >= threshold, black elsewhere; with step n > 1 only the
    // cells whose row and column are multiples of n are drawn.
    void addMat(GridMapProb const& map, double threshold, int step);
    void addMat(GridMapTrust const& map);
    void addMat(GridMapFeasible const& map);
    // Grid of doubles: fractional part f drawn grey when f >= threshold; otherwise unknown cells in
    // (B130, G110, R120) and cells with whole part 1..3 (mod 4) in three fixed colours.
    void addMat(GridMap const& map, double threshold);
    // A white canvas of the given size, origin and resolution.
    void addMat(int rows, int cols, point<double> const& origin, double resolution);
    // A white canvas covering the range (sizes rounded, no cell added at the far edge).
    void addMat(Range2D const& range, double resolution);
    // Canvas filled with (blue c0, green c1, red c2); every visited cell (row and column multiples of
    // `step`, below 1 read as 1) of value v with v / 255 >= threshold becomes grey (1 - v / 255) * 255
    // truncated, so likely cells are dark; other visited cells keep the fill.
    void addMat(GridMapProb const& map, int c0, int c1, int c2, double threshold, int step);

    bool inMat(int col, int row) const;
    // The pixel of a map point (see the file comment).
    void xy2idx(double x, double y, int& col, int& row) const;

    // Only when (col, row) is inside: one pixel for a radius below 1, else a filled disc.
    void addFilledPoint(int col, int row, int radius, int r, int g, int b);
    // Only when (col, row) is inside: the text with its bottom-left corner there, small complex Hershey
    // font, thickness 1.
    void addText(std::string const& text, int col, int row, int r, int g, int b, double scale);
    // Radius below 1 sets one pixel, otherwise a circle outline; outside pixels are dropped.
    void addPoint(int col, int row, int radius, int r, int g, int b);
    void addPoint(point<double> const& p, int radius, int r, int g, int b);
    void addPoints(PointList const& points, int radius, int r, int g, int b);
    using PixelMatrix = Eigen::Matrix<int, -1, -1, 0, -1, -1>;  // Eigen::MatrixXi
    // One row per point: column 0 the pixel column, column 1 the pixel row (at least two columns).
    void addPoints(PixelMatrix const& pixels, int radius, int r, int g, int b);
    // Circle outlines in the colour of the index table (1..14, white otherwise); drawing clips.
    void addPoints(PixelMatrix const& pixels, int radius, int colorIndex);
    // Only when both ends are inside: a start circle and a line.
    void addArrow(int col1, int row1, int col2, int row2);
    // An arrow of 30 pixels along the heading.
    void addPose(orientedpoint<double, double> const& pose);
    // Only when both ends are inside (no clipping).
    void addLine(int col1, int row1, int col2, int row2, int thickness, int r, int g, int b);
    void addLine(point<double> const& p1, point<double> const& p2, int thickness, int r, int g, int b);
    void addTriangle(int col1, int row1, int col2, int row2, int col3, int row3, int thickness, int r, int g, int b);
    // The footprint rectangle (front, back, left, right) placed at the pose, with a heading line, red.
    void addShape(orientedpoint<double, double> const& pose, RobotShapeRect const& shape);
    // A polygon in the robot's frame placed at the pose, red; fewer than two vertices draw nothing.
    void addShape(orientedpoint<double, double> const& pose, PointList const& polygon);
    // Only when (col, row) is inside: the text with its baseline there, Hershey font `font`.
    void addText2(std::string const& text, int col, int row, int font, double scale, int colorIndex);
    void addText(std::string const& text, int col, int row, double scale, int colorIndex);

    void fliplr();
    void flipud();
    // Copies a canvas that is no wider and no taller into the bottom-right corner; otherwise nothing.
    void append(CvViewerCompact const& other);

    // Opens (or reuses) a window and waits up to `wait` ms for a key (0: until one is pressed). Only for
    // interactive use; returns the key code or -1.
    int show(int wait, std::string const& windowName);
    // Writes the canvas (as grey when `grey`); returns whether it was written. Errors are not raised.
    bool saveImage(std::string const& path, bool grey);
    // Appends the canvas as a frame, opening the video (Motion JPEG, 12 frames/s, the canvas size) on
    // the first call; "Open video failed.<path>,size:<w>,<h>" when it cannot be opened. Returns whether
    // the frame was written.
    bool writeToVideo(std::string const& path);

    point<double> origin() const { return origin_; }
    double resolution() const { return resolution_; }

private:
    void takeGeometry(point<double> const& origin, double resolution);
    // Drops the canvas, takes the geometry and makes a rows x cols canvas filled with `fill`; false
    // (and no canvas) for an empty or too large size.
    bool startCanvas(int rows, int cols, point<double> const& origin, double resolution, cv::Scalar const& fill);

    cv::Mat mat_;
    point<double> origin_;
    double resolution_{0.05};
    std::unique_ptr<VideoSink> video_;  // made on the first writeToVideo
    cv::Size videoSize_;  // frame size of the open video
};

// Free functions that save a grid map as a grey image, flipped so that y points up.
// Likelihood: only cells of 253 or more are lit.
bool SaveMapProb(GridMapProb const& map, std::string const& path);
bool SaveMapTrust(GridMapTrust const& map, std::string const& path);
bool SaveMapFeasible(GridMapFeasible const& map, std::string const& path);

YQ_ALGO_END
