#pragma once
// CInstancAlgoLocalization: the laser worker's algorithm adapter. It turns the cycle's scans and
// odometry into localization steps of the Monte-Carlo localization (scan pre-processing, laser
// odometry, particle filter), decides per odometry update whether a laser frame must be processed
// (motion thresholds, time, relocation) and dead-reckons the pose in between.
//
// The filter is the module's own Monte-Carlo localization (algo::MonteCarloLocalization) with its laser
// odometry, scan pre-processor, segment observer and reflector localizer; it keeps a pointer to the
// adapter's copy of the parameters. Scans arrive in the robot frame, so the filter sees every lidar
// mounted at the origin.
//
// Threading: none of its own; the worker holds its algorithm mutex around every call.

#include <memory>
#include <string>
#include <vector>

#include "libyqLocalization/LocAlgorithm.h"
#include "yqCommon/CommonCbFunctions.h"

class CInstancAlgoLocalization : public LocAlgorithm {
public:
    explicit CInstancAlgoLocalization(common::CommonCbFunctions const& functions);
    ~CInstancAlgoLocalization() override;

    void ISetParams(tagRobotLocalizationParams const& params) override;
    void IUpdateMap(std::vector<algo::point<double>> const& points, algo::GridMapProb const& prob,
                    algo::GridMapTrust const& trust) override;
    // The map as trust points alone: builds an occupancy grid (0.05 m cells over the points' bounding
    // box, one cell at (0, 0) for no points) and a trust grid (100 everywhere, each point's trust over
    // the 3 x 3 cells around it, later points winning) and hands both to the filter. Points that are
    // not finite are left out with a log line. False, with an error line and the previous map kept,
    // when the grid would exceed algo::maxGridCells() (a stray far point); true otherwise.
    bool IUpdateMap(std::vector<algo::PointTrust> const& points);
    void ISetReflectorPointsInMap(Plates const& plates) override;
    void IUpdateHistoryLocInfo(tagHistoryLocInfo const& info) override;
    void IUpdateRelocPose(std::vector<algo::RobotPoseWithCov> const& poses) override;
    void IUpdateAuxiliaryLaser(LaserItemPtr const& scan) override;
    void IUpdateLaser(LaserItemPtr const& scan) override;
    void IUpdateReflectorLaser(LaserItemPtr const& scan) override;
    void IUpdateOdometry(algo::RobotState const& odom) override;
    void Process() override;
    bool INeedProcess() const override;
    bool IGlobLocDone() const override;
    algo::RobotState IReportRobotState() const override;
    LocExcStatus IReportException() const override;
    double IReportWeight() const override;
    void ISetReflectorLoc(bool on) override;
    void ISetStopButton(bool pressed) override;
    void IGenerateReflectorMapPoints(std::vector<algo::point<double>>& out) override;
    void ISetGetCenterMode(int mode) override;
    // Debug views of the filter, one frame each: the particles (the filter's localization video), the
    // laser segments and the laser odometry (videos under the debug root).
    void ISaveVideo() override;
    void ISaveVideoSegs() override;
    void ISaveVideoLaserOdom() override;
    // Folder of the filter's debug views ("../log/loc_debug" by default).
    void SetDebugRoot(std::string const& root);

    // Seeds the particle filter's random numbers, for repeatable runs (tests, replays).
    void SetRandomSeed(unsigned seed);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
