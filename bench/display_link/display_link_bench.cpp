// The display link's hot paths:
//  - send_base_data for a 1,080- and a 3,000-point scan: offline (the gate drops it) and online (the
//    clock moves 250 ms per scan, so each one passes the rate limit; the 3,000-point scan is thinned;
//    one connection encodes it with the display codec);
//  - a 640 x 480 and a 1280 x 1024 gray image encoded as JPEG at quality 50 and cut into pieces,
//    beside OpenCV's imencode at the same quality (the ratio is the figure; both are far inside the
//    400 ms image period);
//  - a scan datagram made by the codec beside plain protobuf serialization of a prebuilt message.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "proto/uidata.pb.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/CommNode.h"
#include "yqCommunication/Display.h"
#include "yqCommunication/DisplayProto3.h"
#include "yqCommunication/PbfTransform.h"

namespace {

std::shared_ptr<algo::LaserItem> benchScan(int points) {
    auto scan = std::make_shared<algo::LaserItem>();
    scan->location = 1;
    for (int i = 0; i < points; ++i) scan->scan.emplace_back(0.01 * i, 2.0 - 0.001 * i);
    return scan;
}

// One display connection: encodes what it is given, as a node would before writing.
class BenchDisplayNode : public CommNode {
public:
    BenchDisplayNode() {
        comm::stCommConfig record;
        record.host = "127.0.0.1";
        record.port = 18101;
        record.type = 2;
        record.mode = comm::MODE_CLIENT;
        record.protocol = comm::PROTO_DISPLAY;
        record.pattern = comm::PATTERN_PROTO3;
        record.offer_hosts = "127.0.0.1";
        setConfig(record);
    }
    int send_data(VosVariant const& value, unsigned long /*client*/) override {
        codec_.encode(value, &bytes_);
        bytesSent += bytes_.size();
        return 0;
    }
    std::size_t bytesSent = 0;

private:
    comm::DisplayProto3 codec_;
    std::string bytes_;
};

void BM_SendScanOffline(benchmark::State& state) {
    comm::Display handler(
        QStringLiteral("Display"), [] { return std::uint64_t(1000000); }, false);
    VosVariant const scan(benchScan(static_cast<int>(state.range(0))));
    for (auto _ : state) handler.send_base_data(scan);
}
BENCHMARK(BM_SendScanOffline)->Arg(1080)->Arg(3000);

void BM_SendScanOnline(benchmark::State& state) {
    std::uint64_t now = 1000000;
    comm::Display handler(
        QStringLiteral("Display"), [&now] { return now; }, false);
    BenchDisplayNode node;
    handler.add_comm(&node);
    handler.set_data(VosVariant(std::string("bench")));
    comm::stAutoConnectInfo offer;
    offer.uuid = "bench";
    offer.type = 2;
    offer.pattern = 2;
    offer.host = "127.0.0.1";
    offer.port = 18101;
    handler.on_data(VosVariant(offer), 0);
    if (!handler.connected()) state.SkipWithError("the display link did not come online");
    VosVariant const scan(benchScan(static_cast<int>(state.range(0))));
    handler.send_base_data(scan);  // the first scan of a lidar goes out whole
    for (auto _ : state) {
        now += 250;
        handler.send_base_data(scan);
    }
    state.counters["bytes_per_scan"] = double(node.bytesSent) / double(state.iterations() + 1);
}
BENCHMARK(BM_SendScanOnline)->Arg(1080)->Arg(3000);

cv::Mat benchImage(int width, int height) {
    cv::Mat image(height, width, CV_8UC1);
    cv::RNG rng(98);
    for (int r = 0; r < height; ++r) {
        auto* row = image.ptr<std::uint8_t>(r);
        for (int c = 0; c < width; ++c) row[c] = static_cast<std::uint8_t>((r + c) / 8 % 256 + rng.uniform(0, 16));
    }
    return image;
}

void BM_ImageJpegAndPieces(benchmark::State& state) {
    cv::Mat const image = benchImage(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t pieces = 0;
    for (auto _ : state) {
        QByteArray const bytes = comm::Display::Mat2ByteArray(image, 50);
        auto const parts = comm::Display::divideImgData(bytes, 1);
        pieces = static_cast<std::size_t>(parts.size());
        benchmark::DoNotOptimize(parts);
    }
    state.counters["pieces"] = double(pieces);
}
BENCHMARK(BM_ImageJpegAndPieces)->Args({640, 480})->Args({1280, 1024})->Unit(benchmark::kMillisecond);

void BM_ImageOpenCvImencode(benchmark::State& state) {
    cv::Mat const image = benchImage(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<int> const params{cv::IMWRITE_JPEG_QUALITY, 50};
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        cv::imencode(".jpg", image, out, params);
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = double(out.size());
}
BENCHMARK(BM_ImageOpenCvImencode)->Args({640, 480})->Args({1280, 1024})->Unit(benchmark::kMillisecond);

void BM_ScanDatagramCodec(benchmark::State& state) {
    comm::DisplayProto3 codec;
    VosVariant const scan(benchScan(1080));
    std::string bytes;
    for (auto _ : state) {
        codec.encode(scan, &bytes);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ScanDatagramCodec);

void BM_ScanDatagramPlainProtobuf(benchmark::State& state) {
    comm_protocol::UiDatagram msg;
    comm::transform2Pbf(msg.mutable_laser_scan(), benchScan(1080));
    std::string bytes;
    for (auto _ : state) {
        msg.SerializeToString(&bytes);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ScanDatagramPlainProtobuf);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
