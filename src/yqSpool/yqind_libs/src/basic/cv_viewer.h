#pragma once
// Viewer canvases: debug images over OpenCV that the navigation library draws maps, scans, poses and
// matches onto, and shows, saves or appends to a video.
//
// CvViewer holds its image through a pointer and does nothing while it has none; it builds its image
// from raw buffers, nested vectors or matrices. CvViewerCompact always holds an image (empty at
// first) and knows a map frame (origin and resolution), so it renders the library's grid maps one
// pixel per cell (map row i in image row i: the map shows upside down until flipud()) and draws points
// and poses given in map coordinates: column round((x - origin_x) / resolution), row likewise, halves
// away from zero.
//
// Pixel coordinates given to the drawing operations are divided by `scale` (integer division) before
// drawing; radii, thicknesses and text positions are used as given. Colours are passed red, green,
// blue. Images are 8-bit, three channels, blue-green-red. Windows open only in show().
//
// The video writer opens (XVID, 12 frames per second) on the first writeToVideo() and keeps appending
// to that file until resetVideoWriter() or destruction; a video that cannot be opened prints
// "Open video failed. '<path>' size:<w>,<h>" at every call. The writer is the algorithm foundation's video
// sink (algo/foundation/video_sink.h), which the program links with the foundation's video objects; a program
// without them reports every video as failing to open. saveImage() reports a failed write with the path instead
// of throwing.
//
// Built with YQIND_CANVAS_DRIVER_BUILD (the driver module's build) CvViewerCompact has no map frame:
// none of the map-coordinate operations nor the probability and grid-map renderings, every pixel
// addPoint() is a circle outline, and the trust and compact renderings keep no origin or resolution.
//
// A canvas belongs to one thread at a time; nothing is locked.

#include <memory>
#include <string>
#include <vector>

#include "basic/cv_forward.h"
#include "loc/grid_map.h"
#include "nav/base/nav_types.h"

namespace algo {
class VideoSink;
}

namespace yqind_libs {

class CvViewer {
public:
    CvViewer();
    ~CvViewer();
    CvViewer(CvViewer const&) = delete;
    CvViewer& operator=(CvViewer const&) = delete;

    // A new rows x cols image (black).
    void initCvMat(int rows, int cols);
    void deleteCvMat();
    // The image or null; the viewer keeps ownership.
    cv::Mat* getCvMatPtr();

    // Grey from 1 channel, blue-green-red from 3; any other channel count gives a black image.
    void addMat(const unsigned char* data, int rows, int cols, int channels);
    // Grey = low 8 bits of trunc(v * factor), 0 for a negative product.
    void addMat(const float* data, int rows, int cols, double factor);
    // One row per inner vector, as many columns as the first one has; grey = low 8 bits of the value.
    // Keeps the old image when `m` or its first row is empty; a shorter later row leaves black pixels.
    void addMat(const std::vector<std::vector<int>>& m);
    // As above; grey = low 8 bits of trunc(v * factor), a negative product gives the marker colour
    // (red 120, green 110, blue 130).
    void addMat(const std::vector<std::vector<double>>& m, double factor);
    void addMat(const EigenMatrixXd& m, double factor);
    void addMat(const EigenMatrixXi& m);

    // Circle outline of `radius`, thickness 2, at (x / scale, y / scale).
    void addPoint(int x, int y, int radius, int r, int g, int b);
    // One point per row (x, y) of an N x 2 matrix.
    void addPoints(const EigenMatrixXi& pts, int radius, int r, int g, int b);
    // A small orange-blue circle at the start and a line to the end.
    void addArrow(int x1, int y1, int x2, int y2);
    // One arrow per row; nothing when the row counts differ.
    void addArrows(const EigenMatrixXi& starts, const EigenMatrixX2i& ends);
    void addLine(int x1, int y1, int x2, int y2, int thickness, int r, int g, int b);
    void addTriangle(int x1, int y1, int x2, int y2, int x3, int y3, int thickness, int r, int g, int b);
    // Text with its bottom-left corner at (x, y); colour codes 1, 4, 9, 12, 14, anything else white.
    void addText(const std::string& text, int x, int y, double font_scale, int colour);
    void fliplr();
    void flipud();

