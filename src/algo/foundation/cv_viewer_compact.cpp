/*
 * Draws grid maps, points, poses, lines, shapes and text on one 8-bit canvas with blue, green and
 * red channels, then shows it, saves it or adds it to a video. Most addMat overloads go through
 * startCanvas, which replaces the canvas and stores the origin and resolution; xy2idx needs both
 * to turn plane points into pixels, so an addMat comes before drawing in plane units. Row 0 holds
 * the lowest y, so flipud belongs after the drawing and before the saving. The video sink is
 * opened by the first frame and outlives canvas changes until reset or destruction.
 */
#include "algo/foundation/cv_viewer_compact.h"

#include "algo/foundation/video_sink.h"

#include <Eigen/Core>
#ifndef YQ_ALGO_IN_SDK
#include <opencv2/highgui.hpp>
#endif
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <iostream>

YQ_ALGO_BEGIN

namespace {

// A canvas this large only comes from a bad range or resolution; refusing it keeps a debug view from
// exhausting memory (3 bytes per pixel).
constexpr double kMaxPixels = 1.0e8;

// The colour index table, as (blue, green, red).
cv::Scalar indexColor(int index)
{
    // Indices count from 1, so index 12 reads table[11]; 0, negative values and anything above 14
    // fall through to white.
    static int const table[14][3] = {{139, 0, 0},     {69, 139, 0},   {139, 139, 0},  {0, 0, 139},   {147, 20, 255},
                                     {11, 134, 184},  {190, 190, 190}, {169, 169, 169}, {255, 0, 0}, {0, 255, 0},
                                     {255, 255, 0},   {0, 0, 255},    {255, 192, 203}, {0, 255, 255}};
    if (index >= 1 && index <= 14) {
        auto const& c = table[index - 1];
        return cv::Scalar(c[0], c[1], c[2]);
    }
    return cv::Scalar(255, 255, 255);
}

// Callers pass red first while OpenCV stores blue first, so the order is turned round here.
cv::Scalar rgb(int r, int g, int b)
{
    return cv::Scalar(b, g, r);
}

// Takes doubles so that the product of two large sides cannot overflow an int. The negated test
// also refuses NaN. A canvas of 10000 x 10000 is just allowed, and a size of zero passes too, so
// callers sort that out themselves.
bool sizeAllowed(double rows, double cols)
{
    if (!(rows >= 0 && cols >= 0 && rows * cols <= kMaxPixels)) {
        std::cout << "CvViewerCompact: refusing a canvas of " << rows << " x " << cols << " pixels" << std::endl;
        return false;
    }
    return true;
}

}  // namespace

// Returns a reference to one process-wide maker, so assigning to the result installs a video
// backend. It is null until then.
VideoSinkMaker& videoSinkMaker() {
    static VideoSinkMaker maker = nullptr;
    return maker;
}

// Gives a null pointer when no maker is installed; writeToVideo treats that like a video that
// failed to open.
std::unique_ptr<VideoSink> makeVideoSink() {
    VideoSinkMaker const maker = videoSinkMaker();
    return maker ? maker() : nullptr;
}

CvViewerCompact::CvViewerCompact() = default;

CvViewerCompact::~CvViewerCompact()
{
    mat_.release();
    if (video_) {
        video_->release();
    }
}

// Drops the sink as well as the canvas, so the next writeToVideo makes a new one and uses the path
// it is given. deleteCvMat leaves a running video alone.
void CvViewerCompact::reset()
{
    mat_.release();
    if (video_) {
        video_->release();
    }
    video_.reset();
}

void CvViewerCompact::deleteCvMat()
{
    mat_.release();
}

// The new pixels are not initialised, and the origin and resolution stay as they were. A
// non-positive or refused size leaves the canvas empty.
void CvViewerCompact::initCvMat(int rows, int cols)
{
    mat_.release();
    if (rows > 0 && cols > 0 && sizeAllowed(rows, cols)) {
        mat_.create(rows, cols, CV_8UC3);
    }
}

void CvViewerCompact::takeGeometry(point<double> const& origin, double resolution)
{
    origin_ = origin;
    resolution_ = resolution;
}

