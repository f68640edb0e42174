// The descriptor comparer: exhaustive search with threshold, ratio test and mutual check.
#include "yqKeyspotCheck/comparer/xfeat_compare.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

namespace yqkeyspot {

namespace {

// One descriptor: the tensor that holds it and the index of its first value.
struct DescSpan {
    XFEAT_API::ShadowTensor const* tensor;
    size_t offset;
    float at(int k) const { return tensor->data[offset + static_cast<size_t>(k)]; }
};

float CosineSimilarity(DescSpan const& a, DescSpan const& b, int dim) {
    if (dim <= 0) {
        return 0.0f;
    }
    float dot = 0.0f;
    float na = 0.0f;
    float nb = 0.0f;
    for (int k = 0; k < dim; ++k) {
        float const x = a.at(k);
        float const y = b.at(k);
        dot += x * y;
        na += x * x;
        nb += y * y;
    }
    return dot / (std::sqrt(na) * std::sqrt(nb) + 1e-6f);
}

float L2Distance(DescSpan const& a, DescSpan const& b, int dim) {
    if (dim <= 0) {
        return 0.0f;
    }
    float sum = 0.0f;
    for (int k = 0; k < dim; ++k) {
        float const d = a.at(k) - b.at(k);
        sum += d * d;
    }
    return std::sqrt(sum);
}

// Width and count of a descriptor tensor; false when its values are no whole number of descriptors.
bool xfeatDescriptorShape(XFEAT_API::ShadowTensor const& t, int& dim, int& count) {
    long long const d = static_cast<long long>(t.c) * t.h * t.w;
    if (d < 1 || d > std::numeric_limits<int>::max() || t.data.size() % static_cast<size_t>(d) != 0) {
        return false;
    }
    dim = static_cast<int>(d);
    count = static_cast<int>(t.data.size() / static_cast<size_t>(d));
    return true;
}

// The sum of squares of each descriptor, in index order (the norm terms of CosineSimilarity).
std::vector<float> xfeatSquaredNorms(XFEAT_API::ShadowTensor const& t, int count, int dim) {
    std::vector<float> norms(static_cast<size_t>(count), 0.0f);
    for (int i = 0; i < count; ++i) {
        float const* const d = t.data.data() + static_cast<size_t>(i) * dim;
        float n = 0.0f;
        for (int k = 0; k < dim; ++k) {
            n += d[k] * d[k];
        }
        norms[static_cast<size_t>(i)] = n;
    }
    return norms;
}

// The scores of descriptor i of t1 against every descriptor of t2, four at a time: four independent
// sums, each in index order, so every score is exactly the one-at-a-time value but the additions of
// four descriptors overlap.
void xfeatScoreRow(XFEAT_API::ShadowTensor const& t1, int i, XFEAT_API::ShadowTensor const& t2, int n2, int dim,
                   bool cosine, std::vector<float> const& norms2, float* out) {
    float const* const a = t1.data.data() + static_cast<size_t>(i) * dim;
    float const* const b = t2.data.data();
    float normA = 0.0f;
    if (cosine) {
        for (int k = 0; k < dim; ++k) {
            normA += a[k] * a[k];
        }
    }
    int j = 0;
    for (; j + 4 <= n2; j += 4) {
        float const* const b0 = b + static_cast<size_t>(j) * dim;
        float const* const b1 = b0 + dim;
        float const* const b2 = b1 + dim;
        float const* const b3 = b2 + dim;
        float s0 = 0.0f;
        float s1 = 0.0f;
        float s2 = 0.0f;
        float s3 = 0.0f;
        if (cosine) {
            for (int k = 0; k < dim; ++k) {
                float const x = a[k];
                s0 += x * b0[k];
                s1 += x * b1[k];
                s2 += x * b2[k];
                s3 += x * b3[k];
            }
            float const na = std::sqrt(normA);
            out[j] = s0 / (na * std::sqrt(norms2[static_cast<size_t>(j)]) + 1e-6f);
            out[j + 1] = s1 / (na * std::sqrt(norms2[static_cast<size_t>(j) + 1]) + 1e-6f);
            out[j + 2] = s2 / (na * std::sqrt(norms2[static_cast<size_t>(j) + 2]) + 1e-6f);
            out[j + 3] = s3 / (na * std::sqrt(norms2[static_cast<size_t>(j) + 3]) + 1e-6f);
        } else {
            for (int k = 0; k < dim; ++k) {
                float const x = a[k];
                float const d0 = x - b0[k];
                float const d1 = x - b1[k];
                float const d2 = x - b2[k];
                float const d3 = x - b3[k];
                s0 += d0 * d0;
                s1 += d1 * d1;
                s2 += d2 * d2;
                s3 += d3 * d3;
            }
            out[j] = std::sqrt(s0);
            out[j + 1] = std::sqrt(s1);
            out[j + 2] = std::sqrt(s2);
            out[j + 3] = std::sqrt(s3);
        }
    }
    DescSpan const spanA{&t1, static_cast<size_t>(i) * dim};
    for (; j < n2; ++j) {
        DescSpan const spanB{&t2, static_cast<size_t>(j) * dim};
        out[j] = cosine ? CosineSimilarity(spanA, spanB, dim) : L2Distance(spanA, spanB, dim);
    }
}

}  // namespace

XfeatCompareResult XfeatComparer::Compare(XFEAT_API::Xfeat const& feat1, XFEAT_API::Xfeat const& feat2) const {
    XfeatCompareResult result;
    int d1 = 0;
    int n1 = 0;
    int d2 = 0;
    int n2 = 0;
    if (!xfeatDescriptorShape(feat1.descriptors, d1, n1)) {
        std::cerr << "Invalid descriptors for feat1\n";
        return result;
    }
    if (!xfeatDescriptorShape(feat2.descriptors, d2, n2)) {
        std::cerr << "Invalid descriptors for feat2\n";
        return result;
    }
    if (d1 != d2) {
        std::cerr << "Descriptor dim mismatch: " << d1 << " vs " << d2 << "\n";
        return result;
    }
    if (n1 == 0 || n2 == 0) {
        return result;
    }
    int const dim = d1;
    bool const cosine = config_.use_cosine;
    float const start = cosine ? -1.0f : std::numeric_limits<float>::max();
    auto const better = [cosine](float s, float than) { return cosine ? s > than : s < than; };
    std::vector<float> const norms2 = cosine ? xfeatSquaredNorms(feat2.descriptors, n2, dim) : std::vector<float>();

    // One pass over the score matrix, row by row: each row gives descriptor i's best and second score, and
    // (with the mutual check) every column keeps the first i that scores best against it. Each score is
    // the value CosineSimilarity or L2Distance gives (the same sums in the same order).
    struct XfeatRowBest {
        float best;
        float second;
        int index;
    };
    std::vector<XfeatRowBest> rows(static_cast<size_t>(n1));
    std::vector<float> row(static_cast<size_t>(n2));
    std::vector<float> columnBest;
    std::vector<int> reverse;
    if (config_.cross_check) {
        columnBest.assign(static_cast<size_t>(n2), start);
        reverse.assign(static_cast<size_t>(n2), -1);
    }
    for (int i = 0; i < n1; ++i) {
        xfeatScoreRow(feat1.descriptors, i, feat2.descriptors, n2, dim, cosine, norms2, row.data());
        float best = start;
        float second = start;
        int bestIdx = -1;
        for (int j = 0; j < n2; ++j) {
            float const s = row[static_cast<size_t>(j)];
            if (better(s, best)) {
                second = best;
                best = s;
                bestIdx = j;
            } else if (better(s, second)) {
                second = s;
            }
            if (config_.cross_check && better(s, columnBest[static_cast<size_t>(j)])) {
                columnBest[static_cast<size_t>(j)] = s;
                reverse[static_cast<size_t>(j)] = i;
            }
        }
        rows[static_cast<size_t>(i)] = {best, second, bestIdx};
    }

    result.matches.reserve(n1);
    double sum = 0.0;
    for (int i = 0; i < n1; ++i) {
        float const best = rows[static_cast<size_t>(i)].best;
        float const second = rows[static_cast<size_t>(i)].second;
        int const bestIdx = rows[static_cast<size_t>(i)].index;
        if (bestIdx < 0) {
            continue;
        }
        if (cosine ? !(best >= config_.similarity_threshold) : !(best <= config_.similarity_threshold)) {
            continue;
        }
        if (config_.ratio > 0.0f && second > 0.0f) {
            bool const pass = cosine ? best / second >= config_.ratio : best <= config_.ratio * second;
            if (!pass) {
                continue;
            }
        }
        if (config_.cross_check && reverse[static_cast<size_t>(bestIdx)] != i) {
            continue;
        }
        result.matches.push_back({i, bestIdx, best});
        sum += best;
    }
    result.match_count = static_cast<int>(result.matches.size());
    result.avg_score = result.match_count > 0 ? static_cast<float>(sum / result.match_count) : 0.0f;
    return result;
}

}  // namespace yqkeyspot
