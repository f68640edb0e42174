// The CAN pose frames 997, 998 and 999 and the SocketCAN sender's failures.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "yqDriver/PoseCan.h"

namespace {

// Reads four bytes, lowest first in the frame. The loop runs from the highest byte down and shifts
// in an unsigned value, so the sign bit causes no trouble until the final cast.
std::int32_t le32(pose_can::CurrentPoseFrame const& f, int at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | f.data[at + i];
    return static_cast<std::int32_t>(v);
}

TEST(PoseCan, PositionInMillimetresRoundedHalfAwayFromZero) {
    struct Case {
        char const* label;
        double x, y;
        std::int32_t mx, my;
    };
    // 1.2345 m is 1234.5 mm and must become 1235, where rounding half to even would give 1234. The
    // mirrored y shows that negative halves move away from zero as well: -1234.5 becomes -1235,
    // not -1234.
    Case const cases[] = {
        {"1.2345 m", 1.2345, -1.2345, 1235, -1235},
        {"zero", 0.0, 0.0, 0, 0},
        {"half a millimetre", 0.0005, -0.0005, 1, -1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        pose_can::CurrentPoseFrame frame;
        std::string error;
        ASSERT_TRUE(pose_can::encodeCurrentPosition({c.x, c.y}, frame, &error)) << error;
        EXPECT_EQ(frame.id, 997u);
        EXPECT_EQ(le32(frame, 0), c.mx);
        EXPECT_EQ(le32(frame, 4), c.my);
    }
}

TEST(PoseCan, PositionFailuresLeaveTheFrameAndSayWhy) {
    struct Case {
        char const* label;
        double x, y;
        char const* reason;
    };
    // 2147483.648 m is 2147483648 mm, one more than the largest signed 32-bit value, so this is
    // the first whole millimetre that must be refused.
    Case const cases[] = {
        {"x out of range", 2147483.648, 0.0, "x exceeds the signed 32-bit millimetre range"},
        {"y not finite", 0.0, std::numeric_limits<double>::infinity(), "y is not finite"},
        {"x NaN", std::numeric_limits<double>::quiet_NaN(), 0.0, "x is not finite"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        pose_can::CurrentPoseFrame frame;
        // A mark the encoder would overwrite with 997: finding 5 afterwards shows that a failed
        // call did not touch the id.
        frame.id = 5;
        std::string error;
        EXPECT_FALSE(pose_can::encodeCurrentPosition({c.x, c.y}, frame, &error));
        EXPECT_EQ(error, c.reason);
        EXPECT_EQ(frame.id, 5u);
        // The error pointer is optional; a null one changes nothing about the answer.
        EXPECT_FALSE(pose_can::encodeCurrentPosition({c.x, c.y}, frame, nullptr));
    }
}

TEST(PoseCan, YawIsReducedIntoPlusMinusPiInTenThousandthsOfARadian) {
    struct Case {
        char const* label;
        double yaw;
        std::int16_t value;
    };
    // 3.5 - 2 pi = -2.78319 rad, times 10000 and rounded is -27832; 7 - 2 pi = 0.71681 rad gives
    // 7168. Reduced to plus or minus pi the value stays within 31416, which fits 16 bits; 7 rad
    // unreduced would be 70000 and would not.
    Case const cases[] = {
        {"3.5 rad wraps", 3.5, -27832}, {"zero", 0.0, 0}, {"-1.5", -1.5, -15000}, {"7 rad", 7.0, 7168}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        pose_can::CurrentPoseFrame frame;
        // Filled with a non-zero pattern so that the check on bytes 2 to 7 proves the encoder
        // clears them.
        frame.data.fill(0xAA);
        ASSERT_TRUE(pose_can::encodeCurrentYaw(c.yaw, frame, nullptr));
        EXPECT_EQ(frame.id, 998u);
        // Low byte first. The bytes are joined as int, and the cast to 16 bits brings the sign
        // back.
        EXPECT_EQ(static_cast<std::int16_t>(frame.data[0] | (frame.data[1] << 8)), c.value);
        for (int i = 2; i < 8; ++i) EXPECT_EQ(frame.data[i], 0);
    }
    std::string error;
    pose_can::CurrentPoseFrame frame;
    EXPECT_FALSE(pose_can::encodeCurrentYaw(std::numeric_limits<double>::infinity(), frame, &error));
    EXPECT_EQ(error, "yaw is not finite");
}

TEST(PoseCan, MapNameSendsItsFirstEightBytes) {
    pose_can::CurrentPoseFrame frame;
    ASSERT_TRUE(pose_can::encodeMapName("abc", frame, nullptr));
    EXPECT_EQ(frame.id, 999u);
    // The length 8 is given because a string built from the literal alone would end at its first
    // zero byte.
    EXPECT_EQ(std::string(frame.data.begin(), frame.data.end()), std::string("abc\0\0\0\0\0", 8));
    ASSERT_TRUE(pose_can::encodeMapName("warehouse_12", frame, nullptr));
    // Twelve characters are cut to eight, without a closing zero: a receiver has to stop at the
    // eighth byte.
    EXPECT_EQ(std::string(frame.data.begin(), frame.data.end()), "warehous");
    std::string error;
    EXPECT_FALSE(pose_can::encodeMapName("", frame, &error));
    EXPECT_EQ(error, "map name is empty");
}

TEST(PoseCan, SenderFailsClearly) {
    pose_can::PoseCanSender sender;
    std::string error;
    // Sending before open must fail with a reason.
    EXPECT_FALSE(sender.sendFrame(pose_can::CurrentPoseFrame{}, &error));
    EXPECT_EQ(error, "pose CAN socket is not open");
    // Sixteen characters. Linux keeps interface names in 16 bytes including the closing zero, so
    // 15 is the longest that fits.
    EXPECT_FALSE(sender.open("a_name_of_16_chr", &error));
    EXPECT_EQ(error, "CAN interface name is too long");
    EXPECT_FALSE(sender.isOpen());
    // No CAN interface of that name exists: a clear reason, no socket left open.
    EXPECT_FALSE(sender.open("nocan9", &error));
    // Only a non-empty text is asked for, because the reason depends on the machine: a kernel
    // without CAN support already refuses the socket.
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(sender.isOpen());
}

}  // namespace
