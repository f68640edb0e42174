#pragma once
// MonteCarloLocalization: the localization module's Monte-Carlo localization. Each processed frame (a
// LaserFrameBuffer: prime, auxiliary and reflector scans with the odometry state) is checked
// (preSantiCheck), pre-processed (segments, static points, ICP lists), fed to the module's laser
// odometry (feedLaserOdom, one lidar or two by `mode`) and then localized on the map by the shared
// particle filter (global localization until a pose is found or given, then laser-odometry tracking
// with pose and blind tracking), which also runs the slip detection. What the module adds: the three
// frame slots, the map matcher built from map points (setMapPoint), the noise models on its frames,
// the vision-blind revision, the reflector centres and its debug views.
//
// Calling order: construct, setParams (the record is the owner's and must outlive this object), setMap
// and setTrustMap, setMapPoint, then relocPose and processFrame per selected frame, reading
// getCurrentPose, getCurrentPoseWeight, globalLocDone, odomSlipping and reflectorFailCount after it.
// Without a map matcher (fewer than 5 map points) frames are localized without map matching.
//
// Threading: none of its own and no lock; the owner's thread only. The vision video is process-wide.

#include <memory>
#include <string>
#include <vector>

#include "algo/foundation/grid_map.h"
#include "algo/foundation/robot_pose_with_cov.h"
#include "algo/foundation/utils.h"
#include "algo/localization/laser_frame_buffer.h"
#include "algo/localization/laser_pre_process.h"
#include "algo/localization/vision_line.h"
#include "params_parser/LocalizationParams.h"
#include "yqCommon/CommonCbFunctions.h"

namespace algo {

class LaserOdom;
class ReflectorLoc;
class SegsObserver;
class VisionLineObserver;
struct tagRobotLocalizationParams;
namespace shared {
class MonteCarloLocalization;
}

// Fixed values of the vision-blind revision and of the global noise model.
constexpr double kVisionMaxDiffAngle = 0.17453292519943;
constexpr double kGlobalMaxMotionAngle = 2.09439510239316;

class MonteCarloLocalization {
public:
    using Pose = orientedpoint<double, double>;
    using Points = std::vector<point<double>>;

    explicit MonteCarloLocalization(common::CommonCbFunctions& functions);
    ~MonteCarloLocalization();
    MonteCarloLocalization(MonteCarloLocalization const&) = delete;
    MonteCarloLocalization& operator=(MonteCarloLocalization const&) = delete;

    // Keeps the pointer and re-initialises: stages' records, segment observer, reflector localizer
    // (failure count precise_failed_thres + 1). "MCL init done." is logged. The stages work on a copy
    // made here: a changed record takes effect with the next setParams.
    void setParams(::tagRobotLocalizationParams* params);
    void setMap(GridMapProb const& prob);
    void setTrustMap(GridMapTrust const& trust);
    // Builds the map matcher from the map points (x and y of each); with fewer than 5 points the filter
    // holds no matcher afterwards ("Map ICP init fail").
    template <typename P>
    void setMapPoint(std::vector<P> const& points);
    bool hasMapMatcher() const;

    // Re-seeds the particles around the pose (spread from its noise members; all three within 0.1 of
    // -1: the filter's own spread) and clears globalLocDone.
    void relocPose(RobotPoseWithCov const& pose);
    // One frame: copies it as the current frame and localizes it (see the file comment). A frame that
    // preSantiCheck refuses changes nothing but the reference frame.
    void processFrame(LaserFrameBuffer const& frame);
    void setStopButton(bool pressed);
    void setRandomSeed(unsigned seed);
    // The reflector switch (set from reflector_loc_flag by setParams): while it is on and the map has
    // reflector plates, every processed frame asks the reflector localizer for a precise pose; a
    // precise pose found once the filter is localized becomes the current pose (particles and tracking
    // origin move with it) and resets the reflector failure count, a frame without one adds 1 to it.
    void setReflectorLoc(bool on) { reflector_on_ = on; }
    bool reflectorLoc() const { return reflector_on_; }

    Pose getCurrentPose() const;
    double getCurrentPoseWeight() const;
    bool globalLocDone() const;
    bool odomSlipping() const;
    int reflectorFailCount() const { return reflector_fail_cnt_; }

