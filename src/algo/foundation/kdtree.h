#pragma once
// The nearest-neighbour index of the system: a k-d tree over the rows of a two-dimensional
// single-precision array (one row per point, one column per coordinate), with k-nearest,
// fixed-radius and counting queries, the same queries centred on a stored point, and a brute-force
// reference search; plus Point2DSearcher, a de-duplicated searcher over 2-D point lists.
//
// All coordinates and distances are single precision, and every distance is SQUARED (r_nearest takes
// the squared radius). Results come unsorted (heap order for k-nearest, leaf order for ball searches)
// unless sort_output is set; n_nearest_brute_force always sorts.
//
// Lifetime: the tree keeps a reference to the caller's array, which must outlive the tree and stay
// unchanged. A tree is complete when its constructor returns and is never modified.
// Threading: no locks; queries keep their state on the caller's stack and write only the caller's
// result list, so several threads may query one tree at once, each with its own result list.

#include <boost/container/small_vector.hpp>
#include <boost/multi_array.hpp>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

struct interval {
    float lower;
    float upper;
};

struct KDTreeResult {
    float squared_distance;
    int index;
};

// Results order by squared distance alone.
inline bool operator<(KDTreeResult const& a, KDTreeResult const& b)
{
    return a.squared_distance < b.squared_distance;
}

// A result list; while a k-nearest search fills it, its entries form a max-heap on squared distance.
class KDTreeResultVector : public std::vector<KDTreeResult> {
public:
    // Appends e and sifts it up.
    void push_element_and_heapify(KDTreeResult& e);
    // Removes the top, inserts e and returns the new largest squared distance.
    float replace_maxpri_elt_return_new_maxpri(KDTreeResult& e);
    // Squared distance of the first (largest) entry.
    float max_value();
};

class KDTreeNode;

// The state of one query, on the caller's stack.
struct SearchRecord {
    float const* query;
    int dimension;
    bool rearranged;
    unsigned wanted;  // 0: ball search
    float ball;       // current bound on the squared distance
    int centre_index;
    int window;
    KDTreeResultVector& results;
    float const* data;  // leaf coordinates, row stride `stride`
    long stride;
    long column_stride;
    std::vector<int> const& order;

    SearchRecord(float const* q, int dim, bool rearr, float const* d, long row_stride, long col_stride,
                 std::vector<int> const& ord, KDTreeResultVector& res)
        : query(q), dimension(dim), rearranged(rearr), wanted(0), ball(0.0f), centre_index(-1), window(0),
          results(res), data(d), stride(row_stride), column_stride(col_stride), order(ord)
    {
    }
};

class KDTreeNode {
public:
    int split_axis = 0;
    float split_value = 0.0f;
    float left_upper = 0.0f;
    float right_lower = 0.0f;
    int first = 0;
    int last = -1;
    boost::container::small_vector<interval, 3> bounds;  // one per axis, inline up to 3-D
    std::unique_ptr<KDTreeNode> left;
    std::unique_ptr<KDTreeNode> right;

    explicit KDTreeNode(int dim) : bounds(static_cast<size_t>(dim), interval{0.0f, 0.0f}) {}

    // Nodes come from a small per-thread cache of freed nodes (a tree is built and dropped per scan
    // in the matchers), falling back to the global heap.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

    void search(SearchRecord& sr) const;
    void process_terminal_node(SearchRecord& sr) const;
    void process_terminal_node_fixedball(SearchRecord& sr) const;

private:
    bool box_in_search_range(SearchRecord const& sr) const;
};

class KDTree {
public:
    using Array = boost::multi_array<float, 2>;

    Array const& input;
    int point_count;
    int dimension;
    bool sort_output;
    bool rearranged;
    std::unique_ptr<KDTreeNode> root;
    Array const* search_data;
    std::vector<int> order;
    Array rearranged_data;

    // Builds at once over the rows of data; dim > 0 replaces the array's second extent (all callers
    // pass -1). With rearrange the leaves read a private copy in tree order (faster scans).
    KDTree(Array& data, bool rearrange, int dim = -1);
    ~KDTree();
    KDTree(KDTree const&) = delete;
    KDTree& operator=(KDTree const&) = delete;

