// Navigation utilities, feasibility grids along routes: route bands, clearing around laser points,
// merging grids, border cells as obstacles and the robot's outline.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "algo/foundation/utils_model_points.h"
#include "algo/navigation/StructConvert.h"
#include "algo/navigation/nav_utils.h"

namespace algo {

namespace {

// The float widened to double lies slightly above 0.05, which matters where a quotient is
// truncated: an extent of 10 gives 199 cells with this value, but 200 with the double 0.05.
constexpr double kFeasibleCell = static_cast<double>(0.05f);

int feasiblePixel(double v) {
    double const p = std::round(v);
    // NaN differs from itself and becomes 0. Infinities and huge values are limited below, because
    // converting a double outside the range of int is undefined.
    if (!(p == p)) return 0;
    return static_cast<int>(std::min(std::max(p, -1.0e9), 1.0e9));
}

int feasibleThickness(double pixels) {
    double const t = std::trunc(pixels);
    if (!(t >= 1.0)) return 1;  // the drawing library refuses less than one pixel
    // The library also refuses a thickness above 32767. NaN has already become 1 through the
    // negated test.
    return t > 32767.0 ? 32767 : static_cast<int>(t);
}

// Block window bound along one axis.
long feasibleFirst(double lo, float rangeLo) {
    // Index of the first block the window touches: with rangeLo 0 and side 10, lo = 25 gives block
    // 2. A window starting before the range begins at block 0.
    return lo > rangeLo ? static_cast<long>(std::floor((lo - rangeLo) / kCloudBlockSide)) : 0;
}
long feasibleEnd(double hi, float rangeLo, float rangeHi) {
    // The end is exclusive: hi = 25 gives 3, so block 2 is the last one visited. Past the range it
    // is the number of blocks, and at or before the start of the range it is 0, which makes the
    // loop empty.
    if (hi > rangeHi) return static_cast<long>(std::ceil((rangeHi - rangeLo) / kCloudBlockSide));
    if (hi > rangeLo) return static_cast<long>(std::ceil((hi - rangeLo) / kCloudBlockSide));
    return 0;
}

bool feasibleBorder(GridMapFeasible const& g, int col, int row) {
    // The caller must pass a column and row inside a grid that feasibleValid accepts; nothing is
    // checked here. A border cell is a zero cell with at least one non-zero cell among its eight
    // neighbours.
    if (g.cells[static_cast<std::size_t>(col) + static_cast<std::size_t>(row) * g.width] != 0) return false;
    for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
            if (dr == 0 && dc == 0) continue;
            int const r = row + dr, c = col + dc;
            // Positions off the grid are ignored, so lying at the grid's edge does not by itself
            // make a cell a border.
            if (r < 0 || c < 0 || r >= g.height || c >= g.width) continue;
            if (g.cells[static_cast<std::size_t>(c) + static_cast<std::size_t>(r) * g.width] != 0) return true;
        }
    }
    return false;
}

bool feasibleValid(GridMapFeasible const& g) {
    // The product is formed in size_t because two large int sizes could overflow. Grids that pass
    // can be indexed as column + row * width without further checks on the vector.
    return g.width > 0 && g.height > 0 &&
           g.cells.size() >= static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height);
}

template <typename Pick>
void feasibleMerge(GridMapFeasible const& s, GridMapFeasible& d, Pick pick) {
    if (!feasibleValid(s) || !feasibleValid(d) || !(s.resolution > 0.0) || !(d.resolution > 0.0)) return;
    // The larger origin on each axis is the lower corner of the overlap. With origins 0 and 1 and
    // a resolution of 0.05 the source starts at column 20 and the destination at column 0.
    double const sx = std::max(s.origin.x, d.origin.x);
    double const sy = std::max(s.origin.y, d.origin.y);
    long const scol = std::lround((sx - s.origin.x) / s.resolution);
    long const srow = std::lround((sy - s.origin.y) / s.resolution);
    long const dcol = std::lround((sx - d.origin.x) / d.resolution);
    long const drow = std::lround((sy - d.origin.y) / d.resolution);
    // Grids that do not overlap give a width or height of zero or less, so neither loop runs and
    // the destination stays unchanged. Cells are paired one to one, so both grids need the same
    // resolution to line up.
    long const w = std::min(s.width - scol, d.width - dcol);
    long const h = std::min(s.height - srow, d.height - drow);
    for (long r = 0; r < h; ++r) {
        for (long c = 0; c < w; ++c) {
            uint8_t const v = s.cells[static_cast<std::size_t>((srow + r) * s.width + scol + c)];
            uint8_t& t = d.cells[static_cast<std::size_t>((drow + r) * d.width + dcol + c)];
            t = pick(v, t);
        }
    }
}

}  // namespace

