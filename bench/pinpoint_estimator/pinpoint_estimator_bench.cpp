// Tag pose estimator: a real-time step, the odometry look-up and the tag-map build per image, each
// beside a peer doing the same work. The estimator writes its console lines as it does on a robot; run
// the program with its standard output sent away and read the results from --benchmark_out.
//
// Accuracy beside time: the step and its peer report the vehicle x error (mm) of the first tag's pose;
// the odometry look-ups report the x of the last query; the build reports the tags it recorded.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <apriltag/apriltag.h>
#include <apriltag/apriltag_pose.h>
#include <apriltag/tag36h11.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kit/tag_recording.h"
#include "kit/test_paths.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stTask.h"
#include "yqPinpoint/ImageInfo.h"
#include "yqPinpoint/PinpointEstimator.h"

namespace {

using QR_POSE::PinpointEstimator;

// The Debian library does not export matd_destroy; a matd_t is one allocation (its data trails it).
void freeMatrix(matd_t* m) { std::free(m); }

testkit::TagCamera topCamera() {
    testkit::TagCamera camera;
    camera.fx = camera.fy = 1110.0;
    camera.cx = 961.5;
    camera.cy = 540.0;
    return camera;
}

// Three tags 2 m above the camera, side by side across the frame's centre band.
std::vector<testkit::CeilingTag> tags() {
    return {{5, 0.3, 2.5, 0.0, 2.5, 0.4}, {12, 0.3, 2.5, 0.6, 2.5, 0.0}, {33, 0.3, 2.5, -0.6, 2.5, 1.0}};
}

std::string tagMap() {
    std::string text = "{";
    for (testkit::CeilingTag const& t : tags()) {
        cv::Matx44d const m = testkit::TagCeiling::tagInMap(t);
        if (text.size() > 1) text += ",";
        text += "\"" + std::to_string(t.id) + "\":{\"global_matrix\":[";
        for (int i = 0; i < 16; ++i) text += (i ? "," : "") + std::to_string(m(i / 4, i % 4));
        text += "],\"map_name\":\"hall\"}";
    }
    return text + "}";
}

struct Setup {
    testkit::TempDir dir;
    testkit::CameraMount mount{0.2, 0.0, 0.5};
    PinpointEstimator::Options options() {
        testkit::writeFile(dir.file("apriltag_info.json"),
                           R"({"apriltag_type":"tag36h11","tag_size":0.3,"worker_start_delay_ms":3600000})");
        testkit::writeFile(dir.file("global_qr_map.json"), tagMap());
        PinpointEstimator::Options o;
        o.settings_path = dir.file("apriltag_info.json");
        o.global_map_path = dir.file("global_qr_map.json");
        o.log = [](std::string const&) {};
        o.data_pool = [](std::string const&, std::string const&) {};
        o.send_task = [](stTask&) {};
        o.reloc_status = [](int&) {};
        return o;
    }
};

// The vehicle at (2.3, 0, 0): its camera is under tag 5.
constexpr double kVehicleX = 2.3;

std::vector<testkit::CeilingTag> firstTags(int count) {
    std::vector<testkit::CeilingTag> all = tags();
    all.resize(static_cast<std::size_t>(count));
    return all;
}

void BM_RealtimeStep(benchmark::State& state) {
    int const count = static_cast<int>(state.range(0));
    Setup setup;
    double publishedX = kVehicleX + 1.0;
    PinpointEstimator::Options o = setup.options();
    o.send_task = [&publishedX](stTask& task) {
        if (task.command == 1) publishedX = stRelocateExtends::of(task)->candidates.at(0).x;
    };
    PinpointEstimator e(o);
    testkit::TagCeiling ceiling(firstTags(count), setup.mount, topCamera());
    e.setCameraParams(ceiling.cameraDescription());
    e.setCurrentMapName("hall");
    auto item = std::make_shared<valgo::ImageItem>();
    item->location = 3;
    item->timestamp = 1000;
    item->image = ceiling.frame(kVehicleX, 0.0, 0.0, true);
    for (auto _ : state) e.realTimeStep(item);
    if (count > 0) state.counters["x_error_mm"] = std::fabs(publishedX - kVehicleX) * 1000.0;
}
BENCHMARK(BM_RealtimeStep)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library's own: grey conversion, detection, the homography-and-orthogonal-iteration pose of the
// first tag, and the vehicle x from it.
void BM_LibraryStep(benchmark::State& state) {
    int const count = static_cast<int>(state.range(0));
    Setup setup;
    testkit::TagCeiling ceiling(firstTags(count), setup.mount, topCamera());
    cv::Mat const frame = ceiling.frame(kVehicleX, 0.0, 0.0, true);
    apriltag_family_t* family = tag36h11_create();
    apriltag_detector_t* detector = apriltag_detector_create();
    apriltag_detector_add_family(detector, family);
    detector->nthreads = 4;
    detector->quad_decimate = 2.0f;
    testkit::TagCamera const c = topCamera();
    double error = 0.0;
    for (auto _ : state) {
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        image_u8_t image{grey.cols, grey.rows, static_cast<int32_t>(grey.step), grey.data};
        zarray_t* found = apriltag_detector_detect(detector, &image);
        if (zarray_size(found) > 0) {
            apriltag_detection_t* det = nullptr;
            zarray_get(found, 0, &det);
            apriltag_detection_info_t info{det, 0.3, c.fx, c.fy, c.cx, c.cy};
            apriltag_pose_t pose;
            estimate_tag_pose(&info, &pose);
            // Camera straight up under the tag: the vehicle sits at the tag minus its camera offset.
            double const x = 2.5 - pose.t->data[0] - setup.mount.x;
            error = std::fabs(x - kVehicleX) * 1000.0;
            freeMatrix(pose.R);
            freeMatrix(pose.t);
        }
        apriltag_detections_destroy(found);
    }
    state.counters["x_error_mm"] = error;
    apriltag_detector_destroy(detector);
    tag36h11_destroy(family);
}
BENCHMARK(BM_LibraryStep)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

algo::RobotState sample(uint64_t t) {
    algo::RobotState s;
    s.timestamp = t;
    s.x = 0.3 * static_cast<double>(t - 1000) / 1000.0;
    s.theta = 0.2 * static_cast<double>(t - 1000) / 1000.0;
    s.vx = 0.3;
    s.w = 0.2;
    return s;
}

void BM_EstimateOdomLocked(benchmark::State& state) {
    Setup setup;
    PinpointEstimator e(setup.options());
    for (uint64_t i = 0; i < 200; ++i) e.updateOdometry(sample(1000 + 20 * i));
    uint64_t t = 1000;
    algo::RobotState out;
    for (auto _ : state) {
        t = t >= 4990 ? 1003 : t + 37;  // inside the history, between samples
        benchmark::DoNotOptimize(e.estimateOdomLocked(t, out));
    }
    state.counters["x"] = out.x;
}
BENCHMARK(BM_EstimateOdomLocked);

// A plain baseline on the same history: binary search and straight-line interpolation of x, y, theta.
void BM_BinarySearchInterpolation(benchmark::State& state) {
    std::vector<algo::RobotState> history;
    for (uint64_t i = 0; i < 200; ++i) history.push_back(sample(1000 + 20 * i));
    uint64_t t = 1000;
    algo::RobotState out;
    for (auto _ : state) {
        t = t >= 4990 ? 1003 : t + 37;
        auto right = std::upper_bound(history.begin(), history.end(), t,
                                      [](uint64_t v, algo::RobotState const& s) { return v < s.timestamp; });
        auto left = right - 1;
        double const r =
            static_cast<double>(t - left->timestamp) / static_cast<double>(right->timestamp - left->timestamp);
        out.x = left->x + r * (right->x - left->x);
        out.y = left->y + r * (right->y - left->y);
        out.theta = std::atan2(std::sin(left->theta + r * (right->theta - left->theta)),
                               std::cos(left->theta + r * (right->theta - left->theta)));
        out.timestamp = t;
        benchmark::DoNotOptimize(out);
    }
    state.counters["x"] = out.x;
}
BENCHMARK(BM_BinarySearchInterpolation);

constexpr int kRecordedImages = 24;

struct Recording {
    Setup setup;
    std::unique_ptr<testkit::RecordingWriter> writer;
    std::string camera;
    Recording() {
        testkit::TagCeiling ceiling(tags(), setup.mount, topCamera());
        camera = ceiling.cameraDescription();
        writer = std::make_unique<testkit::RecordingWriter>(setup.dir.file("run"), camera);
        for (int i = 0; i < kRecordedImages; ++i) {
            double const x = 2.1 + 0.025 * i;
            writer->add(ceiling.frame(x, 0.0, 0.0), x, 0.0, 0.0, 1000 + 500 * i);
        }
    }
};

void BM_BuildPerImage(benchmark::State& state) {
    Recording rec;
    PinpointEstimator e(rec.setup.options());
    e.setCameraParams(rec.camera);
    QR_POSE::ImageInfo info;
    info.map_name = "hall";
    info.image_path = rec.writer->imagePath();
    info.pose_log_path = rec.writer->poseLogPath();
    for (auto _ : state) e.updateMapInfo(info);
    state.SetItemsProcessed(state.iterations() * kRecordedImages);
}
BENCHMARK(BM_BuildPerImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library's own on the same files: decode, enlarge and cut as the build does, detect, pose.
void BM_LibraryPerImage(benchmark::State& state) {
    Recording rec;
    apriltag_family_t* family = tag36h11_create();
    apriltag_detector_t* detector = apriltag_detector_create();
    apriltag_detector_add_family(detector, family);
    detector->nthreads = 4;
    detector->quad_decimate = 2.0f;
    testkit::TagCamera const c = topCamera();
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (int i = 1; i <= kRecordedImages; ++i) {
            cv::Mat const picture = cv::imread(rec.writer->imagePath() + "/" + std::to_string(i) + ".jpg");
            cv::Mat enlarged;
            cv::resize(picture, enlarged, cv::Size(picture.cols * 3, picture.rows * 3), 0, 0, cv::INTER_LINEAR);
            cv::Mat grey;
            cv::cvtColor(enlarged(cv::Rect(0, 0, 1920, 1080)), grey, cv::COLOR_BGR2GRAY);
            image_u8_t image{grey.cols, grey.rows, static_cast<int32_t>(grey.step), grey.data};
            zarray_t* dets = apriltag_detector_detect(detector, &image);
            if (zarray_size(dets) > 0) {
                apriltag_detection_t* det = nullptr;
                zarray_get(dets, 0, &det);
                apriltag_detection_info_t info{det, 0.3, c.fx, c.fy, c.cx, c.cy};
                apriltag_pose_t pose;
                estimate_tag_pose(&info, &pose);
                freeMatrix(pose.R);
                freeMatrix(pose.t);
                ++found;
            }
            apriltag_detections_destroy(dets);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecordedImages);
    state.counters["images_with_tag"] = found;
    apriltag_detector_destroy(detector);
    tag36h11_destroy(family);
}
BENCHMARK(BM_LibraryPerImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
