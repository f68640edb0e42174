#pragma once
// One function queued on the asynchronous runtime together with its result, which other threads can
// wait for with a time limit.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace asyn_source {

// Result callback: first name, second name, creation time, finish time (monotonic milliseconds).
using ChannelResultCallback = std::function<void(std::string, std::string, unsigned long, unsigned long)>;

// Channel status values.
enum emChannelStatus : int {
    kChannelPending = 0,    // not finished
    kChannelDone = 2,       // finished with a positive result
    kChannelTimedOut = 3,   // a waiter's time ran out first; a later Exec() overwrites it
    kChannelFailed = 4,     // finished with a result of 0 or less
    kChannelNotQueued = 5,  // the pool had no loop
};

// Copy of a channel's result record.
struct stChannelResult {
    int result = 0;             // the work's result when it was positive, else 0
    std::uint64_t elapsed = 0;  // ms from creation to the end of the work, when the result was positive
    int status = kChannelPending;
};

// Threading: Exec() runs on the loop thread that took the channel; Wait(), GetResultInfo() and
// MarkNotQueued() may be called from any thread. The result record is guarded by the mutex; waiters
// are woken after the status is written, and the callback runs before that, on the loop thread.
// SetResultCallback() belongs before the channel is queued. The work function must not throw.
class Channel {
public:
    Channel(std::string const& first, std::string const& second, std::function<int()> work);
    Channel(Channel const&) = delete;
    Channel& operator=(Channel const&) = delete;

    void SetResultCallback(ChannelResultCallback cb);

    // Runs the work and returns its result. A result > 0 calls the callback (when set), then stores
    // result, elapsed time and status 2; a result <= 0 stores only status 4.
    int Exec();

    // Waits until the channel has finished (status 2 or more); ms == 0 waits without limit. When ms
    // milliseconds pass first, the status becomes 3. Returns at once on any status of 2 or more.
    void Wait(unsigned int ms);

    stChannelResult GetResultInfo() const;

    // Status 5: the runtime could not queue the channel. Wakes waiters.
    void MarkNotQueued();

    std::string const& FirstName() const { return m_first; }
    std::string const& SecondName() const { return m_second; }
    std::uint64_t CreationTime() const { return m_created; }

private:
    std::string const m_first;
    std::string const m_second;
    ChannelResultCallback m_callback;
    std::function<int()> m_work;
    std::uint64_t const m_created;
    mutable std::mutex m_mutex;
    std::condition_variable m_finished;
    stChannelResult m_result;  // guarded by m_mutex
};

}  // namespace asyn_source