bool generate_feasible_map(LaserCloudBlocks const& blocks, Range2D const& range, std::vector<Line> const& lines,
                           std::vector<double> const& widths, double radius, GridMapFeasible& grid) {
    if (lines.size() != widths.size() || lines.empty()) {
        std::cerr << "Route-band grid: " << lines.size() << " lines and " << widths.size() << " widths; refused"
                  << std::endl;
        return false;
    }
    // This is the smallest positive normal double, not a negative bound, so the margin stays above
    // zero even if every width is zero.
    double w = std::numeric_limits<double>::min();
    std::vector<double> theta(lines.size());
    for (std::size_t n = 0; n < lines.size(); ++n) {
        w = std::max(w, widths[n]);
        double const dx = lines[n].x2 - lines[n].x1, dy = lines[n].y2 - lines[n].y1;
        // acos gives the angle to the x axis without its sign; the next line supplies the sign
        // from dy. A zero-length segment divides 0 by 0 and leaves NaN, which the drawing loop
        // skips.
        double t = std::acos(dx / std::hypot(dx, dy));
        if (dy >= 0.0) t = 6.28 - t;  // the value the grid's producers use, not 2 pi
        theta[n] = t;
    }
    // The box takes the start of each line and the end of the last one, so the lines are expected
    // to form a chain in which each starts where the previous one ended.
    double xmin = lines.back().x2, xmax = xmin, ymin = lines.back().y2, ymax = ymin;
    for (auto const& l : lines) {
        xmin = std::min(xmin, l.x1);
        xmax = std::max(xmax, l.x1);
        ymin = std::min(ymin, l.y1);
        ymax = std::max(ymax, l.y1);
    }
    double const x0 = xmin - w, x1 = xmax + w, y0 = ymin - w, y1 = ymax + w;
    double const rowsD = std::trunc((y1 - y0) / kFeasibleCell), colsD = std::trunc((x1 - x0) / kFeasibleCell);
    // Written as negated tests so that NaN is refused as well. The separate 1e9 limits are needed
    // because zero rows times a huge column count passes the product test but would not fit an
    // int.
    if (!(rowsD >= 0.0 && colsD >= 0.0) || !(rowsD * colsD <= static_cast<double>(maxGridCells())) || rowsD > 1e9 ||
        colsD > 1e9) {
        std::cerr << "Route-band grid: " << colsD << " x " << rowsD << " cells refused" << std::endl;
        return false;
    }
    int const rows = static_cast<int>(rowsD), cols = static_cast<int>(colsD);
    cv::Mat image = cv::Mat::zeros(rows, cols, CV_8UC1);
    auto px = [x0](double x) { return feasiblePixel(x / kFeasibleCell - x0 / kFeasibleCell); };
    auto py = [y0](double y) { return feasiblePixel(y / kFeasibleCell - y0 / kFeasibleCell); };

    if (rows > 0 && cols > 0) {
        // Values rise in the outer loop, so where the bands of two segments overlap the larger
        // value is drawn last and stays. Swapping the loops would let a later segment overwrite an
        // earlier one with lower values.
        for (int k = 0; k <= 252; k += 6) {
            double const q = k / 255.0;
            for (std::size_t n = 0; n < lines.size(); ++n) {
                if (!std::isfinite(theta[n])) continue;  // a zero-length segment has no direction to band
                double const B = widths[n] / kFeasibleCell;
                // (sin, cos) of theta is the segment's normal, so each pass shifts the line
                // sideways while making it thinner. One edge of the band stays in place and the
                // values grow toward it. For a segment along x, width 2 and k = 126, B is about 40
                // and q about 0.494: the shift is 9 pixels and the thickness 20.
                int const sx = static_cast<int>(std::trunc(std::sin(theta[n]) * q * B * 0.5));
                int const sy = static_cast<int>(std::trunc(std::cos(theta[n]) * q * B * 0.5));
                Line const& l = lines[n];
                cv::line(image, cv::Point(px(l.x1) - sx, py(l.y1) - sy), cv::Point(px(l.x2) - sx, py(l.y2) - sy),
                         cv::Scalar(k), feasibleThickness((1.0 - q) * B), cv::LINE_8, 0);
            }
        }
        float const X0 = static_cast<float>(range.xmin), X1 = static_cast<float>(range.xmax);
        float const Y0 = static_cast<float>(range.ymin), Y1 = static_cast<float>(range.ymax);
        // Limits the search to blocks that can touch the grid. `range` must be the one the blocks
        // were cut from, since its minima are the corner of block 0.
        long const c0 = feasibleFirst(x0, X0), c1 = feasibleEnd(x1, X0, X1);
        long const r0 = feasibleFirst(y0, Y0), r1 = feasibleEnd(y1, Y0, Y1);
        double const rr = std::trunc(radius / kFeasibleCell);
        // Kept at zero or more because cv::circle refuses a negative radius; a radius of 0.32
        // gives a disc of 6 cells.
        int const disc = rr > 0.0 ? (rr < 1e6 ? static_cast<int>(rr) : 1000000) : 0;
        for (long r = r0; r < r1 && r < static_cast<long>(blocks.size()); ++r) {
            auto const& row = blocks[static_cast<std::size_t>(r)];
            for (long c = c0; c < c1 && c < static_cast<long>(row.size()); ++c) {
                for (auto const& p : row[static_cast<std::size_t>(c)]) {
                    // Obstacles are drawn after all bands, with 0, so they cut holes into the
                    // finished values; drawn earlier they would be painted over.
                    cv::circle(image, cv::Point(px(p.x), py(p.y)), disc, cv::Scalar(0), cv::FILLED, cv::LINE_8);
                }
            }
        }
        // The copy below reads rows by cols bytes from this image, so the replacement must keep
        // the size and the single 8-bit channel.
        image = ConvertFindContours(image);
    }
    grid.width = cols;
    grid.height = rows;
    grid.origin = point<double>(x0, y0);
    grid.resolution = 0.05;
    grid.cells.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), 0);
    for (int y = 0; y < rows; ++y) {
        // Copied row by row through ptr, which stays correct if the image pads its rows in memory.
        uint8_t const* src = image.ptr<uint8_t>(y);
        std::copy(src, src + cols, grid.cells.begin() + static_cast<std::ptrdiff_t>(y) * cols);
    }
    return true;
}

