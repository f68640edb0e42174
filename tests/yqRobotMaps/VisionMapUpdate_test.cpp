// The vision-map hot update against a real HTTP server on 127.0.0.1 with bzip2 tar archives made by the
// test: first installation, unchanged and partly changed archives, missing files, hostile archives, the
// callback only for the map in use, and the binding of the server's information answer.

#include <gtest/gtest.h>

#include <httplib.h>

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "kit/test_paths.h"
#include "maps_test_support.h"
#include "yqRobot/MapServices.h"
#include "yqMap/SafeArchive.h"
#include "yqMap/VisionMapUpdate.h"

namespace {

using application::VisionMapUpdate;

// The order matters: SetUp() and the tests pick files by index, 0 to 3 for archive 0 and 4 to 6
// for archive 1. kFiles[3] is model.pt, the file most tests look at.
std::vector<std::string> const kFiles = {"detail_conf.json", "laser_lines.json", "model.itrt", "model.pt",
                                         "top_angle.json",   "top_lines.json",   "top_points.json"};

// Packs the files of `folder` (all of them, or the names given) into a bzip2 tar archive and returns
// its bytes.
std::string tarOf(std::string const& folder, std::vector<std::string> names = {}) {
    if (names.empty()) names = {"."};
    testkit::TempDir out;
    // With -C the entry names are relative to the folder, so a file named in `names` is stored
    // under its bare name and not under the path of the temporary folder.
    std::vector<std::string> args = {"-cjf", out.file("a.tar.bz2"), "-C", folder};
    args.insert(args.end(), names.begin(), names.end());
    std::string output;
    // EXPECT and not ASSERT, because ASSERT_TRUE returns without a value and so cannot stand in a
    // function that returns a string.
    EXPECT_TRUE(mapfiles::runTool("tar", args, 10000, output)) << output;
    return testkit::readFile(out.file("a.tar.bz2"));
}

// Goes through a temporary file because GetFileMd5() takes a path. The checksums the server
// announces thus come from the same function the updater class offers.
std::string md5Of(std::string const& bytes) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("f"), bytes);
    return VisionMapUpdate::GetFileMd5(dir.file("f"));
}

