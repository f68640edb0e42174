/*
 * Fit prepares the angles of the current normals and then runs FitIterate on pose_, which
 * alternates GetInliers and FitStep. GetInliers returns two parallel index lists: entry q of each
 * names the current and the reference point of pair q. FitStep turns those pairs into a 3 x 3
 * system, has solveNormal3 solve it and applyLinearCorrection move the pose, and returns the step
 * size that decides whether another round runs. The residual is then taken over the last pairs at
 * the final pose.
 */
#include "algo/localization/icp_loc.h"

#include <cmath>
#include <iostream>
#include <utility>

#include "algo/foundation/cv_plot_compact.h"

YQ_ALGO_BEGIN

bool solveNormal3(double n[9], double r[3], double x[3], double eps) {
    // Full pivoting Gauss-Jordan on a copy; columns may be swapped, so track their order.
    double a[3][4];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) a[i][j] = n[i * 3 + j];
        a[i][3] = r[i];
    }
    // col[k] is the unknown that column k currently stands for. If the first pivot sits in column
    // 2, col becomes {2, 1, 0} and row 0 ends up holding x[2].
    int col[3] = {0, 1, 2};
    for (int k = 0; k < 3; ++k) {
        int pr = k, pc = k;
        double best = 0.0;
        for (int i = k; i < 3; ++i)
            for (int j = k; j < 3; ++j)
                if (std::fabs(a[i][j]) > best) {
                    best = std::fabs(a[i][j]);
                    pr = i;
                    pc = j;
                }
        // An infinite entry wins the pivot search and is refused here. A NaN never wins a
        // comparison, so it is left to the finite check on x at the end.
        if (!(best >= eps) || !std::isfinite(best)) return false;
        if (pr != k)
            for (int j = 0; j < 4; ++j) std::swap(a[k][j], a[pr][j]);
        if (pc != k) {
            // All three rows take part, because finished rows still hold entries in the columns
            // not yet eliminated.
            for (int i = 0; i < 3; ++i) std::swap(a[i][k], a[i][pc]);
            std::swap(col[k], col[pc]);
        }
        // Copied first, since the division overwrites a[k][k] with 1 before it reaches the later
        // columns.
        double const p = a[k][k];
        for (int j = 0; j < 4; ++j) a[k][j] /= p;
        for (int i = 0; i < 3; ++i) {
            if (i == k) continue;
            double const f = a[i][k];
            if (f == 0.0) continue;
            for (int j = 0; j < 4; ++j) a[i][j] -= f * a[k][j];
        }
    }
    // The left part is now the identity, so the last column holds the solution in swapped order;
    // col puts it back.
    for (int k = 0; k < 3; ++k) x[col[k]] = a[k][3];
    return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
}

double applyLinearCorrection(double d, double tx, double ty, orientedpoint<double, double>& pose) {
    double const a = std::atan(d);
    double const c = std::cos(a), s = std::sin(a);
    double const px = c * pose.x - s * pose.y + tx;
    double const py = s * pose.x + c * pose.y + ty;
    double const rc = std::cos(pose.theta), rs = std::sin(pose.theta);
    // R' = dR * R; theta = atan2(R'[1][0], R'[0][0]).
    double const r00 = c * rc - s * rs;
    double const r10 = s * rc + c * rs;
    pose.x = px;
    pose.y = py;
    pose.theta = std::atan2(r10, r00);
    // This is the Frobenius norm of R - I, about 1.414 times a small angle: d = 0.001 gives about
    // 0.0014. The caller's 1e-4 limit therefore means roughly 0.00007 rad or 0.1 mm, whichever is
    // exceeded.
    double const rot_norm = std::sqrt(2.0 * (c - 1.0) * (c - 1.0) + 2.0 * s * s);
    return std::max(rot_norm, std::hypot(tx, ty));
}

// Keeps the addresses of the lists but copies the start pose, so Fit refines pose_ and leaves the
// caller's pose as it was.
IcpLoc::IcpLoc(std::vector<point<double>> const& ref_points, std::vector<point<double>> const& ref_normals,
               KDTree* tree, std::vector<point<double>> const& cur_points,
               std::vector<point<double>> const& cur_normals, Pose const& pose, double dist_gate,
               double nearest_gate, double normal_gate)
    : dist_gate_(dist_gate),
      nearest_gate_(nearest_gate),
      normal_gate_(normal_gate),
      pose_(pose),
      ref_points_(&ref_points),
      ref_normals_(&ref_normals),
      tree_(tree),
      cur_points_(&cur_points),
      cur_normals_(&cur_normals) {}

// Has to come before Fit to have an effect on it. Only the list lengths are checked, and that
// happens in Fit, so the order must match the current normals.
void IcpLoc::GiveNormalAngles(std::vector<double> angles, std::vector<point<double>> turns) {
    cur_normal_angles_ = std::move(angles);
    cur_normal_turns_ = std::move(turns);
    normal_angles_given_ = true;
}

