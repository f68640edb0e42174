// NavDrive: a test-only module that drives the robot along a route of the loaded topology map, or to a
// free goal off the routes, with a path follower (kit/nav_drive.h), for the simulated-robot drive tests.
// Never installed in bin/lib/.
//
// Reads "loc_state", "odometry", "laser" and "location_flag"; after "location_flag" 1 it plans once, then
// every 100 ms runs a cycle and sends the command through "expected_speed", whose resource it claims.
// Planning (kit/nav_drive_plan.h), from the map file NAV_DRIVE_MAP (the topology file; its grid pair is
// the same name without ".yqmap"):
// - NAV_DRIVE_GOAL "x,y,theta" set: a free path from the robot's pose to that goal with the
//   automatic-navigation handler on the grid pair's feasibility grid (0.35 m clear of the walls), the
//   latest scan as obstacles;
// - otherwise the topology planner's route from the station NAV_DRIVE_FROM over the stations of
//   NAV_DRIVE_VIA (codes separated by commas; may be empty) to the station NAV_DRIVE_TO.
// NAV_DRIVE_CONTROLLER picks the follower (fsm, pure, graceful, pd), NAV_DRIVE_MODE the goal mode (0),
// NAV_DRIVE_MAX_V the top speed (0.8), NAV_DRIVE_SAFETY the safety stage (none, laser, ttc) and
// NAV_DRIVE_STOP_DIST the laser adjuster's stop distance (0.4). The footprint is the robot's
// "get::shape" (asked when planning).
// Lines on standard output: "navdrive shape <front> <back> <left> <right>", "navdrive plan <states>
// <length>", "navdrive path <x>,<y> ..." (the planned states), "navdrive hold <reason>" (once per run of
// held cycles), "navdrive safety stop" (once per run of stopped cycles), "navdrive reached", "navdrive
// error", "navdrive failed <why>".

#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "kit/nav_drive.h"
#include "kit/nav_drive_plan.h"
#include "nav/map_reader/map_reader.h"
#include "nav/path_utils.h"
#include "yqCommon/LocationStatus.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ResourceManager.h"
#include "yqFramework/framework_export.h"

namespace {

uint64_t navDriveNowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::string navDriveEnv(char const* name, char const* fallback) {
    char const* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string(fallback);
}

yqind_libs::RobotState navDriveState(algo::RobotState const& s) {
    return yqind_libs::RobotState(s.x, s.y, s.theta, s.vx, s.vy, s.w);
}

class NavDriveModule : public framework::ModuleImpl {
public:
    explicit NavDriveModule(QString const& name) : framework::ModuleImpl(name), m_drive(config(), navDriveNowMs) {
        register_interface("loc_state", &NavDriveModule::on_pose, this);
        register_interface("odometry", &NavDriveModule::on_odometry, this);
        register_interface("laser", &NavDriveModule::on_laser, this);
        register_interface("location_flag", &NavDriveModule::on_flag, this);
        register_interface("nav_drive_released", &NavDriveModule::on_released, this);
    }
    ~NavDriveModule() override { stop(); }

    int initialize() override {
        if (m_timer == nullptr) {
            m_timer = new QTimer();
            QObject::connect(m_timer, &QTimer::timeout, [this] { tick(); });
            m_timer->start(100);
        }
        return 0;
    }
    void uninitialize() override {
        stop();
        if (m_claimed) {
            framework::ModuleImpl::request_resource(owner(), "expected_speed", framework::TokenRelease, 10);
            m_claimed = false;
        }
    }

private:
    static testkit::NavDriveConfig config() {
        testkit::NavDriveConfig c;
        c.controller = navDriveEnv("NAV_DRIVE_CONTROLLER", "fsm");
        c.to_goal_mode = std::atoi(navDriveEnv("NAV_DRIVE_MODE", "0").c_str());
        c.max_v = std::atof(navDriveEnv("NAV_DRIVE_MAX_V", "0.8").c_str());
        c.safety = navDriveEnv("NAV_DRIVE_SAFETY", "none");
        c.stop_dist = std::atof(navDriveEnv("NAV_DRIVE_STOP_DIST", "0.4").c_str());
        c.shape.front = 0.5;
        c.shape.back = 0.4;
        c.shape.left = c.shape.right = 0.35;
        return c;
    }

