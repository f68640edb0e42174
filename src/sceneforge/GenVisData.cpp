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

#include "algo/localization/laser_odometry.h"
#include "algo/localization/laser_pre_process.h"
#include "algo/localization/localization_params.h"
#include "algo/localization/mcl_laser.h"
#include "algo/localization/utils_multi_laser.h"

namespace genvisdata {

namespace {

using Pose = sdk::algo::orientedpoint<double, double>;

// The replay's localization settings: a site configuration's values for one lidar at the tracking
// frame, the matcher correcting every processed frame.
sdk::algo::tagRobotLocalizationParams ReplayParams() {
    sdk::algo::tagRobotLocalizationParams p;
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
    p.y_noise_scale = 2.0;
    p.skip_pose_optimize = 1.0;
    p.initial_laser_odom_weight_thres = 0.4;
    p.frame_buffer_size = 20;
    p.initial_local_map_frame_cnt = 10;
    p.update_local_map_dist = 5.0;
    p.skip_coarse_weight = 0.6;
    p.static_grid_thres = 0.0001;
    p.change_rate = 0.1;
    p.max_map_range = 12.0;
    p.min_map_range = 0.1;
    p.free_map_range = 8.0;
    p.local_map_size = 30.0;
    p.merge_dist = 10.0;
    p.motion_update_dist = 0.1;
    p.motion_update_angle = 0.05;
    p.max_dist_icp_diff = 0.1;
    p.max_angle_icp_diff = 0.05;
    p.cloud_select_cnt = 2;
    p.cloud_select_step = 1;
    p.abnormal_cnt_thres = 3;
    p.backnormal_cnt_thres = 5;
    p.abnormal_diff_dist_thres = 0.1;
    p.abnormal_diff_angle_thres = 0.05;
    p.min_compute_interval = 1.0;
    p.laser_install_pose_map["1"] = Pose(0, 0, 0);
    return p;
}

common::CommonLogFunctions QuietLog() {
    common::CommonLogFunctions f;
    f.name = "genvisdata";
    f.log = [](std::string const&, common::LogLevel, std::string const&) {};
    f.get_time_milli = [] { return uint64_t{0}; };
    f.get_time_str = [](uint64_t t) { return std::to_string(t); };
    return f;
}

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
    Impl()
        : params(ReplayParams()), pre(QuietLog()), lo(QuietLog()), mcl(QuietLog()) {
        lo.SetParams(&params);
        mcl.setRandomSeed(7);  // repeatable replays
        mcl.SetParams(&params);
    }

    // One record: pre-processing, laser odometry, and the localization when it is due; true when the
    // localization processed it.
    bool Step(uint64_t stamp, Pose const& odom, std::vector<sdk::algo::point<double>> const& scan) {
        auto set = std::make_shared<sdk::algo::MultiLaserItem>();
        set->timestamp = stamp;
        sdk::algo::LaserItem item;
        item.location = 1;
        item.timestamp = stamp;
        item.scan = scan;
        item.intensity.assign(scan.size(), 100.0);
        set->lasers.push_back(item);
        sdk::algo::RobotState state(odom, sdk::algo::RobotSpeed(), stamp);
        bool ok = false;
        sdk::algo::LaserPreProcessFrame frame =
            sdk::algo::ProcessMultiLaser(&pre, ok, set, mcl.GetCurrentPose(), state, false);
        if (!ok) return false;
        frame.timestamp = stamp;
        std::string const name = std::to_string(stamp);
        if (lo.SetLaserFrame(frame.variety, frame.scans_with_static, frame.merge_scan, state, name, true))
            lo_frame = lo.MakeFrame(name, stamp);
        Pose const d = sdk::algo::absoluteDifference(odom, last_odom);
        double const dt = stamp >= last_stamp ? (stamp - last_stamp) / 1000.0 : 0.0;
        bool const due = !processed || std::hypot(d.x, d.y) > params.process_thres_dist ||
                         std::fabs(d.theta) > params.process_thres_angle || dt > params.min_compute_interval ||
                         !mcl.global_loc_done_ || reloc_pending;
        if (!due) return false;
        sdk::algo::LaserFrameBuffer buffer;
        buffer.laser_frame = frame;
        buffer.laser_odom_frame = lo_frame;
        buffer.odom = state;
        mcl.ProcessFrame(buffer);
        processed = true;
        reloc_pending = false;
        last_odom = odom;
        last_stamp = stamp;
        return true;
    }

