#pragma once
// Abstract base of the iterative-closest-point registration: a fixed model point set held in a k-d
// tree, and a loop that aligns a template point set to it by repeating a correspondence search and a
// closed-form pose update until the update falls to 1e-6 or below, the pose starts to cycle (it
// returns within 1e-7 to one of the last 8 poses of the same fit) or 20 steps have run.
//
// Points are flat arrays of doubles (point i at entries i*dim .. i*dim + dim - 1); the pose is a
// rotation R (dim x dim) and a translation t (dim x 1) mapping a template point p to R*p + t in the
// model frame. The variants (point-to-point, point-to-plane) supply the update step, the inlier test
// and the residual.
//
// A refused construction (dimension not 2 or 3, fewer than 2 model points) prints its message and
// leaves no tree; every fit on such an object prints "ERROR: No model available." and returns 0.
// Points that are not finite or lie beyond kIcpReach (model points at construction, template points at
// each fit) are dropped before pairing, with one line per call: their single-precision searches find no
// neighbour (a NaN compares false, a squared distance past 3.4e38 is infinite). The counts above are
// of the points kept; a fit keeps the indices of `active` in the caller's numbering.
// Threading: fit writes the object's own fields, so one object serves one thread at a time; separate
// objects are independent.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/kdtree.h"
#include "algo/foundation/matrix.h"
#include "algo/foundation/nearest_grid.h"

YQ_ALGO_BEGIN

// The largest coordinate, either sign, that a matcher takes from a point or a start translation (metres):
// far beyond any map, and small enough that the squared distances of two such points stay finite in
// single precision.
constexpr double kIcpReach = 1e9;

// Whether the dim coordinates at p are finite and within kIcpReach.
inline bool icpPointInReach(double const* p, int dim) {
    for (int a = 0; a < dim; ++a)
        if (!(std::fabs(p[a]) <= kIcpReach)) return false;
    return true;
}

class Icp {
public:
    int32_t history_size;
    std::deque<Matrix> rotation_history;
    std::deque<Matrix> translation_history;
    std::unique_ptr<KDTree> kd_tree;
    boost::multi_array<float, 2> model;
    int32_t dim;
    int32_t max_iter;
    double min_delta;
    std::vector<int> active;
    double inlier_ratio;
    double residual;
    // Whether fit works out `residual` (the mean squared distance of the active points at the fitted
    // pose, one more nearest-point search per active point); off, fit leaves it at 0 and the pose, the
    // active points and the inlier ratio are the same.
    bool residual_wanted = true;
    bool use_prior;
    double prior_theta;
    double prior_x;
    double prior_y;

    // Fewest model points a model takes and fewest template points a fit takes (2 here; the
    // navigation library's build asks for 5).
    int32_t min_points;

    // Copies `count` model points of dimension `dim` into single precision and builds the tree; fewer
    // than min_points points are refused.
    Icp(double* model_points, int count, int dim, int min_points = 2);
    virtual ~Icp();
    Icp(Icp const&) = delete;
    Icp& operator=(Icp const&) = delete;

    // One update of R and t from the correspondences of the listed template points; returns the size
    // of the update (0 when nothing could be solved, which ends the loop).
    virtual double fitStep(double* points, int count, Matrix& R, Matrix& t, std::vector<int> const& active) = 0;
    // Indices, in increasing order, of the template points whose correspondence passes the variant's
    // distance test under the pose.
    virtual std::vector<int> getInliers(double* points, int count, Matrix const& R, Matrix const& t,
                                        double inlier_distance) = 0;
    // Mean match error of the listed points under the pose; 0 for an empty list.
    virtual double getResidual(double* points, int count, Matrix const& R, Matrix const& t,
                               std::vector<int> const& active) = 0;

