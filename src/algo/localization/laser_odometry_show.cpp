// Laser odometry: the debug video of the local map, the scan and the ICP points.
#include <iomanip>
#include <sstream>

#include "algo/foundation/cv_viewer_compact.h"
#include "algo/foundation/file_funtions.h"
#include "algo/localization/debug_output.h"
#include "algo/localization/laser_odometry.h"
#include "algo/localization/laser_odometry_detail.h"

// Draws the local map with the scan and ICP points at the current pose, and appends the picture to
// an AVI file. Show decides whether a frame is due, lets CvLocalTempMapViewer paint the scene,
// then adds three lines of matching results and writes the frame. It reads the members left by the
// matching stages, so it has to run after them to describe the current scan.
YQ_ALGO_FILTER_BEGIN

using namespace lodom_detail;

void LaserOdom::CvLocalTempMapViewer(CvViewerCompact& viewer, int wait, GridMap const& map, Pose const& pose,
                                     std::vector<point<double>> const& points,
                                     std::vector<point<double>> const& icp_points, std::string const& title,
                                     std::string const& window, bool video_only) {
    viewer.addMat(map, 0.99);
    viewer.addPoints(transformFrame(points, pose), 1, 255, 0, 0);
    viewer.addPoints(transformFrame(icp_points, pose), 1, 0, 0, 255);
    viewer.addPose(pose);
    // The scene is flipped before the title is added, so the text is not mirrored with it.
    viewer.flipud();
    viewer.addText(title, 10, 27, 1.0, 14);
    if (!video_only) viewer.show(wait, window);
}

void LaserOdom::Show(std::vector<point<double>> const& points, std::vector<point<double>> const& icp_points, int wait,
                     bool video_only) {
    // These statics are shared by every LaserOdom object in the process: one file, one canvas and
    // one last pose.
    static bool first_show = true;
    static std::string tmap_path;
    static CvViewerCompact temp_map_viewer;
    static Pose last_show_pose;
    // Returning here leaves first_show set, so the file name is made at the first call after
    // initialisation.
    if (!initialized_) return;
    if (first_show) {
        first_show = false;
        tmap_path = debug_root_ + "/laser_odom" + createFilenameByTime() + ".avi";
        tryCreateDir(tmap_path.substr(0, tmap_path.rfind('/')), log_functions_);
        // Makes the movement test below see zero distance, so the first call writes no frame;
        // recording begins once the pose changes.
        last_show_pose = cur_pose_;
    }
    // A frame is skipped only if both the shift and the turn stay under 0.005. Turning on the spot
    // by 0.01 rad is still recorded.
    if (std::hypot(cur_pose_.x - last_show_pose.x, cur_pose_.y - last_show_pose.y) < 0.005 &&
        std::fabs(cur_pose_.theta - last_show_pose.theta) < 0.005)
        return;
    last_show_pose = cur_pose_;
    std::string title = frame_name_;
    if (!laser_variety_) title += ", laser not vary!";
    CvLocalTempMapViewer(temp_map_viewer, wait, temp_map_, cur_pose_, points, icp_points, title, "LocalMap",
                         video_only);
    std::ostringstream l1, l2, l3;
    l1 << std::fixed << std::setprecision(2) << "coarse weight:" << weight_coarse_ << " select:" << coarse_select_
       << " diff:" << (coarse_rather_diff_ ? 1 : 0) << " " << coarse_dist_diff_ << " " << coarse_angle_diff_ * kRadToDeg;
    l2 << std::fixed << std::setprecision(2) << "p_step:" << (per_step_ok_ ? 1 : 0)
       << " inlier variety:" << (per_step_variety_ ? 1 : 0) << " inlier cnt:" << per_step_inliers_.size()
       << " diff:" << (per_step_large_diff_ ? 1 : 0) << " " << per_step_dist_diff_ << " "
       << per_step_angle_diff_ * kRadToDeg;
    l3 << std::fixed << std::setprecision(2) << "cloud:" << (cloud_ok_ ? 1 : 0)
       << " inlier variety:" << (cloud_variety_ ? 1 : 0) << " inlier cnt:" << cloud_inliers_.size()
       << " diff:" << (cloud_large_diff_ ? 1 : 0) << " " << cloud_dist_diff_ << " " << cloud_angle_diff_ * kRadToDeg;
    // The lines sit 23 pixels apart, continuing below the title at row 27.
    temp_map_viewer.addText(l1.str(), 5, 50, 1.2, 14);
    temp_map_viewer.addText(l2.str(), 5, 73, 1.2, 14);
    temp_map_viewer.addText(l3.str(), 5, 96, 1.2, 14);
    temp_map_viewer.writeToVideo(tmap_path);
}

YQ_ALGO_FILTER_END
