#pragma once
// The data center's own worker threads: plain POSIX threads that run one function once, carry a
// kernel-visible name and can be joined. There is no event loop, timer or stop flag: the function
// decides itself when to return (the owner clears its running flag and signals its condition first).
//
// States: created (status 0, id 0) -> Start() -> running (status 1, id set) -> the function returns
// -> finished (status 2, id 0). An object is started once.
//
// Threading: Start(), Join() and the destructor are called by the owner; the id and the status are
// atomics shared with the running thread. The owner joins the thread before destroying the object.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace Crate {

class Thread {
public:
    Thread() = default;
    virtual ~Thread();
    Thread(Thread const&) = delete;
    Thread& operator=(Thread const&) = delete;

    // The thread's body, run on the new thread.
    virtual void Run() = 0;

    // Creates the POSIX thread (default attributes). True when it was created.
    bool Start();
    // Waits for the thread to end. Returns 0 at once when no thread runs for the object (never
    // started, or already finished); otherwise the result of pthread_join.
    int Join();
    // Polls the status every 100 microseconds until the thread finished or more than n polls were
    // made; n = 0 is Join(). Never blocks in pthread_join.
    void Join(unsigned long n);
    pthread_t GetThreadId() const { return static_cast<pthread_t>(id_.load()); }
    int GetThreadStatus() const { return status_.load(); }
    // Runs Run() on the calling thread and then ends the calling thread.
    void Run1();

protected:
    static void* ThreadProxyFunc(void* self);

    std::atomic<std::uint64_t> id_{0};
    std::atomic<int> status_{0};

private:
    // The handle from pthread_create, kept apart from id_ (which the finishing thread clears) so that a
    // finished thread is still reaped and never left behind as a zombie.
    pthread_t handle_{};
    bool joinable_ = false;
};

// A Thread that runs a given function under a given name (the kernel keeps the first 15 bytes).
class BaseThread : public Thread {
public:
    BaseThread(std::function<void()> function, std::string name);
    ~BaseThread() override = default;

    void Run() override;
    std::string const& name() const { return name_; }

private:
    std::function<void()> function_;
    std::string name_;
};

}  // namespace Crate
