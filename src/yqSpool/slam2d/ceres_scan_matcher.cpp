// Ceres scan matching of a point cloud against a grid.
#include "yqSpool/slam2d/ceres_scan_matcher.h"

#include <atomic>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SLAM2D_FOUR_COLUMNS_AVX 1
#endif

#include "yqSpool/slam2d/log_utils.h"
#include "yqSpool/slam2d/occupied_space_cost_function.h"

namespace slam2d {

namespace {

// Two doubles side by side (one SSE2 register); the operations are the scalar ones lane by lane, so
// every lane rounds as the scalar code does.
typedef double Lanes2 __attribute__((vector_size(16)));

// ceres::CubicHermiteSpline's coefficients and Horner steps, written as it writes them, for several
// splines at once.
template <typename V>
struct HermiteCoefficients {
    V a, b, c, d;
};

template <typename V>
[[gnu::always_inline]] inline HermiteCoefficients<V> Coefficients(V const& p0, V const& p1, V const& p2, V const& p3) {
    return {0.5 * (-p0 + 3.0 * p1 - 3.0 * p2 + p3), 0.5 * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3), 0.5 * (-p0 + p2), p1};
}

template <typename V>
[[gnu::always_inline]] inline V HermiteValue(HermiteCoefficients<V> const& k, double x) {
    return k.d + x * (k.c + x * (k.b + x * k.a));
}

template <typename V>
[[gnu::always_inline]] inline V HermiteDerivative(HermiteCoefficients<V> const& k, double x) {
    return k.c + x * (2.0 * k.b + 3.0 * k.a * x);
}

// The point's cell row and column of the bicubic interpolation at (row, column), as
// ceres::BiCubicInterpolator takes them, and the offset along the columns.
[[gnu::always_inline]] inline void CellOf(double const row, double const column, int* const row_cell,
                                          int* const column_cell, double* const along) {
    *row_cell = std::floor(row);
    *column_cell = std::floor(column);
    *along = column - *column_cell;
}

// The splines along the four rows of samples around a cell (rows row - 1 to row + 2), evaluated at
// `along`: the value of each row, and with the derivative form its derivative by column as well.
// Two rows at a time in SSE2 registers.
struct RowsInPairs {
    static constexpr int kPoints = 1;  // points whose coordinates are computed at once
    template <typename Adapter>
    [[gnu::always_inline]] static void Values(Adapter const& adapter, int row_cell, int column_cell, double along,
                                              double* values) {
        Lanes2 upper_samples[4];
        Lanes2 lower_samples[4];
        adapter.GetFourByFour(row_cell, column_cell, upper_samples, lower_samples);
        Lanes2 const upper =
            HermiteValue(Coefficients(upper_samples[0], upper_samples[1], upper_samples[2], upper_samples[3]), along);
        Lanes2 const lower =
            HermiteValue(Coefficients(lower_samples[0], lower_samples[1], lower_samples[2], lower_samples[3]), along);
        values[0] = upper[0];
        values[1] = upper[1];
        values[2] = lower[0];
        values[3] = lower[1];
    }

