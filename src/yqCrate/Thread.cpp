#include "yqCrate/Thread.h"

#include <sys/prctl.h>
#include <unistd.h>

namespace Crate {

Thread::~Thread() {
    // The owner joins before destroying; a thread that was never joined is detached so that its
    // resources are released when it ends.
    if (joinable_) {
        pthread_detach(handle_);
    }
}

bool Thread::Start() {
    if (joinable_) {
        return false;
    }
    pthread_t tid{};
    if (pthread_create(&tid, nullptr, &Thread::ThreadProxyFunc, this) != 0) {
        return false;
    }
    // The id itself is written by the new thread, so that a thread that finishes at once is never
    // left with a stale id.
    handle_ = tid;
    joinable_ = true;
    return true;
}

int Thread::Join() {
    if (!joinable_) {
        return 0;
    }
    // Also reaps a thread that has already finished (id 0): that join returns at once.
    int rc = pthread_join(handle_, nullptr);
    joinable_ = false;
    return rc;
}

void Thread::Join(unsigned long n) {
    if (!joinable_) {
        return;
    }
    if (n == 0) {
        Join();
        return;
    }
    unsigned long polls = 0;
    while (status_.load() != 2 && polls <= n) {
        usleep(100);
        ++polls;
    }
}

void Thread::Run1() {
    Run();
    pthread_exit(nullptr);
}

void* Thread::ThreadProxyFunc(void* self) {
    static_cast<Thread*>(self)->Run();
    return nullptr;
}

BaseThread::BaseThread(std::function<void()> function, std::string name)
    : function_(std::move(function)), name_(std::move(name)) {}

void BaseThread::Run() {
    prctl(PR_SET_NAME, name_.c_str(), 0, 0, 0);
    status_.store(1);
    id_.store(static_cast<std::uint64_t>(pthread_self()));
    if (function_) {
        function_();
    }
    id_.store(0);
    status_.store(2);
}

}  // namespace Crate