// The old canvas is released first and the geometry stored before the size check, so a refused
// size leaves an empty canvas, not the previous map. Callers must stop on false, since their loops
// write pixels without checking the canvas again.
bool CvViewerCompact::startCanvas(int rows, int cols, point<double> const& origin, double resolution,
                                  cv::Scalar const& fill)
{
    mat_.release();
    takeGeometry(origin, resolution);
    if (rows <= 0 || cols <= 0 || !sizeAllowed(rows, cols)) {
        return false;
    }
    mat_ = cv::Mat(rows, cols, CV_8UC3, fill);
    return true;
}

void CvViewerCompact::addMat(GridMapProb const& map, double threshold, int step)
{
    if (!startCanvas(map.height, map.width, map.origin, map.resolution, cv::Scalar(0, 0, 0))) {
        return;
    }
    // A step of 0 or less would keep the loops from advancing, so it counts as 1. With larger
    // steps the skipped cells keep the fill colour.
    int const s = step < 1 ? 1 : step;
    for (int r = 0; r < map.height && r < static_cast<int>(map.cells.size()); r += s) {
        auto const& row = map.cells[r];
        for (int c = 0; c < map.width && c < static_cast<int>(row.size()); c += s) {
            uint8_t const v = row[c];
            // The threshold is a fraction of 255: at 0.99 a cell of 253 (0.992) is drawn and one
            // of 252 (0.988) stays black.
            if (v / 255.0 >= threshold) {
                mat_.at<cv::Vec3b>(r, c) = cv::Vec3b(v, v, v);
            }
        }
    }
}

// Differs from the overload above in its fill colour, given in channel order (blue, green, red),
// and in its inverted greys: a cell of 255 becomes black, and lower values that pass the threshold
// become lighter.
void CvViewerCompact::addMat(GridMapProb const& map, int c0, int c1, int c2, double threshold, int step) {
    cv::Scalar const fill(c0, c1, c2);
    if (!startCanvas(map.height, map.width, map.origin, map.resolution, fill)) {
        return;
    }
    int const s = step < 1 ? 1 : step;
    for (int r = 0; r < map.height && r < static_cast<int>(map.cells.size()); r += s) {
        auto const& row = map.cells[r];
        for (int c = 0; c < map.width && c < static_cast<int>(row.size()); c += s) {
            double const p = row[c] / 255.0;
            if (p >= threshold) {
                auto const grey = static_cast<uint8_t>((1.0 - p) * 255.0);
                mat_.at<cv::Vec3b>(r, c) = cv::Vec3b(grey, grey, grey);
            }
        }
    }
}

void CvViewerCompact::addMat(GridMapTrust const& map)
{
    if (!startCanvas(map.height, map.width, map.origin, map.resolution, cv::Scalar(0, 0, 0))) {
        return;
    }
    for (int r = 0; r < map.height && r < static_cast<int>(map.cells.size()); ++r) {
        auto const& row = map.cells[r];
        for (int c = 0; c < map.width && c < static_cast<int>(row.size()); ++c) {
            mat_.at<cv::Vec3b>(r, c) = cv::Vec3b(row[c], row[c], row[c]);
        }
    }
}

void CvViewerCompact::addMat(GridMapFeasible const& map)
{
    if (!startCanvas(map.height, map.width, map.origin, map.resolution, cv::Scalar(0, 0, 0))) {
        return;
    }
    for (int r = 0; r < map.height; ++r) {
        for (int c = 0; c < map.width; ++c) {
            // The cells form one flat list, row after row; a list shorter than width times height
            // leaves the remaining pixels black.
            std::size_t const idx = static_cast<std::size_t>(c) + static_cast<std::size_t>(r) * map.width;
            if (idx < map.cells.size()) {
                // The value is used as the grey level unscaled, so a cell of 1 is almost black.
                uint8_t const v = map.cells[idx];
                mat_.at<cv::Vec3b>(r, c) = cv::Vec3b(v, v, v);
            }
        }
    }
}