double IcpLoc::Fit() {
    if (ref_points_->size() <= 3 || cur_points_->size() <= 3 || tree_ == nullptr) {
        std::cout << "Too fewer points, skip icp pre:" << ref_points_->size() << " cur:" << cur_points_->size()
                  << std::endl;
        return 100.0;
    }
    ref_inliers_.reserve(ref_points_->size());
    size_t const normals = cur_normals_->size();
    // If either list has the wrong length both are rebuilt, so that an angle and its turn come
    // from the same normal.
    if (!normal_angles_given_ || cur_normal_angles_.size() != normals || cur_normal_turns_.size() != normals) {
        cur_normal_angles_.assign(normals, 0.0);  // written in place below
        cur_normal_turns_.assign(normals, point<double>());
        for (size_t i = 0; i < normals; ++i) {
            point<double> const& n = (*cur_normals_)[i];
            double const phi = std::atan2(n.y, n.x);
            cur_normal_angles_[i] = phi;
            // The turn has unit length whatever the length of the normal, so the normal gate
            // depends on the length of the reference normal only.
            cur_normal_turns_[i] = point<double>(std::cos(phi), std::sin(phi));
        }
    }
    FitIterate(pose_);
    // The pairs were chosen before the last step and are not searched again, while pose_ already
    // includes that step.
    residual_ = GetResidual(pose_, cur_inliers_, ref_inliers_);
    return residual_;
}

double IcpLoc::FitIterate(Pose& pose) {
    int i = 0;
    // Any value above convergence_step_ works here; it only lets the first round run.
    double step = 1000.0;
    while (i < max_iterations_ && step > convergence_step_) {
        cur_inliers_ = GetInliers(pose, ref_inliers_);
        step = FitStep(cur_inliers_, ref_inliers_, pose);
        // Judged before the pose is pushed, or it would match itself. On a repeat the corrected
        // pose is kept but the round is not counted: a repeat in the fifth round leaves
        // iterations_ at 4.
        if (oscillationJudge(pose, recent_poses_, 0.001, 0.001)) {
            oscillated_ = true;
            break;
        }
        recent_poses_.push(pose);
        ++i;
    }
    iterations_ = i;
    inlier_ratio_ = cur_points_->empty() ? 0.0
                                         : static_cast<double>(cur_inliers_.size()) / cur_points_->size();
    return inlier_ratio_;
}

// Several current points may share one reference point. Although const, the method updates the
// nearest-point memo, so two threads must not call it on one object.
std::vector<int> IcpLoc::GetInliers(Pose const& pose, std::vector<int>& ref_inliers) const {
    ref_inliers.clear();
    std::vector<int> result;
    if (tree_ == nullptr) return result;
    // Room for a pair per current point in both lists, written in place and cut to the pairs found (a
    // call to grow a list per pair cost more than the pair's gates).
    result.resize(cur_points_->size());
    ref_inliers.resize(cur_points_->size());
    int* const cur_out = result.data();
    int* const ref_out = ref_inliers.data();
    size_t pairs = 0;
    auto const& cur = *cur_points_;
    auto const& cn = *cur_normals_;
    auto const& ref = *ref_points_;
    auto const& rn = *ref_normals_;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    // The iterations move the points a little each time: the memo answers most queries as the tree
    // would without asking it.
    if (!nearest_memo_ || nearest_memo_slots_ != cur.size()) {
        // Slot i belongs to current point i, so a different point count needs a new memo.
        nearest_memo_ = std::make_unique<NearestMemo>(*tree_, cur.size());
        nearest_memo_slots_ = cur.size();
    }
    NearestMemo& memo = *nearest_memo_;
    KDTreeResult nearest;
    for (size_t i = 0; i < cur.size(); ++i) {
        double const ex = pose.x + cur[i].x * c - cur[i].y * s;
        double const ey = pose.y + cur[i].x * s + cur[i].y * c;
        if (!memo.nearest(i, static_cast<float>(ex), static_cast<float>(ey), nearest_gate_, nearest)) continue;
        // The gate is a squared distance: 0.25 admits neighbours up to 0.5 m away.
        if (nearest.squared_distance > nearest_gate_) continue;
        int const j = nearest.index;
        if (j < 0 || static_cast<size_t>(j) >= ref.size()) continue;
        point<double> const& m = rn[j];
        // The distance gate first: both gates only drop the pair, and this one needs no sine or cosine.
        point<double> const& r = ref[j];
        // Only the offset along the reference normal counts: with normal (0, 1), an offset of
        // (0.3, 0.05) measures 0.05. The negated comparison also drops a NaN.
        if (!(std::fabs((ex - r.x) * m.x + (ey - r.y) * m.y) < dist_gate_)) continue;
        // A current point without a normal skips this gate and is kept on distance alone.
        if (i < cn.size()) {
            bool const known = i < cur_normal_angles_.size() && i < cur_normal_turns_.size();
            double const phi = known ? cur_normal_angles_[i] : std::atan2(cn[i].y, cn[i].x);
            // The gate compares |cos(phi + theta) m.x + sin(phi + theta) m.y|. The angle sum formulas
            // give it from the turns kept per fit to within far less than `slack` (the rounding of the
            // sum phi + theta and of a few products); only a value that close to the gate is worked out
            // with the sine and cosine of the sum, as the gate is defined.
            bool drop = false;
            bool decided = false;
            if (known) {
                point<double> const& u = cur_normal_turns_[i];
                double const approx = std::fabs((u.x * c - u.y * s) * m.x + (u.y * c + u.x * s) * m.y);
                double const slack =
                    1e-12 * (1.0 + std::fabs(phi) + std::fabs(pose.theta)) * (1.0 + std::fabs(m.x) + std::fabs(m.y));
                if (approx < normal_gate_ - slack) {
                    drop = decided = true;
                } else if (approx > normal_gate_ + slack) {
                    decided = true;
                }
            }
            // The absolute value lets opposite normals agree, and a value equal to the gate
            // passes. With a unit reference normal, a gate of 0.9 keeps angles up to about 25.8
            // degrees.
            if (!decided)
                drop = std::fabs(std::cos(phi + pose.theta) * m.x + std::sin(phi + pose.theta) * m.y) < normal_gate_;
            if (drop) continue;
        }
        ref_out[pairs] = j;
        cur_out[pairs] = static_cast<int>(i);
        ++pairs;
    }
    result.resize(pairs);
    ref_inliers.resize(pairs);
    return result;
}