    template <typename Adapter>
    [[gnu::always_inline]] static void ValuesAndDerivatives(Adapter const& adapter, int row_cell, int column_cell,
                                                            double along, double* values, double* derivatives) {
        Lanes2 upper_samples[4];
        Lanes2 lower_samples[4];
        adapter.GetFourByFour(row_cell, column_cell, upper_samples, lower_samples);
        HermiteCoefficients<Lanes2> const upper =
            Coefficients(upper_samples[0], upper_samples[1], upper_samples[2], upper_samples[3]);
        HermiteCoefficients<Lanes2> const lower =
            Coefficients(lower_samples[0], lower_samples[1], lower_samples[2], lower_samples[3]);
        Lanes2 const upper_values = HermiteValue(upper, along);
        Lanes2 const lower_values = HermiteValue(lower, along);
        Lanes2 const upper_derivatives = HermiteDerivative(upper, along);
        Lanes2 const lower_derivatives = HermiteDerivative(lower, along);
        values[0] = upper_values[0];
        values[1] = upper_values[1];
        values[2] = lower_values[0];
        values[3] = lower_values[1];
        derivatives[0] = upper_derivatives[0];
        derivatives[1] = upper_derivatives[1];
        derivatives[2] = lower_derivatives[0];
        derivatives[3] = lower_derivatives[1];
    }
};

// Four doubles (one AVX register) and four floats; lane by lane the scalar operations, as Lanes2.
typedef double Lanes4 __attribute__((vector_size(32)));
typedef float Floats4 __attribute__((vector_size(16)));

#if defined(SLAM2D_FOUR_COLUMNS_AVX)
// The adapter's GetFourColumns where the block lies on the grid: each column's four costs put in one
// register of floats and converted to four doubles by one instruction (exact). The same values in the
// same lanes; off the grid the adapter's own reads. Not marked always_inline (a function built for AVX
// cannot be forced into one that is not); the functions built for AVX below flatten it into themselves.
template <typename Adapter>
__attribute__((target("avx"))) inline void FourColumns(Adapter const& adapter, int row, int column, Lanes4* columns) {
    uint16_t const* const r0 = adapter.BlockOnGrid(row, column);
    if (r0 == nullptr) {
        adapter.template GetFourColumns<Floats4>(row, column, columns);
        return;
    }
    size_t const stride = adapter.row_stride();
    uint16_t const* const r1 = r0 + stride;
    uint16_t const* const r2 = r1 + stride;
    uint16_t const* const r3 = r2 + stride;
    float const* const costs = adapter.costs();
    columns[0] = _mm256_cvtps_pd(_mm_setr_ps(costs[r0[0]], costs[r1[0]], costs[r2[0]], costs[r3[0]]));
    columns[1] = _mm256_cvtps_pd(_mm_setr_ps(costs[r0[1]], costs[r1[1]], costs[r2[1]], costs[r3[1]]));
    columns[2] = _mm256_cvtps_pd(_mm_setr_ps(costs[r0[2]], costs[r1[2]], costs[r2[2]], costs[r3[2]]));
    columns[3] = _mm256_cvtps_pd(_mm_setr_ps(costs[r0[3]], costs[r1[3]], costs[r2[3]], costs[r3[3]]));
}
#endif

// RowsInPairs with the four rows side by side in one AVX register: the same operations lane by lane
// (no fused multiply-adds: the target has none), so the same numbers. Only inlined into the functions
// built for AVX below.
struct RowsInFour {
    static constexpr int kPoints = 4;
    // Coefficients, HermiteValue and HermiteDerivative for four splines at once, written out here:
    // no function takes or returns the four-double vectors, so none has an AVX calling convention.
    template <typename Adapter>
    [[gnu::always_inline]] static void Spline(Adapter const& adapter, int row_cell, int column_cell, Lanes4* a,
                                              Lanes4* b, Lanes4* c, Lanes4* d) {
        Lanes4 p[4];
#if defined(SLAM2D_FOUR_COLUMNS_AVX)
        FourColumns(adapter, row_cell, column_cell, p);
#else
        adapter.template GetFourColumns<Floats4>(row_cell, column_cell, p);
#endif
        *a = 0.5 * (-p[0] + 3.0 * p[1] - 3.0 * p[2] + p[3]);
        *b = 0.5 * (2.0 * p[0] - 5.0 * p[1] + 4.0 * p[2] - p[3]);
        *c = 0.5 * (-p[0] + p[2]);
        *d = p[1];
    }

    template <typename Adapter>
    [[gnu::always_inline]] static void Values(Adapter const& adapter, int row_cell, int column_cell, double along,
                                              double* values) {
        Lanes4 a, b, c, d;
        Spline(adapter, row_cell, column_cell, &a, &b, &c, &d);
        Lanes4 const rows = d + along * (c + along * (b + along * a));
        for (int i = 0; i < 4; ++i) values[i] = rows[i];
    }

