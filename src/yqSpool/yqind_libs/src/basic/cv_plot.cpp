// Plot canvases: growing, drawing, showing and saving (CvPlot, CvPlotCompact, plotArray).
#include "basic/cv_plot.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "basic/cv_canvas_detail.h"
#include "basic/logger.h"

namespace yqind_libs {

namespace {

// Draws lines, point sets, normals and poses given in world coordinates into a colour image, and
// shows or saves it. The two canvas classes hold the state (image pointer, bounds, resolution) and
// pass it to shared templates. A line or point set first goes through growTo, which widens the
// bounds and replaces the image, and only then are coordinates turned into pixels, because pixelOf
// depends on those bounds. plotPose draws into the image as it stands, and dynamicParticlePlot
// starts a fresh one. Showing and saving do nothing until a drawing call has created an image.
cv::Scalar colourOf(int code) {
    switch (code) {
        case 0:
            return cv::Scalar(255, 0, 0);
        case 1:
            return cv::Scalar(0, 255, 0);
        case 2:
            return cv::Scalar(0, 0, 255);
        case 3:
            return cv::Scalar(255, 0, 255);
        case 4:
            return cv::Scalar(255, 255, 0);
        case 5:
            return cv::Scalar(0, 255, 255);
        case 6:
            return cv::Scalar(255, 255, 255);
        default:
            return cv::Scalar(0, 0, 0);
    }
}

// Both canvas classes share their fields; these helpers work on either.
template <typename Plot>
cv::Point pixelOf(Plot const& p, double x, double y) {
    // Row 0 holds ymin, so the stored image has y growing downwards; plotDisplayImage flips it for
    // the screen. With xmin = -1 and a resolution of 0.5, x = 1 lands in column 4.
    return cv::Point(static_cast<int>((x - p.xmin) / p.resolution), static_cast<int>((y - p.ymin) / p.resolution));
}

template <typename Plot>
cv::Mat* blankCanvas(Plot const& p) {
    // The extra pixel makes room for the upper bound itself: a span of 2 at a resolution of 0.5
    // gives 5 pixels, 0 to 4. The caller owns the returned image and must delete it.
    int const rows = static_cast<int>((p.ymax - p.ymin) / p.resolution + 1);
    int const cols = static_cast<int>((p.xmax - p.xmin) / p.resolution + 1);
    return new cv::Mat(cv::Mat::zeros(std::max(rows, 1), std::max(cols, 1), CV_8UC3));
}

struct Box {
    double xmin{0.0}, xmax{0.0}, ymin{0.0}, ymax{0.0};
};

// Both lists must have the same length, as only xs is tested for being empty and min_element on an
// empty ys would be dereferenced.
Box boxOf(std::vector<double> const& xs, std::vector<double> const& ys) {
    Box b;
    if (xs.empty()) return b;  // an empty list counts as the point (0, 0)
    b.xmin = *std::min_element(xs.begin(), xs.end());
    b.xmax = *std::max_element(xs.begin(), xs.end());
    b.ymin = *std::min_element(ys.begin(), ys.end());
    b.ymax = *std::max_element(ys.begin(), ys.end());
    return b;
}

// Makes the canvas cover the box: a new canvas of the box, or a larger one holding the old drawing.
// Returns true when this call created the canvas.
template <typename Plot>
bool growTo(Plot& p, Box const& b) {
    // Without a canvas the old bounds are overwritten, not merged, which is why clear() can leave
    // them as they are.
    if (p.canvas == nullptr) {
        p.xmin = b.xmin;
        p.xmax = b.xmax;
        p.ymin = b.ymin;
        p.ymax = b.ymax;
        p.canvas = blankCanvas(p);
        return true;
    }
    // The old minima are kept because they fix where the old drawing goes in the new image. If
    // xmin moves from 0 to -1 at a resolution of 0.5, the drawing shifts right by 2 columns.
    double const old_xmin = p.xmin, old_ymin = p.ymin;
    p.xmin = std::min(p.xmin, b.xmin);
    p.xmax = std::max(p.xmax, b.xmax);
    p.ymin = std::min(p.ymin, b.ymin);
    p.ymax = std::max(p.ymax, b.ymax);
    // A new image is allocated and the old one copied even when the box already lies inside the
    // bounds, so each drawing call costs time in proportion to the canvas area.
    cv::Mat* grown = blankCanvas(p);
    int const col0 = static_cast<int>((old_xmin - p.xmin) / p.resolution);
    int const row0 = static_cast<int>((old_ymin - p.ymin) / p.resolution);
    // Rounding in the size and offset may push the old drawing a pixel past the new canvas; the copy
    // is clipped to the canvas so that it never writes outside it.
    cv::Rect const target =
        cv::Rect(col0, row0, p.canvas->cols, p.canvas->rows) & cv::Rect(0, 0, grown->cols, grown->rows);
    if (target.area() > 0) {
        cv::Rect const source(target.x - col0, target.y - row0, target.width, target.height);
        (*p.canvas)(source).copyTo((*grown)(target));
    }
    // Deleted only after the copy above has read it. Pointers or references to the previous canvas
    // are invalid from here on.
    delete p.canvas;
    p.canvas = grown;
    return false;
}

template <typename Plot>
void drawLine(Plot& p, double x1, double y1, double x2, double y2, int thickness, int colour) {
    Box b;
    b.xmin = std::min(x1, x2);
    b.xmax = std::max(x1, x2);
    b.ymin = std::min(y1, y2);
    b.ymax = std::max(y1, y2);
    // Has to come before pixelOf, which reads the bounds this call may change. The result is
    // dropped, so a canvas created by a line gets no origin marker, neither now nor from a later
    // drawPoints.
    growTo(p, b);
    cv::line(*p.canvas, pixelOf(p, x1, y1), pixelOf(p, x2, y2), colourOf(colour), thickness, cv::LINE_8, 0);
}

template <typename Plot>
void drawPoints(Plot& p, std::vector<double> const& xs, std::vector<double> const& ys, bool joined, int colour) {
    if (xs.size() != ys.size()) return;
    // Two empty lists get this far too: boxOf then gives the origin, and the canvas is created or
    // widened to include it.
    bool const created = growTo(p, boxOf(xs, ys));
    cv::Scalar const c = colourOf(colour);
    for (size_t i = 0; i < xs.size(); ++i) {
        cv::Point const at = pixelOf(p, xs[i], ys[i]);
        if (joined) {
            // Each point is joined to its successor and the last one draws nothing itself, so a
            // joined list of one point leaves no mark of its own.
            if (i + 1 < xs.size()) cv::line(*p.canvas, at, pixelOf(p, xs[i + 1], ys[i + 1]), c, 1, cv::LINE_8, 0);
        } else {
            cv::circle(*p.canvas, at, 1, c, 2, cv::LINE_8, 0);
        }
    }
    // Marks the world origin once, on top of the data, when this call created the canvas. An
    // origin outside the bounds does no harm, since OpenCV clips drawing to the image.
    if (created) cv::circle(*p.canvas, pixelOf(p, 0.0, 0.0), 4, cv::Scalar(0, 0, 255), 2, cv::LINE_8, 0);
}

template <typename Plot>
void drawMatrix(Plot& p, EigenMatrixXd const& m, bool joined, int colour) {
    if (m.cols() < 2) {
        coutWarn("CvPlot", "plot of a matrix with " + std::to_string(m.cols()) + " column(s) refused, two needed.");
        return;
    }
    std::vector<double> xs(static_cast<size_t>(m.rows())), ys(static_cast<size_t>(m.rows()));
    for (Eigen::Index i = 0; i < m.rows(); ++i) {
        // Column 0 is x and column 1 is y; further columns are ignored. A matrix without rows
        // continues as an empty list.
        xs[static_cast<size_t>(i)] = m(i, 0);
        ys[static_cast<size_t>(i)] = m(i, 1);
    }
    drawPoints(p, xs, ys, joined, colour);
}

template <typename Plot>
void drawNormals(Plot& p, std::vector<point<double>> const& points, std::vector<point<double>> const& normals,
                 int colour, double length) {
    if (points.size() != normals.size() || points.empty()) return;
    for (size_t i = 0; i < points.size(); ++i) {
        double const nx = normals[i].x, ny = normals[i].y;
        double const norm = std::sqrt(nx * nx + ny * ny);
        // A zero normal has no direction and would divide by zero below, so its point is skipped.
        if (norm == 0.0) continue;
        // The normal is scaled to the given length: (3, 4) with length 0.5 has norm 5 and ends at
        // an offset of (0.3, 0.4). drawLine grows the canvas for each normal, so the tips are
        // always inside.
        drawLine(p, points[i].x, points[i].y, points[i].x + nx * length / norm, points[i].y + ny * length / norm, 1,
                 colour);
    }
}

// Rows of two values as points; false (with a line) when a row holds fewer than two values.
bool rowsToPoints(std::vector<std::vector<double>> const& rows, std::vector<point<double>>& out, char const* what) {
    out.clear();
    out.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].size() < 2) {
            coutWarn("CvPlot", std::string(what) + " refused: element " + std::to_string(i) + " holds " +
                                   std::to_string(rows[i].size()) + " value(s), two needed.");
            // out keeps the rows read so far; callers must discard it on false.
            return false;
        }
        out.emplace_back(rows[i][0], rows[i][1]);
    }
    return true;
}

