#pragma once
// A calibration procedure for tests: turns the robot in place by the task's "target" (rad, default
// pi/2) at "speed" (rad/s, default 0.2) on the odometry it hears, then, when "job_ms" > 0, runs a
// background job of that many milliseconds (of the steady clock) that checks its cancel flag every 5 ms,
// limited to "job_limit_ms" of the calibration clock (default 10000), and finishes with success (or
// failure when the job failed or ran out of time). "throw": true makes its step throw. It takes
// "loc_state" off the watchdog in its constructor, as the odometry procedures do. "stall_ms" makes its
// 20th step hang that long (printing "fake stall <ms>").

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "yqCalibration/AbstractCalibration.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCalibration/TaskParams.h"

namespace calibtest {

// Set by the job when it sees its cancel flag (tests count the ticks after it).
inline std::atomic<bool>& JobSawCancel() {
    static std::atomic<bool> seen{false};
    return seen;
}

class FakeTurnProcedure;

// The procedure while it exists (null otherwise): tests ask it whether its job has returned.
inline std::atomic<FakeTurnProcedure*>& CurrentFakeTurn() {
    static std::atomic<FakeTurnProcedure*> current{nullptr};
    return current;
}

class FakeTurnProcedure : public calibration::AbstractCalibration {
public:
    explicit FakeTurnProcedure(QString const& name) : calibration::AbstractCalibration(name) {
        register_interface("odometry", &FakeTurnProcedure::OnOdometry, this);
        RemoveLocWatcher();
        CurrentFakeTurn() = this;
    }
    ~FakeTurnProcedure() override {
        FakeTurnProcedure* self = this;
        CurrentFakeTurn().compare_exchange_strong(self, nullptr);
    }

    // True while the background job has not returned (on the thread that ticks the worker).
    bool JobStillRunning() const { return JobRunning(); }

    void SetTask(stTask const& task) override {
        SendExc(0);
        ParseTaskParams(task.params);
        location_ = task.sub_command;
        auto const& v = task_params().values;
        if (v.count("target")) target_ = v.at("target").get<double>();
        if (v.count("speed")) speed_ = v.at("speed").get<double>();
        if (v.count("job_ms")) job_ms_ = v.at("job_ms").get<int>();
        if (v.count("job_limit_ms")) job_limit_ms_ = v.at("job_limit_ms").get<int>();
        if (v.count("throw")) throw_ = v.at("throw").get<bool>();
        if (v.count("stall_ms")) stall_ms_ = v.at("stall_ms").get<int>();
    }

    void Process() override {
        if (throw_) throw std::runtime_error("fake step failure");
        if (job_started_) {
            finish_type_ = JobResult() ? calibration::CALIBRATION_SUCCESS : calibration::CALIBRATION_FAILED;
            return;
        }
        algo::RobotState pose;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!have_pose_) return;
            pose = pose_;
        }
        if (stall_ms_ > 0 && ++steps_ == 20) {
            // A worker that hangs mid-turn: the robot's speed control must stop the robot by itself.
            std::printf("fake stall %llu\n", static_cast<unsigned long long>(calibration::CalibNowMs()));
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms_));
        }
        if (!SpeedControl(speed_, target_, algo::orientedpoint<double, double>(pose.x, pose.y, pose.theta), true,
                          pose.timestamp)) {
            return;
        }
        if (job_ms_ <= 0) {
            finish_type_ = calibration::CALIBRATION_SUCCESS;
            return;
        }
        int const job_ms = job_ms_;
        job_started_ = StartJob(
            [job_ms](std::atomic<bool> const& cancel) {
                auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(job_ms);
                while (std::chrono::steady_clock::now() < end) {
                    if (cancel.load()) {
                        JobSawCancel() = true;
                        return false;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                return true;
            },
            static_cast<std::uint64_t>(job_limit_ms_));
    }

    void OnOdometry(algo::RobotState const& state) {
        std::lock_guard<std::mutex> lock(mutex_);
        pose_ = state;
        have_pose_ = true;
    }

private:
    std::mutex mutex_;
    algo::RobotState pose_;   // guarded by mutex_
    bool have_pose_ = false;  // guarded by mutex_
    double target_ = 1.5707963267948966;
    double speed_ = 0.2;
    int job_ms_ = 0;
    int job_limit_ms_ = 10000;
    bool throw_ = false;
    bool job_started_ = false;
    int stall_ms_ = 0;
    int steps_ = 0;
};

}  // namespace calibtest