    template <typename Adapter>
    [[gnu::always_inline]] static void ValuesAndDerivatives(Adapter const& adapter, int row_cell, int column_cell,
                                                            double along, double* values, double* derivatives) {
        Lanes4 a, b, c, d;
        Spline(adapter, row_cell, column_cell, &a, &b, &c, &d);
        Lanes4 const rows = d + along * (c + along * (b + along * a));
        Lanes4 const row_derivatives = c + along * (2.0 * b + 3.0 * a * along);
        for (int i = 0; i < 4; ++i) {
            values[i] = rows[i];
            derivatives[i] = row_derivatives[i];
        }
    }
};

// The interpolation's row and column of points at the pose (cosine c, sine s), as SampleCoordinates
// computes them with doubles (divisions by the resolution); V is one point's double or four points'
// lanes, each lane computed as the double is.
template <typename V>
[[gnu::always_inline]] inline void PlainCoordinates(V const& px, V const& py, double c, double s, double const* pose,
                                                    MapLimits const& limits, V* row, V* column) {
    double const padding = double(OccupiedSpaceCostFunction::kPadding);
    V const wx = c * px - s * py + pose[0];
    V const wy = s * px + c * py + pose[1];
    *row = (limits.max().x - wx) / limits.resolution() - 0.5 + padding;
    *column = (limits.max().y - wy) / limits.resolution() - 0.5 + padding;
}

// The same as the Jet form computes them (products with the inverse resolution), with the row's and
// column's derivatives by the angle.
template <typename V>
[[gnu::always_inline]] inline void JetCoordinates(V const& px, V const& py, double c, double s, double const* pose,
                                                  MapLimits const& limits, V* row, V* column, V* drow_dtheta,
                                                  V* dcolumn_dtheta) {
    double const padding = double(OccupiedSpaceCostFunction::kPadding);
    double const inverse_resolution = 1.0 / limits.resolution();
    V const wx = c * px - s * py + pose[0];
    V const wy = s * px + c * py + pose[1];
    // Derivatives of the world point by the angle; by x and y they are exactly one or zero.
    V const dwx_dtheta = (-s) * px - c * py + 0.0;
    V const dwy_dtheta = c * px + (-s) * py + 0.0;
    *row = (limits.max().x - wx) * inverse_resolution - 0.5 + padding;
    *column = (limits.max().y - wy) * inverse_resolution - 0.5 + padding;
    *drow_dtheta = (-dwx_dtheta) * inverse_resolution;
    *dcolumn_dtheta = (-dwy_dtheta) * inverse_resolution;
}

// Points of the cloud `Rows::kPoints` at a time for the coordinates; the points past the last whole
// group one at a time. visit(i, row, column) or visit(i, row, column, drow_dtheta, dcolumn_dtheta).
template <typename Rows, bool kJet, typename Visit>
[[gnu::always_inline]] inline void ForEachCoordinates(PointCloud const& cloud, double c, double s, double const* pose,
                                                      MapLimits const& limits, Visit const& visit) {
    size_t const n = cloud.size();
    size_t i = 0;
    if constexpr (Rows::kPoints == 4) {
        for (; i + 4 <= n; i += 4) {
            RangefinderPoint const* const p = cloud.data() + i;
            Lanes4 const px{static_cast<double>(p[0].position.x), static_cast<double>(p[1].position.x),
                            static_cast<double>(p[2].position.x), static_cast<double>(p[3].position.x)};
            Lanes4 const py{static_cast<double>(p[0].position.y), static_cast<double>(p[1].position.y),
                            static_cast<double>(p[2].position.y), static_cast<double>(p[3].position.y)};
            Lanes4 row, column;
            if constexpr (kJet) {
                Lanes4 drow, dcolumn;
                JetCoordinates(px, py, c, s, pose, limits, &row, &column, &drow, &dcolumn);
                for (int k = 0; k < 4; ++k) visit(i + k, row[k], column[k], drow[k], dcolumn[k]);
            } else {
                PlainCoordinates(px, py, c, s, pose, limits, &row, &column);
                for (int k = 0; k < 4; ++k) visit(i + k, row[k], column[k]);
            }
        }
    }
    for (; i < n; ++i) {
        double const px = static_cast<double>(cloud[i].position.x);
        double const py = static_cast<double>(cloud[i].position.y);
        double row, column;
        if constexpr (kJet) {
            double drow, dcolumn;
            JetCoordinates(px, py, c, s, pose, limits, &row, &column, &drow, &dcolumn);
            visit(i, row, column, drow, dcolumn);
        } else {
            PlainCoordinates(px, py, c, s, pose, limits, &row, &column);
            visit(i, row, column);
        }
    }
}

// OccupiedSpaceCostFunction::EvaluateResiduals over the cloud: the coordinates as SampleCoordinates
// computes them, then ceres::BiCubicInterpolator::Evaluate for the value alone: the splines along the
// rows, one across the row values.
template <typename Rows, typename Adapter>
[[gnu::always_inline]] inline void ResidualsOf(Adapter const& adapter, PointCloud const& cloud, MapLimits const& limits,
                                               double scaling_factor, double const* pose, double* residual) {
    double const c = std::cos(pose[2]);
    double const s = std::sin(pose[2]);
    auto const point = [&](size_t i, double row, double column) __attribute__((always_inline)) {
        int row_cell, column_cell;
        double along;
        CellOf(row, column, &row_cell, &column_cell, &along);
        double values[4];
        Rows::Values(adapter, row_cell, column_cell, along, values);
        HermiteCoefficients<double> const across = Coefficients(values[0], values[1], values[2], values[3]);
        residual[i] = scaling_factor * HermiteValue(across, row - row_cell);
    };
    ForEachCoordinates<Rows, false>(cloud, c, s, pose, limits, point);
}

// The Jet form of OccupiedSpaceCostFunction::operator() over the cloud (see EvaluateWithJacobian).
template <typename Rows, typename Adapter>
[[gnu::always_inline]] inline void ResidualsAndJacobianOf(Adapter const& adapter, PointCloud const& cloud,
                                                          MapLimits const& limits, double scaling_factor,
                                                          double const* pose, double* residual, double* jacobian) {
    double const c = std::cos(pose[2]);
    double const s = std::sin(pose[2]);
    double const inverse_resolution = 1.0 / limits.resolution();
    double const negative_inverse_resolution = -1.0 * inverse_resolution;
    double const negative_zero = -0.0 * inverse_resolution;
    auto const point = [&](size_t i, double row, double column, double drow_dtheta, double dcolumn_dtheta)
        __attribute__((always_inline)) {
        // ceres::BiCubicInterpolator::Evaluate with both derivatives: a spline along each of the four
        // rows (value and derivative by column), then one across the row values (value and derivative
        // by row) and one across the row derivatives (its value is the derivative by column). The two
        // splines across go side by side in two lanes.
        int row_cell, column_cell;
        double along;
        CellOf(row, column, &row_cell, &column_cell, &along);
        double values[4];
        double derivatives[4];
        Rows::ValuesAndDerivatives(adapter, row_cell, column_cell, along, values, derivatives);
        double const across = row - row_cell;
        HermiteCoefficients<Lanes2> const columns =
            Coefficients(Lanes2{values[0], derivatives[0]}, Lanes2{values[1], derivatives[1]},
                         Lanes2{values[2], derivatives[2]}, Lanes2{values[3], derivatives[3]});
        Lanes2 const across_values = HermiteValue(columns, across);
        double const value = across_values[0];
        double const dvalue_dcolumn = across_values[1];
        double const dvalue_drow = HermiteDerivative(columns, across)[0];
        residual[i] = value * scaling_factor;
        if (jacobian == nullptr) return;
        double* const row_of_jacobian = jacobian + 3 * i;
        row_of_jacobian[0] =
            (dvalue_drow * negative_inverse_resolution + dvalue_dcolumn * negative_zero) * scaling_factor;
        row_of_jacobian[1] =
            (dvalue_drow * negative_zero + dvalue_dcolumn * negative_inverse_resolution) * scaling_factor;
        row_of_jacobian[2] = (dvalue_drow * drow_dtheta + dvalue_dcolumn * dcolumn_dtheta) * scaling_factor;
    };
    ForEachCoordinates<Rows, true>(cloud, c, s, pose, limits, point);
}

template <typename Adapter>
[[gnu::flatten]] void ResidualsInPairs(Adapter const& adapter, PointCloud const& cloud, MapLimits const& limits,
                                       double scaling_factor, double const* pose, double* residual) {
    ResidualsOf<RowsInPairs>(adapter, cloud, limits, scaling_factor, pose, residual);
}

template <typename Adapter>
__attribute__((target("avx"), flatten)) void ResidualsInFour(Adapter const& adapter, PointCloud const& cloud,
                                                             MapLimits const& limits, double scaling_factor,
                                                             double const* pose, double* residual) {
    ResidualsOf<RowsInFour>(adapter, cloud, limits, scaling_factor, pose, residual);
}

template <typename Adapter>
[[gnu::flatten]] void ResidualsAndJacobianInPairs(Adapter const& adapter, PointCloud const& cloud,
                                                  MapLimits const& limits, double scaling_factor, double const* pose,
                                                  double* residual, double* jacobian) {
    ResidualsAndJacobianOf<RowsInPairs>(adapter, cloud, limits, scaling_factor, pose, residual, jacobian);
}

template <typename Adapter>
__attribute__((target("avx"), flatten)) void ResidualsAndJacobianInFour(Adapter const& adapter, PointCloud const& cloud,
                                                                        MapLimits const& limits, double scaling_factor,
                                                                        double const* pose, double* residual,
                                                                        double* jacobian) {
    ResidualsAndJacobianOf<RowsInFour>(adapter, cloud, limits, scaling_factor, pose, residual, jacobian);
}

bool HasAvx() {
    static bool const has = __builtin_cpu_supports("avx") != 0;
    return has;
}

// Whether the four rows go side by side: where the processor and the system have AVX, unless a test
// asked for the rows in pairs.
std::atomic<bool> rows_in_pairs_for_testing{false};

bool FourRowsAtOnce() { return HasAvx() && !rows_in_pairs_for_testing.load(std::memory_order_relaxed); }

}  // namespace

