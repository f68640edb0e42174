/*
 * Converts testkit poses and scans to the SDK's types and passes them to one LocDriver kept behind
 * the Impl pointer. start() comes first, with a frame and then the pose; step() then forwards one
 * frame and returns the driver's processed flag.
 */
#include "direct_chain.h"

#include "loc_driver.h"

namespace {

std::vector<sdk::algo::point<double>> toSdk(std::vector<testkit::Vec2> const& scan) {
    std::vector<sdk::algo::point<double>> out;
    out.reserve(scan.size());
    for (auto const& p : scan) out.emplace_back(p.x, p.y);
    return out;
}

loctest::Pose toSdk(testkit::Pose2 const& p) { return loctest::Pose(p.x, p.y, p.theta); }

}  // namespace

struct DirectChain::Impl {
    explicit Impl(testkit::OccupancyGrid const& grid) : driver(loctest::testParams(), grid) {}
    loctest::LocDriver driver;
    // Stamps the frame sent by start(); step() uses the caller's stamps and leaves this unchanged.
    uint64_t stamp{1000000};
};

DirectChain::DirectChain(testkit::OccupancyGrid const& grid) : d_(std::make_unique<Impl>(grid)) {}
// Defined here because unique_ptr can delete Impl only where the type is complete.
DirectChain::~DirectChain() = default;

void DirectChain::start(testkit::Pose2 const& odom0, std::vector<testkit::Vec2> const& scan0,
                        testkit::Pose2 const& pose1) {
    d_->driver.step(d_->stamp, toSdk(odom0), toSdk(scan0));
    d_->driver.relocate(pose1.x, pose1.y, pose1.theta, -1, -1, -1);
}

bool DirectChain::step(uint64_t stamp_ms, testkit::Pose2 const& odom, std::vector<testkit::Vec2> const& scan) {
    return d_->driver.step(stamp_ms, toSdk(odom), toSdk(scan)).processed;
}
