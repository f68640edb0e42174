#pragma once
// A whole mapping run for tests and the replay tool: a kit feed through a map builder, then every
// node's optimised pose beside the true pose and the odometry pose of its scan.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kit/mapping_feed.h"
#include "yqSpool/slam2d/map_builder.h"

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

inline void FeedBuilder(testkit::MappingFeed const& feed, slam2d::MapBuilder& builder) {
    testkit::replayFeed(
        feed, [&](testkit::MappingOdometry const& o) { builder.AddSensorData(ToOdometry(o)); },
        [&](testkit::MappingScan const& s, size_t) { builder.AddSensorData(ToScan(s)); });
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

inline RunPoses CollectPoses(testkit::MappingFeed const& feed, slam2d::PoseGraph& graph) {
    std::map<uint64_t, size_t> scan_by_time;
    for (size_t i = 0; i < feed.scans.size(); ++i) scan_by_time.emplace(feed.scans[i].stamp_ms, i);
    RunPoses poses;
    for (auto const& entry : graph.GetTrajectoryNodes()) {
        auto const scan = scan_by_time.find(entry.second.constant_data->time);
        if (scan == scan_by_time.end()) continue;
        poses.truth.push_back(feed.scans[scan->second].truth);
        poses.estimate.push_back(ToPose(entry.second.global_pose));
        poses.odometry.push_back(OdometryAt(feed, feed.scans[scan->second].stamp_ms));
    }
    return poses;
}

}  // namespace slam2dtest
