#pragma once
// LaserCleanRobot: a lidar without a lidar (protocol name "LDS-MEMBER-ROBOT"). Peer robots send their
// path as small JSON datagrams ({"timestamp", "id", "company", "width", "path"}, millimetres) to the
// lidar's configured port; each tick the driver drains the queued datagrams, keeps the newest frame of
// each peer (key company + "_" + id), moves its path from the map into the robot frame with the robot
// pose from "loc_state", and reports the outline of a band as wide as the peer announces as one scan
// with the location code id + 1000.
//
// Peers are not authenticated: any host that can reach the port can draw obstacles into the robot's
// scans. The port is to be reachable only from the robots' own network.
//
// States: created (no socket) -> InitLaser() (socket bound; a failed create or bind leaves the driver
// silent, each tick only feeding the watchdog) -> destroyed (socket closed, so a driver made again
// after a module switch can bind the port). The peer table holds at most 101 keys; a new key at a full
// table removes the smallest key.
//
// Threading: everything runs on the worker thread; the robot pose is read as a copy through the base.

#include <array>
#include <climits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "JsonMaker/JsonRegister.h"
#include "libyqLaser/AbstractLaser.h"

class LaserCleanRobot : public AbstractLaser {
public:
    using Point = algo::point<double>;

    struct Frame {
        std::string timestamp;
        int id = -1;
        std::string company;
        double width = -1.0;
        std::vector<algo::point<double>> path;

        JSONMAKER_MEMBERS(timestamp, id, company, width, path)
    };

    static constexpr int kMaxDatagram = 1472;
    // A frame is refused (key error) with an id whose location code id + 1000 is no int, or with a path
    // point farther than 10 km from the map origin on either axis.
    static constexpr int kMaxPeerId = INT_MAX - 1000;
    static constexpr double kMaxPeerCoordinateMm = 1.0e7;

    LaserCleanRobot();
    ~LaserCleanRobot() override;

    void InitLaser() override;
    void ReadLaserData() override;
    void CheckLaserStatus() override {}
    void CloseLaser() override;

    // The bound port; 0 without a socket.
    int boundPort() const { return m_boundPort; }

    // Reads and checks at most one queued datagram; empty when nothing usable was read.
    std::optional<Frame> RecvOnce();
    // Empty when the frame (in metres) is plausible, else the error text.
    std::string CheckFrame(Frame const& frame) const;
    // Records an accepted frame; returns the location code id + 1000.
    int UpdateCleanRobotHeartBeat(Frame const& frame);
    // The last accepted time stamp of the key, or 1 for an unknown key.
    unsigned long GetCleanRobotHeartBeat(std::string const& key) const;
    bool IsTimeout(std::string const& key) const;
    void ConvertCoordinate(algo::RobotState const& state, std::vector<Point>* points) const;
    std::vector<Point> FilterOutOfRange(std::vector<Point> const& points, double range) const;
    std::vector<Point> FilterSameNeighbor(std::vector<Point> const& points) const;
    algo::LaserScan ParseFrame(Frame const& frame);
    void AddLine(Point const& start, Point const& end, double density, algo::LaserScan* out);

    static std::string peerKey(Frame const& frame) { return frame.company + "_" + std::to_string(frame.id); }
    std::size_t peerCount() const { return m_heartBeat.size(); }
    bool hasPeer(std::string const& key) const { return m_heartBeat.count(key) != 0; }

private:
    std::map<std::string, std::array<unsigned long, 2>> m_heartBeat;
    std::map<std::string, Frame> m_frames;
    int m_sockfd = -1;
    int m_boundPort = 0;
};
