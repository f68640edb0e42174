#pragma once
// One system thread that runs one EventLoop.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace asyn_source {

class EventLoop;

// States: no thread -> running (loop published by StartLoop()) -> no thread again after StopLoop().
// Threading: StartLoop() and StopLoop() may be called from any thread; they are serialised. The
// published loop belongs to the thread: it is destroyed, with every function still pending in it,
// when the thread ends. The destructor stops a running thread (owners normally call StopLoop()).
class AsynThread {
public:
    // name: the system thread's name; Linux applies at most 15 characters, a longer name is not applied
    // and the thread keeps the name it inherited.
    explicit AsynThread(std::string const& name);
    ~AsynThread();
    AsynThread(AsynThread const&) = delete;
    AsynThread& operator=(AsynThread const&) = delete;

    // Starts the thread if it is not running and returns its loop once published; a second call while
    // it runs returns the same loop. Null only when the loop was quit directly (EventLoop::Quit())
    // before this call saw it published.
    EventLoop* StartLoop();
    // Quits the loop and joins the thread; nothing when no thread runs. Functions still pending are
    // destroyed without running.
    void StopLoop();

    std::string const& Name() const { return m_name; }

private:
    void threadFunc();

    std::mutex m_control;  // serialises StartLoop()/StopLoop() and guards m_thread
    std::unique_ptr<std::thread> m_thread;
    std::string m_name;
    std::mutex m_mutex;  // guards m_loop and m_ended
    EventLoop* m_loop = nullptr;
    bool m_ended = false;  // the thread body has returned (e.g. its loop was quit directly)
    std::condition_variable m_published;
};

}  // namespace asyn_source
