// The mapping module's scan buffer and nearest-scan match, the record's JSON form, the automatic
// exposure and the recorder's odometry-triggered images, without the bus.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "kit/test_paths.h"
#include "params_parser/CameraParser.h"
#include "yqCommon/VosVariant.h"
#include "yqSpool/CameraConfigJson.h"
#include "yqSpool/SensorRecords.h"
#include "yqSpool/SpoolSettings.h"
#include "yqTapebox/CamAutoAdjust.h"
#include "yqTapebox/QTapeboxThread.h"

namespace {

// The x of point i is the stamp plus i and its y is minus i, so a test can tell from the numbers
// alone which scan and which point a result came from. Scan(100, 2) holds (100, 0) and (101, -1).
algo::LaserItem Scan(uint64_t stamp, int points = 1) {
    algo::LaserItem item;
    item.timestamp = stamp;
    for (int i = 0; i < points; ++i) item.scan.push_back(algo::point<double>(stamp + i, -1.0 * i));
    return item;
}

TEST(SpoolScanBuffer, NearestScanAndPruning) {
    struct Case {
        char const* label;
        uint64_t at;
        uint64_t matched;
        // Stamps expected to remain after the lookup, since a lookup also prunes. The returned
        // scan can itself be among the removed ones: asking for 150 returns scan 100 and leaves
        // just 200. Asking for 300 still leaves 200, although that scan is older than the time
        // asked for.
        std::vector<uint64_t> left;
    };
    std::vector<Case> const cases = {
        {"tie goes to the earlier scan", 150, 100, {200}},
        {"closer later scan", 160, 200, {200}},
        {"after every scan", 300, 200, {200}},
        {"before every scan: nothing removed", 50, 100, {100, 200}},
        {"exact later stamp", 200, 200, {200}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Built anew for each case, because the lookup changes the buffer and one case would
        // otherwise decide what the next one finds.
        Spool::ScanBuffer buffer;
        buffer.Insert(Scan(100, 2));
        buffer.Insert(Scan(200, 2));
        auto const match = buffer.FindMatchedLaserData(c.at);
        EXPECT_EQ(match.timestamp, c.matched);
        // The points are flattened as x0, y0, x1, y1, so two points give four values. This has to
        // be an ASSERT, as the lines below index into the list.
        ASSERT_EQ(match.data.size(), 4u);
        EXPECT_DOUBLE_EQ(match.data[0], static_cast<double>(c.matched));
        // The last value is the y of the second point, which shows that the whole scan was copied
        // and not just its first point.
        EXPECT_DOUBLE_EQ(match.data[3], -1.0);
        EXPECT_EQ(buffer.Stamps(), c.left);
    }
}

TEST(SpoolScanBuffer, HoldsTenScansAndReplacesARepeatedStamp) {
    Spool::ScanBuffer buffer;
    for (uint64_t t = 1; t <= 10; ++t) buffer.Insert(Scan(t * 10));
    buffer.Insert(Scan(50, 3));  // repeated stamp: replaced, nothing removed
    EXPECT_EQ(buffer.Stamps().size(), 10u);
    // The lookups go in rising time order on purpose. Asking for 50 first would prune scan 10
    // before its size could be checked.
    EXPECT_EQ(buffer.FindMatchedLaserData(10).data.size(), 2u);
    // Three points give six values, so the repeated stamp carries the new scan's points and not
    // the old single one.
    EXPECT_EQ(buffer.FindMatchedLaserData(50).data.size(), 6u);
    buffer.Clear();
    for (uint64_t t = 1; t <= 11; ++t) buffer.Insert(Scan(t * 10));
    std::vector<uint64_t> const stamps = buffer.Stamps();
    ASSERT_EQ(stamps.size(), 10u);
    EXPECT_EQ(stamps.front(), 20u);  // the eleventh removed the oldest
    Spool::ScanBuffer empty;
    // With nothing buffered the lookup still returns a record, with stamp 0 and no values.
    auto const none = empty.FindMatchedLaserData(5);
    EXPECT_EQ(none.timestamp, 0u);
    EXPECT_TRUE(none.data.empty());
}

TEST(SpoolScanBuffer, RecordJsonKeepsTheMemberOrder) {
    Spool::SingleSensorRecord record;
    record.image.timestamp = 7;
    record.image.idx = 3;
    record.odom.timestamp = 6;
    // These values are exact in binary, so their text form is short and the comparison with a
    // literal string is stable. A whole number keeps its decimal part, as in -2.0.
    record.odom.data = {1.5, -2.0, 0.25};
    record.laser.timestamp = 5;
    record.laser.data = {0.5, 1.0};
    std::string json;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(record, json));
    EXPECT_EQ(json,
              "{\"image\":{\"timestamp\":7,\"idx\":3},\"odom\":{\"timestamp\":6,\"data\":[1.5,-2.0,0.25]},"
              "\"laser\":{\"timestamp\":5,\"data\":[0.5,1.0]}}");
    // A scan without points: the record keeps its list, empty.
    record.odom.data = {2.0, 0.0, 0.0};
    record.laser.data.clear();
    // The string still holds the first record here, so the comparison below also proves that the
    // call replaces its content instead of appending.
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(record, json));
    EXPECT_EQ(json,
              "{\"image\":{\"timestamp\":7,\"idx\":3},\"odom\":{\"timestamp\":6,\"data\":[2.0,0.0,0.0]},"
              "\"laser\":{\"timestamp\":5,\"data\":[]}}");
}

