#pragma once
// Small descriptor records for the comparer and matcher tests.

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "neurorun/neurorun.h"

namespace keyspot_test {

// A descriptor tensor of rows of `dim` values (b = rows, c = dim, h = w = 1).
inline XFEAT_API::ShadowTensor descriptorTensor(std::vector<std::vector<float>> const& rows, int dim) {
    XFEAT_API::ShadowTensor t{dim, 1, 1, static_cast<int>(rows.size()), {}};
    for (auto const& r : rows) {
        t.data.insert(t.data.end(), r.begin(), r.end());
    }
    return t;
}

inline XFEAT_API::Xfeat featOf(std::vector<std::vector<float>> const& rows, int dim) {
    XFEAT_API::Xfeat f;
    f.descriptors = descriptorTensor(rows, dim);
    return f;
}

inline cv::Mat matOf(std::vector<std::vector<float>> const& rows) {
    cv::Mat m(static_cast<int>(rows.size()), static_cast<int>(rows.front().size()), CV_32F);
    for (int r = 0; r < m.rows; ++r) {
        for (int c = 0; c < m.cols; ++c) {
            m.at<float>(r, c) = rows[r][c];
        }
    }
    return m;
}

// n unit descriptors of `dim` random values (seeded), one per row.
inline std::vector<std::vector<float>> randomUnitRows(int n, int dim, uint64_t seed) {
    cv::RNG rng(seed);
    std::vector<std::vector<float>> rows(n, std::vector<float>(dim));
    for (auto& r : rows) {
        double sum = 0.0;
        for (float& v : r) {
            v = static_cast<float>(rng.gaussian(1.0));
            sum += static_cast<double>(v) * v;
        }
        float const inv = static_cast<float>(1.0 / std::sqrt(sum));
        for (float& v : r) {
            v *= inv;
        }
    }
    return rows;
}

}  // namespace keyspot_test
