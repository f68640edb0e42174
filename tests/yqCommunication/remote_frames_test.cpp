// The remote link's frames and messages: the codec against golden frames built from the frame layout
// by the test kit's client, the base-255 length fields, the decode cases with their log lines, the
// speed texts, Base64, the lidar answer and the member rules of the requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "JsonMaker/JsonMaker.h"
#include "algo/foundation/laser_data.h"
#include "comm_seams.h"
#include "kit/remote_link_client.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/VelkanRemote.h"
#include "yqCommunication/VelkanType.h"

namespace {

using velkan::VKSdkClientFrame;

std::string fromHex(std::string const& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ' || hex[i] == '|') {
            ++i;
            continue;
        }
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

std::vector<std::string> vkLines() {
    std::vector<std::string> lines;
    for (commtest::LogLine const& l : commtest::logs()) {
        if (l.category == "VkRemote") lines.push_back(l.text);
    }
    return lines;
}

// Lines of the codec without their "[operation:line]" prefix, with their level.
std::vector<std::pair<int, std::string>> vkCodecLines() {
    std::vector<std::pair<int, std::string>> lines;
    for (commtest::LogLine const& l : commtest::logs()) {
        if (l.category != "VkRemote") continue;
        std::size_t const close = l.text.find(']');
        lines.emplace_back(l.level, close == std::string::npos ? l.text : l.text.substr(close + 1));
    }
    return lines;
}

std::vector<VKSdkClientFrame> framesOf(VosVariant const& value) {
    std::vector<VKSdkClientFrame> frames;
    value.GetData(frames);
    return frames;
}

std::string encoded(VKSdkClientFrame const& frame) {
    comm::VelkanRemote codec;
    std::string out;
    EXPECT_TRUE(codec.encode(VosVariant(frame), &out));
    return out;
}

TEST(RemoteFrames, FactoryMakesTheStreamCodecForPatternFive) {
    for (comm::emProtocolType protocol : {comm::PROTO_VELKAN_REMOTE, comm::PROTO_WCS}) {
        std::unique_ptr<ProtocolCodec> codec(ProtocolCodec::CreateCodec(comm::PATTERN_VELKAN, protocol));
        ASSERT_NE(codec, nullptr);
        EXPECT_NE(dynamic_cast<comm::VelkanRemote*>(codec.get()), nullptr);
        EXPECT_TRUE(codec->m_stream);
        EXPECT_FALSE(codec->m_sticky);
        EXPECT_EQ(codec->m_pattern, comm::PATTERN_VELKAN);
    }
}

TEST(RemoteFrames, TheFortyTwoByteExampleEncodesByteForByteAndDecodesBack) {
    VKSdkClientFrame frame;
    frame.msg_type = 2;
    frame.seq = 7;
    frame.usr_id = 1;
    frame.json = "{}";
    std::string const golden = fromHex(
        "00 00 00 00 | 00 00 00 2A | 00 00 00 02 | 00 00 00 07 | 01 | 00 | 00 00 | 00 00 00 01 | 00 00 00 00 | "
        "00 00 00 00 | 00 | 00 | 02 00 | 00 00 00 00 | 7B 7D");
    ASSERT_EQ(golden.size(), 42u);
    EXPECT_EQ(encoded(frame), golden);
    EXPECT_EQ(testkit::remoteFrame(2, 7, 1, "{}"), golden) << "the kit's client writes the same wire";

    comm::VelkanRemote codec;
    std::optional<VKSdkClientFrame> const back = codec.decode(golden);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->msg_len, 42u);
    EXPECT_EQ(back->msg_type, 2u);
    EXPECT_EQ(back->usr_id, 1);
    EXPECT_EQ(back->hdr_byte16, 1);
    EXPECT_EQ(back->json_len, 2);
    EXPECT_EQ(back->json, "{}");
    EXPECT_TRUE(back->binary.empty());
    EXPECT_NE(back->recv_time.time_since_epoch().count(), 0);
}

