// Time, maths, random, matrix and shape helpers of the Com library.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "sceneforge/Com/DateTime.h"
#include "sceneforge/Com/ImgPnt.h"
#include "sceneforge/Com/MatMath.h"
#include "sceneforge/Com/Math.h"
#include "sceneforge/Com/Polygon.h"
#include "sceneforge/Com/Quadrilateral.h"
#include "sceneforge/Com/Random.h"

namespace {

using Com::Math;
using Com::MatMath;
using V = Eigen::Vector2d;

constexpr double kComPi = 3.1415926535897;
constexpr double kComTwoPi = 6.2831853071794;

// The message of the std::invalid_argument fn throws, or "" when it throws none.
template <class Fn>
std::string invalidArgumentMessage(Fn fn) {
    try {
        fn();
    } catch (std::invalid_argument const& e) {
        return e.what();
    }
    return "";
}

// Sets TZ for the life of the object and restores the previous value after.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(char const* zone) {
        if (char const* old = std::getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

// 2026-03-01 20:00:00 UTC: 04:00 of March 2nd in UTC+8; that instant read in UTC−10 is still March 1st.
int64_t comMarchFirstClock() { return 1772395200000; }
int64_t comNormalSeedClock() { return 0x1234567890LL; }

}  // namespace

TEST(ComUtils, AnglesAndRounding) {
    EXPECT_EQ(Math::normAng(kComPi, true, kComTwoPi), -kComPi);
    EXPECT_NEAR(Math::normAng(-0.1, false, kComTwoPi), 6.1831853071794, 1e-12);
    EXPECT_EQ(Math::radians(180.0), kComPi);
    EXPECT_NE(Math::radians(180.0), M_PI);
    EXPECT_EQ(Math::degrees(-std::numeric_limits<double>::infinity()), -std::numeric_limits<double>::infinity());
    struct Case {
        char const* label;
        double x;
        int digits;
        double expected;
    };
    for (Case const& c : {Case{"half up", 2.5, 0, 3.0}, Case{"half down", -2.5, 0, -3.0},
                          Case{"hundreds", 1234.5, -2, 1200.0}, Case{"two decimals", 1.23456, 2, 1.23}}) {
        SCOPED_TRACE(c.label);
        EXPECT_DOUBLE_EQ(Math::fround(c.x, c.digits), c.expected);
    }
    EXPECT_TRUE(Math::inRange(5, 10, 0));
    EXPECT_FALSE(Math::inRange(11, 10, 0));
    EXPECT_FALSE(Math::inRange(std::nan(""), 0, 10));
    EXPECT_FALSE(Math::inRange(5, std::nan(""), 10));
    EXPECT_EQ(Math::clamp(15, 10, 0), 10.0);
}

TEST(ComUtils, ListStatistics) {
    EXPECT_EQ(Math::sum({}), 0.0);
    EXPECT_EQ(Math::mean({}), 0.0);
    EXPECT_EQ(Math::var({}), 0.0);
    EXPECT_DOUBLE_EQ(Math::mean({1, 2, 3}), 2.0);
    EXPECT_DOUBLE_EQ(Math::var({1, 2, 3}), 2.0);  // the sum of squared deviations, not 2/3
    EXPECT_DOUBLE_EQ(Math::stdev({1, 2, 3}), std::sqrt(2.0));
    EXPECT_EQ(Math::maxs({3, -1, 7, 7, 2}), 7.0);
    EXPECT_EQ(Math::mins({3, -1, 7, -1, 2}), -1.0);
    EXPECT_EQ(invalidArgumentMessage([] { Math::maxs({}); }), "[ERROR] [maxs] values are empty! #(0)");
    EXPECT_EQ(invalidArgumentMessage([] { Math::mins({}); }), "[ERROR] [mins] values are empty! #(0)");
}

TEST(ComUtils, WeightedStatistics) {
    EXPECT_DOUBLE_EQ(Math::wsum({1, 2}, {3, 4}), 11.0);
    EXPECT_DOUBLE_EQ(Math::wmean({1, 3}, {1, 3}), 2.5);
    EXPECT_EQ(Math::wmean({1, 2}, {1, -1}), 0.0);
    EXPECT_EQ(Math::wmean({}, {}), 0.0);
    struct Case {
        char const* label;
        std::vector<double> values, weights;
        double expected;
    };
    Case const cases[] = {
        {"three equal weights", {3, 1, 2}, {1, 1, 1}, 2.0},
        {"even count takes the upper middle", {1, 2}, {1, 1}, 2.0},
        {"heavy first value", {1, 2, 3, 4}, {4, 1, 1, 1}, 1.0},
        {"weights follow their values when sorted", {4, 3, 2, 1}, {1, 1, 1, 4}, 1.0},
        {"empty lists", {}, {}, 0.0},
        {"zero weights give the plain median", {5, 1, 9, 3}, {0, 0, 0, 0}, 5.0},
        {"negative total gives the plain median", {5, 1, 9}, {-1, -1, -1}, 5.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Math::wmedian(c.values, c.weights), c.expected);
    }
    EXPECT_EQ(invalidArgumentMessage([] {
                  Math::wsum({1, 2}, {1});
              }),
              "[ERROR] [wsum] values and weights are of different size! #(2,1)");
    EXPECT_EQ(invalidArgumentMessage([] {
                  Math::wmean({1}, {1, 2, 3});
              }),
              "[ERROR] [wmean] values and weights are of different size! #(1,3)");
    EXPECT_EQ(invalidArgumentMessage([] { Math::wmedian({}, {1}); }),
              "[ERROR] [wmedian] values and weights are of different size! #(0,1)");
}

TEST(ComUtils, DateTextsAreInUtcPlusEightInAnyZone) {
    ScopedTimeZone const zone("HST10");  // UTC−10 in POSIX form: needs no zone database
    EXPECT_EQ(Com::DateTime::toDateTime(0), "1970-01-01 08:00:00.000");
    EXPECT_EQ(Com::DateTime::toDateTime(1500), "1970-01-01 08:00:01.500");
    // 10000-01-01 00:00 UTC: the year takes five digits, the text grows instead of being cut.
    EXPECT_EQ(Com::DateTime::toDateTime(253402300800000), "10000-01-01 08:00:00.000");
    Com::DateTime::setClockSource(&comMarchFirstClock);
    EXPECT_EQ(Com::DateTime::getDate(), "2026-03-02");
    EXPECT_EQ(Com::DateTime::getPrevDate(1), "2026-03-01");
    EXPECT_EQ(Com::DateTime::getPrevDate(-1), "2026-03-03");
    // Beyond 24 days the offset no longer fits 32 bits.
    EXPECT_EQ(Com::DateTime::getPrevDate(30), "2026-01-31");
    EXPECT_EQ(Com::DateTime::getPrevDate(-30), "2026-04-01");
    EXPECT_EQ(Com::DateTime::getPrevDate(365), "2025-03-02");
    EXPECT_EQ(Com::DateTime::getDateTime(), "2026-03-02 04:00:00.000");
    EXPECT_EQ(Com::DateTime::getTime(), "04:00:00.000");
    Com::DateTime::setClockSource(nullptr);
}

TEST(ComUtils, ParseAndFormatLocalTime) {
    ScopedTimeZone const zone("UTC0");
    EXPECT_EQ(Com::DateTime::parseDateTime("2000-01-0", "%Y-%m-%d"), -1);  // nine characters
    EXPECT_EQ(Com::DateTime::parseDateTime("2000-01-02 03:04:05", "%Y-%m-%d %H:%M:%S"), 946782245000);
    EXPECT_EQ(Com::DateTime::getCoarseTime("%Y").size(), 4u);
    EXPECT_EQ(Com::DateTime::getCoarseTime(std::string(63, 'x').c_str()), std::string(63, 'x'));
    EXPECT_EQ(Com::DateTime::getCoarseTime(std::string(64, 'x').c_str()), "");
    EXPECT_EQ(Com::DateTime::getCoarseTimestamp() % 1000, 0);
}

TEST(ComUtils, UniformDraws) {
    for (int i = 0; i < 1000; ++i) {
        double const d = Com::Random::randDouble();
        ASSERT_GE(d, 0.0);
        ASSERT_LE(d, 1.0);
        int const k = Com::Random::randInt(3, 5);
        ASSERT_GE(k, 3);
        ASSERT_LE(k, 5);
    }
    EXPECT_EQ(Com::Random::randInt(4, 4), 4);
    EXPECT_EQ(invalidArgumentMessage([] { Com::Random::randInt(5, 4); }), "[ERROR] [randInt] hi is below lo! #(5,4)");
    Eigen::MatrixXd const m = Com::randNormal(2, 3);
    ASSERT_EQ(m.rows(), 2);
    ASSERT_EQ(m.cols(), 3);
    EXPECT_GE(m.minCoeff(), 0.0);
    EXPECT_LE(m.maxCoeff(), 1.0);
}

// The normal source is created on the first call in the process; this is the only test that draws
// from it, so the installed clock decides its seed.
TEST(ComUtils, NormalDeviatesComeInPairs) {
    Com::DateTime::setClockSource(&comNormalSeedClock);
    double const first = Com::Random::randNormal();
    double const second = Com::Random::randNormal();
    double const third = Com::Random::randNormal();
    Com::DateTime::setClockSource(nullptr);
    // The standard library's minimal standard generator and normal distribution (polar method, two
    // uniform draws of two outputs each, the second deviate kept) as the reference.
    std::minstd_rand0 reference(static_cast<uint32_t>(0x34567890u) % 2147483647u);
    std::normal_distribution<double> normal(0.0, 1.0);
    EXPECT_DOUBLE_EQ(first, normal(reference));
    EXPECT_DOUBLE_EQ(second, normal(reference));
    EXPECT_DOUBLE_EQ(third, normal(reference));
}

TEST(ComUtils, BestAndUniqueMatches) {
    Eigen::MatrixXd costs(2, 2);
    costs << 1, 2, 0, 5;
    auto marked = [](Com::BoolMatrix const& m) {
        std::string s;
        for (Eigen::Index r = 0; r < m.rows(); ++r) {
            for (Eigen::Index c = 0; c < m.cols(); ++c) {
                if (m(r, c)) s += "(" + std::to_string(r) + "," + std::to_string(c) + ")";
            }
        }
        return s;
    };
    double const inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    Eigen::MatrixXd infColumn(2, 2), ties(2, 2), withNan(2, 2), nanColumn(2, 2);
    infColumn << 1, inf, 0, inf;
    ties << 3, 1, 3, 2;
    withNan << nan, 2, 1, nan;
    nanColumn << nan, 4, nan, 3;
    struct Case {
        char const* label;
        Eigen::MatrixXd costs;
        int mode;
        std::string marks;
    };
    Case const cases[] = {
        {"by columns", costs, 0, "(0,1)(1,0)"},
        {"by rows", costs, 1, "(0,0)(1,0)"},
        {"both ways", costs, 2, "(1,0)"},
        {"any other mode is both ways", costs, -4, "(1,0)"},
        {"infinite column by columns", infColumn, 0, "(1,0)"},
        {"infinite column both ways", infColumn, 2, "(1,0)"},
        {"tied column", ties, 0, "(0,0)(0,1)(1,0)"},
        {"NaN is never the minimum", withNan, 0, "(0,1)(1,0)"},
        {"NaN is never marked by rows", withNan, 1, "(0,1)(1,0)"},
        {"column of NaN", nanColumn, 0, "(1,1)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Com::BoolMatrix const m = MatMath::getBestMatchIdxMat(c.costs, c.mode);
        ASSERT_EQ(m.rows(), c.costs.rows());
        ASSERT_EQ(m.cols(), c.costs.cols());
        EXPECT_EQ(marked(m), c.marks);
    }
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(MatMath::getBestMatchIdxMat(Eigen::MatrixXd(2, 0), mode).rows(), 2);
        EXPECT_EQ(MatMath::getBestMatchIdxMat(Eigen::MatrixXd(0, 3), mode).cols(), 3);
    }
    // The tied column marks both rows, so the unique pairs by columns skip it.
    auto const tiedPairs = MatMath::getUniqueMatchIdxPair(MatMath::getBestMatchIdxMat(ties, 0), true);
    ASSERT_EQ(tiedPairs.size(), 1u);
    EXPECT_EQ(tiedPairs[0], Eigen::Vector2i(0, 1));

    Com::BoolMatrix marks(2, 2);
    marks << true, false, true, true;
    auto const byColumns = MatMath::getUniqueMatchIdxPair(marks, true);
    auto const byRows = MatMath::getUniqueMatchIdxPair(marks, false);
    ASSERT_EQ(byColumns.size(), 1u);
    EXPECT_EQ(byColumns[0], Eigen::Vector2i(1, 1));
    ASSERT_EQ(byRows.size(), 1u);
    EXPECT_EQ(byRows[0], Eigen::Vector2i(0, 0));
    EXPECT_TRUE(MatMath::getUniqueMatchIdxPair(Com::BoolMatrix(0, 0), true).empty());
}

TEST(ComUtils, ExtremesClosenessAndElementWise) {
    Eigen::MatrixXd m(2, 2);
    m << 1, 5, 5, 0;
    int row = -1, col = -1;
    double value = -1;
    MatMath::getMax(m, row, col, value);
    EXPECT_EQ(value, 5.0);
    EXPECT_EQ(row, 1);  // the first 5 in column-major order
    EXPECT_EQ(col, 0);
    MatMath::getMin(m, row, col, value);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(col, 1);
    row = col = 7;
    value = 7.5;
    MatMath::getMin(Eigen::MatrixXd(0, 0), row, col, value);
    MatMath::getMax(Eigen::MatrixXd(3, 0), row, col, value);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(col, 7);
    EXPECT_EQ(value, 7.5);

    EXPECT_FALSE(MatMath::allClose(m, m, 0.0));
    EXPECT_TRUE(MatMath::allClose(m, m, 1e-9));
    EXPECT_TRUE(MatMath::allClose(Eigen::MatrixXd(0, 0), Eigen::MatrixXd(0, 0), 1e-9));
    EXPECT_FALSE(MatMath::allClose(Eigen::MatrixXd(0, 0), Eigen::MatrixXd(0, 0), 0.0));
    EXPECT_FALSE(MatMath::allClose(Eigen::MatrixXd::Zero(2, 2), Eigen::MatrixXd::Zero(4, 1), 1.0));

    Eigen::MatrixXd a(1, 3);
    a << 2.5, -1234.5, kComPi;
    Eigen::MatrixXd const rounded = MatMath::fround(a, 0);
    EXPECT_EQ(rounded(0, 0), 3.0);
    EXPECT_EQ(rounded(0, 1), -1235.0);
    Eigen::MatrixXd const wrapped = MatMath::normAng(a, true);
    EXPECT_EQ(wrapped(0, 2), -kComPi);
    EXPECT_NEAR(MatMath::normAng(a, false)(0, 1), Math::normAng(-1234.5, false, kComTwoPi), 0.0);
}

TEST(ComUtils, RotationsAndEulerAngles) {
    Eigen::Vector3d const x(1, 0, 0);
    EXPECT_NEAR((Com::getR(1.57079632679485, false) * x - Eigen::Vector3d(0, 1, 0)).norm(), 0.0, 1e-12);
    EXPECT_NEAR((Com::getR(1.57079632679485, true) * x - Eigen::Vector3d(0, -1, 0)).norm(), 0.0, 1e-12);
    Eigen::Vector3d const angles(0.3, 0.2, 0.1);
    EXPECT_NEAR((Com::rotationMatrixToEulerAngles(Com::getR(0.3, 0.2, 0.1, false)) - angles).norm(), 0.0, 1e-12);
    Eigen::Vector3d const half = Com::rotationMatrixToEulerAngles(Com::getR(0, 0, 2.5, false));
    EXPECT_NEAR((half - Eigen::Vector3d(-kComPi, -kComPi, -0.6415926535897)).norm(), 0.0, 1e-9);
    // The triple of the inverse turns back: R(inverse) · R = I.
    Eigen::Vector3d const inv = Com::eulerAngleInverse(angles);
    EXPECT_NEAR((Com::getR(inv, false) * Com::getR(angles, false) - Eigen::Matrix3d::Identity()).norm(), 0.0, 1e-12);
    EXPECT_NEAR((Com::getR(angles, true) - Com::getR(angles, false).transpose()).norm(), 0.0, 0.0);
    EXPECT_NEAR((Com::getUnitVec(0.3, 0.2, 1.0) - Com::getR(0.3, 0.2, 0.7, false).col(0)).norm(), 0.0, 1e-12);
    EXPECT_TRUE(Com::isRotationMatrix(Eigen::Vector3d(1, 1, -1).asDiagonal().toDenseMatrix()));
    EXPECT_FALSE(Com::isRotationMatrix(2.0 * Eigen::Matrix3d::Identity()));
    EXPECT_TRUE(Com::isRotationMatrix(Com::getR(angles, false)));
}

TEST(ComUtils, PrincipalDirectionsOfATwoByTwo) {
    Eigen::Matrix2d m;
    m << 2, 0, 0, 1;
    Eigen::Vector2d dir;
    double eig = 0;
    MatMath::getNormal(m, dir, eig);
    EXPECT_EQ(eig, 1.0);
    EXPECT_NEAR(std::fabs(dir.y()), 1.0, 1e-12);
    EXPECT_NEAR(dir.x(), 0.0, 1e-12);
    MatMath::getDirect(m, dir, eig);
    EXPECT_EQ(eig, 2.0);
    EXPECT_NEAR(std::fabs(dir.x()), 1.0, 1e-12);
    // On a tie both take the first eigenvector.
    EXPECT_EQ(MatMath::getNormal(Eigen::Matrix2d::Identity()), MatMath::getDirect(Eigen::Matrix2d::Identity()));
    // Scatter of points along a line at 30°: the direction along it, the normal across it.
    Eigen::Matrix2d scatter = Eigen::Matrix2d::Zero();
    V const along(std::cos(0.5235987755982988), std::sin(0.5235987755982988));
    for (int i = -5; i <= 5; ++i) {
        V const p = i * along + 0.01 * (i % 2 ? 1.0 : -1.0) * V(-along.y(), along.x());
        scatter += p * p.transpose();
    }
    EXPECT_NEAR(std::fabs(MatMath::getDirect(scatter).dot(along)), 1.0, 1e-6);
    EXPECT_NEAR(MatMath::getNormal(scatter).dot(along), 0.0, 1e-6);
}

TEST(ComUtils, MatrixTexts) {
    Eigen::Matrix3d m3;
    m3 << 1, 2, 3, 4, 5, 6, 7, 8, 9;
    Eigen::MatrixXd m2(2, 2);
    m2 << 1, 2, 3, 4;
    Eigen::MatrixXd tall(3, 2);
    tall << 1, 2, 3, 4, 5, 6;
    struct Case {
        char const* label;
        std::string text, expected;
    };
    Case const cases[] = {
        {"vec2", Com::_fmtVec2d(V(1, -0.0004)), "[1.000,-0.000]"},
        {"vec3", Com::_fmtVec3d(Eigen::Vector3d(1, 2.5, -3)), "[1.000,2.500,-3.000]"},
        {"vecX", Com::_fmtVecXd(Eigen::VectorXd::LinSpaced(4, 0, 3)), "[0.000,1.000,2.000,3.000]"},
        {"empty vecX", Com::_fmtVecXd(Eigen::VectorXd()), "[]"},
        {"mat3", Com::_fmtMat3d(m3), "[1.000,2.000,3.000;4.000,5.000,6.000;7.000,8.000,9.000]"},
        {"symmetric mat3", Com::_fmtSymMat3d(m3), "[1.000,2.000,3.000;5.000,6.000;9.000]"},
        {"matX", Com::_fmtMatXd(m2), "[1.000,2.000;3.000,4.000;]"},
        {"matX without columns", Com::_fmtMatXd(Eigen::MatrixXd(2, 0)), "[;;]"},
        {"matX without rows", Com::_fmtMatXd(Eigen::MatrixXd(0, 3)), "[]"},
        {"symmetric matX", Com::_fmtSymMatXd(m2), "[1.000,2.000;4.000;]"},
        {"symmetric matX, more rows than columns", Com::_fmtSymMatXd(tall), "[1.000,2.000;4.000;;]"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(ComUtils, PolygonsRunCounterClockwise) {
    struct Probe {
        V p;
        bool inside;
    };
    struct Case {
        char const* label;
        std::vector<V> points;
        std::vector<V> vertices;
        std::vector<Probe> probes;
    };
    std::vector<Probe> const squareProbes = {{V(0.5, 0.5), true}, {V(1, 0.5), true}, {V(1.5, 0.5), false}};
    Case const cases[] = {
        {"square counter-clockwise keeps its order",
         {V(0, 0), V(1, 0), V(1, 1), V(0, 1)},
         {V(0, 0), V(1, 0), V(1, 1), V(0, 1)},
         squareProbes},
        {"square clockwise moves by one place",
         {V(0, 0), V(0, 1), V(1, 1), V(1, 0)},
         {V(0, 1), V(1, 1), V(1, 0), V(0, 0)},
         squareProbes},
        {"clockwise triangle",
         {V(0, 0), V(0, 1), V(1, 0)},
         {V(0, 1), V(1, 0), V(0, 0)},
         {{V(0.2, 0.2), true}, {V(1, 1), false}}},
        {"no points: tiny square",
         {},
         {V(-1e-6, -1e-6), V(-1e-6, 1e-6), V(1e-6, 1e-6), V(1e-6, -1e-6)},
         {{V(0, 0), true}, {V(1e-6, 1e-6), true}, {V(1e-5, 0), false}}},
        {"one point: everywhere", {V(2, 3)}, {V(2, 3)}, {{V(2, 3), true}, {V(-50, 80), true}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Com::Polygon const polygon(c.points);
        ASSERT_EQ(polygon.edges.size(), polygon.vertices.size());
        if (c.points.size() > 1) {
            EXPECT_EQ(polygon.vertices, c.vertices);
        }
        for (size_t k = 0; k < polygon.edges.size(); ++k) EXPECT_EQ(polygon.edges[k].pnt1, polygon.vertices[k]);
        for (Probe const& p : c.probes) EXPECT_EQ(polygon.contains(p.p), p.inside) << p.p.transpose();
    }
}

TEST(ComUtils, QuadrilateralSortsCornersAndExcludesItsBorder) {
    Com::Quadrilateral const q(V(0, 0), V(1, 1), V(1, 0), V(0, 1));
    std::ostringstream os;
    os << q;
    EXPECT_EQ(os.str(), "Quad[(0,0),(1,0),(1,1),(0,1)]");
    EXPECT_TRUE(q.contains(0.5, 0.5));
    EXPECT_FALSE(q.contains(V(0, 0.5)));  // on an edge
    EXPECT_FALSE(q.contains(V(1, 1)));    // on a corner
    EXPECT_FALSE(q.contains(V(2, 0.5)));
    // Two corners on one ray from the centroid (0, 0): all four kept, the equal keys in given order.
    Com::Quadrilateral const ray(V(2, 2), V(4, 4), V(-3, 0), V(-3, -6));
    std::ostringstream rs;
    rs << ray;
    EXPECT_EQ(rs.str(), "Quad[(-3,-6),(2,2),(4,4),(-3,0)]");
    Com::Quadrilateral const swapped(V(4, 4), V(2, 2), V(-3, 0), V(-3, -6));
    std::ostringstream ss;
    ss << swapped;
    EXPECT_EQ(ss.str(), "Quad[(-3,-6),(4,4),(2,2),(-3,0)]");
    // Two equal corners: still four valid corners.
    Com::Quadrilateral const twice(0, 0, 0, 0, 2, 0, 0, 2);
    std::ostringstream ts;
    ts << twice;
    EXPECT_EQ(ts.str(), "Quad[(0,0),(0,0),(2,0),(0,2)]");
}

TEST(ComUtils, ImagePointTextLeavesThreeDecimals) {
    std::ostringstream os;
    os << Com::ImgPnt(12.7, -3.9, 0.5, 7);
    EXPECT_EQ(os.str(), "P(7)[12,-3]{0.500}");
    os << " " << 1.0 / 3.0;
    EXPECT_EQ(os.str(), "P(7)[12,-3]{0.500} 0.333");
    std::ostringstream other;
    other << Com::ImgPnt(-0.9, 2.99, 1, 3);
    EXPECT_EQ(other.str(), "P(3)[0,2]{1.000}");
}
