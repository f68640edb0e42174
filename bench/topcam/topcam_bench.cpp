// The top-camera localizer's per-image and per-cycle work, beside what the same work costs done plainly.
//
// Image handler: CB_TopImage on a 1280 x 1024 grey image (deep copy into the top-image receiver, then
// the exposure adjuster's 64-window score) beside a plain clone plus CamAutoAdjust::ParaGen on the same
// image: the ratio is the handler's overhead (locks, receiver bookkeeping).
//
// Publication cycle in a camera-control zone: Process() with the engine placed inside the zone and a
// drawn floor code in the newest image, so each cycle reads the engine's pose, finds the zone, detects
// the code with the cached detector, solves its pose and snaps the pose; beside AprilTag's own detector
// called directly on the same image with the same settings (the floor of what a cycle can cost), and
// beside a cycle that makes its detector anew each time (as the cycle did before it cached it).
// Each run reports "snapped" (1 when the cycle's published x equals the zone target's plus the
// code's offset) so time is read beside the result.

#include <benchmark/benchmark.h>

#include <apriltag/apriltag.h>
#include <apriltag/tag36h11.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "algorithm/sdk_names.h"
#include "algorithm/topcam_localizer.h"
#include "basis/interface_manager.h"
#include "kit/tag_renderer.h"
#include "markscan/detector.h"
#include "yqTapebox/CamAutoAdjust.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCamera = 3;

testkit::TagCamera topCamera() {
    testkit::TagCamera c;
    c.width = 1280;
    c.height = 1024;
    c.fx = c.fy = 900.0;
    c.cx = 640.0;
    c.cy = 512.0;
    return c;
}

cv::Mat tagImage() {
    testkit::TagRenderer renderer(topCamera());
    testkit::TagPlacement tag;
    tag.id = 17;
    tag.side = 0.06;
    tag.R = testkit::tagRotation(0.3);
    tag.t = cv::Vec3d(0.02, 0.03, 0.5);
    return renderer.render({tag});
}

// A vision map on disk with one camera-control zone around the origin, and a localizer on its own
// registry, configured and placed in the zone; it records its published x.
class Rig {
public:
    Rig() {
        root_ = fs::temp_directory_path() / ("topcam_bench_" + std::to_string(::getpid()));
        fs::create_directories(root_ / "vismap" / "site");
        fs::create_directories(root_ / "vismap" / "detector_param");
        write("vismap/base_conf.json", "{}");
        write("vismap/site/detail_conf.json", "{}");
        write("vismap/detector_param/markscan.json", R"({"family": "tag36h11", "side": 0.06})");
        write("vismap/glimpse.json", R"({"cam_ctrl": [{"exposure": 30, "gain": 60, "bias": [0, 0.01],
            "target": [3.0, 7.0, 0.0], "zone": [[-10, -10], [10, -10], [10, 10], [-10, 10]]}]})");
        registry.register_function("loc_state", &Rig::onState, this);
        {
            sdk::AlgorithmInterface::construction_context context(YQ_LOC_TOP_CAMERA, &registry);
            localizer = std::make_unique<localizer::TopcamLocalization>();
        }
        registry.enable(localizer.get());
        CommonConfig record;
        record.map_name = "site";
        std::string const text = R"({"map_name": "site", "map_path": ")" + root_.string() +
                                 R"(", "cameraParams": [{"device_params": {"location": 3}, "calibrated_params": )"
                                 R"({"fx": 900, "fy": 900, "cx": 640, "cy": 512}}]})";
        registry.call_function("set_config", record, text);
        registry.call_function("control_fusion_mode", YQ_SOURCE_VISION, true);
        sdk::algo::RobotPoseWithCov mark;
        mark.cov[0] = -1.0;
        mark.cov[1] = -1.0;
        mark.x = 1.0;
        mark.y = 2.0;
        registry.call_function("fusion_relocate", YQ_SOURCE_VISION, std::string("place"),
                               std::vector<sdk::algo::RobotPoseWithCov>{mark});
    }
    ~Rig() {
        registry.disable(localizer.get());
        localizer.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void image(cv::Mat const& picture) {
        auto item = std::make_shared<sdk::algo::ImageItem>();
        item->id = kCamera;
        item->image = picture;
        registry.call_function("image", item);
    }
    std::string folder() const { return (root_ / "vismap" / "detector_param").string(); }

    sdk::interface_manager registry;
    std::unique_ptr<localizer::TopcamLocalization> localizer;
    std::atomic<double> last_x{0.0};

private:
    void write(std::string const& relative, std::string const& text) { std::ofstream(root_ / relative) << text; }
    void onState(std::string const& name, LocalizationResult const& result, YqLocalizationError const&) {
        if (name.empty()) last_x = result.state.x;
    }
    fs::path root_;
};

