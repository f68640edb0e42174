// The vision map's hot paths, each beside a baseline on the same input:
// - Draw_Heat_Map of a 4000 x 4000 map (200 m x 200 m) with 400 stars and a 2,000-line pose log, from
//   files to the picture file, beside the floor of that job: reading the map and writing it as PNG.
// - RunInference per recorded image (640 x 512 JPEG read, resize to 320 x 256, detection, annotation
//   file), beside reading and resizing the image alone.
// - The session replay (GenVisData::Run) at 100 and 1,000 records against a 400 x 400 room map, beside
//   parsing the same record lines alone.
// - The whole post-processing of a session with top-camera images at 100 and 1,000 records, step by
//   step as the module's end runs it: "0.json" written atomically, the camera line, the replay, the
//   star build (annotation of every image and a "build_map" call to a build service on 127.0.0.1 that
//   builds the stars), the vision-map folder, the heat map and the map archive. Beside it the plain
//   part of the same job: writing the same record file and replaying it.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kit/test_paths.h"
#include "kit/vision_build_server.h"
#include "sceneforge/GenVisData.h"
#include "yqMap/AtomicFile.h"
#include "yqSpool/StarBuild.h"
#include "yqSpool/TopCameraInference.h"
#include "yqSpool/VisionMapFiles.h"

