#pragma once
// Ceres cost terms of the scan matchers. Includes Ceres: only .cpp files include this header.

#include <ceres/ceres.h>
#include <ceres/cubic_interpolation.h>

#include "yqSpool/slam2d/grid.h"
#include "yqSpool/slam2d/point_cloud.h"

namespace slam2d {

// One residual per point: scaling factor times the grid's bicubically interpolated correspondence
// cost at the transformed point. Points outside the grid or over unknown cells cost the maximum.
// operator() is the functor for automatic differentiation through Ceres' interpolator, the reference
// form; the matcher evaluates it through EvaluateResiduals and EvaluateWithJacobian (the same numbers,
// fewer operations) behind CreateOccupiedSpaceCostFunction.
class OccupiedSpaceCostFunction {
public:
    static constexpr int kPadding = 2147483647 / 4;

    OccupiedSpaceCostFunction(double scaling_factor, PointCloud const& point_cloud, Grid const& grid)
        : scaling_factor_(scaling_factor), point_cloud_(point_cloud), grid_(grid) {}

    // Flattened: the interpolation's spline steps (five per point and evaluation) are inlined here
    // instead of called; the same operations in the same order.
    template <typename T>
    [[gnu::flatten]] bool operator()(T const* const pose, T* residual) const {
        T const c = ceres::cos(pose[2]);
        T const s = ceres::sin(pose[2]);
        GridArrayAdapter const adapter(grid_);
        ceres::BiCubicInterpolator<GridArrayAdapter> const interpolator(adapter);
        for (size_t i = 0; i < point_cloud_.size(); ++i) {
            T row, column;
            SampleCoordinates(c, s, pose, i, &row, &column);
            interpolator.Evaluate(row, column, &residual[i]);
            residual[i] = scaling_factor_ * residual[i];
        }
        return true;
    }

    // The residuals and their row-major Jacobian (three entries per point, may be null) with the very
    // numbers the Jet form of operator() gives: the same operations in the same order on the value
    // and on each derivative, where the parts of the Jets that are exactly one or zero are written
    // as such. Unlike the plain form, the Jet form multiplies by the inverse resolution instead of
    // dividing, and the values follow it. The -0.0 terms are kept: the Jets carry them too and they
    // fix the sign of a zero derivative. The interpolation is that of EvaluateResiduals. Defined with
    // the matcher (not inline), so every program runs the optimised copy.
    void EvaluateWithJacobian(double const* pose, double* residual, double* jacobian) const;

    // The residuals of operator() with doubles, bit for bit: ceres::BiCubicInterpolator's operations
    // in its order, with the splines along the rows several at a time (see below) and one check for
    // a block of samples on the grid. Defined with the matcher.
    void EvaluateResiduals(double const* pose, double* residual) const;

    // Both evaluations run the splines along the four rows side by side, and work out the
    // coordinates of four points at a time, in AVX registers where the processor has them; otherwise
    // the splines two at a time and the points one by one. Both give the same numbers. For tests of
    // both: false where four at once is asked for but the processor cannot.
    static bool SetRowsSideBySideForTesting(bool four_at_once);

private:
    // The interpolation's row and column for point i at the pose whose angle has cosine c and sine s:
    // the grid's rows run down x and its columns down y from the limits' maximum. The point's
    // coordinates are plain numbers, not T: a point has no derivative, and a product with a number
    // skips the products of zero derivatives.
    template <typename T>
    void SampleCoordinates(T const& c, T const& s, T const* const pose, size_t const i, T* const row,
                           T* const column) const {
        double const px = static_cast<double>(point_cloud_[i].position.x);
        double const py = static_cast<double>(point_cloud_[i].position.y);
        T const wx = c * px - s * py + pose[0];
        T const wy = s * px + c * py + pose[1];
        MapLimits const& limits = grid_.limits();
        *row = (limits.max().x - wx) / limits.resolution() - 0.5 + double(kPadding);
        *column = (limits.max().y - wy) / limits.resolution() - 0.5 + double(kPadding);
    }

