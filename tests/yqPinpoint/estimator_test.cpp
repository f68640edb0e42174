// The pose estimator: settings, camera model, mapping switch, odometry history and latency
// compensation, the global tag map and the rotation-to-angles function.

#include "yqPinpoint/PinpointEstimator.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kit/test_paths.h"
#include "yqPinpoint/mark_scan.h"

namespace {

using QR_POSE::PinpointEstimator;

// Gives each test its own directory, clock and log store. The estimator reads its files through
// paths in this directory, so text must be written before the estimator is built or a file is
// loaded.
struct Fixture {
    testkit::TempDir dir;
    std::vector<std::string> lines;
    // In milliseconds, as the compensation cases show. It stays 0 unless a test sets it.
    uint64_t clock{0};

    // Both callbacks capture this, so the fixture has to outlive the estimator and must not be
    // moved while one exists. Declaring the fixture first in each test gives that order, since
    // locals are destroyed in reverse.
    PinpointEstimator::Options options() {
        PinpointEstimator::Options o;
        o.settings_path = dir.file("apriltag_info.json");
        o.global_map_path = dir.file("global_qr_map.json");
        o.clock = [this] { return clock; };
        o.log = [this](std::string const& text) { lines.push_back(text); };
        return o;
    }
    // Returns void because ASSERT_TRUE can only be used in a function without a return value. A
    // failed write ends this helper, not the calling test.
    void settings(std::string const& text) { ASSERT_TRUE(testkit::writeFile(dir.file("apriltag_info.json"), text)); }
    void tagMap(std::string const& text) { ASSERT_TRUE(testkit::writeFile(dir.file("global_qr_map.json"), text)); }
    // Matches only at the start of a line: rfind with position 0 can succeed nowhere else. Callers
    // can thus leave out the changing tail of a message, such as a pose.
    bool logged(std::string const& prefix) const {
        for (std::string const& line : lines) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
};

// The two keys without which the estimator does not initialise. Tests that are not about settings
// start from this text.
constexpr char const* kMinimal = R"({"apriltag_type": "tag36h11", "tag_size": 0.3})";

TEST(PinpointSettings, MinimalFileGivesTheDefaults) {
    Fixture f;
    f.settings(kMinimal);
    PinpointEstimator e(f.options());
    ASSERT_TRUE(e.initialized());
    EXPECT_EQ(e.tagFamily(), "tag36h11");
    EXPECT_EQ(e.tagSize(), 0.3);
    EXPECT_FALSE(e.saveResult());
    // Exact comparison is sound here because 5.0 and 0.5 have exact float representations.
    EXPECT_EQ(e.maxLinearSpeed(), 5.0f);
    EXPECT_EQ(e.maxAngularSpeed(), 0.5f);
    EXPECT_EQ(e.relocDetectedCountThreshold(), 5);
    EXPECT_EQ(e.relocLostCountThreshold(), 3);
    // The pointer is null when initialisation fails, so the ASSERT must come before the first
    // dereference.
    auto const d = e.detector();
    ASSERT_TRUE(d != nullptr);
    EXPECT_EQ(d->overexposedPixelThreshold(), 245);
    EXPECT_EQ(d->overexposedRatioThreshold(), 0.3);
    EXPECT_EQ(d->overexposedMeanThreshold(), 240.0);
    EXPECT_TRUE(d->centerFilterEnabled());
    EXPECT_EQ(d->centerMinXRatio(), 0.2);
    EXPECT_EQ(d->centerMaxXRatio(), 0.8);
    EXPECT_EQ(d->centerMinYRatio(), 0.0);
    EXPECT_EQ(d->centerMaxYRatio(), 1.0);
    EXPECT_TRUE(d->centerWhitelistIds().empty());
    EXPECT_FALSE(e.qrMapLoaded());  // no tag map file yet
}

// Adds one key at a time to a valid file. A bad optional value must never stop initialisation; it
// is clamped, skipped or replaced by a default.
TEST(PinpointSettings, KeysTakeOnlyTheirTypes) {
    struct Case {
        char const* label;
        // A bare key and value without a comma, because the loop splices it between the required
        // keys and the closing brace.
        char const* extra;
        std::function<bool(PinpointEstimator const&)> check;
    };
    // Integer thresholds are clamped, the detected one to at least 0 and the lost one to at least
    // 1, so -3 becomes 0 and -2 becomes 1. A wrong type falls back instead: 2.0 is not taken as an
    // integer and leaves 5. A speed does accept an integer. The refused ratio 1.5 ends at 0.25,
    // not at the 0.2 that a file without the key gives.
    std::vector<Case> const cases = {
        {"negative detected threshold", R"("reloc_detected_count_threshold": -3)",
         [](auto const& e) { return e.relocDetectedCountThreshold() == 0; }},
        {"lost threshold 0", R"("reloc_lost_count_threshold": 0)",
         [](auto const& e) { return e.relocLostCountThreshold() == 1; }},
        {"lost threshold -2", R"("reloc_lost_count_threshold": -2)",
         [](auto const& e) { return e.relocLostCountThreshold() == 1; }},
        {"detected threshold 5.0 is no integer", R"("reloc_detected_count_threshold": 2.0)",
         [](auto const& e) { return e.relocDetectedCountThreshold() == 5; }},
        {"white-list skips non-integers", R"("center_whitelist_ids": [1, "2", 3.5, 4])",
         [](auto const& e) {
             // 3.5 is dropped rather than rounded and the string "2" is not converted; the
             // remaining ids keep their order.
             return e.centerWhitelistIds() == std::vector<int>{1, 4};
         }},
        {"white-list that is no array", R"("center_whitelist_ids": 7)",
         [](auto const& e) { return e.centerWhitelistIds().empty(); }},
        {"save_result as a number", R"("save_result": 1)", [](auto const& e) { return !e.saveResult(); }},
        {"save_result true", R"("save_result": true)", [](auto const& e) { return e.saveResult(); }},
        {"speed as a string", R"("max_linear_speed": "0.4")", [](auto const& e) { return e.maxLinearSpeed() == 5.0f; }},
        {"speed as an integer", R"("max_angular_speed": 1)", [](auto const& e) { return e.maxAngularSpeed() == 1.0f; }},
        {"ratio out of the detector's range", R"("center_min_x_ratio": 1.5)",
         [](auto const& e) { return e.detector()->centerMinXRatio() == 0.25; }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // A new fixture and estimator for each case keep one case's value from showing up in the
        // next.
        Fixture f;
        f.settings(std::string(R"({"apriltag_type": "tag36h11", "tag_size": 0.3, )") + c.extra + "}");
        PinpointEstimator e(f.options());
        ASSERT_TRUE(e.initialized());
        EXPECT_TRUE(c.check(e));
    }
}

TEST(PinpointSettings, UnusableFilesLeaveTheEstimatorNotInitialised) {
    struct Case {
        char const* label;
        // A null pointer stands for no file at all, which differs from an empty file.
        char const* text;  // nullptr: no file
        char const* line;
    };
    // The cases follow the stages of reading: existence, parsing, family, size, and then whether
    // the family is supported. A top-level array is valid JSON, so it gets past parsing and fails
    // at the family. Family names are case-sensitive, which is why TAG36H11 is refused.
    std::vector<Case> const cases = {
        {"missing file", nullptr, "Config file does not exist: "},
        {"not JSON", "{\"apriltag_type\": ", "Error parsing JSON: "},
        {"trailing text", "{\"apriltag_type\": \"tag36h11\", \"tag_size\": 0.3} x", "Error parsing JSON: "},
        {"an array", "[1, 2]", "Invalid or missing 'apriltag_type' in config."},
        {"family not a string", R"({"apriltag_type": 5, "tag_size": 0.3})",
         "Invalid or missing 'apriltag_type' in config."},
        {"size missing", R"({"apriltag_type": "tag36h11"})", "Invalid or missing 'tag_size' in config."},
        {"size a string", R"({"apriltag_type": "tag36h11", "tag_size": "0.3"})",
         "Invalid or missing 'tag_size' in config."},
        {"unsupported family", R"({"apriltag_type": "TAG36H11", "tag_size": 0.3})", "Unsupported tag family: TAG36H11"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        if (c.text != nullptr) f.settings(c.text);
        // The tag map is valid on purpose. That it still counts as not loaded shows that failed
        // settings stop the map from being read.
        f.tagMap(R"({"5": {"global_matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1], "map_name": "m"}})");
        ::testing::internal::CaptureStdout();
        // Capture has to surround the constructor, because these messages are written to stdout
        // while it runs and do not depend on the log callback.
        PinpointEstimator e(f.options());
        std::string const out = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(e.initialized());
        EXPECT_TRUE(e.detector() == nullptr);
        EXPECT_FALSE(e.qrMapLoaded());
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        // Every failure also names the settings path, in addition to the specific reason checked
        // above.
        EXPECT_NE(out.find("Failed to read parameters from " + f.dir.file("apriltag_info.json")), std::string::npos);
    }
}

// Builds a camera description with a fixed position (0.1, -0.2, 1.5) and zero pitch and roll. dist
// needs at least five values, since indices 0 to 4 are read without a check. %g writes six
// significant digits, so pi/2 arrives as 1.5708.
std::string cameraText(float fx, float fy, float cx, float cy, float yaw, std::vector<float> dist = {0, 0, 0, 0, 0}) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  R"({"device_params":{"camera_type":5},"calibrated_params":{"fx":%g,"fy":%g,"cx":%g,"cy":%g,)"
                  R"("k1":%g,"k2":%g,"k3":%g,"k4":%g,"k5":%g,"camera_x":0.1,"camera_y":-0.2,"camera_z":1.5,)"
                  R"("camera_yaw":%g,"camera_pitch":0,"camera_roll":0},"frame":20})",
                  fx, fy, cx, cy, dist[0], dist[1], dist[2], dist[3], dist[4], yaw);
    return buffer;
}

