// Monte-Carlo localization of the localization module: the vision-blind revision and the vision debug
// view.
#include <cmath>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "algo/foundation/coarse_match.h"
#include "algo/foundation/cv_viewer_compact.h"
#include "algo/foundation/file_funtions.h"
#include "algo/localization/debug_output.h"
#include "algo/localization/loc_cb_log.h"
#include "algo/localization/mcl_laser.h"
#include "algo/localization/monte_carlo_localization.h"
#include "algo/localization/utils_loc.h"
#include "algo/localization/utils_slam.h"
#include "algo/localization/vision_line_observer.h"
#include "algo/localization/vision_views.h"

namespace algo {

namespace {
// Shared by every localization object in the process, since visionVideo() hands out one static
// instance. While first_come is true, the next frame picks a new path; root remembers the debug
// folder that path was made for.
struct VisionVideo {
    std::unique_ptr<CvViewerCompact> viewer;
    std::string path{"vision.avi"};
    std::string root;
    bool first_come{true};
};

VisionVideo& visionVideo() {
    static VisionVideo video;
    return video;
}
}  // namespace

// Replaces the whole vision state at once, so lines, points and grid stay from the same frame.
// visionBlindRevise reads the observed lines and the grid; showVision draws all five.
void MonteCarloLocalization::setVisionData(std::vector<VisionLine> const& map_lines,
                                           std::vector<VisionLine> const& observed_lines, Points const& map_points,
                                           Points const& vehicle_points, GridMapProb const& vision_grid) {
    map_lines_ = map_lines;
    observed_lines_ = observed_lines;
    map_points_ = map_points;
    vehicle_points_ = vehicle_points;
    vision_grid_ = vision_grid;
}

void MonteCarloLocalization::visionBlindRevise(Pose& pose) {
    Pose const v = averagePose(core_->getParticles());
    {
        std::ostringstream os;
        os << "vision pose: " << v.x << " " << v.y << " " << v.theta << ", cur_pose: " << pose.x << " " << pose.y << " "
           << pose.theta;
        log(common::debug, os.str());
    }
    // Beyond 1 m or 10 degrees the particle mean is no basis for a correction, so the caller's
    // pose is left as it came in.
    if (conflict(v, pose, 1.0, kVisionMaxDiffAngle)) {
        log(common::debug, "Above pose diff! using cur_pose");
        return;
    }
    int index = -1;
    double const best = vision_observer_->bestMatchLine(v, observed_lines_, vision_grid_, index);
    // Written as a negation so that a NaN score is refused too. The index test must come before
    // the cast below, which would turn -1 into a huge subscript.
    if (!(best > 0.8) || index < 0) return;
    VisionLine const& line = observed_lines_[static_cast<std::size_t>(index)];
    // The observed line is in the vehicle frame, so the heading is added to get its direction on
    // the map, running from end 2 to end 1.
    double const sum = v.theta + std::atan2(line.y1 - line.y2, line.x1 - line.x2);
    // Wraps the sum into -pi to pi: a heading of 3.0 plus a line angle of 1.0 gives 4.0, which
    // becomes about -2.283.
    double const a = std::atan2(std::sin(sum), std::cos(sum));
    point<double> const p = projectWithOrientedPoint(point<double>(pose.x, pose.y), Pose(v.x, v.y, a));
    // Position comes from the projection, but the heading is the particle mean's, not the incoming
    // pose's.
    pose = Pose(p.x, p.y, v.theta);
    std::ostringstream os;
    os << "Using vision projected pose: " << pose.x << " " << pose.y << " " << pose.theta
       << ", best match line angle[deg]: " << a * 57.295779513082;
    log(common::debug, os.str());
}

void MonteCarloLocalization::showVision(double mean_weight, double max_weight) {
    VisionVideo& video = visionVideo();
    if (!video.viewer) video.viewer = std::make_unique<CvViewerCompact>();
    // A new file after a close or under a new debug root: a closed video is never written over.
    if (!video.first_come && video.root != debug_root_) {
        // Setting first_come again makes the block further down choose a path under the new root
        // for this same frame.
        video.viewer->reset();
        video.first_come = true;
    }
    std::vector<Pose> const ptcs = core_->getParticles();
    cvViewVisionAuto(*video.viewer, vision_grid_, averagePose(ptcs), Points(), ptcs, time_str_, map_lines_,
                     observed_lines_, map_points_, vehicle_points_, "Vision", true, 1);
    std::ostringstream os;
    if (observed_lines_.empty()) {
        os << "No Line";
    } else {
        os << std::fixed << std::setprecision(2) << "Mean Weight:" << mean_weight << " Max Weight:" << max_weight;
    }
    os << " PtcCnt:" << ptcs.size();
    video.viewer->addText(os.str(), 5, 50, 1.2, 12);
    // The path is fixed once per video; later frames reuse it, so they land in the same file.
    if (video.first_come) {
        video.first_come = false;
        video.root = debug_root_;
        std::time_t const t = std::time(nullptr);
        std::tm now{};
        localtime_r(&t, &now);
        std::ostringstream path;
        path << debug_root_ << "/vision" << now.tm_mon + 1 << "-" << now.tm_mday << "_" << now.tm_hour << "_"
             << now.tm_min << ".avi";
        video.path = path.str();
        tryCreateDir(video.path.substr(0, video.path.rfind('/')), toLogFunctions(functions_));
    }
    video.viewer->writeToVideo(video.path);
}

// Gives "vision.avi" until a first frame has been shown, and keeps the last path after a close.
std::string MonteCarloLocalization::visionVideoPath() { return visionVideo().path; }

void MonteCarloLocalization::closeVisionVideo() {
    // The viewer exists only after the first showVision, so closing before that must skip it.
    if (visionVideo().viewer) visionVideo().viewer->reset();
    visionVideo().first_come = true;
}

}  // namespace algo