void CvViewerCompact::addMat(GridMap const& map, double threshold)
{
    if (!startCanvas(map.height, map.width, map.origin, map.resolution, cv::Scalar(0, 0, 0))) {
        return;
    }
    for (int r = 0; r < map.height && r < static_cast<int>(map.cells.size()); ++r) {
        auto const& row = map.cells[r];
        for (int c = 0; c < map.width && c < static_cast<int>(row.size()); ++c) {
            double const a = row[c];
            // Splits the value into a whole part b and a fraction f; a negative value is kept
            // whole in f, so a positive threshold never accepts it. At threshold 0.5, 2.75 has f =
            // 0.75 and is drawn as grey 191, while 2.25 falls through to the colour for whole part
            // 2.
            double const b = std::floor(a);
            double const f = b < 0 ? a : a - b;
            cv::Vec3b& px = mat_.at<cv::Vec3b>(r, c);
            if (f >= threshold) {
                auto const g = static_cast<uint8_t>(static_cast<int>(f * 255) & 0xff);
                px = cv::Vec3b(g, g, g);
            } else if (a < 0) {
                px = cv::Vec3b(130, 110, 120);
            } else if (b > 0) {
                // The colours repeat every four whole parts, and multiples of four stay black:
                // 4.25 below the threshold is left as filled, 5.25 looks like 1.25. A value
                // between 0 and 1 below the threshold stays black too.
                switch (static_cast<long long>(b) % 4) {
                case 1: px = cv::Vec3b(100, 42, 30); break;
                case 2: px = cv::Vec3b(13, 54, 22); break;
                case 3: px = cv::Vec3b(35, 34, 2); break;
                default: break;
                }
            }
        }
    }
}

// Starts a blank white canvas, for drawing in plane units without a map underneath.
void CvViewerCompact::addMat(int rows, int cols, point<double> const& origin, double resolution)
{
    startCanvas(rows, cols, origin, resolution, cv::Scalar(255, 255, 255));
}

void CvViewerCompact::addMat(Range2D const& range, double resolution)
{
    // No extra pixel is added for the far edge: a span of 2 at resolution 0.5 gives 4 columns, 0
    // to 3, and a point exactly on xmax rounds to column 4, outside the canvas.
    double const rows = std::round((range.ymax - range.ymin) / resolution);
    double const cols = std::round((range.xmax - range.xmin) / resolution);
    // This must come before the conversion to int below, because a resolution of zero makes the
    // sizes infinite or NaN. The geometry is stored even for a refused range; sizes that round to
    // zero pass here and are stopped in startCanvas.
    if (!(resolution > 0) || !sizeAllowed(rows, cols)) {
        mat_.release();
        takeGeometry(point<double>(range.xmin, range.ymin), resolution);
        return;
    }
    addMat(static_cast<int>(rows), static_cast<int>(cols), point<double>(range.xmin, range.ymin), resolution);
}

// Also false for every position on an empty canvas, whose sides are 0. The drawing methods that
// test it therefore need no separate check for a missing canvas.
bool CvViewerCompact::inMat(int col, int row) const
{
    return col >= 0 && col < mat_.cols && row >= 0 && row < mat_.rows;
}

void CvViewerCompact::xy2idx(double x, double y, int& col, int& row) const
{
    // Rounds to the nearest pixel: with the origin at -5 and a resolution of 0.05, x = -4.9 lands
    // on column 2. Stay in doubles until the range test below.
    double const c = std::round((x - origin_.x) / resolution_);
    double const r = std::round((y - origin_.y) / resolution_);
    // Far points land outside any canvas; keep them there without overflowing an int.
    col = std::fabs(c) < 1.0e9 ? static_cast<int>(c) : -1;
    // A NaN fails this comparison as well and becomes -1, which inMat rejects.
    row = std::fabs(r) < 1.0e9 ? static_cast<int>(r) : -1;
}

// Radius 0 or less colours a single pixel, otherwise a circle outline is drawn. The test covers
// the centre only; parts of a circle beyond the edge are clipped by OpenCV.
void CvViewerCompact::addPoint(int col, int row, int radius, int r, int g, int b)
{
    if (!inMat(col, row)) {
        return;
    }
    if (radius < 1) {
        mat_.at<cv::Vec3b>(row, col) = cv::Vec3b(b, g, r);
    } else {
        cv::circle(mat_, cv::Point(col, row), radius, rgb(r, g, b), 1, cv::LINE_8);
    }
}