// Focal lengths and principal point are scaled by 1.5: 800 becomes 1200, 640 becomes 960 and 480
// becomes 720. The last matrix entry stays 1.
TEST(PinpointCamera, DescriptionGivesTheScaledMatrixAndTheMounting) {
    Fixture f;
    f.settings(kMinimal);
    PinpointEstimator e(f.options());
    // Before any description arrives the matrix is empty, which lets a caller tell that there is
    // no model yet.
    EXPECT_TRUE(e.cameraMatrix().empty());
    e.setCameraParams(cameraText(800, 800, 640, 480, static_cast<float>(M_PI / 2), {-0.1f, 0.01f, 0, 0, 0.002f}));
    cv::Mat const K = e.cameraMatrix();
    // The type is checked first because at<T>() must be used with the element type actually
    // stored: double for the matrix, float for the distortion.
    ASSERT_EQ(K.type(), CV_64F);
    cv::Mat const expected = (cv::Mat_<double>(3, 3) << 1200, 0, 960, 0, 1200, 720, 0, 0, 1);
    EXPECT_EQ(cv::norm(K, expected, cv::NORM_INF), 0.0);
    cv::Mat const D = e.distCoeffs();
    ASSERT_EQ(D.type(), CV_32F);
    EXPECT_EQ(D.at<float>(0), -0.1f);
    EXPECT_EQ(D.at<float>(4), 0.002f);
    Eigen::Matrix4f const T = e.cameraToVehicle();
    Eigen::Matrix3f expectedR;
    // A quarter turn about z: the x axis maps to y, and y maps to negative x.
    expectedR << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    Eigen::Matrix3f const block = T.block<3, 3>(0, 0);
    // Rounding the yaw to 1.5708 adds about 3.7e-6 rad, which stays within the 1e-5 tolerance.
    EXPECT_LT((block - expectedR).cwiseAbs().maxCoeff(), 1e-5f) << T;  // the yaw text has six digits
    EXPECT_FLOAT_EQ(T(0, 3), 0.1f);
    EXPECT_FLOAT_EQ(T(2, 3), 1.5f);
    std::string const entry = e.cameraEntryJson();
    // The long decimals are float values widened to double: -0.1f prints as -0.10000000149011612.
    // Parsing the text straight into doubles would change this output.
    EXPECT_EQ(entry.rfind(R"({"top_cam_info":{"D":[-0.10000000149011612,0.009999999776482582,0.0,0.0,)", 0), 0u)
        << entry;
    // K is written row by row from the scaled matrix, and the extrinsics begin with the camera's x
    // position.
    EXPECT_NE(entry.find(R"("K":[1200.0,0.0,960.0,0.0,1200.0,720.0,0.0,0.0,1.0],"top_cam_ext":[0.10000000149011612,)"),
              std::string::npos)
        << entry;
}

