#pragma once
// Records the pose graph, the constraint builder and the optimisation exchange: constraints between a
// node and a submap, node poses, landmark observations.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "yqSpool/slam2d/extract_lines.h"
#include "yqSpool/slam2d/rigid_transform.h"

namespace slam2d {

struct Constraint {
    struct Pose {
        Rigid2d relative_pose;  // the node's pose in the submap's frame
        double translation_weight{0.0};
        double rotation_weight{0.0};
    };
    enum Tag { INTRA_SUBMAP = 0, INTER_SUBMAP = 1 };
    static constexpr int32_t kIntraSubmap = INTRA_SUBMAP;
    static constexpr int32_t kInterSubmap = INTER_SUBMAP;

    int32_t submap_id{0};
    int32_t node_id{0};
    Pose pose;
    int32_t kind{kIntraSubmap};
    float score{0.f};
    bool valid{true};  // only valid constraints enter the optimisation
    bool rematched{false};
    float inlier_ratio{0.f};
    double variety{0.0};
    double normal_reverse_ratio{0.0};
    PointCloud inlier_points;
    std::vector<LineInfo> lines;
};

struct NodeSpec {
    uint64_t time{0};
    Rigid2d local_pose;
    Rigid2d global_pose;
    // The front end's factor on the odometry's distances when it matched the node: the odometry edge
    // that ends at the node is taken at it, so that the optimisation holds the map at the scale the front
    // end corrected to rather than pulling it back to the wheels'.
    double odometry_scale{1.0};
};

struct LandmarkData {
    struct LandmarkObservation {
        std::string id;
        Rigid2d landmark_pose;  // in the tracking frame
        double translation_weight{0.0};
        double rotation_weight{0.0};
    };
    uint64_t time{0};
    std::vector<LandmarkObservation> landmark_observations;
};

struct LandmarkNode {
    struct LandmarkObservation {
        uint64_t time{0};
        Rigid2d landmark_pose;
        double translation_weight{0.0};
        double rotation_weight{0.0};
    };
    std::vector<LandmarkObservation> observations;
    std::optional<Rigid2d> optimized_pose;
    bool fixed{false};
};

}  // namespace slam2d
