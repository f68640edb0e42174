#include "yqTwinhost/AsynModulePool.h"
#include "yqTwinhost/AsynThread.h"
#include "yqTwinhost/AsynThreadPool.h"
#include "yqTwinhost/Channel.h"
#include "yqTwinhost/EventLoop.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/test_wait.h"

namespace {

using namespace asyn_source;
using testkit::waitUntil;

std::string currentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Runs fn on loop and waits for its result.
template <class F>
auto runOn(EventLoop* loop, F fn) -> decltype(fn()) {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(fn);
    auto result = task->get_future();
    loop->Append([task] { (*task)(); });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "loop did not run the function";
        return decltype(fn())();
    }
    return result.get();
}

// --- EventLoop -------------------------------------------------------------------------------------

TEST(EventLoop, RunsFunctionsInArrivalOrderAcrossBatches) {
    EventLoop loop;
    std::vector<int> seen;  // loop thread only until join
    for (int i = 0; i < 50; ++i) {
        loop.Append([&seen, i] { seen.push_back(i); });
    }
    // Queued while the first batch runs: forms a later batch, still in order.
    loop.Append([&] {
        for (int i = 50; i < 60; ++i) {
            loop.Append([&seen, i] { seen.push_back(i); });
        }
    });
    loop.Append([&] { loop.Append([&] { loop.Quit(); }); });
    std::thread runner([&] { loop.Loop(); });
    runner.join();
    ASSERT_EQ(seen.size(), 60u);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(seen[i], i);
    }
}

TEST(EventLoop, QuitTakesEffectAfterTheCurrentBatchAndDropsLaterAppends) {
    EventLoop loop;
    std::vector<std::string> seen;
    loop.Append([&] {
        seen.push_back("quit");
        loop.Quit();
        loop.Append([&] { seen.push_back("appended after quit"); });
    });
    loop.Append([&] { seen.push_back("same batch"); });
    std::thread runner([&] { loop.Loop(); });
    runner.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"quit", "same batch"}));
}

