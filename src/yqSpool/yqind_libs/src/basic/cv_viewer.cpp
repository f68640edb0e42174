// Viewer canvases: rendering of buffers, matrices and grid maps, drawing, showing, saving and video
// output (CvViewer, CvViewerCompact).
#include "basic/cv_viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "algo/foundation/video_sink.h"
#include "basic/cv_canvas_detail.h"
#include "basic/logger.h"

namespace yqind_libs {

namespace {

// Marker of a negative value: red 120, green 110, blue 130.
cv::Vec3b const kNegativeMarker(130, 110, 120);
// Both colours are written in OpenCV's blue, green, red order and go straight to the drawing
// calls; rgb() is for values listed red first and would swap their ends.
cv::Scalar const kArrowStart(255, 200, 0);  // red 0, green 200, blue 255
cv::Scalar const kArrowLine(0, 200, 255);   // red 255, green 200, blue 0

// Swaps the order, because the images are stored blue, green, red: rgb(255, 0, 0) becomes
// Scalar(0, 0, 255), which OpenCV draws as red.
cv::Scalar rgb(int r, int g, int b) { return cv::Scalar(b, g, r); }

cv::Vec3b grey(uint8_t v) { return cv::Vec3b(v, v, v); }

// Low 8 bits of trunc(v); values outside what an integer holds (and NaN) give 0.
uint8_t low8(double v) {
    // The negated test also catches NaN, for which each comparison is false. The bound lies just
    // under 2^63 (about 9.22e18), so the cast below stays defined; casting a larger double to long
    // long would be undefined behaviour.
    if (!(std::fabs(v) < 9.0e18)) return 0;
    // Values wrap instead of saturating: 300.7 becomes 300, then 44, and -1 becomes 255. Callers
    // that want negatives shown differently must sort them out first.
    return static_cast<uint8_t>(static_cast<long long>(v) & 0xff);
}

// A scaled value: low 8 bits of trunc(v * factor), or the marker for a negative product.
cv::Vec3b scaledPixel(double v, double factor) {
    double const p = v * factor;
    // A NaN product fails the test and gets the marker too. With factor 100, 1.5 gives grey 150,
    // 3.0 gives 300 and so grey 44, and -0.1 gives the marker.
    return p >= 0.0 ? grey(low8(p)) : kNegativeMarker;
}

// Codes 1 and 4 are half-bright blue and red, 9 and 12 the full-bright ones, 14 is yellow. An
// unknown code falls back to white, so a wrong code still leaves visible text.
cv::Scalar textColour(int code) {
    switch (code) {
        case 1:
            return rgb(0, 0, 128);
        case 4:
            return rgb(128, 0, 0);
        case 9:
            return rgb(0, 0, 255);
        case 12:
            return rgb(255, 0, 0);
        case 14:
            return rgb(255, 255, 0);
        default:
            return rgb(255, 255, 255);
    }
}

// Drawing shared by both viewers on a non-empty image.
void drawArrow(cv::Mat& img, int scale, int x1, int y1, int x2, int y2) {
    // Integer division truncates toward zero: with scale 4, pixel 7 lands on 1 and -3 on 0. A
    // scale of 0 would divide by zero here.
    cv::Point const a(x1 / scale, y1 / scale), b(x2 / scale, y2 / scale);
    // There is no arrowhead, so the circle is what tells the start from the end. The line comes
    // second and covers part of it.
    cv::circle(img, a, 2, kArrowStart, 2, cv::LINE_8, 0);
    cv::line(img, a, b, kArrowLine, 1, cv::LINE_8, 0);
}

void drawLine(cv::Mat& img, int scale, int x1, int y1, int x2, int y2, int thickness, int r, int g, int b) {
    cv::line(img, cv::Point(x1 / scale, y1 / scale), cv::Point(x2 / scale, y2 / scale), rgb(r, g, b), thickness,
             cv::LINE_8, 0);
}

// Draws an outline as three separate edges (1-2, 1-3, 2-3); nothing is filled. Each corner is
// divided by the scale in drawLine, so the coordinates must arrive here unscaled.
void drawTriangle(cv::Mat& img, int scale, int x1, int y1, int x2, int y2, int x3, int y3, int thickness, int r, int g,
                  int b) {
    drawLine(img, scale, x1, y1, x2, y2, thickness, r, g, b);
    drawLine(img, scale, x1, y1, x3, y3, thickness, r, g, b);
    drawLine(img, scale, x2, y2, x3, y3, thickness, r, g, b);
}

// Takes no scale: x and y are already image pixels, so text placed next to a scaled point needs
// its position divided by the caller.
void drawText(cv::Mat& img, const std::string& text, int x, int y, double font_scale, int colour) {
    cv::putText(img, text, cv::Point(x, y), cv::FONT_HERSHEY_COMPLEX_SMALL, font_scale, textColour(colour), 1,
                cv::LINE_8, false);
}

// The resized copy is what goes to the window; the canvas keeps its size, so drawing can go on
// afterwards with the same coordinates.
void showImage(const cv::Mat& img, int delay_ms, const std::string& window, double factor, char const* tag) {
    cv::Mat const shown = detail::viewerDisplayImage(img, factor);
    // Reached for an empty image, and also when a negative or tiny factor leaves a side without
    // pixels. Returning here avoids imshow, which throws on an empty image.
    if (shown.empty()) {
        coutWarn(tag, "show: nothing to show in '" + window + "'.");
        return;
    }
    cv::imshow(window, shown);
    // HighGUI paints and handles window events inside waitKey, so without this call the window
    // could stay blank. The key itself is dropped.
    cv::waitKey(delay_ms);
}

void saveImageTo(const cv::Mat& img, const std::string& path, double factor, char const* tag) {
    try {
        bool ok = false;
        // An exact 1 skips resampling and writes the pixels as they are; any other factor goes
        // through a scaled copy.
        if (factor == 1.0) {
            ok = cv::imwrite(path, img);
        } else {
            cv::Mat scaled;
            // Sides are truncated: factor 0.5 turns 101 x 51 into 50 x 25. A factor that leaves a
            // side at 0 makes resize throw, which the handler below turns into a console line.
            cv::resize(img, scaled, cv::Size(static_cast<int>(img.cols * factor), static_cast<int>(img.rows * factor)),
                       0, 0, cv::INTER_LINEAR);
            ok = cv::imwrite(path, scaled);
        }
        // imwrite has two ways to fail: it returns false, handled here, or throws, for example for
        // an unknown file extension, handled below. Both end in a line naming the path.
        if (!ok) coutWarn(tag, "saveImage could not write '" + path + "'.");
    } catch (cv::Exception const& e) {
        coutWarn(tag, "saveImage could not write '" + path + "': " + e.what());
    }
}

// Makes the writer from the program's video sink when there is none yet and opens it when it is
// closed; true when it is open afterwards.
bool openVideo(std::unique_ptr<algo::VideoSink>& writer, const std::string& path, int width, int height,
               char const* tag) {
    // The result may be null, so the tests below check the pointer before using it. A sink that
    // fails to open is kept, and the next call tries to open it again.
    if (!writer) writer = algo::makeVideoSink();
    if (writer && !writer->isOpened()) {
        try {
            // Path and size count just at this moment. While the sink is open, later calls with
            // another path or size change nothing until resetVideoWriter().
            writer->open(path, {'X', 'V', 'I', 'D'}, 12, cv::Size(width, height));
        } catch (cv::Exception const&) {
            // Reported below like any other failed open.
        }
    }
    if (writer && writer->isOpened()) return true;
    coutWarn(tag, "Open video failed. '" + path + "' size:" + std::to_string(width) + "," + std::to_string(height));
    return false;
}

// A frame that raises an OpenCV exception is dropped with a console line; the sink stays open, so
// later frames can still be appended.
void appendFrame(algo::VideoSink& writer, const cv::Mat& frame, char const* tag) {
    try {
        writer.write(frame);
    } catch (cv::Exception const& e) {
        coutWarn(tag, std::string("writeToVideo: frame not written: ") + e.what());
    }
}

// True when a flat grid holds the cells its width and height promise.
bool flatGridFits(int width, int height, size_t cells, char const* what) {
    // The signs are tested first because a negative int cast to size_t becomes huge. The product
    // is taken in size_t, so large maps don't overflow int. Surplus cells are accepted: 4 x 3
    // needs 12, so 15 pass and 11 are refused.
    if (width >= 0 && height >= 0 && static_cast<size_t>(width) * static_cast<size_t>(height) <= cells) return true;
    coutWarn("CvViewerCompact", std::string(what) + " refused: " + std::to_string(height) + " x " +
                                    std::to_string(width) + " cells promised, " + std::to_string(cells) + " held.");
    return false;
}

// True when a nested grid holds `height` rows of at least `width` cells.
template <typename Rows>
bool nestedGridFits(int width, int height, Rows const& rows, char const* what) {
    // The row count is settled before the loop indexes any row, and the loop stops at the first
    // short one. After a true result, cells[i][j] is valid for i below height and j below width.
    bool ok = width >= 0 && height >= 0 && rows.size() >= static_cast<size_t>(height);
    for (int i = 0; ok && i < height; ++i) ok = rows[static_cast<size_t>(i)].size() >= static_cast<size_t>(width);
    if (!ok) {
        coutWarn("CvViewerCompact", std::string(what) + " refused: its rows do not hold " + std::to_string(height) +
                                        " x " + std::to_string(width) + " cells.");
    }
    return ok;
}

// Image of one row per inner vector and the first row's width, filled by `pixel(value)`; cells a
// shorter row lacks stay black.
template <typename Row, typename Pixel>
cv::Mat nestedImage(std::vector<Row> const& m, Pixel pixel) {
    // Needs a non-empty list, since front() on an empty vector is undefined; the callers test this
    // before calling.
    int const rows = static_cast<int>(m.size());
    int const cols = static_cast<int>(m.front().size());
    cv::Mat img = cv::Mat::zeros(rows, cols, CV_8UC3);
    for (int i = 0; i < rows; ++i) {
        auto const& row = m[static_cast<size_t>(i)];
        // Clips to the shorter of the two widths: with a first row of 4, a row of 6 loses its last
        // two values and a row of 3 leaves one black pixel.
        int const n = std::min(cols, static_cast<int>(row.size()));
        cv::Vec3b* out = img.ptr<cv::Vec3b>(i);
        for (int j = 0; j < n; ++j) out[j] = pixel(row[static_cast<size_t>(j)]);
    }
    return img;
}

}  // namespace

namespace detail {

// Gives the picture to show without changing the canvas, or an empty Mat when there is nothing to
// show. Factor 0 means fit to 1500 x 900, any other value is a plain multiplier.
cv::Mat viewerDisplayImage(const cv::Mat& image, double factor) {
    cv::Mat shown;
    if (image.empty()) return shown;
    cv::Size size;
    if (factor != 0.0) {
        size = cv::Size(static_cast<int>(image.cols * factor), static_cast<int>(image.rows * factor));
    } else {
        // The larger ratio wins so that both sides fit: 1800 rows by 2000 columns gives max(2.0,
        // 1.33) = 2 and is shown as 900 rows by 1000 columns.
        double const f = std::max(image.rows / 900.0, image.cols / 1500.0);
        // Small images are not enlarged. The returned Mat shares its pixels with the canvas, so it
        // is for reading.
        if (f <= 1.0) return image;
        size = cv::Size(static_cast<int>(image.cols / f), static_cast<int>(image.rows / f));
    }
    if (size.width <= 0 || size.height <= 0) return shown;
    cv::resize(image, shown, size, 0, 0, cv::INTER_LINEAR);
    return shown;
}

// Fits the image into exactly `size` without distorting it: it is scaled by the smaller of the two
// ratios and centred between black bars. An empty image or a size without area gives an empty Mat,
// which callers must test for.
cv::Mat imageResizeFixed(const cv::Mat& image, cv::Size size) {
    cv::Mat out;
    if (image.rows == 0 || image.cols == 0 || size.width <= 0 || size.height <= 0) return out;
    double const fh = static_cast<double>(size.height) / image.rows;
    double const fw = static_cast<double>(size.width) / image.cols;
    // Equal ratios mean equal proportions, so the scaled image fills the frame and needs no bars.
    if (fh == fw) {
        cv::resize(image, out, size, 0, 0, cv::INTER_LINEAR);
        return out;
    }
    cv::Mat resized;
    // The frame takes the image's own type. copyTo below writes into a region of it; with a
    // different type it would allocate a new matrix and leave the frame black.
    out = cv::Mat::zeros(size, image.type());
    if (fh < fw) {
        int const w = static_cast<int>(image.cols * fh);
        // A very narrow image can shrink to no columns: 1 column by 1000 rows into 100 x 100 gives
        // int(0.1) = 0. The result is then an all-black frame, not an empty one.
        if (w <= 0) return out;
        cv::resize(image, resized, cv::Size(w, size.height), 0, 0, cv::INTER_LINEAR);
        resized.copyTo(out(cv::Rect((size.width - w) / 2, 0, w, size.height)));
    } else {
        // Bars above and below: a 400 x 200 image for a 640 x 480 frame has ratios 1.6 and 2.4, so
        // it becomes 640 x 320 and starts at row (480 - 320) / 2 = 80.
        int const h = static_cast<int>(image.rows * fw);
        if (h <= 0) return out;
        cv::resize(image, resized, cv::Size(size.width, h), 0, 0, cv::INTER_LINEAR);
        resized.copyTo(out(cv::Rect(0, (size.height - h) / 2, size.width, h)));
    }
    return out;
}

}  // namespace detail

// ---- CvViewer ----

CvViewer::CvViewer() = default;

// Deleting a null image is harmless. An open sink is released explicitly so that the video file is
// closed before the sink is destroyed.
CvViewer::~CvViewer() {
    delete image;
    if (writer && writer->isOpened()) writer->release();
}

// Replaces the Mat object itself, so a pointer obtained earlier from getCvMatPtr() dangles after
// this call. The addMat overloads that take a buffer or an Eigen matrix start here too.
void CvViewer::initCvMat(int rows, int cols) {
    delete image;
    image = new cv::Mat(cv::Mat::zeros(rows, cols, CV_8UC3));
}

void CvViewer::deleteCvMat() {
    delete image;
    // Null is the sign for "no image" that the drawing, showing and saving methods test, so the
    // pointer must be cleared together with the delete.
    image = nullptr;
}

// Valid until the next initCvMat(), deleteCvMat() or addMat() that replaces the image; fetch it
// again after those, and don't delete it.
cv::Mat* CvViewer::getCvMatPtr() { return image; }

void CvViewer::addMat(const unsigned char* data, int rows, int cols, int channels) {
    initCvMat(rows, cols);
    for (int i = 0; i < rows; ++i) {
        cv::Vec3b* out = image->ptr<cv::Vec3b>(i);
        for (int j = 0; j < cols; ++j) {
            // The buffer is read row by row without padding, so it must hold rows * cols *
            // channels bytes. Computing k in size_t keeps large images from overflowing int.
            size_t const k = static_cast<size_t>(i) * static_cast<size_t>(cols) + static_cast<size_t>(j);
            if (channels == 1) {
                out[j] = grey(data[k]);
            } else if (channels == 3) {
                out[j] = cv::Vec3b(data[3 * k], data[3 * k + 1], data[3 * k + 2]);
            }
        }
    }
}

void CvViewer::addMat(const float* data, int rows, int cols, double factor) {
    initCvMat(rows, cols);
    for (int i = 0; i < rows; ++i) {
        cv::Vec3b* out = image->ptr<cv::Vec3b>(i);
        for (int j = 0; j < cols; ++j) {
            double const p = data[static_cast<size_t>(i) * static_cast<size_t>(cols) + static_cast<size_t>(j)] * factor;
            // Negative and NaN products turn black here, unlike in the double overloads, which
            // paint them in the marker colour.
            out[j] = grey(p >= 0.0 ? low8(p) : 0);
        }
    }
}

void CvViewer::addMat(const std::vector<std::vector<int>>& m) {
    if (m.empty() || m.front().empty()) return;
    // The new image is complete before the old one is deleted, so an exception while building it
    // leaves the old canvas usable. Values wrap to 8 bits: 256 shows as 0 and -1 as 255.
    cv::Mat img = nestedImage(m, [](int v) { return grey(static_cast<uint8_t>(v & 0xff)); });
    delete image;
    image = new cv::Mat(img);
}

void CvViewer::addMat(const std::vector<std::vector<double>>& m, double factor) {
    if (m.empty() || m.front().empty()) return;
    cv::Mat img = nestedImage(m, [factor](double v) { return scaledPixel(v, factor); });
    delete image;
    // Copying a Mat copies its header and shares the pixels by reference count, so this costs no
    // second image.
    image = new cv::Mat(img);
}

void CvViewer::addMat(const EigenMatrixXd& m, double factor) {
    initCvMat(static_cast<int>(m.rows()), static_cast<int>(m.cols()));
    for (int i = 0; i < image->rows; ++i) {
        // Read through m(i, j) rather than a raw pointer, so the result doesn't depend on whether
        // the matrix is stored by rows or by columns.
        for (int j = 0; j < image->cols; ++j) image->at<cv::Vec3b>(i, j) = scaledPixel(m(i, j), factor);
    }
}

void CvViewer::addMat(const EigenMatrixXi& m) {
    initCvMat(static_cast<int>(m.rows()), static_cast<int>(m.cols()));
    for (int i = 0; i < image->rows; ++i) {
        for (int j = 0; j < image->cols; ++j) image->at<cv::Vec3b>(i, j) = grey(static_cast<uint8_t>(m(i, j) & 0xff));
    }
}

void CvViewer::addPoint(int x, int y, int radius, int r, int g, int b) {
    if (image == nullptr) return;
    cv::circle(*image, cv::Point(x / scale, y / scale), std::max(radius, 0), rgb(r, g, b), 2, cv::LINE_8, 0);
}

void CvViewer::addPoints(const EigenMatrixXi& pts, int radius, int r, int g, int b) {
    if (image == nullptr) return;
    // Checked once before the loop, because reading column 1 of a narrower matrix is out of
    // bounds, and Eigen guards that with an assertion that release builds usually turn off.
    if (pts.cols() < 2) {
        coutWarn("CvViewer", "addPoints refused: the point matrix needs two columns.");
        return;
    }
    for (Eigen::Index i = 0; i < pts.rows(); ++i) addPoint(pts(i, 0), pts(i, 1), radius, r, g, b);
}

void CvViewer::addArrow(int x1, int y1, int x2, int y2) {
    if (image == nullptr) return;
    drawArrow(*image, scale, x1, y1, x2, y2);
}

void CvViewer::addArrows(const EigenMatrixXi& starts, const EigenMatrixX2i& ends) {
    // Differing row counts end silently, whereas a start matrix that is too narrow prints a line.
    if (image == nullptr || starts.rows() != ends.rows()) return;
    if (starts.cols() < 2) {
        coutWarn("CvViewer", "addArrows refused: the start matrix needs two columns.");
        return;
    }
    for (Eigen::Index i = 0; i < starts.rows(); ++i) addArrow(starts(i, 0), starts(i, 1), ends(i, 0), ends(i, 1));
}

void CvViewer::addLine(int x1, int y1, int x2, int y2, int thickness, int r, int g, int b) {
    if (image == nullptr) return;
    drawLine(*image, scale, x1, y1, x2, y2, thickness, r, g, b);
}

void CvViewer::addTriangle(int x1, int y1, int x2, int y2, int x3, int y3, int thickness, int r, int g, int b) {
    if (image == nullptr) return;
    drawTriangle(*image, scale, x1, y1, x2, y2, x3, y3, thickness, r, g, b);
}

void CvViewer::addText(const std::string& text, int x, int y, double font_scale, int colour) {
    if (image == nullptr) return;
    drawText(*image, text, x, y, font_scale, colour);
}

void CvViewer::fliplr() {
    // Flip code 1 mirrors left to right, 0 top to bottom. Whatever is already drawn is mirrored
    // with it, text included, so add labels after flipping.
    if (image != nullptr) cv::flip(*image, *image, 1);
}

void CvViewer::flipud() {
    if (image != nullptr) cv::flip(*image, *image, 0);
}

void CvViewer::show(int delay_ms, std::string window, double factor) {
    if (image == nullptr) return;
    showImage(*image, delay_ms, window, factor, "CvViewer");
}

void CvViewer::saveImage(const std::string& path, double factor) {
    if (image == nullptr) return;
    saveImageTo(*image, path, factor, "CvViewer");
}

void CvViewer::writeToVideo(const std::string& path, int width, int height) {
    if (image == nullptr) return;
    if (!openVideo(writer, path, width, height, "CvViewer")) return;
    // A video takes frames of the size it was opened with, hence the fitting. Keep width and
    // height the same from call to call until resetVideoWriter().
    cv::Mat const frame = detail::imageResizeFixed(*image, cv::Size(width, height));
    if (!frame.empty()) appendFrame(*writer, frame, "CvViewer");
}

void CvViewer::resetVideoWriter() {
    // Releasing closes the current file; dropping the sink makes the next writeToVideo() create a
    // new one and open whatever path it is given.
    if (writer && writer->isOpened()) writer->release();
    writer.reset();
}

// ---- CvViewerCompact ----

CvViewerCompact::CvViewerCompact() : image(new cv::Mat()) {}

CvViewerCompact::~CvViewerCompact() {
    // Gives up this canvas's share of the pixels. A Mat obtained from getCvMat() holds its own
    // reference and stays valid after the viewer is gone.
    image->release();
    if (writer && writer->isOpened()) writer->release();
}

// Assigning zeros reuses the existing buffer when size and type already match, so a Mat from an
// earlier getCvMat() can turn black as well. Clone it to keep a snapshot.
void CvViewerCompact::initCvMat(int rows, int cols) { *image = cv::Mat::zeros(rows, cols, CV_8UC3); }

void CvViewerCompact::deleteCvMat() { image->release(); }

// Drawing on the returned Mat draws on the canvas. A later grid rendering installs a new pixel
// buffer, after which the two are separate.
cv::Mat CvViewerCompact::getCvMat() { return *image; }

void CvViewerCompact::addMat(const GridMapFeasible& m) {
    // Tested before anything is built, so a refused map leaves the image and the map frame
    // untouched. The origin and resolution of a previously rendered map stay in force after this
    // overload.
    if (!flatGridFits(m.width, m.height, m.cells.size(), "feasibility map")) return;
    cv::Mat img(m.height, m.width, CV_8UC3);
    for (int i = 0; i < m.height; ++i) {
        cv::Vec3b* out = img.ptr<cv::Vec3b>(i);
        for (int j = 0; j < m.width; ++j) out[j] = grey(m.cells[static_cast<size_t>(i) * m.width + j]);
    }
    *image = img;
}

void CvViewerCompact::addMat(const GridMapTrust& m) {
    if (!nestedGridFits(m.width, m.height, m.cells, "trust map")) return;
    cv::Mat img(m.height, m.width, CV_8UC3);
    for (int i = 0; i < m.height; ++i) {
        cv::Vec3b* out = img.ptr<cv::Vec3b>(i);
        // In double precision on purpose: 29 / 100 * 100 falls just below 29 and shows as 28.
        for (int j = 0; j < m.width; ++j) out[j] = grey(low8(m.cells[i][j] / 100.0 * 100.0));
    }
    *image = img;
#ifndef YQIND_CANVAS_DRIVER_BUILD
    // Later map-coordinate points and poses are placed with these three values, so render the map
    // first and draw on it afterwards.
    origin_x = m.originX;
    origin_y = m.originY;
    resolution = m.resolution;
#endif
}

void CvViewerCompact::addMat(const GridMapCompact& m, double factor) {
    if (!flatGridFits(m.width, m.height, m.cells.size(), "compact map")) return;
    cv::Mat img(m.height, m.width, CV_8UC3);
    for (int i = 0; i < m.height; ++i) {
        cv::Vec3b* out = img.ptr<cv::Vec3b>(i);
        for (int j = 0; j < m.width; ++j) {
            uint8_t const c = m.cells[static_cast<size_t>(i) * m.width + j];
            // The three top codes get fixed values and the rest map to 0..1. With factor 100, 255
            // gives -100 and so the marker, 254 gives 200, 253 gives 150 and 126 gives 50. With
            // factor 200, 254 gives 400, which wraps to 144.
            double const v = c == 255 ? -1.0 : c == 254 ? 2.0 : c == 253 ? 1.5 : c / 252.0;
            out[j] = scaledPixel(v, factor);
        }
    }
    *image = img;
#ifndef YQIND_CANVAS_DRIVER_BUILD
    origin_x = m.originX;
    origin_y = m.originY;
    resolution = m.resolution;
#endif
}

void CvViewerCompact::addTrustMap(const GridMapCompact& m) {
    if (!flatGridFits(m.width, m.height, m.cells.size(), "compact trust view")) return;
    cv::Mat img(m.height, m.width, CV_8UC3);
    for (int i = 0; i < m.height; ++i) {
        cv::Vec3b* out = img.ptr<cv::Vec3b>(i);
        for (int j = 0; j < m.width; ++j) {
            uint8_t const c = m.cells[static_cast<size_t>(i) * m.width + j];
            // The same greys as addMat(m, 100), except that 255 is black instead of the marker.
            // Codes up to 252 reach at most 100, which keeps them apart from the 150 and 200 of
            // the two special codes.
            out[j] = grey(c == 255 ? 0 : c == 254 ? 200 : c == 253 ? 150 : low8(c / 252.0 * 200.0 * 0.5));
        }
    }
    *image = img;
#ifndef YQIND_CANVAS_DRIVER_BUILD
    origin_x = m.originX;
    origin_y = m.originY;
    resolution = m.resolution;
#endif
}

#ifndef YQIND_CANVAS_DRIVER_BUILD
void CvViewerCompact::addMat(const GridMapProb& m, double threshold) {
    if (!nestedGridFits(m.width, m.height, m.cells, "probability map")) return;
    cv::Mat img(m.height, m.width, CV_8UC3);
    for (int i = 0; i < m.height; ++i) {
        cv::Vec3b* out = img.ptr<cv::Vec3b>(i);
        for (int j = 0; j < m.width; ++j) {
            uint8_t const c = m.cells[i][j];
            // The threshold is a fraction of 255 while the pixel keeps the raw byte: at 0.5, cell
            // 127 (0.498) turns black and cell 128 stays 128.
            out[j] = grey(c / 255.0 >= threshold ? c : 0);
        }
    }
    *image = img;
    origin_x = m.originX;
    origin_y = m.originY;
    resolution = m.resolution;
}

void CvViewerCompact::addMat(const GridMap& m, double threshold) {
    if (!nestedGridFits(m.width, m.height, m.cells, "grid map")) return;
    cv::Mat img(m.height, m.width, CV_8UC3);
    for (int i = 0; i < m.height; ++i) {
        cv::Vec3b* out = img.ptr<cv::Vec3b>(i);
        for (int j = 0; j < m.width; ++j) {
            double const v = m.cells[i][j];
            // The threshold is tested before the sign, so the marker shows for negative cells
            // below it. At threshold 0.5, a cell of 0.5 gives int(127.5) = 127, 0.3 is black and
            // -1 gets the marker. NaN fails both tests and is black.
            if (v >= threshold) {
                out[j] = grey(low8(v * 255.0));
            } else {
                out[j] = v < 0.0 ? kNegativeMarker : grey(0);
            }
        }
    }
    *image = img;
    origin_x = m.originX;
    origin_y = m.originY;
    resolution = m.resolution;
}
#endif

void CvViewerCompact::addPoint(int x, int y, int radius, int r, int g, int b) {
#ifndef YQIND_CANVAS_DRIVER_BUILD
    if (radius < 1) {
        int const px = x / scale, py = y / scale;
        // at() doesn't check its bounds in release builds, so this test is what keeps the write
        // inside the image. An empty image has no columns and fails it too, which is why no
        // separate check is needed.
        if (px >= 0 && py >= 0 && px < image->cols && py < image->rows) {
            image->at<cv::Vec3b>(py, px) =
                cv::Vec3b(static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r));
        }
        return;
    }
#endif
    if (image->empty()) return;
    // OpenCV refuses a negative radius (with an exception); it is drawn as the smallest outline.
    cv::circle(*image, cv::Point(x / scale, y / scale), std::max(radius, 0), rgb(r, g, b), 1, cv::LINE_8, 0);
}

