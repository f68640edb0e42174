// Files and scans with the vehicle controller.
//
// BM_ArchiveWriter / BM_ZipTool: the archive of a map of about 5 MB (images of noise, a vision-map folder
//   of 20 files) by the map archive writer (built anew, synced, renamed) beside the zip tool on the same
//   members followed by an fsync of its result (same durability); bytes = members' size.
// BM_ArchiveOverLoopback / BM_RawSendto: a 5 MB file as 1233-byte chunk datagrams to a UDP receiver on
//   127.0.0.1 (no inter-chunk pause, as map lists go) beside plain sendto of the same datagram count and
//   size read from the same file; bytes = file size.
// BM_UploadReassembly / BM_PlainAppend: a 10 MB upload in 1000-byte chunk frames through the receiver
//   (bounds, counts, completion check, assembly) beside appending the same chunks in order to one array.
// BM_ScanStream / BM_ScanQDataStream: one 1081-point scan encoded into its 9 scan messages (headers, big-
//   endian floats, CRC) beside QDataStream writing the same header fields and floats with the same CRC.
// BM_HeatMap / BM_HeatMapPlainOpenCV: a heat map of a 2000 x 2000 map with 300 (and 2,000) stars and a 2000-point
//   path by the star plot and path drawing beside plain OpenCV (filled circles, outline, dot, polyline,
//   inversion) over the same stars and path.

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "algo/foundation/laser_item.h"
#include "sceneforge/StarPlotter.h"
#include "yqCommon/PackageHeader.h"
#include "yqDriver/FileRequestUdpServer.h"
#include "yqDriver/MapUploadReceiver.h"
#include "yqMap/MapArchiveWriter.h"
#include "yqMap/SafeArchive.h"