TEST(SpoolCameraConfig, OnlyLocalizationCamerasWithAnglesInDegrees) {
    camera::CameraParams top;
    top.device_params.location = 3;
    top.for_localization = true;
    top.calibrated_params.camera_yaw = 0.5;
    camera::CameraParams front;
    // The localization flag is left at its default, and that alone must keep this camera out of
    // the result.
    front.device_params.location = 1;
    std::string const text = Spool::ValidCameraParamsJson({front, top});
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find(' '), std::string::npos);
    // The ordered variant keeps the keys as they stand in the text. Plain nlohmann::json sorts
    // them, and the order check below would then say nothing about the writer.
    nlohmann::ordered_json const doc = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto const& item : doc.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"map_name", "map_path", "cameraParams", "laser_2d", "dynamic_config"}));
    ASSERT_EQ(doc["cameraParams"].size(), 1u);
    EXPECT_EQ(doc["cameraParams"][0]["device_params"]["location"], 3);
    // The yaw was set in radians: 0.5 * 180 / pi = 28.6478897565.
    EXPECT_NEAR(doc["cameraParams"][0]["calibrated_params"]["camera_yaw"].get<double>(), 28.647889756541, 1e-9);
    EXPECT_TRUE(doc["laser_2d"].contains("reflector_loc_params"));
    EXPECT_TRUE(doc["dynamic_config"].empty());
    EXPECT_EQ(doc["map_name"], "");
    nlohmann::json const none = nlohmann::json::parse(Spool::ValidCameraParamsJson({front}));
    // With no camera selected the key must still hold an empty array, not null and not be missing.
    EXPECT_TRUE(none["cameraParams"].is_array());
    EXPECT_TRUE(none["cameraParams"].empty());
}