    // The `count` nearest points (count 0: every point); query holds at least d values.
    void n_nearest(std::vector<float>& query, int count, KDTreeResultVector& results) const;
    // Every point whose squared distance to query is at most r2 (r2 is not squared here).
    void r_nearest(std::vector<float>& query, float r2, KDTreeResultVector& results) const;
    int r_count(std::vector<float>& query, float r2) const;
    // The same centred on row `index` of the array, dropping points whose index lies within `window`
    // of it (window 0 drops nothing; a search around row 0 drops nothing).
    void n_nearest_around_point(int index, int window, int count, KDTreeResultVector& results) const;
    void r_nearest_around_point(int index, int window, float r2, KDTreeResultVector& results) const;
    int r_count_around_point(int index, int window, float r2) const;
    // Every point with its squared distance, sorted ascending; count is not consulted.
    void n_nearest_brute_force(std::vector<float>& query, int count, KDTreeResultVector& results) const;

    // Coordinate `axis` of row `index` of the caller's array, as the tree stores and compares it.
    float coordinateOf(int index, int axis) const { return coordinate(index, axis); }

    // Build steps (used by the constructor).
    void build_tree();
    std::unique_ptr<KDTreeNode> build_tree_for_range(int first, int last, KDTreeNode* parent);
    void spread_in_coordinate(int axis, int first, int last, interval& out) const;
    int select_on_coordinate_value(int axis, float value, int first, int last);
    void select_on_coordinate(int axis, int k, int first, int last);

private:
    float coordinate(int index, int axis) const { return input_origin_[index * input_row_ + axis * input_col_]; }
    // The coordinate of the point at position pos of `order`: from the rearranged copy, whose rows
    // follow `order` through the build, or from the caller's array through `order`.
    float at(int pos, int axis) const
    {
        return rows_ ? rows_[static_cast<long>(pos) * dimension + axis] : coordinate(order[pos], axis);
    }
    // Swaps two entries of `order`, and the matching rows of the rearranged copy.
    void swap_positions(int a, int b);
    // The mean of the slice on one axis: a single-precision sum in slice order over the count.
    float mean_in_coordinate(int axis, int first, int last) const;
    SearchRecord makeRecord(float const* query, KDTreeResultVector& results) const;
    void runSearch(SearchRecord& sr) const;

    // The caller's array as raw storage (any storage order), read by the build and the centred queries.
    float const* input_origin_;
    long input_row_;
    long input_col_;
    // rearranged_data's storage when rearranging (kept in step with `order`), else null.
    float* rows_ = nullptr;
};

// A memo of nearest-point queries on a 2-D tree for a fixed set of query slots (one per point of a
// cloud that moves a little between rounds, as an ICP's scan does across its iterations). For each
// slot it keeps the last query the tree answered, its nearest point and lower bounds on the distance
// to that point and to every other point. A later query of the slot within the bounds is answered
// from the memo: it returns the nearest point and the squared distance exactly as
// tree.n_nearest(query, 1) would (same index, same single-precision value); near-ties, non-finite
// queries and queries that moved too far go to the tree.
//
// Lifetime: keeps a reference to the tree, which must outlive the memo and stay unchanged.
// Threading: one thread per memo; the tree may be shared.
class NearestMemo {
public:
    NearestMemo(KDTree const& tree, size_t slots);

    // The nearest point to (x, y) for `slot` < slots. False when the tree has no answer (no points,
    // or a query that is not a number) or when every point is certainly farther than `gate`
    // (squared); true with `out` the tree's answer otherwise (its distance may still exceed the gate).
    // Inline: it runs for every point of every iteration, and most calls end in the memo.
    bool nearest(size_t slot, float x, float y, double gate, KDTreeResult& out) {
        Slot const& m = slots_[slot];
        // How far the query moved since the tree last answered this slot (bounded above: the product
        // makes up for the rounding of the double sum and root). Distances to every point changed by
        // at most it. The comparisons fail for a query that is not a number, which goes to the tree.
        double const dx = static_cast<double>(x) - m.x;
        double const dy = static_cast<double>(y) - m.y;
        double const moved = std::sqrt(dx * dx + dy * dy) * (1.0 + 1e-9);
        double const nearest_left = m.nearest_reach - moved;
        if (nearest_left > 0.0 && squaredFloor(nearest_left) > gate) return false;
        // others_reach is positive only with a point kept.
        double const others_left = m.others_reach - moved;
        if (others_left > 0.0) {
            float const s = squaredDistance2d(m.px, m.py, x, y);
            // Strictly below every other point's squared distance: the tree finds the same point
            // whatever order it visits the leaves in, and reports this very value.
            if (static_cast<double>(s) < squaredFloor(others_left)) {
                out = KDTreeResult{s, m.index};
                return true;
            }
        }
        return ask(slot, x, y, out);
    }

