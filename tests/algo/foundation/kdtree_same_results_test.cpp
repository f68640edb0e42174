// The k-d tree's fast paths (the build over the tree's own copy of the rows, the 2-D leaf scans)
// against a plain tree written straight from the rules: same build reading the caller's array through
// the index array, copy made after the build, one general leaf scan. On random clouds (with ties,
// duplicates and non-finite coordinates) both must give the same tree, the same copy and, for every
// query, the same results in the same order with bit-identical distances.
#include "algo/foundation/kdtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>

using algo::interval;
using algo::KDTree;
using algo::KDTreeResult;
using algo::KDTreeResultVector;
using Array = boost::multi_array<float, 2>;

namespace {

// Compares the bytes, so a NaN equals an identical NaN and -0.0 differs from 0.0; with == both
// would come out the other way.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// The slice first..last is inclusive, so the defaults 0 and -1 mean empty. A leaf keeps axis 0 and
// zero split values, and expectSameNode compares those as well.
struct PlainNode {
    int axis = 0;
    float split = 0.0f, left_upper = 0.0f, right_lower = 0.0f;
    int first = 0, last = -1;
    std::vector<interval> bounds;
    std::unique_ptr<PlainNode> left, right;
};

// The plain tree: every coordinate read from the caller's array through `order`.
class PlainTree {
public:
    // Keeps a reference to the caller's array, which must outlive the tree.
    PlainTree(Array const& a, bool rearrange)
        : a_(a), n_(static_cast<int>(a.shape()[0])), d_(static_cast<int>(a.shape()[1])), rearranged_(rearrange)
    {
        order.resize(static_cast<size_t>(n_));
        std::iota(order.begin(), order.end(), 0);
        // An empty array calls build(0, -1), which returns null, so root stays null and nearest
        // leaves its output empty.
        root = build(0, n_ - 1, nullptr);
        // Runs after build because only then is order final; row i of the copy is the point at
        // position i, not original row i.
        if (rearrange)
            for (int i = 0; i < n_; ++i)
                for (int k = 0; k < d_; ++k) rows.push_back(a_[order[i]][k]);
    }

    // One routine serves all query kinds: wanted 0 collects everything inside the ball, any other
    // count keeps the best ones while the ball shrinks. The ball is a squared distance, and a
    // centre of -1 turns the index window off.
    void nearest(std::vector<float> const& q, unsigned wanted, float ball, int centre, int window,
                 KDTreeResultVector& out) const
    {
        out.clear();
        State s{q.data(), wanted, ball, centre, window, out};
        if (root) search(*root, s);
    }

    std::vector<int> order;
    std::vector<float> rows;
    std::unique_ptr<PlainNode> root;

private:
    struct State {
        float const* q;
        unsigned wanted;
        float ball;
        int centre, window;
        KDTreeResultVector& results;
    };

    float c(int pos, int axis) const { return a_[order[pos]][axis]; }

    // Needs first <= last. Pairing matters with NaN, since comparisons with it are false: from lo
    // = 1, the pair (NaN, -3) is not swapped and leaves lo at 1, while (-3, NaN) lowers it to -3.
    // A simple min/max loop would therefore give other boxes.
    interval spread(int axis, int first, int last) const
    {
        float lo = c(first, axis), hi = lo;
        for (int i = first + 1; i <= last; ++i) {
            // Same pairing as the rule (one comparison orders a pair), written per pair.
            if (i + 1 <= last) {
                float a = c(i, axis), b = c(i + 1, axis);
                if (a > b) std::swap(a, b);
                if (lo > a) lo = a;
                if (hi < b) hi = b;
                ++i;
            } else {
                float const v = c(i, axis);
                if (lo > v) lo = v;
                if (hi < v) hi = v;
            }
        }
        return {lo, hi};
    }

