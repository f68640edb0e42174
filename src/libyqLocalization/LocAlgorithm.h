#pragma once
// LocAlgorithm: what the laser localization worker asks of its algorithm adapter, in the order of one
// cycle: history record and relocation candidates, the cycle's scans and odometry, one Process() step,
// then the reports. The worker creates it through LocWorkerSources::makeAlgorithm and owns it.
//
// Threading: none of its own; every call is made with the worker's algorithm mutex held.

#include <memory>
#include <vector>

#include "algo/foundation/grid_map.h"
#include "algo/foundation/laser_item.h"
#include "algo/foundation/robot_pose_with_cov.h"
#include "algo/foundation/utils.h"
#include "params_parser/HistoryLocInfo.h"
#include "params_parser/LocalizationParams.h"
#include "yqCommon/LocExcStatus.h"

class LocAlgorithm {
public:
    using LaserItemPtr = std::shared_ptr<algo::LaserItem>;

    virtual ~LocAlgorithm() = default;

    using Plates = std::vector<std::pair<algo::orientedpoint<double, double>, std::vector<algo::point<double>>>>;

    virtual void ISetParams(tagRobotLocalizationParams const& params) = 0;
    // The map: points (never empty here) with the occupancy and trust grids (empty when absent).
    virtual void IUpdateMap(std::vector<algo::point<double>> const& points, algo::GridMapProb const& prob,
                            algo::GridMapTrust const& trust) = 0;
    virtual void ISetReflectorPointsInMap(Plates const& plates) = 0;
    virtual void IUpdateHistoryLocInfo(tagHistoryLocInfo const& info) = 0;
    // The adapter relocates among these candidates in its next processed frame.
    virtual void IUpdateRelocPose(std::vector<algo::RobotPoseWithCov> const& poses) = 0;
    virtual void IUpdateAuxiliaryLaser(LaserItemPtr const& scan) = 0;
    virtual void IUpdateLaser(LaserItemPtr const& scan) = 0;
    virtual void IUpdateReflectorLaser(LaserItemPtr const& scan) = 0;
    virtual void IUpdateOdometry(algo::RobotState const& odom) = 0;
    virtual void Process() = 0;
    // True when the last Process() handled a laser frame.
    virtual bool INeedProcess() const = 0;
    virtual bool IGlobLocDone() const = 0;
    virtual algo::RobotState IReportRobotState() const = 0;
    virtual LocExcStatus IReportException() const = 0;
    virtual double IReportWeight() const = 0;
    virtual void ISetReflectorLoc(bool on) = 0;
    virtual void ISetStopButton(bool pressed) = 0;
    // Reflector plate centres (vehicle frame) seen in the reflector scan last handed in; out is left
    // unchanged when that scan has no points or no intensities.
    virtual void IGenerateReflectorMapPoints(std::vector<algo::point<double>>& out) = 0;
    // Centre extraction mode of the reflector detector (0 plain, 2 while plates are being recorded).
    virtual void ISetGetCenterMode(int mode) = 0;
    virtual void ISaveVideo() {}
    virtual void ISaveVideoSegs() {}
    virtual void ISaveVideoLaserOdom() {}
};
