// The session replay against a laser map: a square room drawn into a grid pair, records of a drive
// through it with ray-cast scans, the pose log it appends.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kit/test_paths.h"
#include "sceneforge/GenVisData.h"

namespace {

constexpr double kHalf = 4.0;  // the room's walls at x, y = +-4 m

// A scan of the square room from (x, y, yaw): 360 beams over the full turn, points in the robot frame.
std::vector<double> RoomScan(double x, double y, double yaw) {
    std::vector<double> data;
    for (int i = 0; i < 360; ++i) {
        double const a = yaw + i * M_PI / 180.0;
        double const c = std::cos(a), s = std::sin(a);
        double t = 1e9;
        if (c > 1e-9) t = std::min(t, (kHalf - x) / c);
        if (c < -1e-9) t = std::min(t, (-kHalf - x) / c);
        if (s > 1e-9) t = std::min(t, (kHalf - y) / s);
        if (s < -1e-9) t = std::min(t, (-kHalf - y) / s);
        double const lx = t * std::cos(i * M_PI / 180.0), ly = t * std::sin(i * M_PI / 180.0);
        data.push_back(lx);
        data.push_back(ly);
    }
    return data;
}

// The room as a grid pair at `prefix`: 0.05 m cells, cell (0, 0) centred at (-5, -5) (the description names
// its outer corner, as the session export does), walls black, main direction pi/2
// (the start heading is then 0).
void WriteRoom(std::string const& prefix, bool with_origin = true) {
    cv::Mat map(200, 200, CV_8UC1, cv::Scalar(254));
    auto cell = [](double v) { return static_cast<int>(std::lround((v + 5.0) / 0.05)); };
    cv::rectangle(map, cv::Point(cell(-kHalf), 199 - cell(kHalf)), cv::Point(cell(kHalf), 199 - cell(-kHalf)),
                  cv::Scalar(0), 1);
    cv::imwrite(prefix + ".pgm", map);
    std::string yaml = "%YAML:1.0\nimage: room.pgm\nresolution: 0.05\n";
    if (with_origin) yaml += "origin: [-5.025, -5.025, 0.0]\n";  // the outer corner of the lower left cell
    yaml += "main_normal: 1.5707963\nnegate: 0\n";
    testkit::writeFile(prefix + ".yaml", yaml);
}

std::string Record(int idx, double x, double y, double yaw, std::vector<double> const& laser) {
    nlohmann::json r;
    r["image"] = {{"timestamp", 1000 + 100 * idx}, {"idx", idx}};
    r["odom"] = {{"timestamp", 1000 + 100 * idx}, {"data", {x, y, yaw}}};
    r["laser"] = {{"timestamp", 1000 + 100 * idx}, {"data", laser}};
    return r.dump() + "\n";
}

std::vector<nlohmann::json> PoseLines(std::string const& path) {
    std::vector<nlohmann::json> out;
    std::istringstream in(testkit::readFile(path));
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[INFO\] \{.*\})")))
            << line;
        out.push_back(nlohmann::json::parse(line.substr(line.find('{'))));
    }
    return out;
}

}  // namespace

// The drive from (0, 0) along x with odometry that overshoots by 5 %: the replayed poses follow the
// scans, not the odometry.
TEST(GenVisData, ReplayLocalizesEveryRecordInTheLaserMap) {
    testkit::TempDir dir;
    WriteRoom(dir.file("room"));
    std::string records;
    for (int i = 0; i < 30; ++i) {
        double const x = -1.5 + 0.1 * i;
        records += Record(i + 1, (x + 1.5) * 1.05, 0.0, 0.0, RoomScan(x, 0.3, 0.0));
    }
    testkit::writeFile(dir.file("0.json"), records);
    genvisdata::GenVisData replay(dir.path() + "/", dir.file("room"), -1.5f, 0.3f, 0.0f);
    auto progress = std::make_shared<std::atomic<int>>(0);
    replay.progress = progress;
    ASSERT_TRUE(replay.Run());
    EXPECT_EQ(progress->load(), 70);
    auto const lines = PoseLines(dir.file("pose.log"));
    ASSERT_EQ(lines.size(), 30u);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i]["img"]["idx"], i + 1);
        EXPECT_EQ(lines[i]["img"]["time"], 1000 + 100 * (i + 1));
        double const truth = -1.5 + 0.1 * i;
        EXPECT_NEAR(lines[i]["pose"]["x"].get<double>(), truth, 0.05);
        EXPECT_NEAR(lines[i]["pose"]["y"].get<double>(), 0.3, 0.05);
        EXPECT_NEAR(lines[i]["odom"]["x"].get<double>(), (truth + 1.5) * 1.05, 1e-5);
    }
}

TEST(GenVisData, ShortScansPublishOnlyTheOdometry) {
    testkit::TempDir dir;
    WriteRoom(dir.file("room"));
    // Two records: the second one's scan has 5 numbers, so the pose follows its odometry.
    testkit::writeFile(dir.file("0.json"), Record(1, 0.0, 0.0, 0.0, RoomScan(0.0, 0.0, 0.0)) +
                                               Record(2, 0.5, 0.0, 0.0, {1.0, 2.0, 3.0, 4.0, 5.0}));
    genvisdata::GenVisData replay(dir.path() + "/", dir.file("room"), 0.0f, 0.0f, 0.0f);
    ASSERT_TRUE(replay.Run());
    auto const lines = PoseLines(dir.file("pose.log"));
    ASSERT_EQ(lines.size(), 2u);
    // The first line carries the start pose; the second the localized start moved by the odometry.
    EXPECT_NEAR(lines[1]["pose"]["x"].get<double>() - lines[0]["pose"]["x"].get<double>(), 0.5, 0.05);
    EXPECT_NEAR(lines[1]["pose"]["y"].get<double>(), 0.0, 0.05);
}

TEST(GenVisData, RecordWithoutImageWritesNulls) {
    testkit::TempDir dir;
    WriteRoom(dir.file("room"));
    nlohmann::json r;
    r["odom"] = {{"timestamp", 5}, {"data", {0.0, 0.0, 0.0}}};
    r["laser"] = {{"timestamp", 5}, {"data", RoomScan(0, 0, 0)}};
    testkit::writeFile(dir.file("0.json"), r.dump() + "\n" + Record(2, 0.0, 0.0, 0.0, RoomScan(0, 0, 0)));
    genvisdata::GenVisData replay(dir.path() + "/", dir.file("room"), 0.0f, 0.0f, 0.0f);
    ASSERT_TRUE(replay.Run());
    auto const lines = PoseLines(dir.file("pose.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0]["img"]["idx"].is_null());
    EXPECT_TRUE(lines[0]["img"]["time"].is_null());
}

TEST(GenVisData, BadInputEndsTheReplayWithFalse) {
    struct Case {
        char const* label;
        bool origin;
        char const* records;
        size_t lines;  // pose-log lines written
    };
    Case const cases[] = {
        {"map description without origin", false, nullptr, 0},
        {"no recording", true, "", 1},
        {"a record that is no JSON", true, "{\"odom\":", 0},
        {"odometry that is no number", true, "{\"odom\":{\"data\":[\"a\",0,0]}}\n", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        WriteRoom(dir.file("room"), c.origin);
        if (c.records != nullptr) testkit::writeFile(dir.file("0.json"), c.records);
        genvisdata::GenVisData replay(dir.path() + "/", dir.file("room"), 0.0f, 0.0f, 0.0f);
        EXPECT_FALSE(replay.Run());
        EXPECT_EQ(replay.Written(), c.lines);
    }
}
