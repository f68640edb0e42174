#include "SimVehicle.h"

#include <QString>
#include <QStringList>

#include <cmath>

#include "SimSite.h"

namespace simpeer {

bool parseLidarMount(std::string const& text, int& location, testkit::Pose2& mount) {
    QStringList const parts = QString::fromStdString(text).split(',');
    if (parts.size() != 4) return false;
    bool ok[4] = {false, false, false, false};
    location = parts[0].trimmed().toInt(&ok[0]);
    mount.x = parts[1].trimmed().toDouble(&ok[1]);
    mount.y = parts[2].trimmed().toDouble(&ok[2]);
    mount.theta = testkit::wrapAngle(parts[3].trimmed().toDouble(&ok[3]) * 0.017453292519943);
    return ok[0] && ok[1] && ok[2] && ok[3] && std::isfinite(mount.x) && std::isfinite(mount.y) &&
           std::isfinite(mount.theta) && std::fabs(mount.x) < 100.0 && std::fabs(mount.y) < 100.0;
}

SimVehicle::SimVehicle(testkit::World const& world, simulator::stSimulatorConfig const& config,
                       VehicleOptions const& options)
    : m_world(world),
      m_options(options),
      m_truth{config.initial_state.x, config.initial_state.y, config.initial_state.theta},
      m_odometry(options.odometry, m_truth) {
    if (options.loop) {
        m_loop = testkit::driveThrough(siteLoop(), options.loop_speed * kTickSeconds, options.loop_turn * kTickSeconds);
        if (!m_loop.empty()) m_truth = m_loop.front();
        m_holdTicks = static_cast<int>(std::lround(options.loop_hold / kTickSeconds));
        m_odometry.reset(m_truth);
    }
    m_odometry.step(m_truth);
    uint32_t seed = options.seed;
    for (laser::tagRobotLasersParams const& l : config.lasers) {
        testkit::LidarConfig lc;
        testkit::Pose2 const configured{l.laserPose.x, l.laserPose.y, l.laserPose.theta};
        auto const truth = options.true_mounts.find(l.laserLocation);
        lc.mount = truth != options.true_mounts.end() ? truth->second : configured;
        lc.angle_min = l.min_angle;
        lc.angle_max = l.max_angle;
        lc.beams = l.point_num > 0 ? l.point_num : 1;
        lc.max_range = l.max_range > 0 ? l.max_range : 30.0;
        lc.range_sigma = 0.01;
        lc.seed = seed++;
        m_lidars.push_back({l.laserLocation, std::make_unique<testkit::SimLidar>(world, lc), configured});
    }
}

void SimVehicle::setPose(algo::orientedpoint<double, double> const& pose) {
    m_truth = {pose.x, pose.y, pose.theta};
    m_odometry.reset(m_truth);
    m_odometry.step(m_truth);
}

void SimVehicle::tick() {
    testkit::Pose2 next = m_truth;
    if (!m_loop.empty() && m_holdTicks > 0) {
        --m_holdTicks;
    } else if (!m_loop.empty()) {
        m_loopIndex = (m_loopIndex + 1) % m_loop.size();
        next = m_loop[m_loopIndex];
    } else {
        double const dt = kTickSeconds;
        double const c = std::cos(m_truth.theta), s = std::sin(m_truth.theta);
        next.x += (m_speed.vx * c - m_speed.vy * s) * dt;
        next.y += (m_speed.vx * s + m_speed.vy * c) * dt;
        next.theta = testkit::wrapAngle(m_truth.theta + m_speed.w * dt);
    }
    testkit::Pose2 const d = testkit::between(m_truth, next);
    m_trueSpeed = algo::RobotSpeed(d.x / kTickSeconds, d.y / kTickSeconds, d.theta / kTickSeconds);
    m_truth = next;
    m_odometry.step(m_truth);
}

algo::RobotState SimVehicle::odometry(uint64_t stampMs) const {
    testkit::Pose2 const p = m_odometry.pose();
    return algo::RobotState(algo::orientedpoint<double, double>(p.x, p.y, p.theta), m_trueSpeed, stampMs);
}

std::vector<std::shared_ptr<algo::LaserItem>> SimVehicle::scans(uint64_t stampMs) {
    std::vector<std::shared_ptr<algo::LaserItem>> out;
    for (Lidar& l : m_lidars) {
        testkit::LidarScan const s = l.sim->scan(m_truth, stampMs);
        auto item = std::make_shared<algo::LaserItem>();
        item->location = l.location;
        item->timestamp = stampMs;
        item->scan.reserve(s.ranges.size());
        item->intensity.reserve(s.ranges.size());
        testkit::Pose2 const& mount = l.configured;
        for (size_t i = 0; i < s.ranges.size(); ++i) {
            testkit::Vec2 const local{s.ranges[i] * std::cos(s.angles[i]), s.ranges[i] * std::sin(s.angles[i])};
            testkit::Vec2 const p = testkit::transform(mount, local);
            item->scan.emplace_back(p.x, p.y);
            item->intensity.push_back(s.beam_intensity[i]);
        }
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace simpeer
