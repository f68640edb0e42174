#pragma once
// An exact nearest-point index over a fixed set of 2-D single-precision points, faster than the k-d
// tree for a set that is queried many times (the map's points): the points are sorted into square
// buckets and a query reads the buckets around it in rings until no farther bucket can hold a point as
// near as the best one found. Each bucket knows how many rings around it hold no point: a query starts
// past them, and one whose bound they already pass finds none under it without reading a bucket.
//
// It answers only where its answer is the k-d tree's: squared distances are computed as the tree's
// leaf scan does (single precision, (px - qx)^2 then + (py - qy)^2), and a query whose least distance
// is shared by two or more points (the tree's pick among them follows its own traversal), a query that
// is not finite or lies far outside the points, gives kAskTree. The bounds on unread buckets carry a
// margin far wider than the rounding of those sums, so no point nearer than the answer is ever skipped.
// Threading: build on one thread; queries only read and may run on several threads at once.

#include <cmath>
#include <cstdint>
#include <vector>

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

class NearestGrid {
public:
    static constexpr int kAskTree = -1;    // no answer here: ask the k-d tree
    static constexpr int kNoneBelow = -2;  // no point lies under the bound (nearestBelow)

    // Sorts `count` points (x, y pairs at xy[2i], xy[2i + 1]) into buckets of `cell` metres, widened
    // so that the buckets stay within a few per point. A set with a point that is not finite, or one
    // beyond 1e6 m, is refused; an empty or refused set answers kAskTree.
    void build(float const* xy, int count, double cell);
    bool empty() const { return cells_x_ == 0; }
    double cell() const { return cell_; }

    // What one answer proves for queries near it (a query that moves little between the steps of a
    // fit): the point `index` lies within `near` metres of (qx, qy) and every other point at least
    // `far` metres off; with index -1, every point lies at least `far` off. Both are true distances
    // with margins for the single-precision sums. Not valid until an answer fills it.
    struct Memo {
        float qx{0.0f}, qy{0.0f};
        float px{0.0f}, py{0.0f};  // the point `index`
        int index{-1};             // -1 (with far 0) in a memo that holds no answer
        double near{0.0}, far{0.0};
        // With a point answer: a query whose squared move from (qx, qy) is under this still has the
        // point nearest (pointReach2 of near and far); below zero, none.
        double reach2{-1.0};
        bool valid{false};
        // The buckets a search read when it needed only the query's bucket and its first ring: their
        // points in three runs of the sorted list, and how far from (bx, by) every other point lies at
        // least. A query that moved less than that is answered from these points alone.
        bool block{false};
        float bx{0.0f}, by{0.0f};
        double block_reach{0.0};
        uint32_t run[3][2] = {{0, 0}, {0, 0}, {0, 0}};
        // With a point answer: the runner-up `index2` at (px2, py2), and every point but the two at
        // least `far3` metres from (qx, qy). A query that moved too far for the point alone but not past
        // far3 is answered by the nearer of the two.
        bool pair{false};
        float px2{0.0f}, py2{0.0f};
        int index2{-1};
        double far3{0.0};
    };