    class GridArrayAdapter {
    public:
        enum { DATA_DIMENSION = 1 };
        explicit GridArrayAdapter(Grid const& grid)
            : cells_(grid.correspondence_cost_cells().data()),
              costs_(grid.correspondence_cost_table()),
              num_x_(static_cast<unsigned>(grid.limits().cell_limits().num_x_cells)),
              num_y_(static_cast<unsigned>(grid.limits().cell_limits().num_y_cells)),
              max_cost_(static_cast<double>(grid.GetMaxCorrespondenceCost())) {}
        // GetCorrespondenceCost of the cell: sixteen reads per point and evaluation. The cell's
        // distance from the padded origin in unsigned arithmetic is past the grid both below and above
        // it, so one comparison per axis finds a cell off the grid; the cost table is read directly.
        [[gnu::always_inline]] void GetValue(int const row, int const column, double* const value) const {
            unsigned const x = static_cast<unsigned>(column) - static_cast<unsigned>(kPadding);
            unsigned const y = static_cast<unsigned>(row) - static_cast<unsigned>(kPadding);
            if (x >= num_x_ || y >= num_y_) {
                *value = max_cost_;
            } else {
                *value = static_cast<double>(costs_[cells_[x + static_cast<size_t>(y) * num_x_]]);
            }
        }

        // The first of the four rows of cells around (row, column) that the bicubic interpolation reads,
        // where the whole block of four by four lies on the grid; null where it does not.
        [[gnu::always_inline]] uint16_t const* BlockOnGrid(int const row, int const column) const {
            unsigned const x = static_cast<unsigned>(column - 1) - static_cast<unsigned>(kPadding);
            unsigned const y = static_cast<unsigned>(row - 1) - static_cast<unsigned>(kPadding);
            if (x < num_x_ && y < num_y_ && num_x_ - x >= 4 && num_y_ - y >= 4)
                return cells_ + x + static_cast<size_t>(y) * num_x_;
            return nullptr;
        }

        // The sixteen values around (row, column) that the bicubic interpolation reads, by columns and
        // two rows at a time: upper[j] = GetValue(row - 1, column - 1 + j), GetValue(row, ...), lower[j]
        // the two rows below. One check for a block on the grid. Built in registers: wide reads of
        // values just stored one by one would wait for the stores.
        template <typename Pair>
        [[gnu::always_inline]] void GetFourByFour(int const row, int const column, Pair* const upper,
                                                  Pair* const lower) const {
            if (uint16_t const* const r0 = BlockOnGrid(row, column)) {
                uint16_t const* const r1 = r0 + num_x_;
                uint16_t const* const r2 = r1 + num_x_;
                uint16_t const* const r3 = r2 + num_x_;
                auto const cost = [this](uint16_t const v) { return static_cast<double>(costs_[v]); };
                upper[0] = Pair{cost(r0[0]), cost(r1[0])};
                upper[1] = Pair{cost(r0[1]), cost(r1[1])};
                upper[2] = Pair{cost(r0[2]), cost(r1[2])};
                upper[3] = Pair{cost(r0[3]), cost(r1[3])};
                lower[0] = Pair{cost(r2[0]), cost(r3[0])};
                lower[1] = Pair{cost(r2[1]), cost(r3[1])};
                lower[2] = Pair{cost(r2[2]), cost(r3[2])};
                lower[3] = Pair{cost(r2[3]), cost(r3[3])};
                return;
            }
            for (int j = 0; j < 4; ++j) {
                double v[4];
                for (int i = 0; i < 4; ++i) GetValue(row - 1 + i, column - 1 + j, &v[i]);
                upper[j] = Pair{v[0], v[1]};
                lower[j] = Pair{v[2], v[3]};
            }
        }