TEST(PinpointCamera, UnusableDescriptionsKeepTheModel) {
    Fixture f;
    f.settings(kMinimal);
    PinpointEstimator e(f.options());
    // A valid model comes first so that there is something to keep; 800 gives the 1200 checked
    // below.
    e.setCameraParams(cameraText(800, 800, 640, 480, 0));
    // One estimator takes all the texts in turn. They cover empty input, broken JSON, missing
    // fields, wrong containers and a number given as a string. Accepting the bare fx of 1 would
    // turn the checked entry into 1.5.
    for (std::string const& text :
         {std::string(), std::string("{not json"), std::string(R"({"calibrated_params":{"fx":1}})"),
          std::string(R"({"calibrated_params":[]})"), std::string("[]"),
          std::string(R"({"calibrated_params":{"fx":"9","fy":1,"cx":1,"cy":1,"k1":0,"k2":0,)"
                      R"("k3":0,"k4":0,"k5":0,"camera_x":0,"camera_y":0,"camera_z":0,)"
                      R"("camera_yaw":0,"camera_pitch":0,"camera_roll":0}})")}) {
        SCOPED_TRACE(text);
        e.setCameraParams(text);
        EXPECT_EQ(e.cameraMatrix().at<double>(0, 0), 1200.0);
    }
}

