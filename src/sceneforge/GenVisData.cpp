// The session replay of the mapping module: map points, start, the record loop, the pose log.
#include "sceneforge/GenVisData.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "basic/utils.h"
#include "loc/localize_handler_laser.h"
#include "loc/utils_loc.h"

namespace genvisdata {

namespace {

using Pose = yqind_libs::RobotPose;

// The replay's localization settings: a site configuration's values for one lidar at the tracking
// frame, under the processor's keys (the site values without a key there are not carried).
yqind_libs::LocalizationParamLaser ReplayParams() {
    yqind_libs::LocalizationParamLaser p;
    p.motion_noise_dist = 0.1;
    p.motion_noise_angle = 0.1;
    p.trust_weight_global = 0.45;
    p.consist_thres = 0.3;
    p.min_particle_num = 100;
    p.laser_odom_dist = 3.0;
    p.laser_odom_angle = 1.0;
    p.laser_odom_noise_dist = 0.05;
    p.laser_odom_noise_angle = 0.05;
    p.seg_weight_thres = 0.7;
    p.min_seg_num = 2;
    p.min_seg_variety = 0.34906585039886;
    p.min_noise_icp_fail_dist = 0.05;
    p.min_noise_icp_fail_theta = 0.02;
    p.min_noise_icp_dist = 0.01;
    p.min_noise_icp_theta = 0.005;
    p.skip_pose_optimize = 1.0;
    p.initial_laser_odom_weight_thres = 0.4;
    p.initial_local_map_frame_cnt = 10;
    p.update_local_map_dist = 5.0;
    p.skip_coarse_weight = 0.6;
    p.static_grid_thres = 0.0001;
    p.laser_pose = Pose(0, 0, 0);  // the one lidar's mounting
    // The site set lets the map matcher correct every processed frame (skip_pose_optimize 1.0); with the
    // record's default gain ratio of 1.1 a match is kept only when it weighs 10 % more than the pose
    // it corrects, which a pose already near the truth never does, so the replay followed the odometry's
    // scale error between rare corrections (7 cm after 2.2 m of 5 % overshoot, 2.3 cm with 1.0).
    p.optimize_gain_ratio = 1.0;
    return p;
}

// Most records the global localization may take before the replay goes on without it.
constexpr int kGlobalTries = 100;

std::string LineTime() {
    auto const now = std::chrono::system_clock::now();
    std::time_t const t = std::chrono::system_clock::to_time_t(now);
    long const ms =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    size_t const n = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    char out[80];
    std::snprintf(out, sizeof(out), "%.*s,%03ld", static_cast<int>(n), text, ms);
    return out;
}

// The number after "key:" (or "key :") on the first line naming it; false without one.
bool ReadKey(std::string const& text, std::string const& key, std::string* value) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        size_t const at = line.find(key);
        if (at == std::string::npos) continue;
        size_t const colon = line.find(':', at + key.size());
        if (colon == std::string::npos) continue;
        if (line.find_first_not_of(' ', at + key.size()) != colon) continue;
        *value = line.substr(colon + 1);
        return true;
    }
    return false;
}

}  // namespace

struct GenVisData::Impl {
    Impl() : loc(std::make_shared<yqind_libs::LocalizeProcessorLaser>()) {
        loc->param = ReplayParams();
        loc->init();
        loc->localizer().pf_.setRandomSeed(7);  // repeatable replays
    }

    // One recorded step in the builder's order: odometry, the scan when it holds x, y pairs, the step.
    void Step(Pose const& odom, std::vector<yqind_libs::point<double>> const& scan) {
        loc->updateOdom(yqind_libs::RobotState(odom.x, odom.y, odom.theta), yqind_libs::getCurSysTime());
        if (!scan.empty()) loc->updateLaser(scan, yqind_libs::getCurSysTime());
        loc->process({}, 0);
    }

    bool GlobalDone() {
        std::lock_guard<std::mutex> lock(loc->global_done_mutex);
        return loc->global_done;
    }

    Pose Published() {
        std::lock_guard<std::mutex> lock(loc->state_mutex);
        return Pose(loc->state.x, loc->state.y, loc->state.theta);
    }

    std::shared_ptr<yqind_libs::LocalizeProcessorLaser> loc;
};

GenVisData::GenVisData(std::string const& work_dir, std::string const& map_prefix, float x, float y, float theta)
    : work_dir_(work_dir), map_prefix_(map_prefix), x_(x), y_(y), theta_(theta) {}

GenVisData::~GenVisData() = default;

