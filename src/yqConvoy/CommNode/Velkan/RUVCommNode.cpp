// The dispatch node's lifecycle: construction and its checks, Init, the io thread, socket set-up with
// its retry timer, the node's timers and teardown.
#include "yqConvoy/CommNode/Velkan/RUVCommNode.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "yqConvoy/CommNode/Controller.h"
#include "yqConvoy/CommNode/Velkan/ConvoyClock.h"
#include "yqConvoy/CommNode/Velkan/DatagramEntry.h"
#include "yqConvoy/CommNode/Velkan/RepeatedTimer.h"
#include "yqConvoy/CommNode/Velkan/ReplayTable.h"
#include "yqConvoy/CommNode/Velkan/RuvUdpLink.h"
#include "yqConvoy/CommNode/Velkan/RuvWire.h"
#include "yqConvoy/Config.h"
#include "yqConvoy/ConvoyLog.h"
#include "yqConvoy/Ipv4Address.h"

namespace convoy {

namespace {

constexpr auto kRuvSocketRetry = std::chrono::seconds(5);
constexpr unsigned long kRuvReplayPeriodMs = 200;

}  // namespace

struct RUVCommNode::Impl {
    explicit Impl(Settings const& nodeSettings)
        : settings(nodeSettings),
          entry([this]() { return serverIp(); }, [this]() { return alarmServerIp(); }),
          link(io, entry),
          retryTimer(io) {}

    std::string serverIp() const {
        std::lock_guard<std::mutex> lock(addressMutex);
        return settings.link.serverIp;
    }
    std::string alarmServerIp() const {
        std::lock_guard<std::mutex> lock(addressMutex);
        return alarmIp;
    }

    // The io context is declared first so that it is destroyed last.
    boost::asio::io_context io;
    Settings settings;  // serverIp guarded by addressMutex once the node runs
    mutable std::mutex addressMutex;
    std::string alarmIp;  // guarded by addressMutex; set when the dispatch system names its alarm server
    DatagramEntry entry;
    RuvUdpLink link;
    ReplayTable replay;
    MessageCounter counter;
    ConvoyTimer retryTimer;  // the io thread only
    std::unique_ptr<RepeatedTimer> reportTimer;
    std::unique_ptr<RepeatedTimer> registerTimer;
    std::unique_ptr<RepeatedTimer> replayTimer;
    std::atomic<bool> registered{false};
    Controller* controller = nullptr;  // not owned; set by Init
    std::thread ioThread;
    std::atomic<bool> loopRunning{false};
    std::mutex stopMutex;  // makes Stop() one at a time
};

RUVCommNode::Settings RUVCommNode::settingsFromConfig() {
    Config* config = Config::instance();
    Settings settings;
    settings.link = config->middleLayerConf();
    settings.devNumber = config->devNumber();
    return settings;
}

RUVCommNode::RUVCommNode() : RUVCommNode(settingsFromConfig()) {}

RUVCommNode::RUVCommNode(Settings const& settings) {
    std::uint32_t server = 0;
    if (!parseIpv4(settings.link.serverIp, server) || !isUnicastIpv4(server)) {
        throw std::runtime_error("serverIp is no unicast IPv4 address: \"" + settings.link.serverIp + "\"");
    }
    if (settings.link.serverPort == 0) throw std::runtime_error("serverPort is 0");
    if (settings.devNumber == 0) throw std::runtime_error("no device number (uuid missing or not a number)");

    impl_ = std::make_unique<Impl>(settings);
    std::string error;
    if (!impl_->link.bind(settings.link.robotIp, settings.link.robotPort, &error)) {
        impl_.reset();
        throw std::runtime_error(error);
    }
    impl_->link.setServer(settings.link.serverIp, settings.link.serverPort);
    nodeLog(common::info, __PRETTY_FUNCTION__, "RUVCommNode", __LINE__,
            "init velkan Node 绑定本地端口:" + std::to_string(impl_->link.localPort()) +
                " 服务器IP:" + settings.link.serverIp + " 服务器端口:" + std::to_string(settings.link.serverPort));
    makeShell();
}

RUVCommNode::~RUVCommNode() {
    Stop();
    // The loop has ended: the timers are released without a callback, then the socket.
    impl_->retryTimer.cancel();
    impl_->reportTimer.reset();
    impl_->registerTimer.reset();
    impl_->replayTimer.reset();
    impl_->link.close();
}

bool RUVCommNode::Init(Controller* controller) {
    impl_->controller = controller;
    if (controller == nullptr) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "Init", __LINE__, "m_RUVController is null init failed!!");
        return false;
    }
    if (impl_->ioThread.joinable()) {
        nodeLog(common::warn, __PRETTY_FUNCTION__, "Init", __LINE__, "node already initialized; second Init ignored");
        return true;
    }
    initSocket();
    impl_->loopRunning = true;
    impl_->ioThread = std::thread([this]() {
        // The guard keeps the loop alive while no operation is pending (a closed socket between retries).
        auto guard = boost::asio::make_work_guard(impl_->io);
        impl_->io.run();
        impl_->loopRunning = false;
    });
    initTimer();
    return true;
}

