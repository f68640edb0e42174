// Motion filter with its process-wide time threshold.
#include "yqSpool/slam2d/motion_filter.h"

#include <cmath>

#include "yqSpool/slam2d/log_utils.h"

namespace slam2d {

namespace {
// Shared by every filter of the process: the first call's max_time_seconds decides.
bool time_threshold_set = false;
// Holds the first caller's max_time_seconds times 1000, so 5.0 becomes 5000 and times are compared
// as milliseconds.
double time_threshold = 0.0;
int LOG_OCCURRENCES_MOD_N = 0;
}  // namespace

MotionFilter::MotionFilter(MotionFilterParams const& params) : params_(params) {}

void MotionFilter::ResetStaticsForTesting() {
    time_threshold_set = false;
    time_threshold = 0.0;
    LOG_OCCURRENCES_MOD_N = 0;
}

bool MotionFilter::IsSimilar(uint64_t time, Rigid2d const& pose) {
    if (num_total_ >= 500) {
        // The 501st call of a filter brings a fresh counter from 0 to 1 and logs; the next line
        // follows 500 counted calls later, whichever filters make them.
        LOG_OCCURRENCES_MOD_N = (LOG_OCCURRENCES_MOD_N + 1) % 500;
        if (LOG_OCCURRENCES_MOD_N == 1) {
            SLAM2D_LOG(LOG_LEVEL_INFO, "Motion filter reduced the number of nodes to "
                                           << 100. * num_different_ / num_total_ << "%.");
        }
    }
    if (!time_threshold_set) {
        time_threshold_set = true;
        time_threshold = params_.max_time_seconds * 1000;
    }
    ++num_total_;
    double const dist = (pose.translation - last_pose_.translation).norm();
    double const d = NormalizeAngle(pose.angle - last_pose_.angle);
    // The first pose has no predecessor and is accepted. The subtraction is unsigned, so an
    // earlier time wraps to a huge gap and counts as different.
    if (num_total_ > 1 && static_cast<double>(time - last_time_) <= time_threshold &&
        dist <= params_.max_distance_meters && std::fabs(d) <= params_.max_angle_radians) {
        return true;
    }
    // Dropped poses leave the reference alone, so small steps add up.
    last_time_ = time;
    last_pose_ = pose;
    ++num_different_;
    return false;
}

}  // namespace slam2d
