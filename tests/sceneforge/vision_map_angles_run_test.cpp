// The map angle on whole recorded runs: a drive around the kit's site and each CARMEN log, written by
// the test kit, replayed through the program's session replay, with the recorder's ceiling pictures of
// the top camera rendered at the records' true poses, then the image angles and the map angle; for
// CARMEN also the heat map.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"
#include "kit/recorded_run.h"
#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "kit/tag_recording.h"
#include "kit/test_paths.h"
#include "sceneforge/GenVisData.h"
#include "sceneforge/HeatMap.h"
#include "sceneforge/MapAngle.h"

namespace {

constexpr double kRunPi = 3.14159265358979323846;

double runFoldQuarter(double a) {
    double f = std::fmod(a + kRunPi / 4, kRunPi / 2);
    if (f < 0) f += kRunPi / 2;
    return f - kRunPi / 4;
}

std::string runReadText(std::string const& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program's replay of the run (data root = the run's root), stamps `step_ms` apart per sample.
bool angleReplay(testkit::RecordedRun const& run, std::string const& root, long step_ms, std::string* output) {
    genvisdata::GenVisData replay(run.work_dir, run.map_prefix, 0.0f, 0.0f, 0.0f,
                                  genvisdata::ReplayVariant::Sceneforge(root + "/"));
    auto next = std::make_shared<boost::posix_time::ptime>(boost::gregorian::date(2024, 3, 5));
    replay.stamp_clock = [next, step_ms] {
        *next += boost::posix_time::milliseconds(step_ms);
        return *next;
    };
    testing::internal::CaptureStdout();
    bool const ok = replay.Run();
    *output = testing::internal::GetCapturedStdout() + replay.Error();
    return ok;
}

// The recorder's pictures of every record at its true pose under a ceiling with edges at `edge`.
void renderRunImages(testkit::RecordedRun const& run, double edge) {
    testkit::TagCeiling const ceiling({}, testkit::CameraMount(), testkit::TagCamera());
    testkit::CeilingLook look;
    look.edge_angle = edge;
    ASSERT_TRUE(testkit::writeCeilingPictures(run, ceiling, look));
}

// What the camera model gives: the heading plus the image direction of the edges (the picture turns
// against the heading), at heading 0: the edges' direction in the map.
double expectedMapAngle(double edge) {
    testkit::TagCeiling const ceiling({}, testkit::CameraMount(), testkit::TagCamera());
    return ceiling.edgeImageAngle(0.0, edge, testkit::CeilingLook().height);
}

struct AngleOutcome {
    sceneforge::MapAngleResult result{sceneforge::MapAngleResult::Failed};
    std::string output;
    nlohmann::json zones;
};

AngleOutcome runMapAngle(std::string const& work_dir, std::string const& top_angle) {
    AngleOutcome o;
    testing::internal::CaptureStdout();
    o.result = sceneforge::ProcessMapAngle({work_dir, top_angle}, std::make_shared<std::atomic<int>>(50));
    o.output = testing::internal::GetCapturedStdout();
    nlohmann::json const document = nlohmann::json::parse(runReadText(top_angle), nullptr, false);
    if (document.is_object()) o.zones = document["zones"];
    return o;
}

testkit::LidarConfig angleRunLidar() {
    testkit::LidarConfig lidar;
    lidar.beams = 541;
    lidar.range_sigma = 0.01;
    return lidar;
}

std::string const kZones = R"({"zones":{"hall":{"angle":0},"dock":{"angle":0}}})";

TEST(VisionMapAngles, SiteRunGivesTheCameraModelsAngle) {
    std::vector<testkit::Pose2> truth = testkit::driveThrough({{3, 3}, {15, 3}, {15, 10}, {3, 10}}, 0.125, 0.2);
    truth.resize(std::min<size_t>(truth.size(), 180));
    testkit::OdometryErrors errors;
    errors.scale = 1.02;
    errors.heading_drift_per_m = 0.5 * kRunPi / 180.0;
    for (double const edge : {0.1, 0.4}) {
        SCOPED_TRACE("edges at " + std::to_string(edge));
        testkit::TempDir dir;
        testkit::RecordedRun const run =
            testkit::writeWorldRun(dir.path(), testkit::World::testSite(), truth, errors, angleRunLidar());
        std::string replay_out;
        ASSERT_TRUE(angleReplay(run, dir.path(), 50, &replay_out)) << replay_out;
        renderRunImages(run, edge);
        std::string const top = dir.file("top_angle.json");
        std::ofstream(top) << kZones;
        AngleOutcome const o = runMapAngle(run.work_dir, top);
        ASSERT_EQ(o.result, sceneforge::MapAngleResult::Written) << o.output;
        double const expected = expectedMapAngle(edge);
        ASSERT_EQ(o.zones.size(), 2u);
        for (auto const& zone : o.zones) {
            double const angle = zone["angle"].get<double>();
            std::printf("site run, edges at %.2f rad: map angle %.5f, camera model %.5f, error %.5f rad\n", edge, angle,
                        expected, runFoldQuarter(angle - expected));
            EXPECT_LT(std::fabs(runFoldQuarter(angle - expected)), 0.003) << o.output.substr(0, 2000);
        }
    }
}

TEST(VisionMapAngles, RunThatNeverDrivesStraightLeavesTheZones) {
    // A circle of 2 m radius, 0.125 m steps: the bearing turns 3.6 degrees per record.
    std::vector<testkit::Pose2> truth;
    for (int i = 0; i < 60; ++i) {
        double const a = 0.0625 * i;
        truth.push_back({9.0 + 2.0 * std::cos(a), 6.5 + 2.0 * std::sin(a), a + kRunPi / 2});
    }
    testkit::TempDir dir;
    testkit::RecordedRun const run = testkit::writeWorldRun(dir.path(), testkit::World::testSite(), truth,
                                                            testkit::OdometryErrors(), angleRunLidar());
    std::string replay_out;
    ASSERT_TRUE(angleReplay(run, dir.path(), 50, &replay_out)) << replay_out;
    renderRunImages(run, 0.1);
    std::string const top = dir.file("top_angle.json");
    std::ofstream(top) << kZones;
    AngleOutcome const o = runMapAngle(run.work_dir, top);
    EXPECT_EQ(o.result, sceneforge::MapAngleResult::NotMeasured) << o.output;
    EXPECT_NE(o.output.find("ProcessMapAngle extract lines:0\n"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("map angle not measured"), std::string::npos);
    EXPECT_EQ(runReadText(top), kZones);
}

// Each CARMEN log as Vision-map build I replays it, with a record between two odd scans (no scan, the
// odometry only), the ceiling pictures at the records' true poses and edges at 0.25 rad: the replay's
// errors and the map angle's printed; the map angle within 0.01 rad wherever the replay holds (position
// median within the protocol's 30 cm); the heat map written.
TEST(VisionMapAnglesCarmen, EachLogMapAngleAndHeatMap) {
    std::vector<std::string> const files = testkit::carmenLogFiles();
    if (files.empty()) GTEST_SKIP() << "real lidar logs not found (../shared/data/carmen): skipped";
    double const edge = 0.25;
    for (auto const& file : files) {
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(file, log, &error)) << error;
        SCOPED_TRACE(log.name);
        testkit::TempDir dir;
        int const between = testkit::kCarmenVisionRecordsBetween;
        testkit::RecordedRun const run = testkit::writeCarmenRun(dir.path(), log, testkit::SparseNoise(), between);
        // Stamps half a record's log time apart per sample.
        double const per_record = 2.0 * (log.scans.back().timestamp - log.scans.front().timestamp) /
                                  static_cast<double>(log.scans.size()) / (between + 1);
        std::string replay_out;
        bool const replayed = angleReplay(run, dir.path(), std::lround(per_record * 500.0), &replay_out);
        renderRunImages(run, edge);
        std::string const top = dir.file("top_angle.json");
        std::ofstream(top) << kZones;
        AngleOutcome const o = runMapAngle(run.work_dir, top);
        double const expected = expectedMapAngle(edge);
        double angle_error = NAN;
        if (o.result == sceneforge::MapAngleResult::Written)
            angle_error = runFoldQuarter(o.zones["hall"]["angle"].get<double>() - expected);

        // The replay against the true poses; its heading error at the stretches' records is what the map
        // angle can at best be.
        std::vector<sceneforge::PointXYY> track;
        sceneforge::readTrack(run.work_dir + "pose.log", track);
        std::vector<double> position_errors;
        for (auto const& p : track) {
            if (p.image < 1 || p.image > static_cast<int>(run.truth.size())) continue;
            testkit::Pose2 const& t = run.truth[static_cast<size_t>(p.image - 1)];
            position_errors.push_back(std::hypot(p.x - t.x, p.y - t.y));
        }
        std::vector<double> heading_errors;
        for (auto const& segment : sceneforge::straightSegments(track)) {
            for (int j = segment.first; j <= segment.second; ++j) {
                auto const& p = track[static_cast<size_t>(j)];
                if (p.image < 1 || p.image > static_cast<int>(run.truth.size())) continue;
                heading_errors.push_back(runFoldQuarter(p.yaw - run.truth[static_cast<size_t>(p.image - 1)].theta));
            }
        }
        double median_heading_error = NAN;
        if (!heading_errors.empty()) {
            std::sort(heading_errors.begin(), heading_errors.end());
            median_heading_error = heading_errors[heading_errors.size() / 2];
        }
        testkit::ErrorFigures const position = testkit::errorFigures(position_errors);
        size_t const lines_at = o.output.find("ProcessMapAngle extract lines:");
        std::printf(
            "%s: %zu records, replay %s, position error median %.3f m, p95 %.3f m, max %.3f m; heading error at "
            "the stretches' records median %.4f rad; %s; map angle error %.4f rad (aim 0.01)\n",
            log.name.c_str(), run.truth.size(), replayed ? "true" : "false", position.median, position.p95,
            position.max, median_heading_error,
            lines_at == std::string::npos ? "-"
                                          : o.output.substr(lines_at, o.output.find('\n', lines_at) - lines_at).c_str(),
            angle_error);
        EXPECT_NE(o.result, sceneforge::MapAngleResult::Failed) << o.output.substr(0, 2000);
        EXPECT_EQ(position_errors.size(), run.truth.size()) << "every record replayed";
        if (position.median <= 0.3) {
            EXPECT_EQ(o.result, sceneforge::MapAngleResult::Written) << o.output.substr(0, 2000);
            EXPECT_LE(std::fabs(angle_error), 0.01);
        }

        // The heat map of the session map with the default star document.
        std::filesystem::create_directories(dir.file("vismap"));
        std::ofstream(dir.file("vismap/top_points.json")) << R"({"star_default_param":{},"stars":[]})";
        Spool::HeatMapFiles const heat = sceneforge::heatMapFiles(run.map_prefix, dir.file("vismap/"), run.work_dir);
        testing::internal::CaptureStdout();
        bool const drawn = sceneforge::Draw_Heat_Map(heat, 7u);
        std::string const heat_out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(drawn) << heat_out;
        cv::Mat const picture = cv::imread(heat.out, cv::IMREAD_UNCHANGED);
        EXPECT_FALSE(picture.empty());
    }
}

}  // namespace
