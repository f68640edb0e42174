// The frames the robot sends its controller, pinned byte by byte from the frame tables.

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdint>
#include <limits>
#include <vector>

#include "yqDriver/SendLocData.h"

namespace {

QByteArray hex(char const* text) { return QByteArray::fromHex(text); }

TEST(FrameEncoder, ScaledPoseFieldIsTruncatedLittleEndianWithSaturation) {
    struct Case {
        char const* label;
        float value;
        char const* bytes;
    };
    Case const cases[] = {
        {"1.2345 m -> 1234", 1.2345f, "d2040000"},
        {"-0.0005 -> 0", -0.0005f, "00000000"},
        {"-1.5 -> -1500", -1.5f, "24faffff"},
        {"above the range -> int32 max", 3.0e6f, "ffffff7f"},
        {"below the range -> int32 min", -3.0e6f, "00000080"},
        {"NaN -> 0", std::numeric_limits<float>::quiet_NaN(), "00000000"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        SendLocData encoder;
        EXPECT_EQ(encoder.setX(c.value).toHex(), QByteArray(c.bytes));
    }
}

TEST(FrameEncoder, CheckByteIsTheXorAfterTheHead) {
    // 0x22 ^ 0x13 ^ 0x01 = 0x30
    EXPECT_EQ(SendLocData().setMappingResult(true), hex("aced221301"
                                                        "30"));
    EXPECT_EQ(SendLocData().setMappingResult(false), hex("aced221300"
                                                         "31"));
    EXPECT_EQ(SendLocData().setResult(5, true), hex("aced22ff0501"
                                                    "d9"));
}

TEST(FrameEncoder, PoseMessageCarriesPoseTimeMapNameAndIdentifier) {
    QByteArray const frame = SendLocData().setLocWithiMapId(1.2345f, -0.5f, 0.25f, 0x0102030405060708L, "m1", "id7");
    ASSERT_EQ(frame.size(), 4 + 12 + 8 + 30 + 20 + 1);
    EXPECT_EQ(frame.left(4), hex("aced1701"));
    EXPECT_EQ(frame.mid(4, 12), hex("d2040000"
                                    "0cfeffff"
                                    "fa000000"));
    EXPECT_EQ(frame.mid(16, 8), hex("0807060504030201"));
    EXPECT_EQ(frame.mid(24, 30), QByteArray("m1") + QByteArray(28, '\0'));
    EXPECT_EQ(frame.mid(54, 20), QByteArray("id7") + QByteArray(17, '\0'));
    unsigned char check = 0;
    for (int i = 2; i < frame.size() - 1; ++i) check ^= static_cast<unsigned char>(frame[i]);
    EXPECT_EQ(static_cast<unsigned char>(frame.back()), check);
}

TEST(FrameEncoder, TextFieldsAreCutOrPadded) {
    struct Case {
        char const* label;
        std::string name;
        QByteArray field;
    };
    Case const cases[] = {
        {"empty", "", QByteArray(30, '\0')},
        {"longer than 30", std::string(35, 'a'), QByteArray(30, 'a')},
        {"embedded NUL copied", std::string("a\0b", 3), QByteArray("a\0b", 3) + QByteArray(27, '\0')},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(SendLocData().setCurMapName(c.name).mid(4, 30), c.field);
    }
    QByteArray const error = SendLocData().setModuleError(std::string(70, 'e'));
    EXPECT_EQ(error.size(), 4 + 64 + 1);
    EXPECT_EQ(error.mid(4, 64), QByteArray(64, 'e'));
}

TEST(FrameEncoder, EmptyVersionFrameIsHeadAndCheck) {
    EXPECT_EQ(SendLocData().setVersion(""), hex("aced2220"
                                                "02"));
    EXPECT_EQ(SendLocData().setVersion(std::string("v1\0tail", 7)), hex("aced2220"
                                                                        "7631"
                                                                        "45"));
}

TEST(FrameEncoder, CalibrationResultWritesAtMostSixValues) {
    struct Case {
        char const* label;
        std::size_t given;
        int count;
    };
    for (Case const c : {Case{"none", 0, 0}, Case{"six", 6, 6}, Case{"seven", 7, 6}, Case{"ten", 10, 6}}) {
        SCOPED_TRACE(c.label);
        std::vector<float> const values(c.given, 1.0f);
        QByteArray const frame = SendLocData().setCalibrationResult(1, true, 2, values);
        ASSERT_EQ(frame.size(), 4 + 1 + 1 + 4 + 1 + 4 * c.count + 1);
        EXPECT_EQ(frame.mid(4, 7), hex("01"
                                       "01"
                                       "00000002") +
                                       QByteArray(1, static_cast<char>(c.count)));
        if (c.count > 0) {
            EXPECT_EQ(frame.mid(11, 4), hex("3f800000"));
        }
    }
}

TEST(FrameEncoder, ScanPacketEndsWithCrcInsteadOfCheckByte) {
    common::PackageHeader header;
    header.uTimestamp = 5;
    header.uPkgHeadSize = 99;  // always written as 28
    QByteArray const empty = SendLocData().setScan(header, {});
    EXPECT_EQ(empty, hex("aced2209"
                         "0000000000000005"
                         "0000001c"
                         "00000000"
                         "00000000"
                         "00000000"
                         "00000000"
                         "ffff"));
    QByteArray const one = SendLocData().setScan(common::PackageHeader{}, {1.0f});
    ASSERT_EQ(one.size(), 4 + 28 + 4 + 2);
    EXPECT_EQ(one.mid(32, 4), hex("3f800000"));
    // CRC-16/MODBUS of 3F 80 00 00, computed by hand from the polynomial.
    std::uint16_t crc = 0xFFFF;
    for (unsigned char b : {0x3F, 0x80, 0x00, 0x00}) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    EXPECT_EQ(static_cast<unsigned char>(one[36]), crc >> 8);
    EXPECT_EQ(static_cast<unsigned char>(one[37]), crc & 0xFF);
}

TEST(FrameEncoder, NumbersOfNoticesAreBigEndian) {
    EXPECT_EQ(SendLocData().setCapacityStatus(0.5f), hex("aced2218"
                                                         "3f000000"
                                                         "05"));
    EXPECT_EQ(SendLocData().setMappingProgress(45).mid(4, 4), hex("0000002d"));
    QByteArray const imu = SendLocData().setImuData(1, 2, 3, 4, 5, 6, 7, 8);
    ASSERT_EQ(imu.size(), 4 + 24 + 16 + 1);
    EXPECT_EQ(imu.mid(4, 4), hex("3f800000"));
    EXPECT_EQ(imu.mid(24, 4), hex("40c00000"));
    EXPECT_EQ(imu.mid(28, 16), hex("0000000000000007"
                                   "0000000000000008"));
    EXPECT_EQ(SendLocData().setLocationResult(true, "abc").size(), 4 + 1 + 20 + 1);
}

}  // namespace
