#pragma once
// Point-to-line ICP of a scan against reference points with normals: each scan point, moved by the
// pose, is paired with its nearest reference point when they are close (nearest gate, squared metres),
// their normals agree (|cos| of the angle between them at least the normal gate) and the point lies
// near the reference point's tangent line (distance gate); a linearised least-squares step (small
// rotation about the origin plus translation) corrects the pose until the step is below 1e-4, 12
// iterations ran, or the pose repeats one of the last six poses within 1 mm and 1 mrad.
//
// Use: construct for one match, Fit once, read pose_, residual_, inlier_ratio_, cur_inliers_. The four
// lists and the tree belong to the caller and must stay alive and unchanged while the object is used.
// Threading: one thread per object; ShowResults draws into a process-wide canvas.

#include <memory>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/kdtree.h"
#include "algo/foundation/utils.h"
#include "algo/localization/utils_slam.h"

YQ_ALGO_BEGIN

class IcpLoc {
public:
    using Pose = orientedpoint<double, double>;

    IcpLoc(std::vector<point<double>> const& ref_points, std::vector<point<double>> const& ref_normals,
           KDTree* tree, std::vector<point<double>> const& cur_points,
           std::vector<point<double>> const& cur_normals, Pose const& pose, double dist_gate, double nearest_gate,
           double normal_gate);

    // The atan2 of each current normal and its (cos, sin), as Fit works them out, handed in by a caller
    // that has them already (the same normals matched before); Fit then takes them instead where they
    // cover every normal.
    void GiveNormalAngles(std::vector<double> angles, std::vector<point<double>> turns);
    // Refines pose_; returns the residual (100 when either cloud holds 3 points or fewer, with
    // "Too fewer points, skip icp pre:<n> cur:<m>" on standard output).
    double Fit();
    // The iterations; returns the inlier ratio (also stored with the iteration count).
    double FitIterate(Pose& pose);
    // Pairs at `pose`: returns the current positions, writes the reference positions.
    std::vector<int> GetInliers(Pose const& pose, std::vector<int>& ref_inliers) const;
    // One correction of `pose`; the size of the correction, 0 (pose unchanged) when unsolvable.
    double FitStep(std::vector<int> const& cur_inliers, std::vector<int> const& ref_inliers, Pose& pose) const;
    // Mean point-to-line distance of the pairs at `pose`; 100 without pairs.
    double GetResidual(Pose const& pose, std::vector<int> const& cur_inliers,
                       std::vector<int> const& ref_inliers) const;
    // Debug plot in the window "IcpLoc".
    void ShowResults(int wait);

    std::vector<int> cur_inliers_;
    std::vector<int> ref_inliers_;
    double inlier_ratio_{0.0};
    double residual_{100.0};
    double dist_gate_;
    double nearest_gate_;
    double normal_gate_;
    Pose pose_;
    std::vector<point<double>> const* ref_points_;
    std::vector<point<double>> const* ref_normals_;
    KDTree* tree_;
    std::vector<point<double>> const* cur_points_;
    std::vector<point<double>> const* cur_normals_;
    FixedQueue<Pose> recent_poses_{6};
    // atan2 of each current normal, filled by Fit (the normals do not change while the object is used);
    // GetInliers computes them itself when this does not cover every normal.
    std::vector<double> cur_normal_angles_;
    // (cos, sin) of each of those angles, filled with them.
    std::vector<point<double>> cur_normal_turns_;
    bool normal_angles_given_{false};
    // Nearest-point answers of GetInliers kept across calls (built at the first call for the current
    // points; the tree and the points do not change while the object is used).
    mutable std::unique_ptr<NearestMemo> nearest_memo_;
    mutable size_t nearest_memo_slots_{0};
    int max_iterations_{12};
    double convergence_step_{1e-4};
    bool oscillated_{false};
    int iterations_{0};
};

// Solves the 3 x 3 system (A^T A) x = A^T b given as its accumulated normal matrix `n` (row major) and
// right side `r` by Gauss-Jordan elimination with full pivoting; false when a pivot falls below eps.
bool solveNormal3(double n[9], double r[3], double x[3], double eps);
// Applies the correction (d, tx, ty) the way both point-to-line matchers do: the rotation by atan(d)
// (nearest rotation to [[1, -d], [d, 1]]) turns the pose's position and heading, then (tx, ty) is added.
// Returns max(|R(atan d) - I|, |(tx, ty)|).
double applyLinearCorrection(double d, double tx, double ty, orientedpoint<double, double>& pose);

YQ_ALGO_END
