// Pose estimator: set-up, settings, camera model, mapping switch and the global tag map.
#include "yqPinpoint/PinpointEstimator.h"
#include "yqCommon/DataRoot.h"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "yqCommon/JsonText.h"
#include "yqCommon/json_depth.h"
#include "yqCommon/log_level.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/Sender.h"
#include "yqPinpoint/PinpointEstimator_documents.h"
#include "yqPinpoint/mark_scan.h"

namespace QR_POSE {

namespace {

// One line of the "QrReloc" category to the logging service.
void logToService(std::string const& text) {
    // Prepares the estimator's data and then starts its worker: the settings give the tag
    // detector, the global map file gives the tag poses, and only then does the thread begin.
    // Afterwards the camera model and the map name change under image_mutex_, while the mapping
    // switch is a pair of atomics, a flag and the time the run ended. Input that cannot be used is
    // reported and leaves the earlier state: a bad camera description or map text does not replace
    // the one in use. Tag lookups fall back to the identity transform.
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("QrReloc"),
                                       common::info, text);
}

// Tests by opening, so a file without read permission counts as missing too.
bool fileExists(std::string const& path) {
    std::ifstream in(path);
    return in.good();
}

// A JSON number written without fraction or exponent.
bool isInteger(nlohmann::json const& v) { return v.is_number_integer() || v.is_number_unsigned(); }

}  // namespace

std::string PinpointEstimator::dataRoot() { return common::dataRoot(); }

PinpointEstimator::PinpointEstimator() : PinpointEstimator(Options()) {}

PinpointEstimator::PinpointEstimator(Options options)
    : options_(std::move(options)), qr_map_(new QrMap), pose_data_(new PoseData) {
    if (options_.settings_path.empty()) options_.settings_path = dataRoot() + "params/apriltag_info.json";
    if (options_.global_map_path.empty()) options_.global_map_path = dataRoot() + "map/global_qr_map.json";
    if (options_.result_folder.empty()) options_.result_folder = dataRoot() + "log/qr_reloc_images/";
    // Settings come first: without them neither the tag map is loaded nor the thread started, and
    // the object stays alive but idle.
    initialized_ = readParameters();
    if (!initialized_) {
        std::cout << "Failed to read parameters from " << options_.settings_path << std::endl;
        return;
    }
    // A missing map does not stop the start-up; lookups return the identity while qr_map_loaded_
    // is false.
    qr_map_loaded_ = loadPinpointFile(options_.global_map_path);
    std::cout << "start thread!" << std::endl;
    // Started last, because the worker can read members at once; whatever it needs must be set
    // above this line.
    worker_ = std::thread(&PinpointEstimator::realtimeLoop, this);
}

PinpointEstimator::~PinpointEstimator() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        // Set under stop_mutex_ so that pause() cannot test the flag, miss the notification and
        // then sleep its full time.
        stop_ = true;
    }
    stop_cv_.notify_all();
    // After failed settings no thread exists, hence the joinable() test. The join must come before
    // the members are destroyed, since the worker runs on this object.
    if (worker_.joinable()) worker_.join();
}

// Sleeps for ms but wakes early on destruction. The predicate ignores spurious wake-ups and makes
// a call after the stop return at once; false tells the caller to finish.
bool PinpointEstimator::pause(int64_t ms) {
    std::unique_lock<std::mutex> lock(stop_mutex_);
    stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
    return !stop_;
}

void PinpointEstimator::log(std::string const& text) const {
    if (options_.log) {
        options_.log(text);
        return;
    }
    logToService(text);
}

uint64_t PinpointEstimator::now() const { return options_.clock ? options_.clock() : common::get_cur_ts(); }

