// The navigation executor stand-in ("NaviExecutor", library libyqNaviExecutor.so, built beside the tests,
// never into bin/lib/): the part outside this system that carries out navigation tasks. It takes the
// tasks 404 (path following to the target, queued), 409 (straight drive to the target) and 410 (turn in
// place to the target heading) from "task" in the order they come, and 99 (drop every queued task and
// stand). It follows the task at the head of the queue on each "loc_state" (its pose, in the frame of
// the tasks' targets) and drives through "expected_speed": a curved 404 along the planner's Bezier path
// (algo::bezier_plan::DoBezierPlanRCS from the pose at the task's start to the target), straight steps
// along the line, both with a pure-pursuit tracker at the way point's speed limit (a 409 whose target
// lies behind the robot in reverse, the heading kept, as a single steering wheel drives back); turns at
// its turn limit. A task is done within 1 cm of its target (or when it passes the end of its path), a turn
// within 0.3 degree; each done task is answered on "task_result" (command, 0, task id).
//
// Setting (environment, read at construction): NAVI_EXECUTOR_MODE "follow" (the default), "noisy" (as
// follow, but before each answer also an answer of command 403 with the task's id and one of the task's
// command with another id, which the task's sender must ignore), "fail" (the first task is answered 1 at
// once and then 0, nothing driven) or "silent" (tasks are taken, never driven nor answered). Lines on standard output:
// "navi task <command> <id>", "navi done <id>", "navi cancel".
//
// Threading: the handlers run on the senders' threads; the queue and the tracker state are guarded by
// one mutex, released before any bus call.

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"
#include "algo/navigation/bezier_plan.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/framework_export.h"

namespace {

constexpr double kNaviReach = 0.01;         // m
constexpr double kNaviTurnReach = 0.005;    // rad
constexpr double kNaviLookahead = 0.12;     // m
constexpr double kNaviMinSpeed = 0.01;      // m/s near the end
constexpr double kNaviMinTurnSpeed = 0.01;  // rad/s near the end

double NaviWrap(double a) { return std::atan2(std::sin(a), std::cos(a)); }

struct NaviPoint {
    double x{0.0};
    double y{0.0};
};

class NaviExecutor : public framework::ModuleImpl {
public:
    explicit NaviExecutor(QString const& name) : framework::ModuleImpl(name) {
        register_interface("task", &NaviExecutor::onTask, this);
        register_interface("loc_state", &NaviExecutor::onPose, this);
        if (char const* mode = std::getenv("NAVI_EXECUTOR_MODE")) m_mode = mode;
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

private:
    void onTask(stTask const& task) {
        bool fail_now = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (task.command == 99) {
                bool const driving = !m_queue.empty();
                m_queue.clear();
                m_started = false;
                std::printf("navi cancel\n");
                std::fflush(stdout);
                if (!driving) return;
            } else if (task.command == 404 || task.command == 409 || task.command == 410) {
                std::printf("navi task %d %s\n", task.command, task.task_id.c_str());
                std::fflush(stdout);
                if (m_mode == "fail" && !m_failed) {
                    m_failed = true;
                    fail_now = true;
                } else {
                    m_queue.push_back(task);
                }
            } else {
                return;
            }
        }
        if (fail_now) {
            // The failure, then a late success of the same task: the failure stands.
            framework::ModuleImpl::call(YQ_SENDER, "task_result", int(task.command), int(1), std::string(task.task_id));
            framework::ModuleImpl::call(YQ_SENDER, "task_result", int(task.command), int(0), std::string(task.task_id));
            return;
        }
        if (task.command == 99) framework::ModuleImpl::call(YQ_SENDER, "expected_speed", algo::RobotSpeed());
    }