bool OccupiedSpaceCostFunction::SetRowsSideBySideForTesting(bool four_at_once) {
    rows_in_pairs_for_testing.store(!four_at_once, std::memory_order_relaxed);
    return FourRowsAtOnce() == four_at_once;
}

void OccupiedSpaceCostFunction::EvaluateWithJacobian(double const* const pose, double* const residual,
                                                     double* const jacobian) const {
    GridArrayAdapter const adapter(grid_);
    if (FourRowsAtOnce()) {
        ResidualsAndJacobianInFour(adapter, point_cloud_, grid_.limits(), scaling_factor_, pose, residual, jacobian);
    } else {
        ResidualsAndJacobianInPairs(adapter, point_cloud_, grid_.limits(), scaling_factor_, pose, residual, jacobian);
    }
}

void OccupiedSpaceCostFunction::EvaluateResiduals(double const* const pose, double* const residual) const {
    GridArrayAdapter const adapter(grid_);
    if (FourRowsAtOnce()) {
        ResidualsInFour(adapter, point_cloud_, grid_.limits(), scaling_factor_, pose, residual);
    } else {
        ResidualsInPairs(adapter, point_cloud_, grid_.limits(), scaling_factor_, pose, residual);
    }
}

[[gnu::flatten]] bool OccupiedSpaceAnalyticCostFunction::Evaluate(double const* const* parameters, double* residuals,
                                                                  double** jacobians) const {
    if (jacobians == nullptr) {
        functor_.EvaluateResiduals(parameters[0], residuals);
        return true;
    }
    functor_.EvaluateWithJacobian(parameters[0], residuals, jacobians[0]);
    return true;
}

