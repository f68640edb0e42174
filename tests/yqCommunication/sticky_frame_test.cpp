// The sticky frame parser of TCP connections, checked against frames built byte by byte here.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yqCommunication/node/StickyFrame.h"

namespace {

// Written out here and not taken from the parser, so that a change of the markers in the parser
// fails these tests.
std::string const kHead("\xFF\xFE\xFD\xFC", 4);
std::string const kTail("\xEF\xEE\xED\xEC", 4);

// Passes the length explicitly, so payloads with zero bytes, such as the eight bytes of
// "pay\0load", are not cut at the first zero.
QByteArray bytes(std::string const& text) { return QByteArray(text.data(), static_cast<int>(text.size())); }

// Makes one feed call for each element of reads, so the way a test splits its strings is the way
// the bytes arrive. Payloads are collected in order over all reads.
std::vector<std::string> feedAll(comm::StickyParser& parser, std::vector<std::string> const& reads) {
    std::vector<std::string> out;
    for (std::string const& read : reads) {
        for (QByteArray const& payload : parser.feed(bytes(read))) out.emplace_back(payload.toStdString());
    }
    return out;
}

TEST(StickyFrame, MarkersAndWrapAreTheWireBytes) {
    EXPECT_EQ(comm::stickyHead(), bytes(kHead));
    EXPECT_EQ(comm::stickyTail(), bytes(kTail));
    EXPECT_EQ(comm::stickyWrap(bytes("ab")), bytes(kHead + "ab" + kTail));
}

// The frame has 4 + 8 + 4 = 16 bytes, so cut runs from 0 to 16. The cuts at both ends give an
// empty read, and 1 to 3 and 13 to 15 fall inside a marker.
TEST(StickyFrame, FrameSplitAtEveryOffsetIsDeliveredOnce) {
    std::string const frame = kHead + std::string("pay\0load", 8) + kTail;
    for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        comm::StickyParser parser;
        std::vector<std::string> const got = feedAll(parser, {frame.substr(0, cut), frame.substr(cut)});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], std::string("pay\0load", 8));
        // State 0 means that no frame is open. Together with an empty buffer it shows that nothing
        // of the frame is left to be delivered a second time.
        EXPECT_EQ(parser.state(), 0);
        EXPECT_EQ(parser.buffered(), 0u);
    }
}

TEST(StickyFrame, Cases) {
    struct Case {
        char const* label;
        std::vector<std::string> reads;
        std::vector<std::string> payloads;
        // The state expected after the last read: 0 between frames, 1 while a start marker has
        // been seen and its end marker has not.
        int state;
    };
    // Between frames only a start marker counts, within a frame only an end marker. Hence a second
    // start marker is payload, while "b" and the end marker after a finished frame are junk.
    std::vector<Case> const cases = {
        {"three frames in one read",
         {kHead + "a" + kTail + kHead + "bb" + kTail + kHead + "ccc" + kTail},
         {"a", "bb", "ccc"},
         0},
        {"junk before the start marker is discarded", {"junk" + kHead + "x" + kTail}, {"x"}, 0},
        {"junk between frames", {kHead + "1" + kTail + "zz" + kHead + "2" + kTail}, {"1", "2"}, 0},
        {"no start marker delivers nothing", {"abcdef", "ghij"}, {}, 0},
        {"empty payload", {kHead + kTail}, {""}, 0},
        {"start marker inside an open frame is payload",
         {kHead + "a" + kHead + "b" + kTail},
         {"a" + kHead + "b"},
         0},
        {"payload ends at the first end marker", {kHead + "a" + kTail + "b" + kTail}, {"a"}, 0},
        {"open frame waits", {kHead + "part"}, {}, 1},
        {"start marker split FF FE | FD FC",
         {"\xFF\xFE",
          "\xFD\xFC"
          "q" +
              kTail},
         {"q"},
         0},
        {"end marker split over three reads", {kHead + "z\xEF", "\xEE\xED", "\xEC"}, {"z"}, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        comm::StickyParser parser;
        EXPECT_EQ(feedAll(parser, c.reads), c.payloads);
        EXPECT_EQ(parser.state(), c.state);
    }
}

TEST(StickyFrame, BytesWithoutStartMarkerStayUnderTheCap) {
    comm::StickyParser parser(1000);
    std::vector<std::string> drops;
    // Offers 10,000 bytes to a parser with a cap of 1000, so it has to discard while it reads and
    // cannot wait for a marker.
    for (int i = 0; i < 100; ++i) parser.feed(QByteArray(100, 'j'), &drops);
    EXPECT_LE(parser.buffered(), 1000u);
    EXPECT_FALSE(drops.empty());
    EXPECT_NE(drops.front().find("without a start marker dropped"), std::string::npos);
    // A frame after the flood still comes through, even with its marker split over the cut.
    std::vector<QByteArray> got = parser.feed(bytes("\xFF\xFE"));
    got =
        parser.feed(bytes("\xFD\xFC"
                          "ok" +
                          kTail));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], bytes("ok"));
}

