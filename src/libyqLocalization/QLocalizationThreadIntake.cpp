// Laser localization worker: sensor intake, the choice of the cycle's scans and odometry, and the data
// log record that the replay tools read back.
#include <cmath>
#include <sstream>

#include "libyqLocalization/LocDataLine.h"
#include "libyqLocalization/QLocalizationThread.h"

namespace {

constexpr uint64_t kNoSync = 2147483647u;
// How far a two-lidar frame time may lie ahead of the worker's clock (clocks of lidars and host differ a
// little); beyond it the frame is dropped.
constexpr uint64_t kMaxFrameAheadMs = 1000u;

bool finiteState(algo::RobotState const& s) {
    return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.theta) && std::isfinite(s.vx) &&
           std::isfinite(s.vy) && std::isfinite(s.w);
}

using locdata::joined;
using locdata::pointsLine;

}  // namespace

void QLocalizationThread::UpdateLaser(LaserItemPtr const& item) {
    if (!item) return;
    // The parameters' lidar locations are fixed before the thread starts (SetParams precedes Begin()).
    if (item->location == m_params.front_laser_location) {
        m_frontLaserBuf.set(item);
    } else if (item->location == m_params.back_laser_location && m_params.mode == 1) {
        std::lock_guard<std::mutex> lock(m_backLaserMutex);
        m_backLaserSync.append(item->timestamp, item);
    }
}

void QLocalizationThread::UpdateOdometry(algo::RobotState const& state) {
    if (!finiteState(state)) {
        log(common::warn, "Odometry with a non-finite value dropped, time: " + std::to_string(state.timestamp));
        return;
    }
    std::lock_guard<std::mutex> lock(m_odomMutex);
    m_odomSync.append(state.timestamp, state);
}

bool QLocalizationThread::getLaserAndOdom(uint64_t now, LaserItemPtr& scan, algo::RobotState& odom) {
    if (!m_frontLaserBuf.getAndClear(scan) || !scan) {
        log(common::warn, "No Laser data");
        return false;
    }
    uint64_t const age = now - scan->timestamp;
    if (age > 150) log(common::info, "Laser is old: " + std::to_string(age));
    algo::RobotState nearest;
    uint64_t stamp = 0;
    uint64_t diff = kNoSync;
    {
        std::lock_guard<std::mutex> lock(m_odomMutex);
        diff = m_odomSync.findNearest(scan->timestamp, nearest, stamp);
    }
    odom = diff < kNoSync ? nearest : algo::RobotState();
    if (diff > 100) log(common::info, "Sync time of laser and odom: " + std::to_string(diff));
    return true;
}

unsigned long QLocalizationThread::comupteMaxLasersDelta(algo::RobotSpeed const& speed) const {
    double const a = std::fabs(m_params.double_laser_delta_dist / speed.vx) * 1000.0;
    double const b = std::fabs(m_params.double_laser_delta_angle / speed.w) * 1000.0;
    double const c = a > b ? b : a;
    if (!(c <= 100.0)) return 100;  // also a NaN from 0/0
    return static_cast<unsigned long>(c);
}

