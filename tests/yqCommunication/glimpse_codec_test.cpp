// The visual-localization codec and the simulated signal codec: every value kind there and back, the
// wire checked with the plain protocol-buffer classes, and mutated or hostile input.

#include <gtest/gtest.h>

#include <QMap>
#include <QString>
#include <QVariant>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <tuple>

#include "algo/foundation/laser_item.h"
#include "proto/glimpse.pb.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqCommon/stTaskResult.h"
#include "yqCommunication/GlimpseProto3.h"
#include "yqCommunication/SimSignalFMT.h"

namespace {

using GlimpseTestDock = std::tuple<int, algo::RobotState>;
using GlimpseTestScan = std::shared_ptr<algo::LaserItem>;
using GlimpseMsg = comm_protocol::visoLocationProtol;

// Reads the bytes with the generated class instead of the codec, so an error made alike in encode
// and decode still shows. The check is EXPECT because a gtest ASSERT cannot be used in a function
// that returns a value.
GlimpseMsg glimpseParsed(std::string const& bytes) {
    GlimpseMsg msg;
    EXPECT_TRUE(msg.ParseFromString(bytes));
    return msg;
}

algo::RobotState glimpseState() {
    algo::RobotState s({1.5, -2.0, 0.25}, {0.3, 0.1, -0.2}, 1700000000123ull);
    // These two are set away from their defaults on purpose: the wire does not carry them, and
    // glimpseExpectStateBack checks that they come back as 0 and false.
    s.locationType = 4;
    s.blind_mode = true;
    return s;
}

// The comparisons are exact. 0.3, 0.1 and -0.2 have no exact binary form, so a trip through float
// anywhere on the way would make them fail. The stamp is a parameter because it travels apart from
// the state.
void glimpseExpectStateBack(algo::RobotState const& back, uint64_t stamp) {
    EXPECT_EQ(back.x, 1.5);
    EXPECT_EQ(back.y, -2.0);
    EXPECT_EQ(back.theta, 0.25);
    EXPECT_EQ(back.vx, 0.3);
    EXPECT_EQ(back.vy, 0.1);
    EXPECT_EQ(back.w, -0.2);
    EXPECT_EQ(back.timestamp, stamp);
    EXPECT_EQ(back.locationType, 0);
    EXPECT_FALSE(back.blind_mode);
}

TEST(GlimpseCodec, FactoryMakesItForBothEndsOfTheLink) {
    for (comm::emProtocolType protocol : {comm::PROTO_GLIMPSE_CLIENT, comm::PROTO_GLIMPSE_SERVER}) {
        // The factory hands back a raw base pointer, which the unique_ptr takes over. The
        // dynamic_cast below then tells which concrete codec was made; both protocol values must
        // give the same class.
        std::unique_ptr<ProtocolCodec> codec(ProtocolCodec::CreateCodec(comm::PATTERN_PROTO3, protocol));
        ASSERT_NE(codec, nullptr);
        EXPECT_NE(dynamic_cast<comm::GlimpseProto3*>(codec.get()), nullptr);
    }
    std::unique_ptr<ProtocolCodec> signalCodec(
        ProtocolCodec::CreateCodec(comm::PATTERN_FRAME, comm::PROTO_ROBOT_DATA_SIM));
    ASSERT_NE(signalCodec, nullptr);
    EXPECT_NE(dynamic_cast<comm::SimSignalFMT*>(signalCodec.get()), nullptr);
}

// Every row of the encoding table: the member on the wire, field 15, and the value that comes back.
TEST(GlimpseCodec, EveryValueKindGoesToItsMemberAndComesBack) {
    // One row of the table: make builds the value to encode, wire looks at the message parsed from
    // the bytes, and back looks at the value decoded from those same bytes. Member and
    // envelopeStamp are compared for every row by the loop at the end.
    struct Case {
        char const* label;
        std::function<VosVariant()> make;
        GlimpseMsg::ItemCase member;
        // Expected field 15. It is 0 for kinds that have no stamp and also for those that keep it
        // inside their member, such as the location with stamp 34 or the laser item with stamp 99.
        uint64_t envelopeStamp;
        std::function<void(GlimpseMsg const&)> wire;
        std::function<void(VosVariant const&)> back;
    };
    // Values are chosen so that a wrong conversion shows. The lift height 4000000000, for
    // instance, is above 2147483647, the largest signed 32-bit integer, and would come back
    // changed from a signed field.
    std::vector<Case> const cases = {
        {"relocation",
         [] {
             visLocation::relocation r;
             r.reserved = 9;
             r.timestamp = 5;
             r.name = "cam";
             r.x = 1.25F;
             r.y = -3.5F;
             r.theta = 0.5F;
             r.success = true;
             return VosVariant(r);
         },
         GlimpseMsg::kReloc, 5,
         [](GlimpseMsg const& m) {
             // The struct's reserved number travels as the message's id, so 9 goes out under one
             // name and returns under the other.
             EXPECT_EQ(m.reloc().id(), 9u);
             EXPECT_EQ(m.reloc().timestamp(), 5u);
             EXPECT_EQ(m.reloc().name(), "cam");
             EXPECT_TRUE(m.reloc().success());
         },
         [](VosVariant const& v) {
             auto const r = v.Data<visLocation::relocation>();
             EXPECT_EQ(r.reserved, 9u);
             EXPECT_EQ(r.timestamp, 5u);
             EXPECT_EQ(r.name, "cam");
             EXPECT_EQ(r.x, 1.25F);
             EXPECT_EQ(r.y, -3.5F);
             EXPECT_EQ(r.theta, 0.5F);
             EXPECT_TRUE(r.success);
         }},
        {"pose",
         [] {
             visLocation::pose p;
             p.reserved = 3;
             p.timestamp = 77;
             p.x = 2.0F;
             p.y = 4.0F;
             p.theta = -1.0F;
             // Travels as the valid field of the pose message.
             p.flag = true;
             return VosVariant(p);
         },
         GlimpseMsg::kPose, 77, [](GlimpseMsg const& m) { EXPECT_TRUE(m.pose().valid()); },
         [](VosVariant const& v) {
             auto const p = v.Data<visLocation::pose>();
             EXPECT_EQ(p.reserved, 3u);
             EXPECT_EQ(p.timestamp, 77u);
             EXPECT_EQ(p.x, 2.0F);
             EXPECT_EQ(p.y, 4.0F);
             EXPECT_EQ(p.theta, -1.0F);
             EXPECT_TRUE(p.flag);
         }},
        {"exception",
         [] {
             visLocation::exception e;
             // module_name is not set here, yet both the message and the decoded value must read
             // "glimpse".
             e.timestamp = 8;
             e.description = "lost";
             e.level = 3;
             return VosVariant(e);
         },
         GlimpseMsg::kExce, 8, [](GlimpseMsg const& m) { EXPECT_EQ(m.exce().module_name(), "glimpse"); },
         [](VosVariant const& v) {
             auto const e = v.Data<visLocation::exception>();
             EXPECT_EQ(e.description, "lost");
             EXPECT_EQ(e.level, 3);
             EXPECT_EQ(e.module_name, "glimpse");
         }},
        {"map change",
         [] {
             visLocation::mapChange c;
             // Only the stamp and the map name are set. The message must still say change = true,
             // which comes back as flag, and the decoded module name must be "loc2d".
             c.timestamp = 11;
             c.mapName = "hall-2";
             return VosVariant(c);
         },
         GlimpseMsg::kMapc, 11, [](GlimpseMsg const& m) { EXPECT_TRUE(m.mapc().change()); },
         [](VosVariant const& v) {
             auto const c = v.Data<visLocation::mapChange>();
             EXPECT_EQ(c.mapName, "hall-2");
             EXPECT_EQ(c.module_name, "loc2d");
             EXPECT_TRUE(c.flag);
         }},
        {"robot state", [] { return VosVariant(glimpseState()); }, GlimpseMsg::kState, 1700000000123ull,
         [](GlimpseMsg const& m) {
             // The stamps inside the state and its speed stay 0; the time is carried by field 15
             // of the envelope, and decode has to put it back into the state.
             EXPECT_EQ(m.state().timestamp(), 0);
             EXPECT_EQ(m.state().speed().timestamp(), 0);
         },
         [](VosVariant const& v) { glimpseExpectStateBack(v.Data<algo::RobotState>(), 1700000000123ull); }},
        {"laser pose", [] { return VosVariant(algo::orientedpoint<double, double>(1, 2, 3)); }, GlimpseMsg::kLaserpose,
         0, [](GlimpseMsg const& m) { EXPECT_EQ(m.laserpose().theta(), 3.0); },
         [](VosVariant const& v) {
             auto const p = v.Data<algo::orientedpoint<double, double>>();
             EXPECT_EQ(p.x, 1.0);
             EXPECT_EQ(p.y, 2.0);
             EXPECT_EQ(p.theta, 3.0);
         }},
        {"location",
         [] {
             visLocation::location l;
             l.reserved = 21;
             l.timestamp = 34;
             // x, y and theta, then the three covariance entries; the third of them is the
             // noise_theta checked on the wire.
             l.pose = {1, 2, 3, {0.1, 0.2, 0.3}};
             l.status = -4;
             return VosVariant(l);
         },
         GlimpseMsg::kLocate, 0,
         [](GlimpseMsg const& m) {
             // Unlike a relocation or a pose, a location keeps its stamp in the member and leaves
             // the envelope's at 0.
             EXPECT_EQ(m.locate().timestamp(), 34u);  // field 3
             EXPECT_EQ(m.locate().id(), 21u);         // field 4
             EXPECT_EQ(m.locate().current_state().noise_theta(), 0.3);
         },
         [](VosVariant const& v) {
             auto const l = v.Data<visLocation::location>();
             EXPECT_EQ(l.reserved, 21u);
             EXPECT_EQ(l.timestamp, 34u);
             EXPECT_EQ(l.pose.x, 1.0);
             EXPECT_EQ(l.pose.theta, 3.0);
             EXPECT_EQ(l.pose.cov[0], 0.1);
             EXPECT_EQ(l.pose.cov[2], 0.3);
             EXPECT_EQ(l.status, -4);
         }},
        {"laser item",
         [] {
             auto s = std::make_shared<algo::LaserItem>();
             s->location = 2;
             s->timestamp = 99;
             // Scan and intensity are parallel lists that share one list of points on the wire,
             // with the intensity as z. Point 1 is therefore x 3, y 4 and z 20, and decode splits
             // it into the two lists again.
             s->scan = {{1, 2}, {3, 4}};
             s->intensity = {10, 20};
             return VosVariant(s);
         },
         GlimpseMsg::kLaserData, 0, [](GlimpseMsg const& m) { EXPECT_EQ(m.laser_data().points(1).z(), 20.0); },
         [](VosVariant const& v) {
             auto const s = v.Data<GlimpseTestScan>();
             // An ASSERT inside a lambda leaves only that lambda. It is enough to keep the lines
             // below from using a null pointer, and the table loop goes on with its next row.
             ASSERT_TRUE(s);
             EXPECT_EQ(s->location, 2);
             EXPECT_EQ(s->timestamp, 99u);
             ASSERT_EQ(s->scan.size(), 2u);
             EXPECT_EQ(s->scan[1].x, 3.0);
             EXPECT_EQ(s->intensity, (std::vector<double>{10, 20}));
         }},
        {"laser item without points",
         [] {
             // An item with no points is still a value: it is encoded as a laser member with an
             // empty list. Only a null pointer is refused, as the test of values outside the table
             // shows.
             auto s = std::make_shared<algo::LaserItem>();
             s->location = 1;
             s->timestamp = 7;
             return VosVariant(s);
         },
         GlimpseMsg::kLaserData, 0, [](GlimpseMsg const& m) { EXPECT_EQ(m.laser_data().points_size(), 0); },
         [](VosVariant const& v) {
             auto const s = v.Data<GlimpseTestScan>();
             EXPECT_TRUE(s->scan.empty());
             EXPECT_TRUE(s->intensity.empty());
         }},
        {"lift height", [] { return VosVariant(4000000000u); }, GlimpseMsg::kLiftHeight, 0,
         [](GlimpseMsg const& m) { EXPECT_EQ(m.lift_height(), 4000000000u); },
         [](VosVariant const& v) { EXPECT_EQ(v.Data<unsigned int>(), 4000000000u); }},
        {"dock tuple 0", [] { return VosVariant(GlimpseTestDock(0, glimpseState())); }, GlimpseMsg::kDockState,
         1700000000123ull, [](GlimpseMsg const&) {},
         [](VosVariant const& v) {
             // The tuple's first number is not written as such; it selects the member. 0 goes to
             // the dock state and is read back from that choice.
             EXPECT_EQ(std::get<0>(v.Data<GlimpseTestDock>()), 0);
             glimpseExpectStateBack(std::get<1>(v.Data<GlimpseTestDock>()), 1700000000123ull);
         }},
        {"dock tuple 7", [] { return VosVariant(GlimpseTestDock(7, glimpseState())); }, GlimpseMsg::kDockTarget,
         1700000000123ull, [](GlimpseMsg const&) {},
         [](VosVariant const& v) {
             // 7 went in and 1 comes back: the dock target member says only that the number was
             // not 0, so the exact value is lost.
             EXPECT_EQ(std::get<0>(v.Data<GlimpseTestDock>()), 1);
             glimpseExpectStateBack(std::get<1>(v.Data<GlimpseTestDock>()), 1700000000123ull);
         }},
        {"task",
         [] {
             stTask t;
             t.robot_id = "R1";
             t.command = 2201;
             t.sub_command = 3;
             t.params = "p";
             return VosVariant(t);
         },
         GlimpseMsg::kRobotTask, 0, [](GlimpseMsg const& m) { EXPECT_EQ(m.robot_task().command(), 2201); },
         [](VosVariant const& v) {
             auto const t = v.Data<stTask>();
             EXPECT_EQ(t.robot_id, "R1");
             EXPECT_EQ(t.command, 2201);
             EXPECT_EQ(t.sub_command, 3);
             EXPECT_EQ(t.params, "p");
         }},
        {"task result",
         [] {
             stTaskResult r;
             r.task_id = "t-9";
             r.robot_id = "R1";
             r.command = 14;
             r.result = 1;
             return VosVariant(r);
         },
         GlimpseMsg::kRobotTaskResult, 0,
         [](GlimpseMsg const& m) { EXPECT_EQ(m.robot_task_result().task_id(), "t-9"); },
         [](VosVariant const& v) {
             auto const r = v.Data<stTaskResult>();
             EXPECT_EQ(r.task_id, "t-9");
             EXPECT_EQ(r.command, 14);
             EXPECT_EQ(r.result, 1);
         }},
        {"floor tag",
         [] {
             QRDetectorResult q;
             q.pose = {1, 2, 0.5};
             q.qr_info = "Q17";
             q.qr_type = "apriltag";
             return VosVariant(q);
         },
         GlimpseMsg::kQrDetectResult, 0, [](GlimpseMsg const&) {},
         [](VosVariant const& v) {
             auto const q = v.Data<QRDetectorResult>();
             EXPECT_EQ(q.qr_info, "Q17");
             EXPECT_EQ(q.pose.x, 1.0);
             EXPECT_EQ(q.pose.theta, 0.5);
         }},
    };
    // One codec serves all rows in turn, so anything it kept from one value would show up in the
    // next.
    comm::GlimpseProto3 codec;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes;
        // ASSERT stops the whole test here, because the checks below would only be reading an
        // empty or partial message.
        ASSERT_TRUE(codec.encode(c.make(), &bytes));
        GlimpseMsg const msg = glimpseParsed(bytes);
        EXPECT_EQ(msg.item_case(), c.member);
        EXPECT_EQ(msg.timestamp(), c.envelopeStamp);
        c.wire(msg);
        VosVariant out;
        ASSERT_TRUE(codec.decode(bytes, &out));
        c.back(out);
    }
}