    // Sums in slice order in single precision. Another order or a wider type could round
    // differently, move a point across the split and change the whole tree below.
    float mean(int axis, int first, int last) const
    {
        float sum = 0.0f;
        for (int i = first; i <= last; ++i) sum += c(i, axis);
        return sum / static_cast<float>(last - first + 1);
    }

    // Moves values <= value to the front and returns the last position of that side: first - 1 if
    // there are none, last if all qualify. For 1, 5, 2, 4 and value 3 the order becomes 1, 2, 4, 5
    // and the result is 1. NaN fails the test and goes to the back. The exact swaps matter,
    // because they fix the order in which leaves visit points.
    int partition(int axis, float value, int first, int last)
    {
        int lb = first, ub = last;
        while (lb < ub) {
            if (c(lb, axis) <= value)
                ++lb;
            else
                std::swap(order[lb], order[ub--]);
        }
        return c(lb, axis) <= value ? lb : lb - 1;
    }

    std::unique_ptr<PlainNode> build(int first, int last, PlainNode const* parent)
    {
        if (last < first) return nullptr;
        auto node = std::make_unique<PlainNode>();
        node->first = first;
        node->last = last;
        node->bounds.assign(static_cast<size_t>(d_), interval{0.0f, 0.0f});
        // At most 13 points make a leaf, and its box is measured exactly on every axis.
        if (last - first <= 12) {
            for (int a = 0; a < d_; ++a) node->bounds[a] = spread(a, first, last);
            return node;
        }
        // Only the axis the parent split on is measured again; the others take over the parent's
        // box, which may be wider than this slice. The box is provisional until the children are
        // built.
        for (int a = 0; a < d_; ++a)
            node->bounds[a] = (!parent || parent->axis == a) ? spread(a, first, last) : parent->bounds[a];
        int ax = -1;
        float widest = 0.0f;
        // The strict comparison gives ties to the lower axis and never picks an axis whose extent
        // is zero or NaN.
        for (int a = 0; a < d_; ++a)
            if (node->bounds[a].upper - node->bounds[a].lower > widest) {
                widest = node->bounds[a].upper - node->bounds[a].lower;
                ax = a;
            }
        int m = ax >= 0 ? partition(ax, mean(ax, first, last), first, last) : -1;
        // The first try fails when one side is empty, for example when the inherited box is wide
        // on an axis where all these points coincide, or when the mean is NaN. The extents are
        // then measured exactly and the axis is chosen again.
        if (ax < 0 || m < first || m >= last) {
            ax = -1;
            widest = 0.0f;
            interval box{0.0f, 0.0f};
            for (int a = 0; a < d_; ++a) {
                interval const iv = spread(a, first, last);
                if (iv.upper - iv.lower > widest) {
                    widest = iv.upper - iv.lower;
                    ax = a;
                    box = iv;
                }
            }
            // No axis has a usable extent, as with many copies of one point, so the slice stays a
            // leaf even above 13 points. Its inherited box has to be replaced by the measured one.
            if (ax < 0) {
                for (int a = 0; a < d_; ++a) node->bounds[a] = spread(a, first, last);
                return node;
            }
            m = partition(ax, mean(ax, first, last), first, last);
            // A mean rounded up to the maximum puts every point on the left. The next float below
            // the maximum sends at least the largest values right.
            if (m >= last) m = partition(ax, std::nextafter(box.upper, box.lower), first, last);
            // A NaN mean puts nothing on the left. Splitting at the minimum moves the points
            // holding it there.
            if (m < first) m = partition(ax, box.lower, first, last);
        }
        // Must be set before the recursion: the children read this axis and the provisional bounds
        // through their parent pointer.
        node->axis = ax;
        node->left = build(first, m, node.get());
        node->right = build(m + 1, last, node.get());
        PlainNode const* only = !node->right ? node->left.get() : !node->left ? node->right.get() : nullptr;
        if (only) {
            node->bounds = only->bounds;
            node->split = node->left_upper = node->right_lower = only->bounds[ax].upper;
        } else {
            node->left_upper = node->left->bounds[ax].upper;
            node->right_lower = node->right->bounds[ax].lower;
            // The stored split is the middle of the gap between the children, not the mean used to
            // partition. A left side ending at 4 and a right side starting at 9 give 6.5.
            node->split = (node->left_upper + node->right_lower) * 0.5f;
            for (int a = 0; a < d_; ++a) {
                // The children's boxes replace the provisional one, which may be too wide. With
                // NaN, std::max and std::min return their first argument, so left before right is
                // part of the result.
                node->bounds[a].upper = std::max(node->left->bounds[a].upper, node->right->bounds[a].upper);
                node->bounds[a].lower = std::min(node->left->bounds[a].lower, node->right->bounds[a].lower);
            }
        }
        return node;
    }