bool QLocalizationThread::getLaserAndOdom(uint64_t now, LaserItemPtr& front, LaserItemPtr& back,
                                          algo::RobotState& odom) {
    bool const frontNew = m_frontLaserBuf.getAndClear(front) && front;
    if (!frontNew) log(common::warn, "No Front Laser");

    algo::DataSynchronizer<LaserItemPtr> backCopy(15);
    {
        std::lock_guard<std::mutex> lock(m_backLaserMutex);
        backCopy = m_backLaserSync;
    }
    LaserItemPtr const newestBack = backCopy.latestData();
    bool const backUsable = newestBack && newestBack->timestamp > m_prevLaserTime && now - newestBack->timestamp <= 200;
    if (!backUsable) {
        log(common::warn, "No Back Laser");
        if (!frontNew) return false;
    }
    log(common::debug, "Front laser time: " + std::to_string(frontNew ? front->timestamp : 0) +
                           ". Back laser time: " + std::to_string(newestBack ? newestBack->timestamp : 0));

    algo::DataSynchronizer<algo::RobotState> odomCopy(30);
    {
        std::lock_guard<std::mutex> lock(m_odomMutex);
        odomCopy = m_odomSync;
    }

    uint64_t t = 0;
    auto selectFront = [&] {
        log(common::info, "Select front laser");
        back = std::make_shared<algo::LaserItem>();
        m_laserSelect = 1;
        t = front->timestamp;
    };
    auto selectBack = [&] {
        log(common::info, "Select back laser");
        back = newestBack;
        front = std::make_shared<algo::LaserItem>();
        m_laserSelect = 2;
        t = newestBack->timestamp;
    };
    if (frontNew && !backUsable) {
        back = std::make_shared<algo::LaserItem>();
        m_laserSelect = 1;
        t = front->timestamp;
    } else if (!frontNew) {
        front = std::make_shared<algo::LaserItem>();
        back = newestBack;
        m_laserSelect = 2;
        t = newestBack->timestamp;
    } else {
        LaserItemPtr nearest;
        uint64_t stamp = 0;
        uint64_t const d = backCopy.findNearest(front->timestamp, nearest, stamp);
        algo::RobotState const latestOdom = odomCopy.latestData();
        algo::RobotSpeed const speed(latestOdom.vx, latestOdom.vy, latestOdom.w);
        uint64_t const m = comupteMaxLasersDelta(speed);
        if (d <= m && nearest) {
            back = nearest;
            m_laserSelect = 0;
            t = std::max<uint64_t>(stamp, front->timestamp);
        } else {
            std::ostringstream text;
            text << "Sync time of two lasers: " << d << ", speed: " << speed.vx << ' ' << speed.w;
            log(common::warn, text.str());
            if (m_lastGoodLaserSelect == 1) {
                selectFront();
            } else if (m_lastGoodLaserSelect == 2) {
                selectBack();
            } else if (newestBack->timestamp > front->timestamp) {
                selectBack();
            } else {
                selectFront();
            }
        }
    }

    // Every later frame must pass the frame time taken here: one scan stamped far in the future (a lidar or
    // sender with a wrong clock) would stop the localization for as long, so such a frame is dropped and
    // the order keeps its reference.
    if (t > now && t - now > kMaxFrameAheadMs) {
        log(common::warn, "Laser time ahead of the clock by " + std::to_string(t - now) + " ms, frame dropped");
        return false;
    }
    if (t <= m_prevLaserTime) {
        log(common::warn,
            "Prev laser time is not smaller than cur laser time, delta: " + std::to_string(m_prevLaserTime - t));
        return false;
    }
    log(common::debug, "This frame laser time: " + std::to_string(t));
    algo::RobotState nearestOdom;
    uint64_t odomStamp = 0;
    uint64_t const diff = odomCopy.findNearest(t, nearestOdom, odomStamp);
    odom = diff < kNoSync ? nearestOdom : algo::RobotState();
    if (diff > 100) log(common::warn, "Sync time of laser and odom: " + std::to_string(diff));

    m_prevLaserTime = t;
    // The scan received from the bus is shared with other holders and never changed: the frame gets a
    // copy stamped with the frame time.
    if (front->timestamp != t) {
        auto stamped = std::make_shared<algo::LaserItem>(*front);
        stamped->timestamp = t;
        front = stamped;
    }
    return true;
}

void QLocalizationThread::logData(LaserItemPtr const& scan, LaserItemPtr const& scan1, algo::RobotState const& odom) {
    double const pose[3] = {odom.x, odom.y, odom.theta};
    log(common::info, joined("Odom: ", pose, pose + 3));
    static std::vector<algo::point<double>> const kNoPoints;
    static std::vector<double> const kNoValues;
    auto const& points = scan ? scan->scan : kNoPoints;
    auto const& intensity = scan ? scan->intensity : kNoValues;
    log(common::info, pointsLine("Scan: ", points));
    log(common::info, joined("Intensity: ", intensity.begin(), intensity.end()));
    if (scan1) log(common::info, pointsLine("Scan1: ", scan1->scan));
}
