/*
 * Smooths a value and its rate with a two-state Kalman filter whose time step comes from the
 * sample times. addOdom runs one prediction and correction per sample, while KalmanFilterOnedim_py
 * feeds a single shared filter, created on first use, under a mutex. That filter remembers earlier
 * calls, so KalmanFilterOnedimReset has to separate unrelated series.
 */
#include "loc/nav_kalman.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "basic/logger.h"

namespace yqind_libs {

namespace {

constexpr float kKalmanNoise = 0.0025f;  // Q, R and the first P, on both components

std::mutex& kalmanOnedimLock() {
    static std::mutex m;
    return m;
}

std::unique_ptr<KalmanFilterOnedim>& kalmanOnedimShared() {
    static std::unique_ptr<KalmanFilterOnedim> filter;
    return filter;
}

}  // namespace

void KalmanFilterOnedim::addOdom(Eigen::Vector2f const& z, boost::posix_time::ptime const& t) {
    Eigen::Matrix2f const noise = Eigen::Vector2f::Constant(kKalmanNoise).asDiagonal();
    if (last_.is_not_a_date_time()) {
        x_ = z;
        P_ = noise;
        last_ = t;
        return;
    }
    // Microseconds, not whole seconds: samples a fraction of a second apart predict with their rate.
    float dt = static_cast<float>((t - last_).total_microseconds()) / 1e6f;
    // A repeated or earlier time predicts with a step of 0, leaving the state as it was while P_
    // still grows by the noise.
    if (!(dt > 0.0f)) dt = 0.0f;
    last_ = t;
    Eigen::Matrix2f F;
    F << 1.0f, dt, 0.0f, 1.0f;
    Eigen::Vector2f const xp = F * x_;
    Eigen::Matrix2f const Pp = F * P_ * F.transpose() + noise;
    Eigen::Matrix2f const S = Pp + noise;
    // 2 x 2 inverse by the adjugate over the determinant.
    float const det = S(0, 0) * S(1, 1) - S(0, 1) * S(1, 0);
    Eigen::Matrix2f adj;
    adj << S(1, 1), -S(0, 1), -S(1, 0), S(0, 0);
    // If the second sample has the same time as the first, Pp is 0.005 and S 0.0075 on the
    // diagonal, so the gain is 2/3: state 1 and measurement 4 give 3.
    K_ = Pp * (adj / det);
    std::ostringstream text;
    text << K_;
    static Logger const kLog("KalmanFilterOnedim");
    kLog.log_debug(text.str());
    x_ = xp + K_ * (z - xp);
    P_ = (Eigen::Matrix2f::Identity() - K_) * Pp;
}

double KalmanFilterOnedim_py(double measurement, double time) {
    std::lock_guard<std::mutex> lock(kalmanOnedimLock());
    auto& filter = kalmanOnedimShared();
    if (!filter) filter = std::make_unique<KalmanFilterOnedim>();
    boost::posix_time::ptime const epoch(boost::gregorian::date(1970, 1, 1));
    auto const micros = static_cast<int64_t>(time * 1e6);
    // The rate is passed as a measured 0, so each correction also pulls the estimated rate towards
    // 0.
    filter->addOdom(Eigen::Vector2f(static_cast<float>(measurement), 0.0f),
                    epoch + boost::posix_time::microseconds(micros));
    return filter->state()(0);
}

void KalmanFilterOnedimReset() {
    std::lock_guard<std::mutex> lock(kalmanOnedimLock());
    kalmanOnedimShared().reset();
}

}  // namespace yqind_libs