// Only apriltag_type and tag_size are required; another key that is missing or has the wrong type
// leaves its member alone. The result is also false when the detector cannot be made, and the
// constructor then starts no worker.
bool PinpointEstimator::readParameters() {
    std::string const& path = options_.settings_path;
    if (!fileExists(path)) {
        std::cout << "Config file does not exist: " << path << std::endl;
        return false;
    }
    std::ifstream in(path);
    if (!in.is_open()) return false;
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked on the raw text, since printing the parsed document below recurses once per level.
    if (common::jsonNestsDeeperThan(text)) {
        std::cout << path << " refused: nested deeper than " << common::kMaxJsonDepth << " levels" << std::endl;
        return false;
    }
    nlohmann::json doc;  // keys in name order
    try {
        doc = common::parseJson(text);
        std::cout << "Parsed JSON config: " << common::dumpJson(doc, 4) << std::endl;
        if (!doc.is_object() || !doc.contains("apriltag_type") || !doc["apriltag_type"].is_string()) {
            std::cout << "Invalid or missing 'apriltag_type' in config." << std::endl;
            return false;
        }
        tag_family_ = doc["apriltag_type"].get<std::string>();
        if (!doc.contains("tag_size") || !doc["tag_size"].is_number()) {
            std::cout << "Invalid or missing 'tag_size' in config." << std::endl;
            return false;
        }
        tag_size_ = doc["tag_size"].get<double>();
        // Takes whole numbers too and converts the value to the member's own type, whatever
        // numeric type that is.
        auto number = [&doc](char const* key, auto& member) {
            auto it = doc.find(key);
            if (it != doc.end() && it->is_number()) member = it->get<std::decay_t<decltype(member)>>();
        };
        // Stricter than number: 5 is taken, but 5.0 is parsed as a floating-point value and leaves
        // the member unchanged.
        auto integer = [&doc](char const* key, int& member) {
            auto it = doc.find(key);
            if (it != doc.end() && isInteger(*it)) member = it->get<int>();
        };
        auto flag = [&doc](char const* key, bool& member) {
            auto it = doc.find(key);
            if (it != doc.end() && it->is_boolean()) member = it->get<bool>();
        };
        flag("save_result", save_result_);
        number("max_linear_speed", max_linear_speed_);
        number("max_angular_speed", max_angular_speed_);
        integer("reloc_detected_count_threshold", reloc_detected_count_threshold_);
        // A negative count is raised to 0 here, while the lost count below has a floor of 1: a
        // setting of 0 becomes 1 there.
        if (reloc_detected_count_threshold_ < 0) reloc_detected_count_threshold_ = 0;
        integer("reloc_lost_count_threshold", reloc_lost_count_threshold_);
        if (reloc_lost_count_threshold_ < 1) reloc_lost_count_threshold_ = 1;
        integer("overexposed_pixel_threshold", overexposed_pixel_threshold_);
        number("overexposed_ratio_threshold", overexposed_ratio_threshold_);
        number("overexposed_mean_threshold", overexposed_mean_threshold_);
        flag("center_filter_enable", center_filter_enable_);
        number("center_min_x_ratio", center_min_x_ratio_);
        number("center_max_x_ratio", center_max_x_ratio_);
        number("center_min_y_ratio", center_min_y_ratio_);
        number("center_max_y_ratio", center_max_y_ratio_);
        // Not a field setting: lets a test or a bench host start the worker without the 10 s delay.
        int startDelay = -1;
        // The starting value -1 means "not given", so 0 remains usable as no delay, and a negative
        // setting is ignored.
        integer("worker_start_delay_ms", startDelay);
        if (startDelay >= 0) options_.start_delay_ms = startDelay;
        auto ids = doc.find("center_whitelist_ids");
        if (ids != doc.end() && ids->is_array()) {
            // An array replaces the list, even an empty one. Entries that are not whole numbers
            // are dropped: [3, "4", 5.0, 7] gives 3 and 7.
            center_whitelist_ids_.clear();
            for (auto const& id : *ids) {
                if (isInteger(id)) center_whitelist_ids_.push_back(id.get<int>());
            }
        }
    } catch (std::exception const& e) {
        std::cout << "Error parsing JSON: " << e.what() << std::endl;
        return false;
    }
    try {
        // The detector's lines go where the estimator's own go (its sink, else the logging service).
        AprilTagAPI::LogSink sink = options_.log;
        if (!sink) sink = [](std::string const& text) { logToService(text); };
        detector_ = std::make_shared<AprilTagAPI>(tag_family_, sink);
    } catch (std::invalid_argument const& e) {
        // The host lives on; the estimator stays not initialised.
        std::cout << e.what() << std::endl;
        log(std::string("tag detector not made: ") + e.what());
        return false;
    }
    // Called after all keys are read, so the detector gets the file's values or, for absent keys,
    // what the members held before.
    detector_->setOverexposureThresholds(overexposed_pixel_threshold_, overexposed_ratio_threshold_,
                                         overexposed_mean_threshold_);
    detector_->setCenterFilter(center_filter_enable_, center_min_x_ratio_, center_max_x_ratio_, center_min_y_ratio_,
                               center_max_y_ratio_, center_whitelist_ids_);
    std::cout << "AprilTag detector initialized with family: " << tag_family_ << std::endl;
    return true;
}

