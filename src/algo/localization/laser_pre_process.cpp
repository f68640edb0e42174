/*
 * Turns one raw lidar scan into the thinned points, static flags, normals and segments that the
 * localization reads from the object's members. SetData drives the work: it drops non-finite
 * points, clears the old results, lets laser2line_ fit segments, then runs DownSample and
 * DownSampleSegs on that same scan, because angles and segments refer to its indexes. The show
 * methods change no results; they print counts and draw what the last SetData left, over map_
 * where the view needs it.
 */
#include "algo/localization/laser_pre_process.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>
#include <sstream>

#include "algo/foundation/cv_plot_compact.h"
#include "algo/foundation/cv_viewer_compact.h"
#include "algo/foundation/file_funtions.h"
#include "algo/foundation/first_come_cells.h"
#include "algo/foundation/utils_cv_show.h"
#include "algo/localization/utils_slam.h"

YQ_ALGO_BEGIN

namespace {
constexpr double kCell = 0.05;
}

LaserPreProcess::LaserPreProcess(common::CommonLogFunctions const& functions) : log_functions_(functions) {}

// Defined here because unique_ptr needs the complete CvViewerCompact to delete it, and the header
// only declares that class.
LaserPreProcess::~LaserPreProcess() = default;

CvViewerCompact& LaserPreProcess::viewer() {
    if (!viewer_) viewer_ = std::make_unique<CvViewerCompact>();
    return *viewer_;
}

void LaserPreProcess::SetData(std::vector<point<double>> const& input,
                              orientedpoint<double, double> const& pose, bool use_map) {
    // A lidar may report a missing return as a non-finite point; such a point has no cell and would
    // size the thinning grid from an infinite box, so it is left out here.
    bool const allFinite = std::all_of(input.begin(), input.end(), [](point<double> const& p) {
        return std::isfinite(p.x) && std::isfinite(p.y);
    });
    std::vector<point<double>> finite;
    if (!allFinite) {
        for (auto const& p : input) {
            if (std::isfinite(p.x) && std::isfinite(p.y)) finite.push_back(p);
        }
    }
    // Binds to the input itself in the usual case; the copy is used only when a point had to be
    // dropped.
    std::vector<point<double>> const& scan = allFinite ? input : finite;
    // Must be stored before DownSample, which reads pose_ to place points on the map.
    pose_ = pose;
    // DownSample appends to its outputs, so results of the previous scan would otherwise remain in
    // front of the new ones.
    points_.clear();
    static_flags_.clear();
    segs_.clear();
    normal_points_.clear();
    normals_.clear();
    seg_points_.clear();
    if (!scan.empty()) {
        laser2line_.SetLaserScan(scan);
        laser2line_.SplitFitting();
        normal_angles_ = laser2line_.normal_angles_;
        DownSample(scan, normal_angles_, use_map ? map_ : nullptr, points_, static_flags_, normal_points_,
                   normals_);
        DownSampleSegs(scan, laser2line_.segs_, seg_points_, segs_);
    }
    if (show_static_ && map_ != nullptr) ShowScanStaticPoints("", "StaticPoints", false, 0);
}

void LaserPreProcess::DownSample(std::vector<point<double>> const& scan, std::vector<double> const& angles,
                                 GridMapProb const* map, std::vector<point<double>>& points,
                                 std::vector<int>& flags, std::vector<point<double>>& normal_points,
                                 std::vector<point<double>>& normals) {
    if (scan.empty()) return;
    // The box of the finite points: a non-finite one takes no cell and must not widen the grid.
    double xmin = 0.0, xmax = 0.0, ymin = 0.0, ymax = 0.0;
    // Lets the first finite point seed the box; starting from the zeros would stretch it to the
    // origin. Points with x from 2 to 3 give xmin = 2.
    bool any = false;
    for (auto const& p : scan) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        xmin = any ? std::min(xmin, p.x) : p.x;
        xmax = any ? std::max(xmax, p.x) : p.x;
        ymin = any ? std::min(ymin, p.y) : p.y;
        ymax = any ? std::max(ymax, p.y) : p.y;
        any = true;
    }
    // The extra cell makes room for points on the upper edge: a box 1 m wide gives 1 / 0.05 + 1 =
    // 21 columns.
    FirstComeCells cells(xmin, ymin, kCell, (xmax - xmin) / kCell + 1.0, (ymax - ymin) / kCell + 1.0);
    double const c = std::cos(pose_.theta), s = std::sin(pose_.theta);
    RobotShapeRect const& f = robot_shape_;
    // The points of one segment share its normal angle: its cosine and sine are worked out once per run.
    double normal_angle = -1.0;
    point<double> normal;
    for (size_t i = 0; i < scan.size(); ++i) {
        double const u = scan[i].x, v = scan[i].y;
        // Drops returns from the robot's own body, with a margin of 5 cm on each side. With front
        // = 0.4, a point at u = 0.44 between the sides is dropped and one at 0.46 is kept. Testing
        // before the cell is taken keeps such a point from blocking its cell for a later one.
        if (u < f.front + 0.05 && u > -f.back - 0.05 && v < f.left + 0.05 && v > -f.right - 0.05) continue;
        // The first point in a cell wins, so scan order decides which point represents it.
        if (!cells.take(u, v)) continue;
        points.push_back(scan[i]);
        int flag = 1;
        // The corridor extends both ahead and behind, since u is tested by magnitude. With the
        // default width and distance it covers 0.5 m to each side and just under 6 m along the
        // axis; points outside it stay static without a map lookup.
        if (map != nullptr && std::fabs(v) <= filter_width_ * 0.5 && std::fabs(u) < filter_dist_) {
            // Rotates by the heading, then shifts: at pose (1, 2) turned by 90 degrees, the point
            // (3, 0) lands on (1, 5).
            double const x = pose_.x + c * u - s * v;
            double const y = pose_.y + s * u + c * v;
            int const mc = gridIndex(x, map->origin.x, map->resolution);
            int const mr = gridIndex(y, map->origin.y, map->resolution);
            // Any positive cell value keeps the point static, and so does a position outside the
            // map, where nothing is known about it.
            if (map->inMap(mr, mc) && map->cells[mr][mc] / 255.0 <= 0.0) flag = 0;
        }
        flags.push_back(flag);
        // Points beyond the end of the angle list count as having no normal.
        double const a = i < angles.size() ? angles[i] : -1.0;
        // Points and flags grow together, while this pair takes only static points with a normal
        // and may be shorter; indexes must not be mixed between the two pairs.
        if (flag >= 1 && a > 0.0) {
            if (a != normal_angle) {
                normal_angle = a;
                normal = point<double>(std::cos(a), std::sin(a));
            }
            normal_points.push_back(scan[i]);
            normals.push_back(normal);
        }
    }
}