TEST(RemoteFrames, LengthFieldsTravelAsBaseTwoHundredFiftyFiveDigits) {
    struct Case {
        std::string label;
        std::uint16_t jsonLen;
        std::size_t jsonBytes;
        std::uint16_t rem;
        std::string bytes34;  // bytes 34-35
        std::string bytes18;  // bytes 18-19
        std::uint16_t remReadBack;
    };
    std::vector<Case> const cases = {
        {"300 as 2D 01", 300, 300, 0, fromHex("2D 01"), fromHex("00 00"), 0},
        {"255 as 00 01", 255, 255, 0, fromHex("00 01"), fromHex("00 00"), 0},
        {"json_len_rem 5 as 05 00, read as 1280", 0, 3, 5, fromHex("03 00"), fromHex("05 00"), 1280},
        {"a json_len unlike the text is written unchanged", 9, 3, 0, fromHex("09 00"), fromHex("00 00"), 0},
        {"the largest lossless length", 65279, 10, 0, fromHex("FE FF"), fromHex("00 00"), 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        VKSdkClientFrame frame;
        frame.json = std::string(c.jsonBytes, 'j');
        frame.json_len = c.jsonLen;
        frame.json_len_rem = c.rem;
        std::string const bytes = encoded(frame);
        ASSERT_EQ(bytes.size(), 40 + c.jsonBytes) << "msg_len is always 40 plus the texts";
        EXPECT_EQ(bytes.substr(34, 2), c.bytes34);
        EXPECT_EQ(bytes.substr(18, 2), c.bytes18);
        std::vector<testkit::RemoteFrameFields> const wire = testkit::remoteCutFrames(bytes);
        ASSERT_EQ(wire.size(), 1u);
        EXPECT_EQ(wire[0].msg_len, 40 + c.jsonBytes);
        if (c.jsonLen + 40u <= bytes.size()) {
            comm::VelkanRemote codec;
            std::optional<VKSdkClientFrame> const back = codec.decode(bytes);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(back->json_len_rem, c.remReadBack);
        }
    }
}

TEST(RemoteFrames, EmptyFrameEncodesAllFortyHeaderBytes) {
    VKSdkClientFrame frame;
    frame.hdr_word36 = 0xA1B2C3D4;
    frame.head = {9, 8, 7, 6};
    frame.msg_len = 999;  // ignored: the wire gets the real total
    std::string const bytes = encoded(frame);
    ASSERT_EQ(bytes.size(), 40u);
    EXPECT_EQ(bytes.substr(0, 8), fromHex("09 08 07 06 00 00 00 28"));
    EXPECT_EQ(bytes.substr(36, 4), fromHex("A1 B2 C3 D4"));
}

TEST(RemoteFrames, EncodeRefusesAnythingButOneFrame) {
    comm::VelkanRemote codec;
    std::string out = "kept";
    commtest::clearRecorded();
    EXPECT_FALSE(codec.encode(VosVariant(), &out));
    EXPECT_FALSE(codec.encode(VosVariant(std::string("text")), &out));
    EXPECT_FALSE(codec.encode(VosVariant(std::vector<VKSdkClientFrame>(1)), &out));
    EXPECT_EQ(out, "kept");
    int refusals = 0;
    for (auto const& [level, text] : vkCodecLines())
        refusals += level == common::error && text.rfind("encode data err_type:", 0) == 0;
    EXPECT_EQ(refusals, 3);
}

TEST(RemoteFrames, DecodeCasesCutFramesAndReturnTheRest) {
    struct Case {
        std::string label;
        std::string bytes;
        std::vector<std::pair<std::size_t, std::size_t>> frames;  // (json size, binary size) each
        std::optional<std::size_t> rest;
        std::vector<std::pair<int, std::string>> lines;  // expected codec lines, in order
    };
    std::string const a = testkit::remoteFrame(2, 1, 0, "{\"a\":1}");
    std::string const b = testkit::remoteFrame(1, 2, 0, "{}");
    std::vector<Case> const cases = {
        {"a 40-byte frame, json_len 0", testkit::remoteFrame(1, 0, 0, "", "", 0), {{0, 0}}, std::nullopt, {}},
        {"json_len 0 with msg_len 100: all JSON",
         testkit::remoteFrame(1, 0, 0, std::string(60, 'x'), "", 0),
         {{60, 0}},
         std::nullopt,
         {}},
        {"json_len 10 with msg_len 100: a 50-byte tail",
         testkit::remoteFrame(1, 0, 0, std::string(10, 'x'), std::string(50, 'b'), 10),
         {{10, 50}},
         std::nullopt,
         {}},
        {"two frames in one block",
         a + b,
         {{7, 0}, {2, 0}},
         std::nullopt,
         {{common::error,
           "可能存在粘包 接收数据:" + std::to_string(a.size() + b.size()) + " 当前帧长度:" + std::to_string(a.size())},
          {common::info, "输入长度:" + std::to_string(a.size() + b.size()) + " 获取包个数:2"}}},
        {"one frame and 20 bytes of the next",
         a + b.substr(0, 20),
         {{7, 0}},
         20,
         {{common::error,
           "可能存在粘包 接收数据:" + std::to_string(a.size() + 20) + " 当前帧长度:" + std::to_string(a.size())},
          {common::error, "数据量小于帧头 recv size:20"},
          {common::info, "粘包 剩余长度:20"}}},
        {"an empty block", "", {}, std::nullopt, {{common::error, "数据量小于帧头 recv size:0"}}},
        {"a frame short of its msg_len",
         a.substr(0, a.size() - 1),
         {},
         a.size() - 1,
         {{common::error,
           "数据量小于msg_len recv size:" + std::to_string(a.size() - 1) + " except_size:" + std::to_string(a.size())},
          {common::info, "粘包 剩余长度:" + std::to_string(a.size() - 1)}}},
        {"json_len past msg_len stays at the head",
         testkit::remoteFrame(1, 0, 0, "{}", "", 3) + a,
         {},
         42 + a.size(),
         {{common::error, "可能存在粘包 接收数据:" + std::to_string(42 + a.size()) + " 当前帧长度:42"},
          {common::error, "json 数据长度错误:3 total_size:" + std::to_string(42 + a.size())},
          {common::info, "粘包 剩余长度:" + std::to_string(42 + a.size())}}},
        {"msg_len below 40", testkit::remoteFrame(1, 0, 0, "", "", 0, 39), {}, 40, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        commtest::clearRecorded();
        comm::VelkanRemote codec;
        VosVariant value;
        std::optional<std::string> const rest = codec.multi_decode(c.bytes, &value);
        std::vector<VKSdkClientFrame> const frames = framesOf(value);
        ASSERT_EQ(frames.size(), c.frames.size());
        EXPECT_EQ(value.IsEmpty(), c.frames.empty()) << "no frame leaves the value untouched";
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].json.size(), c.frames[i].first);
            EXPECT_EQ(frames[i].binary.size(), c.frames[i].second);
        }
        ASSERT_EQ(rest.has_value(), c.rest.has_value());
        if (rest) {
            EXPECT_EQ(rest->size(), *c.rest);
            EXPECT_EQ(*rest, c.bytes.substr(c.bytes.size() - *c.rest));
        }
        if (!c.lines.empty()) {
            EXPECT_EQ(vkCodecLines(), c.lines);
        }
    }
}

