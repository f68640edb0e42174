#pragma once
// Finished submaps and node records for loop-closure tests, built the way the front end builds them
// (voxel filter, adaptive filter, lines and normals turned into the submap frame), from scans at known
// poses.

#include <memory>
#include <vector>

#include "kit/mapping_feed.h"
#include "yqSpool/slam2d/extract_lines.h"
#include "yqSpool/slam2d/local_trajector_builder.h"
#include "yqSpool/slam2d/probability_grid.h"
#include "yqSpool/slam2d/probability_value.h"
#include "yqSpool/slam2d/submap.h"
#include "yqSpool/slam2d/trajectory_node.h"
#include "yqSpool/slam2d/voxel_filter.h"

namespace slam2dtest {

inline slam2d::Rigid2d ToRigid(testkit::Pose2 const& p) {
    return slam2d::Rigid2d(slam2d::Vector2d(p.x, p.y), p.theta);
}

// Tracking-frame range data of a kit scan (voxel filtered as the front end does).
inline slam2d::RangeData ToRangeData(testkit::MappingScan const& s) {
    slam2d::RangeData rd;
    rd.origin = slam2d::Vector2d(s.origin.x, s.origin.y);
    for (auto const& p : s.points) {
        rd.returns.push_back({slam2d::Vector2f(static_cast<float>(p.x), static_cast<float>(p.y))});
    }
    rd.returns = slam2d::VoxelFilter(rd.returns, 0.025);
    return rd;
}

inline std::shared_ptr<slam2d::TrajectoryNode::Data> MakeNodeData(slam2d::RangeData const& rd,
                                                                  slam2d::Rigid2d const& local_pose) {
    auto data = std::make_shared<slam2d::TrajectoryNode::Data>();
    data->range_data = rd;
    data->filtered_point_cloud = slam2d::AdaptiveVoxelFilter(rd.returns, slam2d::AdaptiveVoxelFilterParams());
    data->lines = slam2d::ExtractLines(rd.returns, slam2d::ExtractLinesParams());
    data->local_pose = local_pose;
    return data;
}

// A finished submap whose frame is the map frame (origin at the first pose), from scans at their poses.
inline std::shared_ptr<slam2d::Submap> BuildSubmap(std::vector<slam2d::RangeData> const& scans,
                                                   std::vector<slam2d::Rigid2d> const& poses,
                                                   double resolution = 0.05) {
    slam2d::Vector2f const origin = poses.front().translation.cast<float>();
    auto grid = std::make_unique<slam2d::ProbabilityGrid>(
        slam2d::MapLimits(resolution,
                          origin.cast<double>() + slam2d::Vector2d(50 * resolution, 50 * resolution),
                          slam2d::CellLimits(100, 100)),
        slam2d::kValueToCorrespondenceCost, 0.55f, 0.49f);
    auto submap = std::make_shared<slam2d::Submap>(origin, std::move(grid));
    slam2d::ProbabilityGridRangeDataInserter const inserter({0.55, 0.49, true});
    for (size_t i = 0; i < scans.size(); ++i) {
        std::vector<slam2d::LineInfo> const lines =
            slam2d::ExtractLines(scans[i].returns, slam2d::ExtractLinesParams());
        std::vector<float> normals = slam2d::GetNormals(scans[i].returns, lines, scans[i].origin);
        for (float& n : normals) {
            if (n != slam2d::kNoNormal) n = static_cast<float>(slam2d::NormalizeAngle(n + poses[i].angle));
        }
        slam2d::RangeData const local = slam2d::TransformRangeData(scans[i], poses[i]);
        submap->InsertRangeData(local, inserter);
        submap->SetNormals(local.returns, normals);
    }
    submap->Finish();
    return submap;
}

}  // namespace slam2dtest
