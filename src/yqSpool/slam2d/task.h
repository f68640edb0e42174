#pragma once
// One unit of background work of the mapping engine, with dependencies on other tasks.
//
// States: NEW --(SetThreadPool, from Schedule)--> DISPATCHED --(no pending dependency left)-->
// DEPENDENCIES_COMPLETED (queued on the pool) --(a worker starts it)--> RUNNING --> COMPLETED.
// A NEW task may already see dependencies complete; it stays NEW with a smaller count.
//
// Threading: every operation takes the task's own lock. Lock order: a task's lock is held while it
// calls the pool's NotifyDependenciesCompleted (pool lock inside task lock) and while it calls
// OnDependenyCompleted of its dependants (dependant's lock inside). AddDependency releases its own
// lock before calling into the dependency.

#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace slam2d {

class ThreadPoolInterface;

class Task {
public:
    friend class ThreadPoolInterface;

    using WorkItem = std::function<void()>;
    enum State { NEW = 0, DISPATCHED = 1, DEPENDENCIES_COMPLETED = 2, RUNNING = 3, COMPLETED = 4 };

    Task() = default;
    ~Task();
    Task(Task const&) = delete;
    Task& operator=(Task const&) = delete;

    State GetState();
    // Only in state NEW (reported otherwise; the item is stored all the same).
    void SetWorkItem(WorkItem const& work_item);
    // Only in state NEW. An expired dependency counts as completed.
    void AddDependency(std::weak_ptr<Task> dependency);

private:
    void AddDependentTask(Task* dependent);
    void OnDependenyCompleted();
    void SetThreadPool(ThreadPoolInterface* thread_pool);
    // Runs the work item with no lock held. An exception escaping it is caught and logged, and the
    // task still completes so its dependants run.
    void Execute();

    WorkItem work_item_;                                   // guarded by mutex_
    ThreadPoolInterface* thread_pool_to_notify_{nullptr};  // guarded by mutex_
    State state_{NEW};                                     // guarded by mutex_
    int pending_dependency_count_{0};                      // guarded by mutex_
    std::set<Task*> dependents_;                           // guarded by mutex_; address order
    std::mutex mutex_;
};

}  // namespace slam2d
