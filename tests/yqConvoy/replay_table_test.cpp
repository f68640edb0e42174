// The replay table: messages resent on every 200 ms tick with their own id until taken out, replaced by
// a newer one, the map-switch notice waiting for registration, key order, record sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convoy_test_env.h"
#include "virtual_loop.h"
#include "yqConvoy/CommNode/Velkan/ReplayTable.h"
#include "yqConvoy/CommNode/Velkan/RuvWire.h"
#include "yqConvoy/CommNode/Velkan/TakenTasks.h"

namespace {

// Type and id are read back from the bytes handed to the send callback, so the checks see what
// would go out and not what the test put in.
struct SentDatagram {
    long long atMs;
    std::uint16_t type;
    std::uint32_t id;
    std::size_t size;
    bool toAlternative;
};

// A message of the table's kind: its header and a marker byte in the body.
std::vector<std::uint8_t> replayMessage(convoy::eMsgType type, std::uint32_t id) {
    // Takes the length from recordSize, so the table sees a message of the right size for its key.
    // The marker at index 32 needs at least 33 bytes; the smallest record in these tests has 36.
    std::vector<std::uint8_t> bytes(convoy::ReplayTable::recordSize(type), 0);
    convoy::MessageHeader header{};
    convoy::packMsgHead(header, type, static_cast<int>(bytes.size()), id);
    std::memcpy(bytes.data(), &header, sizeof header);
    bytes[32] = 0x5A;
    return bytes;
}

// Connects a real RepeatedTimer to the table: each 200 ms tick of virtual time calls resend once,
// and the callbacks record what would be sent. Tests steer it through table_ and registered_ and
// then read sent_.
class ConvoyReplayFixture : public testing::Test {
protected:
    void SetUp() override {
        convoytest::resetConvoyLog();
        timer_ = std::make_unique<convoy::RepeatedTimer>(loop_.io(), [this](boost::system::error_code const&) {
            // registered_ is read anew on every tick, so a test can change it between two runs
            // without building a new timer.
            table_.resend(
                registered_,
                [this](std::uint8_t const* data, std::size_t size, bool alt) {
                    // In the header, the type is a big-endian 16-bit number at offset 6 and the id
                    // a big-endian 32-bit number at offset 8.
                    sent_.push_back({loop_.nowMs(), convoy::readBigEndian16(data + 6),
                                     convoy::readBigEndian32(data + 8), size, alt});
                },
                [this] {
                    // Stands for the reply that goes out ahead of the map-switch notice. Its id 77
                    // differs from every id the tests put into the table, so the two cannot be
                    // confused.
                    auto const reply = convoy::buildCommonReply(convoy::SWITCH_MAP_REPLY, 77, 1, 200);
                    sent_.push_back({loop_.nowMs(), convoy::SWITCH_MAP_REPLY, 77, reply.size(), true});
                });
        });
        timer_->start(200);
    }
    // The timer's callback uses sent_, which is declared after timer_ and would be destroyed
    // before it. Resetting the timer here ends the ticks while everything they touch still exists.
    void TearDown() override { timer_.reset(); }

    void runFor(int ms) { loop_.runFor(ms, {timer_.get()}); }

    convoytest::VirtualLoop loop_;
    convoy::ReplayTable table_;
    std::unique_ptr<convoy::RepeatedTimer> timer_;
    bool registered_ = true;
    std::vector<SentDatagram> sent_;
};

// Timeline: id 5 goes in at 0 and is sent at 200 and 400. At 500 id 6 replaces it and is sent at
// 600. It is removed at 700, so the ticks at 800 and 1000 send nothing. A second put under the
// same key replaces the message and does not queue behind it.
TEST_F(ConvoyReplayFixture, PendingMessageIsResentEveryTickWithOneIdUntilTakenOut) {
    ASSERT_TRUE(table_.put(convoy::BASE_ABILITY_REPORT, replayMessage(convoy::BASE_ABILITY_REPORT, 5)));
    runFor(500);
    ASSERT_TRUE(table_.put(convoy::BASE_ABILITY_REPORT, replayMessage(convoy::BASE_ABILITY_REPORT, 6)));
    runFor(200);
    EXPECT_TRUE(table_.remove(convoy::BASE_ABILITY_REPORT));
    runFor(400);
    ASSERT_EQ(sent_.size(), 3u);
    long long const at[] = {200, 400, 600};
    std::uint32_t const ids[] = {5, 5, 6};
    for (std::size_t i = 0; i < sent_.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent_[i].atMs, at[i]);
        EXPECT_EQ(sent_[i].type, convoy::BASE_ABILITY_REPORT);
        EXPECT_EQ(sent_[i].id, ids[i]);
        EXPECT_EQ(sent_[i].size, 80u);
        EXPECT_FALSE(sent_[i].toAlternative);
    }
    EXPECT_EQ(convoytest::countMessage("发送基础能力集"), 3);
    // The key is logged in decimal: 514 is 0x0202, the type of the ability report.
    EXPECT_EQ(convoytest::countMessage("reportReplays replay key：514"), 3);
    EXPECT_FALSE(table_.remove(convoy::BASE_ABILITY_REPORT));
}

