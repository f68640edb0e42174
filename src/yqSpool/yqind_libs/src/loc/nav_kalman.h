#pragma once
// KalmanFilterOnedim: a constant-rate Kalman filter of one value and its rate, in single precision,
// and the process-wide filter that the odometry filter check feeds (KalmanFilterOnedim_py).
//
// Model: F = [1 dt; 0 1], H = I, Q = R = diag(0.0025, 0.0025); the first sample only sets the state
// (P = diag(0.0025, 0.0025)). dt is the time since the previous sample with its fraction of a second
// (a time running backwards predicts with 0), so samples less than a second apart predict with their
// rate. The gain of every update is logged at debug level.
//
// Threading: one KalmanFilterOnedim per thread at a time; KalmanFilterOnedim_py and
// KalmanFilterOnedimReset share one filter under a lock, from any thread.

#include <Eigen/Core>

#include <boost/date_time/posix_time/ptime.hpp>

namespace yqind_libs {

class KalmanFilterOnedim {
public:
    // z = (value, rate) measured at t.
    void addOdom(Eigen::Vector2f const& z, boost::posix_time::ptime const& t);

    Eigen::Vector2f const& state() const { return x_; }
    Eigen::Matrix2f const& covariance() const { return P_; }
    // The gain of the last update (zero before the second sample).
    Eigen::Matrix2f const& gain() const { return K_; }

private:
    Eigen::Vector2f x_{Eigen::Vector2f::Zero()};
    Eigen::Matrix2f P_{Eigen::Matrix2f::Identity()};
    Eigen::Matrix2f K_{Eigen::Matrix2f::Zero()};
    boost::posix_time::ptime last_;  // not-a-date-time until the first sample
};

// Feeds (measurement, 0) at `time` seconds since 1970-01-01 (to the microsecond) into the one
// process-wide filter, created at the first call, and returns its filtered value.
double KalmanFilterOnedim_py(double measurement, double time);
// Starts the process-wide filter afresh (for a second check run in one process).
void KalmanFilterOnedimReset();

}  // namespace yqind_libs