    // The owner record of the claim on "expected_speed": told through "nav_drive_released".
    framework::Sender owner() const {
        return framework::Sender("nav_drive_released", reinterpret_cast<std::uintptr_t>(this), 0);
    }

    void stop() {
        if (m_timer != nullptr) {
            delete m_timer;
            m_timer = nullptr;
            // The last word is a stop: leaving the bus must not leave the robot moving.
            send(yqind_libs::RobotSpeed{});
        }
        m_drive.stop();
    }

    void on_pose(algo::RobotState const& s) { m_drive.pose(navDriveState(s)); }
    void on_odometry(algo::RobotState const& s) { m_drive.odometry(yqind_libs::RobotSpeed{s.vx, s.vy, s.w}); }
    void on_laser(std::shared_ptr<algo::LaserItem> const& scan) {
        if (!scan) return;
        yqind_libs::PointList points;
        points.reserve(scan->scan.size());
        for (auto const& p : scan->scan) points.emplace_back(p.x, p.y);
        m_drive.scan(points);
    }
    void on_flag(common::emLocationStatus status) {
        m_drive.located(status == common::LOCATED);
        if (status == common::LOCATED) m_wantPlan = true;
    }
    void on_released(std::string const& /*resource*/) { print("released expected_speed"); }

    void print(std::string const& text) {
        std::printf("navdrive %s\n", text.c_str());
        std::fflush(stdout);
    }

    void send(yqind_libs::RobotSpeed const& cmd) {
        algo::RobotSpeed speed(cmd.vx, cmd.vy, cmd.w);
        framework::ModuleImpl::call(m_sender, std::string("expected_speed"), speed);
    }

    // The robot's footprint; the configured one stays when the robot answers none.
    void askShape() {
        algo::RobotShapeRect shape;
        framework::ModuleImpl::call(YQ_SENDER, std::string("get::shape"), shape);
        if (!(shape.front > 0.0 && shape.left > 0.0 && shape.right > 0.0)) {
            print("shape not known, using the configured one");
            return;
        }
        yqind_libs::RobotShapeRect r;
        r.front = shape.front;
        r.back = shape.back;
        r.left = shape.left;
        r.right = shape.right;
        r.radius = std::hypot(std::max(shape.front, shape.back), std::max(shape.left, shape.right));
        m_drive.setShape(r);
        char line[96];
        std::snprintf(line, sizeof line, "shape %.3f %.3f %.3f %.3f", r.front, r.back, r.left, r.right);
        print(line);
    }

