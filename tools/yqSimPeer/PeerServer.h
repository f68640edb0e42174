#pragma once
// PeerServer: the outside simulator's end of the simulator link for the peer program. It listens on
// 127.0.0.1 only, cuts sticky frames, decodes them with the simulator codec, keeps one SimVehicle per
// connection once its configuration arrived (answered with the connection id as vehicle number), and
// every 10 ms advances the vehicles; odometry goes out every 20 ms and each lidar's scan every 100 ms.
//
// Bad input (a frame that is no simulator message, a command for a connection that sent no
// configuration) is dropped with a line on standard error; the peer lives on.
//
// Threading: everything runs on the thread of the Qt event loop that owns the server.

#include <QObject>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SimSite.h"
#include "SimVehicle.h"
#include "kit/sim_world.h"
#include "yqCommunication/SimulatorProto3.h"
#include "yqCommunication/node/StickyFrame.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace simpeer {

class PeerServer : public QObject {
public:
    // `boxes` stand in the site's ray-cast world (not in its map).
    PeerServer(VehicleOptions const& options, std::string const& truthFile, std::vector<SiteBox> const& boxes = {});
    ~PeerServer() override;

    // Listens on 127.0.0.1:port (0: any free port); false with the reason on standard error.
    bool listen(uint16_t port);
    uint16_t port() const;

private:
    struct Connection {
        QTcpSocket* socket = nullptr;
        comm::StickyParser parser;
        std::unique_ptr<SimVehicle> vehicle;
    };

    void accept();
    void receive(uint64_t id);
    void handle(uint64_t id, Connection& c, VosVariant const& value);
    void send(Connection& c, VosVariant const& value);
    void tick();

    VehicleOptions const m_options;
    testkit::World const m_world;
    comm::SimulatorProto3 m_codec;
    QTcpServer* m_server;
    QTimer* m_timer;
    std::map<uint64_t, Connection> m_connections;
    uint64_t m_nextId = 1;
    uint64_t m_ticks = 0;
    std::ofstream m_truth;
};

}  // namespace simpeer