    sdk::algo::tagRobotLocalizationParams params;
    sdk::algo::LaserPreProcess pre;
    sdk::algo::LaserOdom lo;
    sdk::algo::MonteCarloLocalization mcl;
    sdk::algo::LaserOdomFrame lo_frame;
    bool processed{false};
    bool reloc_pending{false};
    Pose last_odom;
    uint64_t last_stamp{0};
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
        std::vector<sdk::algo::point<double>> points;
        sdk::algo::GridMapProb prob;
        sdk::algo::GridMapTrust trust;
        prob.origin.x = trust.origin.x = ox;
        prob.origin.y = trust.origin.y = oy;
        prob.resolution = trust.resolution = resolution;
        prob.resize(image.rows, image.cols, 0.0);
        trust.width = image.cols;
        trust.height = image.rows;
        trust.cells.assign(image.rows, std::vector<uint8_t>(image.cols, 100));
        for (int i = 0; i < image.rows; ++i) {
            for (int j = 0; j < image.cols; ++j) {
                int const v = image.at<uint8_t>(i, j);
                if (!(v <= 5 || v == 215 || v == 87)) continue;
                float const px = static_cast<float>(j) * resolution + static_cast<float>(ox);
                float const py = static_cast<float>(image.rows - i - 1) * resolution + static_cast<float>(oy);
                points.emplace_back(px, py);
            }
        }
        if (resolution > 0.0f) prob.computeProbMap(points);
        impl_->mcl.SetMap(points, prob, trust);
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
            std::vector<sdk::algo::point<double>> scan;
            auto const& data = record["laser"]["data"];
            if (!data.is_array() || data.size() < 50 || data.size() % 2 != 0) return scan;
            for (size_t k = 0; k + 1 < data.size(); k += 2) scan.emplace_back(data[k].get<double>(), data[k + 1].get<double>());
            return scan;
        };
        auto stamp_of = [&]() -> uint64_t {
            auto const& t = record["image"]["timestamp"];
            return t.is_number() ? t.get<uint64_t>() : 0;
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

        // The first record is the start: the localization takes the start pose there.
        std::string line;
        if (!std::getline(recording, line) || line.empty()) {
            save();
            return false;
        }
        parse(line);
        Pose const start_odom = odom;
        impl_->Step(stamp_of(), odom, scan_of());
        impl_->mcl.RelocPose([&] {
            sdk::algo::RobotPoseWithCov r;
            r.x = pose.x;
            r.y = pose.y;
            r.theta = pose.theta;
            r.cov[0] = 0.3;
            r.cov[1] = 0.3;
            r.cov[2] = 0.1;
            return r;
        }());
        impl_->reloc_pending = true;
        for (int i = 0; i < 10 && !impl_->mcl.global_loc_done_; ++i) impl_->Step(stamp_of() + 1 + i, start_odom, scan_of());
        std::cout << (impl_->mcl.global_loc_done_ ? "genvisdata::relocalization successful, publish yaw = "
                                                 : "genvisdata::relocalization failed, publish yaw = ")
                  << pose.theta << std::endl;
        report(35);
        save();
        // Between localized frames the pose follows the odometry from the last localized frame.
        Pose last_loc = impl_->mcl.global_loc_done_ ? impl_->mcl.GetCurrentPose() : pose;
        Pose odom_at_loc = odom;
        while (std::getline(recording, line)) {
            if (line.empty()) break;
            parse(line);
            long long const at = static_cast<long long>(recording.tellg());
            report(35 + static_cast<int>(35 * (at < 0 ? size : at) / size));
            // A record without a usable scan moves the pose by its odometry only.
            std::vector<sdk::algo::point<double>> const scan = scan_of();
            if (!scan.empty() && impl_->Step(stamp_of(), odom, scan) && impl_->mcl.global_loc_done_) {
                pose = impl_->mcl.GetCurrentPose();
                last_loc = pose;
                odom_at_loc = odom;
            } else {
                Pose const d = sdk::algo::absoluteDifference(odom, odom_at_loc);
                pose = sdk::algo::absoluteSum(last_loc, d);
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