template <typename Plot>
void showCanvas(Plot const& p, int waitMs, std::string const& window, double max_rows, double max_cols) {
    if (p.canvas == nullptr) return;
    cv::imshow(window, detail::plotDisplayImage(*p.canvas, max_rows, max_cols));
    // HighGUI paints the window and handles its events inside waitKey, so imshow alone may show
    // nothing. A waitMs of 0 blocks until a key is pressed.
    cv::waitKey(waitMs);
}

template <typename Plot>
void saveCanvas(Plot const& p, std::string const& path, double scale, char const* tag) {
    if (p.canvas == nullptr) return;
    if (path.empty()) {
        coutWarn(tag, "saveImage without a file name: nothing written.");
        return;
    }
    // imwrite can fail by returning false or by throwing, for instance on an unknown file
    // extension. Both end in a warning, so a failed save does not stop the caller. A scale so
    // small that a dimension truncates to 0 makes resize throw and ends here as well.
    try {
        bool ok = false;
        if (scale == 1.0) {
            // The file receives the rows as stored, with ymin at the top; the flip is applied only
            // to the displayed image.
            ok = cv::imwrite(path, *p.canvas);
        } else {
            cv::Mat scaled;
            cv::resize(*p.canvas, scaled,
                       cv::Size(static_cast<int>(p.canvas->cols * scale), static_cast<int>(p.canvas->rows * scale)), 0,
                       0, cv::INTER_LINEAR);
            ok = cv::imwrite(path, scaled);
        }
        if (!ok) coutWarn(tag, "saveImage could not write '" + path + "'.");
    } catch (cv::Exception const& e) {
        coutWarn(tag, "saveImage could not write '" + path + "': " + e.what());
    }
}

