/*
 * Draws a world's surfaces into a cell grid and turns that grid into map points or image files.
 * Cells are addressed by rounding, so a cell's index times the resolution plus the origin is its
 * centre, and rendering and point extraction both rely on this. Both writers go through one image
 * conversion, which flips the rows and inverts the values, so the PGM and the PNG show the same
 * picture.
 */
#include "kit/sim_map.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace testkit {

int OccupancyGrid::occupiedCount() const {
    int n = 0;
    for (auto const& r : cells)
        n += static_cast<int>(std::count_if(r.begin(), r.end(), [](uint8_t v) { return v != 0; }));
    return n;
}

OccupancyGrid renderOccupancy(World const& world, double resolution, double margin) {
    double xmin, ymin, xmax, ymax;
    world.bounds(xmin, ymin, xmax, ymax);
    OccupancyGrid g;
    g.resolution = resolution;
    g.origin_x = xmin - margin;
    g.origin_y = ymin - margin;
    // The extra cell holds the far edge, because cells are centred on multiples of the resolution:
    // 34 m plus two 1 m margins at 0.05 m gives 720 steps and 721 columns. An empty world has zero
    // bounds and yields only the margin, all free.
    g.width = static_cast<int>(std::ceil((xmax - xmin + 2 * margin) / resolution)) + 1;
    g.height = static_cast<int>(std::ceil((ymax - ymin + 2 * margin) / resolution)) + 1;
    g.cells.assign(g.height, std::vector<uint8_t>(g.width, 0));
    for (auto const& s : world.surfaces()) {
        double const len = std::hypot(s.b.x - s.a.x, s.b.y - s.a.y);
        // Samples lie at most a quarter cell apart so that a slanted wall leaves no holes; 1 m at
        // 0.05 m takes 80 steps. At least one step keeps the division below valid for a
        // zero-length surface.
        int const n = std::max(1, static_cast<int>(std::ceil(len / (resolution * 0.25))));
        for (int i = 0; i <= n; ++i) {
            double const f = static_cast<double>(i) / n;
            int const r = g.row(s.a.y + (s.b.y - s.a.y) * f), c = g.col(s.a.x + (s.b.x - s.a.x) * f);
            if (g.inside(r, c)) g.cells[r][c] = 255;
        }
    }
    return g;
}

std::vector<Vec2> mapPoints(OccupancyGrid const& grid) {
    std::vector<Vec2> out;
    for (int r = 0; r < grid.height; ++r) {
        for (int c = 0; c < grid.width; ++c) {
            if (grid.cells[r][c] != 0) {
                out.push_back(Vec2{grid.origin_x + c * grid.resolution, grid.origin_y + r * grid.resolution});
            }
        }
    }
    return out;
}

static cv::Mat toImage(OccupancyGrid const& grid) {
    // An empty grid still gives a one-pixel white image.
    cv::Mat img(std::max(grid.height, 1), std::max(grid.width, 1), CV_8UC1, cv::Scalar(255));
    for (int r = 0; r < grid.height; ++r) {
        for (int c = 0; c < grid.width; ++c) {
            // Grid row 0 is the lowest y, but image row 0 is the top.
            img.at<uint8_t>(grid.height - 1 - r, c) = grid.cells[r][c] != 0 ? 0 : 255;
        }
    }
    return img;
}

bool writeGridPair(OccupancyGrid const& grid, std::string const& folder, std::string const& name) {
    std::error_code ec;
    // The error code only keeps this from throwing; a folder that could not be made shows up when
    // the file fails to open.
    std::filesystem::create_directories(folder, ec);
    std::string const pgm = folder + "/" + name + ".pgm";
    {
        std::ofstream out(pgm, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        cv::Mat const img = toImage(grid);
        out << "P5\n" << img.cols << " " << img.rows << "\n255\n";
        for (int r = 0; r < img.rows; ++r)
            out.write(reinterpret_cast<char const*>(img.ptr<uint8_t>(r)), img.cols);
        if (!out) return false;
    }
    // The image is already on disk here, so a failure from now on leaves a PGM without its YAML.
    std::ofstream yaml(folder + "/" + name + ".yaml", std::ios::trunc);
    if (!yaml) return false;
    yaml << "%YAML:1.0 \n"
         << "image: " << name << ".pgm\n"
         << "resolution: " << grid.resolution << "\n"
         << "origin: [" << grid.origin_x << ", " << grid.origin_y << ", 0]\n"
         << "negate: 0\n"
         << "occupied_thresh : 0.65\n"
         << "free_thresh : 0.196\n"
         << "main_normal: 0\n"
         << "height: " << grid.height << "\n"
         << "width: " << grid.width << "\n";
    return static_cast<bool>(yaml);
}

bool writePng(OccupancyGrid const& grid, std::string const& path) {
    try {
        // OpenCV picks the format from the path's extension and throws when it has no writer for
        // it.
        return cv::imwrite(path, toImage(grid));
    } catch (cv::Exception const&) {
        return false;
    }
}

}  // namespace testkit
