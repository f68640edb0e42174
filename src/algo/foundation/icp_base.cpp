#include "algo/foundation/icp_base.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <type_traits>

#include "algo/foundation/nearest_grid.h"

YQ_ALGO_BEGIN

namespace {

// The points of `points` (count of dim values) that icpPointInReach takes, copied to `usable` with
// their positions in `kept`; returns how many were dropped. Nothing is copied when none is dropped.
int icpUsablePoints(double const* points, int count, int dim, std::vector<double>& usable, std::vector<int>& kept) {
    int dropped = 0;
    for (int i = 0; i < count; ++i) dropped += icpPointInReach(points + static_cast<size_t>(i) * dim, dim) ? 0 : 1;
    if (dropped == 0) return 0;
    usable.reserve(static_cast<size_t>(count - dropped) * dim);
    kept.reserve(static_cast<size_t>(count - dropped));
    for (int i = 0; i < count; ++i) {
        double const* const p = points + static_cast<size_t>(i) * dim;
        if (!icpPointInReach(p, dim)) continue;
        usable.insert(usable.end(), p, p + dim);
        kept.push_back(i);
    }
    return dropped;
}

void icpReportDropped(char const* what, int dropped, int count) {
    std::cout << "WARN: Icp dropped " << dropped << " of " << count << " " << what
              << " points that are not finite or lie beyond " << kIcpReach << " m" << std::endl;
}

bool icpPoseInReach(Matrix const& R, Matrix const& t, int dim) {
    if (R.rows != dim || R.cols != dim || t.rows != dim || t.cols != 1 || !R.values || !t.values) return true;
    for (int i = 0; i < dim; ++i) {
        for (int j = 0; j < dim; ++j)
            if (!std::isfinite(R.values[i][j])) return false;
        if (!(std::fabs(t.values[i][0]) <= kIcpReach)) return false;
    }
    return true;
}

}  // namespace

Icp::Icp(double* model_points, int count, int dim_, int min_points_)
    : history_size(8),
      dim(dim_),
      max_iter(20),
      min_delta(1e-6),
      inlier_ratio(0.0),
      residual(0.0),
      use_prior(false),
      prior_theta(0.0),
      prior_x(0.0),
      prior_y(0.0),
      min_points(min_points_) {
    if (dim != 2 && dim != 3) {
        std::cout << "ERROR: LIBICP works only for data of dimensionality 2 or 3" << std::endl;
        return;
    }
    std::vector<double> usable;
    std::vector<int> kept;
    if (int const dropped = icpUsablePoints(model_points, count, dim, usable, kept)) {
        icpReportDropped("model", dropped, count);
        model_points = usable.data();
        count -= dropped;
    }
    if (count < min_points) {
        std::cout << "ERROR: LIBICP works only with at least 5 model points" << std::endl;
        return;
    }
    model.resize(boost::extents[count][dim]);
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < dim; ++k) model[i][k] = static_cast<float>(model_points[i * dim + k]);
    kd_tree = std::make_unique<KDTree>(model, true, -1);
    query_.resize(static_cast<size_t>(dim));
}

Icp::~Icp()
{
    kd_tree.reset();  // the tree reads the model; it goes first
}

double Icp::fit(double* points, int count, Matrix& R, Matrix& t, double inlier_distance)
{
    if (!kd_tree) {
        std::cout << "ERROR: No model available." << std::endl;
        return 0;
    }
    std::vector<double> usable;
    std::vector<int> kept;  // the caller's index of each usable point; empty when none was dropped
    if (int const dropped = icpUsablePoints(points, count, dim, usable, kept)) {
        icpReportDropped("template", dropped, count);
        points = usable.data();
        count -= dropped;
    }
    if (count < min_points) {
        std::cout << "ERROR: Icp works only with at least 5 template points" << std::endl;
        return 0;
    }
    if (!icpPoseInReach(R, t, dim)) {
        std::cout << "ERROR: Icp fit refused, the start pose is not finite or lies beyond " << kIcpReach << " m"
                  << std::endl;
        return 0;
    }
    if (use_prior) {
        prior_theta = std::atan2(R.values[1][0], R.values[0][0]);
        prior_x = t.values[0][0];
        prior_y = t.values[1][0];
    }
    in_fit_ = true;
    pass_valid_ = false;
    if (grid_) memo_.assign(static_cast<size_t>(count), NearestGrid::Memo());
    fitIterate(points, count, R, t, inlier_distance);
    residual = residual_wanted ? getResidual(points, count, R, t, active) : 0.0;
    in_fit_ = false;
    pass_valid_ = false;
    if (!kept.empty())
        for (int& a : active) a = kept[static_cast<size_t>(a)];
    return residual;
}