template <typename Plot>
bool hasPicture(Plot const& p) {
    return p.canvas != nullptr && (p.canvas->cols >= 1 || p.canvas->rows >= 1);
}

void checkCount(int n) {
    // Must run before n is used: a negative count would become a huge size_t or a reversed pointer
    // range. Zero passes and is drawn as an empty list.
    if (n < 0) throw std::length_error("CvPlot::plot: negative point count " + std::to_string(n));
}

}  // namespace

namespace detail {

cv::Mat plotDisplayImage(const cv::Mat& canvas, double max_rows, double max_cols) {
    // One factor serves both dimensions and keeps the aspect. A canvas of 1800 rows and 1500
    // columns with limits 900 and 1500 gives max(2, 1) = 2 and is shown with 900 rows and 750
    // columns.
    double const scale = std::max(canvas.rows / max_rows, canvas.cols / max_cols);
    cv::Mat shown;
    if (scale > 1.0) {
        cv::resize(canvas, shown,
                   cv::Size(static_cast<int>(canvas.cols / scale), static_cast<int>(canvas.rows / scale)), 0, 0,
                   cv::INTER_LINEAR);
    } else {
        // Assigning a cv::Mat shares its pixels, so without the clone the flip below would turn
        // the plot's own canvas over.
        shown = canvas.clone();
    }
    cv::flip(shown, shown, 0);
    return shown;
}

bool plotArrayCanvas(const std::vector<double>& data, bool joined, int colour, CvPlot& plot) {
    if (data.empty()) {
        std::cout << "Plot array failed, data empty." << std::endl;
        return false;
    }
    double const largest = *std::max_element(data.begin(), data.end());
    // 4 / largest would be infinite or turn the curve upside down.
    if (!(largest > 0.0) || !std::isfinite(largest)) {
        coutWarn("plotArray", "Plot array failed, largest value " + std::to_string(largest) + " is not positive.");
        return false;
    }
    size_t const n = data.size();
    std::vector<double> xs(n), ys(n);
    // Brings curves of any scale to a similar height: a largest value of 2 gives a factor of 2.001
    // and a peak at 4.002. Negative values fall below the axis by the same factor.
    double const factor = 4.0 / largest + 0.001;
    for (size_t i = 0; i < n; ++i) {
        // Spreads the samples over 5 units whatever their number: 10 values lie 0.5 apart, from 0
        // to 4.5.
        xs[i] = static_cast<double>(i) * 5.0 / static_cast<double>(n);
        ys[i] = data[i] * factor;
    }
    plot.plot(xs, ys, joined, colour);
    return true;
}

}  // namespace detail

