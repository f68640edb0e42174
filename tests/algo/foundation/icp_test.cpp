/*
 * Checks the ICP matchers from three sides: the loop of the base class with scripted steps, single
 * steps and inlier tests of the two variants against values worked out by hand or by brute force,
 * and whole fits through the simple wrapper on ray-cast scans. Points travel as flat coordinate
 * arrays plus a count of points, not of doubles. R and t, or the pose, go in as the start and come
 * back as the result, so tests that compare with the start keep a copy or rebuild it from its
 * numbers. Refusals and warnings are part of the tested behaviour, so their printed text is
 * captured and compared word for word.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "algo/foundation/icp_point_to_plane.h"
#include "algo/foundation/icp_point_to_point.h"
#include "algo/foundation/simple_icp.h"
#include "algo/foundation/utils.h"

using algo::Icp;
using algo::IcpPointToPlane;
using algo::IcpPointToPoint;
using algo::Matrix;
using Pose = algo::orientedpoint<double, double>;
using Points = std::vector<algo::point<double>>;

namespace {

// Values are given row by row, so element [1][0] is sin(theta); the tests read that element back
// to see whether a fit changed R.
Matrix rotation(double theta)
{
    double const v[4] = {std::cos(theta), -std::sin(theta), std::sin(theta), std::cos(theta)};
    return Matrix(2, 2, v);
}

Matrix vec2(double x, double y)
{
    double const v[2] = {x, y};
    return Matrix(2, 1, v);
}

// A variant whose step is scripted, to observe the loop of the base: the thresholds it was asked for
// and the translations it produces.
class ScriptedIcp : public Icp {
public:
    std::vector<double> thresholds;
    // Must be filled before fit: with an empty script, size() - 1 wraps round to a huge value and
    // the lookup reads outside the vector.
    std::vector<double> script;  // translation x after each step; the last value repeats
    int steps = 0;

    ScriptedIcp(double* model_points, int count) : Icp(model_points, count, 2) {}
    // Moves only the x translation and leaves R alone, so two poses are equal exactly when their
    // script values are. The constant 1.0 is far from a converged step, which leaves the end of
    // the loop to the pose comparison or the step limit.
    double fitStep(double*, int, Matrix&, Matrix& t, std::vector<int> const&) override
    {
        // The index stops at the last entry: the script {5, 5} gives 5 for step 0, 5 for step 1,
        // and 5 for each step after that.
        double const x = script[std::min<size_t>(static_cast<size_t>(steps), script.size() - 1)];
        ++steps;
        t.values[0][0] = x;
        return 1.0;
    }
    // Returns every index whatever the threshold is, so the shrinking distance can be observed
    // without changing what the loop works on.
    std::vector<int> getInliers(double*, int count, Matrix const&, Matrix const&, double d) override
    {
        thresholds.push_back(d);
        std::vector<int> all;
        for (int i = 0; i < count; ++i) all.push_back(i);
        return all;
    }
    double getResidual(double*, int, Matrix const&, Matrix const&, std::vector<int> const&) override { return 0.5; }
};

// A 5 by 3 lattice with 0.1 spacing, stored as x, y pairs: 30 doubles for a count of 15. y runs
// fastest, so the doubles at 4 and 5 are the third point, (0, 0.2).
std::vector<double> gridModel()
{
    std::vector<double> model;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j) {
            model.push_back(i * 0.1);
            model.push_back(j * 0.1);
        }
    return model;
}

}  // namespace

TEST(IcpBase, InlierThresholdShrinksByTenPercentDownToFiveCentimetres)
{
    std::vector<double> model = gridModel();
    struct Case {
        char const* label;
        double inlier_distance;
        double first;
        double twentieth;
    };
    for (Case c : {Case{"from 1.0", 1.0, 0.9, std::pow(0.9, 20)}, Case{"at the floor", 0.05, 0.05, 0.05}}) {
        SCOPED_TRACE(c.label);
        ScriptedIcp icp(model.data(), 15);
        // Forty different values outlast the limit of 20 steps, so the check for a repeated pose
        // cannot end the loop early.
        for (int i = 1; i <= 40; ++i) icp.script.push_back(i);  // never repeats
        Matrix R = Matrix::eye(2), t(2, 1);
        icp.fit(model.data(), 15, R, t, c.inlier_distance);
        ASSERT_EQ(icp.thresholds.size(), 20u) << c.label;
        EXPECT_NEAR(icp.thresholds.front(), c.first, 1e-12) << c.label;
        EXPECT_NEAR(icp.thresholds.back(), c.twentieth, 1e-12) << c.label;
        // Repeats the last check with a literal, so that the expected value does not rest on
        // std::pow alone.
        EXPECT_NEAR(icp.thresholds.back(), c.inlier_distance == 1.0 ? 0.1216 : 0.05, 1e-4) << c.label;
    }
}

// A distance of -1 switches the selection off: getInliers is not called at all, which the empty
// threshold list proves, and all 15 points count as active.
TEST(IcpBase, NonPositiveInlierDistanceUsesEveryPoint)
{
    std::vector<double> model = gridModel();
    ScriptedIcp icp(model.data(), 15);
    icp.script = {1, 2, 3};
    Matrix R = Matrix::eye(2), t(2, 1);
    icp.fit(model.data(), 15, R, t, -1);
    EXPECT_TRUE(icp.thresholds.empty());
    EXPECT_EQ(icp.active.size(), 15u);
    EXPECT_EQ(icp.inlier_ratio, 1.0);
}

// The pose after each step is compared with those of the last eight steps. In {1, 2, 1} step 3
// returns to the pose of step 1 and the loop stops there; a return after nine steps goes unnoticed
// and the loop runs to its limit of 20.
TEST(IcpBase, RepeatedPoseWithinEightStepsEndsTheLoop)
{
    std::vector<double> model = gridModel();
    struct Case {
        char const* label;
        std::vector<double> script;
        int steps;
    };
    // The last script has 21 different entries apart from the repeated 1, so no clamped last value
    // can add a second repeat before step 20.
    std::vector<Case> cases = {
        {"back to the pose two steps ago", {1, 2, 1}, 3},
        {"unchanged pose after the first step", {5, 5}, 2},
        {"back to the pose 8 steps ago", {1, 2, 3, 4, 5, 6, 7, 8, 1}, 9},
        {"back to the pose 9 steps ago is not seen", {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}, 20},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedIcp icp(model.data(), 15);
        icp.script = c.script;
        Matrix R = Matrix::eye(2), t(2, 1);
        icp.fit(model.data(), 15, R, t, -1);
        EXPECT_EQ(icp.steps, c.steps) << c.label;
        // The history has to be empty after a fit, or poses left from one fit could end the next
        // fit on the same object.
        EXPECT_TRUE(icp.rotation_history.empty()) << c.label;
    }
}

// A refused fit returns 0.0 and leaves R and t at the start pose, whether the model or the
// template is the reason. Two points on each side are enough to be accepted.
TEST(IcpBase, RefusesBadDimensionAndTooFewPoints)
{
    std::vector<double> model = gridModel();
    struct Case {
        char const* label;
        int model_count;
        int dim;
        int template_count;
        std::string output;
        bool refused;
    };
    // The counts stay inside the 30 doubles of the lattice, also for dimension 4, where 3 points
    // would take 12.
    std::vector<Case> cases = {
        {"dimension 4", 3, 4, 3,
         "ERROR: LIBICP works only for data of dimensionality 2 or 3\nERROR: No model available.\n", true},
        {"one model point", 1, 2, 5, "ERROR: LIBICP works only with at least 5 model points\nERROR: No model available.\n",
         true},
        {"one template point", 5, 2, 1, "ERROR: Icp works only with at least 5 template points\n", true},
        {"two points each", 2, 2, 2, "", false},
        {"four points each", 4, 2, 4, "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Capturing starts before the constructor because a bad model prints twice: once when the
        // matcher is built and once more when fit finds no model.
        testing::internal::CaptureStdout();
        IcpPointToPoint icp(model.data(), c.model_count, c.dim);
        Matrix R = rotation(0.01), t = vec2(0.02, -0.01);
        double const res = icp.fit(model.data(), c.template_count, R, t, -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.label;
        if (c.refused) {
            EXPECT_EQ(res, 0.0) << c.label;
            // The start values are compared, not zeros, so a fit that reset the pose would be
            // caught as well.
            EXPECT_DOUBLE_EQ(t.values[0][0], 0.02) << c.label;
            EXPECT_DOUBLE_EQ(R.values[1][0], std::sin(0.01)) << c.label;
        }
    }
}

// One template point that is not finite or lies far beyond any map, among points that fit: it is dropped
// with one line, the rest fits as without it, and the active list names the caller's points. Also on a
// model sorted into buckets (the map path), and for both variants.
TEST(IcpBase, BadTemplatePointIsDroppedWithOneLine) {
    std::vector<double> model;
    for (int i = 0; i < 40; ++i) {
        // 40 steps of 0.157 add up to 6.28, nearly one full turn. The radius swings between 0.7
        // and 1.3, so the curve is no circle and a wrong rotation cannot hide.
        double const a = i * 0.157;
        model.push_back((1.0 + 0.3 * std::sin(3 * a)) * std::cos(a));
        model.push_back((1.0 + 0.3 * std::sin(3 * a)) * std::sin(a));
    }
    int const n = static_cast<int>(model.size() / 2);
    struct Case {
        char const* label;
        int at;
        double x, y;
    } const cases[] = {
        {"NaN first", 0, std::nan(""), 0.0},
        {"NaN amid", 17, 0.5, std::nan("")},
        {"infinity amid", 9, -std::numeric_limits<double>::infinity(), 0.0},
        {"1e20 amid", 23, 1e20, 0.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The template is the model itself apart from one point, so the right answer is the
        // identity pose.
        std::vector<double> tmpl = model;
        tmpl[2 * c.at] = c.x;
        tmpl[2 * c.at + 1] = c.y;
        // The lowest bit picks the matcher and the upper half adds the buckets: 0 and 1 run
        // without them and use every point, 2 and 3 run with them and select inliers from 0.2.
        for (int variant = 0; variant < 4; ++variant) {
            SCOPED_TRACE(variant);
            std::unique_ptr<Icp> icp;
            if (variant % 2 == 0)
                icp = std::make_unique<IcpPointToPoint>(model.data(), n, 2);
            else
                icp = std::make_unique<IcpPointToPlane>(model.data(), n, 2);
            if (variant >= 2) icp->indexOnGrid(0.1);
            Matrix R = rotation(0.01), t = vec2(0.01, -0.005);
            testing::internal::CaptureStdout();
            icp->fit(tmpl.data(), n, R, t, variant < 2 ? -1.0 : 0.2);
            std::string const out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(out, "WARN: Icp dropped 1 of 40 template points that are not finite or lie beyond 1e+09 m\n");
            EXPECT_NEAR(t.values[0][0], 0.0, 1e-3);
            EXPECT_NEAR(t.values[1][0], 0.0, 1e-3);
            EXPECT_NEAR(R.values[1][0], 0.0, 1e-3);
            EXPECT_FALSE(icp->active.empty());
            // Indices have to refer to the caller's array, not to a shortened copy. With point 17
            // dropped, a shortened copy would hold point 18 at place 17, and the first check would
            // catch that.
            for (int a : icp->active) {
                EXPECT_NE(a, c.at);
                EXPECT_TRUE(a >= 0 && a < n);
            }
        }
    }
}

// A model point that is not finite is left out of the model with one line; the model keeps the rest.
TEST(IcpBase, BadModelPointIsDroppedWithOneLine) {
    std::vector<double> model = gridModel();
    // Spoils the x of the third point; one bad coordinate is enough to drop the whole point.
    model[4] = std::nan("");
    testing::internal::CaptureStdout();
    IcpPointToPoint icp(model.data(), 15, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARN: Icp dropped 1 of 15 model points that are not finite or lie beyond 1e+09 m\n");
    // The search tree must still be built from the 14 remaining points; the assertion stops the
    // test before the model is looked at if it was not.
    ASSERT_TRUE(icp.kd_tree);
    EXPECT_EQ(icp.model.shape()[0], 14u);
}

// The shift of 0.01 is well below half the lattice spacing of 0.05, so each point pairs with its
// own twin at once. The first step removes the whole shift and the second finds nothing left to
// move, which ends the loop.
TEST(IcpPointToPoint, GridTemplateConvergesInTwoSteps)
{
    std::vector<double> model = gridModel();
    // Runs the real step and records the size it returns, so the test sees how many steps were
    // made and how large each one was.
    struct Counting : IcpPointToPoint {
        using IcpPointToPoint::IcpPointToPoint;
        std::vector<double> deltas;
        double fitStep(double* p, int n, Matrix& R, Matrix& t, std::vector<int> const& a) override
        {
            deltas.push_back(IcpPointToPoint::fitStep(p, n, R, t, a));
            return deltas.back();
        }
    } icp(model.data(), 15, 2);
    Matrix R = Matrix::eye(2), t = vec2(0.01, 0);
    double const res = icp.fit(model.data(), 15, R, t, -1);
    ASSERT_EQ(icp.deltas.size(), 2u);
    EXPECT_NEAR(icp.deltas[0], 0.01, 1e-6);
    EXPECT_LT(icp.deltas[1], 1e-6);
    EXPECT_NEAR(t.values[0][0], 0.0, 1e-6);
    EXPECT_NEAR(t.values[1][0], 0.0, 1e-6);
    EXPECT_NEAR(R.values[0][0], 1.0, 1e-9);
    EXPECT_NEAR(res, 0.0, 1e-12);

    // Already aligned: one step of zero size, residual 0.
    Matrix R2 = Matrix::eye(2), t2(2, 1);
    // The same matcher is used again, so the sizes recorded by the first fit have to go before the
    // steps are counted.
    icp.deltas.clear();
    EXPECT_EQ(icp.fit(model.data(), 15, R2, t2, -1), 0.0);
    EXPECT_EQ(icp.deltas.size(), 1u);
}

// With a limit of 0.25 the point at 0.4 passes because 0.4 squared is 0.16, while 0.6 squared is
// 0.36 and fails. Were the plain distance compared, both points would be refused.
TEST(IcpPointToPoint, InlierTestComparesTheSquaredDistance)
{
    std::vector<double> model = {0, 0, 10, 0};
    IcpPointToPoint icp(model.data(), 2, 2);
    std::vector<double> tmpl = {0.4, 0, 0.6, 0};
    auto inliers = icp.getInliers(tmpl.data(), 2, Matrix::eye(2), Matrix(2, 1), 0.25);
    EXPECT_EQ(inliers, std::vector<int>{0});
}

// The template is the model with y negated, and each point still lies nearest to its own mirror
// image. The best orthogonal fit would then be a reflection with determinant -1; the step has to
// return a rotation with determinant +1 instead.
TEST(IcpPointToPoint, ReflectedCrossCovarianceStillGivesARotation)
{
    std::vector<double> model = {3, 0.5, -3, -0.5, 0.2, 1.5};
    std::vector<double> mirrored = {3, -0.5, -3, 0.5, 0.2, -1.5};
    IcpPointToPoint icp(model.data(), 3, 2);
    Matrix R = Matrix::eye(2), t(2, 1);
    icp.fitStep(mirrored.data(), 3, R, t, {0, 1, 2});
    EXPECT_NEAR(R.det(), 1.0, 1e-9);
    EXPECT_NEAR(R.values[0][0] * R.values[0][0] + R.values[1][0] * R.values[1][0], 1.0, 1e-9);
}

// One step is, to the last bit, the plain closed form: each point paired with its nearest model point
// (single precision, as the tree pairs them), the means, the cross-covariance summed over the pairs in
// order one entry after another, and the rotation and translation from its SVD.
TEST(IcpPointToPoint, StepIsThePlainClosedFormBitForBit) {
    std::vector<double> model;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 20; ++j) model.insert(model.end(), {0.3 * i + 0.01 * j, 0.25 * j - 0.02 * i});
    int const m_count = static_cast<int>(model.size() / 2);
    // A fixed seed keeps the points the same from run to run.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.0, 5.0), jitter(-0.05, 0.05);
    std::vector<double> points;
    for (int i = 0; i < 150; ++i) {
        // The product lies in 0 to 499, so the points are drawn near the first 500 model points.
        int const k = static_cast<int>(u(rng) * 100) % m_count;
        points.insert(points.end(), {model[2 * k] + 0.04 + jitter(rng), model[2 * k + 1] - 0.03 + jitter(rng)});
    }
    int const count = static_cast<int>(points.size() / 2);
    std::vector<int> active;
    // Only every second point takes part, 75 of 150, so a step that ignored the active list would
    // give a different result.
    for (int i = 0; i < count; i += 2) active.push_back(i);
    IcpPointToPoint icp(model.data(), m_count, 2);
    Matrix R = rotation(0.01), t = vec2(0.02, -0.01);
    // fitStep overwrites R and t, and the plain calculation below has to begin from the same pose.
    Matrix const R0 = R, t0 = t;
    icp.fitStep(points.data(), count, R, t, active);

    std::vector<double> pm, pt;
    for (int i : active) {
        double const qx = R0.values[0][0] * points[2 * i] + R0.values[0][1] * points[2 * i + 1] + t0.values[0][0];
        double const qy = R0.values[1][0] * points[2 * i] + R0.values[1][1] * points[2 * i + 1] + t0.values[1][0];
        // The point is moved in double precision and rounded to float only afterwards; rounding
        // earlier would change the last bits and could change the pair.
        float const fx = static_cast<float>(qx), fy = static_cast<float>(qy);
        int best = -1;
        float best_d = 0.0f;
        for (int k = 0; k < m_count; ++k) {
            float const dx = static_cast<float>(model[2 * k]) - fx, dy = static_cast<float>(model[2 * k + 1]) - fy;
            float d = dx * dx;
            d += dy * dy;
            // The strict comparison keeps the lower index when two distances are equal.
            if (best < 0 || d < best_d) best = k, best_d = d;
        }
        // The pair uses the model point as rounded to float and widened again, not the original
        // double, since the two differ in the last bits.
        pm.insert(pm.end(), {static_cast<double>(static_cast<float>(model[2 * best])),
                             static_cast<double>(static_cast<float>(model[2 * best + 1]))});
        pt.insert(pt.end(), {static_cast<double>(fx), static_cast<double>(fy)});
    }
    size_t const n = active.size();
    double mum[2] = {0, 0}, mut[2] = {0, 0};
    for (size_t k = 0; k < n; ++k)
        for (int a = 0; a < 2; ++a) {
            mum[a] += pm[2 * k + a];
            mut[a] += pt[2 * k + a];
        }
    for (int a = 0; a < 2; ++a) {
        mum[a] /= static_cast<double>(n);
        mut[a] /= static_cast<double>(n);
    }
    Matrix H(2, 2);
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
            double sum = 0.0;
            // One entry is summed over all pairs before the next begins. Floating-point addition
            // depends on order, so another grouping could fail the exact comparison below.
            for (size_t k = 0; k < n; ++k) sum += (pt[2 * k + a] - mut[a]) * (pm[2 * k + b] - mum[b]);
            H.values[a][b] = sum;
        }
    Matrix U, W, V;
    H.svd(U, W, V);
    // The operator ~ is the transpose, so this is V times U transposed, the rotation that turns
    // the centred template onto the centred model.
    Matrix Rn = V * ~U;
    // The plain form has no correction for reflections, so the data must not need one for the
    // comparison to mean anything.
    ASSERT_GT(Rn.det(), 0.0);
    Matrix const muM(2, 1, mum), muT(2, 1, mut);
    Matrix const tn = muM - Rn * muT;
    // The step applies after the start pose: Rn * (R0 * p + t0) + tn gives Rn * R0 as the rotation
    // and Rn * t0 + tn as the translation.
    Matrix const R_plain = Rn * R0, t_plain = Rn * t0 + tn;
    for (int a = 0; a < 2; ++a) {
        // EXPECT_EQ on doubles is intended here: the claim is equality to the last bit, which a
        // tolerance would hide.
        EXPECT_EQ(t.values[a][0], t_plain.values[a][0]) << a;
        for (int b = 0; b < 2; ++b) EXPECT_EQ(R.values[a][b], R_plain.values[a][b]) << a << b;
    }
}

// With no pairs, a mean would be zero divided by zero. Both variants must return 0.0 for the step
// and the residual and leave the pose as it was, not fill it with NaN.
TEST(IcpVariants, EmptyCorrespondenceSetLeavesThePose)
{
    std::vector<double> model = gridModel();
    IcpPointToPoint p2p(model.data(), 15, 2);
    IcpPointToPlane p2l(model.data(), 15, 2);
    for (Icp* icp : std::vector<Icp*>{&p2p, &p2l}) {
        Matrix R = rotation(0.2), t = vec2(1, 2);
        EXPECT_EQ(icp->fitStep(model.data(), 15, R, t, {}), 0.0);
        EXPECT_DOUBLE_EQ(t.values[0][0], 1.0);
        EXPECT_DOUBLE_EQ(R.values[1][0], std::sin(0.2));
        EXPECT_EQ(icp->getResidual(model.data(), 15, R, t, {}), 0.0);
    }
}

// Ten points lie on the x axis and the eleventh is far off at (5, 5); all of them are expected to
// have the normal (0, 1). The sign counts too: (0, -1) would fail.
TEST(IcpPointToPlane, NormalsOfALineAndOfAnIsolatedPoint)
{
    std::vector<double> model;
    for (int i = 0; i < 10; ++i) {
        model.push_back(i * 0.1);
        model.push_back(0);
    }
    model.push_back(5);
    model.push_back(5);
    IcpPointToPlane icp(model.data(), 11, 2);
    ASSERT_NE(icp.normals, nullptr);
    for (int i = 0; i < 11; ++i) {
        EXPECT_NEAR(icp.normals[2 * i], 0.0, 1e-6) << i;
        EXPECT_NEAR(icp.normals[2 * i + 1], 1.0, 1e-6) << i;
    }
    // The plane test ignores the offset along the line.
    std::vector<double> tmpl = {0.33, 0.04};
    // The point is 0.04 off the line and 0.03 along it from the model point at 0.3. It passes 0.05
    // but not 0.04, so the plain distance is compared: its square, 0.0016, would pass both limits.
    EXPECT_EQ(icp.getInliers(tmpl.data(), 1, Matrix::eye(2), Matrix(2, 1), 0.05), std::vector<int>{0});
    EXPECT_TRUE(icp.getInliers(tmpl.data(), 1, Matrix::eye(2), Matrix(2, 1), 0.04).empty());
}

// A matcher with lazy normals estimates only the normals its fit pairs; the fit and, once filled, every
// normal are the eager matcher's to the bit.
TEST(IcpPointToPlane, LazyNormalsGiveTheEagerFitAndNormals) {
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 0.005);
    std::vector<double> model, tmpl;
    // The end point is left out because f stays below 1, so the next wall can start there without
    // doubling the corner. All walls draw from one generator, so changing the order of the calls
    // changes the data.
    auto wall = [&](double x0, double y0, double x1, double y1, int n, std::vector<double>& out) {
        for (int i = 0; i < n; ++i) {
            double const f = double(i) / n;
            out.push_back(x0 + f * (x1 - x0) + noise(rng));
            out.push_back(y0 + f * (y1 - y0) + noise(rng));
        }
    };
    // A room of 20 m x 12 m; the template sees one corner of it, moved a little.
    wall(0, 0, 20, 0, 800, model), wall(20, 0, 20, 12, 480, model), wall(20, 12, 0, 12, 800, model);
    wall(0, 12, 0, 0, 480, model);
    wall(0.05, 0.03, 4.05, -0.05, 160, tmpl), wall(0.02, 0.1, -0.06, 3.1, 120, tmpl);
    int const n = static_cast<int>(model.size() / 2), m = static_cast<int>(tmpl.size() / 2);
    IcpPointToPlane eager(model.data(), n, 2, 2, 0.05f);
    IcpPointToPlane lazy(model.data(), n, 2, 2, 0.05f, true);
    // Each matcher gets its own copy of the same start, since fit writes its result into R and t.
    Matrix R1 = Matrix::eye(2), t1 = vec2(0.02, -0.03), R2 = R1, t2 = t1;
    double const r1 = eager.fit(tmpl.data(), m, R1, t1, 0.2);
    double const r2 = lazy.fit(tmpl.data(), m, R2, t2, 0.2);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(eager.active, lazy.active);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(t1.values[i][0], t2.values[i][0]) << i;
        for (int j = 0; j < 2; ++j) EXPECT_EQ(R1.values[i][j], R2.values[i][j]) << i << j;
    }
    // Normals that the fit did not pair may still be missing in the lazy matcher, so the arrays
    // can be compared only after this call.
    lazy.computeAllNormals();
    for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(eager.normals[i], lazy.normals[i]) << i;
}

// On a straight line every normal is (0, 1), so nothing fixes the movement along x and the
// equations have no single solution. Without a prior the step returns 0.0 and keeps the pose; with
// one, y is still corrected while x stays near its start of 0.3.
TEST(IcpPointToPlane, StraightLineIsSingularWithoutPriorAndHeldWithPrior)
{
    std::vector<double> model, tmpl;
    for (int i = 0; i < 30; ++i) {
        model.push_back(i * 0.1);
        model.push_back(0);
        tmpl.push_back(i * 0.1 + 0.05);
        tmpl.push_back(0);
    }
    IcpPointToPlane icp(model.data(), 30, 2);
    Matrix R = Matrix::eye(2), t = vec2(0.3, 0.1);
    EXPECT_EQ(icp.fitStep(tmpl.data(), 30, R, t, std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 0.0);
    EXPECT_DOUBLE_EQ(t.values[1][0], 0.1);

    IcpPointToPlane held(model.data(), 30, 2);
    // Has to be set before fit, which takes the start pose as the prior; the last check reads its
    // x back as 0.3.
    held.use_prior = true;
    Matrix R2 = Matrix::eye(2), t2 = vec2(0.3, 0.1);
    held.fit(tmpl.data(), 20, R2, t2, -1);
    EXPECT_LT(std::fabs(t2.values[1][0]), 0.01);  // moved across the line
    EXPECT_NEAR(t2.values[0][0], 0.3, 1e-3);  // held along it
    EXPECT_NEAR(held.prior_x, 0.3, 1e-12);
}

TEST(IcpVariants, ThreeDimensionalPlanesRecoverASmallMotion)
{
    // Three orthogonal planes (floor and two walls) sampled on a grid.
    std::vector<double> model;
    for (int i = 0; i < 15; ++i)
        for (int j = 0; j < 15; ++j) {
            double const a = i * 0.1, b = j * 0.1;
            // Adds one point to each plane per grid position: 15 * 15 * 3 gives 675 points, or
            // 2025 doubles.
            model.insert(model.end(), {a, b, 0.0, a, 0.0, b, 0.0, a, b});
        }
    int const n = static_cast<int>(model.size() / 3);
    Matrix Rtrue = Matrix::rotMatZ(0.03) * Matrix::rotMatX(0.02);
    double const tv[3] = {0.04, -0.03, 0.02};
    Matrix ttrue(3, 1, tv);
    // Template = the model moved by the inverse motion, so that the fit must find (Rtrue, ttrue).
    Matrix Rinv = ~Rtrue;
    std::vector<double> tmpl(model.size());
    for (int i = 0; i < n; ++i) {
        Matrix p(3, 1, &model[static_cast<size_t>(i) * 3]);
        // Solves p = Rtrue * q + ttrue for q; the transpose serves as the inverse because Rtrue is
        // a rotation.
        Matrix q = Rinv * (p - ttrue);
        for (int k = 0; k < 3; ++k) tmpl[static_cast<size_t>(i) * 3 + k] = q.values[k][0];
    }
    IcpPointToPlane plane(model.data(), n, 3);
    IcpPointToPoint point(model.data(), n, 3);
    for (Icp* icp : std::vector<Icp*>{&plane, &point}) {
        Matrix R = Matrix::eye(3), t(3, 1);
        icp->fit(tmpl.data(), n, R, t, -1);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.values[k][0], tv[k], 2e-3) << k;
        EXPECT_LT((R - Rtrue).l2norm(), 2e-3);
        EXPECT_NEAR(R.det(), 1.0, 1e-9);
    }
}

// ---------------------------------------------------------------------------------------------------
// Simple matcher

TEST(SimpleIcp, ReferenceOfOnePointIsRefusedAndThePoseKept)
{
    Pose pose(1, 2, 0.5);
    testing::internal::CaptureStdout();
    double const res = algo::simpleIcp({{0, 0}}, {{0, 0}, {1, 1}}, pose, -1, 0, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: SimpleIcp build failed with point num: 1, need at least 5 points\n"
              "SimpleIcp fit faild, no kd-tree built yet\n");
    EXPECT_EQ(res, 0.0);
    EXPECT_EQ(pose, Pose(1, 2, 0.5));

    // The sevens and the filled index list are values that no refused fit should leave behind, so
    // the checks below show that the outputs are really reset.
    double residual = 7;
    int inliers = 7;
    std::vector<int> indices{1, 2};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(algo::simpleIcp({}, {{0, 0}}, pose, residual, inliers, indices, -1, 1, false));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(residual, 0.0);
    EXPECT_EQ(inliers, 0);
    EXPECT_TRUE(indices.empty());
}

// Two points suffice, and the shift of 0.05 is small against their spacing of 1, so each pairs
// with its own partner and the shift is removed without any message.
TEST(SimpleIcp, TwoReferencePointsWork)
{
    Pose pose(0.05, 0, 0);
    testing::internal::CaptureStdout();
    algo::simpleIcp({{0, 0}, {1, 0}}, {{0, 0}, {1, 0}}, pose, -1, 0, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NEAR(pose.x, 0.0, 1e-6);
}

// Type 1 is the point-to-plane matcher and the one that holds normals; the other types, and an
// object that was never built, return an empty list.
TEST(SimpleIcp, NormalsOnlyForTypeOne)
{
    Points line;
    for (int i = 0; i < 10; ++i) line.push_back({i * 0.1, 1.0});
    algo::SimpleIcp a, b, c;
    a.build(line, 1);
    b.build(line, 2);
    c.build(line, 0);
    EXPECT_EQ(a.getNormals().size(), 10u);
    EXPECT_TRUE(b.getNormals().empty());
    EXPECT_TRUE(c.getNormals().empty());
    EXPECT_TRUE(algo::SimpleIcp().getNormals().empty());
}

TEST(SimpleIcp, IdenticalScanAndOnePointScan)
{
    Points ref;
    for (int i = 0; i < 20; ++i) ref.push_back({std::cos(i * 0.3) * (1 + i * 0.1), std::sin(i * 0.3) * 2});
    Pose pose(0, 0, 0);
    double residual = -1;
    int inliers = 0;
    algo::simpleIcp(ref, ref, pose, residual, inliers, -1, 0, false);
    EXPECT_NEAR(pose.x, 0.0, 1e-12);
    EXPECT_NEAR(pose.y, 0.0, 1e-12);
    EXPECT_NEAR(pose.theta, 0.0, 1e-12);
    EXPECT_NEAR(residual, 0.0, 1e-20);
    EXPECT_EQ(inliers, 20);

    // The angle lies outside one half turn on purpose. A refused fit keeps x and y, but theta
    // comes back wrapped: 7.0 - 2 * pi is about 0.717.
    Pose turned(0.5, 0.25, 7.0);
    testing::internal::CaptureStdout();
    double const res = algo::simpleIcp(ref, {{1, 1}}, turned, -1, 0, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: Icp works only with at least 5 template points\n");
    EXPECT_EQ(res, 0.0);
    EXPECT_DOUBLE_EQ(turned.x, 0.5);
    EXPECT_DOUBLE_EQ(turned.y, 0.25);
    EXPECT_NEAR(turned.theta, 7.0 - 2 * M_PI, 1e-12);
}

// ---------------------------------------------------------------------------------------------------
// Synthetic scans: a lidar ray-cast in rooms and corridors, with noise and outliers.

namespace {

// A straight wall between two end points in world coordinates, in metres.
struct Segment {
    double x1, y1, x2, y2;
};

std::vector<Segment> room()
{
    // An outer rectangle of 8 by 5 m, a box standing inside it and two slanted walls. The
    // rectangle alone would look the same after half a turn; the inner walls remove that
    // ambiguity.
    return {{-4, -2.5, 4, -2.5}, {4, -2.5, 4, 2.5},   {4, 2.5, -4, 2.5},    {-4, 2.5, -4, -2.5},
            {1, 0.5, 2, 0.5},    {2, 0.5, 2, 1.2},    {2, 1.2, 1, 1.2},     {1, 1.2, 1, 0.5},
            {-3, -1, -2.2, -1.6}, {-2.5, 1.5, -1.5, 2.5}};
}

std::vector<Segment> corridor()
{
    std::vector<Segment> s;
    // 30 m long, 2 m wide, with a door niche every 4 m on alternating sides.
    double x = -15;
    s.push_back({-15, 1, -15, -1});
    s.push_back({15, -1, 15, 1});
    // Each section is 4 m long: 3 m of wall, then a niche 1 m wide and 0.3 m deep, with a plain
    // wall opposite. The eighth section runs from 13 to 17, so its niche lies behind the end wall
    // at 15 and is not seen from inside.
    for (int k = 0; k < 8; ++k) {
        double const y = (k % 2) ? 1.0 : -1.0;
        double const depth = (k % 2) ? 0.3 : -0.3;
        s.push_back({x, y, x + 3, y});
        s.push_back({x + 3, y, x + 3, y + depth});
        s.push_back({x + 3, y + depth, x + 4, y + depth});
        s.push_back({x + 4, y + depth, x + 4, y});
        s.push_back({x, -y, x + 4, -y});
        x += 4;
    }
    return s;
}

// Returns the points in the sensor's own frame: the pose turns the beam for the intersection, but
// the point is written with the beam angle alone. The scan can hold fewer points than beams.
Points rayCast(std::vector<Segment> const& world, Pose const& pose, int beams, double noise, double outlier_ratio,
               std::mt19937& rng)
{
    std::normal_distribution<double> n(0.0, noise);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Points scan;
    for (int b = 0; b < beams; ++b) {
        double const a = -M_PI + 2 * M_PI * b / beams;
        double const dx = std::cos(pose.theta + a), dy = std::sin(pose.theta + a);
        double best = 30.0;
        for (auto const& s : world) {
            double const ex = s.x2 - s.x1, ey = s.y2 - s.y1;
            // Cross product of the beam and the wall direction; near zero they are parallel, and
            // the divisions below would blow up.
            double const den = dx * ey - dy * ex;
            if (std::fabs(den) < 1e-12) continue;
            double const wx = s.x1 - pose.x, wy = s.y1 - pose.y;
            // r is the distance along the beam and v the position along the wall, from 0 to 1.
            // From the origin along +x, the wall from (4, -2.5) to (4, 2.5) gives den = 5, r = 20
            // / 5 = 4 and v = 2.5 / 5 = 0.5, a hit at its middle.
            double const r = (wx * ey - wy * ex) / den;
            double const v = (wx * dy - wy * dx) / den;
            if (r > 0 && v >= 0 && v <= 1 && r < best) best = r;
        }
        // A beam that meets no wall within 30 m leaves no point.
        if (best >= 30.0) continue;
        double r = best + n(rng);
        // An outlier replaces the noisy range by one between 0.3 m and the wall: for a wall at 4 m
        // and a draw of 0.5 that is 0.3 + 0.5 * 3.7 = 2.15 m.
        if (u(rng) < outlier_ratio) r = 0.3 + u(rng) * (best - 0.3);  // something in the beam
        scan.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return scan;
}

}  // namespace

TEST(SimpleIcp, RecoversKnownMotionsOfSyntheticScans)
{
    struct Case {
        char const* label;
        std::vector<Segment> world;
        Pose from, to;
        double noise, outliers;
        int type;
        // The unit depends on the type. Point to point compares squared distances, so 0.09 means
        // 0.3 m; point to plane compares the plain distance from the plane, so 0.2 means 0.2 m. -1
        // uses every point.
        double inlier_distance;
        double tol_xy, tol_theta;
    };
    std::vector<Case> cases = {
        {"room, point-to-point, clean", room(), {0, 0, 0}, {0.25, -0.15, 0.08}, 0.0, 0.0, 0, -1, 0.01, 0.005},
        {"room, point-to-point, noise", room(), {0, 0, 0}, {0.3, 0.2, -0.1}, 0.01, 0.0, 0, -1, 0.03, 0.01},
        {"room, point-to-point, noise and outliers", room(), {-1, 0.5, 0.3}, {-0.7, 0.3, 0.4}, 0.01, 0.05, 0, 0.09,
         0.03, 0.01},
        {"room, point-to-plane, noise", room(), {0, 0, 0}, {0.3, 0.2, -0.1}, 0.01, 0.0, 1, -1, 0.02, 0.01},
        {"room, point-to-plane, noise and outliers", room(), {1, -1, 0}, {1.2, -0.8, 0.12}, 0.01, 0.05, 1, 0.2, 0.02,
         0.01},
        // Point-to-point slides slowly along a corridor (20 steps at most, walls sampled differently from
        // the two poses): a smaller motion along it and a wider tolerance.
        {"corridor, point-to-point, noise", corridor(), {0, 0, 0}, {0.15, 0.1, 0.05}, 0.01, 0.0, 0, 0.09, 0.04, 0.01},
        {"corridor, point-to-plane, noise and outliers", corridor(), {-2, 0, 0}, {-1.7, 0.1, -0.06}, 0.01, 0.05, 1,
         0.2, 0.05, 0.01},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Seeded anew for each case, so adding or reordering cases does not change the scans of
        // the others.
        std::mt19937 rng(42);
        Points reference = rayCast(c.world, c.from, 720, c.noise, c.outliers, rng);
        // Continues with the same generator, so the second scan has different noise and outliers
        // from the first.
        Points scan = rayCast(c.world, c.to, 720, c.noise, c.outliers, rng);
        // The fit maps scan points into the reference frame, so the truth is the second pose seen
        // from the first. From (-1, 0.5, 0.3) to (-0.7, 0.3, 0.4) that is about (0.23, -0.28,
        // 0.1), not the plain difference (0.3, -0.2, 0.1).
        Pose const truth = algo::absoluteDifference(c.to, c.from);
        Pose pose(0, 0, 0);
        double residual = 0;
        int inliers = 0;
        algo::simpleIcp(reference, scan, pose, residual, inliers, c.inlier_distance, c.type, false);
        EXPECT_NEAR(pose.x, truth.x, c.tol_xy) << c.label;
        EXPECT_NEAR(pose.y, truth.y, c.tol_xy) << c.label;
        EXPECT_NEAR(pose.theta, truth.theta, c.tol_theta) << c.label;
        // A pose supported by fewer than half of the points is not accepted, even if it happens to
        // be close.
        EXPECT_GT(inliers, static_cast<int>(scan.size()) / 2) << c.label;
    }
}

// A fit told not to work out its residual ends on the same pose, active points and inlier ratio, bit for
// bit, with the residual 0; a later fit of the same object is not changed by it. The polish's setting:
// point to point on the model's buckets, pairs within 0.5 m at first.
TEST(SimpleIcp, FitWithoutResidualGivesTheSamePoseAndInliers) {
    std::mt19937 rng(7);
    Points const reference = rayCast(room(), {0, 0, 0}, 720, 0.01, 0.05, rng);
    Points const scan = rayCast(room(), {0.2, -0.1, 0.06}, 720, 0.01, 0.05, rng);
    algo::SimpleIcp icp;
    icp.build(reference, 0);
    ASSERT_TRUE(icp.icp);
    // Needs the matcher that build creates, so it comes after build and the check for it.
    icp.icp->indexOnGrid(0.1);
    struct Fit {
        Pose pose;
        double residual;
        std::vector<int> active;
        double inlier_ratio;
    };
    // The flag stays on the matcher between fits, so it is set on every call. The results are
    // copied out because the next fit of the same object overwrites them.
    auto fit = [&](bool wanted, Pose const& start) {
        icp.icp->residual_wanted = wanted;
        Pose pose = start;
        icp.fit(scan, pose, 0.25);
        return Fit{pose, icp.residual, icp.icp->active, icp.icp->inlier_ratio};
    };
    for (Pose const& start : {Pose(0, 0, 0), Pose(0.3, 0.05, 0.1)}) {
        Fit const with = fit(true, start);
        Fit const without = fit(false, start);
        // Runs after the fit without a residual, to show that switching it off leaves nothing
        // behind in the object.
        Fit const again = fit(true, start);
        // Noise and outliers keep the true residual above zero, so the 0.0 of the second fit can
        // be told apart from a computed value.
        EXPECT_GT(with.residual, 0.0);
        EXPECT_EQ(without.residual, 0.0);
        for (Fit const* f : {&without, &again}) {
            EXPECT_EQ(f->pose.x, with.pose.x);
            EXPECT_EQ(f->pose.y, with.pose.y);
            EXPECT_EQ(f->pose.theta, with.pose.theta);
            EXPECT_EQ(f->active, with.active);
            EXPECT_EQ(f->inlier_ratio, with.inlier_ratio);
        }
        EXPECT_EQ(again.residual, with.residual);
        // Makes sure that the equal results come from a real match and not from two fits that both
        // found next to nothing.
        EXPECT_GT(with.active.size(), scan.size() / 2);
    }
}