TEST(RemoteFrames, DecodedFramesGetConsecutiveRunningNumbers) {
    comm::VelkanRemote codec;
    VosVariant value;
    std::string const block = testkit::remoteFrame(1, 500, 0, "{}") + testkit::remoteFrame(1, 3, 0, "{}") +
                              testkit::remoteFrame(1, 500, 0, "{}");
    EXPECT_FALSE(codec.multi_decode(block, &value).has_value());
    std::vector<VKSdkClientFrame> const frames = framesOf(value);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].seq, frames[0].seq + 1);
    EXPECT_EQ(frames[2].seq, frames[1].seq + 1);
}

TEST(RemoteFrames, LogPrefixNamesTheOperation) {
    commtest::clearRecorded();
    comm::VelkanRemote codec;
    VosVariant value;
    codec.multi_decode("", &value);
    std::vector<std::string> const lines = vkLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[decode:", 0), 0u) << lines[0];
}

TEST(RemoteFrames, DeadHeadsAreNamedForTheTransport) {
    struct Case {
        std::string label;
        std::string rest;
        bool dead;
    };
    comm::VelkanRemote codec;
    std::vector<Case> const cases = {
        {"msg_len below 40", testkit::remoteFrame(1, 0, 0, "", "", 0, 12), true},
        {"msg_len over the cap", testkit::remoteFrame(1, 0, 0, "", "", 0, (1u << 20) + 1).substr(0, 8), true},
        {"json_len past msg_len", testkit::remoteFrame(1, 0, 0, "{}", "", 3), true},
        {"a frame still arriving", testkit::remoteFrame(1, 0, 0, "{}").substr(0, 30), false},
        {"a large frame within the cap", testkit::remoteFrame(1, 0, 0, "", "", 0, 1u << 20).substr(0, 40), false},
        {"fewer than 8 bytes", std::string(7, '\xff'), false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string why;
        EXPECT_EQ(codec.stream_dead(c.rest, &why), c.dead);
        EXPECT_EQ(why.empty(), !c.dead);
    }
}

TEST(RemoteFrames, EncodeToBinaryRefusesToWritePastTheEnd) {
    std::string out(5, '\0');
    int position = 2;
    comm::EncodeToBinary<unsigned int>(0x01020304u, &out, &position);
    EXPECT_EQ(position, 2);
    EXPECT_EQ(out, std::string(5, '\0'));
    position = 1;
    comm::EncodeToBinary<unsigned int>(0x01020304u, &out, &position);
    EXPECT_EQ(position, 5);
    EXPECT_EQ(out, fromHex("00 01 02 03 04"));
    EXPECT_EQ(comm::Uint8ToString(0xAB), "ab");
    EXPECT_EQ(comm::Uint8ToString(0x05), "05");
}

TEST(RemoteFrames, SpeedTexts) {
    velkan::ControlCmd cmd;
    cmd.vel_x = "100.7";
    cmd.vel_y = "-50";
    cmd.omg = "90";
    std::optional<velkan::RobotSpeedSI> const speed = cmd.GetRobotSpeed();
    ASSERT_TRUE(speed.has_value());
    EXPECT_DOUBLE_EQ(speed->vx, 0.1);
    EXPECT_DOUBLE_EQ(speed->vy, -0.05);
    EXPECT_NEAR(speed->w, -1.5707963, 1e-7);

    struct Case {
        std::string label;
        std::string type, x, y, w, follow;
        std::optional<std::string> json;
    };
    std::vector<Case> const cases = {
        {"the example", "PARAM_CHASSIS", "100", "0", "30", "0",
         R"({"speed_x":0.1,"speed_y":0,"speed_w":-30.000000,"disable_follow":true})"},
        {"fractions kept, follow", "PARAM_CHASSIS", "100.7", "-50", "90", "1",
         R"({"speed_x":0.1007,"speed_y":-0.05,"speed_w":-90.000000})"},
        {"zero turn keeps its turned sign", "PARAM_CHASSIS", "0.5", "0.01", "0", "1",
         R"({"speed_x":0.0005,"speed_y":1e-05,"speed_w":-0.000000})"},
        {"rotate right", "PARAM_EXECUTE_ROTATE_RIGHT", "x", "0", "0", "1",
         R"({"disable_follow":true,"rotate_left":false})"},
        {"rotate left", "PARAM_EXECUTE_ROTATE_LEFT", "0", "0", "0", "1",
         R"({"disable_follow":true,"rotate_left":true})"},
        {"not a number", "PARAM_CHASSIS", "abc", "0", "0", "1", std::nullopt},
        {"empty text", "PARAM_CHASSIS", "", "0", "0", "1", std::nullopt},
        {"nan turn", "PARAM_CHASSIS", "0", "0", "nan", "1", std::nullopt},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        velkan::ControlCmd k;
        k.cmd_type = c.type;
        k.vel_x = c.x;
        k.vel_y = c.y;
        k.omg = c.w;
        k.isFollow = c.follow;
        k.UpdateRotateLeft();
        EXPECT_EQ(k.GetRobotSpeedJson(), c.json);
    }

    struct Whole {
        std::string label;
        std::string x, w;
        bool ok;
    };
    std::vector<Whole> const wholes = {
        {"1e10 reads as 1", "1e10", "0", true},
        {"past 32 bits", "3000000000", "0", false},
        {"blanks then sign", "  -7", "0", true},
        {"abc", "abc", "0", false},
        {"turn past single precision", "0", "1e40", false},
        {"infinite turn", "0", "inf", false},
    };
    for (Whole const& c : wholes) {
        SCOPED_TRACE(c.label);
        velkan::ControlCmd k;
        k.vel_x = c.x;
        k.omg = c.w;
        EXPECT_EQ(k.GetRobotSpeed().has_value(), c.ok);
    }
}

TEST(RemoteFrames, Base64InBothAlphabets) {
    struct Case {
        std::string label;
        std::string bytes;
        std::string standard;
        std::string urlSafe;
    };
    std::vector<Case> const cases = {
        {"abc", "abc", "YWJj", "YWJj"},    {"ab", "ab", "YWI=", "YWI."}, {"FB FF", "\xFB\xFF", "+/8=", "-_8."},
        {"one byte", "a", "YQ==", "YQ.."}, {"nothing", "", "", ""},      {"four bytes", "abcd", "YWJjZA==", "YWJjZA.."},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const* p = reinterpret_cast<unsigned char const*>(c.bytes.data());
        EXPECT_EQ(velkan::Base64Encode(p, c.bytes.size(), false), c.standard);
        EXPECT_EQ(velkan::Base64Encode(p, c.bytes.size(), true), c.urlSafe);
    }
}

TEST(RemoteFrames, LidarAnswerForTheExampleScan) {
    algo::LaserData scan;
    scan.angle_max = 225;
    scan.angle_min = -45;
    scan.angle_increment = 0.25;
    scan.ranges.assign(1080, 1.5);
    scan.intensities.assign(1080, 200);
    scan.ranges[0] = 65.536;  // range bits overlap the intensity bits
    scan.intensities[0] = 1;
    velkan::CmdGetLidarResp answer(std::move(scan), 3);
    EXPECT_EQ(answer.ToJsonString(),
              R"({"result":0,"sample_num":1080,"device_type":3,"x":0,"y":0,"z":0,"thera":0,"dir":1,"resolution":3,)"
              R"("laser_type":0,"angle_range":270,"rssi_threshold":255,"data_len":4320})");
    ASSERT_EQ(answer.GetData().size(), 4320u);
    // 65536 & 0xFFFFF = 0x10000, plus 1 * 65536 = 0x20000; 1500 + 200 * 65536 = 0x00C805DC.
    EXPECT_EQ(answer.GetData().substr(0, 4), fromHex("00 00 02 00"));
    EXPECT_EQ(answer.GetData().substr(4, 4), fromHex("DC 05 C8 00"));

    algo::LaserData empty;
    empty.angle_max = 10;
    velkan::CmdGetLidarResp none(std::move(empty), 4);
    EXPECT_EQ(none.data_len, 0);
    EXPECT_TRUE(none.GetData().empty());
    algo::LaserData flat;  // equal limits and zero step: no division by zero
    flat.ranges = {-1.0};
    flat.intensities = {-5.0};
    velkan::CmdGetLidarResp odd(std::move(flat), 3);
    EXPECT_EQ(odd.sample_num, 1) << "no usable limits or step: the point count";
    EXPECT_EQ(odd.resolution, 0);
    EXPECT_EQ(odd.GetData(), std::string(4, '\0')) << "negative range and intensity count as 0";
}

TEST(RemoteFrames, ControlAnswers) {
    velkan::ControlResp answer("R1");
    EXPECT_EQ(answer.ToJsonString(), R"({"robot_id":"R1","msg_param":[]})");
    answer.AddCmdSuccessResp();
    EXPECT_EQ(answer.ToJsonString(), R"({"robot_id":"R1","msg_param":[{"code":"0","errinfo":"success"}]})");
    velkan::ControlResp fail("R1");
    fail.AddCmdFailResp(-2, "x");
    fail.AddCmdFailResp(3, "不支持该指令\"");
    EXPECT_EQ(fail.items[0], R"({"code":"-2","errinfo":"x"})");
    EXPECT_EQ(fail.items[1], R"({"code":"3","errinfo":"不支持该指令\""})");
    velkan::LoginResp login;
    login.usrid = "12";
    std::string text;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(login, text));
    EXPECT_EQ(text, R"({"errCode":"0","usrid":"12"})");
}

