// A test-only lidar driver, built only into the test copy of the module library: every read reports
// one 3-point scan, lidar-frame points (1, 0), (0, 1), (2, 0) placed with the mounting pose (2-D
// lidars) or left in the lidar frame (3-D lidars, whose base applies the 3-D mount). The intensity of
// every point is the x of the last robot state received through "loc_state", or -1 before any.
//   "test-feed":         no start-up delay.
//   "test-feed-delayed": a start-up delay far beyond any up time (never ready, no watchdog entry).

#include "libyqLaser/AbstractLaser.h"
#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/LaserRegistry.h"

namespace {

class TestFeedLaser : public AbstractLaser {
public:
    explicit TestFeedLaser(int delay) { m_delayRange = delay; }
    ~TestFeedLaser() override { CloseLaser(); }

    void InitLaser() override { m_connected = true; }
    void CloseLaser() override { m_connected = false; }
    void CheckLaserStatus() override {}
    void ReadLaserData() override {
        algo::RobotState state;
        double const mark = GetRobotState(state) ? state.x : -1.0;
        algo::LaserScan scan;
        std::vector<double> intensity;
        double const lidarPoints[3][2] = {{1, 0}, {0, 1}, {2, 0}};
        for (auto const& p : lidarPoints) {
            if (m_params.laserLocation >= 0) {
                scan.push_back(laser::toRobotFrame(p[0], p[1], m_params.laserPose));
            } else {
                scan.emplace_back(p[0], p[1]);
            }
            intensity.push_back(mark);
        }
        ReportLaserData(scan, intensity);
    }
};

AbstractLaser* createFeed() { return new TestFeedLaser(0); }
AbstractLaser* createDelayedFeed() { return new TestFeedLaser(100000000); }

laser::LaserRegister const TestFeedLaserRegister("test-feed", &createFeed);
laser::LaserRegister const TestDelayedFeedLaserRegister("test-feed-delayed", &createDelayedFeed);

}  // namespace
