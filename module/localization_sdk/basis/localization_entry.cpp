// The entry object: construction and mode, callbacks, configuration, data conversion and results.
#include "basis/localization_entry.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <any>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "algo/foundation/image_item.h"
#include "algo/foundation/laser_item.h"
#include "algo/localization/mcl_laser.h"
#include "algo/localization/qr_loc.h"
#include "basis/common_config.h"
#include "basis/foundation/map_reader/map_manager_yq.h"
#include "basis/mode_control.h"
#include "basis/report_boundary.h"
#include "plain_name.h"

namespace localization_sdk {

namespace math {

// Reads the matrix row by row as Rz(yaw) * Ry(pitch) * Rx(roll), angles in radians. A quarter turn
// about z, {0,-1,0, 1,0,0, 0,0,1}, has r[6] = 0, so pitch is 0 and c is 1; roll is atan2(0, 1) = 0
// and yaw is atan2(1, 0), about 1.571.
std::vector<float> rotation_matrix_2_eluer_angles(float const (&r)[9]) {
    float yaw = 0.0f;
    float pitch = 0.0f;
    float roll = 0.0f;
    // NaN fails the comparison too and takes the degenerate branch.
    if (std::fabs(r[6]) != 1.0f && !std::isnan(r[6])) {
        pitch = -std::asin(r[6]);
        // Both atan2 calls divide by the cosine of pitch, which is why the branch above keeps
        // |r[6]| = 1 out: there the cosine vanishes and the quotients carry no angle.
        double const c = std::cos(static_cast<double>(pitch));
        roll = static_cast<float>(std::atan2(r[7] / c, r[8] / c));
        yaw = static_cast<float>(std::atan2(r[3] / c, r[0] / c));
    }
    return {yaw, pitch, roll};
}

// Index 0 is yaw because the function above returns {yaw, pitch, roll}; a change of that order
// would silently change every heading read here.
double yaw_of(YqPose const& pose) {
    return static_cast<double>(rotation_matrix_2_eluer_angles(pose.rotation)[0]);
}

}  // namespace math

namespace {

// Flattens a pose to the plane: the third translation component, pitch and roll are dropped, and
// the heading is in radians.
sdk::algo::orientedpoint<double, double> planar(YqPose const& pose) {
    sdk::algo::orientedpoint<double, double> p;
    p.x = pose.translation[0];
    p.y = pose.translation[1];
    p.theta = math::yaw_of(pose);
    return p;
}

// The echo of a configuration text: parsed anew and indented by four spaces, or "null".
std::string echo_of(std::string const& text, rapidjson::Document& document) {
    // Depth is checked before parsing because rapidjson's default parser recurses once per nesting
    // level. On this return the document is still a null value without a parse error, so a caller
    // has to test IsObject() as well as HasParseError().
    if (!JsonMaker::Maker::NestingWithin(text.c_str(), JsonMaker::Maker::kMaxNesting)) return "null";
    // The parsed tree stays in the caller's document, so this call has a second result besides the
    // returned text.
    document.Parse(text.c_str());
    if (document.HasParseError()) return "null";
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    document.Accept(writer);
    return buffer.GetString();
}

// The entries whose client callbacks the calling thread is inside, innermost last.
thread_local std::vector<localization_entry const*> tl_sdkCallbacksRunning;

// Marks the calling thread as inside a client callback of entry for its lifetime.
class sdk_callback_scope {
public:
    // A stack instead of a flag, since a callback may call the SDK again and so bring the same
    // thread into a further callback, of this entry or of another.
    explicit sdk_callback_scope(localization_entry const* entry) { tl_sdkCallbacksRunning.push_back(entry); }
    ~sdk_callback_scope() { tl_sdkCallbacksRunning.pop_back(); }
    // A copy would pop a second time for one push and remove the mark of an outer callback.
    sdk_callback_scope(sdk_callback_scope const&) = delete;
    sdk_callback_scope& operator=(sdk_callback_scope const&) = delete;
};

// The JSON binding reads a number into a text member as its digits; the SDK's own text members take
// texts only. A member of another type ends the reading there, as any wrong type does: it and every
// later member of the binding order ("map_name, map_path, ...") go back to their defaults, so
// {"map_name": 5} delivers the defaults and loads no map.
void keep_text_members_only(rapidjson::Document const& document, CommonConfig& config) {
    // An absent member and an explicit null both count as acceptable; a number, boolean, array or
    // object counts as wrong.
    auto wrong = [&document](char const* name) {
        auto const it = document.FindMember(name);
        return it != document.MemberEnd() && !it->value.IsString() && !it->value.IsNull();
    };
    // map_name is tested first because it comes first in the binding order: when it is wrong,
    // everything after it is reset too and map_path needs no look.
    if (wrong("map_name")) {
        config = CommonConfig();
    } else if (wrong("map_path")) {
        // Only map_name precedes map_path, so it alone survives. {"map_name": "hall", "map_path":
        // 5} leaves map_name "hall" and a default in every other member.
        CommonConfig fresh;
        fresh.map_name = config.map_name;
        config = fresh;
    }
}

}  // namespace

bool localization_entry::inside_own_callback() const {
    // The whole stack is searched, not just its top: with a callback of another entry nested
    // inside one of this entry, this entry is still in use further down the thread's stack.
    return std::find(tl_sdkCallbacksRunning.begin(), tl_sdkCallbacksRunning.end(), this) !=
           tl_sdkCallbacksRunning.end();
}

localization_entry::localization_entry() {
    create_all_objects();
    // A caller's argument types must match these parameter lists after decay, or the call does
    // nothing. A string literal as the name decays to char const*, not std::string, and would not
    // reach send_loc_state.
    registry().register_function("send_loc_state", &localization_entry::send_loc_state, this);
    registry().register_function("sensor_control", &localization_entry::sensor_control, this);
    registry().register_function("qr_result", &localization_entry::qr_result, this);
    registry().register_function("qr_task", &localization_entry::qr_task, this);
    registry().register_function("log", &localization_entry::log_back, this);
    // Comes before the controls are made: if it throws, construction ends with controls_ still
    // null and no mode ever entered.
    check_dependencies();
    controls_ = std::make_unique<mode_controls>(this);
}

localization_entry::~localization_entry() {
    // An exception leaving a destructor ends the process, so a failure here is only written to
    // standard error and the shutdown below still runs.
    try {
        if (controls_) controls_->set_mode(empty_mode);
    } catch (std::exception const& e) {
        std::cerr << "leaving the mode failed: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "leaving the mode failed" << std::endl;
    }
    // Every localizer stops while the callbacks and controls still exist: a Stop() may report.
    stop_all_objects();
    controls_.reset();
    std::lock_guard<std::mutex> guard(slotsLock_);
    log_ = {};
    tracking_ = {};
    sensorControl_ = {};
    qrResult_ = {};
    qrTask_ = {};
}

// Function and user pointer change together under the lock, so a report never pairs a new function
// with an old user pointer. A report that has already copied the slot still calls the old pair
// after this returns, so the old user object must outlive it. A null callback switches these
// reports off.
void localization_entry::set_log_callback(YqLogCallback callback, void* user) {
    std::lock_guard<std::mutex> guard(slotsLock_);
    log_ = {callback, user};
}

void localization_entry::set_trakcing_callback(YqTrackingCallback callback, void* user) {
    std::lock_guard<std::mutex> guard(slotsLock_);
    tracking_ = {callback, user};
}

void localization_entry::set_sensor_control_callback(YqSensorControlCallback callback, void* user) {
    std::lock_guard<std::mutex> guard(slotsLock_);
    sensorControl_ = {callback, user};
}

void localization_entry::set_qr_result_callback(YqQrResultCallback callback, void* user) {
    std::lock_guard<std::mutex> guard(slotsLock_);
    qrResult_ = {callback, user};
}

void localization_entry::set_qr_task_callback(YqQrTaskCallback callback, void* user) {
    std::lock_guard<std::mutex> guard(slotsLock_);
    qrTask_ = {callback, user};
}

void localization_entry::set_mode(YqLocalizationMode mode) {
    if (!controls_->set_mode(mode)) {
        report(common::error, "unknown mode " + std::to_string(static_cast<int>(mode)) + " refused");
    }
}

YqLocalizationMode localization_entry::get_mode() const { return controls_->get_mode(); }

int localization_entry::operate_algorithm_module(std::list<YqLocalizationType> const& types, bool on) {
    // The result is 0 whatever the controls do with the request, so callers cannot read success
    // from it.
    controls_->operate(types, on);
    return 0;
}

void localization_entry::get_activated_algorithm(std::list<YqLocalizationType>& out) {
    controls_->activated(out);
}

void localization_entry::set_config(std::string const& text) {
    // The defaults have to be in place before the reading, which overwrites only what it can take
    // from the text.
    CommonConfig config = configWithLaserDefaults();
    JsonMaker::Maker::JsonToObject(config, text);  // partial or no reading keeps the defaults
    rapidjson::Document document;
    // Must stay ahead of the checks below: echo_of is also what fills document. A text that cannot
    // be parsed is logged as "null".
    report(common::info, echo_of(text, document));  // the client's log, never its standard output

    // IsObject() also covers a text nested too deeply, which leaves document null without an
    // error, and a top-level array. HasMember and FindMember require an object, so both uses below
    // depend on this flag.
    bool const parsed = !document.HasParseError() && document.IsObject();
    // Runs before map_change is computed, since it can empty map_name and so turn a map change
    // back into an ordinary configuration.
    if (parsed) keep_text_members_only(document, config);
    bool const map_change = !config.map_name.empty() && parsed && !document.HasMember("laser_2d") &&
                            !document.HasMember("cameraParams");
    // {"map_name": "hall"} alone delivers no configuration, just the map. With a laser_2d member
    // added, "set_config" goes out first and the map follows. A non-empty dynamic_config takes
    // precedence over both cases, and a map named beside it is still loaded.
    if (!config.dynamic_config.empty()) {
        registry().call_function("set_dynamic_config", config.dynamic_config);
    } else if (!map_change) {
        registry().call_function("set_config", config, text);
    }
    if (config.map_name.empty()) return;
    // The name is checked before it becomes part of a path. The configuration has been delivered
    // by now, so a refused name stops the map but does not undo the settings.
    if (!plainname::isPlainName(config.map_name)) {
        report(common::error, "map name refused (not a plain name): " + config.map_name);
        return;
    }
    std::vector<std::any> items;
    // On failure "map_info" is not sent at all, so the handlers never see a partly filled list.
    if (!sdk::MapManager::ReadMap(config.map_path + "/" + config.map_name, items)) {
        std::cerr << "map read failed!" << std::endl;
        report(common::error, "map read failed: " + config.map_path + "/" + config.map_name);
        return;
    }
    registry().call_function("map_info", items);
}

void localization_entry::set_data(std::vector<YqDataInfo> const& items) {
    for (YqDataInfo const& item : items) {
        // Checked ahead of the switch because each known case casts and dereferences data. The
        // loop goes on, so one bad item does not cost the rest of the batch.
        if (item.data == nullptr) {
            report(common::error,
                   "data item of type " + std::to_string(item.type) + " without payload skipped");
            continue;
        }
        switch (item.type) {
            case YQ_DATA_LASER: {
                auto const& scan = *static_cast<YqLaserScan const*>(item.data);
                // A count of zero with a null buffer is accepted and delivers an empty scan.
                if (scan.count > 0 && scan.points == nullptr) {
                    report(common::error,
                           "laser item with " + std::to_string(scan.count) + " points and no buffer");
                    break;
                }
                // The points are copied into a shared item, so handlers may keep it after the
                // client's buffer is gone. They all receive the same object, and a change made by
                // one is seen by the others.
                auto laser = std::make_shared<sdk::algo::LaserItem>();
                laser->scan.resize(scan.count);
                laser->intensity.resize(scan.count);
                for (uint32_t i = 0; i < scan.count; ++i) {
                    laser->scan[i].x = scan.points[i].x;
                    laser->scan[i].y = scan.points[i].y;
                    laser->intensity[i] = scan.points[i].intensity;
                }
                // item.id means something different per type: here it becomes the scan's location,
                // for an image its id, for a QR detection its state.
                laser->location = item.id;
                laser->timestamp = static_cast<uint64_t>(item.timestamp);
                registry().call_function("laser", laser);
                break;
            }
            case YQ_DATA_IMAGE: {
                auto const& image = *static_cast<YqImage const*>(item.data);
                if (image.width <= 0 || image.height <= 0 || image.pixels == nullptr || image.channels < 1 ||
                    image.channels > 4) {
                    report(common::error, "image item skipped: " + std::to_string(image.width) + "x" +
                                              std::to_string(image.height) + ", " +
                                              std::to_string(image.channels) + " channels");
                    break;
                }
                auto shared = std::make_shared<sdk::algo::ImageItem>();
                shared->id = item.id;
                shared->timestamp = static_cast<uint64_t>(item.timestamp);
                // This Mat wraps the client's pixels without copying and assumes rows without
                // padding. A handler needing the image beyond the buffer's life must clone it, and
                // writing to it would write to client memory. The depth code keeps its low three
                // bits: depth 0 with 3 channels gives CV_8UC3.
                shared->image =
                    cv::Mat(image.height, image.width, CV_MAKETYPE(image.depth & 7, image.channels),
                            const_cast<void*>(image.pixels));
                registry().call_function("image", shared);
                break;
            }
            case YQ_DATA_ODOMETRY: {
                auto const& odometry = *static_cast<YqOdometry const*>(item.data);
                sdk::algo::RobotState state;
                state.x = odometry.pose.translation[0];
                state.y = odometry.pose.translation[1];
                state.theta = math::yaw_of(odometry.pose);
                state.vx = odometry.vx;
                state.vy = odometry.vy;
                state.w = odometry.w;
                state.timestamp = static_cast<uint64_t>(item.timestamp);
                registry().call_function("odometry", state);
                break;
            }
            case YQ_DATA_QR_DETECT: {
                auto const& detect = *static_cast<YqQrDetect const*>(item.data);
                sdk::algo::QRDetectorResult result;
                result.state = item.id;
                result.timestamp = static_cast<uint64_t>(item.timestamp);
                result.pose = planar(detect.detected_pose);
                result.global_pose = planar(detect.map_pose);
                if (detect.code != nullptr) {
                    // A positive length takes exactly that many bytes, with no terminator needed;
                    // otherwise the code is read up to its terminating zero. "A17X" with length 3
                    // gives "A17", with length 0 "A17X".
                    result.qr_info = detect.code_length > 0 ? std::string(detect.code, detect.code_length)
                                                            : std::string(detect.code);
                }
                registry().call_function("qr_detect", result);
                break;
            }
            case YQ_DATA_LIFT_HEIGHT: {
                int const height = *static_cast<int32_t const*>(item.data);
                registry().call_function("lift_height", height);
                break;
            }
            // Unknown types are passed over without a log line, unlike malformed items of a known
            // type.
            default:
                break;
        }
    }
}

void localization_entry::relocate(std::string const& name, std::vector<YqPoseWithCovariance> const& poses) {
    std::vector<sdk::algo::RobotPoseWithCov> list;
    for (YqPoseWithCovariance const& p : poses) {
        sdk::algo::RobotPoseWithCov c;
        c.x = p.pose.translation[0];
        c.y = p.pose.translation[1];
        c.theta = math::yaw_of(p.pose);
        c.cov[0] = p.covariance[0];
        c.cov[1] = p.covariance[7];
        c.cov[2] = p.covariance[21];
        list.push_back(c);
    }
    // An empty pose list is still delivered, so handlers must cope with having no candidates.
    registry().call_function("set_reloc_poses", name, list);
}

void localization_entry::task(int const& command, int const& argument, std::string const& text1,
                              std::string const& text2) {
    registry().call_function("task", command, argument, text1, text2);
}

void localization_entry::set_reliable_pose(std::string const& name, YqPose const& pose) {
    registry().call_function("set_reliable_pose", name, planar(pose));
}

void localization_entry::query_weight(std::string const& name, YqPose const& pose) {
    registry().call_function("query_pose_weight", name, planar(pose));
}

void localization_entry::slam_control(YqSlamOperation operation) {
    registry().call_function("slam_control", operation);
}

void localization_entry::send_loc_state(std::string const& name, LocalizationResult const& result,
                                        YqLocalizationError error) {
    if (sdk::report_boundary::open()) {
        // Captures copies because the references end with this call. The kept function enters this
        // method again and must find the boundary closed, or it would be kept once more. It holds
        // a plain this, so the entry must still exist when the boundary closes.
        sdk::report_boundary::keep([this, name, result, error] { send_loc_state(name, result, error); });
        return;
    }
    slot<YqTrackingCallback> s;
    {
        std::lock_guard<std::mutex> guard(slotsLock_);
        s = tracking_;
    }
    if (s.function == nullptr) return;
    YqLocalizationResult out{};
    float const theta = static_cast<float>(result.state.theta);
    float const c = std::cos(theta);
    float const sn = std::sin(theta);
    // Row-major turn about z, the layout yaw_of reads: for theta = pi/2 the entries at 3 and 0 are
    // 1 and about 0, and atan2 gives pi/2 back. A pose reported here can thus be handed in again
    // with the same heading.
    float const rotation[9] = {c, -sn, 0.0f, sn, c, 0.0f, 0.0f, 0.0f, 1.0f};
    std::memcpy(out.pose.rotation, rotation, sizeof(rotation));
    out.pose.translation[0] = static_cast<float>(result.state.x);
    out.pose.translation[1] = static_cast<float>(result.state.y);
    out.pose.translation[2] = 0.0f;
    out.pose.timestamp = result.state.timestamp;
    out.weight = result.weight;
    out.type = static_cast<int32_t>(result.source_type);
    out.error = error;
    sdk_callback_scope const scope(this);
    // The name is passed as pointer and length and belongs to the caller's string, so the client
    // has to copy it to keep it past the callback.
    s.function(this, out, name.c_str(), static_cast<uint32_t>(name.size()), s.user);
}

void localization_entry::sensor_control(YqSensorControl const& control) {
    // Kept for later with a copy of what params points to (valid during the call only). Settings of a
    // kind the SDK does not know cannot be copied: such a request goes out at once, as it always did.
    if (sdk::report_boundary::open() && (control.params == nullptr || control.type == 1)) {
        std::optional<YqCameraSettings> settings;
        if (control.params != nullptr) settings = *static_cast<YqCameraSettings const*>(control.params);
        // params is redirected when the function runs, not when it is kept, because the settings
        // live inside the lambda and move with it. mutable makes &*settings a pointer to non-const
        // settings.
        sdk::report_boundary::keep([this, control, settings]() mutable {
            YqSensorControl copy = control;
            if (settings) copy.params = &*settings;
            sensor_control(copy);
        });
        return;
    }
    slot<YqSensorControlCallback> s;
    {
        std::lock_guard<std::mutex> guard(slotsLock_);
        s = sensorControl_;
    }
    sdk_callback_scope const scope(this);
    if (s.function) s.function(this, control, s.user);
}

void localization_entry::qr_result(YqQrResult const& result) {
    if (sdk::report_boundary::open()) {
        sdk::report_boundary::keep([this, result] { qr_result(result); });
        return;
    }
    slot<YqQrResultCallback> s;
    {
        std::lock_guard<std::mutex> guard(slotsLock_);
        s = qrResult_;
    }
    sdk_callback_scope const scope(this);
    if (s.function) s.function(this, result, s.user);
}

void localization_entry::qr_task(YqQrTask const& task) {
    if (sdk::report_boundary::open()) {
        // The text is valid during the call only: the kept task carries a copy.
        bool const hasText = task.text != nullptr;
        // A length of zero or less gives an empty copy, so a negative value never turns into a
        // huge size.
        std::string text = hasText ? std::string(task.text, task.length > 0 ? task.length : 0) : std::string();
        sdk::report_boundary::keep([this, task, hasText, text] {
            YqQrTask copy = task;
            // A null text stays null for the client instead of becoming an empty string, which is
            // why hasText is kept beside the copy.
            if (hasText) copy.text = text.c_str();
            qr_task(copy);
        });
        return;
    }
    slot<YqQrTaskCallback> s;
    {
        std::lock_guard<std::mutex> guard(slotsLock_);
        s = qrTask_;
    }
    sdk_callback_scope const scope(this);
    if (s.function) s.function(this, task, s.user);
}

void localization_entry::log_back(std::string const& category, common::LogLevel level,
                                  std::string const& text) {
    if (sdk::report_boundary::open()) {
        sdk::report_boundary::keep([this, category, level, text] { log_back(category, level, text); });
        return;
    }
    slot<YqLogCallback> s;
    {
        std::lock_guard<std::mutex> guard(slotsLock_);
        s = log_;
    }
    if (s.function == nullptr) return;
    sdk_callback_scope const scope(this);
    s.function(category.c_str(), static_cast<uint32_t>(category.size()), text.c_str(),
               static_cast<uint32_t>(text.size()), static_cast<YqLogLevel>(level), s.user);
}

void localization_entry::report(common::LogLevel level, std::string const& text) {
    // Calls log_back directly and not by name, so an entry's own line skips the registry but still
    // waits for an open boundary to close.
    log_back("SDK", level, text);
}

}  // namespace localization_sdk
