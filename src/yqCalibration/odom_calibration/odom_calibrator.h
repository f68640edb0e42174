#pragma once
// The odometry calibrator interface and the steps every wheel model shares: turning the odometry and
// lidar-pose queues into calibration data (with their excitation checks), the relevance check before a
// solve, and the two path files. The Ceres solve of a model's functor is in odom_calibrator_solve.h,
// which only the models' sources include.
//
// Calling order in a run: InputWheelData, then (only if it returned true) InputCaliPose; optionally
// SaveIntegralPath; Solve; optionally SavePosePath and SaveIntegralPath; read mode and laser_pose; Clear.
// Threading: none of its own; one thread at a time. Solve may run on a background thread while another
// thread raises the cancel flag handed in through SetSolveBounds (read only through that function).

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "yqCalibration/odom_calibration/base/base_function.h"

namespace calibration {
namespace odom_calibration {

// A relative motion or a pose: x, y in metres, theta in radians, time in seconds (an absolute time in
// the calibration data, an interval length where handed to a model's kinematics).
struct OdomCaliPose {
    double x{0.0};
    double y{0.0};
    double theta{0.0};
    double time{0.0};
};

// What a model's search reads of one solver run (the Ceres summary stays inside the sources).
struct OdomSolveSummary {
    enum Termination { kConvergence, kNoConvergence, kFailure, kAborted };
    Termination termination{kFailure};
    double final_cost{0.0};
    int iterations{0};
};

// Bounds of one Solve: a cancel flag and a time limit on a monotonic clock, both checked between solver
// runs and at every solver iteration. Defaults: no cancel, 120 s on the steady clock.
struct OdomSolveBounds {
    std::function<bool()> cancelled;
    std::function<int64_t()> now_ms;
    double time_limit_s{120.0};
};

class AbstractOdomCalibrator {
public:
    // Empties the calibration data; mode and laser_pose stay.
    virtual void Clear() = 0;
    // Appends the lidar motions of the pose queue, conjugated by laser_pose. False when the queue fails
    // its check or moves too little (the data are appended all the same in the second case).
    virtual bool InputCaliPose(algo::FixedQueue<algo::RobotState> const& queue) = 0;
    // Appends the wheel samples that reproduce the odometry queue under mode. False as above.
    virtual bool InputWheelData(algo::FixedQueue<algo::RobotState> const& queue) = 0;
    // The model's parameter search; true when its result is accepted. mode and laser_pose change only
    // when the search reaches its acceptance step (also when the result check then fails).
    virtual bool Solve() = 0;
    // One Ceres solve of the model's functor over params, changed in place.
    virtual void Optimization(double* params, OdomSolveSummary& summary) const = 0;
    // The wheel path integrated with the current mode, one line per step.
    virtual void SaveIntegralPath(std::string const& path) const = 0;
    // The lidar-measured path under the current laser_pose, one line per step.
    virtual void SavePosePath(std::string const& path) const = 0;

    // Cancel flag, clock and time limit of the following Solve calls.
    void SetSolveBounds(OdomSolveBounds bounds) { bounds_ = std::move(bounds); }
    // Solver runs made since the last Solve began.
    int SolverRuns() const { return solver_runs_; }

protected:
    // Created as its concrete type and destroyed as such (shared pointers made from the concrete type).
    AbstractOdomCalibrator() = default;
    ~AbstractOdomCalibrator() = default;

    template <typename CaliDataPtr, typename CaliMode, typename WheelData>
    bool InputWheelData(algo::FixedQueue<algo::RobotState> const& queue, CaliDataPtr& data,
                        void (*motion_to_wheel)(CaliMode const&, OdomCaliPose const&, WheelData&),
                        CaliMode const& mode);
    template <typename CaliDataPtr>
    bool InputCaliPose(algo::FixedQueue<algo::RobotState> const& queue, CaliDataPtr& data,
                       algo::RobotPose const& laser_pose);
    template <typename CaliDataPtr>
    bool DataRelevanceCheck(CaliDataPtr const& data) const;
    template <typename CaliDataPtr>
    void SavePosePath(std::string const& path, CaliDataPtr const& data, algo::RobotPose const& laser_pose) const;
    template <typename CaliDataPtr, typename CaliMode, typename WheelData>
    void SaveIntegralPath(std::string const& path, CaliDataPtr const& data,
                          void (*wheel_to_motion)(CaliMode const&, OdomCaliPose&, WheelData const&),
                          CaliMode const& mode) const;