TEST(GlimpseCodec, RelocationStampGoesToItsOwnFieldAndTheEnvelope) {
    visLocation::relocation r;
    r.timestamp = 5;
    comm::GlimpseProto3 codec;
    std::string bytes;
    ASSERT_TRUE(codec.encode(VosVariant(r), &bytes));
    // Field 2 of the relocation (tag 0x10) and field 15 of the envelope (tag 0x78) both hold 5.
    GlimpseMsg const msg = glimpseParsed(bytes);
    EXPECT_EQ(msg.reloc().timestamp(), 5u);
    EXPECT_EQ(msg.timestamp(), 5u);
    // A varint tag is the field number times 8: 2 * 8 = 0x10 and 15 * 8 = 0x78. The value 5 is
    // below 128 and takes one byte, so each field is exactly two bytes that can be searched for.
    EXPECT_NE(bytes.find(std::string("\x10\x05", 2)), std::string::npos);
    EXPECT_NE(bytes.find(std::string("\x78\x05", 2)), std::string::npos);
}

TEST(GlimpseCodec, ValuesOutsideTheTableLeaveTheOutputUntouched) {
    struct Case {
        char const* label;
        VosVariant value;
    };
    // The type decides, not the number: a signed 5 is refused while an unsigned int is taken as a
    // lift height. The null scan has an accepted type but holds no object to encode.
    std::vector<Case> const cases = {
        {"empty", VosVariant()},
        {"text", VosVariant(std::string("pose"))},
        {"int", VosVariant(5)},
        {"null scan", VosVariant(GlimpseTestScan())},
    };
    comm::GlimpseProto3 codec;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The output starts with text in it, so that clearing it before the refusal would be
        // noticed, not just writing to it.
        std::string bytes = "kept";
        EXPECT_FALSE(codec.encode(c.value, &bytes));
        EXPECT_EQ(bytes, "kept");
    }
}

