// The TCP nodes beside plain Boost.Asio doing the same job, on 127.0.0.1: one sticky frame
// (FF FE FD FC, a 64-byte payload, EF EE ED EC) sent and its echo read back, one at a time.
//
// BM_TcpServerNodeRoundTrip: a blocking Boost.Asio client against comm::VosTcpServer (sticky framing),
// whose handler echoes each frame through the node. BM_TcpPlainRoundTrip: the same client against a
// plain Boost.Asio echo server (read_until the end marker, write the frame back) on its own thread.
// BM_TcpClientNodeRoundTrip: comm::VosTcpClient sending through send_data to the plain echo server and
// taking the echo through its handler. Items are round trips; compare the times per iteration (the
// plain row is the reference for both node rows).

#include <benchmark/benchmark.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "kit/loopback_peers.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/DataHandler.h"
#include "yqCommunication/node/VosTcpClient.h"
#include "yqCommunication/node/VosTcpServer.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

std::string const kTcpHead("\xFF\xFE\xFD\xFC", 4);
std::string const kTcpTail("\xEF\xEE\xED\xEC", 4);
std::string const kTcpPayload = R"({"taskId":"bench-0001","cmd":1,"target":"A17","pad":"xxxxxxxxxx"})";

// Echoes every value back through its node, and counts what arrived (for the client row).
class TcpEchoHandler : public DataHandler {
public:
    explicit TcpEchoHandler(bool echo) : DataHandler(QStringLiteral("BenchTcpEcho")), echo_(echo) {}
    void on_data(VosVariant const& value, unsigned long client) override {
        if (echo_ && node != nullptr) node->send_data(value, client);
        std::lock_guard<std::mutex> lock(mutex_);
        ++arrived_;
        cv_.notify_all();
    }
    // Waits until more than `seen` values have arrived (5 s at most); the count then.
    long waitBeyond(long seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(5), [&] { return arrived_ > seen; });
        return arrived_;
    }
    CommNode* node = nullptr;

private:
    bool const echo_;
    std::mutex mutex_;
    std::condition_variable cv_;
    long arrived_ = 0;
};

// A plain Boost.Asio echo server for one connection at a time, on its own thread.
class PlainEchoServer {
public:
    PlainEchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~PlainEchoServer() {
        boost::system::error_code ec;
        // Closing alone does not wake a thread blocked in accept(); shutting the socket down does.
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (peer_ != nullptr) peer_->shutdown(tcp::socket::shutdown_both, ec);
        }
        thread_.join();
        acceptor_.close(ec);
    }
    int port() const { return acceptor_.local_endpoint().port(); }

private:
    void serve() {
        for (;;) {
            tcp::socket socket(io_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec) return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                peer_ = &socket;
            }
            asio::streambuf buffer;
            for (;;) {
                std::size_t const n = asio::read_until(socket, buffer, kTcpTail, ec);
                if (ec) break;
                std::string frame(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n);
                buffer.consume(n);
                asio::write(socket, asio::buffer(frame), ec);
                if (ec) break;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            peer_ = nullptr;
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::mutex mutex_;
    tcp::socket* peer_ = nullptr;  // guarded by mutex_
    std::thread thread_;
};

// A blocking Boost.Asio client: sends a frame and reads its echo per iteration.
void asioRoundTrips(benchmark::State& state, int port) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    for (int attempt = 0; attempt < 200; ++attempt) {
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
        if (!ec) break;
        socket.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ec) {
        state.SkipWithError("no connection");
        return;
    }
    socket.set_option(tcp::no_delay(true));
    std::string const frame = kTcpHead + kTcpPayload + kTcpTail;
    asio::streambuf buffer;
    for (auto _ : state) {
        asio::write(socket, asio::buffer(frame), ec);
        std::size_t const n = ec ? 0 : asio::read_until(socket, buffer, kTcpTail, ec);
        if (ec || n != frame.size()) {
            state.SkipWithError("frame not echoed");
            break;
        }
        buffer.consume(n);
    }
    state.SetItemsProcessed(state.iterations());
}

// A node on a thread with an event loop, as on a connection thread.
struct NodeThread {
    NodeThread() {
        context.moveToThread(&thread);
        thread.start();
    }
    ~NodeThread() {
        thread.quit();
        thread.wait();
    }
    void run(std::function<void()> const& fn) { QMetaObject::invokeMethod(&context, fn, Qt::BlockingQueuedConnection); }
    QThread thread;
    QObject context;
};

void BM_TcpPlainRoundTrip(benchmark::State& state) {
    PlainEchoServer server;
    asioRoundTrips(state, server.port());
}
BENCHMARK(BM_TcpPlainRoundTrip)->UseRealTime();

void BM_TcpServerNodeRoundTrip(benchmark::State& state) {
    int const port = testkit::freeTcpPort();
    TcpEchoHandler handler(true);
    comm::VosTcpServer node;
    comm::stCommConfig record;
    record.host = "127.0.0.1";
    record.port = static_cast<std::uint16_t>(port);
    record.type = 2;
    record.mode = comm::MODE_SERVER;
    node.setConfig(record);
    node.setHandler(&handler);
    handler.node = &node;
    NodeThread worker;
    worker.run([&] { node.initial(); });
    asioRoundTrips(state, port);
    worker.run([&] { node.uninitialized(); });
}
BENCHMARK(BM_TcpServerNodeRoundTrip)->UseRealTime();

void BM_TcpClientNodeRoundTrip(benchmark::State& state) {
    PlainEchoServer server;
    TcpEchoHandler handler(false);
    comm::VosTcpClient node;
    comm::stCommConfig record;
    record.host = "127.0.0.1";
    record.port = static_cast<std::uint16_t>(server.port());
    record.type = 2;
    record.mode = comm::MODE_CLIENT;
    record.sticky = true;
    node.setConfig(record);
    node.setHandler(&handler);
    NodeThread worker;
    worker.run([&] { node.initial(); });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (node.linkStatus() != comm::NET_CONNECTED && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    VosVariant const value(kTcpPayload);
    long seen = 0;
    for (auto _ : state) {
        if (node.send_data(value, node.ownKey()) != 0) {
            state.SkipWithError("not sent");
            break;
        }
        long const now = handler.waitBeyond(seen);
        if (now == seen) {
            state.SkipWithError("no echo");
            break;
        }
        seen = now;
    }
    state.SetItemsProcessed(state.iterations());
    worker.run([&] { node.uninitialized(); });
}
BENCHMARK(BM_TcpClientNodeRoundTrip)->UseRealTime();

}  // namespace
