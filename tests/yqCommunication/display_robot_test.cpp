// The display link on the real host: yqRobot in a temporary install tree runs the simulated robot (the
// simulation peer on a free port of 127.0.0.1, the sample configuration and map), the real
// libyqComm.so with a display node of its own, the camera module with the test kit's scripted camera,
// and a probe module that feeds a path, clouds and a dense scan and answers operator tasks. The test
// kit's display client offers its endpoint, the robot connects back and streams; settings and tasks
// come back the same way; silence ends the link and a new offer restores it. The advertising role is
// tried on a robot of its own.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "build_paths.h"
#include "kit/display_client.h"
#include "kit/loopback_peers.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace {

using comm_protocol::UiDatagram;

bool displayRobotHas(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// True when a sanitizer build's process reported a fault (address or undefined behaviour) in its output.
bool displayRobotSanitizerFault(std::string const& output) {
    return output.find("ERROR: AddressSanitizer") != std::string::npos ||
           output.find("runtime error:") != std::string::npos;
}

// The sample robot's uuid (params/config_site.ini).
constexpr char kDisplayRobotUuid[] = "1";

class DisplayLink : public ::testing::Test {
protected:
    void SetUp() override {
        QString const bin = QString::fromStdString(tree_.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(tree_.file("home")));
        QDir().mkpath(QString::fromStdString(tree_.file("log")));
        ASSERT_TRUE(QFile::copy(QString(YQ_ROBOT_HOST), bin + "yqRobot"));
        for (char const* module : {"Comm", "Localization", "Logger", "Crate", "Camera"}) {
            QString const name = QStringLiteral("libyq%1.so").arg(QLatin1String(module));
            ASSERT_TRUE(QFile::copy(QString(COMM_LIB_DIR) + name, bin + "lib/" + name)) << module;
        }
        ASSERT_TRUE(QFile::copy(QString(YQ_DISPLAY_FEED_PROBE), bin + "lib/libyqDisplayFeedProbe.so"));
        QString const params = QString(YQ_SOURCE_PARAMS);
        QDirIterator it(params, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QString const from = it.next();
            QString const to = QString::fromStdString(tree_.file("params")) + from.mid(params.size());
            QDir().mkpath(QFileInfo(to).path());
            ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
        }
        QProcess write;
        write.start(QString(YQ_SIM_PEER),
                    {"--write-map", QString::fromStdString(tree_.file("map")), "--map-name", "sim_site"});
        ASSERT_TRUE(write.waitForFinished(30000));
        ASSERT_EQ(write.exitCode(), 0) << write.readAll().toStdString();
    }
    void TearDown() override {
        stopBeating();
        if (host_.state() != QProcess::NotRunning) {
            host_.terminate();
            if (!host_.waitForFinished(20000)) host_.kill();
            host_.waitForFinished(5000);
        }
        // A fault found while the host ran or shut down (sanitizer builds) shows in its output.
        EXPECT_FALSE(displayRobotSanitizerFault(hostText())) << hostOut_;
        if (peer_.state() != QProcess::NotRunning) {
            peer_.kill();
            peer_.waitForFinished(5000);
        }
    }

    // The simulation peer on a free port, then the host with the sample's site file aimed at it and
    // `extraIni` added to it.
    void startRobot(std::string const& extraIni, QStringList const& modules) {
        peer_.setProcessChannelMode(QProcess::MergedChannels);
        peer_.start(QString(YQ_SIM_PEER), {"--port", "0"});
        ASSERT_TRUE(peer_.waitForStarted(10000));
        ASSERT_TRUE(testkit::waitUntil(
            [&] {
                peer_.waitForReadyRead(50);
                peerOut_ += peer_.readAll().toStdString();
                return testkit::listeningPort(peerOut_) > 0;
            },
            20000))
            << peerOut_;
        int const simPort = testkit::listeningPort(peerOut_);
        std::string const site = tree_.file("params/config_site.ini");
        std::string text = testkit::readFile(site);
        std::size_t const at = text.find("port=18101");
        ASSERT_NE(at, std::string::npos) << "the sample site file names the simulator's port";
        text.replace(at, 10, "port=" + std::to_string(simPort));
        // The warehouse link listens on a fixed port (uuid + 10000) that other tests of the sample robot
        // share: left out here.
        std::size_t const warehouse = text.find("[CommWarehouse]");
        ASSERT_NE(warehouse, std::string::npos);
        text.replace(warehouse, 15, "[NoWarehouse]");
        ASSERT_TRUE(testkit::writeFile(site, text + extraIni));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(tree_.file("home")));
        host_.setProcessEnvironment(env);
        host_.setWorkingDirectory(QString::fromStdString(tree_.file("bin")));
        host_.setProcessChannelMode(QProcess::MergedChannels);
        host_.start(QString::fromStdString(tree_.file("bin/yqRobot")), QStringList{"--with"} + modules);
        ASSERT_TRUE(host_.waitForStarted(10000));
    }
    std::string const& hostText() {
        host_.waitForReadyRead(50);
        hostOut_ += host_.readAll().toStdString();
        return hostOut_;
    }
    std::string why() { return hostText() + "\n---- comm.log\n" + testkit::readFile(tree_.file("log/comm.log")); }

    // Offers the client's endpoint until the robot has connected back `accepted` times in all.
    bool offerUntilAccepted(int accepted) {
        return testkit::waitUntil(
            [&] {
                if (client_.accepted() >= accepted) return true;
                client_.offer(robotPort_, kDisplayRobotUuid);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return client_.accepted() >= accepted;
            },
            30000);
    }
    // A heartbeat every 500 ms keeps the link online until stopBeating().
    void startBeating() {
        beating_ = true;
        beater_ = std::thread([this] {
            while (beating_.load()) {
                client_.heartbeat(robotPort_, kDisplayRobotUuid);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        });
    }
    void stopBeating() {
        beating_ = false;
        if (beater_.joinable()) beater_.join();
    }
    int countScans(int location, int points) {
        int n = 0;
        for (auto const& d : client_.datagrams()) {
            n += d.Item_case() == UiDatagram::kLaserScan && d.laser_scan().location() == location &&
                 d.laser_scan().points_size() == points;
        }
        return n;
    }

    testkit::TempDir tree_;
    QProcess peer_, host_;
    std::string peerOut_, hostOut_;
    testkit::DisplayClient client_;
    int robotPort_ = 0;
    std::atomic<bool> beating_{false};
    std::thread beater_;
};

TEST_F(DisplayLink, OfferedDisplayGetsTheRobotsStreamsSendsTasksAndRejoinsAfterSilence) {
    robotPort_ = testkit::freeUdpPort();
    std::string const ini =
        "[CommDisplay]\nhost=127.0.0.1\nport=" + std::to_string(robotPort_) +
        "\ntype=1\nmode=2\nprotocol=2\npattern=2\noffer_hosts=127.0.0.1\nallow_peers=127.0.0.1\n"
        "[camera0]\nlocation=0\ncamera_type=90\nport=usb\nframe=20\n"
        "fx=420.5\nfy=421.25\ncx=238.5\ncy=243.0\nk1=-0.12\nk2=0.03\nk3=0.001\nk4=-0.0005\nk5=0.002\n"
        "projective_model=0\n"
        "[CameraModule]\nlog_root=" +
        tree_.file("log") + "\n";
    ASSERT_NO_FATAL_FAILURE(startRobot(ini, {"SimulatorClient", "SimulatorDriver", "DefaultTask", "Logger", "Crate",
                                             "Comm", "Localization", "DisplayFeedProbe", "Camera"}));
    ASSERT_TRUE(offerUntilAccepted(1)) << why();
    startBeating();

    // Robot records keep coming, about every 500 ms: the time ten take is printed as a figure (no bound
    // on wall time is asserted: a loaded machine stretches it).
    ASSERT_TRUE(client_.waitCount(UiDatagram::kRobotBase, 1, 30000)) << why();
    int const firstRecords = client_.count(UiDatagram::kRobotBase);
    auto const since = std::chrono::steady_clock::now();
    ASSERT_TRUE(client_.waitCount(UiDatagram::kRobotBase, firstRecords + 10, 30000)) << why();
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    std::printf("DisplayLink: 10 robot records in %.2f s\n", seconds);

    // The simulated robot's pose and its lidar's scans (541 points, as they come), the fed path and the
    // fed scans of 2,201 points thinned to 733 after the first.
    EXPECT_TRUE(client_.waitCount(UiDatagram::kCurrentState, 1, 30000)) << why();
    EXPECT_TRUE(client_.waitCount(UiDatagram::kCurrentPath, 1, 30000));
    EXPECT_TRUE(client_.waitCount(UiDatagram::kControlSpeed, 1, 30000)) << why();
    EXPECT_TRUE(testkit::waitUntil([&] { return countScans(1, 541) > 0 && countScans(7, 733) > 0; }, 30000)) << why();
    EXPECT_EQ(countScans(7, 2201), 1) << "only a lidar's first scan goes out whole";
    for (auto const& d : client_.datagrams()) {
        if (d.Item_case() == UiDatagram::kCurrentPath) {
            ASSERT_EQ(d.current_path().states_size(), 3);
            EXPECT_DOUBLE_EQ(d.current_path().states(2).pose().x(), 4.0);
        }
    }
    // Clouds and camera images only after the display asks for them.
    EXPECT_EQ(client_.count(UiDatagram::kImage), 0);
    EXPECT_EQ(client_.count(UiDatagram::kPcloud), 0);
    client_.clear();
    ASSERT_TRUE(client_.sendPool({{"show_pcloud", "1"}, {"show_camera", "1"}}));
    ASSERT_TRUE(testkit::waitUntil([&] { return !client_.images().empty(); }, 30000)) << why();
    auto const image = client_.images().front();
    EXPECT_EQ(image.camera, 0);
    EXPECT_EQ(image.width, 480);
    EXPECT_EQ(image.height, 480);
    QImage const decoded =
        QImage::fromData(reinterpret_cast<uchar const*>(image.jpeg.data()), static_cast<int>(image.jpeg.size()), "JPG");
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.width(), image.width);
    EXPECT_EQ(decoded.height(), image.height);
    EXPECT_TRUE(decoded.isGrayscale());
    ASSERT_TRUE(client_.waitCount(UiDatagram::kPcloud, 2, 30000)) << why();
    bool whole = false, rest = false;
    for (auto const& d : client_.datagrams()) {
        if (d.Item_case() != UiDatagram::kPcloud) continue;
        EXPECT_EQ(d.pcloud().location(), 2);
        whole = whole || d.pcloud().points_size() == 3000;
        rest = rest || d.pcloud().points_size() == 1000;
    }
    EXPECT_TRUE(whole && rest) << "4,000 points go in pieces of 3,000 and 1,000";
    ASSERT_TRUE(client_.sendPool({{"show_pcloud", "0"}, {"show_camera", "0"}}));

    // An operator task that needs a response reaches the probe; its result rides in a later record.
    comm_protocol::RobotTask task;
    task.set_robot_task_id("UI-98");
    task.set_command(9801);
    task.set_need_response(true);
    ASSERT_TRUE(client_.sendTask(task));
    ASSERT_TRUE(testkit::waitUntil([&] { return displayRobotHas(hostText(), "display task 9801 UI-98 1\n"); }, 20000))
        << why();
    client_.clear();
    EXPECT_TRUE(testkit::waitUntil(
        [&] {
            for (auto const& d : client_.datagrams()) {
                if (d.Item_case() == UiDatagram::kRobotBase &&
                    displayRobotHas(d.robot_base().data_pool(), "\"UI-98\":\"0\""))
                    return true;
            }
            return false;
        },
        20000))
        << why();

    // Silence: the robot drops its connection; a new offer brings it back with its streams.
    stopBeating();
    ASSERT_TRUE(testkit::waitUntil([&] { return !client_.connected(); }, 30000)) << why();
    EXPECT_EQ(client_.accepted(), 1);
    client_.clear();
    ASSERT_TRUE(offerUntilAccepted(2)) << why();
    startBeating();
    EXPECT_TRUE(client_.waitCount(UiDatagram::kRobotBase, 1, 30000)) << why();
    EXPECT_TRUE(client_.waitCount(UiDatagram::kCurrentState, 1, 30000)) << why();
    EXPECT_EQ(host_.state(), QProcess::Running);
}

