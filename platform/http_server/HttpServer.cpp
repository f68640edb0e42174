#include "HttpServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// The task queue of the server: a fixed set of workers and at most `limit` connections queued or
// served. enqueue() runs on the accepting thread and waits while the limit is reached, so accepting
// pauses instead of piling up descriptors; once stopping, it runs the task at once (the library then
// only closes the socket).
class BoundedHttpPool : public httplib::TaskQueue {
public:
    BoundedHttpPool(int workers, int limit, std::atomic<bool> const& stopping)
        : m_limit(static_cast<std::size_t>(limit < 1 ? 1 : limit)), m_stopping(stopping) {
        for (int i = 0; i < (workers < 1 ? 1 : workers); ++i) m_threads.emplace_back([this] { work(); });
    }
    ~BoundedHttpPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_held >= m_limit && !m_stopping.load() && !m_shutdown) {
            m_free.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (m_stopping.load() || m_shutdown) {
            lock.unlock();
            fn();
            return;
        }
        ++m_held;
        m_jobs.push_back(std::move(fn));
        m_work.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_shutdown && m_threads.empty()) return;
            m_shutdown = true;
        }
        m_work.notify_all();
        m_free.notify_all();
        for (std::thread& t : m_threads) t.join();
        m_threads.clear();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_work.wait(lock, [this] { return !m_jobs.empty() || m_shutdown; });
                if (m_jobs.empty()) return;
                fn = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            fn();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                --m_held;
            }
            m_free.notify_one();
        }
    }

    std::size_t const m_limit;
    std::atomic<bool> const& m_stopping;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_free;
    std::deque<std::function<void()>> m_jobs;  // guarded by m_mutex
    std::size_t m_held = 0;                    // queued or being served; guarded by m_mutex
    bool m_shutdown = false;                   // guarded by m_mutex
    std::vector<std::thread> m_threads;
};

}  // namespace

struct HttpServer::Impl {
    httplib::Server server;
    std::thread thread;
    Handler handler;
    std::atomic<bool> stopping{false};
};

HttpServer::HttpServer(Handler handler, std::size_t maxBody, int workers, int maxConnections) : m_impl(new Impl) {
    m_impl->handler = std::move(handler);
    httplib::Server& server = m_impl->server;
    server.new_task_queue = [this, workers, maxConnections] {
        return new BoundedHttpPool(workers, maxConnections, m_impl->stopping);
    };
    server.set_payload_max_length(maxBody);
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(1);    // an idle connection holds a worker at most this long
    server.set_read_timeout(0, 100000);  // 100 ms: an idle client cannot hold stop() back
    server.set_write_timeout(1, 0);
    // The library's default options add SO_REUSEPORT, which lets a second process (or a second node of
    // this one) bind the same port and silently take a share of the requests. Only SO_REUSEADDR is
    // kept, so a port another socket listens on is refused while a restart still rebinds at once.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    auto serve = [this](httplib::Request const& in, httplib::Response& out) {
        HttpRequest request{in.method, in.path, in.body, in.remote_addr,
                            in.get_header_value("Authorization")};
        HttpReply reply;
        m_impl->handler(request, reply);
        out.status = reply.status;
        out.set_content(reply.body, reply.contentType.c_str());
    };
    server.Get(".*", serve);
    server.Post(".*", serve);
    server.Put(".*", serve);
    server.Delete(".*", serve);
    server.Patch(".*", serve);
    server.Options(".*", serve);
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::listen(std::string const& host, int port, std::string* error) {
    if (!m_impl->server.bind_to_port(host, port)) {
        if (error != nullptr) *error = "cannot listen on " + host + ":" + std::to_string(port);
        return false;
    }
    m_impl->thread = std::thread([this] { m_impl->server.listen_after_bind(); });
    // stop() only interrupts a server that has begun accepting: wait for that, or a stop right after
    // the start would leave the thread in accept() for good.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!m_impl->server.is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void HttpServer::stop() {
    m_impl->stopping = true;
    m_impl->server.stop();
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

}  // namespace platform