TEST(GlimpseCodec, MessageWithoutMemberDecodesToTrueAndKeepsTheValue) {
    GlimpseMsg msg;
    msg.set_timestamp(12);
    comm::GlimpseProto3 codec;
    VosVariant value(std::string("before"));
    EXPECT_TRUE(codec.decode(msg.SerializeAsString(), &value));
    EXPECT_EQ(value.Data<std::string>(), "before");
    // Zero bytes are a valid protocol-buffer message with no field set, so the empty string is not
    // a parse error and counts as a message without a member.
    EXPECT_TRUE(codec.decode(std::string(), &value));
    EXPECT_EQ(value.Data<std::string>(), "before");
}

TEST(GlimpseCodec, TruncatedAndGarbledFramesFailWithoutTouchingTheValue) {
    comm::GlimpseProto3 codec;
    visLocation::pose p;
    p.x = 1;
    // As a varint 1234567 needs three bytes, four with its tag. Cutting six bytes therefore
    // removes more than the envelope's stamp and reaches into the pose, whose length prefix then
    // promises more than is left.
    p.timestamp = 1234567;
    std::string bytes;
    ASSERT_TRUE(codec.encode(VosVariant(p), &bytes));
    struct Case {
        char const* label;
        std::string bytes;
    };
    // 0x12 is field 2 with a length to follow: once the length is missing, once it says 127 and a
    // single byte comes. 0x0f is field 1 with wire type 7, which does not exist, and 0x00 names
    // the illegal field 0. The explicit string lengths matter for that last row: without one the
    // text would end at the zero byte and be empty, which decodes successfully.
    std::vector<Case> const cases = {
        {"cut in the member", bytes.substr(0, bytes.size() - 6)},
        {"a lone tag", std::string("\x12", 1)},
        {"length past the end", std::string("\x12\x7f\x01", 3)},
        {"wire type 7", std::string("\x0f\x01", 2)},
        {"field 0", std::string("\x00\x01", 2)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        VosVariant value(std::string("before"));
        EXPECT_FALSE(codec.decode(c.bytes, &value));
        EXPECT_EQ(value.Data<std::string>(), "before");
    }
}

// Ten thousand mutations of valid messages of every kind: every result is a value of a known kind or
// a refusal; nothing crashes (the sanitizer build checks the memory side).
TEST(GlimpseCodec, MutatedMessagesNeverCrashTheDecoder) {
    comm::GlimpseProto3 codec;
    std::vector<std::string> seeds;
    for (VosVariant const& v :
         {VosVariant(glimpseState()), VosVariant(GlimpseTestDock(1, glimpseState())), VosVariant(visLocation::pose{}),
          VosVariant(visLocation::relocation{}), VosVariant(visLocation::location{}), VosVariant(42u)}) {
        std::string bytes;
        ASSERT_TRUE(codec.encode(v, &bytes));
        seeds.push_back(bytes);
    }
    // This seed adds a long repeated field, so edits can also hit point boundaries and nested
    // lengths.
    auto scan = std::make_shared<algo::LaserItem>();
    scan->scan.assign(40, {1.0, 2.0});
    scan->intensity.assign(40, 3.0);
    std::string scanBytes;
    ASSERT_TRUE(codec.encode(VosVariant(scan), &scanBytes));
    seeds.push_back(scanBytes);
    // The fixed seed gives the same mutations in every run, so a failure can be repeated.
    std::mt19937 rng(20261218);
    int decoded = 0;
    for (int i = 0; i < 10000; ++i) {
        // The seven seeds take turns, so each is mutated at least 1428 times.
        std::string bytes = seeds[static_cast<size_t>(i) % seeds.size()];
        int const edits = 1 + static_cast<int>(rng() % 4);
        // One to four edits. Erasing can use up a short message, and the check for empty keeps the
        // modulo below from dividing by zero.
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            size_t const at = rng() % bytes.size();
            switch (rng() % 3) {
                case 0:
                    bytes[at] = static_cast<char>(rng());
                    break;
                case 1:
                    // Removes one to three bytes; erase stops at the end of the string when fewer
                    // are left.
                    bytes.erase(at, 1 + rng() % 3);
                    break;
                default:
                    bytes.insert(at, 1, static_cast<char>(rng()));
            }
        }
        VosVariant value;
        if (codec.decode(bytes, &value)) ++decoded;
    }
    std::printf("mutated visual-localization messages decoded: %d of 10000\n", decoded);
    // Both outcomes must occur. If every message were decoded or every one refused, the mutations
    // would be exercising only one side of the decoder.
    EXPECT_GT(decoded, 0);
    EXPECT_LT(decoded, 10000);
}

