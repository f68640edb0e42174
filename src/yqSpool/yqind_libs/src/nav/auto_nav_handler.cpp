/*
 * Plans a path over the loaded travel map, refines its first stretch and trims short tails. A map
 * must be loaded first: without one, planning marks itself failed and the other steps leave the
 * path alone. Planning retries with a denser roadmap when none connects, then smooths the result,
 * sets headings and, if asked, compares it with a reference path before storing it in m_path and
 * m_planOk. Optimising and pruning work in place on a path the caller passes, and check changed
 * segments against the same travel map.
 */
#include "nav/auto_nav_handler.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "basic/logger.h"
#include "nav/auto_path_optimize.h"
#include "nav/path_check.h"
#include "nav/path_utils.h"
#include "nav/pathplan/dynamic_particle_band.h"
#include "nav/pathplan/prm_plan.h"
#include "nav/travel_map.h"

namespace yqind_libs {
namespace {

// A roadmap is drawn at random and now and then misses a narrow passage (a doorway, the far end of a
// long diagonal): result 5. Such a request draws again, with twice the roadmap's node bound, up to this
// many roadmaps in all, so that the owner's first request finds the way. A blocked start or goal
// (results 4 and 3) does not change with another draw.
constexpr int kAutoNavPlanAttempts = 3;
constexpr int kAutoNavRetrySampleFactor = 2;
// The planner's result code that is worth a new draw; the switch in doPathPlan reports the same
// code as no path.
constexpr int kAutoNavNoPath = 5;

// Puts the roadmap's node bound back when the retries end, also when a planning throws.
struct AutoNavBoundRestore {
    // Reads the bound at construction, so it has to be created before the bound is changed. A null
    // plan is allowed and makes the guard do nothing.
    explicit AutoNavBoundRestore(PRMPlan* plan)
        : roadmap(plan), bound(plan != nullptr ? plan->m_prm.m_max_sample_num : 0) {}
    ~AutoNavBoundRestore() {
        if (roadmap != nullptr) roadmap->m_prm.m_max_sample_num = bound;
    }
    // Not copyable: a copy would write the bound back at the end of its own lifetime too.
    AutoNavBoundRestore(AutoNavBoundRestore const&) = delete;
    AutoNavBoundRestore& operator=(AutoNavBoundRestore const&) = delete;