namespace {

Spool::VisionLog const kQuiet = [](std::string const&, int, std::string const&) {};

std::string PoseLine(double x, double y) {
    nlohmann::json line;
    line["img"] = {{"idx", 1}, {"time", 1}};
    line["pose"] = {{"time", 1}, {"x", x}, {"y", y}, {"yaw", 0.0}};
    return "2026-01-01 10:00:00,000 [INFO] " + line.dump() + "\n";
}

struct HeatMapInput {
    HeatMapInput() {
        cv::Mat map(4000, 4000, CV_8UC1, cv::Scalar(254));
        for (int i = 0; i < 4000; i += 100) {
            map.row(i).setTo(0);
            map.col(i).setTo(0);
        }
        cv::imwrite(dir.file("M.pgm"), map);
        testkit::writeFile(dir.file("M.yaml"), "image: M.pgm\nmode: trinary\nresolution: 0.05\norigin: [-100, -100, 0]\n");
        nlohmann::json stars = {{"stars", nlohmann::json::array()}};
        for (int i = 0; i < 400; ++i)
            stars["stars"].push_back({{"class_", "light"}, {"classIdx", i % 5}, {"crds", {-90.0 + (i % 20) * 9, -90.0 + (i / 20) * 9, 3.0}}, {"idx", i}});
        testkit::writeFile(dir.file("top_points.json"), stars.dump());
        std::string log;
        for (int i = 0; i < 2000; ++i) log += PoseLine(-90 + 0.09 * i, 20 * std::sin(i * 0.01));
        testkit::writeFile(dir.file("pose.log"), log);
        files = {dir.file("M.yaml"), dir.file("M.pgm"), dir.file("top_points.json"), dir.file("pose.log"),
                 dir.file("M.heatmap.png")};
    }
    testkit::TempDir dir;
    Spool::HeatMapFiles files;
};

void BM_DrawHeatMap4000(benchmark::State& state) {
    HeatMapInput input;
    for (auto _ : state) benchmark::DoNotOptimize(Spool::Draw_Heat_Map(input.files, kQuiet, 1u));
}
BENCHMARK(BM_DrawHeatMap4000)->Unit(benchmark::kMillisecond);

void BM_MapReadAndPngWrite4000(benchmark::State& state) {
    HeatMapInput input;
    for (auto _ : state) {
        cv::Mat const map = cv::imread(input.files.pgm, cv::IMREAD_COLOR);
        benchmark::DoNotOptimize(cv::imwrite(input.dir.file("plain.png"), map));
    }
}
BENCHMARK(BM_MapReadAndPngWrite4000)->Unit(benchmark::kMillisecond);

struct InferenceInput {
    explicit InferenceInput(int images) : inference(dir.file("model/"), [](int, std::string const&) {}) {
        std::filesystem::create_directories(dir.file("model"));
        std::filesystem::create_directories(dir.file("work/images"));
        testkit::writeFile(dir.file("model/Backbone.orvexr2"), "b");
        testkit::writeFile(dir.file("model/Head_00.orvexr2"), "h");
        testkit::writeFile(dir.file("model/config.json"), "{\"fixed_input_w\":320,\"fixed_input_h\":256}");
        for (int i = 1; i <= images; ++i) {
            cv::Mat image(512, 640, CV_8UC1, cv::Scalar(25));
            cv::circle(image, cv::Point(100 + 40 * (i % 10), 256), 12, cv::Scalar(255), -1);
            cv::imwrite(dir.file("work/images/" + std::to_string(i) + ".jpg"), image);
        }
        inference.LoadOrvex();
    }
    testkit::TempDir dir;
    Spool::TopCameraInference inference;
};

void BM_RunInferencePerImage(benchmark::State& state) {
    InferenceInput input(50);
    for (auto _ : state) benchmark::DoNotOptimize(input.inference.RunInference(input.dir.file("work/")));
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_RunInferencePerImage)->Unit(benchmark::kMillisecond);

void BM_ImageReadAndResizePerImage(benchmark::State& state) {
    InferenceInput input(50);
    for (auto _ : state) {
        for (int i = 1; i <= 50; ++i) {
            cv::Mat const image = cv::imread(input.dir.file("work/images/" + std::to_string(i) + ".jpg"), cv::IMREAD_COLOR);
            cv::Mat resized;
            cv::resize(image, resized, cv::Size(320, 256));
            benchmark::DoNotOptimize(resized.data);
        }
    }
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_ImageReadAndResizePerImage)->Unit(benchmark::kMillisecond);

// A 20 m x 20 m room (walls at +-9 m) as the laser pair `prefix`.pgm / `prefix`.yaml.
void WriteRoom(std::string const& prefix) {
    cv::Mat map(400, 400, CV_8UC1, cv::Scalar(254));
    cv::rectangle(map, cv::Point(20, 20), cv::Point(380, 380), cv::Scalar(0), 1);
    cv::rectangle(map, cv::Point(150, 150), cv::Point(170, 170), cv::Scalar(0), 1);
    cv::imwrite(prefix + ".pgm", map);
    std::string const image = prefix.substr(prefix.rfind('/') + 1) + ".pgm";
    testkit::writeFile(prefix + ".yaml",
                       "%YAML:1.0\nimage: " + image +
                           "\nmode: trinary\nresolution: 0.05\norigin: [-10.0, -10.0, 0.0]\nmain_normal: 1.5707963\n");
}

// `n` records of a drive along x through the room with 360-beam scans, one line each.
std::string RoomRecords(int n) {
    std::string records;
    for (int i = 0; i < n; ++i) {
        double const x = -6.0 + 12.0 * i / n;
        nlohmann::json r;
        r["image"] = {{"timestamp", 1000 + 100 * i}, {"idx", i + 1}};
        r["odom"] = {{"timestamp", 1000 + 100 * i}, {"data", {x + 6.0, 0.0, 0.0}}};
        std::vector<double> scan;
        for (int b = 0; b < 360; ++b) {
            double const a = b * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
            double t = 1e9;
            if (c > 1e-9) t = std::min(t, (9.0 - x) / c);
            if (c < -1e-9) t = std::min(t, (-9.0 - x) / c);
            if (s > 1e-9) t = std::min(t, 9.0 / s);
            if (s < -1e-9) t = std::min(t, -9.0 / s);
            scan.push_back(t * c);
            scan.push_back(t * s);
        }
        r["laser"] = {{"timestamp", 1000 + 100 * i}, {"data", scan}};
        records += r.dump() + "\n";
    }
    return records;
}

struct ReplayInput {
    explicit ReplayInput(int n) : records(RoomRecords(n)) {
        WriteRoom(dir.file("room"));
        testkit::writeFile(dir.file("0.json"), records);
    }
    testkit::TempDir dir;
    std::string records;
};

void BM_ReplayRecords(benchmark::State& state) {
    ReplayInput input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::filesystem::remove(input.dir.file("pose.log"));
        genvisdata::GenVisData replay(input.dir.path() + "/", input.dir.file("room"), -6.0f, 0.0f, 0.0f);
        benchmark::DoNotOptimize(replay.Run());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplayRecords)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ParseRecordsOnly(benchmark::State& state) {
    ReplayInput input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::istringstream in(testkit::readFile(input.dir.file("0.json")));
        size_t n = 0;
        for (std::string line; std::getline(in, line);) n += nlohmann::json::parse(line).size();
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseRecordsOnly)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// A data root as a robot has it after a session of `n` records with top-camera images: the laser pair in
// dariz/data/, the model and the build's star files in VirOdaverUza/, the recording in Data_log/S/ with
// one 640 x 512 image per record (two bright ceiling marks each), and the build service listening.
struct PostProcessSite {
    explicit PostProcessSite(int n)
        : root(dir.path() + "/"),
          work(root + "Data_log/S/"),
          records(RoomRecords(n)),
          inference(root + "VirOdaverUza/", [](int, std::string const&) {}),
          server(testkit::VisionBuildServer::Mode::Build, root + "VirOdaverUza/") {
        for (char const* d : {"map/vismap", "dariz/data", "VirOdaverUza", "Data_log/S/images"})
            std::filesystem::create_directories(root + d);
        WriteRoom(root + "dariz/data/room");
        std::string const model = root + "VirOdaverUza/";
        for (char const* f : {"Backbone.orvexr2", "Head_00.orvexr2", "laser_lines.json", "top_angle.json", "top_lines.json"})
            testkit::writeFile(model + f, std::string("{\"file\":\"") + f + "\"}");
        testkit::writeFile(model + "config.json", "{\"fixed_input_w\":320,\"fixed_input_h\":256,\"class_names\":{\"light\":0}}");
        for (int i = 1; i <= n; ++i) {
            cv::Mat image(512, 640, CV_8UC1, cv::Scalar(25));
            cv::circle(image, cv::Point(100 + 40 * (i % 10), 200), 12, cv::Scalar(255), -1);
            cv::circle(image, cv::Point(500 - 30 * (i % 7), 380), 12, cv::Scalar(255), -1);
            cv::imwrite(work + "images/" + std::to_string(i) + ".jpg", image);
        }
        nlohmann::json camera;
        camera["device_params"]["location"] = 3;
        for (char const* key : {"k1", "k2", "k3", "k4", "k5", "camera_x", "camera_y", "camera_yaw", "camera_pitch", "camera_roll"})
            camera["calibrated_params"][key] = 0.0;
        camera["calibrated_params"]["fx"] = 500.0;
        camera["calibrated_params"]["fy"] = 500.0;
        camera["calibrated_params"]["cx"] = 320.0;
        camera["calibrated_params"]["cy"] = 256.0;
        camera["calibrated_params"]["camera_z"] = 2.5;
        cameras = {{"cameraParams", {camera}}, {"laser_2d", {{"x", 0.0}}}};
        settings.port = server.port();
        settings.timeout = std::chrono::milliseconds(60000);
    }

