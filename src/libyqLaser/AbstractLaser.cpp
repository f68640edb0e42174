/*
 * Takes a lidar driver from configuration to readiness and lends it clocks, logging and shared
 * state. SetLaserParam fills the record and the mounting matrix, then starts a delay thread;
 * AddToWatcher starts a second one, and both pass through WaitStartupDelay before they act.
 * CancelStartup stops them through the gate they share, and JoinStartup collects them. The record
 * and the names are written before the threads start and read without a lock afterwards, so
 * AddToWatcher has to follow SetLaserParam. Lift height and robot state change at run time and
 * have a mutex each.
 */
#include "libyqLaser/AbstractLaser.h"

#include <Eigen/Core>

#include <cstdio>
#include <sstream>

#include "libyqLaser/utils_pcl.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"

namespace laser {

// A file that cannot be opened or parsed yields 0, so WaitStartupDelay then takes the system for
// just booted and waits the full m_delayRange.
double LaserSources::readUptime(char const* path) {
    double seconds = 0;
    if (FILE* f = std::fopen(path, "r")) {
        if (std::fscanf(f, "%lf", &seconds) != 1) seconds = 0;
        std::fclose(f);
    }
    return seconds;
}

LaserSources LaserSources::system() {
    LaserSources s;
    s.uptimeSeconds = [] { return readUptime("/proc/uptime"); };
    // Wall time stamps the scans and may jump when the system clock is set; the steady clock below
    // never runs backwards, so intervals are measured with it.
    s.wallMs = [] { return common::get_cur_ts(); };
    s.steadyMs = [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
    };
    // Sleeping through the caller's gate instead of a plain thread sleep lets CancelStartup cut
    // the wait short; WaitStartupDelay reads false as cancelled.
    s.sleep = [](StartupGate& gate, int seconds) { return gate.sleepFor(std::chrono::seconds(seconds)); };
    return s;
}

}  // namespace laser

namespace {

AbstractLaser::Matrix4 identity4() {
    AbstractLaser::Matrix4 m{};
    m[0] = m[5] = m[10] = m[15] = 1.0;
    return m;
}

}  // namespace

AbstractLaser::AbstractLaser() : m_mount3d(identity4()), m_sources(laser::LaserSources::system()) {
    m_timeLastLaser.setClock(m_sources.steadyMs);
}

// Cancelling first keeps the join short. A std::thread member still joinable at its destruction
// would end the process through std::terminate.
AbstractLaser::~AbstractLaser() {
    CancelStartup();
    JoinStartup();
}

// An empty function is filled from the system defaults, because calling an empty std::function
// throws; a test can thus replace one source alone. The timer is given its clock again since the
// constructor set it to the system one.
void AbstractLaser::SetSources(laser::LaserSources sources) {
    laser::LaserSources const defaults = laser::LaserSources::system();
    if (!sources.uptimeSeconds) sources.uptimeSeconds = defaults.uptimeSeconds;
    if (!sources.wallMs) sources.wallMs = defaults.wallMs;
    if (!sources.steadyMs) sources.steadyMs = defaults.steadyMs;
    if (!sources.sleep) sources.sleep = defaults.sleep;
    m_sources = std::move(sources);
    m_timeLastLaser.setClock(m_sources.steadyMs);
}

std::uint64_t AbstractLaser::NowMs() const { return m_sources.wallMs(); }

std::int64_t AbstractLaser::SteadyMs() const { return m_sources.steadyMs(); }

void AbstractLaser::Log(common::LogLevel level, std::string const& text) const {
    std::string line = "Location: " + std::to_string(m_params.laserLocation) + ". " + text;
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"),
                                       std::string("laser"), level, line);
}