cv::Mat grey(int level) { return cv::Mat(1024, 1280, CV_8UC1, cv::Scalar(level)); }

void BM_CB_TopImage(benchmark::State& state) {
    Rig rig;
    auto item = std::make_shared<sdk::algo::ImageItem>();
    item->id = kCamera;
    item->image = grey(100);  // inside the adjuster's band: no camera request, the same work each time
    for (auto _ : state) rig.localizer->CB_TopImage(item);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CB_TopImage)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CopyAndAdjusterAlone(benchmark::State& state) {
    cv::Mat const image = grey(100);
    ExpoPlan const plan;
    CamAutoAdjust const adjust(100, 110, 90, 0.1, &plan);
    for (auto _ : state) {
        cv::Mat copy = image.clone();
        benchmark::DoNotOptimize(copy.data);
        std::pair<int, int> const next = adjust.ParaGen(image, {10, 80});
        benchmark::DoNotOptimize(next);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyAndAdjusterAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PublicationCycleInZone(benchmark::State& state) {
    Rig rig;
    rig.image(tagImage());
    rig.localizer->Process();  // the first cycle opens the camera (2 s pause, once)
    rig.localizer->Process();  // the first cycle in the zone makes the detector
    for (auto _ : state) rig.localizer->Process();
    state.counters["snapped"] = std::fabs(rig.last_x - 3.02) < 0.003 ? 1.0 : 0.0;
}
BENCHMARK(BM_PublicationCycleInZone)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the cycle did when it made a detector for every call: parameter file read, family tables built.
void BM_DetectorMadeEveryCycle(benchmark::State& state) {
    Rig rig;
    cv::Mat const image = tagImage();
    std::size_t poses = 0;
    for (auto _ : state) {
        auto detector = mark_scan::Detector::CreateDetector(rig.folder());
        detector->SetCamera({900, 900, 640, 512}, {});
        auto const found = detector->DetectImage(image, false, "detect");
        poses = found.empty() ? 0 : found.front().poses.size();
        benchmark::DoNotOptimize(poses);
    }
    state.counters["poses"] = static_cast<double>(poses);
}
BENCHMARK(BM_DetectorMadeEveryCycle)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: AprilTag's detector on the same image with the settings of the tree's tag pipeline (2
// corrected bits, 4 threads, decimation 2, no blur), made once.
void BM_AprilTagDirect(benchmark::State& state) {
    cv::Mat const image = tagImage();
    apriltag_family_t* family = tag36h11_create();
    apriltag_detector_t* detector = apriltag_detector_create();
    apriltag_detector_add_family_bits(detector, family, 2);
    detector->nthreads = 4;
    detector->quad_decimate = 2.0f;
    detector->quad_sigma = 0.0f;
    image_u8_t frame{image.cols, image.rows, static_cast<int32_t>(image.step[0]), image.data};
    int found = 0;
    for (auto _ : state) {
        zarray_t* detections = apriltag_detector_detect(detector, &frame);
        found = zarray_size(detections);
        apriltag_detections_destroy(detections);
    }
    state.counters["tags"] = found;
    apriltag_detector_destroy(detector);
    tag36h11_destroy(family);
}
BENCHMARK(BM_AprilTagDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