TEST(CamAutoAdjust, StepsGainAndExposureAlongThePlan) {
    // Read by column: gain 10 allows exposures from 10 to 120, gain 20 from 60 to 110, gain 30
    // from 80 to 110.
    ExpoPlan const plan{10, {{10, 20, 30}}, {{120, 110, 110}}, {{10, 60, 80}}, {{0.99, 1.78, 2.25}}};
    // Target 100, upper bound 110, lower bound 90, rate 0.1. Scores within the bounds leave the
    // setting alone.
    CamAutoAdjust const adjust(100, 110, 90, 0.1, &plan);
    struct Case {
        char const* label;
        int score;
        // Gain first, then exposure; the same order holds for the expected result.
        std::pair<int, int> current;
        std::pair<int, int> next;
    };
    // Crossing a limit changes the gain and continues near the neighbouring range's facing end:
    // 118 at gain 10 goes to 63 at gain 20, just above its minimum of 60, and 61 at gain 20 goes
    // back to 111 at gain 10. Where no further gain exists, the exposure stops at the limit, as
    // with 109 to 110 and 12 to 10. A score equal to the lower bound counts as inside the band.
    std::vector<Case> const cases = {
        {"inside the band", 95, {10, 50}, {10, 50}},       {"dark: gain up", 50, {10, 5}, {10, 10}},
        {"dark: next exposure", 20, {10, 118}, {20, 63}},  {"dark: at the cap", 20, {30, 109}, {30, 110}},
        {"bright: at the floor", 200, {10, 12}, {10, 10}}, {"bright: exposure down", 200, {20, 61}, {10, 111}},
        {"at the lower bound", 90, {20, 70}, {20, 70}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(adjust.ParaCompute(c.score, c.current), c.next);
    }
}

TEST(CamAutoAdjust, WindowsScoreAndInvalidSettings) {
    // Every number here is out of range, and each must be replaced by its own default rather than
    // be clamped: 300 becomes 138, not 255. The plan pointer may be null.
    CamAutoAdjust const fallback(-5, 300, 256, 1.5, nullptr);
    EXPECT_EQ(fallback.target_score(), 128);
    EXPECT_EQ(fallback.upper_bound(), 138);
    EXPECT_EQ(fallback.lower_bound(), 110);
    EXPECT_DOUBLE_EQ(fallback.rate(), 0.1);
    auto const windows = fallback.CropInstruction();
    ASSERT_EQ(windows.size(), 64u);
    // The first coordinate runs fastest, in steps of 89: 153 + 7 * 89 = 776, the first value of
    // the last window. That fits a grid of eight by eight.
    EXPECT_EQ(windows.front(), std::make_pair(153, 192));
    EXPECT_EQ(windows[1], std::make_pair(242, 192));
    EXPECT_EQ(windows.back(), std::make_pair(776, 976));
    EXPECT_EQ(fallback.ImageEval(cv::Mat(1024, 1280, CV_8UC1, cv::Scalar(255))), 255);
    // Just the first channel is set, and the score is its full 40. A weighted grey conversion of
    // the same pixel would give about 5.
    EXPECT_EQ(fallback.ImageEval(cv::Mat(1024, 1280, CV_8UC3, cv::Scalar(40, 0, 0))), 40);
    // An image without pixels scores 0 instead of failing.
    EXPECT_EQ(fallback.ImageEval(cv::Mat()), 0);
}

TEST(Tapebox, OdometryModeSavesAnImageEveryFiveCentimetresAndReportsIt) {
    // Declared before the recorder, so it is destroyed after it.
    testkit::TempDir dir;
    QTapeboxThread recorder;
    recorder.SetReferenceMode(1);
    recorder.SetDataLogFolder(dir.file("Data_log"));
    std::vector<std::pair<int, uint64_t>> saved;
    recorder.SetImageCallback([&](int idx, uint64_t stamp, algo::RobotState&) { saved.emplace_back(idx, stamp); });
    recorder.SetCommand("t1", QTapeboxThread::kRecord);
    // The recorder is driven by calling Tick by hand, which makes each step deterministic. A
    // record command without an image must not create a folder yet.
    recorder.Tick();  // no image yet
    EXPECT_TRUE(recorder.GetWorkDir().empty());
    auto image = std::make_shared<valgo::ImageItem>();
    image->location = 3;
    image->timestamp = 42;
    image->image = cv::Mat(1024, 1280, CV_8UC1, cv::Scalar(90));
    recorder.UpdateImage(image);
    recorder.Tick();  // makes the folder, takes no image
    std::string const work = recorder.GetWorkDir();
    ASSERT_FALSE(work.empty());
    // The paths below are built by plain concatenation and rely on this trailing slash.
    EXPECT_EQ(work.back(), '/');
    EXPECT_TRUE(std::filesystem::is_directory(work + "images"));
    algo::RobotState odometry;
    odometry.x = 0.04;
    recorder.UpdateOdometry(odometry);
    recorder.Tick();  // 4 cm: nothing
    // The distance counts from the start and not from the previous update: 0.06 exceeds 0.05,
    // whereas the 0.02 since the last pose would not.
    odometry.x = 0.06;
    recorder.UpdateOdometry(odometry);
    recorder.Tick();
    // x stays at 0.06, so the heading change alone has to trigger the second image.
    odometry.theta = 0.04;
    recorder.UpdateOdometry(odometry);
    recorder.Tick();  // a turn of 0.04 rad
    ASSERT_EQ(saved.size(), 2u);
    // Indices start at 1 and name the files, and the stamp is that of the image, not of the
    // odometry. The one image supplied serves both saves.
    EXPECT_EQ(saved[0], std::make_pair(1, uint64_t{42}));
    EXPECT_EQ(saved[1].first, 2);
    EXPECT_TRUE(std::filesystem::exists(work + "images/1.jpg"));
    EXPECT_TRUE(std::filesystem::exists(work + "images/2.jpg"));
    EXPECT_FALSE(std::filesystem::exists(work + "pose.log"));  // odometry mode writes no pose log
    recorder.SetCommand("t1", QTapeboxThread::kStop);
    recorder.Tick();
    EXPECT_EQ(saved.size(), 2u);
}

}  // namespace

