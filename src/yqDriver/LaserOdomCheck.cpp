// LaserOdomCheck: prediction, jump guard and dead band of the odometry from lidar scans.
#include "yqDriver/LaserOdomCheck.h"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "algo/foundation/laser_item.h"
#include "yqDriver/DriverConstants.h"
#include "yqDriver/SE2Interpolator.h"

namespace driver {
namespace {

// Marks a missing IMU yaw change. It is compared for exact equality, which works because the
// variable either keeps this value or is overwritten with a difference of two history entries.
constexpr double kNoYaw = 999999.0;

// Reduces an angle into [-pi, pi).
double normAng(double angle) {
    // Shifting by half a period before the floor puts the cut at pi. Floor also handles negative
    // input: 3.5 becomes about -2.783, and -4.0 becomes about 2.283.
    double const period = 2.0 * kPi;
    double const a = angle + period / 2.0;
    return a - period * std::floor(a / period) - period / 2.0;
}

std::string column(se::SE2 const& p) {
    std::ostringstream out;
    out << p.x << "\n" << p.y << "\n" << p.theta;
    return out.str();
}

}  // namespace

// Only stores its arguments; the interpolators are made on the first scan that passes the checks.
// The matcher, publisher and log sink may be empty, but with a matcher wallMs must be callable,
// since onScan calls it without a test.
LaserOdomCheck::LaserOdomCheck(std::unique_ptr<LaserOdomMatcher> matcher, Publisher publish, LogSink log,
                               std::function<std::int64_t()> wallMs)
    : matcher_(std::move(matcher)), publish_(std::move(publish)), log_(std::move(log)), wall_ms_(std::move(wallMs)) {}

// Defined here because the header only forward-declares SE2Interpolator, and the unique_ptr
// members need the complete type to delete it.
LaserOdomCheck::~LaserOdomCheck() = default;

// onScan calls this with mutex_ held, so the sink must not call back into addImu, imuHistorySize
// or lastOdom: the mutex is not recursive.
void LaserOdomCheck::Log(std::string const& text) const {
    if (log_) log_(common::info, text);
}

void LaserOdomCheck::addImu(float rate, std::int64_t t) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first sample has no predecessor. Taking its own time as the previous one makes its
    // interval 0, so it adds no turn.
    if (!imu_seen_) {
        imu_seen_ = true;
        last_imu_ms_ = t;
    }
    // The absolute difference also catches a clock that steps back by more than 50 ms. yaw_ is
    // kept through the clearing, since onScan uses only differences between entries and a constant
    // offset cancels out.
    if (!imu_history_.empty() && std::llabs(t - imu_history_.back().first) > 50) {
        last_imu_ms_ = t;
        imu_history_.clear();
        return;
    }
    // Milliseconds times degrees per second; the next line turns that into radians. For example,
    // 10 degrees per second over 20 ms gives 200, which is 0.2 degrees or about 0.0035 rad.
    float const turned = static_cast<float>(t - last_imu_ms_) * rate;
    yaw_ += static_cast<double>(turned) / 1000.0 / 180.0 * kPi;
    last_imu_ms_ = t;
    imu_history_.emplace_back(t, -yaw_);
    if (imu_history_.size() > 200) imu_history_.pop_front();
}

std::size_t LaserOdomCheck::imuHistorySize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return imu_history_.size();
}

algo::orientedpoint<double, double> LaserOdomCheck::lastOdom() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_odom_;
}