double IcpLoc::FitStep(std::vector<int> const& cur_inliers, std::vector<int> const& ref_inliers,
                       Pose& pose) const {
    double n[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    double r[3] = {0, 0, 0};
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    auto const& cur = *cur_points_;
    auto const& ref = *ref_points_;
    auto const& rn = *ref_normals_;
    size_t const k = std::min(cur_inliers.size(), ref_inliers.size());
    for (size_t q = 0; q < k; ++q) {
        point<double> const& sp = cur[cur_inliers[q]];
        point<double> const& rp = ref[ref_inliers[q]];
        point<double> const& m = rn[ref_inliers[q]];
        double const ex = pose.x + sp.x * c - sp.y * s;
        double const ey = pose.y + sp.x * s + sp.y * c;
        // One row of the linearised system for (d, tx, ty). A point moved to (2, 0) with normal
        // (0, 1) gives (2, 0, 1); if its reference point is (2, 0.1), b is 0.1, which a turn of
        // 0.05 or a shift ty of 0.1 would close.
        double const a[3] = {m.y * ex - m.x * ey, m.x, m.y};
        double const b = m.x * (rp.x - ex) + m.y * (rp.y - ey);
        // The upper triangle only: a[i] * a[j] and a[j] * a[i] are the same product, so the lower
        // triangle's sums would be the same sums; they are copied after the loop.
        n[0] += a[0] * a[0];
        n[1] += a[0] * a[1];
        n[2] += a[0] * a[2];
        n[4] += a[1] * a[1];
        n[5] += a[1] * a[2];
        n[8] += a[2] * a[2];
        for (int i = 0; i < 3; ++i) r[i] += a[i] * b;
    }
    // Full pivoting may pick a pivot anywhere, so the solver needs the lower triangle as well.
    n[3] = n[1];
    n[6] = n[2];
    n[7] = n[5];
    // A zero step is below the convergence limit and so ends the loop in FitIterate.
    if (k == 0) return 0.0;
    double x[3];
    // Happens when the pairs leave a direction open: if all reference normals are (0, 1), the row
    // and column of tx are zero and the last pivot is 0.
    if (!solveNormal3(n, r, x, 1e-20)) return 0.0;
    return applyLinearCorrection(x[0], x[1], x[2], pose);
}

double IcpLoc::GetResidual(Pose const& pose, std::vector<int> const& cur_inliers,
                           std::vector<int> const& ref_inliers) const {
    size_t const k = std::min(cur_inliers.size(), ref_inliers.size());
    if (k == 0) return 100.0;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    double sum = 0.0;
    for (size_t q = 0; q < k; ++q) {
        point<double> const& sp = (*cur_points_)[cur_inliers[q]];
        point<double> const& rp = (*ref_points_)[ref_inliers[q]];
        point<double> const& m = (*ref_normals_)[ref_inliers[q]];
        double const ex = pose.x + sp.x * c - sp.y * s;
        double const ey = pose.y + sp.x * s + sp.y * c;
        sum += std::fabs((rp.x - ex) * m.x + (rp.y - ey) * m.y);
    }
    return sum / static_cast<double>(k);
}

// Call after Fit; before it there are no pairs to mark and pose_ is still the start pose.
void IcpLoc::ShowResults(int wait) {
    static CvPlotCompact cv_plot;
    cv_plot.clear();
    cv_plot.plotIcpResults(*ref_points_, *cur_points_, pose_, cur_inliers_, "", "");
    cv_plot.show(wait, "IcpLoc");
}

YQ_ALGO_END
