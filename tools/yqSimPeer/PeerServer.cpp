/*
 * Serves robots over TCP and drives one simulated vehicle for each of them. Incoming bytes pass
 * through the connection's own frame parser and the shared codec to a dispatcher, which creates
 * the vehicle on the first configuration and afterwards hands it speeds and poses. Independently
 * of that, a 10 ms timer advances the vehicles and sends their odometry and scans back over the
 * same sockets. Handlers find a connection by its number in a map, since an entry can vanish while
 * signals for it are still being handled.
 */
#include "PeerServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <iostream>

#include "SimSite.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/time_utils.h"

namespace simpeer {

PeerServer::PeerServer(VehicleOptions const& options, std::string const& truthFile, std::vector<SiteBox> const& boxes)
    : m_options(options), m_world(siteWorld(boxes)), m_server(new QTcpServer(this)), m_timer(new QTimer(this)) {
    // Without a file name the stream stays closed, and tick() then skips the true poses. A file
    // that cannot be opened is reported but does not stop the server.
    if (!truthFile.empty()) {
        m_truth.open(truthFile, std::ios::trunc);
        if (!m_truth) std::cerr << "yqSimPeer: cannot write true poses to " << truthFile << std::endl;
    }
    QObject::connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    QObject::connect(m_timer, &QTimer::timeout, this, [this] { tick(); });
    // Qt's default coarse timers may be off by about 5 percent, and the odometry and scan periods
    // are counted in these ticks.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->start(10);
}

PeerServer::~PeerServer() = default;

bool PeerServer::listen(uint16_t port) {
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        std::cerr << "yqSimPeer: cannot listen on 127.0.0.1:" << port << ": " << m_server->errorString().toStdString()
                  << std::endl;
        return false;
    }
    // Asks the server for the port because the argument may be 0, in which case the system picked
    // one.
    std::cout << "yqSimPeer: listening on 127.0.0.1:" << this->port() << std::endl;
    return true;
}

uint16_t PeerServer::port() const { return m_server->serverPort(); }

void PeerServer::accept() {
    // Takes connections until none is pending, as several may be waiting by the time the handler
    // runs.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Numbers start at 1 and are not reused, so a late signal of a closed connection cannot
        // reach a newer one.
        uint64_t const id = m_nextId++;
        m_connections[id].socket = socket;
        std::cout << "yqSimPeer: robot connected, connection " << id << std::endl;
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, id] { receive(id); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, id] {
            auto it = m_connections.find(id);
            if (it == m_connections.end()) return;
            std::cout << "yqSimPeer: connection " << id << " closed; vehicle removed" << std::endl;
            // The socket is the sender of the signal being handled, so its deletion has to wait
            // for the event loop. Erasing the entry destroys the vehicle and the parser at once.
            it->second.socket->deleteLater();
            m_connections.erase(it);
        });
    }
}

void PeerServer::receive(uint64_t id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end()) return;
    Connection& c = it->second;
    std::vector<std::string> drops;
    // TCP keeps no message borders: one read may bring part of a frame or several. The parser
    // belongs to the connection so that the streams of two robots never mix.
    for (QByteArray const& frame : c.parser.feed(c.socket->readAll(), &drops)) {
        VosVariant value;
        if (!m_codec.decode(std::string(frame.constData(), static_cast<size_t>(frame.size())), &value)) {
            std::cerr << "yqSimPeer: connection " << id << ": a frame of " << frame.size()
                      << " bytes is no simulator message; dropped" << std::endl;
            continue;
        }
        handle(id, c, value);
        // Handling a message may write to the socket, and if that ends the connection the entry is
        // erased. Then c and it no longer refer to anything, so the loop must not go on.
        if (m_connections.find(id) == m_connections.end()) return;
    }
    for (std::string const& d : drops) std::cerr << "yqSimPeer: connection " << id << ": " << d << std::endl;
}

void PeerServer::handle(uint64_t id, Connection& c, VosVariant const& value) {
    if (value.IsType<simulator::stSimulatorConfig>()) {
        simulator::stSimulatorConfig config = value.Data<simulator::stSimulatorConfig>();
        // Replaces whatever number the robot sent; the answer below tells it the number in use.
        config.id = id;
        // The robot sends its configuration again whenever its link comes up; on the same connection the
        // vehicle stays where it is and only gets its answer again.
        bool const again = c.vehicle != nullptr;
        if (!again) c.vehicle = std::make_unique<SimVehicle>(m_world, config, m_options);
        std::cout << "yqSimPeer: vehicle " << id << (again ? " configured again: " : " configured: ")
                  << config.lasers.size() << " lidar(s)";
        for (auto const& l : config.lasers)
            std::cout << " [location " << l.laserLocation << ", " << l.point_num << " points]";
        std::cout << ", footprint " << config.shape.front << " " << config.shape.back << " " << config.shape.left << " "
                  << config.shape.right << ", initial pose " << config.initial_state.x << " " << config.initial_state.y
                  << " " << config.initial_state.theta << ", driver \"" << config.driver_params << "\"" << std::endl;
        send(c, VosVariant(simulator::stInitResponse{id, static_cast<int64_t>(common::get_cur_ts())}));
        return;
    }
    if (!c.vehicle) {
        std::cerr << "yqSimPeer: connection " << id
                  << " sent a command before its configuration (unknown vehicle); dropped" << std::endl;
        return;
    }
    // GetData reports whether the message holds the requested type. A message of another type
    // falls through both branches without effect.
    if (simulator::stSpeed s; value.GetData(s)) {
        // One NaN or infinite component rejects the whole command, so no part of it reaches the
        // vehicle.
        if (!std::isfinite(s.speed.vx) || !std::isfinite(s.speed.vy) || !std::isfinite(s.speed.w)) {
            std::cerr << "yqSimPeer: connection " << id << ": a speed that is no finite number; dropped" << std::endl;
            return;
        }
        c.vehicle->command(s.speed);
    } else if (simulator::stPose p; value.GetData(p)) {
        c.vehicle->setPose(p.pose);
    }
}

void PeerServer::send(Connection& c, VosVariant const& value) {
    std::string bytes;
    if (!m_codec.encode(value, &bytes)) return;
    c.socket->write(comm::stickyWrap(QByteArray(bytes.data(), static_cast<int>(bytes.size()))));
}

void PeerServer::tick() {
    ++m_ticks;
    // Read once per tick, so the odometry, the scans and the true pose of a tick share one stamp
    // and can be matched.
    uint64_t const now = common::get_cur_ts();
    for (auto& [id, c] : m_connections) {
        if (!c.vehicle) continue;
        c.vehicle->tick();
        // At 10 ms a tick, ticks 2, 4, 6 and so on send odometry. Tick 10 sends both, odometry
        // first.
        if (m_ticks % 2 == 0) {
            send(c, VosVariant(c.vehicle->odometry(now)));
            if (m_truth.is_open()) {
                testkit::Pose2 const t = c.vehicle->truth();
                m_truth << id << ' ' << now << ' ' << t.x << ' ' << t.y << ' ' << t.theta << '\n';
                // Flushed line by line so that the file is usable while the peer runs or after it
                // is killed.
                m_truth.flush();
            }
        }
        if (m_ticks % 10 == 0) send(c, VosVariant(c.vehicle->scans(now)));
    }
}

}  // namespace simpeer