    void onPose(algo::RobotState const& pose) {
        algo::RobotSpeed speed;
        bool send = false;
        bool done = false;
        stTask finished;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_mode == "silent" || m_queue.empty()) return;
            stTask const& task = m_queue.front();
            if (!m_started) start(task, pose);
            done = step(task, pose, speed);
            send = true;
            if (done) {
                finished = task;
                m_queue.pop_front();
                m_started = false;
                speed = algo::RobotSpeed();
            }
        }
        if (send) framework::ModuleImpl::call(YQ_SENDER, "expected_speed", speed);
        if (done) {
            std::printf("navi done %s\n", finished.task_id.c_str());
            std::fflush(stdout);
            if (m_mode == "noisy") {
                framework::ModuleImpl::call(YQ_SENDER, "task_result", int(403), int(0), std::string(finished.task_id));
                framework::ModuleImpl::call(YQ_SENDER, "task_result", int(finished.command), int(0),
                                            std::string("OtherMove") + std::to_string(finished.command));
            }
            framework::ModuleImpl::call(YQ_SENDER, "task_result", int(finished.command), int(0),
                                        std::string(finished.task_id));
        }
    }

    // The path of a new task: from the pose at its start to its target.
    void start(stTask const& task, algo::RobotState const& pose) {
        m_started = true;
        m_next = 0;
        m_path.clear();
        algo::orientedpoint<double, double> const from(pose.x, pose.y, pose.theta);
        algo::orientedpoint<double, double> const& to = task.target_pose;
        m_max_vel = 0.1;
        m_max_w = 0.104719755119658;
        if (!task.way_points.empty()) {
            m_max_vel = task.way_points.front().control_limit.max_vel;
            m_max_w = task.way_points.front().control_limit.max_w;
        }
        m_reverse = task.command == 409 &&
                    (to.x - from.x) * std::cos(from.theta) + (to.y - from.y) * std::sin(from.theta) < 0.0;
        if (task.command == 410) return;
        double const turn = std::fabs(NaviWrap(to.theta - from.theta));
        if (task.command == 404 && turn > 0.01) {
            algo::bezier_plan::Path tracks;
            algo::bezier_plan::DoBezierPlanRCS(from, to, tracks, 0.02);
            for (auto const& t : tracks) m_path.push_back({t.x, t.y});
        }
        if (m_path.size() < 2) {
            m_path.clear();
            double const d = std::hypot(to.x - from.x, to.y - from.y);
            int const n = std::max(2, static_cast<int>(d / 0.02) + 1);
            for (int i = 0; i <= n; ++i) {
                double const s = static_cast<double>(i) / n;
                m_path.push_back({from.x + s * (to.x - from.x), from.y + s * (to.y - from.y)});
            }
        }
    }

    // One control step; true when the task is done.
    bool step(stTask const& task, algo::RobotState const& pose, algo::RobotSpeed& speed) {
        algo::orientedpoint<double, double> const& to = task.target_pose;
        if (task.command == 410) {
            double const e = NaviWrap(to.theta - pose.theta);
            if (std::fabs(e) < kNaviTurnReach) return true;
            double const w = std::clamp(std::fabs(e), kNaviMinTurnSpeed, m_max_w);
            speed = algo::RobotSpeed(0.0, 0.0, e > 0 ? w : -w);
            return false;
        }
        double const remaining = std::hypot(to.x - pose.x, to.y - pose.y);
        // Past the end: the target lies behind the robot along the last segment.
        NaviPoint const& a = m_path[m_path.size() - 2];
        NaviPoint const& b = m_path.back();
        double const along = (pose.x - b.x) * (b.x - a.x) + (pose.y - b.y) * (b.y - a.y);
        if (remaining < kNaviReach || (remaining < 0.05 && along > 0.0)) return true;
        // The nearest path point from the last one on, then the look-ahead point.
        double best = 1e18;
        for (std::size_t i = m_next; i < m_path.size(); ++i) {
            double const d = std::hypot(m_path[i].x - pose.x, m_path[i].y - pose.y);
            if (d < best) {
                best = d;
                m_next = i;
            }
            if (d > best + 0.5) break;
        }
        std::size_t goal = m_next;
        while (goal + 1 < m_path.size() &&
               std::hypot(m_path[goal].x - pose.x, m_path[goal].y - pose.y) < kNaviLookahead) {
            ++goal;
        }
        double const c = std::cos(pose.theta);
        double const s = std::sin(pose.theta);
        double const gx = m_path[goal].x - pose.x;
        double const gy = m_path[goal].y - pose.y;
        double const lx = gx * c + gy * s;
        double const ly = gy * c - gx * s;
        double const l2 = lx * lx + ly * ly;
        double const curvature = l2 > 1e-9 ? 2.0 * ly / l2 : 0.0;
        double v = std::clamp(remaining, kNaviMinSpeed, m_max_vel);
        if (std::fabs(curvature) > 1e-9) v = std::min(v, std::max(kNaviMinSpeed, m_max_w / std::fabs(curvature)));
        // The arc through the look-ahead point holds either way; in reverse it is driven backwards.
        if (m_reverse) v = lx <= 0.0 ? -v : 0.0;
        double const w = std::clamp(v * curvature, -m_max_w * 1.5, m_max_w * 1.5);
        speed = algo::RobotSpeed(m_reverse ? v : (lx >= 0.0 ? v : 0.0), 0.0, w);
        return false;
    }

    std::string m_mode{"follow"};
    std::mutex m_mutex;
    std::deque<stTask> m_queue;          // guarded by m_mutex
    bool m_failed = false;               // guarded by m_mutex
    bool m_started = false;              // guarded by m_mutex
    bool m_reverse = false;              // guarded by m_mutex
    std::vector<NaviPoint> m_path;       // guarded by m_mutex
    std::size_t m_next = 0;              // guarded by m_mutex
    double m_max_vel = 0.1;              // guarded by m_mutex
    double m_max_w = 0.104719755119658;  // guarded by m_mutex
};

}  // namespace

YQ_MODULE_EXPORT framework::ModuleImpl* create_module_impl(QString const& name) { return new NaviExecutor(name); }

YQ_MODULE_EXPORT void destory_module_impl(framework::ModuleImpl** module) {
    delete *module;
    *module = nullptr;
}
