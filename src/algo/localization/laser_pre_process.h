#pragma once
// Preparation of one lidar scan for the localization filters, and the records in which prepared scans
// travel: LaserPreProcess extracts line segments with a normal per point (Laser2Line), thins the scan
// on a 5 cm grid, flags every kept point static (1) or dynamic (0: in the corridor along the robot's x
// axis and on an empty map cell), keeps the static points that have a normal with their unit normals,
// and thins the points of every segment separately. The results stay in the object until the next
// SetData and are read by the owner right after it, on the same thread.
//
// The owner writes laser2line_'s thresholds, filter_width_, filter_dist_, map_ (not owned; the owner
// keeps the map alive) and show_static_ directly.
// Threading: none; one thread per pre-processor.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "algo/localization/common_log_functions.h"
#include "algo/localization/laser2line.h"

YQ_ALGO_BEGIN

class CvViewerCompact;

// The down-sampled points of one lidar with their static flags (1 static, 0 dynamic).
struct ScanWithStatic {
    int32_t location{0};
    uint64_t timestamp{0};
    std::vector<point<double>> points;
    std::vector<int> static_flags;
};

// The static points of one lidar that have a normal, with their unit normals (same length).
struct IcpScan {
    int32_t location{0};
    uint64_t timestamp{0};
    std::vector<point<double>> points;
    std::vector<point<double>> normals;
};

// The thinned segment points of one lidar and its segments (indexes into points).
struct SegScan {
    int32_t location{0};
    uint64_t timestamp{0};
    std::vector<point<double>> points;
    std::vector<LaserSegment> segs;
};

// All lidars merged on 5 cm grids.
struct MergeScan {
    std::vector<point<double>> points;
    std::vector<point<double>> icp_points;
    std::vector<point<double>> icp_normals;
};

// One prepared frame of all lidars. A default frame: stamp 0, empty id, zero state, empty lists,
// variety true.
struct LaserPreProcessFrame {
    uint64_t timestamp{0};
    std::string id;
    RobotState robot_state;
    std::vector<LaserItem> laser_items;
    std::vector<ScanWithStatic> scans_with_static;
    std::vector<IcpScan> icp_scans;
    std::vector<SegScan> seg_scans;
    MergeScan merge_scan;
    bool variety{true};
};

class LaserPreProcess {
public:
    explicit LaserPreProcess(common::CommonLogFunctions const& functions);
    ~LaserPreProcess();
    LaserPreProcess(LaserPreProcess const&) = delete;
    LaserPreProcess& operator=(LaserPreProcess const&) = delete;

    // Fills the outputs from one scan (robot-frame points) seen at the map pose `pose`; the map is used
    // for the dynamic test only when use_map is true and map_ is set. An empty scan empties the outputs
    // and keeps normal_angles_ of the previous non-empty scan. Points with a non-finite coordinate are
    // left out (the outputs then describe the scan without them).
    void SetData(std::vector<point<double>> const& scan, orientedpoint<double, double> const& pose,
                 bool use_map);

    // 5 cm thinning with footprint removal, static flags and normals; appends to the four outputs.
    void DownSample(std::vector<point<double>> const& scan, std::vector<double> const& angles,
                    GridMapProb const* map, std::vector<point<double>>& points, std::vector<int>& flags,
                    std::vector<point<double>>& normal_points, std::vector<point<double>>& normals);
    // Per-segment 5 cm thinning; replaces both outputs' contents with the thinned points and segments.
    void DownSampleSegs(std::vector<point<double>> const& scan, std::vector<LaserSegment> const& segments,
                        std::vector<point<double>>& seg_points, std::vector<LaserSegment>& segs);

    // Debug views (need map_): counts on standard output and a frame of the static-point video.
    void ShowScanStaticPoints(std::string const& name, std::string const& window, bool show, int wait);
    void ShowLaserScanSegs(std::string const& name, std::string const& window, bool show, int wait);
    // Points, normals and segments saved as "<debug_root_>/Split/<name>.png" (folder created).
    void ShowScanNormals(std::vector<point<double>> const& points, std::string const& name,
                         std::string const& window, bool show, int wait);

    // Diagnosis views of the last pre-processed scan (the localization cycle does not call them):
    // "Prime laser segs: <segments>, laser num: <laser_num_>" and the segments over the map;
    // "Prime scan num : <points> <marks>" and "Filter dynamic points: <points - static marks>" and the
    // static points over the map; the normals view of ShowScanNormals. Nothing is drawn without map_,
    // and a window opens only when `show` is true.
    void showPrimeLaserSegs(std::string const& name, std::string const& window, bool show);
    void showPrimeStaticPoints(std::string const& name, std::string const& window, bool show, int wait);
    void showPrimeScanNormals(std::vector<point<double>> const& points, std::string const& name,
                              std::string const& window, bool show, int wait);

    common::CommonLogFunctions log_functions_;
    orientedpoint<double, double> pose_;
    GridMapProb const* map_{nullptr};
    std::vector<point<double>> points_;
    std::vector<int> static_flags_;
    std::vector<double> normal_angles_;
    bool show_static_{false};
    std::vector<point<double>> seg_points_;
    std::vector<LaserSegment> segs_;
    std::vector<point<double>> normal_points_;
    std::vector<point<double>> normals_;
    Laser2Line laser2line_;
    double filter_width_{1.0};
    double filter_dist_{6.0};
    RobotShapeRect robot_shape_;
    // Lidars in the frame last prepared by ProcessMultiLaser.
    int laser_num_{0};
    // Folder of the debug images.
    std::string debug_root_{"../log/loc_debug"};

private:
    CvViewerCompact& viewer();
    // Drawing canvas of the debug views, made on first use (keeps image headers out of this header).
    std::unique_ptr<CvViewerCompact> viewer_;
};

YQ_ALGO_END
