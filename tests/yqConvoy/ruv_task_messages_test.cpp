// Task messages of the dispatch system: the option words, the conversions, one table per layout family
// (datagram in, reply, record and key out), the refusals checked before the reply, the stale-bytes
// rule, the stop that is never lost, and the whole path through a node on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "convoy_test_env.h"
#include "kit/dispatch_server_peer.h"
#include "kit/log_recorder.h"
#include "kit/test_wait.h"
#include "yqConvoy/CommNode/Controller.h"
#include "yqConvoy/CommNode/Velkan/RUVCommNode.h"
#include "yqConvoy/CommNode/Velkan/RuvTaskMessages.h"
#include "yqConvoy/CommNode/Velkan/RuvTasks.h"
#include "yqConvoy/CommNode/Velkan/RuvWire.h"

namespace {

using convoy::putBigEndian16;
using convoy::putBigEndian32;

// A datagram of `size` bytes in a 2048-byte buffer whose bytes past `size` hold 0xAA (what an earlier,
// longer datagram left); the header as the receive path leaves it (only its type matters here).
struct TaskDatagram {
    // Builds the buffer in three layers, and their order matters: 0xAA everywhere, zeros over the
    // first n bytes, then the four magic bytes on top. Filling last would wipe the message. n is
    // not checked against the array, so it must stay within 2048.
    explicit TaskDatagram(std::size_t n) : size(n) {
        bytes.fill(0xAA);
        std::memset(bytes.data(), 0, n);
        std::memcpy(bytes.data(), "GBP$", 4);
    }
    // The setters take offsets counted from the start of the datagram, header included, and return
    // the object so that calls can be chained. They do not look at size: several tests write past
    // the end on purpose, to show that the decoder leaves such bytes alone.
    TaskDatagram& u8(std::size_t at, std::uint8_t v) {
        bytes[at] = v;
        return *this;
    }
    // Multi-byte fields go on the wire with the high byte first: u16(36, 12) stores 0x00 at 36 and
    // 0x0C at 37.
    TaskDatagram& u16(std::size_t at, std::uint16_t v) {
        putBigEndian16(bytes.data() + at, v);
        return *this;
    }
    // The cast to unsigned keeps the two's complement bits, so -2000 is stored as FF FF F8 30 and
    // the decoder has to read it back as signed.
    TaskDatagram& i32(std::size_t at, std::int32_t v) {
        putBigEndian32(bytes.data() + at, static_cast<std::uint32_t>(v));
        return *this;
    }
    // Task and sub-task numbers, move type, big task type and target pose of the common block.
    TaskDatagram& common(std::uint16_t task, std::uint8_t sub, std::uint8_t moveType, std::uint16_t big, std::int32_t x,
                         std::int32_t y, std::int32_t theta) {
        // The pose ends with byte 71 (theta starts at 68 and has four bytes), so 72 bytes is the
        // shortest datagram that holds this whole block. Any later call on the same object
        // overwrites these values.
        return u16(36, task).u8(38, sub).u8(39, moveType).u16(40, big).i32(60, x).i32(64, y).i32(68, theta);
    }
    // The whole array stays readable whatever the message length, so a decoder that ignored the
    // length would pick up 0xAA or older values and fail an expectation instead of crashing.
    std::array<std::uint8_t, 2048> bytes{};
    // This is the length handed to the decoder, separate from the array. A test may lower it after
    // filling the fields, which turns the fields beyond it into leftovers of a longer message.
    std::size_t size;
};

// Decodes with a fixed context so that results can be compared as exact text: message id 77 shows
// up in the pause line, and thread handle 1234 with unique number 5 shows up in the resume key as
// "1234:5". The defaults are a lamp state of 3 and vehicle kind 0.
convoy::RuvTaskDecode decodeOf(std::uint16_t type, TaskDatagram const& d, int lamp = 3, std::int32_t vehicle = 0,
                               std::uint32_t messageId = 77) {
    convoy::RuvTaskContext context;
    context.lampState = lamp;
    context.vehicleKind = vehicle;
    context.threadHandle = 1234;
    context.unique = 5;
    return convoy::decodeTaskMessage(type, messageId, d.bytes.data(), d.size, context);
}

// Compares level and whole text, not a part of it, and stops at the first match. It therefore
// proves that a line is present, but says nothing about its position or about how often it was
// written.
bool hasLine(convoy::RuvTaskDecode const& out, common::LogLevel level, std::string const& text) {
    for (auto const& line : out.lines)
        if (line.level == level && line.text == text) return true;
    return false;
}

// Each case gives the same word to all three decoders, so a bit that belongs to one of them and
// leaks into another is caught. 0x4181 has bits 0, 7, 8 and 14: the first three become sensors 1,
// -1 and -2, and bit 14 becomes lamp 1.
TEST(RuvOptionWords, DecodersOfTheTable) {
    struct Case {
        char const* label;
        std::uint32_t word0;
        int lampState;
        // An empty text means that no sensor bit was set; the decoder then gives nothing at all
        // rather than an empty list.
        std::string sensors;
        std::vector<std::int32_t> io;
        // -1 stands for no lamp request. Bits 14 and 15 decide first (both give 0, bit 14 alone 1,
        // bit 15 alone 2); with neither set, the 0x10000 cases show that the current lamp state
        // matters too.
        int lamp;
    };
    // The numbers in the sensor text are not bit positions: 0x43 has bits 0, 1 and 6 and gives 1,
    // 2 and -20, while 0x2001 has bits 0 and 13 and gives 1 and -9. The IO sensors keep the value
    // of their bit, so 0x600 gives 512 and 1024.
    std::vector<Case> const cases = {
        {"0x43", 0x43, 3, "\"disabled_sensors\": [1,2,-20]", {}, -1},
        {"0x2001 in bit order", 0x2001, 3, "\"disabled_sensors\": [1,-9]", {}, -1},
        {"io bits only", 0x600, 3, "", {512, 1024}, -1},
        {"all io bits", 0x1E00, 3, "", {512, 1024, 2048, 4096}, -1},
        {"0xC000", 0xC000, 3, "", {}, 0},
        {"0x4000", 0x4000, 3, "", {}, 1},
        {"0x8000", 0x8000, 3, "", {}, 2},
        {"0", 0, 0, "", {}, -1},
        {"high bit, lamp state 3", 0x10000, 3, "", {}, -1},
        {"high bit, lamp state 1", 0x10000, 1, "", {}, 3},
        {"sensor and lamp", 0x4181, 1, "\"disabled_sensors\": [1,-1,-2]", {}, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The second word is 9, with bit 0 set, in every case. Were it read as well, sensor 1
        // would appear in the rows that expect no sensor text.
        std::uint32_t const words[2] = {c.word0, 9};
        EXPECT_EQ(convoy::isDisableSensor(words), c.sensors);
        // The 7 is there to show that the function appends: for 0x600 the vector becomes 7, 512,
        // 1024, and the expected list is what remains once the 7 is taken off.
        std::vector<std::int32_t> io = {7};
        convoy::use_io_sensors(words, io);
        io.erase(io.begin());  // nothing already there is removed
        EXPECT_EQ(io, c.io);
        EXPECT_EQ(convoy::laserLampControl(words, c.lampState), c.lamp);
    }
    std::uint32_t const words[2] = {0, 5};
    EXPECT_EQ(convoy::optionWordsLine(words), "custom0:0 custom1:5");
}

TEST(RuvConversions, PosesSpeedsAndStopDistances) {
    // A half turn has one form only: -180000 millidegrees is turned into 180000, and the radians
    // follow from the changed value, so both signs give the same pose.
    RUV::RobotPoseExtern const half = convoy::ruvPose(1500, -2000, -180000);
    EXPECT_EQ(half.theta_mdeg, 180000);
    // Compared exactly, and this is not the double closest to pi. It is 180 times
    // 0.017453292519943, the factor that other tests here write out, so a conversion with a more
    // precise pi would fail.
    EXPECT_EQ(half.theta, 3.1415926535897403);
    EXPECT_EQ(half.x, 1.5);
    EXPECT_EQ(half.y, -2.0);
    EXPECT_EQ(convoy::ruvPose(0, 0, 180000).theta, 3.1415926535897403);
    EXPECT_EQ(convoy::ruvPose(0, 0, 90000).theta, 1.5707963267948701);
    // Through a 32-bit float: an odd millimetre count above 2^24 loses its low bit.
    RUV::RobotPoseExtern const far = convoy::ruvPose(16777217, 16777215, 0);
    // The integer field keeps the exact count; only the metres go through the float. 16777217 is
    // 2^24 + 1 and lies between two floats, so it becomes 16777216, while 16777215 still fits and
    // is unchanged.
    EXPECT_EQ(far.x_mm, 16777217);
    EXPECT_EQ(far.x, 16777216 / 1000.0);
    EXPECT_EQ(far.y, 16777215 / 1000.0);
    // The 16-bit stop distance is signed millimetres: 0xFFFF is -1 mm, hence -0.001 m, and not
    // 65.535 m.
    EXPECT_EQ(convoy::ruvStopDistance(0xFFFF), -0.001);
    EXPECT_EQ(convoy::ruvStopDistance(0x03E8), 1.0);
    // Only the millimetre count is a float; the division has to be done in double. Dividing in
    // float would give about 1.20000005, which is not equal to 1.2.
    EXPECT_EQ(convoy::ruvMetresThroughFloat(1200), 1.2);
    EXPECT_EQ(convoy::ruvMetresThroughFloat(16777217), 16777.216);
}

// Checks the empty and the loaded straight move at the lengths the decoder accepts, including
// those it complains about in the log but still queues.
TEST(RuvLineMoves, DatagramReplyRecordAndKey) {
    // The part of the key shared by the full-length rows: task 12, sub-task 3, then the target in
    // metres and degrees with six decimals, made from 1500, -2000 and 90000 on the wire.
    std::string const tar = "_12_3_tar(1.500000,-2.000000,90.000000)big_task_type(1)_move_type(0)_custom_def(0_0)";
    struct Case {
        char const* label;
        std::uint16_t type;
        TaskDatagram datagram;
        std::uint16_t reply;
        std::int32_t taskType;
        std::string key;  // "" : the default key
        // Filled only for the empty moves. Their decode result carries no key of its own, and the
        // text is then the one makeTaskId builds from the record.
        std::string defaultKey;
    };
    auto move = [](std::size_t size, std::uint8_t moveType = 0) {
        TaskDatagram d(size);
        // The angles at 260 and 264 are written for every size. In the 180, 192 and 212 byte forms
        // they lie past the end, which is why the key of the 180-byte lift ends in "_0_0_" and not
        // in "_90000_0_".
        d.common(12, 3, moveType, 1, 1500, -2000, 90000).i32(260, 90000).i32(264, 0);
        return d;
    };
    // For a lift the shelf angles and the option words follow the common part of the key, so the
    // option words appear twice. With move type 9 the target and big task type drop out and
    // "_move_type(9)" takes their place, while the angles and the last option words stay.
    std::vector<Case> const cases = {
        {"empty 192", 0x0302, move(192), 0x0303, 0, "", "RUV_EmptyLineMoveTask" + tar},
        {"empty 212", 0x0302, move(212), 0x0303, 0, "", "RUV_EmptyLineMoveTask" + tar},
        {"empty 180 (size line, still queued)", 0x0302, move(180), 0x0303, 0, "", "RUV_EmptyLineMoveTask" + tar},
        {"lift 292", 0x030A, move(292), 0x030B, 7, "RUV_FullLineMove" + tar + "_90000_0_custom_def(0_0)", ""},
        {"lift 180", 0x030A, move(180), 0x030B, 7,
         "RUV_FullLineMove_12_3_tar(1.500000,-2.000000,90.000000)big_task_type(1)_move_type(0)_custom_def(0_0)_0_0_"
         "custom_def(0_0)",
         ""},
        {"lift move type 9", 0x030A, move(292, 9), 0x030B, 7,
         "RUV_FullLineMove_12_3_move_type(9)_90000_0_custom_def(0_0)", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoy::RuvTaskDecode const out = decodeOf(c.type, c.datagram);
        // Stops the test here, because the record of a refused message says nothing about the
        // fields checked below.
        ASSERT_FALSE(out.refused);
        EXPECT_TRUE(out.queue);
        EXPECT_FALSE(out.urgent);
        EXPECT_EQ(out.replyType, c.reply);
        EXPECT_EQ(out.task.type, c.taskType);
        EXPECT_EQ(out.key, c.key);
        if (!c.defaultKey.empty()) {
            EXPECT_EQ(convoy::makeTaskId(out.task), c.defaultKey);
        }
        EXPECT_EQ(out.task.target.theta_mdeg, 90000);
        EXPECT_EQ(out.task.big_task_type, 1);
    }
    // final theta only in the 212-byte form, and not turned into radians.
    TaskDatagram longer = move(212);
    // Offsets 112 and 116 hold the final x and y in millimetres (2500 becomes 2.5) and 192 the
    // final theta in millidegrees, which becomes 90.0 degrees.
    longer.i32(192, 90000).i32(112, 2500).i32(116, -500);
    convoy::RuvTaskDecode const withFinal = decodeOf(0x0302, longer);
    EXPECT_EQ(withFinal.task.final_target[0], 2.5);
    EXPECT_EQ(withFinal.task.final_target[1], -0.5);
    EXPECT_EQ(withFinal.task.final_target[2], 90.0);
    TaskDatagram shorter = move(192);
    // In a 192-byte datagram the last valid byte is 191, so this value starts exactly one byte
    // past the end and has to be read as 0.0.
    shorter.i32(192, 90000);
    EXPECT_EQ(decodeOf(0x0302, shorter).task.final_target[2], 0.0);
    // Size lines: an error for the empty move, info for the lift.
    EXPECT_TRUE(hasLine(decodeOf(0x0302, move(180)), common::error,
                        "数据大小校验错误,EmptyLineMoveV2结构体大小:192,收到的数据大小180"));
    EXPECT_TRUE(hasLine(decodeOf(0x030A, move(180)), common::info,
                        "举升货架叠加载货运动控制,数据大小校验错误,CombineMoveReq 结构体大小：180 CombineMoveReqV2 "
                        "结构体大小: 292,收到的数据大小180"));
}

// Decodes one and the same datagram as three message types. Since the bytes are identical, each
// difference between the records shows which fields that type takes over and which it leaves at
// the record's defaults.
TEST(RuvLineMoves, FieldsSetByEachMember) {
    TaskDatagram d(292);
    // Every field gets a value that differs from the record's default, so a field that was not
    // copied can be told from one that was. 44 is the audio number, 84 the speed, 124 and 126 the
    // two stop distances.
    d.common(5, 1, 3, 7, 1000, 2000, 0).u8(44, 4).i32(84, 1200).u16(124, 0xFFFF).u16(126, 0x03E8);
    // 0x0641 has bits 0, 6, 9 and 10, which covers two kinds of option at once: sensors 1 and -20,
    // and IO sensors 512 and 1024.
    d.i32(180, 0x0641).i32(184, 2).u8(254, 6).i32(260, -90000).i32(264, 45000);
    std::memcpy(d.bytes.data() + 220, "SHELF-\n-00000000000000000000000X", 32);  // 32 bytes, no terminator

    // The down move keeps the record's own big task type, move type and option words, so the key
    // shows -1, 0 and 0_0 although the datagram carries 7, 3 and 0x0641.
    convoy::RuvTaskDecode const down = decodeOf(0x030C, d);
    EXPECT_EQ(down.replyType, 0x030D);
    EXPECT_EQ(convoy::makeTaskId(down.task),
              "RUV_DropSelfAndMove_5_1_tar(1.000000,2.000000,0.000000)big_task_type(-1)_move_type(0)_custom_def(0_0)");
    EXPECT_EQ(down.task.stop_distance[0], 0.0) << "the down move keeps its stop distances";
    EXPECT_TRUE(down.task.disable_sensor.empty());
    EXPECT_EQ(down.task.shelf_adjust_type, 6);
    EXPECT_EQ(down.task.shelf_move_angle, -90000);
    EXPECT_EQ(down.task.shelf_angle, 45000);
    // The datagram does hold a shelf id at 220; the down move leaves the record's one empty.
    EXPECT_EQ(down.task.shelf_id[0], 0);
    EXPECT_EQ(down.task.speed.x, 1.2);

    // The lift takes nearly everything the down move leaves out: move type, big task type, stop
    // distances, options, shelf id and audio.
    convoy::RuvTaskDecode const lift = decodeOf(0x030A, d);
    EXPECT_EQ(lift.task.move_type, 3u);
    EXPECT_EQ(lift.task.big_task_type, 7);
    EXPECT_EQ(lift.task.stop_distance[0], -0.001);
    EXPECT_EQ(lift.task.stop_distance[1], 1.0);
    EXPECT_EQ(lift.task.disable_sensor, "\"disabled_sensors\": [1,-20]");
    EXPECT_EQ(lift.task.use_io_sensor, (std::vector<std::int32_t>{512, 1024}));
    EXPECT_EQ(lift.task.custom_def[0], 0x0641u);
    EXPECT_EQ(lift.task.custom_def[1], 2u);
    // The length is given because all 32 bytes are used and no zero byte ends them; building the
    // string from the pointer alone would run on past the field.
    EXPECT_EQ(std::string(lift.task.shelf_id.data(), 32), "SHELF-\n-00000000000000000000000X");
    EXPECT_EQ(lift.task.audio, 4);
    EXPECT_EQ(lift.task.speed.x_mm, 1200);
    // The shelf id comes from the network and may hold control bytes. The record keeps them as
    // they are, but in a log line the newline has to appear as the four characters \x0a, or one
    // message could look like two log entries.
    bool escaped = false;
    for (auto const& line : lift.lines) {
        if (line.task && line.text.find("shelf id:SHELF-\\x0a-0000") != std::string::npos) escaped = true;
        // Checked on all the lines, not only on the task lines, so the raw id cannot slip in
        // through another one.
        EXPECT_EQ(line.text.find('\n' + std::string("-0000")), std::string::npos) << "raw shelf id in a log line";
    }
    EXPECT_TRUE(escaped);
    EXPECT_EQ(lift.task.final_target[2], 0.0);

    convoy::RuvTaskDecode const empty = decodeOf(0x0302, d);
    EXPECT_EQ(empty.task.shelf_adjust_type, 0) << "the empty move sets no shelf field";
    EXPECT_EQ(empty.task.shelf_move_angle, 0);
    EXPECT_TRUE(hasLine(empty, common::info, "audio:4"));
    // The option words are logged in decimal: 0x0641 is 1601.
    EXPECT_TRUE(hasLine(empty, common::info, "custom0:1601 custom1:2"));
}

// The buffer past the datagram reads as zeros: a short message after a long one keeps nothing of it.
TEST(RuvTaskMessages, BytesPastTheDatagramReadAsZeros) {
    TaskDatagram d(292);
    // Fills in a complete long lift first, so what remains beyond byte 180 are believable values
    // and not just 0xAA. Each of the fields checked below except the common block starts at 180 or
    // later.
    d.common(12, 3, 0, 1, 1500, -2000, 90000).i32(180, 0x43).i32(260, 90000).i32(264, 1000).u8(254, 2);
    std::memcpy(d.bytes.data() + 220, "S1", 2);
    d.size = 180;  // the bytes from 180 on are those of the longer one, still in the buffer
    convoy::RuvTaskDecode const out = decodeOf(0x030A, d);
    EXPECT_EQ(out.task.custom_def[0], 0u);
    EXPECT_EQ(out.task.shelf_move_angle, 0);
    EXPECT_EQ(out.task.shelf_angle, 0);
    EXPECT_EQ(out.task.shelf_adjust_type, 0);
    EXPECT_EQ(out.task.shelf_id[0], 0);
    // The leftover 0x43 at 180 would give sensors 1, 2 and -20 if it were read.
    EXPECT_TRUE(out.task.disable_sensor.empty());
    TaskDatagram filler(100);  // 0xAA from 100 on
    filler.common(1, 1, 0, 0, 0, 0, 0);
    convoy::RuvTaskDecode const charge = decodeOf(0x0308, filler);
    EXPECT_EQ(charge.task.charge_ip, "0.0.0.0");
    EXPECT_EQ(charge.task.charge_act, 0);
    EXPECT_EQ(charge.task.stop_distance[0], 0.0);
}

// The target pose is the one part that must have arrived whole; fields after it may be missing and
// read as zeros. These six types share the limit of 72 bytes.
TEST(RuvTaskMessages, DatagramsEndingBeforeTheTargetAreRefused) {
    for (std::uint16_t type : {0x0302, 0x030A, 0x030C, 0x0304, 0x030E, 0x0308}) {
        SCOPED_TRACE(type);
        // At 71 bytes only the last byte of theta is missing. Even then the message is turned
        // down, because a pose with a zero filled in would be a different target.
        TaskDatagram d(71);
        convoy::RuvTaskDecode const out = decodeOf(type, d);
        EXPECT_TRUE(out.refused);
        EXPECT_FALSE(out.queue);
        // One line and no more: the refusal comes before any field is logged.
        ASSERT_EQ(out.lines.size(), 1u);
        EXPECT_EQ(out.lines[0].level, common::error);
        // For the arc types 72 bytes also leaves out the point count at 192. It reads as 0, so no
        // points are needed and the message passes.
        EXPECT_FALSE(decodeOf(type, TaskDatagram(72)).refused);
    }
}

// The point count is checked twice, against the limit of 8 and against the length: points start at
// 196 and take 36 bytes, so n points need 196 + 36 * n bytes.
TEST(RuvArcMoves, CountsKeysAndPoints) {
    auto arc = [](std::uint16_t size, std::uint8_t count, std::uint8_t moveType = 1) {
        TaskDatagram d(size);
        d.common(7, 0, moveType, 2, 0, 0, 0).u8(192, count).i32(84, 800);
        // Writes all eight points whatever the count says, so a decoder that took more points than
        // the count allows would be noticed.
        for (int i = 0; i < 8; ++i)
            d.i32(196 + 36 * i, 100 * (i + 1)).i32(200 + 36 * i, -10).i32(204 + 36 * i, -180000);
        return d;
    };
    struct Case {
        char const* label;
        std::uint16_t type;
        TaskDatagram datagram;
        bool refused;
        std::size_t points;
    };
    // Each limit is tried from both sides: 2 points need 196 + 72 = 268 bytes, 8 points need 484.
    // Nine points would fit into the 572 bytes of the lifted form (196 + 324 = 520) and are still
    // refused, so the count limit holds on its own.
    std::vector<Case> const cases = {
        {"count 0", 0x0304, arc(500, 0), false, 0},
        {"count 0, only the target", 0x0304, arc(72, 0), false, 0},
        {"count 8, the last at 448", 0x0304, arc(500, 8), false, 8},
        {"count 8 needs 484 bytes", 0x0304, arc(483, 8), true, 0},
        {"count 2 in 268 bytes", 0x030E, arc(268, 2), false, 2},
        {"count 2 in 267 bytes", 0x030E, arc(267, 2), true, 0},
        {"count 9", 0x0304, arc(500, 9), true, 0},
        {"count 9, lifted", 0x030E, arc(572, 9), true, 0},
        {"count 255", 0x0304, arc(500, 255), true, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoy::RuvTaskDecode const out = decodeOf(c.type, c.datagram);
        EXPECT_EQ(out.refused, c.refused);
        EXPECT_EQ(out.queue, !c.refused);
        if (c.refused) continue;
        // An assertion and not an expectation, because the loop below indexes the points.
        ASSERT_EQ(out.task.arc_points.size(), c.points);
        for (std::size_t i = 0; i < c.points; ++i) {
            // The values rise by 100 from point to point, so a wrong distance between points shows
            // at once: the first is 100, the eighth 800.
            EXPECT_EQ(out.task.arc_points[i].x_mm, static_cast<std::int32_t>(100 * (i + 1)));
            EXPECT_EQ(out.task.arc_points[i].theta_mdeg, 180000);
            EXPECT_EQ(out.task.arc_points[i].theta, 3.1415926535897403);
        }
        EXPECT_EQ(out.task.speed.x_mm, 0) << "the arc speed is only logged";
    }
    EXPECT_TRUE(hasLine(decodeOf(0x0304, arc(500, 9)), common::error, "圆弧转弯中间点个数超过8,实际数量:9"));
    // The empty arc carries no key of its own, so its id is the one from makeTaskId. The loaded
    // arc further down brings its key with it.
    convoy::RuvTaskDecode const empty = decodeOf(0x0304, arc(500, 1));
    EXPECT_EQ(empty.replyType, 0x0305);
    EXPECT_EQ(empty.task.type, RUV::TaskType::EmptyArcMoveTask);
    EXPECT_EQ(empty.task.big_task_type, 2);
    EXPECT_TRUE(empty.key.empty());
    EXPECT_EQ(convoy::makeTaskId(empty.task),
              "RUV_EmptyArcMoveTask_7_0_tar(0.000000,0.000000,0.000000)big_task_type(2)_move_type(1)_custom_def(0_0)");
    // For the default key, move type 9 drops the whole tail, option words included. The lift's own
    // key keeps them in that case.
    EXPECT_EQ(convoy::makeTaskId(decodeOf(0x0304, arc(500, 1, 9)).task), "RUV_EmptyArcMoveTask_7_0_move_type(9)");
    EXPECT_TRUE(hasLine(empty, common::info, "EMPTY_ARC_MOVE update agv speed:800"));

    // The lambda fills the common block with its own values; the second call to common replaces
    // them. In this layout the shelf fields come after the eight point slots, with the adjust type
    // at 546 and the angles at 552 and 556.
    TaskDatagram lifted = arc(572, 0, 0);
    lifted.common(12, 3, 0, 1, 1500, -2000, 90000).i32(552, 90000).i32(556, 0).u8(546, 3);
    convoy::RuvTaskDecode const full = decodeOf(0x030E, lifted);
    EXPECT_EQ(full.replyType, 0x030F);
    EXPECT_EQ(full.task.type, RUV::TaskType::FullArcMoveTask);
    EXPECT_EQ(full.task.shelf_adjust_type, 3);
    // The key ends with an underscore and, unlike that of the straight loaded move, has no second
    // group of option words.
    EXPECT_EQ(full.key,
              "RUV_FullArcMoveTask_12_3_tar(1.500000,-2.000000,90.000000)big_task_type(1)_move_type(0)_custom_def(0_0)_"
              "90000_0_");
}

// Pause, resume and cancel are accepted at exactly 40 bytes. A stop is accepted at every length
// tried here, down to the bare 32-byte header, with an error line when the length is not 40.
TEST(RuvControlRequests, LengthRuleAndTheStopThatIsNeverLost) {
    struct Case {
        char const* label;
        std::uint16_t type;
        std::size_t size;
        bool refused;
        common::LogLevel level;  // of the refusal or length line
        std::int32_t taskType;
        std::uint16_t reply;
        std::uint16_t taskId;
        std::uint8_t sub;
    };
    // Numbers that did not arrive are not read as 0, which could be a real task: a stop of 38
    // bytes keeps task 7 but gets sub-task 255, and one of 32 bytes gets task 65535 as well. The
    // refusal of a cancel is logged as an error, that of a pause or resume as info.
    std::vector<Case> const cases = {
        {"pause", 0x0900, 40, false, common::info, RUV::TaskType::PauseTask, 0x0901, 7, 3},
        {"pause 39", 0x0900, 39, true, common::info, 0, 0, 0, 0},
        {"pause 41", 0x0900, 41, true, common::info, 0, 0, 0, 0},
        {"resume", 0x0902, 40, false, common::info, RUV::TaskType::StopPauseTask, 0x0903, 7, 3},
        {"resume 41", 0x0902, 41, true, common::info, 0, 0, 0, 0},
        {"cancel", 0x0904, 40, false, common::info, RUV::TaskType::CancelTask, 0x0905, 7, 3},
        {"cancel 39", 0x0904, 39, true, common::error, 0, 0, 0, 0},
        {"stop", 0x0906, 40, false, common::info, RUV::TaskType::StopTask, 0x0907, 7, 3},
        {"stop 41", 0x0906, 41, false, common::error, RUV::TaskType::StopTask, 0x0907, 7, 3},
        {"stop 39", 0x0906, 39, false, common::error, RUV::TaskType::StopTask, 0x0907, 7, 3},
        {"stop 38, no sub-task number", 0x0906, 38, false, common::error, RUV::TaskType::StopTask, 0x0907, 7, 255},
        {"stop 32, header only", 0x0906, 32, false, common::error, RUV::TaskType::StopTask, 0x0907, 65535, 255},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        TaskDatagram d(c.size);
        // The numbers are written only where they fit. In the 38-byte stop, byte 38 therefore
        // still holds 0xAA, and a decoder that read it would report sub-task 170 instead of 255.
        if (c.size >= 38) d.u16(36, 7);
        if (c.size >= 39) d.u8(38, 3);
        convoy::RuvTaskDecode const out = decodeOf(c.type, d);
        EXPECT_EQ(out.refused, c.refused);
        if (c.refused) {
            ASSERT_EQ(out.lines.size(), 1u);
            EXPECT_EQ(out.lines[0].level, c.level);
            // A refusal is an ordinary line: no task came out of the message, so nothing goes to
            // the task log.
            EXPECT_FALSE(out.lines[0].task);
            continue;
        }
        EXPECT_EQ(out.replyType, c.reply);
        EXPECT_EQ(out.task.type, c.taskType);
        EXPECT_EQ(out.task.task_id, c.taskId);
        EXPECT_EQ(out.task.sub_task_id, c.sub);
        // Set for the stop alone, so whoever handles the result can tell it from the pause and
        // cancel, which are urgent as well.
        EXPECT_EQ(out.throughStop, c.type == 0x0906);
        // The resume is the one control request that is not urgent.
        EXPECT_EQ(out.urgent, c.type != 0x0902);
        // Only stops get here with another length, and the complaint about the length has to be
        // the first line.
        if (c.size != 40) {
            EXPECT_EQ(out.lines.front().level, common::error);
        }
    }
    TaskDatagram pause(40);
    pause.u16(36, 7).u8(38, 3);
    convoy::RuvTaskDecode const paused = decodeOf(0x0900, pause);
    ASSERT_EQ(paused.lines.size(), 1u);
    EXPECT_EQ(paused.lines[0].text, "收到暂停任务，消息id:77,任务id:7,子任务id:3");
    EXPECT_TRUE(paused.lines[0].task);
    // The thread handle and the unique number are part of the key, so two resumes of the same
    // sub-task get different ids and the second does not look like a repeat of the first.
    EXPECT_EQ(decodeOf(0x0902, pause).key, "RUV_StopPauseTask_7_3_1234:5");
}

// Pins the bit layout of the numbers: bit 0 is set, bits 1 to 7 and bit 16 are clear, the thread's
// id starts at bit 8 and the counter at bit 17. The top bit stays clear, so the value is also
// positive as a signed 64-bit number.
TEST(RuvControlRequests, UniqueNumbersAreOddAndStepByTwoToTheSeventeenth) {
    std::vector<std::uint64_t> values;
    // A new thread is used because the numbers depend on how often the thread has drawn before. It
    // is joined at once, so the vector can be read without a lock.
    std::thread([&values] {
        for (int i = 0; i < 4; ++i) values.push_back(convoy::mist_ruv());
    }).join();
    ASSERT_EQ(values.size(), 4u);
    for (std::uint64_t v : values) {
        EXPECT_EQ(v & 1u, 1u);
        EXPECT_EQ(v & 0xFEu, 0u) << "bits 1 to 7";
        EXPECT_EQ(v & 0x10000u, 0u) << "bit 16";
        EXPECT_EQ(v >> 63, 0u);
    }
    // The steps are compared from the second value on, because the thread's id enters the number
    // between the first and the second call and would add to the difference.
    EXPECT_EQ(values[2] - values[1], std::uint64_t{1} << 17);
    EXPECT_EQ(values[3] - values[2], std::uint64_t{1} << 17);
    EXPECT_NE(values[1] & 0xFF00u, 0u) << "the thread has its id from its second call on";
}

// The first values of a process: the test program draws before this test, so a fresh copy of it (the
// threadsafe death-test style runs the program anew with this test alone) draws them. The first thread
// that draws gets 1 (id 0, counter 0), then, drawing its id on the second call, id 1 with counter 1.
TEST(RuvControlRequests, FirstValuesOfAProcessAreOneThenIdOne) {
    // Has to be set before the EXPECT_EXIT below. In the other style the child is a plain fork and
    // would inherit the counter as earlier tests left it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child writes to stderr because that is the text the pattern is matched against, and
    // leaves with status 0 only if the first number is 1. The other two are counter 1 with id 1,
    // 131072 + 256 + 1 = 131329, and counter 2 with id 1, 262401.
    EXPECT_EXIT(
        {
            std::uint64_t const first = convoy::mist_ruv();
            std::uint64_t const second = convoy::mist_ruv();
            std::uint64_t const third = convoy::mist_ruv();
            std::fprintf(stderr, "values %llu %llu %llu\n", static_cast<unsigned long long>(first),
                         static_cast<unsigned long long>(second), static_cast<unsigned long long>(third));
            std::fflush(stderr);
            std::_Exit(first == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "values 1 " + std::to_string(1u << 17 | 1u << 8 | 1u) + " " + std::to_string(2u << 17 | 1u << 8 | 1u));
}

// Covers how the action number is named in the key, the byte order of the charger address, and
// which options a charge takes over.
TEST(RuvCharge, KeysActionsAndAddresses) {
    auto charge = [](std::size_t size, std::uint16_t act, std::uint16_t big) {
        TaskDatagram d(size);
        // 0x4603 has bits 0, 1, 9, 10 and 14. The charge uses the two sensors and the lamp; the IO
        // sensors 512 and 1024 are in the word too, so an empty IO list means they were really
        // left out.
        d.common(20, 1, 0, big, 1000, 0, -180000).u16(192, act).u16(194, 60).i32(180, 0x4603);
        // The address is stored with its last part first: the bytes 4, 3, 2, 1 are the address
        // 1.2.3.4.
        d.u8(200, 4).u8(201, 3).u8(202, 2).u8(203, 1);
        return d;
    };
    struct Case {
        char const* label;
        TaskDatagram datagram;
        std::string key;
        std::int32_t act;
    };
    std::string const start = "RUV_ChargeTask_20_1_charge_ip(1.2.3.4)_action_type(";
    // Only action 1 is called start_charge in the key; 0, 2 and 3 are all called stop_charge. The
    // record keeps the number as it came, so these three can still be told apart there.
    std::vector<Case> const cases = {
        {"start", charge(204, 1, 0), start + "start_charge)_big_task_type(0)_move_type(0)", 1},
        {"stop", charge(204, 2, 0), start + "stop_charge)_big_task_type(0)_move_type(0)", 2},
        {"act 0", charge(204, 0, 0), start + "stop_charge)_big_task_type(0)_move_type(0)", 0},
        {"act 3", charge(204, 3, 0), start + "stop_charge)_big_task_type(0)_move_type(0)", 3},
        {"big task type 0xFFFF unsigned", charge(204, 1, 0xFFFF),
         start + "start_charge)_big_task_type(65535)_move_type(0)", 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoy::RuvTaskDecode const out = decodeOf(0x0308, c.datagram, 1);
        ASSERT_FALSE(out.refused);
        EXPECT_EQ(out.replyType, 0x0309);
        EXPECT_EQ(out.key, c.key);
        EXPECT_EQ(out.task.type, RUV::TaskType::ChargeTask);
        EXPECT_EQ(out.task.charge_act, c.act);
        EXPECT_EQ(out.task.charge_ip, "1.2.3.4");
        EXPECT_EQ(out.task.target.theta_mdeg, 180000);
        EXPECT_EQ(out.task.big_task_type, -1) << "the charge keeps the record's big task type";
        EXPECT_EQ(out.task.disable_sensor, "\"disabled_sensors\": [1,2]");
        EXPECT_TRUE(out.task.use_io_sensor.empty()) << "the charge takes no IO sensors";
        EXPECT_EQ(out.task.laser_lamp, 1);
        // The log shows the address as one number read with the high byte first, 0x04030201 or
        // 67305985, and not in the dotted form used in the record and the key.
        EXPECT_TRUE(hasLine(out, common::info, "ip:" + std::to_string(0x04030201u)));
    }
    TaskDatagram shorter = charge(204, 1, 0);
    // The address starts at 200, so this length cuts off exactly the address. The message is
    // logged as an error and still accepted.
    shorter.size = 200;
    convoy::RuvTaskDecode const out = decodeOf(0x0308, shorter);
    EXPECT_FALSE(out.refused);
    EXPECT_TRUE(hasLine(out, common::error, "充电任务结构体不符合,实际结构体大小:204,下发结构体大小:200"));
    EXPECT_EQ(out.task.charge_ip, "0.0.0.0") << "the address lay past the datagram";
}

// Unlike the straight moves, lifting and setting down a shelf need exactly 292 bytes: the older
// 180-byte layout, accepted for a loaded move, is refused here.
TEST(RuvShelves, LiftSetDownAndForcedLift) {
    auto shelf = [](std::size_t size) {
        TaskDatagram d(size);
        d.common(12, 1, 4, 3, 1500, -2000, -180000).u8(252, 6).u8(254, 2).i32(264, -90000);
        // Copies 32 characters without the closing zero. The id fills 220 to 251, so it ends right
        // before the shelf type at 252; one byte more would overwrite that.
        std::memcpy(d.bytes.data() + 220, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32);
        return d;
    };
    struct Case {
        char const* label;
        std::uint16_t type;
        std::size_t size;
        bool refused;
        common::LogLevel level;
    };
    // The refusal is logged at different levels: as an error for the lift, as info for the
    // set-down.
    std::vector<Case> const cases = {
        {"lift 180 (the older layout)", 0x0312, 180, true, common::error},
        {"lift 291", 0x0312, 291, true, common::error},
        {"lift 293", 0x0312, 293, true, common::error},
        {"set-down 180", 0x0314, 180, true, common::info},
        {"lift 292", 0x0312, 292, false, common::info},
        {"set-down 292", 0x0314, 292, false, common::info},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoy::RuvTaskDecode const out = decodeOf(c.type, shelf(c.size));
        EXPECT_EQ(out.refused, c.refused);
        if (c.refused) {
            EXPECT_EQ(out.lines.at(0).level, c.level);
            continue;
        }
        EXPECT_EQ(std::string(out.task.shelf_id.data(), 32), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
        EXPECT_EQ(out.task.move_type, 4u);
        EXPECT_EQ(out.task.big_task_type, 3);
        EXPECT_EQ(out.task.shelf_adjust_type, 2);
    }
    EXPECT_TRUE(hasLine(
        decodeOf(0x0312, shelf(180)), common::error,
        "举升货架,数据大小校验错误,ShelfTaskReq 结构体大小：180 ShelfTaskReqV2 结构体大小:292,收到的数据大小180"));
    convoy::RuvTaskDecode const lift = decodeOf(0x0312, shelf(292));
    EXPECT_EQ(lift.replyType, 0x0313);
    EXPECT_EQ(lift.task.type, RUV::TaskType::ShelfLoad);
    // The shelf angle goes into the key in millidegrees, just as it was sent: -90000. Only the
    // target's half turn of -180000 is turned into 180000.
    EXPECT_EQ(lift.key, "RUV_ShelfLoad_12_1_-90000");
    EXPECT_EQ(lift.task.shelf_angle, -90000);
    EXPECT_EQ(lift.task.shelf_type, 6);
    EXPECT_EQ(lift.task.target.theta_mdeg, 180000);
    EXPECT_EQ(lift.task.target.theta, 3.1415926535897403);
    // The same bytes as for the lift, so the zeros checked below are fields the set-down does not
    // copy, not fields that were missing from the message.
    convoy::RuvTaskDecode const down = decodeOf(0x0314, shelf(292));
    EXPECT_EQ(down.replyType, 0x0315);
    EXPECT_EQ(down.task.type, RUV::TaskType::ShelfUnLoad);
    EXPECT_TRUE(down.key.empty());
    EXPECT_EQ(down.task.shelf_angle, 0) << "the set-down reads no pose, shelf type or shelf theta";
    EXPECT_EQ(down.task.shelf_type, 0);
    EXPECT_EQ(down.task.target.x_mm, 0);

    struct Force {
        char const* label;
        std::size_t size;
        std::uint8_t cmd;
        std::int32_t vehicle;
        bool refused;
        std::int32_t taskType;
        int parameter;  // -1: unset
    };
    // Command 0 lifts and 1 lowers; other values and lengths other than 40 are refused. Vehicle
    // kind 3 also gets a number with the task, 150 for up and 4 for down, while for kind 1 it
    // stays unset.
    std::vector<Force> const forces = {
        {"up on a stacker forklift", 40, 0, 3, false, RUV::TaskType::ForceLiftUp, 150},
        {"down on a stacker forklift", 40, 1, 3, false, RUV::TaskType::ForceLiftDown, 4},
        {"up on a lifting vehicle", 40, 0, 1, false, RUV::TaskType::ForceLiftUp, -1},
        {"cmd 2", 40, 2, 3, true, 0, -1},
        {"39 bytes", 39, 0, 3, true, 0, -1},
        {"41 bytes", 41, 0, 3, true, 0, -1},
    };
    for (Force const& f : forces) {
        SCOPED_TRACE(f.label);
        TaskDatagram d(f.size);
        // The 999 lies where other messages have their sub-task number. It must not appear in the
        // record, whose task number comes from the message id: 70000 - 65536 = 4464.
        d.u8(36, f.cmd).u16(38, 999);
        convoy::RuvTaskDecode const out = decodeOf(0x0700, d, 3, f.vehicle, 70000);
        EXPECT_EQ(out.refused, f.refused);
        if (f.refused) continue;
        // The reply type does not follow the usual rule of request plus one. The result of a
        // sensor self-check is sent with the same type, so the type alone does not tell the two
        // apart.
        EXPECT_EQ(out.replyType, 0x0335);
        EXPECT_EQ(out.task.type, f.taskType);
        EXPECT_EQ(out.task.task_id, 4464) << "the low 16 bits of message id 70000";
        EXPECT_EQ(out.task.extra.isValid(), f.parameter >= 0);
        if (f.parameter >= 0) {
            EXPECT_EQ(out.task.extra.toInt(), f.parameter);
        }
    }
}

// Four rollers with four bytes each from 192 on, action first and position second, which makes 208
// bytes. Any other length is refused.
TEST(RuvRollers, ActionsPositionsAndLength) {
    auto rollers = [](std::size_t size, std::array<std::uint8_t, 4> actions) {
        TaskDatagram d(size);
        d.u16(36, 9).u8(38, 2).i32(60, 100).i32(64, 200).i32(68, -180000);
        // The positions 1 to 4 differ from the array index, so a decoder that filled in the index
        // instead of reading the byte would fail.
        for (std::size_t i = 0; i < 4; ++i)
            d.u8(192 + 4 * i, actions[i]).u8(193 + 4 * i, static_cast<std::uint8_t>(i + 1));
        return d;
    };
    struct Case {
        char const* label;
        std::size_t size;
        std::array<std::uint8_t, 4> actions;
        bool refused;
        std::vector<int> want;
        int unknownLines;
    };
    // An action that is not known does not cost the whole message: 9 becomes 3 and leaves one
    // error line, and the other three rollers keep their actions. An action of 0 is valid and
    // gives no line.
    std::vector<Case> const cases = {
        {"2 1 9 0", 208, {2, 1, 9, 0}, false, {2, 1, 3, 0}, 1},
        {"all 0", 208, {0, 0, 0, 0}, false, {0, 0, 0, 0}, 0},
        {"207 bytes", 207, {1, 1, 1, 1}, true, {}, 0},
        {"209 bytes", 209, {1, 1, 1, 1}, true, {}, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoy::RuvTaskDecode const out = decodeOf(0x0320, rollers(c.size, c.actions));
        EXPECT_EQ(out.refused, c.refused);
        if (c.refused) continue;
        EXPECT_EQ(out.replyType, 0x0321);
        EXPECT_EQ(out.task.type, RUV::TaskType::RollerControl);
        ASSERT_EQ(out.task.roller_actions.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(out.task.roller_actions[i].action, c.want[i]);
            EXPECT_EQ(out.task.roller_actions[i].pos, static_cast<int>(i + 1));
        }
        int unknown = 0;
        // Adds 1 for each line that matches in both text and level, so the number of unknown
        // actions is checked, not just that there was one.
        for (auto const& line : out.lines) unknown += line.text == "未知的滚筒动作" && line.level == common::error;
        EXPECT_EQ(unknown, c.unknownLines);
        EXPECT_EQ(out.task.target.theta, 3.1415926535897403);
        EXPECT_TRUE(out.key.empty());
    }
}

TEST(RuvDetectAndConfirm, TimeOutsKeysAndLength) {
    TaskDatagram detect(195);
    // The time-out byte at 194 is the last of the 195 bytes and is sent as 0. The move type 5 and
    // big task type 6 are there to show that the record does not take them.
    detect.common(3, 4, 5, 6, 1000, 1000, 0).i32(84, 500).u16(192, 2).u8(194, 0);
    convoy::RuvTaskDecode const found = decodeOf(0x0306, detect);
    EXPECT_EQ(found.replyType, 0x0307);
    EXPECT_EQ(found.task.type, RUV::TaskType::DetecteShelf);
    EXPECT_EQ(found.task.time_out, 0) << "0, not the default 10";
    EXPECT_EQ(found.task.probe_type, 2);
    EXPECT_EQ(found.task.speed.x_mm, 500);
    EXPECT_EQ(found.task.speed.x, 0.5);
    EXPECT_EQ(found.task.move_type, 0u) << "logged only";
    EXPECT_EQ(found.task.big_task_type, -1) << "logged only";

    struct Case {
        char const* label;
        std::size_t size;
        std::int32_t seconds;
        bool refused;
        std::int32_t timeOut;
    };
    // The time-out arrives in seconds and is kept in milliseconds in 32 bits. 2147483 s gives
    // 2147483000, just below the limit of 2147483647; one second more would overflow, so it is
    // refused, as a negative value is.
    std::vector<Case> const cases = {
        {"30 s", 84, 30, false, 30000},
        {"0 s", 84, 0, false, 0},
        {"2147483 s, the largest that fits", 84, 2147483, false, 2147483000},
        {"2147484 s", 84, 2147484, true, 0},
        {"-1 s", 84, -1, true, 0},
        {"83 bytes", 83, 30, true, 0},
        {"85 bytes", 85, 30, true, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        TaskDatagram d(c.size);
        // This layout differs from the moves: the audio number is at 43, not 44, and the four
        // bytes at 60 are the seconds, where a move has its target x.
        d.u16(36, 5).u8(38, 0).u8(43, 7).i32(60, c.seconds);
        convoy::RuvTaskDecode const out = decodeOf(0x0500, d);
        EXPECT_EQ(out.refused, c.refused);
        if (c.refused) continue;
        EXPECT_EQ(out.replyType, 0x0501);
        EXPECT_EQ(out.task.type, RUV::TaskType::ManualConfirm);
        EXPECT_EQ(out.task.time_out, c.timeOut);
        EXPECT_EQ(out.task.audio, 7);
        EXPECT_EQ(out.key, "RUV_ManualConfirm_5_0");
    }
}

// Two small messages: the switch of the navigation kind, which is queued as a task with
// parameters, and the precision setting, which gives neither a task nor a reply.
TEST(RuvNavigation, SwitchKindsAndPrecision) {
    struct Case {
        char const* label;
        std::size_t size;
        std::uint8_t kind;
        bool refused;
        int locationMode;
    };
    // The numbers are reversed between wire and parameters: kind 0, floor codes, becomes location
    // mode 1, and kind 1, laser, becomes 0. Only laser needs the start pose, which ends with byte
    // 51, so 52 bytes are enough for it while floor codes pass with 40.
    std::vector<Case> const cases = {
        {"floor codes", 56, 0, false, 1},
        {"floor codes, 40 bytes", 40, 0, false, 1},
        {"laser", 56, 1, false, 0},
        {"laser, start pose whole in 52 bytes", 52, 1, false, 0},
        {"laser, 51 bytes end inside the start pose", 51, 1, true, 0},
        {"kind 2", 56, 2, true, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        TaskDatagram d(c.size);
        // The pose is written for floor codes as well, so the zeros expected there show that it
        // was ignored and not merely absent.
        d.u16(36, 0).u8(36, c.kind).i32(40, 1000).i32(44, 2000).i32(48, 90000);
        d.u16(38, 0x0102);  // would be a task number elsewhere; the switch keeps 0xFFFF and sub-task 0
        convoy::RuvTaskDecode const out = decodeOf(0x031E, d);
        EXPECT_EQ(out.refused, c.refused);
        if (c.refused) continue;
        EXPECT_EQ(out.replyType, 0x031F);
        EXPECT_EQ(out.task.type, RUV::TaskType::SwitchNavigation);
        EXPECT_EQ(out.task.task_id, 0xFFFF);
        EXPECT_EQ(out.task.sub_task_id, 0);
        EXPECT_EQ(out.task.aux_code, 0);
        // Checked first because value() on a type that does not fit returns a default object, and
        // the comparisons below would then test that object.
        ASSERT_TRUE(out.task.extra.canConvert<RUV_FSM::params_switch_navigation>());
        auto const params = out.task.extra.value<RUV_FSM::params_switch_navigation>();
        EXPECT_EQ(params.location_mode, c.locationMode);
        if (c.kind == 1) {
            EXPECT_EQ(out.task.target.x, 1.0);
            EXPECT_EQ(out.task.target.y, 2.0);
            EXPECT_EQ(out.task.target.theta, 90 * 0.017453292519943);
            // The start pose is stored twice, as the task's target and in the parameters, and the
            // two have to agree.
            EXPECT_EQ(params.relocation_pose.theta, out.task.target.theta);
        } else {
            EXPECT_EQ(out.task.target.x_mm, 0) << "floor-code navigation has no start pose";
            EXPECT_EQ(params.relocation_pose.x, 0.0);
        }
    }
    TaskDatagram precision(40);
    // The two bytes are scaled by three: 5 gives 15.0 for the empty move and 10 gives 30.0 for the
    // loaded one.
    precision.u8(36, 5).u8(37, 10);
    convoy::RuvTaskDecode const set = decodeOf(0x0102, precision);
    EXPECT_FALSE(set.refused);
    EXPECT_EQ(set.replyType, 0) << "no reply";
    // Accepted but not queued, a third outcome besides refused and queued. Code that treats the
    // result as one or the other would miss it.
    EXPECT_FALSE(set.queue);
    EXPECT_TRUE(set.setsPrecision);
    EXPECT_EQ(set.emptyMovePrecision, 15.0);
    EXPECT_EQ(set.loadedMovePrecision, 30.0);
    // The length has to be exactly 40. Otherwise the flag stays off, so the precision in force is
    // not replaced.
    for (std::size_t size : {39u, 41u}) {
        SCOPED_TRACE(size);
        TaskDatagram wrong(size);
        wrong.u8(36, 5).u8(37, 10);
        convoy::RuvTaskDecode const ignored = decodeOf(0x0102, wrong);
        EXPECT_TRUE(ignored.refused);
        EXPECT_FALSE(ignored.setsPrecision);
        EXPECT_EQ(ignored.replyType, 0);
    }
}

TEST(RuvMonitoring, ParametersKeyAndPointName) {
    auto monitoring = [](std::size_t size, std::uint32_t type) {
        TaskDatagram d(size);
        // The type is sent through the signed setter and gets its bits back there, so 4294967295
        // arrives unchanged.
        d.u16(36, 7).u8(38, 1).u16(40, 9).i32(60, static_cast<std::int32_t>(type)).i32(64, 3).i32(68, 60);
        std::memcpy(d.bytes.data() + 84, "P12", 3);
        return d;
    };
    convoy::RuvTaskDecode const out = decodeOf(0x0502, monitoring(148, 2));
    EXPECT_EQ(out.replyType, 0x0503);
    EXPECT_EQ(out.task.type, 23);
    EXPECT_EQ(out.key, "RUV_EnviromentalMonitoring_7_1_monitoring_type_2");
    EXPECT_EQ(out.task.eniromental_param.monitoring_count, 3u);
    EXPECT_EQ(out.task.eniromental_param.monitoring_time, 60u);
    // The name keeps its full 64 bytes, with the 61 zeros after "P12". Comparing with a plain
    // "P12" would fail, since a std::string counts them.
    EXPECT_EQ(out.task.eniromental_param.point_name, std::string("P12") + std::string(61, '\0'));
    EXPECT_EQ(out.task.big_task_type, -1);
    // The type is printed unsigned in the key; a signed one would end in -1.
    EXPECT_EQ(decodeOf(0x0502, monitoring(148, 4294967295u)).key,
              "RUV_EnviromentalMonitoring_7_1_monitoring_type_4294967295");
    // The name starts at 84 and would end at 148, so its last eight bytes are missing here. That
    // is logged as an error, but the task still goes on.
    convoy::RuvTaskDecode const shorter = decodeOf(0x0502, monitoring(140, 2));
    EXPECT_FALSE(shorter.refused);
    EXPECT_TRUE(hasLine(shorter, common::error,
                        "数据大小校验错误,MSG_ENVIRONMENTAL_MONITORING_REQ结构体大小:148,收到的数据大小140"));
    // A name of 64 bytes without a zero byte is taken whole; a control byte is escaped in the log only.
    TaskDatagram full = monitoring(148, 2);
    std::memset(full.bytes.data() + 84, 'N', 64);
    // Byte 90 is the seventh character of the name (84 + 6), which is why index 6 is looked at
    // below.
    full.bytes[90] = '\n';
    convoy::RuvTaskDecode const named = decodeOf(0x0502, full);
    EXPECT_EQ(named.task.eniromental_param.point_name.size(), 64u);
    EXPECT_EQ(named.task.eniromental_param.point_name[6], '\n');
    for (auto const& line : named.lines) EXPECT_EQ(line.text.find('\n'), std::string::npos);
}

// A path message: segment 0 of type 1 with the point (1500, 2000) and the half-empty slots (0, 5000) and
// (5000, 0); segments 1 to 4 of type 0 without points.
TaskDatagram pathMessage(std::size_t size, std::uint16_t task, std::uint8_t sub, std::uint8_t moveType,
                         std::uint16_t big, std::int32_t x, std::int32_t y, std::int32_t theta) {
    TaskDatagram d(size);
    d.common(task, sub, moveType, big, x, y, theta);
    // The segment's speed is at 196, its type at 200, and its points follow from 212 in pairs of x
    // and y. In the two half-empty slots one coordinate is 0, which is enough for the decoder to
    // leave a slot out.
    d.u16(196, 1200).u8(200, 1).i32(212, 1500).i32(216, 2000).i32(220, 0).i32(224, 5000).i32(228, 5000).i32(232, 0);
    return d;
}

// The vehicle kind chooses the layout and the key. Kind 3, the stacker, names its target in the
// key, the others list the five segments; a loaded stacker path even gets a task type of its own.
TEST(RuvComplexPaths, KeysOfEveryMember) {
    struct Case {
        char const* label;
        std::uint16_t type;
        std::int32_t vehicle;
        TaskDatagram datagram;
        std::uint16_t reply;
        std::int32_t taskType;
        std::string key;
    };
    // Keys are compared character by character, so their exact punctuation counts, as in "7_29",
    // where sub-task 2 is followed directly by move type 9. For kinds 0 and 1, move type 9 keeps
    // the segment types and drops the points. A target of -180000 appears as 180.000000, while
    // -45000 keeps its sign.
    std::vector<Case> const cases = {
        {"empty path", 0x0322, 1, pathMessage(704, 12, 3, 1, 57, 1500, 2000, 0), 0x0323, RUV::TaskType::ComplexPath,
         "RUV_ComplexPath_12_3_move_type(1)_big_task_type(57)_Type_:1_(1.500000,2.000000)Type_:0_Type_:0_Type_:0_Type_:"
         "0__custom_def(0_0)"},
        {"empty path, move type 9: types, no points", 0x0322, 0, pathMessage(704, 12, 3, 9, 57, 1500, 2000, 0), 0x0323,
         RUV::TaskType::ComplexPath,
         "RUV_ComplexPath_12_3_move_type(9)_big_task_type(57)_Type_:1_Type_:0_Type_:0_Type_:0_Type_:0__custom_def(0_"
         "0)"},
        {"loaded path", 0x0324, 0, pathMessage(776, 12, 3, 1, 57, 1500, 2000, 0), 0x0325,
         RUV::TaskType::ComplexPathFull,
         "RUV_ComplexPathFull_12_3_big_task_type(57)_Type_:1_(1.500000,2.000000)Type_:0_Type_:0_Type_:0_Type_:0__"
         "custom_"
         "def(0_0)"},
        {"stacker, empty", 0x0322, 3, pathMessage(708, 5, 1, 1, 82, 1000, -2500, -45000), 0x0323,
         RUV::TaskType::ComplexPath, "RUV_ComplexPath_5_1_tar(1.000000,-2.500000,-45.000000)_custom_def(0_0)"},
        {"stacker, loaded", 0x0324, 3, pathMessage(708, 5, 1, 1, 82, 1000, -2500, -45000), 0x0325,
         RUV::TaskType::ComplexPathFullForkLift,
         "RUV_ComplexPathFullForkLift_5_1_tar(1.000000,-2.500000,-45.000000)big_task_type(82)_custom_def(0_0)"},
        {"stacker, loaded, -180000", 0x0324, 3, pathMessage(708, 5, 1, 1, 82, 1000, -2500, -180000), 0x0325,
         RUV::TaskType::ComplexPathFullForkLift,
         "RUV_ComplexPathFullForkLift_5_1_tar(1.000000,-2.500000,180.000000)big_task_type(82)_custom_def(0_0)"},
        {"stacker, loaded, move type 9", 0x0324, 3, pathMessage(708, 7, 2, 9, 0, 0, 0, 0), 0x0325,
         RUV::TaskType::ComplexPathFullForkLift, "RUV_ComplexPathFullForkLift_7_29_custom_def(0_0)"},
        {"stacker, empty, move type 9", 0x0322, 3, pathMessage(708, 7, 2, 9, 0, 0, 0, 0), 0x0323,
         RUV::TaskType::ComplexPath, "RUV_ComplexPath_7_2_move_type(9_custom_def(0_0)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoy::RuvTaskDecode const out = decodeOf(c.type, c.datagram, 3, c.vehicle);
        ASSERT_FALSE(out.refused);
        EXPECT_EQ(out.replyType, c.reply);
        EXPECT_EQ(out.task.type, c.taskType);
        EXPECT_EQ(out.key, c.key);
        // Five segments are kept even if only the first has points, so the index of a segment
        // matches its place in the message.
        ASSERT_EQ(out.task.complex_path.size(), 5u);
        EXPECT_EQ(out.task.complex_path[0].type, 1);
        // The speed 1200 from the wire becomes 1.2, exactly.
        EXPECT_EQ(out.task.complex_path[0].max_speed, 1.2);
        ASSERT_EQ(out.task.complex_path[0].path_point.size(), 1u) << "half-empty slots are left out";
        EXPECT_EQ(out.task.complex_path[0].path_point[0].x, 1.5);
        EXPECT_EQ(out.task.complex_path[0].path_point[0].y, 2.0);
        for (std::size_t i = 1; i < 5; ++i) EXPECT_TRUE(out.task.complex_path[i].path_point.empty());
    }
}

TEST(RuvComplexPaths, FieldsLengthsAndForkParameters) {
    TaskDatagram loaded = pathMessage(708, 5, 1, 1, 82, 1000, -2500, -45000);
    // The fork fields of the 708-byte layout: two heights at 676 and 680, the mission type at 684
    // and the pod type at 692. The option word has its top bit set to show how the key prints it:
    // as signed, -2147483647.
    loaded.i32(676, 1200).i32(680, 1500).u16(684, 3).i32(180, static_cast<std::int32_t>(0x80000001u));
    struct Pod {
        std::uint8_t wire;
        std::int32_t want;
    };
    // Only 2 and 5 give pod type 1; the neighbours on both sides of each are tried so that a range
    // check in place of the two values would fail.
    for (Pod const& pod : {Pod{2, 1}, Pod{5, 1}, Pod{0, 0}, Pod{1, 0}, Pod{3, 0}, Pod{4, 0}, Pod{6, 0}}) {
        SCOPED_TRACE(static_cast<int>(pod.wire));
        // The datagram is reused from round to round and only this byte changes, so the rest of
        // the record and the key must stay the same.
        loaded.u8(692, pod.wire);
        convoy::RuvTaskDecode const out = decodeOf(0x0324, loaded, 3, 3);
        EXPECT_EQ(out.task.params_lift.pod_type, pod.want);
        EXPECT_EQ(out.task.params_lift.platform_height, 1200);
        EXPECT_EQ(out.task.params_lift.high_liftup_height, 1500);
        EXPECT_EQ(out.task.params_lift.mission_type, 3);
        EXPECT_EQ(out.key,
                  "RUV_ComplexPathFullForkLift_5_1_tar(1.000000,-2.500000,-45.000000)big_task_type(82)_custom_def(-"
                  "2147483647_0)");
    }
    // The layouts of other vehicles keep the fork defaults; the empty path's final target in the long form.
    TaskDatagram empty = pathMessage(724, 12, 3, 1, 57, 1500, 2000, 90000);
    // In the 724-byte form the final theta is at 704, just where the 704-byte form ends. 0x4001
    // sets sensor 1 and lamp 1 together.
    empty.i32(704, 45000).i32(112, 3000).u16(124, 0xFFFF).i32(84, 700).i32(180, 0x4001);
    convoy::RuvTaskDecode const out = decodeOf(0x0322, empty, 3, 1);
    // 8888 and -1 are the record's defaults. For vehicle kind 1 the bytes from 676 on are not fork
    // fields and must not replace them.
    EXPECT_EQ(out.task.params_lift.platform_height, 8888);
    EXPECT_EQ(out.task.params_lift.mission_type, -1);
    EXPECT_EQ(out.task.final_target[0], 3.0);
    EXPECT_EQ(out.task.final_target[2], 45.0);
    EXPECT_EQ(out.task.stop_distance[0], -0.001);
    EXPECT_EQ(out.task.speed.x, 0.7);
    EXPECT_EQ(out.task.target.theta, 90 * 0.017453292519943);
    EXPECT_EQ(out.task.disable_sensor, "\"disabled_sensors\": [1]");
    EXPECT_EQ(out.task.laser_lamp, 1);
    // The short form has no final theta. The bytes after it hold 0xAA, so the 0.0 shows they were
    // not read.
    EXPECT_EQ(decodeOf(0x0322, pathMessage(704, 1, 1, 1, 1, 1, 1, 0)).task.final_target[2], 0.0);

    struct Length {
        char const* label;
        std::uint16_t type;
        std::int32_t vehicle;
        std::size_t size;
        common::LogLevel level;
        std::string text;
    };
    // A wrong length costs a path only a log line; it is still queued. The level depends on the
    // type: error for the empty and the stacker path, info for the loaded one, which logs an info
    // line at the right length too.
    std::vector<Length> const lengths = {
        {"stacker given 704", 0x0322, 3, 704, common::error,
         "处理堆垛叉车空车相关指令,数据大小校验错误,CombineMoveReqLift结构体大小:708,收到数据大小:704"},
        {"loaded 775", 0x0324, 0, 775, common::info,
         "处理载货复杂路径控制,数据大小校验错误,ComplexPathFull 结构体大小：776,收到的数据大小775"},
        {"loaded 776", 0x0324, 0, 776, common::info, "载货负载路径控制"},
        {"empty 700", 0x0322, 0, 700, common::error,
         "处理复杂路径控制,数据大小校验错误,ComplexPath 结构体大小：704,收到的数据大小700"},
    };
    for (Length const& l : lengths) {
        SCOPED_TRACE(l.label);
        convoy::RuvTaskDecode const o = decodeOf(l.type, pathMessage(l.size, 1, 1, 1, 1, 1000, 1000, 0), 3, l.vehicle);
        EXPECT_FALSE(o.refused);
        EXPECT_TRUE(o.queue);
        EXPECT_TRUE(hasLine(o, l.level, l.text));
    }
}

// The self-check shares the path layout and adds the check type at 676. It is queued without an
// immediate reply, and the result sent later is its answer.
TEST(RuvSelfCheck, KeysRecordAndLength) {
    struct Case {
        char const* label;
        std::size_t size;
        std::uint8_t moveType;
        std::string key;
        bool sizeLine;
    };
    // With 676 bytes the check type lies past the end and reads as 0, in the key as well as in the
    // record. With move type 9 the key ends in "12_39": sub-task 3 and then the 9.
    std::vector<Case> const cases = {
        {"680", 680, 1, "RUV_SensorSelfCheck_12_3_tar(1.000000,-2.500000,90.000000)big_task_type(57)sensor_param(2)",
         false},
        {"move type 9", 680, 9, "RUV_SensorSelfCheck_12_39", false},
        {"676 bytes, the check type lost", 676, 1,
         "RUV_SensorSelfCheck_12_3_tar(1.000000,-2.500000,90.000000)big_task_type(57)sensor_param(0)", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        TaskDatagram d = pathMessage(c.size, 12, 3, c.moveType, 57, 1000, -2500, 90000);
        // 0x0600 sets the IO bits 9 and 10. They reach the record as 512 and 1024, although the
        // option word itself is not copied.
        d.i32(676, 2).i32(180, 0x0600);
        convoy::RuvTaskDecode const out = decodeOf(0x0334, d);
        ASSERT_FALSE(out.refused);
        EXPECT_EQ(out.replyType, 0) << "answered only by its result";
        EXPECT_TRUE(out.keepsSelfCheckId);
        EXPECT_EQ(out.key, c.key);
        EXPECT_EQ(out.task.type, RUV::TaskType::SensorSelfCheck);
        EXPECT_EQ(out.task.extra.toInt(), c.size == 680 ? 2 : 0);
        EXPECT_EQ(out.task.use_io_sensor, (std::vector<std::int32_t>{512, 1024}));
        EXPECT_EQ(out.task.custom_def[0], 0u) << "the self-check keeps the record's option words";
        ASSERT_EQ(out.task.complex_path.size(), 5u);
        EXPECT_EQ(out.task.complex_path[0].path_point.size(), 1u);
        // Looks for a part of the text only, and must find nothing in the messages of the right
        // length.
        bool sizeLine = false;
        for (auto const& line : out.lines)
            sizeLine |= line.text.find("AgvSensorSelfCheck结构体大小:680，收到的大小:676") != std::string::npos;
        EXPECT_EQ(sizeLine, c.sizeLine);
    }
}

TEST(RuvMaintenance, RequestAndReportBytes) {
    TaskDatagram request(36);
    // The context is filled by hand here because the task number of a maintenance request comes
    // from it and not from the datagram; decodeOf has no argument for it.
    convoy::RuvTaskContext context;
    context.taskNumber = 4321;
    convoy::RuvTaskDecode const out = convoy::decodeTaskMessage(0x020C, 55, request.bytes.data(), 36, context);
    EXPECT_EQ(out.replyType, 0x020D);
    EXPECT_EQ(out.task.type, RUV::TaskType::MaintainInfo);
    EXPECT_EQ(out.task.task_id, 4321);
    EXPECT_EQ(out.key, "MaintainInfo-4321");
    EXPECT_FALSE(convoy::decodeTaskMessage(0x020C, 56, request.bytes.data(), 32, context).refused)
        << "a header-only request is answered too";

    struct Case {
        char const* label;
        std::uint32_t mileage;
        std::int32_t battery;
        std::vector<std::uint8_t> body;  // bytes 32 to 43
    };
    // The body is the device number 1001 (0x03E9) in four bytes, the battery value in one byte
    // with three zeros after it, then the mileage, 123456 being 0x0001E240. Only the low byte of
    // the battery value is sent: 300 is 0x012C and arrives as 0x2C.
    std::vector<Case> const cases = {
        {"123456, 87", 123456, 87, {0x00, 0x00, 0x03, 0xE9, 0x57, 0, 0, 0, 0x00, 0x01, 0xE2, 0x40}},
        {"0, 300", 0, 300, {0x00, 0x00, 0x03, 0xE9, 0x2C, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const report = convoy::buildMaintainInfoReport(1001, c.mileage, c.battery, 9);
        EXPECT_EQ(std::string(report.begin(), report.begin() + 4), "GBP$");
        // The length field counts the whole report: 32 header bytes and 12 body bytes.
        EXPECT_EQ(convoy::readBigEndian16(report.data() + 4), 44);
        EXPECT_EQ(convoy::readBigEndian16(report.data() + 6), 0x020E);
        EXPECT_EQ(convoy::readBigEndian32(report.data() + 8), 9u);
        EXPECT_EQ(std::vector<std::uint8_t>(report.begin() + 32, report.end()), c.body);
    }
}

// Seeded mutations of one golden message per layout: byte flips, truncations and extensions. No decoder
// may crash or read outside the datagram (run under valgrind or a sanitizer build to see reads), and a
// refused message never carries a task or a reply.
TEST(RuvTaskMessages, SeededMutationsOfEveryLayout) {
    std::vector<std::pair<std::uint16_t, TaskDatagram>> golden;
    golden.emplace_back(0x0302, pathMessage(212, 12, 3, 0, 1, 1500, -2000, 90000));
    golden.emplace_back(0x030A, pathMessage(292, 12, 3, 0, 1, 1500, -2000, 90000));
    golden.emplace_back(0x030C, pathMessage(292, 12, 3, 0, 1, 1500, -2000, 90000));
    TaskDatagram arc = pathMessage(572, 7, 0, 1, 2, 0, 0, 0);
    // A count of 8 passes the limit with 484 of 572 bytes in use. Flips can then push it above 8,
    // which reaches the refusal as well as the loop over the points.
    arc.u8(192, 8);
    golden.emplace_back(0x0304, arc);
    golden.emplace_back(0x030E, arc);
    golden.emplace_back(0x0308, pathMessage(204, 20, 1, 0, 0, 0, 0, 0));
    golden.emplace_back(0x0312, pathMessage(292, 12, 1, 0, 0, 0, 0, 0));
    golden.emplace_back(0x0314, pathMessage(292, 12, 1, 0, 0, 0, 0, 0));
    golden.emplace_back(0x0700, TaskDatagram(40));
    golden.emplace_back(0x0320, pathMessage(208, 9, 2, 0, 0, 0, 0, 0));
    golden.emplace_back(0x0306, pathMessage(195, 3, 4, 0, 0, 0, 0, 0));
    golden.emplace_back(0x0500, TaskDatagram(84));
    golden.emplace_back(0x0322, pathMessage(724, 12, 3, 1, 57, 1500, 2000, 0));
    golden.emplace_back(0x0324, pathMessage(776, 12, 3, 1, 57, 1500, 2000, 0));
    golden.emplace_back(0x0334, pathMessage(680, 12, 3, 1, 57, 1500, 2000, 0));
    golden.emplace_back(0x020C, TaskDatagram(36));
    golden.emplace_back(0x031E, TaskDatagram(56));
    golden.emplace_back(0x0102, TaskDatagram(40));
    golden.emplace_back(0x0502, pathMessage(148, 7, 1, 0, 0, 0, 0, 0));
    for (std::uint16_t control : {0x0900, 0x0902, 0x0904, 0x0906}) golden.emplace_back(control, TaskDatagram(40));
    // Keeps this list in step with the decoder: a type added there without a golden message here
    // fails the test. Only the number of entries is compared.
    ASSERT_EQ(golden.size(), convoy::taskMessageTypes().size()) << "one golden message per type";
    // With YQ_CONVOY_FUZZ_SEEDS naming a directory, the golden messages become the fuzz target's seeds:
    // the type's index, the vehicle kind, the datagram.
    if (char const* seeds = std::getenv("YQ_CONVOY_FUZZ_SEEDS")) {
        std::vector<std::uint16_t> const types = convoy::taskMessageTypes();
        for (auto const& [type, message] : golden) {
            // The index is the place in the decoder's list of types, not in the golden list, whose
            // order differs as far as the test is concerned. Reordering the decoder's list
            // therefore changes what existing seed files mean.
            auto const index = std::find(types.begin(), types.end(), type) - types.begin();
            std::string const path = std::string(seeds) + "/seed_" + std::to_string(type);
            std::FILE* file = std::fopen(path.c_str(), "wb");
            ASSERT_NE(file, nullptr) << path;
            std::uint8_t const head[2] = {static_cast<std::uint8_t>(index), 0};
            std::fwrite(head, 1, 2, file);
            // Writes the message without the 0xAA bytes behind it, so the file holds two bytes of
            // choice and then the datagram at its true length.
            std::fwrite(message.bytes.data(), 1, message.size, file);
            std::fclose(file);
        }
    }

    // A fixed start value, so every run makes the same mutations and a failure can be repeated.
    std::uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after a few steps, and the small remainders
        // taken below would depend on them; the shift drops the weakest eight.
        return seed >> 8;
    };
    int refused = 0;
    int queued = 0;
    for (auto const& [type, message] : golden) {
        SCOPED_TRACE(type);
        for (int round = 0; round < 400; ++round) {
            // Exactly `size` bytes on the heap: a read past them is a read outside the datagram.
            std::size_t size = message.size;
            // One case in four cuts the message at a random length, possibly to nothing, and one
            // in four extends it by up to 63 bytes, which are the 0xAA fill. The rest keep their
            // length and get only the byte changes.
            switch (next() % 4) {
                case 0:
                    size = next() % (message.size + 1);
                    break;
                case 1:
                    size = std::min<std::size_t>(message.size + next() % 64, 2048);
                    break;
                default:
                    break;
            }
            std::vector<std::uint8_t> bytes(message.bytes.begin(), message.bytes.begin() + size);
            // Up to seven bytes after the 32-byte header are replaced, so the header stays as it
            // was. The test on size also keeps the remainder below from dividing by zero.
            for (int flips = next() % 8; flips > 0 && size > 32; --flips) {
                bytes[32 + next() % (size - 32)] = static_cast<std::uint8_t>(next());
            }
            convoy::RuvTaskContext context;
            // Kinds 0 to 3 are enough to reach both the stacker layout, kind 3, and the general
            // ones.
            context.vehicleKind = static_cast<std::int32_t>(next() % 4);
            convoy::RuvTaskDecode const out = convoy::decodeTaskMessage(type, round, bytes.data(), size, context);
            if (out.refused) {
                ++refused;
                ASSERT_FALSE(out.queue);
                ASSERT_EQ(out.replyType, 0);
                ASSERT_FALSE(out.setsPrecision);
            } else if (out.queue) {
                ++queued;
                ASSERT_GE(out.task.type, 0);
                ASSERT_LT(out.task.type, 26);
                ASSERT_LE(out.task.arc_points.size(), 8u);
            }
        }
    }
    std::printf("SeededMutationsOfEveryLayout: %zu layouts, %d refused, %d queued\n", golden.size(), refused, queued);
    // Without these two checks the loop could pass by taking the same branch each time and leave
    // the other one untested.
    EXPECT_GT(refused, 0);
    EXPECT_GT(queued, 0);
}

// The whole path through a node on 127.0.0.1: replies with the request ids, records in order with their
// keys, refusals neither answered nor queued.
class NodeTasksController : public convoy::Controller {
public:
    // The overrides return empty or zero values: the tests below look at task messages only, and
    // none of their expectations depends on the vehicle's state.
    void heartbeat() override {}
    RUV::RealInfo getRealState() override { return RUV::RealInfo(); }
    double get_total_mileage() override { return 0.0; }
    RUV::BatteryValues batteryValues() override { return RUV::BatteryValues(); }
};

// Sends good and bad requests one after the other and then compares three things: the replies with
// their ids, the queued records in order, and the log lines of the refusals.
TEST(RuvTaskMessagesNode, RepliesRecordsAndRefusals) {
    convoytest::resetConvoyLog();
    // Has to exist before the settings are filled in, as the node needs the port the peer got.
    testkit::DispatchServerPeer server;
    convoy::RUVCommNode::Settings settings;
    settings.link.serverIp = "127.0.0.1";
    settings.link.serverPort = static_cast<std::uint16_t>(server.port());
    settings.link.robotIp = "127.0.0.1";
    settings.link.robotPort = 0;  // a free port: tests run side by side
    settings.devNumber = 4711;
    auto node = std::make_unique<convoy::RUVCommNode>(settings);
    NodeTasksController controller;
    ASSERT_TRUE(node->Init(&controller));
    std::vector<RUV::RcsTaskInfo> tasks;
    node->takeTasks(tasks, 0);  // what other tests of this process left
    tasks.clear();
    // The node was given port 0, so the real one is known only after Init.
    int const port = node->localPort();

    // Request bodies leave out the 32-byte header, so each index below is the datagram offset
    // minus 32: the task number moves from 36 to 4, the target from 60 to 28, the shelf angle from
    // 260 to 228.
    auto body = [](std::size_t size) { return std::vector<std::uint8_t>(size - 32, 0); };
    std::vector<std::uint8_t> lift = body(292);
    putBigEndian16(lift.data() + 4, 12);
    lift[6] = 3;
    putBigEndian16(lift.data() + 8, 1);
    putBigEndian32(lift.data() + 28, 1500);
    putBigEndian32(lift.data() + 32, static_cast<std::uint32_t>(-2000));
    putBigEndian32(lift.data() + 36, 90000);
    putBigEndian32(lift.data() + 228, 90000);
    // 148 bytes of body and 32 of header are the 180-byte form. It stops before the angle at 228,
    // so that angle must come out as 0.
    std::vector<std::uint8_t> liftShort(lift.begin(), lift.begin() + 148);  // 180 bytes
    std::vector<std::uint8_t> arc9 = body(500);
    // Body index 160 is the point count at 192; 9 is one more than allowed.
    arc9[160] = 9;
    std::vector<std::uint8_t> control = body(40);
    putBigEndian16(control.data() + 4, 7);
    control[6] = 3;
    std::vector<std::uint8_t> control39(control.begin(), control.end() - 1);
    std::vector<std::uint8_t> control38(control.begin(), control.end() - 2);

    ASSERT_TRUE(server.request(port, 0x030A, 101, lift));
    // Sent right after the long one, so values kept from that one would show up in this record's
    // key.
    ASSERT_TRUE(server.request(port, 0x030A, 102, liftShort));
    ASSERT_TRUE(server.request(port, 0x0304, 103, arc9));       // refused: no reply, no task
    ASSERT_TRUE(server.request(port, 0x0900, 104, control39));  // refused
    ASSERT_TRUE(server.request(port, 0x0906, 105, control38));  // still stops
    ASSERT_TRUE(server.request(port, 0x0902, 106, control));
    ASSERT_TRUE(server.request(port, 0x0902, 107, control));
    std::vector<std::uint8_t> precision = body(40);
    precision[4] = 5;
    precision[5] = 10;
    // Cleared before the request, so that the wait for 15.0 below can be satisfied only by this
    // message and not by a value from earlier.
    RUV::RuvTaskState::instance()->empty_move_precision = 0.0;
    ASSERT_TRUE(server.request(port, 0x0102, 108, precision));  // sets the task state, no reply
    // The two resumes are the last requests that get an answer. The precision request after them
    // gets none, so its effect on the task state is waited for separately.
    ASSERT_TRUE(server.waitForType(0x0903, 2));
    ASSERT_TRUE(node->syncLoop());
    ASSERT_TRUE(testkit::waitUntil([] { return RUV::RuvTaskState::instance()->empty_move_precision == 15.0; }, 20000));
    EXPECT_EQ(RUV::RuvTaskState::instance()->loaded_move_precision, 30.0);

    std::vector<std::pair<std::uint16_t, std::uint32_t>> replies;
    for (auto const& m : server.received()) {
        // Leaves out messages of type 0x0001, which do not answer any of the requests sent here.
        if (m.type != 0x0001) replies.emplace_back(m.type, m.messageId);
    }
    // 103 and 104 are missing because they were refused, 108 because a precision setting has no
    // reply. The stop 105 is answered although two bytes were missing.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> const expected = {
        {0x030B, 101}, {0x030B, 102}, {0x0907, 105}, {0x0903, 106}, {0x0903, 107}};
    EXPECT_EQ(replies, expected);

    ASSERT_TRUE(node->takeTasks(tasks, 1000));
    // Five of the eight requests become records; the count is asserted because the lines below
    // index the vector.
    ASSERT_EQ(tasks.size(), 5u);
    std::string const tar =
        "RUV_FullLineMove_12_3_tar(1.500000,-2.000000,90.000000)big_task_type(1)_move_type(0)_custom_def(0_0)";
    EXPECT_EQ(tasks[0].id, tar + "_90000_0_custom_def(0_0)");
    EXPECT_EQ(tasks[1].id, tar + "_0_0_custom_def(0_0)") << "the shorter message after the long one reads zeros";
    EXPECT_EQ(tasks[2].type, RUV::TaskType::StopTask);
    EXPECT_EQ(tasks[2].task_id, 7);
    EXPECT_EQ(tasks[2].sub_task_id, 255) << "the sub-task number did not arrive";
    EXPECT_EQ(tasks[3].type, RUV::TaskType::StopPauseTask);
    std::string const resumed = "RUV_StopPauseTask_7_3_";
    // Only the start of the id can be compared, as the rest holds the thread handle and a unique
    // number that the test cannot know. What matters is checked below: the two ids differ.
    EXPECT_EQ(tasks[3].id.compare(0, resumed.size(), resumed), 0);
    EXPECT_EQ(tasks[4].id.compare(0, resumed.size(), resumed), 0);
    EXPECT_NE(tasks[3].id, tasks[4].id);
    // The two refusals leave no reply and no record, so the log is the one place where they show,
    // once each.
    EXPECT_EQ(convoytest::countMessage("圆弧转弯中间点个数超过8,实际数量:9", 3), 1);
    EXPECT_EQ(convoytest::countMessage("收到暂停任务失败,字段不合法", 1), 1);
    // The controller is declared after the node and so is destroyed before it, while the node was
    // given its address in Init. Stopping here comes before either of them goes away.
    node->Stop();
}

// Follows two requests that are answered later: a self-check, whose result is sent by a separate
// call, and a maintenance request, whose report comes after its reply.
TEST(RuvTaskMessagesNode, SelfCheckAnsweredByItsResultAndMaintenanceReport) {
    convoytest::resetConvoyLog();
    testkit::DispatchServerPeer server;
    convoy::RUVCommNode::Settings settings;
    settings.link.serverIp = "127.0.0.1";
    settings.link.serverPort = static_cast<std::uint16_t>(server.port());
    settings.link.robotIp = "127.0.0.1";
    settings.link.robotPort = 0;  // a free port: tests run side by side
    settings.devNumber = 1001;
    auto node = std::make_unique<convoy::RUVCommNode>(settings);
    NodeTasksController controller;
    ASSERT_TRUE(node->Init(&controller));
    std::vector<RUV::RcsTaskInfo> tasks;
    node->takeTasks(tasks, 0);
    tasks.clear();
    int const port = node->localPort();

    std::vector<std::uint8_t> check(680 - 32, 0);
    putBigEndian16(check.data() + 4, 12);
    // Body index 644 is offset 676, the check type, here 2.
    putBigEndian32(check.data() + 644, 2);
    ASSERT_TRUE(server.request(port, 0x0334, 100, check));
    // The same request with a new id. It shows that the results go to the newest request and that
    // identical requests get the same key.
    ASSERT_TRUE(server.request(port, 0x0334, 101, check));
    ASSERT_TRUE(server.request(port, 0x020C, 55, std::vector<std::uint8_t>(4, 0)));
    // The maintenance request was sent last, so its reply is used as the sign that the node has
    // come past both self-checks. Only then is there an id for the results to answer.
    ASSERT_TRUE(server.waitForType(0x020D));
    ASSERT_TRUE(node->syncLoop());
    // Result 1 is sent as code 200 and result 0 as 201, both under id 101. The first result does
    // not use the id up.
    node->sendSensorSelfCheckResult(1);
    node->sendSensorSelfCheckResult(0);
    node->sendMaintainInfo(123456, 87);
    ASSERT_TRUE(server.waitForType(0x0335, 2));
    ASSERT_TRUE(server.waitForType(0x020E));

    std::vector<std::pair<std::uint32_t, std::uint32_t>> results;
    testkit::DispatchMessage report;
    for (auto const& m : server.received()) {
        // The result code is the four bytes at 36, high byte first.
        if (m.type == 0x0335) results.emplace_back(m.messageId, convoy::readBigEndian32(m.bytes.data() + 36));
        if (m.type == 0x020E) report = m;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> const expected = {{101, 200}, {101, 201}};
    EXPECT_EQ(results, expected) << "no reply at receipt; each result answers the newest request";
    // Stops here if no report came, since the copy taken above would then be empty and have no
    // byte 32.
    ASSERT_EQ(report.bytes.size(), 44u);
    EXPECT_EQ(std::vector<std::uint8_t>(report.bytes.begin() + 32, report.bytes.end()),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x03, 0xE9, 0x57, 0, 0, 0, 0x00, 0x01, 0xE2, 0x40}));

    ASSERT_TRUE(node->takeTasks(tasks, 1000));
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0].id, "RUV_SensorSelfCheck_12_0_tar(0.000000,0.000000,0.000000)big_task_type(0)sensor_param(2)");
    // The opposite of the resume: nothing unique goes into this key, so a repeated self-check has
    // the same id.
    EXPECT_EQ(tasks[1].id, tasks[0].id);
    EXPECT_EQ(tasks[2].type, RUV::TaskType::MaintainInfo);
    // The task number is chosen on the robot's side and not sent by the server, so the test can
    // check only its range and that the id was built from it.
    EXPECT_GE(tasks[2].task_id, 100);
    EXPECT_LE(tasks[2].task_id, 50000);
    EXPECT_EQ(tasks[2].id, "MaintainInfo-" + std::to_string(tasks[2].task_id));
    node->Stop();
}

// The order of a task message's log lines: the decoder's lines in the decoder's order, each task line
// as "[Task]: " to "Convoy" at once followed by "[RCS Task]: " to "RuvTasks", and for a stop the line of
// the stop made from it last. The expected lines come from the decoder itself, on the same bytes.
TEST(RuvTaskMessagesNode, LinesLoggedInTheDecodersOrder) {
    convoytest::resetConvoyLog();
    testkit::DispatchServerPeer server;
    convoy::RUVCommNode::Settings settings;
    settings.link.serverIp = "127.0.0.1";
    settings.link.serverPort = static_cast<std::uint16_t>(server.port());
    settings.link.robotIp = "127.0.0.1";
    settings.link.robotPort = 0;  // a free port: tests run side by side
    settings.devNumber = 4712;
    auto node = std::make_unique<convoy::RUVCommNode>(settings);
    NodeTasksController controller;
    ASSERT_TRUE(node->Init(&controller));
    std::vector<RUV::RcsTaskInfo> tasks;
    // Empties the queue only; this test looks at log lines, not at records.
    node->takeTasks(tasks, 0);
    int const port = node->localPort();

    struct Sent {
        char const* label;
        std::uint16_t type;
        std::uint16_t replyType;
        std::uint32_t messageId;
        TaskDatagram datagram;
        std::vector<std::string> after;  // task lines the node adds after the decoder's
    };
    TaskDatagram stop38(38);
    // Byte 38 is missing, so the sub-task becomes 255, and that is the number expected in the line
    // the node adds for the stop it creates.
    stop38.u16(36, 7);
    TaskDatagram lift(292);
    lift.common(12, 3, 0, 1, 1500, -2000, 90000).i32(260, 90000);
    std::vector<Sent> const sent = {
        {"stop of 38 bytes", 0x0906, 0x0907, 201, stop38, {"创建停车任务指令,任务id:7,子任务id:255"}},
        {"line move of 292 bytes", 0x030A, 0x030B, 202, lift, {}},
    };
    using Entry = std::pair<std::string, std::string>;  // category, text (a node line: its text after "]: ")
    for (Sent const& s : sent) {
        SCOPED_TRACE(s.label);
        // Done for each message, so lines from the one before cannot be counted for this one.
        testkit::clearLogLines();
        convoy::RuvTaskContext context;
        // The lamp state can change what the option words mean, so the expected lines are decoded
        // with the value held in the shared task state, not with a fixed one.
        context.lampState = RUV::RuvTaskState::instance()->lamp_state.load();
        convoy::RuvTaskDecode const decoded =
            convoy::decodeTaskMessage(s.type, s.messageId, s.datagram.bytes.data(), s.datagram.size, context);
        ASSERT_FALSE(decoded.refused);
        ASSERT_GE(decoded.lines.size() + s.after.size(), 2u) << "an order needs two lines";
        std::vector<Entry> expected;
        // One task line becomes two log entries, one per category and directly after each other,
        // so the comparison also fails if the two kinds are written in separate passes.
        auto taskLines = [&expected](std::string const& text) {
            expected.emplace_back("Convoy", "[Task]: " + text);
            expected.emplace_back("RuvTasks", "[RCS Task]: " + text);
        };
        for (convoy::RuvLogLine const& line : decoded.lines) {
            if (line.task) {
                taskLines(line.text);
            } else {
                expected.emplace_back("Convoy", line.text);
            }
        }
        for (std::string const& text : s.after) taskLines(text);

        // Cuts off the header and everything past the datagram's size: the 38-byte stop leaves a
        // body of six bytes.
        std::vector<std::uint8_t> const body(s.datagram.bytes.begin() + 32, s.datagram.bytes.begin() + s.datagram.size);
        ASSERT_TRUE(server.request(port, s.type, s.messageId, body));
        ASSERT_TRUE(server.waitForType(s.replyType));
        ASSERT_TRUE(node->syncLoop());
        // The recorded lines that are one of the expected ones, in the order they were recorded.
        auto matching = [&expected]() {
            std::vector<Entry> seen;
            for (testkit::LogLine const& l : testkit::logLines()) {
                // The first "]: " ends the node's own prefix. A line such as
                // "[handleTaskMessage:...]: [Task]: text" therefore keeps its "[Task]: " part,
                // which belongs to the expected text.
                std::size_t const end = l.text.find("]: ");
                bool const nodeLine = l.text.rfind("[handleTaskMessage:", 0) == 0 && end != std::string::npos;
                Entry const entry(l.category, nodeLine ? l.text.substr(end + 3) : l.text);
                // Lines that are not expected are skipped, because the node may log other things
                // meanwhile. An expected line written twice is kept both times and makes the
                // comparison fail.
                if (std::find(expected.begin(), expected.end(), entry) != expected.end()) seen.push_back(entry);
            }
            return seen;
        };
        // The reply can arrive before the last line has been recorded, hence the wait. It accepts
        // more lines than expected, so that a surplus shows up as a difference in the next check
        // and not as a time-out.
        ASSERT_TRUE(testkit::waitUntil([&] { return matching().size() >= expected.size(); }, 20000));
        EXPECT_EQ(matching(), expected);
        // Takes the record out again, so the next message starts with an empty queue.
        ASSERT_TRUE(node->takeTasks(tasks, 1000));
    }
    node->Stop();
}

}  // namespace
