/*
 * Turns text settings into lidar mounts and wheel models, then runs one simulated robot from them.
 * The constructor fixes the start pose, the way the vehicle moves and its lidars; after that,
 * tick() is the step that advances the shared true pose, while odometry() and scans() report the
 * state the last tick or setPose() left behind. Deliberate errors come from keeping two versions
 * of the same thing: motion and ray casting use the true wheels and mounts, whereas odometry and
 * scan points are computed with the configured ones.
 */
#include "SimVehicle.h"

#include <QString>
#include <QStringList>

#include <cmath>
#include <iostream>

#include "SimSite.h"

namespace simpeer {

// The outputs are filled while parsing, so they mean something only when the result is true.
// "1,0.2,0,90" gives location 1 and a mount at x 0.2 m with a heading of about 1.571 rad.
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

bool parseWheelModel(std::string const& text, testkit::WheelModel& model) {
    QStringList const parts = QString::fromStdString(text).split(',');
    if (parts.size() != 4) return false;
    bool ok[3] = {false, false, false};
    double v[3];
    for (int k = 0; k < 3; ++k) v[k] = parts[k + 1].trimmed().toDouble(&ok[k]);
    if (!ok[0] || !ok[1] || !ok[2] || !std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
        return false;
    QString const kind = parts[0].trimmed();
    // Filled locally and copied out at the end, so a rejected text leaves the caller's model
    // untouched.
    testkit::WheelModel m;
    if (kind == QLatin1String("diff")) {
        if (v[0] <= 0.0 || v[1] <= 0.0 || v[2] <= 0.0) return false;
        m.kind = testkit::WheelModel::Kind::Differential;
        m.left_radius = v[0];
        m.right_radius = v[1];
        m.separation = v[2];
    } else if (kind == QLatin1String("steer")) {
        // The offset may be zero or negative but must stay within 90 degrees either way, both ends
        // excluded.
        if (v[0] <= 0.0 || v[1] <= 0.0 || std::fabs(v[2]) >= 90.0) return false;
        m.kind = testkit::WheelModel::Kind::SingleSteering;
        m.steer_radius = v[0];
        m.steer_distance = v[1];
        m.steer_offset = v[2] * 0.017453292519943;
    } else {
        return false;
    }
    model = m;
    return true;
}

testkit::WheelModel driverWheelModel(std::string const& text, testkit::WheelModel const& truth,
                                     std::vector<std::string>* missing) {
    // The first token of each key counts; values are millimetres (hundredths of a degree for @1F).
    auto const value = [&](char const* key, double& out, bool positive) {
        // The "=" belongs to the prefix, so a key never matches a longer one that merely begins
        // with it.
        QString const prefix = QString::fromLatin1(key) + QLatin1Char('=');
        for (QString const& token : QString::fromStdString(text).split(',')) {
            QString const t = token.trimmed();
            if (!t.startsWith(prefix)) continue;
            bool ok = false;
            double const v = t.mid(prefix.size()).trimmed().toDouble(&ok);
            if (ok && std::isfinite(v) && (!positive || v > 0.0)) {
                out = v;
                return;
            }
            // A first token with an unusable value ends the search: in "@5=x,@5=80" the key counts
            // as missing.
            break;
        }
        if (missing != nullptr) missing->push_back(key);
        // NaN tells the caller to keep the true value; v is shared by the lookups, so without it
        // the previous key's number would be taken for this one.
        out = std::nan("");
    };
    testkit::WheelModel m = truth;
    double v = 0.0;
    if (truth.kind == testkit::WheelModel::Kind::Differential) {
        value("@5", v, true);
        if (std::isfinite(v)) m.left_radius = v / 1000.0;
        value("@6", v, true);
        if (std::isfinite(v)) m.right_radius = v / 1000.0;
        value("@7", v, true);
        if (std::isfinite(v)) m.separation = v / 1000.0;
    } else {
        value("@10", v, true);
        if (std::isfinite(v)) m.steer_radius = v / 1000.0;
        value("@1B", v, true);
        if (std::isfinite(v)) m.steer_distance = v / 1000.0;
        // Zero and negative offsets are valid here, unlike the lengths. A value of 150 means 1.5
        // degrees, about 0.0262 rad.
        value("@1F", v, false);
        if (std::isfinite(v)) m.steer_offset = v * 0.017453292519943 / 100.0;
    }
    return m;
}

// The world is held by reference and must outlive the vehicle. Both odometries start from m_truth,
// which works because m_truth is declared before them.
SimVehicle::SimVehicle(testkit::World const& world, simulator::stSimulatorConfig const& config,
                       VehicleOptions const& options)
    : m_world(world),
      m_options(options),
      m_truth{config.initial_state.x, config.initial_state.y, config.initial_state.theta},
      m_odometry(options.odometry, m_truth),
      m_wheelOdometry(m_truth),
      m_wheelNoise(options.seed) {
    // With the loop on, m_configuredWheels stays empty, and that makes odometry() report
    // m_odometry instead of the wheel pose.
    if (options.true_wheels && !options.loop) {  // the scripted loop moves the vehicle by itself
        std::vector<std::string> missing;
        m_configuredWheels = driverWheelModel(config.driver_params, *options.true_wheels, &missing);
        if (!missing.empty()) {
            std::string keys;
            for (std::string const& k : missing) keys += " " + k;
            std::cerr << "yqSimPeer: the driver text has no wheel value for" << keys << "; the true one is used"
                      << std::endl;
        }
    }
    if (options.loop) {
        // Speeds become steps per tick: 0.5 m/s is 0.005 m and 1 rad/s is 0.01 rad. The loop's
        // first pose then replaces the configured one, so the odometry has to restart there.
        m_loop = testkit::driveThrough(siteLoop(), options.loop_speed * kTickSeconds, options.loop_turn * kTickSeconds);
        if (!m_loop.empty()) m_truth = m_loop.front();
        // Rounded, since 0.01 has no exact binary form; a hold of 5 s gives 500 ticks.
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
        lc.range_sigma = options.lidar_range_sigma;
        // Consecutive seeds in configuration order give each lidar its own repeatable noise.
        lc.seed = seed++;
        m_lidars.push_back({l.laserLocation, std::make_unique<testkit::SimLidar>(world, lc), configured});
    }
}

// Both odometries restart, whichever one is reported. The last command stays in force, so the next
// tick may move the vehicle on from here.
void SimVehicle::setPose(algo::orientedpoint<double, double> const& pose) {
    m_truth = {pose.x, pose.y, pose.theta};
    m_wheelOdometry = m_truth;
    m_odometry.reset(m_truth);
    m_odometry.step(m_truth);
}

void SimVehicle::tick() {
    testkit::Pose2 next = m_truth;
    double const dt = kTickSeconds * m_options.time_scale;
    if (!m_loop.empty() && m_holdTicks > 0) {
        --m_holdTicks;
    } else if (!m_loop.empty()) {
        // The constructor already placed the vehicle at index 0, so the first move goes to index
        // 1; the modulo starts the next lap.
        m_loopIndex = (m_loopIndex + 1) % m_loop.size();
        next = m_loop[m_loopIndex];
    } else if (m_configuredWheels) {
        // The controller turns the wheels by the model it is configured with; the chassis moves by its
        // true one; the encoders' rates are read back through the configured model.
        testkit::WheelRates const rates = testkit::WheelCommandToRates(*m_configuredWheels, m_speed.vx, m_speed.w);
        double tv = 0.0, tw = 0.0;
        testkit::WheelRatesToMotion(*m_options.true_wheels, rates, tv, tw);
        next = testkit::IntegrateArc(m_truth, tv, tw, dt);
        // Noise is added to this copy after the chassis has moved, so it disturbs the odometry and
        // never the true pose. Being relative, it leaves a rate of zero at zero.
        testkit::WheelRates measured = rates;
        // A normal distribution needs a deviation above zero, hence the guard.
        if (m_options.wheel_rate_sigma > 0.0) {
            std::normal_distribution<double> noise(0.0, m_options.wheel_rate_sigma);
            measured.a *= 1.0 + noise(m_wheelNoise);
            if (m_configuredWheels->kind == testkit::WheelModel::Kind::Differential) {
                measured.b *= 1.0 + noise(m_wheelNoise);
            }
        }
        double ov = 0.0, ow = 0.0;
        testkit::WheelRatesToMotion(*m_configuredWheels, measured, ov, ow);
        m_wheelOdometry = testkit::IntegrateArc(m_wheelOdometry, ov, ow, dt);
    } else {
        // Rotates the robot-frame speed into the world by the heading at the start of the tick:
        // facing along +y, 1 m/s forward adds 0.01 m to y at time scale 1.
        double const c = std::cos(m_truth.theta), s = std::sin(m_truth.theta);
        next.x += (m_speed.vx * c - m_speed.vy * s) * dt;
        next.y += (m_speed.vx * s + m_speed.vy * c) * dt;
        next.theta = testkit::wrapAngle(m_truth.theta + m_speed.w * dt);
    }
    // Must run before m_truth is overwritten. Dividing by the wall-clock tick rather than dt means
    // a 0.5 m/s command at time scale 3 is reported as 1.5 m/s.
    testkit::Pose2 const d = testkit::between(m_truth, next);
    m_trueSpeed = algo::RobotSpeed(d.x / kTickSeconds, d.y / kTickSeconds, d.theta / kTickSeconds);
    m_truth = next;
    m_odometry.step(m_truth);
}

// The pose carries the odometry's accumulated error, while the speed is the true one of the last
// tick.
algo::RobotState SimVehicle::odometry(uint64_t stampMs) const {
    testkit::Pose2 const p = m_configuredWheels ? m_wheelOdometry : m_odometry.pose();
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
        // Points are placed by the configured mount although the ranges were cast from the true
        // one. With unrotated mounts, truly at x 0.30 but configured at 0.25, a 2 m return
        // straight ahead lands at 2.25 instead of 2.30.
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
