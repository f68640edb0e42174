/*
 * Turns grid maps into 8-bit images and back, drops small blobs from maps and point lists, and
 * checks sizes before large allocations. Image files come in through imreadSafe, which checks the
 * header with readImageHeader before decoding; mapRead and img2gridmap build their grids from its
 * result. The blob work has three steps in a fixed order: rasterise cells or points into an image,
 * join near neighbours with closeImage, then let bwareaopen erase small outlines. The cell limit
 * and the memory budget are process-wide values, so a change affects later checks for every
 * caller.
 */
#include "algo/foundation/cv_utils.h"

#include <opencv2/core/persistence.hpp>
#ifndef YQ_ALGO_IN_SDK
#include <opencv2/highgui.hpp>
#endif
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

YQ_ALGO_BEGIN

namespace {

// A grid this large (about 400 MB of 8-bit cells) only comes from a stray far point or a bad
// resolution; refusing it keeps one bad map point from exhausting memory.
constexpr double kMaxImageCells = 4.0e8;

// Dilates, then erodes, in place; the empty kernel stands for a 3 x 3 square. Gaps of one pixel
// close: marks at columns 3 and 5 of a row grow to 2..6 and shrink back to 3..5, so they become
// one blob. With the default border value, pixels outside the image have no influence on the
// result.
void closeImage(cv::Mat& image)
{
    cv::morphologyEx(image, image, cv::MORPH_CLOSE, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());
}

// Shared by the layers that store bytes row by row. The size comes from width and height, not from
// the cells, so missing rows and short rows are written as 0 instead of being read past their end.
template <typename Layer>
void saveByteLayer(Layer const& map, std::string const& path)
{
    cv::Mat image(map.height, map.width, CV_8UC1, cv::Scalar(0));
    for (int r = 0; r < map.height && r < static_cast<int>(map.cells.size()); ++r) {
        auto const& row = map.cells[r];
        for (int c = 0; c < map.width && c < static_cast<int>(row.size()); ++c) {
            image.at<uint8_t>(r, c) = row[c];
        }
    }
    cv::imwrite(path, image);
}

}  // namespace

namespace {

// Pixel limit used by imreadSafe. The comparison there is strict, so an image of exactly this many
// pixels, such as 10000 x 10000, is still decoded.
std::uint64_t g_maxGridCells = 100000000;

// Lower-cases the characters of s but not those of suffix, so suffix must be given in lower case:
// "MAP.PGM" matches ".pgm".
bool endsWithNoCase(std::string const& s, std::string const& suffix)
{
    if (s.size() < suffix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) {
            return false;
        }
    }
    return true;
}

// Each byte is widened to unsigned before the shift; a first byte of 128 or more would otherwise
// be shifted into the sign bit of an int. The bytes 0, 0, 2, 128 give 2 * 256 + 128 = 640.
std::uint32_t bigEndian32(unsigned char const* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

// Width and height of a PNM header ("P1".."P6", then numbers separated by blanks and '#' comments).
bool pnmSize(std::string const& head, long long& width, long long& height)
{
    // Starts behind the two magic characters, which the caller has already checked. "P5", a
    // comment line, then "640 480" gives width 640 and height 480.
    std::size_t i = 2;
    long long numbers[2] = {0, 0};
    for (long long& n : numbers) {
        for (;;) {
            while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i]))) {
                ++i;
            }
            if (i < head.size() && head[i] == '#') {
                while (i < head.size() && head[i] != '\n' && head[i] != '\r') {
                    ++i;
                }
                // A comment can be followed by more blanks or another comment, so skipping starts
                // again until a different character or the end of the text is reached.
                continue;
            }
            break;
        }
        // At most 11 digits are accepted, which a long long holds easily. Reaching 12 digits is
        // refused, as is finding none, which also covers a header that ends before its second
        // number.
        std::size_t digits = 0;
        while (i < head.size() && std::isdigit(static_cast<unsigned char>(head[i])) && digits < 12) {
            n = n * 10 + (head[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits >= 12) {
            return false;
        }
    }
    width = numbers[0];
    height = numbers[1];
    return true;
}

}  // namespace

std::uint64_t maxGridCells() { return g_maxGridCells; }

