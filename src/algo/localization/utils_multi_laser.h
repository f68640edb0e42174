#pragma once
// One synchronised set of lidar scans (one per lidar) turned into one prepared frame: every scan is
// pre-processed (LaserPreProcess), the per-lidar results kept, the lidars' points and normals merged
// on common 5 cm grids, the scene's line directions judged varied or corridor-like, and the frame
// stamped with a process-unique id.
//
// Threading: ProcessMultiLaser uses the pre-processor without a lock (one thread per pre-processor);
// the merges are reentrant; mist and make_unique_id may be called from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "algo/localization/laser_pre_process.h"

YQ_ALGO_BEGIN

// A multi-lidar item: its time (the prime scan's stamp; a single scan's stamp for an item made from one
// scan) and the scans, the prime lidar's first, then the matched other lidars in key order.
struct MultiLaserItem {
    uint64_t timestamp{0};
    std::vector<LaserItem> lasers;
};

// A new frame from the set. A null pre-processor (or a null set) gives ok = false and a default frame.
// Scans of more than 2000 points are voxel-filtered at 0.02 m before pre-processing; no mounting pose
// is applied (scan points are taken as robot-frame coordinates).
LaserPreProcessFrame ProcessMultiLaser(LaserPreProcess* pre, bool& ok,
                                       std::shared_ptr<MultiLaserItem> const& set,
                                       orientedpoint<double, double> const& pose, RobotState const& state,
                                       bool use_map);

// Points and normals of all ICP scans, first point per 5 cm (res) cell wins; both outputs emptied when
// all scans together hold fewer than 2 points.
void MergeMultiScan(std::vector<point<double>>& points, std::vector<point<double>>& normals,
                    std::vector<IcpScan> const& scans, double res);
// Points of all scans (static flags not consulted), first point per cell wins; empty below 2 points.
std::vector<point<double>> MergeMultiScan(std::vector<ScanWithStatic> const& scans, double res);

// "<pthread_self>:<mist()>", unique within the process.
std::string make_unique_id();
// An odd 63-bit number: bits 17 up the calling thread's call count, bits 8 to 15 its drawn thread number.
uint64_t mist();

YQ_ALGO_END