TEST(PinpointCamera, MappingStaysSetUntilABuildClearsIt) {
    Fixture f;
    f.settings(kMinimal);
    PinpointEstimator e(f.options());
    EXPECT_FALSE(e.mapping());
    e.setTask(true);
    EXPECT_TRUE(e.mapping());
    e.setTask(false);
    // Ending the task does not reset the flag. It only logs that the mapping has ended and that
    // the map file is awaited, so mapping() must not be read as "a task is running".
    EXPECT_TRUE(e.mapping());
    EXPECT_TRUE(f.logged("开始建图中..."));
    EXPECT_TRUE(f.logged("建图结束, 等待apriltag map file 生成"));
}

// Builds an odometry sample. locationType 7 is a marker: it survives when a stored sample is
// returned as it is, while an interpolated or predicted state has 0.
algo::RobotState sample(uint64_t ts, double x, double theta, double vx = 0.0, double w = 0.0, double y = 0.0) {
    algo::RobotState s;
    s.x = x;
    s.y = y;
    s.theta = theta;
    s.vx = vx;
    s.w = w;
    s.timestamp = ts;
    s.locationType = 7;
    s.blind_mode = true;
    return s;
}

// Checks both ways of getting a pose at a time: interpolation between two neighbours, and
// prediction from the nearest sample when t lies outside the history.
TEST(PinpointOdometry, EstimatesAtATime) {
    struct Case {
        char const* label;
        std::vector<algo::RobotState> history;
        uint64_t t;
        bool ok;
        double x;
        double theta;
        char const* line;  // prefix of the log line of a failure
    };
    // Both limits are inclusive: 300 ms for extrapolation in either direction and 500 ms for the
    // gap between neighbours. Forward 300 ms at 1 m/s gives 1 + 0.3 = 1.3, and backward gives 0.7.
    // Headings 3.1 and -3.1 lie about 0.083 rad apart the short way, so their midpoint is pi; a
    // plain average would give 0, facing the opposite way.
    std::vector<Case> const cases = {
        {"interpolated halfway", {sample(1000, 0, 0), sample(1100, 0.1, 0.2)}, 1050, true, 0.05, 0.1, ""},
        {"sample at t becomes the right one", {sample(1000, 0, 0), sample(1100, 0.1, 0.2)}, 1100, true, 0.1, 0.2, ""},
        {"forward 300 ms", {sample(1000, 1, 0, 1.0)}, 1300, true, 1.3, 0.0, ""},
        {"forward 301 ms",
         {sample(1000, 1, 0, 1.0)},
         1301,
         false,
         0,
         0,
         "Skip odom extrapolation, delta too large: 301 ms, target_ts=1301"},
        {"backward 300 ms", {sample(1000, 1, 0, 1.0)}, 700, true, 0.7, 0.0, ""},
        {"backward 301 ms",
         {sample(1000, 1, 0, 1.0)},
         699,
         false,
         0,
         0,
         "Skip odom extrapolation, delta too large: 301 ms"},
        {"gap 500 ms", {sample(1000, 0, 0), sample(1500, 1, 0)}, 1250, true, 0.5, 0.0, ""},
        {"gap 501 ms",
         {sample(1000, 0, 0), sample(1501, 1, 0)},
         1250,
         false,
         0,
         0,
         "Skip odom interpolation, sample gap too large: 501 ms, target_ts=1250"},
        {"across plus-minus pi", {sample(1000, 0, 3.1), sample(1100, 0, -3.1)}, 1050, true, 0.0, M_PI, ""},
        {"time zero", {sample(1000, 0, 0)}, 0, false, 0, 0, ""},
        {"no samples", {}, 1000, false, 0, 0, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        PinpointEstimator e(f.options());
        for (auto const& s : c.history) e.updateOdometry(s);
        // The x of 42 is a sentinel. If it is still there after a failure, the output was not
        // touched.
        algo::RobotState out = sample(1, 42, 0);
        // The operation expects its caller to hold the odometry lock; nothing else runs here.
        bool const ok = e.estimateOdomLocked(c.t, out);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_NEAR(out.x, c.x, 1e-9);
            // remainder() brings the difference into -pi to pi, so headings of pi and -pi count as
            // equal.
            EXPECT_NEAR(std::fabs(std::remainder(out.theta - c.theta, 2 * M_PI)), 0.0, 1e-9);
            EXPECT_EQ(out.timestamp, c.t);
            // Only a lone sample at exactly t is expected back unchanged. With two samples, t =
            // 1100 equals the second stamp, yet the result is still an interpolated state with
            // locationType 0.
            bool const unchanged = c.history.size() == 1 && c.t == c.history[0].timestamp;
            EXPECT_EQ(out.locationType, unchanged ? 7 : 0);
        } else {
            EXPECT_EQ(out.x, 42.0);
        }
        if (*c.line != '\0') {
            EXPECT_TRUE(f.logged(c.line));
        } else if (!c.ok) {
            // Time zero and an empty history fail silently, while the exceeded limits each log a
            // line.
            EXPECT_TRUE(f.lines.empty());
        }
    }
}