void Icp::fitIterate(double* points, int count, Matrix& R, Matrix& t, double d_in)
{
    if (d_in <= 0) {
        active.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) active[static_cast<size_t>(i)] = i;
        inlier_ratio = 1.0;
    }
    if (max_iter > 0) {
        double delta = 1000;
        int iter = 0;
        while (min_delta < delta) {
            if (d_in > 0) {
                d_in *= 0.9;
                if (d_in < 0.05) d_in = 0.05;
                active = getInliers(points, count, R, t, d_in);
                inlier_ratio = static_cast<double>(active.size()) / static_cast<double>(count);
            }
            delta = fitStep(points, count, R, t, active);
            if (oscillationJudge(R, t)) break;
            rotation_history.push_back(R);
            translation_history.push_back(t);
            if (static_cast<int>(rotation_history.size()) > history_size) rotation_history.pop_front();
            if (static_cast<int>(translation_history.size()) > history_size) translation_history.pop_front();
            if (++iter >= max_iter) break;
        }
    }
    rotation_history.clear();
    translation_history.clear();
}

namespace {

// (a - b).l2norm() without the difference's storage: the same differences, squares and sums in the
// same order. Matrices of different sizes go through the subtraction, which reports them.
double differenceNorm(Matrix const& a, Matrix const& b) {
    if (a.rows != b.rows || a.cols != b.cols) return (a - b).l2norm();
    double norm = 0.0;
    size_t const n = a.values ? static_cast<size_t>(a.rows) * a.cols : 0;
    for (size_t k = 0; k < n; ++k) {
        double const d = a.values[0][k] - b.values[0][k];
        norm += d * d;
    }
    return std::sqrt(norm);
}

}  // namespace

bool Icp::oscillationJudge(Matrix const& R, Matrix const& t)
{
    size_t const n = std::min(rotation_history.size(), translation_history.size());
    for (size_t i = 0; i < n; ++i) {
        if (differenceNorm(rotation_history[i], R) <= 1e-7 && differenceNorm(translation_history[i], t) <= 1e-7)
            return true;
    }
    return false;
}

void Icp::indexOnGrid(double cell) {
    grid_.reset();
    if (!kd_tree || dim != 2) return;
    int const n = static_cast<int>(model.shape()[0]);
    std::vector<float> xy(2 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        xy[2 * static_cast<size_t>(i)] = model[i][0];
        xy[2 * static_cast<size_t>(i) + 1] = model[i][1];
    }
    grid_ = std::make_unique<NearestGrid>();
    grid_->build(xy.data(), n, cell);
}

int Icp::nearestModelPoint(float const* query, float& squared_distance)
{
    if (grid_) {
        int const m = grid_->nearest(query[0], query[1], squared_distance);
        if (m >= 0) return m;
    }
    for (int k = 0; k < dim; ++k) query_[static_cast<size_t>(k)] = query[k];
    kd_tree->n_nearest(query_, 1, results_);
    if (results_.empty()) {
        squared_distance = std::numeric_limits<float>::max();
        return 0;
    }
    squared_distance = results_[0].squared_distance;
    return results_[0].index;
}

void Icp::beginPass(double* points, int count, Matrix const& R, Matrix const& t)
{
    double pose[12] = {};
    int k = 0;
    for (int i = 0; i < dim; ++i)
        for (int j = 0; j < dim; ++j) pose[k++] = R.values[i][j];
    for (int i = 0; i < dim; ++i) pose[k++] = t.values[i][0];
    bool const same = in_fit_ && pass_valid_ && pass_points_ == points && pass_count_ == count &&
                      std::memcmp(pose, pass_pose_, sizeof(pose)) == 0;
    if (same) return;
    ++pass_serial_;
    pass_fresh_ = true;
    std::memcpy(pass_pose_, pose, sizeof(pose));
    pass_points_ = points;
    pass_count_ = count;
    pass_valid_ = true;
    pass_index_.assign(static_cast<size_t>(std::max(count, 0)), -1);
    pass_distance_.resize(static_cast<size_t>(std::max(count, 0)));
    pass_query_.resize(static_cast<size_t>(std::max(count, 0)) * static_cast<size_t>(dim));
}

