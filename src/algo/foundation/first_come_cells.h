#pragma once
// FirstComeCells: the cells of a square grid laid over a box of points, each taken by the first point
// that falls into it. Grid thinning keeps exactly the points for which take() is true.
//
// Memory stays bounded whatever the points: up to kMaxDenseCells cells the grid is a bit per cell;
// above that (one stray point far away spans a huge box) only the taken cells are kept, in a hash set,
// so memory follows the number of points, never the area. Non-finite points take no cell.
//
// A grid is made for each scan, and a scan's box outdoors holds up to millions of cells of which it takes a
// few thousand: the words of bits are not cleared on making but each when a point first falls into it,
// with a bit per word telling which are cleared (a 64th of the grid's bits to clear on making).
//
// Movable value; not thread-safe (one thinning pass owns it).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

class FirstComeCells {
public:
    // Above this many cells only the taken cells are stored.
    static constexpr double kMaxDenseCells = 1 << 22;

    // A grid of cols x rows cells of size cell, cell (0, 0) centred on (x0, y0). A size that is not a
    // finite number of at least one cell gives a grid that takes nothing.
    FirstComeCells(double x0, double y0, double cell, double cols, double rows) : x0_(x0), y0_(y0), cell_(cell) {
        if (std::isfinite(cols) && std::isfinite(rows) && cols >= 1.0 && rows >= 1.0 && std::isfinite(x0) &&
            std::isfinite(y0)) {
            // Indices beyond 2^53 cannot be told apart in double precision; no real grid comes near.
            cols_ = std::min(std::trunc(cols), kMaxCellIndex);
            rows_ = std::min(std::trunc(rows), kMaxCellIndex);
        }
        if (cols_ * rows_ <= kMaxDenseCells) {
            std::size_t const words = (static_cast<std::size_t>(cols_ * rows_) + 63) / 64;
            used_.reset(new std::uint64_t[words]);  // uncleared; see cleared_
            cleared_.assign((words + 63) / 64, 0);
        } else {
            sparse_ = true;
        }
    }

    // True when the point is finite, its cell (rounded to the nearest) lies inside the grid and was not
    // taken before; the cell is taken then.
    bool take(double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        double const fc = std::round((x - x0_) / cell_);
        double const fr = std::round((y - y0_) / cell_);
        if (!(fc >= 0.0 && fr >= 0.0 && fc < cols_ && fr < rows_)) return false;
        auto const c = static_cast<std::uint64_t>(fc);
        auto const r = static_cast<std::uint64_t>(fr);
        if (!sparse_) {
            std::uint64_t const cell = r * static_cast<std::uint64_t>(cols_) + c;
            std::size_t const w = static_cast<std::size_t>(cell >> 6);
            std::uint64_t& cleared = cleared_[w >> 6];
            std::uint64_t const cleared_bit = std::uint64_t{1} << (w & 63);
            if ((cleared & cleared_bit) == 0) {
                cleared |= cleared_bit;
                used_[w] = 0;
            }
            std::uint64_t& word = used_[w];
            std::uint64_t const bit = std::uint64_t{1} << (cell & 63);
            if ((word & bit) != 0) return false;
            word |= bit;
            return true;
        }
        return taken_.insert(Key{r, c}).second;
    }
    template <typename P>
    bool take(P const& p) {
        return take(p.x, p.y);
    }

    // True when the cells are kept sparsely (the grid is larger than kMaxDenseCells).
    bool sparse() const { return sparse_; }

private:
    static constexpr double kMaxCellIndex = 9.0e15;
    struct Key {
        std::uint64_t r, c;
        bool operator==(Key const& o) const { return r == o.r && c == o.c; }
    };
    struct KeyHash {
        std::size_t operator()(Key const& k) const {
            return std::hash<std::uint64_t>()(k.r * 0x9E3779B97F4A7C15ULL ^ k.c);
        }
    };

    double x0_, y0_, cell_;
    double cols_{0.0}, rows_{0.0};
    bool sparse_{false};
    std::unique_ptr<std::uint64_t[]> used_;  // a bit per cell, 64 cells a word; a word is read once cleared
    std::vector<std::uint64_t> cleared_;     // a bit per word of used_: set once the word is cleared
    std::unordered_set<Key, KeyHash> taken_;
};

YQ_ALGO_END