TEST(RemoteFrames, RequestMemberRules) {
    struct Case {
        std::string label;
        std::string json;
        bool ok;
        std::size_t commands;
        std::string velX;
    };
    std::vector<Case> const cases = {
        {"only cmd_type", R"({"msg_param":[{"cmd_type":"PARAM_CHASSIS"}]})", true, 1, "0"},
        {"a number as text", R"({"msg_param":[{"cmd_type":"PARAM_CHASSIS","vel_x":100}]})", true, 1, "100"},
        {"an object as text", R"({"msg_param":[{"vel_x":{"a":1}}]})", true, 1, R"({"a":1})"},
        {"null as empty text", R"({"msg_param":[{"vel_x":null}]})", true, 1, ""},
        {"a boolean fails", R"({"msg_param":[{"vel_x":true}]})", false, 0, ""},
        {"msg_param an object fails", R"({"msg_param":{}})", false, 0, ""},
        {"msg_param null fails", R"({"msg_param":null})", false, 0, ""},
        {"msg_param empty", R"({"msg_param":[]})", true, 0, ""},
        {"msg_param absent", R"({"robot_id":"R1"})", true, 0, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        velkan::ControlReq req;
        std::string message;
        EXPECT_EQ(JsonMaker::Maker::JsonToObject(req, c.json, {}, &message), c.ok) << message;
        if (!c.ok) continue;
        ASSERT_EQ(req.msg_param.size(), c.commands);
        if (c.commands == 1) {
            velkan::ControlCmd const& k = req.msg_param[0];
            EXPECT_EQ(k.vel_x, c.velX);
            EXPECT_EQ(k.omg, "0");
            EXPECT_EQ(k.isFollow, "1");
            EXPECT_EQ(k.opt_type, "0");
        }
    }
    velkan::ControlReq nullVel;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(nullVel, R"({"msg_param":[{"vel_x":null}]})"));
    EXPECT_FALSE(nullVel.msg_param[0].GetRobotSpeed().has_value()) << "an empty speed text is no number";
}

