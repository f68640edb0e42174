#pragma once
// Grid maps as 8-bit grey images, and the small-region filter on such images.
//
// A grid-map image has the map's height in rows and width in columns, pixel (i, j) from cell (i, j),
// not flipped (row 0 is the map's lowest y); the file type follows the path's extension. Pixels:
// GridMap: 255 for a negative cell, otherwise the low 8 bits of trunc(v * 100 + 1) (0..1 -> 1..101);
// GridMapCompact: 255, 254, 253 -> 255, 201, 151, a byte c of 0..252 -> trunc(c / 252 * 100 + 1);
// GridMapFeasible: the byte itself. img2gridmap() reads a pixel p back as (p - 1) * 0.01.
//
// Unreadable and unwritable files are reported with one console line naming the path; nothing throws
// for them. The functions keep no state.

#include <string>
#include <vector>

#include "basic/cv_forward.h"
#include "loc/grid_map.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

// Fills with 0 every outer region of a single-channel 8-bit image whose contour area is at most
// max_area (a lone pixel has area 0) and returns a header sharing the pixels of `image`: the caller's
// image is changed too. Other image types raise OpenCV's exception.
cv::Mat bwareaopen(const cv::Mat& image, int max_area);

// The points that survive the outlier filter, in input order: the points are rasterised at
// `cell_size`, closed with a 3 x 3 element, and regions of at most max_area square cells are dropped.
std::vector<point<double>> mapPointsFilterOutlierReject(const std::vector<point<double>>& points, double cell_size,
                                                        double max_area);

// Write the grid-map image; a failed write prints the path.
void mapSave(const GridMap& map, const std::string& path);
void mapSave(const GridMapCompact& map, const std::string& path);
void mapSave(const GridMapFeasible& map, const std::string& path);

// The image's grey values (colour converted to grey), one inner vector per row; an empty list and one
// line when the file cannot be read.
std::vector<std::vector<double>> mapRead(const std::string& path);

// The image as a GridMap: cell (p - 1) * 0.01, width = columns, height = rows, origin (0, 0),
// resolution 0.05. An unreadable file gives an empty map (width and height 0, resolution 0.05) and one
// line. The driver build reads the file unchanged, so a colour file is read byte by byte as if grey.
GridMap img2gridmap(const std::string& path);

// One {x, y} per point, in order.
template <typename T>
std::vector<std::vector<T>> pointlist2vec(const std::vector<point<T>>& points) {
    std::vector<std::vector<T>> out;
    out.reserve(points.size());
    for (auto const& p : points) out.push_back({p.x, p.y});
    return out;
}

}  // namespace yqind_libs
