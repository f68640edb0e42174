// Grid-map images: writing and reading grid maps as grey images, the small-region filter and the map
// point outlier filter.
#include "basic/grid_map_image.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "basic/logger.h"

namespace yqind_libs {

namespace {

// cv::imwrite can fail in two ways: it returns false, or it throws, for instance when no encoder
// matches the extension. Both end in one warning here, so every mapSave overload returns normally
// and its caller is not told of the failure.
void writeGrey(const cv::Mat& img, const std::string& path) {
    try {
        if (!cv::imwrite(path, img)) coutWarn("mapSave", "could not write the map image '" + path + "'.");
    } catch (cv::Exception const& e) {
        coutWarn("mapSave", "could not write the map image '" + path + "': " + e.what());
    }
}

// Guards the index i * width + j of the flat maps. The sign tests must come before the casts,
// because a negative int turned into size_t becomes a huge number. The product is formed in
// size_t, so large maps don't overflow int. Surplus cells are accepted and ignored.
bool flatFits(int width, int height, size_t cells, const std::string& path) {
    if (width >= 0 && height >= 0 && static_cast<size_t>(width) * static_cast<size_t>(height) <= cells) return true;
    coutWarn("mapSave", "map of " + std::to_string(height) + " x " + std::to_string(width) + " cells holds only " +
                            std::to_string(cells) + "; '" + path + "' not written.");
    return false;
}

}  // namespace

cv::Mat bwareaopen(const cv::Mat& image, int max_area) {
    cv::Mat result = image;  // shares the caller's pixels on purpose
    std::vector<std::vector<cv::Point>> contours;
    // The search runs on a clone because some OpenCV releases write to the image they scan, and
    // these pixels belong to the caller. RETR_EXTERNAL lists outer outlines only, so a region with
    // a hole is measured as if it were solid, and filling it also erases whatever lies inside the
    // hole.
    cv::findContours(image.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (size_t i = 0; i < contours.size(); ++i) {
        // contourArea measures the polygon through the pixel centres, not the pixel count: a solid
        // 3 x 3 block has area 4, and a line one pixel wide has 0. With max_area 0, lone pixels
        // and thin lines therefore still go.
        if (cv::contourArea(contours[i], false) <= max_area) {
            cv::drawContours(result, contours, static_cast<int>(i), cv::Scalar(0), cv::FILLED, cv::LINE_8);
        }
    }
    return result;
}

std::vector<point<double>> mapPointsFilterOutlierReject(const std::vector<point<double>>& points, double cell_size,
                                                        double max_area) {
    std::vector<point<double>> kept;
    if (points.empty()) return kept;
    Range2D const box = computeBoundary(points);
    // The extra 1 makes room for the points on the upper edge: an extent of 2.0 with cells of 0.5
    // gives 5 rows, and the topmost point falls in row 4. cell_size must be positive. The image
    // grows with the extent of the points, not their number, so one distant point enlarges it.
    int const rows = static_cast<int>((box.ymax - box.ymin) / cell_size + 1);
    int const cols = static_cast<int>((box.xmax - box.xmin) / cell_size + 1);
    cv::Mat img = cv::Mat::zeros(rows, cols, CV_8UC1);
    auto cellOf = [&](point<double> const& p) {
        return cv::Point(static_cast<int>((p.x - box.xmin) / cell_size),
                         static_cast<int>((p.y - box.ymin) / cell_size));
    };
    for (auto const& p : points) img.at<uint8_t>(cellOf(p)) = 1;
    // Closing bridges gaps of one cell: with cells 3 and 5 of a row marked, dilation covers 2 to 6
    // and erosion leaves 3 to 5, one region instead of two. Marked cells stay marked, so only the
    // next step can remove a point.
    cv::morphologyEx(img, img, cv::MORPH_CLOSE, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());
    // The result is dropped because the regions are erased in img itself. The limit counts in
    // cells, and its fraction is cut off.
    bwareaopen(img, static_cast<int>(max_area));
    for (auto const& p : points) {
        // The same cellOf as in the marking pass, so points sharing a cell are kept or dropped
        // together, with their original coordinates.
        if (img.at<uint8_t>(cellOf(p)) != 0) kept.push_back(p);
    }
    return kept;
}

void mapSave(const GridMap& map, const std::string& path) {
    bool fits = map.width >= 0 && map.height >= 0 && map.cells.size() >= static_cast<size_t>(map.height);
    // Stops at the first short row. The row count tested above keeps cells[i] in range.
    for (int i = 0; fits && i < map.height; ++i) fits = map.cells[i].size() >= static_cast<size_t>(map.width);
    if (!fits) {
        coutWarn("mapSave", "map rows do not hold " + std::to_string(map.height) + " x " + std::to_string(map.width) +
                                " cells; '" + path + "' not written.");
        return;
    }
    cv::Mat img(map.height, map.width, CV_8UC1);
    for (int i = 0; i < map.height; ++i) {
        uint8_t* out = img.ptr<uint8_t>(i);
        std::vector<double> const& row = map.cells[i];
        for (int j = 0; j < map.width; ++j) {
            // For example 0 gives 1, 0.5 gives 51, 1 gives 101, and 3 gives 301, stored as 45.
            double const v = row[j];
            // Values far above 1 keep their low 8 bits, as the format always did.
            out[j] = v < 0.0 ? 255 : static_cast<uint8_t>(static_cast<long long>(v * 100.0 + 1.0) & 0xff);
        }
    }
    writeGrey(img, path);
}

void mapSave(const GridMapCompact& map, const std::string& path) {
    if (!flatFits(map.width, map.height, map.cells.size(), path)) return;
    cv::Mat img(map.height, map.width, CV_8UC1);
    for (int i = 0; i < map.height; ++i) {
        uint8_t* out = img.ptr<uint8_t>(i);
        for (int j = 0; j < map.width; ++j) {
            // The three top codes are picked out first; the rest scale so that 126 gives 51, the
            // same grey as 0.5 in a GridMap.
            uint8_t const c = map.cells[static_cast<size_t>(i) * map.width + j];
            out[j] = c == 255 ? 255 : c == 254 ? 201 : c == 253 ? 151 : static_cast<uint8_t>(c / 252.0 * 100.0 + 1.0);
        }
    }
    writeGrey(img, path);
}

void mapSave(const GridMapFeasible& map, const std::string& path) {
    if (!flatFits(map.width, map.height, map.cells.size(), path)) return;
    cv::Mat img(map.height, map.width, CV_8UC1);
    for (int i = 0; i < map.height; ++i) {
        std::copy_n(map.cells.begin() + static_cast<std::ptrdiff_t>(i) * map.width, map.width, img.ptr<uint8_t>(i));
    }
    writeGrey(img, path);
}

std::vector<std::vector<double>> mapRead(const std::string& path) {
    std::vector<std::vector<double>> out;
    cv::Mat colour;
    try {
        colour = cv::imread(path, cv::IMREAD_COLOR);
    } catch (cv::Exception const&) {
        // An empty image sends a decoder exception down the same path as a missing file, for which
        // imread returns an empty image.
        colour.release();
    }
    if (colour.empty()) {
        coutWarn("mapRead", "could not read the map image '" + path + "'.");
        return out;
    }
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    out.resize(static_cast<size_t>(grey.rows));
    for (int i = 0; i < grey.rows; ++i) {
        uint8_t const* in = grey.ptr<uint8_t>(i);
        out[i].assign(in, in + grey.cols);
    }
    return out;
}

GridMap img2gridmap(const std::string& path) {
    GridMap map;
    // Set before the file is read, so the map returned on failure has it too.
    map.resolution = 0.05;
#ifdef YQIND_CANVAS_DRIVER_BUILD
    int const mode = cv::IMREAD_UNCHANGED;
#else
    int const mode = cv::IMREAD_GRAYSCALE;
#endif
    cv::Mat img;
    try {
        img = cv::imread(path, mode);
    } catch (cv::Exception const&) {
        img.release();
    }
    if (img.empty()) {
        coutWarn("img2gridmap", "could not read the map image '" + path + "'.");
        return map;
    }
    map.width = img.cols;
    map.height = img.rows;
    map.cells.resize(static_cast<size_t>(img.rows));
    for (int i = 0; i < img.rows; ++i) {
        // Byte j of the row: for a grey image its pixel j; in the driver build's unchanged colour
        // image, channel j % 3 of pixel j / 3.
        uint8_t const* in = img.ptr<uint8_t>(i);
        std::vector<double>& row = map.cells[i];
        row.resize(static_cast<size_t>(img.cols));
        // The subtraction is done in int, so a pixel of 0 gives -0.01 instead of wrapping round.
        // 51 gives 0.5, and 255 gives 2.54, not a negative cell.
        for (int j = 0; j < img.cols; ++j) row[j] = (in[j] - 1) * 0.01;
    }
    return map;
}

}  // namespace yqind_libs