    // Not owned; null when the planner is not a PRMPlan.
    PRMPlan* const roadmap;
    int const bound;
};

// Default stream format, six significant digits: 3.14159265 becomes 3.14159. Meant for log text
// only.
std::string autoNavNumber(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

}  // namespace

AutoNavHandler::AutoNavHandler()
    : m_logger(std::make_shared<Logger>("NAV")),
      m_planner(std::make_unique<PRMPlan>()),
      m_optimizer(std::make_unique<MapPathOptimize>(new DynamicParticleBand())) {}

// Defined in this file because unique_ptr needs the complete planner and optimiser types to delete
// them.
AutoNavHandler::~AutoNavHandler() = default;

// Planner and optimiser get the same distance, so that both judge clearance alike.
void AutoNavHandler::setSafeDist(double dist) {
    m_planner->setSafeDist(dist);
    m_optimizer->setSafeDist(dist);
}

// The optimiser loads only after the planner has succeeded, and m_travelMap is set only when both
// did. The pointer is kept for later path checks, so the map must outlive its use here.
bool AutoNavHandler::loadMap(MapReader* reader, TravelMap* travel, double safeDist) {
    m_planner->setSafeDist(safeDist);
    if (m_planner->loadTravelMap(reader, travel) && m_optimizer->loadTravelMap(reader, travel)) {
        m_travelMap = travel;
        return true;
    }
    coutError("Navigation", "Can not load map in auto nav handler");
    return false;
}

// Gate for the steps that read m_travelMap; what names the refused action in the warning.
bool AutoNavHandler::mapReady(char const* what) const {
    if (m_travelMap != nullptr) return true;
    coutWarn("AutoNavHandler", std::string(what) + " failed because no map is loaded.");
    return false;
}

// Outcome is in m_planOk. On any failure m_path keeps its earlier content, so callers must look at
// m_planOk before using it.
void AutoNavHandler::doPathPlan(RobotState const& state, PointList const& obstacles) {
    m_logger->log_info("Begin path plan.");
    if (!mapReady("Path plan")) {
        m_planOk = false;
        return;
    }
    // Each planning consumes the obstacles it was given, so every retry is given them again.
    PointList const mapObstacles = transformFrame(obstacles, RobotPose(state.x, state.y, state.theta));
    m_planner->setObstaclePoints(mapObstacles);
    m_planner->doPathPlanning(state, m_target);
    {
        // Created after the first planning, which ran with the normal bound. Its block ends before
        // the result is read, so the bound is already back for the next request.
        AutoNavBoundRestore const restore(dynamic_cast<PRMPlan*>(m_planner.get()));
        // The count starts at 1 because the first planning is already done, which leaves at most
        // two retries. Any result other than 5 ends the loop.
        for (int attempt = 1; attempt < kAutoNavPlanAttempts && !m_planner->planSucceed() &&
                              m_planner->getPlanResult() == kAutoNavNoPath;
             ++attempt) {
            m_logger->log_info("No path in the roadmap, drawing a denser one.");
            // Computed from the saved bound, not the current one, so it does not grow with each
            // retry: 1000 becomes 2000 for the second and also for the third roadmap.
            if (restore.roadmap != nullptr && restore.bound > 0)
                restore.roadmap->m_prm.m_max_sample_num = restore.bound * kAutoNavRetrySampleFactor;
            m_planner->setObstaclePoints(mapObstacles);
            m_planner->doPathPlanning(state, m_target);
        }
    }
    m_logger->log_info("Done path plan, (" + autoNavNumber(state.x) + " " + autoNavNumber(state.y) + " " +
                       autoNavNumber(state.theta) + ") => (" + autoNavNumber(m_target.x) + " " +
                       autoNavNumber(m_target.y) + " " + autoNavNumber(m_target.theta) +
                       "), succeed:" + (m_planner->planSucceed() ? "1" : "0"));
    m_planOk = false;
    if (m_planner->planSucceed()) {
        RobotPath path = m_planner->getPath();
        if (path.size() > 2) SmoothPath(path, m_travelMap);
        // Inner points head towards their successor; the first and last keep their headings. For
        // (0, 0), (1, 0), (1, 1) the middle one gets pi/2. Writing the bound as i + 1 < size keeps
        // an empty path from wrapping around.
        for (size_t i = 1; i + 1 < path.size(); ++i) {
            path[i].theta = std::atan2(path[i + 1].y - path[i].y, path[i + 1].x - path[i].x);
            path[i].vx = 1.0;
            path[i].vy = 1.0;
            path[i].w = 1.0;
        }
        if (!m_useRefPath) {
            m_path = path;
            m_planOk = true;
        } else {
            // Two tests against the reference: direction first, in either sense of turn, then
            // length. The difference and its limit are in radians; rad2deg is for the log.
            double const d = pathAngleDiff(m_refPath, path, 1.0);
            if (std::fabs(d) > m_maxAngleDiff) {
                m_logger->log_info(
                    "The path is not same direction with reference path. Angle diff:" + autoNavNumber(rad2deg(d)) +
                    ", angle is larger than " + autoNavNumber(rad2deg(m_maxAngleDiff)) + " deg");
            } else if (pathLength(path) <= 3.0 * pathLength(m_refPath)) {
                // Reached only within three times the reference length: for a 4 m reference, up to
                // 12 m passes.
                m_path = path;
                m_planOk = true;
                // One accepted path ends the comparison; later plans are taken without it until
                // the flag is set again.
                m_useRefPath = false;
                m_logger->log_info("New path is same direction as ref path. Angle diff:" + autoNavNumber(d));
            } else {
                m_logger->log_info("The path length is 3 times longer than ref path.");
            }
        }
    } else {
        switch (m_planner->getPlanResult()) {
            case 3:
                m_logger->log_info("Path plan failed. Target cannot reach.");
                break;
            case 4:
                m_logger->log_info("Path plan failed. Begin cannot out.");
                break;
            case 5:
                m_logger->log_info("Path plan failed. No path.");
                break;
            // Other codes add no reason; the closing result line still reports the failure.
            default:
                break;
        }
    }
    m_logger->log_info(std::string("Path plan result:") + (m_planOk ? "success" : "fail"));
}

void AutoNavHandler::doPathOptimize(RobotState const& state, PointList const& obstacles, RobotPath& path) {
    m_logger->log_info("Begin path optimize.");
    if (path.size() > 2) elasticBandOptimize(state, obstacles, path);
}

// Replaces the front of the path with its optimised form, or leaves the whole path unchanged when
// a check fails.
void AutoNavHandler::elasticBandOptimize(RobotState const& state, PointList const& obstacles, RobotPath& path) {
    m_logger->log_info("Begin elasticBandOptimize");
    if (path.size() <= 2) return;
    if (!mapReady("Path optimize")) return;
    RobotPath stretch = subPath(path, 3.0, false);
    m_optimizer->optimize(obstacles, RobotPose(state.x, state.y, state.theta), stretch);
    // The points are written back index by index, so a stretch with more points than the path
    // would run past its end.
    if (stretch.size() > path.size()) return;
    // Edited as a copy, so a rejected result leaves the caller's path untouched.
    RobotPath candidate = path;
    for (size_t i = 0; i < stretch.size(); ++i) candidate[i] = stretch[i];
    // The optimised stretch and its joint to the rest of the path must stay on drivable cells: an
    // optimiser that cuts a corner through a wall must not hand that to the motion control.
    size_t const checked = std::min(candidate.size(), stretch.size() + 1);
    // One point more than the stretch takes in the joint: 12 optimised points of 40 give 13 to
    // check. The min covers a stretch as long as the path.
    RobotPath const joined(candidate.begin(), candidate.begin() + static_cast<std::ptrdiff_t>(checked));
    if (!pathSafeCheck(joined, m_travelMap, -1.0)) {
        coutWarn("AutoNavHandler", "Optimized path is not safe, the planned path is kept.");
        return;
    }
    path = candidate;
}

// Removes second-to-last points while the shortcut past them is drivable. Only paths of fewer than
// six points and under 1.2 m qualify, and at least two points remain.
void AutoNavHandler::prunThePathTail(RobotPath& path) {
    size_t const n = path.size();
    if (!(n < 6 && pathLength(path) < 1.2)) return;
    if (!mapReady("Path tail pruning")) return;
    while (path.size() > 2) {
        RobotState const& a = path[path.size() - 3];
        RobotState const& b = path[path.size() - 2];
        RobotState const& c = path[path.size() - 1];
        // Dropping b needs a last step shorter than 1 m and a drivable direct segment from a to c.
        // The end point c itself is never removed.
        if (std::hypot(c.x - b.x, c.y - b.y) < 1.0 && pathSafeCheck(RobotPath{a, c}, m_travelMap, -1.0)) {
            // The erase invalidates the references b and c, which is why they are taken anew in
            // each round.
            path.erase(path.end() - 2);
        } else {
            break;
        }
    }
    m_logger->log_info("Prun the path tail. prev path size:" + std::to_string(n) +
                       " now path size:" + std::to_string(path.size()));
}

}  // namespace yqind_libs
