// The floor-code localizer on a simulated drive over a 1 m grid of floor codes: straight runs, a turn
// on a code, a reversal, a universal code and a small circle, with odometry that reads 1 % long and
// drifts 0.5 degrees per metre, and a last stretch without codes that must end in a loss report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kit/floor_code_camera.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "libyqLocalization/QrLoc.h"

namespace floor_code_test {

namespace {

using testkit::Pose2;

constexpr double kDeg = 0.017453292519943;

// One piece of the drive: wait, drive straight (negative: backwards, heading kept) or turn on the spot.
struct Motion {
    enum Kind { Wait, Straight, Turn } kind;
    double amount;  // cycles, metres or radians
};

struct Figures {
    std::vector<double> place_pos;     // position error at each placement, m
    std::vector<double> place_theta;   // heading error at each placement, rad
    std::vector<double> late_theta;    // heading error at placements once 4 optimisation results exist
    std::vector<double> inferred_pos;  // position error at placements on inferred ("99") texts, m
    double worst_dead_reckoned{0.0};   // worst position error up to 1 m after a placement on a printed code
    double worst_after_inferred{0.0};  // the same after a placement on an inferred text
    double worst_odometry{0.0};        // plain odometry from the start, same cycles (baseline)
    int lost_cycle{-1};                // first cycle with status 3
    int expected_lost_cycle{-1};       // first cycle whose odometry travel since the last placement > 5 m
    int placements{0};
    int learned{0};  // codes in the code map beyond the map given
};

double rms(std::vector<double> const& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return v.empty() ? 0.0 : std::sqrt(s / static_cast<double>(v.size()));
}

double maxAbs(std::vector<double> const& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

Figures drive(std::vector<Motion> const& motions, testkit::TempDir const& dir) {
    testkit::World world;
    world.addTagGrid(0.0, 0.0, 6, 4, 1.0, 1);  // tag id 1 + 6 j + i at (i, j)
    testkit::FloorCodeCameraConfig cam;
    testkit::FloorCodeCamera camera(world, cam);
    camera.setMarking(3, testkit::CodeMarking::Universal);     // (2, 0)
    camera.setMarking(17, testkit::CodeMarking::SmallCircle);  // (4, 2)
    camera.setForm(2, testkit::CodeForm::Text16);              // (1, 0)
    camera.setForm(5, testkit::CodeForm::Text17);              // (4, 0)
    camera.setForm(11, testkit::CodeForm::Text16);             // (4, 1)

    common::CommonCbFunctions functions;
    functions.log_tag = "QRLOC";
    std::string const map_path = dir.file("grid");
    QrLoc loc(functions, [map_path] { return map_path; });
    QrCodeMap map;
    for (auto const& entry : camera.codeMap()) {
        // The code at (3, 0) is not on the map: it is learned from its own text.
        if (entry.second.x == 3.0 && entry.second.y == 0.0) continue;
        map[entry.first] = QrPose(entry.second.x, entry.second.y, entry.second.theta);
    }
    // The small circle at (4, 2) marks a spot the map knows; the universal code at (2, 0) does not.
    map[testkit::floorCodeText(4.0, 2.0, "CC", testkit::CodeForm::Text14)] = QrPose(4.0, 2.0, 0.0);
    loc.SetMap(map);

    testkit::OdometryErrors errors;
    errors.scale = 1.01;
    errors.heading_drift_per_m = 0.5 * kDeg;
    errors.sigma_angle_per_m = 0.05 * kDeg;
    errors.sigma_dist_per_m = 0.001;
    errors.seed = 21;
    Pose2 truth{0.0, 0.0, 0.0};
    testkit::SimOdometry odometry(errors, truth);
    odometry.step(truth);

    Figures f;
    uint64_t t = 1000;
    int cycle = 0;
    double since_placement = 0.0;  // true path length since the last placement
    double lost_odometry = 0.0;    // odometry travel since the last placement, as the localizer counts it
    Pose2 last_cycle_odom = odometry.pose();
    bool lost_expected_set = false;
    bool last_inferred = false;
    for (auto const& m : motions) {
        // 0.02 m or 0.02 rad per cycle (0.5 m/s, 0.5 rad/s), the last cycle's step evened out.
        int const cycles = m.kind == Motion::Wait ? static_cast<int>(m.amount)
                                                  : static_cast<int>(std::ceil(std::fabs(m.amount) / 0.02 - 1e-9));
        double const sign = m.amount < 0 ? -1.0 : 1.0;
        double const half_step = m.kind == Motion::Wait ? 0.0 : std::fabs(m.amount) / cycles / 2.0;
        for (int c = 0; c < cycles; ++c) {
            ++cycle;
            Pose2 seen_at;
            for (int half = 0; half < 2; ++half) {
                t += 20;
                double vx = 0.0;
                double w = 0.0;
                if (m.kind == Motion::Straight) {
                    truth = testkit::compose(truth, Pose2{sign * half_step, 0.0, 0.0});
                    vx = sign * 0.5;
                    since_placement += half_step;
                } else if (m.kind == Motion::Turn) {
                    truth = testkit::compose(truth, Pose2{0.0, 0.0, sign * half_step});
                    w = sign * 0.5;
                }
                Pose2 const o = odometry.step(truth);
                loc.UpdateOdom(algo::RobotState(QrPose(o.x, o.y, o.theta), algo::RobotSpeed(vx, 0.0, w), t));
                if (half == 0) {
                    seen_at = truth;
                    for (auto const& d : camera.look(truth, t)) loc.UpdateQr(d);
                }
            }
            (void)seen_at;
            bool const placing = loc.pendingDetection().has_value();
            loc.Process();
            Pose2 const o = odometry.pose();
            QrPose const step = algo::absoluteDifference(
                QrPose(o.x, o.y, o.theta), QrPose(last_cycle_odom.x, last_cycle_odom.y, last_cycle_odom.theta));
            last_cycle_odom = o;
            lost_odometry += std::hypot(step.x, step.y);
            if (placing) {
                lost_odometry = 0.0;
                since_placement = 0.0;
                lost_expected_set = false;
            }
            if (!lost_expected_set && lost_odometry > 5.0) {
                f.expected_lost_cycle = cycle;
                lost_expected_set = true;
            }
            if (loc.exception_status_ == 3 && f.lost_cycle < 0) f.lost_cycle = cycle;
            if (!loc.init_success_) continue;
            QrPose const& p = loc.robot_state_;
            double const pos = std::hypot(p.x - truth.x, p.y - truth.y);
            double const th = testkit::wrapAngle(p.theta - truth.theta);
            bool const inferred = GetQrType(loc.bestDetection().first.qr_info) == "99";
            if (placing) last_inferred = inferred;
            if (placing && inferred) f.inferred_pos.push_back(pos);
            if (placing && !inferred) {
                ++f.placements;
                f.place_pos.push_back(pos);
                f.place_theta.push_back(th);
                if (loc.optimizeQueue().size() >= 4) f.late_theta.push_back(th);
                if (std::getenv("FLOOR_CODE_TRACE") != nullptr) {
                    std::printf(
                        "cycle %d truth %.3f %.3f %.2f placed %.4f %.4f %.3f err %.1f mm %.3f deg code %s q %zu\n",
                        cycle, truth.x, truth.y, truth.theta / kDeg, p.x, p.y, p.theta / kDeg, pos * 1000, th / kDeg,
                        loc.bestDetection().first.qr_info.c_str(), loc.optimizeQueue().size());
                }
            }
            if (since_placement <= 1.0) {
                double& worst = last_inferred ? f.worst_after_inferred : f.worst_dead_reckoned;
                worst = std::max(worst, pos);
                f.worst_odometry = std::max(f.worst_odometry, std::hypot(o.x - truth.x, o.y - truth.y));
            }
        }
    }
    f.learned = static_cast<int>(loc.codeMap().size() - map.size());
    return f;
}

TEST(FloorCode, DriveOverTheCodeGrid) {
    testkit::TempDir dir;
    std::vector<Motion> const motions = {
        {Motion::Wait, 3},                                   // on the code at (0, 0): first placement
        {Motion::Straight, 4.0},                             // over (1, 0) .. (4, 0), the universal code at (2, 0)
        {Motion::Wait, 3},       {Motion::Turn, 90 * kDeg},  // on the code at (4, 0)
        {Motion::Wait, 3},       {Motion::Straight, 3.0},    // up to (4, 3) over the small circle at (4, 2)
        {Motion::Wait, 3},       {Motion::Straight, -2.0},   // backwards to (4, 1)
        {Motion::Wait, 3},       {Motion::Straight, 2.0},    // forwards to (4, 3)
        {Motion::Straight, 5.4},                             // off the grid: no codes any more
    };
    Figures const f = drive(motions, dir);
    std::printf(
        "FloorCode drive: %d placements on printed or mapped codes; placement error RMS %.2f mm / %.3f deg "
        "(max %.2f mm / %.3f deg); heading once 4 optimisation results exist RMS %.3f deg, max %.3f deg "
        "over %zu placements; worst dead-reckoned error within 1 m of a code %.2f cm (after an inferred "
        "text %.2f cm; odometry alone from the start %.2f cm); %zu placements on inferred texts, error RMS "
        "%.2f mm; loss at cycle %d, expected %d\n",
        f.placements, rms(f.place_pos) * 1000, rms(f.place_theta) / kDeg, maxAbs(f.place_pos) * 1000,
        maxAbs(f.place_theta) / kDeg, rms(f.late_theta) / kDeg, maxAbs(f.late_theta) / kDeg, f.late_theta.size(),
        f.worst_dead_reckoned * 100, f.worst_after_inferred * 100, f.worst_odometry * 100, f.inferred_pos.size(),
        rms(f.inferred_pos) * 1000, f.lost_cycle, f.expected_lost_cycle);
    EXPECT_GT(f.placements, 50);
    // Positions: the detections carry 2 mm per axis (2.8 mm in the plane).
    EXPECT_LE(rms(f.place_pos), 0.0030);
    EXPECT_LE(f.worst_dead_reckoned, 0.015);
    // Inferred texts carry the dead-reckoned position along the row: about the odometry's 1 % per metre.
    EXPECT_EQ(f.inferred_pos.size(), 3u) << "the universal code at (2, 0), three detections";
    EXPECT_LE(maxAbs(f.inferred_pos), 0.015);
    EXPECT_LE(f.worst_after_inferred, 0.025);
    // Headings come from the travel between codes, which the odometry's drift bends by about half its
    // 0.5 degrees per metre; the bias compensation takes out the steady part.
    EXPECT_LE(rms(f.place_theta), 0.5 * kDeg);
    ASSERT_FALSE(f.late_theta.empty());
    EXPECT_LE(rms(f.late_theta), 0.5 * kDeg);
    EXPECT_LE(maxAbs(f.late_theta), 1.0 * kDeg);
    EXPECT_GT(f.expected_lost_cycle, 0);
    EXPECT_EQ(f.lost_cycle, f.expected_lost_cycle);
    EXPECT_EQ(f.learned, 1) << "the code at (3, 0), from its text; inferred texts are never learned";
}

}  // namespace

}  // namespace floor_code_test