// The turn rates 5e-7 and 2e-6 lie on either side of the point where prediction changes from a
// straight line to an arc. The arc formula divides by w, so it cannot serve for a rate of zero.
TEST(PinpointOdometry, ArcOnlyAboveTheStraightThreshold) {
    Fixture f;
    PinpointEstimator e(f.options());
    algo::RobotState base = sample(1000, 0, 0, 1.0, 5e-7);
    base.vy = 0.0;
    algo::RobotState const straight = e.predictOdom(base, 2000);
    // Exact zero proves that the straight branch ran, since an arc at this rate would give y of
    // about 2.5e-7.
    EXPECT_EQ(straight.y, 0.0);
    EXPECT_EQ(straight.x, 1.0);
    base.w = 2e-6;
    algo::RobotState const arc = e.predictOdom(base, 2000);
    EXPECT_GT(arc.y, 0.0);
    // For a small angle the arc's y is about v * w * t² / 2, here 1 * 2e-6 / 2 = 1e-6. The
    // tolerance leaves room for digits lost in 1 - cos(w * t).
    EXPECT_NEAR(arc.y, 1e-6, 1e-8);
    base.w = M_PI / 2;
    algo::RobotState const quarter = e.predictOdom(base, 2000);
    // The radius is v / w = 2 / pi. After a quarter circle both x and y equal that radius.
    EXPECT_NEAR(quarter.x, 2 / M_PI, 1e-12);
    EXPECT_NEAR(quarter.y, 2 / M_PI, 1e-12);
    EXPECT_NEAR(quarter.theta, M_PI / 2, 1e-12);
    // With no time to bridge, the base itself comes back, marker included.
    EXPECT_EQ(e.predictOdom(base, 1000).locationType, 7);  // unchanged base
}

TEST(PinpointOdometry, HistoryKeepsTwoHundredAndIgnoresStampZero) {
    Fixture f;
    PinpointEstimator e(f.options());
    // A stamp of 0 counts as no time, so the sample is dropped before it reaches the history.
    e.updateOdometry(sample(0, 5, 0));
    EXPECT_EQ(e.odomHistorySize(), 0u);
    // The stamps run from 1010 to 3010. The 201st sample pushes out the first, leaving 1020 with x
    // = 0.02 as the oldest.
    for (uint64_t i = 1; i <= 201; ++i) e.updateOdometry(sample(1000 + 10 * i, 0.01 * i, 0));
    EXPECT_EQ(e.odomHistorySize(), 200u);
    algo::RobotState out;
    // The first sample (1010) is gone: 1015 lies before the oldest and is extrapolated from 1020.
    ASSERT_TRUE(e.estimateOdomLocked(1020, out));
    EXPECT_NEAR(out.x, 0.02, 1e-12);
}