// ---- CvPlot ----

CvPlot::CvPlot() = default;
// The plot owns its canvas; deleting a null pointer is harmless when nothing was drawn.
CvPlot::~CvPlot() { delete canvas; }

void CvPlot::line(double x1, double y1, double x2, double y2, int thickness, int colour) {
    drawLine(*this, x1, y1, x2, y2, thickness, colour);
}

void CvPlot::plot(const std::vector<double>& xs, const std::vector<double>& ys, bool joined, int colour) {
    drawPoints(*this, xs, ys, joined, colour);
}

void CvPlot::plot(const EigenMatrixXd& m, bool joined, int colour) { drawMatrix(*this, m, joined, colour); }

void CvPlot::plot(const double* xs, const double* ys, int n, bool joined, int colour) {
    checkCount(n);
    // Reads n values from each array into temporary vectors, so the caller's arrays are not needed
    // after the call.
    drawPoints(*this, std::vector<double>(xs, xs + n), std::vector<double>(ys, ys + n), joined, colour);
}

// Takes interleaved pairs x0, y0, x1, y1 and so on; xy must hold 2 * n values.
void CvPlot::plot(const double* xy, int n, bool joined, int colour) {
    checkCount(n);
    std::vector<double> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        xs[static_cast<size_t>(i)] = xy[2 * i];
        ys[static_cast<size_t>(i)] = xy[2 * i + 1];
    }
    drawPoints(*this, xs, ys, joined, colour);
}

void CvPlot::plot(std::vector<std::vector<double>> points, bool joined, int colour) {
    // The first row decides whether this is a list of pairs: any size but 2 returns silently. A
    // later row needs at least two values; a shorter one gives a warning and nothing is drawn.
    if (points.empty() || points.front().size() != 2) return;
    std::vector<point<double>> pts;
    if (!rowsToPoints(points, pts, "plot of a point list")) return;
    std::vector<double> xs, ys;
    for (auto const& p : pts) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    drawPoints(*this, xs, ys, joined, colour);
}

void CvPlot::plotNormal(std::vector<std::vector<double>> points, std::vector<std::vector<double>> normals, int colour,
                        double length) {
    if (points.size() != normals.size() || points.empty()) return;
    std::vector<point<double>> p, n;
    // Both lists are converted before any drawing, so a short row in either leaves the canvas
    // untouched.
    if (!rowsToPoints(points, p, "plotNormal points") || !rowsToPoints(normals, n, "plotNormal normals")) return;
    drawNormals(*this, p, n, colour, length);
}

bool CvPlot::empty() const { return hasPicture(*this); }

