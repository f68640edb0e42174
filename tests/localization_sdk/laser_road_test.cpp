// The SDK's laser data road: multi-lidar synchronisation on the stepped SDK clock.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algorithm/laser_synchronizer.h"
#include "basis/sdk_clock.h"
#include "eventloop/Clock.h"

namespace {

// Each test gets its own clock, which starts at 100'000 ms and moves only when set, a list of
// captured log lines, and a synchronizer built with 10. The table-driven tests call SetUp() again
// for each case, which replaces the synchronizer but keeps the same clock at whatever time the
// last case left it, so those cases set the time before their first scan.
struct SdkLaserRoad : ::testing::Test {
    std::shared_ptr<eventloop::SteppedClock> clock = std::make_shared<eventloop::SteppedClock>(100'000);
    std::mutex lock;
    std::vector<std::string> lines;
    common::CommonLogFunctions functions;
    // Declared last so that it is destroyed first: the log callback it was given writes to lock
    // and lines through the fixture.
    std::unique_ptr<localizer::LaserSynchronizer> sync;

    void SetUp() override {
        eventloop::setCurrentClock(clock);
        // Drops lines from an earlier case, so that logged() can't match them after a repeated
        // SetUp().
        take();
        functions.name = "LOC";
        functions.log = [this](std::string const&, common::LogLevel level, std::string const& text) {
            std::lock_guard<std::mutex> guard(lock);
            // The level is stored as a number in front of the text, which is why an expected line
            // can begin with "0 ".
            lines.push_back(std::to_string(level) + " " + text);
        };
        sync = std::make_unique<localizer::LaserSynchronizer>(functions, 10);
    }
    void TearDown() override { eventloop::setCurrentClock(nullptr); }

    // A scan of one point at x = stamp / 1000, so that tests can tell scans apart.
    void put(int location, uint64_t stamp) {
        auto scan = std::make_shared<sdk::algo::LaserItem>();
        scan->location = location;
        scan->timestamp = stamp;
        scan->scan.push_back({static_cast<double>(stamp) / 1000.0, 0.0});
        scan->intensity.push_back(1.0);
        sync->PutLaserItem(scan);
    }
    // Swapping under the lock returns the captured lines and leaves the list empty in one step.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    bool logged(std::string const& part) {
        std::lock_guard<std::mutex> guard(lock);
        for (auto const& l : lines) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
    static std::shared_ptr<sdk::algo::MultiLaserItem> item(uint64_t stamp) {
        auto i = std::make_shared<sdk::algo::MultiLaserItem>();
        i->timestamp = stamp;
        return i;
    }
};

// The expected text carries delta:200 although the call passes 30, so the argument isn't the
// tolerance reported for the prime search. It does appear, as delta:30, in the message about a
// lidar that failed to join the prime scan.
TEST_F(SdkLaserRoad, BeforeAnyScanTheCallFailsWithCodeThree) {
    bool ok = true;
    auto result = sync->GetLaserSyncData(100'000, 30, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(result->timestamp, 0u);
    EXPECT_TRUE(result->lasers.empty());
    EXPECT_TRUE(logged("0 sync prim laser : not find curr time:" + sdk::time_str_daily(100'000) +
                       " find nearest_timestamp:" + sdk::time_str_daily(0) + " delta:200 find res:3"));
}

TEST_F(SdkLaserRoad, CallsLessThanTenMillisecondsApartAreTurnedAway) {
    put(1, 100'000);
    bool ok = false;
    EXPECT_EQ(sync->GetLaserSyncData(100'000, 30, ok)->lasers.size(), 1u);
    EXPECT_TRUE(ok);
    put(1, 100'009);
    // Set to true beforehand so that a refused call writing false would show. The refusal at 9 ms
    // must also leave the scan and the last served time alone: the call at 100'010 is 10 ms after
    // 100'000 but only 1 ms after the refused one, and it still gets scan 100'009.
    ok = true;
    auto early = sync->GetLaserSyncData(100'009, 30, ok);
    EXPECT_TRUE(early->lasers.empty());
    EXPECT_TRUE(ok) << "ok untouched";
    auto served = sync->GetLaserSyncData(100'010, 30, ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(served->lasers.size(), 1u);
    EXPECT_EQ(served->timestamp, 100'009u);
    ok = true;
    sync->GetLaserSyncData(100'020, 30, ok);
    EXPECT_FALSE(ok) << "the prime's only scan was handed out already (code 1)";
    EXPECT_TRUE(logged("find res:1"));
}

// Code 0 means found, 1 already handed out, 2 nothing within tolerance. In the first two cases
// both stamps are 10 away from 1000 and the one pushed last wins, whichever side it lies on. In
// the last case the 11th push removes 1000, so 2001 at distance 1001 is the nearest; had 1000
// stayed, it would have matched exactly.
TEST_F(SdkLaserRoad, TheQueueChoosesTheNearestLaterArrivalAndKeepsItsCapacity) {
    struct Case {
        std::string label;
        std::vector<uint64_t> arrivals;
        uint64_t time;
        uint64_t tolerance;
        int code;
        uint64_t found;
    };
    std::vector<Case> const cases{
        {"equal distance, later arrival after", {990, 1010}, 1000, 50, 0, 1010},
        {"equal distance, later arrival before", {1010, 990}, 1000, 50, 0, 990},
        {"outside tolerance", {900}, 1000, 50, 2, 900},
        {"tolerance 0 needs the same stamp", {999}, 1000, 0, 2, 999},
        {"tolerance 0 with the same stamp", {1000}, 1000, 0, 0, 1000},
        {"empty", {}, 1000, 50, 2, 7},
        {"11th arrival drops the oldest",
         {1000, 2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009, 2010},
         1000,
         2000,
         0,
         2001},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        localizer::MultiLaserSyncQueue queue(10);
        for (uint64_t a : c.arrivals) queue.Push(item(a));
        EXPECT_LE(queue.size(), 10u);
        std::shared_ptr<sdk::algo::MultiLaserItem> found;
        // The 7 is a marker: an empty queue must leave it untouched, while a queue whose nearest
        // item is out of tolerance still reports that item's stamp, such as 900.
        uint64_t stamp = 7;
        EXPECT_EQ(queue.GetNearest(c.time, c.tolerance, found, stamp), c.code);
        EXPECT_EQ(stamp, c.found);
    }
    localizer::MultiLaserSyncQueue queue(10);
    queue.Push(item(1000));
    std::shared_ptr<sdk::algo::MultiLaserItem> found;
    uint64_t stamp = 0;
    EXPECT_EQ(queue.GetNearest(1000, 10, found, stamp), 0);
    EXPECT_EQ(queue.GetNearest(1000, 10, found, stamp), 1) << "never handed out twice";
}

// Gaps of 100 ms and 50 ms are 10 Hz and 20 Hz, and their mean is 15. Dividing two gaps by the
// total 150 ms would give about 13.3 instead. The first scan already makes its lidar prime, before
// any frequency exists.
TEST_F(SdkLaserRoad, FrequencyIsAveragedAndTheFirstLidarBecomesPrime) {
    put(2, 100'000);
    EXPECT_EQ(sync->GetPrimeLaser(), "2");
    clock->set(100'100);
    put(2, 100'100);
    EXPECT_DOUBLE_EQ(sync->Frequency("2"), 10.0);
    clock->set(100'150);
    put(2, 100'150);
    EXPECT_DOUBLE_EQ(sync->Frequency("2"), 15.0);
}

TEST_F(SdkLaserRoad, ThePrimeRoleMovesOnlyToALidarMoreThanFourHertzFaster) {
    struct Case {
        std::string label;
        uint64_t otherPeriod;  // ms
        std::string prime;
    };
    // Lidar 1 at 10 Hz; lidar 2 every 72 ms (13.9 Hz) or every 69 ms (14.5 Hz).
    for (auto const& c : {Case{"13.9 Hz", 72, "1"}, Case{"14.5 Hz", 69, "2"}}) {
        SCOPED_TRACE(c.label);
        // Starts the case with a new synchronizer, since the prime role won in one case would
        // otherwise carry over to the next.
        SetUp();
        uint64_t const start = 100'000;
        uint64_t t1 = start;
        uint64_t t2 = start + 150;  // after lidar 1 has a frequency
        // Feeds both lidars in time order, so the clock never steps back within a case. Lidar 1
        // has delivered 100'000 and 100'100 before lidar 2 starts at 100'150. The lead is then 3.9
        // Hz with a 72 ms period and 4.5 Hz with 69 ms, on either side of the limit of 4.
        while (t1 < start + 600 || t2 < start + 600) {
            if (t1 <= t2) {
                clock->set(t1);
                put(1, t1);
                t1 += 100;
            } else {
                clock->set(t2);
                put(2, t2);
                t2 += c.otherPeriod;
            }
        }
        EXPECT_EQ(sync->GetPrimeLaser(), c.prime);
        EXPECT_EQ(logged("change prime laser:1 -> 2"), c.prime == "2");
    }
}

// Location 0 is a real lidar here. If 0 were read as "no prime yet", the scan from lidar 1 would
// take over the role.
TEST_F(SdkLaserRoad, ALidarAtLocationZeroKeepsThePrimeRole) {
    put(0, 100'000);
    clock->set(100'020);
    put(1, 100'020);
    EXPECT_EQ(sync->GetPrimeLaser(), "0");
    EXPECT_TRUE(logged("change prime laser:0 -> 0"));
    EXPECT_FALSE(logged("-> 1"));
}

// A lidar with one scan has no frequency and times out after 1000 ms; one with a known rate times
// out after three of its periods, 300 ms at 10 Hz. Both limits are inclusive, as the cases one
// millisecond below them show.
TEST_F(SdkLaserRoad, SilentLidarsTimeOut) {
    struct Case {
        std::string label;
        std::vector<uint64_t> stampsOfOne;
        uint64_t silence;
        bool timedOut;
    };
    std::vector<Case> const cases{
        {"one scan, 999 ms", {100'000}, 999, false},
        {"one scan, 1000 ms", {100'000}, 1000, true},
        {"10 Hz, 299 ms", {100'000, 100'100}, 199, false},
        {"10 Hz, three periods", {100'000, 100'100}, 200, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        for (uint64_t s : c.stampsOfOne) {
            clock->set(s);
            put(1, s);
        }
        take();
        // Cases with two stamps get 100 ms on top of silence: 199 becomes 299 ms after the last
        // scan, and 200 becomes 300.
        clock->set(c.stampsOfOne.back() + c.silence + (c.stampsOfOne.size() > 1 ? 100 : 0));
        // The scan from lidar 2 is what brings out the timeout of lidar 1; moving the clock alone
        // is not expected to log anything here.
        put(2, clock->nowMs());
        EXPECT_EQ(logged("[Doctor] laser sync detected location:1 timeout! last recv time:" +
                         std::to_string(c.stampsOfOne.back())),
                  c.timedOut);
        // A timeout resets the frequency to 0, but a single scan has none to begin with, so only
        // the 299 ms case expects a nonzero value.
        EXPECT_EQ(sync->Frequency("1") == 0.0, c.timedOut || c.stampsOfOne.size() == 1);
    }
}

// Clock minus stamp would wrap in unsigned arithmetic, 100'000 - 100'500 giving 2^64 - 500, which
// would look like an endless silence. The 10 Hz comes from the stamps, as the clock stands still.
TEST_F(SdkLaserRoad, AScanStampedAheadOfTheClockCountsAsJustReceived) {
    put(1, 100'500);  // the clock reads 100'000
    put(1, 100'600);
    EXPECT_FALSE(logged("[Doctor]"));
    EXPECT_DOUBLE_EQ(sync->Frequency("1"), 10.0);
}

// With tolerance 30, the scan 20 ms from the prime joins and the one 50 ms away is reported with
// code 2. The prime comes first in lasers and gives the result its timestamp.
TEST_F(SdkLaserRoad, OtherLidarsJoinWithinToleranceOfThePrimeScan) {
    put(1, 100'000);
    put(2, 100'020);
    put(3, 100'050);
    bool ok = false;
    auto result = sync->GetLaserSyncData(100'000, 30, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(result->lasers.size(), 2u);
    EXPECT_EQ(result->lasers[0].location, 1);
    EXPECT_EQ(result->lasers[1].location, 2);
    EXPECT_EQ(result->timestamp, 100'000u);
    EXPECT_TRUE(logged("sync curr laser not match:3  time:100050 prime timestamp:100000find res:2 delta:30"));
}

// The second call comes 2 ms after the first, so a last served time shared between instances would
// turn it away under the 10 ms rule.
TEST_F(SdkLaserRoad, TwoSynchronizersDoNotShareTheirLastServedTime) {
    put(1, 100'000);
    bool ok = false;
    EXPECT_EQ(sync->GetLaserSyncData(100'000, 30, ok)->lasers.size(), 1u);
    localizer::LaserSynchronizer second(functions, 10);
    auto scan = std::make_shared<sdk::algo::LaserItem>();
    scan->location = 1;
    scan->timestamp = 100'002;
    second.PutLaserItem(scan);
    ok = false;
    EXPECT_EQ(second.GetLaserSyncData(100'002, 30, ok)->lasers.size(), 1u);
    EXPECT_TRUE(ok);
}

}  // namespace