// The clock gives the send time. The motion measured by odometry between image and send time is
// added to the image pose; when it cannot be determined, the image pose itself is published.
TEST(PinpointOdometry, CompensationCarriesThePoseToPublication) {
    struct Case {
        char const* label;
        uint64_t now;
        uint64_t image_ts;
        uint64_t odom_from;
        // Zero means that no samples are fed at all.
        uint64_t odom_to;  // 50 Hz samples, robot at 0.5 m/s along x turning at 0.2 rad/s
        bool ok;
        char const* line;
    };
    // In the second case the last sample is 1000 ms before sending, beyond the 300 ms of
    // extrapolation, so the newest sample becomes the target and only 500 ms are compensated. At
    // 2500 ms this substitute is refused too. In the last case the image is 8 s older than the
    // first sample, so it has no odometry pose.
    std::vector<Case> const cases = {
        {"image 150 ms old", 100000, 99850, 98000, 100000, true,
         "QR reloc final compensation. image_ts=99850, send_ts=100000, target_ts=100000, delay_ms=150, "
         "compensate_ms=150"},
        {"odometry stopped 1 s ago", 100000, 98500, 97000, 99000, true,
         "Use latest odom instead of send timestamp odom. send_ts=100000, latest_odom_ts=99000"},
        {"stale odometry", 100000, 97400, 96000, 97500, false,
         "Cannot estimate send timestamp odom, publish image pose directly. send_ts="},
        {"image 2.1 s old", 100000, 97900, 96000, 100000, false,
         "Skip qr reloc odom compensation, duration too large: 2100 ms"},
        {"image from the future", 100000, 100005, 98000, 100000, false,
         "Send timestamp is earlier than image timestamp, publish image pose directly. image_ts=100005"},
        {"image stamp zero", 100000, 0, 98000, 100000, false,
         "Image timestamp is zero, publish image pose directly. image_pose="},
        {"no odometry", 100000, 99900, 0, 0, false, "No odom received, publish image pose directly. image_ts=99900"},
        {"no odometry at the image", 100000, 90000, 98000, 100000, false,
         "Cannot estimate image timestamp odom, publish image pose directly."},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        f.clock = c.now;
        PinpointEstimator e(f.options());
        // Evaluates the exact circle of radius 0.5 / 0.2 = 2.5 m. Headings stay between 1.2 and
        // 2.0 rad for the stamps fed in, so no wrap at pi disturbs the expected values.
        auto odomAt = [](uint64_t ts) {
            // Straight along x at 0.5 m/s with a steady turn: pose of a unicycle from t = 90 s.
            double const t = (static_cast<double>(ts) - 90000.0) / 1000.0;
            double const w = 0.2;
            algo::RobotState s;
            s.theta = w * t;
            s.x = 0.5 / w * std::sin(w * t);
            s.y = 0.5 / w * (1 - std::cos(w * t));
            s.vx = 0.5;
            s.w = w;
            s.timestamp = ts;
            return s;
        };
        if (c.odom_to != 0) {
            for (uint64_t ts = c.odom_from; ts <= c.odom_to; ts += 20) e.updateOdometry(odomAt(ts));
        }
        QR_POSE::RobotPose const imagePose(10.0, 5.0, 1.0);
        QR_POSE::RobotPose out(0, 0, 0);
        EXPECT_EQ(e.correctRelocPoseByOdom(imagePose, c.image_ts, out), c.ok);
        EXPECT_TRUE(f.logged(c.line)) << (f.lines.empty() ? std::string() : f.lines.back());
        if (!c.ok) {
            // False does not mean that out is unset: it holds the uncorrected image pose,
            // replacing the zeros it started with.
            EXPECT_EQ(out.x, imagePose.x);
            EXPECT_EQ(out.theta, imagePose.theta);
            continue;
        }
        // The odometry motion between the image and the target, applied from the image pose.
        uint64_t const target = std::min(c.now, c.odom_to);
        // The image at 99850 falls between the samples at 99840 and 99860, so the estimator
        // interpolates while this value is exact. The difference is a few micrometres, far below
        // the 1e-4 tolerance.
        algo::RobotState const I = odomAt(c.image_ts);
        algo::RobotState const T = odomAt(target);
        // The displacement is turned back by the odometry heading at the image, giving motion in
        // the robot's own frame. This is needed because odometry and map differ in heading: 1.97
        // rad against 1.0 rad in the first case.
        double const dx = T.x - I.x, dy = T.y - I.y, ci = std::cos(I.theta), si = std::sin(I.theta);
        double const mx = ci * dx + si * dy, my = -si * dx + ci * dy;
        // Turns the robot-frame motion by the image pose's heading. Over 150 ms it is about 0.0750
        // m forward and 0.0011 m sideways, so (10, 5, 1.0) becomes roughly (10.0396, 5.0637,
        // 1.03).
        EXPECT_NEAR(out.x, 10.0 + mx * std::cos(1.0) - my * std::sin(1.0), 1e-4);
        EXPECT_NEAR(out.y, 5.0 + mx * std::sin(1.0) + my * std::cos(1.0), 1e-4);
        EXPECT_NEAR(out.theta, 1.0 + (T.theta - I.theta), 1e-4);
    }
}

