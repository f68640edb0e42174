// File requests of the controller over 127.0.0.1: the map archive (built anew, stale entries gone), the
// heat map (drawn once, drawn again when an input is newer, never half-written), refusals of short,
// corrupt and unplain requests, and the drive path's world-to-pixel frame.

#include <gtest/gtest.h>

#include <QByteArray>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver_recorder.h"
#include "kit/controller_sim.h"
#include "kit/test_paths.h"
#include "link_fakes.h"
#include "yqDriver/DeviceMaster.h"
#include "yqDriver/FileRequestUdpServer.h"
#include "yqMap/SafeArchive.h"

namespace file_requests_test {

namespace {

using testkit::Bytes;

void putBe(Bytes& out, std::uint64_t v, int bytes) {
    for (int s = 8 * (bytes - 1); s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// A 63-byte request of `type` for `name` (its length in uPkgSize), with a correct check byte.
Bytes request(std::uint8_t type, std::string const& name, std::uint64_t stamp = 0x1122334455667788ULL,
              std::uint32_t length = 0xFFFFFFFFu) {
    Bytes f = {0xAC, 0xED, 0x22, type};
    putBe(f, stamp, 8);
    putBe(f, 28, 4);
    putBe(f, 0, 4);
    putBe(f, length == 0xFFFFFFFFu ? name.size() : length, 4);
    putBe(f, 0, 4);
    putBe(f, 0, 4);
    for (std::size_t i = 0; i < 30; ++i) f.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
    std::uint8_t x = 0;
    for (std::size_t i = 2; i < f.size(); ++i) x ^= f[i];
    f.push_back(x);
    return f;
}

std::uint32_t be32(Bytes const& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// The file carried by chunk datagrams of one type, in chunk order; empty when a chunk is missing.
std::string reassemble(std::vector<testkit::ControllerFrame> const& chunks) {
    std::map<std::uint32_t, std::string> parts;
    std::uint32_t total = 0;
    for (auto const& c : chunks) {
        if (c.bytes.size() != 1233) return {};
        total = be32(c.bytes, 24);
        parts[be32(c.bytes, 28)] = std::string(c.bytes.begin() + 32, c.bytes.begin() + 32 + be32(c.bytes, 20));
    }
    std::string out;
    for (std::uint32_t k = 1; k <= total; ++k) {
        if (!parts.count(k)) return {};
        out += parts[k];
    }
    return out;
}

class FileRequests : public ::testing::Test {
protected:
    void SetUp() override {
        drivertest::clearRecorded();
        driver::DeviceMasterSources sources = drivertest::fakeSources(can_);
        sources.dataRoot = home_.file("bralon");
        link_ = std::make_unique<driver::DeviceMaster>(QStringLiteral("0"), QStringLiteral("127.0.0.1"),
                                                       QString::number(sim_.port()), 0.5, 0.2, 0, false, sources);
    }
    std::string map(std::string const& name) const { return home_.file("bralon/map/" + name); }
    // Sends a request and waits for its result message (none when `answered` is false).
    std::vector<Bytes> ask(Bytes const& frame, bool answered = true) {
        sim_.clear();
        sim_.send(link_->localPort(), frame);
        if (answered) {
            EXPECT_TRUE(drivertest::serveUntil([&] { return !sim_.framesOf(0x22, 0xFF).empty(); }));
        } else {
            drivertest::serveUntil([] { return false; }, 600);
        }
        std::vector<Bytes> results;
        for (auto const& f : sim_.framesOf(0x22, 0xFF)) results.push_back(f.bytes);
        return results;
    }
    void writeMap(std::string const& n) {
        ASSERT_TRUE(testkit::writeFile(map(n + ".pgm"), "P5 pgm"));
        ASSERT_TRUE(testkit::writeFile(map(n + ".yaml"), "image: " + n + ".pgm\nmode: trinary\nresolution: 0.05\n"
                                                         "origin: [-10, -5, 0]\n"));
        ASSERT_TRUE(testkit::writeFile(map(n + ".yaml.yqmap"), "{}"));
        ASSERT_TRUE(testkit::writeFile(map("vismap/" + n + "/detail_conf.json"), "{}"));
        ASSERT_TRUE(testkit::writeFile(map("global_qr_map.json"), "{}"));
    }
    void writeHeatMapInputs(std::string const& n, std::string const& poseLog) {
        writeMap(n);
        cv::Mat image(300, 400, CV_8UC3, cv::Scalar(255, 255, 255));
        ASSERT_TRUE(cv::imwrite(map(n + ".png"), image));
        ASSERT_TRUE(testkit::writeFile(
            map("vismap/" + n + "/top_points.json"),
            R"({"stars":[{"crds":[0,0,1.0],"class_":"a","idx":0,"classIdx":1}],"version":1})"));
        ASSERT_TRUE(testkit::writeFile(map("vismap/" + n + "/pose.log"), poseLog));
    }

    testkit::TempDir home_;
    testkit::ControllerSim sim_;
    std::shared_ptr<drivertest::CanRecord> can_ = std::make_shared<drivertest::CanRecord>();
    std::unique_ptr<driver::DeviceMaster> link_;
};

std::vector<std::string> entriesOf(std::string const& zip) {
    std::string output;
    mapfiles::runTool("unzip", {"-Z1", zip}, 10000, output);
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t const end = output.find('\n', at);
        names.push_back(output.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(FileRequests, MapArchiveIsBuiltAnewSentInChunksAndAnsweredWithCode4) {
    writeMap("site1");
    std::string noise;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(seed >> 24));
    }
    ASSERT_TRUE(testkit::writeFile(map("site1.png"), noise));  // does not compress: three chunks or more
    auto results = ask(request(0x0F, "site1"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], testkit::controllerFrame(0x22, 0xFF, {4, 1}));
    auto const chunks = sim_.framesOf(0x22, 0x0F);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(Bytes(chunks[0].bytes.begin() + 4, chunks[0].bytes.begin() + 12),
              (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}))
        << "the request's timestamp is echoed";
    std::string const received = reassemble(chunks);
    ASSERT_EQ(received, testkit::readFile(map("site1.zip")));
    std::string const copy = home_.file("received.zip");
    ASSERT_TRUE(testkit::writeFile(copy, received));
    std::string output;
    EXPECT_TRUE(mapfiles::runTool("unzip", {"-t", copy}, 10000, output)) << output;
    EXPECT_EQ(entriesOf(copy), (std::vector<std::string>{"global_qr_map.json", "site1.pgm", "site1.png", "site1.yaml",
                                                         "site1.yaml.yqmap", "vismap/site1/detail_conf.json"}));

    // A file gone since the last request is gone from the archive too.
    std::filesystem::remove(map("site1.png"));
    results = ask(request(0x0F, "site1"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], testkit::controllerFrame(0x22, 0xFF, {4, 1}));
    auto const names = entriesOf(map("site1.zip"));
    EXPECT_EQ(std::count(names.begin(), names.end(), "site1.png"), 0);
    EXPECT_FALSE(std::filesystem::exists(map("site1.zip.tmp"))) << "no temporary file is left";
}

TEST_F(FileRequests, RequestsThatFailTheirCheckGetNoAnswer) {
    writeMap("a");
    Bytes bad = request(0x0F, "a");
    bad.back() ^= 0x01;
    Bytes shortFrame = request(0x1A, "a");
    shortFrame.resize(62);
    for (Bytes const& f : {bad, shortFrame}) {
        EXPECT_TRUE(ask(f, false).empty());
        EXPECT_TRUE(sim_.framesOf(0x22, 0x0F).empty());
        EXPECT_TRUE(sim_.framesOf(0x22, 0x1A).empty());
    }
    EXPECT_FALSE(std::filesystem::exists(map("a.zip")));
    EXPECT_TRUE(drivertest::driverLogged("CHECK FAILED"));
}

TEST_F(FileRequests, NamesThatAreNotPlainOrMapsThatDoNotExistAreRefused) {
    writeMap("a");
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/outside.pgm"), "x"));
    struct Case {
        char const* label;
        Bytes frame;
        int code;
    };
    std::vector<Case> const cases = {
        {"empty name", request(0x0F, "a", 1, 0), 4},
        {"parent folder", request(0x0F, ".."), 4},
        {"path", request(0x0F, "../outside"), 4},
        {"leading dash", request(0x0F, "-a"), 4},
        {"no such map", request(0x0F, "nomap"), 4},
        {"heat map of a parent folder", request(0x1A, ".."), 6},
        {"heat map of no such map", request(0x1A, "nomap"), 6},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const results = ask(c.frame);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], testkit::controllerFrame(0x22, 0xFF, {static_cast<std::uint8_t>(c.code), 0}));
        EXPECT_TRUE(sim_.framesOf(0x22, 0x0F).empty());
    }
    for (auto const& entry : std::filesystem::directory_iterator(home_.file("bralon/map")))
        EXPECT_NE(entry.path().extension(), ".zip") << entry.path();
    EXPECT_FALSE(std::filesystem::exists(home_.file("bralon/outside.zip")));
}

TEST_F(FileRequests, HeatMapIsDrawnOnceAndAgainWhenAnInputIsNewer) {
    writeHeatMapInputs("site1", "12:00 {\"pose\":{\"x\":0,\"y\":0}}\n{\"pose\":{\"x\":2,\"y\":1}}\n{\"other\":1}\n");
    auto results = ask(request(0x1A, "site1"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], testkit::controllerFrame(0x22, 0xFF, {6, 1}));
    std::string const png = reassemble(sim_.framesOf(0x22, 0x1A));
    ASSERT_FALSE(png.empty());
    cv::Mat const image = cv::imdecode(std::vector<uchar>(png.begin(), png.end()), cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.size(), cv::Size(400, 300));
    // The path starts at world (0, 0): column 200, row 300 - 100; drawn pure blue over the inverted map.
    EXPECT_EQ(image.at<cv::Vec3b>(201, 201), cv::Vec3b(255, 0, 0));
    auto const stamp = std::filesystem::last_write_time(map("site1.heatmap.png"));

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    results = ask(request(0x1A, "site1"));
    EXPECT_EQ(results.at(0), testkit::controllerFrame(0x22, 0xFF, {6, 1}));
    EXPECT_EQ(std::filesystem::last_write_time(map("site1.heatmap.png")), stamp) << "an up-to-date heat map is kept";

    // A newer pose log: drawn again.
    ASSERT_TRUE(testkit::writeFile(map("vismap/site1/pose.log"), "{\"pose\":{\"x\":1,\"y\":1}}\n"));
    results = ask(request(0x1A, "site1"));
    EXPECT_EQ(results.at(0), testkit::controllerFrame(0x22, 0xFF, {6, 1}));
    EXPECT_GT(std::filesystem::last_write_time(map("site1.heatmap.png")), stamp);
}

TEST_F(FileRequests, HeatMapFailuresLeaveNoFileAndAnswerFailure) {
    struct Case {
        char const* label;
        std::string poseLog;
        std::string stars;
    };
    std::vector<Case> const cases = {
        {"line without a brace", "{\"pose\":{\"x\":0,\"y\":0}}\n\n", ""},
        {"text after the record", "{\"pose\":{\"x\":0,\"y\":0}} x\n", ""},
        {"text coordinate", "{\"pose\":{\"x\":\"a\",\"y\":0}}\n", ""},
        {"star file not an object", "{\"pose\":{\"x\":0,\"y\":0}}\n", "[1]"},
        {"malformed star", "{\"pose\":{\"x\":0,\"y\":0}}\n", R"({"stars":[{"crds":[1]}]})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        writeHeatMapInputs("m", c.poseLog);
        if (!c.stars.empty()) {
            ASSERT_TRUE(testkit::writeFile(map("vismap/m/top_points.json"), c.stars));
        }
        auto const results = ask(request(0x1A, "m"));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], testkit::controllerFrame(0x22, 0xFF, {6, 0}));
        EXPECT_FALSE(std::filesystem::exists(map("m.heatmap.png")));
        EXPECT_TRUE(sim_.framesOf(0x22, 0x1A).empty());
    }
}

TEST(HeatMapPath, StarsOnlyWhenNoRecordHoldsAPoseAndNoLogFails) {
    testkit::TempDir dir;
    driver::FileRequestUdpServer server(nullptr, nullptr);
    cv::Mat image(300, 400, CV_8UC3, cv::Scalar(0, 0, 0));
    ASSERT_TRUE(testkit::writeFile(dir.file("p.log"), "{\"x\":1}\n{\"pose\":{\"x\":1}}\n{\"pose\":{\"x\":0,\"y\":0}}\n"));
    EXPECT_TRUE(server.Draw_Trajectory(image, dir.file("p.log"), 0.05f, -10, -5));
    EXPECT_EQ(cv::countNonZero(image.reshape(1)), 0) << "one usable record draws nothing";
    EXPECT_FALSE(server.Draw_Trajectory(image, dir.file("missing.log"), 0.05f, -10, -5));
    cv::Mat empty;
    EXPECT_FALSE(server.Draw_Trajectory(empty, dir.file("p.log"), 0.05f, -10, -5));
}

}  // namespace

}  // namespace file_requests_test
