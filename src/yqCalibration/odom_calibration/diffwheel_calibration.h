#pragma once
// The differential-drive model of the odometry calibration: wheel speeds to motion and back, the cost
// functor comparing the wheel-integrated with the lidar-measured path, and the calibrator that fits both
// wheel radii, the wheel separation and the lidar mounting pose with a restart search.

#include <cstddef>
#include <memory>
#include <vector>

#include "yqCalibration/odom_calibration/odom_calibrator.h"

namespace calibration {
namespace odom_calibration {
namespace diffwheel_calibration {

// Left and right wheel radius and the wheel separation, metres.
struct DiffwheelCalibrationMode {
    double l{0.1};
    double r{0.1};
    double d{0.1};
};

// Left and right wheel angular speed (rad/s) and a time (s): absolute in the data, a step length where
// handed to WheelWToMotion.
struct DiffWheelData {
    double wl{0.0};
    double wr{0.0};
    double time{0.0};
};

struct DiffwheelCalibrationData {
    std::vector<DiffWheelData> wheel_data;
    std::vector<OdomCaliPose> cali_poses;
};

// Advances pose (x, y, theta, unwrapped) by one arc step of length wheel.time.
void WheelWToMotion(DiffwheelCalibrationMode const& mode, OdomCaliPose& pose, DiffWheelData const& wheel);
// The wheel speeds that drive the arc `motion` within motion.time; wheel.time is left alone.
void MotionToWheelW(DiffwheelCalibrationMode const& mode, OdomCaliPose const& motion, DiffWheelData& wheel);

// Sums over all pose intervals of |lidar path - wheel path| in x, y and heading / pi, for the parameters
// (l, r, d, lidar x, lidar y, lidar theta). False (residuals 0) with no wheel sample or fewer than 2 poses.
struct DiffWheelCalibrationCostFunction {
    explicit DiffWheelCalibrationCostFunction(std::shared_ptr<DiffwheelCalibrationData> data_ptr)
        : data(std::move(data_ptr)) {}
    template <typename T>
    bool operator()(T const* p, T* residuals) const;

    std::shared_ptr<DiffwheelCalibrationData> data;
};

// States: configured (mode, laser_pose set by the caller), filled (Input*), solved. Not thread-safe; see
// AbstractOdomCalibrator for the bounds of Solve.
class DiffWheelCalibrator final : public AbstractOdomCalibrator {
public:
    DiffWheelCalibrator();

    void Clear() override;
    bool InputCaliPose(algo::FixedQueue<algo::RobotState> const& queue) override;
    bool InputWheelData(algo::FixedQueue<algo::RobotState> const& queue) override;
    // The restart search: up to 99 passes and 10 improvements, each pass one solve and up to 30 scaled
    // candidates of 20 runs each. False on missing data, a model below 1 cm, a failed solve, a path
    // deviation above poses / 20, no convergence, cancel or time limit, or a failed ResultCheck (the
    // solved values are stored in that last case only).
    bool Solve() override;
    void Optimization(double* params, OdomSolveSummary& summary) const override;
    void SaveIntegralPath(std::string const& path) const override;
    void SavePosePath(std::string const& path) const override;

    // False when a radius moved more than 2.5 mm, the separation or a lidar coordinate more than 5 cm,
    // or the lidar heading more than 3 degrees from the current values.
    bool ResultCheck(DiffwheelCalibrationMode const& new_mode, algo::RobotPose const& new_laser_pose) const;
    // The largest accepted path deviation for a number of calibration poses (poses / 20, truncated).
    // A best cost is accepted when it is not above the limit.
    static bool CostAccepted(double cost, std::size_t poses) { return !(static_cast<double>(CostLimit(poses)) < cost); }
    static int CostLimit(std::size_t poses) { return static_cast<int>(poses / 20); }
    // The acceptance step: checks p (l, r, d, x, y, theta) and stores it whatever the check says.
    bool AcceptResult(double const* p);

    algo::RobotPose laser_pose{0.0, 0.0, 0.0};
    DiffwheelCalibrationMode mode;
    std::shared_ptr<DiffwheelCalibrationData> data;
};

}  // namespace diffwheel_calibration
}  // namespace odom_calibration
}  // namespace calibration