#ifndef YQIND_CANVAS_DRIVER_BUILD
namespace {
// Nearest-cell rule: round((v - origin) / resolution), halves away from zero.
int mapPixel(double v, double origin, double resolution) {
    // Resolution must not be 0. With origin -5 and resolution 0.05, the value 0 falls in cell 100;
    // with origin 0 and resolution 0.5, 1.25 gives 2.5 and so cell 3.
    return static_cast<int>(std::lround((v - origin) / resolution));
}
}  // namespace

void CvViewerCompact::addPoint(const point<double>& p, int radius, int r, int g, int b) {
    if (image->empty()) return;
    // The result is a map cell, which the pixel overload then divides by `scale`; a radius below 1
    // therefore colours a single pixel.
    addPoint(mapPixel(p.x, origin_x, resolution), mapPixel(p.y, origin_y, resolution), radius, r, g, b);
}

void CvViewerCompact::addPoints(const std::vector<point<double>>& pts, int radius, int r, int g, int b) {
    if (image->empty()) return;
    for (auto const& p : pts) addPoint(p, radius, r, g, b);
}

void CvViewerCompact::addPose(const orientedpoint<double, double>& pose) {
    int const px = mapPixel(pose.x, origin_x, resolution), py = mapPixel(pose.y, origin_y, resolution);
    // Theta is in radians and the 20 counts before the division by `scale`: at scale 2 the arrow
    // is about 10 pixels long. Theta 0 points toward higher columns, a quarter turn toward higher
    // rows.
    addArrow(px, py, static_cast<int>(px + 20 * std::cos(pose.theta)),
             static_cast<int>(py + 20 * std::sin(pose.theta)));
}
#endif

