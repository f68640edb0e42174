// The node's repeating timer in virtual time: the pause-based period, restarts, stops, the clock.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "yqConvoy/CommNode/Velkan/ConvoyClock.h"
#include "yqConvoy/CommNode/Velkan/RepeatedTimer.h"

namespace {

using convoy::ConvoyClock;
using std::chrono::milliseconds;

// One event loop driven by the test's thread in virtual time. Each virtual millisecond, the loop runs
// until no wait of the timer is due any more (waits are cut to 1 ms of real time, so a due expiry is
// seen within a few real milliseconds; the limit only guards against a hang).
class ConvoyTimerFixture : public testing::Test {
protected:
    void SetUp() override {
        ConvoyClock::useVirtualTime(true);
        origin_ = ConvoyClock::now();
    }
    void TearDown() override {
        timer_.reset();
        ConvoyClock::useVirtualTime(false);
    }

    long long nowMs() const { return std::chrono::duration_cast<milliseconds>(ConvoyClock::now() - origin_).count(); }

    void makeTimer(std::function<void()> extra = {}) {
        timer_ = std::make_unique<convoy::RepeatedTimer>(io_, [this, extra](boost::system::error_code const&) {
            calls_.push_back(nowMs());
            if (extra) extra();
        });
    }

    void drain() {
        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        io_.restart();
        io_.poll();
        while (timer_ && timer_->waiting() && timer_->expiryTicks() <= ConvoyClock::now().time_since_epoch().count() &&
               std::chrono::steady_clock::now() < limit) {
            io_.restart();
            io_.run_for(milliseconds(1));
        }
    }

    // Moves virtual time on by `ms`, one millisecond at a time.
    void runFor(int ms) {
        drain();
        for (int i = 0; i < ms; ++i) {
            ConvoyClock::advance(milliseconds(1));
            drain();
        }
    }

    boost::asio::io_context io_;
    std::unique_ptr<convoy::RepeatedTimer> timer_;
    std::vector<long long> calls_;
    ConvoyClock::time_point origin_;
};

TEST_F(ConvoyTimerFixture, CallsEveryPeriodMeasuredFromTheEndOfTheCallback) {
    makeTimer();
    timer_->start(200);
    runFor(1000);
    EXPECT_EQ(calls_, (std::vector<long long>{200, 400, 600, 800, 1000}));
}

TEST_F(ConvoyTimerFixture, ACallbackThatTakesTimeLengthensThePeriod) {
    makeTimer([] { ConvoyClock::advance(milliseconds(30)); });
    timer_->start(200);
    runFor(700);
    EXPECT_EQ(calls_, (std::vector<long long>{200, 430, 660}));
}

TEST_F(ConvoyTimerFixture, RestartWithinAPeriodGivesOneCallPerPeriod) {
    makeTimer();
    timer_->start(200);
    runFor(100);
    timer_->stop();
    runFor(20);
    timer_->start(200);  // at 120: the stale wait of 200 completes aborted
    runFor(600);
    EXPECT_EQ(calls_, (std::vector<long long>{320, 520, 720}));
}

TEST_F(ConvoyTimerFixture, StopBeforeExpiryMakesNoFurtherCall) {
    makeTimer();
    timer_->start(200);
    runFor(250);
    timer_->stop();  // 150 ms before the next expiry
    runFor(1000);
    EXPECT_EQ(calls_, (std::vector<long long>{200}));
}

TEST_F(ConvoyTimerFixture, ClearingRunningInsideTheCallbackEndsTheRepetition) {
    int n = 0;
    makeTimer([&] {
        if (++n == 2) timer_->running = false;
    });
    timer_->start(100);
    runFor(600);
    EXPECT_EQ(calls_, (std::vector<long long>{100, 200}));
}

TEST_F(ConvoyTimerFixture, ARearmInsideTheCallbackIsReplacedByTheRememberedPeriod) {
    makeTimer([&] { timer_->DoSetExpired(50); });
    timer_->start(200);
    runFor(600);
    EXPECT_EQ(calls_, (std::vector<long long>{200, 400, 600}));
}

TEST_F(ConvoyTimerFixture, DestroyedTimerMakesNoCall) {
    makeTimer();
    timer_->start(100);
    runFor(50);
    timer_.reset();
    runFor(300);
    EXPECT_TRUE(calls_.empty());
}

TEST_F(ConvoyTimerFixture, DoSetExpiredWhileStoppedDoesNothing) {
    makeTimer();
    timer_->DoSetExpired(100);
    runFor(300);
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(timer_->waiting());
}

// The timers wait on a steady clock: a step of the wall clock (time synchronisation) does not move
// their expiries. Outside virtual time the clock is the steady clock itself.
TEST(ConvoyTimerClock, IsSteadyAndFollowsTheSteadyClock) {
    static_assert(ConvoyClock::is_steady, "the node's timers must not follow the wall clock");
    ConvoyClock::useVirtualTime(false);
    auto const before = std::chrono::steady_clock::now().time_since_epoch();
    auto const now = ConvoyClock::now().time_since_epoch();
    auto const after = std::chrono::steady_clock::now().time_since_epoch();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

}  // namespace
