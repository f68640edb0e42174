// The sticky frame parser of TCP connections, checked against frames built byte by byte here.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yqCommunication/node/StickyFrame.h"

namespace {

std::string const kHead("\xFF\xFE\xFD\xFC", 4);
std::string const kTail("\xEF\xEE\xED\xEC", 4);

QByteArray bytes(std::string const& text) { return QByteArray(text.data(), static_cast<int>(text.size())); }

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

TEST(StickyFrame, FrameSplitAtEveryOffsetIsDeliveredOnce) {
    std::string const frame = kHead + std::string("pay\0load", 8) + kTail;
    for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        comm::StickyParser parser;
        std::vector<std::string> const got = feedAll(parser, {frame.substr(0, cut), frame.substr(cut)});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], std::string("pay\0load", 8));
        EXPECT_EQ(parser.state(), 0);
        EXPECT_EQ(parser.buffered(), 0u);
    }
}

TEST(StickyFrame, Cases) {
    struct Case {
        char const* label;
        std::vector<std::string> reads;
        std::vector<std::string> payloads;
        int state;
    };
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

TEST(StickyFrame, UnterminatedFrameOverTheCapIsDroppedWhole) {
    comm::StickyParser parser(1000);
    std::vector<std::string> drops;
    parser.feed(bytes(kHead), &drops);
    for (int i = 0; i < 20; ++i) parser.feed(QByteArray(100, 'p'), &drops);
    ASSERT_FALSE(drops.empty());
    EXPECT_NE(drops.front().find("unterminated frame"), std::string::npos);
    EXPECT_LE(parser.buffered(), 1000u);
    std::vector<QByteArray> const got = parser.feed(bytes("p" + kTail + kHead + "next" + kTail));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], bytes("next"));
}

TEST(StickyFrame, ResetForgetsAHalfFrame) {
    comm::StickyParser parser;
    parser.feed(bytes(kHead + "half"));
    parser.reset();
    std::vector<QByteArray> const got = parser.feed(bytes("tail" + kTail + kHead + "new" + kTail));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], bytes("new"));
}

}  // namespace