// Works in two stages: it parses and computes in local variables without the lock, then replaces
// the whole model under image_mutex_. The worker is therefore not held up by the parsing.
void PinpointEstimator::setCameraParams(std::string const& description) {
    if (description.empty()) {
        std::cerr << "camera_params is empty" << std::endl;
        return;
    }
    // The order is part of the logic, since v is read by index below: 0-3 hold the focal lengths
    // and the centre, 4-8 the distortion, 9-11 the position, 12-14 yaw, pitch and roll. Another
    // key needs the loop bound and the size of v changed as well.
    static char const* const kKeys[] = {"fx",       "fy",       "cx",         "cy",           "k1",
                                        "k2",       "k3",       "k4",         "k5",           "camera_x",
                                        "camera_y", "camera_z", "camera_yaw", "camera_pitch", "camera_roll"};
    float v[15];
    try {
        nlohmann::ordered_json const doc = common::parseOrderedJson(description);
        nlohmann::ordered_json const& c = doc.at("calibrated_params");
        for (int i = 0; i < 15; ++i) {
            // at() throws for an absent key, which ends in the same handler as a value of the
            // wrong type.
            nlohmann::ordered_json const& value = c.at(kKeys[i]);
            if (!value.is_number()) throw std::invalid_argument(std::string("not a number: ") + kKeys[i]);
            v[i] = value.get<float>();
        }
    } catch (std::exception const& e) {
        // Every member stays as it was: nothing is changed before all fifteen numbers are read.
        log(std::string("camera_params not usable, camera model kept: ") + e.what());
        std::cerr << "camera_params not usable: " << e.what() << std::endl;
        return;
    }
    float const fx = v[0], fy = v[1], cx = v[2], cy = v[3];
    // The recording's camera descriptions are of the image scaled by a third of 1920 x 1080 into the
    // 640-wide picture; the camera matrix of the full frame is 1.5 times the described one.
    float const K[9] = {1.5f * fx, 0.0f, 1.5f * cx, 0.0f, 1.5f * fy, 1.5f * cy, 0.0f, 0.0f, 1.0f};
    // The ordered type keeps the keys in the order written here: D, K, top_cam_ext.
    nlohmann::ordered_json entry;
    entry["top_cam_info"]["D"] = {v[4], v[5], v[6], v[7], v[8]};
    entry["top_cam_info"]["K"] = nlohmann::ordered_json::array();
    for (float k : K) entry["top_cam_info"]["K"].push_back(k);
    entry["top_cam_info"]["top_cam_ext"] = {v[9], v[10], v[11], v[12], v[13], v[14]};
    log("camera_params: " + common::dumpJson(entry, 4));

    // Sines and cosines are computed in double from angles in radians, and only the results are
    // narrowed to float.
    auto rounded = [](double x) { return static_cast<float>(x); };
    double const yaw = v[12], pitch = v[13], roll = v[14];
    Eigen::Matrix3f Rz;
    Rz << rounded(std::cos(yaw)), -rounded(std::sin(yaw)), 0, rounded(std::sin(yaw)), rounded(std::cos(yaw)), 0, 0, 0,
        1;
    Eigen::Matrix3f Ry;
    Ry << rounded(std::cos(pitch)), 0, rounded(std::sin(pitch)), 0, 1, 0, -rounded(std::sin(pitch)), 0,
        rounded(std::cos(pitch));
    Eigen::Matrix3f Rx;
    Rx << 1, 0, 0, 0, rounded(std::cos(roll)), -rounded(std::sin(roll)), 0, rounded(std::sin(roll)),
        rounded(std::cos(roll));
    Eigen::Matrix4f cameraToVehicle = Eigen::Matrix4f::Identity();
    // Applied to a vector, this rolls first, then pitches, then yaws. With a yaw of pi/2 and the
    // other angles 0, the camera point (1, 0, 0) comes out at (0, 1, 0) plus the position in the
    // last column.
    cameraToVehicle.block<3, 3>(0, 0) = (Rz * Ry) * Rx;
    cameraToVehicle(0, 3) = v[9];
    cameraToVehicle(1, 3) = v[10];
    cameraToVehicle(2, 3) = v[11];

    // A running step reads the model under the image mutex; the replacement waits for it.
    std::lock_guard<std::mutex> lock(image_mutex_);
    // Stored under the same lock as the matrices, so that text and numbers describe one and the
    // same camera.
    pose_camera_entry_ = common::dumpJson(entry);
    camera_matrix_ = cv::Mat(3, 3, CV_64F);
    // K is row-major: index 5 goes to row 1, column 2, the scaled cy. A described fx of 400 and cy
    // of 180 are stored as 600 and 270. The element type must match CV_64F.
    for (int i = 0; i < 9; ++i) camera_matrix_.at<double>(i / 3, i % 3) = K[i];
    dist_coeffs_ = (cv::Mat_<float>(5, 1) << v[4], v[5], v[6], v[7], v[8]);
    camera_translation_ = (cv::Mat_<double>(3, 1) << v[9], v[10], v[11]);
    camera_to_vehicle_ = cameraToVehicle;
}

