// Laser localization processor: odometry buffer and time lookup; PoseSync; the odometry filter check.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "basic/logger.h"
#include "loc/localize_handler_laser.h"

namespace yqind_libs {

namespace {

// Starting distance for the nearest-sample search, about 2147 seconds in microseconds. A sample at
// least this far from the wanted time is not chosen.
constexpr long kLocOdomFarMicros = 2147483647L;
constexpr std::size_t kLocOdomBufferSize = 15;

// Wraps an angle into [-pi, pi). fmod keeps the sign of its input, so a negative remainder is
// lifted by a full turn: -3.5 gives -0.358, then 5.925, and finally 2.783.
double locOdomWrapLow(double a) {
    double const pi = 3.14159265358979323846;
    double r = std::fmod(a + pi, 2.0 * pi);
    if (r < 0) r += 2.0 * pi;
    return r - pi;
}

}  // namespace

// Checks a sample, replaces its heading by the mean over the recent ones and appends it to
// odom_buffer_, which getOdomByTimeStamp searches. Samples that fail a check change neither the
// buffer nor recent_yaw_.
void LocalizeProcessorLaser::updateOdom(RobotState const& sample, TimeStamp const& stamp) {
    if (!readFlag(inited_, inited_mutex_) || !readFlag(started_, started_mutex_)) return;
    if (stamp.is_special()) {
        coutWarn("LOC", " odometry with a stamp that is no date dropped");
        return;
    }
    if (!(std::isfinite(sample.x) && std::isfinite(sample.y) && std::isfinite(sample.theta) &&
          std::isfinite(sample.vx) && std::isfinite(sample.vy) && std::isfinite(sample.w))) {
        coutWarn("LOC", " odometry with a value that is not a number dropped");
        return;
    }
    // A sender never waits for a running lookup: the sample meeting a held lock is dropped.
    std::unique_lock<std::mutex> lock(odom_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    // Keeps the buffer in time order, so its back is the newest sample. An equal stamp is
    // accepted.
    if (!odom_buffer_.empty() && stamp < odom_buffer_.back().first) {
        coutWarn("LOC", " odometry older than the newest buffered sample dropped: " + timeText(stamp) + " before " +
                            timeText(odom_buffer_.back().first));
        return;
    }
    std::size_t const window = static_cast<std::size_t>(std::max(1, param.heading_window));
    // A span that is no number averages nothing; one beyond a day counts as a day.
    double const span = param.heading_span > 0 ? std::min(param.heading_span, 86400.0) : 0.0;
    long const span_us = std::lround(span * 1e6);
    // Makes room before the new heading is added, so at most window headings are averaged, the new
    // one included. With a window of 3 and three held, one is popped; with a window of 1 the list
    // empties and the sample's own heading is used.
    while (!recent_yaw_.empty() &&
           (recent_yaw_.size() >= window || (stamp - recent_yaw_.front().first).total_microseconds() > span_us))
        recent_yaw_.pop_front();
    recent_yaw_.emplace_back(stamp, sample.theta);
    double sum_sin = 0.0, sum_cos = 0.0;
    for (auto const& held : recent_yaw_) {
        // Averaging sines and cosines handles the jump at pi: 3.1 and -3.1 average to pi, where a
        // plain mean would give 0.
        sum_sin += std::sin(held.second);
        sum_cos += std::cos(held.second);
    }
    double const n = static_cast<double>(recent_yaw_.size());
    double const theta = std::atan2(sum_sin / n, sum_cos / n);
    {
        // Taken while odom_mutex_ is held. Code that needs both locks must take them in this same
        // order, or the two sides can block each other.
        std::lock_guard<std::mutex> due(update_due_mutex_);
        update_due_ = true;
    }
    // Only the heading is smoothed; position and speeds are those of the sample.
    last_odom_ = RobotState(sample.x, sample.y, theta, sample.vx, sample.vy, sample.w);
    odom_buffer_.emplace_back(stamp, last_odom_);
    if (odom_buffer_.size() > kLocOdomBufferSize) odom_buffer_.pop_front();
}

// Finds the buffered sample nearest in time, before or after t, and moves it to t with its own
// speeds. It waits for odom_mutex_, unlike updateOdom.
RobotPose LocalizeProcessorLaser::getOdomByTimeStamp(TimeStamp const& t) {
    std::lock_guard<std::mutex> lock(odom_mutex_);
    RobotState chosen;
    long best = kLocOdomFarMicros;
    if (t.is_special()) {
        // No time to look up (a frame given before any scan): the newest sample as it stands.
        if (!odom_buffer_.empty()) chosen = odom_buffer_.back().second;
        best = 0;
    } else {
        // Runs from newest to oldest with a strict comparison, so of two equally near samples the
        // newer wins.
        for (auto it = odom_buffer_.rbegin(); it != odom_buffer_.rend(); ++it) {
            // The sign is kept: positive when t lies after the sample, negative when the sample
            // must be moved back in time.
            long const d = static_cast<long>((t - it->first).total_microseconds());
            if (std::labs(d) < std::labs(best)) {
                best = d;
                chosen = it->second;
            }
        }
    }
    // Microseconds to seconds: 25000 gives 0.025.
    double const dt = static_cast<double>(best) * 1000.0 / 1000000.0 / 1000.0;
    double const theta = locOdomWrapLow(chosen.theta + chosen.w * dt);
    // The move is a straight line along the sample's heading before turning, using vx alone: at
    // heading 0 and speed 1, 0.025 s adds 0.025 to x.
    double const x = chosen.x + std::cos(chosen.theta) * chosen.vx * dt;
    double const y = chosen.y + std::sin(chosen.theta) * chosen.vx * dt;
    return RobotPose(x, y, theta);
}

// Picks the two samples nearest to t, one per pass, and interpolates linearly between them. It
// throws when fewer than two qualify, so callers must be ready for that.
RobotPose PoseSync::getOdomPose(TimeStamp const& t) const {
    std::vector<long> chosen;
    for (int pass = 0; pass < 2; ++pass) {
        // A sample counts only when it is strictly less than 30 ms from t.
        long best = 30000;
        long candidate = -1;
        for (long i = static_cast<long>(poses.size()) - 1; i >= 0; --i) {
            // The second pass skips the first pass's choice, or it would find the same sample
            // again.
            if (!chosen.empty() && chosen[0] == i) continue;
            TimeStamp const& s = poses[static_cast<size_t>(i)].stamp;
            if (t.is_special() || s.is_special()) continue;
            long const d = std::labs(static_cast<long>((t - s).total_microseconds()));
            if (d < best) {
                best = d;
                candidate = i;
            }
        }
        if (candidate >= 0) chosen.push_back(candidate);
    }
    if (chosen.size() != 2) throw std::runtime_error("choosenIndices.size()!=2");
    PoseWithTimeStamp const& first = poses[static_cast<size_t>(chosen[0])];
    PoseWithTimeStamp const& second = poses[static_cast<size_t>(chosen[1])];
    // Orders the pair in time so that span is not negative. Both may lie on the same side of t:
    // with samples at 0 and 10 ms and t at 20 ms, r is 2 and the line is extended beyond b.
    bool const first_later = first.stamp >= second.stamp;
    PoseWithTimeStamp const& a = first_later ? second : first;
    PoseWithTimeStamp const& b = first_later ? first : second;
    long const span = static_cast<long>((b.stamp - a.stamp).total_microseconds());
    // Two samples of one stamp give no direction to interpolate in.
    if (span == 0) return RobotPose(first.x, first.y, first.theta);
    float const r = static_cast<float>((t - a.stamp).total_microseconds()) * (1.0f / static_cast<float>(span));
    return RobotPose(a.x + (b.x - a.x) * r, a.y + (b.y - a.y) * r, a.theta + (b.theta - a.theta) * r);
}

// ---- the odometry filter check ------------------------------------------------------------------

int poseFilterCheck(std::string const& input, std::string const& output) {
    std::ifstream in(input);
    // The output is emptied before the input is checked, so an input that cannot be opened still
    // leaves an empty output file.
    std::ofstream out(output, std::ios::trunc);
    if (!in) {
        coutWarn("poseFilter", " cannot open '" + input + "'");
        return 0;
    }
    if (!out) {
        coutWarn("poseFilter", " cannot write '" + output + "'");
        return 0;
    }
    long long time = 0;
    double value = 0.0;
    while (in >> time >> value) {
        // The time is divided by 1000 for the filter, so 1500 is passed as 1.5, while the output
        // keeps the integer as read.
        double const filtered = KalmanFilterOnedim_py(value, static_cast<double>(static_cast<float>(time) / 1000.0f));
        out << time << " " << filtered << "\n";
        out.flush();
    }
    return 0;
}

}  // namespace yqind_libs