// Inline: it runs once per matched point of every pass.
inline void Icp::keepQuery(int i, float const* query) {
    float* const kept = pass_query_.data() + static_cast<size_t>(i) * static_cast<size_t>(dim);
    kept[0] = query[0];
    kept[1] = query[1];
    if (dim == 3) kept[2] = query[2];
}

int Icp::nearestOf(int i, float const* query, float& squared_distance)
{
    pass_fresh_ = false;
    int& known = pass_index_[static_cast<size_t>(i)];
    if (known >= 0) {
        squared_distance = pass_distance_[static_cast<size_t>(i)];
        return known;
    }
    if (grid_ && in_fit_ && static_cast<size_t>(i) < memo_.size()) {
        int const m = grid_->nearest(query[0], query[1], squared_distance, &memo_[static_cast<size_t>(i)]);
        if (m >= 0) {
            known = m;
            pass_distance_[static_cast<size_t>(i)] = squared_distance;
            keepQuery(i, query);
            return known;
        }
    }
    known = nearestModelPoint(query, squared_distance);
    pass_distance_[static_cast<size_t>(i)] = squared_distance;
    keepQuery(i, query);
    return known;
}

int Icp::nearestOfBelow(int i, float const* query, double bound, float& squared_distance) {
    int const known = pass_index_[static_cast<size_t>(i)];
    if (known >= 0 || !grid_) return nearestOf(i, query, squared_distance);
    float s = 0.0f;
    NearestGrid::Memo* const memo =
        in_fit_ && static_cast<size_t>(i) < memo_.size() ? &memo_[static_cast<size_t>(i)] : nullptr;
    int const m = grid_->nearestBelow(query[0], query[1], bound, s, memo);
    return keepBelow(i, query, m, s, squared_distance);
}

// Inline: it runs once per point of every inlier search.
inline int Icp::keepBelow(int i, float const* query, int m, float s, float& squared_distance) {
    if (m == NearestGrid::kNoneBelow) return -1;  // left unknown in the pass: a later exact query searches
    if (m < 0) return nearestOf(i, query, squared_distance);
    pass_fresh_ = false;
    pass_index_[static_cast<size_t>(i)] = m;
    pass_distance_[static_cast<size_t>(i)] = s;
    keepQuery(i, query);
    squared_distance = s;
    return m;
}

