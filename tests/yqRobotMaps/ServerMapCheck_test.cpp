// The server map check against a real HTTP server on 127.0.0.1 with archives made by the test: which
// layers a hot-update task carries, when nothing is fetched or queued, and hostile or broken archives.

#include <gtest/gtest.h>

#include <httplib.h>

#include <QString>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "algo/foundation/file_funtions.h"
#include "kit/test_paths.h"
#include "yqCommon/file_md5.h"
#include "yqMap/MapManager.h"
#include "yqMap/zip_writer.h"
#include "yqRobot/ServerMapCheck.h"

namespace {

using application::ServerMapCheck;
using application::stMapChangeTask;

std::string pgm(std::vector<unsigned char> const& pixels) {
    std::string out = "P5\n2 2\n255\n";
    out.append(pixels.begin(), pixels.end());
    return out;
}

std::string const kYaml = "image: m.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n";
std::string const kPgm = pgm({0, 254, 254, 254});
std::string const kFeature = R"({"LocTransRatio":{"x":1,"y":1}})";

std::string md5_16(std::string const& content) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("f"), content);
    return common::get_file_md5_16(QString::fromStdString(dir.file("f")));
}

// The fleet server: answers from its members, counts requests per path.
class FleetServer {
public:
    FleetServer() {
        server_.Get("/amr/getOnlineAmrById", [this](httplib::Request const&, httplib::Response& res) {
            count("/amr/getOnlineAmrById");
            std::lock_guard<std::mutex> lock(mutex_);
            res.set_content(robot_record, "application/json");
        });
        server_.Get("/map/getMapDetailById", [this](httplib::Request const& req, httplib::Response& res) {
            count("/map/getMapDetailById");
            std::lock_guard<std::mutex> lock(mutex_);
            asked_map_ids.push_back(req.get_param_value("mapId"));
            res.set_content(details, "application/json");
        });
        server_.Get("/map/loadMapFileByAmr", [this](httplib::Request const& req, httplib::Response& res) {
            count("/map/loadMapFileByAmr");
            std::lock_guard<std::mutex> lock(mutex_);
            asked_names.push_back(req.get_param_value("mapName"));
            res.status = archive_status;
            if (cut_off) {
                std::string const body = archive;
                res.set_content_provider(body.size() + 1000, "application/zip",
                                         [body](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset == 0) sink.write(body.data(), body.size());
                                             return false;  // the connection ends before the announced length
                                         });
            } else {
                res.set_content(archive, "application/zip");
            }
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this]() { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~FleetServer() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    int requests(std::string const& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_[path];
    }
    // Publishes the checksum table of the given file contents.
    void publish(std::string const& feature, std::string const& pgmText, std::string const& yaml, bool upper = false) {
        std::string f = md5_16(feature), p = md5_16(pgmText), y = md5_16(yaml);
        if (upper) {
            for (auto* s : {&f, &p, &y}) {
                for (char& c : *s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        std::string const table = "{\\\".feature.json\\\":\\\"" + f + "\\\",\\\".pgm\\\":\\\"" + p +
                                  "\\\",\\\".yaml\\\":\\\"" + y + "\\\"}";
        std::lock_guard<std::mutex> lock(mutex_);
        details = std::string(R"({"data":{"topologyMap":{"md5":")") + table + "\"}}}";
    }

    std::mutex mutex_;
    std::string robot_record = R"({"data":{"mapId":7}})";
    std::string details;
    std::string archive;
    int archive_status = 200;
    bool cut_off = false;
    std::vector<std::string> asked_map_ids;
    std::vector<std::string> asked_names;

private:
    void count(std::string const& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[path];
    }
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::map<std::string, int> counts_;
};

class ServerCheck : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::writeFile(root.file("map/m.yaml"), kYaml);
        testkit::writeFile(root.file("map/m.pgm"), kPgm);
        testkit::writeFile(root.file("map/m.feature.json"), kFeature);
        server.publish(kFeature, kPgm, kYaml);
    }
    std::unique_ptr<ServerMapCheck> makeCheck(mapfiles::UnpackLimits limits = {}) {
        ServerMapCheck::Settings s;
        s.host = "127.0.0.1";
        s.port = static_cast<uint16_t>(server.port());
        s.robot_id = "r 1";
        s.map_root = root.file("map/");
        s.download_folder = root.file("dl");
        s.limits = limits;
        ServerMapCheck::Hooks h;
        h.log = [this](common::LogLevel level, std::string const& text) {
            logs.push_back(std::to_string(static_cast<int>(level)) + " " + text);
        };
        h.hot_update_on = [this]() { return hot_update.load(); };
        h.queue_empty = [this]() { return queue.empty(); };
        h.current_map = [this]() { return current; };
        h.latest_pose = [this]() { return pose; };
        h.put = [this](stMapChangeTask const& t) { queue.put(t); };
        return std::make_unique<ServerMapCheck>(s, h);
    }
    bool logged(std::string const& part) const {
        for (auto const& l : logs) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
    stMapChangeTask taken() {
        stMapChangeTask t;
        EXPECT_TRUE(queue.take(t));
        return t;
    }
    std::string localPgm() const { return testkit::readFile(root.file("map/m.pgm")); }

    testkit::TempDir root;
    FleetServer server;
    std::vector<std::string> logs;
    std::atomic<bool> hot_update{true};
    application::TaskBuff<stMapChangeTask> queue;
    std::string current = "m";
    algo::orientedpoint<double, double> pose;
};

template <typename T>
int countOf(std::vector<VosVariant> const& layers) {
    int n = 0;
    for (auto const& l : layers) n += l.IsType<T>() ? 1 : 0;
    return n;
}

TEST_F(ServerCheck, NothingRunsWhileHotUpdateIsOffOrAChangeIsPending) {
    auto check = makeCheck();
    hot_update = false;
    EXPECT_FALSE(check->run());
    hot_update = true;
    queue.put(stMapChangeTask());
    EXPECT_FALSE(check->run());
    EXPECT_EQ(server.requests("/amr/getOnlineAmrById"), 0);
    EXPECT_EQ(server.requests("/map/getMapDetailById"), 0);
}

TEST_F(ServerCheck, EqualChecksumsFetchNothingAndTheMapIdIsLearnedOnce) {
    auto check = makeCheck();
    EXPECT_FALSE(check->run());
    EXPECT_EQ(check->fleetMapId(), 7);
    server.robot_record = R"({"data":{"mapId":9}})";
    EXPECT_FALSE(check->run());
    EXPECT_EQ(server.requests("/amr/getOnlineAmrById"), 1);
    EXPECT_EQ(server.asked_map_ids, (std::vector<std::string>{"7", "7"}));
    EXPECT_EQ(server.requests("/map/loadMapFileByAmr"), 0);
    EXPECT_TRUE(logged("获取到的map_id:7"));
}

TEST_F(ServerCheck, UpperCaseChecksumsMatchTheLocalFiles) {
    server.publish(kFeature, kPgm, kYaml, true);
    auto check = makeCheck();
    EXPECT_FALSE(check->run());
    EXPECT_EQ(server.requests("/map/loadMapFileByAmr"), 0);
}

TEST_F(ServerCheck, RobotRecordWithoutMapIdAsksForMapIdMinusOne) {
    server.robot_record = R"({"data":{}})";
    auto check = makeCheck();
    check->run();
    EXPECT_EQ(server.asked_map_ids, (std::vector<std::string>{"-1"}));
}

struct LayerCase {
    char const* label;
    std::string feature, pgmText, yaml;
    size_t layers;
    int files;
    int features;  // feature layers, which come first
};

TEST_F(ServerCheck, OnlyChangedLayersAreReadAndQueued) {
    std::string const feature2 = R"({"LocTransRatio":{"x":2,"y":2},"QrInfo":{"a":[1,2,3]}})";
    std::string const pgm2 = pgm({87, 254, 254, 0});
    std::vector<LayerCase> const cases = {
        {"feature file only", feature2, kPgm, kYaml, 4, 1, 4},
        {"image only", kFeature, pgm2, kYaml, 4, 2, 0},
        {"both", feature2, pgm2, kYaml, 8, 3, 4},
    };
    for (LayerCase const& c : cases) {
        SCOPED_TRACE(c.label);
        server.publish(c.feature, c.pgmText, c.yaml);
        server.archive = testzip::makeZip({{"m.feature.json", c.feature}, {"m.pgm", c.pgmText}, {"m.yaml", c.yaml}});
        pose = algo::orientedpoint<double, double>(1, 2, 3);
        auto check = makeCheck();
        ASSERT_TRUE(check->run());
        stMapChangeTask const t = taken();
        EXPECT_EQ(t.kind, 123);
        EXPECT_EQ(t.map_name, "m");
        EXPECT_EQ(t.reloc_pose, pose);
        EXPECT_EQ(t.layers.size(), c.layers);
        EXPECT_EQ(t.files.size(), c.files);
        EXPECT_EQ(countOf<MapManager::Plates>(t.layers), c.features ? 1 : 0);
        EXPECT_EQ(countOf<algo::GridMapProb>(t.layers), c.features == 4 && c.layers == 4 ? 0 : 1);
        if (c.features) {
            EXPECT_TRUE(t.layers[0].IsType<MapManager::Plates>());
        }
        EXPECT_EQ(localPgm(), kPgm) << "the robot cycle replaces files, not the check";
        for (auto it = t.files.cbegin(); it != t.files.cend(); ++it) {
            EXPECT_EQ(it.value().toStdString().rfind(root.file("map/"), 0), 0u);
        }
    }
    EXPECT_EQ(server.asked_names.back(), "m");
}

TEST_F(ServerCheck, MapDetailsAsPlainTextTriggerADownload) {
    server.details = "not json";
    server.archive = testzip::makeZip({{"m.feature.json", kFeature}, {"m.pgm", kPgm}, {"m.yaml", kYaml}});
    auto check = makeCheck();
    EXPECT_FALSE(check->run()) << "downloaded files equal to the local ones: nothing queued";
    EXPECT_EQ(server.requests("/map/loadMapFileByAmr"), 1);
    EXPECT_TRUE(queue.empty());
}

TEST_F(ServerCheck, ArchiveWithoutTheFeatureFileQueuesNothing) {
    server.publish("changed", kPgm, kYaml);
    server.archive = testzip::makeZip({{"m.pgm", kPgm}, {"m.yaml", kYaml}});
    auto check = makeCheck();
    EXPECT_FALSE(check->run());
    EXPECT_TRUE(logged("hot change map read ReadReflector failed : "));
    EXPECT_TRUE(queue.empty());
}

TEST_F(ServerCheck, AFeatureFileOfTheWrongShapeEndsOnlyThisCheck) {
    std::string const bad = R"({"LocRegion":{"qr":[{"xmin":"a","ymin":0,"xmax":1,"ymax":1}]}})";
    server.publish(bad, kPgm, kYaml);
    server.archive = testzip::makeZip({{"m.feature.json", bad}, {"m.pgm", kPgm}, {"m.yaml", kYaml}});
    auto check = makeCheck();
    EXPECT_FALSE(check->run());
    EXPECT_TRUE(logged("server map check failed"));
    EXPECT_TRUE(queue.empty());
}

TEST_F(ServerCheck, FailedDownloadsChangeNothing) {
    struct Case {
        char const* label;
        int status;
        bool cut;
    };
    server.publish(kFeature, pgm({1, 1, 1, 1}), kYaml);
    server.archive = testzip::makeZip({{"m.pgm", pgm({1, 1, 1, 1})}, {"m.yaml", kYaml}});
    for (Case const& c : {Case{"server error", 500, false}, Case{"not found", 404, false}, Case{"cut off", 200, true}}) {
        SCOPED_TRACE(c.label);
        server.archive_status = c.status;
        server.cut_off = c.cut;
        logs.clear();
        auto check = makeCheck();
        EXPECT_FALSE(check->run());
        EXPECT_TRUE(logged("map download fail:"));
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(localPgm(), kPgm);
        EXPECT_FALSE(algo::existFile(root.file("dl/tmp_m.zip")));
    }
}

TEST_F(ServerCheck, HostileArchivesAreRefusedAndReported) {
    server.publish(kFeature, pgm({1, 1, 1, 1}), kYaml);
    struct Case {
        char const* label;
        std::vector<testzip::Entry> entries;
    };
    std::vector<Case> const cases = {
        {"zip-slip entry", {{"m.pgm", kPgm}, {"../../map/m.pgm", "evil"}}},
        {"symbolic link", {{"m.pgm", root.file("map/m.pgm"), true}}},
        {"extra file", {{"m.pgm", kPgm}, {"payload.sh", "x"}}},
        {"oversize", {{"m.pgm", std::string(5000, 'x')}}},
    };
    mapfiles::UnpackLimits limits;
    limits.max_file_bytes = 1000;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        server.archive = testzip::makeZip(c.entries);
        logs.clear();
        auto check = makeCheck(limits);
        EXPECT_FALSE(check->run());
        EXPECT_TRUE(logged("map unzip output:"));
        EXPECT_TRUE(logged("refused"));
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(localPgm(), kPgm);
        EXPECT_FALSE(algo::existFile(root.file("dl/m/m.pgm")));
    }
}

TEST_F(ServerCheck, UnreachableServerIsLoggedWithTheUrl) {
    auto check = makeCheck();
    ServerMapCheck::Settings s;
    s.host = "127.0.0.1";
    s.port = 1;  // nothing listens there
    s.robot_id = "r1";
    s.map_root = root.file("map/");
    s.download_folder = root.file("dl");
    check->updateSettings(s);
    EXPECT_FALSE(check->run());
    EXPECT_TRUE(logged("request map id replay error:"));
    EXPECT_TRUE(logged(" url:http://127.0.0.1:1/amr/getOnlineAmrById?id=r1"));
}

}  // namespace

// ---- hostile answers of the fleet server ----

class HostileInput : public ServerCheck {
protected:
    static mapfiles::UnpackLimits smallLimits() {
        mapfiles::UnpackLimits limits;
        limits.max_file_bytes = 1 << 20;
        limits.max_total_bytes = 2 << 20;
        return limits;
    }
};

TEST_F(HostileInput, BombArchivesAreRefusedInStagingAndTheLocalMapStays) {
    struct Case {
        char const* label;
        std::vector<testzip::Entry> entries;
        std::string logLine;
    };
    testzip::Entry liar{"m.pgm", "P5\n2 2\n255\n"};
    liar.deflate = true;
    liar.zeros = 8u << 20;
    liar.stated_size = 10;  // listed as 10 bytes, unpacks to 8 MiB
    // A few bytes that announce 10^10 pixels: refused by the header, never decoded.
    testzip::Entry header{"m.pgm", std::string("P5\n100000 100000\n255\n\0\0\0\0", 25)};
    std::vector<Case> const cases = {
        {"faked listing", {liar, {"m.yaml", kYaml}}, "unpacked file too large"},
        {"image header bomb", {header, {"m.yaml", kYaml}, {"m.feature.json", kFeature}}, "hot change map read map failed"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        logs.clear();
        server.archive = testzip::makeZip(c.entries);
        server.publish(kFeature, "a newer image", kYaml);
        auto check = makeCheck(smallLimits());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(check->run());
        std::string const printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(logged(c.logLine)) << printed;
        stMapChangeTask t;
        EXPECT_FALSE(queue.take(t)) << "nothing queued for the robot cycle";
        EXPECT_EQ(localPgm(), kPgm) << "the robot's own map is untouched";
    }
}

TEST_F(HostileInput, MapIdThatIsNoIdIsRefusedNotWrapped) {
    for (char const* id : {"1e300", "-5", "2.5", "4294967296"}) {
        SCOPED_TRACE(id);
        logs.clear();
        server.robot_record = std::string(R"({"data":{"mapId":)") + id + "}}";
        auto check = makeCheck();
        EXPECT_FALSE(check->run());
        EXPECT_EQ(check->fleetMapId(), -1);
        EXPECT_TRUE(logged("map id out of range")) << id;
    }
    EXPECT_EQ(server.requests("/map/getMapDetailById"), 0);
}