void CvViewerCompact::addPoints(const EigenMatrixXi& pts, int radius, int r, int g, int b) {
    if (image->empty()) return;
    if (pts.cols() < 2) {
        coutWarn("CvViewerCompact", "addPoints refused: the point matrix needs two columns.");
        return;
    }
    for (Eigen::Index i = 0; i < pts.rows(); ++i) {
        // Draws directly instead of through addPoint(), whose single-pixel case for small radii
        // would otherwise apply here.
        cv::circle(*image, cv::Point(pts(i, 0) / scale, pts(i, 1) / scale), std::max(radius, 0), rgb(r, g, b), 1,
                   cv::LINE_8, 0);
    }
}

void CvViewerCompact::addArrow(int x1, int y1, int x2, int y2) {
    if (image->empty()) return;
    drawArrow(*image, scale, x1, y1, x2, y2);
}

void CvViewerCompact::addLine(int x1, int y1, int x2, int y2, int thickness, int r, int g, int b) {
    if (image->empty()) return;
    drawLine(*image, scale, x1, y1, x2, y2, thickness, r, g, b);
}

void CvViewerCompact::addTriangle(int x1, int y1, int x2, int y2, int x3, int y3, int thickness, int r, int g, int b) {
    if (image->empty()) return;
    drawTriangle(*image, scale, x1, y1, x2, y2, x3, y3, thickness, r, g, b);
}

