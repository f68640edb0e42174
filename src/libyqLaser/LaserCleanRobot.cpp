/*
 * Turns the paths that other robots send as JSON over UDP into artificial laser scans outlining
 * the strip each path covers. ReadLaserData() drains the socket through RecvOnce(), keeps the
 * newest frame per peer, and refuses frames older than the last one accepted from that peer. What
 * remains is moved into this robot's own frame, thinned by the two filters, drawn as lines of
 * points by ParseFrame() and reported under a location derived from the peer's id. The heartbeat
 * table carries the last timestamps from one call to the next; InitLaser() must have opened the
 * socket before frames can arrive.
 */
#include "libyqLaser/LaserCleanRobot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "JsonMaker/JsonMaker.h"
#include "libyqLaser/LaserRegistry.h"

namespace {

AbstractLaser* createCleanRobot() { return new LaserCleanRobot(); }

// Text that does not start with a number reads as 0 and so counts as the oldest possible
// timestamp.
std::uint64_t toU64(std::string const& text) {
    return static_cast<std::uint64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

}  // namespace

// Constructing this static object when the library is loaded registers the driver under its
// protocol; nothing else here refers to it.
static laser::LaserRegister LaserCleanRobotRegister(laser::protocol::kMemberRobot, &createCleanRobot);

LaserCleanRobot::LaserCleanRobot() = default;

LaserCleanRobot::~LaserCleanRobot() { CloseLaser(); }

// On failure the descriptor is left at -1, which ReadLaserData() and CloseLaser() take to mean
// that there is no socket.
void LaserCleanRobot::InitLaser() {
    m_sockfd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (m_sockfd < 0) {
        Log(common::error, std::string("CleanRobot socket create fail:") + std::strerror(errno));
        return;
    }
    long const port = std::strtol(m_params.laserPort.c_str(), nullptr, 10);
    if (port < 0 || port > 65535) {
        Log(common::error, "CleanRobot bind[" + std::to_string(port) + "] failed:port out of range");
        ::close(m_sockfd);
        m_sockfd = -1;
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_sockfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        Log(common::error, "CleanRobot bind[" + std::to_string(port) + "] failed:" + std::strerror(errno));
        ::close(m_sockfd);
        m_sockfd = -1;
        return;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(m_sockfd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) m_boundPort = ntohs(bound.sin_port);
    Log(common::info, "CleanRobot Laser listen[" + std::to_string(port) + "] success");
}

void LaserCleanRobot::CloseLaser() {
    // Forgets the peers' timestamps, so after a reopening a peer may start again with lower ones.
    m_heartBeat.clear();
    if (m_sockfd >= 0) {
        ::close(m_sockfd);
        m_sockfd = -1;
        m_boundPort = 0;
    }
}

// Gives no frame for an empty queue, a zero-length datagram, a socket error and a refused datagram
// alike; a returned frame has passed the checks and is in metres.
std::optional<LaserCleanRobot::Frame> LaserCleanRobot::RecvOnce() {
    char buffer[kMaxDatagram + 1];
    // Reads one byte less than the buffer holds, leaving room for the terminator, and does not
    // block when nothing is queued.
    ssize_t const n = ::recvfrom(m_sockfd, buffer, kMaxDatagram, MSG_DONTWAIT, nullptr, nullptr);
    if (n == 0) return std::nullopt;
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            Log(common::error, std::string("CleanRobot udp recvfrom err:") + std::strerror(errno));
        }
        return std::nullopt;
    }
    buffer[n] = '\0';
    std::string const text(buffer);  // ends at the first NUL
    auto reject = [&] {
        Log(common::error, "CleanRobot json parse err\n" + text);
        return std::nullopt;
    };
    Frame frame;
    if (!JsonMaker::Maker::JsonToObject(frame, text)) return reject();
    char const* bad = nullptr;
    if (frame.timestamp.empty()) {
        bad = "timestamp";
    } else if (frame.id < 0 || frame.id > kMaxPeerId) {
        bad = "id";
    } else if (frame.company.empty()) {
        bad = "company";
    } else if (frame.width < 0) {
        bad = "width";
    } else if (frame.path.size() < 2 || !std::all_of(frame.path.begin(), frame.path.end(), [](Point const& p) {
                   return std::fabs(p.x) <= kMaxPeerCoordinateMm && std::fabs(p.y) <= kMaxPeerCoordinateMm;
               })) {
        bad = "path";
    }
    if (bad != nullptr) {
        Log(common::error, std::string("CleanRobot json key[") + bad + "] error");
        return reject();
    }
    // Peers send millimetres. The conversion must come before CheckFrame(), whose limits are in
    // metres: a width of 600 becomes 0.6.
    for (auto& p : frame.path) {
        p.x *= 0.001;
        p.y *= 0.001;
    }
    frame.width *= 0.001;
    std::string const error = CheckFrame(frame);
    if (!error.empty()) {
        Log(common::error, "CleanRobot json error:" + error);
        return reject();
    }
    return frame;
}

