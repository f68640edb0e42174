#pragma once
// platform::HttpServer: the embedded HTTP server of the communication module's HTTP node, on
// cpp-httplib. One worker serves one request at a time; the handler fills the reply inside its call.
// Idle connections are dropped after a short read timeout so that stop() returns quickly even while a
// client keeps a connection open. Bodies above the cap are answered 413 before the handler runs.
// The port is bound exclusively: a port that another socket holds, even with SO_REUSEPORT, fails listen().
//
// Threading: listen() and stop() from the owner's thread; the handler runs on the worker thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform {

struct HttpRequest {
    std::string method;
    std::string path;  // without the query string
    std::string body;
    std::string remote;         // the peer's address
    std::string authorization;  // the "Authorization" header, empty when absent
};

struct HttpReply {
    int status = 0;  // 0: no reply was made
    std::string contentType;
    std::string body;
};

class HttpServer {
public:
    using Handler = std::function<void(HttpRequest const&, HttpReply&)>;

    HttpServer(Handler handler, std::size_t maxBody);
    ~HttpServer();
    HttpServer(HttpServer const&) = delete;
    HttpServer& operator=(HttpServer const&) = delete;

    // Binds host:port and starts serving; false (with the reason in error) when the bind fails.
    bool listen(std::string const& host, int port, std::string* error = nullptr);
    // Stops serving, closes every connection and joins the threads; the port is free afterwards.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
