// Voxel filter by reservoir sampling and the adaptive voxel filter.
#include "yqSpool/slam2d/voxel_filter.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace slam2d {

namespace {

// x <- x * 16807 mod 2147483647, seeded with 1 for every call.
class MinStd {
public:
    // The state stays in 1..2147483646: the modulus is prime, so a non-zero state never becomes 0.
    // The product stays below 2^46 and cannot overflow.
    uint64_t next() {
        state_ = (state_ * 16807u) % 2147483647u;
        return state_;
    }
    // A uniform integer in [1, n] by the rejection rule that fixes which point survives.
    uint64_t uniform(uint64_t n) {
        // Needs n >= 1. For n = 3, scaling is 715827881 and limit 2147483643, so the top three
        // values of x - 1 are drawn again and the three results stay equally likely.
        uint64_t const scaling = 2147483645u / n;
        uint64_t const limit = n * scaling;
        uint64_t x;
        do {
            x = next();
        } while (x - 1 >= limit);
        return 1 + (x - 1) / scaling;
    }

private:
    uint64_t state_{1};
};

// Rounding centres the voxels on multiples of edge_length: with 0.5, x = 0.2 falls in voxel 0 and
// x = 0.3 in voxel 1. A negative iy borrows from the upper half, yet keys stay distinct while both
// indices fit in 32 signed bits.
uint64_t VoxelKey(Vector2f const& p, double edge_length) {
    int64_t const ix = std::llround(static_cast<double>(p.x) / edge_length);
    int64_t const iy = std::llround(static_cast<double>(p.y) / edge_length);
    return (static_cast<uint64_t>(ix) << 32) + static_cast<uint64_t>(iy);
}

template <typename Cloud>
Cloud Filter(Cloud const& cloud, double edge_length) {
    struct Voxel {
        int count{0};
        int index{0};
    };
    std::unordered_map<uint64_t, Voxel> voxels;
    voxels.reserve(cloud.size());
    MinStd rng;
    for (size_t i = 0; i < cloud.size(); ++i) {
        Voxel& v = voxels[VoxelKey(cloud[i].position, edge_length)];
        ++v.count;
        if (v.count == 1) {
            // The k-th point of a voxel replaces the survivor with probability 1/k, which leaves
            // each of its n points a chance of 1/n. The first point draws no number.
            v.index = static_cast<int>(i);
        } else if (rng.uniform(static_cast<uint64_t>(v.count)) == static_cast<uint64_t>(v.count)) {
            v.index = static_cast<int>(i);
        }
    }
    // The map's iteration order is unspecified; the flags bring the survivors back into input
    // order.
    std::vector<bool> keep(cloud.size(), false);
    for (auto const& kv : voxels) {
        keep[kv.second.index] = true;
    }
    Cloud out;
    out.reserve(voxels.size());
    for (size_t i = 0; i < cloud.size(); ++i) {
        if (keep[i]) {
            out.push_back(cloud[i]);
        }
    }
    return out;
}

}  // namespace

PointCloud VoxelFilter(PointCloud const& cloud, double edge_length) { return Filter(cloud, edge_length); }

TimedPointCloud VoxelFilter(TimedPointCloud const& cloud, double edge_length) {
    return Filter(cloud, edge_length);
}

PointCloud AdaptiveVoxelFilter(PointCloud const& cloud, AdaptiveVoxelFilterParams const& params) {
    size_t const m = params.min_num_points < 0 ? 0 : static_cast<size_t>(params.min_num_points);
    if (cloud.size() <= m) {
        return cloud;
    }
    PointCloud result = VoxelFilter(cloud, params.max_length);
    if (result.size() >= m) {
        return result;
    }
    float high = static_cast<float>(params.max_length);
    double const lowest = params.max_length * static_cast<double>(0.01f);
    // Halves the edge until enough points survive. From 0.5 it tries 0.25, 0.125 and so on down to
    // about 0.0039, the first length not above lowest (0.005).
    while (static_cast<double>(high) > lowest) {
        float const low = high * 0.5f;
        result = VoxelFilter(cloud, low);
        if (result.size() < m) {
            high = low;
            continue;
        }
        float lo = low;
        // Bisects while high is too coarse and lo keeps enough points, until they differ by at
        // most 10 % of lo; result always belongs to lo.
        while ((high - lo) / lo > 0.1f) {
            float const mid = (lo + high) * 0.5f;
            PointCloud candidate = VoxelFilter(cloud, mid);
            if (candidate.size() >= m) {
                lo = mid;
                result = std::move(candidate);
            } else {
                high = mid;
            }
        }
        return result;
    }
    return result;
}

}  // namespace slam2d