TEST(RemoteFrames, TimeTextHasMillisecondsWithoutLeadingZeros) {
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 14;
    local.tm_min = 7;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    auto const base = std::chrono::system_clock::from_time_t(std::mktime(&local));
    auto const at = [&](int ms) {
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(base + std::chrono::milliseconds(ms));
    };
    EXPECT_EQ(velkan::TimePoint2Str(at(5)), "2024-03-05 14:07:09.5");
    EXPECT_EQ(velkan::TimePoint2Str(at(250)), "2024-03-05 14:07:09.250");
}

// Every frame split at every byte offset, and mutated frames: no crash, frames come out whole.
TEST(RemoteFrames, SplitAtEveryOffsetAndMutatedFramesNeverCrash) {
    std::string const one =
        testkit::remoteFrame(3, 9, 2, R"({"msg_param":[{"cmd_type":"PARAM_CHASSIS"}]})", "tail", 44);
    std::string const block = one + testkit::remoteFrame(1, 10, 2, "{}");
    for (std::size_t cut = 0; cut <= block.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        comm::VelkanRemote codec;
        std::size_t got = 0;
        std::string rest;
        for (std::string part : {block.substr(0, cut), block.substr(cut)}) {
            VosVariant value;
            std::optional<std::string> const left = codec.multi_decode(rest + part, &value);
            got += framesOf(value).size();
            rest = left.value_or("");
        }
        EXPECT_EQ(got, 2u);
        EXPECT_TRUE(rest.empty());
    }
    std::mt19937 random(20261218);
    std::size_t decodedFrames = 0;
    for (int i = 0; i < 10000; ++i) {
        std::string bytes = block;
        int const flips = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] = static_cast<char>(random());
        if (random() % 8 == 0) bytes.resize(random() % bytes.size());
        comm::VelkanRemote codec;
        VosVariant value;
        std::optional<std::string> const rest = codec.multi_decode(bytes, &value);
        std::size_t consumed = 0;
        for (VKSdkClientFrame const& f : framesOf(value)) {
            ASSERT_GE(f.msg_len, 40u);
            ASSERT_LE(f.json.size() + f.binary.size() + 40, f.msg_len);
            consumed += f.msg_len;
            ++decodedFrames;
        }
        ASSERT_EQ(consumed + (rest ? rest->size() : 0), bytes.size());
        std::string why;
        if (rest) codec.stream_dead(*rest, &why);
    }
    EXPECT_GT(decodedFrames, 0u);
}

}  // namespace