// Returns true after a jump as well as after an accepted match. A skipped or dropped scan returns
// false and leaves the pose, the scan times and the matcher as they were.
bool LaserOdomCheck::onScan(algo::LaserItem const& scan, double disThre) {
    if (!matcher_) return false;
    // The flag stays set while the publisher runs, so a scan arriving then is skipped too. A
    // return added below this line must clear it first, or later scans would all be skipped.
    if (busy_.test_and_set()) return false;
    std::int64_t const start = wall_ms_();
    Log("begin laser odom timestamp:" + std::to_string(start));
    std::vector<algo::point<double>> points;
    points.reserve(scan.scan.size());
    for (auto const& p : scan.scan) {
        double const r = std::sqrt(p.x * p.x + p.y * p.y);
        // A coordinate that is not a number makes r fail both comparisons, so such points drop out
        // here. The filter runs before the lock, so it does not hold up addImu.
        if (r > disThre && r < 45.0) points.push_back(p);
    }
    auto const T = static_cast<std::int64_t>(scan.timestamp);
    algo::RobotState state;
    {
        // Held through prediction, matching and judgement, so that last_odom_, the interpolators
        // and the matcher change together. addImu waits meanwhile.
        std::lock_guard<std::mutex> lock(mutex_);
        // Nothing to match (every point out of range or not a number), or a scan older than the last
        // one examined: matching it would restart the laser odometry's local map or publish a pose back
        // in time. Dropped with a line; the state stays as it was.
        if (points.empty() || (prev_time_set_ && T < prev_time_)) {
            std::ostringstream line;
            if (points.empty())
                line << "laser odom: scan " << T << " has no point in range, dropped";
            else
                line << "laser odom: scan " << T << " is older than the previous scan " << prev_time_ << ", dropped";
            // Calls the sink directly because Log writes at info level only.
            if (log_) log_(common::warn, line.str());
            busy_.clear();
            return false;
        }
        // On the first scan both lookups below search for the same time, so the yaw change is 0 if
        // the history covers it and stays kNoYaw otherwise.
        if (!prev_time_set_) {
            prev_time_set_ = true;
            prev_time_ = T;
        }
        // The IMU's yaw change between the previous scan and this one.
        double yawChange = kNoYaw;
        if (imu_history_.size() >= 2) {
            bool havePrev = false;
            bool haveCur = false;
            double prevYaw = 0.0;
            double curYaw = 0.0;
            // Finds the history intervals holding the two scan times and takes the yaw at each
            // interval's start, without interpolating. With entries at 100, 110 and 120, scans at
            // 105 and 118 use the entries at 100 and 110. Since prev_time_ is not after T, its
            // interval is met first or in the same step, so the break does not miss it.
            for (std::size_t i = 0; i + 1 < imu_history_.size(); ++i) {
                auto const& a = imu_history_[i];
                auto const& b = imu_history_[i + 1];
                if (a.first <= prev_time_ && prev_time_ < b.first) {
                    prevYaw = a.second;
                    havePrev = true;
                }
                if (a.first <= T && T < b.first) {
                    curYaw = a.second;
                    haveCur = true;
                    break;
                }
            }
            // A scan may be slightly newer than the last IMU sample; up to 24 ms the newest yaw
            // stands in. The difference is also small enough, being negative, for a scan older
            // than the whole history, but then no previous yaw was found either and the value goes
            // unused.
            if (!haveCur && T - imu_history_.back().first <= 24) {
                curYaw = imu_history_.back().second;
                haveCur = true;
                std::ostringstream line;
                line << "find_cur, cur_yaw: " << curYaw;
                Log(line.str());
            }
            if (haveCur && havePrev) yawChange = curYaw - prevYaw;
        }
        // Moved on only after the lookup, which needs the previous scan's time.
        prev_time_ = T;
        if (!scan_poses_) scan_poses_ = std::make_unique<Com::SE2Interpolator>(3000.0, 5, 1000.0);
        if (!accepted_poses_) accepted_poses_ = std::make_unique<Com::SE2Interpolator>(3000.0, 5, 1000.0);

        // Prediction.
        algo::orientedpoint<double, double> P = last_odom_;
        double const turned = yawChange != kNoYaw ? normAng(last_odom_.theta + yawChange) : last_odom_.theta;
        se::SE2 A;
        double aux = 0.0;
        // Without an interpolated pose from earlier matches, the position stays at the last
        // accepted one and only the heading is turned.
        if (scan_poses_->empty() || !scan_poses_->get(static_cast<double>(T), A, aux)) {
            P.theta = turned;
        } else {
            se::SE2 B;
            if (!accepted_poses_->get(static_cast<double>(T), B, aux)) {
                P = algo::orientedpoint<double, double>(A.x, A.y, A.theta);
            } else {
                Log("infer vec1: " + column(A) + " ,vec2:" + column(B));
                // The accepted poses weigh more than the matched ones: A.x = 1.0 and B.x = 1.1
                // give 1.06. For the heading, the IMU's turn takes precedence and the blend is
                // used only without it.
                P.x = 0.4 * A.x + 0.6 * B.x;
                P.y = 0.4 * A.y + 0.6 * B.y;
                P.theta = yawChange != kNoYaw ? turned : 0.4 * A.theta + 0.6 * B.theta;
            }
        }
        // A prediction farther than 0.4 m is replaced by a 0.1 m step along the last heading, forward or
        // back as the prediction lay.
        double const dx = P.x - last_odom_.x;
        double const dy = P.y - last_odom_.y;
        double const c = std::cos(last_odom_.theta);
        double const s = std::sin(last_odom_.theta);
        // The offset is rotated into the frame of the last heading. This leaves its length
        // unchanged, but the sign of the forward part then gives the direction of the replacement
        // step. A purely sideways offset counts as forward, and P.theta is kept in either case.
        double const forward = c * dx + s * dy;
        double const left = -s * dx + c * dy;
        if (std::hypot(forward, left) > 0.4) {
            double const step = forward >= 0.0 ? 0.1 : -0.1;
            P.x = last_odom_.x + step * c;
            P.y = last_odom_.y + step * s;
        }
        {
            std::ostringstream line;
            line << std::fixed << std::setprecision(3) << "init infer odom: [" << P.x << "," << P.y << "," << P.theta
                 << "]";
            Log(line.str());
        }

        double spread = 0.0;
        bool const variety = matcher_->scanVariaty(points, spread, 10.0);
        matcher_->setLaserFrame(points, P, variety, std::string());
        algo::orientedpoint<double, double> const L = matcher_->currentPose();

        double const d = std::hypot(last_odom_.x - L.x, last_odom_.y - L.y);
        // Taking atan2 of sine and cosine gives the shortest turn: headings 3.1 and -3.1 differ by
        // about 0.083 rad, not 6.2, so crossing pi is not mistaken for a jump.
        double const h = std::atan2(std::sin(last_odom_.theta - L.theta), std::cos(last_odom_.theta - L.theta));
        {
            std::ostringstream line;
            line << "laser-odom diff_dis:" << d << ", diff angle: " << h;
            Log(line.str());
        }
        state.timestamp = static_cast<std::uint64_t>(T);
        state.locationType = 0;
        state.blind_mode = false;
        std::ostringstream line;
        // Both distances are measured from the last accepted pose, not from the prediction. After
        // a jump P becomes the base for the next prediction, and T the start of the next speed
        // interval.
        if (d > 0.4 || std::fabs(h) > 0.2) {
            scan_poses_->reset();
            accepted_poses_->reset();
            last_odom_ = P;
            matcher_->init(points, P, P, std::to_string(T));
            last_accept_ms_ = T;
            state.x = P.x;
            state.y = P.y;
            state.theta = P.theta;
            line << "laser-odom is too large jump, cur_value: ";
        } else {
            scan_poses_->add(static_cast<double>(T), se::SE2(L.x, L.y, L.theta));
            // Stores the pose accepted before this scan under its own time, so it must run before
            // last_accept_ms_ and last_odom_ are overwritten below.
            accepted_poses_->add(static_cast<double>(last_accept_ms_),
                                 se::SE2(last_odom_.x, last_odom_.y, last_odom_.theta));
            // Two scans may carry the same stamp; the test prevents a division by zero and leaves
            // the speeds untouched.
            if (last_accept_ms_ < T) {
                double const dt = static_cast<double>(T - last_accept_ms_) / 1000.0;
                double const mx = (L.x - last_odom_.x) / dt;
                double const my = (L.y - last_odom_.y) / dt;
                // In the robot frame at the start of the step, as the wheel decoders publish speeds.
                double const ch = std::cos(last_odom_.theta);
                double const sh = std::sin(last_odom_.theta);
                // Rotates the map-frame speed by the negative heading. At heading pi/2, a motion
                // of 1 m/s along +y gives vx = 1 and vy = 0.
                state.vx = ch * mx + sh * my;
                state.vy = -sh * mx + ch * my;
                state.w = normAng(L.theta - last_odom_.theta) / dt;
                for (double* v : {&state.vx, &state.vy, &state.w}) {
                    if (std::fabs(*v) <= 0.05) *v = 0.0;
                }
            }
            last_accept_ms_ = T;
            last_odom_ = L;
            state.x = L.x;
            state.y = L.y;
            state.theta = L.theta;
            line << "laser-odom is OK, cur_value: ";
        }
        line << state.x << " " << state.y << " " << state.theta << " " << state.vx << " " << state.vy << " "
             << state.w;
        Log(line.str());
        Log("end laser odom cost:" + std::to_string(wall_ms_() - start));
    }
    // Published after the lock is released: receivers may call back into the IMU path.
    if (publish_) publish_(state);
    // Cleared only after publishing, so a scan on another thread cannot overtake this one and
    // publish its state first.
    busy_.clear();
    return true;
}

}  // namespace driver
