// Map-object conversion, grid and cloud blocks: the feasibility grid and the laser-cloud blocks in and
// out of the compact map's grid blocks, and point trust from the trust image.
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "algo/foundation/map_reader_ros.h"
#include "algo/navigation/StructConvert.h"

namespace algo {

namespace {

// Moves feasibility grids and laser-cloud points in and out of the square blocks of the compact
// map, and gives cloud points their trust from an image. Blocks lie row by row, so block i sits in
// column i % perRow and row i / perRow, and both grid and cloud conversions rely on that order.
// The two writers create the block array when the map has none and otherwise fill the existing
// one, so a grid and a cloud can share the same blocks. The cloud writer places its blocks from
// the map's xmin and ymin, which therefore have to be set before it runs.
constexpr int32_t kBlockSideMetres = 10;

// Gives `s` a zero-filled array of `perRow` x `rows` blocks. False when it cannot be allocated.
bool blocksAllocate(_t_map* s, uint32_t perRow, uint32_t rows) {
    uint64_t const count = static_cast<uint64_t>(perRow) * rows;
    // No blocks is a valid result with a null array, so callers that go on to use the blocks must
    // look at the count as well as the return value.
    if (count == 0) {
        s->blocks.tag = kTagBlocks;
        s->blocks.side = kBlockSideMetres;
        s->blocks.perRow = perRow;
        s->blocks.count = 0;
        s->blocks.blocks = nullptr;
        return true;
    }
    // Zero filling matters beyond the cells: point pointers start as null, so the cloud writer can
    // free them before their first use.
    auto* blocks = static_cast<_t_block*>(std::calloc(count, sizeof(_t_block)));
    if (blocks == nullptr) {
        std::cerr << "Compact map: cannot allocate " << count << " grid blocks" << std::endl;
        return false;
    }
    // The section is filled in only once the memory is there, so a failed allocation leaves `s` as
    // it was.
    s->blocks.tag = kTagBlocks;
    s->blocks.side = kBlockSideMetres;
    s->blocks.perRow = perRow;
    s->blocks.count = static_cast<uint32_t>(count);
    s->blocks.blocks = blocks;
    return true;
}

// perRow is part of the test because callers divide by it to find a block's row and column.
bool blocksPresent(_t_map const* s) {
    return s->blocks.count > 0 && s->blocks.blocks != nullptr && s->blocks.perRow > 0;
}

}  // namespace

uint8_t trustOfPixel(uint8_t v) {
    // Multiples of 50 leave first, so 250 stays 250 although the steps below end at 200. Other
    // values go to the nearest step: 60 gives 50, 75 gives 100, 130 gives 150 and 255 gives 200.
    if (v % 50 == 0) return v;
    if (v <= 24) return 0;
    if (v <= 74) return 50;
    if (v <= 124) return 100;
    if (v <= 174) return 150;
    return 200;
}

bool ConvertReadPGM2PointListTrust(std::string const& path, LaserCloudBlocks& blocks) {
    std::vector<double> origin;
    // OpenCV throws on a description it cannot parse; the catch turns that into the same false
    // result as a missing file.
    try {
        cv::FileStorage fs(path + ".yaml", cv::FileStorage::READ);
        if (!fs.isOpened()) {
            std::cout << "Read map failed. Cannot find: " << path << std::endl;
            return false;
        }
        fs["origin"] >> origin;
    } catch (cv::Exception const& e) {
        std::cout << "Read map failed. Cannot read: " << path << ".yaml: " << e.what() << std::endl;
        return false;
    }
    // Covers a description without an origin, which leaves the vector empty. Only the first two
    // values, x and y, are used below.
    if (origin.size() < 2) {
        std::cout << "Read map failed. No origin in: " << path << ".yaml" << std::endl;
        return false;
    }
    std::vector<std::vector<uint8_t>> const image = readImageToVectorCompact(path + "_trust.pgm");
    // A missing image matters only if there is a point to rate. Without points the call still
    // succeeds, and with points the check below ensures that image[0] exists in the loop.
    bool hasPoints = false;
    for (auto const& row : blocks)
        for (auto const& block : row) hasPoints = hasPoints || !block.empty();
    if (hasPoints && image.empty()) {
        // The trust image is missing or has no rows: keep the points' trust rather than guess.
        std::cout << "Read map failed. No trust image: " << path << "_trust.pgm" << std::endl;
        return false;
    }
    for (auto& row : blocks) {
        for (auto& block : row) {
            for (auto& p : block) {
                // 20 pixels per metre is the 0.05 m step. With an origin at x = -10, a point at x
                // = -8.5 is 1.5 m along and lands in column 30. Rounding picks the nearest pixel
                // index.
                double const cx = std::round((p.x - origin[0]) * 20.0);
                double const cy = std::round((p.y - origin[1]) * 20.0);
                // Tested as doubles before the casts, since a negative or huge value must not be
                // cast to an index. The negated form also sends NaN to the outside case.
                if (!(cx >= 0.0) || !(cy >= 0.0) || cx >= static_cast<double>(image[0].size()) ||
                    cy >= static_cast<double>(image.size())) {
                    p.trust = 100;
                    continue;
                }
                auto const& imageRow = image[static_cast<std::size_t>(cy)];
                auto const col = static_cast<std::size_t>(cx);
                // The width test above used the first row only, so a shorter row is checked again
                // and counts as outside the image.
                p.trust = col < imageRow.size() ? trustOfPixel(imageRow[col]) : 100;
            }
        }
    }
    return true;
}

bool ConvertT_map2FeasibleMap(_t_map* s, GridMapFeasible* grid) {
    if (s == nullptr || grid == nullptr || !blocksPresent(s)) return false;
    uint32_t const perRow = s->blocks.perRow;
    int const width = static_cast<int>(perRow) * kTMapBlockCells;
    // Integer division drops an incomplete last row: 7 blocks at 3 per row give 2 block rows, and
    // the seventh block is skipped in the loop below.
    int const height = static_cast<int>(s->blocks.count / perRow) * kTMapBlockCells;
    grid->resolution = 0.05;
    grid->width = width;
    grid->height = height;
    grid->origin = point<double>(s->xmin / 1000.0, s->ymin / 1000.0);
    grid->cells.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (uint32_t i = 0; i < s->blocks.count; ++i) {
        int const col0 = static_cast<int>(i % perRow) * kTMapBlockCells;
        int const row0 = static_cast<int>(i / perRow) * kTMapBlockCells;
        if (row0 >= height) continue;  // the incomplete last row
        _t_block const& b = s->blocks.blocks[i];
        for (int l = 0; l < kTMapBlockCells; ++l) {
            // Copies one cell row at a time, because rows that are adjacent in a block lie a whole
            // grid width apart in the grid. The byte count equals the cell count, so this relies
            // on one-byte cells.
            std::memcpy(&grid->cells[static_cast<std::size_t>(row0 + l) * width + col0], &b.cells[l * kTMapBlockCells],
                        kTMapBlockCells);
        }
    }
    return true;
}

bool ConvertFeasibleMap2T_map(_t_map* s, GridMapFeasible const& grid) {
    if (s == nullptr) return false;
    if (grid.width + grid.height <= 0) return true;
    // The cell count must match before anything is indexed by it. The negative sizes are ruled out
    // first, as their casts to an unsigned type would give huge numbers.
    if (!(grid.resolution > 0.0) || grid.width < 0 || grid.height < 0 ||
        grid.cells.size() != static_cast<std::size_t>(grid.width) * static_cast<std::size_t>(grid.height)) {
        std::cerr << "Compact map: feasibility grid " << grid.width << " x " << grid.height << " at " << grid.resolution
                  << " m with " << grid.cells.size() << " cells refused" << std::endl;
        return false;
    }
    // Cells along one 10 m block side: 0.05 m gives 200 and 0.1 m gives 100. Above 20 m the result
    // rounds to 0 and is refused, which also protects the divisions by n.
    long const n = std::lround(10.0 / grid.resolution);
    if (n > kTMapBlockCells || n < 1) {
        std::cerr << "Compact map: grid resolution " << grid.resolution << " m does not fit 10 m blocks of "
                  << kTMapBlockCells << " cells" << std::endl;
        return false;
    }
    if (s->blocks.count == 0) {
        // Rounds up so that a partly covered block is still created: 450 cells at n = 200 give 649
        // / 200 = 3 blocks, the last with 50 grid columns and 255 in the rest.
        uint32_t const perRow = static_cast<uint32_t>((grid.width + n - 1) / n);
        uint32_t const rows = static_cast<uint32_t>((grid.height + n - 1) / n);
        if (!blocksAllocate(s, perRow, rows)) return false;
        // One side of the grid may be 0 while the other is not; that yields no blocks and nothing
        // to write.
        if (s->blocks.count == 0) return true;
    }
    if (!blocksPresent(s)) {
        std::cerr << "Compact map: block section without an array" << std::endl;
        return false;
    }
    uint32_t const perRow = s->blocks.perRow;
    for (uint32_t i = 0; i < s->blocks.count; ++i) {
        long const column = static_cast<long>(i % perRow);
        long const row = static_cast<long>(i / perRow);
        _t_block& b = s->blocks.blocks[i];
        for (long l = 0; l < n; ++l) {
            long const gy = row * n + l;
            for (long e = 0; e < n; ++e) {
                long const gx = column * n + e;
                // The block stride stays kTMapBlockCells even when n is smaller, so a coarser grid
                // fills a corner of n by n cells and the other cells keep their values. Existing
                // blocks are not extended: grid cells beyond them are not carried over.
                b.cells[l * kTMapBlockCells + e] = (gx < grid.width && gy < grid.height)
                                                       ? grid.cells[static_cast<std::size_t>(gy * grid.width + gx)]
                                                       : 255;
            }
        }
    }
    return true;
}

bool ConvertlaserCloudBlocks2T_map(_t_map* s, LaserCloudBlocks const& cloud) {
    if (s == nullptr || cloud.empty()) return false;
    // Blocks already in the map dictate the row length; otherwise the first cloud row does, and
    // the others must match it.
    std::size_t const perRow = s->blocks.count > 0 ? s->blocks.perRow : cloud.front().size();
    // All shape checks come before the first write, so a refused table leaves the map unchanged.
    for (std::size_t r = 0; r < cloud.size(); ++r) {
        if (cloud[r].size() != perRow) {
            std::cerr << "Compact map: cloud block row " << r << " has " << cloud[r].size() << " blocks, " << perRow
                      << " expected; refused" << std::endl;
            return false;
        }
    }
    if (s->blocks.count > 0) {
        if (!blocksPresent(s) || cloud.size() > s->blocks.count / s->blocks.perRow) {
            std::cerr << "Compact map: " << cloud.size() << " cloud block rows do not fit " << s->blocks.count
                      << " blocks of " << s->blocks.perRow << " per row; refused" << std::endl;
            return false;
        }
    } else if (!blocksAllocate(s, static_cast<uint32_t>(perRow), static_cast<uint32_t>(cloud.size()))) {
        return false;
    }
    // Block side in millimetres, 10 m being 10000, in 64 bits so that the products below do not
    // overflow midway. With xmin = -5000 and 3 blocks per row, xmax becomes 25000.
    int64_t const a = static_cast<int64_t>(s->blocks.side) * 1000;
    s->xmax = static_cast<int32_t>(s->xmin + a * static_cast<int64_t>(s->blocks.perRow));
    // Uses the rows of the cloud, not those of the map. If the map has more block rows, the extra
    // ones lie beyond ymax and keep their old points.
    s->ymax = static_cast<int32_t>(s->ymin + a * static_cast<int64_t>(cloud.size()));
    for (std::size_t r = 0; r < cloud.size(); ++r) {
        for (std::size_t c = 0; c < perRow; ++c) {
            _t_block& b = s->blocks.blocks[r * perRow + c];
            b.x0 = static_cast<int32_t>(s->xmin + static_cast<int64_t>(c) * a);
            b.y0 = static_cast<int32_t>(s->ymin + static_cast<int64_t>(r) * a);
            b.x1 = static_cast<int32_t>(b.x0 + a);
            b.y1 = static_cast<int32_t>(b.y0 + a);
            std::free(b.points);  // a second conversion replaces the points
            b.points = nullptr;
            // Pointer and count are cleared together before the new allocation, so an empty or
            // failed block never shows a count without an array.
            b.pointCount = 0;
            auto const& pts = cloud[r][c];
            if (pts.empty()) continue;
            b.points = static_cast<_t_point*>(std::calloc(pts.size(), sizeof(_t_point)));
            if (b.points == nullptr) {
                std::cerr << "Compact map: cannot allocate " << pts.size() << " points" << std::endl;
                // The blocks before this one already hold their new points, so this failure leaves
                // a partly converted map.
                return false;
            }
            b.pointCount = static_cast<uint32_t>(pts.size());
            for (std::size_t k = 0; k < pts.size(); ++k) {
                b.points[k].x = structMillimetres(pts[k].x);
                b.points[k].y = structMillimetres(pts[k].y);
                b.points[k].trust = pts[k].trust;
            }
        }
    }
    return true;
}

bool ConvertT_map2LaserCloudBlocks(_t_map* s, LaserCloudBlocks* cloud) {
    if (s == nullptr || cloud == nullptr) return false;
    cloud->clear();
    if (s->blocks.count == 0) return true;
    // Without an array or row length no table can be built; this is reported, and the result is an
    // empty cloud with true.
    if (!blocksPresent(s)) {
        std::cerr << "Compact map: " << s->blocks.count << " grid blocks but no array or row size" << std::endl;
        return true;
    }
    std::vector<std::vector<PointTrust>> row;
    for (uint32_t i = 0; i < s->blocks.count; ++i) {
        _t_block const& b = s->blocks.blocks[i];
        std::vector<PointTrust> pts;
        // The block is still added, with no points, because leaving it out would shift the blocks
        // after it into wrong columns.
        if (b.pointCount > 0 && b.points == nullptr) {
            std::cerr << "Compact map: block " << i << " holds " << b.pointCount << " points but no array" << std::endl;
        } else {
            pts.reserve(b.pointCount);
            for (uint32_t k = 0; k < b.pointCount; ++k) {
                pts.emplace_back(b.points[k].x * 0.001, b.points[k].y * 0.001, b.points[k].trust);
            }
        }
        row.push_back(std::move(pts));
        if (row.size() == s->blocks.perRow) {
            cloud->push_back(std::move(row));
            // The row was moved away, which leaves its content unspecified; clearing makes it a
            // known empty row. Rows are handed over only when full, so 7 blocks at 3 per row give
            // 2 rows and the seventh is dropped at the end.
            row.clear();
        }
    }
    return true;
}

}  // namespace algo
