/*
 * Starts a set of threads with one loop each and hands the loops out in turn. Start() and Stop()
 * hold the mutex only to read the settings and to fill or empty the lists; thread starts and joins
 * happen outside it. GetNextLoop() and Post() share one turn through nextLoopLocked(), which needs
 * the mutex held.
 */
#include "yqTwinhost/AsynThreadPool.h"

#include "yqTwinhost/AsynThread.h"
#include "yqTwinhost/EventLoop.h"

namespace asyn_source {

AsynThreadPool::AsynThreadPool() : m_count(5), m_position(0) {}

AsynThreadPool::~AsynThreadPool() { Stop(); }

void AsynThreadPool::SetThreadCount(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_count = count;
}

int AsynThreadPool::ThreadCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

void AsynThreadPool::SetNamePrefix(std::string const& prefix) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_prefix = prefix;
}

void AsynThreadPool::Start() {
    int count;
    std::string prefix;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        count = m_count;
        prefix = m_prefix;
    }
    // Threads start outside the mutex so that GetNextLoop() callers never wait for a thread start.
    std::vector<std::shared_ptr<AsynThread>> threads;
    std::vector<EventLoop*> loops;
    for (int j = 0; j < count; ++j) {
        auto thread = std::make_shared<AsynThread>(prefix + "-" + std::to_string(j));
        loops.push_back(thread->StartLoop());
        threads.push_back(std::move(thread));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threads.insert(m_threads.end(), threads.begin(), threads.end());
    m_loops.insert(m_loops.end(), loops.begin(), loops.end());
}

void AsynThreadPool::Stop() {
    std::vector<std::shared_ptr<AsynThread>> threads;
    {
        // Forget the loops first, so that no caller is handed a loop that is about to be destroyed.
        std::lock_guard<std::mutex> lock(m_mutex);
        threads.swap(m_threads);
        m_loops.clear();
    }
    // The mutex is free during the joins: a queued function that calls Post() or ThreadNames()
    // could otherwise wait for it while StopLoop() waits for that function.
    for (auto& thread : threads) {
        thread->StopLoop();
    }
}

// After a turn, m_position is one more than the index handed out; it begins at 0. With three loops
// it runs 1, 2, 3, 1 and yields loops 0, 1, 2, 0. Stop() leaves it alone, so a value too high for
// a smaller new set restarts at 1.
EventLoop* AsynThreadPool::nextLoopLocked() {
    if (m_position < static_cast<int>(m_loops.size())) {
        ++m_position;
    } else {
        m_position = 1;
    }
    if (m_loops.empty()) {
        return nullptr;
    }
    return m_loops[m_position - 1];
}

EventLoop* AsynThreadPool::GetNextLoop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return nextLoopLocked();
}

bool AsynThreadPool::Post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EventLoop* loop = nextLoopLocked();
    if (!loop) {
        return false;
    }
    loop->Append(std::move(fn));
    return true;
}

std::vector<std::string> AsynThreadPool::ThreadNames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (auto const& thread : m_threads) {
        names.push_back(thread->Name());
    }
    return names;
}

}  // namespace asyn_source