    void search(PlainNode const& n, State& s) const
    {
        if (!n.left && !n.right) {
            leaf(n, s);
            return;
        }
        float const q = s.q[n.axis];
        bool const goLeft = q < n.split;
        PlainNode const* closer = goLeft ? n.left.get() : n.right.get();
        PlainNode const* farther = goLeft ? n.right.get() : n.left.get();
        // Measured to the near edge of the other child, not to the split. With edges 4 and 9,
        // split 6.5 and q = 6, the gap is 3, so the right child needs a ball above 9.
        float const gap = goLeft ? n.right_lower - q : q - n.left_upper;
        if (closer) search(*closer, s);
        // Tested after the closer child, whose results may have shrunk the ball. The gap test is
        // strict, so a farther child that lies exactly at the ball's radius is skipped.
        if (farther && gap * gap < s.ball && boxWithin(*farther, s)) search(*farther, s);
    }

    // Adds up the squared distance from the query to the box, zero on axes where the query lies
    // within it, and stops once the ball is exceeded. Equality still counts as within.
    bool boxWithin(PlainNode const& n, State const& s) const
    {
        float sum = 0.0f;
        for (int k = 0; k < d_; ++k) {
            float d = 0.0f;
            if (s.q[k] < n.bounds[k].lower)
                d = n.bounds[k].lower - s.q[k];
            else if (s.q[k] > n.bounds[k].upper)
                d = s.q[k] - n.bounds[k].upper;
            sum += d * d;
            if (sum > s.ball) return false;
        }
        return true;
    }

    void leaf(PlainNode const& n, State& s) const
    {
        for (int i = n.first; i <= n.last; ++i) {
            float sum = 0.0f;
            bool in = true;
            for (int k = 0; k < d_ && in; ++k) {
                // The copy is indexed by position, the caller's array by original row; both must
                // yield the same coordinate.
                float const p = rearranged_ ? rows[static_cast<size_t>(i * d_ + k)] : a_[order[i]][k];
                float const d = p - s.q[k];
                sum += d * d;
                in = sum <= s.ball;
            }
            // The test above includes equality, so a point as far away as the worst kept one still
            // enters and replaces it. A NaN sum fails the test and the point is left out.
            if (!in) continue;
            int const index = order[i];
            // Centres 0 and -1 drop nothing. For a positive centre, window 1 drops the centre
            // itself and window 3 also drops two rows on each side.
            if (s.centre > 0 && std::abs(index - s.centre) < s.window) continue;
            KDTreeResult e{sum, index};
            if (s.wanted == 0) {
                s.results.push_back(e);
            } else if (s.results.size() < s.wanted) {
                s.results.push_element_and_heapify(e);
                // Until the wanted number is held, the ball keeps its starting size; from then on
                // it is the worst distance kept.
                if (s.results.size() == s.wanted) s.ball = s.results.max_value();
            } else {
                s.ball = s.results.replace_maxpri_elt_return_new_maxpri(e);
            }
        }
    }