void LaserPreProcess::DownSampleSegs(std::vector<point<double>> const& scan,
                                     std::vector<LaserSegment> const& segments,
                                     std::vector<point<double>>& seg_points,
                                     std::vector<LaserSegment>& segs) {
    seg_points.clear();
    segs.clear();
    downSampleSegs(scan, segments, seg_points, segs);
}

void LaserPreProcess::ShowScanStaticPoints(std::string const& name, std::string const& window, bool show,
                                           int wait) {
    std::cout << "scan num : " << points_.size() << " " << static_flags_.size() << std::endl;
    // Flags are 0 or 1, so their sum is the number of static points: 200 points with a sum of 180
    // print 20 as dynamic.
    int const statics = std::accumulate(static_flags_.begin(), static_flags_.end(), 0);
    std::cout << "Filter dynamic points: " << static_cast<long>(points_.size()) - statics << std::endl;
    if (map_ == nullptr) return;
    showStaticPoints(viewer(), pose_, *map_, points_, static_flags_, name, window, !show, wait);
}

void LaserPreProcess::ShowLaserScanSegs(std::string const& name, std::string const& window, bool show,
                                        int wait) {
    std::cout << "laser segs: " << segs_.size() << std::endl;
    if (map_ == nullptr) return;
    showLaserSegs(viewer(), pose_, *map_, segs_, seg_points_, name, window, !show, wait);
}

// Normals are drawn only if points has as many entries as normal_angles_, which belongs to the
// full scan of the last non-empty SetData. The thinned points_ would usually differ in length and
// show no normals.
void LaserPreProcess::ShowScanNormals(std::vector<point<double>> const& points, std::string const& name,
                                      std::string const& window, bool show, int wait) {
    std::vector<point<double>> unit;
    int count = 0;
    for (double a : normal_angles_) {
        if (a >= 0.0) {
            unit.emplace_back(std::cos(a), std::sin(a));
            ++count;
        } else {
            // A zero vector holds the place of a missing normal, so that unit stays parallel to
            // the angles.
            unit.emplace_back(0.0, 0.0);
        }
    }
    auto const [xmin, xmax, ymin, ymax] = boundingRange(points);
    CvPlotCompact plot;
    plot.setRange(xmin - 1, xmax + 1, ymin - 1, ymax + 1);
    plot.plot(points, false, 7);
    if (unit.size() == points.size()) plot.plotNormal(points, unit, 2, 0.2);
    plot.plotPose(orientedpoint<double, double>(0, 0, 0), 0);
    for (size_t i = 0; i < segs_.size(); ++i) {
        std::vector<point<double>> pts;
        // end_index is inclusive, and the bounds tests skip indexes that fall outside seg_points_.
        for (int k = segs_[i].start_index;
             k <= segs_[i].end_index && k < static_cast<int>(seg_points_.size()); ++k) {
            if (k >= 0) pts.push_back(seg_points_[k]);
        }
        // The style index repeats after six segments, so the seventh gets 0 again.
        plot.plot(pts, true, static_cast<int>(i % 6));
    }
    plot.flipud();
    std::ostringstream text;
    text << points.size() << " " << count;
    plot.addText(text.str(), 5, 60, 3.0, 12);
    std::string const folder = debug_root_ + "/Split/";
    createDir(folder);
    plot.saveImage(folder + name + ".png");
    if (show) plot.show(wait, window);
}

void LaserPreProcess::showPrimeLaserSegs(std::string const& name, std::string const& window, bool show) {
    std::cout << "Prime laser segs: " << segs_.size() << ", laser num: " << laser_num_ << std::endl;
    if (map_ == nullptr) return;
    showLaserSegs(viewer(), pose_, *map_, segs_, seg_points_, name, window, !show, 0);
}

void LaserPreProcess::showPrimeStaticPoints(std::string const& name, std::string const& window, bool show,
                                            int wait) {
    std::cout << "Prime scan num : " << points_.size() << " " << static_flags_.size() << std::endl;
    int const statics = std::accumulate(static_flags_.begin(), static_flags_.end(), 0);
    std::cout << "Filter dynamic points: " << static_cast<int>(points_.size()) - statics << std::endl;
    if (map_ == nullptr) return;
    showStaticPoints(viewer(), pose_, *map_, points_, static_flags_, name, window, !show, wait);
}

void LaserPreProcess::showPrimeScanNormals(std::vector<point<double>> const& points, std::string const& name,
                                           std::string const& window, bool show, int wait) {
    ShowScanNormals(points, name, window, show, wait);
}

YQ_ALGO_END
