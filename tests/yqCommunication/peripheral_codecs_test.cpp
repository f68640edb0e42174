// The picker and RFID reader codecs against the byte formats of their devices: golden frames written
// out byte by byte, tables of (bytes -> record, rest, reporting flag), every frame cut at every offset
// and behind junk as a TCP stream delivers it, and mutated input that must never crash or grow the
// kept rest without bound. Frames of the test kit (written from the formats, not from the codecs) are
// pinned by the golden bytes first.

#include <gtest/gtest.h>

#include <cstdio>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "comm_seams.h"
#include "kit/peripheral_sims.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/NewLandRFIDCodec.h"
#include "yqCommunication/PickerCodec.h"
#include "yqCommunication/PickerRecords.h"

namespace {

// Takes ints so that literals above 0x7F, such as 0xAD, fit a braced list without a cast; the
// conversion to char keeps the low eight bits. Building byte by byte lets zero bytes through,
// which a C string literal would end at.
std::string hexBytes(std::vector<int> const& bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

// Feeds pieces to a stream codec as the TCP nodes do: the rest kept between reads, the codec called
// again while it consumes bytes, each decoded value collected once. Also checks the kept rest's bound.
template <typename Codec>
struct StreamFeed {
    Codec codec;
    std::string rest;
    std::vector<VosVariant> values;
    // High-water mark of the kept rest over the life of the feed. The fuzz tests compare it with
    // the size of one largest frame.
    std::size_t maxRest = 0;

    // Decodes as much as the kept rest plus the new piece allows. The loop ends in two ways: the
    // codec returns no rest, so everything was consumed, or it returns a rest it can do nothing
    // with yet, which is kept for the next piece. Two frames in one piece therefore take two
    // passes, the second on what the first returned.
    void feed(std::string const& piece) {
        std::string text = rest + piece;
        // Cleared before the loop because the exit without a rest does not touch it; old bytes
        // left here would be decoded a second time with the next piece.
        rest.clear();
        for (;;) {
            // Fresh for each pass: an empty value is how a pass without a record is recognised, so
            // a value carried over would be collected twice.
            VosVariant value;
            std::optional<std::string> left = codec.multi_decode(text, &value);
            if (!value.IsEmpty()) values.push_back(value);
            if (!left) return;
            // Neither shorter input nor a value means no progress, and another call on the same
            // bytes would loop for ever. A shorter rest without a value, as after dropped junk, is
            // still tried again.
            if (left->size() >= text.size() && value.IsEmpty()) {
                rest = *left;
                maxRest = std::max(maxRest, rest.size());
                return;
            }
            text = *left;
        }
    }
};

// Builds a body that the codec takes for a report, since it has a version member and no
// executionResult. std::to_string writes doubles with six decimals, so 0.5 appears as 0.500000; an
// infinity or NaN would not give valid JSON.
std::string reportBody(int rotateState, double rotatePos, int stretchState, double stretchPos) {
    return "{\"msgType\":0,\"seqNum\":1,\"rotate\":{\"state\":" + std::to_string(rotateState) +
           ",\"position\":" + std::to_string(rotatePos) + "},\"stretch\":{\"state\":" + std::to_string(stretchState) +
           ",\"position\":" + std::to_string(stretchPos) + "},\"version\":\"v1.2\"}";
}

// The recorded log is shared by the whole test program, so the seams are installed once for the
// suite and the record is emptied before each test. A test that counts or searches lines in a loop
// also has to clear it between rounds.
class PeripheralCodecs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { commtest::installCommSeams(); }
    void SetUp() override { commtest::clearRecorded(); }
    // Compares the whole line. Lines that end in varying values, such as the checksum errors, need
    // a prefix search instead.
    static bool hasPickerLog(std::string const& text) {
        for (auto const& line : commtest::logs()) {
            if (line.category == "picker" && line.text == text) return true;
        }
        return false;
    }
};

// ---- picker ----

TEST_F(PeripheralCodecs, PickerCrcMatchesTheCheckValues) {
    struct Case {
        char const* label;
        std::string input;
        std::uint16_t crc;
    };
    // 0x31C3 for the nine digits is the published check value of CRC-16 with polynomial 0x1021 and
    // start value 0, and the zero for empty input fits that start value. The codec and the test
    // kit are both held to these numbers, so that they cannot agree on a shared mistake.
    PickerCodec codec;
    for (Case const& c :
         {Case{"digits", "123456789", 0x31C3}, Case{"empty", "", 0x0000}, Case{"braces", "{}", 0x7B99}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(codec.crc_ccitt(reinterpret_cast<unsigned char const*>(c.input.data()),
                                  static_cast<std::uint16_t>(c.input.size())),
                  c.crc);
        EXPECT_EQ(testkit::kitCrc16(c.input), c.crc);
    }
}

TEST_F(PeripheralCodecs, PickerFrameOfTheEmptyObjectIsTheGolden18Bytes) {
    // The fields are little-endian: magic 0xFACEDEAD as AD DE CE FA, body length 2, body CRC
    // 0x7B99 as 99 7B 00 00, header CRC 0xDCAC as AC DC 00 00, then the two body bytes. 0x7B99 is
    // the CRC of the braces from the check values above; the header CRC covers the first 12 bytes.
    std::string const golden = hexBytes(
        {0xAD, 0xDE, 0xCE, 0xFA, 0x02, 0x00, 0x00, 0x00, 0x99, 0x7B, 0x00, 0x00, 0xAC, 0xDC, 0x00, 0x00, 0x7B, 0x7D});
    EXPECT_EQ(PickerCodec::frame("{}"), golden);
    EXPECT_EQ(testkit::pickerFrameOf("{}"), golden);
}

TEST_F(PeripheralCodecs, PickerEncodesRequestsAndResponsesOnly) {
    PickerCodec codec;
    picker::Request request;
    request.msgType = picker::MSG_RESUME;
    request.seqNum = 77;
    request.settings = {{"system::action", "recovery"}};
    std::string out = "untouched";
    ASSERT_TRUE(codec.encode(VosVariant(request), &out));
    // Must stop the test on failure: substr(16) throws when the frame is shorter than its header.
    ASSERT_GE(out.size(), 16u);
    std::string const body = out.substr(16);
    // Framing the codec's own body again with the kit checks length and both CRCs without fixing
    // the text of the body, which the next check does for its beginning only.
    EXPECT_EQ(out, testkit::pickerFrameOf(body));
    // rfind with position 0 can match only at the start, so this is a prefix test. Members after
    // opType may change without breaking it.
    EXPECT_EQ(body.rfind("{\"msgType\":6,\"seqNum\":77,\"timeStamp\":0,\"robotId\":\"\",\"settings\":[{\"node\":"
                         "\"system::action\",\"value\":\"recovery\"}],\"opType\":0,",
                         0),
              0u)
        << body;
    // Decoded back, the request is the same record.
    StreamFeed<PickerCodec> feed;
    feed.feed(out);
    ASSERT_EQ(feed.values.size(), 1u);
    picker::Request back = feed.values[0].Data<picker::Request>();
    EXPECT_EQ(back.seqNum, 77u);
    ASSERT_EQ(back.settings.size(), 1u);
    EXPECT_EQ(back.settings[0].value, "recovery");

    // A refused value must also leave the output alone, so a caller's buffer never holds half a
    // frame. A report is refused although it is a picker record: it can be decoded but not
    // encoded.
    for (VosVariant const& other : {VosVariant(), VosVariant(picker::Report{}), VosVariant(std::string("x"))}) {
        out = "untouched";
        EXPECT_FALSE(codec.encode(other, &out));
        EXPECT_EQ(out, "untouched");
    }
}

TEST_F(PeripheralCodecs, PickerClassifiesBodiesByTheirMembers) {
    enum Kind { None, Resp, Rep, Req };
    struct Case {
        char const* label;
        std::string body;
        Kind kind;
    };
    // The order of the tests in the codec shows in these rows: executionResult makes a response
    // even beside a version, version without it makes a report, and msgType alone makes a request.
    // A JSON string that merely spells a member name is no object and counts as unknown.
    std::vector<Case> const cases = {
        {"response", "{\"msgType\":201,\"seqNum\":5,\"executionResult\":3}", Resp},
        {"response and version", "{\"executionResult\":0,\"version\":\"x\"}", Resp},
        {"report", "{\"msgType\":0,\"version\":\"v\"}", Rep},
        {"request", "{\"msgType\":7,\"seqNum\":9}", Req},
        {"no telling member", "{\"seqNum\":9}", None},
        {"array", "[1,2]", None},
        {"not json", "{oops", None},
        {"empty body", "", None},
        {"string", "\"executionResult\"", None},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this, the log line of an earlier unknown body would satisfy the check of a later
        // one.
        commtest::clearRecorded();
        PickerCodec codec;
        VosVariant value;
        // No rest is expected even for bodies that cannot be decoded: the frame itself is valid,
        // so it is consumed and the stream moves on past it.
        EXPECT_FALSE(codec.multi_decode(testkit::pickerFrameOf(c.body), &value).has_value());
        EXPECT_EQ(value.IsType<picker::Response>(), c.kind == Resp);
        EXPECT_EQ(value.IsType<picker::Report>(), c.kind == Rep);
        EXPECT_EQ(value.IsType<picker::Request>(), c.kind == Req);
        if (c.kind == None) {
            EXPECT_TRUE(hasPickerLog("unknown message,cannot decode!"));
        }
    }
    VosVariant value;
    PickerCodec codec;
    codec.multi_decode(testkit::pickerFrameOf("{\"msgType\":7,\"seqNum\":9}"), &value);
    EXPECT_EQ(value.Data<picker::Request>().msgType, 7);  // an unlisted type is kept
}

// Bodies the JSON library mishandles on its own: a multi-byte sequence cut by the end of the body (its
// encoding check read beyond the body), a zero with a large exponent (undefined behaviour in its exact
// conversion), a tiny number it read as about -1.7e308.
TEST_F(PeripheralCodecs, PickerBodiesAreReadWithinTheirFrame) {
    struct Case {
        char const* label;
        std::string body;
        bool report;
        double position;
    };
    // 0xF0 opens a four-byte UTF-8 sequence and 0xC3 a two-byte one, and in both rows the body
    // ends right after that byte. The two number rows must still give a report, so the odd number
    // may not cost the whole record.
    std::vector<Case> const cases{
        {"cut four-byte sequence", "{\"msgType\":0,\"version\":\"v\xf0", false, 0.0},
        {"cut two-byte sequence", "{\"msgType\":0,\"version\":\"\xc3", false, 0.0},
        {"zero with a large exponent", "{\"msgType\":0,\"rotate\":{\"position\":0e63},\"version\":\"v\"}", true, 0.0},
        {"below the smallest double",
         "{\"msgType\":0,\"rotate\":{\"position\":1.00000000000000000000e-330},\"version\":\"v\"}", true, 0.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        commtest::clearRecorded();
        PickerCodec codec;
        VosVariant value;
        std::string const frame = testkit::pickerFrameOf(c.body);
        std::string const exact(frame.data(), frame.size());  // nothing readable behind the frame
        EXPECT_FALSE(codec.multi_decode(exact, &value).has_value());
        // Fatal, because the branch below takes the value out as a report.
        ASSERT_EQ(value.IsType<picker::Report>(), c.report);
        if (c.report) {
            // Exact comparison is right here: 1e-330 lies below the smallest positive double,
            // about 4.9e-324, so the nearest double is zero.
            EXPECT_EQ(value.Data<picker::Report>().rotate.position, c.position);
        } else {
            EXPECT_TRUE(hasPickerLog("unknown message,cannot decode!"));
        }
    }
}

// Mutated bodies in well-formed frames, so that each reaches the JSON parse. Bounded by a case count and
// by one second; the sanitizer build of the suite runs the same cases.
TEST_F(PeripheralCodecs, PickerFuzzedBodiesNeitherCrashNorReadBeyondTheFrame) {
    std::vector<std::string> const seeds{
        reportBody(4, 1.5, 0, -2.25),
        "{\"msgType\":201,\"seqNum\":5,\"executionResult\":3,\"failDescription\":\"\xe5\x9c\xb0\"}",
        "{\"msgType\":200,\"seqNum\":9,\"position\":{\"x\":0.25,\"y\":0e63,\"theta\":1e-330}}",
    };
    // Weighted towards bytes that matter to a JSON parser: structure, number and escape
    // characters, then UTF-8 lead and continuation bytes and 0xFF, which is never valid in UTF-8.
    std::string const alphabet = "{}[]\":,.-+eE019 \\u\x80\xbf\xc3\xed\xf0\xf4\xff";
    // Fixed seed, and the raw numbers are reduced with % instead of a distribution. The standard
    // fixes the output of mt19937, so the same cases run with any standard library; only the
    // deadline can cut the series short.
    std::mt19937 random(1228);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int cases = 0;
    for (; cases < 3000 && std::chrono::steady_clock::now() < deadline; ++cases) {
        std::string body = seeds[random() % seeds.size()];
        // One to three edits. The empty check comes before the modulo by body.size(), which would
        // divide by zero after an erase or a cut has removed the last byte.
        for (int e = 0, edits = 1 + static_cast<int>(random() % 3); e < edits && !body.empty(); ++e) {
            std::size_t const at = random() % body.size();
            switch (random() % 3) {
                case 0:
                    body[at] = alphabet[random() % alphabet.size()];
                    break;
                case 1:
                    body.erase(at, 1);
                    break;
                default:
                    // Cuts the body off at a random place, which is how unfinished strings and
                    // numbers arise. An offset of 0 leaves nothing and ends the edits for this
                    // case.
                    body.resize(at);
                    break;
            }
        }
        // Framed after the edits, so length and CRCs fit the mutated body. Mutating the finished
        // frame would mostly be stopped at the CRC check and never reach the parser.
        std::string const frame = testkit::pickerFrameOf(body);
        PickerCodec codec;
        VosVariant value;
        // Only the consumption of the frame is checked. An edit may leave a readable body, so
        // whether a value comes out is left open.
        EXPECT_FALSE(codec.multi_decode(std::string(frame.data(), frame.size()), &value).has_value());
        // Keeps the recorded log from growing through thousands of unknown-message lines.
        if (cases % 200 == 0) commtest::clearRecorded();
    }
    // A run slowed so far that the deadline stops it early fails here, rather than passing with
    // hardly any input tried.
    EXPECT_GE(cases, 200) << "too few cases ran within the time bound";
}

// The picker wrote three lines a frame: a peer sending frames at will gets each line class's first lines,
// then one every few seconds (the interval is not reached here).
TEST_F(PeripheralCodecs, PickerFrameLinesAreRateLimited) {
    PickerCodec codec;
    commtest::clearRecorded();  // the codec's start line
    std::string const frame = testkit::pickerFrameOf("{\"msgType\":0,\"version\":\"v\"}");
    for (int n = 0; n < 5000; ++n) {
        VosVariant value;
        // The five extra bytes are a whole magic and one length byte, so they come back as a rest
        // and trigger the rest line as well. That rest is dropped by the test, and each round
        // starts anew.
        codec.multi_decode(frame + frame.substr(0, 5), &value);  // a frame and the start of the next
    }
    std::size_t total = 0;
    for (auto const& line : commtest::logs()) total += line.category == "picker" ? 1 : 0;
    // total message, report type, rest message: each class its first kPeerLineBurst lines.
    EXPECT_EQ(total, 3u * comm::kPeerLineBurst);
}

TEST_F(PeripheralCodecs, PickerReadsRecordsByTheBindingRules) {
    PickerCodec codec;
    VosVariant value;
    // The rotate member is a string: what comes before it is read, it and the rest keep the defaults.
    codec.multi_decode(testkit::pickerFrameOf("{\"msgType\":2,\"seqNum\":4,\"errorState\":[{\"type\":1,\"node\":\"n\","
                                              "\"info\":\"i\"}],\"status\":{\"runMode\":3},\"rotate\":\"bad\","
                                              "\"stretch\":{\"state\":4},\"version\":\"v9\"}"),
                       &value);
    ASSERT_TRUE(value.IsType<picker::Report>());
    picker::Report const report = value.Data<picker::Report>();
    // Reading goes in the order of the record's members and stops at the bad one. So
    // stretch.state, sent as 4, stays 0 and version, sent as v9, stays empty, yet the body still
    // counted as a report because the version member is present.
    EXPECT_EQ(report.seqNum, 4u);
    ASSERT_EQ(report.errorState.size(), 1u);
    EXPECT_EQ(report.status.runMode, 3);
    EXPECT_EQ(report.stretch.state, 0);
    EXPECT_EQ(report.version, "");
    // A response without failDescription reads the later members; -1 is 0xFFFFFFFF.
    codec.multi_decode(
        testkit::pickerFrameOf("{\"msgType\":201,\"seqNum\":8,\"executionResult\":-1,\"resMessageType\":90}"), &value);
    picker::Response const response = value.Data<picker::Response>();
    EXPECT_EQ(static_cast<std::uint32_t>(response.executionResult), 0xFFFFFFFFu);
    EXPECT_EQ(response.resMessageType, 90);
    EXPECT_EQ(response.failDescription, "");
    // executionResult that is no number reads as a failure, never as success.
    codec.multi_decode(testkit::pickerFrameOf("{\"seqNum\":9,\"executionResult\":\"busy\",\"resMessageType\":80}"),
                       &value);
    EXPECT_EQ(static_cast<std::uint32_t>(value.Data<picker::Response>().executionResult), 0xFFFFFFFFu);
    EXPECT_EQ(value.Data<picker::Response>().resMessageType, 80);
}

TEST_F(PeripheralCodecs, PickerHeaderChecksRejectTheFrame) {
    std::string const good = testkit::pickerFrameOf("{\"msgType\":0,\"version\":\"v\"}");
    // Works on a copy, so each case starts from the same good frame. Offsets 0 to 3 are the magic,
    // 4 to 7 the length, 8 to 11 the body CRC, 12 to 15 the header CRC; the body starts at 16.
    auto withByte = [&](std::size_t at, int byte) {
        std::string f = good;
        f[at] = static_cast<char>(byte);
        return f;
    };
    struct Case {
        char const* label;
        std::string bytes;
        std::string errorPrefix;
    };
    // The bytes FA CE DE AD read as a little-endian number give 0xADDECEFA, which is the value
    // expected in the log line.
    std::string bigEndian = good;
    bigEndian[0] = '\xFA';
    bigEndian[1] = '\xCE';
    bigEndian[2] = '\xDE';
    bigEndian[3] = '\xAD';
    std::vector<Case> const cases = {
        {"magic big-endian", bigEndian, "usMagic error, is not 0xFACEDEAD,receive usMagic: addecefa"},
        {"header CRC upper bits", withByte(14, 1), "crcHead error,crcHead: "},
        {"body CRC upper bits",
         [&] {
             // The body CRC's upper bits set, the header CRC made right for them.
             std::string f = good;
             // Offset 10 is in the upper half of the 32-bit body CRC field, where a 16-bit CRC
             // leaves zeros. It is part of the 12 bytes under the header CRC, so without the
             // recalculation below the header check would refuse the frame first and the body
             // check would not be reached.
             f[10] = 1;
             std::uint16_t const head = testkit::kitCrc16(f.substr(0, 12));
             f[12] = static_cast<char>(head & 0xFF);
             f[13] = static_cast<char>(head >> 8);
             return f;
         }(),
         "crcBody error,crcBody: "},
        {"body byte", withByte(17, 'X'), "crcBody error,crcBody: "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        commtest::clearRecorded();
        PickerCodec codec;
        VosVariant value;
        std::optional<std::string> rest = codec.multi_decode(c.bytes, &value);
        EXPECT_TRUE(value.IsEmpty());
        bool found = false;
        for (auto const& line : commtest::logs()) {
            // Prefix only, since the CRC lines go on with the values of the case.
            if (line.category == "picker" && line.text.rfind(c.errorPrefix, 0) == 0) found = true;
        }
        EXPECT_TRUE(found) << c.errorPrefix;
        // Nothing of the refused frame can become a frame: at most a 3-byte magic tail is kept.
        if (rest) {
            EXPECT_LE(rest->size(), 3u);
        }
    }
}

TEST_F(PeripheralCodecs, PickerCutsFramesFromTheFrontOfAStream) {
    std::string const a = testkit::pickerFrameOf("{\"msgType\":0,\"version\":\"a\"}");
    std::string const b = testkit::pickerFrameOf("{\"msgType\":201,\"seqNum\":2,\"executionResult\":0}");
    std::string const bad = [&] {
        std::string f = testkit::pickerFrameOf("{\"msgType\":0,\"version\":\"bad\"}");
        // Offset 20 is the fifth body byte: the g of msgType becomes G. The header stays valid, so
        // it is the body CRC that fails.
        f[20] ^= 0x20;
        return f;
    }();
    struct Case {
        char const* label;
        std::string bytes;
        char kind;  // 'p' report, 'r' response, '-' none
        std::optional<std::string> rest;
    };
    // One call gives at most one record: with two frames the second comes back as the rest. Bytes
    // that cannot start a frame are dropped in the same call, so a good frame behind junk or a bad
    // frame arrives at once. Of pure junk only a tail matching the start of the magic is kept; a
    // cut frame is kept whole, header included.
    std::vector<Case> const cases = {
        {"one frame", a, 'p', std::nullopt},
        {"two frames", a + b, 'p', b},
        {"short header", a.substr(0, 10), '-', a.substr(0, 10)},
        {"short body", a.substr(0, a.size() - 1), '-', a.substr(0, a.size() - 1)},
        {"junk then frame", "garbage" + b, 'r', std::nullopt},
        {"junk only", "garbage!", '-', std::nullopt},
        {"junk and a magic start", std::string("zz\xAD\xDE", 4), '-', std::string("\xAD\xDE", 2)},
        {"bad frame then good", bad + b, 'r', std::nullopt},
        {"empty body frame", testkit::pickerFrameOf(""), '-', std::nullopt},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        PickerCodec codec;
        VosVariant value;
        std::optional<std::string> const rest = codec.multi_decode(c.bytes, &value);
        EXPECT_EQ(value.IsType<picker::Report>(), c.kind == 'p');
        EXPECT_EQ(value.IsType<picker::Response>(), c.kind == 'r');
        // Comparing optionals also tells no rest from an empty one, and the feed loop depends on
        // that difference.
        EXPECT_EQ(rest, c.rest);
    }
}

TEST_F(PeripheralCodecs, PickerFramesCutAtEveryOffsetOrBehindJunkAllArrive) {
    std::vector<std::string> const frames = {
        testkit::pickerFrameOf(reportBody(2, 0.5, 2, 3.0)),
        testkit::pickerFrameOf("{\"msgType\":201,\"seqNum\":77,\"executionResult\":0}"),
        testkit::pickerFrameOf("{\"msgType\":200,\"seqNum\":78,\"position\":{\"x\":0.2,\"y\":0,\"theta\":0}}"),
    };
    std::string stream;
    for (auto const& f : frames) stream += "#junk!" + f;
    // Runs from 1 to size - 1, so both pieces have at least one byte. The cut falls in turn inside
    // junk, magic, length, CRCs and body of the three frames.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A new feed for each cut, so that neither codec state nor a kept rest carries over.
        StreamFeed<PickerCodec> feed;
        feed.feed(stream.substr(0, cut));
        feed.feed(stream.substr(cut));
        ASSERT_EQ(feed.values.size(), 3u);
        EXPECT_TRUE(feed.values[0].IsType<picker::Report>());
        EXPECT_EQ(feed.values[1].Data<picker::Response>().seqNum, 77u);
        EXPECT_EQ(feed.values[2].Data<picker::Request>().seqNum, 78u);
        EXPECT_TRUE(feed.rest.empty());
    }
    // Byte by byte.
    StreamFeed<PickerCodec> feed;
    // The hardest split: the kept rest must survive as many calls as a frame has bytes before a
    // record appears.
    for (char c : stream) feed.feed(std::string(1, c));
    EXPECT_EQ(feed.values.size(), 3u);
}

TEST_F(PeripheralCodecs, PickerBadInputStaysBoundedAndNeverCrashes) {
    // A header announcing 0xFFFF bytes, fed in short reads: kept until whole, then decoded.
    std::string body = "{\"msgType\":0,\"version\":\"" + std::string(0xFFFF - 26, 'v') + "\"}";
    // The text around the filler takes 26 characters, 24 in front and 2 behind, so 65,509 letters
    // make exactly 65,535, the largest length that fits 16 bits.
    ASSERT_EQ(body.size(), 0xFFFFu);
    std::string const big = testkit::pickerFrameOf(body);
    StreamFeed<PickerCodec> feed;
    // 16 + 65,535 bytes go in as 66 reads, the last of 551 bytes; substr shortens it by itself.
    for (std::size_t at = 0; at < big.size(); at += 1000) feed.feed(big.substr(at, 1000));
    ASSERT_EQ(feed.values.size(), 1u);
    EXPECT_EQ(feed.values[0].Data<picker::Report>().version.size(), 0xFFFFu - 26);
    // A body over 65,535 bytes: its CRC covers length mod 65,536 bytes at both ends.
    std::string const huge = "{\"msgType\":0,\"version\":\"" + std::string(70000, 'w') + "\"}";
    StreamFeed<PickerCodec> hugeFeed;
    // The body has 70,026 bytes, so the 16-bit length given to the CRC is 70,026 - 65,536 = 4,490.
    // It also shows that the cap on the body length lies above 65,535.
    hugeFeed.feed(testkit::pickerFrameOf(huge));
    ASSERT_EQ(hugeFeed.values.size(), 1u);
    // A header whose length is past the cap never makes the stream wait for it.
    std::string tooLong = testkit::pickerFrameOf("{}").substr(0, 16);
    // Byte 7 stays 0, so the announced length is 0x007F7F7F, 8,355,711 bytes.
    tooLong[4] = tooLong[5] = tooLong[6] = '\x7F';
    // With a matching header CRC, the length is the only reason left to refuse this header.
    std::uint16_t const head = testkit::kitCrc16(tooLong.substr(0, 12));
    tooLong[12] = static_cast<char>(head & 0xFF);
    tooLong[13] = static_cast<char>(head >> 8);
    StreamFeed<PickerCodec> capped;
    capped.feed(tooLong + testkit::pickerFrameOf("{\"msgType\":0,\"version\":\"after\"}"));
    ASSERT_EQ(capped.values.size(), 1u);
    EXPECT_EQ(capped.values[0].Data<picker::Report>().version, "after");
    // JSON of wrong types and no objects.
    for (std::string const& text : {std::string("{\"executionResult\":\"x\"}"), std::string("{\"version\":[1]}"),
                                    std::string("{\"msgType\":{},\"settings\":7}"), std::string("null"),
                                    std::string("123"), std::string("\xFF\xFE")}) {
        PickerCodec codec;
        VosVariant value;
        // Nothing is asserted about the value; the check is that the call returns, and that the
        // sanitizer build has nothing to report.
        codec.multi_decode(testkit::pickerFrameOf(text), &value);
    }
    // 10,000 mutated frames: no crash, the kept rest bounded by one frame.
    std::mt19937 random(11);
    std::string const base = testkit::pickerFrameOf(reportBody(2, 0.1, 2, 1.0));
    StreamFeed<PickerCodec> fuzz;
    for (int i = 0; i < 10000; ++i) {
        std::string f = base;
        // The distributions are not fixed by the standard as the engine is, so another standard
        // library runs other cases from the same seed. A random byte may also equal the one it
        // replaces, which is why the number of decoded records is not checked.
        int const flips = std::uniform_int_distribution<int>(1, 4)(random);
        for (int k = 0; k < flips; ++k) {
            // Since C++17 the right side of an assignment is evaluated first, so the byte value is
            // drawn before the position. Splitting the statement the other way round changes the
            // series of cases.
            f[std::uniform_int_distribution<std::size_t>(0, f.size() - 1)(random)] =
                static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
        }
        // Every seventh piece is cut, possibly down to nothing, so the following one starts in the
        // middle of an unfinished frame and the codec has to find the next magic by itself.
        if (i % 7 == 0) f = f.substr(0, std::uniform_int_distribution<std::size_t>(0, f.size())(random));
        fuzz.feed(f);
    }
    EXPECT_LE(fuzz.maxRest, PickerCodec::kHeaderBytes + PickerCodec::kMaxBodyBytes);
    // After the storm a good frame still comes through once the stream resynchronises.
    fuzz.values.clear();
    // Two copies, and only one record required: a rest kept from the storm may take the first copy
    // for its missing body.
    fuzz.feed(base + base);
    EXPECT_GE(fuzz.values.size(), 1u);
}

// ---- RFID reader ----

std::string const kEpcFrame = hexBytes({0xAA, 0x55, 0xBB, 0xCC, 0x00, 0x06, 0x04, 0x04, 0xE2, 0x00, 0x00, 0x01, 0x6D});
// Magic AA 55 BB CC, a big-endian content length of two bytes, the content, and a check byte that
// is the XOR of what precedes it. For this frame AA ^ 55 = FF, BB ^ CC = 77 and FF ^ 77 = 88; the
// length adds nothing, being zero.
std::string const kEmptyFrame = hexBytes({0xAA, 0x55, 0xBB, 0xCC, 0x00, 0x00, 0x88});
// Content elements are tag, one length byte and value: here tag EE, length 2, value 00 00. The
// check continues from the empty frame: 88 ^ 04 ^ EE ^ 02 = 60.
std::string const kEndFrame = hexBytes({0xAA, 0x55, 0xBB, 0xCC, 0x00, 0x04, 0xEE, 0x02, 0x00, 0x00, 0x60});

TEST_F(PeripheralCodecs, RfidGoldenCommandAcknowledgementAndFrames) {
    std::string const start = hexBytes({0x7E, 0x01, 0x30, 0x30, 0x30, 0x30, 0x40, 0x55, 0x52, 0x46, 0x49, 0x53, 0x59,
                                        0x31, 0x30, 0x30, 0x30, 0x3B, 0x03});
    // Differs from the command in its first byte, 02 for 7E, and in the extra 06 before the last
    // two bytes.
    std::string const ack = hexBytes({0x02, 0x01, 0x30, 0x30, 0x30, 0x30, 0x40, 0x55, 0x52, 0x46,
                                      0x49, 0x53, 0x59, 0x31, 0x30, 0x30, 0x30, 0x06, 0x3B, 0x03});
    EXPECT_EQ(comm::NewLandRFIDCodec::kStartCommand, start);
    EXPECT_EQ(testkit::rfidStartCommand(), start);
    EXPECT_EQ(testkit::rfidAcknowledgement(), ack);
    EXPECT_EQ(testkit::rfidFrameOf(""), kEmptyFrame);
    EXPECT_EQ(testkit::rfidFrameOf(hexBytes({0x04, 0x04, 0xE2, 0x00, 0x00, 0x01})), kEpcFrame);
    EXPECT_EQ(testkit::rfidFrameOf(hexBytes({0xEE, 0x02, 0x00, 0x00})), kEndFrame);
    EXPECT_EQ(comm::GetHexString(hexBytes({0x7E, 0x01})), "0x7e 01 ");
    EXPECT_EQ(comm::GetHexString(""), "0x");

    comm::NewLandRFIDCodec codec;
    struct Case {
        char const* label;
        VosVariant value;
        bool bytes;
    };
    for (Case const& c : {Case{"start", VosVariant(rfid::StartScan), true}, Case{"empty", VosVariant(), false},
                          Case{"other command", VosVariant(static_cast<rfid::Command>(3)), false},
                          Case{"text", VosVariant(std::string("x")), false}}) {
        SCOPED_TRACE(c.label);
        std::string out = "keep";
        // Returns true even for values that have no command, and then leaves the output as it was.
        // The picker codec returns false in that case, so callers cannot treat the two results
        // alike.
        EXPECT_TRUE(codec.encode(c.value, &out));
        EXPECT_EQ(out, c.bytes ? start : std::string("keep"));
    }
}

TEST_F(PeripheralCodecs, RfidDecodesTheFiveFramesOfTheFormat) {
    std::string const ack = testkit::rfidAcknowledgement();
    std::string const twoEpc = testkit::rfidFrameOf(hexBytes({0x04, 0x02, 0x01, 0x02, 0x04, 0x01, 0x09}));
    std::string const endOther = testkit::rfidFrameOf(hexBytes({0xEE, 0x02, 0x00, 0x01}));
    // 0x80 is 128 only when the length byte is read as unsigned; as a signed char it would be
    // -128.
    std::string const longElement = testkit::rfidFrameOf(std::string("\x04\x80", 2) + std::string(128, 'e'));
    // The second element announces 9 bytes with 1 left. The element before it is still used, so
    // the EPC is 07.
    std::string const pastContent = testkit::rfidFrameOf(hexBytes({0x04, 0x01, 0x07, 0x04, 0x09, 0x01}));
    std::string const unknownTag = testkit::rfidFrameOf(hexBytes({0x05, 0x01, 0x07, 0x04, 0x01, 0x03}));
    std::string const badCheck = [&] {
        std::string f = kEpcFrame;
        f.back() ^= 1;
        return f;
    }();
    struct Case {
        char const* label;
        bool enabledBefore;
        std::string bytes;
        std::optional<std::string> epc;  // the decoded record's EPC; "-" for no record
        // Needed beside epc: an empty report does give a record, only one without an EPC, whereas
        // a cut frame gives none.
        bool record;
        std::optional<std::string> end;
        std::optional<std::string> rest;
        bool enabledAfter;
    };
    // The acknowledgement switches reporting on, and a report ahead of it is consumed without a
    // record. Only the end value 00 00 switches it off; 00 01 is recorded but changes nothing. In
    // the row with the wrong check byte, the record without an EPC comes from the empty report
    // behind the refused frame.
    std::vector<Case> const cases = {
        {"acknowledgement alone", false, ack, {}, false, {}, {}, true},
        {"report before the acknowledgement", false, kEpcFrame, {}, false, {}, {}, false},
        {"acknowledgement then report", false, ack + kEpcFrame, hexBytes({0xE2, 0, 0, 1}), true, {}, {}, true},
        {"empty report", true, kEmptyFrame, {}, true, {}, {}, true},
        {"epc report", true, kEpcFrame, hexBytes({0xE2, 0, 0, 1}), true, {}, {}, true},
        {"end of inventory", true, kEndFrame, {}, true, std::string(2, '\0'), {}, false},
        {"end then more", true, kEndFrame + kEpcFrame, {}, true, std::string(2, '\0'), kEpcFrame, false},
        {"other end value", true, endOther, {}, true, hexBytes({0, 1}), {}, true},
        {"two frames", true, kEpcFrame + kEmptyFrame, hexBytes({0xE2, 0, 0, 1}), true, {}, kEmptyFrame, true},
        {"later EPC wins", true, twoEpc, hexBytes({0x09}), true, {}, {}, true},
        {"element length 128", true, longElement, std::string(128, 'e'), true, {}, {}, true},
        {"element past the content", true, pastContent, hexBytes({0x07}), true, {}, {}, true},
        {"unknown tag skipped", true, unknownTag, hexBytes({0x03}), true, {}, {}, true},
        {"junk before the magic", true, "xyz" + kEpcFrame, hexBytes({0xE2, 0, 0, 1}), true, {}, {}, true},
        {"wrong check byte", true, badCheck + kEmptyFrame, {}, true, {}, {}, true},
        {"frame cut short", true, kEpcFrame.substr(0, 9), {}, false, {}, kEpcFrame.substr(0, 9), true},
        {"acknowledgement cut short", false, ack.substr(0, 7), {}, false, {}, ack.substr(0, 7), false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        comm::NewLandRFIDCodec codec;
        // The state is reached as on the wire, by decoding an acknowledgement. If that fails, the
        // cases that expect a record mean nothing, hence the fatal check.
        if (c.enabledBefore) {
            VosVariant ignored;
            codec.multi_decode(ack, &ignored);
            ASSERT_TRUE(codec.reportEnabled());
        }
        VosVariant value;
        std::optional<std::string> const rest = codec.multi_decode(c.bytes, &value);
        EXPECT_EQ(value.IsType<rfid::RFID>(), c.record);
        // The type check above does not stop the test, so it is repeated before the value is taken
        // out.
        if (c.record && value.IsType<rfid::RFID>()) {
            rfid::RFID const r = value.Data<rfid::RFID>();
            EXPECT_EQ(r.EPC, c.epc);
            EXPECT_EQ(r.end, c.end);
            EXPECT_FALSE(r.TID.has_value());
            EXPECT_EQ(r.count, 0);
        }
        EXPECT_EQ(rest, c.rest);
        EXPECT_EQ(codec.reportEnabled(), c.enabledAfter);
    }
    EXPECT_EQ(comm::NewLandRFIDCodec::XORCheckSum(""), 0);
}

// 1 MB of RFID reports turned comm.log over in 3 s: each line class of a read or a frame gets its first
// lines, then one every few seconds (the interval is not reached here).
TEST_F(PeripheralCodecs, RfidReportLinesAreRateLimited) {
    comm::NewLandRFIDCodec codec;
    VosVariant value;
    codec.multi_decode(testkit::rfidAcknowledgement(), &value);  // reporting on
    // After the acknowledgement, so that the lines it causes are not in the count.
    commtest::clearRecorded();
    std::size_t bytes = 0;
    for (int n = 0; n < 20000; ++n) {
        codec.multi_decode(kEpcFrame, &value);
        // 20,000 reports of 13 bytes, 260,000 bytes in all, for the line printed below.
        bytes += kEpcFrame.size();
    }
    std::size_t lines = 0;
    std::size_t text = 0;
    for (auto const& line : commtest::logs()) {
        lines += line.category == "comm" ? 1 : 0;
        text += line.text.size();
    }
    std::printf("%zu bytes of reports gave %zu lines, %zu bytes of log text\n", bytes, lines, text);
    // The read line and the frame lines (two checksums and the EPC per frame), each class at most its burst.
    EXPECT_LE(lines, 2u * comm::kPeerLineBurst);
}

TEST_F(PeripheralCodecs, RfidElementPastTheContentEndsTheParseWithALogLine) {
    comm::NewLandRFIDCodec codec;
    rfid::RFID record;
    // The last element announces 5 bytes where 1 is left, so the result is false. What was read
    // before it stays in the record: a false result does not mean an empty record.
    EXPECT_FALSE(codec.ParseRFIDContent(hexBytes({0x04, 0x01, 0x07, 0xEE, 0x05, 0x00}), record));
    EXPECT_EQ(record.EPC, hexBytes({0x07}));
    EXPECT_FALSE(record.end.has_value());
    bool found = false;
    for (auto const& line : commtest::logs()) {
        if (line.category == "comm" && line.text.find("runs past the content") != std::string::npos) found = true;
    }
    EXPECT_TRUE(found);
    rfid::RFID tail;
    EXPECT_TRUE(codec.ParseRFIDContent(hexBytes({0x04, 0x01, 0x07, 0x33}), tail));  // one byte left: ignored
    EXPECT_EQ(tail.EPC, hexBytes({0x07}));
}

TEST_F(PeripheralCodecs, RfidFramesCutAtEveryOffsetOrBehindJunkAllArrive) {
    // The acknowledgement gives no value of its own, so three are expected: two EPC records and
    // the end record. The junk between the frames must not cost any of them.
    std::string const stream = testkit::rfidAcknowledgement() + "!!" + kEpcFrame + "junk" +
                               testkit::rfidFrameOf(hexBytes({0x04, 0x02, 0x0A, 0x0B})) + kEndFrame;
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        // The reporting flag lives in the codec, and this stream ends by switching it off. A feed
        // used again would start from whatever state the last cut left.
        StreamFeed<comm::NewLandRFIDCodec> feed;
        feed.feed(stream.substr(0, cut));
        feed.feed(stream.substr(cut));
        ASSERT_EQ(feed.values.size(), 3u);
        EXPECT_EQ(feed.values[0].Data<rfid::RFID>().EPC, hexBytes({0xE2, 0, 0, 1}));
        EXPECT_EQ(feed.values[1].Data<rfid::RFID>().EPC, hexBytes({0x0A, 0x0B}));
        EXPECT_TRUE(feed.values[2].Data<rfid::RFID>().end.has_value());
        EXPECT_FALSE(feed.codec.reportEnabled());
    }
}

TEST_F(PeripheralCodecs, RfidBadInputStaysBoundedAndNeverCrashes) {
    std::mt19937 random(5);
    // Each piece begins with the acknowledgement because the end frame of the piece before
    // switches reporting off; without it, the later reports would be dropped without being parsed.
    std::string const base = testkit::rfidAcknowledgement() + kEpcFrame + kEndFrame;
    StreamFeed<comm::NewLandRFIDCodec> fuzz;
    for (int i = 0; i < 10000; ++i) {
        std::string f = base;
        int const flips = std::uniform_int_distribution<int>(1, 4)(random);
        for (int k = 0; k < flips; ++k) {
            f[std::uniform_int_distribution<std::size_t>(0, f.size() - 1)(random)] =
                static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
        }
        fuzz.feed(f);
    }
    // Largest content length of a 16-bit field plus 7 bytes around it: 4 of magic, 2 of length, 1
    // check byte.
    EXPECT_LE(fuzz.maxRest, 0xFFFFu + 7);
    // Length 0xFFFF in short reads: kept until whole.
    StreamFeed<comm::NewLandRFIDCodec> big;
    // Reporting must be on before the large frame is fed, or it would be consumed without a
    // record.
    big.feed(testkit::rfidAcknowledgement());
    std::string content;
    while (content.size() + 257 <= 0xFFFF) content += std::string("\x05\xFF", 2) + std::string(255, 'q');
    content += std::string("\x04\x01\x42", 3);
    content.resize(0xFFFF, '\0');
    std::string const frame = testkit::rfidFrameOf(content);
    // 65,542 bytes in reads of 999, so the frame stays incomplete for 65 reads and is decoded with
    // the 66th.
    for (std::size_t at = 0; at < frame.size(); at += 999) big.feed(frame.substr(at, 999));
    ASSERT_EQ(big.values.size(), 1u);
}

}  // namespace