// The limits are 900 rows and 1500 columns; a larger canvas is shrunk for display only.
void CvPlot::show(int waitMs, std::string window) { showCanvas(*this, waitMs, window, 900.0, 1500.0); }

void CvPlot::clear() {
    delete canvas;
    // The null pointer makes the next drawing call start a new canvas with its own bounds, and
    // prevents a second delete in the destructor.
    canvas = nullptr;
}

void CvPlot::saveImage(const std::string& path, double scale) { saveCanvas(*this, path, scale, "CvPlot"); }

// ---- CvPlotCompact ----

CvPlotCompact::CvPlotCompact() = default;
CvPlotCompact::~CvPlotCompact() { delete canvas; }

void CvPlotCompact::line(double x1, double y1, double x2, double y2, int thickness, int colour) {
    drawLine(*this, x1, y1, x2, y2, thickness, colour);
}

void CvPlotCompact::plot(const std::vector<double>& xs, const std::vector<double>& ys, bool joined, int colour) {
    drawPoints(*this, xs, ys, joined, colour);
}

void CvPlotCompact::plot(const EigenMatrixXd& m, bool joined, int colour) { drawMatrix(*this, m, joined, colour); }

void CvPlotCompact::plot(const std::vector<point<double>>& points, bool joined, int colour) {
    std::vector<double> xs, ys;
    xs.reserve(points.size());
    ys.reserve(points.size());
    for (auto const& p : points) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    drawPoints(*this, xs, ys, joined, colour);
}

void CvPlotCompact::plotNormal(const std::vector<std::vector<double>>& points,
                               const std::vector<std::vector<double>>& normals, int colour, double length) {
    if (points.size() != normals.size() || points.empty()) return;
    std::vector<point<double>> p, n;
    if (!rowsToPoints(points, p, "plotNormal points") || !rowsToPoints(normals, n, "plotNormal normals")) return;
    drawNormals(*this, p, n, colour, length);
}

void CvPlotCompact::plotNormal(const std::vector<point<double>>& points, const std::vector<point<double>>& normals,
                               int colour, double length) {
    drawNormals(*this, points, normals, colour, length);
}

void CvPlotCompact::plotPose(const orientedpoint<double, double>& pose, cv::Scalar colour) {
    // A pose neither creates nor grows the canvas. Plot the data first; parts of the marker
    // outside the bounds are clipped.
    if (canvas == nullptr) return;
    cv::Point const at = pixelOf(*this, pose.x, pose.y);
    cv::circle(*canvas, at, 4, colour, 2, cv::LINE_8, 0);
    cv::Point const ahead = pixelOf(*this, pose.x + 0.6 * std::cos(pose.theta), pose.y + 0.6 * std::sin(pose.theta));
    cv::line(*canvas, at, ahead, cv::Scalar(0, 200, 255), 2, cv::LINE_8, 0);
}

void CvPlotCompact::plotIcpResults(const std::vector<point<double>>& reference, const std::vector<point<double>>& scan,
                                   const orientedpoint<double, double>& pose) {
    // The order matters: the two plots create the canvas and fix its bounds, which plotPose relies
    // on, and the pose markers then lie on top. The reference is blue, the scan moved by the pose
    // green; the red marker is the zero pose, the green one the given pose.
    plot(reference, false, 0);
    plot(transformFrame(scan, pose), false, 1);
    plotPose(orientedpoint<double, double>(0.0, 0.0, 0.0), cv::Scalar(0, 0, 255));
    plotPose(pose, cv::Scalar(0, 255, 0));
}

