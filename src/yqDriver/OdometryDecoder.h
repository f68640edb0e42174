#pragma once
// OdometryDecoder: turns the odometry frames of one vehicle-controller link into odometry poses.
//
// Frame: AC ED, group, type 0x0A, fields from byte 4 (all little-endian, signed), check byte last:
//   kind 0  vx mm/s, vy mm/s, w 0.001 rad/s              (17 bytes at least)
//   kind 11 vx mm/s, vy mm/s, w 0.001 deg/s              (17)
//   kind 1  x mm, y mm, theta 0.001 rad, int64 time ms   (25)
//   kind 2  left, right wheel speed mm/s                 (13)
//   kind 3  left, right wheel travel since last frame mm (13)
//   kind 4  steering angle 0.01 deg, wheel speed mm/s    (13)
//   kind 5  cumulative wheel travel mm, angle 0.01 deg   (13)
// Kinds 0, 2, 3, 4, 5 and 11 integrate a step into the decoder's odometry pose; kind 1 publishes the
// controller's own pose, dropping a frame more than 3.0 m from the last accepted one.
//
// Sound-behaviour rules on top of the frame layout:
//   - a frame shorter than its kind's layout is dropped unread;
//   - kinds 2 to 5 need a positive wheel base; without one (no "@1B" entry gives -0.001 m) the decoder
//     refuses every frame rather than publish turn rates of the wrong sign;
//   - speeds over a zero interval (first frame, or two frames in one millisecond) are 0;
//   - the memory between frames (previous time, previous travel, previous pose) belongs to this decoder,
//     so a link that is built again starts afresh instead of taking the pause as one step.
//
// Threading: none; the link's worker thread is its only user.

#include <QByteArray>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommon/log_level.h"

namespace driver {

// What one frame gives: the state to publish (when `publish`), and the log lines in writing order.
struct OdometryStep {
    bool publish = false;
    algo::RobotState state;
    std::vector<std::pair<common::LogLevel, std::string>> logs;
};

class OdometryDecoder {
public:
    // kind: the chassis odometry kind; wheelBase: metres; useFrameTime: kind 1 stamps with the frame's time.
    OdometryDecoder(int kind, double wheelBase, bool useFrameTime);

    int kind() const { return kind_; }
    // True when frames of this kind are decoded; false for kinds without a decoder and for kinds 2 to 5
    // without a positive wheel base (refusal() then says why).
    bool decodes() const { return refusal_.empty() && hasDecoder(kind_); }
    std::string const& refusal() const { return refusal_; }
    static bool hasDecoder(int kind);
    // Shortest frame of a kind; 0 for kinds without a decoder.
    static int shortestFrame(int kind);

    // Sets the integrated pose (the stored pose at start-up).
    void seed(algo::orientedpoint<double, double> const& pose) { pose_ = pose; }
    algo::orientedpoint<double, double> const& pose() const { return pose_; }

    // Decodes one checked frame received at `nowMs`.
    OdometryStep decode(QByteArray const& frame, std::int64_t nowMs);

private:
    void integrate(OdometryStep& out, double dx, double dy, double dtheta, double vx, double vy, double w,
                   std::int64_t nowMs);
    void decodePose(QByteArray const& frame, std::int64_t nowMs, OdometryStep& out);

    int kind_;
    double wheel_base_;
    bool use_frame_time_;
    std::string refusal_;
    algo::orientedpoint<double, double> pose_;
    bool started_ = false;                           // a frame was decoded
    std::int64_t last_time_ = 0;                     // ms, time of the previous decoded frame
    float last_wheel_dis_ = 0.0f;                    // kind 5
    algo::orientedpoint<double, double> prev_odom_;  // kind 1, last accepted pose
};

}  // namespace driver
