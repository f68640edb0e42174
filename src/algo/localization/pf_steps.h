#pragma once
// Steps shared by the two particle filters of the tree: this library's ParticleFilter2D (pf.h) and the
// navigation library's yqind_libs::ParticleFilter2D, which differ in their noise frame, their pose
// records and their reports but seed, count and resample alike. Pure functions (the seed reads the
// environment); any thread.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <vector>

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

// Seed of a filter's uniform source: the calendar second, unless the environment's YQ_RANDOM_SEED
// holds a decimal number, which makes runs repeatable (the test command sets it, so a run's figures do
// not depend on the second it started in).
inline uint32_t particleUniformSeed() {
    char const* text = std::getenv("YQ_RANDOM_SEED");
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        unsigned long const value = std::strtoul(text, &end, 10);
        if (*end == '\0') return static_cast<uint32_t>(value);
    }
    return static_cast<uint32_t>(std::time(nullptr));
}

// The heading cell static_cast<int>((atan2(sin t, cos t) + pi) / bin), without the three calls where
// they cannot matter: the wrap moves a heading that already lies within (-pi, pi] by a few units in the
// last place at most, so a heading within [-3, 3] whose quotient lies more than 1e-9 from a cell edge
// falls into the same cell.
inline double particleHeadingCell(double theta, double bin) {
    constexpr double kPi = 3.14159265358979323846;
    if (std::fabs(theta) <= 3.0) {
        double const v = (theta + kPi) / bin;
        double const f = v - std::trunc(v);
        if (f > 1e-9 && f < 1.0 - 1e-9) return std::trunc(v);
    }
    return std::trunc((std::atan2(std::sin(theta), std::cos(theta)) + kPi) / bin);
}

// Occupied cells of an (x, y, heading) histogram of nx x ny x nt cells (xy_bin, xy_bin, theta_bin)
// anchored at (xmin, ymin, -pi); cell indices truncate. A particle outside the cells (a non-finite one
// included) is not counted and is reported on standard output as "<tag> pf particles out of boundry.
// p:(ix,iy,it) boundry:(nx,ny,nt)". The caller keeps nx x ny x nt within 100,000,000 and each count
// above 0. P is any pose record with x, y and theta.
template <typename P>
int64_t countOccupiedPoseCells(std::vector<P> const& set, double xmin, double ymin, int nx, int ny, int nt,
                               double xy_bin, double theta_bin, char const* tag);

// Systematic (low-variance) selection of up to n indices from weights that sum to 1: a pointer starts at
// 0.5 / n and advances by 1 / n (both rounded to single precision, as the filters always did), taking
// index j while the pointer lies below the running sum up to j. Rounding can leave fewer than n.
// Empty for n <= 0.
std::vector<size_t> systematicResampleIndices(std::vector<double> const& normalised, int n);

namespace pf_steps_detail {
// Marks cell keys and counts the distinct ones: a bit per cell while the cells are at most 64 per
// particle, otherwise one key per particle, counted once each after sorting (either is cheaper than a
// hash set at 50,000 particles).
class OccupiedCellCounter {
public:
    OccupiedCellCounter(size_t cells, size_t particles);
    void mark(int64_t key);
    int64_t count();

private:
    bool bitmap_;
    std::vector<uint64_t> seen_;
    int64_t marked_{0};
    std::vector<int64_t> keys_;
};
void reportParticleOutside(char const* tag, double ix, double iy, double it, int nx, int ny, int nt);
}  // namespace pf_steps_detail

template <typename P>
int64_t countOccupiedPoseCells(std::vector<P> const& set, double xmin, double ymin, int nx, int ny, int nt,
                               double xy_bin, double theta_bin, char const* tag) {
    pf_steps_detail::OccupiedCellCounter counter(static_cast<size_t>(nx) * ny * nt, set.size());
    for (auto const& p : set) {
        double const ix = std::trunc((p.x - xmin) / xy_bin);
        double const iy = std::trunc((p.y - ymin) / xy_bin);
        double const it = particleHeadingCell(p.theta, theta_bin);
        // Compared as doubles: a far or non-finite particle must not reach an int conversion.
        if (!(ix >= 0 && iy >= 0 && it >= 0 && ix < nx && iy < ny && it < nt)) {
            pf_steps_detail::reportParticleOutside(tag, ix, iy, it, nx, ny, nt);
            continue;
        }
        counter.mark((static_cast<int64_t>(ix) * ny + static_cast<int64_t>(iy)) * nt + static_cast<int64_t>(it));
    }
    return counter.count();
}

YQ_ALGO_END
