/*
 * Turns controller frames into poses with speeds, one OdometryStep per frame. decode() checks the
 * length, then either computes a motion step that integrate() adds to pose_, or hands kind 1 to
 * decodePose(), which publishes the reported pose and leaves pose_ alone. Both paths share
 * started_ and last_time_, so the first frame acts as its own reference and spans no time. A
 * seed() after frames have arrived replaces the pose that the next step builds on.
 */
#include "yqDriver/OdometryDecoder.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "yqDriver/DriverConstants.h"

namespace driver {
namespace {

constexpr double kJumpMetres = 3.0;

// Builds the value from the highest byte down, in unsigned arithmetic; the cast to uint8_t stops a
// negative char from spreading its sign. The bytes 18 FC FF FF give 0xFFFFFC18, which is -1000.
// The caller must have checked that offset + 4 bytes exist.
std::int32_t int32At(QByteArray const& frame, int offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(frame[offset + i]);
    return static_cast<std::int32_t>(v);
}

std::int64_t int64At(QByteArray const& frame, int offset) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(frame[offset + i]);
    return static_cast<std::int64_t>(v);
}

std::string poseLine(algo::RobotState const& s) {
    std::ostringstream out;
    out << "odomState.x:" << s.x << ",odomState.y:" << s.y << ",odomState.theta:" << s.theta;
    return out.str();
}

}  // namespace

OdometryDecoder::OdometryDecoder(int kind, double wheelBase, bool useFrameTime)
    : kind_(kind), wheel_base_(wheelBase), use_frame_time_(useFrameTime) {
    // These kinds divide by the wheel base. The negated test also catches NaN and infinity, and a
    // non-empty refusal_ is what makes decodes() false.
    if (kind >= 2 && kind <= 5 && !(std::isfinite(wheelBase) && wheelBase > 0.0)) {
        std::ostringstream out;
        out << "odometry kind " << kind << " needs a positive wheel base (the \"@1B\" entry of initParams), got "
            << wheelBase << " m: odometry frames are refused";
        refusal_ = out.str();
    }
}

bool OdometryDecoder::hasDecoder(int kind) { return shortestFrame(kind) > 0; }

// Each length is the end of the last field plus the check byte: 4 + 3 * 4 + 1 = 17, 4 + 3 * 4 + 8
// + 1 = 25, 4 + 2 * 4 + 1 = 13. The field reads in decode() and decodePose() rely on it.
int OdometryDecoder::shortestFrame(int kind) {
    switch (kind) {
        case 0:
        case 11:
            return 17;
        case 1:
            return 25;
        case 2:
        case 3:
        case 4:
        case 5:
            return 13;
        default:
            return 0;
    }
}

void OdometryDecoder::integrate(OdometryStep& out, double dx, double dy, double dtheta, double vx, double vy, double w,
                                std::int64_t nowMs) {
    // The pose has to advance before out.state copies it. The speeds are published as given and
    // have no effect on the pose.
    pose_ = algo::absoluteSum(pose_, algo::orientedpoint<double, double>(dx, dy, dtheta));
    out.state = algo::RobotState(pose_, algo::RobotSpeed(vx, vy, w), static_cast<std::uint64_t>(nowMs));
    out.publish = true;
    out.logs.emplace_back(common::info, poseLine(out.state));
}

