// The laser odometry check's default matcher over the navigation library's laser odometry (driver
// profile).
#include "yqDriver/LaserOdometryMatcher.h"

#include "loc/laser_odometry.h"
#include "loc/slam/coarse_match.h"

namespace driver {
namespace {

// Builds a new list in the same order, passing on only x and y.
yqind_libs::PointList toNavPoints(std::vector<algo::point<double>> const& points) {
    yqind_libs::PointList out;
    out.reserve(points.size());
    for (auto const& p : points) out.emplace_back(p.x, p.y);
    return out;
}

yqind_libs::RobotPose toNavPose(algo::orientedpoint<double, double> const& p) {
    return yqind_libs::RobotPose(p.x, p.y, p.theta);
}

// Adapts the check's matcher calls to the navigation library by converting points and poses at
// each call. The state between scans lives in odometry_, so one instance must serve one sequence
// of scans.
class LaserOdometryMatcher : public LaserOdomMatcher {
public:
    LaserOdometryMatcher() : odometry_("LODOM", yqind_libs::LaserOdomProfile::Driver) {}

    // Tests the points without touching odometry_. The check passes the result on to
    // setLaserFrame, which converts the same points again.
    bool scanVariaty(std::vector<algo::point<double>> const& points, double& spread, double threshold) override {
        return yqind_libs::scanVariaty(toNavPoints(points), spread, threshold);
    }

    void setLaserFrame(std::vector<algo::point<double>> const& points,
                       algo::orientedpoint<double, double> const& predicted, bool variety, std::string tag) override {
        odometry_.setLaserFrame(toNavPoints(points), toNavPose(predicted), variety, tag);
    }

    void init(std::vector<algo::point<double>> const& points, algo::orientedpoint<double, double> const& pose,
              algo::orientedpoint<double, double> const& pose2, std::string const& tag) override {
        odometry_.init(toNavPoints(points), toNavPose(pose), toNavPose(pose2), tag);
    }

    algo::orientedpoint<double, double> currentPose() const override {
        // Reads the pose of the current frame, so the check calls this after setLaserFrame. The
        // result is a copy and does not change with later frames.
        yqind_libs::RobotPose const& p = odometry_.cur_frame_.odom_pose;
        return algo::orientedpoint<double, double>(p.x, p.y, p.theta);
    }

private:
    yqind_libs::LaserOdometry odometry_;
};

}  // namespace

std::unique_ptr<LaserOdomMatcher> makeLaserOdometryMatcher() { return std::make_unique<LaserOdometryMatcher>(); }

}  // namespace driver