// A lookup returns the transform and, as a side effect, updates the current map name. The two can
// succeed separately, so the order of the lookups below matters.
TEST(PinpointTagMap, LookupTakesTheMatrixAndTheMapName) {
    Fixture f;
    f.settings(kMinimal);
    f.tagMap(
        R"({"5": {"x": 2.5, "y": -1.0, "global_matrix": [1,0,0,2.5, 0,1,0,-1, 0,0,1,0, 0,0,0,1], "map_name": "hall"},
                 "0": {"global_matrix": [0,-1,0,1, 1,0,0,2, 0,0,1,3, 0,0,0,1], "map_name": "dock"},
                 "9": {"global_matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0], "map_name": "nine"},
                 "11": {"x": 4, "y": 4, "yaw": 1, "map_name": "eleven"},
                 "12": {"global_matrix": "bad", "map_name": "twelve"},
                 "13": {"global_matrix": [1,0,0,7, 0,1,0,0, 0,0,1,0, 0,0,0,1], "map_name": 5}})");
    PinpointEstimator e(f.options());
    ASSERT_TRUE(e.qrMapLoaded());
    // The name before any lookup has succeeded; loading the file alone does not change it.
    EXPECT_EQ(e.mapName(), "map");
    Eigen::Affine3f const five = e.getCurrentPinpointINGlobal(5);
    EXPECT_TRUE(five.linear().isIdentity());
    EXPECT_EQ(five.translation(), Eigen::Vector3f(2.5f, -1.0f, 0.0f));
    EXPECT_EQ(e.mapName(), "hall");

    EXPECT_TRUE(e.getCurrentPinpointINGlobal(6).matrix().isIdentity());
    EXPECT_TRUE(f.logged("未找到索引 6 的Apriltag车位姿信息。"));
    // An unknown tag gives identity and leaves the name of the last tag found.
    EXPECT_EQ(e.mapName(), "hall");

    // Id 0 is an ordinary tag. The 16 numbers are read row by row, so the translation comes from
    // indices 3, 7 and 11; read by columns it would be zero here.
    EXPECT_EQ(e.getCurrentPinpointINGlobal(0).translation(), Eigen::Vector3f(1, 2, 3));
    EXPECT_EQ(e.mapName(), "dock");

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(e.getCurrentPinpointINGlobal(9).matrix().isIdentity());
    // Twelve numbers are too few for a transform, yet the map name has already been taken over.
    EXPECT_EQ(e.mapName(), "nine");
    // Without a global_matrix the entry's x, y and yaw are not used as a substitute, and its name
    // is not taken over either.
    EXPECT_TRUE(e.getCurrentPinpointINGlobal(11).matrix().isIdentity());
    EXPECT_EQ(e.mapName(), "nine");
    EXPECT_TRUE(e.getCurrentPinpointINGlobal(12).matrix().isIdentity());
    // The reverse of tag 9: the matrix is good and is used, while the numeric map_name is ignored
    // and "nine" stays.
    EXPECT_EQ(e.getCurrentPinpointINGlobal(13).translation().x(), 7.0f);
    EXPECT_EQ(e.mapName(), "nine");
    std::string const err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("matrix_flat size error: 12"), std::string::npos) << err;
    EXPECT_NE(err.find("no obj global_matrix"), std::string::npos) << err;
    EXPECT_NE(err.find("getCurrentPinpointINGlobal"), std::string::npos) << err;
}

// The result of loadPinpointFile says whether the file could be opened, not whether its content
// replaced the map. Only the missing file returns false.
TEST(PinpointTagMap, FilesThatCannotServe) {
    Fixture f;
    f.settings(kMinimal);
    f.tagMap(R"({"5": {"global_matrix": [1,0,0,2.5, 0,1,0,-1, 0,0,1,0, 0,0,0,1], "map_name": "hall"}})");
    PinpointEstimator e(f.options());
    ::testing::internal::CaptureStderr();
    // Truncated: still "opened", the previous map stays.
    ASSERT_TRUE(testkit::writeFile(f.dir.file("truncated.json"), R"({"5": {"global_matr)"));
    EXPECT_TRUE(e.loadPinpointFile(f.dir.file("truncated.json")));
    // The lookup still gives 2.5 because a failed parse leaves the earlier map in place.
    EXPECT_EQ(e.getCurrentPinpointINGlobal(5).translation().x(), 2.5f);
    EXPECT_FALSE(e.loadPinpointFile(f.dir.file("missing.json")));
    std::string const err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("qr_map_file  does not exist: " + f.dir.file("missing.json")), std::string::npos);
    // The driver module's rewrite: 2 blanks, sorted entries and fields.
    ASSERT_TRUE(
        testkit::writeFile(f.dir.file("sorted.json"),
                           "{\n  \"5\": {\n    \"global_matrix\": [1, 0, 0, 2.5, 0, 1, 0, -1, 0, 0, 1, 0, 0, 0, 0, "
                           "1],\n    \"map_name\": \"hall\",\n    \"x\": 2.5\n  }\n}\n"));
    EXPECT_TRUE(e.loadPinpointFile(f.dir.file("sorted.json")));
    EXPECT_EQ(e.getCurrentPinpointINGlobal(5).translation().y(), -1.0f);
    // An array loads, and every lookup misses.
    ASSERT_TRUE(testkit::writeFile(f.dir.file("array.json"), "[1, 2, 3]"));
    EXPECT_TRUE(e.loadPinpointFile(f.dir.file("array.json")));
    // Valid JSON of the wrong shape does replace the map, unlike the truncated file, so tag 5 is
    // now gone.
    EXPECT_TRUE(e.getCurrentPinpointINGlobal(5).matrix().isIdentity());
    EXPECT_TRUE(f.logged("未找到索引 5 的Apriltag车位姿信息。"));

    // A second fixture without a map file covers the state before any load. The lookup then
    // reports to stderr and returns identity.
    Fixture none;
    none.settings(kMinimal);
    PinpointEstimator without(none.options());
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(without.getCurrentPinpointINGlobal(5).matrix().isIdentity());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("qr_map not loaded."), std::string::npos);
}

