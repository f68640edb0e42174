// The descriptor comparer: exhaustive search with threshold, ratio test and mutual check.
#include "yqKeyspotCheck/comparer/xfeat_compare.h"

#include <cmath>
#include <iostream>
#include <limits>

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
    auto const span1 = [&](int i) { return DescSpan{&feat1.descriptors, static_cast<size_t>(i) * dim}; };
    auto const span2 = [&](int j) { return DescSpan{&feat2.descriptors, static_cast<size_t>(j) * dim}; };
    auto const score = [&](int i, int j) {
        return cosine ? CosineSimilarity(span1(i), span2(j), dim) : L2Distance(span1(i), span2(j), dim);
    };
    auto const better = [cosine](float s, float than) { return cosine ? s > than : s < than; };

    std::vector<int> reverse;
    if (config_.cross_check) {
        reverse.assign(n2, -1);
        for (int j = 0; j < n2; ++j) {
            float best = start;
            for (int i = 0; i < n1; ++i) {
                float const s = score(i, j);
                if (better(s, best)) {
                    best = s;
                    reverse[j] = i;
                }
            }
        }
    }

    result.matches.reserve(n1);
    double sum = 0.0;
    for (int i = 0; i < n1; ++i) {
        float best = start;
        float second = start;
        int bestIdx = -1;
        for (int j = 0; j < n2; ++j) {
            float const s = score(i, j);
            if (better(s, best)) {
                second = best;
                best = s;
                bestIdx = j;
            } else if (better(s, second)) {
                second = s;
            }
        }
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
        if (config_.cross_check && reverse[bestIdx] != i) {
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
