#pragma once
// Plot canvases: debug drawing of data given in metres onto a colour image (blue, green, red) that
// grows to fit what is drawn.
//
// CvPlot draws at 0.01 m per pixel and shows at most 1500 x 900 pixels; CvPlotCompact draws at 0.02 m
// per pixel, shows at most 2000 x 2000 pixels and adds point lists, poses, scan-match results and the
// particle band of the path optimiser. A point (x, y) lies at column int((x - xmin) / resolution) and
// row int((y - ymin) / resolution), truncated; rows grow with y, so the stored image is upside down:
// show() flips it for display, saveImage() writes it as stored.
//
// States: no canvas after construction and clear(); line() and plot() create it or grow it (keeping
// the old drawing), dynamicParticlePlot() starts it anew. Colour codes: 0 blue, 1 green, 2 red,
// 3 magenta, 4 cyan, 5 yellow, 6 white, anything else black.
//
// Input that the operations cannot draw (lists of different lengths, list rows without two values, a
// matrix with fewer than two columns, scan indices outside the scan) draws nothing; where it is not a
// plain length mismatch one console line says why. Windows open only in show() (and plotArray()).
// A canvas belongs to one thread; show() must run on a thread that may open windows.

#include <string>
#include <vector>

#include "basic/cv_forward.h"
#include "nav/base/nav_types.h"
#include "nav/pathplan/dynamic_particle.h"

namespace yqind_libs {

class CvPlot {
public:
    CvPlot();
    ~CvPlot();
    CvPlot(CvPlot const&) = delete;
    CvPlot& operator=(CvPlot const&) = delete;

    // Grows the canvas to the segment's box and draws it; never draws the origin circle.
    void line(double x1, double y1, double x2, double y2, int thickness, int colour);
    // Nothing when the lists differ in length. Joined: a 1-pixel line from each point to the next;
    // otherwise each point a circle of radius 1, thickness 2. The call that creates the canvas also
    // marks the origin (0, 0) with a red circle of radius 4; empty lists count as the point (0, 0).
    void plot(const std::vector<double>& xs, const std::vector<double>& ys, bool joined, int colour);
    // Row i is the point (m(i, 0), m(i, 1)); a matrix with fewer than two columns is refused.
    void plot(const EigenMatrixXd& m, bool joined, int colour);
    // The first n values of each array; a negative n throws std::length_error before drawing.
    void plot(const double* xs, const double* ys, int n, bool joined, int colour);
    // n points stored as x0, y0, x1, y1, ...; a negative n throws std::length_error.
    void plot(const double* xy, int n, bool joined, int colour);
    // Element i is the point (points[i][0], points[i][1]); nothing for an empty list or when the first
    // element does not hold exactly two values; refused when a later element holds fewer than two.
    void plot(std::vector<std::vector<double>> points, bool joined, int colour);
    // For every i with a non-zero normal n, a line from points[i] to points[i] + n * length / |n|.
    // Nothing when the lists differ in length or are empty.
    void plotNormal(std::vector<std::vector<double>> points, std::vector<std::vector<double>> normals, int colour,
                    double length);

    // True exactly when there is something to show.
    bool empty() const;
    // Shows the canvas flipped upside down, shrunk (bilinear) to at most 1500 x 900, then waits up to
    // waitMs for a key (0: until a key). Nothing without a canvas.
    void show(int waitMs, std::string window);
    // Frees the canvas; the next drawing sets new ranges.
    void clear();
    // Writes the stored (unflipped) canvas, scaled by `scale` unless it is exactly 1; the format follows
    // the extension. Nothing without a canvas or with an empty path; a failed write prints the path.
    void saveImage(const std::string& path, double scale);

    cv::Mat* canvas{nullptr};  // owned; null while there is no canvas
    double xmin{0.0};
    double ymin{0.0};
    double xmax{0.0};
    double ymax{0.0};
    double resolution{0.01};
};

class CvPlotCompact {
public:
    CvPlotCompact();
    ~CvPlotCompact();
    CvPlotCompact(CvPlotCompact const&) = delete;
    CvPlotCompact& operator=(CvPlotCompact const&) = delete;

    // As CvPlot.
    void line(double x1, double y1, double x2, double y2, int thickness, int colour);
    void plot(const std::vector<double>& xs, const std::vector<double>& ys, bool joined, int colour);
    void plot(const EigenMatrixXd& m, bool joined, int colour);
    void plot(const std::vector<point<double>>& points, bool joined, int colour);
    void plotNormal(const std::vector<std::vector<double>>& points, const std::vector<std::vector<double>>& normals,
                    int colour, double length);
    void plotNormal(const std::vector<point<double>>& points, const std::vector<point<double>>& normals, int colour,
                    double length);
    // On an existing canvas only (never grows it): a circle of radius 4 in `colour` at the pose and an
    // orange line to the point 0.6 m ahead.
    void plotPose(const orientedpoint<double, double>& pose, cv::Scalar colour);
    // Reference points blue, the scan moved by the pose green, the origin pose red, the pose green.
    void plotIcpResults(const std::vector<point<double>>& reference, const std::vector<point<double>>& scan,
                        const orientedpoint<double, double>& pose);
    // As above, then the scan points at `indices` (moved by the pose) red, then saveImage(dir + name, 1)
    // when both texts are non-empty. Indices outside the scan refuse the red points with one line.
    void plotIcpResults(const std::vector<point<double>>& reference, const std::vector<point<double>>& scan,
                        const orientedpoint<double, double>& pose, const std::vector<int>& indices, std::string dir,
                        std::string name);
    // A new canvas over `points` (the old drawing is dropped): points blue, every particle's velocity
    // and nearest obstacle red, the band yellow, positions green, the origin red.
    void dynamicParticlePlot(const std::vector<point<double>>& points, const std::vector<DynamicParticle>& particles);

    bool empty() const;
    // As CvPlot::show, shrunk to at most 2000 x 2000.
    void show(int waitMs, const std::string& window);
    void clear();
    void saveImage(const std::string& path, double scale);

    cv::Mat* canvas{nullptr};  // owned; null while there is no canvas
    double xmin{0.0};
    double ymin{0.0};
    double xmax{0.0};
    double ymax{0.0};
    double resolution{0.02};
};

// Plots the values as a curve (x from 0 to just under 5 m, y = value * (4 / max + 0.001)) on a new
// CvPlot and shows it. An empty list prints "Plot array failed, data empty."; a largest value of 0 or
// below (an infinite or negative scale) is refused with one line; neither opens a window.
void plotArray(const std::vector<double>& data, int waitMs, const std::string& window, bool joined, int colour);

}  // namespace yqind_libs
