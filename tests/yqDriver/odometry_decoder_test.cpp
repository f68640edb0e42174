// Odometry frames of the seven chassis kinds, decoded from frames the controller simulator builds.

#include <gtest/gtest.h>

#include <QByteArray>

#include <cmath>

#include "kit/controller_sim.h"
#include "yqDriver/OdometryDecoder.h"

namespace {

// The QByteArray constructor taking a pointer and a size makes a deep copy, so the result stays
// valid after a temporary testkit::Bytes is gone. The size is passed because frames contain zero
// bytes.
QByteArray q(testkit::Bytes const& b) {
    return QByteArray(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size()));
}

// Tolerance for values that should be exact but for rounding. The integrated results in the two
// tables use the wider 1e-6.
constexpr double kEps = 1e-9;

TEST(OdometryDecoder, SpeedKindsIntegrateOverTheInterval) {
    // x, y and theta are the pose expected after the second frame; vx and w are the speeds
    // expected already after the first.
    struct Case {
        char const* label;
        int kind;
        testkit::Bytes frame;
        double x, y, theta, vx, w;
    };
    // Speeds arrive in mm/s and mrad/s, and the two frames lie 50 ms apart: 1000 mm/s is 1.0 m/s,
    // which gives 0.05 m. Kind 11 is sent in mdeg/s: 1000 mdeg/s is 17.45 mrad/s, but whole
    // milliradians are expected, so 0.017 rad/s and 0.017 * 0.05 = 0.00085 rad. The unrounded
    // 0.00087 would miss the 1e-6 tolerance. Kind 2 averages its wheels: 400 mm/s for 50 ms is
    // 0.02 m.
    Case const cases[] = {
        {"kind 0 vx 1000 over 50 ms", 0, testkit::odomTriple(1000, 0, 0), 0.05, 0.0, 0.0, 1.0, 0.0},
        {"kind 0 turning", 0, testkit::odomTriple(0, 0, 1000), 0.0, 0.0, 0.05, 0.0, 1.0},
        {"kind 11 w 1000 mdeg/s -> 17 mrad/s", 11, testkit::odomTriple(0, 0, 1000), 0.0, 0.0, 0.00085, 0.0, 0.017},
        {"kind 2 equal wheels", 2, testkit::odomPair(400, 400), 0.02, 0.0, 0.0, 0.4, 0.0},
        {"kind 4 straight", 4, testkit::odomPair(0, 1000), 0.05, 0.0, 0.0, 1.0, 0.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // A decoder carries its pose and last receive time from frame to frame, so each case needs
        // a new one. The arguments are the kind, the wheel base in metres and whether to stamp
        // with the frame's own time.
        driver::OdometryDecoder decoder(c.kind, 0.5, false);
        driver::OdometryStep const first = decoder.decode(q(c.frame), 1000);
        ASSERT_TRUE(first.publish);
        // The first frame moves nothing but reports its speeds.
        EXPECT_NEAR(first.state.x, 0.0, kEps);
        EXPECT_NEAR(first.state.vx, c.vx, 1e-6);
        EXPECT_NEAR(first.state.w, c.w, 1e-6);
        EXPECT_EQ(first.state.timestamp, 1000u);
        // The same frame 50 ms later: only now is there an interval to multiply the speeds by.
        driver::OdometryStep const second = decoder.decode(q(c.frame), 1050);
        ASSERT_TRUE(second.publish);
        EXPECT_NEAR(second.state.x, c.x, 1e-6);
        EXPECT_NEAR(second.state.y, c.y, 1e-6);
        EXPECT_NEAR(second.state.theta, c.theta, 1e-6);
        EXPECT_EQ(second.state.locationType, 0);
        EXPECT_FALSE(second.state.blind_mode);
    }
}

TEST(OdometryDecoder, TravelKindsMoveByTheirIncrements) {
    struct Case {
        char const* label;
        int kind;
        testkit::Bytes a, b;
        double x, theta;
    };
    // Kind 3 sends increments, so the first frame counts too: 10 mm twice is 0.02 m. On the spot,
    // the wheels differ by 20 mm, which over a 0.5 m wheel base is 0.04 rad a frame and 0.08 rad
    // after two. Kind 5 sends a running total in its first value, so the first frame only sets the
    // reference and 5100 - 5000 gives 0.1 m. A change in its second value alone, 4500 to 1000,
    // moves nothing.
    Case const cases[] = {
        {"kind 3 both wheels 10 mm", 3, testkit::odomPair(10, 10), testkit::odomPair(10, 10), 0.02, 0.0},
        {"kind 3 on the spot", 3, testkit::odomPair(-10, 10), testkit::odomPair(-10, 10), 0.0, 2 * 0.02 / 0.5},
        {"kind 5 equal cumulative travel", 5, testkit::odomPair(5000, 4500), testkit::odomPair(5000, 1000), 0.0, 0.0},
        {"kind 5 100 mm straight", 5, testkit::odomPair(5000, 0), testkit::odomPair(5100, 0), 0.1, 0.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        driver::OdometryDecoder decoder(c.kind, 0.5, false);
        ASSERT_TRUE(decoder.decode(q(c.a), 1000).publish);
        // The 100 ms interval does not enter the expected pose; for these kinds it matters for the
        // speeds only.
        driver::OdometryStep const s = decoder.decode(q(c.b), 1100);
        ASSERT_TRUE(s.publish);
        EXPECT_NEAR(s.state.x, c.x, 1e-6);
        EXPECT_NEAR(s.state.theta, c.theta, 1e-6);
    }
}

TEST(OdometryDecoder, ZeroIntervalGivesZeroSpeedsNotInfinity) {
    for (int kind : {3, 5}) {
        SCOPED_TRACE(kind);
        driver::OdometryDecoder decoder(kind, 0.5, false);
        decoder.decode(q(testkit::odomPair(10, 10)), 1000);
        // The same receive time as the frame before, yet with travel in it: a plain division by
        // the interval would give infinity. The speeds must be exactly 0, hence EXPECT_EQ below.
        driver::OdometryStep const s = decoder.decode(q(testkit::odomPair(30, 10)), 1000);
        ASSERT_TRUE(s.publish);
        EXPECT_EQ(s.state.vx, 0.0);
        EXPECT_EQ(s.state.w, 0.0);
    }
    // Kind 1 reports a pose, so it accepts a wheel base of 0. On a first frame there is no earlier
    // pose to take a speed from, and the test asks only that the speeds are finite.
    driver::OdometryDecoder pose(1, 0.0, false);
    driver::OdometryStep const s = pose.decode(q(testkit::odomPose(10, 0, 0, 0)), 1000);
    EXPECT_TRUE(std::isfinite(s.state.vx) && std::isfinite(s.state.w));
}

TEST(OdometryDecoder, PoseKindDropsJumpsOfMoreThanThreeMetres) {
    driver::OdometryDecoder decoder(1, 0.0, false);
    ASSERT_TRUE(decoder.decode(q(testkit::odomPose(1000, 1000, 0, 0)), 1000).publish);
    // From x = 1000 mm to 4500 mm is 3.5 m, over the 3 m limit. The frame must change neither the
    // stored pose nor the stored time, which the next frame relies on.
    driver::OdometryStep const jump = decoder.decode(q(testkit::odomPose(4500, 1000, 0, 0)), 1050);
    EXPECT_FALSE(jump.publish);
    ASSERT_EQ(jump.logs.size(), 1u);
    EXPECT_EQ(jump.logs[0].second, "large jump of odom, neglect current value");
    // Measured against the last accepted pose, 0.1 m away: taken.
    driver::OdometryStep const near = decoder.decode(q(testkit::odomPose(1100, 1000, 0, 0)), 1100);
    ASSERT_TRUE(near.publish);
    // Had the dropped frame become the reference, this one would be 3.4 m away and would be
    // dropped as well.
    EXPECT_NEAR(near.state.x, 1.1, kEps);
    EXPECT_NEAR(near.state.vx, 0.1 / 0.1, 1e-9);  // over the 100 ms since the last accepted frame
    // Exactly 3.0 m: taken.
    EXPECT_TRUE(decoder.decode(q(testkit::odomPose(1100, 4000, 0, 0)), 1200).publish);
}

TEST(OdometryDecoder, PoseKindStampsWithTheFrameTimeOnlyWhenAsked) {
    driver::OdometryDecoder receiveTime(1, 0.0, false);
    // The last field of the pose frame, 777, is its own time stamp; with the flag off it is
    // ignored in favour of the receive time.
    EXPECT_EQ(receiveTime.decode(q(testkit::odomPose(0, 0, 3142, 777)), 1000).state.timestamp, 1000u);
    driver::OdometryDecoder frameTime(1, 0.0, true);
    driver::OdometryStep const s = frameTime.decode(q(testkit::odomPose(0, 0, 3142, 777)), 1000);
    EXPECT_EQ(s.state.timestamp, 777u);
    // 3142 mrad is just above pi, so normalising would turn it into about -3.141 and fail here.
    EXPECT_NEAR(s.state.theta, 3.142, kEps);  // as received, not normalised
}

TEST(OdometryDecoder, ShortFramesAreDroppedUnread) {
    struct Case {
        char const* label;
        int kind;
        int length;
    };
    // The labels name the kind whose frame is cut short; the last row has only 4 bytes.
    for (Case const c :
         {Case{"kind 0", 0, 16}, Case{"kind 1", 1, 24}, Case{"kind 3", 3, 12}, Case{"head only", 11, 4}}) {
        SCOPED_TRACE(c.label);
        driver::OdometryDecoder decoder(c.kind, 0.5, false);
        // Filled with ones, not zeros, so the bytes would give non-zero values if they were read
        // in spite of the length.
        QByteArray const frame(c.length, '\x01');
        driver::OdometryStep const s = decoder.decode(frame, 1000);
        EXPECT_FALSE(s.publish);
        ASSERT_EQ(s.logs.size(), 1u);
        EXPECT_NE(s.logs[0].second.find("shorter"), std::string::npos);
    }
}

TEST(OdometryDecoder, WheelKindsWithoutPositiveWheelBaseAreRefused) {
    for (int kind : {2, 3, 4, 5}) {
        SCOPED_TRACE(kind);
        driver::OdometryDecoder decoder(kind, -0.001, false);  // no "@1B" entry
        // The refusal is known right after construction, before a frame comes in. decode may still
        // be called and then publishes nothing.
        EXPECT_FALSE(decoder.decodes());
        EXPECT_NE(decoder.refusal().find("positive wheel base"), std::string::npos);
        EXPECT_FALSE(decoder.decode(q(testkit::odomPair(-10, 10)), 1000).publish);
    }
    EXPECT_TRUE(driver::OdometryDecoder(0, -0.001, false).decodes()) << "kind 0 needs no wheel base";
    // The wheel base is valid here, so it is the kind itself that is refused.
    EXPECT_FALSE(driver::OdometryDecoder(7, 0.5, false).decodes());
    EXPECT_FALSE(driver::OdometryDecoder(6, 0.5, false).decodes());
}

TEST(OdometryDecoder, AFreshDecoderStartsAfreshAfterAPause) {
    driver::OdometryDecoder first(0, 0.5, false);
    first.decode(q(testkit::odomTriple(1000, 0, 0)), 1000);
    first.decode(q(testkit::odomTriple(1000, 0, 0)), 1020);
    // A link built again an hour later: its first frame moves nothing.
    driver::OdometryDecoder second(0, 0.5, false);
    // seed hands over the pose but no time. The old decoder stands at x = 0.02 m after 20 ms at 1
    // m/s; had its last time of 1020 come along, the next frame would add about 3600 m.
    second.seed(first.pose());
    driver::OdometryStep const s = second.decode(q(testkit::odomTriple(1000, 0, 0)), 1000 + 3600 * 1000);
    EXPECT_NEAR(s.state.x, 0.02, 1e-9);
}

TEST(OdometryDecoder, HeadingIsComposedAndNormalised) {
    driver::OdometryDecoder decoder(0, 0.5, false);
    decoder.seed({1.0, 2.0, 3.0});
    // A receive time of 0 is a valid first frame. If 0 were taken to mean "no frame yet", the
    // second frame would not move and the checks below would fail.
    decoder.decode(q(testkit::odomTriple(1000, 0, 1000)), 0);
    driver::OdometryStep const s = decoder.decode(q(testkit::odomTriple(1000, 0, 1000)), 500);
    // The 0.5 m of travel follows the heading at the start of the interval, 3.0 rad, not the new
    // one or the mean of both.
    EXPECT_NEAR(s.state.x, 1.0 + 0.5 * std::cos(3.0), 1e-9);
    EXPECT_NEAR(s.state.y, 2.0 + 0.5 * std::sin(3.0), 1e-9);
    // 3.0 + 1.0 rad/s * 0.5 s = 3.5 rad, which lies above pi and comes out as about -2.783.
    EXPECT_NEAR(s.state.theta, 3.5 - 2 * M_PI, 1e-9);
}

}  // namespace