    // The post-processing of the session "room", in the module's order; the empty text when every step
    // succeeded, else the failed step and the last line it logged.
    std::string PostProcess() {
        std::string const name = "room";
        std::string const map = root + "map/", vismap = root + "map/vismap/" + name + "/";
        std::string last;
        Spool::VisionLog const log = [&last](std::string const&, int, std::string const& text) { last = text; };
        auto failed = [&last](char const* step) { return std::string(step) + ": " + last; };
        if (!mapfiles::writeFileAtomic(work + "0.json", records)) return failed("0.json");
        if (!Spool::PreGen(cameras, work, log)) return failed("PreGen");
        genvisdata::GenVisData replay(work, root + "dariz/data/" + name, -6.0f, 0.0f, 0.0f);
        if (!replay.Run()) return failed("replay");
        if (!Spool::BuildStar(inference, work, settings, log)) return failed("BuildStar");
        if (!Spool::SaveVisMap({map, vismap, root + "VirOdaverUza/", work}, name, root + "dariz/data/" + name, log))
            return failed("SaveVisMap");
        if (!Spool::Draw_Heat_Map({map + name + ".yaml", map + name + ".pgm", vismap + "top_points.json",
                                   work + "pose.log", map + name + ".heatmap.png"},
                                  log))
            return failed("Draw_Heat_Map");
        if (!Spool::ArchiveMap(map, name, log)) return failed("ArchiveMap");
        return std::string();
    }

    // The plain part of the same job: the record file and its replay.
    bool WriteAndReplay() {
        if (!mapfiles::writeFileAtomic(work + "0.json", records)) return false;
        std::filesystem::remove(work + "pose.log");
        genvisdata::GenVisData replay(work, root + "dariz/data/room", -6.0f, 0.0f, 0.0f);
        return replay.Run();
    }

    testkit::TempDir dir;
    std::string const root;
    std::string const work;
    std::string const records;
    nlohmann::json cameras;
    Spool::TopCameraInference inference;
    Spool::StarBuildSettings settings;
    testkit::VisionBuildServer server;
};

void BM_PostProcess(benchmark::State& state) {
    PostProcessSite site(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string const error = site.PostProcess();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.counters["stars"] = site.server.lastStars();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PostProcess)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteRecordsAndReplay(benchmark::State& state) {
    PostProcessSite site(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!site.WriteAndReplay()) {
            state.SkipWithError("replay failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteRecordsAndReplay)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
