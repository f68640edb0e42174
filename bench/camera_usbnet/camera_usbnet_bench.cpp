// The USB and network cameras' frame paths.
//
// BM_IpReassembleDecodeQt feeds the datagrams of one 1280 x 960 grey JPEG frame (1400-byte fragments)
// into IPC36MHandler and takes the frame (reassembly, Qt's JPEG decoder, hand-over).
// BM_IpReassembleDecodeOpenCv does the same reassembly into one buffer and decodes it with OpenCV's
// imdecode to grey: same input, same work, the decoder is the only difference.
// BM_IpLoopback20fps sends the frame over loopback UDP from the loopback camera and waits until the
// handler has it (socket, reassembly, decode); it reports its share of the 50 ms frame period at 20
// frames per second and the frames lost (never completed within 1 s).
// BM_UsbBayerToGrey is the USB driver's conversion of one raw 1280 x 960 Bayer frame to grey, beside
// BM_UsbFrameCopy (a plain copy of the same 1,228,800 bytes); BM_UsbGetImage is the whole GetImage of
// usbCamera on the simulated camera (buffer clear, transfer, marker checks, conversion).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>

#include "cyusb/cyusb.h"
#include "kit/ip_camera_peer.h"
#include "kit/usb_camera_sim.h"
#include "yqCamera/IPC36MHandler.h"
#include "yqCamera/usbCamera.h"

namespace {

constexpr double kFramePeriodMs = 50.0;

// A textured 1280 x 960 grey scene (gradient, noise, a bright window), as a floor camera sees one.
testkit::Bytes SceneJpeg() {
    cv::Mat f(960, 1280, CV_8UC1);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(-8, 8);
    for (int y = 0; y < f.rows; ++y) {
        auto* row = f.ptr<uchar>(y);
        for (int x = 0; x < f.cols; ++x) row[x] = cv::saturate_cast<uchar>(60 + (x + y) * 120 / 2239 + noise(rng));
    }
    f(cv::Rect(500, 300, 200, 150)).setTo(230);
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", f, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85});
    return jpeg;
}

camera::CameraParams IpRecord(int confPort, int imgPort) {
    camera::CameraParams p;
    p.device_params.camera_type = 1;
    p.device_params.ip = "127.0.0.1";
    p.device_params.conf_port = std::to_string(confPort);
    p.device_params.img_port = std::to_string(imgPort);
    return p;
}

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "yqCameraUsbNetBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

void BM_IpReassembleDecodeQt(benchmark::State& state) {
    App();
    auto const datagrams = testkit::ipFrameDatagrams(SceneJpeg(), 1280, 960, 1400);
    std::vector<QByteArray> packets;
    for (auto const& d : datagrams) packets.emplace_back(reinterpret_cast<char const*>(d.data()), int(d.size()));
    IPC36MHandler handler(IpRecord(20560, 20817));
    QImage image;
    int extra = 0;
    for (auto _ : state) {
        for (auto const& p : packets) handler.UnPackImgData(p);
        if (handler.GetOneFramePic(&image, nullptr, extra) != 0 || image.width() != 1280) {
            state.SkipWithError("frame not taken");
            break;
        }
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["datagrams"] = double(packets.size());
    state.counters["jpeg_kB"] = double(SceneJpeg().size()) / 1024.0;
}
BENCHMARK(BM_IpReassembleDecodeQt)->Unit(benchmark::kMillisecond);

void BM_IpReassembleDecodeOpenCv(benchmark::State& state) {
    auto const datagrams = testkit::ipFrameDatagrams(SceneJpeg(), 1280, 960, 1400);
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        buffer.clear();
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            auto const& d = datagrams[i];
            std::size_t const n = std::size_t(d[4]) | std::size_t(d[5]) << 8;
            std::size_t const from = i == 0 ? 90 : 6;
            buffer.insert(buffer.end(), d.begin() + long(from), d.begin() + long(n + 6));
        }
        cv::Mat const image = cv::imdecode(buffer, cv::IMREAD_GRAYSCALE);
        if (image.cols != 1280) {
            state.SkipWithError("frame not decoded");
            break;
        }
        benchmark::DoNotOptimize(image.data);
    }
}
BENCHMARK(BM_IpReassembleDecodeOpenCv)->Unit(benchmark::kMillisecond);

void BM_IpLoopback20fps(benchmark::State& state) {
    App();
    testkit::IpCameraPeer peer;
    testkit::Bytes const jpeg = SceneJpeg();
    IPC36MHandler handler(IpRecord(peer.commandPort(), peer.robotImagePort()));
    if (!handler.Init()) {
        state.SkipWithError("cannot bind");
        return;
    }
    QImage image;
    int extra = 0;
    int lost = 0;
    double busyMs = 0.0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        peer.sendFrame(jpeg, 1280, 960, 1400);
        bool taken = false;
        while (!taken && std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            taken = handler.GetOneFramePic(&image, nullptr, extra) == 0;
        }
        if (!taken) ++lost;
        busyMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["lost"] = lost;
    state.counters["share_of_50ms"] = busyMs / double(state.iterations()) / kFramePeriodMs;
}
BENCHMARK(BM_IpLoopback20fps)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UsbBayerToGrey(benchmark::State& state) {
    auto const frame = testkit::makeUsbFrame(100);
    std::vector<unsigned char> raw(frame);
    std::mt19937 rng(5);
    for (std::size_t i = 11; i + 12 < raw.size(); ++i) raw[i] = static_cast<unsigned char>(rng());
    cv::Mat const bayer(960, 1280, CV_8UC1, raw.data());
    for (auto _ : state) {
        cv::Mat grey;
        cv::cvtColor(bayer, grey, cv::COLOR_BayerGB2GRAY);
        benchmark::DoNotOptimize(grey.data);
    }
}
BENCHMARK(BM_UsbBayerToGrey)->Unit(benchmark::kMicrosecond);

void BM_UsbFrameCopy(benchmark::State& state) {
    auto const frame = testkit::makeUsbFrame(100);
    cv::Mat const bayer(960, 1280, CV_8UC1, const_cast<unsigned char*>(frame.data()));
    for (auto _ : state) {
        cv::Mat copy = bayer.clone();
        benchmark::DoNotOptimize(copy.data);
    }
}
BENCHMARK(BM_UsbFrameCopy)->Unit(benchmark::kMicrosecond);

void BM_UsbGetImage(benchmark::State& state) {
    testkit::UsbCameraSim sim;
    cyusb::setBackend(&sim);
    int const cam = sim.addCamera(10);
    sim.setIdle(cam, testkit::UsbCameraSim::Step::Frame);
    camera::CameraParams p;
    p.device_params.id = "10";
    {
        usbCamera driver(p);
        driver.Open();
        unsigned long stamp = 0;
        for (auto _ : state) {
            cv::Mat const picture = driver.GetImage(stamp);
            if (picture.empty()) {
                state.SkipWithError("no picture");
                break;
            }
            benchmark::DoNotOptimize(picture.data);
        }
    }
    cyusb::setBackend(nullptr);
}
BENCHMARK(BM_UsbGetImage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
