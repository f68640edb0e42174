#pragma once
// The single steering-wheel model of the odometry calibration: kinematics both ways, the cost functor
// and the calibrator that fits the wheel radius, the steering zero offset and the lidar heading.

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "yqCalibration/odom_calibration/odom_calibrator.h"

namespace calibration {
namespace odom_calibration {
namespace singlewheel_calibration {

// Driven wheel radius r and distance d from the steered wheel to the reference point (metres), steering
// zero offset b (radians; the true steering angle is the measured one minus b).
struct SinglewheelCalibrationMode {
    double r{0.1};
    double d{0.1};
    double b{0.0};
};

// Wheel angular speed (rad/s), measured steering angle (rad) and a time (s).
struct SingleWheelData {
    double w{0.0};
    double steer{0.0};
    double time{0.0};
};

struct SinglewheelCalibrationData {
    std::vector<SingleWheelData> wheel_data;
    std::vector<OdomCaliPose> cali_poses;
};

// One forward step of length wheel.time: the position moves along the heading before the step.
void WheelWToMotion(SinglewheelCalibrationMode const& mode, OdomCaliPose& pose, SingleWheelData const& wheel);
// The wheel speed and steering angle of the relative motion within motion.time.
void MotionToWheelW(SinglewheelCalibrationMode const& mode, OdomCaliPose const& motion, SingleWheelData& wheel);

// The forward step on the solver's parameters: |radius| and offset replace the model's.
template <typename T>
void LinearMotionIntegral(double w, double steer, double dt, T const& radius, T const& d, T const& offset, T& x, T& y,
                          T& theta) {
    using std::abs;
    using std::cos;
    using std::sin;
    T const r = abs(radius);
    T const v = r * w * cos(steer - offset);
    x += v * cos(theta) * dt;
    y += v * sin(theta) * dt;
    theta += dt * r * w * sin(steer - offset) / d;
}

// Sums over all pose intervals of |lidar path - wheel path| in x, y and heading for the parameters
// (r, b, lidar theta); lidar x, y and d come from the copies. False with no wheel sample or < 2 poses.
struct SingleWheelCalibrationCostFunction {
    SingleWheelCalibrationCostFunction(algo::RobotPose const& laser, SinglewheelCalibrationMode const& model,
                                       std::shared_ptr<SinglewheelCalibrationData> data_ptr)
        : laser_pose(laser), mode(model), data(std::move(data_ptr)) {}
    template <typename T>
    bool operator()(T const* p, T* residuals) const;

    algo::RobotPose laser_pose;
    SinglewheelCalibrationMode mode;
    std::shared_ptr<SinglewheelCalibrationData> data;
};

// As DiffWheelCalibrator, with 3 parameters, a deviation limit of poses / 10 and 20 restarts.
class SingleWheelCalibrator final : public AbstractOdomCalibrator {
public:
    SingleWheelCalibrator();

    void Clear() override;
    bool InputCaliPose(algo::FixedQueue<algo::RobotState> const& queue) override;
    bool InputWheelData(algo::FixedQueue<algo::RobotState> const& queue) override;
    bool Solve() override;
    void Optimization(double* params, OdomSolveSummary& summary) const override;
    void SaveIntegralPath(std::string const& path) const override;
    void SavePosePath(std::string const& path) const override;

    // False when the offset or the lidar heading moved more than 3 degrees (wrapped) from the current ones.
    bool ResultCheck(SinglewheelCalibrationMode const& new_mode, algo::RobotPose const& new_laser_pose) const;
    // The largest accepted path deviation for a number of calibration poses (poses / 10, truncated).
    // A best cost is accepted when it is not above the limit.
    static bool CostAccepted(double cost, std::size_t poses) { return !(static_cast<double>(CostLimit(poses)) < cost); }
    static int CostLimit(std::size_t poses) { return static_cast<int>(poses / 10); }
    // The acceptance step on p (r, b, lidar theta): |r|, b wrapped, checked, stored whatever the check says.
    bool AcceptResult(double const* p);

    algo::RobotPose laser_pose{0.0, 0.0, 0.0};
    SinglewheelCalibrationMode mode;
    std::shared_ptr<SinglewheelCalibrationData> data;
};

}  // namespace singlewheel_calibration
}  // namespace odom_calibration
}  // namespace calibration
