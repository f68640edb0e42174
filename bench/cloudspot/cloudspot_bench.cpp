// cloudspot: LoadPoseLog on 100,000 recorder lines beside plain nlohmann JSON parsing of the same lines
// (the reader's own share is the rest), and one frame of the compare loop (image and cloud update, pose,
// compare) of the Keyspot stand-in beside OpenCV's cross-checked brute-force matcher on the features of
// the same two images. After the runs, ratios of interleaved medians.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "interleaved_timing.h"
#include "keyspot/keyspot.h"
#include "neurorun/neurorun.h"
#include "yqKeyspotCheck/cloudspot/pose_log.h"

namespace {

namespace fs = std::filesystem;

// The process id keeps parallel runs apart. The folder is created on the first call, and main
// removes it at the end.
fs::path const& benchFolder() {
    static fs::path const dir = [] {
        fs::path d = fs::temp_directory_path() / ("yq_cloudspot_bench_" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// 100,000 lines as the recorder writes them: a date, a tag, then the pose object.
std::string const& poseLogPath() {
    // Written once, on the first call. The stream closes when the lambda returns, so the file is
    // complete before a caller gets its path.
    static std::string const path = [] {
        std::string p = (benchFolder() / "pose.log").string();
        std::ofstream out(p);
        // This camera line counts towards the 100,000, so the loop starts at 1 and adds 99,999
        // pose lines. The plain parser counts it as an object too.
        out << R"({"top_cam_info":{"K":[333,0,320,0,333,180,0,0,1],"D":[],"top_cam_ext":[0,0,0.5,0,0,0]}})"
            << "\n";
        for (int i = 1; i < 100000; ++i) {
            char line[320];
            std::snprintf(
                line, sizeof line,
                "2026-01-02 10:11:12.345 [INFO] {\"img\":{\"idx\":%d,\"time\":%lld},\"odom\":{\"x\":%.3f,"
                "\"y\":0.5,\"yaw\":0.1,\"time\":%lld},\"pose\":{\"x\":%.3f,\"y\":0.5,\"yaw\":0.1,\"time\":%lld}}",
                i, 1700000000000LL + 100LL * i, 0.01 * i, 1700000000000LL + 100LL * i, 0.01 * i,
                1700000000000LL + 100LL * i);
            out << line << "\n";
        }
        return p;
    }();
    return path;
}

// The containers are new on each call, so no run starts with entries or capacity from the one
// before.
size_t loadPoseLogOnce() {
    std::vector<cloudspot::PoseEntry> poses;
    cloudspot::FrameTimeIndex times;
    cloudspot::PoseLogStats stats;
    cloudspot::PoseLogCamera camera;
    cloudspot::LoadPoseLog(poseLogPath(), poses, times, stats, camera);
    return poses.size();
}

size_t plainJsonOnce() {
    std::ifstream in(poseLogPath());
    std::string line;
    size_t objects = 0;
    while (std::getline(in, line)) {
        // The date and the [INFO] tag hold no brace, so the first one starts the JSON object.
        size_t const brace = line.find('{');
        if (brace == std::string::npos) continue;
        // The last argument turns exceptions off: a malformed line yields a discarded value, which
        // is_object rejects.
        auto const j = nlohmann::json::parse(line.begin() + static_cast<long>(brace), line.end(), nullptr, false);
        if (j.is_object()) ++objects;
    }
    return objects;
}

void BM_LoadPoseLog(benchmark::State& state) {
    // Creates the file before the timed loop; otherwise the first iteration would include writing
    // it.
    poseLogPath();
    for (auto _ : state) benchmark::DoNotOptimize(loadPoseLogOnce());
}
BENCHMARK(BM_LoadPoseLog)->Unit(benchmark::kMillisecond);

void BM_PlainJsonLines(benchmark::State& state) {
    poseLogPath();
    for (auto _ : state) benchmark::DoNotOptimize(plainJsonOnce());
}
BENCHMARK(BM_PlainJsonLines)->Unit(benchmark::kMillisecond);

// A textured ceiling picture 2 m above a camera with fx = 333: frames are 640 x 360 crops 8 pixels
// apart (the camera 4.8 cm along x); each with a flat cloud at 2 m.
struct CompareScene {
    std::vector<std::string> images;
    std::string cloud;
    // Set as the last step of compareScene, after the map is built.
    bool ready = false;
};

// Builds pictures, cloud, pose log and map on the first call and returns the same scene
// afterwards. The order matters: the files must exist before the library is given their paths, and
// the camera is set before mapping starts.
CompareScene& compareScene() {
    static CompareScene scene;
    if (scene.ready) return scene;
    // 80 spare columns let the 640 wide window slide to offset 80, the last of the 11 frames.
    cv::Mat texture(360, 640 + 8 * 10, CV_8UC1, cv::Scalar(150));
    cv::RNG rng(7);
    for (int i = 0; i < 400; ++i) {
        cv::Point const a(rng.uniform(0, texture.cols), rng.uniform(0, texture.rows));
        cv::rectangle(texture, a, a + cv::Point(rng.uniform(6, 30), rng.uniform(6, 30)),
                      cv::Scalar(rng.uniform(0, 255)), cv::FILLED);
    }
    for (int k = 0; k <= 10; ++k) {
        // The picture fills the top 360 of 512 rows; the rest stays black.
        cv::Mat frame(512, 640, CV_8UC1, cv::Scalar(0));
        texture(cv::Rect(8 * k, 0, 640, 360)).copyTo(frame(cv::Rect(0, 0, 640, 360)));
        // File names count from 1, in step with the frame numbers k + 1 in the pose log and the
        // mapping calls.
        std::string const path = (benchFolder() / (std::to_string(k + 1) + ".jpg")).string();
        cv::imwrite(path, frame);
        scene.images.push_back(path);
    }
    scene.cloud = (benchFolder() / "ceiling.pcd").string();
    std::ofstream out(scene.cloud);
    // The header needs the point count, so the points are collected first. One point per 4 pixels
    // each way gives 90 x 160 = 14,400.
    std::ostringstream body;
    int n = 0;
    for (int v = 0; v < 360; v += 4) {
        // Inverse pinhole projection at depth 2: u = 653 would lie at x = 2, and the centre pixel
        // (320, 180) at x = y = 0.
        for (int u = 0; u < 640; u += 4, ++n)
            body << (u - 320) * 2.0 / 333.0 << " " << (v - 180) * 2.0 / 333.0 << " 2\n";
    }
    out << "VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH " << n << "\nHEIGHT 1\nPOINTS " << n
        << "\nDATA ascii\n"
        << body.str();
    // Closing flushes the cloud to disk before the library reads it by path.
    out.close();
    std::string const log = (benchFolder() / "scene_pose.log").string();
    std::ofstream poses(log);
    // The picture moves by -8 px per frame: the camera by +4.8 cm in x (image u along vehicle x).
    for (int k = 0; k <= 10; ++k) {
        // Number and time must equal those passed to yq_keyspot_mapping_add_rgb_pcd_path below.
        // Frame 1 has x = 8 * 2 / 333, about 0.048.
        poses << "{\"img\":{\"idx\":" << k + 1 << ",\"time\":" << 1000 + 100 * k
              << "},\"pose\":{\"time\":" << 1000 + 100 * k << ",\"x\":" << 8.0 * k * 2.0 / 333.0
              << ",\"y\":0,\"yaw\":0}}\n";
    }
    poses.close();
    std::string const res = (benchFolder() / "res").string();
    fs::create_directories(res);
    // The temporary stream closes at the end of this statement, so the configuration is on disk
    // before yq_keyspot_init gets the folder.
    std::ofstream(res + "/config.json") << "{\"top_k\":512}";
    std::string const cache = (benchFolder() / "cache").string();
    YqKeyspotInitParams params{res.c_str(), "", cache.c_str()};
    yq_keyspot_init(&params);
    YqKeyspotCamera cam{};
    // K is stored row by row: focal lengths at 0 and 4, the centre at 2 and 5. The zeroed struct
    // supplies the other entries.
    cam.K[0] = cam.K[4] = 333.0;
    cam.K[2] = 320;
    cam.K[5] = 180;
    cam.K[8] = 1;
    cam.R[0] = cam.R[4] = cam.R[8] = 1;
    yq_keyspot_update_camera(&cam);
    yq_keyspot_mapping_start();
    // Only the even frames are mapped, six in all. Frame 5, the one compared later, is therefore
    // new to the map, with mapped neighbours 8 pixels to either side.
    for (int k = 0; k <= 10; k += 2) {
        yq_keyspot_mapping_add_rgb_pcd_path(scene.images[k].c_str(), scene.cloud.c_str(), k + 1, 1000 + 100 * k);
    }
    yq_keyspot_mapping_stop();
    yq_keyspot_mapping_build(cache.c_str(), log.c_str());
    scene.ready = true;
    return scene;
}

// Returns the number of valid matches, or -1 when the compare call reports an error; located comes
// back through the one-element array.
int compareFrameOnce(int located[1]) {
    CompareScene& s = compareScene();
    yq_keyspot_update_rgb_pcd_path(s.images[5].c_str(), s.cloud.c_str());
    YqKeyspotPose3D pose{};
    // The true position of frame 5, about 0.24, by the same formula as the pose log.
    pose.x = 8.0 * 5 * 2.0 / 333.0;
    pose.one = 1.0;
    yq_keyspot_update_pose3d(&pose);
    YqKeyspotCompareResult r{};
    int const status = yq_keyspot_compare_once(&r);
    located[0] = r.located;
    return status == 0 ? r.valid_matches : -1;
}

void BM_CompareFrame(benchmark::State& state) {
    int located[1] = {0};
    int valid = 0;
    for (auto _ : state) valid = compareFrameOnce(located);
    state.counters["valid"] = valid;
    state.counters["located"] = located[0];
}
BENCHMARK(BM_CompareFrame)->Unit(benchmark::kMillisecond);

// The same frame done with OpenCV's matcher: decode, the same stand-in features, and a cross-checked
// brute-force match against the mapped frame's descriptors (no cloud, no projection).
struct BfScene {
    XFEAT_API::XfeatHandle model;
    cv::Mat mapped;
};
BfScene const& bfScene() {
    // compareScene has to run first, since it writes the pictures and the res folder used here.
    // Index 4 is a mapped frame, 8 pixels from the query at index 5.
    static BfScene const scene = [] {
        CompareScene& s = compareScene();
        BfScene b;
        b.model = XFEAT_API::init((benchFolder() / "res").string(), (benchFolder() / "res").string());
        auto const f = XFEAT_API::getFeat(b.model, cv::imread(s.images[4], cv::IMREAD_GRAYSCALE));
        // The inner matrix only points into the feature buffer of f, which goes away with the
        // lambda; the clone gives the scene its own copy.
        b.mapped = cv::Mat(f->descriptors.b, f->descriptors.c, CV_32F, f->descriptors.data.data()).clone();
        return b;
    }();
    return scene;
}

size_t bfFrameOnce() {
    BfScene const& s = bfScene();
    auto const f = XFEAT_API::getFeat(s.model, cv::imread(compareScene().images[5], cv::IMREAD_GRAYSCALE));
    // A view without a copy, valid while f lives, so f must stay in scope until the match is done.
    cv::Mat const query(f->descriptors.b, f->descriptors.c, CV_32F, f->descriptors.data.data());
    // With the cross check on, a pair is kept only if each descriptor is the other's nearest, so
    // there are at most as many matches as descriptors in the smaller set.
    cv::BFMatcher bf(cv::NORM_L2, true);
    std::vector<cv::DMatch> matches;
    bf.match(query, s.mapped, matches);
    return matches.size();
}

void BM_OpenCvDecodeAndBfMatch(benchmark::State& state) {
    size_t n = 0;
    for (auto _ : state) n = bfFrameOnce();
    state.counters["matches"] = static_cast<double>(n);
}
BENCHMARK(BM_OpenCvDecodeAndBfMatch)->Unit(benchmark::kMillisecond);

// Repeats both comparisons outside the benchmark library. Times arrive in nanoseconds and are
// divided by 1e6 for milliseconds; a ratio above 1 means the first of the pair is slower.
void printCloudspotRatios() {
    size_t entries = 0, objects = 0;
    auto const t =
        benchkit::interleavedMedianNs({[&] { entries = loadPoseLogOnce(); }, [&] { objects = plainJsonOnce(); }}, 5);
    std::printf(
        "pose log 100000 lines: LoadPoseLog %.1f ms (%zu poses), plain nlohmann parse %.1f ms (%zu objects); "
        "LoadPoseLog / plain = %.2f\n",
        t[0] / 1e6, entries, t[1] / 1e6, objects, t[0] / t[1]);
    int located[1] = {0};
    int valid = 0;
    size_t matches = 0;
    auto const c = benchkit::interleavedMedianNs(
        {[&] { valid = compareFrameOnce(located); }, [&] { matches = bfFrameOnce(); }}, 9);
    std::printf(
        "compare loop per frame: %.1f ms (valid %d, located %d); decode + features + OpenCV cross-checked BF match "
        "%.1f ms (%zu matches); compare / OpenCV = %.2f\n",
        c[0] / 1e6, valid, located[0], c[1] / 1e6, matches, c[0] / c[1]);
}

}  // namespace

// Written out instead of BENCHMARK_MAIN because the ratios and the cleanup have to follow the
// runs. The ratios are printed even when a filter selects no benchmark.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printCloudspotRatios();
    // Comes after the last compare and before the folder with its cache and configuration is
    // deleted.
    yq_keyspot_uninit();
    std::error_code ec;
    // The error_code overload does not throw on a file system error, so a failed cleanup leaves
    // the exit code at 0.
    fs::remove_all(benchFolder(), ec);
    return 0;
}