// The mapping engine's switches (the sparse-site settings, the odometry scale calibration) are off only
// for "0" or "false" (any case, blanks around); "1" or "true", any other value, or no key leaves them on,
// and one key sets only its own switch.
TEST(SpoolSettings, SwitchesOnUnlessZeroOrFalse) {
    struct Case {
        char const* label;
        char const* value;  // nullptr: no key
        bool on;
    };
    Case const cases[] = {{"one", "1", true},           {"true", "true", true},
                          {"upper case", "TRUE", true}, {"blanks around", " 1 ", true},
                          {"zero", "0", false},         {"false", " False ", false},
                          {"yes", "yes", true},         {"empty", "", true},
                          {"no key", nullptr, true}};
    // Both switches go through the whole table, with just one of the two keys present at a time.
    for (bool const scale_key : {false, true}) {
        for (Case const& c : cases) {
            SCOPED_TRACE(c.label);
            SCOPED_TRACE(scale_key ? "odometry_scale_calibration" : "revisit_search");
            QMap<QString, QVariant> keys;
            keys.insert(QStringLiteral("data_root"), QStringLiteral("/tmp/x"));
            QString const key =
                scale_key ? QStringLiteral("odometry_scale_calibration") : QStringLiteral("revisit_search");
            // A null value leaves the key out altogether, which is a different case from a key
            // with an empty value.
            if (c.value != nullptr) keys.insert(key, QString::fromUtf8(c.value));
            QMap<QString, QVariant> config;
            config.insert(QStringLiteral("Spool"), keys);
            VosVariant out;
            ASSERT_TRUE(Spool::parseSpoolConfig(QStringLiteral("Spool"), config, out));
            Spool::SpoolSettings settings;
            ASSERT_TRUE(out.GetData(settings));
            // A switch follows the table only when its own key was written; otherwise it must be
            // on. For "0" under revisit_search this expects false here and true on the next line.
            EXPECT_EQ(settings.revisit_search, scale_key || c.on);
            EXPECT_EQ(settings.odometry_scale_calibration, !scale_key || c.on);
            EXPECT_EQ(settings.data_root, "/tmp/x");
        }
    }
}