void setMaxGridCells(std::uint64_t cells) { g_maxGridCells = cells; }

std::uint64_t maxMapPoints() { return 5000000; }

namespace {
// Atomic, so one thread can change the budget while another checks a map against it, without a
// lock.
std::atomic<std::uint64_t> g_mapMemoryBudget{kDefaultMapMemoryBudget};
}  // namespace

std::uint64_t mapMemoryBudget() { return g_mapMemoryBudget.load(); }

void setMapMemoryBudget(std::uint64_t bytes) { g_mapMemoryBudget = bytes; }

bool mapMemoryFits(std::uint64_t cells, std::uint64_t points, std::string const& map) {
    // In doubles: a forged header's cell count times the per-cell cost must not wrap around.
    double const estimate = static_cast<double>(cells) * static_cast<double>(kMapBytesPerCell) +
                            static_cast<double>(points) * static_cast<double>(kMapBytesPerPoint);
    // Read once, so that the comparison and the message below use the same value even if the
    // budget changes in between. An estimate equal to the budget still fits.
    std::uint64_t const budget = mapMemoryBudget();
    if (estimate <= static_cast<double>(budget)) {
        return true;
    }
    std::cout << "Map " << map << " refused: " << cells << " cells and " << points << " points take about "
              << static_cast<std::uint64_t>(estimate / (1 << 20)) << " MiB, more than the map memory budget of "
              << (budget >> 20) << " MiB ([Robot] map_memory_mb)" << std::endl;
    return false;
}

bool mapPointsFit(std::uint64_t count, std::string const& map) {
    if (count <= maxMapPoints()) {
        return true;
    }
    std::cout << "Map " << map << " refused: it holds " << count << " points, more than the limit of " << maxMapPoints()
              << std::endl;
    return false;
}

bool readImageHeader(std::string const& path, ImageHeader& header, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        error = "cannot open " + path;
        return false;
    }
    // The buffer is cut to the bytes really read, so a file shorter than 4096 bytes is no error
    // here; the length tests below then guard every fixed offset.
    std::string head(4096, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    auto const* bytes = reinterpret_cast<unsigned char const*>(head.data());
    // Clears what an earlier call left in the caller's header. When the file cannot be opened, the
    // function has returned before this and the header keeps its old contents.
    header = ImageHeader();
    // A PNG starts with an 8-byte signature and a 4-byte chunk length, so the name IHDR sits at
    // offset 12, the width at 16 and the height at 20. Hence at least 24 bytes are needed.
    if (head.size() >= 24 && head.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && head.compare(12, 4, "IHDR") == 0) {
        header.format = "png";
        header.width = bigEndian32(bytes + 16);
        header.height = bigEndian32(bytes + 20);
    } else if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') {
        header.format = "pnm";
        if (!pnmSize(head, header.width, header.height)) {
            error = "unreadable PNM header in " + path;
            return false;
        }
    } else if (head.size() >= 26 && head[0] == 'B' && head[1] == 'M') {
        // The two signed sizes lie at offsets 18 and 22, hence the minimum of 26 bytes. They are
        // copied with memcpy because the offsets are not aligned for a 32-bit read, and they are
        // taken in the machine's own byte order, which must be little-endian like the file's.
        header.format = "bmp";
        std::int32_t w = 0, h = 0;
        std::memcpy(&w, bytes + 18, 4);
        std::memcpy(&h, bytes + 22, 4);
        header.width = w;
        // A negative height marks rows stored from top to bottom; the size is its magnitude.
        // Widening before the negation matters for the lowest 32-bit value, whose magnitude does
        // not fit in 32 bits.
        header.height = h < 0 ? -static_cast<long long>(h) : h;
    } else {
        error = "not a PNG, PNM or BMP image: " + path;
        return false;
    }
    if (header.width <= 0 || header.height <= 0) {
        error = "image without pixels: " + path;
        return false;
    }
    return true;
}

