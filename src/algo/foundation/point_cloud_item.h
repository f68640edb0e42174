#pragma once
// One 3-D point cloud on the bus ("pcloud"): the lidar's location, the time stamp in milliseconds since
// 1970-01-01 UTC and the cloud itself (robot frame, metres, single precision; width = number of
// points, height 1). Receivers share the cloud and do not modify it.
//
// PCL is only forward-declared here; code that reads or builds the cloud includes
// <pcl/point_cloud.h> and <pcl/point_types.h> itself.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "algo/foundation/algo_namespace.h"

namespace pcl {
struct PointXYZ;
template <typename PointT>
class PointCloud;
}  // namespace pcl

YQ_ALGO_BEGIN

struct PointCloudItem {
    int32_t location{0};
    uint64_t timestamp{0};
    std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> cloud;
    std::vector<std::array<float, 3>> vPonts;  // a further x, y, z list; left empty by the lidar module
};

YQ_ALGO_END
