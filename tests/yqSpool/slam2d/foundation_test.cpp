/*
 * Checks the basic building blocks one at a time: rigid transforms and their interpolation over
 * time, point cloud and range data helpers, time formatting, and logging. Tests build small inputs
 * by hand and compare against values that can be worked out on paper, or against the standard
 * stream for number output. Failed checks in the library log and let execution go on, so the tests
 * read a log capture or redirected stdout rather than expecting an abort. The time test changes
 * the process-wide time zone and must put it back before it ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "yqSpool/slam2d/log_utils.h"
#include "yqSpool/slam2d/point_cloud.h"
#include "yqSpool/slam2d/range_data.h"

using namespace slam2d;

TEST(Slam2dRigid, ComposingAnglesDoesNotNormalise) {
    // Angles simply add: 3.0 + 3.0 stays 6.0 although it exceeds pi, so callers that need a
    // wrapped angle must wrap it themselves.
    Rigid2d const a(Vector2d(0, 0), 3.0);
    EXPECT_DOUBLE_EQ((a * a).angle, 6.0);
}

TEST(Slam2dRigid, InverseComposesToIdentity) {
    Rigid2d const t(Vector2d(1, 0), M_PI / 2);
    // The inverse translation is the negated translation turned back by the angle: (1, 0) turned
    // by -90 degrees is (0, -1), negated (0, 1).
    Rigid2d const inv = t.inverse();
    EXPECT_NEAR(inv.translation.x, 0.0, 1e-12);
    EXPECT_NEAR(inv.translation.y, 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(inv.angle, -M_PI / 2);
    Rigid2d const id = t * inv;
    EXPECT_NEAR(id.translation.x, 0.0, 1e-12);
    EXPECT_NEAR(id.translation.y, 0.0, 1e-12);
    EXPECT_NEAR(id.angle, 0.0, 1e-12);
}

TEST(Slam2dInterpolate, TakesTheShortWayAcrossPi) {
    TimestampedTransform const a{100, Rigid2d(Vector2d(0, 0), 3.0)};
    TimestampedTransform const b{200, Rigid2d(Vector2d(2, 4), -3.0)};
    TimestampedTransform const mid = Interpolate(a, b, 150);
    // The raw difference is -6.0; adding a full turn makes it about 0.2832, and half of that added
    // to 3.0 gives pi. Interpolating without the wrap would give 0, facing the opposite way.
    EXPECT_NEAR(mid.transform.angle, 3.0 + 0.5 * (2 * M_PI - 6.0), 1e-12);
    EXPECT_NEAR(mid.transform.angle, 3.1416, 1e-4);
    EXPECT_DOUBLE_EQ(mid.transform.translation.x, 1.0);
    EXPECT_DOUBLE_EQ(mid.transform.translation.y, 2.0);
    EXPECT_EQ(mid.time, 150u);
    TimestampedTransform const start = Interpolate(a, b, 100);
    EXPECT_EQ(start.transform.angle, 3.0);
    EXPECT_EQ(start.transform.translation.x, 0.0);
}

// With equal times the interpolation factor would be 0 / 0, so the start pose must come back
// unchanged.
TEST(Slam2dInterpolate, EqualTimesGiveTheStartNotNaN) {
    TimestampedTransform const a{100, Rigid2d(Vector2d(1, 2), 0.5)};
    TimestampedTransform const b{100, Rigid2d(Vector2d(3, 4), 0.7)};
    TimestampedTransform const r = Interpolate(a, b, 100);
    EXPECT_EQ(r.transform.translation.x, 1.0);
    EXPECT_EQ(r.transform.angle, 0.5);
}

TEST(Slam2dInterpolate, OutsideTheIntervalLogsFatalInCallbackForm) {
    slam2dtest::LogCapture log;
    TimestampedTransform const a{100, Rigid2d()};
    TimestampedTransform const b{200, Rigid2d()};
    // The time 250 lies after the end and 50 before the start, so each call breaks a different one
    // of the two bounds.
    Interpolate(a, b, 250);
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "end.time >= time"));
    Interpolate(a, b, 50);
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "start.time <= time"));
}

TEST(Slam2dPointCloud, SortKeepsFirstOfEqualBearings) {
    // Bearings are -135 degrees for (-1, -1), 0 for both (1, 0) and (2, 0), and 90 for (0, 1). Of
    // the equal pair, the earlier input survives, which leaves three points.
    PointCloud const cloud{{Vector2f(0, 1)}, {Vector2f(1, 0)}, {Vector2f(2, 0)}, {Vector2f(-1, -1)}};
    PointCloud const sorted = PointCloudSort(cloud);
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].position, Vector2f(-1, -1));
    EXPECT_EQ(sorted[1].position, Vector2f(1, 0));
    EXPECT_EQ(sorted[2].position, Vector2f(0, 1));
    EXPECT_TRUE(PointCloudSort({}).empty());
}

TEST(Slam2dPointCloud, MaxRangeAndFloatTransform) {
    EXPECT_EQ(GetPointCloudMaxRange({}), 0.f);
    EXPECT_FLOAT_EQ(GetPointCloudMaxRange({{Vector2f(3, 4)}, {Vector2f(1, 0)}}), 5.f);
    // A translation that is not exact in float is applied as its float rounding.
    Rigid2d const t(Vector2d(0.1, 1e-9), 0.0);
    PointCloud const moved = TransformPointCloud({{Vector2f(0, 0)}}, t);
    EXPECT_EQ(moved[0].position.x, 0.1f);
    EXPECT_EQ(moved[0].position.y, 1e-9f);
    RangeData rd;
    rd.origin = Vector2d(1, 0);
    rd.returns = {{Vector2f(1, 0)}};
    // The origin is held in double and checked to 1e-12, while the returns are float and get the
    // looser 1e-6.
    RangeData const r = TransformRangeData(rd, Rigid2d(Vector2d(0, 0), M_PI / 2));
    EXPECT_NEAR(r.origin.x, 0.0, 1e-12);
    EXPECT_NEAR(r.origin.y, 1.0, 1e-12);
    EXPECT_NEAR(r.returns[0].position.y, 1.0f, 1e-6);
}

TEST(Slam2dTime, TimeToStringInUtc) {
    char const* old = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    std::string const saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    // The stamp is in milliseconds: 1700000000 whole seconds give the date, and the remaining 123
    // is the last field, padded to three digits as 005 shows below.
    EXPECT_EQ(TimeToString(1700000000123ull), "2023_11_14_22_13_20_123");
    EXPECT_EQ(TimeToString(5), "1970_01_01_00_00_00_005");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    uint64_t const now = GetCurTime();
    // time() drops the fraction of a second and the clock moves between the calls, hence the
    // tolerance of two seconds.
    EXPECT_NEAR(static_cast<double>(now) / 1000.0, static_cast<double>(std::time(nullptr)), 2.0);
}

TEST(Slam2dLog, FailedCheckIsEchoedAndGoesOn) {
    slam2dtest::LogCapture log;
    // The variable's name matters, since the check prints the text of its expression.
    int const* grid_ = nullptr;
    testing::internal::CaptureStdout();
    bool const ok = SLAM2D_CHECK(grid_);
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "LogLevel::LOG_LEVEL_FATAL Check failed: grid_\n");
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "Check failed: grid_"));
}

// The data log's numbers read as a stream in the default format writes them, whatever the value.
TEST(Slam2dLog, AppendedNumbersEqualTheStreamsDefaultFormat) {
    struct Case {
        char const* label;
        double value;
    };
    std::vector<Case> const cases{{"zero", 0.0},
                                  {"negative zero", -0.0},
                                  {"a scan point", static_cast<double>(3.14159274f)},
                                  {"negative point", static_cast<double>(-12.3456789f)},
                                  {"rounds up to a new digit", 9.9999996},
                                  {"six digits exactly", 123456.0},
                                  {"seven digits go exponential", 1234567.0},
                                  {"small", 1.25e-5},
                                  {"just under 1e-4", 9.99999e-5},
                                  {"tie at the sixth digit", 0.1234565},
                                  {"largest", 1.7976931348623157e308},
                                  {"denormal", 4.9e-324},
                                  {"infinity", HUGE_VAL},
                                  {"negative infinity", -HUGE_VAL},
                                  {"not a number", std::nan("")}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::ostringstream stream;
        stream << c.value;
        // The leading x proves that the number is appended and existing text is kept.
        std::string appended = "x";
        AppendNumber(&appended, c.value);
        EXPECT_EQ(appended, "x" + stream.str());
    }
    // Stamps must keep all their digits, up to the 20 of the largest value; formatted as a double,
    // 1700000000123 would shrink to 1.7e+12.
    for (uint64_t const stamp : {uint64_t{0}, uint64_t{1700000000123}, ~uint64_t{0}}) {
        SCOPED_TRACE(stamp);
        std::ostringstream stream;
        stream << stamp;
        std::string appended;
        AppendNumber(&appended, stamp);
        EXPECT_EQ(appended, stream.str());
    }
}