// The handlers run on threads of the HTTP server while the test thread calls publish(), so both
// sides take mutex_ before they touch the maps and counters.
class VisionServer {
public:
    VisionServer() {
        server_.Get("/map/visual/info/amr", [this](httplib::Request const& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++info_requests;
            std::string const map = req.get_param_value("mapName");
            // A map that was never published is answered with an empty object and not with an
            // error. ParseWebResp() reads an absent state as false.
            res.set_content(info.count(map) ? info[map] : std::string("{}"), "application/json");
        });
        server_.Get("/map/visual/load/amr", [this](httplib::Request const& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            std::string const key = req.get_param_value("mapName") + "/" + req.get_param_value("fileType");
            // Noted before the answer is built, so the list counts requests, including those
            // answered with an error status. An entry reads "hall/1": map name, slash, file type.
            downloads.push_back(key);
            res.status = archive_status;
            // operator[] makes an empty entry for an unknown key, so such a download gets an empty
            // body.
            res.set_content(archives[key], "application/octet-stream");
        });
        // Binding before the thread starts fixes port_ while only this thread uses it. The system
        // picks a free port, so parallel test runs do not collide.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // listen_after_bind() blocks until stop(), hence the thread. The constructor then waits
        // until the server runs, so the first request of a test finds it listening.
        thread_ = std::thread([this]() { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~VisionServer() {
        // stop() must come before join(): it makes listen_after_bind() return, without which
        // join() would wait forever. A thread still joinable when destroyed would end the program.
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    // Serves the two archives of a map and announces their checksums.
    void publish(std::string const& map, std::string const& a0, std::string const& a1, bool upper = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        archives[map + "/0"] = a0;
        archives[map + "/1"] = a1;
        // The announced checksums are fixed here from the given bytes. A test that changes
        // `archives` afterwards therefore serves bytes that do not fit their checksum.
        std::string m0 = md5Of(a0), m1 = md5Of(a1);
        if (upper) {
            // Only the checksum of archive 0 is turned to upper case. The cast to unsigned char is
            // needed because toupper() is undefined for negative values.
            for (char& c : m0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // "md5" belongs to file type 0 and "vst2_md5" to file type 1. errCode is sent as a number
        // here, which the binding accepts and keeps as text.
        info[map] = R"({"state":true,"errCode":0,"data":{"map_name":")" + map + R"(","area_id":3,"md5":")" + m0 +
                    R"(","vst2_md5":")" + m1 + R"(","update_time":"t"}})";
    }

    std::mutex mutex_;
    std::map<std::string, std::string> info;
    std::map<std::string, std::string> archives;
    std::vector<std::string> downloads;
    int info_requests = 0;
    int archive_status = 200;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// Each test gets its own home folder, server and updater, with the maps "hall" and "dock" already
// known to the updater and nothing installed yet.
class Vision : public ::testing::Test {
protected:
    void SetUp() override {
        // Building a std::string from a null pointer is undefined, so an unset HOME is kept as
        // empty text.
        old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", home.path().c_str(), 1);
        // archive 0 holds four files, archive 1 the other three, as the server splits them
        for (size_t i = 0; i < kFiles.size(); ++i) {
            // Each text carries its file name, for example "v1 model.pt", so a file installed
            // under a wrong name would show in the comparison.
            testkit::writeFile(home.file(std::string(i < 4 ? "src0/" : "src1/") + kFiles[i]), "v1 " + kFiles[i]);
        }
        a0 = tarOf(home.file("src0"), {kFiles[0], kFiles[1], kFiles[2], kFiles[3]});
        a1 = tarOf(home.file("src1"), {kFiles[4], kFiles[5], kFiles[6]});
        // These two files also create the folders hall and dock, so they must be written before
        // AddVisionMapBySearchDir() looks for maps.
        testkit::writeFile(home.file("map/vismap/hall/keep.txt"), "mine");
        testkit::writeFile(home.file("map/vismap/dock/keep.txt"), "mine");
        update.Init("127.0.0.1", server.port(), "r1", true, [this](std::string const& name) { notified.push_back(name); });
        update.AddVisionMapBySearchDir(home.file("map/vismap"));
    }
    void TearDown() override { ::setenv("HOME", old_home_.c_str(), 1); }
    bool logged(std::string const& part) const {
        for (auto const& l : logs) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
    // The tests read an empty result as "not installed". That works because no source file is
    // empty: they hold "v1 <name>" or "v2".
    std::string live(std::string const& map, std::string const& file) const {
        return testkit::readFile(home.file("map/vismap/" + map + "/" + file));
    }

    testkit::TempDir home;
    std::string old_home_;
    VisionServer server;
    std::string a0, a1;
    std::vector<std::string> logs;
    std::vector<std::string> notified;
    // Declared last and so destroyed first: its log function and the callback given to Init()
    // write into `logs` and `notified`, which must outlive it.
    VisionMapUpdate update{[this](common::LogLevel, std::string const& text) { logs.push_back(text); }};
};

TEST_F(Vision, FirstCheckInstallsBothArchivesAndTellsOnlyForTheMapInUse) {
    server.publish("hall", a0, a1);
    server.publish("dock", a0, a1);
    // The argument names the map in use, but the check covers all maps added before. An empty
    // result means the check could run; failures of single maps show up in the log.
    EXPECT_EQ(update.UpdateFromWeb("hall"), "");
    for (auto const& f : kFiles) {
        EXPECT_EQ(live("hall", f), "v1 " + f) << f;
        EXPECT_EQ(live("dock", f), "v1 " + f) << f;
    }
    EXPECT_EQ(live("hall", "keep.txt"), "mine") << "other files of the folder stay";
    EXPECT_EQ(notified, (std::vector<std::string>{"hall"}));
    // Two maps with two archives each.
    EXPECT_EQ(server.downloads.size(), 4u);
    EXPECT_FALSE(QDir(QString::fromStdString(update.FormatUnzipPath("hall"))).exists()) << "unpack folder removed";

    // unchanged checksums (upper case from the server names the same archive): nothing fetched
    server.publish("hall", a0, a1, true);
    logs.clear();
    EXPECT_EQ(update.UpdateFromWeb("hall"), "");
    // Counted from the start of the test, so still 4. A comparison that minds upper and lower case
    // would fetch hall/0 again and give 5.
    EXPECT_EQ(server.downloads.size(), 4u);
    EXPECT_TRUE(logged("视觉地图[hall]无更新"));
    EXPECT_EQ(notified.size(), 1u);
}

TEST_F(Vision, OnlyTheChangedArchiveIsFetchedAndOnlyChangedFilesReplaced) {
    server.publish("hall", a0, a1);
    server.publish("dock", a0, a1);
    // Installs the first version of both maps with dock in use, which puts the one "dock" into
    // `notified`.
    update.UpdateFromWeb("dock");
    server.downloads.clear();
    testkit::writeFile(home.file("src1/top_lines.json"), "v2");
    // All three files are packed again though only top_lines.json differs. The checksum of archive
    // 1 changes, while two of its files keep their content.
    std::string const b1 = tarOf(home.file("src1"), {kFiles[4], kFiles[5], kFiles[6]});
    server.publish("hall", a0, b1);
    logs.clear();
    update.UpdateFromWeb("dock");
    // Archive 0 is published with the same bytes and dock is unchanged, so one request remains of
    // the possible four.
    EXPECT_EQ(server.downloads, (std::vector<std::string>{"hall/1"}));
    EXPECT_EQ(live("hall", "top_lines.json"), "v2");
    EXPECT_TRUE(logged("视觉地图[hall]:top_lines.json更新"));
    EXPECT_FALSE(logged("视觉地图[hall]:model.pt更新"));
    // The list was not cleared: its single entry comes from the first check, and the second one
    // added nothing.
    EXPECT_EQ(notified, (std::vector<std::string>{"dock"})) << "hall is not the map in use";
}

TEST_F(Vision, ArchivesLackingAFileLeaveTheFolderAndForceANewDownload) {
    std::string const short0 = tarOf(home.file("src0"), {kFiles[0], kFiles[1], kFiles[2]});  // no model.pt
    server.publish("dock", short0, a1);
    server.publish("hall", a0, a1);
    EXPECT_EQ(update.UpdateFromWeb("dock"), "");
    EXPECT_TRUE(logged("不存在"));
    // Deleting the archives matters because their checksums equal the announced ones. If they
    // stayed, the next check would see no update and the folder would remain incomplete.
    EXPECT_TRUE(logged("视觉地图[dock]有下载 但更新失败.删除tar包确保重新下载."));
    // detail_conf.json was in the archive, so its absence shows that the set is checked for
    // completeness before the first file is copied.
    EXPECT_EQ(live("dock", "detail_conf.json"), "") << "nothing of the incomplete set was copied";
    EXPECT_FALSE(QDir(QString::fromStdString(update.FormatDownLoadDir("dock"))).exists());
    // hall has complete archives on the server, yet the failure of dock ends the check before hall
    // gets its turn.
    EXPECT_EQ(live("hall", "model.pt"), "") << "the check ends: maps after it wait";
}

TEST_F(Vision, HostileArchivesAreRefusedAndChangeNothing) {
    testkit::writeFile(home.file("src_evil/run.sh"), "echo");
    // tar stores the link itself and not the content of its target, so the archive really holds a
    // link named like an expected file.
    ASSERT_EQ(::symlink("/etc/passwd", home.file("src_evil/model.pt").c_str()), 0);
    struct Case {
        char const* label;
        std::string archive;
    };
    // Each archive has a single flaw. The link bears an allowed name, so its type must give it
    // away; run.sh is an ordinary file whose name is not in the set.
    std::vector<Case> const cases = {{"symbolic link", tarOf(home.file("src_evil"), {"model.pt"})},
                                     {"extra file", tarOf(home.file("src_evil"), {"run.sh"})}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        server.publish("hall", c.archive, a1);
        server.publish("dock", c.archive, a1);
        logs.clear();
        EXPECT_EQ(update.UpdateFromWeb("hall"), "");
        EXPECT_TRUE(logged("unzip output:"));
        EXPECT_TRUE(logged("视觉地图[hall]下载解压失败"));
        // Reading follows links, so an installed link would return the text of its target and fail
        // here.
        EXPECT_EQ(live("hall", "model.pt"), "");
        EXPECT_TRUE(notified.empty());
    }
}

TEST_F(Vision, FailedOrWrongDownloadsKeepTheInstalledArchiveAndFolder) {
    server.publish("hall", a0, a1);
    server.publish("dock", a0, a1);
    // "x" is neither of the two maps. Both get installed and nobody is notified, which is all this
    // test needs as its starting point.
    update.UpdateFromWeb("x");
    std::string const installed = testkit::readFile(update.FormatDownLoadFile("hall", VisionMapUpdate::kTar0));
    testkit::writeFile(home.file("src0/model.pt"), "v2");
    std::string const b0 = tarOf(home.file("src0"), {kFiles[0], kFiles[1], kFiles[2], kFiles[3]});
    struct Case {
        char const* label;
        int status;
        std::string served;
    };
    // In the first case the body is the right one and only the status speaks against it; in the
    // second the status is fine and only the checksum differs.
    for (Case const& c : {Case{"server error", 500, b0}, Case{"checksum differs", 200, "garbage"}}) {
        SCOPED_TRACE(c.label);
        server.publish("hall", b0, a1);
        // Must follow publish(), which would overwrite it. The announced checksum stays that of
        // b0, so "garbage" cannot match.
        server.archives["hall/0"] = c.served;
        server.archive_status = c.status;
        logs.clear();
        update.UpdateFromWeb("hall");
        EXPECT_TRUE(logged("map download fail"));
        // The download goes to a separate ".download" file, so a failed one leaves the installed
        // archive as it was and the extra file is gone afterwards.
        EXPECT_EQ(testkit::readFile(update.FormatDownLoadFile("hall", VisionMapUpdate::kTar0)), installed);
        EXPECT_EQ(live("hall", "model.pt"), "v1 model.pt");
        EXPECT_FALSE(QFileInfo::exists(
            QString::fromStdString(update.FormatDownLoadFile("hall", VisionMapUpdate::kTar0) + ".download")));
    }
}

TEST_F(Vision, FileHelpers) {
    testkit::writeFile(home.file("h/file"), "x");
    // The steps build on each other: h/file exists until RemoveDir() takes the folder with its
    // content. Removing what is not there counts as success for files and folders alike.
    EXPECT_TRUE(update.RemoveFile(home.file("h/none"))) << "nothing there";
    EXPECT_FALSE(update.RemoveFile(home.file("h"))) << "a folder is no file";
    EXPECT_TRUE(update.MakeDir(home.file("h/file"))) << "something exists at the path";
    EXPECT_TRUE(update.MoveFile(home.file("h/file"), home.file("h/copy")));
    EXPECT_EQ(testkit::readFile(home.file("h/file")), "x") << "the source stays";
    EXPECT_TRUE(update.RemoveDir(home.file("h")));
    EXPECT_TRUE(update.RemoveDir(home.file("h")));
    EXPECT_EQ(VisionMapUpdate::GetFileMd5(home.file("none")), "");
    EXPECT_EQ(application::GetDirLastEntry("/a/b/c"), "c");
    // kTar1 becomes fileType=1, the number the test server uses in its key "<map>/1". The amrId is
    // the identity given to Init().
    EXPECT_EQ(update.FormatDownLoadUrl("m", VisionMapUpdate::kTar1),
              "http://127.0.0.1:" + std::to_string(server.port()) + "/map/visual/load/amr?amrId=r1&mapName=m&fileType=1");
}

TEST_F(Vision, WithoutHotUpdateFilesAreReplacedButNobodyIsTold) {
    // Replaces the set-up of SetUp(); the false switches the notification off but not the
    // installation.
    update.Init("127.0.0.1", server.port(), "r1", false, [this](std::string const& n) { notified.push_back(n); });
    update.AddVisionMap("hall", home.file("map/vismap/hall"));
    // Only hall is published.
    server.publish("hall", a0, a1);
    update.UpdateFromWeb("hall");
    EXPECT_EQ(live("hall", "model.pt"), "v1 model.pt");
    EXPECT_TRUE(notified.empty());
    EXPECT_FALSE(logged("通知更新"));
}

TEST_F(Vision, SetUpMessages) {
    VisionMapUpdate fresh{[](common::LogLevel, std::string const&) {}};
    EXPECT_EQ(fresh.UpdateFromWeb("x"), "无可用下载路径");
    // The port and the null callback do not matter here, since the call comes back with the
    // message about missing maps.
    fresh.Init("127.0.0.1", 1, "r1", true, nullptr);
    EXPECT_EQ(fresh.UpdateFromWeb("x"), "请调用AddNeedUpdateMap接口添加需要更新的地图");
    VisionMapUpdate bad{[](common::LogLevel, std::string const&) {}};
    bad.Init("127.0.0.1", 1, "../../x", true, nullptr);
    // The same message as before Init(): a refused identity leaves the updater without download
    // paths.
    EXPECT_EQ(bad.UpdateFromWeb("x"), "无可用下载路径") << "an identity that is no plain name prepares nothing";
    EXPECT_TRUE(VisionMapUpdate::CheckRobotType("V1"));
    EXPECT_FALSE(VisionMapUpdate::CheckRobotType("v1"));
    EXPECT_FALSE(VisionMapUpdate::CheckRobotType(""));
}

TEST_F(Vision, ResidentCheckTellsTheModulesThroughTheBus) {
    // The recorder has to be on the bus before serverCheck() runs, or the broadcasts would have no
    // receiver to note them.
    auto* recorder = mapstest::loadRecorder();
    ASSERT_NE(recorder, nullptr);
    stRobotConfig config;
    config.uuid = "r1";
    config.robot_type = "A-B-C-D-V1";
    config.map_path = home.file("map/hall");
    config.map_hot_update = true;
    controller::MiddleConf middle;
    middle.first.host = "127.0.0.1";
    middle.port = static_cast<uint16_t>(server.port());
    // Makes hall the map in use, so dock is installed without a broadcast of its own.
    algo::AtomDataBufferRW<std::string> current;
    current.set("hall");
    application::TaskBuff<application::stMapChangeTask> queue;
    algo::AtomDataBufferRW<algo::orientedpoint<double, double>> pose;
    application::MapServices services(config, current, queue, pose, [](int, int) {});
    services.configure(config, middle, QString::fromStdString(home.file("dl")));
    server.publish("hall", a0, a1);
    server.publish("dock", a0, a1);
    services.serverCheck();
    EXPECT_EQ(live("hall", "model.pt"), "v1 model.pt");
    std::vector<std::string> const b = recorder->broadcasts();
    // The order counts: first an empty layer list with the hot flag set, then the name of the map
    // to change to.
    EXPECT_EQ(b, (std::vector<std::string>{"map_info 0 hot=1", "change_map hall"}));
    EXPECT_TRUE(queue.empty()) << "the grid-map check found no map id endpoint and queued nothing";
    mapstest::unloadEverything();
}

TEST(VisionAnswer, BindingRules) {
    struct Case {
        char const* label;
        std::string body;
        bool ok;
    };
    // Wrong types are refused, while missing fields and null data are accepted. An error code does
    // not make an answer invalid: the first case carries 404 and still binds.
    std::vector<Case> const cases = {
        {"complete", R"({"state":true,"errCode":404,"data":{"map_name":"m","area_id":2}})", true},
        {"state as text", R"({"state":"true"})", false},
        {"area_id as text", R"({"state":true,"data":{"area_id":"2"}})", false},
        {"data as array", R"({"state":true,"data":[]})", false},
        {"not json", "<html>", false},
        {"null data", R"({"state":false,"data":null})", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh object for each case, so no value of an earlier answer can carry over.
        VisionMapUpdate::WebResp resp;
        EXPECT_EQ(VisionMapUpdate::ParseWebResp(c.body, resp), c.ok);
    }
    VisionMapUpdate::WebResp resp;
    ASSERT_TRUE(VisionMapUpdate::ParseWebResp(R"({"errCode":404})", resp));
    EXPECT_EQ(resp.errCode, "404");
    EXPECT_FALSE(resp.state) << "absent state is false";
    // Without a data object the area keeps -1, which differs from any area the answers here name.
    EXPECT_EQ(resp.data.area_id, -1);
}

}  // namespace