void CvViewerCompact::addFilledPoint(int col, int row, int radius, int r, int g, int b) {
    if (!inMat(col, row)) {
        return;
    }
    if (radius < 1) {
        mat_.at<cv::Vec3b>(row, col) = cv::Vec3b(b, g, r);
    } else {
        cv::circle(mat_, cv::Point(col, row), radius, rgb(r, g, b), cv::FILLED, cv::LINE_8, 0);
    }
}

void CvViewerCompact::addText(std::string const& text, int col, int row, int r, int g, int b, double scale) {
    if (!inMat(col, row)) {
        return;
    }
    // The given pixel is the lower left corner of the text, so the letters extend upwards and to
    // the right of it. They come out mirrored if the canvas is flipped afterwards.
    cv::putText(mat_, text, cv::Point(col, row), cv::FONT_HERSHEY_COMPLEX_SMALL, scale, rgb(r, g, b), 1, cv::LINE_8);
}

void CvViewerCompact::addPoint(point<double> const& p, int radius, int r, int g, int b)
{
    if (mat_.empty()) {
        return;
    }
    int col, row;
    xy2idx(p.x, p.y, col, row);
    addPoint(col, row, radius, r, g, b);
}

void CvViewerCompact::addPoints(PointList const& points, int radius, int r, int g, int b)
{
    if (mat_.empty()) {
        return;
    }
    for (auto const& p : points) {
        addPoint(p, radius, r, g, b);
    }
}

// Each row of the matrix is one pixel position: column 0 holds the canvas column and column 1 the
// canvas row. A matrix with fewer than two columns is ignored.
void CvViewerCompact::addPoints(PixelMatrix const& pixels, int radius, int r, int g, int b)
{
    if (mat_.empty() || pixels.cols() < 2) {
        return;
    }
    for (Eigen::Index i = 0; i < pixels.rows(); ++i) {
        addPoint(pixels(i, 0), pixels(i, 1), radius, r, g, b);
    }
}

void CvViewerCompact::addPoints(PixelMatrix const& pixels, int radius, int colorIndex)
{
    if (mat_.empty() || pixels.cols() < 2) {
        return;
    }
    cv::Scalar const color = indexColor(colorIndex);
    for (Eigen::Index i = 0; i < pixels.rows(); ++i) {
        // Drawn without the inMat test, so a circle whose centre is just outside still shows its
        // inner part. The radius must not be negative, as OpenCV raises an error for that; 0 is
        // accepted.
        cv::circle(mat_, cv::Point(pixels(i, 0), pixels(i, 1)), radius, color, 1, cv::LINE_8);
    }
}

// The start is marked by a small circle and the direction by a plain line, without an arrowhead.
// If either end is outside, neither is drawn.
void CvViewerCompact::addArrow(int col1, int row1, int col2, int row2)
{
    if (!inMat(col1, row1) || !inMat(col2, row2)) {
        return;
    }
    cv::circle(mat_, cv::Point(col1, row1), 2, cv::Scalar(255, 200, 0), 2);
    cv::line(mat_, cv::Point(col1, row1), cv::Point(col2, row2), cv::Scalar(0, 200, 255), 1);
}

void CvViewerCompact::addPose(orientedpoint<double, double> const& pose)
{
    int col, row;
    xy2idx(pose.x, pose.y, col, row);
    // The line is 30 pixels long whatever the resolution. Heading 0 points to higher columns and a
    // quarter turn to higher rows, which is upwards only after flipud. A pose whose tip leaves the
    // canvas is not drawn at all.
    addArrow(col, row, static_cast<int>(col + 30 * std::cos(pose.theta)),
             static_cast<int>(row + 30 * std::sin(pose.theta)));
}