cv::Mat imreadSafe(std::string const& path, int flags)
{
    // The header is read first: a small file can announce billions of pixels, and the decoder would
    // allocate them all. The content must also be what the name says, so that a file cannot pass for
    // another format on its way in.
    ImageHeader header;
    std::string error;
    if (!readImageHeader(path, header, error)) {
        // A missing file is the caller's to report, as before; only a file that is there is refused here.
        std::ifstream probe(path, std::ios::binary);
        if (probe.is_open()) {
            std::cout << "Cannot decode image " << path << ": " << error << std::endl;
        }
        return cv::Mat();
    }
    // The name check applies to these extensions alone; a file with another ending is decoded by
    // its content.
    bool const pnmName = endsWithNoCase(path, ".pgm") || endsWithNoCase(path, ".ppm") ||
                         endsWithNoCase(path, ".pbm") || endsWithNoCase(path, ".pnm");
    bool const pngName = endsWithNoCase(path, ".png");
    bool const bmpName = endsWithNoCase(path, ".bmp");
    if ((pnmName && header.format != "pnm") || (pngName && header.format != "png") ||
        (bmpName && header.format != "bmp")) {
        std::cout << "Cannot decode image " << path << ": its content is " << header.format
                  << ", not what its name says" << std::endl;
        return cv::Mat();
    }
    // Multiplied as doubles because a PNM header can give 11 digits for each side, and that
    // product would overflow 64 bits.
    double const cells = static_cast<double>(header.width) * static_cast<double>(header.height);
    if (cells > static_cast<double>(maxGridCells())) {
        std::cout << "Cannot decode image " << path << ": " << header.width << " x " << header.height
                  << " pixels, more than the limit of " << maxGridCells() << std::endl;
        return cv::Mat();
    }
    // Catching std::exception covers cv::Exception as well as a failed allocation. A decoder that
    // fails without raising returns an empty image, so both cases look the same to the caller.
    try {
        return cv::imread(path, flags);
    } catch (std::exception const& e) {
        std::cout << "Cannot decode image " << path << ": " << e.what() << std::endl;
        return cv::Mat();
    }
}

bool openYamlStorage(std::string const& path, cv::FileStorage& fs)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    // A file shorter than five characters, even an empty one, compares as different and gets the
    // directive too.
    if (content.compare(0, 5, "%YAML") != 0) {
        content = "%YAML:1.0\n" + content;
    }
    // With the MEMORY flag, open takes its first argument as the text itself, not as a file name.
    return fs.open(content, cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML) &&
           fs.isOpened();
}

void convert2FeasibleMap(cv::Mat const& image, GridMapFeasible& feasible)
{
    if (image.empty() || image.type() != CV_8UC1) {
        return;
    }
    for (int r = 0; r < image.rows && r < feasible.height; ++r) {
        for (int c = 0; c < image.cols && c < feasible.width; ++c) {
            // Cells are stored row after row; the row is widened before the multiplication so that
            // large maps do not overflow an int.
            std::size_t const idx = static_cast<std::size_t>(c) + static_cast<std::size_t>(r) * feasible.width;
            if (idx < feasible.cells.size()) {
                // Integer division keeps the result to two values: (255 - 0) / 255 is 1, while a
                // pixel of 1 already gives 254 / 255, which is 0.
                feasible.cells[idx] = static_cast<uint8_t>((255 - image.at<uint8_t>(r, c)) / 255);
            }
        }
    }
}