TEST_F(ConvoyReplayFixture, MapSwitchNoticeWaitsForRegistrationThenFollowsItsReply) {
    registered_ = false;
    table_.put(convoy::SWITCH_MAP_SUCCESS, replayMessage(convoy::SWITCH_MAP_SUCCESS, 9));
    runFor(400);
    EXPECT_TRUE(sent_.empty());
    // Two ticks passed without registration. The notice is held back, not dropped.
    EXPECT_TRUE(table_.contains(convoy::SWITCH_MAP_SUCCESS));
    registered_ = true;
    runFor(400);
    // The ticks at 600 and 800 each send a pair, the reply first and then the notice, which makes
    // four datagrams. The loop therefore goes in steps of two.
    ASSERT_EQ(sent_.size(), 4u);
    for (std::size_t i = 0; i < sent_.size(); i += 2) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent_[i].type, convoy::SWITCH_MAP_REPLY);
        EXPECT_EQ(sent_[i].id, 77u);
        EXPECT_EQ(sent_[i + 1].type, convoy::SWITCH_MAP_SUCCESS);
        EXPECT_EQ(sent_[i + 1].id, 9u);
        EXPECT_EQ(sent_[i + 1].size, 36u);
        EXPECT_TRUE(sent_[i + 1].toAlternative);
        EXPECT_EQ(sent_[i].atMs, sent_[i + 1].atMs);
    }
}

// The messages are put in from the highest key to the lowest, so ascending output shows that the
// key decides and not the order of insertion.
TEST_F(ConvoyReplayFixture, OneTickSendsEveryKindInKeyOrder) {
    table_.put(convoy::RELEASE_APPLY_SPACE, replayMessage(convoy::RELEASE_APPLY_SPACE, 4));
    table_.put(convoy::APPLY_LOCK_SPACE, replayMessage(convoy::APPLY_LOCK_SPACE, 3));
    table_.put(convoy::SWITCH_MAP_SUCCESS, replayMessage(convoy::SWITCH_MAP_SUCCESS, 2));
    table_.put(convoy::BASE_ABILITY_REPORT, replayMessage(convoy::BASE_ABILITY_REPORT, 1));
    runFor(200);
    std::vector<std::uint16_t> types;
    std::vector<std::size_t> sizes;
    for (SentDatagram const& d : sent_) {
        types.push_back(d.type);
        sizes.push_back(d.size);
    }
    // Four entries give five datagrams, because the map-switch reply 0x0319 goes out just before
    // its notice 0x031A. The reply is not an entry of the table, so no key line is logged for it.
    EXPECT_EQ(types, (std::vector<std::uint16_t>{0x0202, 0x0319, 0x031A, 0x0800, 0x0802}));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{80, 40, 36, 64, 60}));
    EXPECT_EQ(
        convoytest::convoyMessages(),
        (std::vector<std::string>{"reportReplays replay key：514", "发送基础能力集", "reportReplays replay key：794",
                                  "发送切地图成功", "reportReplays replay key：2048", "发送锁格申请",
                                  "reportReplays replay key：2050", "发送锁格释放申请"}));
}

// The timer still ticks five times here; with nothing pending, a tick must neither send nor log.
TEST_F(ConvoyReplayFixture, EmptyTableSendsNothing) {
    runFor(1000);
    EXPECT_TRUE(sent_.empty());
    EXPECT_TRUE(convoytest::convoyLines().empty());
}