void CvViewerCompact::addLine(int col1, int row1, int col2, int row2, int thickness, int r, int g, int b)
{
    // A line with one end outside is dropped, not cut at the edge. The plane overload relies on
    // this too, since xy2idx gives -1 for far points.
    if (!inMat(col1, row1) || !inMat(col2, row2)) {
        return;
    }
    cv::line(mat_, cv::Point(col1, row1), cv::Point(col2, row2), rgb(r, g, b), thickness, cv::LINE_8);
}

void CvViewerCompact::addLine(point<double> const& p1, point<double> const& p2, int thickness, int r, int g, int b)
{
    int c1, r1, c2, r2;
    xy2idx(p1.x, p1.y, c1, r1);
    xy2idx(p2.x, p2.y, c2, r2);
    addLine(c1, r1, c2, r2, thickness, r, g, b);
}

// The sides are tested separately, so a triangle with one corner outside still shows the side
// between the other two.
void CvViewerCompact::addTriangle(int col1, int row1, int col2, int row2, int col3, int row3, int thickness, int r,
                                  int g, int b)
{
    addLine(col1, row1, col2, row2, thickness, r, g, b);
    addLine(col1, row1, col3, row3, thickness, r, g, b);
    addLine(col2, row2, col3, row3, thickness, r, g, b);
}

void CvViewerCompact::addShape(orientedpoint<double, double> const& pose, RobotShapeRect const& shape)
{
    double const c = std::cos(pose.theta);
    double const s = std::sin(pose.theta);
    // Rotates a point of the robot's own frame by the heading, then moves it to the pose. The
    // shape's right and back are distances and are negated below: at pose (1, 2) with heading 0,
    // front 0.5 and left 0.3 put the front left corner at (1.5, 2.3).
    auto toMap = [&](double x, double y) { return point<double>(pose.x + x * c - y * s, pose.y + x * s + y * c); };
    point<double> const fl = toMap(shape.front, shape.left);
    point<double> const fr = toMap(shape.front, -shape.right);
    point<double> const bl = toMap(-shape.back, shape.left);
    point<double> const br = toMap(-shape.back, -shape.right);
    addLine(fl, bl, 1, 255, 0, 0);
    addLine(bl, br, 1, 255, 0, 0);
    addLine(br, fr, 1, 255, 0, 0);
    addLine(fr, fl, 1, 255, 0, 0);
    // Joins the pose to the middle of the front edge, which shows the way the rectangle faces.
    addLine(point<double>(pose.x, pose.y), point<double>((fl.x + fr.x) / 2, (fl.y + fr.y) / 2), 1, 255, 0, 0);
}

void CvViewerCompact::addShape(orientedpoint<double, double> const& pose, PointList const& polygon)
{
    if (polygon.size() < 2) {
        return;
    }
    double const c = std::cos(pose.theta);
    double const s = std::sin(pose.theta);
    PointList placed;
    placed.reserve(polygon.size());
    for (auto const& p : polygon) {
        placed.emplace_back(pose.x + p.x * c - p.y * s, pose.y + p.x * s + p.y * c);
    }
    for (std::size_t i = 0; i < placed.size(); ++i) {
        // The remainder leads the last corner back to the first and closes the outline: three
        // corners give the sides 0-1, 1-2 and 2-0. The polygon need not repeat its first point.
        addLine(placed[i], placed[(i + 1) % placed.size()], 1, 255, 0, 0);
    }
}

void CvViewerCompact::addText2(std::string const& text, int col, int row, int font, double scale, int colorIndex)
{
    if (!inMat(col, row)) {
        return;
    }
    cv::putText(mat_, text, cv::Point(col, row), font, scale, indexColor(colorIndex), 1, cv::LINE_8);
}

void CvViewerCompact::addText(std::string const& text, int col, int row, double scale, int colorIndex)
{
    addText2(text, col, row, cv::FONT_HERSHEY_COMPLEX_SMALL, scale, colorIndex);
}

void CvViewerCompact::fliplr()
{
    if (!mat_.empty()) {
        cv::flip(mat_, mat_, 1);
    }
}

// Turns the pixels but not the stored geometry, so xy2idx still counts rows from the lowest y.
// Plane points drawn after this would land in mirrored rows.
void CvViewerCompact::flipud()
{
    if (!mat_.empty()) {
        cv::flip(mat_, mat_, 0);
    }
}