void PinpointEstimator::setTask(bool mapping) {
    std::cout << "PinpointEstimator::setTask: " << (mapping ? 1 : 0) << std::endl;
    if (mapping) {
        log("开始建图中...");
        // Cleared before the flag is raised: a stamp left from an earlier run must not make the
        // worker end the new one.
        mapping_ended_at_.store(0);
        mapping_.store(true);
    } else {
        log("建图结束, 等待apriltag map file 生成");
        // The build that follows clears the flag; should the map information never come, the worker
        // clears it once map_info_wait_ms have passed from here.
        if (mapping_.load()) mapping_ended_at_.store(std::max<uint64_t>(now(), 1));
    }
}

// Ignored while a build runs, since the build clears the flag itself. exchange() keeps a repeated
// cancel from logging again.
void PinpointEstimator::cancelMapping() {
    if (building_.load()) return;
    mapping_ended_at_.store(0);
    if (mapping_.exchange(false)) log("mapping cancelled, resume realtime relocalization");
}

void PinpointEstimator::setCurrentMapName(std::string const& name) {
    std::lock_guard<std::mutex> lock(image_mutex_);
    last_map_name_ = name;
}

// clone() is needed because copying a cv::Mat shares its data; the caller gets values of its own
// to use after the lock is gone. distCoeffs() does the same.
cv::Mat PinpointEstimator::cameraMatrix() const {
    std::lock_guard<std::mutex> lock(image_mutex_);
    return camera_matrix_.clone();
}

cv::Mat PinpointEstimator::distCoeffs() const {
    std::lock_guard<std::mutex> lock(image_mutex_);
    return dist_coeffs_.clone();
}

Eigen::Matrix4f PinpointEstimator::cameraToVehicle() const {
    std::lock_guard<std::mutex> lock(image_mutex_);
    return camera_to_vehicle_;
}

std::string PinpointEstimator::cameraEntryJson() const {
    std::lock_guard<std::mutex> lock(image_mutex_);
    return pose_camera_entry_;
}

// The result says only whether the file could be opened. Text that is nested too deep or does not
// parse also gives true, with the document still holding what it held before.
bool PinpointEstimator::loadPinpointFile(std::string const& path) {
    std::ifstream in(path);
    if (!in.is_open()) {
        std::cerr << "qr_map_file  does not exist: " << path << std::endl;
        return false;
    }
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Echoing the map below recurses once per level: a file nested that deep is not a tag map.
    if (common::jsonNestsDeeperThan(text)) {
        std::cerr << "qr_map_file " << path << " refused: nested deeper than " << common::kMaxJsonDepth
                  << " levels; the previous map stays" << std::endl;
        return true;
    }
    try {
        // Parsed into a local first, so an exception from the parser leaves qr_map_->document
        // untouched.
        nlohmann::ordered_json doc = common::parseOrderedJson(text);
        qr_map_->document = std::move(doc);
        std::cout << "load qr pose data success !!!!" << std::endl;
        log("Loaded qr map file data: " + common::dumpJson(qr_map_->document, 4));
    } catch (std::exception const& e) {
        std::cerr << e.what() << '\n';
    }
    return true;
}