    Array const& a_;
    int n_, d_;
    bool rearranged_;
};

void expectSameNode(algo::KDTreeNode const* fast, PlainNode const* plain, int dim)
{
    // Both null or neither, checked before either pointer is read. A failed ASSERT leaves only
    // this call, so the callers go on with their other children.
    ASSERT_EQ(fast == nullptr, plain == nullptr);
    if (!fast) return;
    ASSERT_EQ(fast->first, plain->first);
    ASSERT_EQ(fast->last, plain->last);
    ASSERT_EQ(fast->split_axis, plain->axis) << "slice " << fast->first << ".." << fast->last;
    ASSERT_TRUE(sameBits(fast->split_value, plain->split));
    ASSERT_TRUE(sameBits(fast->left_upper, plain->left_upper));
    ASSERT_TRUE(sameBits(fast->right_lower, plain->right_lower));
    for (int a = 0; a < dim; ++a) {
        ASSERT_TRUE(sameBits(fast->bounds[a].lower, plain->bounds[a].lower));
        ASSERT_TRUE(sameBits(fast->bounds[a].upper, plain->bounds[a].upper));
    }
    expectSameNode(fast->left.get(), plain->left.get(), dim);
    expectSameNode(fast->right.get(), plain->right.get(), dim);
}

// Compares entry by entry, so the same points in another heap layout fail as well.
void expectSameResults(KDTreeResultVector const& fast, KDTreeResultVector const& plain, char const* what)
{
    ASSERT_EQ(fast.size(), plain.size()) << what;
    for (size_t i = 0; i < fast.size(); ++i) {
        ASSERT_EQ(fast[i].index, plain[i].index) << what << " entry " << i;
        ASSERT_TRUE(sameBits(fast[i].squared_distance, plain[i].squared_distance)) << what << " entry " << i;
    }
}

}  // namespace

TEST(KDTreeFastPaths, SameTreeAndSameResultsAsThePlainTreeOnRandomClouds)
{
    std::mt19937 rng(20);
    for (int round = 0; round < 120; ++round) {
        int const dim = round % 5 == 4 ? 3 : 2;
        // The first ten rounds use these sizes in turn; 13 and 14 lie on either side of the leaf
        // limit.
        std::vector<int> const sizes = {0, 1, 2, 13, 14, 27, 100, 500, 1000, 3000};
        int const n = round < 10 ? sizes[static_cast<size_t>(round)]
                                 : std::uniform_int_distribution<int>(1, 3000)(rng);
        // Coordinates: continuous, or on a coarse grid (many ties and duplicates); a few rounds get
        // non-finite values.
        bool const grid = round % 3 == 1;
        bool const nonFinite = round % 7 == 6;
        std::uniform_real_distribution<float> u(-20.0f, 20.0f);
        std::uniform_int_distribution<int> cell(-6, 6);
        Array a(boost::extents[n][dim]);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < dim; ++k) a[i][k] = grid ? 0.5f * static_cast<float>(cell(rng)) : u(rng);
        // Above 3 points the three rows are different ones: for n = 4 they are 0, 2 and 3.
        if (nonFinite && n > 3) {
            a[0][0] = NAN;
            a[n / 2][1] = INFINITY;
            a[n - 1][0] = -INFINITY;
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " points, dim " +
                     std::to_string(dim) + (grid ? ", grid" : "") + (nonFinite ? ", non-finite" : ""));

        for (bool rearrange : {true, false}) {
            KDTree fast(a, rearrange, -1);
            PlainTree plain(a, rearrange);
            // The permutation decides the visiting order in the leaves, and with it which of
            // several equally distant points is kept.
            ASSERT_EQ(fast.order, plain.order);
            expectSameNode(fast.root.get(), plain.root.get(), dim);
            if (rearrange) {
                std::vector<float> const copy(fast.rearranged_data.data(), fast.rearranged_data.data() + n * dim);
                ASSERT_EQ(copy.size(), plain.rows.size());
                for (size_t i = 0; i < copy.size(); ++i) ASSERT_TRUE(sameBits(copy[i], plain.rows[i])) << i;
            }
            for (int qi = 0; qi < 40; ++qi) {
                std::vector<float> q(static_cast<size_t>(dim));
                for (auto& v : q) v = grid ? 0.5f * static_cast<float>(cell(rng)) : u(rng);
                // Every fourth query sits on a data row, giving zero distances. Query 0 takes row
                // 0, which holds a NaN in the non-finite rounds.
                if (n > 0 && qi % 4 == 0)
                    for (int k = 0; k < dim; ++k) q[k] = a[qi % n][k];
                KDTreeResultVector rf, rp;
                for (int k : {1, 2, 3, 5, 17}) {
                    fast.n_nearest(q, k, rf);
                    plain.nearest(q, static_cast<unsigned>(k), 1.0e38f, -1, 0, rp);
                    expectSameResults(rf, rp, "n_nearest");
                }
                // On the 0.5 grid a point two steps away has squared distance exactly 1, so the
                // radius bound itself is hit.
                float const r2 = grid ? 1.0f : 4.0f;
                fast.r_nearest(q, r2, rf);
                plain.nearest(q, 0, r2, -1, 0, rp);
                expectSameResults(rf, rp, "r_nearest");
                if (n > 0) {
                    // Query 0 uses centre 0, for which the window has no effect.
                    int const centre = qi % n;
                    std::vector<float> cq(static_cast<size_t>(dim));
                    for (int k = 0; k < dim; ++k) cq[k] = a[centre][k];
                    for (int window : {0, 1, 3}) {
                        fast.n_nearest_around_point(centre, window, 3, rf);
                        plain.nearest(cq, 3, 1.0e38f, centre, window, rp);
                        expectSameResults(rf, rp, "n_nearest_around_point");
                    }
                }
            }
        }
    }
}

