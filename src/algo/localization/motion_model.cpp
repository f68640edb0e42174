// Monte-Carlo localization: motion noise for the three kinds of motion, and the wrappers of the
// particle filter's weighting, resampling and propagation.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

#include "algo/localization/mcl_laser.h"

YQ_ALGO_FILTER_BEGIN

namespace {
// hi when v > hi, else lo when v < lo, else v; left alone when lo > hi.
double clampNoise(double v, double lo, double hi) {
    if (lo > hi) return v;
    if (v > hi) return hi;
    if (v < lo) return lo;
    return v;
}

// Stamps are in milliseconds: 1250 to 1500 gives 0.25 s.
double secondsBetween(uint64_t cur, uint64_t prev) {
    // Frames come in time order; an older current stamp is treated as no time passed rather than as a
    // wrapped unsigned difference of half a billion years.
    if (cur < prev) return 0.0;
    return static_cast<double>(cur - prev) / 1000.0;
}
}  // namespace

// Sets motion_noise_ from the odometry motion of the frame. A laser match takes precedence, then
// an odometry hop, then plain odometry; a hop therefore has no effect on the noise while the laser
// odometry matched.
void MonteCarloLocalization::CalculatePerFrameNoise(LaserFrameBuffer const& cur, LaserFrameBuffer const& prev) {
    Pose const m = odom_motion_;
    auto const& p = *params_;
    double const dist = std::hypot(m.x, m.y);
    // The coarse match alone is not enough; the per-step or the cloud match must confirm it.
    bool const laser_match = coarse_ok_ && (per_step_ok_ || cloud_ok_);
    bool const poor = !cur_laser_variety() || !laser_cloud_variety_;
    double d = 0.0, a = 0.0;
    if (laser_match) {
        // Noise grows with the distance moved but stays within bounds: 0.2 m with a factor of 0.1
        // gives 0.02, which a minimum of 0.03 would raise to 0.03.
        d = clampNoise(dist * p.laser_odom_noise_dist, p.min_noise_icp_dist, max_noise_dist_);
        a = clampNoise(std::fabs(m.theta) * p.laser_odom_noise_angle, p.min_noise_icp_theta, max_noise_angle_);
        if (poor) {
            // Applied after the clamp, so with poor variety the noise may end up above
            // max_noise_dist_ if the failure minimum is larger.
            d = std::max(d, p.min_noise_icp_fail_dist);
            a = std::max(a, p.min_noise_icp_fail_theta);
        }
    } else if (cur.laser_odom_frame.odom_hop) {
        // After a hop the measured distance is not used; the noise follows elapsed time instead,
        // at 1 m and 40 degrees per second. A gap of 200 ms gives 0.2 m and about 0.14 rad.
        double const dt = secondsBetween(cur.laser_frame.timestamp, prev.laser_frame.timestamp);
        d = dt;
        a = dt * 0.69813170079772;
    } else {
        d = clampNoise(dist * p.motion_noise_dist, min_noise_dist_, max_noise_dist_);
        a = clampNoise(std::fabs(m.theta) * p.motion_noise_angle, min_noise_angle_, max_noise_angle_);
    }
    // Sideways noise is the forward noise divided by the scale: 0.1 with a scale of 2 gives 0.05.
    motion_noise_ = Pose(d, d / y_noise_scale_, a);
    if (logs(common::debug)) {
        std::ostringstream os;
        os << "Get per frame motion:" << m.x << " " << m.y << " " << m.theta << " noise:" << d << " " << motion_noise_.y
           << " " << a;
        log(common::debug, os.str());
    }
}

// Works like CalculatePerFrameNoise but on the laser odometry's own motion, with the general
// minimums in place of the ICP ones and no hop case. The result goes to the caller's noise;
// motion_noise_ is not touched.
void MonteCarloLocalization::CalculateLaserOdomNoise(bool /*variety*/, Pose& noise) {
    Pose const m = laser_odom_motion_;
    auto const& p = *params_;
    double const dist = std::hypot(m.x, m.y);
    bool const laser_match = coarse_ok_ && (per_step_ok_ || cloud_ok_);
    bool const poor = !cur_laser_variety() || !laser_cloud_variety_;
    double d = 0.0, a = 0.0;
    if (laser_match) {
        d = clampNoise(dist * p.laser_odom_noise_dist, min_noise_dist_, max_noise_dist_);
        a = clampNoise(std::fabs(m.theta) * p.laser_odom_noise_angle, min_noise_angle_, max_noise_angle_);
        if (poor) {
            d = std::max(d, p.min_noise_icp_fail_dist);
            a = std::max(a, p.min_noise_icp_fail_theta);
        }
    } else {
        // Without a match the odometry factors are applied, still to the laser odometry's motion.
        d = clampNoise(dist * p.motion_noise_dist, min_noise_dist_, max_noise_dist_);
        a = clampNoise(std::fabs(m.theta) * p.motion_noise_angle, min_noise_angle_, max_noise_angle_);
    }
    noise = Pose(d, d / y_noise_scale_, a);
    if (logs(common::debug)) {
        std::ostringstream os;
        os << "Get laser odom motion:" << m.x << " " << m.y << " " << m.theta << " noise:" << d << " " << noise.y << " "
           << a;
        log(common::debug, os.str());
    }
}