TEST(EventLoop, IdleLoopEndsAtOnceOnQuitFromAnotherThread) {
    EventLoop loop;
    std::atomic<bool> ended{false};
    std::thread runner([&] {
        loop.Loop();
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    loop.Quit();
    runner.join();
    EXPECT_TRUE(ended.load());
}

TEST(EventLoop, QuitBeforeLoopReturnsWithoutRunningAnything) {
    EventLoop loop;
    bool ran = false;
    loop.Append([&] { ran = true; });
    loop.Quit();
    loop.Loop();
    EXPECT_FALSE(ran);
}

TEST(EventLoop, ManyProducersEachKeepTheirOrder) {
    EventLoop loop;
    std::thread runner([&] { loop.Loop(); });
    constexpr int kPerProducer = 2000;
    std::vector<int> last(4, -1);
    std::atomic<int> outOfOrder{0};
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            for (int n = 0; n < kPerProducer; ++n) {
                loop.Append([&, p, n] {
                    if (last[p] != n - 1) {
                        ++outOfOrder;
                    }
                    last[p] = n;
                    ++done;
                });
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    EXPECT_TRUE(waitUntil([&] { return done.load() == 4 * kPerProducer; }));
    loop.Quit();
    runner.join();
    EXPECT_EQ(outOfOrder.load(), 0);
}

TEST(EventLoop, MonotonicMillisecondsAdvance) {
    std::uint64_t const a = GetCurMsTimestamp();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::uint64_t const b = GetCurMsTimestamp();
    EXPECT_GE(b, a + 19);
}

// --- AsynThread ------------------------------------------------------------------------------------

TEST(AsynThread, StartLoopPublishesOneLoopAndNamesTheThread) {
    AsynThread thread("asyn-probe");
    EventLoop* first = thread.StartLoop();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(thread.StartLoop(), first);
    EXPECT_EQ(runOn(first, [] { return currentThreadName(); }), "asyn-probe");
    thread.StopLoop();
    thread.StopLoop();  // no thread: nothing

    // Restart after a stop: a new thread with a running loop.
    EventLoop* second = thread.StartLoop();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(runOn(second, [] { return 42; }), 42);
    thread.StopLoop();
}

TEST(AsynThread, NameLongerThanFifteenCharactersIsNotApplied) {
    std::string const inherited = currentThreadName();
    AsynThread thread("sixteen-chars-xx");
    EventLoop* loop = thread.StartLoop();
    EXPECT_EQ(runOn(loop, [] { return currentThreadName(); }), inherited);
    thread.StopLoop();
}

TEST(AsynThread, StopDestroysPendingFunctionsWithoutRunningThem) {
    AsynThread thread("asyn-stop");
    EventLoop* loop = thread.StartLoop();
    std::atomic<bool> blocking{false};
    // The running function holds the loop until the quit request arrives, so what follows stays pending.
    loop->Append([&] {
        blocking = true;
        waitUntil([&] { return loop->IsQuitting(); });
    });
    ASSERT_TRUE(waitUntil([&] { return blocking.load(); }));
    auto token = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) {
        loop->Append([token, &ran] { ++ran; });
    }
    EXPECT_EQ(token.use_count(), 4);
    thread.StopLoop();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(token.use_count(), 1);
}

// --- AsynThreadPool --------------------------------------------------------------------------------

TEST(AsynThreadPool, HandsOutLoopsInTurn) {
    AsynThreadPool pool;
    EXPECT_EQ(pool.ThreadCount(), 5);
    pool.SetThreadCount(3);
    pool.SetNamePrefix("io");
    pool.Start();
    std::vector<EventLoop*> order;
    for (int i = 0; i < 6; ++i) {
        order.push_back(pool.GetNextLoop());
    }
    ASSERT_NE(order[0], nullptr);
    EXPECT_NE(order[0], order[1]);
    EXPECT_NE(order[1], order[2]);
    EXPECT_NE(order[0], order[2]);
    EXPECT_EQ(order[3], order[0]);
    EXPECT_EQ(order[4], order[1]);
    EXPECT_EQ(order[5], order[2]);
    // Loop j runs on the thread named io-j.
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(runOn(order[j], [] { return currentThreadName(); }), "io-" + std::to_string(j));
    }
    EXPECT_EQ(pool.ThreadNames(), (std::vector<std::string>{"io-0", "io-1", "io-2"}));
    pool.Stop();
    EXPECT_EQ(pool.GetNextLoop(), nullptr);
}

TEST(AsynThreadPool, CountsAndRestarts) {
    struct Case {
        char const* label;
        int count;
        int starts;
        size_t expectedLoops;
    } const cases[] = {
        {"zero starts nothing", 0, 1, 0},
        {"negative starts nothing", -2, 1, 0},
        {"one", 1, 1, 1},
        {"second start appends", 2, 2, 4},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        AsynThreadPool pool;
        pool.SetThreadCount(c.count);
        pool.SetNamePrefix("cnt");
        for (int s = 0; s < c.starts; ++s) {
            pool.Start();
        }
        EXPECT_EQ(pool.ThreadNames().size(), c.expectedLoops);
        std::vector<EventLoop*> seen;
        for (size_t i = 0; i < 2 * c.expectedLoops; ++i) {
            seen.push_back(pool.GetNextLoop());
        }
        for (size_t i = 0; i < c.expectedLoops; ++i) {
            EXPECT_NE(seen[i], nullptr);
            EXPECT_EQ(seen[i], seen[i + c.expectedLoops]);
        }
        if (c.expectedLoops == 0) {
            EXPECT_EQ(pool.GetNextLoop(), nullptr);
        }
        pool.Stop();
        // A stopped pool starts again.
        pool.SetThreadCount(1);
        pool.Start();
        EventLoop* loop = pool.GetNextLoop();
        ASSERT_NE(loop, nullptr);
        EXPECT_EQ(runOn(loop, [] { return 1; }), 1);
        pool.Stop();
    }
}

TEST(AsynThreadPool, PrefixOfFourteenCharactersGivesNamesTheSystemRefuses) {
    std::string const inherited = currentThreadName();
    AsynThreadPool pool;
    pool.SetThreadCount(1);
    pool.SetNamePrefix("fourteen-chars");
    pool.Start();
    EXPECT_EQ(pool.ThreadNames()[0], "fourteen-chars-0");
    EXPECT_EQ(runOn(pool.GetNextLoop(), [] { return currentThreadName(); }), inherited);
    pool.Stop();
}

TEST(AsynThreadPool, StopWithPendingWorkFinishesTheRunningBatchOnly) {
    AsynThreadPool pool;
    pool.SetThreadCount(2);
    pool.Start();
    std::atomic<int> blocking{0};
    std::atomic<int> finished{0};
    std::atomic<int> pendingRan{0};
    std::vector<EventLoop*> loops = {pool.GetNextLoop(), pool.GetNextLoop()};
    for (EventLoop* loop : loops) {
        loop->Append([&, loop] {
            ++blocking;
            waitUntil([&] { return loop->IsQuitting(); });
            ++finished;
        });
    }
    ASSERT_TRUE(waitUntil([&] { return blocking.load() == 2; }));
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(pool.Post([&] { ++pendingRan; }));
    }
    pool.Stop();
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(pendingRan.load(), 0);
    EXPECT_FALSE(pool.Post([&] { ++pendingRan; }));
}