    // Registers `count` template points: R and t hold the initial estimate on entry and the result on
    // return. inlier_distance <= 0: every point takes part in every step; > 0: a shrinking inlier
    // threshold (x0.9 per step, never below 0.05). Returns the residual; 0 when refused (no model, or
    // fewer than 2 template points, a start pose that is not finite or lies beyond kIcpReach), with R
    // and t unchanged.
    double fit(double* points, int count, Matrix& R, Matrix& t, double inlier_distance);
    void fitIterate(double* points, int count, Matrix& R, Matrix& t, double inlier_distance);
    // True when R and t are within 1e-7 (both norms) of a pose stored in the histories.
    bool oscillationJudge(Matrix const& R, Matrix const& t);
    // For a model that many fits query (a map's points): also sorts the 2-D model into buckets of
    // `cell` metres (see NearestGrid), which answer most nearest-point queries at a fraction of the
    // tree's cost and always with the tree's answer; the tree answers the rest. No effect in 3-D or
    // without a model.
    void indexOnGrid(double cell);

protected:
    // The model point nearest to the single-precision query; returns its row and squared distance. A
    // query the tree finds nothing for (one that is not finite) gives row 0 at the largest float
    // distance, which no inlier test accepts; fit drops such points before any query.
    int nearestModelPoint(float const* query, float& squared_distance);
    // A pass over the template points under (R, t). Inside fit, the nearest model points found by the
    // previous pass are reused when that pass ran under the bit-identical pose on the same points (the
    // inlier search and the step of one iteration query the same positions), so each iteration
    // searches the tree once per point; the results are the same as searching again.
    void beginPass(double* points, int count, Matrix const& R, Matrix const& t);
    // nearestModelPoint for template point i of the current pass, from the reused results when known.
    int nearestOf(int i, float const* query, float& squared_distance);
    // As nearestOf where the squared distance is under `bound`; -1 (squared_distance not written)
    // when no model point lies under it.
    int nearestOfBelow(int i, float const* query, double bound, float& squared_distance);
    // R*p + t under the pose of the current pass (beginPass's R and t, copied there), in double
    // precision: the same products and sums as from R and t themselves.
    void transform(double const* p, double* out) const;
    // Template point i of the current pass: the point moved by the pass's pose in q, its
    // single-precision copy (the query) in qf; returns the nearest model point's row and its squared
    // distance in s.
    int matchOf(double const* points, int i, double* q, float* qf, float& s) {
        transform(points + static_cast<std::size_t>(i) * dim, q);
        for (int a = 0; a < dim; ++a) qf[a] = static_cast<float>(q[a]);
        return nearestOf(i, qf, s);
    }
    // matchOf where the current pass has already matched point i: its query in qf and the match, with
    // no transform (the pass's pose moves the point to the same query every time); otherwise matchOf.
    int matchOfKnown(double const* points, int i, double* q, float* qf, float& s) {
        int const known = pass_index_[static_cast<std::size_t>(i)];
        if (known < 0) return matchOf(points, i, q, qf, s);
        float const* const kept = pass_query_.data() + static_cast<std::size_t>(i) * dim;
        for (int a = 0; a < dim; ++a) qf[a] = kept[a];
        s = pass_distance_[static_cast<std::size_t>(i)];
        return known;
    }
    // matchOfKnown for 2-D points (dim == 2), with the kept query's two entries read directly.
    int matchOfKnown2d(double const* points, int i, double* q, float* qf, float& s) {
        int const known = pass_index_[static_cast<std::size_t>(i)];
        if (known < 0) return matchOf(points, i, q, qf, s);
        float const* const kept = pass_query_.data() + 2 * static_cast<std::size_t>(i);
        qf[0] = kept[0];
        qf[1] = kept[1];
        s = pass_distance_[static_cast<std::size_t>(i)];
        return known;
    }
    // The pairs of the points a pass listed, as a point-to-point step reads them: per listed point its
    // nearest model point in pm and its query (the moved point in single precision) in pt, two
    // doubles each in the order listed, and their sums over the points in that order.
    struct ListedPairs {
        double* pm = nullptr;
        double* pt = nullptr;
        double sum_m[2] = {0.0, 0.0};
        double sum_t[2] = {0.0, 0.0};
        bool filled = false;  // set where matchesBelow wrote them (2-D points on the buckets)
    };
    // Appends to `out`, in increasing order, every template point of the current pass whose nearest
    // model point lies under `bound` (squared): matchBelow and the test s < bound for each point, in
    // one loop for 2-D points on the buckets. With `pairs` (pm and pt room for 2 * count doubles), that
    // loop also writes the listed points' pairs there.
    void matchesBelow(double const* points, int count, double bound, std::vector<int>& out,
                      ListedPairs* pairs = nullptr);
    // A number that changes whenever beginPass starts a new pass (and not when it reuses one).
    uint64_t passSerial() const { return pass_serial_; }
    // matchOf for a pass that only needs the matches under `bound` (squared): -1 for a point with no
    // model point under it.
    int matchBelow(double const* points, int i, double bound, double* q, float* qf, float& s) {
        transform(points + static_cast<std::size_t>(i) * dim, q);
        for (int a = 0; a < dim; ++a) qf[a] = static_cast<float>(q[a]);
        return nearestOfBelow(i, qf, bound, s);
    }

private:
    std::unique_ptr<NearestGrid> grid_;
    std::vector<NearestGrid::Memo> memo_;  // per template point, within one fit
    std::vector<float> query_;
    KDTreeResultVector results_;
    bool in_fit_ = false;
    bool pass_valid_ = false;
    uint64_t pass_serial_ = 0;
    bool pass_fresh_ = false;  // the current pass has matched no point yet
    double* pass_points_ = nullptr;
    int pass_count_ = 0;
    double pass_pose_[12] = {};
    std::vector<int> pass_index_;
    std::vector<float> pass_distance_;
    std::vector<float> pass_query_;  // the single-precision query of each matched point, dim per point
    void keepQuery(int i, float const* query);
    // The end of nearestOfBelow, from the buckets' answer m (with its squared distance s): kept in the
    // pass where it is a point, -1 where none lies under the bound, the exact query where the buckets
    // could not tell.
    int keepBelow(int i, float const* query, int m, float s, float& squared_distance);
};

YQ_ALGO_END