    // Shows the image resized by `factor`, or fitted into 1500 x 900 when factor is 0, then waits up
    // to delay_ms for a key (0: until a key).
    void show(int delay_ms, std::string window, double factor);
    void saveImage(const std::string& path, double factor);
    // Appends the image, fitted into width x height, to the video at `path`.
    void writeToVideo(const std::string& path, int width, int height);
    void resetVideoWriter();

    cv::Mat* image{nullptr};           // owned; null while there is none
    int scale{1};                      // never 0
    std::unique_ptr<algo::VideoSink> writer;  // made on the first writeToVideo
};

class CvViewerCompact {
public:
    CvViewerCompact();
    ~CvViewerCompact();
    CvViewerCompact(CvViewerCompact const&) = delete;
    CvViewerCompact& operator=(CvViewerCompact const&) = delete;

    // A new rows x cols image (black).
    void initCvMat(int rows, int cols);
    void deleteCvMat();
    // A header sharing the canvas pixels.
    cv::Mat getCvMat();

    // Grid renderings: a new image of map height x width. All but the feasibility map take over the
    // map's origin and resolution (not in the driver build). A map whose cells do not match its width
    // and height is refused with one line and leaves the image as it was.
    void addMat(const GridMapFeasible& m);
    void addMat(const GridMapTrust& m);
    void addMat(const GridMapCompact& m, double factor);
    void addTrustMap(const GridMapCompact& m);
#ifndef YQIND_CANVAS_DRIVER_BUILD
    void addMat(const GridMapProb& m, double threshold);
    void addMat(const GridMap& m, double threshold);
#endif

    // Radius 1 or more: circle outline (thickness 1) at (x / scale, y / scale); smaller: that one
    // pixel when it lies inside the image. The driver build always draws the outline.
    void addPoint(int x, int y, int radius, int r, int g, int b);
#ifndef YQIND_CANVAS_DRIVER_BUILD
    // The map point as a pixel point; nothing while the image is empty.
    void addPoint(const point<double>& p, int radius, int r, int g, int b);
    void addPoints(const std::vector<point<double>>& pts, int radius, int r, int g, int b);
    // An arrow from the pose's pixel 20 pixels along its heading.
    void addPose(const orientedpoint<double, double>& pose);
#endif
    // One circle outline per row (x, y), whatever the radius; nothing while the image is empty.
    void addPoints(const EigenMatrixXi& pts, int radius, int r, int g, int b);
    void addArrow(int x1, int y1, int x2, int y2);
    void addLine(int x1, int y1, int x2, int y2, int thickness, int r, int g, int b);
    void addTriangle(int x1, int y1, int x2, int y2, int x3, int y3, int thickness, int r, int g, int b);
    void addText(const std::string& text, int x, int y, double font_scale, int colour);
    void fliplr();
    void flipud();

    // As CvViewer; an empty image shows nothing.
    void show(int delay_ms, const std::string& window, double factor);
    void saveImage(const std::string& path, double factor);
    // Appends the image unchanged (its size must be the video's).
    void writeToVideo(const std::string& path, int width, int height);

    // The canvas; never null (empty after construction and deleteCvMat()). Held behind a pointer so
    // that this header needs no OpenCV.
    std::unique_ptr<cv::Mat> image;
#ifndef YQIND_CANVAS_DRIVER_BUILD
    double origin_x{0.0};
    double origin_y{0.0};
    double resolution{0.05};
#endif
    int scale{1};                      // never 0
    std::unique_ptr<algo::VideoSink> writer;  // made on the first writeToVideo
};

}  // namespace yqind_libs