    // 1: driving; 0: not yet (no pose for a free plan); -1: failed, with its line.
    int plan() {
        std::string const mapFile = navDriveEnv("NAV_DRIVE_MAP", "");
        std::string const freeGoal = navDriveEnv("NAV_DRIVE_GOAL", "");
        yqind_libs::RobotPath route;
        yqind_libs::RobotState goal;
        std::string error;
        if (!freeGoal.empty()) {
            yqind_libs::RobotState pose;
            yqind_libs::PointList scan;
            if (!m_drive.latest(pose, scan)) return 0;
            std::string const suffix = ".yqmap";
            std::string const gridFile =
                mapFile.size() > suffix.size() &&
                        mapFile.compare(mapFile.size() - suffix.size(), suffix.size(), suffix) == 0
                    ? mapFile.substr(0, mapFile.size() - suffix.size())
                    : mapFile;
            yqind_libs::GridMapFeasible grid;
            if (!testkit::parseFreeGoal(freeGoal, goal)) {
                print("failed goal \"" + freeGoal + "\" is no x,y,theta");
                return -1;
            }
            if (!testkit::feasibleFromGridPair(gridFile, 0.35, grid, error) ||
                !testkit::planFreePath(grid, pose, goal, scan, route, error)) {
                print("failed " + error);
                return -1;
            }
        } else {
            yqind_libs::MapReader reader;
            if (mapFile.empty() || !reader.readIn(QString::fromStdString(mapFile))) {
                print("failed cannot read map \"" + mapFile + "\"");
                return -1;
            }
            std::vector<std::string> codes{navDriveEnv("NAV_DRIVE_FROM", "")};
            std::string const via = navDriveEnv("NAV_DRIVE_VIA", "");
            if (!via.empty()) {
                for (std::string const& code : testkit::navDriveSplit(via)) codes.push_back(code);
            }
            codes.push_back(navDriveEnv("NAV_DRIVE_TO", ""));
            if (!testkit::planStationRoute(reader, codes, route, goal, error)) {
                print("failed " + error);
                return -1;
            }
        }
        if (!m_drive.setRoute(route, goal)) {
            print("failed route of " + std::to_string(route.size()) + " state(s)");
            return -1;
        }
        char line[96];
        std::snprintf(line, sizeof line, "plan %zu %.3f", route.size(), yqind_libs::pathLength(route));
        print(line);
        std::string states = "path";
        for (auto const& s : route) {
            std::snprintf(line, sizeof line, " %.3f,%.3f", s.x, s.y);
            states += line;
        }
        print(states);
        return 1;
    }

    void tick() {
        if (m_wantPlan.exchange(false) && m_drive.phase() == testkit::NavDrive::Phase::Waiting) {
            if (!m_asked) {
                // Hold "expected_speed" (long registered by now): claim it and be its one holder.
                int const claim =
                    framework::ModuleImpl::request_resource(owner(), "expected_speed", framework::TokenClaim, 10);
                m_claimed = claim == 0;
                if (claim != 0) print("failed to claim expected_speed: " + std::to_string(claim));
                askShape();
                m_asked = true;
            }
            int const planned = plan();
            if (planned == 0) m_wantPlan = true;  // no pose yet: the next tick asks again
            if (planned < 0) m_drive.stop();
        }
        testkit::NavDrive::Phase const before = m_drive.phase();
        yqind_libs::RobotSpeed const cmd = m_drive.cycle();
        testkit::NavDrive::Phase const after = m_drive.phase();
        if (!m_drive.holdReason().empty() && m_drive.holdReason() != m_lastHold) print("hold " + m_drive.holdReason());
        m_lastHold = m_drive.holdReason();
        if (before == testkit::NavDrive::Phase::Driving && after == testkit::NavDrive::Phase::Reached) print("reached");
        if (before == testkit::NavDrive::Phase::Driving && after == testkit::NavDrive::Phase::Error) print("error");
        bool const safetyStop = after == testkit::NavDrive::Phase::Driving && m_drive.safetyStopped() && cmd.vx == 0.0;
        if (safetyStop && !m_safetyStop) print("safety stop");
        m_safetyStop = safetyStop;
        if (before == testkit::NavDrive::Phase::Waiting || before == testkit::NavDrive::Phase::Stopped) return;
        send(cmd);
    }

    testkit::NavDrive m_drive;
    framework::Sender const m_sender{"NavDriveModule::send", 1, 0};  // one holder key for every cycle
    QTimer* m_timer = nullptr;                                       // main thread
    std::atomic<bool> m_wantPlan{false};                             // set by the flag's thread, taken by the timer
    std::string m_lastHold;
    bool m_safetyStop = false;
    bool m_claimed = false;  // main thread
    bool m_asked = false;    // main thread: claimed and asked for the shape
};

}  // namespace

YQ_MODULE_EXPORT framework::ModuleImpl* create_module_impl(QString const& name) { return new NavDriveModule(name); }

YQ_MODULE_EXPORT void destory_module_impl(framework::ModuleImpl** module) {
    delete *module;
    *module = nullptr;
}