void AbstractLaser::SetLaserParam(laser::tagRobotLasersParams const& params) {
    if (m_configured) return;
    m_configured = true;
    m_name = QString::fromStdString(params.laserName);
    m_port = QString::fromStdString(params.laserPort);
    m_watchName = "laser" + std::to_string(params.laserLocation);
    // Has to precede the Log call below, which takes its location prefix from m_params.
    m_params = params;
    if (params.laserLocation < 0) {
        std::vector<double> const& p = params.pose3d;
        double v[6] = {0, 0, 0, 0, 0, 0};
        // Missing pose entries stay 0 and those after the sixth are ignored: {0.1, 0, 0.3} gives
        // that translation with three zero angles.
        for (std::size_t i = 0; i < 6 && i < p.size(); ++i) v[i] = p[i];
        Eigen::Matrix4d const m =
            algo::fromCameraInstall(v[0], v[1], v[2], {v[3], v[4], v[5]}, params.pose3d_axis, "laser");
        for (int c = 0; c < 4; ++c) {
            // Stored column by column: the z translation, row 2 of column 3, lands at index 3 * 4
            // + 2 = 14, the entry PublishCloud raises by the lift height.
            for (int r = 0; r < 4; ++r) m_mount3d[c * 4 + r] = m(r, c);
        }
    }

    std::ostringstream os;
    os << "laser param  -- laserLocation " << params.laserLocation << "\n"
       << " pose3d:";
    for (double d : params.pose3d) os << " " << d;
    os << "\n pose3d axis: " << params.pose3d_axis[0] << ", " << params.pose3d_axis[1] << ", " << params.pose3d_axis[2]
       << "\n"
       << " laserName " << params.laserName << "\n"
       << " laserPose " << params.laserPose.x << " " << params.laserPose.y << " " << params.laserPose.theta << "\n"
       << " laserPort " << params.laserPort << "\n"
       << " for_localization " << params.for_localization << "\n"
       << " isMirror " << params.isMirror << "\n"
       << " effectiveAngle " << params.effectiveAngle * algo::kRadToDeg << "\n"
       << " protocol " << params.protocol << "\n"
       << " point_num " << params.point_num << "\n"
       << " max_angle " << params.max_angle * algo::kRadToDeg << "\n"
       << " min_angle " << params.min_angle * algo::kRadToDeg << "\n"
       << " angle_step " << params.angle_step * algo::kRadToDeg << "\n"
       << " filter_radius_k " << params.filter_radius_k << "\n"
       << " ignore_dist " << params.ignore_dist << "\n"
       << " filter_num " << params.filter_num << "\n"
       << " tail_angle " << params.tail_angle << "\n"
       << " max_range " << params.max_range << "\n"
       << " watch_time " << params.watch_time << "\n"
       << " security " << params.security << "\n"
       << " strength" << params.strength << "\n"
       << " param_path " << params.param_path << "\n"
       << " host_name " << params.host_name << "\n"
       << " use_recv_timestamp " << params.use_recv_timestamp;
    Log(common::info, os.str());

    // Started last, so that the thread sees the finished record, names and matrix.
    m_delayThread = std::thread([this] {
        if (WaitStartupDelay(true)) {
            m_ready.store(true);
            InitTimer();
        }
    });
}

bool AbstractLaser::WaitStartupDelay(bool logUptime) {
    double const uptime = m_sources.uptimeSeconds();
    if (logUptime) {
        std::ostringstream os;
        os << "system up time:" << uptime << ", delay range:" << m_delayRange;
        Log(common::info, os.str());
    }
    if (m_delayRange > uptime) {
        // The cast drops the fraction: a range of 60 and an uptime of 42.7 give 17 s. With less
        // than a second left the result is 0 and the sleep is skipped, but the line below is still
        // logged.
        int const seconds = static_cast<int>(m_delayRange - uptime);
        if (seconds >= 1 && !m_sources.sleep(m_startupGate, seconds)) return false;
        Log(common::info, "Thread sleep for " + std::to_string(seconds) + "s");
    }
    // Covers the path without a sleep too: once cancelled, the result is false even if the uptime
    // was already past the range.
    return !m_startupGate.cancelled();
}

void AbstractLaser::AddToWatcher() {
    if (m_watchStarted) return;
    // Assigning to a std::thread that is still joinable terminates the process, so this flag must
    // be set before the first start. It is a plain bool: keep the calls on one thread.
    m_watchStarted = true;
    m_watchThread = std::thread([this] {
        if (!WaitStartupDelay(false)) return;
        std::string name = m_watchName;
        int timeout = m_params.watch_time;
        framework::ModuleImpl::call(YQ_SENDER, std::string("add_to_watcher"), name, timeout);
    });
}

void AbstractLaser::FeedDog() {
    std::string name = m_watchName;
    framework::ModuleImpl::call(YQ_SENDER, std::string("feed_dog"), name);
}

void AbstractLaser::InitTimer() { m_timeLastLaser.start(); }

void AbstractLaser::CancelStartup() { m_startupGate.cancel(); }

void AbstractLaser::JoinStartup() {
    for (std::thread* t : {&m_delayThread, &m_watchThread}) {
        // True for a thread never started or already joined, so a second call finds nothing to do.
        if (!t->joinable()) continue;
        // A start-up thread cannot wait for itself (a bus receiver that ends the driver from there).
        if (t->get_id() == std::this_thread::get_id()) {
            t->detach();
        } else {
            t->join();
        }
    }
}

void AbstractLaser::SetLiftHeight(int millimetres) {
    std::lock_guard<std::mutex> lock(m_liftMutex);
    m_liftHeight = millimetres;
    m_liftValid = true;
}

bool AbstractLaser::GetLiftHeight(int& millimetres) const {
    std::lock_guard<std::mutex> lock(m_liftMutex);
    // Before the first report the caller's variable keeps its old value, so the result has to be
    // checked before the height is used.
    if (m_liftValid) millimetres = m_liftHeight;
    return m_liftValid;
}

void AbstractLaser::SetRobotState(algo::RobotState const& state) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_robotState = state;
    m_robotStateValid = true;
}

bool AbstractLaser::GetRobotState(algo::RobotState& state) const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_robotStateValid) state = m_robotState;
    return m_robotStateValid;
}
