/*
 * Rates candidate poses by how well the laser segments of the held scan lie on the map, by putting
 * first-lidar and second-lidar calls into the list form of a shared segment model. Thresholds,
 * mountings, grids and scans are stored in that model, so they must be set before a weight is
 * asked for. A pose weight passes a map check, then a rating of the held segments one by one, then
 * a single combining step. The debug view takes the same path, but keeps the per-segment values
 * and adds a picture to a video shared by the whole process.
 */
#include "algo/localization/segs_observer.h"

#include "algo/foundation/cv_viewer_compact.h"
#include "algo/foundation/file_funtions.h"
#include "algo/localization/debug_output.h"
#include "algo/localization/loc_cb_log.h"
#include "algo/localization/observe_model_segs.h"
#include "algo/localization/utils_loc.h"

namespace algo {

namespace {
// Lidar codes of the shared model's scan list: the first lidar, then the second.
constexpr int kFirst = 0;
constexpr int kSecond = 1;

// One video per process, opened under the debug root of the first frame shown after it was closed (or
// after the root changed), so that a closed video is never written over by the next one.
struct SegsVideo {
    // Reset whenever the video is closed or the root changes, so the frames of one file never go
    // on in another.
    CvViewerCompact viewer;
    // Empty means that no video is open; showLaserSegs then picks a new name.
    std::string path;
    // The debug root that path was built from, kept to notice a later setDebugRoot.
    std::string root;
};

// The function-local static is built at the first call and shared by all observers. Observers with
// different debug roots would therefore start a new file at each switch between them.
SegsVideo& segsVideo() {
    static SegsVideo video;
    return video;
}
}  // namespace

// Both mounting keys, "0" and "1", are entered here, so the model has an entry for either lidar
// even before setParams runs.
SegsObserver::SegsObserver(common::CommonCbFunctions const& functions)
    : functions_(functions), model_(std::make_unique<ObserverModelSegs>(toLogFunctions(functions))) {
    // setParams writes these same two values again, so a change here has to be made there too.
    model_->perspective_range_ = 3.0;
    model_->ray_len_ = 0.25;
    model_->laser_install_poses_[std::to_string(kFirst)] = Pose();
    model_->laser_install_poses_[std::to_string(kSecond)] = Pose();
}

// Defaulted here and not in the header, because the header only forward-declares ObserverModelSegs
// and unique_ptr needs the complete type to delete it.
SegsObserver::~SegsObserver() = default;

void SegsObserver::setParams(double seg_weight_thres, int min_seg_num, double min_seg_variety, bool use_perspective,
                             Pose const& laser_install_pose, Pose const& back_laser_install_pose) {
    model_->seg_weight_thres_ = seg_weight_thres;
    model_->min_seg_num_ = min_seg_num;
    model_->min_seg_variety_ = min_seg_variety;
    model_->use_perspective_ = use_perspective;
    model_->perspective_range_ = 3.0;
    model_->ray_len_ = 0.25;
    model_->laser_install_poses_[std::to_string(kFirst)] = laser_install_pose;
    model_->laser_install_poses_[std::to_string(kSecond)] = back_laser_install_pose;
}

void SegsObserver::setMap(GridMapProb const* map, GridMapTrust const* trust) { model_->SetMap(map, trust); }

void SegsObserver::setLaserScan(std::vector<point<double>> const& points, std::vector<LaserSegment> const& segments) {
    SegScan first;
    first.location = kFirst;
    first.points = points;
    first.segs = segments;
    model_->SetLaserScan({first});
}

// The order of the list matters: rateAll and segments() find a lidar by its position in it, while
// the location code tells the model which lidar the scan came from.
void SegsObserver::setLaserScan(std::vector<point<double>> const& points1, std::vector<LaserSegment> const& segments1,
                                std::vector<point<double>> const& points2, std::vector<LaserSegment> const& segments2) {
    SegScan first, second;
    first.location = kFirst;
    first.points = points1;
    first.segs = segments1;
    second.location = kSecond;
    second.points = points2;
    second.segs = segments2;
    model_->SetLaserScan({first, second});
}

// The segment refers to its points by index, so `points` must be the scan it was cut from, and
// first_lidar must name the lidar that took it.
double SegsObserver::computeLikelihoodLaserSeg(Pose const& pose, std::vector<point<double>> const& points,
                                               LaserSegment const& segment, double& trusted, bool first_lidar) const {
    return model_->ComputeLikelihoodLaserSeg(pose, first_lidar ? kFirst : kSecond, points, segment, trusted);
}

// The inner lists hold one value per segment and the outer list one entry per lidar, here a single
// one. Both lists must follow the order of the held segments, as rateAll fills them.
double SegsObserver::caculateSegsWeight(bool& varied, std::vector<double> const& trusted,
                                        std::vector<double> const& occupancy) const {
    return model_->CaculateSegsWeight(varied, {trusted}, {occupancy});
}

double SegsObserver::caculateSegsWeight(bool& varied, std::vector<double> const& trusted1,
                                        std::vector<double> const& occupancy1, std::vector<double> const& trusted2,
                                        std::vector<double> const& occupancy2) const {
    return model_->CaculateSegsWeight(varied, {trusted1, trusted2}, {occupancy1, occupancy2});
}

// Tests only the cell of the pose itself, not those of the scan. Rows come from y and columns from
// x, and inMap takes the row first.
bool SegsObserver::poseOnMap(Pose const& pose) const {
    GridMapProb const* map = model_->map_;
    // Written as a negated comparison so that a resolution that is not a number is refused along
    // with zero and negative ones.
    if (map == nullptr || !(map->resolution > 0.0)) return false;
    return map->inMap(gridIndex(pose.y, map->origin.y, map->resolution),
                      gridIndex(pose.x, map->origin.x, map->resolution));
}

// Fills one trust and one occupancy value per held segment, at the segment's own index. Lists of a
// lidar that has no scan, or that is left out by `second`, end up empty, so nothing from an
// earlier call remains in them.
void SegsObserver::rateAll(Pose const& pose, bool second, std::vector<double>& t1, std::vector<double>& o1,
                           std::vector<double>& t2, std::vector<double>& o2) const {
    auto const& scans = model_->seg_scans_;
    auto rate = [&](SegScan const& scan, std::vector<double>& t, std::vector<double>& o) {
        t.assign(scan.segs.size(), 0.0);
        o.assign(scan.segs.size(), 0.0);
        for (std::size_t i = 0; i < scan.segs.size(); ++i) {
            o[i] = model_->ComputeLikelihoodLaserSeg(pose, scan.location, scan.points, scan.segs[i], t[i]);
        }
    };
    t1.clear();
    o1.clear();
    t2.clear();
    o2.clear();
    if (!scans.empty()) rate(scans[0], t1, o1);
    if (second && scans.size() > 1) rate(scans[1], t2, o2);
}

// Leaves a held second scan unrated. For a pose off the map `varied` is not written, so the caller
// must give it a value beforehand.
double SegsObserver::computePoseWeightSingle(bool& varied, Pose const& pose) const {
    if (!poseOnMap(pose)) return kLikelihoodFloor;
    std::vector<double> t1, o1, t2, o2;
    rateAll(pose, false, t1, o1, t2, o2);
    return caculateSegsWeight(varied, t1, o1);
}

// Also works when only one scan is held: the second pair of lists is then empty. As in the single
// form, `varied` stays untouched for a pose off the map.
double SegsObserver::computePoseWeightDouble(bool& varied, Pose const& pose) const {
    if (!poseOnMap(pose)) return kLikelihoodFloor;
    std::vector<double> t1, o1, t2, o2;
    rateAll(pose, true, t1, o1, t2, o2);
    return caculateSegsWeight(varied, t1, o1, t2, o2);
}

// weights[i] belongs to poses[i]; a pose off the map keeps its place with the floor value, and no
// poses give an empty list. The variety flag is dropped.
void SegsObserver::computePoseWeightSingle(std::vector<Pose> const& poses, std::vector<double>& weights) const {
    weights.resize(poses.size());
    for (std::size_t i = 0; i < poses.size(); ++i) {
        bool varied = false;
        weights[i] = computePoseWeightSingle(varied, poses[i]);
    }
}

void SegsObserver::computePoseWeightDouble(std::vector<Pose> const& poses, std::vector<double>& weights) const {
    weights.resize(poses.size());
    for (std::size_t i = 0; i < poses.size(); ++i) {
        bool varied = false;
        weights[i] = computePoseWeightDouble(varied, poses[i]);
    }
}

void SegsObserver::cvVeiewLaserSegs(CvViewerCompact& viewer, GridMapProb const& map, Pose const& pose,
                                    std::vector<std::vector<point<double>>> const& segment_points, double weight,
                                    int mode, std::vector<Pose> const& particles, std::string const& title,
                                    std::string const& window, bool no_show, int wait) const {
    model_->CvVeiewLaserSegs(viewer, map, pose, segment_points, weight, mode, particles, title, window, no_show, wait);
}

void SegsObserver::cvVeiewLaserSegsAuto(CvViewerCompact& viewer, Pose const& pose,
                                        std::vector<std::vector<point<double>>> const& segment_points, double weight,
                                        int mode, std::vector<Pose> const& particles, std::string const& title,
                                        std::string const& window, bool no_show, int wait) const {
    model_->CvVeiewLaserSegsAuto(viewer, pose, segment_points, weight, mode, particles, title, window, no_show, wait);
}

// Computes the weight as computePoseWeightDouble does, but keeps the per-segment lists in order to
// report them and to pick the matched segments for drawing.
bool SegsObserver::showLaserSegs(Pose const& pose, std::string const& title, int mode, std::vector<double>& trusted,
                                 std::vector<double>& occupancy, std::vector<double>& directions,
                                 std::vector<double>& lengths, std::vector<int>& counts, std::vector<int>& matched,
                                 double& weight, bool no_show, int wait, std::vector<Pose> const& particles) {
    SegsVideo& video = segsVideo();
    // True for the first call, after closeVideo and after a change of root. The old viewer is
    // reset before the new path is set.
    if (video.path.empty() || video.root != debug_root_) {
        video.viewer.reset();
        video.root = debug_root_;
        video.path = debug_root_ + "/laser_segs" + createFilenameByTime() + ".avi";
        tryCreateDir(debug_root_, toLogFunctions(functions_));
    }
    if (!poseOnMap(pose)) return false;
    std::vector<double> t1, o1, t2, o2;
    rateAll(pose, true, t1, o1, t2, o2);
    bool varied = false;
    weight = caculateSegsWeight(varied, t1, o1, t2, o2);
    trusted = t1;
    trusted.insert(trusted.end(), t2.begin(), t2.end());
    occupancy = o1;
    occupancy.insert(occupancy.end(), o2.begin(), o2.end());
    directions.clear();
    lengths.clear();
    counts.clear();
    matched.clear();
    std::vector<std::vector<point<double>>> segment_points;
    auto const& scans = model_->seg_scans_;
    int position = 0;
    // The limit of two matches rateAll, which rates no more than two scans; a further one would
    // push `position` past the end of the joined lists.
    for (std::size_t k = 0; k < scans.size() && k < 2; ++k) {
        for (auto const& seg : scans[k].segs) {
            directions.push_back(seg.normal_angle);
            lengths.push_back(seg.length);
            counts.push_back(seg.point_num);
            double const o = occupancy[static_cast<std::size_t>(position)];
            double const t = trusted[static_cast<std::size_t>(position)];
            // Both values must reach the threshold: at 0.5, an occupancy of 0.8 with a
            // trust-weighted 0.4 is no match.
            if (o >= model_->seg_weight_thres_ && t >= model_->seg_weight_thres_) {
                matched.push_back(position);
                std::vector<point<double>> pts;
                // end_index is inclusive. The sign is tested before the cast, since a negative
                // index would turn into a huge unsigned one.
                for (int i = seg.start_index; i <= seg.end_index; ++i) {
                    if (i >= 0 && static_cast<std::size_t>(i) < scans[k].points.size())
                        pts.push_back(scans[k].points[i]);
                }
                segment_points.push_back(std::move(pts));
            }
            // Counts unmatched segments too, so that `matched` indexes the joined lists. With
            // three segments from the first lidar and two from the second, the last one has
            // position 4.
            ++position;
        }
    }
    cvVeiewLaserSegsAuto(video.viewer, pose, segment_points, weight, mode, particles, title, "LaserSegs", no_show,
                         wait);
    // Must come after the drawing and before the write, so that the note lands on this frame.
    if (!varied) video.viewer.addText("Segs not vary", 5, 73, 1.2, 12);
    return video.viewer.writeToVideo(video.path);
}

std::string SegsObserver::videoPath() { return segsVideo().path; }

// Clearing the path is enough to make the next showLaserSegs choose a new file; the stored root
// can stay.
void SegsObserver::closeVideo() {
    segsVideo().viewer.reset();
    segsVideo().path.clear();
}

double SegsObserver::perspectiveRange() const { return model_->perspective_range_; }
double SegsObserver::perspectiveRayLength() const { return model_->ray_len_; }
double SegsObserver::totalLength() const { return model_->total_len_; }

// Returns a reference into the model's scan list, so copy the segments if they are needed beyond
// the next setLaserScan. A lidar without a scan gets the static empty list, which stays valid
// after the return.
std::vector<LaserSegment> const& SegsObserver::segments(bool first_lidar) const {
    static std::vector<LaserSegment> const none;
    auto const& scans = model_->seg_scans_;
    std::size_t const k = first_lidar ? 0 : 1;
    return k < scans.size() ? scans[k].segs : none;
}

}  // namespace algo
