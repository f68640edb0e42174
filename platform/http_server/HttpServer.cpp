#include "HttpServer.h"

#include <dirent.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {

// The numeric address and port of a socket's peer, as the library reports them in a request; empty when
// the socket is not a connected TCP socket.
std::pair<std::string, int> httpPeerOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return {};
    }
    return {host, std::atoi(port)};
}

// The local port of a socket; 0 when it is none.
int httpLocalPortOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

}  // namespace

// The whole-request deadline. The library bounds each read of a request (100 ms), not the request: a
// peer that sends a byte every 50 ms holds a worker for as long as it likes. The library hands neither
// the accepted socket nor a hook before the request is read, so the watch finds the server's
// connections itself: every 100 ms, while connections are open, it lists the process's sockets whose
// local port is the server's and that have a peer (the accepted ones; the port is bound exclusively),
// notes when it first saw each, and shuts down one whose request has not been read by the deadline.
// The route handler marks a connection read (by its peer's address and port) before the handler runs,
// so a slow handler is never cut. A shut connection makes the worker's read fail; the library then
// closes it. A connection counts from when the watch first sees it, also while it waits for a worker
// (at most one does: the accepting thread waits with it for a place).
class HttpRequestWatch {
public:
    explicit HttpRequestWatch(int deadlineMs) : m_deadlineMs(deadlineMs) {}
    ~HttpRequestWatch() { stop(); }

    void start(int port) {
        if (m_thread.joinable()) return;
        m_port = port;
        m_stopping = false;
        m_thread = std::thread([this] { run(); });
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    // On the accepting thread, for each connection queued; on a worker, when it has been served.
    void opened() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_open++ > 0) return;
        }
        m_wake.notify_all();
    }
    void closed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_open;
    }
    // On a worker, once the request is read.
    void markRead(std::string const& address, int port) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_read[{address, port}] = std::chrono::steady_clock::now();
    }

private:
    using Peer = std::pair<std::string, int>;
    struct Seen {
        Peer peer;
        std::chrono::steady_clock::time_point since;
    };

    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            if (m_open == 0) {
                m_seen.clear();
                m_read.clear();
                m_wake.wait(lock, [this] { return m_stopping || m_open > 0; });
                continue;
            }
            m_wake.wait_for(lock, std::chrono::milliseconds(100));
            if (m_stopping || m_open == 0) continue;
            auto const scanned = std::chrono::steady_clock::now();
            lock.unlock();
            std::map<int, Peer> const now = connections();
            lock.lock();
            sweep(now, scanned);
        }
    }

    // The server's accepted connections by descriptor.
    std::map<int, Peer> connections() const {
        std::map<int, Peer> found;
        DIR* dir = ::opendir("/proc/self/fd");
        if (dir == nullptr) return found;
        int const own = ::dirfd(dir);
        while (dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            long const fd = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || fd == own) continue;
            if (httpLocalPortOf(static_cast<int>(fd)) != m_port) continue;
            Peer peer = httpPeerOf(static_cast<int>(fd));
            if (!peer.first.empty()) found.emplace(static_cast<int>(fd), std::move(peer));
        }
        ::closedir(dir);
        return found;
    }

    // Under m_mutex. `now` was listed after `scanned`: a mark older than that whose peer is not listed
    // belongs to a connection that has ended; a newer one may belong to a connection the list missed.
    void sweep(std::map<int, Peer> const& now, std::chrono::steady_clock::time_point scanned) {
        auto const clock = std::chrono::steady_clock::now();
        std::map<int, Seen> next;
        std::set<Peer> listed;
        for (auto const& [fd, peer] : now) {
            listed.insert(peer);
            auto const old = m_seen.find(fd);
            Seen seen = old != m_seen.end() && old->second.peer == peer ? old->second : Seen{peer, clock};
            if (m_read.count(peer) == 0 && clock - seen.since >= std::chrono::milliseconds(m_deadlineMs)) {
                // Checked again right before: the descriptor may have been closed and reused meanwhile.
                if (httpPeerOf(fd) == peer) ::shutdown(fd, SHUT_RDWR);
                continue;
            }
            next.emplace(fd, std::move(seen));
        }
        m_seen.swap(next);
        for (auto it = m_read.begin(); it != m_read.end();) {
            it = listed.count(it->first) == 0 && it->second < scanned ? m_read.erase(it) : std::next(it);
        }
    }

    int const m_deadlineMs;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;                                       // guarded by m_mutex
    int m_open = 0;                                                // connections queued or served; guarded by m_mutex
    std::map<int, Seen> m_seen;                                    // watch thread only (under m_mutex)
    std::map<Peer, std::chrono::steady_clock::time_point> m_read;  // when marked; guarded by m_mutex
};

namespace {

// The task queue of the server: a fixed set of workers and at most `limit` connections queued or
// served. enqueue() runs on the accepting thread and waits while the limit is reached, so accepting
// pauses instead of piling up descriptors; once stopping, it runs the task at once (the library then
// only closes the socket).
class BoundedHttpPool : public httplib::TaskQueue {
public:
    BoundedHttpPool(int workers, int limit, std::atomic<bool> const& stopping, HttpRequestWatch& watch)
        : m_limit(static_cast<std::size_t>(limit < 1 ? 1 : limit)), m_stopping(stopping), m_watch(watch) {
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
        m_watch.opened();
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
            m_watch.closed();
            m_free.notify_one();
        }
    }

    std::size_t const m_limit;
    std::atomic<bool> const& m_stopping;
    HttpRequestWatch& m_watch;  // told of each connection queued or served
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
    HttpRequestWatch watch{kRequestDeadlineMs};
};

HttpServer::HttpServer(Handler handler, std::size_t maxBody, int workers, int maxConnections) : m_impl(new Impl) {
    m_impl->handler = std::move(handler);
    httplib::Server& server = m_impl->server;
    // A connection beyond the workers would only wait, accepted and holding a descriptor, while the
    // peers ahead of it are served: no more are admitted than there are workers.
    int const admitted = std::min(workers, maxConnections);
    server.new_task_queue = [this, workers, admitted] {
        return new BoundedHttpPool(workers, admitted, m_impl->stopping, m_impl->watch);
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
        m_impl->watch.markRead(in.remote_addr, in.remote_port);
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
    m_impl->watch.start(port);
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
    m_impl->watch.stop();
}

}  // namespace platform
