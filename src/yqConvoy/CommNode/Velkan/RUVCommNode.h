#pragma once
// convoy::RUVCommNode: the robot's end of the customer dispatch protocol over UDP. One node per
// configured connection, made by name ("RUVCommNode") from NodeFactory by a connection thread and
// handed to the dispatch controller, which calls Init() with itself.
//
// The node owns its event loop (a boost::asio::io_context) and the one thread that runs it: the socket
// (RuvUdpLink, below it the DatagramEntry), every receive and send completion, the node's repeating
// timers and the controller's own timer (built on getIoService()) all run there.
//
// States: constructed (socket bound, no receive, no thread, no timer) -> Init(controller) (receive
// armed, io thread running, replay timer every 200 ms, report and register timers made but stopped)
// -> Stop() (loop ended, thread joined; the object stays for its destructor) -> destroyed.
// Init(nullptr) logs "m_RUVController is null init failed!!" and starts nothing.
//
// The node installs no handler for SIGINT or SIGTERM: those belong to the host's orderly shutdown,
// which ends the connection thread and so this node.
//
// Construction throws std::runtime_error (the connection thread reports it) when serverIp is empty or
// no dotted IPv4 address, serverPort is 0, the device number is missing (0) or the socket cannot be
// bound. robotIp "any" binds every address; robotPort 0 picks a free port (logged; tests use it).
//
// Socket set-up after a close (initSocket): a bind that fails is logged ("端口绑定失败: " and the
// reason) and tried again on a 5 s timer of the loop; nothing sleeps, least of all under the socket
// mutex.
//
// Threading: the constructor, Init() and the destructor run on the connection thread; Stop() on any
// thread but the io thread; the sending operations (sendCommonReply) on any thread; initSocket and
// closeSocket post their work to the io thread.

#include <cstdint>
#include <memory>
#include <string>

#include "yqConvoy/CommNode/CommNode.h"
#include "yqConvoy/ConfigRecords.h"

namespace boost {
namespace asio {
class io_context;
}  // namespace asio
}  // namespace boost

namespace convoy {

class RUVCommNode : public CommNode, public NodeServices {
public:
    // What the node is built from; settingsFromConfig() reads Config::instance().
    struct Settings {
        sMiddleLayerConf link;
        std::int32_t devNumber = 0;
    };
    static Settings settingsFromConfig();

    RUVCommNode();
    explicit RUVCommNode(Settings const& settings);
    ~RUVCommNode() override;

    bool Init(Controller* controller) override;
    void Stop() override;

    // The node's event loop; the controller builds its own timer on it.
    boost::asio::io_context& getIoService();

    // The bound UDP port (the configured one, or the one picked for port 0); 0 while the socket is closed.
    std::uint16_t localPort() const;
    // Whether Init() started the io thread and the loop has not been stopped.
    bool running() const;

    // The 40-byte common reply (NodeServices); the message counter is not used. Any thread.
    void sendCommonReply(std::uint16_t type, std::uint32_t messageId, std::uint32_t result) override;

    // Binds the socket when it is closed and arms the receive; a failed bind is retried every 5 s.
    void initSocket();
    // Closes the socket (a later initSocket binds a new one).
    void closeSocket();
    // Creates the report, register and replay timers (once) and starts the replay timer (200 ms).
    void initTimer();
    // The Wi-Fi watchdog restart of the registration is a configured command list run by the process
    // runner; no script is written, so this only keeps the node's calling order.
    void makeShell();

    // Replay table resends and timers that run, for tests and status: the replay timer runs, the report
    // and register timers exist.
    bool replayTimerRunning() const;
    bool timersCreated() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace convoy