// After the start marker come 2000 bytes without an end marker, twice the cap. The drop gives up
// the open frame as well, and the parser looks for a start marker again.
TEST(StickyFrame, UnterminatedFrameOverTheCapIsDroppedWhole) {
    comm::StickyParser parser(1000);
    std::vector<std::string> drops;
    parser.feed(bytes(kHead), &drops);
    for (int i = 0; i < 20; ++i) parser.feed(QByteArray(100, 'p'), &drops);
    ASSERT_FALSE(drops.empty());
    EXPECT_NE(drops.front().find("unterminated frame"), std::string::npos);
    EXPECT_LE(parser.buffered(), 1000u);
    // The late "p" and end marker belong to the dropped frame and are skipped as junk, so a
    // shortened payload never comes out.
    std::vector<QByteArray> const got = parser.feed(bytes("p" + kTail + kHead + "next" + kTail));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], bytes("next"));
}

// Without the reset the first payload would be "halftail". After it, "tail" and its end marker lie
// outside any frame and are discarded.
TEST(StickyFrame, ResetForgetsAHalfFrame) {
    comm::StickyParser parser;
    parser.feed(bytes(kHead + "half"));
    parser.reset();
    std::vector<QByteArray> const got = parser.feed(bytes("tail" + kTail + kHead + "new" + kTail));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], bytes("new"));
}

TEST(StickyFrame, ManySmallFramesCostTheirLengthNotLengthTimesCount) {
    // A flood of empty frames: cutting each one off the front of the buffer moved the whole rest every
    // time (40 s for 4 MB); cut at an offset, the bytes moved stay within the bytes fed.
    std::string flood;
    // Each empty frame is 8 bytes, so the flood has 800,000 bytes.
    for (int i = 0; i < 100000; ++i) flood += kHead + kTail;
    struct Case {
        char const* label;
        std::size_t readSize;
    };
    // Reads of 5 do not line up with frames of 8, so the markers are split at changing places over
    // 160,000 reads.
    for (Case const c : {Case{"one read", flood.size()}, Case{"reads of 4096 bytes", 4096}, Case{"reads of 5", 5}}) {
        SCOPED_TRACE(c.label);
        comm::StickyParser parser;
        std::size_t frames = 0;
        for (std::size_t at = 0; at < flood.size(); at += c.readSize) {
            frames += parser.feed(bytes(flood.substr(at, c.readSize))).size();
        }
        EXPECT_EQ(frames, 100000u);
        // Counting the bytes moved, instead of measuring time, gives the same result on a slow or
        // busy machine.
        EXPECT_LE(parser.moved(), flood.size());
        EXPECT_EQ(parser.buffered(), 0u);
    }
}

TEST(StickyFrame, CompletedFrameOverTheCapIsDroppedAndTheNextComesThrough) {
    // The cap holds per frame, also for a frame that arrives whole in one read.
    comm::StickyParser parser(1000);
    std::vector<std::string> drops;
    std::vector<QByteArray> const got =
        parser.feed(bytes(kHead + std::string(1500, 'x') + kTail + kHead + "small" + kTail), &drops);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], bytes("small"));
    ASSERT_EQ(drops.size(), 1u);
    // The size reported is that of the payload: 1500, without the 8 bytes of markers.
    EXPECT_NE(drops[0].find("frame of 1500 bytes dropped"), std::string::npos) << drops[0];
}

}  // namespace