namespace {

// Counts nodes along the longest path: null is 0, a single leaf is 1.
int depthOf(algo::KDTreeNode const* n) {
    if (n == nullptr) return 0;
    return 1 + std::max(depthOf(n->left.get()), depthOf(n->right.get()));
}

}  // namespace

// Geometrically spaced points: each mean split cuts off only the few largest, so the tree is about three
// times as deep as a balanced one, and a query keeps a long chain of farther children waiting.
TEST(KDTreeFastPaths, DeepTreeOnGeometricallySpacedPointsGivesThePlainTreesResults) {
    int const n = 330;
    Array a(boost::extents[n][2]);
    for (int i = 0; i < n; ++i) {
        // The largest value is about 3e37 and the sum of all of them about 1.3e38, still a finite
        // float, so the means stay usable.
        a[i][0] = std::pow(1.3f, static_cast<float>(i));
        a[i][1] = static_cast<float>(i % 3);
    }
    for (bool rearrange : {true, false}) {
        KDTree fast(a, rearrange, -1);
        PlainTree plain(a, rearrange);
        // Guards the input itself: if the tree were shallow, the comparisons below would no longer
        // cover long chains.
        ASSERT_GT(depthOf(fast.root.get()), 20);
        for (int qi = 0; qi < n; qi += 7) {
            std::vector<float> q = {a[qi][0] * 1.01f, 1.0f};
            KDTreeResultVector rf, rp;
            for (int k : {0, 1, 3, 20}) {
                fast.n_nearest(q, k, rf);
                plain.nearest(q, static_cast<unsigned>(k), 1.0e38f, -1, 0, rp);
                expectSameResults(rf, rp, "n_nearest");
            }
            // For the largest rows the square overflows to infinity, so both searches also have to
            // agree on an unbounded ball.
            float const r2 = a[qi][0] * a[qi][0];
            fast.r_nearest(q, r2, rf);
            plain.nearest(q, 0, r2, -1, 0, rp);
            expectSameResults(rf, rp, "r_nearest");
        }
    }
}
