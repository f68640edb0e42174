#pragma once
// A whole mapping run for tests and the replay tool: a kit feed through a map builder, then every
// node's optimised pose beside the true pose and the odometry pose of its scan.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kit/mapping_feed.h"
#include "yqSpool/slam2d/map_builder.h"
#include "yqSpool/slam2d/stamp_repair.h"

namespace slam2dtest {

inline slam2d::TimedPointCloudData ToScan(testkit::MappingScan const& s) {
    slam2d::TimedPointCloudData d;
    d.time = s.stamp_ms;
    d.origin = slam2d::Vector2d(s.origin.x, s.origin.y);
    for (auto const& p : s.points) {
        d.ranges.push_back({slam2d::Vector2f(static_cast<float>(p.x), static_cast<float>(p.y)), 0.0});
    }
    return d;
}

inline slam2d::OdometryData ToOdometry(testkit::MappingOdometry const& o) {
    slam2d::OdometryData d;
    d.time = o.stamp_ms;
    d.pose = slam2d::Rigid2d(slam2d::Vector2d(o.pose.x, o.pose.y), o.pose.theta);
    return d;
}

inline testkit::Pose2 ToPose(slam2d::Rigid2d const& r) {
    return testkit::Pose2{r.translation.x, r.translation.y, r.angle};
}

// Node poses after a run, each beside the truth and the odometry at its scan (matched by time stamp).
struct RunPoses {
    std::vector<testkit::Pose2> truth;
    std::vector<testkit::Pose2> estimate;
    std::vector<testkit::Pose2> odometry;
};

// One odometry sample per scan (a CARMEN feed): sample i then scan i, whatever the stamps say (a log whose
// stamps do not increase arrives as a robot would send it). Otherwise merged by time.
inline bool PairedFeed(testkit::MappingFeed const& feed) { return feed.odometry.size() == feed.scans.size(); }

inline void FeedBuilder(testkit::MappingFeed const& feed, slam2d::MapBuilder& builder) {
    if (PairedFeed(feed)) {
        for (size_t i = 0; i < feed.scans.size(); ++i) {
            builder.AddSensorData(ToOdometry(feed.odometry[i]));
            builder.AddSensorData(ToScan(feed.scans[i]));
        }
        return;
    }
    testkit::replayFeed(
        feed, [&](testkit::MappingOdometry const& o) { builder.AddSensorData(ToOdometry(o)); },
        [&](testkit::MappingScan const& s, size_t) { builder.AddSensorData(ToScan(s)); });
}

// A feed's stamps as a faulty clock or driver would give them (scan i and odometry sample i share a stamp
// in a paired feed): "constant" (every stamp the first one), "zero", "rounded" (down to whole 10 s, so that
// even a log with seconds between scans has runs of equal stamps),
// "backward" (one scan a third into the run stamped 5 s before its predecessor), anything else unchanged.
inline void DamageStamps(testkit::MappingFeed& feed, std::string const& how) {
    uint64_t const first = feed.scans.empty() ? 0 : feed.scans.front().stamp_ms;
    auto damage = [&](uint64_t stamp, size_t index) -> uint64_t {
        if (how == "constant") return first;
        if (how == "zero") return 0;
        if (how == "rounded") return stamp / 10000 * 10000;
        if (how == "backward" && index == feed.scans.size() / 3 && index > 0) {
            return feed.scans[index - 1].stamp_ms - std::min<uint64_t>(5000, feed.scans[index - 1].stamp_ms);
        }
        return stamp;
    };
    bool const paired = feed.odometry.size() == feed.scans.size();
    for (size_t i = 0; i < feed.scans.size(); ++i) {
        uint64_t const stamp = damage(feed.scans[i].stamp_ms, i);
        if (paired) feed.odometry[i].stamp_ms = stamp;
        feed.scans[i].stamp_ms = stamp;
    }
}

// The stamp of every scan as the map builder repairs it (scans in feed order).
inline std::vector<uint64_t> RepairedScanStamps(testkit::MappingFeed const& feed, uint64_t scan_period_ms,
                                                uint64_t max_jump_ms = slam2d::MapBuilderParams().max_stamp_jump_ms) {
    slam2d::StampRepair repair(scan_period_ms, max_jump_ms);
    std::vector<uint64_t> stamps;
    for (auto const& s : feed.scans) stamps.push_back(repair.Scan(s.stamp_ms));
    return stamps;
}

// The odometry pose at a time: the last sample not later than it.
inline testkit::Pose2 OdometryAt(testkit::MappingFeed const& feed, uint64_t stamp) {
    testkit::Pose2 pose = feed.odometry.empty() ? testkit::Pose2{} : feed.odometry.front().pose;
    for (auto const& o : feed.odometry) {
        if (o.stamp_ms > stamp) break;
        pose = o.pose;
    }
    return pose;
}

// Nodes are found by their (repaired) stamps; a paired feed's odometry by the scan's index.
inline RunPoses CollectPoses(testkit::MappingFeed const& feed, slam2d::PoseGraph& graph,
                             uint64_t scan_period_ms = slam2d::MapBuilderParams().scan_period_ms) {
    std::vector<uint64_t> const stamps = RepairedScanStamps(feed, scan_period_ms);
    std::map<uint64_t, size_t> scan_by_time;
    for (size_t i = 0; i < stamps.size(); ++i) scan_by_time.emplace(stamps[i], i);
    RunPoses poses;
    for (auto const& entry : graph.GetTrajectoryNodes()) {
        auto const scan = scan_by_time.find(entry.second.constant_data->time);
        if (scan == scan_by_time.end()) continue;
        poses.truth.push_back(feed.scans[scan->second].truth);
        poses.estimate.push_back(ToPose(entry.second.global_pose));
        poses.odometry.push_back(PairedFeed(feed) ? feed.odometry[scan->second].pose
                                                  : OdometryAt(feed, feed.scans[scan->second].stamp_ms));
    }
    return poses;
}

}  // namespace slam2dtest