cv::Mat bwareaopen(cv::Mat const& image, int area, bool debug)
{
    cv::Mat result = image;  // shares the pixels on purpose: callers replace the argument by it
    if (image.empty()) {
        return result;
    }
    // The outlines are searched in a copy because some OpenCV releases write into the image given
    // to findContours.
    cv::Mat work = image.clone();
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(work, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    cv::Mat view;
    if (debug) {
        view = cv::Mat::zeros(image.size(), CV_8UC1);
    }
    int isolated = 0;
    for (int i = 0; i < static_cast<int>(contours.size()); ++i) {
        // The polygon runs through pixel centres, so its area is smaller than the pixel count.
        // With a limit of 10, a block of 4 x 4 pixels measures 3 * 3 = 9 and is erased, while 5 x
        // 4 measures 4 * 3 = 12 and stays. A single pixel or a thin straight line measures 0.
        double const a = cv::contourArea(contours[i]);
        if (a <= area) {
            cv::drawContours(result, contours, i, cv::Scalar(0), cv::FILLED, cv::LINE_8);
            ++isolated;
            if (debug) {
                cv::drawContours(view, contours, i, cv::Scalar(100), 1, cv::LINE_8);
            }
        } else {
            cv::drawContours(result, contours, i, cv::Scalar(255), cv::FILLED, cv::LINE_8);
            if (debug) {
                cv::drawContours(view, contours, i, cv::Scalar(255), cv::FILLED, cv::LINE_8);
            }
        }
    }
    if (debug) {
        std::cout << "contours size: " << contours.size() << ", isolated size: " << isolated << std::endl;
#ifndef YQ_ALGO_IN_SDK  // no window inside the SDK's clients
        cv::imshow("bwareaopen", view);
        cv::waitKey(0);
        cv::destroyAllWindows();
#endif
    }
    return result;
}

GridMapFeasible convert2FeasibleMap(GridMapProb const& prob, bool debug)
{
    GridMapFeasible feasible;
    feasible.origin = prob.origin;
    feasible.width = prob.width;
    feasible.height = prob.height;
    feasible.resolution = prob.resolution;
    if (prob.width <= 0 || prob.height <= 0) {
        return feasible;
    }
    // The image overload writes into existing cells and never resizes, so the layer must have its
    // full size before that call.
    feasible.cells.assign(static_cast<std::size_t>(prob.width) * prob.height, 0);

    cv::Mat image(prob.height, prob.width, CV_8UC1, cv::Scalar(0));
    for (int r = 0; r < prob.height && r < static_cast<int>(prob.cells.size()); ++r) {
        auto const& row = prob.cells[r];
        for (int c = 0; c < prob.width && c < static_cast<int>(row.size()); ++c) {
            // Bytes below 150 stay 0 in the image and so count as free, unless the closing or the
            // fill of a surrounding outline covers them. Cells missing from the source are treated
            // in the same way.
            if (row[c] >= 150) {
                image.at<uint8_t>(r, c) = row[c];
            }
        }
    }
    // Closing has to come before the blob filter: a wall broken by one-cell gaps would otherwise
    // be measured in pieces, and each piece could fall under the area limit.
    closeImage(image);
    image = bwareaopen(image, 10, debug);
    convert2FeasibleMap(image, feasible);
    return feasible;
}

PointList mapPointsFilterOutlierReject(PointList const& points, double resolution, double area)
{
    if (points.empty()) {
        return {};
    }
    // Written as a negated comparison so that a NaN resolution is caught along with zero and
    // negative ones.
    if (!(resolution > 0.0)) {
        std::cout << "mapPointsFilterOutlierReject: resolution must be positive, got " << resolution << std::endl;
        return points;
    }
    auto const [xmin, xmax, ymin, ymax] = boundingRange(points);
    // The extra cell holds the points on the far edge: a span of 2 at resolution 0.5 needs the
    // indices 0 to 4, so 5 rows.
    double const rowsD = (ymax - ymin) / resolution + 1;
    double const colsD = (xmax - xmin) / resolution + 1;
    // Tested in doubles before the conversion to int, and negated so that a NaN size is refused as
    // well.
    if (!(rowsD * colsD <= kMaxImageCells)) {
        std::cout << "mapPointsFilterOutlierReject: points span " << (xmax - xmin) << " x " << (ymax - ymin)
                  << " m, too large a grid at resolution " << resolution << "; points kept unfiltered" << std::endl;
        return points;
    }
    int const rows = static_cast<int>(rowsD);
    int const cols = static_cast<int>(colsD);
    cv::Mat image(rows, cols, CV_8UC1, cv::Scalar(0));
    auto cellOf = [&](point<double> const& p, int& r, int& c) {
        r = static_cast<int>((p.y - ymin) / resolution);
        c = static_cast<int>((p.x - xmin) / resolution);
        return r >= 0 && r < rows && c >= 0 && c < cols;
    };
    for (auto const& p : points) {
        int r, c;
        if (cellOf(p, r, c)) {
            // Any non-zero value counts as foreground for the contour search; surviving blobs are
            // then filled with 255.
            image.at<uint8_t>(r, c) = 1;
        }
    }
    closeImage(image);
    // The area is measured in grid cells, not square metres, and loses its fraction: 10.9 acts as
    // 10.
    image = bwareaopen(image, static_cast<int>(area), false);
    PointList kept;
    kept.reserve(points.size());
    for (auto const& p : points) {
        int r, c;
        // Points are looked up with the same cell formula that marked them, so a point shares the
        // fate of its blob. Survivors keep their order, their exact coordinates and their
        // duplicates.
        if (cellOf(p, r, c) && image.at<uint8_t>(r, c) != 0) {
            kept.push_back(p);
        }
    }
    return kept;
}

void mapSave(GridMap const& map, std::string const& path)
{
    cv::Mat image(map.height, map.width, CV_8UC1, cv::Scalar(0));
    for (int r = 0; r < map.height && r < static_cast<int>(map.cells.size()); ++r) {
        auto const& row = map.cells[r];
        for (int c = 0; c < map.width && c < static_cast<int>(row.size()); ++c) {
            double const v = row[c];
            // The offset of 1 keeps a value of 0 apart from a missing cell, which stays 0 in the
            // image: 0 is stored as 1 and 0.5 as 51. Negative values become 255. Only the low
            // eight bits are kept, so 3.0 gives 301 and is stored as 45.
            image.at<uint8_t>(r, c) =
                v < 0 ? uint8_t(255) : static_cast<uint8_t>(static_cast<long long>(v * 100 + 1) & 0xff);
        }
    }
    cv::imwrite(path, image);
}

void mapSave(GridMapProb const& map, std::string const& path) { saveByteLayer(map, path); }
void mapSave(GridMapTrust const& map, std::string const& path) { saveByteLayer(map, path); }

// Cells lie in one flat list here, so the byte template does not fit. Values are written unscaled:
// a free cell is a pixel of 1, not 255.
void mapSave(GridMapFeasible const& map, std::string const& path)
{
    cv::Mat image(map.height, map.width, CV_8UC1, cv::Scalar(0));
    for (int r = 0; r < map.height; ++r) {
        for (int c = 0; c < map.width; ++c) {
            std::size_t const idx = static_cast<std::size_t>(c) + static_cast<std::size_t>(r) * map.width;
            if (idx < map.cells.size()) {
                image.at<uint8_t>(r, c) = map.cells[idx];
            }
        }
    }
    cv::imwrite(path, image);
}

std::vector<std::vector<double>> mapRead(std::string const& path)
{
    std::vector<std::vector<double>> rows;
    // Asking for colour gives three 8-bit channels whatever the file holds, which the grey
    // conversion and the byte access below rely on. The returned rows hold plain grey levels from
    // 0 to 255, top image row first.
    cv::Mat colour = imreadSafe(path, cv::IMREAD_COLOR);
    if (colour.empty()) {
        std::cout << "mapRead: cannot read image " << path << std::endl;
        return rows;
    }
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    rows.resize(grey.rows);
    for (int r = 0; r < grey.rows; ++r) {
        rows[r].resize(grey.cols);
        for (int c = 0; c < grey.cols; ++c) {
            rows[r][c] = grey.at<uint8_t>(r, c);
        }
    }
    return rows;
}

GridMap img2gridmap(std::string const& path)
{
    GridMap map;
    // Set before the image is read, so a failed read returns a map with this resolution but no
    // cells.
    map.resolution = 0.05;
    cv::Mat grey = imreadSafe(path, cv::IMREAD_GRAYSCALE);
    if (grey.empty()) {
        return map;
    }
    map.width = grey.cols;
    map.height = grey.rows;
    map.cells.assign(grey.rows, std::vector<double>(grey.cols, 0.0));
    for (int r = 0; r < grey.rows; ++r) {
        for (int c = 0; c < grey.cols; ++c) {
            // Reverses the scaling of mapSave for GridMap: 51 gives (51 - 1) * 0.01 = 0.5. The
            // pixel is an int before the subtraction, so 0 becomes -0.01 instead of wrapping
            // around, and 255 becomes 2.54.
            map.cells[r][c] = (static_cast<int>(grey.at<uint8_t>(r, c)) - 1) * 0.01;
        }
    }
    return map;
}

YQ_ALGO_END
