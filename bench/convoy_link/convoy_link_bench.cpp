// Loopback datagram to handler: a client socket on 127.0.0.1 sends one 40-byte message of a handled
// type and waits until the handler has seen it, on
//   - BM_NodeLink: the node's socket (RuvUdpLink) and receive path (DatagramEntry: sender check on
//     parsed addresses, size checks, header converted in place, length check, routing, handler);
//   - BM_PlainAsioLoop: a plain Boost.Asio receive loop on its own socket doing the same checks inline.
// Both loops run on an io thread of their own; the ratio is printed at the end. Decision rule: the
// node's path should stay within a small factor of the plain loop (the datagram's way through the
// kernel dominates both).

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../real_time_ratio_reporter.h"
#include "yqConvoy/CommNode/Velkan/DatagramEntry.h"
#include "yqConvoy/CommNode/Velkan/RuvUdpLink.h"
#include "yqConvoy/CommNode/Velkan/RuvWire.h"
#include "yqConvoy/Ipv4Address.h"

namespace {

constexpr std::uint16_t kBenchType = 0x0101;  // a handled row that logs nothing

std::vector<std::uint8_t> benchMessage() {
    std::vector<std::uint8_t> bytes(40, 0);
    std::memcpy(bytes.data(), "GBP$", 4);
    convoy::putBigEndian16(bytes.data() + 4, 40);
    convoy::putBigEndian16(bytes.data() + 6, kBenchType);
    convoy::putBigEndian32(bytes.data() + 8, 1);
    return bytes;
}

// A blocking client socket on 127.0.0.1 that sends to one loopback port.
class BenchClient {
public:
    explicit BenchClient(std::uint16_t to) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(to);
    }
    ~BenchClient() { ::close(fd_); }
    bool send(std::vector<std::uint8_t> const& bytes) const {
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr const*>(&to_), sizeof(to_)) ==
               static_cast<ssize_t>(bytes.size());
    }

private:
    int fd_ = -1;
    sockaddr_in to_{};
};

// Sends one message per iteration and spins until the handler count moves.
void sendAndAwait(benchmark::State& state, BenchClient const& client, std::atomic<long>& handled) {
    std::vector<std::uint8_t> const message = benchMessage();
    for (auto _ : state) {
        long const before = handled.load(std::memory_order_acquire);
        if (!client.send(message)) {
            state.SkipWithError("send failed");
            break;
        }
        while (handled.load(std::memory_order_acquire) == before) {
        }
    }
}

void BM_NodeLink(benchmark::State& state) {
    boost::asio::io_context io;
    std::atomic<long> handled{0};
    convoy::DatagramEntry entry([] { return std::string("127.0.0.1"); }, [] { return std::string(); });
    entry.setHandler(kBenchType, [&handled](std::uint8_t*, std::size_t) { handled.fetch_add(1); });
    convoy::RuvUdpLink link(io, entry);
    if (!link.bind("127.0.0.1", 0)) {
        state.SkipWithError("bind failed");
        return;
    }
    link.startReceive();
    auto guard = boost::asio::make_work_guard(io);
    std::thread loop([&io] { io.run(); });
    BenchClient client(link.localPort());
    sendAndAwait(state, client, handled);
    io.stop();
    loop.join();
}
BENCHMARK(BM_NodeLink)->UseRealTime();

// The same checks, written inline in a plain receive loop.
struct PlainLoop {
    explicit PlainLoop(boost::asio::io_context& io)
        : socket(io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0)) {
        convoy::parseIpv4("127.0.0.1", server);
    }
    void arm() {
        socket.async_receive_from(boost::asio::buffer(buffer), sender,
                                  [this](boost::system::error_code const& error, std::size_t bytes) {
                                      if (error == boost::asio::error::operation_aborted) return;
                                      if (!error) check(bytes);
                                      arm();
                                  });
    }
    void check(std::size_t bytes) {
        std::uint32_t from = 0;
        if (!convoy::parseIpv4(sender.address().to_v4().to_string(), from) || from != server) return;
        if (bytes < convoy::kHeaderSize || bytes > convoy::DatagramEntry::kReceiveBufferSize) return;
        std::uint16_t length = 0;
        std::uint16_t type = 0;
        std::uint32_t messageId = 0;
        if (convoy::convertReceivedHeader(buffer.data(), bytes, &length, &type, &messageId) !=
            convoy::DatagramCheck::kAccepted) {
            return;
        }
        convoy::RouteRow const* row = convoy::routeOf(type);
        if (row == nullptr || !row->handled) return;
        handled.fetch_add(1);
    }

    boost::asio::ip::udp::socket socket;
    boost::asio::ip::udp::endpoint sender;
    std::array<std::uint8_t, convoy::DatagramEntry::kReceiveBufferSize + 1> buffer{};
    std::uint32_t server = 0;
    std::atomic<long> handled{0};
};

void BM_PlainAsioLoop(benchmark::State& state) {
    boost::asio::io_context io;
    PlainLoop plain(io);
    plain.arm();
    std::thread loop([&io] { io.run(); });
    BenchClient client(plain.socket.local_endpoint().port());
    sendAndAwait(state, client, plain.handled);
    io.stop();
    loop.join();
}
BENCHMARK(BM_PlainAsioLoop)->UseRealTime();

class ConvoyLinkRatioReporter : public benchtools::RealTimeRatioReporter {
public:
    void Finalize() override {
        RealTimeRatioReporter::Finalize();
        if (times_.count("BM_NodeLink") && times_.count("BM_PlainAsioLoop") && times_["BM_PlainAsioLoop"] > 0) {
            std::printf("\nRatio node link / plain Boost.Asio loop: %.2f  (%.0f ns vs %.0f ns per datagram)\n",
                        times_["BM_NodeLink"] / times_["BM_PlainAsioLoop"], times_["BM_NodeLink"],
                        times_["BM_PlainAsioLoop"]);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ConvoyLinkRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
