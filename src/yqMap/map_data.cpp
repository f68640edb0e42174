// The studio's map holder and the map-point hash.
#include "yqMap/map_data.h"

#include <cmath>
#include <cstring>
#include <iostream>

namespace {

uint64_t mapPointDoubleHash(double v) {
    if (v == 0.0) {
        return 0;  // +0 and -0 alike
    }
    if (std::isnan(v)) {
        // NaN has many bit patterns; one fixed value makes them all hash alike.
        return ~uint64_t{0} - 2;
    }
    if (std::isinf(v)) {
        return v > 0 ? ~uint64_t{0} : ~uint64_t{0} - 1;
    }
    uint64_t bits = 0;
    // Copying the bytes reads the bit pattern without the aliasing violation of a pointer cast.
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// The seed is multiplied after each key goes in, so the order of the keys counts and (1, 2) is
// mixed differently from (2, 1). The products wrap modulo 2^64, which unsigned arithmetic defines.
void mapPointHashCombine(uint64_t& seed, uint64_t k) {
    uint64_t const m = 0xc6a4a7935bd1e995ULL;
    k *= m;
    k ^= k >> 47;
    k *= m;
    seed ^= k;
    seed *= m;
    seed += 0xe6546b64;
}

// The most trusted point blocks a holder builds: 10^6 blocks of 10 m cover 10 km a side.
constexpr double kMapHolderMaxBlocks = 1e6;

}  // namespace

uint64_t hash_func(algo::point<double> const& p) {
    uint64_t seed = 0;
    mapPointHashCombine(seed, mapPointDoubleHash(p.x));
    mapPointHashCombine(seed, mapPointDoubleHash(p.y));
    return seed;
}

YQ_ALGO_BEGIN

void MapHolder::setMapperMap(MapperMap const& map) {
    // The holder's own map may be passed in, for example from mapperMap(); the copy is then
    // skipped and the blocks are still rebuilt.
    if (&map != &map_) {
        map_ = map;
    }
    // Cleared ahead of the checks, so a refused range leaves no blocks of the previous map behind.
    blocks_.clear();
    Range2D const& range = map_.range;
    // A part of a block counts as a whole one: a range of 25 m gives 2.5 and so 3 columns.
    double const colsD = std::ceil((range.xmax - range.xmin) / 10.0);
    double const rowsD = std::ceil((range.ymax - range.ymin) / 10.0);
    if (!std::isfinite(colsD) || !std::isfinite(rowsD) || !std::isfinite(range.xmin) || !std::isfinite(range.ymin)) {
        std::cout << "MapHolder: point range (" << range.xmin << ", " << range.xmax << ", " << range.ymin << ", "
                  << range.ymax << ") is not finite; no point blocks." << std::endl;
        return;
    }
    if (colsD <= 0.0 || rowsD <= 0.0) {
        return;  // an empty range gives no blocks, and every point is skipped
    }
    // Multiplied as doubles before the int casts. Both factors are at least 1 here, so passing
    // this test also bounds each of them to 10^6.
    if (colsD * rowsD > kMapHolderMaxBlocks) {
        std::cout << "MapHolder: point range (" << range.xmin << ", " << range.xmax << ", " << range.ymin << ", "
                  << range.ymax << ") needs " << colsD * rowsD << " blocks, more than " << kMapHolderMaxBlocks
                  << "; no point blocks." << std::endl;
        return;
    }
    int const cols = static_cast<int>(colsD);
    int const rows = static_cast<int>(rowsD);
    blocks_.assign(static_cast<size_t>(rows), std::vector<std::vector<PointTrust>>(static_cast<size_t>(cols)));
    for (auto const& p : map_.points) {
        double const cd = (p.x - range.xmin) / 10.0;
        double const rd = (p.y - range.ymin) / 10.0;
        // Range checks on the doubles first: a far or non-finite point never reaches the int cast.
        if (!(cd > -1.0 && cd < cols + 1.0 && rd > -1.0 && rd < rows + 1.0)) {
            continue;
        }
        int col = static_cast<int>(cd);
        int row = static_cast<int>(rd);
        if (col < 0 || row < 0 || col > cols || row > rows) {
            continue;
        }
        // A point on the maximum edge has no block of its own: a range from 0 to 20 gives 2
        // columns, x = 20 gives column 2, and it moves to column 1.
        col = col == cols ? cols - 1 : col;
        row = row == rows ? rows - 1 : row;
        blocks_[static_cast<size_t>(row)][static_cast<size_t>(col)].emplace_back(p.x, p.y, 100);
    }
}

YQ_ALGO_END
