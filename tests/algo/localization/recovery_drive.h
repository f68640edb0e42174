#pragma once
// The drives of the localization recovery tests, shared by both builds' suites: the test kit's hall
// loop (a lidar frame every 0.09 m unless a drive asks for other steps), its odometry (1 % long, a little noise) and
// what is done to the robot at one frame: the odometry slips, the robot is carried with its lidar blocked, or it is set
// down in another room.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/carmen_protocol.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"

namespace loctest {

// What is done to the robot at frame `at` of the drive.
struct RecoveryFault {
    std::string label;
    size_t at{0};
    testkit::Pose2 slip;   // extra motion the odometry reports in that frame
    size_t carried{0};     // drive poses the robot is carried over, odometry still, lidar blocked
    size_t blocked{0};     // frames without a lidar scan meanwhile
    testkit::Pose2 taken;  // where the robot is set down instead of its drive (taken.x > 0)
};

struct RecoveryDrive {
    std::vector<testkit::Pose2> truth;
    std::vector<testkit::Pose2> odom;
};

// The hall loop with a frame every `step` metres.
inline std::vector<testkit::Pose2> recoveryHallLoop(double step = 0.09) {
    return testkit::driveThrough({{2, 2}, {20, 2}, {20, 7}, {13, 7}, {13, 12.6}, {3, 12.6}, {3, 2}, {8, 2}}, step, 0.1);
}

// From the fault on, frame by frame: the first frame (counted from the fault) whose pose is near the truth, and the
// largest position error from `settle` frames after that one.
struct BackOnTrack {
    long back{-1};
    double worst_after{0.0};
    void add(long since, bool near, double error, long settle) {
        if (back < 0 && near)
            back = since;
        else if (back >= 0 && since > back + settle)
            worst_after = std::max(worst_after, error);
    }
};

// The true poses and the odometry of `truth` with the fault applied.
inline RecoveryDrive recoveryDrive(RecoveryFault const& f, std::vector<testkit::Pose2> truth) {
    testkit::OdometryErrors errors;
    errors.scale = 1.01;
    errors.sigma_dist_per_m = 0.003;
    errors.sigma_angle_per_rad = 0.003;
    std::vector<testkit::Pose2> odom = testkit::odometryFor(truth, errors);
    if (f.taken.x > 0) {
        // From `at` on the robot drives a straight line from where it was set down, while the odometry
        // goes on with the loop it believes in.
        for (size_t i = f.at; i < truth.size(); ++i)
            truth[i] = testkit::compose(
                f.taken, testkit::Pose2{0.09 * static_cast<double>(std::min<size_t>(i - f.at, 40)), 0.0, 0.0});
    }
    if (f.carried > 0) {
        // The robot is carried from pose at-1 to pose at-1+carried; the odometry does not move meanwhile.
        testkit::Pose2 const still = odom[f.at - 1];
        std::vector<testkit::Pose2> t2(truth.begin(), truth.begin() + static_cast<long>(f.at));
        std::vector<testkit::Pose2> o2(odom.begin(), odom.begin() + static_cast<long>(f.at));
        for (size_t i = f.at - 1 + f.carried; i < truth.size(); ++i) {
            t2.push_back(truth[i]);
            o2.push_back(testkit::compose(still, testkit::between(odom[f.at - 1 + f.carried], odom[i])));
        }
        truth = t2;
        odom = o2;
    }
    if (f.slip.x != 0 || f.slip.y != 0 || f.slip.theta != 0) {
        testkit::Pose2 const before = odom[f.at - 1];
        for (size_t i = f.at; i < odom.size(); ++i)
            odom[i] = testkit::compose(testkit::compose(before, f.slip), testkit::between(before, odom[i]));
    }
    return RecoveryDrive{truth, odom};
}

// The slip and the carry of the recovery suites: a wheel slip the odometry reports as 2 m and 30 degrees
// in one frame; a robot carried 5 m along its way (round the first corner) while its lidar is blocked
// for 20 frames.
inline RecoveryFault recoverySlip() {
    RecoveryFault slip;
    slip.label = "odometry slips 2 m and 30 degrees in one frame";
    slip.at = 60;
    slip.slip = testkit::Pose2{2.0, 0.0, 30.0 * M_PI / 180.0};
    return slip;
}

// A wheel that slips `along` metres along the way and `across` metres across it in one frame (spinning on a threshold,
// pushed sideways): a step the odometry reports off by that much, too short for the slip detection, which needs
// several frames in a row.
inline RecoveryFault recoveryShortSlip(double along, double across) {
    RecoveryFault slip;
    char label[96];
    std::snprintf(label, sizeof label, "odometry slips %.1f m along and %.1f m across the way in one frame", along,
                  across);
    slip.label = label;
    slip.at = 60;
    slip.slip = testkit::Pose2{along, across, 0.0};
    return slip;
}

inline RecoveryFault recoveryCarry() {
    RecoveryFault carry;
    carry.label = "carried 5 m with the lidar blocked for 20 frames";
    carry.at = 170;  // near the end of the first leg, carried round the corner to the second
    carry.carried = 71;
    carry.blocked = 20;
    return carry;
}

}  // namespace loctest