// Datagrams from the display's own address act on the robot only through the display session: with
// the link offline, a relocation, an operator task and settings (shield_laser 3600, set_rcs_ip) sent
// to the robot's display port change nothing; once the offer made the session, the same task on the
// session's connection reaches the robot, and one for another robot does not.
TEST_F(DisplayLink, DatagramsOutsideTheDisplaySessionDoNotActOnTheRobot) {
    robotPort_ = testkit::freeUdpPort();
    std::string const ini = "[CommDisplay]\nhost=127.0.0.1\nport=" + std::to_string(robotPort_) +
                            "\ntype=1\nmode=2\nprotocol=2\npattern=2\noffer_hosts=127.0.0.1\nallow_peers=127.0.0.1\n";
    ASSERT_NO_FATAL_FAILURE(startRobot(ini, {"Logger", "Crate", "Comm", "DisplayFeedProbe"}));
    ASSERT_TRUE(testkit::waitUntil([&] { return displayRobotHas(why(), "Display"); }, 20000)) << why();

    comm_protocol::UiDatagram relocate;
    relocate.mutable_relocate()->mutable_reloc_pose()->set_x(6.0);
    comm_protocol::UiDatagram task;
    task.mutable_robot_task()->set_robot_task_id("UI-OUT");
    task.mutable_robot_task()->set_command(9801);
    comm_protocol::UiDatagram pool;
    (*pool.mutable_data_pool()->mutable_kv_state())["shield_laser"] = "3600";
    (*pool.mutable_data_pool()->mutable_kv_state())["set_rcs_ip"] = "127.0.0.9";
    for (int i = 0; i < 3; ++i) {
        for (auto const* d : {&relocate, &task, &pool})
            ASSERT_TRUE(client_.sendUdp(robotPort_, d->SerializeAsString()));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(offerUntilAccepted(1)) << why();
    startBeating();
    comm_protocol::RobotTask other;
    other.set_robot_task_id("UI-OTHER");
    other.set_command(9803);
    other.set_robot_id("another-robot");
    ASSERT_TRUE(client_.sendTask(other));
    comm_protocol::RobotTask own;
    own.set_robot_task_id("UI-IN");
    own.set_command(9802);
    ASSERT_TRUE(client_.sendTask(own));
    ASSERT_TRUE(testkit::waitUntil([&] { return displayRobotHas(hostText(), "display task 9802 UI-IN 0\n"); }, 20000))
        << why();
    std::string const out = hostText();
    EXPECT_FALSE(displayRobotHas(out, "UI-OUT")) << why();
    EXPECT_FALSE(displayRobotHas(out, "UI-OTHER")) << why();
    std::size_t tasks = 0;
    for (std::size_t at = out.find("display task "); at != std::string::npos; at = out.find("display task ", at + 1))
        ++tasks;
    EXPECT_EQ(tasks, 1u) << "no relocation either\n" << why();
    std::string const log = testkit::readFile(tree_.file("log/comm.log"));
    EXPECT_FALSE(displayRobotHas(log, "Receive kv: shield_laser")) << why();
    EXPECT_FALSE(displayRobotHas(log, "Receive kv: set_rcs_ip")) << why();
    EXPECT_TRUE(displayRobotHas(log, "Display: task dropped (no display online)")) << why();
    EXPECT_EQ(host_.state(), QProcess::Running);
}

// A robot with a display TCP server and a mode-3 node aimed at the client's UDP port (as broadcast
// setting) offers its server's endpoint by itself.
TEST_F(DisplayLink, AdvertisingRobotOffersItsServerToTheBroadcastSetting) {
    int const serverPort = testkit::freeTcpPort();
    std::string const ini =
        "[CommDisplay]\nhost=127.0.0.1\nport=" + std::to_string(serverPort) +
        "\ntype=2\nmode=2\nprotocol=2\npattern=2\nallow_peers=127.0.0.1\n"
        "[CommDisplay3]\nhost=127.0.0.1\nport=" +
        std::to_string(testkit::freeUdpPort()) +
        "\ntype=1\nmode=3\nprotocol=2\npattern=2\nbroadcast=127.0.0.1:" + std::to_string(client_.udpPort()) + "\n";
    ASSERT_NO_FATAL_FAILURE(startRobot(
        ini, {"SimulatorClient", "SimulatorDriver", "DefaultTask", "Logger", "Crate", "Comm", "Localization"}));
    UiDatagram got;
    bool offered = false;
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!offered && std::chrono::steady_clock::now() < end) {
        offered = client_.receiveUdp(got, 500) && got.Item_case() == UiDatagram::kOnlineInfo;
    }
    ASSERT_TRUE(offered) << why();
    EXPECT_EQ(got.online_info().uuid(), kDisplayRobotUuid);
    EXPECT_EQ(got.online_info().port(), serverPort);
    EXPECT_EQ(got.online_info().type(), 2);
}

}  // namespace