    // Starts the clock of a Solve and zeroes its run count.
    void BeginSolve();
    // True (with one error line, logged once per Solve) when the solve is cancelled or past its limit.
    bool SolveInterrupted() const;
    // Counts a solver run; called by the Ceres solve.
    void CountSolverRun() const { ++solver_runs_; }

private:
    OdomSolveBounds bounds_;
    int64_t solve_start_ms_{0};
    mutable int solver_runs_{0};
    mutable bool interrupt_reported_{false};
};

// The relative motion from s to e in s's frame: forward, lateral and the wrapped turn.
inline OdomCaliPose OdomCaliRelative(algo::RobotState const& s, algo::RobotState const& e) {
    double const dx = e.x - s.x;
    double const dy = e.y - s.y;
    double const c = std::cos(s.theta);
    double const sn = std::sin(s.theta);
    OdomCaliPose rel;
    rel.x = dx * c + dy * sn;
    rel.y = -dx * sn + dy * c;
    rel.theta = std::atan2(std::sin(e.theta - s.theta), std::cos(e.theta - s.theta));
    return rel;
}

// The inverse of a mounting pose L, so that L (+) L^-1 is the identity.
inline algo::RobotPose OdomCaliInverse(algo::RobotPose const& l) {
    double const c = std::cos(l.theta);
    double const s = std::sin(l.theta);
    return algo::RobotPose(-(l.x * c + l.y * s), l.x * s - l.y * c, -l.theta);
}

// The excitation decision of an input operation over its total distance and turn: false below 0.5 m and
// pi together (error), a warning below 1 m or 2 pi.
bool OdomCaliExcitationCheck(double distance, double turn, char const* error_text, char const* warn_text);

template <typename CaliDataPtr, typename CaliMode, typename WheelData>
bool AbstractOdomCalibrator::InputWheelData(algo::FixedQueue<algo::RobotState> const& queue, CaliDataPtr& data,
                                            void (*motion_to_wheel)(CaliMode const&, OdomCaliPose const&, WheelData&),
                                            CaliMode const& mode) {
    char const* const error_text = "校准里程计位姿变化总和过少\n";
    char const* const warn_text = "校准里程计位姿变化总和较少\n";
    if (!OdomDataCheck(queue)) return false;
    std::size_t const n = queue.size();
    double distance = 0.0;
    double turn = 0.0;
    for (std::size_t i = 1; i < n; ++i) {
        algo::RobotState const& s = queue.data[i - 1];
        algo::RobotState const& e = queue.data[i];
        OdomCaliPose motion = OdomCaliRelative(s, e);
        motion.time = static_cast<double>(e.timestamp - s.timestamp) / 1000.0;
        WheelData sample{};
        motion_to_wheel(mode, motion, sample);
        if (i == 1) {
            WheelData first = sample;
            first.time = static_cast<double>(s.timestamp) / 1000.0;
            data->wheel_data.push_back(first);
        }
        sample.time = static_cast<double>(e.timestamp) / 1000.0;
        data->wheel_data.push_back(sample);
        distance += std::hypot(motion.x, motion.y);
        turn += std::fabs(motion.theta);
    }
    return OdomCaliExcitationCheck(distance, turn, error_text, warn_text);
}

template <typename CaliDataPtr>
bool AbstractOdomCalibrator::InputCaliPose(algo::FixedQueue<algo::RobotState> const& queue, CaliDataPtr& data,
                                           algo::RobotPose const& laser_pose) {
    char const* const error_text = "校准参考位姿变化总和过少\n";
    char const* const warn_text = "校准参考位姿变化总和较少\n";
    if (!PoseDataCheck(queue)) return false;
    algo::RobotPose const inverse = OdomCaliInverse(laser_pose);
    std::size_t const n = queue.size();
    double distance = 0.0;
    double turn = 0.0;
    for (std::size_t i = 1; i < n; ++i) {
        algo::RobotState const& s = queue.data[i - 1];
        algo::RobotState const& e = queue.data[i];
        OdomCaliPose const rel = OdomCaliRelative(s, e);
        algo::RobotPose const m =
            algo::absoluteSum(algo::absoluteSum(inverse, algo::RobotPose(rel.x, rel.y, rel.theta)), laser_pose);
        if (i == 1) data->cali_poses.push_back(OdomCaliPose{0.0, 0.0, 0.0, static_cast<double>(s.timestamp) / 1000.0});
        data->cali_poses.push_back(OdomCaliPose{m.x, m.y, m.theta, static_cast<double>(e.timestamp) / 1000.0});
        distance += std::hypot(rel.x, rel.y);
        turn += std::fabs(rel.theta);
    }
    return OdomCaliExcitationCheck(distance, turn, error_text, warn_text);
}

template <typename CaliDataPtr>
bool AbstractOdomCalibrator::DataRelevanceCheck(CaliDataPtr const& data) const {
    CaliLog(common::info, "Data Relevance Check Start");
    if (data->cali_poses.empty() || data->wheel_data.empty()) {
        CaliLog(common::error, "Data Time Relevance Check Failed!");
        return false;
    }
    bool failed = false;
    if (data->wheel_data.back().time < data->cali_poses.front().time) {
        std::ostringstream text;
        text << "数据无时间关联 : " << data->wheel_data.back().time - data->cali_poses.front().time;
        CaliLog(common::error, text.str());
        failed = true;
    }
    if (data->cali_poses.size() < 80 || data->wheel_data.size() < 300) {
        std::ostringstream text;
        text << "数据量较少!\n"
             << "Pose : " << data->cali_poses.size() << " Wheel Data : " << data->wheel_data.size();
        CaliLog(common::error, text.str());
        failed = true;
    }
    if (failed) {
        CaliLog(common::error, "Data Relevance Check Error!");
        return false;
    }
    CaliLog(common::info, "Data Relevance Check Pass");
    return true;
}

template <typename CaliDataPtr>
void AbstractOdomCalibrator::SavePosePath(std::string const& path, CaliDataPtr const& data,
                                          algo::RobotPose const& laser_pose) const {
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (data->cali_poses.size() < 2) return;
    file.precision(18);
    file.setf(std::ios::scientific, std::ios::floatfield);
    algo::RobotPose const inverse = OdomCaliInverse(laser_pose);
    algo::RobotPose pose(0.0, 0.0, 0.0);
    for (std::size_t k = 1; k < data->cali_poses.size(); ++k) {
        OdomCaliPose const& c = data->cali_poses[k];
        algo::RobotPose const t =
            algo::absoluteSum(algo::absoluteSum(laser_pose, algo::RobotPose(c.x, c.y, c.theta)), inverse);
        pose = algo::absoluteSum(pose, t);
        file << pose.x << ' ' << pose.y << ' ' << pose.theta << '\n';
    }
    std::cout << "\nfinall laser theta: " << pose.theta * 57.295779513082 << "\nfinall laser x: " << pose.x
              << "\nfinall laser y: " << pose.y << std::endl;
}

template <typename CaliDataPtr, typename CaliMode, typename WheelData>
void AbstractOdomCalibrator::SaveIntegralPath(std::string const& path, CaliDataPtr const& data,
                                              void (*wheel_to_motion)(CaliMode const&, OdomCaliPose&, WheelData const&),
                                              CaliMode const& mode) const {
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (data->wheel_data.size() < 2) return;
    file.precision(18);
    file.setf(std::ios::scientific, std::ios::floatfield);
    OdomCaliPose pose;
    for (std::size_t k = 1; k < data->wheel_data.size(); ++k) {
        WheelData step = data->wheel_data[k];
        step.time = data->wheel_data[k].time - data->wheel_data[k - 1].time;
        wheel_to_motion(mode, pose, step);
        file << pose.x << ' ' << pose.y << ' ' << pose.theta << '\n';
    }
    std::cout << "\nfinall iter theta: " << pose.theta * 57.295779513082 << "\nfinall iter x: " << pose.x
              << "\nfinall iter y: " << pose.y << "\n";
}

}  // namespace odom_calibration
}  // namespace calibration
