// Loopback datagram to handler: a client socket on 127.0.0.1 sends one 40-byte message of a handled
// type and waits until the handler has seen it, on
//   - BM_NodeLink: the node's socket (RuvUdpLink) and receive path (DatagramEntry: sender check on
//     parsed addresses, size checks, header converted in place, length check, routing, handler);
//   - BM_PlainAsioLoop: a plain Boost.Asio receive loop on its own socket doing the same checks inline.
// Both loops run on an io thread of their own; the ratio is printed at the end. Decision rule: the
// node's path should stay within a small factor of the plain loop (the datagram's way through the
// kernel dominates both).
//
// A task end to end: a peer on 127.0.0.1 sends a 40-byte STOP_AGV and waits for its STOP_AGV_REPLY and
// for the controller's side to take the record out of the task ring, on
//   - BM_NodeTaskToRecordAndReply: a whole RUVCommNode (socket, receive path, decoder, reply, ring) with
//     a consumer thread taking tasks as the dispatch controller does;
//   - BM_PlainAsioEcho: a plain Boost.Asio loop that sends the same datagram back.
// Decision rule: far inside the 100 ms report period; the ratio to the echo is printed.

#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../convoy_loopback.h"
#include "../real_time_ratio_reporter.h"
#include "yqConvoy/CommNode/Controller.h"
#include "yqConvoy/CommNode/Velkan/DatagramEntry.h"
#include "yqConvoy/CommNode/Velkan/RUVCommNode.h"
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

using BenchClient = convoybench::LoopbackPeer;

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

std::vector<std::uint8_t> benchStop() {
    std::vector<std::uint8_t> bytes(40, 0);
    std::memcpy(bytes.data(), "GBP$", 4);
    convoy::putBigEndian16(bytes.data() + 4, 40);
    convoy::putBigEndian16(bytes.data() + 6, convoy::STOP_AGV);
    convoy::putBigEndian32(bytes.data() + 8, 7);
    convoy::putBigEndian16(bytes.data() + 36, 12);
    bytes[38] = 3;
    return bytes;
}

class BenchController : public convoy::Controller {
public:
    void heartbeat() override {}
    RUV::RealInfo getRealState() override { return RUV::RealInfo(); }
    double get_total_mileage() override { return 0.0; }
    RUV::BatteryValues batteryValues() override { return RUV::BatteryValues(); }
};

void BM_NodeTaskToRecordAndReply(benchmark::State& state) {
    BenchClient client;
    convoy::RUVCommNode node(convoybench::loopbackNodeSettings(client.port()));
    BenchController controller;
    node.Init(&controller);
    client.setTarget(node.localPort());
    std::vector<std::uint8_t> const stopMessage = benchStop();
    {
        convoybench::RingDrain drain(node);
        // The reply comes back to the configured server: the client, bound before the node was made.
        for (auto _ : state) {
            long const before = drain.records();
            if (!client.send(stopMessage)) {
                state.SkipWithError("send failed");
                break;
            }
            if (!client.awaitType(convoy::STOP_AGV_REPLY)) {
                state.SkipWithError("no reply");
                break;
            }
            drain.awaitMoreThan(before);
        }
    }
    node.Stop();
}

void BM_PlainAsioEcho(benchmark::State& state) {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(
        io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
    std::array<std::uint8_t, 2049> buffer{};
    boost::asio::ip::udp::endpoint from;
    std::function<void()> arm = [&] {
        socket.async_receive_from(boost::asio::buffer(buffer), from,
                                  [&](boost::system::error_code const& error, std::size_t bytes) {
                                      if (error == boost::asio::error::operation_aborted) return;
                                      if (!error) socket.send_to(boost::asio::buffer(buffer.data(), bytes), from);
                                      arm();
                                  });
    };
    arm();
    std::thread loop([&io] { io.run(); });
    BenchClient client(socket.local_endpoint().port());
    std::vector<std::uint8_t> const stopMessage = benchStop();
    for (auto _ : state) {
        if (!client.send(stopMessage) || !client.awaitType(convoy::STOP_AGV)) {
            state.SkipWithError("no echo");
            break;
        }
    }
    io.stop();
    loop.join();
}

BENCHMARK(BM_NodeTaskToRecordAndReply)->UseRealTime();
BENCHMARK(BM_PlainAsioEcho)->UseRealTime();

class ConvoyLinkRatioReporter : public benchtools::RealTimeRatioReporter {
public:
    void Finalize() override {
        RealTimeRatioReporter::Finalize();
        if (times_.count("BM_NodeLink") && times_.count("BM_PlainAsioLoop") && times_["BM_PlainAsioLoop"] > 0) {
            std::printf("\nRatio node link / plain Boost.Asio loop: %.2f  (%.0f ns vs %.0f ns per datagram)\n",
                        times_["BM_NodeLink"] / times_["BM_PlainAsioLoop"], times_["BM_NodeLink"],
                        times_["BM_PlainAsioLoop"]);
        }
        if (times_.count("BM_NodeTaskToRecordAndReply") && times_.count("BM_PlainAsioEcho") &&
            times_["BM_PlainAsioEcho"] > 0) {
            std::printf(
                "Ratio node task to record and reply / plain Boost.Asio echo: %.2f  (%.1f us vs %.1f us; "
                "%.4f %% of the 100 ms report period)\n",
                times_["BM_NodeTaskToRecordAndReply"] / times_["BM_PlainAsioEcho"],
                times_["BM_NodeTaskToRecordAndReply"] / 1e3, times_["BM_PlainAsioEcho"] / 1e3,
                times_["BM_NodeTaskToRecordAndReply"] / 1e8 * 100.0);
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
