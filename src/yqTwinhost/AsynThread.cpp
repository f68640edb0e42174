#include "yqTwinhost/AsynThread.h"

#include "yqTwinhost/EventLoop.h"

#include <pthread.h>

namespace asyn_source {

AsynThread::AsynThread(std::string const& name) : m_name(name) {}

AsynThread::~AsynThread() { StopLoop(); }

EventLoop* AsynThread::StartLoop() {
    std::lock_guard<std::mutex> control(m_control);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_thread && m_ended) {
        // The loop was quit from outside; the thread is over, so join it and start afresh.
        lock.unlock();
        m_thread->join();
        m_thread.reset();
        lock.lock();
    }
    if (!m_thread) {
        m_ended = false;
        m_thread = std::make_unique<std::thread>(&AsynThread::threadFunc, this);
    }
    m_published.wait(lock, [this] { return m_loop != nullptr || m_ended; });
    return m_loop;
}

void AsynThread::StopLoop() {
    std::lock_guard<std::mutex> control(m_control);
    if (!m_thread) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_loop) {
            m_loop->Quit();
        }
    }
    m_thread->join();
    m_thread.reset();
}

void AsynThread::threadFunc() {
    // The kernel refuses names longer than 15 characters; the thread then keeps its inherited name.
    pthread_setname_np(pthread_self(), m_name.c_str());

    auto loop = std::make_unique<EventLoop>();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_loop = loop.get();
    }
    m_published.notify_all();

    loop->Loop();

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_loop = nullptr;
        m_ended = true;
    }
    m_published.notify_all();
    loop.reset();  // drops what is still pending, unrun
}

}  // namespace asyn_source