TEST(PinpointTagMap, DeeplyNestedFilesAreRefusedAndNothingCrashes) {
    // 100,000 nested arrays (a few hundred kilobytes): echoing the parsed file recursed once per level
    // and overflowed the stack.
    std::string const deep = "{\"5\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    Fixture f;
    f.settings(kMinimal);
    f.tagMap(R"({"5": {"global_matrix": [1,0,0,2.5, 0,1,0,-1, 0,0,1,0, 0,0,0,1], "map_name": "hall"}})");
    PinpointEstimator e(f.options());
    ASSERT_TRUE(testkit::writeFile(f.dir.file("deep.json"), deep));
    ::testing::internal::CaptureStderr();
    // As with the truncated file, the result is true because the file was opened; the refusal
    // appears only on stderr.
    EXPECT_TRUE(e.loadPinpointFile(f.dir.file("deep.json")));
    std::string const err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("refused: nested deeper than 64 levels"), std::string::npos) << err;
    EXPECT_EQ(e.getCurrentPinpointINGlobal(5).translation().x(), 2.5f) << "the previous map stays";

    // The same as the settings file: not initialised, with the line.
    Fixture g;
    // Both required keys are valid and come first, so the nesting alone can prevent
    // initialisation.
    g.settings("{\"apriltag_type\": \"tag36h11\", \"tag_size\": 0.3, \"x\":" + std::string(100000, '[') +
               std::string(100000, ']') + "}");
    ::testing::internal::CaptureStdout();
    PinpointEstimator settings(g.options());
    std::string const out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(settings.initialized());
    EXPECT_NE(out.find("refused: nested deeper than 64 levels"), std::string::npos);
}

// Results are in degrees, in the order x, y, z. The function is static, so no estimator or
// settings file is needed.
TEST(PinpointAngles, RotationToDegrees) {
    struct Case {
        char const* label;
        Eigen::Matrix3f R;
        Eigen::Vector3f expected;
    };
    auto about = [](Eigen::Vector3f const& axis, double degrees) {
        return Eigen::AngleAxisf(static_cast<float>(degrees * M_PI / 180.0), axis).toRotationMatrix();
    };
    // Each rotation has two equivalent angle triples. For 60 degrees about y the function gives
    // (-180, 120, -180), the same rotation as (0, 60, 0), whereas 30 degrees comes back as it is.
    // Callers therefore cannot read the y angle alone as the tilt.
    std::vector<Case> const cases = {
        {"identity", Eigen::Matrix3f::Identity(), {0, 0, 0}},
        {"90 about z", about(Eigen::Vector3f::UnitZ(), 90), {0, 0, 90}},
        {"-30 about z", about(Eigen::Vector3f::UnitZ(), -30), {0, 0, -30}},
        {"30 about y", about(Eigen::Vector3f::UnitY(), 30), {0, 30, 0}},
        {"60 about y", about(Eigen::Vector3f::UnitY(), 60), {-180, 120, -180}},
        {"level, heading -120", about(Eigen::Vector3f::UnitZ(), -120), {0, 0, -120}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Eigen::Vector3f const e = PinpointEstimator::rotMatrix2Eulers(c.R);
        // Angles are compared without wrapping, so 180 in place of -180 would fail. The tolerance
        // of 1e-3 degrees covers float rounding.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(e[i], c.expected[i], 1e-3) << i;
    }
}

}  // namespace