        // The same sixteen values by columns, four rows at a time: columns[j] holds GetValue(row - 1 + i,
        // column - 1 + j) in lane i. On the grid the four costs of a column go through one conversion
        // of four floats to doubles (exact, as each conversion of one is).
        template <typename Floats, typename Quad>
        [[gnu::always_inline]] void GetFourColumns(int const row, int const column, Quad* const columns) const {
            if (uint16_t const* const r0 = BlockOnGrid(row, column)) {
                uint16_t const* const r1 = r0 + num_x_;
                uint16_t const* const r2 = r1 + num_x_;
                uint16_t const* const r3 = r2 + num_x_;
                // Written out column by column: as a loop the compiler keeps it a loop.
                columns[0] =
                    __builtin_convertvector((Floats{costs_[r0[0]], costs_[r1[0]], costs_[r2[0]], costs_[r3[0]]}), Quad);
                columns[1] =
                    __builtin_convertvector((Floats{costs_[r0[1]], costs_[r1[1]], costs_[r2[1]], costs_[r3[1]]}), Quad);
                columns[2] =
                    __builtin_convertvector((Floats{costs_[r0[2]], costs_[r1[2]], costs_[r2[2]], costs_[r3[2]]}), Quad);
                columns[3] =
                    __builtin_convertvector((Floats{costs_[r0[3]], costs_[r1[3]], costs_[r2[3]], costs_[r3[3]]}), Quad);
                return;
            }
            for (int j = 0; j < 4; ++j) {
                double v[4];
                for (int i = 0; i < 4; ++i) GetValue(row - 1 + i, column - 1 + j, &v[i]);
                columns[j] = Quad{v[0], v[1], v[2], v[3]};
            }
        }

        // The cost table and the distance between two rows of cells, for reads of a block on the grid.
        [[gnu::always_inline]] float const* costs() const { return costs_; }
        [[gnu::always_inline]] size_t row_stride() const { return num_x_; }

    private:
        uint16_t const* cells_;
        float const* costs_;
        unsigned num_x_;
        unsigned num_y_;
        double max_cost_;
    };

    double scaling_factor_;
    PointCloud const& point_cloud_;
    Grid const& grid_;
};

// scaling * (x - target x), scaling * (y - target y).
class TranslationDeltaCostFunctor {
public:
    TranslationDeltaCostFunctor(double scaling_factor, Vector2d const& target)
        : scaling_factor_(scaling_factor), x_(target.x), y_(target.y) {}
    template <typename T>
    bool operator()(T const* const pose, T* residual) const {
        residual[0] = scaling_factor_ * (pose[0] - x_);
        residual[1] = scaling_factor_ * (pose[1] - y_);
        return true;
    }

private:
    double scaling_factor_;
    double x_;
    double y_;
};

// scaling * (theta - target angle), not wrapped.
class RotationDeltaCostFunctor {
public:
    RotationDeltaCostFunctor(double scaling_factor, double target_angle)
        : scaling_factor_(scaling_factor), angle_(target_angle) {}
    template <typename T>
    bool operator()(T const* const pose, T* residual) const {
        residual[0] = scaling_factor_ * (pose[2] - angle_);
        return true;
    }

private:
    double scaling_factor_;
    double angle_;
};

// The occupied-space term with its derivatives written out: residuals and Jacobians equal, bit for
// bit, those of ceres::AutoDiffCostFunction over OccupiedSpaceCostFunction, without building Jets
// and their per-evaluation array of one Jet per point.
class OccupiedSpaceAnalyticCostFunction : public ceres::CostFunction {
public:
    OccupiedSpaceAnalyticCostFunction(double scaling_factor, PointCloud const& point_cloud, Grid const& grid)
        : functor_(scaling_factor, point_cloud, grid) {
        set_num_residuals(static_cast<int>(point_cloud.size()));
        mutable_parameter_block_sizes()->push_back(3);
    }

    // As automatic differentiation does: without Jacobians the plain form, with them (even with the
    // only block's left null) the values of the Jet form.
    // Defined with the matcher (not inline), so a program whose own code instantiates the functor
    // at another optimisation level still runs the matcher's copy.
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override;

private:
    OccupiedSpaceCostFunction functor_;
};

// Owned by the problem it is added to; the cloud and the grid must outlive the solve.
inline ceres::CostFunction* CreateOccupiedSpaceCostFunction(double scaling_factor,
                                                            PointCloud const& point_cloud, Grid const& grid) {
    return new OccupiedSpaceAnalyticCostFunction(scaling_factor, point_cloud, grid);
}

}  // namespace slam2d