// ---- the simulated signal codec ----

using GlimpseTestSignals = QMap<QString, QMap<int, QVariant>>;

// The text is an id, a colon and entries of group, signal and value separated by spaces. Decoding
// gives a list of two: the id, then a map from group to signal number to value.
TEST(SimSignalCodec, TextsDecodeToTheRobotAndItsSignals) {
    struct Case {
        char const* label;
        std::string text;
        bool ok;
        QString id;
        // The nested result flattened to (group, signal) and value, so that one comparison covers
        // missing and surplus entries alike.
        std::map<std::pair<std::string, int>, int> expected;
    };
    // An entry counts when three non-empty parts remain after splitting at commas: "io,,264,1"
    // loses its empty part and is kept, "io,264" has two and is skipped. The tab row splits into
    // io, 1, "2 tab io", 3 and 4, five parts, so nothing is stored, yet the text as a whole is
    // accepted. Only a missing or leading colon refuses the text.
    std::vector<Case> const cases = {
        {"two entries", "R7:io,263,1 io,264,0", true, "R7", {{{"io", 263}, 1}, {{"io", 264}, 0}}},
        {"colon first", ":io,263,1", false, "", {}},
        {"no colon", "R7 io,263,1", false, "", {}},
        {"empty text", "", false, "", {}},
        {"nothing after the colon", "R7:", true, "R7", {}},
        {"last entry wins", "R7:io,264,1 io,264,0", true, "R7", {{{"io", 264}, 0}}},
        {"empty part between commas", "R7:io,,264,1", true, "R7", {{{"io", 264}, 1}}},
        {"two parts skipped", "R7:io,264 io,263,1", true, "R7", {{{"io", 263}, 1}}},
        {"four parts skipped", "R7:io,264,1,2 x,1,2", true, "R7", {{{"x", 1}, 2}}},
        {"non-integer signal reads 0", "R7:io,abc,5", true, "R7", {{{"io", 0}, 5}}},
        {"non-integer value reads 0", "R7:io,263,yes", true, "R7", {{{"io", 263}, 0}}},
        {"two spaces act as one", "R7:io,263,1  io,264,1", true, "R7", {{{"io", 263}, 1}, {{"io", 264}, 1}}},
        {"further colons stay in the rest", "R7:a:b,1,2", true, "R7", {{{"a:b", 1}, 2}}},
        {"groups are case-sensitive", "R7:IO,1,1 io,1,2", true, "R7", {{{"IO", 1}, 1}, {{"io", 1}, 2}}},
        {"tabs are no separators", "R7:io,1,2\tio,3,4", true, "R7", {}},
    };
    comm::SimSignalFMT codec;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        VosVariant value(std::string("before"));
        ASSERT_EQ(codec.decode(c.text, &value), c.ok);
        // A refused text leaves the old string in the value, so there is no list to look at and
        // the row ends here.
        if (!c.ok) {
            EXPECT_EQ(value.Data<std::string>(), "before");
            continue;
        }
        auto const list = value.Data<std::vector<VosVariant>>();
        // Checked with ASSERT because both elements are indexed next.
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].Data<QString>(), c.id);
        GlimpseTestSignals const groups = list[1].Data<GlimpseTestSignals>();
        std::map<std::pair<std::string, int>, int> got;
        for (auto g = groups.begin(); g != groups.end(); ++g) {
            for (auto s = g.value().begin(); s != g.value().end(); ++s) {
                // toInt() would also convert a text such as "1", so the stored type is checked
                // separately.
                EXPECT_EQ(s.value().type(), QVariant::Int);
                got[{g.key().toStdString(), s.key()}] = s.value().toInt();
            }
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(SimSignalCodec, NothingIsEverEncoded) {
    comm::SimSignalFMT codec;
    std::string bytes = "kept";
    // This is a text that decode accepts, which shows that the refusal does not depend on the
    // content.
    EXPECT_FALSE(codec.encode(VosVariant(std::string("R7:io,263,1")), &bytes));
    EXPECT_FALSE(codec.encode(VosVariant(), &bytes));
    EXPECT_EQ(bytes, "kept");
}

TEST(SimSignalCodec, HostileTextsAreReadWithoutHarm) {
    comm::SimSignalFMT codec;
    // Not UTF-8: the id keeps a replacement character, the entry still counts.
    VosVariant value;
    ASSERT_TRUE(codec.decode(std::string("R\xff\xfe:io,263,1"), &value));
    auto list = value.Data<std::vector<VosVariant>>();
    // Three characters: the R and one replacement for each of the bytes 0xff and 0xfe, neither of
    // which can occur in UTF-8.
    EXPECT_EQ(list[0].Data<QString>().size(), 3);
    EXPECT_EQ(list[1].Data<GlimpseTestSignals>().value("io").value(263).toInt(), 1);
    // One megabyte of entries: every one read, the last of a pair winning.
    std::string big = "R7:";
    while (big.size() < (1u << 20)) big += "io,263,1 io,264,0 ";
    // Each pass adds 18 characters, so about 58000 repeats of both entries fold into two signals.
    // The space at the very end must not produce an entry of its own.
    ASSERT_TRUE(codec.decode(big, &value));
    list = value.Data<std::vector<VosVariant>>();
    EXPECT_EQ(list[1].Data<GlimpseTestSignals>().value("io").size(), 2);
    // A megabyte without a colon.
    VosVariant untouched(7);
    // The limit here is the missing separator, not the size: the text before it was just as long
    // and was accepted.
    EXPECT_FALSE(codec.decode(std::string(1u << 20, 'x'), &untouched));
    EXPECT_EQ(untouched.Data<int>(), 7);
    // Mutations of a valid text never crash.
    std::mt19937 rng(7);
    std::string const seed = "R7:io,263,1 io,264,0 dev,5,9";
    for (int i = 0; i < 10000; ++i) {
        std::string text = seed;
        // Three single-byte overwrites, possibly on the same place. The length stays as it was, so
        // the modulo has no zero case here, unlike the erasing mutations above.
        for (int e = 0; e < 3; ++e) text[rng() % text.size()] = static_cast<char>(rng());
        VosVariant v;
        // Overwriting the colon can turn the text into a refusal, which is fine. When it is
        // accepted, the result must still have both the id and the signal map, even if no entry
        // survived.
        if (codec.decode(text, &v)) {
            EXPECT_EQ(v.Data<std::vector<VosVariant>>().size(), 2u);
        }
    }
}

}  // namespace
