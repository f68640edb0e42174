/*
 * Builds timed SDK items and plays them into a handle. A synthetic drive is made in two passes:
 * the true path first gets clock times from the configured speeds, then a millisecond loop samples
 * odometry and lidars against that timed truth. A CARMEN log is converted scan by scan instead.
 * Both yield an SdkDrive, whose items SdkFeeder hands over one at a time after bringing the
 * stepped clock up to each stamp.
 */
#include "kit/sdk_feed.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "JsonMaker/JsonMaker.h"
#include "basis/common_config.h"
#include "kit/laser_test_params.h"

namespace testkit {

std::string sdkTestConfig(std::vector<int> const& locations) {
    CommonConfig config;
    fillLaserTestParams(config.laser_2d);
    // The SDK's localizers hand these to their pre-processors (the record's defaults are 0); the filter
    // tests' pre-processors keep their own defaults, which these equal.
    config.laser_2d.min_split_point = 5;
    config.laser_2d.dist_thres = 0.05;
    config.laser_2d.max_neighbor_dist = 1.0;
    config.laser_2d.min_keep_len = 0.12;
    config.laser_2d.filter_width = 1.0;
    config.laser_2d.filter_dist = 6.0;
    config.laser_2d.loc_laser_location = locations;
    // Emptied first so that the map holds poses for the requested locations alone; its keys are
    // the location numbers as text, such as "1".
    config.laser_2d.laser_install_pose_map.clear();
    for (int l : locations) config.laser_2d.laser_install_pose_map[std::to_string(l)] = {0, 0, 0};
    std::string text;
    JsonMaker::Maker::ObjectToJson(config, text);
    return text;
}

namespace {

// Writes the planar heading as a 3x3 rotation about z, row by row; a heading of 90 degrees gives 0
// -1 0, 1 0 0, 0 0 1 up to rounding.
YqOdometry odometryOf(Pose2 const& pose, double vx, double vy, double w) {
    YqOdometry o{};
    float const c = static_cast<float>(std::cos(pose.theta));
    float const s = static_cast<float>(std::sin(pose.theta));
    float const rotation[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    std::copy(std::begin(rotation), std::end(rotation), o.pose.rotation);
    o.pose.translation[0] = static_cast<float>(pose.x);
    o.pose.translation[1] = static_cast<float>(pose.y);
    o.vx = static_cast<float>(vx);
    o.vy = static_cast<float>(vy);
    o.w = static_cast<float>(w);
    return o;
}

// Speeds are the motion since the previous sample, divided by the elapsed time: 0.02 m in 0.02 s
// becomes 1 m/s. A first sample passes 0 seconds together with two equal poses; dividing by 1 then
// gives zero speed instead of 0/0.
SdkDataItem odometryItem(uint64_t stamp, Pose2 const& pose, Pose2 const& previous, double seconds) {
    SdkDataItem item;
    item.stamp_ms = stamp;
    item.type = YQ_DATA_ODOMETRY;
    Pose2 const d = between(previous, pose);
    double const dt = seconds > 0.0 ? seconds : 1.0;
    item.odometry = odometryOf(pose, d.x / dt, d.y / dt, d.theta / dt);
    return item;
}

SdkDataItem scanItem(uint64_t stamp, int location, std::vector<Vec2> const& points,
                     std::vector<double> const& intensities) {
    SdkDataItem item;
    item.stamp_ms = stamp;
    item.type = YQ_DATA_LASER;
    item.id = location;
    item.points.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        // Points beyond the end of the intensity list get 0, which lets the CARMEN path pass an
        // empty list.
        float const intensity = i < intensities.size() ? static_cast<float>(intensities[i]) : 0.0f;
        item.points.push_back({static_cast<float>(points[i].x), static_cast<float>(points[i].y), 0.0f, intensity});
    }
    return item;
}

}  // namespace

Pose2 SdkDrive::truthAt(uint64_t stamp_ms) const {
    if (truth.empty()) return Pose2{};
    double const t = static_cast<double>(stamp_ms);
    // Finds the first pose later than t, so the wanted moment lies between entries i - 1 and i.
    // With poses at 1000 and 1005 ms, t = 1002 gives f = 0.4.
    auto const it = std::upper_bound(truth_ms.begin(), truth_ms.end(), t);
    if (it == truth_ms.begin()) return truth.front();
    if (it == truth_ms.end()) return truth.back();
    size_t const i = static_cast<size_t>(it - truth_ms.begin());
    double const span = truth_ms[i] - truth_ms[i - 1];
    double const f = span > 0.0 ? (t - truth_ms[i - 1]) / span : 1.0;
    Pose2 const& a = truth[i - 1];
    Pose2 const& b = truth[i];
    // The heading difference is wrapped before scaling, so that going from 3.1 to -3.1 rad turns
    // 0.083 rad through pi and not 6.2 rad the other way round.
    return Pose2{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, wrapAngle(a.theta + wrapAngle(b.theta - a.theta) * f)};
}

// Rounding up here and down in endMs keeps whole-millisecond times inside the span of the stored
// poses.
uint64_t SdkDrive::startMs() const { return truth_ms.empty() ? 0 : static_cast<uint64_t>(std::ceil(truth_ms.front())); }

uint64_t SdkDrive::endMs() const { return truth_ms.empty() ? 0 : static_cast<uint64_t>(std::floor(truth_ms.back())); }

SdkDrive sdkDrive(World const& world, std::vector<Vec2> const& waypoints, SdkDriveConfig const& config) {
    SdkDrive drive;
    // True poses every 5 ms of driving or turning.
    drive.truth = driveThrough(waypoints, config.speed * 0.005, config.turn_rate * 0.005);
    if (drive.truth.empty()) return drive;
    double t = static_cast<double>(config.start_ms);
    for (size_t i = 0; i < drive.truth.size(); ++i) {
        if (i > 0) {
            double const d = std::hypot(drive.truth[i].x - drive.truth[i - 1].x, drive.truth[i].y - drive.truth[i - 1].y);
            double const a = std::fabs(wrapAngle(drive.truth[i].theta - drive.truth[i - 1].theta));
            // Driving and turning times add up: 0.005 m at 1 m/s takes 5 ms. Both rates must be
            // above zero, since each is a divisor even when its share of the motion is zero.
            t += 1000.0 * (d / config.speed + a / config.turn_rate);
            drive.path_length += d;
        }
        drive.truth_ms.push_back(t);
    }

    std::vector<SimLidar> lidars;
    lidars.reserve(config.lidars.size());
    for (auto const& l : config.lidars) lidars.emplace_back(world, l.lidar);
    SimOdometry odometry(config.odometry, drive.truth.front());
    // The simulator is stepped once at the start pose, and the loop reuses this result at time 0
    // instead of stepping the same pose twice.
    Pose2 last_odom = odometry.step(drive.truth.front());
    uint64_t const period = std::max<uint64_t>(config.odometry_period_ms, 1);
    uint64_t const end = drive.endMs();
    for (uint64_t now = config.start_ms; now <= end; ++now) {
        uint64_t const since = now - config.start_ms;
        if (since % period == 0) {
            Pose2 const odom = since == 0 ? last_odom : odometry.step(drive.truthAt(now));
            drive.items.push_back(odometryItem(now, odom, last_odom, since == 0 ? 0.0 : period / 1000.0));
            last_odom = odom;
        }
        // lidars[k] was built from config.lidars[k], so both lists must keep the same order.
        for (size_t k = 0; k < config.lidars.size(); ++k) {
            SdkLidar const& l = config.lidars[k];
            // With an offset of 30 and a period of 100, scans fall 30, 130 and 230 ms after the
            // start. The first test must come before the subtraction, which would wrap around in
            // unsigned arithmetic.
            if (since < l.offset_ms || (since - l.offset_ms) % std::max<uint64_t>(l.period_ms, 1) != 0) continue;
            LidarScan const s = lidars[k].scan(drive.truthAt(now), now);
            drive.items.push_back(scanItem(now, l.location, s.points_robot, s.intensities));
        }
    }
    return drive;
}

SdkDrive sdkCarmenDrive(CarmenLog const& log, OdometryErrors const& errors, int location, uint64_t start_ms) {
    SdkDrive drive;
    if (log.scans.empty()) return drive;
    std::vector<Pose2> const odom = carmenOdometry(log, errors);
    double const t0 = log.scans.front().timestamp;
    uint64_t last_stamp = 0;
    for (size_t i = 0; i < log.scans.size(); ++i) {
        CarmenScan const& s = log.scans[i];
        // Stamps keep rising by at least a millisecond, whatever the log's own clock did.
        uint64_t stamp = start_ms + static_cast<uint64_t>(std::llround(std::max(0.0, s.timestamp - t0) * 1000.0));
        // If the last stamp was 1000200 and the log's clock gives 1000150, this scan gets 1000201.
        // The speeds below use these corrected stamps, so their time step is at least 1 ms.
        if (i > 0 && stamp <= last_stamp) stamp = last_stamp + 1;
        double const seconds = i == 0 ? 0.0 : (stamp - last_stamp) / 1000.0;
        drive.items.push_back(odometryItem(stamp, odom[i], i == 0 ? odom[i] : odom[i - 1], seconds));
        drive.items.push_back(scanItem(stamp, location, s.points, {}));
        drive.truth_ms.push_back(static_cast<double>(stamp));
        drive.truth.push_back(s.pose);
        if (i > 0) drive.path_length += std::hypot(s.pose.x - log.scans[i - 1].pose.x, s.pose.y - log.scans[i - 1].pose.y);
        last_stamp = stamp;
    }
    return drive;
}

// A tick of 0 is raised to 1, because runTo could not advance the clock with empty steps.
SdkFeeder::SdkFeeder(YqLocHandle handle, std::shared_ptr<eventloop::SteppedClock> clock, uint64_t tick_ms,
                     SetData set_data)
    : handle_(handle), clock_(std::move(clock)), tick_ms_(std::max<uint64_t>(tick_ms, 1)), set_data_(set_data) {}

void SdkFeeder::feed(SdkDataItem const& item) {
    // scan, info and qr live on this stack frame and point into item, so the pointers handed over
    // are good only until set_data_ returns.
    YqLaserScan scan{static_cast<uint32_t>(item.points.size()), item.points.data()};
    YqDataInfo info{item.id, 0, item.type, nullptr, static_cast<int64_t>(item.stamp_ms)};
    YqQrDetect qr = item.qr;
    // The text pointer is set at the moment of the call, on a copy: a pointer stored in the item
    // would still refer to the old string after the item was copied into another list.
    qr.code = item.code.c_str();
    qr.code_length = static_cast<uint32_t>(item.code.size());
    if (item.type == YQ_DATA_LASER) {
        info.data = &scan;
    } else if (item.type == YQ_DATA_QR_DETECT) {
        info.data = &qr;
    } else {
        info.data = &item.odometry;
    }
    set_data_(handle_, &info, 1);
}

bool SdkFeeder::runTo(uint64_t ms) {
    while (clock_->nowMs() < ms) {
        // The last step is cut short to land exactly on ms: from 1003 to 1010 with a tick of 5,
        // the steps are 5 and 2.
        if (!clock_->step(std::min(tick_ms_, ms - clock_->nowMs()))) return false;
    }
    return true;
}

bool SdkFeeder::run(uint64_t ms) { return runTo(clock_->nowMs() + ms); }

bool SdkFeeder::play(std::vector<SdkDataItem> const& items) {
    for (auto const& item : items) {
        // When the clock fails to get there, this item is not fed and neither are the ones after
        // it.
        if (!runTo(item.stamp_ms)) return false;
        feed(item);
    }
    return true;
}

}  // namespace testkit
