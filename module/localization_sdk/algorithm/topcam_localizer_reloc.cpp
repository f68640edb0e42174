// Top-camera localizer: relocalization requests, the reliable pose, the relocalization worker and the
// relocalization with its image confirmation and lidar check.
#include <opencv2/core.hpp>

#include <sstream>

#include "algo/localization/utils_loc.h"
#include "algorithm/receivers.h"
#include "algorithm/sdk_names.h"
#include "algorithm/topcam_localizer.h"
#include "basis/sdk_clock.h"
#include "glimpse/GlimpseLocalizer.h"
#include "glimpse/GlimpseRecords.h"
#include "glimpse/Logger.h"
#include "sceneforge/Com/DateTime.h"
#include "topcam_localizer_log.h"

namespace localizer {

namespace {

// Holds the flag up for one scope and lowers it on each way out, early return and exception
// included. SetRelocPose() loops until busy_ is false, so a missed reset would block its callers
// for good. The flag is not counted: with two nested guards, the end of the inner one would
// already clear it.
struct BusyFlag {
    explicit BusyFlag(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~BusyFlag() { flag_ = false; }
    std::atomic<bool>& flag_;
};

// The noise a reliable pose is queued with: a candidate like any other, confirmed on an image.
constexpr double kReliablePoseNoise = 0.35;

// The relocalization receiver's candidates and pending flag, each under its own lock.
std::vector<RelocPoint_str> takePoints(RelocResource& reloc, bool clear) {
    std::lock_guard<std::mutex> lock(reloc.points_mutex_);
    // The copy is made under the lock, so HandleReloc() can walk the candidates for seconds
    // without holding up the code that fills the list.
    std::vector<RelocPoint_str> points = reloc.points_;
    if (clear) reloc.points_.clear();
    return points;
}

bool pending(RelocResource& reloc) {
    std::lock_guard<std::mutex> lock(reloc.state_mutex_);
    return reloc.updated_.load();
}

void clearPending(RelocResource& reloc) {
    std::lock_guard<std::mutex> lock(reloc.state_mutex_);
    reloc.updated_ = false;
}

}  // namespace

void TopcamLocalization::SetRelocPose(YqDataSourceType type, std::string name,
                                      const std::vector<sdk::algo::RobotPoseWithCov>& poses) {
    if (type != YQ_SOURCE_VISION) return;
    // Read before the wait below: the robot may drive on while a run is busy, and mapSwitch()
    // needs the odometry that belongs to the moment of the marker.
    se::SE2 const odom_at_request = newestOdom();
    // Blocks the caller, looking once a second, until the running HandleReloc() drops its
    // BusyFlag.
    while (busy_) {
        info("SWITCH", "wait hot map update");
        sdk::sleepMs(1000);
    }
    std::vector<__relocateRequest> requests;
    bool map_switch = false;
    se::SE2 marker;
    for (auto const& p : poses) {
        __relocateRequest r;
        r.name = name;
        r.x = p.x;
        r.y = p.y;
        r.a = p.theta;
        r.timestamp = 0;
        r.flag = true;
        requests.push_back(r);
        // A covariance pair of exactly -1 marks a map switch instead of a candidate. With several
        // marked poses the last one becomes the marker.
        if (p.cov[0] == -1.0 && p.cov[1] == -1.0) {
            map_switch = true;
            marker = se::SE2(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.theta));
        }
    }
    // One marked pose turns the whole call into a map switch: the collected requests, unmarked
    // ones included, are not queued.
    if (map_switch) {
        mapSwitch(name, marker, odom_at_request);
        return;
    }
    resources_->reloc->callBackV1(requests);
}

void TopcamLocalization::SetPose(const std::string& name, const sdk::algo::orientedpoint<double, double>& pose) {
    info("SET", "set pose noise to 0.35: the pose is checked on an image");
    sdk::algo::RobotPoseWithCov candidate;
    candidate.x = pose.x;
    candidate.y = pose.y;
    candidate.theta = pose.theta;
    // A positive noise also keeps this pose clear of the -1 mark that SetRelocPose() reads as a
    // map switch.
    candidate.cov[0] = kReliablePoseNoise;
    candidate.cov[1] = kReliablePoseNoise;
    candidate.cov[2] = 0.0;
    SetRelocPose(YQ_SOURCE_VISION, name, {candidate});
}

void TopcamLocalization::relocThread() {
    if (!started_) return;
    // False means that Stop() interrupted the wait. A new request can therefore wait about five
    // seconds before it is looked at.
    if (!pause(5000)) return;
    if (!pending(*resources_->reloc)) return;
    cam_ctrl_blocked_ = false;
    try {
        // An exception leaves before clearPending(), the last step of HandleReloc(), so the
        // request stays pending and a later pass tries it again.
        HandleReloc();
    } catch (std::exception const& e) {
        error("RLC", e.what());
    }
}

bool TopcamLocalization::lidarCheck(sdk::algo::RobotState const& state) {
    // Scores a 5 by 5 grid of positions, up to 0.2 to each side of the pose in steps of 0.1, with
    // the heading unchanged. The first score above 0.35 ends the search; the state itself is not
    // moved to the matching position.
    for (int i = -2; i <= 2; ++i) {
        for (int j = -2; j <= 2; ++j) {
            sdk::algo::orientedpoint<double, double> pose;
            pose.x = state.x + 0.1 * i;
            pose.y = state.y + 0.1 * j;
            pose.theta = state.theta;
            double score = 0.0;
            {
                // Both locks are taken anew for each position, so writers of the scan or the grid
                // can get in between two scores. Code that needs both must take the scan lock
                // first as here, or the two can deadlock.
                std::lock_guard<std::mutex> scan_lock(scan_mutex_);
                std::lock_guard<std::mutex> map_lock(map_mutex_);
                // Without a scan or a grid nothing can match.
                if (!scan_points_.empty() && map_.width > 0 && map_.height > 0) {
                    score = sdk::algo::computeLikelihoodH(map_, scan_points_, pose);
                }
            }
            std::ostringstream line;
            line << "score:" << score;
            info("RLC", line.str());
            if (score > 0.35) return true;
        }
    }
    return false;
}

void TopcamLocalization::HandleReloc() {
    std::lock_guard<std::mutex> reloc_lock(reloc_mutex_);
    BusyFlag busy(busy_);
    // Held in shared mode until the return, so whoever wants this lock exclusively waits for the
    // whole run.
    std::shared_lock<std::shared_mutex> engine_lock(localizer_lock_);
    if (localizer_ == nullptr) return;
    int64_t const start = Com::DateTime::getTimestamp();
    // Must be read before the first relocalize() call moves the engine: it is the pose restored
    // after a timeout and reported when no candidate was usable.
    Lie::SE3 const prior = localizer_->getCarPose();
    WorkerContext context("RLC");
    // A request right after a hot update stays pending for a later run.
    if (start - last_hot_update_ms_ < 2000) return;
    if (!pause(10)) return;
    sdk::algo::RobotState state;
    state.timestamp = sdk::getTimeMilli();

    std::vector<RelocPoint_str> const candidates = takePoints(*resources_->reloc, false);
    std::string const name = resources_->reloc->sourceName();
    bool tried = false;
    bool confirmed = false;  // an image confirmed a candidate; the pose turns valid once the lidar check agrees
    for (RelocPoint_str const& c : candidates) {
        std::ostringstream consider;
        consider << "consider the reloc point: " << c.x << ", " << c.y << ", " << c.a;
        info("RLC", consider.str());
        // Exactly (0, 0, 0) counts as no candidate and leaves tried unset; (0, 0, 0.01) is tried.
        if (c.x == 0.0 && c.y == 0.0 && c.a == 0.0) continue;
        tried = true;
        publish(name, state, 0.0, 6);
        localizer_->relocalize(Com::DateTime::getTimestamp(), se::SE2(c.x, c.y, c.a));
        int64_t const t0 = Com::DateTime::getTimestamp();
        bool accepted = false;
        // Checks one image after another until one confirms the candidate or its time is up. The
        // time is tested after the check, so each candidate gets at least one image.
        for (;;) {
            cv::Mat const image = resources_->top_image->image();
            se::SE2 out;
            int code = 0;
            bool stopped = false;
            {
                // Covers the check and the short pause, and is released before the outcome is
                // handled, so the relocalize() calls below run without it.
                std::unique_lock<std::shared_mutex> image_lock(image_lock_);
                code = localizer_->checkRelocalization(image, out);
                stopped = !pause(10);
            }
            // Stop() cuts a relocalization short; the request stays pending for the next start.
            if (stopped) return;
            if (code == 0) {
                // The engine is set to the pose found on the image, not to the candidate, which
                // was only the starting guess.
                localizer_->relocalize(Com::DateTime::getTimestamp(), out);
                confirmed = true;
                state = sdk::algo::RobotState();
                state.x = out.x;
                state.y = out.y;
                state.theta = out.theta;
                state.timestamp = sdk::getTimeMilli();
                std::ostringstream line;
                line << "Relocalization success, use new pose:  (" << out.x << "," << out.y << "," << out.theta << ")";
                info("RLC", line.str());
                cam_ctrl_blocked_ = false;
                accepted = true;
                break;
            }
            // Times out from 2000 ms on, so three hopeless candidates take about six seconds. The
            // engine goes back to the prior pose, and the next candidate gets its own full time.
            if (Com::DateTime::getTimestamp() - t0 > 1999) {
                localizer_->relocalize(Com::DateTime::getTimestamp(), prior.toSE2());
                state = sdk::algo::RobotState();
                state.x = prior.getXY()[0];
                state.y = prior.getXY()[1];
                state.theta = prior.getYaw();
                state.timestamp = sdk::getTimeMilli();
                std::ostringstream line;
                line << "Relocalization failed, code: " << code << "use original pose: (" << state.x << "," << state.y
                     << "," << state.theta << ")";
                info("RLC", line.str());
                cam_ctrl_blocked_ = true;
                pose_valid_ = false;
                break;
            }
        }
        if (accepted) break;
    }
    // Called only to empty the list. It comes after the loop so that a run cut short by Stop()
    // still finds its candidates next time.
    takePoints(*resources_->reloc, true);

    if (!tried) {
        // No usable candidate: the engine keeps its pose, and the answer says so with that pose (a
        // zeroed pose would read as a robot at the map origin).
        state = sdk::algo::RobotState();
        state.x = prior.getXY()[0];
        state.y = prior.getXY()[1];
        state.theta = prior.getYaw();
        state.timestamp = sdk::getTimeMilli();
        info("RLC", "Relocalization failed, no usable candidate, pose: " + sixValues(state));
        publish(name, state, 0.0, 1);
    } else if (confirmed) {
        // The tracked pose is published only from the answer on: a pose the lidar check then rejects
        // must never have gone out as a valid one.
        bool const passed = lidarCheck(state);
        if (!passed && laser_check_) {
            info("RLC", "failed pass laser reloc check!!!");
            pose_valid_ = false;
            info("RLC", "Relocalization failed, pose: " + sixValues(state));
            publish(name, state, 0.0, 1);
        } else {
            info("RLC", "Relocalization success, pose: " + sixValues(state));
            // The answer goes out before pose_valid_ is raised; the other order could let a
            // tracked pose overtake it.
            publish(name, state, 1.0, 0);
            pose_valid_ = true;
        }
    } else {
        // Each tried candidate timed out, so state holds the prior pose here.
        info("RLC", "Relocalization failed, pose: " + sixValues(state));
        publish(name, state, 0.0, 1);
    }
    {
        std::lock_guard<std::mutex> lock(result_mutex_);
        result_.state = state;
    }
    info("RET", "reloc, lag:" + std::to_string(Com::DateTime::getTimestamp() - start) + "ms");
    // Last on purpose: a return or exception further up leaves the flag set, and relocThread()
    // starts another run.
    clearPending(*resources_->reloc);
}

}  // namespace localizer