void update_laser_points(PointList const& points, double radius, GridMapFeasible& grid) {
    if (points.empty() || grid.resolution < 1e-8 || !feasibleValid(grid)) return;
    double const res = grid.resolution;
    double const r = radius / res;
    std::vector<cv::Point> cells;
    cells.reserve(points.size());
    long cmin = std::numeric_limits<long>::max(), rmin = cmin, cmax = std::numeric_limits<long>::min(), rmax = cmax;
    for (auto const& p : points) {
        // Cell positions are judged as doubles before the conversion to int, and a NaN coordinate
        // fails the test and is skipped.
        double const c = std::round((p.x - grid.origin.x) / res), w = std::round((p.y - grid.origin.y) / res);
        // Points far off the grid cannot clear anything; keep them out of the mask.
        if (!(c > -r - 1.0 && w > -r - 1.0 && c < grid.width + r + 1.0 && w < grid.height + r + 1.0)) continue;
        cells.emplace_back(static_cast<int>(c), static_cast<int>(w));
        cmin = std::min<long>(cmin, cells.back().x);
        cmax = std::max<long>(cmax, cells.back().x);
        rmin = std::min<long>(rmin, cells.back().y);
        rmax = std::max<long>(rmax, cells.back().y);
    }
    if (cells.empty()) return;
    // The mask covers the kept cells plus the radius, and (mc, mr) is the grid cell under its
    // first pixel; it may be negative. Kept columns 10 to 14 with r = 6 give mc = 4 and mw = 17.
    long const mc = static_cast<long>(std::trunc(cmin - r)), mr = static_cast<long>(std::trunc(rmin - r));
    long const mw = static_cast<long>(std::ceil(cmax + r)) - mc + 1,
               mh = static_cast<long>(std::ceil(rmax + r)) - mr + 1;
    // A mask above the cell limit ends the call with the grid unchanged.
    if (mw <= 0 || mh <= 0 || static_cast<double>(mw) * static_cast<double>(mh) > static_cast<double>(maxGridCells())) {
        return;
    }
    cv::Mat mask = cv::Mat::zeros(static_cast<int>(mh), static_cast<int>(mw), CV_8UC1);
    int const disc = static_cast<int>(std::trunc(r));
    for (auto const& c : cells) {
        cv::circle(mask, cv::Point(static_cast<int>(c.x - mc), static_cast<int>(c.y - mr)), std::max(disc, 0),
                   cv::Scalar(255), cv::FILLED, cv::LINE_8);
    }
    for (long y = 0; y < mh; ++y) {
        long const gr = y + mr;
        if (gr < 0 || gr >= grid.height) continue;
        uint8_t const* m = mask.ptr<uint8_t>(static_cast<int>(y));
        for (long x = 0; x < mw; ++x) {
            long const gc = x + mc;
            // Mask pixels beyond the grid are dropped here. Cells are set to 0 and never raised,
            // so repeated calls can only clear more.
            if (m[x] != 0 && gc >= 0 && gc < grid.width) grid.cells[static_cast<std::size_t>(gr * grid.width + gc)] = 0;
        }
    }
}