    // ---- operations of the module's filter ------------------------------------------------------
    // Gives the current frame to the laser odometry, takes its results and returns the slip
    // detection's odometry/laser-odometry difference of the frame (metres).
    double feedLaserOdom();
    void showLaserOdom();
    void showLaserSegs();
    // The particle view, appended to "<debug root>/loc<time>.avi" (path fixed by the first call).
    void showMcl();
    // The noise models (see the member notes); cur and prev supply the frame stamps.
    void caculatePerFrameNoise(LaserFrameBuffer const& cur, LaserFrameBuffer const& prev);
    void caculateLaserOdomNoise(bool variety, Pose& noise);
    void caculateGlobalLocalizationNoise();
    // True when the current and previous frames can be processed; an empty previous frame is replaced
    // by the current one (the reference for the next frame).
    bool preSantiCheck();
    // Moves the pose onto the best matching observed vision line through the particles' mean pose,
    // unless that mean disagrees with the pose by more than 1 m or 10 degrees.
    void visionBlindRevise(Pose& pose);
    // Vision debug view appended to "<debug root>/vision<M-D_H_M>.avi".
    void showVision(double mean_weight, double max_weight);
    // Reflector plate (or column) centres of the current frame's reflector scan, vehicle frame.
    Points getReflectorPoints();
    // The same for the given reflector scan (the frame the owner is about to process).
    Points getReflectorPoints(LaserItem const& scan);

    // ---- state the noise models and the checks read or write ------------------------------------
    LaserFrameBuffer& currentFrame() { return cur_frame_; }
    LaserFrameBuffer& previousFrame() { return prev_frame_; }
    Pose& frameMotion();
    Pose frameNoise() const;
    Pose& laserOdomMotion();
    // The laser odometry's flags as the filter holds them: scan variety, cloud inlier variety, coarse,
    // per step, cloud, and the odometry hop of the frame.
    void setLaserOdomFlags(bool scan_variety, bool cloud_variety, bool coarse, bool per_step, bool cloud, bool hop);
    // Vision state as the vision localization leaves it (map lines, observed lines in the vehicle
    // frame, map points, vehicle points and the vision grid).
    void setVisionData(std::vector<VisionLine> const& map_lines, std::vector<VisionLine> const& observed_lines,
                       Points const& map_points, Points const& vehicle_points, GridMapProb const& vision_grid);
    std::vector<Pose> particles() const;
    void setParticles(std::vector<Pose> const& particles);
    // Folder of every debug view ("../log/loc_debug" by default).
    void setDebugRoot(std::string const& root);
    static std::string visionVideoPath();
    // Closes the vision video so that its frames are on disk (the next frame starts the file anew).
    static void closeVisionVideo();

    LaserOdom& laserOdom() { return *laser_odom_; }
    SegsObserver& segsObserver() { return *segs_; }
    LaserPreProcess& preProcess() { return *pre_; }
    ReflectorLoc& reflectorLocalizer() { return *reflector_; }
    VisionLineObserver const& visionLineObserver() const { return *vision_observer_; }
    shared::MonteCarloLocalization& core() { return *core_; }
    Points const& mergedScan() const { return merged_scan_; }

private:
    void beginMapPoints();
    void endMapPoints(bool built);
    bool twoLidars() const;
    // Moves the current pose to the reflector localizer's precise pose (see setReflectorLoc).
    void applyPrecisePose(Pose const& precise);
    void log(common::LogLevel level, std::string const& text) const;

    common::CommonCbFunctions functions_;
    ::tagRobotLocalizationParams* params_{nullptr};
    std::unique_ptr<tagRobotLocalizationParams> stage_params_;
    std::unique_ptr<shared::MonteCarloLocalization> core_;
    std::unique_ptr<LaserPreProcess> pre_;
    std::unique_ptr<LaserOdom> laser_odom_;
    std::unique_ptr<SegsObserver> segs_;
    std::unique_ptr<VisionLineObserver> vision_observer_;
    std::unique_ptr<ReflectorLoc> reflector_;
    LaserFrameBuffer cur_frame_;
    LaserFrameBuffer prev_frame_;
    // The current frame as pre-processed.
    LaserPreProcessFrame prepared_;
    bool scan_variety_{true};
    bool odom_hop_{false};
    Points merged_scan_;
    Points icp_points_;
    Points icp_normals_;
    std::string time_str_;
    int reflector_fail_cnt_{0};
    bool reflector_on_{false};
    bool stop_pressed_{false};
    std::vector<VisionLine> map_lines_;
    std::vector<VisionLine> observed_lines_;
    Points map_points_;
    Points vehicle_points_;
    GridMapProb vision_grid_;
    std::string debug_root_{"../log/loc_debug"};
    bool buildTree(std::vector<point<double>> const& points);
};

template <typename P>
void MonteCarloLocalization::setMapPoint(std::vector<P> const& points) {
    std::vector<point<double>> xy;
    xy.reserve(points.size());
    for (auto const& p : points) xy.emplace_back(p.x, p.y);
    beginMapPoints();
    endMapPoints(buildTree(xy));
}

}  // namespace algo