void RUVCommNode::Stop() {
    std::lock_guard<std::mutex> lock(impl_->stopMutex);
    impl_->io.stop();
    if (impl_->ioThread.joinable() && impl_->ioThread.get_id() != std::this_thread::get_id()) {
        impl_->ioThread.join();
    }
    impl_->loopRunning = false;
}

boost::asio::io_context& RUVCommNode::getIoService() { return impl_->io; }

std::uint16_t RUVCommNode::localPort() const { return impl_->link.localPort(); }

bool RUVCommNode::running() const { return impl_->loopRunning; }

void RUVCommNode::sendCommonReply(std::uint16_t type, std::uint32_t messageId, std::uint32_t result) {
    auto const reply = buildCommonReply(static_cast<eMsgType>(type), messageId, impl_->settings.devNumber, result);
    impl_->link.send(reply.data(), reply.size(), false);
}

void RUVCommNode::initSocket() {
    boost::asio::post(impl_->io, [this]() {
        if (impl_->link.localPort() == 0) {
            std::string error;
            if (!impl_->link.bind(impl_->settings.link.robotIp, impl_->settings.link.robotPort, &error)) {
                nodeLog(common::error, __PRETTY_FUNCTION__, "initSocket", __LINE__, "端口绑定失败: " + error);
                impl_->retryTimer.expires_after(kRuvSocketRetry);
                impl_->retryTimer.async_wait([this](boost::system::error_code const& wait) {
                    if (!wait) initSocket();
                });
                return;
            }
            nodeLog(common::info, __PRETTY_FUNCTION__, "initSocket", __LINE__,
                    "socket bound to port " + std::to_string(impl_->link.localPort()));
        }
        impl_->link.startReceive();
    });
}

void RUVCommNode::closeSocket() {
    boost::asio::post(impl_->io, [this]() {
        impl_->retryTimer.cancel();
        impl_->link.close();
    });
}

void RUVCommNode::initTimer() {
    // The report timer runs once the server has accepted the registration; the register timer is
    // driven by the registration itself.
    if (!impl_->reportTimer) impl_->reportTimer = std::make_unique<RepeatedTimer>(impl_->io, [](auto const&) {});
    if (!impl_->registerTimer) impl_->registerTimer = std::make_unique<RepeatedTimer>(impl_->io, [](auto const&) {});
    if (!impl_->replayTimer) {
        impl_->replayTimer = std::make_unique<RepeatedTimer>(impl_->io, [this](auto const&) {
            impl_->replay.resend(
                impl_->registered.load(),
                [this](std::uint8_t const* data, std::size_t size, bool toAlternative) {
                    impl_->link.send(data, size, toAlternative);
                },
                []() {});
        });
        impl_->replayTimer->start(kRuvReplayPeriodMs);
    }
}

void RUVCommNode::makeShell() {}

bool RUVCommNode::replayTimerRunning() const { return impl_->replayTimer && impl_->replayTimer->running; }

bool RUVCommNode::timersCreated() const {
    return impl_->reportTimer && impl_->registerTimer && impl_->replayTimer && !impl_->reportTimer->running &&
           !impl_->registerTimer->running;
}

}  // namespace convoy
