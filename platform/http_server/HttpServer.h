#pragma once
// platform::HttpServer: the embedded HTTP server of the communication module's HTTP node, on
// cpp-httplib. A small pool of workers serves requests, one connection each, so a slow handler (a
// register write that waits for its tasks) holds one worker, not the server. At most the smaller of
// workers and maxConnections accepted connections are held (a connection beyond the workers would only
// wait); past that the server stops accepting until one ends, so further peers wait in the kernel's
// listen queue and take no descriptor of this process.
// A connection that sends no request within the keep-alive time-out (1 s, the least the library takes)
// or stalls within a request for 100 ms is closed, so idle peers free their worker and stop() returns
// quickly; one whose whole request (line, headers, body) is not read within kRequestDeadlineMs is shut,
// so peers that trickle bytes cannot keep the workers. Bodies above the cap are answered 413 before the
// handler runs.
// The port is bound exclusively: a port that another socket holds, even with SO_REUSEPORT, fails listen().
//
// Threading: listen() and stop() from the owner's thread; the handler runs on the worker threads,
// several at once.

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

    // A connection whose request (line, headers and body) is not read within this time is closed.
    static constexpr int kRequestDeadlineMs = 2000;

    HttpServer(Handler handler, std::size_t maxBody, int workers = 4, int maxConnections = 16);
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
