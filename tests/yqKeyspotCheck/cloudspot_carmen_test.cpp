// cloudspot as built on the real CARMEN logs: the panelled ceiling seen by the top camera at every
// scan's corrected pose, a tenth of the frames (seed 7) kept out of the map and compared at their true
// poses, and the region batch on those held-out frames without a pose, its top-1 error beside the
// best any answer can give (the nearest mapped pose; a region answer is a mapped frame's pose).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cloudspot_recording.h"
#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"
#include "kit/tag_recording.h"
#include "kit/test_paths.h"
#include "pair_tool_run.h"
#include "yqKeyspotCheck/cloudspot/cloudspot_run.h"

namespace {

// Pictures at a sixth of the 1920 x 1080 frame (320 x 180 at the top of 320 x 256), a quarter of the
// recorder's pixels: 1642 frames of the three logs stay cheap to render and to map. The pixel limit of
// a valid match is halved with them (3 px, the 6 px of the recorder's picture on the ceiling). The
// descriptor stand-in keeps up to 1024 key points: with 512 the turned pictures of aces kept too few
// in common (89 % located against 91 %).
constexpr int kCarmenDivisor = 6;
constexpr char kCarmenCameraLine[] =
    R"({"top_cam_info":{"K":[166.6666667,0,160,0,166.6666667,90,0,0,1],"D":[],"top_cam_ext":[0,0,0.5,0,0,0]}})";

// Lamps on a 3 m grid: about one per view; only those near the pose are handed to the renderer (each
// lamp is tested at every pixel).
std::vector<cv::Point2d> carmenLampsNear(double x, double y) {
    std::vector<cv::Point2d> lamps;
    for (double lx = 3.0 * std::floor(x / 3.0) - 3.0; lx <= x + 4.5; lx += 3.0) {
        for (double ly = 3.0 * std::floor(y / 3.0) - 3.0; ly <= y + 4.5; ly += 3.0) {
            if (std::hypot(lx + 1.5 - x, ly + 1.5 - y) < 3.5) lamps.emplace_back(lx + 1.5, ly + 1.5);
        }
    }
    return lamps;
}

// The lines of a CSV file after its header, split at commas (the batch's cells hold no comma here).
std::vector<std::vector<std::string>> carmenCsvRows(std::string const& path) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(testkit::readFile(path));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream cut(line);
        std::string cell;
        while (std::getline(cut, cell, ',')) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

}  // namespace

