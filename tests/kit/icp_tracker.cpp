/*
 * Tracks a pose by scan matching: the constructor loads the map points as the ICP reference, and
 * each step refines a pose predicted from odometry. Steps form a chain, since each prediction
 * starts from the pose and odometry stored by the one before.
 */
#include "kit/icp_tracker.h"

#include "algo/foundation/simple_icp.h"

namespace testkit {

struct IcpTracker::Impl {
    sdk::algo::SimpleIcp icp;
    bool started{false};
    Pose2 pose;
    Pose2 odom;
};

IcpTracker::IcpTracker(std::vector<Vec2> const& map_points) : impl_(std::make_unique<Impl>()) {
    std::vector<sdk::algo::point<double>> ref;
    ref.reserve(map_points.size());
    for (auto const& p : map_points) ref.emplace_back(p.x, p.y);
    impl_->icp.build(ref, 0);
}

IcpTracker::~IcpTracker() = default;

Pose2 IcpTracker::step(Pose2 const& odom, std::vector<Vec2> const& scan, Pose2 const& start) {
    // Only the odometry change since the last step is used, so the odometry frame need not match
    // the map.
    Pose2 const guess = impl_->started ? compose(impl_->pose, between(impl_->odom, odom)) : start;
    impl_->pose = refine(guess, scan);
    impl_->odom = odom;
    impl_->started = true;
    return impl_->pose;
}

Pose2 IcpTracker::refine(Pose2 const& guess, std::vector<Vec2> const& scan) {
    std::vector<sdk::algo::point<double>> pts;
    pts.reserve(scan.size());
    for (auto const& p : scan) pts.emplace_back(p.x, p.y);
    // The fit works on this object in place: it goes in as the guess and is read back as the
    // result.
    sdk::algo::orientedpoint<double, double> pose(guess.x, guess.y, guess.theta);
    // Inliers start within 0.5 m (the threshold is squared) and shrink towards 0.05 m as the fit settles.
    impl_->icp.fit(pts, pose, 0.25);
    return Pose2{pose.x, pose.y, pose.theta};
}

}  // namespace testkit