TEST(AsynThreadPool, PostAndStopFromDifferentThreadsNeverLoseTrackOfWork) {
    // Every function handed to Post() either runs or is destroyed; none is touched after Stop().
    for (int round = 0; round < 10; ++round) {
        AsynThreadPool pool;
        pool.SetThreadCount(2);
        pool.Start();
        auto token = std::make_shared<int>(0);
        std::atomic<bool> go{true};
        std::thread poster([&] {
            while (go.load()) {
                pool.Post([token] {});
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pool.Stop();
        go = false;
        poster.join();
        EXPECT_EQ(token.use_count(), 1) << "round " << round;
    }
}

TEST(AsynThreadPool, TurnPositionIsSharedEvenWhileThePoolIsEmpty) {
    // A call on an empty pool still moves the turn: after Start() the next loop is loop 1, not loop 0.
    AsynThreadPool pool;
    EXPECT_EQ(pool.GetNextLoop(), nullptr);
    pool.SetThreadCount(3);
    pool.SetNamePrefix("turn");
    pool.Start();
    EXPECT_EQ(runOn(pool.GetNextLoop(), [] { return currentThreadName(); }), "turn-1");
    EXPECT_EQ(runOn(pool.GetNextLoop(), [] { return currentThreadName(); }), "turn-2");
    EXPECT_EQ(runOn(pool.GetNextLoop(), [] { return currentThreadName(); }), "turn-0");
    pool.Stop();
}

TEST(AsynThreadPool, IdleStopReturnsOnceEveryThreadHasEnded) {
    AsynThreadPool pool;
    pool.SetThreadCount(4);
    pool.Start();
    pool.Stop();
    EXPECT_EQ(pool.GetNextLoop(), nullptr);
    EXPECT_TRUE(pool.ThreadNames().empty());
}

// --- Channel ---------------------------------------------------------------------------------------

struct CallbackSeen {
    std::mutex mutex;
    int calls = 0;
    std::string first, second;
    unsigned long created = 0, finished = 0;
};

TEST(Channel, ResultsByWorkValue) {
    struct Case {
        char const* label;
        int work;
        int status;
        int result;
        bool callback;
    } const cases[] = {
        {"positive", 7, kChannelDone, 7, true},
        {"zero fails", 0, kChannelFailed, 0, false},
        {"negative fails", -3, kChannelFailed, 0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto seen = std::make_shared<CallbackSeen>();
        auto channel = std::make_shared<Channel>("mod", "job", [&c] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return c.work;
        });
        channel->SetResultCallback([seen](std::string a, std::string b, unsigned long created, unsigned long done) {
            std::lock_guard<std::mutex> lock(seen->mutex);
            ++seen->calls;
            seen->first = a;
            seen->second = b;
            seen->created = created;
            seen->finished = done;
        });
        EXPECT_EQ(channel->GetResultInfo().status, kChannelPending);
        std::uint64_t const before = GetCurMsTimestamp();
        EXPECT_EQ(channel->Exec(), c.work);
        std::uint64_t const after = GetCurMsTimestamp();
        stChannelResult const info = channel->GetResultInfo();
        EXPECT_EQ(info.status, c.status);
        EXPECT_EQ(info.result, c.result);
        std::lock_guard<std::mutex> lock(seen->mutex);
        EXPECT_EQ(seen->calls, c.callback ? 1 : 0);
        if (c.callback) {
            EXPECT_EQ(seen->first, "mod");
            EXPECT_EQ(seen->second, "job");
            EXPECT_EQ(seen->created, channel->CreationTime());
            EXPECT_GE(seen->finished, before);
            EXPECT_LE(seen->finished, after);
            EXPECT_EQ(info.elapsed, seen->finished - seen->created);
            EXPECT_GE(info.elapsed, 5u);
        } else {
            EXPECT_EQ(info.elapsed, 0u);
        }
    }
}

TEST(Channel, WaitWithoutLimitReturnsWhenExecuted) {
    auto channel = std::make_shared<Channel>("a", "b", [] { return 1; });
    std::thread executor([channel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        channel->Exec();
    });
    channel->Wait(0);
    EXPECT_EQ(channel->GetResultInfo().status, kChannelDone);
    executor.join();
    channel->Wait(10);  // finished: at once, status kept
    EXPECT_EQ(channel->GetResultInfo().status, kChannelDone);
}

TEST(Channel, WaitTimesOutBehindLongWorkAndLaterExecOverwrites) {
    AsynThreadPool pool;
    pool.SetThreadCount(1);
    pool.Start();
    std::atomic<bool> release{false};
    pool.Post([&] { waitUntil([&] { return release.load(); }); });
    auto channel = std::make_shared<Channel>("a", "b", [] { return 3; });
    pool.Post([channel] { channel->Exec(); });
    std::uint64_t const start = GetCurMsTimestamp();
    channel->Wait(50);
    EXPECT_GE(GetCurMsTimestamp() - start, 49u);
    EXPECT_EQ(channel->GetResultInfo().status, kChannelTimedOut);
    channel->Wait(50);  // status 3 counts as finished: at once
    release = true;
    ASSERT_TRUE(waitUntil([&] { return channel->GetResultInfo().status == kChannelDone; }));
    EXPECT_EQ(channel->GetResultInfo().result, 3);
    pool.Stop();
}

TEST(Channel, ManyWaitersAreAllWoken) {
    auto channel = std::make_shared<Channel>("a", "b", [] { return 2; });
    std::vector<std::thread> waiters;
    std::atomic<int> woken{0};
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            channel->Wait(0);
            ++woken;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    channel->Exec();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken.load(), 4);
}

// --- The process-wide pool --------------------------------------------------------------------------

TEST(AsynModulePool, ChannelBeforeAnyStartIsNotQueued) {
    quit_asyn_thread_pool();
    std::atomic<bool> ran{false};
    auto channel = std::make_shared<Channel>("a", "b", [&] {
        ran = true;
        return 1;
    });
    asyn_exec_channel(channel);
    EXPECT_EQ(channel->GetResultInfo().status, kChannelNotQueued);
    channel->Wait(0);  // returns at once
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(channel.use_count(), 1);
}

TEST(AsynModulePool, RunsChannelsOnThePoolAndKeepsThemAlive) {
    create_asyn_thread_pool(0, "ignored");  // count 0: nothing starts
    EXPECT_EQ(get_asyn_thread_pool().GetNextLoop(), nullptr);
    create_asyn_thread_pool(3, "mp");
    EXPECT_EQ(get_asyn_thread_pool().ThreadNames(), (std::vector<std::string>{"mp-0", "mp-1", "mp-2"}));

    std::vector<std::shared_ptr<Channel>> channels;
    std::mutex namesMutex;
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        auto channel = std::make_shared<Channel>("c", std::to_string(i), [&, i] {
            std::lock_guard<std::mutex> lock(namesMutex);
            names.push_back(currentThreadName());
            return i + 1;
        });
        asyn_exec_channel(channel);
        channels.push_back(channel);
    }
    for (int i = 0; i < 6; ++i) {
        channels[i]->Wait(0);
        EXPECT_EQ(channels[i]->GetResultInfo().status, kChannelDone) << i;
        EXPECT_EQ(channels[i]->GetResultInfo().result, i + 1) << i;
    }
    {
        std::lock_guard<std::mutex> lock(namesMutex);
        for (auto const& name : names) {
            EXPECT_EQ(name.rfind("mp-", 0), 0u) << name;
        }
    }
    // A channel the caller dropped at once still runs: the queued function holds it.
    std::atomic<bool> ran{false};
    asyn_exec_channel(std::make_shared<Channel>("x", "y", [&] {
        ran = true;
        return 1;
    }));
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
    quit_asyn_thread_pool();
    EXPECT_EQ(get_asyn_thread_pool().GetNextLoop(), nullptr);
}

TEST(AsynModulePool, ResultCallbackSlotIsEmptyUntilSet) {
    EXPECT_FALSE(static_cast<bool>(get_result_callback()));
    int calls = 0;
    set_result_callback([&](std::string, std::string, unsigned long, unsigned long) { ++calls; });
    auto cb = get_result_callback();
    ASSERT_TRUE(static_cast<bool>(cb));
    cb("a", "b", 1, 2);
    EXPECT_EQ(calls, 1);
    set_result_callback(nullptr);
    EXPECT_FALSE(static_cast<bool>(get_result_callback()));
}

}  // namespace
