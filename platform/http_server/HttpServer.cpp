#include "HttpServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace platform {

struct HttpServer::Impl {
    httplib::Server server;
    std::thread thread;
    Handler handler;
};

HttpServer::HttpServer(Handler handler, std::size_t maxBody) : m_impl(new Impl) {
    m_impl->handler = std::move(handler);
    httplib::Server& server = m_impl->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server.set_payload_max_length(maxBody);
    server.set_keep_alive_max_count(1);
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
    m_impl->server.stop();
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

}  // namespace platform