    // Queries that went to the tree, for tests and statistics.
    long treeQueries() const { return tree_queries_; }

private:
    struct Slot {
        float x = 0.0f;
        float y = 0.0f;
        float px = 0.0f;  // the point `index` as the tree stores it
        float py = 0.0f;
        int index = -1;               // nearest at (x, y); -1: nothing kept
        double nearest_reach = -1.0;  // at most the distance from (x, y) to every point
        double others_reach = -1.0;   // at most the distance from (x, y) to every other point
    };

    // Margins of the bounds. A single-precision squared distance s of two stored coordinates differs
    // from the square of their true distance by a relative error of a few units in the last place
    // (about 2.4e-7 for the two roundings of the squares and two of the sums) plus what underflows;
    // the memo assumes 1e-6 and 1e-30, which is wide of both.
    static constexpr double kRelativeMargin = 1e-6;
    static constexpr double kAbsoluteMargin = 1e-30;

    // The tree's squared distance of a 2-D query to a stored point: the sum of the squared differences
    // in single precision, in axis order, as its leaf scans compute it.
    static float squaredDistance2d(float px, float py, float qx, float qy) {
        float const d0 = px - qx;
        float s = d0 * d0;
        float const d1 = py - qy;
        s += d1 * d1;
        return s;
    }
    // A lower bound on the single-precision squared distance of a point at true distance at least r.
    static double squaredFloor(double r) { return r * r * (1.0 - kRelativeMargin) - kAbsoluteMargin; }

    // A lower bound on the true distance of a point whose single-precision squared distance is s.
    static double reachOf(float s);
    // The tree's answer, which refills the slot.
    bool ask(size_t slot, float x, float y, KDTreeResult& out);

    KDTree const& tree_;
    std::vector<Slot> slots_;
    std::vector<float> query_;
    KDTreeResultVector results_;
    long tree_queries_ = 0;
};

// An N x 2 array whose row i is (x, y) of point i as floats.
boost::multi_array<float, 2> pointlist2KDTreesArray(std::vector<point<double>> const& points);

template <typename P>
class Point2DSearcher;

// A searcher over a list of 2-D points: the points are sorted by x then y and thinned of points within
// 1e-8 (both axes) of the previous kept one (points with a non-finite coordinate are left out);
// result indices are positions in `points`.
// Threading: build on one thread; queries may run concurrently once built.
template <>
class Point2DSearcher<point<double>> {
public:
    std::unique_ptr<KDTree> tree;
    boost::multi_array<float, 2> array;
    std::vector<point<double>> points;

    Point2DSearcher() = default;
    ~Point2DSearcher();
    Point2DSearcher(Point2DSearcher const&) = delete;
    Point2DSearcher& operator=(Point2DSearcher const&) = delete;

    // Replaces the tree; an empty list prints a warning and leaves no tree.
    void buildTree(std::vector<point<double>> const& input);
    // The k nearest stored points in heap order (not sorted); empty without a tree.
    std::vector<point<double>> searchNearest(point<double> const& p, int k) const;
    // Stored points within radius (the radius is squared here); empty without a tree.
    std::vector<point<double>> searchRadius(point<double> const& p, double radius) const;
    // The raw results of the two queries above (indices into `points`, float squared distances).
    void nearest(point<double> const& p, int k, KDTreeResultVector& results) const;
    void radius(point<double> const& p, double radius, KDTreeResultVector& results) const;
};

YQ_ALGO_END
