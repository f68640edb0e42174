#pragma once
// Reflector localization: finds reflector plates or reflector columns (short runs of bright lidar
// returns) in one scan, pairs them with the reflectors of a reflector map and computes the robot pose
// on the map from the pairs (a similarity fit refined by the simple ICP).
//
// Cycle: the owner calls Init at start and on every configuration change, SetReflectorPointsInMap
// whenever a map arrives, and Process once per scan with its current pose estimate. Process returns
// true when m_robot_pose holds a new pose; m_reflector_data then holds the pairs used.
//
// Detection works on the scan points expressed in the lidar frame (laser_install places the lidar in
// the base frame), so every range, width and spacing is measured from the lidar; centres are handed
// back in the base frame.
//
// Failures never throw: a filter that rejects a candidate drops it with a log line saying why; a cycle
// that cannot produce a pose returns false with a log line.
//
// Threading: no lock inside. The owner runs Init, SetReflectorPointsInMap and Process under its own
// mutex; one object serves one thread at a time.

#include <cstddef>
#include <utility>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "algo/localization/common_log_functions.h"
#include "algo/localization/localization_params.h"

YQ_ALGO_BEGIN

// One detected (and, after matching, paired) reflector.
struct ReflectorData {
    point<double> mid_point;                // centre in the robot base frame
    point<double> global_point;             // map position of the paired map reflector; (0, 0) before
    std::vector<point<double>> all_points;  // base-frame scan points that hit it, in scan order
};

class ReflectorLoc {
public:
    // Scan indices, both inclusive.
    using Span = std::pair<size_t, size_t>;
    // One region of the reflector map: its origin pose and its reflectors' map positions.
    using Region = std::pair<orientedpoint<double, double>, std::vector<point<double>>>;

    explicit ReflectorLoc(common::CommonLogFunctions const& log_functions);

    // Replaces the parameters and logs them; nothing else is reset.
    void Init(ReflectorLocParams const& params);
    void SetGetCenterMode(int mode);

    // ---- detection ----
    // Copies the scan and computes its points in the lidar frame.
    void UpdateLaserItem(LaserItem const& laser_item);
    // Every maximal run of non-dark points with at least one point inside the range band and a dark
    // point on each side, in scan order. Empty when scan and intensity sizes differ (logged).
    std::vector<Span> FilterByIntensityAndRange();
    void LogReflectorInfo(Span const& span);
    // First index of the greatest intensity in the span and that intensity ((0, 0) when none is above 0).
    std::pair<size_t, double> FindMaxIntensity(Span const& span);
    // From the first to the last index whose intensity reaches thres. When no point reaches it the span
    // is returned inverted (second < first), which every later test rejects.
    Span FilterByIntensity(Span const& span, double thres);
    // Cuts the span at the first range jump above thres on each side of mid; thres <= 0 keeps it.
    Span FilterByRange(Span const& span, size_t mid, double thres);
    // Cuts the span at the first gap wider than the expected beam spacing (at least 0.02 m) on each
    // side of mid.
    Span FilterByDist(Span const& span, size_t mid);
    // Chord length between the span's end points within [min_length, max_length]; a bound <= 0 is off.
    bool FilterByWidth(Span const& span, double min_length, double max_length);
    // Point count against the count expected for the reflector width at `range`. A range at which the
    // reflector would fill more than half a turn (below half its width) fails the test.
    bool FilterByPointNum(Span const& span, double range, double min_percent, double max_percent);
    bool EnoughPoint(Span const& span, size_t num_thres);
    // Mean lidar-frame point of the span; (0, 0) for an empty or inverted span.
    point<double> GetMeanPoint(Span const& span);
    // Column centre (lidar frame) by a Gauss-Newton circle fit with the fixed radius circular_radius.
    point<double> OptimizeCircleCenter(Span const& span);
    std::vector<ReflectorData> GetReflectivePlateData();
    std::vector<ReflectorData> GetReflectiveColumnData();

    // ---- matching and pose ----
    // One cycle: detection, region choice, pairing, pose. True when m_robot_pose holds a new pose.
    bool Process(LaserItem const& laser_item, orientedpoint<double, double> const& pose);
    void SetReflectorPointsInMap(std::vector<Region> const& points_in_map);
    // Region to match against, -1 when none.
    int GetReflectorRegionIndex(std::vector<ReflectorData> const& reflector_datas,
                                orientedpoint<double, double> const& pose);
    // Pairs of detections and map reflectors of the region (in map order, at most max_num nearest).
    std::vector<ReflectorData> GetReflectorDataForLoc(std::vector<ReflectorData> const& reflector_datas,
                                                      orientedpoint<double, double> const& pose,
                                                      int region_index);
    // Robot pose from at least two pairs; false when the linear solve fails or the refined residual is
    // above reflector_icp_residual (pose then still holds the refined value).
    bool ComputeGlobalPose(std::vector<ReflectorData> const& reflector_data, orientedpoint<double, double>& pose);
    // Pose of the sensor origin in the frame placed at p1 with its x axis towards p2.
    orientedpoint<double, double> ComputeLocalPose(point<double> const& p1, point<double> const& p2);

    common::CommonLogFunctions log_functions_;
    ReflectorLocParams m_params;
    orientedpoint<double, double> m_robot_pose;
    std::vector<ReflectorData> m_reflector_data;
    std::vector<Region> m_reflector_points_in_map;
    LaserItem m_laser_item;
    std::vector<point<double>> m_points_in_laser;

private:
    double rangeAt(size_t i) const;
    point<double> laserToBase(point<double> const& q) const;
    point<double> pushBack(point<double> const& q) const;
    // The detection of the span (inclusive) with centre c in the lidar frame, logged.
    ReflectorData makeReflectorData(Span const& span, point<double> const& c) const;
    void log(int level, std::string const& text) const;
};

YQ_ALGO_END
