// The SDK core's hot paths beside their plain counterparts:
// - a call by name reaching the 3 receivers of "odometry" among 8 enabled localizers, beside calling
//   the three member functions directly;
// - one timer expiry on the event-loop layer (TimerQueue on the system clock), beside one expiry of a
//   steady_timer on a plain Boost.Asio io_context; both wait 0 ms and hand over to the loop thread.
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "algo/foundation/utils.h"
#include "basis/interface_manager.h"
#include "eventloop/Clock.h"
#include "eventloop/EventLoop.h"
#include "eventloop/TimerQueue.h"

namespace {

class Receiver : public sdk::AlgorithmInterface {
public:
    int Start() override { return 0; }
    void Stop() override {}
    void odometry(sdk::algo::RobotState const& s) { sum += s.x + s.w; }
    void other(int const& v) { sum += v; }
    double sum = 0;
};

void BM_RegistryOdometryToThreeOfEight(benchmark::State& state) {
    sdk::interface_manager registry;
    std::vector<std::unique_ptr<Receiver>> objects;
    for (int i = 0; i < 8; ++i) {
        sdk::AlgorithmInterface::construction_context context(i + 1, &registry);
        objects.push_back(std::make_unique<Receiver>());
        if (i % 3 == 0) {
            registry.register_function("odometry", &Receiver::odometry, objects.back().get());
        } else {
            registry.register_function("laser", &Receiver::other, objects.back().get());
        }
        registry.enable(objects.back().get());
    }
    sdk::algo::RobotState s;
    s.x = 1;
    s.w = 0.5;
    for (auto _ : state) {
        registry.call_function("odometry", s);
    }
    benchmark::DoNotOptimize(objects[0]->sum);
}
BENCHMARK(BM_RegistryOdometryToThreeOfEight);

void BM_DirectOdometryToThree(benchmark::State& state) {
    std::vector<std::unique_ptr<Receiver>> objects;
    for (int i = 0; i < 3; ++i) objects.push_back(std::make_unique<Receiver>());
    sdk::algo::RobotState s;
    s.x = 1;
    s.w = 0.5;
    for (auto _ : state) {
        for (auto& o : objects) {
            benchmark::DoNotOptimize(o.get());
            o->odometry(s);
        }
    }
    benchmark::DoNotOptimize(objects[0]->sum);
}
BENCHMARK(BM_DirectOdometryToThree);

// Waits on the calling thread for a run on the loop thread.
struct Handshake {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    void signal() {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        cv.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [this] { return done; });
        done = false;
    }
};

void BM_TimerQueueExpiry(benchmark::State& state) {
    auto clock = std::make_shared<eventloop::SystemClock>();
    // Built on the worker, released here after the join, so quit() never meets a destroyed loop.
    std::unique_ptr<eventloop::EventLoop> loop;
    std::unique_ptr<eventloop::TimerQueue> queue;
    Handshake ready;
    std::thread worker([&] {
        loop = std::make_unique<eventloop::EventLoop>();
        queue = std::make_unique<eventloop::TimerQueue>(loop.get(), clock);
        ready.signal();
        loop->loop();
    });
    ready.wait();
    Handshake fired;
    for (auto _ : state) {
        queue->addTimer([&] { fired.signal(); }, clock->nowMs(), 0);
        fired.wait();
    }
    loop->quit();
    worker.join();
    queue.reset();
    loop.reset();
}
BENCHMARK(BM_TimerQueueExpiry);

void BM_AsioSteadyTimerExpiry(benchmark::State& state) {
    boost::asio::io_context context(1);
    auto work = boost::asio::make_work_guard(context);
    std::thread worker([&] { context.run(); });
    boost::asio::steady_timer timer(context);
    Handshake fired;
    for (auto _ : state) {
        boost::asio::post(context, [&] {
            timer.expires_after(std::chrono::milliseconds(0));
            timer.async_wait([&](boost::system::error_code const&) { fired.signal(); });
        });
        fired.wait();
    }
    work.reset();
    context.stop();
    worker.join();
}
BENCHMARK(BM_AsioSteadyTimerExpiry);

}  // namespace

BENCHMARK_MAIN();
