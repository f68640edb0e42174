// Floor and joint solves of the 3-D sensor extrinsics.

#include "yqCalibration/sensor_3d_extri_calibration/extrinsic_solve.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "algo/foundation/cv_plot_compact.h"
#include "algo/foundation/points_filter.h"
#include "algo/foundation/simple_icp.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCommon/time_utils.h"

namespace calibration {
namespace sensor3d {
namespace {

// Corrects a 3-D sensor's configured extrinsics from what its cloud shows. Both solves follow one
// path: segment the cloud into planes, pick the wanted ones, keep their largest cluster, derive a
// correction and apply it on the left of the configured rotation. FloorSolve takes the correction
// from the floor's normal and mean height, JointSolve from an ICP match of two walls against 2-D
// lidar points. Angles are read back through SolveEuler, compared with the configured ones within
// fixed limits, and the result is assigned only after the last check.
constexpr double kSolvePi = 3.141592653589793;
constexpr double kSolveMaxAngle = 0.139626340159544;  // 8 degrees
constexpr double kSolveMaxShift = 0.15;               // m
constexpr double kSolveFlip = 2.356194490192345;      // 3 pi / 4
constexpr double kFloorBelowZero = 0.005;             // m
constexpr double kIcpMaxResidual = 0.08;
constexpr double kIcpMaxDistance = 0.2;  // m

Eigen::Vector3d SolveAxis(int index) { return Eigen::Vector3d::Unit(index); }

std::string SolveNumbers(std::initializer_list<double> values) {
    std::ostringstream out;
    bool first = true;
    for (double v : values) {
        if (!first) out << ' ';
        out << v;
        first = false;
    }
    return out.str();
}

void SolveInfo(std::string const& label, std::initializer_list<double> values) {
    CalibLog(common::info, label + SolveNumbers(values));
}

// Returns false in every case, so a solve can log its reason and leave in one statement.
bool SolveFail(std::string const& reason) {
    CalibLog(common::error, reason);
    return false;
}

bool SolveCancelled(ExtrinsicSolveSetup const& setup) { return setup.cancel != nullptr && setup.cancel->load(); }

// The cancel flag as the clustering asks it: the procedure's job raises it for a cancel task and at the
// task's time limit.
StopCheck SolveStopCheck(ExtrinsicSolveSetup const& setup) {
    // The lambda holds a copy of the pointer, not a reference to the setup, so only the flag
    // itself has to outlive it. Without a flag the returned check is empty, and ClusterFilter
    // tests for that before calling it.
    std::atomic<bool> const* cancel = setup.cancel;
    if (cancel == nullptr) return StopCheck();
    return [cancel] { return cancel->load(); };
}

void SolveSave(ExtrinsicSolveSetup const& setup, std::string const& name, Points3 const& points) {
    // The folder and name are joined as they are, so log_dir has to bring its own separator. Files
    // are appended to, so repeated solves with the same folder collect in them.
    if (!setup.log_dir.empty()) SaveCloudToStreamFile(common::get_cur_ts(), points, setup.log_dir + name);
}

// Euler angles of q about the order, the first kept near a0 by the alternative triple.
Eigen::Vector3d SolveEuler(Eigen::Quaterniond const& q, AxisOrder const& axis_type, double a0) {
    Eigen::Vector3d e = q.toRotationMatrix().eulerAngles(axis_type[0], axis_type[1], axis_type[2]);
    SolveInfo("euler angle: ", {e[0], e[1], e[2]});
    // One rotation has two Euler triples, (a, b, c) and (a + pi, pi - b, c + pi), and Eigen may
    // return the one far from the configuration. With a0 = -1.0 and e[0] = 2.14 the difference is
    // about pi, so the other triple is taken and its first angle wraps to -1.0. Beyond 3 pi / 4
    // the other first angle is sure to lie within pi / 4 of a0.
    if (std::fabs(WrapSolveAngle(e[0] - a0)) > kSolveFlip) {
        e = Eigen::Vector3d(WrapSolveAngle(e[0] + kSolvePi), -WrapSolveAngle(e[1] + kSolvePi),
                            WrapSolveAngle(e[2] + kSolvePi));
        SolveInfo("new euler angle: ", {e[0], e[1], e[2]});
    }
    return e;
}

bool AllFinite(Extrinsics const& e) {
    for (double v : e) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

}  // namespace

// The truncation takes off whole turns first, so the loops stay short even for huge values: 100
// drops by 15 turns to 5.752, and one loop step gives -0.531. NaN fails each comparison and comes
// back as NaN; an infinity becomes NaN as well.
double WrapSolveAngle(double v) {
    double const two_pi = 2.0 * kSolvePi;
    if (std::fabs(v) > two_pi) v -= std::trunc(v / two_pi) * two_pi;
    while (v > kSolvePi) v -= two_pi;
    while (v <= -kSolvePi) v += two_pi;
    return v;
}

// A vector is turned by the last axis first. The default order {2, 1, 0} gives Rz * Ry * Rx. The
// indices must be 0 to 2, which the solves ensure by calling RotationOrderUsable beforehand.
Eigen::Quaterniond ExtrinsicsRotation(Extrinsics const& e, AxisOrder const& axis_type) {
    return Eigen::Quaterniond(Eigen::AngleAxisd(e[3], SolveAxis(axis_type[0]))) *
           Eigen::Quaterniond(Eigen::AngleAxisd(e[4], SolveAxis(axis_type[1]))) *
           Eigen::Quaterniond(Eigen::AngleAxisd(e[5], SolveAxis(axis_type[2])));
}

Eigen::Isometry3d ExtrinsicsTransform(Extrinsics const& e, AxisOrder const& axis_type) {
    Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
    t.linear() = ExtrinsicsRotation(e, axis_type).toRotationMatrix();
    t.translation() = Eigen::Vector3d(e[0], e[1], e[2]);
    return t;
}

bool RotationOrderUsable(AxisOrder const& axis_type, bool fix_pitch, bool fix_roll, std::string* why) {
    bool seen[3] = {false, false, false};
    for (int a : axis_type) {
        // The range test comes first so that seen[a] is never read out of bounds. An order such as
        // {2, 2, 0} fails at its second entry.
        if (a < 0 || a > 2 || seen[a]) {
            if (why) *why = "旋转顺序必须包含x、y、z轴各一次";
            return false;
        }
        seen[a] = true;
    }
    // With each axis once both fixes find their axis; the checks stay for orders read unchecked.
    if ((fix_pitch && !seen[1]) || (fix_roll && !seen[0])) {
        if (why) *why = "旋转顺序缺少需要固定的轴";
        return false;
    }
    return true;
}

bool FloorSolve(Points3 const& cloud, ExtrinsicSolveSetup const& setup, Extrinsics& result) {
    std::string why;
    if (!RotationOrderUsable(setup.axis_type, setup.fix_pitch, setup.fix_roll, &why)) return SolveFail(why);
    Extrinsics const& c = setup.extrinsics;
    PlaneList planes;
    SegmentMultiPlanes(cloud, planes, setup.seed_source);
    if (planes.empty()) return SolveFail("平面分割失败.");
    if (SolveCancelled(setup)) return SolveFail("标定已取消.");
    Points3 ground;
    GetHorizontalPlane(planes, ground);
    if (ground.empty()) return SolveFail("地面提取失败.");
    SolveSave(setup, "horizontal.log", ground);
    ground = ClusterFilter(ground, SolveStopCheck(setup));
    // ClusterFilter returns an empty list both when stopped and when it finds no cluster, so the
    // flag is asked first to report the right reason.
    if (SolveCancelled(setup)) return SolveFail("标定已取消.");
    if (ground.empty()) return SolveFail("聚类后,点云为空.");
    SolveSave(setup, "horizontal_filter.log", ground);

    Plane const plane = GetPlane(ground);
    SolveInfo("plane: ", {plane[0], plane[1], plane[2], plane[3]});
    Eigen::Vector3d n(plane[0], plane[1], plane[2]);
    // A fitted normal may point either way. Turned upwards, it needs just the small tilt
    // correction instead of a near half turn.
    if (n.z() < 0.0) n = -n;
    SolveInfo("normal: ", {n.x(), n.y(), n.z()});
    Eigen::Vector3d const up(0.0, 0.0, 1.0);
    Eigen::Vector3d axis = n.cross(up);
    // The cross product's length and the dot product both scale with |n|, so atan2 gives the right
    // angle without a unit normal. For n = (0, 0.1, 1) the axis is +X and the angle 0.0997 rad. A
    // level floor gives a zero cross product; skipping the division keeps NaN out, and the angle
    // of 0 then yields the identity rotation.
    double const length = axis.norm();
    if (length > 0.0) axis /= length;
    double const angle = std::atan2(length, n.dot(up));
    CalibLog(common::info, "rotation_angle: " + SolveNumbers({angle}) +
                               ", rotation_axis: " + SolveNumbers({axis.x(), axis.y(), axis.z()}));
    Eigen::Quaterniond delta(Eigen::AngleAxisd(angle, axis));
    delta.normalize();
    SolveInfo("delta_q: ", {delta.w(), delta.x(), delta.y(), delta.z()});

    // The floor was measured in the robot frame, so the tilt correction is applied after the
    // configured rotation, hence on the left.
    Eigen::Quaterniond const q = delta * ExtrinsicsRotation(c, setup.axis_type);
    Eigen::Vector3d e = SolveEuler(q, setup.axis_type, c[3]);
    double const configured[3] = {c[3], c[4], c[5]};
    // A fixed angle is looked up by its axis, since its place in the triple depends on the order.
    // This has to precede the height step, which must use the angles that are finally kept.
    if (setup.fix_pitch) {
        for (int k = 0; k < 3; ++k) {
            if (setup.axis_type[k] == 1) e[k] = configured[k];
        }
        CalibLog(common::info, "fix pitch.");
    }
    if (setup.fix_roll) {
        for (int k = 0; k < 3; ++k) {
            if (setup.axis_type[k] == 0) e[k] = configured[k];
        }
        CalibLog(common::info, "fix roll.");
    }

    Extrinsics solved_angles = c;
    solved_angles[3] = e[0];
    solved_angles[4] = e[1];
    solved_angles[5] = e[2];
    // Takes each floor point back to the sensor frame and out again with the solved angles, the
    // translation unchanged. Changing a tilt also moves the floor's height, so z_mean can be taken
    // only now.
    Eigen::Isometry3d const to_new =
        ExtrinsicsTransform(solved_angles, setup.axis_type) * ExtrinsicsTransform(c, setup.axis_type).inverse();
    double z_sum = 0.0;
    for (auto const& p : ground) z_sum += (to_new * p).z();
    double const z_mean = z_sum / static_cast<double>(ground.size());
    SolveInfo("z_mean: ", {z_mean});
    // With c[2] = 1.20 and z_mean = 0.03 the new height is 1.165; the floor drops by 0.035 and its
    // mean ends at -0.005.
    double const new_z = c[2] - z_mean - kFloorBelowZero;
    SolveInfo("calib extrinsics: ", {c[0], c[1], new_z, c[3], e[1], e[2]});

    if (std::fabs(c[2] - new_z) > kSolveMaxShift || std::fabs(WrapSolveAngle(c[4] - e[1])) > kSolveMaxAngle ||
        std::fabs(WrapSolveAngle(c[5] - e[2])) > kSolveMaxAngle) {
        return SolveFail("标定结果和理论值偏差较大，标定失败.");
    }
    Extrinsics const solved{c[0], c[1], new_z, c[3], e[1], e[2]};
    // NaN passes the limits above, because a comparison with NaN is false; this check is what
    // stops it.
    if (!AllFinite(solved)) return SolveFail("标定结果无效: " + SolveNumbers({new_z, e[1], e[2]}));
    result = solved;
    return true;
}

bool JointSolve(Points3 const& cloud, std::vector<algo::point<double>> const& lidar, ExtrinsicSolveSetup const& setup,
                Extrinsics& result) {
    std::string why;
    if (!RotationOrderUsable(setup.axis_type, false, false, &why)) return SolveFail(why);
    if (lidar.size() < 2) return SolveFail("2D激光点数不足, 无法匹配: " + std::to_string(lidar.size()));
    Extrinsics const& c = setup.extrinsics;
    PlaneList planes;
    SegmentMultiPlanes(cloud, planes, setup.seed_source);
    if (planes.empty()) return SolveFail("平面分割失败.");
    if (SolveCancelled(setup)) return SolveFail("标定已取消.");
    Points3 first, second;
    GetVerticalPlane(planes, first, second);
    if (first.empty() || second.empty()) return SolveFail("直角面提取失败.");
    SolveSave(setup, "vertical_first.log", first);
    SolveSave(setup, "vertical_second.log", second);
    first = ClusterFilter(first, SolveStopCheck(setup));
    // After a cancel during the first wall the second clustering is not started at all.
    if (!SolveCancelled(setup)) second = ClusterFilter(second, SolveStopCheck(setup));
    if (SolveCancelled(setup)) return SolveFail("标定已取消.");
    if (first.empty() || second.empty()) return SolveFail("聚类后，点云为空.");
    SolveSave(setup, "vertical_first_filtered.log", first);
    SolveSave(setup, "vertical_second_filtered.log", second);
    Points3 both = first;
    both.insert(both.end(), second.begin(), second.end());
    SolveSave(setup, "vertical_all.log", both);
    Points3 valid;
    // The function appends to its output, so valid ends up holding the points of both walls.
    GetValidVerticalPoints(first, valid);
    GetValidVerticalPoints(second, valid);
    if (valid.empty()) return SolveFail("无有效点.");
    SolveSave(setup, "vertical_valid.log", valid);

    algo::PointList trace;
    trace.reserve(valid.size());
    // Dropping z projects the upright walls onto the floor plane, where they become lines
    // comparable with the lidar's scan.
    for (auto const& p : valid) trace.emplace_back(p.x(), p.y());
    trace = algo::VoxelFilterRandomized(trace, 0.01f);
    algo::orientedpoint<double, double> motion(0.0, 0.0, 0.0);
    double const residual = algo::simpleIcp(lidar, trace, motion, kIcpMaxDistance, 1, false);
    CalibLog(common::info, "Icp motion: " + SolveNumbers({motion.x, motion.y, motion.theta}) +
                               ", residual: " + SolveNumbers({residual}));
    // Written as a negated "<=" so that a NaN residual fails too.
    if (!(residual <= kIcpMaxResidual)) return SolveFail("ICP残差过大.");
    if (!setup.log_dir.empty()) {
        algo::CvPlotCompact plot;
        plot.plotIcpResults(lidar, trace, motion);
        plot.flipud();
        plot.saveImage(setup.log_dir + "icp.png");
    }

    Eigen::Quaterniond const q_icp(Eigen::AngleAxisd(motion.theta, Eigen::Vector3d::UnitZ()));
    // The motion turns about the robot's origin, so the sensor's position swings with it. With
    // motion (0.02, 0, 0.1) and a sensor at (1, 0, 0.5) the new position is about (1.015, 0.0998,
    // 0.5): most of the sideways shift comes from the angle, and the height stays.
    Eigen::Vector3d const t_new = q_icp * Eigen::Vector3d(c[0], c[1], c[2]) + Eigen::Vector3d(motion.x, motion.y, 0.0);
    Eigen::Quaterniond const q_new = q_icp * ExtrinsicsRotation(c, setup.axis_type);
    Eigen::Vector3d const e = SolveEuler(q_new, setup.axis_type, c[3]);
    SolveInfo("calib extrinsics: ", {t_new.x(), t_new.y(), t_new.z(), e[0], e[1], e[2]});
    if (std::fabs(c[0] - t_new.x()) > kSolveMaxShift || std::fabs(c[1] - t_new.y()) > kSolveMaxShift ||
        std::fabs(c[2] - t_new.z()) > kSolveMaxShift || std::fabs(WrapSolveAngle(c[3] - e[0])) > kSolveMaxAngle ||
        std::fabs(WrapSolveAngle(c[4] - e[1])) > kSolveMaxAngle ||
        std::fabs(WrapSolveAngle(c[5] - e[2])) > kSolveMaxAngle) {
        return SolveFail("标定结果和理论值偏差较大，标定失败.");
    }
    Extrinsics const solved{t_new.x(), t_new.y(), t_new.z(), e[0], e[1], e[2]};
    if (!AllFinite(solved)) return SolveFail("标定结果无效.");
    result = solved;
    return true;
}

void SaveCloudToStreamFile(std::uint64_t time, Points3 const& points, std::string const& path) {
    if (points.empty()) return;
    std::ofstream out(path, std::ios::app);
    if (!out) return;
    // The coordinates as the stream prints them (six significant digits, as %g), formatted by to_chars
    // into one line: the stream's own number formatting took most of the procedure's time.
    std::string line = "Time: " + std::to_string(time) + "\nOri Points:";
    // Six significant digits need at most 13 characters, as in -1.23457e-308, plus the leading
    // space: 14 per value. The last byte is for the newline. The 32-byte buffer therefore always
    // has room for a number.
    line.reserve(line.size() + points.size() * 3 * 14 + 1);
    char number[32];
    for (auto const& p : points) {
        for (double const v : {p.x(), p.y(), p.z()}) {
            char* const end = std::to_chars(number, number + sizeof(number), v, std::chars_format::general, 6).ptr;
            line += ' ';
            line.append(number, static_cast<std::size_t>(end - number));
        }
    }
    line += '\n';
    out << line;
}

}  // namespace sensor3d
}  // namespace calibration
