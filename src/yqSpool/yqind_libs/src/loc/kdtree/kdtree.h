#pragma once
// Nearest-neighbour search of the navigation library: KDTree, a bucketed k-d tree over the rows of a
// two-dimensional float array, and PointSearcher, a de-duplicated searcher over point lists.
//
// The tree itself is the algorithm foundation's k-d tree (algo::KDTree): this class gives it the
// navigation library's names (source, sort_by_distance, keep_rearranged, index_order, result
// `distance`) and sorts its results when asked; building and searching are the foundation's. So both
// libraries share one tree: buckets of at most 13 points, mean splits on the widest coordinate, a
// range of more than 13 coincident points kept as one leaf.
//
// All coordinates and distances are single precision and every distance is SQUARED (r_nearest takes
// the squared radius; a point exactly on it is a hit). k-nearest results come in heap order (the
// farthest first) and ball results in visit order, unless sort_by_distance is set.
//
// Lifetime: the tree keeps a reference to the caller's array, which must outlive it unchanged.
// Threading: build on one thread; once built, several threads may query at once, each with its own
// result vector.
//
// The array type is Boost.MultiArray's; this header only declares it. Code that builds arrays includes
// "loc/kdtree/kdtree_array.h".

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "nav/base/nav_types.h"

namespace boost {
template <typename T, std::size_t NumDims, typename Allocator>
class multi_array;
}  // namespace boost

namespace algo {
class KDTree;
class KDTreeResultVector;
}  // namespace algo

namespace yqind_libs {

using KDTreeArray = boost::multi_array<float, 2, std::allocator<float>>;

// One hit: squared distance to the query and row of the point in the tree's source array.
struct KDTreeResult {
    float distance{0.0f};
    int index{0};
};

// Hits of one query; while a k-nearest search fills it, a max-heap on distance laid out as
// std::push_heap / std::pop_heap lay it out.
class KDTreeResultVector : public std::vector<KDTreeResult> {
public:
    // Appends r and sifts it up.
    void push_element_and_heapify(KDTreeResult const& r);
    // Drops the largest entry, inserts r and returns the new largest distance.
    float replace_maxpri_elt_return_new_maxpri(KDTreeResult const& r);
    // Distance of the first entry (the largest while a heap); the vector must not be empty.
    float max_value() const;
};

class KDTree {
public:
    // Builds at once over the rows of `array`: dimension = its column count, or dim when dim > 0 (only
    // the first dim columns are used). With rearrange the leaves read a copy in tree order.
    KDTree(KDTreeArray& array, bool rearrange, int dim = -1);
    ~KDTree();
    KDTree(KDTree const&) = delete;
    KDTree& operator=(KDTree const&) = delete;

private:
    std::unique_ptr<algo::KDTree> m_core;  // the tree; built by the constructor, never changed

public:
    KDTreeArray const& source;
    int const point_count;
    int const dimension;
    bool sort_by_distance{false};  // owners may set it between queries
    bool const keep_rearranged;
    std::vector<int> const& index_order;   // tree position -> source row
    KDTreeArray const& rearranged_points;  // empty unless keep_rearranged
    KDTreeArray const* search_points;      // the array the leaf scans read

    // The nn nearest points to query (at least `dimension` values); every point when fewer are held.
    // nn 0 is a ball search with the bound 1e38: every point, in visit order.
    void n_nearest(std::vector<float>& query, int nn, KDTreeResultVector& results) const;
    // The same around source row `centre`; with window > 0 rows closer than window to it are left out
    // (window 0 keeps the centre itself, at distance 0).
    void n_nearest_around_point(int centre, int window, int nn, KDTreeResultVector& results) const;
    // Every point within squared distance r2 (inclusive).
    void r_nearest(std::vector<float>& query, float r2, KDTreeResultVector& results) const;
    void r_nearest_around_point(int centre, int window, float r2, KDTreeResultVector& results) const;
    int r_count(std::vector<float>& query, float r2) const;
    int r_count_around_point(int centre, int window, float r2) const;
    // Every source row with its squared distance, ascending; nn is not consulted.
    void n_nearest_brute_force(std::vector<float>& query, int nn, KDTreeResultVector& results) const;

private:
    // Copies the core's hits into results, sorted when sort_by_distance is set.
    void finish(algo::KDTreeResultVector const& hits, KDTreeResultVector& results) const;
};

// One row (float(x), float(y)) per point, in list order, duplicates kept.
KDTreeArray pointlist2KDTreesArray(PointList const& list);

// The list sorted ascending by x, ties by y, with exact duplicates removed.
template <typename T>
std::vector<point<T>> uniquePoints(std::vector<point<T>> const& list) {
    std::vector<point<T>> out(list);
    std::sort(out.begin(), out.end(),
              [](point<T> const& a, point<T> const& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    out.erase(std::unique(out.begin(), out.end(),
                          [](point<T> const& a, point<T> const& b) { return a.x == b.x && a.y == b.y; }),
              out.end());
    return out;
}

// A searcher over the distinct points of a list (uniquePoints), held as floats. Result indices are rows
// of that sorted, de-duplicated table, not positions in the list given; returned points carry float
// precision (a stored 0.1 comes back as 0.100000001490116...).
// States: no tree (after construction, or after building from an empty list), built.
// Threading: build on one thread; queries may run concurrently once built.
class PointSearcher {
public:
    PointSearcher();
    explicit PointSearcher(PointList const& list);
    ~PointSearcher();
    PointSearcher(PointSearcher const&) = delete;
    PointSearcher& operator=(PointSearcher const&) = delete;

    // Replaces any previous tree. An empty list (also after leaving out points with a non-finite
    // coordinate, with a line) prints "WARN: PointSearcher, build kdtree faild, points is empty." and
    // keeps no tree.
    void buildTree(PointList const& list);
    // The k nearest stored points (heap order); empty without a tree.
    KDTreeResultVector KSearchIdx(point<double> const& p, int k) const;
    PointList KSearch(point<double> const& p, int k) const;
    // Stored points within distance r (r is squared here, in double, then passed as float).
    KDTreeResultVector RSearchIdx(point<double> const& p, double r) const;
    PointList RSearch(point<double> const& p, double r) const;
    // The nearest stored point; without one prints "ERROR: PointSearcher, nearest search failed." and
    // returns (0, 0).
    point<double> nearest(point<double> const& p) const;

    std::unique_ptr<KDTree> tree;         // null until built
    std::unique_ptr<KDTreeArray> points;  // n x 2 floats, the tree's source

private:
    PointList coordinates(KDTreeResultVector const& results) const;
};

}  // namespace yqind_libs