void Icp::matchesBelow(double const* points, int count, double bound, std::vector<int>& out, ListedPairs* pairs) {
    if (pairs != nullptr) pairs->filled = false;
    if (dim != 2 || !grid_) {
        double q[3];
        float qf[3];
        for (int i = 0; i < count; ++i) {
            float s;
            if (matchBelow(points, i, bound, q, qf, s) < 0) continue;
            if (s < bound) out.push_back(i);
        }
        return;
    }
    // transform with the pose's entries at hand, then nearestOfBelow and the test, with the memo's
    // answer (most points of a pass after the first) asked inline and the buckets only when it has none.
    // The pass's lists are read through pointers held for the loop, and the points that pass are written
    // in place of push_back (the list grows by at most count); the answers are those of nearestOfBelow.
    double const* const r = pass_pose_;
    double const r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3], t0 = r[4], t1 = r[5];
    NearestGrid const& grid = *grid_;
    size_t const memos = in_fit_ ? memo_.size() : 0;
    NearestGrid::Memo* const memo_of = memo_.data();
    int* const known = pass_index_.data();
    float* const known_s = pass_distance_.data();
    float* const known_q = pass_query_.data();  // two entries a point (dim 2)
    // With a memo for every point and a positive bound (every pass of a fit), the memo is asked with no
    // further checks: memoBelowPositive answers as memoBelow there.
    bool const every_memo = memos >= static_cast<size_t>(std::max(count, 0)) && bound > 0.0;
    size_t const first = out.size();
    out.resize(first + static_cast<size_t>(std::max(count, 0)));
    int* const listed = out.data() + first;
    size_t passed = 0;
    // The pairs of the listed points, with their sums in the order listed.
    float const* const rows = model.data();
    double* const pm = pairs != nullptr ? pairs->pm : nullptr;
    double* const pt = pairs != nullptr ? pairs->pt : nullptr;
    double mum0 = 0.0, mum1 = 0.0, mut0 = 0.0, mut1 = 0.0;
    // The loop in two builds: `quick` where the pass has matched no point yet (each point is visited once
    // and only its own entries are written, so none is known when visited) and every point has a memo
    // that may be asked unchecked; the general one otherwise. Both give the same answers.
    bool const quick = every_memo && pass_fresh_;
    auto loop = [&](auto quick_tag) {
        constexpr bool kQuick = decltype(quick_tag)::value;
        for (int i = 0; i < count; ++i) {
            size_t const k = static_cast<size_t>(i);
            double const* const p = points + 2 * k;
            float qf[3];  // two used; nearestOf's copy is written for any dimension
            qf[0] = static_cast<float>(r0 * p[0] + r1 * p[1] + t0);
            qf[1] = static_cast<float>(r2 * p[0] + r3 * p[1] + t1);
            float s = 0.0f;
            if (!kQuick && known[k] >= 0) {
                s = known_s[k];  // nearestOf's answer for a point this pass has matched
            } else {
                NearestGrid::Memo* const memo = kQuick || k < memos ? memo_of + k : nullptr;
                int g = kQuick || every_memo ? grid.memoBelowPositive(qf[0], qf[1], bound, s, *memo)
                                             : grid.memoBelow(qf[0], qf[1], bound, s, memo);
                if (g == NearestGrid::kAskTree)
                    g = kQuick || every_memo ? grid.pastMemoPositive(qf[0], qf[1], bound, s, *memo)
                                             : grid.nearestBelowPastMemo(qf[0], qf[1], bound, s, memo);
                if (g == NearestGrid::kNoneBelow) continue;  // left unknown: a later exact query searches
                if (g < 0) {
                    nearestOf(i, qf, s);  // the buckets could not tell: the exact query, kept in the pass
                } else {
                    known[k] = g;
                    known_s[k] = s;
                    known_q[2 * k] = qf[0];
                    known_q[2 * k + 1] = qf[1];
                }
            }
            if (!(s < bound)) continue;
            if (pm != nullptr) {
                size_t const m = static_cast<size_t>(known[k]);
                double const vm0 = static_cast<double>(rows[2 * m]), vm1 = static_cast<double>(rows[2 * m + 1]);
                double const vt0 = static_cast<double>(known_q[2 * k]), vt1 = static_cast<double>(known_q[2 * k + 1]);
                pm[2 * passed] = vm0;
                pm[2 * passed + 1] = vm1;
                pt[2 * passed] = vt0;
                pt[2 * passed + 1] = vt1;
                mum0 += vm0;
                mut0 += vt0;
                mum1 += vm1;
                mut1 += vt1;
            }
            listed[passed++] = i;
        }
    };
    if (quick)
        loop(std::true_type{});
    else
        loop(std::false_type{});
    pass_fresh_ = false;
    out.resize(first + passed);
    if (pairs == nullptr) return;
    pairs->sum_m[0] = mum0;
    pairs->sum_m[1] = mum1;
    pairs->sum_t[0] = mut0;
    pairs->sum_t[1] = mut1;
    pairs->filled = true;
}

void Icp::transform(double const* p, double* out) const {
    // pass_pose_: R row by row, then t.
    double const* const r = pass_pose_;
    if (dim == 2) {
        out[0] = r[0] * p[0] + r[1] * p[1] + r[4];
        out[1] = r[2] * p[0] + r[3] * p[1] + r[5];
    } else {
        out[0] = r[0] * p[0] + r[1] * p[1] + r[2] * p[2] + r[9];
        out[1] = r[3] * p[0] + r[4] * p[1] + r[5] * p[2] + r[10];
        out[2] = r[6] * p[0] + r[7] * p[1] + r[8] * p[2] + r[11];
    }
}

YQ_ALGO_END