struct CeresScanMatcher::Options {
    ceres::Solver::Options solver;
};

CeresScanMatcher::CeresScanMatcher(CeresScanMatcherParams const& params)
    : params_(params), options_(std::make_unique<Options>()) {
    options_->solver.use_nonmonotonic_steps = params.use_nonmonotonic_steps;
    options_->solver.max_num_iterations = params.max_num_iterations;
    options_->solver.num_threads = params.num_threads;
    options_->solver.linear_solver_type = ceres::DENSE_QR;
    // No per-iteration log: Ceres would format a line for every iteration of every match, shown only
    // at a raised verbosity. The solve is the same.
    options_->solver.logging_type = ceres::SILENT;
}

CeresScanMatcher::~CeresScanMatcher() = default;

void CeresScanMatcher::Match(Vector2d const& target_translation, Rigid2d const& initial_pose_estimate,
                             PointCloud const& point_cloud, Grid const& grid, Rigid2d* pose_estimate,
                             ScanMatchSummary* summary) const {
    if (point_cloud.empty()) {
        LogUtils::Log(LOG_LEVEL_ERROR, "扫描匹配的点云为空, 返回初始位姿.");
        *pose_estimate = initial_pose_estimate;
        if (summary != nullptr) *summary = ScanMatchSummary{};
        return;
    }
    double ceres_pose_estimate[3] = {initial_pose_estimate.translation.x, initial_pose_estimate.translation.y,
                                     initial_pose_estimate.angle};
    ceres::Problem problem;
    if (!(params_.occupied_space_weight > 0.))
        LogUtils::Log(LOG_LEVEL_FATAL, "params_.occupied_space_weight > 0.");
    problem.AddResidualBlock(
        CreateOccupiedSpaceCostFunction(
            params_.occupied_space_weight / std::sqrt(static_cast<double>(point_cloud.size())), point_cloud,
            grid),
        nullptr, ceres_pose_estimate);
    if (!(params_.translation_weight >= 0.))
        LogUtils::Log(LOG_LEVEL_FATAL, "params_.translation_weight >= 0.");
    if (!(std::fabs(params_.translation_weight) < 1e-6)) {
        problem.AddResidualBlock(
            new ceres::AutoDiffCostFunction<TranslationDeltaCostFunctor, 2, 3>(
                new TranslationDeltaCostFunctor(params_.translation_weight, target_translation)),
            nullptr, ceres_pose_estimate);
    }
    if (!(params_.rotation_weight >= 0.)) LogUtils::Log(LOG_LEVEL_FATAL, "params_.rotation_weight >= 0.");
    if (!(std::fabs(params_.rotation_weight) < 1e-6)) {
        problem.AddResidualBlock(
            new ceres::AutoDiffCostFunction<RotationDeltaCostFunctor, 1, 3>(
                new RotationDeltaCostFunctor(params_.rotation_weight, ceres_pose_estimate[2])),
            nullptr, ceres_pose_estimate);
    }
    ceres::Solver::Summary ceres_summary;
    ceres::Solve(options_->solver, &problem, &ceres_summary);
    *pose_estimate =
        Rigid2d(Vector2d(ceres_pose_estimate[0], ceres_pose_estimate[1]), ceres_pose_estimate[2]);
    if (summary != nullptr) {
        summary->usable = ceres_summary.IsSolutionUsable();
        summary->iterations = static_cast<int>(ceres_summary.iterations.size());
        summary->initial_cost = ceres_summary.initial_cost;
        summary->final_cost = ceres_summary.final_cost;
    }
}

}  // namespace slam2d
#undef SLAM2D_FOUR_COLUMNS_AVX
