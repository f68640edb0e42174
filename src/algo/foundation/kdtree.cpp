#include "algo/foundation/kdtree.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

YQ_ALGO_BEGIN

namespace {

constexpr int kBucketSize = 12;  // a leaf spans last - first <= 12, at most 13 points
constexpr float kInfiniteBall = 1.0e38f;

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Result heap

void KDTreeResultVector::push_element_and_heapify(KDTreeResult& e)
{
    push_back(e);
    std::push_heap(begin(), end());
}

float KDTreeResultVector::replace_maxpri_elt_return_new_maxpri(KDTreeResult& e)
{
    std::pop_heap(begin(), end());
    back() = e;
    std::push_heap(begin(), end());
    return (*this)[0].squared_distance;
}

float KDTreeResultVector::max_value() { return (*this)[0].squared_distance; }

// ---------------------------------------------------------------------------------------------------
// Node storage

namespace {

// Freed nodes of this thread, reused by its next build; at most kCachedNodes are kept, the rest go
// back to the heap. A node freed on another thread than the one that built it simply joins that
// thread's cache.
constexpr size_t kCachedNodes = 4096;

struct NodeCache {
    std::vector<void*> free;
    NodeCache() { free.reserve(kCachedNodes); }
    ~NodeCache()
    {
        for (void* p : free) ::operator delete(p);
    }
};

NodeCache& nodeCache()
{
    thread_local NodeCache cache;
    return cache;
}

}  // namespace

void* KDTreeNode::operator new(std::size_t size)
{
    NodeCache& cache = nodeCache();
    if (size == sizeof(KDTreeNode) && !cache.free.empty()) {
        void* p = cache.free.back();
        cache.free.pop_back();
        return p;
    }
    return ::operator new(size);
}

void KDTreeNode::operator delete(void* p, std::size_t size) noexcept
{
    if (p == nullptr) return;
    NodeCache& cache = nodeCache();
    if (size == sizeof(KDTreeNode) && cache.free.size() < kCachedNodes) {
        cache.free.push_back(p);  // within the reserved capacity: never allocates
        return;
    }
    ::operator delete(p);
}

// ---------------------------------------------------------------------------------------------------
// Tree build

KDTree::KDTree(Array& data, bool rearrange, int dim)
    : input(data), point_count(static_cast<int>(data.shape()[0])), dimension(static_cast<int>(data.shape()[1])),
      sort_output(false), rearranged(rearrange), search_data(nullptr), input_origin_(data.origin()),
      input_row_(data.strides()[0]), input_col_(data.strides()[1])
{
    if (dim > 0) dimension = dim;
    order.resize(static_cast<size_t>(point_count));
    if (rearranged) {
        // The copy starts in input order and every swap of `order` during the build swaps its rows
        // too, so the build reads coordinates in memory order and ends with row i = the input row
        // named by order[i], as a copy made after the build would be.
        rearranged_data.resize(boost::extents[point_count][dimension]);
        float* out = rearranged_data.data();
        for (int i = 0; i < point_count; ++i)
            for (int k = 0; k < dimension; ++k) *out++ = coordinate(i, k);
        rows_ = rearranged_data.data();
        search_data = &rearranged_data;
    } else {
        search_data = &input;
    }
    build_tree();
}

KDTree::~KDTree() = default;

void KDTree::build_tree()
{
    for (int i = 0; i < point_count; ++i) order[i] = i;
    root = build_tree_for_range(0, point_count - 1, nullptr);
}

void KDTree::swap_positions(int a, int b)
{
    std::swap(order[a], order[b]);
    if (rows_) {
        float* ra = rows_ + static_cast<long>(a) * dimension;
        float* rb = rows_ + static_cast<long>(b) * dimension;
        for (int k = 0; k < dimension; ++k) std::swap(ra[k], rb[k]);
    }
}

void KDTree::spread_in_coordinate(int axis, int first, int last, interval& out) const
{
    float smin = at(first, axis);
    float smax = smin;
    // Pairs: one comparison orders the pair, then min against the smaller and max against the larger.
    int i = first + 1;
    if (rows_) {
        float const* p = rows_ + static_cast<long>(i) * dimension + axis;
        for (; i + 1 <= last; i += 2, p += 2 * dimension) {
            float lmin = p[0];
            float lmax = p[dimension];
            if (lmin > lmax) std::swap(lmin, lmax);
            if (smin > lmin) smin = lmin;
            if (smax < lmax) smax = lmax;
        }
    } else {
        for (; i + 1 <= last; i += 2) {
            float lmin = at(i, axis);
            float lmax = at(i + 1, axis);
            if (lmin > lmax) std::swap(lmin, lmax);
            if (smin > lmin) smin = lmin;
            if (smax < lmax) smax = lmax;
        }
    }
    if (i == last) {
        float const v = at(last, axis);
        if (smin > v) smin = v;
        if (smax < v) smax = v;
    }
    out.lower = smin;
    out.upper = smax;
}

float KDTree::mean_in_coordinate(int axis, int first, int last) const
{
    float sum = 0.0f;
    if (rows_) {
        float const* p = rows_ + static_cast<long>(first) * dimension + axis;
        for (int i = first; i <= last; ++i, p += dimension) sum += *p;
    } else {
        for (int i = first; i <= last; ++i) sum += at(i, axis);
    }
    return sum / static_cast<float>(last - first + 1);
}

namespace {

// The partition below over rows kept in step with the index array, for D columns.
template <int D>
int partitionRows(float* rows, std::vector<int>& order, int axis, float value, int first, int last)
{
    int lb = first, ub = last;
    while (lb < ub) {
        if (rows[lb * D + axis] <= value) {
            ++lb;
        } else {
            std::swap(order[lb], order[ub]);
            for (int k = 0; k < D; ++k) std::swap(rows[lb * D + k], rows[ub * D + k]);
            --ub;
        }
    }
    return rows[lb * D + axis] <= value ? lb : lb - 1;
}

}  // namespace

int KDTree::select_on_coordinate_value(int axis, float value, int first, int last)
{
    if (rows_ && dimension == 2) return partitionRows<2>(rows_, order, axis, value, first, last);
    if (rows_ && dimension == 3) return partitionRows<3>(rows_, order, axis, value, first, last);
    int lb = first, ub = last;
    while (lb < ub) {
        if (at(lb, axis) <= value) {
            ++lb;
        } else {
            swap_positions(lb, ub);
            --ub;
        }
    }
    return at(lb, axis) <= value ? lb : lb - 1;
}

void KDTree::select_on_coordinate(int axis, int k, int first, int last)
{
    int l = first, m = last;
    while (l < m) {
        // Pivot: the first point of the remaining slice; smaller coordinates move in front of it.
        float const pivot = at(l, axis);
        int i = l;
        for (int s = l + 1; s <= m; ++s) {
            if (at(s, axis) < pivot) {
                ++i;
                swap_positions(i, s);
            }
        }
        swap_positions(l, i);
        if (i == k) return;
        if (i < k)
            l = i + 1;
        else
            m = i - 1;
    }
}

std::unique_ptr<KDTreeNode> KDTree::build_tree_for_range(int first, int last, KDTreeNode* parent)
{
    if (last < first) return nullptr;
    auto node = std::make_unique<KDTreeNode>(dimension);
    node->first = first;
    node->last = last;

    auto makeLeaf = [&]() {
        node->split_axis = 0;
        node->split_value = 0.0f;
        for (int a = 0; a < dimension; ++a) spread_in_coordinate(a, first, last, node->bounds[a]);
        return std::move(node);
    };

    if (last - first <= kBucketSize) return makeLeaf();

    for (int a = 0; a < dimension; ++a) {
        if (parent == nullptr || parent->split_axis == a)
            spread_in_coordinate(a, first, last, node->bounds[a]);
        else
            node->bounds[a] = parent->bounds[a];
    }
    int c = -1;
    float maxspread = 0.0f;
    for (int a = 0; a < dimension; ++a) {
        float const spread = node->bounds[a].upper - node->bounds[a].lower;
        if (spread > maxspread) {
            maxspread = spread;
            c = a;
        }
    }

    int m = -1;
    if (c >= 0) {
        m = select_on_coordinate_value(c, mean_in_coordinate(c, first, last), first, last);
    }
    if (c < 0 || m < first || m >= last) {
        // No usable split from the (partly inherited) box: measure the slice itself. Points equal on
        // every axis stay together in one (larger) leaf; otherwise split on the widest real axis, at
        // the mean, or just below the largest value when the mean lands on it.
        c = -1;
        maxspread = 0.0f;
        interval widest{0.0f, 0.0f};
        for (int a = 0; a < dimension; ++a) {
            interval iv;
            spread_in_coordinate(a, first, last, iv);
            if (iv.upper - iv.lower > maxspread) {
                maxspread = iv.upper - iv.lower;
                c = a;
                widest = iv;
            }
        }
        if (c < 0) return makeLeaf();
        m = select_on_coordinate_value(c, mean_in_coordinate(c, first, last), first, last);
        if (m >= last) m = select_on_coordinate_value(c, std::nextafter(widest.upper, widest.lower), first, last);
        if (m < first) m = select_on_coordinate_value(c, widest.lower, first, last);
    }
    node->split_axis = c;

    node->left = build_tree_for_range(first, m, node.get());
    node->right = build_tree_for_range(m + 1, last, node.get());

    if (!node->right) {
        node->bounds = node->left->bounds;
        node->split_value = node->left->bounds[c].upper;
        node->left_upper = node->right_lower = node->split_value;
    } else if (!node->left) {
        node->bounds = node->right->bounds;
        node->split_value = node->right->bounds[c].upper;
        node->left_upper = node->right_lower = node->split_value;
    } else {
        node->left_upper = node->left->bounds[c].upper;
        node->right_lower = node->right->bounds[c].lower;
        node->split_value = (node->left_upper + node->right_lower) * 0.5f;
        for (int a = 0; a < dimension; ++a) {
            node->bounds[a].upper = std::max(node->left->bounds[a].upper, node->right->bounds[a].upper);
            node->bounds[a].lower = std::min(node->left->bounds[a].lower, node->right->bounds[a].lower);
        }
    }
    return node;
}

// ---------------------------------------------------------------------------------------------------
// Search

void KDTreeNode::search(SearchRecord& sr) const
{
    if (!left && !right) {
        if (sr.wanted == 0)
            process_terminal_node_fixedball(sr);
        else
            process_terminal_node(sr);
        return;
    }
    float const qval = sr.query[split_axis];
    KDTreeNode const* ncloser;
    KDTreeNode const* nfarther;
    float extra;
    if (qval < split_value) {
        ncloser = left.get();
        nfarther = right.get();
        extra = right_lower - qval;
    } else {
        ncloser = right.get();
        nfarther = left.get();
        extra = qval - left_upper;
    }
    if (ncloser) ncloser->search(sr);
    if (nfarther && extra * extra < sr.ball && nfarther->box_in_search_range(sr)) nfarther->search(sr);
}

bool KDTreeNode::box_in_search_range(SearchRecord const& sr) const
{
    float dis2 = 0.0f;
    float const ballsize = sr.ball;
    for (int i = 0; i < sr.dimension; ++i) {
        float const q = sr.query[i];
        float d = 0.0f;
        if (q < bounds[i].lower)
            d = bounds[i].lower - q;
        else if (q > bounds[i].upper)
            d = q - bounds[i].upper;
        dis2 += d * d;
        if (dis2 > ballsize) return false;
    }
    return true;
}

namespace {

// Whether the point at p lies within the ball, with its squared distance in dis. A point is dropped as
// soon as a partial sum exceeds the ball; the test is written "not at most" so that a coordinate that
// is not a number (whose distance compares false with everything) is dropped too.
inline bool withinBall(SearchRecord const& sr, float const* p, float ball, float& dis)
{
    float const* q = sr.query;
    if (sr.dimension == 2 && sr.column_stride == 1) {
        float const d0 = p[0] - q[0];
        float s = d0 * d0;
        if (!(s <= ball)) return false;
        float const d1 = p[1] - q[1];
        s += d1 * d1;
        if (!(s <= ball)) return false;
        dis = s;
        return true;
    }
    float s = 0.0f;
    for (int k = 0; k < sr.dimension; ++k) {
        float const d = p[k * sr.column_stride] - q[k];
        s += d * d;
        if (!(s <= ball)) return false;
    }
    dis = s;
    return true;
}

inline bool decorrelated(SearchRecord const& sr, int index)
{
    return sr.centre_index > 0 && std::abs(index - sr.centre_index) < sr.window;
}

}  // namespace

namespace {

// Whether the 2-D row p lies within the ball around (q0, q1), its squared distance in s: the first
// axis alone is tested first, so most rows are dropped after one product.
inline bool withinBall2d(float const* p, float q0, float q1, float ball, float& s) {
    float const d0 = p[0] - q0;
    s = d0 * d0;
    if (!(s <= ball)) return false;
    float const d1 = p[1] - q1;
    s += d1 * d1;
    return s <= ball;
}

// The k-nearest leaf scan for the common case: 2-D rows read in memory order (a rearranged tree) and
// no centre to exclude. It makes the same comparisons in the same order, and leaves the same list, as
// the general scan below. kWanted 1: the heap is a single entry that each closer point replaces.
// kWanted 2: the heap's two calls written out for two entries (the larger first): a push puts the new
// entry first only when the other is smaller, and a replacement (the pop swaps the two, the new entry
// takes the last place, the push lifts it when the kept one is smaller) keeps the smaller entry and
// puts the new one first only when the kept one is smaller. For these two counts the entries are held
// in locals through the leaf and written back once (the list's storage could alias the node and the
// query, which would otherwise be read again after every store). kWanted 0: any count, through the
// heap. kWanted 3 (the map matcher's three nearest): the heap's own calls on a local array.
template <int kWanted>
void scanNearest2d(KDTreeNode const& node, SearchRecord& sr) {
    float ballsize = sr.ball;
    KDTreeResultVector& results = sr.results;
    float const q0 = sr.query[0];
    float const q1 = sr.query[1];
    long const stride = sr.stride;
    int const first = node.first, last = node.last;
    float const* p = sr.data + static_cast<long>(first) * stride;
    if (kWanted == 1 || kWanted == 2) {
        int const* const order = sr.order.data();
        size_t n = std::min(results.size(), static_cast<size_t>(kWanted));
        KDTreeResult r0 = n > 0 ? results[0] : KDTreeResult{0.0f, 0};
        KDTreeResult r1 = n > 1 ? results[1] : KDTreeResult{0.0f, 0};
        for (int i = first; i <= last; ++i, p += stride) {
            float s;
            if (!withinBall2d(p, q0, q1, ballsize, s)) continue;
            KDTreeResult const e{s, order[i]};
            if (kWanted == 1) {
                r0 = e;
                n = 1;
                ballsize = s;
            } else if (n == 0) {
                r0 = e;
                n = 1;
            } else if (n == 1) {
                r1 = e;
                n = 2;
                if (r0.squared_distance < s) std::swap(r0, r1);
                ballsize = r0.squared_distance;
            } else {
                KDTreeResult const kept = r1;
                if (kept.squared_distance < s) {
                    r0 = e;
                    r1 = kept;
                } else {
                    r0 = kept;
                    r1 = e;
                }
                ballsize = r0.squared_distance;
            }
        }
        if (n > 0) {
            if (results.empty())
                results.push_back(r0);
            else
                results[0] = r0;
        }
        if (n > 1) {
            if (results.size() < 2)
                results.push_back(r1);
            else
                results[1] = r1;
        }
        sr.ball = ballsize;
        return;
    }
    if (kWanted == 3) {
        // The heap of three entries in a local array through the leaf, made with the same heap calls on
        // the same entries in the same order (so the same layout), and written back once.
        int const* const order = sr.order.data();
        KDTreeResult heap[3];
        size_t n = std::min(results.size(), size_t{3});
        std::copy(results.begin(), results.begin() + static_cast<long>(n), heap);
        for (int i = first; i <= last; ++i, p += stride) {
            float s;
            if (!withinBall2d(p, q0, q1, ballsize, s)) continue;
            KDTreeResult const e{s, order[i]};
            if (n < 3) {
                heap[n++] = e;
                std::push_heap(heap, heap + n);
                if (n == 3) ballsize = heap[0].squared_distance;
            } else {
                std::pop_heap(heap, heap + 3);
                heap[2] = e;
                std::push_heap(heap, heap + 3);
                ballsize = heap[0].squared_distance;
            }
        }
        results.resize(n);
        std::copy(heap, heap + n, results.begin());
        sr.ball = ballsize;
        return;
    }
    unsigned const wanted = sr.wanted;
    for (int i = first; i <= last; ++i, p += stride) {
        float s;
        if (!withinBall2d(p, q0, q1, ballsize, s)) continue;
        KDTreeResult e{s, sr.order[i]};
        if (results.size() < wanted) {
            results.push_back(e);
            std::push_heap(results.begin(), results.end());
            if (results.size() == wanted) ballsize = results[0].squared_distance;
        } else {
            std::pop_heap(results.begin(), results.end());
            results.back() = e;
            std::push_heap(results.begin(), results.end());
            ballsize = results[0].squared_distance;
        }
    }
    sr.ball = ballsize;
}

}  // namespace

void KDTreeNode::process_terminal_node(SearchRecord& sr) const
{
    if (sr.dimension == 2 && sr.rearranged && sr.column_stride == 1 && sr.centre_index <= 0) {
        if (sr.wanted == 1)
            scanNearest2d<1>(*this, sr);
        else if (sr.wanted == 2)
            scanNearest2d<2>(*this, sr);
        else if (sr.wanted == 3 && sr.results.size() <= 3)
            scanNearest2d<3>(*this, sr);
        else
            scanNearest2d<0>(*this, sr);
        return;
    }
    unsigned const wanted = sr.wanted;
    float ballsize = sr.ball;
    KDTreeResultVector& results = sr.results;
    for (int i = first; i <= last; ++i) {
        int const row = sr.rearranged ? i : sr.order[i];
        float dis;
        if (!withinBall(sr, sr.data + row * sr.stride, ballsize, dis)) continue;
        int const index = sr.order[i];
        if (decorrelated(sr, index)) continue;
        KDTreeResult e{dis, index};
        if (results.size() < wanted) {
            results.push_element_and_heapify(e);
            if (results.size() == wanted) ballsize = results.max_value();
        } else {
            ballsize = results.replace_maxpri_elt_return_new_maxpri(e);
        }
    }
    sr.ball = ballsize;
}

void KDTreeNode::process_terminal_node_fixedball(SearchRecord& sr) const
{
    float const ballsize = sr.ball;
    KDTreeResultVector& results = sr.results;
    for (int i = first; i <= last; ++i) {
        int const row = sr.rearranged ? i : sr.order[i];
        float dis;
        if (!withinBall(sr, sr.data + row * sr.stride, ballsize, dis)) continue;
        int const index = sr.order[i];
        if (decorrelated(sr, index)) continue;
        results.push_back(KDTreeResult{dis, index});
    }
}

SearchRecord KDTree::makeRecord(float const* query, KDTreeResultVector& results) const
{
    return SearchRecord(query, dimension, rearranged, search_data->origin(), search_data->strides()[0],
                        search_data->strides()[1], order, results);
}

void KDTree::runSearch(SearchRecord& sr) const
{
    if (root) root->search(sr);
    if (sort_output) std::sort(sr.results.begin(), sr.results.end());
}

void KDTree::n_nearest(std::vector<float>& query, int count, KDTreeResultVector& results) const
{
    results.clear();
    SearchRecord sr = makeRecord(query.data(), results);
    sr.wanted = static_cast<unsigned>(count);
    sr.ball = kInfiniteBall;
    sr.centre_index = -1;
    sr.window = 0;
    runSearch(sr);
}

void KDTree::r_nearest(std::vector<float>& query, float r2, KDTreeResultVector& results) const
{
    results.clear();
    SearchRecord sr = makeRecord(query.data(), results);
    sr.wanted = 0;
    sr.ball = r2;
    sr.centre_index = -1;
    sr.window = 0;
    runSearch(sr);
}

int KDTree::r_count(std::vector<float>& query, float r2) const
{
    KDTreeResultVector results;
    r_nearest(query, r2, results);
    return static_cast<int>(results.size());
}

void KDTree::n_nearest_around_point(int index, int window, int count, KDTreeResultVector& results) const
{
    results.clear();
    std::vector<float> query(static_cast<size_t>(dimension));
    for (int k = 0; k < dimension; ++k) query[k] = coordinate(index, k);
    SearchRecord sr = makeRecord(query.data(), results);
    sr.wanted = static_cast<unsigned>(count);
    sr.ball = kInfiniteBall;
    sr.centre_index = index;
    sr.window = window;
    runSearch(sr);
}

void KDTree::r_nearest_around_point(int index, int window, float r2, KDTreeResultVector& results) const
{
    results.clear();
    std::vector<float> query(static_cast<size_t>(dimension));
    for (int k = 0; k < dimension; ++k) query[k] = coordinate(index, k);
    SearchRecord sr = makeRecord(query.data(), results);
    sr.wanted = 0;
    sr.ball = r2;
    sr.centre_index = index;
    sr.window = window;
    runSearch(sr);
}

int KDTree::r_count_around_point(int index, int window, float r2) const
{
    KDTreeResultVector results;
    r_nearest_around_point(index, window, r2, results);
    return static_cast<int>(results.size());
}

void KDTree::n_nearest_brute_force(std::vector<float>& query, int /*count*/, KDTreeResultVector& results) const
{
    results.clear();
    for (int i = 0; i < point_count; ++i) {
        float dis = 0.0f;
        for (int k = 0; k < dimension; ++k) {
            float const d = coordinate(i, k) - query[k];
            dis += d * d;
        }
        results.push_back(KDTreeResult{dis, i});
    }
    std::sort(results.begin(), results.end());
}

// ---------------------------------------------------------------------------------------------------
// Nearest-query memo

double NearestMemo::reachOf(float s) {
    double const t = static_cast<double>(s) - kAbsoluteMargin;
    return t > 0.0 ? std::sqrt(t / (1.0 + kRelativeMargin)) : 0.0;
}

NearestMemo::NearestMemo(KDTree const& tree, size_t slots) : tree_(tree), slots_(slots), query_(2) {
    results_.reserve(2);
}

bool NearestMemo::ask(size_t slot, float x, float y, KDTreeResult& out) {
    Slot& m = slots_[slot];
    ++tree_queries_;
    query_[0] = x;
    query_[1] = y;
    tree_.n_nearest(query_, 2, results_);
    m.x = x;
    m.y = y;
    m.index = -1;
    m.nearest_reach = m.others_reach = -1.0;
    if (results_.empty()) return false;
    if (results_.size() == 1) {
        // The only point found: any other lies beyond the search's initial ball.
        out = results_[0];
        m.others_reach = reachOf(1.0e38f);
    } else {
        KDTreeResult const& a = results_[0];
        KDTreeResult const& b = results_[1];
        if (a.squared_distance == b.squared_distance) {
            // A tie: which point the tree reports depends on its visiting order; ask it. Every other
            // point is at least as far, so the memo may keep the one reported.
            float const tie = a.squared_distance;
            tree_.n_nearest(query_, 1, results_);
            if (results_.empty()) return false;
            out = results_[0];
            m.others_reach = reachOf(tie);
        } else {
            bool const a_first = a.squared_distance < b.squared_distance;
            out = a_first ? a : b;
            m.others_reach = reachOf(a_first ? b.squared_distance : a.squared_distance);
        }
    }
    m.index = out.index;
    m.px = tree_.coordinateOf(out.index, 0);
    m.py = tree_.coordinateOf(out.index, 1);
    m.nearest_reach = reachOf(out.squared_distance);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// 2-D point lists

boost::multi_array<float, 2> pointlist2KDTreesArray(std::vector<point<double>> const& points)
{
    boost::multi_array<float, 2> array(boost::extents[points.size()][2]);
    for (size_t i = 0; i < points.size(); ++i) {
        array[i][0] = static_cast<float>(points[i].x);
        array[i][1] = static_cast<float>(points[i].y);
    }
    return array;
}

Point2DSearcher<point<double>>::~Point2DSearcher() = default;

void Point2DSearcher<point<double>>::buildTree(std::vector<point<double>> const& input)
{
    tree.reset();
    // A point with a non-finite coordinate cannot be ordered or searched; it is left out.
    std::vector<point<double>> sorted;
    sorted.reserve(input.size());
    for (auto const& p : input)
        if (std::isfinite(p.x) && std::isfinite(p.y)) sorted.push_back(p);
    std::sort(sorted.begin(), sorted.end(), [](point<double> const& a, point<double> const& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    std::vector<point<double>> kept;
    kept.reserve(sorted.size());
    for (auto const& p : sorted) {
        if (!kept.empty() && std::fabs(p.x - kept.back().x) < 1e-8 && std::fabs(p.y - kept.back().y) < 1e-8)
            continue;
        kept.push_back(p);
    }
    points = std::move(kept);
    if (points.empty()) {
        std::cout << "Warn: PointSearcher, build kdtree faild, points is empty." << std::endl;
        return;
    }
    array.resize(boost::extents[points.size()][2]);
    for (size_t i = 0; i < points.size(); ++i) {
        array[i][0] = static_cast<float>(points[i].x);
        array[i][1] = static_cast<float>(points[i].y);
    }
    tree = std::make_unique<KDTree>(array, true, -1);
}

void Point2DSearcher<point<double>>::nearest(point<double> const& p, int k, KDTreeResultVector& results) const
{
    results.clear();
    if (!tree) return;
    std::vector<float> query{static_cast<float>(p.x), static_cast<float>(p.y)};
    tree->n_nearest(query, k, results);
}

void Point2DSearcher<point<double>>::radius(point<double> const& p, double r, KDTreeResultVector& results) const
{
    results.clear();
    if (!tree) return;
    std::vector<float> query{static_cast<float>(p.x), static_cast<float>(p.y)};
    tree->r_nearest(query, static_cast<float>(r * r), results);
}

namespace {

// The stored points a query's results name, in result order.
std::vector<point<double>> pointsOf(std::vector<point<double>> const& points, KDTreeResultVector const& results)
{
    std::vector<point<double>> found;
    found.reserve(results.size());
    for (auto const& r : results) found.push_back(points[static_cast<size_t>(r.index)]);
    return found;
}

}  // namespace

std::vector<point<double>> Point2DSearcher<point<double>>::searchNearest(point<double> const& p, int k) const
{
    if (!tree) return {};
    KDTreeResultVector results;
    nearest(p, k, results);
    return pointsOf(points, results);
}

std::vector<point<double>> Point2DSearcher<point<double>>::searchRadius(point<double> const& p, double r) const
{
    if (!tree) return {};
    KDTreeResultVector results;
    radius(p, r, results);
    return pointsOf(points, results);
}

YQ_ALGO_END