TEST(ConvoyReplayTable, KeepsOnlyItsFourKindsAtTheirSizes) {
    convoy::ReplayTable table;
    EXPECT_FALSE(table.put(convoy::STATE_REPORT, std::vector<std::uint8_t>(40, 1)));
    EXPECT_EQ(table.size(), 0u);
    // A message of the wrong size goes out as a zero-filled record of the key's size.
    EXPECT_TRUE(table.put(convoy::APPLY_LOCK_SPACE, std::vector<std::uint8_t>(10, 0xFF)));
    std::vector<std::uint8_t> seen;
    // Calls resend directly, without a timer. The bytes are copied inside the callback so that
    // they can be compared after the call has returned.
    table.resend(true, [&](std::uint8_t const* data, std::size_t size, bool) { seen.assign(data, data + size); }, {});
    EXPECT_EQ(seen, std::vector<std::uint8_t>(64, 0));
}

// A reply takes a pending message out only with the message's own id.
TEST(ReplayTable, AReplyRemovesOnlyThePendingMessageOfItsId) {
    convoy::ReplayTable table;
    EXPECT_FALSE(table.removeAnswered(convoy::APPLY_LOCK_SPACE, 5)) << "nothing pending";
    ASSERT_TRUE(table.put(convoy::APPLY_LOCK_SPACE, replayMessage(convoy::APPLY_LOCK_SPACE, 5)));
    // An id that does not match has to leave the message pending. Otherwise a late reply to a
    // message that has since been replaced would stop the resending of the newer one.
    EXPECT_FALSE(table.removeAnswered(convoy::APPLY_LOCK_SPACE, 6));
    EXPECT_FALSE(table.removeAnswered(convoy::RELEASE_APPLY_SPACE, 5)) << "another type";
    EXPECT_TRUE(table.contains(convoy::APPLY_LOCK_SPACE));
    EXPECT_TRUE(table.removeAnswered(convoy::APPLY_LOCK_SPACE, 5));
    EXPECT_FALSE(table.contains(convoy::APPLY_LOCK_SPACE));
    EXPECT_FALSE(table.removeAnswered(convoy::APPLY_LOCK_SPACE, 5)) << "answered once";
}

// A task message counts as taken again only from the same server with the same id and bytes; the
// oldest record goes beyond the capacity.
TEST(TakenTasks, SameServerIdAndBytesOnlyWithinTheNewest) {
    convoy::TakenTasks taken;
    std::vector<std::uint8_t> const move = replayMessage(convoy::APPLY_LOCK_SPACE, 6001);
    std::vector<std::uint8_t> other = move;
    // Changes one bit in the body and keeps header and length the same, so only a comparison of
    // the content can tell the two messages apart.
    other[40] ^= 1;
    taken.record("127.0.0.1:9090", 6001, move.data(), move.size());
    struct Case {
        char const* label;
        char const* server;
        std::uint32_t id;
        std::vector<std::uint8_t> bytes;
        bool seen;
    };
    for (Case const& c : {Case{"the same again", "127.0.0.1:9090", 6001, move, true},
                          Case{"another server", "127.0.0.1:9091", 6001, move, false},
                          Case{"another id", "127.0.0.1:9090", 6002, move, false},
                          Case{"the id reused with other bytes", "127.0.0.1:9090", 6001, other, false},
                          Case{"a shorter message", "127.0.0.1:9090", 6001,
                               std::vector<std::uint8_t>(move.begin(), move.end() - 1), false}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(taken.seen(c.server, c.id, c.bytes.data(), c.bytes.size()), c.seen);
    }
    // Adds kCapacity - 1 records to the one already there, which fills the store exactly without
    // pushing anything out. The ids stay clear of 6001 as long as kCapacity is at most 6001.
    for (std::uint32_t id = 1; id < convoy::TakenTasks::kCapacity; ++id)
        taken.record("127.0.0.1:9090", id, move.data(), move.size());
    EXPECT_EQ(taken.size(), convoy::TakenTasks::kCapacity);
    EXPECT_TRUE(taken.seen("127.0.0.1:9090", 6001, move.data(), move.size()));
    // One record beyond the capacity pushes out 6001, although it was looked up just before. Age
    // counts from recording, and a call of seen does not renew it.
    taken.record("127.0.0.1:9090", 9999, move.data(), move.size());
    EXPECT_EQ(taken.size(), convoy::TakenTasks::kCapacity);
    EXPECT_FALSE(taken.seen("127.0.0.1:9090", 6001, move.data(), move.size())) << "the oldest went";
}

}  // namespace