// Returns an empty string for an acceptable frame, otherwise the reason. The path (0,0), (3,0),
// (3,2.5) measures 5.5 and is refused.
std::string LaserCleanRobot::CheckFrame(Frame const& frame) const {
    if (frame.path.size() >= 2) {
        double sum = 0;
        for (std::size_t i = 1; i < frame.path.size(); ++i) {
            sum += std::hypot(frame.path[i].x - frame.path[i - 1].x, frame.path[i].y - frame.path[i - 1].y);
        }
        // NaN never passes: a path that cannot be measured is refused as too long.
        if (!(sum <= 5.0)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%f", sum);
            return std::string("距离和过大,distence=") + buf;
        }
    }
    if (!(frame.width >= 0.1 && frame.width <= 5.0)) return "宽度异常";
    return {};
}

// Stores the local arrival time in slot 0 and the sender's timestamp in slot 1, and returns the
// report location: peer id 7 gives 1007.
int LaserCleanRobot::UpdateCleanRobotHeartBeat(Frame const& frame) {
    unsigned long const now = NowMs();
    std::string const key = peerKey(frame);
    unsigned long const ts = static_cast<unsigned long>(std::strtoll(frame.timestamp.c_str(), nullptr, 10));
    auto const it = m_heartBeat.find(key);
    if (it != m_heartBeat.end()) {
        unsigned long const prev = it->second[1];
        // Does not wrap below zero, because ReadLaserData() has already skipped frames older than
        // the stored timestamp. From 5000 to 6500 the gap is 1500, which is logged and has no
        // other effect.
        unsigned long const diff = ts - prev;
        if (diff > 1000) {
            Log(common::info, "CleanRobot:" + key + " timeout,中间掉线时间:" + std::to_string(diff) +
                                  ",previous:" + std::to_string(prev) + ",now=" + std::to_string(ts));
        }
    } else {
        Log(common::info, "CleanRobot:" + key + " first connect");
        // Tested before the insertion below, so the table can reach 101 peers; after that a new
        // peer displaces the first entry.
        if (m_heartBeat.size() > 100) {
            m_heartBeat.erase(m_heartBeat.begin());
            Log(common::error, "CleanRobot 数量过多");
        }
    }
    m_heartBeat[key] = {now, ts};
    return frame.id + 1000;
}

unsigned long LaserCleanRobot::GetCleanRobotHeartBeat(std::string const& key) const {
    auto const it = m_heartBeat.find(key);
    // An unknown peer counts as last heard at 1, so its first frame passes unless its timestamp
    // reads as 0.
    return it == m_heartBeat.end() ? 1 : it->second[1];
}

bool LaserCleanRobot::IsTimeout(std::string const& key) const {
    auto const it = m_heartBeat.find(key);
    if (it == m_heartBeat.end()) return true;
    unsigned long const now = NowMs();
    unsigned long const seen = it->second[0];
    // An arrival time ahead of the clock means the clock was set back; it counts as a timeout
    // instead of letting the unsigned subtraction wrap.
    return seen > now || now - seen > 10000;
}

// Shifts the points to the robot's position and turns them by minus theta. With the robot at (1,0)
// facing 90 degrees, the point (1,2) becomes (2,0), straight ahead.
void LaserCleanRobot::ConvertCoordinate(algo::RobotState const& state, std::vector<Point>* points) const {
    double const c = std::cos(state.theta);
    double const s = std::sin(state.theta);
    for (auto& p : *points) {
        double const dx = p.x - state.x;
        double const dy = p.y - state.y;
        p = Point(dx * c + dy * s, -dx * s + dy * c);
    }
}

std::vector<LaserCleanRobot::Point> LaserCleanRobot::FilterOutOfRange(std::vector<Point> const& points,
                                                                      double range) const {
    std::vector<Point> out;
    for (auto const& p : points) {
        // The comparison is strict, so a point exactly at the range is dropped.
        if (std::hypot(p.x, p.y) < range) out.push_back(p);
    }
    return out;
}

std::vector<LaserCleanRobot::Point> LaserCleanRobot::FilterSameNeighbor(std::vector<Point> const& points) const {
    std::vector<Point> out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Measures from the preceding input point, even if that one was left out: x values 0,
        // 0.005 and 0.02 keep 0 and 0.02.
        if (i == 0 || std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y) > 0.01) {
            out.push_back(points[i]);
        }
    }
    return out;
}

