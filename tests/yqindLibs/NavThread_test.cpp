// The worker-thread base and the buffered delivery thread.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "basic/yq_thread.h"

using namespace yqind_libs;

namespace {

// Qt's event loops need the application object, as in every host program.
class QtApplication : public testing::Environment {
public:
    void SetUp() override { m_app = new QCoreApplication(m_argc, m_argv); }
    void TearDown() override { delete m_app; }

private:
    int m_argc = 1;
    char m_name[8] = "navtest";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication* m_app = nullptr;
};

testing::Environment* const g_qt = testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace

namespace {

// Counts its steps; loop() returns true `loopsTrue` times, then false. enter() signals `entered`.
class CountingThread : public CYqThread {
public:
    explicit CountingThread(int loopsTrue) : m_loopsTrue(loopsTrue) {}
    ~CountingThread() override { End(); wait(); }

    std::atomic<int> enters{0}, loops{0}, tails{0};
    std::promise<void> entered;

protected:
    bool enter() override
    {
        if (enters.fetch_add(1) == 0)
            entered.set_value();
        return true;
    }
    bool loop() override { return loops.fetch_add(1) < m_loopsTrue; }
    void tail() override { ++tails; }

private:
    int m_loopsTrue;
};

}  // namespace

TEST(NavUtils, ThreadLoopRunsEnterOnceLoopThreeTimesTailOnce)
{
    CountingThread t(2);
    t.Start(CYqThread::THREAD_RUN_LOOP);
    ASSERT_TRUE(t.wait(10000));
    EXPECT_EQ(t.enters.load(), 1);
    EXPECT_EQ(t.loops.load(), 3);
    EXPECT_EQ(t.tails.load(), 1);
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(t.runMode(), CYqThread::THREAD_RUN_STOP);
    EXPECT_NE(t.threadId(), nullptr);
}

TEST(NavUtils, ThreadStartWhileRunningIsIgnoredAndEndStopsTheEventLoop)
{
    CountingThread t(0);
    t.Start(CYqThread::THREAD_RUN_EVENT);
    ASSERT_EQ(t.entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    t.Start(CYqThread::THREAD_RUN_LOOP);
    EXPECT_EQ(t.runMode(), CYqThread::THREAD_RUN_EVENT);
    EXPECT_TRUE(t.isRunning());
    t.End();
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(t.enters.load(), 1);
    EXPECT_EQ(t.loops.load(), 0);
    EXPECT_EQ(t.tails.load(), 1);
}

TEST(NavUtils, ThreadEndOnStoppedThreadReturnsAndThreadRestarts)
{
    CountingThread t(0);
    t.End();  // never started
    EXPECT_FALSE(t.isRunning());
    t.Start(CYqThread::THREAD_RUN_LOOP);
    ASSERT_TRUE(t.wait(10000));
    t.End();  // already ended by itself
    t.Start(CYqThread::THREAD_RUN_LOOP);  // a stopped thread starts again
    ASSERT_TRUE(t.wait(10000));
    EXPECT_EQ(t.enters.load(), 2);
    EXPECT_EQ(t.tails.load(), 2);
}

namespace {

// A loop step that blocks until released, to catch the worker in the middle of a step.
class GatedThread : public CYqThread {
public:
    ~GatedThread() override
    {
        release = true;
        End();
        wait();
    }

    std::atomic<bool> release{false};
    std::atomic<int> tails{0};
    std::promise<void> inLoop;

protected:
    bool loop() override
    {
        if (!m_signalled) {
            m_signalled = true;
            inLoop.set_value();
        }
        while (!release.load())
            QThread::usleep(100);
        return true;
    }
    void tail() override { ++tails; }

private:
    bool m_signalled = false;  // worker only
};

}  // namespace

TEST(NavUtils, ThreadEndAfterStopThreadWaitsForTheClosingStep)
{
    // stopThread() sets the mode to stopped while the worker is still inside loop(); End() used to take
    // that mode for a finished worker and return before tail() had run.
    GatedThread t;
    t.Start(CYqThread::THREAD_RUN_LOOP);
    ASSERT_EQ(t.inLoop.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    t.stopThread();
    std::thread releaser([&t] {
        // Releases the step a little later: an End() that does not wait has returned before tail().
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        t.release = true;
    });
    t.End();
    EXPECT_EQ(t.tails.load(), 1);
    EXPECT_FALSE(t.isRunning());
    releaser.join();
}

// ---- QDataBufferThread ------------------------------------------------------------------------------

namespace {

struct Delivery {
    QString name;
    QMap<int, QVariant> values;
};

struct Sink {
    std::vector<Delivery> got;
    std::promise<void> first;
    bool signalled = false;
};

void collect(const QString& name, const QMap<int, QVariant>& values, void* context)
{
    auto* sink = static_cast<Sink*>(context);
    sink->got.push_back({name, values});
    if (!sink->signalled) {
        sink->signalled = true;
        sink->first.set_value();
    }
}

int g_nullContextCalls = 0;
void countNullContext(const QString&, const QMap<int, QVariant>&, void*)
{
    ++g_nullContextCalls;
}

stData record(const QString& name, std::initializer_list<std::pair<int, QString>> values)
{
    stData r;
    r.name = name;
    for (auto const& v : values)
        r.values.insert(v.first, v.second);
    return r;
}

}  // namespace

TEST(NavUtils, DataBufferMergesUpdatesOfOneName)
{
    struct Case {
        char const* label;
        stData first, second;
        QMap<int, QVariant> expected;
    } const cases[] = {
        {"new key added", record("r", {{1, "a"}}), record("r", {{2, "b"}}), {{1, "a"}, {2, "b"}}},
        {"same key overwritten", record("r", {{1, "a"}}), record("r", {{1, "c"}}), {{1, "c"}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Sink sink;
        QDataBufferThread buffer(&collect, &sink);  // not started: the test drives the ticks
        ASSERT_TRUE(buffer.updateData(c.first));
        ASSERT_TRUE(buffer.updateData(c.second));
        EXPECT_EQ(buffer.deliverPending(), 1);
        ASSERT_EQ(sink.got.size(), 1u);
        EXPECT_EQ(sink.got[0].name, "r");
        EXPECT_EQ(sink.got[0].values, c.expected);
        EXPECT_EQ(buffer.deliverPending(), 0);  // taken out by the first tick
    }
}

TEST(NavUtils, DataBufferDeliversInNameOrderAndDropsWhileBusy)
{
    Sink sink;
    QDataBufferThread buffer(&collect, &sink);
    ASSERT_TRUE(buffer.updateData(record("b", {{1, "x"}})));
    ASSERT_TRUE(buffer.updateData(record("a", {{1, "y"}})));
    ASSERT_TRUE(buffer.lock());
    EXPECT_FALSE(buffer.updateData(record("c", {{1, "z"}})));  // dropped, never waited for
    EXPECT_EQ(buffer.deliverPending(), 0);                     // the tick skips too
    buffer.unlock();
    EXPECT_FALSE(buffer.insertData(record("d", {{1, "w"}})));
    EXPECT_EQ(buffer.deliverPending(), 2);
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_EQ(sink.got[0].name, "a");
    EXPECT_EQ(sink.got[1].name, "b");
}

TEST(NavUtils, DataBufferNeverCallsWithNullContext)
{
    g_nullContextCalls = 0;
    QDataBufferThread buffer(&countNullContext, nullptr);
    EXPECT_EQ(buffer.start(), 0);
    ASSERT_TRUE(buffer.updateData(record("a", {{1, "x"}})));
    EXPECT_EQ(buffer.deliverPending(), 0);
    EXPECT_TRUE(buffer.wait(10000));  // enter() refused: the worker ended at once
    EXPECT_EQ(g_nullContextCalls, 0);
}

TEST(NavUtils, DataBufferStartRightAfterConstructionReachesEventMode)
{
    // start() right after construction used to be lost when the construction run had not ended yet.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Sink sink;
        QDataBufferThread buffer(&collect, &sink);
        ASSERT_TRUE(buffer.updateData(record("early", {{1, "x"}})));  // pending until the first tick
        buffer.start();
        ASSERT_EQ(sink.first.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        buffer.End();
        ASSERT_GE(sink.got.size(), 1u);
        EXPECT_EQ(sink.got[0].name, "early");
    }
}