OdometryStep OdometryDecoder::decode(QByteArray const& frame, std::int64_t nowMs) {
    OdometryStep out;
    if (!decodes()) return out;
    if (frame.size() < shortestFrame(kind_)) {
        out.logs.emplace_back(common::warn, "odometry frame of " + std::to_string(frame.size()) +
                                                " bytes is shorter than the " + std::to_string(shortestFrame(kind_)) +
                                                " bytes of kind " + std::to_string(kind_) + ": dropped");
        return out;
    }
    if (kind_ == 1) {
        decodePose(frame, nowMs, out);
        return out;
    }
    // The first frame gets dt_ms = 0, so kinds that report speeds add no motion. Kind 3 reports a
    // distance and moves the pose at once.
    if (!started_) last_time_ = nowMs;
    std::int64_t const dt_ms = nowMs - last_time_;
    double const dt_s = dt_ms / 1000.0;
    // Speeds over no time are 0, not infinite.
    auto per = [dt_s](double v) { return dt_s > 0.0 ? v / dt_s : 0.0; };
    std::int32_t const f1 = int32At(frame, 4);
    std::int32_t const f2 = int32At(frame, 8);
    double const L = wheel_base_;
    switch (kind_) {
        case 0:
        case 11: {
            std::int64_t w = int32At(frame, 12);
            // Converts to 0.001 rad/s and cuts the fraction: 90000 (90 deg/s) becomes 1570, that
            // is 1.57 rad/s.
            if (kind_ == 11) w = static_cast<std::int64_t>(std::trunc(w * kPi / 180.0));
            // mm/s times ms gives micrometres, hence the two divisions: 500 mm/s over 20 ms is
            // 10000, or 0.01 m.
            double const dx = static_cast<double>(static_cast<std::int64_t>(f1) * dt_ms) / 1000 / 1000;
            double const dy = static_cast<double>(static_cast<std::int64_t>(f2) * dt_ms) / 1000 / 1000;
            double const dtheta = static_cast<double>(w * dt_ms) / 1000 / 1000;
            integrate(out, dx, dy, dtheta, f1 / 1000.0, f2 / 1000.0, w / 1000.0, nowMs);
            break;
        }
        case 2: {
            double const l = f1 / 1000.0;
            double const r = f2 / 1000.0;
            double const v = (l + r) * 0.5;
            // A faster right wheel turns the pose positively: 0.4 and 0.6 m/s on a 0.5 m base give
            // v = 0.5 m/s and w = 0.4 rad/s.
            double const w = (r - l) / L;
            integrate(out, dt_ms * v / 1000, 0.0, dt_ms * w / 1000, v, 0.0, w, nowMs);
            // integrate() has just appended the pose line, so inserting at end() - 1 puts this
            // marker before it.
            out.logs.insert(out.logs.end() - 1, {common::info, "odomState ###############"});
            break;
        }
        case 3: {
            // Widening to double first keeps the sum of two large int32 values from overflowing.
            // Travels of 100 and 120 mm on a 0.5 m base give ds = 0.11 m and dtheta = 0.04 rad.
            double const ds = (f1 + static_cast<double>(f2)) / 1000 * 0.5;
            double const dtheta = (f2 - static_cast<double>(f1)) / 1000 / L;
            integrate(out, ds, 0.0, dtheta, per(ds), 0.0, per(dtheta), nowMs);
            break;
        }
        case 4: {
            float const angle = static_cast<float>(f1 * kPi / 180 / 100);
            float const speed = static_cast<float>(f2 / 1000.0);
            std::ostringstream line;
            line << "recv wheel_angle:" << angle << ",wheel_speed:" << speed;
            out.logs.emplace_back(common::error, line.str());
            // The steered wheel's speed splits into a forward part and a sideways part, and the
            // latter over the wheel base is the turn rate. At 30 degrees, 1 m/s and a 1 m base, vx
            // is about 0.866 m/s and w 0.5 rad/s.
            double const vx = static_cast<double>(speed * std::cos(angle));
            double const w = static_cast<double>(speed * std::sin(angle)) / L;
            integrate(out, dt_ms * vx / 1000, 0.0, dt_ms * w / 1000, vx, 0.0, w, nowMs);
            break;
        }
        case 5: {
            float const travel = static_cast<float>(f1 / 1000.0);
            float const angle = static_cast<float>(f2 * kPi / 180 / 100);
            // The counter may already stand at any value, so the first reading is only a reference
            // and yields ds = 0.
            if (!started_) last_wheel_dis_ = travel;
            double const ds = static_cast<double>(travel - last_wheel_dis_);
            double const dx = ds * static_cast<double>(std::cos(angle));
            double const dtheta = ds * static_cast<double>(std::sin(angle)) / L;
            integrate(out, dx, 0.0, dtheta, per(dx), 0.0, per(dtheta), nowMs);
            last_wheel_dis_ = travel;
            break;
        }
        default:
            return out;
    }
    // Dropped short frames return before this point, so the next good frame covers the whole time
    // since the last decoded one.
    started_ = true;
    last_time_ = nowMs;
    return out;
}

void OdometryDecoder::decodePose(QByteArray const& frame, std::int64_t nowMs, OdometryStep& out) {
    algo::orientedpoint<double, double> const pose(int32At(frame, 4) / 1000.0, int32At(frame, 8) / 1000.0,
                                                   int32At(frame, 12) / 1000.0);
    std::int64_t const t = use_frame_time_ ? int64At(frame, 16) : nowMs;
    if (!started_) {
        prev_odom_ = pose;
        last_time_ = t;
    }
    // Turns the displacement into the previous pose's own axes. With a previous heading of 90
    // degrees, ey = 0.1 gives dx = 0.1 and dy = 0, which is forward motion.
    double const c = std::cos(-prev_odom_.theta);
    double const s = std::sin(-prev_odom_.theta);
    double const ex = pose.x - prev_odom_.x;
    double const ey = pose.y - prev_odom_.y;
    double const dx = c * ex - s * ey;
    double const dy = s * ex + c * ey;
    // Wraps the heading change: from 3.1 to -3.1 rad the plain difference is -6.2, but the step is
    // about +0.083.
    double const dtheta = std::atan2(std::sin(pose.theta - prev_odom_.theta), std::cos(pose.theta - prev_odom_.theta));
    if (std::hypot(dx, dy) > kJumpMetres) {
        out.logs.emplace_back(common::info, "large jump of odom, neglect current value");
        // Leaving here keeps prev_odom_ and last_time_ on the last accepted pose, so the next
        // frame is compared with that one.
        return;
    }
    double const dt_s = (t - last_time_) / 1000.0;
    double const vx = dt_s > 0.0 ? dx / dt_s : 0.0;
    double const w = dt_s > 0.0 ? dtheta / dt_s : 0.0;
    out.state = algo::RobotState(pose, algo::RobotSpeed(vx, 0.0, w), static_cast<std::uint64_t>(t));
    out.publish = true;
    out.logs.emplace_back(common::info, poseLine(out.state));
    prev_odom_ = pose;
    last_time_ = t;
    started_ = true;
}

}  // namespace driver