void CvPlotCompact::plotIcpResults(const std::vector<point<double>>& reference, const std::vector<point<double>>& scan,
                                   const orientedpoint<double, double>& pose, const std::vector<int>& indices,
                                   std::string dir, std::string name) {
    plotIcpResults(reference, scan, pose);
    if (!indices.empty()) {
        std::vector<point<double>> picked;
        picked.reserve(indices.size());
        bool inside = true;
        for (int i : indices) {
            // The indices refer to scan. A single bad one drops the whole overlay of picked
            // points, but the rest of the picture stays and is still saved.
            if (i < 0 || static_cast<size_t>(i) >= scan.size()) {
                coutWarn("CvPlotCompact", "plotIcpResults: index " + std::to_string(i) + " outside the scan of " +
                                              std::to_string(scan.size()) + " points; matched points not drawn.");
                inside = false;
                break;
            }
            picked.push_back(scan[static_cast<size_t>(i)]);
        }
        // The picked points are moved by the same pose, so they cover their green counterparts in
        // red.
        if (inside) plot(transformFrame(picked, pose), false, 2);
    }
    // The two strings are joined without a separator, so dir has to end with one. If either is
    // empty, nothing is saved.
    if (!dir.empty() && !name.empty()) saveImage(dir + name, 1);
}

void CvPlotCompact::dynamicParticlePlot(const std::vector<point<double>>& points,
                                        const std::vector<DynamicParticle>& particles) {
    std::vector<double> xs, ys;
    for (auto const& p : points) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    // Only the obstacle points set the bounds; particles outside them are clipped. Without points
    // the canvas is a single pixel at the origin.
    Box const b = boxOf(xs, ys);
    xmin = b.xmin;
    xmax = b.xmax;
    ymin = b.ymin;
    ymax = b.ymax;
    // Earlier drawings are discarded, not merged. The bounds above must already be set, because
    // blankCanvas and pixelOf read them.
    delete canvas;
    canvas = blankCanvas(*this);
    for (auto const& p : points)
        cv::circle(*canvas, pixelOf(*this, p.x, p.y), 1, cv::Scalar(255, 0, 0), 2, cv::LINE_8, 0);
    for (size_t i = 0; i < particles.size(); ++i) {
        DynamicParticle const& q = particles[i];
        cv::Point const at = pixelOf(*this, q.position.x, q.position.y);
        // The velocity becomes a pixel offset from the particle: 1.0 at a resolution of 0.5 is 2
        // pixels. A component smaller than the resolution truncates to 0.
        cv::Point const along(at.x + static_cast<int>(q.velocity.x / resolution),
                              at.y + static_cast<int>(q.velocity.y / resolution));
        cv::line(*canvas, at, along, cv::Scalar(0, 0, 255), 3, cv::LINE_8, 0);
        cv::circle(*canvas, pixelOf(*this, q.nearest_obstacle.x, q.nearest_obstacle.y), 2, cv::Scalar(0, 0, 255), 3,
                   cv::LINE_8, 0);
        // Links each particle to the one before it, so the order of the vector is the drawn path.
        if (i > 0) {
            DynamicParticle const& prev = particles[i - 1];
            cv::line(*canvas, at, pixelOf(*this, prev.position.x, prev.position.y), cv::Scalar(0, 255, 255), 1,
                     cv::LINE_8, 0);
        }
        // Drawn after the lines that meet here, so the particle's dot stays visible on top of
        // them.
        cv::circle(*canvas, at, 2, cv::Scalar(0, 255, 0), 2, cv::LINE_8, 0);
    }
    cv::circle(*canvas, pixelOf(*this, 0.0, 0.0), 4, cv::Scalar(0, 0, 255), 2, cv::LINE_8, 0);
}

bool CvPlotCompact::empty() const { return hasPicture(*this); }

// Same path as CvPlot::show, with limits of 2000 rows and 2000 columns.
void CvPlotCompact::show(int waitMs, const std::string& window) { showCanvas(*this, waitMs, window, 2000.0, 2000.0); }

void CvPlotCompact::clear() {
    delete canvas;
    canvas = nullptr;
}

void CvPlotCompact::saveImage(const std::string& path, double scale) {
    saveCanvas(*this, path, scale, "CvPlotCompact");
}

// ---- plotArray ----

void plotArray(const std::vector<double>& data, int waitMs, const std::string& window, bool joined, int colour) {
    CvPlot plot;
    // plotArrayCanvas has already printed the reason, so the call just ends without opening a
    // window.
    if (!detail::plotArrayCanvas(data, joined, colour, plot)) return;
    plot.show(waitMs, window);
}

}  // namespace yqind_libs