// Looks up a tag's pose by its number written as a decimal key, so tag 12 is the entry "12". The
// identity is the answer in each failing case.
Eigen::Affine3f PinpointEstimator::getCurrentPinpointINGlobal(int tagId) {
    Eigen::Affine3f result = Eigen::Affine3f::Identity();
    if (!qr_map_loaded_) {
        std::cerr << "qr_map not loaded." << std::endl;
        return result;
    }
    std::string const key = std::to_string(tagId);
    nlohmann::ordered_json const& map = qr_map_->document;
    // The contains() test must precede map[key]: on a const document, operator[] with an absent
    // key is undefined behaviour in nlohmann::json.
    if (!map.is_object() || !map.contains(key)) {
        log("未找到索引 " + std::to_string(tagId) + " 的Apriltag车位姿信息。");
        return result;
    }
    nlohmann::ordered_json const entry = map[key];
    if (!entry.is_object() || !entry.contains("global_matrix")) {
        std::cerr << "no obj global_matrix" << std::endl;
        return result;
    }
    try {
        // An element that is not a number throws here and leaves the result at the identity.
        std::vector<float> const flat = entry["global_matrix"].get<std::vector<float>>();
        if (flat.size() == 16) {
            Eigen::Matrix4f m;
            // The list is read row by row: element 7 becomes row 1, column 3, and elements 3, 7
            // and 11 form the translation.
            for (int i = 0; i < 16; ++i) m(i / 4, i % 4) = flat[static_cast<std::size_t>(i)];
            result.matrix() = m;
        } else {
            std::cerr << "matrix_flat size error: " << flat.size() << std::endl;
        }
        // An entry without map_name leaves the name from the previous lookup. A name that is not
        // text throws, but a matrix set above is still returned.
        if (entry.contains("map_name")) map_name_ = entry["map_name"].get<std::string>();
    } catch (std::exception const& e) {
        std::cerr << "getCurrentPinpointINGlobal" << e.what() << '\n';
    }
    return result;
}

// Splits R = Rz(yaw) * Ry(pitch) * Rx(roll) and returns roll, pitch, yaw, in this order and in
// degrees. Yaw is first folded into 0 to pi; a pitch beyond 45 degrees then switches to the other
// triple that describes the same rotation.
Eigen::Vector3f PinpointEstimator::rotMatrix2Eulers(Eigen::Matrix3f const& R) {
    float const pi = static_cast<float>(M_PI);
    float yaw = std::atan2(R(1, 0), R(0, 0));
    float c = std::sqrt(R(2, 1) * R(2, 1) + R(2, 2) * R(2, 2));
    if (yaw < 0) {
        // c is the cosine of the pitch up to sign. Turning yaw by pi needs that sign reversed, or
        // the three angles would describe another rotation.
        yaw += pi;
        c = -c;
    }
    float pitch = std::atan2(-R(2, 0), c);
    float const sy = std::sin(yaw);
    float const cy = std::cos(yaw);
    // Computed from the folded yaw, so that roll belongs to the same triple as yaw and pitch.
    float roll = std::atan2(sy * R(0, 2) - cy * R(1, 2), cy * R(1, 1) - sy * R(0, 1));
    // For a pure yaw of -90 degrees the fold gives yaw 90, with roll and pitch at 180 in
    // magnitude; this step and the wrap below turn that into 0, 0, -90. A real pitch of 60 with
    // yaw 30 is switched too and comes out as pitch 120, yaw -150.
    if (std::fabs(pitch) > pi / 4) {
        roll += pi;
        pitch = pi - pitch;
        yaw += pi;
        // Compared with pi in double precision: pi + 0 in single precision lies just above it.
        if (static_cast<double>(roll) > M_PI) roll -= 2 * pi;
        if (static_cast<double>(pitch) > M_PI) pitch -= 2 * pi;
        if (static_cast<double>(yaw) > M_PI) yaw -= 2 * pi;
    }
    return Eigen::Vector3f(roll, pitch, yaw) * static_cast<float>(180.0 / M_PI);
}

}  // namespace QR_POSE