namespace {

namespace fs = std::filesystem;

// One draw per byte from a generator with a fixed seed, so the same seed gives the same bytes in
// each run and both sides of a comparison work on equal input. Random bytes hardly compress, so an
// archiver gains almost nothing on them.
std::string noise(std::size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(bytes, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

// Creates the parent folders first, which lets names such as vismap/m/f0 be written straight away.
// The temporary stream closes at the end of the statement, so the content has left the stream
// buffer before the caller opens the file.
void write(std::string const& path, std::string const& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A map folder of about 5 MB for map "m".
std::string const& mapFolder() {
    // Built once, on the first call; later calls return the same path. The process id in the name
    // keeps two runs at the same time apart, and the trailing slash matters because callers append
    // file names directly.
    static std::string const folder = [] {
        std::string const f = fs::temp_directory_path().string() + "/yq_driver_files_bench_" + std::to_string(::getpid()) + "/";
        write(f + "m.pgm", noise(2 << 20, 1));
        write(f + "m.png", noise(2 << 20, 2));
        write(f + "m.yaml", "resolution: 0.05\n");
        write(f + "m.yaml.yqmap", noise(4096, 3));
        // Seeds 10 to 29 differ from the 1, 2 and 3 used above, so no two files share content.
        // These 20 files add 1,000,000 bytes to the 4,194,304 of the two images.
        for (int i = 0; i < 20; ++i) write(f + "vismap/m/f" + std::to_string(i), noise(50000, 10 + i));
        write(f + "global_qr_map.json", "{}");
        return f;
    }();
    return folder;
}

// Sums the regular files below the map folder. Archives are left out because w.zip and z.zip are
// written into the same folder and would count as input. Any other file counts, also five.bin once
// fiveMegabytes() has made it, so the archive benchmarks are best kept registered ahead of the
// datagram ones.
std::int64_t folderBytes() {
    std::int64_t total = 0;
    for (auto const& e : fs::recursive_directory_iterator(mapFolder()))
        if (e.is_regular_file() && e.path().extension() != ".zip") total += static_cast<std::int64_t>(e.file_size());
    return total;
}

void BM_ArchiveWriter(benchmark::State& state) {
    std::string const folder = mapFolder();
    for (auto _ : state) {
        auto const r = mapfiles::writeMapArchive(folder, folder + "w.zip", mapfiles::mapArchiveMembers("m"));
        if (!r.ok) state.SkipWithError(r.error.c_str());
    }
    // Called after the loop, so walking the folder is not part of the measured time.
    state.SetBytesProcessed(state.iterations() * folderBytes());
}
BENCHMARK(BM_ArchiveWriter)->Unit(benchmark::kMillisecond);

void BM_ZipTool(benchmark::State& state) {
    std::string const folder = mapFolder();
    for (auto _ : state) {
        // The zip tool updates an archive that already exists, so without this removal later
        // iterations would measure an update and not a fresh build. On the first pass there is
        // nothing to remove, which is no error.
        fs::remove(folder + "z.zip");
        std::string output;
        // The tool runs in the map folder; its members as the link names them.
        bool const ok = mapfiles::runTool("/bin/sh", {"-c", "cd '" + folder + "' && zip -q -r z.zip m.pgm m.png m.yaml "
                                                                           "m.yaml.yqmap vismap/m/ global_qr_map.json"},
                                          60000, output);
        if (!ok) state.SkipWithError(output.c_str());
        // fsync works on the file and not on the process that wrote it, so a new read-only
        // descriptor is enough to flush what the tool left in the page cache.
        int const fd = ::open((folder + "z.zip").c_str(), O_RDONLY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    state.SetBytesProcessed(state.iterations() * folderBytes());
}
BENCHMARK(BM_ZipTool)->Unit(benchmark::kMillisecond);

// A pair of UDP sockets in one process. The address in "to" serves first as the bind address and
// then, with the port filled in, as the destination for senders. The struct owns both descriptors
// and a copy would close them twice, so pass it by reference.
struct Loopback {
    int receiver = -1;
    int sender = -1;
    sockaddr_in to{};
    Loopback() {
        receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
        sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Asks for 64 MiB. Linux cuts the request to its configured maximum without reporting an
        // error, so the buffer granted may be much smaller; the benchmarks therefore drain after
        // each datagram.
        int big = 64 << 20;
        ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port at bind; getsockname then writes the chosen port
        // back into "to". Before that call "to" is no usable destination.
        to.sin_port = 0;
        ::bind(receiver, reinterpret_cast<sockaddr*>(&to), sizeof to);
        socklen_t len = sizeof to;
        ::getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &len);
    }
    ~Loopback() {
        ::close(receiver);
        ::close(sender);
    }
    // Empties the receive queue without blocking: when nothing is waiting, recv returns -1 and the
    // loop ends. Both datagram benchmarks pay this cost for each datagram, so it does not favour
    // either.
    void drain() const {
        // Larger than a 1233-byte datagram, so each recv takes a whole one.
        char buffer[2048];
        while (::recv(receiver, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
};

// Written on the first call only, as 5 << 20 = 5,242,880 bytes, the same figure both callers
// report as processed per iteration.
std::string const& fiveMegabytes() {
    static std::string const path = [] {
        std::string const p = mapFolder() + "five.bin";
        write(p, noise(5 << 20, 99));
        return p;
    }();
    return path;
}

void BM_ArchiveOverLoopback(benchmark::State& state) {
    Loopback link;
    // The callback holds a reference to link, so link must be declared before the server and
    // outlive it. It ignores the host and port it is handed and sends to link.to.
    driver::FileRequestUdpServer server(
        [&link](QByteArray const& d, std::string const&, int) {
            ::sendto(link.sender, d.constData(), static_cast<std::size_t>(d.size()), 0,
                     reinterpret_cast<sockaddr const*>(&link.to), sizeof link.to);
            link.drain();
        },
        nullptr);
    // The port is stored in network byte order and must be converted before it is turned into
    // text.
    server.setDestination("127.0.0.1", std::to_string(ntohs(link.to.sin_port)));
    for (auto _ : state) server.sendFile(fiveMegabytes(), 1, driver::FileRequestUdpServer::Kind::MapList);
    state.SetBytesProcessed(state.iterations() * (5 << 20));
}
BENCHMARK(BM_ArchiveOverLoopback)->Unit(benchmark::kMillisecond);

void BM_RawSendto(benchmark::State& state) {
    Loopback link;
    for (auto _ : state) {
        std::FILE* f = std::fopen(fiveMegabytes().c_str(), "rb");
        // 32 bytes of header room, 1200 of file data and one closing byte make 1233. Only the
        // middle part is filled; the rest stays zero.
        char datagram[1233] = {};
        // A short read still counts, so the tail is sent too: 5,242,880 bytes give 4369 full reads
        // and one of 80 bytes, 4370 datagrams in all. The last one also goes out at full size,
        // with bytes of the previous read behind its 80.
        while (std::fread(datagram + 32, 1, 1200, f) > 0) {
            ::sendto(link.sender, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr const*>(&link.to),
                     sizeof link.to);
            link.drain();
        }
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * (5 << 20));
}
BENCHMARK(BM_RawSendto)->Unit(benchmark::kMillisecond);

// Each frame is a 4-byte marker, the 28-byte header, up to 1000 bytes of data and one closing
// byte, so a full frame has 1033 bytes. BM_PlainAppend relies on this layout when it strips the
// frames.
std::vector<QByteArray> uploadFrames() {
    std::string const file = noise(10 << 20, 5);
    std::vector<QByteArray> frames;
    // Rounds up: 10,485,760 bytes need 10,486 chunks, the last one holding 760 bytes.
    std::uint32_t const total = static_cast<std::uint32_t>((file.size() + 999) / 1000);
    for (std::uint32_t k = 1; k <= total; ++k) {
        QByteArray f("\xAC\xED\x22\x1D", 4);
        common::PackageHeader h;
        h.uTimestamp = 7;
        h.uPkgHeadSize = 28;
        h.uDataSize = static_cast<std::uint32_t>(file.size());
        // Chunk numbers start at 1, hence k - 1 for the offset. substr stops at the end of the
        // file, which gives the short last chunk its real size for uPkgSize.
        std::string const chunk = file.substr((k - 1) * 1000, 1000);
        h.uPkgSize = static_cast<std::uint32_t>(chunk.size());
        h.uTotalPkgNum = total;
        h.uCurPkgIndex = k;
        f.append(driver::FileRequestUdpServer::PkgHeader_exchange2(h));
        f.append(chunk.data(), static_cast<int>(chunk.size()));
        // The closing byte is a plain zero; no check value is computed for it.
        f.append('\0');
        frames.push_back(f);
    }
    return frames;
}

void BM_UploadReassembly(benchmark::State& state) {
    auto const frames = uploadFrames();
    for (auto _ : state) {
        // A new receiver for each iteration, so no chunk of the previous upload is still held when
        // the same frames come again.
        driver::MapUploadReceiver receiver(nullptr);
        std::optional<driver::MapUploadReceiver::Completed> done;
        // Each call overwrites done, so only the result of the last frame is kept. The frames are
        // in order, so that is the one that completes the upload.
        for (auto const& f : frames) done = receiver.take(f);
        if (!done || done->data.size() != (10 << 20)) state.SkipWithError("upload did not complete");
        benchmark::DoNotOptimize(done);
    }
    state.SetBytesProcessed(state.iterations() * (10 << 20));
}
BENCHMARK(BM_UploadReassembly)->Unit(benchmark::kMillisecond);

void BM_PlainAppend(benchmark::State& state) {
    auto const frames = uploadFrames();
    for (auto _ : state) {
        QByteArray file;
        // Skips the 32 bytes before the data and drops the closing byte: 1033 - 33 = 1000, and 793
        // - 33 = 760 for the last frame.
        for (auto const& f : frames) file.append(f.constData() + 32, f.size() - 33);
        benchmark::DoNotOptimize(file);
    }
    state.SetBytesProcessed(state.iterations() * (10 << 20));
}
BENCHMARK(BM_PlainAppend)->Unit(benchmark::kMillisecond);

std::shared_ptr<algo::LaserItem> scan1081() {
    auto scan = std::make_shared<algo::LaserItem>();
    scan->timestamp = 123;
    for (int i = 0; i < 1081; ++i) scan->scan.push_back(algo::point<double>(std::cos(i * 0.004), std::sin(i * 0.004)));
    return scan;
}

void BM_ScanStream(benchmark::State& state) {
    auto const scan = scan1081();
    driver::FileRequestUdpServer server(nullptr, nullptr);
    long bytes = 0;
    // Only counts bytes and touches no socket, so the figure is the encoding alone.
    auto const sink = [&bytes](QByteArray const& d, std::string const&, int) { bytes += d.size(); };
    for (auto _ : state) server.sendLaserScan(sink, scan, "127.0.0.1", "40001");
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanStream)->Unit(benchmark::kMicrosecond);

void BM_ScanQDataStream(benchmark::State& state) {
    auto const scan = scan1081();
    long bytes = 0;
    for (auto _ : state) {
        std::vector<float> values;
        for (auto const& p : scan->scan) {
            values.push_back(static_cast<float>(p.x));
            values.push_back(static_cast<float>(p.y));
        }
        // 1081 points make 2162 floats, so begin runs from 0 to 2100: eight rounds, the last with
        // 62 floats. Because of <=, a count that is a multiple of 300 gets one more round without
        // floats.
        for (std::size_t begin = 0; begin <= values.size(); begin += 300) {
            QByteArray out;
            QDataStream stream(&out, QIODevice::WriteOnly);
            stream.setByteOrder(QDataStream::BigEndian);
            // QDataStream writes a float as an 8-byte double by default; this setting keeps it at
            // 4 bytes.
            stream.setFloatingPointPrecision(QDataStream::SinglePrecision);
            // Marker 4 bytes, time 8 and five 32-bit fields make 32 bytes; the 28 written here is
            // that length without the marker. 1200 is 300 floats of 4 bytes.
            stream << quint8(0xAC) << quint8(0xED) << quint8(0x22) << quint8(0x09) << quint64(scan->timestamp)
                   << quint32(28) << quint32(8 * 1081) << quint32(1200) << quint32(8) << quint32(begin / 300);
            std::size_t const end = std::min(values.size(), begin + 300);
            for (std::size_t i = begin; i < end; ++i) stream << values[i];
            // Everything after the 32 header bytes, so the CRC covers the floats only.
            QByteArray const body = out.mid(32);
            stream << common::calculateCRC16(body.constData(), static_cast<std::size_t>(body.size()));
            bytes += out.size();
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanQDataStream)->Unit(benchmark::kMicrosecond);

// Holds the same stars twice, as JSON text for the star plot and as vectors for plain OpenCV. The
// fixed seed makes both benchmarks draw the same picture for the same count.
struct HeatInput {
    cv::Mat map = cv::Mat(2000, 2000, CV_8UC3, cv::Scalar(255, 255, 255));
    std::string stars;
    std::vector<cv::Point2f> path;
    std::vector<cv::Vec4f> starList;  // x, y, z, class
    explicit HeatInput(int count) {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> where(0.0f, 100.0f), height(1.0f, 2.5f);
        cv::rectangle(map, cv::Rect(500, 500, 300, 900), cv::Scalar(0, 0, 0), cv::FILLED);
        stars = "[";
        for (int i = 0; i < count; ++i) {
            // Positions from 0 to 100 divided by 0.05 span the 2000 pixels of the map. The class
            // stays within 0 to 4, which the five-entry colour table of the plain version needs.
            cv::Vec4f const s(where(random), where(random), height(random), static_cast<float>(i % 5));
            starList.push_back(s);
            stars += (i ? "," : "") + std::string("{\"crds\":[") + std::to_string(s[0]) + "," + std::to_string(s[1]) +
                     "," + std::to_string(s[2]) + "],\"class_\":\"c\",\"idx\":" + std::to_string(i) +
                     ",\"classIdx\":" + std::to_string(i % 5) + "}";
        }
        stars += "]";
        // A circle of radius 40 around (50, 50), so the path stays between pixels 200 and 1800.
        // 2000 steps of 0.01 rad go round it a little more than three times.
        for (int i = 0; i < 2000; ++i) path.emplace_back(50.0f + 40.0f * std::cos(i * 0.01f), 50.0f + 40.0f * std::sin(i * 0.01f));
    }
};

void BM_HeatMap(benchmark::State& state) {
    HeatInput const in(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto plot = StarPlotter().run(in.map, in.stars, cv::Vec3f(0, 0, 0), 0.05f, 0.8f, 0.1f);
        // Written as i + 1 < size because size() - 1 would wrap round on an empty path. Image rows
        // grow downwards, hence 2000 minus the scaled y: (90, 50) lands on pixel (1800, 1000).
        for (std::size_t i = 0; i + 1 < in.path.size(); ++i)
            cv::line(*plot, cv::Point(cvRound(in.path[i].x / 0.05f), cvRound(2000 - in.path[i].y / 0.05f)),
                     cv::Point(cvRound(in.path[i + 1].x / 0.05f), cvRound(2000 - in.path[i + 1].y / 0.05f)),
                     cv::Scalar(255, 0, 0), 3, cv::LINE_8);
        benchmark::DoNotOptimize(plot->data);
    }
}
BENCHMARK(BM_HeatMap)->Arg(300)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_HeatMapPlainOpenCV(benchmark::State& state) {
    HeatInput const in(static_cast<int>(state.range(0)));
    cv::Scalar const colours[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {0, 255, 255}, {255, 0, 255}};
    for (auto _ : state) {
        // Copying a cv::Mat shares its pixels; without clone each iteration would draw on the
        // result of the one before.
        cv::Mat plot = in.map.clone();
        cv::Mat heat = cv::Mat::zeros(plot.size(), CV_8UC3);
        for (auto const& s : in.starList) {
            cv::Point const c(static_cast<int>(s[0] / 0.05f), 2000 - static_cast<int>(s[1] / 0.05f));
            // Heights from 1.0 to 2.5 give radii from 4 to 37 pixels: (2.5 - 0.8) * 1.1 / 0.05 =
            // 37.4, cut to 37. Heights below 0.8 could make the radius negative, which cv::circle
            // rejects.
            int const r = static_cast<int>((s[2] - 0.8f) * 1.1f / 0.05f);
            cv::circle(heat, c, r, colours[static_cast<int>(s[3])] * 0.5, cv::FILLED);
        }
        // The sum saturates at 255, so white map pixels stay white and the half-bright discs show
        // on the black block.
        cv::add(plot, heat, plot);
        // A second pass, so that outlines and dots lie on top of all discs and keep their full
        // colour until the inversion.
        for (auto const& s : in.starList) {
            cv::Point const c(static_cast<int>(s[0] / 0.05f), 2000 - static_cast<int>(s[1] / 0.05f));
            int const r = static_cast<int>((s[2] - 0.8f) * 1.1f / 0.05f);
            cv::circle(plot, c, r, colours[static_cast<int>(s[3])], 1, cv::LINE_AA);
            cv::circle(plot, c, 3, colours[static_cast<int>(s[3])], cv::FILLED);
        }
        // Turns the white ground black and each star colour into its complement. The path is drawn
        // afterwards and so keeps the colour given.
        cv::bitwise_not(plot, plot);
        for (std::size_t i = 0; i + 1 < in.path.size(); ++i)
            cv::line(plot, cv::Point(cvRound(in.path[i].x / 0.05f), cvRound(2000 - in.path[i].y / 0.05f)),
                     cv::Point(cvRound(in.path[i + 1].x / 0.05f), cvRound(2000 - in.path[i + 1].y / 0.05f)),
                     cv::Scalar(255, 0, 0), 3, cv::LINE_8);
        benchmark::DoNotOptimize(plot.data);
    }
}
BENCHMARK(BM_HeatMapPlainOpenCV)->Arg(300)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
