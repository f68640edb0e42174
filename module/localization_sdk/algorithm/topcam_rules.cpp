// The top-camera localizer's pure rules: exposure plans, pose compensation, feed interval, publication
// code, floor-code snap, Euler angles and the vision map's settings file.
#include "algorithm/topcam_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "sceneforge/Com/Math.h"
#include "yqPinpoint/common_cv.h"

namespace localizer {

namespace {

constexpr double kTwoPi = 6.2831853071794;
// One day in milliseconds (24 * 60 * 60 * 1000), in effect no feed for a robot at rest.
constexpr int64_t kLongestInterval = 86400000;

}  // namespace

double normAngle(double a) { return Com::Math::normAng(a, true, kTwoPi); }

VisionMapSettings readVisionMapSettings(stGlimpseParam const& param, TaggedLog const& log) {
    // The caller may pass an empty log; calling an empty std::function would throw.
    auto say = [&log](std::string const& tag, std::string const& text) {
        if (log) log(tag, text);
    };
    VisionMapSettings out;
    if (param.qr_calib.size() >= 2) {
        out.has_qr_calib = true;
        out.qr_calib[0] = param.qr_calib[0];
        out.qr_calib[1] = param.qr_calib[1];
    } else if (!param.qr_calib.empty()) {
        say("QR_TASK:", "qr_calib needs 2 values, has " + std::to_string(param.qr_calib.size()) + ": offset unchanged");
    }
    for (size_t i = 0; i < param.comp.size(); ++i) {
        auto const& c = param.comp[i];
        // A skipped entry shifts the later ones: if entry 0 is too short, entry 1 of the file
        // becomes pose_comps[0], and applyPoseComp() returns 0 for it while the log line counts by
        // file position.
        if (c.size() < 6) {
            say("Pose_comp:", "pose_comp " + std::to_string(i) + " needs 6 values, has " + std::to_string(c.size()) + ": skipped");
            continue;
        }
        out.pose_comps.push_back(PosComp{c[0], c[1], c[2], c[3], c[4], c[5]});
        std::ostringstream line;
        line << "one pose_comp is added," << c[0] << "," << c[1] << "," << c[2];
        say("Pose_comp:", line.str());
    }
    for (size_t i = 0; i < param.cam_ctrl.size(); ++i) {
        stCamCtrl const& z = param.cam_ctrl[i];
        std::string const which = "cam_ctrl " + std::to_string(i);
        bool corners = z.zone.size() >= 4;
        // The loop stops at the first short corner, and the size test before it keeps zone[k] in
        // range. Corners after the fourth are ignored.
        for (size_t k = 0; corners && k < 4; ++k) corners = z.zone[k].size() >= 2;
        if (!corners) {
            say("QR_TASK:", which + " needs 4 corners of 2 values: skipped");
            continue;
        }
        // An empty list is allowed and leaves the zeros of the region in place; only a partly
        // filled one drops the zone. The target below follows the same rule.
        if (!z.bias.empty() && z.bias.size() < 2) {
            say("QR_TASK:", which + " needs 2 bias values, has " + std::to_string(z.bias.size()) + ": skipped");
            continue;
        }
        if (!z.target.empty() && z.target.size() < 3) {
            say("QR_TASK:", which + " needs 3 target values, has " + std::to_string(z.target.size()) + ": skipped");
            continue;
        }
        std::vector<Eigen::Vector2d> points;
        for (size_t k = 0; k < 4; ++k) points.emplace_back(z.zone[k][0], z.zone[k][1]);
        CamManCtrlRegion region;
        region.zone = Com::Polygon(points);
        region.exposure = z.exposure;
        region.gain = z.gain;
        if (!z.bias.empty()) {
            region.bias[0] = z.bias[0];
            region.bias[1] = z.bias[1];
        }
        if (!z.target.empty()) {
            region.target[0] = z.target[0];
            region.target[1] = z.target[1];
            region.target[2] = z.target[2];
        }
        // One setting of the whole file, copied into each region.
        region.only_set_expo = param.only_set_expo;
        out.cam_regions.push_back(region);
        std::ostringstream line;
        line << "one cam cam ctrl zone is added, gain: " << region.gain << ", bias:" << region.bias[0] << ","
             << region.bias[1];
        say("QR_TASK:", line.str());
    }
    return out;
}

// The levels lie one exposure_step apart, 25, 45, 65 with step 20 and 10, 20, 30 with step 10, so
// change the two together.
ExpoPlan exposurePlan(bool high_expo) {
    ExpoPlan plan;
    if (high_expo) {
        plan.exposure_step = 20.0;
        plan.exposure_levels = {{25.0, 45.0, 65.0}};
        plan.gain_max = {{120.0, 120.0, 120.0}};
        plan.gain_min = {{10.0, 80.0, 90.0}};
        plan.gain_slope = {{0.56, 0.82, 1.07}};
    } else {
        plan.exposure_step = 10.0;
        plan.exposure_levels = {{10.0, 20.0, 30.0}};
        plan.gain_max = {{120.0, 110.0, 110.0}};
        plan.gain_min = {{10.0, 60.0, 80.0}};
        plan.gain_slope = {{0.99, 1.78, 2.25}};
    }
    return plan;
}

// High exposure starts at the top level of its plan, low exposure at the bottom level.
std::pair<int, int> startingExposure(bool high_expo) { return high_expo ? std::make_pair(65, 80) : std::make_pair(10, 80); }

std::pair<int, int> usableExposure(std::pair<int, int> exposure_gain) {
    int const e = exposure_gain.first;
    // The gain is replaced too: (4, 80) becomes (10, 50), while (3, 80) passes unchanged.
    if (e == 1 || e == 2 || e == 4) return {10, 50};
    return exposure_gain;
}

int applyPoseComp(std::vector<PosComp> const& comps, double& x, double& y, double& yaw) {
    // Serves as both the search radius and the best distance so far. The comparison is strict, so
    // of two equally near entries the earlier one wins.
    double best = 1.5;
    int chosen = -1;
    for (size_t i = 0; i < comps.size(); ++i) {
        PosComp const& c = comps[i];
        // The wrapped difference lets 3.1 and -3.1 count as 0.08 apart. Written as a negated "less
        // than", the test also skips an entry whose yaw is not a number.
        if (!(std::fabs(normAngle(c.yaw - yaw)) < 0.2)) continue;
        double const ex = c.x - x;
        double const ey = c.y - y;
        double const d = std::hypot(ex, ey);
        if (!(d < best)) continue;
        // The heading of the entry, not of the robot, decides which axis is lateral. For an entry
        // with yaw 0, ex = 1.2 and ey = 0.4 pass (distance 1.26, lateral 0.4), while ex = 0.4 and
        // ey = 1.2 fail.
        bool const alongX = std::fabs(normAngle(c.yaw)) < 0.2 || std::fabs(normAngle(c.yaw - 3.14159)) < 0.2;
        if (alongX ? std::fabs(ey) < 0.5 : std::fabs(ex) < 0.5) {
            chosen = static_cast<int>(i);
            best = d;
        }
    }
    // Applied only after the loop, so each entry is compared with the uncorrected pose and at most
    // one correction is added.
    if (chosen >= 0) {
        x += comps[chosen].dx;
        y += comps[chosen].dy;
        yaw += comps[chosen].dyaw;
    }
    return chosen;
}

int64_t feedIntervalMs(double vi, double vo, double wi, double wo) {
    vi = std::fabs(vi);
    vo = std::fabs(vo);
    wi = std::fabs(wi);
    wo = std::fabs(wo);
    double interval = static_cast<double>(kLongestInterval);
    if (!(vi < 0.005 && vo < 0.005 && wi < 0.005 && wo < 0.005)) {
        double const inf = std::numeric_limits<double>::infinity();
        double const v = (vo + vi) * 0.5;
        double const w = (wi + wo) * 0.5;
        // A mean speed of zero gives infinity, which leaves the choice to the other bound. With
        // means of 0.01 for both, the bounds are 800 and 500 and the interval is 500 ms.
        double const byMove = v > 0.0 ? 8.0 / v : inf;
        double const byTurn = w > 0.0 ? 5.0 / w : inf;
        interval = std::floor(std::min(byMove, byTurn));
        // A speed that is not a number leaves no usable bound: the longest interval.
        if (std::isnan(interval)) interval = static_cast<double>(kLongestInterval);
    }
    // Clamped while still a double, since converting infinity or a huge value to int64_t is
    // undefined. A mean speed of 1 without turning gives 8, raised to 10.
    interval = Com::Math::clamp(interval, 10.0, static_cast<double>(kLongestInterval));
    return static_cast<int64_t>(interval);
}

int publicationCode(bool slip, int64_t now_ms, int64_t last_image_ms, int64_t last_odom_ms) {
    // Later tests overwrite earlier ones, so their order is the priority: a slip with images
    // silent for 1500 ms and odometry for 4000 ms goes from 2 to 7 to 8.
    int code = slip ? 2 : 0;
    if (now_ms - last_image_ms > 1000) code = 7;
    if (now_ms - last_odom_ms > 3000) code = 8;
    return code;
}

bool snapToFloorCode(double& x, double& y, double yaw, double t1, double bias1, double tx, double ty) {
    if (!(std::fabs(t1) < 0.1)) return false;
    // With t1 = 0.05, bias1 = 0.02 and tx = 10, d is 0.03: heading 0 gives x = 10.03 and heading
    // pi gives x = 9.97. The coordinate across the track stays as it was.
    double const d = t1 - bias1;
    if (std::fabs(normAngle(yaw)) < 0.1) {
        x = tx + d;
    } else if (std::fabs(normAngle(yaw - 1.571)) < 0.1) {
        y = ty + d;
    } else if (std::fabs(normAngle(yaw + 1.571)) < 0.1) {
        y = ty - d;
    } else if (std::fabs(normAngle(yaw - 3.14159)) < 0.1) {
        x = tx - d;
    } else {
        return false;
    }
    return true;
}

// The leading :: selects the global function; without it this function would call itself without
// end.
cv::Vec3f Rotation2Euler(cv::Matx33f const& R) { return ::Rotation2Euler(R); }

}  // namespace localizer