// Noise for global localization, with fixed bounds of 0.03 to 0.5 m and 3 to 10 degrees instead of
// the configured ones. It may also zero odom_motion_, so code that needs the motion has to read it
// after this call.
void MonteCarloLocalization::CalculateGlobalPoseNoise() {
    static double const max_motion_angle = 2.09439510239316;
    auto const& p = *params_;
    double const dist = std::hypot(odom_motion_.x, odom_motion_.y);
    double d = clampNoise(dist * p.motion_noise_dist, 0.03, 0.5);
    double a = clampNoise(std::fabs(odom_motion_.theta) * p.motion_noise_angle, 0.052359877559829, 0.17453292519943);
    // More than 6 m or 120 degrees in one frame is treated as an odometry jump.
    if (dist > 6.0 || std::fabs(odom_motion_.theta) > max_motion_angle) {
        std::ostringstream os;
        os << "Motion odom " << odom_motion_.x << " " << odom_motion_.y << " " << odom_motion_.theta
           << " is too large. Reset motion to (0,0,0) This might cause error";
        std::cout << os.str() << std::endl;
        log(common::info, os.str());
        // Comes after the message is built, so the log still shows the refused motion.
        odom_motion_ = Pose(0, 0, 0);
        double const dt = secondsBetween(cur_frame_.laser_frame.timestamp, prev_frame_.laser_frame.timestamp);
        // Replaces the clamped values and is not clamped again: a gap of 2 s gives 2 m, above the
        // usual 0.5. The angle grows by 80 degrees per second, twice the rate used after a hop.
        d = dt;
        a = dt * 1.39626340159544;
    }
    // x and y get equal noise here; y_noise_scale_ plays no part.
    motion_noise_ = Pose(d, d, a);
    if (logs(common::debug)) {
        std::ostringstream os;
        os << "Get global motion:" << odom_motion_.x << " " << odom_motion_.y << " " << odom_motion_.theta
           << " noise:" << d << " " << d << " " << a;
        log(common::debug, os.str());
    }
}

// The weights are handed over before the resampling, which has to work on this call's values. The
// count is logged afterwards, so it is the number left after resampling.
void MonteCarloLocalization::PFResample(std::vector<double> const& weights, bool accumulate, int factor) {
    if (accumulate)
        addParticleWeight(weights);
    else
        setParticleWeight(weights);
    particleResample(factor);
    if (logs(common::debug)) {
        std::ostringstream os;
        os << "Particle resample. num:" << getParticlesNum();
        log(common::debug, os.str());
    }
}

// Moves the particles first, so the logged range describes the cloud after the motion. The scan
// over all particles runs only when debug logging is on.
void MonteCarloLocalization::PFMove(Pose const& motion, Pose const& noise) {
    particlePropogation(motion, noise);
    // The cloud's extent is only reported.
    if (logs(common::debug)) {
        double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
        // front() needs a particle; an empty set reports a range of zeros.
        if (!particle_set_.empty()) {
            // Starts from a real particle rather than 0, otherwise a cloud between x = 5 and x = 8
            // would report a minimum of 0.
            xmin = xmax = particle_set_.front().x;
            ymin = ymax = particle_set_.front().y;
            for (auto const& q : particle_set_) {
                xmin = std::min(xmin, q.x);
                xmax = std::max(xmax, q.x);
                ymin = std::min(ymin, q.y);
                ymax = std::max(ymax, q.y);
            }
        }
        std::ostringstream os;
        os << "Particle propogation. motion:" << motion.x << " " << motion.y << " " << motion.theta
           << " ptc_num:" << getParticlesNum() << " Range:" << xmin << " " << xmax << " " << ymin << " " << ymax;
        log(common::debug, os.str());
    }
}

YQ_ALGO_FILTER_END