void copy_min_val(GridMapFeasible const& source, GridMapFeasible& destination) {
    // The lower value wins, so a zero in either grid leaves a zero in the destination.
    feasibleMerge(source, destination, [](uint8_t a, uint8_t b) { return std::min(a, b); });
}

void copy_max_val(GridMapFeasible const& source, GridMapFeasible& destination) {
    // The higher value wins, so an overlapping cell stays zero only if it is zero in both grids.
    feasibleMerge(source, destination, [](uint8_t a, uint8_t b) { return std::max(a, b); });
}

PointList get_fake_obstacles(GridMapFeasible const& grid) {
    PointList out;
    if (!feasibleValid(grid)) return out;
    for (int r = 0; r < grid.height; ++r) {
        for (int c = 0; c < grid.width; ++c) {
            if (feasibleBorder(grid, c, r)) {
                // The point is origin plus index times resolution, without a half-cell offset. The
                // points come out row by row.
                out.emplace_back(grid.origin.x + c * grid.resolution, grid.origin.y + r * grid.resolution);
            }
        }
    }
    return out;
}

PointList get_fake_obstacles(GridMapFeasible const& grid, point<double> const& center, double radius) {
    PointList out;
    if (!feasibleValid(grid) || !(grid.resolution > 0.0)) return out;
    double const f = radius / grid.resolution + 1.0;
    // Rejects NaN and very large windows before the conversion to long.
    if (!(f < 1e6)) return out;
    long const pc = std::lround((center.x - grid.origin.x) / grid.resolution);
    long const pr = std::lround((center.y - grid.origin.y) / grid.resolution);
    long const lo = -static_cast<long>(std::trunc(f));
    for (long dc = lo; dc <= f; ++dc) {
        for (long dr = lo; dr <= f; ++dr) {
            // Trims the square window to a disc around the centre's cell. With radius 0.1 and
            // resolution 0.05 the offsets run from -3 to 3; (2, 0) is kept and (1, 2), at about
            // 0.112, is dropped.
            if (grid.resolution * std::hypot(static_cast<double>(dc), static_cast<double>(dr)) > radius) continue;
            long const c = pc + dc, r = pr + dr;
            if (c < 0 || r < 0 || c >= grid.width || r >= grid.height) continue;
            if (feasibleBorder(grid, static_cast<int>(c), static_cast<int>(r))) {
                out.emplace_back(grid.origin.x + c * grid.resolution, grid.origin.y + r * grid.resolution);
            }
        }
    }
    return out;
}

PointList generateRobotPoints(orientedpoint<double, double> const& pose, RobotShapeRect const& shape, double spacing) {
    // Corners are given in the robot's own frame, x toward the front and y toward the left, and
    // moved into the frame of the pose.
    auto corner = [&pose](double x, double y) {
        orientedpoint<double, double> const p = absoluteSum(pose, orientedpoint<double, double>(x, y, 0.0));
        return point<double>(p.x, p.y);
    };
    point<double> const A = corner(shape.front, shape.left), B = corner(-shape.back, shape.left);
    point<double> const C = corner(shape.front, -shape.right), D = corner(-shape.back, -shape.right);
    auto count = [spacing](double extent) {
        double const n = std::trunc(extent / spacing);
        // A spacing of zero, a negative one or NaN fails the test and gives 0 steps. An extent of
        // 1.02 with spacing 0.05 gives 20.
        return (n >= 0.0 && n < 1e7) ? static_cast<int>(n) : 0;
    };
    int const L = count(shape.back + shape.front), W = count(shape.left + shape.right);
    // The four corners go in first, so they are present even when both step counts are 0. L then
    // serves the two long sides and W the front and rear.
    PointList out{A, B, C, D};
    lineInterpolate(out, A, B, L);
    lineInterpolate(out, C, D, L);
    lineInterpolate(out, A, C, W);
    lineInterpolate(out, B, D, W);
    return out;
}

}  // namespace algo
