#pragma once
// Stand-ins for the 3-D obstacle sensor side that lies outside this system: the "CloudProcessor"
// configuration parser (a list set by the test), the depth-camera switch (bus name "control_dcamera"
// with (location, on)) and the "obstacle3d" source, which publishes a cloud only for a location whose
// camera is switched on.
//
// Threading: the switch handler runs on the caller's thread, the rest on the test's; one mutex guards
// the state.

#include <array>
#include <cstdint>
#include <vector>

#include "algo/foundation/point_cloud_item.h"
#include "yqCalibration/sensor_records.h"

namespace testkit {

// Registers the "DepthSensorStandIn" module with the in-process module factory and resets its state.
void RegisterDepthSensorStandIn();
// The list the "CloudProcessor" parser gives from now on (the cached record is dropped).
void SetCloudProcessorList(std::vector<CloudProcessorParams> const& list);
// The list the "DepthCamera" parser gives from now on (the cached record is dropped).
void SetDepthCameraList(std::vector<DepthCameraParams> const& list);
// "update_confidence" calls seen for a location (the value of the last one in *value).
int ConfidenceUpdates(int location, int* value = nullptr);
// Switch commands seen for a location, and whether its camera is on now.
int DepthCameraOnCount(int location);
int DepthCameraOffCount(int location);
bool DepthCameraOn(int location);
// An obstacle item of the location holding these points (no cloud at all without with_cloud).
algo::PointCloudItem MakeObstacleItem(int location, std::vector<std::array<float, 3>> const& points,
                                      bool with_cloud = true);
// Publishes one cloud of these points on "obstacle3d" for the location, when its camera is on (or
// always, with even_when_off); true when it published. Without with_cloud the item carries no cloud.
bool PublishObstacleCloud(int location, std::vector<std::array<float, 3>> const& points, bool with_cloud = true,
                          bool even_when_off = false);

// Publishes the points as a 3-D driver's cloud of the location on "pcloud" (as the 3-D lidars do).
void PublishSensorCloud(int location, std::vector<std::array<float, 3>> const& points, std::uint64_t timestamp);

}  // namespace testkit