bool GenVisData::Run() {
    written_ = 0;
    auto report = [this](int value) {
        if (progress) progress->store(value);
    };
    try {
        report(30);
        // The map: origin, resolution and main direction from the description, points from the image.
        std::ifstream yaml_in(map_prefix_ + ".yaml");
        std::stringstream yaml;
        yaml << yaml_in.rdbuf();
        std::string origin_text, resolution_text, main_text;
        if (!ReadKey(yaml.str(), "origin", &origin_text)) {
            std::cout << "load map param failed" << std::endl;
            return false;
        }
        nlohmann::json const origin = nlohmann::json::parse(origin_text);
        if (!origin.is_array() || origin.size() < 2) {
            std::cout << "load map param failed" << std::endl;
            return false;
        }
        double const ox = origin[0].get<float>(), oy = origin[1].get<float>();
        float const resolution = ReadKey(yaml.str(), "resolution", &resolution_text) ? std::stof(resolution_text) : 0.0f;
        float const main_normal = ReadKey(yaml.str(), "main_normal", &main_text) ? std::stof(main_text) : 0.0f;
        report(31);
        cv::Mat const image = cv::imread(map_prefix_ + ".pgm", cv::IMREAD_GRAYSCALE);
        impl_ = std::make_unique<Impl>();
        // Map points by pixel value: walls fully trusted, the two marked kinds with their own trust.
        std::vector<yqind_libs::PointTrust> points;
        for (int i = 0; i < image.rows; ++i) {
            for (int j = 0; j < image.cols; ++j) {
                int const v = image.at<uint8_t>(i, j);
                uint8_t trust = 0;
                if (v <= 5)
                    trust = 100;
                else if (v == 215)
                    trust = 50;
                else if (v == 87)
                    trust = 250;
                else
                    continue;
                // The description's origin is the outer corner of the lower left pixel (as the session's map
                // export writes it): a point stands at its pixel's centre, half a cell in from the corner.
                float const px = (static_cast<float>(j) + 0.5f) * resolution + static_cast<float>(ox);
                float const py = (static_cast<float>(image.rows - i - 1) + 0.5f) * resolution + static_cast<float>(oy);
                points.emplace_back(px, py, trust);
            }
        }
        impl_->loc->reloadMap(points);
        report(32);

        std::ifstream recording(work_dir_ + "0.json");
        std::ofstream log(work_dir_ + "pose.log", std::ios::app);
        recording.seekg(0, std::ios::end);
        long long const size = std::max<long long>(1, static_cast<long long>(recording.tellg()));
        recording.seekg(0, std::ios::beg);
        report(33);

        Pose pose(x_, y_, M_PI / 2 - main_normal);
        nlohmann::json record;
        Pose odom;
        auto parse = [&](std::string const& line) {
            record = nlohmann::json::parse(line);
            auto const& data = record["odom"]["data"];
            if (data.is_array() && data.size() >= 3)
                odom = Pose(data[0].get<float>(), data[1].get<float>(), data[2].get<float>());
        };
        auto scan_of = [&]() {
            std::vector<yqind_libs::point<double>> scan;
            auto const& data = record["laser"]["data"];
            if (!data.is_array() || data.size() < 50 || data.size() % 2 != 0) return scan;
            for (size_t k = 0; k + 1 < data.size(); k += 2)
                scan.emplace_back(data[k].get<double>(), data[k + 1].get<double>());
            return scan;
        };
        auto save = [&]() {
            auto copy = [](nlohmann::json const& object, char const* key) {
                return object.is_object() && object.contains(key) ? object[key] : nlohmann::json();
            };
            nlohmann::json const image_part = copy(record, "image");
            nlohmann::json const odom_part = copy(record, "odom");
            nlohmann::json const laser_part = copy(record, "laser");
            nlohmann::json line;
            line["img"] = {{"idx", copy(image_part, "idx")}, {"time", copy(image_part, "timestamp")}};
            line["odom"] = {{"time", copy(odom_part, "timestamp")},
                            {"x", static_cast<float>(odom.x)},
                            {"y", static_cast<float>(odom.y)},
                            {"yaw", static_cast<float>(odom.theta)}};
            line["pose"] = {{"time", copy(laser_part, "timestamp")},
                            {"x", static_cast<float>(pose.x)},
                            {"y", static_cast<float>(pose.y)},
                            {"yaw", static_cast<float>(pose.theta)}};
            log << LineTime() << " [INFO] " << line.dump() << "\n";
            ++written_;
        };

        // The first record is the start: the processor is started there with a relocalization around
        // the start pose and fed that record until the global localization is done.
        std::string line;
        if (!std::getline(recording, line) || line.empty()) {
            save();
            return false;
        }
        parse(line);
        if (!impl_->loc->isStart()) impl_->loc->start();
        std::cout << "PublishInitPose init pose: " << pose.x << ", " << pose.y << ", " << pose.theta << std::endl;
        yqind_libs::RobotPoseWithCov request;
        request.x = pose.x;
        request.y = pose.y;
        request.theta = pose.theta;
        request.cov[0] = 0.3;
        request.cov[1] = 0.3;
        request.cov[2] = 0.1;
        impl_->loc->updateRelocPose(request);
        std::vector<yqind_libs::point<double>> const first_scan = scan_of();
        for (int i = 0; i < kGlobalTries && !impl_->GlobalDone(); ++i) impl_->Step(odom, first_scan);
        bool const located = impl_->GlobalDone();
        std::cout << (located ? "genvisdata::relocalization successful, publish yaw = "
                              : "genvisdata::relocalization failed, publish yaw = ")
                  << pose.theta << std::endl;
        report(35);
        // The first line carries the localized start once the relocalization succeeded: the given start
        // pose is where the session began, which the first record may already have left behind.
        if (located) pose = impl_->Published();
        save();
        // A record without a usable scan, or any record while the pose is not known, moves the pose by
        // its odometry from the last localized record.
        Pose last_loc = pose;
        Pose odom_at_loc = odom;
        while (std::getline(recording, line)) {
            if (line.empty()) break;
            parse(line);
            long long const at = static_cast<long long>(recording.tellg());
            report(35 + static_cast<int>(35 * (at < 0 ? size : at) / size));
            std::vector<yqind_libs::point<double>> const scan = scan_of();
            impl_->Step(odom, scan);
            if (!scan.empty() && impl_->GlobalDone()) {
                pose = impl_->Published();
                last_loc = pose;
                odom_at_loc = odom;
            } else {
                pose = yqind_libs::absoluteSum(last_loc, yqind_libs::absoluteDifference(odom, odom_at_loc));
            }
            save();
        }
        report(70);
        return written_ > 1;
    } catch (std::exception const& e) {
        std::cout << "genvisdata: replay stopped: " << e.what() << std::endl;
        return false;
    }
}

}  // namespace genvisdata
