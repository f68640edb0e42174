#pragma once
// The descriptor comparer of the descriptor tools: exhaustive nearest-neighbour search between the
// descriptors of two feature records, with a score threshold, a ratio test and an optional mutual
// check. Stateless apart from its configuration; Compare may be called from any thread.

#include <vector>

#include "neurorun/neurorun.h"

namespace yqkeyspot {

struct XfeatCompareConfig {
    // Cosine: the least similarity accepted; L2: the largest distance accepted.
    float similarity_threshold = 0.0f;
    // Ratio-test threshold; 0 or less turns the test off.
    float ratio = 0.0f;
    // True: cosine similarity (larger is better); false: Euclidean distance (smaller is better).
    bool use_cosine = true;
    // Accept only mutual best matches.
    bool cross_check = false;
};

struct XfeatMatchPair {
    int idx1 = 0;
    int idx2 = 0;
    float score = 0.0f;
};

struct XfeatCompareResult {
    int match_count = 0;
    float avg_score = 0.0f;
    std::vector<XfeatMatchPair> matches;  // increasing idx1, at most one pair per idx1
};

class XfeatComparer {
public:
    explicit XfeatComparer(XfeatCompareConfig config) : config_(config) {}

    // Matches every descriptor of feat1 to its best partner in feat2. Reads only the two descriptor
    // tensors. A tensor whose width is below 1 or whose values are no whole number of descriptors
    // gives "Invalid descriptors for feat1" (or feat2) on standard error and the empty result; two
    // widths that differ give "Descriptor dim mismatch: D1 vs D2" and the empty result; a record
    // without descriptors gives the empty result silently.
    XfeatCompareResult Compare(XFEAT_API::Xfeat const& feat1, XFEAT_API::Xfeat const& feat2) const;

private:
    XfeatCompareConfig config_;
};

}  // namespace yqkeyspot