// Per log: located share of the held-out frames (aim 90 %) and the region batch's top-1 error (median,
// p95) printed beside the nearest mapped pose's distance; every held-out frame compared, the located
// share and the region errors within bounds measured on the three logs with some margin.
TEST(CloudspotCarmen, EachLogLocatesHeldOutFramesAndRanksRegions) {
    std::vector<std::string> const files = testkit::carmenLogFiles();
    if (files.empty()) GTEST_SKIP() << "real lidar logs not found (../shared/data/carmen): skipped";
    for (char const* name : {"YQ_FEAT_POSE_LOG", "POSE_LOG", "YQ_REGION_BOX"}) unsetenv(name);
    // The region batch only; the compare's own per-frame region match is left out.
    setenv("YQ_REGION_MATCH_TOPN", "0", 1);
    testkit::TagCeiling const ceiling({}, testkit::CameraMount(), testkit::TagCamera());
    for (std::string const& file : files) {
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(file, log, &error)) << error;
        SCOPED_TRACE(log.name);
        testkit::TempDir dir;
        size_t const n = log.scans.size();
        int const holdoutCount = static_cast<int>(n / 10);
        // The positions cloudspot keeps out with seed 7; the stems 1..n sort as the positions do.
        std::vector<size_t> const holdout = cloudspot::SelectHoldout(n, holdoutCount, 7);
        std::vector<bool> held(n, false);
        for (size_t p : holdout) held[p] = true;

        testkit::RecordingWriter map(dir.file("rec"), kCarmenCameraLine);
        testkit::RecordingWriter query(dir.file("query"), kCarmenCameraLine);
        testkit::CeilingLook look;
        for (size_t i = 0; i < n; ++i) {
            testkit::Pose2 const& p = log.scans[i].pose;
            look.lights = carmenLampsNear(p.x, p.y);
            cv::Mat const picture =
                ceiling.ceilingPicture(p.x, p.y, p.theta, look, static_cast<uint32_t>(i), kCarmenDivisor);
            int64_t const t = 1700000000000 + 100 * static_cast<int64_t>(i);
            map.addPicture(picture, p.x, p.y, p.theta, t);
            if (held[i]) query.addPicture(picture, p.x, p.y, p.theta, t);
        }
        cloudspot_test::writeResources(dir.file("res"), R"({"top_k":1024,"image_width":320,"image_height":256})");
        std::ostringstream config;
        config << R"({"work_mode":"2d","resource_path":"res","output_dir":"out","seed":7,)"
               << R"("mapping":{"enabled":true,"data_dir":"rec","holdout_count":)" << holdoutCount << "},"
               << R"("algorithm_config":{"match_distance_threshold":3.0},)"
               << R"("region_match":{"enabled":true,"top_n":1,"query_dirs":["query"]}})";
        testkit::writeFile(dir.file("offline_config.json"), config.str());
        keyspot_test::ToolRun const r = keyspot_test::runTool("cloudspot", {"offline_config.json"}, dir.path());

        // Located share from the summary rows; the categories of the failures.
        auto const summary = carmenCsvRows(dir.file("out/compare_summary.csv"));
        int located = 0;
        std::map<std::string, int> categories;
        for (auto const& row : summary) {
            if (row.size() > 10 && row[10] == "1") ++located;
            if (row.size() > 21) ++categories[row[21]];
        }
        // Top-1 errors of the batch, and the nearest mapped pose per held-out frame.
        std::vector<double> top1;
        for (auto const& row : carmenCsvRows(dir.file("out/region_match_batch.csv"))) {
            if (row.size() == 12 && row[2] == "0") top1.push_back(std::stod(row[11]));
        }
        // The best answer (the nearest mapped pose) and a blind one (a mapped pose drawn at random: its
        // median distance) per held-out frame.
        std::vector<double> nearest, blind;
        for (size_t p : holdout) {
            std::vector<double> distances;
            for (size_t j = 0; j < n; ++j) {
                if (held[j]) continue;
                distances.push_back(
                    std::hypot(log.scans[j].pose.x - log.scans[p].pose.x, log.scans[j].pose.y - log.scans[p].pose.y));
            }
            nearest.push_back(*std::min_element(distances.begin(), distances.end()));
            blind.push_back(testkit::errorFigures(distances).median);
        }
        testkit::ErrorFigures const region = testkit::errorFigures(top1);
        testkit::ErrorFigures const baseline = testkit::errorFigures(nearest);
        testkit::ErrorFigures const random = testkit::errorFigures(blind);
        std::ostringstream failed;
        for (auto const& [category, count] : categories) {
            if (category != "none") failed << " " << category << "=" << count;
        }
        std::printf(
            "%s: %zu frames, %zu held out: located %d/%zu (%.0f %%, aim 90 %%)%s; region batch top-1 error median "
            "%.2f m, p95 %.2f m, max %.2f m over %zu frames; nearest mapped pose median %.2f m, p95 %.2f m, max "
            "%.2f m; a random mapped pose median %.2f m\n",
            log.name.c_str(), n, holdout.size(), located, summary.size(),
            100.0 * located / std::max<size_t>(1, summary.size()), failed.str().c_str(), region.median, region.p95,
            region.max, top1.size(), baseline.median, baseline.p95, baseline.max, random.median);
        ASSERT_EQ(summary.size(), holdout.size()) << r.err.substr(0, 2000);
        EXPECT_EQ(r.status, located == static_cast<int>(holdout.size()) ? 0 : 9) << r.err.substr(0, 2000);
        // Measured 91 % (aces), 97 % (freiburg-101), 96 % (intel).
        EXPECT_GE(located, static_cast<int>(std::ceil(0.85 * static_cast<double>(holdout.size()))));
        // Every held-out frame answered; the top-1 answers nearer than a blind pick of a mapped pose.
        EXPECT_EQ(top1.size(), holdout.size());
        EXPECT_LT(region.median, random.median);
    }
    unsetenv("YQ_REGION_MATCH_TOPN");
}
