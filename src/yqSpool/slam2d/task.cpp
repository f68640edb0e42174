// Task states, dependencies and execution.
#include "yqSpool/slam2d/task.h"

#include <exception>

#include "yqSpool/slam2d/log_utils.h"
#include "yqSpool/slam2d/thread_pool.h"

namespace slam2d {

// The state is read without the lock, so no other thread may still be using the task.
Task::~Task() {
    if (state_ != NEW && state_ != COMPLETED) {
        LogUtils::Echo(LOG_LEVEL_WARN, "Delete Task between dispatch and completion.");
    }
}

Task::State Task::GetState() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void Task::SetWorkItem(WorkItem const& work_item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != NEW) LogUtils::Log(LOG_LEVEL_FATAL, "state_ == NEW");
    work_item_ = work_item;
}

// The count is raised before registering, because a dependency that has already completed calls
// back at once and lowers it again. That callback takes this task's mutex, which is not recursive,
// so holding it here would deadlock.
void Task::AddDependency(std::weak_ptr<Task> dependency) {
    std::shared_ptr<Task> shared_dependency;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != NEW) LogUtils::Log(LOG_LEVEL_FATAL, "state_ == NEW");
        if ((shared_dependency = dependency.lock())) {
            ++pending_dependency_count_;
        }
    }
    if (shared_dependency) {
        shared_dependency->AddDependentTask(this);
    }
}

// The state test and the insertion share one lock with the completion in Execute, so a dependant
// is either told here or found in the set there, never missed. The set holds raw pointers: a
// dependant must outlive this task's completion.
void Task::AddDependentTask(Task* dependent) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == COMPLETED) {
        dependent->OnDependenyCompleted();
        return;
    }
    bool const inserted = dependents_.insert(dependent).second;
    SLAM2D_CHECK(inserted);
}

void Task::OnDependenyCompleted() {
    std::lock_guard<std::mutex> lock(mutex_);
    SLAM2D_CHECK(state_ == NEW || state_ == DISPATCHED);
    --pending_dependency_count_;
    // With two dependencies, one ending before dispatch leaves a count of 1; SetThreadPool then
    // only dispatches, and the second ending notifies the pool here. If both end earlier,
    // SetThreadPool notifies instead.
    if (pending_dependency_count_ == 0 && state_ == DISPATCHED) {
        state_ = DEPENDENCIES_COMPLETED;
        if (SLAM2D_CHECK(thread_pool_to_notify_)) {
            thread_pool_to_notify_->NotifyDependenciesCompleted(this);
        }
    }
}

void Task::SetThreadPool(ThreadPoolInterface* thread_pool) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != NEW) LogUtils::Log(LOG_LEVEL_FATAL, "state_ == NEW");
    state_ = DISPATCHED;
    thread_pool_to_notify_ = thread_pool;
    if (pending_dependency_count_ == 0) {
        state_ = DEPENDENCIES_COMPLETED;
        if (SLAM2D_CHECK(thread_pool_to_notify_)) {
            thread_pool_to_notify_->NotifyDependenciesCompleted(this);
        }
    }
}

// The item is copied out so that it can run unlocked, leaving GetState and AddDependentTask usable
// meanwhile. An empty item completes at once.
void Task::Execute() {
    WorkItem work;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != DEPENDENCIES_COMPLETED)
            LogUtils::Log(LOG_LEVEL_FATAL, "state_ == DEPENDENCIES_COMPLETED");
        state_ = RUNNING;
        work = work_item_;
    }
    if (work) {
        // An exception leaving a worker thread would end the host; the task completes either way so
        // that its dependants are not left waiting for ever.
        try {
            work();
        } catch (std::exception const& e) {
            LogUtils::Log(LOG_LEVEL_ERROR, std::string("任务执行异常: ") + e.what());
        } catch (...) {
            LogUtils::Log(LOG_LEVEL_ERROR, "任务执行异常: unknown exception");
        }
    }
    // Dependants are told only after the work has returned, so they can rely on its results.
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = COMPLETED;
    for (Task* dependent : dependents_) {
        dependent->OnDependenyCompleted();
    }
}

}  // namespace slam2d
