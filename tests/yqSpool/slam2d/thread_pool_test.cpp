/*
 * Checks that tasks run after what they depend on, that failed or vanished dependencies do not
 * block their dependants, and what happens to queued tasks when a pool is destroyed. Work items
 * append ids to a shared Recorder, which the test thread polls with waitUntil. Dependencies are
 * added before Schedule takes the task, and later tasks refer to it through the weak handle that
 * Schedule returns. HoldingPool replaces the threads where task states must be observed step by
 * step. The last test covers a sampler that passes a given share of its calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "kit/test_wait.h"
#include "log_capture.h"
#include "yqSpool/slam2d/fixed_ratio_sampler.h"
#include "yqSpool/slam2d/thread_pool.h"

using namespace slam2d;

namespace {
struct Recorder {
    std::mutex mutex;
    std::vector<int> order;
    void add(int v) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(v);
    }
    std::vector<int> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }
};
// The work item keeps a reference to r, so the Recorder has to outlive the pool; the tests declare
// it first, so it is destroyed last.
std::unique_ptr<Task> MakeTask(Recorder& r, int id) {
    auto t = std::make_unique<Task>();
    t->SetWorkItem([&r, id] { r.add(id); });
    return t;
}
}  // namespace

TEST(Slam2dThreadPool, DependantsRunAfterTheirDependencies) {
    Recorder r;
    {
        ThreadPool pool(3);
        auto a = MakeTask(r, 1);
        auto b = MakeTask(r, 2);
        auto c = MakeTask(r, 3);
        // c waits for a and b; a is scheduled last.
        auto blocker = std::make_unique<Task>();
        std::atomic<bool> release{false};
        blocker->SetWorkItem([&] {
            while (!release) std::this_thread::yield();
        });
        std::weak_ptr<Task> const hb = pool.Schedule(std::move(blocker));
        // The spinning blocker holds back a, and through a also c, while b has nothing to wait
        // for. The blocker keeps one of the three threads busy, the others are free.
        a->AddDependency(hb);
        std::weak_ptr<Task> const ha = pool.Schedule(std::move(a));
        std::weak_ptr<Task> const hbb = pool.Schedule(std::move(b));
        c->AddDependency(ha);
        c->AddDependency(hbb);
        pool.Schedule(std::move(c));
        ASSERT_TRUE(testkit::waitUntil([&] { return r.get().size() == 1; }, 10000));
        EXPECT_EQ(r.get(), std::vector<int>{2});
        release = true;
        ASSERT_TRUE(testkit::waitUntil([&] { return r.get().size() == 3; }, 10000));
    }
    EXPECT_EQ(r.get().back(), 3);
}

TEST(Slam2dThreadPool, ExpiredAndAlreadyCompletedDependenciesCountAsDone) {
    Recorder r;
    ThreadPool pool(2);
    std::weak_ptr<Task> expired;
    {
        auto gone = std::make_shared<Task>();
        expired = gone;
    }
    auto done = MakeTask(r, 1);
    std::weak_ptr<Task> const handle = pool.Schedule(std::move(done));
    ASSERT_TRUE(testkit::waitUntil([&] { return r.get().size() == 1; }, 10000));
    // The completed task may already be gone (expired) or be COMPLETED: either way no wait.
    auto t = MakeTask(r, 2);
    t->AddDependency(expired);
    t->AddDependency(handle);
    EXPECT_EQ(t->GetState(), Task::NEW);
    pool.Schedule(std::move(t));
    ASSERT_TRUE(testkit::waitUntil([&] { return r.get().size() == 2; }, 10000));
}

TEST(Slam2dThreadPool, DependencyCompletedBeforeTheDependantIsScheduled) {
    Recorder r;
    ThreadPool pool(1);
    // The test keeps the first task alive, so AddDependentTask sees a COMPLETED task.
    auto first = MakeTask(r, 1);
    std::weak_ptr<Task> const h = pool.Schedule(std::move(first));
    // lock() gives null when the finished task has already been destroyed; the dependency added
    // below is then an expired one, which also counts as done.
    std::shared_ptr<Task> held = h.lock();
    ASSERT_TRUE(testkit::waitUntil([&] { return r.get().size() == 1; }, 10000));
    if (held) {
        // The id is recorded inside the work item, before the task turns COMPLETED, so the
        // recorder alone does not prove the state.
        ASSERT_TRUE(testkit::waitUntil([&] { return held->GetState() == Task::COMPLETED; }, 10000));
    }
    auto second = MakeTask(r, 2);
    second->AddDependency(h);
    pool.Schedule(std::move(second));
    ASSERT_TRUE(testkit::waitUntil([&] { return r.get().size() == 2; }, 10000));
}

TEST(Slam2dThreadPool, EmptyWorkItemAndThrowingWorkItemStillReleaseDependants) {
    slam2dtest::LogCapture log;
    Recorder r;
    ThreadPool pool(2);
    auto empty = std::make_unique<Task>();
    auto thrower = std::make_unique<Task>();
    // An exception that left a worker thread's function would end the process through
    // std::terminate; the error line checked below shows that it was caught and logged.
    thrower->SetWorkItem([] { throw std::runtime_error("bad match"); });
    std::weak_ptr<Task> const he = pool.Schedule(std::move(empty));
    std::weak_ptr<Task> const ht = pool.Schedule(std::move(thrower));
    auto after = MakeTask(r, 7);
    after->AddDependency(he);
    after->AddDependency(ht);
    pool.Schedule(std::move(after));
    ASSERT_TRUE(testkit::waitUntil([&] { return r.get().size() == 1; }, 10000));
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "bad match"));
}

TEST(Slam2dThreadPool, DestructionRunsRunnableTasksButNotWaitingOnes) {
    Recorder r;
    testing::internal::CaptureStdout();
    {
        ThreadPool pool(1);
        std::atomic<bool> release{false};
        auto gate = std::make_unique<Task>();
        gate->SetWorkItem([&] {
            while (!release) std::this_thread::yield();
        });
        pool.Schedule(std::move(gate));
        // The gate occupies the only worker, so all twenty tasks queue up behind it.
        for (int i = 0; i < 20; ++i) pool.Schedule(MakeTask(r, i));
        // Waits for a task that is never scheduled.
        auto never = std::make_shared<Task>();
        auto waiting = MakeTask(r, 99);
        // The scope still owns this task while the dependency is added, so its handle does not
        // count as done the way an expired one would.
        waiting->AddDependency(never);
        pool.Schedule(std::move(waiting));
        release = true;
    }
    std::string const out = testing::internal::GetCapturedStdout();
    std::vector<int> const order = r.get();
    // Exactly twenty means that the destructor let the queue drain and that id 99 did not run.
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);  // first in, first out
    EXPECT_NE(out.find("Delete Task between dispatch and completion."), std::string::npos);
}

TEST(Slam2dThreadPool, ZeroThreadsRunsNothing) {
    slam2dtest::LogCapture log;
    Recorder r;
    {
        ThreadPool pool(0);
        pool.Schedule(MakeTask(r, 1));
        testing::internal::CaptureStdout();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "num_threads > 0"));
    EXPECT_TRUE(r.get().empty());
}

namespace {
// Dispatches tasks and records which became runnable, without running them.
class HoldingPool : public ThreadPoolInterface {
public:
    std::weak_ptr<Task> Schedule(std::unique_ptr<Task> task) override {
        std::shared_ptr<Task> shared(task.release());
        // Owning the task here keeps the returned weak handle and the raw pointers in runnable
        // valid. It is stored before SetThreadPool because that call can report the task as
        // runnable at once.
        held.push_back(shared);
        SetThreadPool(shared.get());
        return shared;
    }
    void NotifyDependenciesCompleted(Task* task) override { runnable.push_back(task); }
    void Run(Task* task) { Execute(task); }
    std::vector<std::shared_ptr<Task>> held;
    std::vector<Task*> runnable;
};
}  // namespace

TEST(Slam2dTask, StatesAndReportsOutsideNew) {
    slam2dtest::LogCapture log;
    HoldingPool pool;
    auto a = std::make_unique<Task>();
    auto b = std::make_unique<Task>();
    std::weak_ptr<Task> const ha = pool.Schedule(std::move(a));
    EXPECT_EQ(ha.lock()->GetState(), Task::DEPENDENCIES_COMPLETED);
    b->AddDependency(ha);
    std::weak_ptr<Task> const hb = pool.Schedule(std::move(b));
    EXPECT_EQ(hb.lock()->GetState(), Task::DISPATCHED);
    ASSERT_EQ(pool.runnable.size(), 1u);
    hb.lock()->SetWorkItem([] {});
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "state_ == NEW"));
    // Completing a notifies b, which moves from DISPATCHED to DEPENDENCIES_COMPLETED and joins
    // runnable as its second entry.
    pool.Run(ha.lock().get());
    EXPECT_EQ(ha.lock()->GetState(), Task::COMPLETED);
    EXPECT_EQ(hb.lock()->GetState(), Task::DEPENDENCIES_COMPLETED);
    EXPECT_EQ(pool.runnable.size(), 2u);
    // Completes b before the pool lets go of it; a task destroyed after dispatch but before
    // completion prints a message.
    pool.Run(hb.lock().get());
}

TEST(Slam2dFixedRatioSampler, Cases) {
    struct Case {
        char const* label;
        double ratio;
        std::vector<bool> pulses;
    };
    // The expected pulses fit a rule that takes a pulse when taken / seen, with the current one
    // counted as seen, is below the ratio. At 0.25, pulse 4 has 1/4, which is not below, and is
    // dropped; pulse 5 has 1/5 and is taken.
    std::vector<Case> const cases{
        {"0.25 takes 1 and 5", 0.25, {true, false, false, false, true, false, false, false}},
        {"1 takes all", 1.0, {true, true, true}},
        {"0.5 takes every other", 0.5, {true, false, true, false}},
        {"0 takes none", 0.0, {false, false, false}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        slam2dtest::LogCapture log;
        FixedRatioSampler s(c.ratio);
        for (size_t i = 0; i < c.pulses.size(); ++i) EXPECT_EQ(s.Pulse(), c.pulses[i]) << "pulse " << i + 1;
        EXPECT_EQ(log.has(LOG_LEVEL_WARN, "FixedRatioSampler is dropping all data."), c.ratio == 0.0);
    }
    FixedRatioSampler s(0.3);
    for (int i = 0; i < 10; ++i) s.Pulse();
    EXPECT_EQ(s.DebugString(), "3 (30.000000%)");
    slam2dtest::LogCapture log;
    FixedRatioSampler bad(1.5);
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "ratio <= 1."));
}