void CvViewerCompact::addText(const std::string& text, int x, int y, double font_scale, int colour) {
    if (image->empty()) return;
    drawText(*image, text, x, y, font_scale, colour);
}

void CvViewerCompact::fliplr() {
    // Flipping leaves origin_x, origin_y and resolution as they are, so map-coordinate points and
    // poses must be drawn before fliplr() or flipud() to land on the right cells.
    if (!image->empty()) cv::flip(*image, *image, 1);
}

void CvViewerCompact::flipud() {
    if (!image->empty()) cv::flip(*image, *image, 0);
}

void CvViewerCompact::show(int delay_ms, const std::string& window, double factor) {
    if (image->empty()) return;
    showImage(*image, delay_ms, window, factor, "CvViewerCompact");
}

void CvViewerCompact::saveImage(const std::string& path, double factor) {
    if (image->empty()) {
        // Unlike CvViewer, which returns silently without an image, this one prints a line.
        coutWarn("CvViewerCompact", "saveImage of an empty image: nothing written to '" + path + "'.");
        return;
    }
    saveImageTo(*image, path, factor, "CvViewerCompact");
}

void CvViewerCompact::writeToVideo(const std::string& path, int width, int height) {
    // The video is opened before the image is tested, so a call with an empty canvas can already
    // start the file and fix its size without adding a frame.
    if (!openVideo(writer, path, width, height, "CvViewerCompact")) return;
    if (image->empty()) return;
    appendFrame(*writer, *image, "CvViewerCompact");
}

}  // namespace yqind_libs