algo::LaserScan LaserCleanRobot::ParseFrame(Frame const& frame) {
    algo::LaserScan out;
    std::size_t const n = frame.path.size();
    if (n < 2) return out;
    double const h = frame.width * 0.5;
    double const c90 = std::cos(M_PI / 2);
    double const s90 = std::sin(M_PI / 2);
    for (std::size_t i = 1; i < n; ++i) {
        Point const P = frame.path[i - 1];
        Point const Q = frame.path[i];
        double ux = Q.x - P.x;
        double uy = Q.y - P.y;
        double const len = std::hypot(ux, uy);
        // Skips the division for a nearly zero length, which would otherwise produce huge or
        // undefined directions.
        if (len >= 0.001) {
            ux /= len;
            uy /= len;
        }
        // L and R are the direction turned by plus and minus 90 degrees. For a segment from (0,0)
        // to (1,0) and width 0.6, the two sides run at y = 0.3 and y = -0.3.
        Point const L(ux * c90 - uy * s90, ux * s90 + uy * c90);
        Point const R(ux * c90 + uy * s90, -ux * s90 + uy * c90);
        Point const A1(P.x + h * L.x, P.y + h * L.y);
        Point const A2(Q.x + h * L.x, Q.y + h * L.y);
        Point const B1(P.x + h * R.x, P.y + h * R.y);
        Point const B2(Q.x + h * R.x, Q.y + h * R.y);
        AddLine(A1, A2, 0.1, &out);
        AddLine(B1, B2, 0.1, &out);
        // Only the first and the last segment get a closing line across the strip; a path of two
        // points gets both and becomes a closed rectangle.
        if (i == 1) AddLine(A1, B1, 0.1, &out);
        if (i == n - 1) AddLine(A2, B2, 0.1, &out);
    }
    return out;
}

void LaserCleanRobot::AddLine(Point const& start, Point const& end, double density, algo::LaserScan* out) {
    double const len = std::hypot(end.x - start.x, end.y - start.y);
    double const steps = len / density;
    auto describe = [&] {
        std::ostringstream os;
        os << " start:" << start.x << " " << start.y << " end:" << end.x << " " << end.y << " density:" << density;
        return os.str();
    };
    // Also refuses a length that is not a number, which no cast below could hold.
    if (!(steps < 1000)) {
        Log(common::error, "CleanRobot add line err " + describe());
        return;
    }
    long const n = static_cast<long>(steps);
    // Rounding up the number of intervals keeps the spacing within the density. A length of 0.25
    // at 0.1 gives 3 intervals of about 0.083 and 4 points, both ends included.
    long const m = n + 1;
    if (m == 1) Log(common::error, "CleanRobot add one point " + describe());
    double dx = end.x - start.x;
    double dy = end.y - start.y;
    if (len >= 0.001) {
        dx /= len;
        dy /= len;
    }
    double const step = len / static_cast<double>(m);
    Point p = start;
    out->push_back(p);
    for (long k = 0; k < m; ++k) {
        p = Point(p.x + step * dx, p.y + step * dy);
        out->push_back(p);
    }
}

void LaserCleanRobot::ReadLaserData() {
    // Comes before the socket test, so it is also done on passes where no socket is open.
    FeedDog();
    if (m_sockfd < 0) return;
    m_frames.clear();
    while (std::optional<Frame> frame = RecvOnce()) {
        std::string const key = peerKey(*frame);
        auto const held = m_frames.find(key);
        // A frame with an equal timestamp replaces the held one; only a strictly older one is
        // discarded.
        if (held != m_frames.end() && toU64(frame->timestamp) < toU64(held->second.timestamp)) continue;
        m_frames[key] = std::move(*frame);
    }
    for (auto& entry : m_frames) {
        Frame& frame = entry.second;
        if (GetCleanRobotHeartBeat(entry.first) > toU64(frame.timestamp)) continue;
        // Done before the filters, so a peer whose path lies out of range still counts as heard.
        int const location = UpdateCleanRobotHeartBeat(frame);
        algo::RobotState state;
        if (!GetRobotState(state)) state = algo::RobotState();
        ConvertCoordinate(state, &frame.path);
        frame.path = FilterOutOfRange(frame.path, m_params.max_range);
        frame.path = FilterSameNeighbor(frame.path);
        // The filters may leave fewer than the two points a segment needs, and then nothing is
        // reported for this peer.
        if (frame.path.size() < 2) continue;
        algo::LaserScan scan = ParseFrame(frame);
        // A path carries no intensities, so zeros are supplied, one per scan point.
        std::vector<double> intensities(scan.size(), 0.0);
        ReportLaserData(scan, intensities, location);
    }
    m_frames.clear();
}
