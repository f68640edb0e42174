#pragma once
// The mapping engine's worker pool: runs tasks once their dependencies have completed, in the order
// in which they became runnable. Workers run at nice 10.
//
// Ownership: Schedule turns the caller's task into a shared pointer held by the pool; schedulers keep
// only the returned weak reference, to declare dependencies. Destruction runs every task that is
// runnable when it begins, then joins the workers; tasks still waiting for dependencies are released
// without running.
// Threading: Schedule may be called from any thread, also from work items. The pool lock is held only
// to move tasks; no task lock is taken while it is held.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "yqSpool/slam2d/task.h"

namespace slam2d {

class ThreadPoolInterface {
public:
    ThreadPoolInterface() = default;
    virtual ~ThreadPoolInterface() = default;
    virtual std::weak_ptr<Task> Schedule(std::unique_ptr<Task> task) = 0;
    virtual void NotifyDependenciesCompleted(Task* task) = 0;

protected:
    void Execute(Task* task);
    void SetThreadPool(Task* task);
};

class ThreadPool : public ThreadPoolInterface {
public:
    // num_threads must be positive; 0 is reported and starts no worker (no task ever runs).
    explicit ThreadPool(int num_threads);
    ~ThreadPool() override;
    ThreadPool(ThreadPool const&) = delete;
    ThreadPool& operator=(ThreadPool const&) = delete;

    std::weak_ptr<Task> Schedule(std::unique_ptr<Task> task) override;
    void NotifyDependenciesCompleted(Task* task) override;

private:
    void DoWork();

    std::mutex mutex_;
    std::condition_variable work_available_;
    bool running_{true};                                                // guarded by mutex_
    std::vector<std::thread> workers_;                                  // guarded by mutex_
    std::deque<std::shared_ptr<Task>> ready_queue_;                     // guarded by mutex_
    std::unordered_map<Task*, std::shared_ptr<Task>> tasks_not_ready_;  // guarded by mutex_
};

}  // namespace slam2d
