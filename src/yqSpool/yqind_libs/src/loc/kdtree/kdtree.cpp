/*
 * Answers neighbour queries over points by handing them to the algo::KDTree core and copying its
 * hits into this library's result types. A query fills a per-thread hit buffer, and finish() turns
 * that buffer into results the caller owns. PointSearcher adds a cleaned float table of its own
 * and converts hits back to coordinates. Several public members of the tree are references bound
 * to the core's fields, so they are valid only while the tree lives. Until buildTree has stored a
 * tree, the searches return empty results.
 */
#include "loc/kdtree/kdtree.h"

#include <cmath>
#include <iostream>

#include "algo/foundation/kdtree.h"
#include "loc/kdtree/kdtree_array.h"

namespace yqind_libs {

namespace {

bool byDistance(KDTreeResult const& a, KDTreeResult const& b) { return a.distance < b.distance; }

// The core's hits of the current query on this thread, kept between queries so that a query per scan
// point does not allocate twice.
algo::KDTreeResultVector& coreHits() {
    // Queries on the same thread share this buffer, so its content lasts only until the next one;
    // callers copy the hits out before returning.
    thread_local algo::KDTreeResultVector hits;
    return hits;
}

}  // namespace

// The entries already present must form a heap under byDistance, as std::push_heap requires; only
// the new last element is moved into place.
void KDTreeResultVector::push_element_and_heapify(KDTreeResult const& r) {
    push_back(r);
    std::push_heap(begin(), end(), byDistance);
}

// pop_heap moves the largest entry to the back, where r overwrites it, and push_heap restores the
// order. With distances {9, 4, 1} and r at 2, the 9 goes and 4 is returned. The vector must not be
// empty.
float KDTreeResultVector::replace_maxpri_elt_return_new_maxpri(KDTreeResult const& r) {
    std::pop_heap(begin(), end(), byDistance);
    back() = r;
    std::push_heap(begin(), end(), byDistance);
    return max_value();
}

float KDTreeResultVector::max_value() const { return front().distance; }

// m_core is declared before the reference members and is therefore built first; moving it below
// them in the class would bind them through a null pointer.
KDTree::KDTree(KDTreeArray& array, bool rearrange, int dim)
    : m_core(std::make_unique<algo::KDTree>(array, rearrange, dim)),
      source(m_core->input),
      point_count(m_core->point_count),
      dimension(m_core->dimension),
      keep_rearranged(rearrange),
      index_order(m_core->order),
      rearranged_points(m_core->rearranged_data),
      search_points(m_core->search_data) {}

KDTree::~KDTree() = default;

// Replaces whatever results held, so a caller can reuse one vector across queries.
void KDTree::finish(algo::KDTreeResultVector const& hits, KDTreeResultVector& results) const {
    results.clear();
    results.reserve(hits.size());
    for (auto const& h : hits) results.push_back(KDTreeResult{h.squared_distance, h.index});
    // The same sort the core runs on the same sequence, so sorted output matches it tie for tie.
    if (sort_by_distance) std::sort(results.begin(), results.end(), byDistance);
}

void KDTree::n_nearest(std::vector<float>& query, int nn, KDTreeResultVector& results) const {
    algo::KDTreeResultVector& hits = coreHits();
    m_core->n_nearest(query, nn, hits);
    finish(hits, results);
}

void KDTree::n_nearest_around_point(int centre, int window, int nn, KDTreeResultVector& results) const {
    algo::KDTreeResultVector& hits = coreHits();
    m_core->n_nearest_around_point(centre, window, nn, hits);
    finish(hits, results);
}

void KDTree::r_nearest(std::vector<float>& query, float r2, KDTreeResultVector& results) const {
    algo::KDTreeResultVector& hits = coreHits();
    m_core->r_nearest(query, r2, hits);
    finish(hits, results);
}

void KDTree::r_nearest_around_point(int centre, int window, float r2, KDTreeResultVector& results) const {
    algo::KDTreeResultVector& hits = coreHits();
    m_core->r_nearest_around_point(centre, window, r2, hits);
    finish(hits, results);
}

int KDTree::r_count(std::vector<float>& query, float r2) const { return m_core->r_count(query, r2); }

int KDTree::r_count_around_point(int centre, int window, float r2) const {
    return m_core->r_count_around_point(centre, window, r2);
}

// Skips finish(), so sort_by_distance has no influence here and the order is the core's own.
void KDTree::n_nearest_brute_force(std::vector<float>& query, int nn, KDTreeResultVector& results) const {
    algo::KDTreeResultVector& hits = coreHits();
    m_core->n_nearest_brute_force(query, nn, hits);
    results.clear();
    for (auto const& h : hits) results.push_back(KDTreeResult{h.squared_distance, h.index});
}

KDTreeArray pointlist2KDTreesArray(PointList const& list) {
    KDTreeArray array(boost::extents[list.size()][2]);
    for (size_t i = 0; i < list.size(); ++i) {
        array[i][0] = static_cast<float>(list[i].x);
        array[i][1] = static_cast<float>(list[i].y);
    }
    return array;
}

PointSearcher::PointSearcher() = default;

PointSearcher::PointSearcher(PointList const& list) { buildTree(list); }

PointSearcher::~PointSearcher() {
    // The tree refers to the array: release it first.
    tree.reset();
    points.reset();
}

// Both members are released first, tree before array, so an early return leaves the searcher with
// neither.
void PointSearcher::buildTree(PointList const& list) {
    tree.reset();
    points.reset();
    // A point with a non-finite coordinate cannot be ordered (uniquePoints would sort with a broken
    // comparison) nor searched: it is left out.
    PointList finite;
    finite.reserve(list.size());
    for (auto const& p : list)
        if (std::isfinite(p.x) && std::isfinite(p.y)) finite.push_back(p);
    if (finite.size() != list.size())
        std::cout << "WARN: PointSearcher, " << list.size() - finite.size() << " non-finite points left out."
                  << std::endl;
    PointList const unique = uniquePoints(finite);
    if (unique.empty()) {
        std::cout << "WARN: PointSearcher, build kdtree faild, points is empty." << std::endl;
        return;
    }
    // The array lives on the heap, so its address stays fixed for the tree that keeps a reference
    // to it. A dim of -1 makes the tree use both columns.
    points = std::make_unique<KDTreeArray>(pointlist2KDTreesArray(unique));
    tree = std::make_unique<KDTree>(*points, true, -1);
}

// The query is narrowed to float like the stored points, so a double that was stored is found
// again at distance 0.
KDTreeResultVector PointSearcher::KSearchIdx(point<double> const& p, int k) const {
    KDTreeResultVector results;
    if (!tree) return results;
    std::vector<float> query{static_cast<float>(p.x), static_cast<float>(p.y)};
    tree->n_nearest(query, k, results);
    return results;
}

PointList PointSearcher::KSearch(point<double> const& p, int k) const { return coordinates(KSearchIdx(p, k)); }

// Squaring drops the sign, so r = -0.5 searches like r = 0.5, with a squared bound of 0.25.
KDTreeResultVector PointSearcher::RSearchIdx(point<double> const& p, double r) const {
    KDTreeResultVector results;
    if (!tree) return results;
    std::vector<float> query{static_cast<float>(p.x), static_cast<float>(p.y)};
    tree->r_nearest(query, static_cast<float>(r * r), results);
    return results;
}

PointList PointSearcher::RSearch(point<double> const& p, double r) const { return coordinates(RSearchIdx(p, r)); }

point<double> PointSearcher::nearest(point<double> const& p) const {
    PointList const found = KSearch(p, 1);
    if (found.empty()) {
        std::cout << "ERROR: PointSearcher, nearest search failed." << std::endl;
        return point<double>(0.0, 0.0);
    }
    return found.front();
}

// Dereferences points without a check: a non-empty result can only come from a built tree, and
// with no tree the loop body never runs.
PointList PointSearcher::coordinates(KDTreeResultVector const& results) const {
    PointList out;
    out.reserve(results.size());
    for (auto const& r : results) {
        auto const row = (*points)[r.index];
        out.emplace_back(static_cast<double>(row[0]), static_cast<double>(row[1]));
    }
    return out;
}

}  // namespace yqind_libs
