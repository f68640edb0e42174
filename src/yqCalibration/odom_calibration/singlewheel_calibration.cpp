// Single steering-wheel model: kinematics, cost functor and the restart search of its calibrator.
#include "yqCalibration/odom_calibration/singlewheel_calibration.h"

#include <array>
#include <cmath>
#include <sstream>

#include "yqCalibration/odom_calibration/odom_calibrator_solve.h"

namespace calibration {
namespace odom_calibration {
namespace singlewheel_calibration {

namespace {

// Fits wheel radius, steering offset and lidar heading so that the path integrated from wheel
// samples follows the path measured by the lidar. The input methods fill the shared data object,
// converting recorded motion to wheel samples with MotionToWheelW. Solve then runs Optimization
// repeatedly, each run building a cost functor that copies the current model and lidar pose but
// shares the data. When no perturbed start improves the cost, AcceptResult stores the result in
// mode and laser_pose. The data must therefore be loaded before Solve and left unchanged while it
// runs.
constexpr double kSingleCaliRadToDeg = 57.295779513082;

}  // namespace

// The wheel's rolling speed r * w splits by the true steering angle: the cosine part drives along
// the heading, the sine part divided by d turns the vehicle. Heading is updated last because x and
// y need its value from before the step.
void WheelWToMotion(SinglewheelCalibrationMode const& mode, OdomCaliPose& pose, SingleWheelData const& wheel) {
    double const v = mode.r * wheel.w * std::cos(wheel.steer - mode.b);
    pose.x += v * std::cos(pose.theta) * wheel.time;
    pose.y += v * std::sin(pose.theta) * wheel.time;
    pose.theta += wheel.time * mode.r * wheel.w * std::sin(wheel.steer - mode.b) / mode.d;
}

// Inverse of the forward model. motion.time is the duration of the motion and a divisor, so it
// must not be zero. Example with r = 0.1, b = 0: a = 0.3 and v = 0.4 give e = 0.5, w = 5 and steer
// = atan(0.75) = 0.6435; the forward step returns 0.5 * 0.8 = 0.4 and 0.5 * 0.6 = 0.3.
void MotionToWheelW(SinglewheelCalibrationMode const& mode, OdomCaliPose const& motion, SingleWheelData& wheel) {
    double const dt = motion.time;
    double const vx = motion.x / dt;
    double const vy = motion.y / dt;
    double const a = motion.theta / dt * mode.d;
    // Speed along the heading reached at the end of the motion, without a sign; the direction of
    // travel is restored from vx below.
    double const v = std::fabs(std::cos(std::atan2(motion.y, motion.x) - motion.theta)) * std::hypot(vx, vy);
    double const e = std::hypot(a, v);
    // At standstill any steering angle fits, so the straight-ahead one is chosen.
    if (e == 0.0) {
        wheel.w = 0.0;
        wheel.steer = mode.b;
    } else if (v == 0.0) {
        // A pure turn has the wheel at 90 degrees to the heading, and the sign of w alone gives
        // the direction of rotation. This case also keeps v out of the division below.
        wheel.steer = mode.b + M_PI / 2.0;
        wheel.w = a / mode.r;
    } else {
        double const sign = vx < 0.0 ? -1.0 : 1.0;
        wheel.w = sign * e / mode.r;
        // Driving backwards negates both w and the ratio, so the steering angle stays within 90
        // degrees of b and the turn rate keeps its sign.
        wheel.steer = std::atan(a / (sign * v)) + mode.b;
    }
}

template <typename T>
bool SingleWheelCalibrationCostFunction::operator()(T const* p, T* residuals) const {
    using std::abs;
    using std::cos;
    using std::sin;
    residuals[0] = T(0.0);
    residuals[1] = T(0.0);
    residuals[2] = T(0.0);
    std::vector<SingleWheelData> const& wheels = data->wheel_data;
    std::vector<OdomCaliPose> const& poses = data->cali_poses;
    std::size_t const n = wheels.size();
    if (n < 1 || poses.size() < 2) return false;

    T const radius = p[0];
    T const offset = p[1];
    T const d(mode.d);
    T const lx(laser_pose.x);
    T const ly(laser_pose.y);
    algo::orientedpoint<T, T> const mount(lx, ly, p[2]);
    // Inverse of the mount pose: the negated translation rotated by minus p[2]. It is written out
    // in T so that derivatives with respect to the heading carry through.
    algo::orientedpoint<T, T> const mount_inverse(-(lx * cos(p[2]) + ly * sin(p[2])), lx * sin(p[2]) - ly * cos(p[2]),
                                                  -p[2]);
    algo::orientedpoint<T, T> lidar_path(T(0.0), T(0.0), T(0.0));
    algo::orientedpoint<T, T> wheel_path(T(0.0), T(0.0), T(0.0));
    std::size_t i = 0;
    // Entry j + 1 holds the lidar motion since entry j; the first pose contributes only its time.
    for (std::size_t j = 0; j + 1 < poses.size(); ++j) {
        double const ta = poses[j].time;
        double const tb = poses[j + 1].time;
        algo::orientedpoint<T, T> motion(T(0.0), T(0.0), T(0.0));
        double tau = ta;
        SingleWheelData current = wheels[i > 0 ? i - 1 : 0];
        // A wheel sample is valid for the time leading up to its stamp. For an interval from 0 to
        // 1 with samples at 0.4, 0.8 and 1.2, the first two cover up to 0.8 and the third covers
        // the remaining 0.2. It is not consumed, so it also starts the next interval.
        while (i < n) {
            SingleWheelData const& s = wheels[i];
            if (s.time < ta) {
                ++i;
                continue;
            }
            // Must be set before the break, since the sample beyond tb is the one that fills the
            // tail after the loop.
            current = s;
            if (s.time > tb) break;
            LinearMotionIntegral(s.w, s.steer, s.time - tau, radius, d, offset, motion.x, motion.y, motion.theta);
            tau = s.time;
            ++i;
        }
        LinearMotionIntegral(current.w, current.steer, tb - tau, radius, d, offset, motion.x, motion.y, motion.theta);

        OdomCaliPose const& c = poses[j + 1];
        algo::orientedpoint<T, T> const measured(T(c.x), T(c.y), T(c.theta));
        // Mount, lidar motion and inverse mount chained give the motion of the vehicle itself.
        // With the lidar 1 m ahead, a 90 degree turn on the spot is measured as (-1, 1, 90
        // degrees) and becomes (0, 0, 90 degrees).
        lidar_path = AbsoluteSum(lidar_path, AbsoluteSum(AbsoluteSum(mount, measured), mount_inverse));
        wheel_path = AbsoluteSum(wheel_path, motion);
        // Compares accumulated paths, not single steps, so an early deviation keeps counting in
        // later intervals.
        residuals[0] += abs(lidar_path.x - wheel_path.x);
        residuals[1] += abs(lidar_path.y - wheel_path.y);
        residuals[2] += abs(lidar_path.theta - wheel_path.theta);
        // Once the wheel samples are used up, later poses have nothing to be compared with and add
        // no residual.
        if (i == n) break;
    }
    return true;
}

// The template body lives in this source file, so the double version has to be instantiated here
// for other units to link against it.
template bool SingleWheelCalibrationCostFunction::operator()<double>(double const*, double*) const;

SingleWheelCalibrator::SingleWheelCalibrator() : data(std::make_shared<SinglewheelCalibrationData>()) {}

// Empties the vectors but keeps the data object, which the other methods dereference without a
// check.
void SingleWheelCalibrator::Clear() {
    data->wheel_data.clear();
    data->cali_poses.clear();
}

bool SingleWheelCalibrator::InputCaliPose(algo::FixedQueue<algo::RobotState> const& queue) {
    return AbstractOdomCalibrator::InputCaliPose(queue, data, laser_pose);
}

bool SingleWheelCalibrator::InputWheelData(algo::FixedQueue<algo::RobotState> const& queue) {
    return AbstractOdomCalibrator::InputWheelData(queue, data, &MotionToWheelW, mode);
}

// Solves once from the start values in params and leaves the outcome there; mode and laser_pose
// stay as they are. The callback lets an interruption end a solve that is already running.
void SingleWheelCalibrator::Optimization(double* params, OdomSolveSummary& summary) const {
    CountSolverRun();
    OdomCaliSolveOnce<SingleWheelCalibrationCostFunction, 3>(
        params, new SingleWheelCalibrationCostFunction(laser_pose, mode, data), summary,
        [this] { return SolveInterrupted(); });
}

void SingleWheelCalibrator::SaveIntegralPath(std::string const& path) const {
    AbstractOdomCalibrator::SaveIntegralPath(path, data, &WheelWToMotion, mode);
}

void SingleWheelCalibrator::SavePosePath(std::string const& path) const {
    AbstractOdomCalibrator::SavePosePath(path, data, laser_pose);
}

bool SingleWheelCalibrator::Solve() {
    BeginSolve();
    if (!DataRelevanceCheck(data)) return false;
    if (mode.r < 0.01 || mode.d < 0.01) {
        std::ostringstream text;
        text << "Calibration Model Check Failed!\n"
             << " r : " << mode.r << " d : " << mode.d;
        CaliLog(common::error, text.str());
        return false;
    }
    // The order r, b, lidar heading is the one the cost functor and AcceptResult index by.
    std::array<double, 3> p = {mode.r, mode.b, laser_pose.theta};
    int main_solves = 0;
    int restarts = 0;
    std::size_t pass_begin = 0;
    std::size_t pass_end = 20;
    while (main_solves < 99 && restarts < 20) {
        if (SolveInterrupted()) return false;
        OdomSolveSummary summary;
        Optimization(p.data(), summary);
        if (summary.termination == OdomSolveSummary::kAborted) return false;
        // The next turn passes p on as this call left it. Such turns use up the limit of 99 but
        // not the 20 restarts.
        if (summary.termination == OdomSolveSummary::kNoConvergence) {
            ++main_solves;
            continue;
        }
        if (summary.termination != OdomSolveSummary::kConvergence) {
            CaliLog(common::warn, "Optimization Failed");
            return false;
        }
        {
            std::ostringstream text;
            text << "r b   : " << p[0] << ' ' << p[1] * kSingleCaliRadToDeg
                 << "\ntheta : " << p[2] * kSingleCaliRadToDeg;
            CaliLog(common::info, text.str());
        }
        double best = summary.final_cost;
        {
            std::ostringstream text;
            text << "cur cost : " << best;
            CaliLog(common::info, text.str());
        }
        std::array<std::array<double, 3>, 30> candidates;
        for (int k = 1; k <= 10; ++k) {
            // Radius factors for new starts: indices 0 to 9 hold 0.99 down to 0.90, 10 to 19 hold
            // 1.01 up to 1.10, and 20 to 29 the fine steps 0.991 to 1.009. The heading starts
            // again from the stored laser_pose, not from p[2].
            double const factors[3] = {1.0 - 0.01 * k, 1.0 + 0.01 * k, 0.989 + 0.002 * k};
            int const index[3] = {k - 1, 9 + k, 19 + k};
            for (int f = 0; f < 3; ++f) {
                candidates[static_cast<std::size_t>(index[f])] = {p[0] * factors[f], p[1], laser_pose.theta};
            }
        }
        int best_index = -1;
        auto run_pass = [&](std::size_t begin, std::size_t end) {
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
                // best carries over from the main solve and from one pass to the next, so a
                // candidate must beat everything before it; a tie changes nothing.
                if (run.final_cost < best) {
                    best = run.final_cost;
                    best_index = static_cast<int>(k);
                }
            }
            return true;
        };
        if (!run_pass(pass_begin, pass_end)) return false;
        // The fine starts are tried only when the wide ones bring no improvement. The bounds are
        // not reset, so every later restart uses the fine pass alone.
        if (pass_begin == 0 && best_index < 0) {
            pass_begin = 20;
            pass_end = 30;
            if (!run_pass(pass_begin, pass_end)) return false;
        }
        // With 57 poses the limit is 5: a cost of 5.0 passes, 5.1 ends the calibration.
        if (!CostAccepted(best, data->cali_poses.size())) {
            std::ostringstream text;
            text << "轨迹偏差过大 : " << best;
            CaliLog(common::warn, text.str());
            return false;
        }
        // No start did better, so p stands. Otherwise the best candidate, already optimised,
        // becomes the start of the next main solve.
        if (best_index < 0) return AcceptResult(p.data());
        p = candidates[static_cast<std::size_t>(best_index)];
        ++restarts;
        ++main_solves;
    }
    CaliLog(common::warn, "Calibration Cannot Converge!");
    return false;
}

bool SingleWheelCalibrator::AcceptResult(double const* p) {
    // The functor uses the absolute radius, so the solver may end on a negative one at the same
    // cost; WheelWToMotion takes r as it is and needs it positive.
    double const r = std::fabs(p[0]);
    double const b = std::atan2(std::sin(p[1]), std::cos(p[1]));
    SinglewheelCalibrationMode const solved{r, mode.d, b};
    algo::RobotPose const solved_pose(laser_pose.x, laser_pose.y, p[2]);
    // The check compares with the members, so it has to come before the two assignments.
    bool const accepted = ResultCheck(solved, solved_pose);
    mode = solved;
    laser_pose = solved_pose;
    return accepted;
}

bool SingleWheelCalibrator::ResultCheck(SinglewheelCalibrationMode const& new_mode,
                                        algo::RobotPose const& new_laser_pose) const {
    auto layout = [](char const* head, SinglewheelCalibrationMode const& m, algo::RobotPose const& pose) {
        std::ostringstream text;
        text << head << "\n单舵模型(mm deg) : " << m.r * 1000.0 << ' ' << m.d * 1000.0 << ' '
             << m.b * kSingleCaliRadToDeg << "\n激光安装位置 : " << pose.x << ' ' << pose.y << ' '
             << pose.theta * kSingleCaliRadToDeg;
        return text.str();
    };
    CaliLog(common::info, layout("----------校准前----------", mode, laser_pose));
    CaliLog(common::info, layout("----------校准后----------", new_mode, new_laser_pose));
    // Wrapping the difference makes 179 and -179 degrees differ by 2 degrees, not 358.
    auto wrapped = [](double a) { return std::fabs(std::atan2(std::sin(a), std::cos(a))); };
    // The bound is 3 degrees in radians. A change of radius appears in the log but does not affect
    // the verdict.
    if (wrapped(new_mode.b - mode.b) > 0.052359877559829 ||
        wrapped(new_laser_pose.theta - laser_pose.theta) > 0.052359877559829) {
        CaliLog(common::error, "结果异常!!!\n校准参数和初值相差较大,若确认正常请手动修改参数");
        return false;
    }
    return true;
}

}  // namespace singlewheel_calibration
}  // namespace odom_calibration
}  // namespace calibration