    // The squared move under which a point answer with the given near and far stays the nearest, by a
    // ratio of distances that no rounding of the sums can undo: a move m with
    // (near + m) * (1 + 1e-5) < far - m, less a margin for the rounding of these terms and of the
    // squared move's sum; -1 where no move is.
    static double pointReach2(double near, double far) {
        double const reach = ((far - near * (1.0 + 1e-5)) * (1.0 / (2.0 + 1e-5)) - 2e-9) * (1.0 - 1e-9);
        return reach > 0.0 ? reach * reach : -1.0;
    }
    // The index of the point nearest to (qx, qy) with its squared distance in s, or kAskTree.
    int nearest(float qx, float qy, float& s, Memo* memo = nullptr) const;
    // As nearest where the least squared distance is under `bound` (compared in double); kNoneBelow
    // when no point's squared distance is under it (s is then not written); or kAskTree.
    // With a memo from an earlier query, the answer comes from it when the query has moved too little
    // to change it (the nearer point stays nearer by more than the sums' rounding), else from the
    // buckets, which then refill the memo.
    int nearestBelow(float qx, float qy, double bound, float& s, Memo* memo = nullptr) const {
        int const m = memoBelow(qx, qy, bound, s, memo);
        return m != kAskTree ? m : nearestBelowPastMemo(qx, qy, bound, s, memo);
    }
    // The first step of nearestBelow alone, inline for the callers that query every point of a scan
    // pass after pass: the answer that a valid memo gives (kNoneBelow, or a point with s written), or
    // kAskTree where the memo cannot tell (or there is none, or the bound or query rules it out).
    int memoBelow(float qx, float qy, double bound, float& s, Memo const* memo) const {
        if (memo == nullptr || !memo->valid || !(bound > 0.0) || !std::isfinite(qx) || !std::isfinite(qy))
            return kAskTree;
        return fromMemo(qx, qy, bound, s, *memo);
    }
    // memoBelow for a caller that has checked bound > 0 itself: a memo that no answer has filled, or
    // that a search has emptied, holds no point and no reach (index -1, far 0), so it gives kAskTree as
    // an invalid one does; a query that is not finite moves by infinity or NaN, which answers nothing.
    int memoBelowPositive(float qx, float qy, double bound, float& s, Memo const& memo) const {
        return fromMemo(qx, qy, bound, s, memo);
    }
    // nearestBelowPastMemo for a caller that has checked bound > 0 itself and passes a memo: the memo's
    // pair, its block, then the buckets. A query that is not finite needs no check of its own here: its
    // move from the memo is infinite or NaN, so neither the pair nor the block answers, and the search
    // refuses it.
    int pastMemoPositive(float qx, float qy, double bound, float& s, Memo& memo) const {
        if (memo.valid && memo.pair) {
            int const m = fromPair(qx, qy, bound, s, memo);
            if (m != kAskTree) return m;
        }
        if (memo.block) {
            int const m = fromBlock(qx, qy, bound, s, memo);
            if (m != kAskTree) return m;
        }
        return search(qx, qy, bound, s, &memo);
    }
    // The rest of nearestBelow, for a query that memoBelow could not answer: its answer is then
    // nearestBelow's.
    int nearestBelowPastMemo(float qx, float qy, double bound, float& s, Memo* memo) const;

private:
    // The relative slack between a squared distance and its single-precision sum (three roundings of
    // 2^-24 each at most, kept well above that).
    static constexpr double kSumSlack = 1e-5;

    int search(float qx, float qy, double bound, float& s, Memo* memo) const;
    int fromMemo(float qx, float qy, double bound, float& s, Memo const& memo) const {
        // The differences of single-precision values are exact in double; their squares and sum are
        // rounded far under the margins. An overflow gives infinity, which answers nothing.
        double const mx = static_cast<double>(qx) - memo.qx, my = static_cast<double>(qy) - memo.qy;
        double const moved2 = mx * mx + my * my;
        if (memo.index < 0) {
            // How far the query moved (sqrt of the sum rather than hypot, which costs several times as
            // much; the margin covers its rounding).
            double const moved = std::sqrt(moved2) * (1.0 + 1e-9) + 1e-9;
            double const least = memo.far - moved;
            if (least > 0.0 && least * least * (1.0 - kSumSlack) > bound) return kNoneBelow;
            return kAskTree;
        }
        if (!(moved2 < memo.reach2)) return kAskTree;
        float const d0 = memo.px - qx;
        float d = d0 * d0;
        float const d1 = memo.py - qy;
        d += d1 * d1;
        if (!(static_cast<double>(d) < bound)) return kNoneBelow;
        s = d;
        return memo.index;
    }
    // The search over the memo's block only, where the query moved too little for a point outside it
    // to come nearer; kAskTree where it cannot tell.
    int fromBlock(float qx, float qy, double bound, float& s, Memo& memo) const;
    // The nearer of the memo's two points, where the query moved too little for a third to come as
    // near; kAskTree where it cannot tell (or the two are at the same distance).
    int fromPair(float qx, float qy, double bound, float& s, Memo& memo) const;

    double origin_x_{0.0}, origin_y_{0.0}, cell_{0.0}, inv_cell_{0.0};
    int cells_x_{0}, cells_y_{0};
    std::vector<uint32_t> start_;  // bucket b holds sorted points start_[b] .. start_[b + 1] - 1
    // Per bucket, how many rings around it (the bucket itself ring 0) hold no point, at most the rings a
    // search reads: a query there skips them, and where they reach past the bound it has no point under it.
    std::vector<uint8_t> empty_rings_;
    std::vector<float> xy_;        // the points in bucket order
    std::vector<int> index_;       // their positions in the caller's list
};

YQ_ALGO_END