void CvViewerCompact::append(CvViewerCompact const& other)
{
    cv::Mat const& src = other.mat_;
    if (src.empty() || mat_.empty() || src.type() != mat_.type() || src.cols > mat_.cols || src.rows > mat_.rows) {
        return;
    }
    // Copies over the lower right corner: a source 100 wide and 80 high on a canvas of 300 x 200
    // starts at column 200, row 120. The checks above keep this rectangle inside the canvas and
    // the channel types equal.
    src.copyTo(mat_(cv::Rect(mat_.cols - src.cols, mat_.rows - src.rows, src.cols, src.rows)));
}

// An empty canvas gives -1, the same value waitKey returns when the time runs out without a key.
int CvViewerCompact::show(int wait, std::string const& windowName)
{
    if (mat_.empty()) {
        return -1;
    }
#ifdef YQ_ALGO_IN_SDK
    // The SDK runs inside clients that have no window: it never links OpenCV's GUI (and Qt with it).
    (void)wait;
    (void)windowName;
    return -1;
#else
    cv::namedWindow(windowName, cv::WINDOW_NORMAL);
    cv::imshow(windowName, mat_);
    return cv::waitKey(wait);
#endif
}

bool CvViewerCompact::saveImage(std::string const& path, bool grey)
{
    if (mat_.empty()) {
        return false;
    }
    // OpenCV raises an exception for, say, an unknown file extension; it is reported as false,
    // like a failed write, so callers have one result to test.
    try {
        if (grey) {
            cv::Mat g;
            cv::cvtColor(mat_, g, cv::COLOR_BGR2GRAY);
            return cv::imwrite(path, g);
        }
        return cv::imwrite(path, mat_);
    } catch (cv::Exception const&) {
        return false;
    }
}

bool CvViewerCompact::writeToVideo(std::string const& path)
{
    if (mat_.empty()) {
        return false;
    }
    try {
        if (!video_) {
            video_ = makeVideoSink();
        }
        // The path matters only while the sink is not open; later frames go into the running video
        // even if another path is passed. After a failed open the sink is kept, and the next call
        // tries again.
        if (!video_ || !video_->isOpened()) {
            if (video_) {
                video_->open(path, {'M', 'J', 'P', 'G'}, 12, mat_.size());
            }
            if (!video_ || !video_->isOpened()) {
                std::cout << "Open video failed." << path << ",size:" << mat_.cols << "," << mat_.rows;
                std::cout.flush();
                return false;
            }
            // Remembers the size of the first frame, to which later frames of another size are
            // stretched without keeping their proportions.
            videoSize_ = mat_.size();
        }
        if (mat_.size() == videoSize_) {
            video_->write(mat_);
        } else {
            // A frame must have the size the video was opened with, or the file is corrupted.
            cv::Mat frame;
            cv::resize(mat_, frame, videoSize_);
            video_->write(frame);
        }
        return true;
    } catch (cv::Exception const&) {
        return false;
    }
}

bool SaveMapProb(GridMapProb const& map, std::string const& path)
{
    CvViewerCompact viewer;
    // At this threshold cells below 253 come out black, so the saved picture shows just the most
    // certain ones, with their own values.
    viewer.addMat(map, 0.99, 1);
    viewer.flipud();
    return viewer.saveImage(path, true);
}

bool SaveMapTrust(GridMapTrust const& map, std::string const& path)
{
    CvViewerCompact viewer;
    viewer.addMat(map);
    // Flipping last puts the highest y at the top of the file. The three channels are equal, so
    // the grey conversion in saveImage gives the cell values back.
    viewer.flipud();
    return viewer.saveImage(path, true);
}

// Returns false for a map without cells to draw, since addMat then leaves no canvas and saveImage
// refuses an empty one.
bool SaveMapFeasible(GridMapFeasible const& map, std::string const& path)
{
    CvViewerCompact viewer;
    viewer.addMat(map);
    viewer.flipud();
    return viewer.saveImage(path, true);
}

YQ_ALGO_END
