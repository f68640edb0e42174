// Differential-drive model: kinematics, cost functor and the restart search of its calibrator.
#include "yqCalibration/odom_calibration/diffwheel_calibration.h"

#include <ceres/jet.h>

#include <array>
#include <cmath>
#include <sstream>

#include "yqCalibration/odom_calibration/odom_calibrator_solve.h"

namespace calibration {
namespace odom_calibration {
namespace diffwheel_calibration {

namespace {

// Fits the wheel parameters l, r and d together with the mounting pose of the lidar, so that the
// path integrated from wheel speeds follows the path measured by the lidar. CircularMotionIntegral
// turns a pair of speeds into an arc and DiffCaliApplyStep adds it to a pose; the cost functor and
// WheelWToMotion both build on them, and MotionToWheelW goes the other way. Solve optimises from
// the current mode and laser_pose, restarts from scaled copies to leave poor minima, and passes
// the winner to AcceptResult. Mode, laser_pose and both data series must therefore be in place
// before Solve runs.
constexpr double kDiffCaliRadToDeg = 57.295779513082;

// sin and cos of one angle from one sincos call, the same bits as sin and cos apart (glibc computes all
// three alike); for a Jet the derivative parts are those of its sin and cos. The compiler left the
// arc's sin and cos as two calls (about a fifth of the solve), in the plain and in the Jet cost.
void DiffCaliSinCos(double angle, double& sine, double& cosine) { ::sincos(angle, &sine, &cosine); }

// Applies the chain rule by hand: the derivative of sin is cos times angle.v, that of cos is -sin
// times angle.v. Sine must not be the same object as angle, since angle.v is read again after sine
// has been written.
template <int N>
void DiffCaliSinCos(ceres::Jet<double, N> const& angle, ceres::Jet<double, N>& sine, ceres::Jet<double, N>& cosine) {
    double s = 0.0;
    double c = 0.0;
    ::sincos(angle.a, &s, &c);
    sine = ceres::Jet<double, N>(s, c * angle.v);
    cosine = ceres::Jet<double, N>(c, -s * angle.v);
}

// One arc segment of the wheel speeds over dt in the frame at its start; ka = -l/d, kb = r/d, kc = l/2,
// kd = r/2.
template <typename T>
void CircularMotionIntegral(double wl, double wr, double dt, T const& ka, T const& kb, T const& kc, T const& kd,
                            T& forward, T& lateral, T& turn) {
    using std::abs;
    using std::cos;
    using std::sin;
    // Expanded, v = (l*wl + r*wr) / 2 and w = (r*wr - l*wl) / d. With l = r = 0.1, d = 0.5, wl = 1
    // and wr = 2 this gives v = 0.15 and w = 0.2; over dt = 1 the turn is 0.2, the radius 0.75,
    // forward about 0.149 and lateral about 0.015.
    T const v = kc * wl + kd * wr;
    T const w = ka * wl + kb * wr;
    // A straight segment has no finite radius, so it must be handled before v / w is formed.
    if (w == T(0.0)) {
        forward = v * dt;
        lateral = T(0.0);
        turn = T(0.0);
        return;
    }
    turn = w * dt;
    T const radius = abs(v / w);
    // cos is even, so cos(|turn|) is cos(turn) to the last bit (derivative included): both functions of
    // the one angle come from a single sine-cosine evaluation, which dominates the solver's time.
    T const angle = abs(turn);
    T sine;
    T cosine;
    DiffCaliSinCos(angle, sine, cosine);
    forward = radius * sine;
    // Radius and angle carry no sign, so direction is put back here: forward follows the sign of
    // v, and lateral is negative when v and w have opposite signs, as in a right turn driven
    // forwards or a left turn driven backwards.
    if (v < T(0.0)) forward = -forward;
    lateral = radius * (T(1.0) - cosine);
    if (v * w < T(0.0)) lateral = -lateral;
}

// Applies one segment at the pose's heading.
template <typename T>
void DiffCaliApplyStep(T const& forward, T const& lateral, T const& turn, T& x, T& y, T& theta) {
    using std::cos;
    using std::sin;
    // The segment is given in the frame at its start, so sine and cosine must come from the
    // heading before turn is added.
    T const c = cos(theta);
    T const s = sin(theta);
    x += forward * c - lateral * s;
    y += forward * s + lateral * c;
    theta += turn;
}

}  // namespace

void WheelWToMotion(DiffwheelCalibrationMode const& mode, OdomCaliPose& pose, DiffWheelData const& wheel) {
    double forward = 0.0;
    double lateral = 0.0;
    double turn = 0.0;
    CircularMotionIntegral<double>(wheel.wl, wheel.wr, wheel.time, -mode.l / mode.d, mode.r / mode.d, mode.l / 2.0,
                                   mode.r / 2.0, forward, lateral, turn);
    DiffCaliApplyStep(forward, lateral, turn, pose.x, pose.y, pose.theta);
}

void MotionToWheelW(DiffwheelCalibrationMode const& mode, OdomCaliPose const& motion, DiffWheelData& wheel) {
    double const dt = motion.time;
    double const w = motion.theta / dt;
    double v = 0.0;
    if (motion.theta == 0.0) {
        v = motion.x / dt;
    } else {
        double const rho = std::hypot(motion.x, motion.y);
        double const phi = std::atan2(motion.y, motion.x);
        // The chord of an arc that turns by theta points at theta / 2 (backwards: theta / 2 + pi), so
        // a is the half chord, signed; the arc speed is then the half chord over sin(theta / 2) times w.
        double const a = std::cos(phi - motion.theta / 2.0) * rho / 2.0;
        // A turn on the spot has no chord, so v stays 0 and the wheels get opposite contributions
        // from w alone.
        if (a != 0.0) {
            v = std::fabs(a / std::sin(motion.theta / 2.0) * w);
            // The sign of x tells forwards from backwards as long as one motion turns by less than
            // half a circle.
            if (motion.x < 0.0) v = -v;
        }
    }
    // Solves the two equations for v and w for the wheel speeds: l*wl = v - w*d/2 and r*wr = v +
    // w*d/2. Both l and r must be nonzero.
    wheel.wl = (v - w * mode.d / 2.0) / mode.l;
    wheel.wr = (v + w * mode.d / 2.0) / mode.r;
}

// Parameters are p = {l, r, d, mount x, mount y, mount theta}. Both paths are rebuilt from the
// origin over the same pose intervals, and their distance after each interval is summed into three
// residuals. Returns false, with zero residuals, when there are no wheel samples or fewer than two
// poses.
template <typename T>
bool DiffWheelCalibrationCostFunction::operator()(T const* p, T* residuals) const {
    using std::abs;
    using std::cos;
    using std::sin;
    residuals[0] = T(0.0);
    residuals[1] = T(0.0);
    residuals[2] = T(0.0);
    std::vector<DiffWheelData> const& wheels = data->wheel_data;
    std::vector<OdomCaliPose> const& poses = data->cali_poses;
    if (wheels.empty() || poses.size() < 2) return false;

    T const ka = -p[0] / p[2];
    T const kb = p[1] / p[2];
    T const kc = p[0] / T(2.0);
    T const kd = p[1] / T(2.0);
    algo::orientedpoint<T, T> const mount(p[3], p[4], p[5]);
    // The inverse pose is the negated offset rotated back by the mount angle. For a mount of (1,
    // 0, pi/2) it is (0, 1, -pi/2), and composing the two gives the origin.
    algo::orientedpoint<T, T> const mount_inverse(-(p[3] * cos(p[5]) + p[4] * sin(p[5])),
                                                  p[3] * sin(p[5]) - p[4] * cos(p[5]), -p[5]);
    algo::orientedpoint<T, T> lidar_path(T(0.0), T(0.0), T(0.0));
    algo::orientedpoint<T, T> wheel_path(T(0.0), T(0.0), T(0.0));
    std::size_t const n = wheels.size();
    // Shared by all intervals, so the wheel samples are walked through once; both series must be
    // in time order.
    std::size_t j = 0;
    for (std::size_t i = 0; i + 1 < poses.size(); ++i) {
        double const t0 = poses[i].time;
        double const t1 = poses[i + 1].time;
        algo::orientedpoint<T, T> local(T(0.0), T(0.0), T(0.0));
        double start = t0;
        // Fallback speeds for the case where the remaining samples all lie before t0 and the loop
        // below never sets current.
        DiffWheelData current = wheels[j > 0 ? j - 1 : 0];
        T forward;
        T lateral;
        T turn;
        while (j < n) {
            DiffWheelData const& s = wheels[j];
            if (s.time < t0) {
                ++j;
                continue;
            }
            // Set before the break on purpose: a sample's speeds hold for the time up to its
            // stamp, so the first sample past t1 supplies the rest of this interval. For an
            // interval 0 to 1 and samples at 0.4, 0.9 and 1.3, the three cover 0.4, 0.5 and 0.1 s.
            // The last one is not consumed and covers 1.0 to 1.3 in the next interval.
            current = s;
            if (s.time > t1) break;
            CircularMotionIntegral(s.wl, s.wr, s.time - start, ka, kb, kc, kd, forward, lateral, turn);
            DiffCaliApplyStep(forward, lateral, turn, local.x, local.y, local.theta);
            start = s.time;
            ++j;
        }
        CircularMotionIntegral(current.wl, current.wr, t1 - start, ka, kb, kc, kd, forward, lateral, turn);
        DiffCaliApplyStep(forward, lateral, turn, local.x, local.y, local.theta);

        OdomCaliPose const& c = poses[i + 1];
        algo::orientedpoint<T, T> const measured(T(c.x), T(c.y), T(c.theta));
        // Each pose after the first is used as the motion since its predecessor; of the first,
        // only the time counts. Placing that motion between mount and mount_inverse expresses it
        // in the frame of the wheels, where it can be compared with local.
        lidar_path = AbsoluteSum(lidar_path, AbsoluteSum(AbsoluteSum(mount, measured), mount_inverse));
        wheel_path = AbsoluteSum(wheel_path, local);
        residuals[0] += abs(lidar_path.x - wheel_path.x);
        residuals[1] += abs(lidar_path.y - wheel_path.y);
        // Headings are summed without wrapping on both sides, so they stay comparable after
        // several full turns.
        residuals[2] += abs(lidar_path.theta - wheel_path.theta) / T(M_PI);
        // With no wheel samples left, later poses have nothing to be compared with; the current
        // interval has already been counted.
        if (j == n) break;
    }
    return true;
}

// The template body is in this source file, so code elsewhere that calls the double version needs
// this instantiation to link.
template bool DiffWheelCalibrationCostFunction::operator()<double>(double const*, double*) const;

DiffWheelCalibrator::DiffWheelCalibrator() : data(std::make_shared<DiffwheelCalibrationData>()) {}

// Empties the series but keeps the shared data object, so other holders of the pointer see the
// change. Mode and laser_pose are not reset.
void DiffWheelCalibrator::Clear() {
    data->wheel_data.clear();
    data->cali_poses.clear();
}

bool DiffWheelCalibrator::InputCaliPose(algo::FixedQueue<algo::RobotState> const& queue) {
    return AbstractOdomCalibrator::InputCaliPose(queue, data, laser_pose);
}

// Hands over the current mode along with the converter, so mode has to be set before the wheel
// data is loaded.
bool DiffWheelCalibrator::InputWheelData(algo::FixedQueue<algo::RobotState> const& queue) {
    return AbstractOdomCalibrator::InputWheelData(queue, data, &MotionToWheelW, mode);
}

// Refines params in place: they are both the start and the result, which lets Solve continue by
// calling again with the same array. The 6 must match the layout the cost functor reads.
void DiffWheelCalibrator::Optimization(double* params, OdomSolveSummary& summary) const {
    CountSolverRun();
    OdomCaliSolveOnce<DiffWheelCalibrationCostFunction, 6>(params, new DiffWheelCalibrationCostFunction(data), summary,
                                                           [this] { return SolveInterrupted(); });
}

void DiffWheelCalibrator::SaveIntegralPath(std::string const& path) const {
    AbstractOdomCalibrator::SaveIntegralPath(path, data, &WheelWToMotion, mode);
}

void DiffWheelCalibrator::SavePosePath(std::string const& path) const {
    AbstractOdomCalibrator::SavePosePath(path, data, laser_pose);
}

// Returns true only through AcceptResult; on the other exits mode and laser_pose keep their
// values.
bool DiffWheelCalibrator::Solve() {
    BeginSolve();
    if (!DataRelevanceCheck(data)) return false;
    // l, r and d are used as divisors in the wheel model, so values near zero or below are refused
    // before the search.
    if (mode.l < 0.01 || mode.r < 0.01 || mode.d < 0.01) {
        std::ostringstream text;
        text << "Calibration Model Check Failed!\n"
             << "l : " << mode.l << " r : " << mode.r << " d : " << mode.d;
        CaliLog(common::error, text.str());
        return false;
    }
    std::array<double, 6> p = {mode.l, mode.r, mode.d, laser_pose.x, laser_pose.y, laser_pose.theta};
    int iterations = 0;
    int improvements = 0;
    std::size_t block_begin = 0;
    std::size_t block_end = 20;
    // Two limits end the search: 99 rounds in total, or 10 moves to a better candidate. Both
    // counters go up by one at a time, so they can't step over their limits.
    while (iterations != 99 && improvements != 10) {
        if (SolveInterrupted()) return false;
        OdomSolveSummary summary;
        Optimization(p.data(), summary);
        if (summary.termination == OdomSolveSummary::kAborted) return false;
        // p already holds the progress made, so the next round carries on from there; it still
        // uses up an iteration.
        if (summary.termination == OdomSolveSummary::kNoConvergence) {
            ++iterations;
            continue;
        }
        if (summary.termination != OdomSolveSummary::kConvergence) {
            CaliLog(common::warn, "Optimization Failed");
            return false;
        }
        {
            std::ostringstream text;
            text << "l r d     : " << p[0] << ' ' << p[1] << ' ' << p[2] << "\nx y theta : " << p[3] << ' ' << p[4]
                 << ' ' << p[5] * kDiffCaliRadToDeg;
            CaliLog(common::info, text.str());
        }
        double best = summary.final_cost;
        {
            std::ostringstream text;
            text << "cur cost : " << best;
            CaliLog(common::info, text.str());
        }

        std::array<std::array<double, 6>, 30> candidates;
        for (int k = 1; k <= 10; ++k) {
            // Indices 0 to 9 shrink by 1 to 10 percent, 10 to 19 grow by the same, and 20 to 29
            // stay close with 0.991 to 1.009. One factor for l, r and d leaves l/d and r/d alone,
            // so a candidate starts with the same turning but a longer or shorter path. The mount
            // restarts from laser_pose, not from p.
            double const factors[3] = {1.0 - 0.01 * k, 1.0 + 0.01 * k, 0.989 + 0.002 * k};
            int const index[3] = {k - 1, 9 + k, 19 + k};
            for (int f = 0; f < 3; ++f) {
                std::array<double, 6>& c = candidates[static_cast<std::size_t>(index[f])];
                c = {p[0] * factors[f], p[1] * factors[f], p[2] * factors[f],
                     laser_pose.x,      laser_pose.y,      laser_pose.theta};
            }
        }
        int best_index = -1;
        // Refines the candidates in [begin, end) and records the cheapest in best and best_index.
        // False means interrupted or aborted, not that nothing better was found.
        auto run_block = [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                OdomSolveSummary run;
                for (int attempt = 0; attempt < 20; ++attempt) {
                    if (SolveInterrupted()) return false;
                    Optimization(candidates[k].data(), run);
                    if (run.termination == OdomSolveSummary::kAborted) return false;
                    if (run.termination == OdomSolveSummary::kConvergence) break;
                }
                std::ostringstream text;
                text << "cost     : " << run.final_cost;
                CaliLog(common::info, text.str());
                // Strictly lower, so a candidate that merely reaches the same minimum does not
                // trigger another round.
                if (run.final_cost < best) {
                    best = run.final_cost;
                    best_index = static_cast<int>(k);
                }
            }
            return true;
        };
        if (!run_block(block_begin, block_end)) return false;
        // The close factors are tried only when the wide ones bring no gain. The block bounds live
        // outside the loop, so once switched, later rounds run only candidates 20 to 29.
        if (block_begin == 0 && best_index < 0) {
            block_begin = 20;
            block_end = 30;
            if (!run_block(block_begin, block_end)) return false;
        }
        if (!CostAccepted(best, data->cali_poses.size())) {
            std::ostringstream text;
            text << "轨迹偏差过大 : " << best;
            CaliLog(common::warn, text.str());
            return false;
        }
        // No restart beat p, so it is taken as the minimum. Otherwise the winner, already refined
        // in place by run_block, becomes the start of the next round.
        if (best_index < 0) return AcceptResult(p.data());
        p = candidates[static_cast<std::size_t>(best_index)];
        ++improvements;
        ++iterations;
    }
    CaliLog(common::warn, "Calibration Cannot Converge!");
    return false;
}

bool DiffWheelCalibrator::AcceptResult(double const* p) {
    DiffwheelCalibrationMode const solved{p[0], p[1], p[2]};
    algo::RobotPose const solved_pose(p[3], p[4], p[5]);
    // Must run before the assignments below, because ResultCheck compares with the old mode and
    // laser_pose. The new values are stored either way; the return value tells the caller whether
    // they stayed within the limits.
    bool const accepted = ResultCheck(solved, solved_pose);
    mode = solved;
    laser_pose = solved_pose;
    return accepted;
}

bool DiffWheelCalibrator::ResultCheck(DiffwheelCalibrationMode const& new_mode,
                                      algo::RobotPose const& new_laser_pose) const {
    auto layout = [](char const* head, DiffwheelCalibrationMode const& m, algo::RobotPose const& pose) {
        std::ostringstream text;
        text << head << "\n差速模型(mm) : " << m.l * 1000.0 << ' ' << m.r * 1000.0 << ' ' << m.d * 1000.0 << ' '
             << "\n激光安装位置 : " << pose.x << ' ' << pose.y << ' ' << pose.theta * kDiffCaliRadToDeg;
        return text.str();
    };
    // Both sets are logged before the verdict, so the values can still be read when the result is
    // rejected.
    CaliLog(common::info, layout("----------校准前----------", mode, laser_pose));
    CaliLog(common::info, layout("----------校准后----------", new_mode, new_laser_pose));
    // Wraps the difference so that angles on both sides of pi count as close: from 3.13 to -3.13
    // is a turn of about 0.023, not 6.26.
    double const turn = std::atan2(std::sin(new_laser_pose.theta - laser_pose.theta),
                                   std::cos(new_laser_pose.theta - laser_pose.theta));
    // One exceeded limit is enough to fail, while a change exactly at a limit passes. The last
    // limit is 3 degrees in radians.
    bool const failed = std::fabs(new_mode.l - mode.l) > 0.0025 || std::fabs(new_mode.r - mode.r) > 0.0025 ||
                        std::fabs(new_mode.d - mode.d) > 0.05 || std::fabs(new_laser_pose.x - laser_pose.x) > 0.05 ||
                        std::fabs(new_laser_pose.y - laser_pose.y) > 0.05 || std::fabs(turn) > 0.052359877559829;
    if (failed) {
        CaliLog(common::error, "结果异常!!!\n校准结果和初值相差较大,若确认正常请手动修改参数");
        return false;
    }
    return true;
}

}  // namespace diffwheel_calibration
}  // namespace odom_calibration
}  // namespace calibration
