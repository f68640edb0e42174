// Worker pool of the mapping engine.
#include "yqSpool/slam2d/thread_pool.h"

#include <unistd.h>

#include "yqSpool/slam2d/log_utils.h"

namespace slam2d {

// Runs tasks on a fixed set of threads that share two containers under one mutex. Schedule files a
// task as not ready and then gives it the pool; NotifyDependenciesCompleted moves it to the ready
// queue and wakes one worker; DoWork takes it from the front of that queue and runs it outside the
// lock.
void ThreadPoolInterface::Execute(Task* task) { task->Execute(); }

void ThreadPoolInterface::SetThreadPool(Task* task) { task->SetThreadPool(this); }

ThreadPool::ThreadPool(int num_threads) {
    if (!(num_threads > 0)) LogUtils::Log(LOG_LEVEL_FATAL, "num_threads > 0");
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < num_threads; ++i) {
        workers_.emplace_back([this] { DoWork(); });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        SLAM2D_CHECK(running_);
        running_ = false;
    }
    work_available_.notify_all();
    // Joined after the lock is released, since a worker needs mutex_ to wake, see running_ cleared
    // and return.
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void ThreadPool::NotifyDependenciesCompleted(Task* task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = tasks_not_ready_.find(task);
        if (!SLAM2D_CHECK(it != tasks_not_ready_.end())) return;
        ready_queue_.push_back(it->second);
        tasks_not_ready_.erase(it);
    }
    work_available_.notify_one();
}

std::weak_ptr<Task> ThreadPool::Schedule(std::unique_ptr<Task> task) {
    std::shared_ptr<Task> shared_task;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Task* const key = task.get();
        auto insert_result = tasks_not_ready_.insert({key, nullptr});
        if (!SLAM2D_CHECK(insert_result.second)) {
            return insert_result.first->second;
        }
        insert_result.first->second = std::shared_ptr<Task>(task.release());
        shared_task = insert_result.first->second;
    }
    // Must follow the insertion and the unlock: NotifyDependenciesCompleted looks the task up in
    // tasks_not_ready_ and locks mutex_ itself, which is not recursive.
    SetThreadPool(shared_task.get());
    return shared_task;
}

void ThreadPool::DoWork() {
    if (nice(10) == -1) LogUtils::Log(LOG_LEVEL_FATAL, "nice(10) != -1");
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_available_.wait(lock, [this] { return !ready_queue_.empty() || !running_; });
            // Tests the queue, not running_, so after shutdown begins the workers keep taking
            // queued tasks and return only once none is left.
            if (ready_queue_.empty()) {
                return;
            }
            task = std::move(ready_queue_.front());
            ready_queue_.pop_front();
        }
        if (!SLAM2D_CHECK(task)) continue;
        if (task->GetState() != Task::DEPENDENCIES_COMPLETED) {
            LogUtils::Log(LOG_LEVEL_FATAL, "task->GetState() == Task::DEPENDENCIES_COMPLETED");
        }
        Execute(task.get());
    }
}

}  // namespace slam2d
