// The real yqRobot in a temporary install tree with the delivered driver module, the real logger and data
// center, and a probe module playing localization, against the controller simulator on 127.0.0.1. The
// driver's listen port (8001 on a robot) is moved to a free pair of ports through YQ_DRIVER_LISTEN_PORT,
// so that runs on one machine never take each other's datagrams.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "build_paths.h"
#include "kit/controller_sim.h"
#include "kit/lidar_frames.h"
#include "kit/log4cpp_config.h"
#include "kit/loopback_peers.h"
#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace {

using testkit::Bytes;

std::uint64_t nowMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// The program's output, read as it comes.
class Host {
public:
    // The program is root/bin/yqRobot; HOME is home.
    Host(std::string const& root, std::string const& home, int listenPort,
         std::map<std::string, std::string> const& extraEnv = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("YQ_DRIVER_LISTEN_PORT"), QString::number(listenPort));
        env.insert(QStringLiteral("HOME"), QString::fromStdString(home));
        for (auto const& [key, value] : extraEnv)
            env.insert(QString::fromStdString(key), QString::fromStdString(value));
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(QString::fromStdString(root + "/bin"));
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QString::fromStdString(root + "/bin/yqRobot"), QStringList());
    }
    ~Host() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // Reads what arrived; the lines so far.
    std::vector<std::string> const& lines() {
        process_.waitForReadyRead(20);
        buffer_ += process_.readAll().toStdString();
        std::size_t end;
        while ((end = buffer_.find('\n')) != std::string::npos) {
            lines_.push_back(buffer_.substr(0, end));
            buffer_.erase(0, end + 1);
        }
        return lines_;
    }
    // The lines that hold head, each from head on: every module's thread prints on the host's stdout, so
    // another thread's unfinished line may stand before a line printed whole.
    std::vector<std::string> linesFrom(std::string const& head) {
        std::vector<std::string> out;
        for (auto const& l : lines()) {
            std::size_t const at = l.find(head);
            if (at != std::string::npos) out.push_back(l.substr(at));
        }
        return out;
    }
    bool waitLine(std::string const& head, int timeoutMs = 20000) {
        return testkit::waitUntil([&] { return !linesFrom(head).empty(); }, timeoutMs);
    }
    // The program's peak resident memory so far (VmHWM), in MiB; -1 when it cannot be read.
    double peakMiB() const {
        std::string const status = testkit::readFile("/proc/" + std::to_string(process_.processId()) + "/status");
        std::size_t const at = status.find("VmHWM:");
        return at == std::string::npos ? -1.0 : std::atof(status.c_str() + at + 6) / 1024.0;
    }
    std::string all() {
        std::string out;
        for (auto const& l : lines()) out += l + "\n";
        return out;
    }
    bool stop() {
        process_.terminate();
        bool const done = process_.waitForFinished(30000);
        lines();
        return done;
    }

private:
    QProcess process_;
    std::string buffer_;
    std::vector<std::string> lines_;
};

std::pair<double, double> odomOf(std::string const& line) {
    std::istringstream in(line.substr(std::string("probe odom ").size()));
    double x = 0, y = 0;
    in >> x >> y;
    return {x, y};
}

// Lays out a robot tree under root: bin/yqRobot with the driver, logger and crate modules and the extra
// modules (file, name in bin/lib) in bin/lib, a log folder, and the driver's log category at level into
// root/log/driver.log; a failure names the step that failed.
::testing::AssertionResult StageDriverRobotTree(std::string const& root,
                                                std::vector<std::pair<char const*, char const*>> const& extraModules,
                                                char const* level = "DEBUG") {
    QString const bin = QString::fromStdString(root + "/bin/");
    QDir().mkpath(bin + "lib");
    QDir().mkpath(QString::fromStdString(root + "/log"));
    std::vector<std::pair<char const*, QString>> copies = {{YQ_ROBOT_HOST, bin + "yqRobot"},
                                                           {YQ_DRIVER_MODULE, bin + "lib/libyqDriver.so"},
                                                           {YQ_LOGGER_MODULE, bin + "lib/libyqLogger.so"},
                                                           {YQ_CRATE_MODULE, bin + "lib/libyqCrate.so"}};
    for (auto const& [file, name] : extraModules) copies.emplace_back(file, bin + "lib/" + name);
    for (auto const& [file, target] : copies) {
        if (!QFile::copy(QString(file), target))
            return ::testing::AssertionFailure() << "cannot copy " << file << " to " << target.toStdString();
    }
    std::string const conf = root + "/params/logParams/log4cpp_driver.conf";
    if (!testkit::writeFile(conf, testkit::log4cppCategoryConfig("driver", level, root + "/log/driver.log")))
        return ::testing::AssertionFailure() << "cannot write " << conf;
    return ::testing::AssertionSuccess();
}

TEST(DriverHostOdometry, ControllerOdometryInPoseAndNoticesOut) {
    testkit::TempDir tree;
    QDir().mkpath(QString::fromStdString(tree.file("home")));
    ASSERT_TRUE(StageDriverRobotTree(tree.path(), {{YQ_CTRL_PROBE, "libyqCtrlProbe.so"}}));

    testkit::ControllerSim sim;
    std::string const driverLog = tree.file("log/driver.log");
    ASSERT_TRUE(
        testkit::writeFile(tree.file("params/config_site.ini"),
                           "[Robot]\nrobot_type=AB1\nuuid=r1\nneed_map=false\n[Ability]\nopen_usb_watch_dog=false\n"
                           "[Driver]\nportName=127.0.0.1\nodomType=0\nportCode=" +
                               std::to_string(sim.port()) + "\n"));

    int const kListenPort = testkit::freeUdpPortPair();
    ASSERT_NE(kListenPort, 0);
    Host host(tree.path(), tree.file("home"), kListenPort);
    // The stored odometry pose comes first, once.
    ASSERT_TRUE(host.waitLine("probe odom ")) << host.all();
    ASSERT_TRUE(host.waitLine("probe loc ")) << host.all();
    auto const seed = odomOf(host.linesFrom("probe odom ").front());
    EXPECT_NEAR(seed.first, 0.0, 1e-9);
    EXPECT_NEAR(seed.second, 0.5, 1e-9);
    EXPECT_EQ(host.linesFrom("probe odom ").size(), 1u) << host.all();

    // One second of kind-0 odometry at 1 m/s, every 20 ms; a stranger's runaway frames in between.
    sim.clear();
    std::uint64_t const start = nowMs();
    sim.startStream(kListenPort, testkit::odomTriple(1000, 0, 0), 20);
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        testkit::ControllerSim::sendFromStranger(kListenPort, testkit::odomTriple(100000, 0, 0));
        host.lines();
    }
    while (nowMs() < start + 1000) {
        host.lines();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sim.stopStream();
    std::uint64_t const stopped = nowMs();
    // The stream's last odometry is out once no new line has come for 300 ms: a loaded machine may hold the
    // host up with frames still in its socket (at most 10 s).
    std::size_t seen = 0;
    auto quietFrom = std::chrono::steady_clock::now();
    testkit::waitUntil(
        [&] {
            std::size_t const count = host.linesFrom("probe odom ").size();
            auto const now = std::chrono::steady_clock::now();
            if (count != seen) {
                seen = count;
                quietFrom = now;
            }
            return count >= 20 && now - quietFrom >= std::chrono::milliseconds(300);
        },
        10000);
    auto const odometry = host.linesFrom("probe odom ");
    ASSERT_GE(odometry.size(), 20u) << host.all() << testkit::readFile(driverLog).substr(0, 3000);
    auto const last = odomOf(odometry.back());
    // One second at 1 m/s, integrated over the receive times of the first and last frame: never more, and
    // less only by what a loaded machine delays the first frame.
    EXPECT_LE(last.first, 1.03);
    EXPECT_GE(last.first, 0.6);
    EXPECT_NEAR(last.second, 0.5, 1e-6);

    // Pose messages during the stream: every 50 ms, ahead of the localization pose by the odometry since
    // its time, stamped with the send time. The localization pose's time is carried in its y (ms mod 1000).
    std::vector<testkit::ControllerFrame> poses;
    for (auto const& f : sim.framesOf(0x17, 0x01)) {
        if (f.received_ms > start + 300 && f.received_ms < stopped) poses.push_back(f);
    }
    ASSERT_GE(poses.size(), 8u);
    // Each message is the localization pose brought forward by the odometry since its time, stamped with the
    // send time, or (when the look-ups could not reach the send time on a loaded machine) that pose as it
    // is, with its own time.
    int bridged = 0;
    for (auto const& f : poses) {
        testkit::ControllerPose pose;
        ASSERT_TRUE(testkit::decodePoseMessage(f.bytes, pose));
        EXPECT_LE(pose.timestamp, f.received_ms + 5);
        EXPECT_GE(pose.timestamp + 1000, f.received_ms);
        std::uint64_t const stamp =
            pose.timestamp - ((pose.timestamp % 1000 + 1000 - static_cast<std::uint64_t>(pose.y)) % 1000);
        double const ahead = (pose.x - 5000) / 1000.0;
        double const since = (static_cast<double>(pose.timestamp) - static_cast<double>(stamp)) / 1000.0;
        // y is truncated to whole millimetres, so the time read back from it may be 1 ms early.
        bool const asIs = pose.x == 5000 && pose.timestamp - stamp <= 1;
        bool const forward = since > 0.0 && std::abs(ahead - since) <= 0.03;
        EXPECT_TRUE(asIs || forward) << "x " << pose.x << " y " << pose.y << " t " << pose.timestamp;
        bridged += forward;
    }
    EXPECT_GE(bridged, static_cast<int>(poses.size()) / 2) << bridged << " of " << poses.size();
    auto const all = sim.framesOf(0x17, 0x01);
    std::vector<std::uint64_t> gaps;
    for (std::size_t i = 1; i < all.size(); ++i) gaps.push_back(all[i].received_ms - all[i - 1].received_ms);
    std::sort(gaps.begin(), gaps.end());
    ASSERT_FALSE(gaps.empty());
    EXPECT_NEAR(static_cast<double>(gaps[gaps.size() / 2]), 50.0, 25.0) << "median interval";

    // Capacity every 0.5 s; the localization exception (4, 2) as module error "3".
    EXPECT_TRUE(testkit::waitUntil([&] { return sim.framesOf(0x22, 0x18).size() >= 2; }));
    bool three = false;
    for (auto const& f : sim.framesOf(0x22, 0x19))
        three = three || (f.bytes.size() == 69 && f.bytes[4] == '3' && f.bytes[5] == 0);
    EXPECT_TRUE(three);

    // Odometry stopped: the watchdog raises its odometry exception.
    EXPECT_TRUE(host.waitLine("probe exception 310 1")) << host.all();

    EXPECT_TRUE(host.stop()) << host.all();
    if (std::getenv("YQ_KEEP_DRIVER_LOG")) std::system(("cp " + driverLog + " /tmp/driver_host.log").c_str());
    std::string const log = testkit::readFile(driverLog);
    EXPECT_NE(log.find("Independent pose CAN initialization failed: "), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("Dropping datagrams from 127.0.0.2"), std::string::npos);
    EXPECT_NE(log.find("get autoReloc 5 0 0"), std::string::npos);
}

Bytes named(std::uint8_t type, Bytes lead, std::string const& name) {
    Bytes field(30, 0);
    std::copy(name.begin(), name.end(), field.begin());
    lead.insert(lead.end(), field.begin(), field.end());
    return testkit::controllerFrame(0x22, type, lead);
}

std::string iniValue(std::string const& file, std::string const& key) {
    std::string const text = testkit::readFile(file);
    std::size_t const at = text.find("\n" + key + "=");
    if (at == std::string::npos) return std::string();
    std::size_t const begin = at + key.size() + 2;
    return text.substr(begin, text.find('\n', begin) - begin);
}

// The robot's folders as on a robot: HOME/bralon/{bin,params,map,log}; the driver finds them from its
// program's folder (bin/..), the host's map switch from HOME.
TEST(DriverHostCommands, EveryControllerCommandGetsItsAnswerFrameOrResult) {
    testkit::TempDir tree;
    std::string const home = tree.file("home");
    std::string const root = home + "/bralon";
    ASSERT_TRUE(StageDriverRobotTree(root, {{YQ_CMD_PROBE, "libyqCmdProbe.so"}}));

    testkit::ControllerSim sim;
    std::string const driverLog = root + "/log/driver.log";
    std::string const site = root + "/params/config_site.ini";
    std::string const install = root + "/params/config_install_AB1.ini";
    ASSERT_TRUE(testkit::writeFile(site, "[Robot]\nrobot_type=AB-1\nuuid=r1\nneed_map=false\nmap_path=" + root +
                                             "/map/m0\n[Ability]\nopen_usb_watch_dog=false\n"
                                             "[Driver]\nportName=127.0.0.1\nodomType=0\nportCode=" +
                                             std::to_string(sim.port()) + "\n"));
    ASSERT_TRUE(testkit::writeFile(install, "[Laser1]\npose=9 9 9\n"));
    ASSERT_TRUE(testkit::writeFile(root + "/version.conf", "2.1.43-test\n"));
    for (char const* f : {"m1.yaml.yqmap", "m1.zip", "vismap/m1/detail_conf.json", "e1.yaml.yqmap", "e1.pgm",
                          "vismap/e1/detail_conf.json"})
        ASSERT_TRUE(testkit::writeFile(root + "/map/" + f, "x"));

    int const port = testkit::freeUdpPortPair();
    ASSERT_NE(port, 0);
    Host host(root, home, port);
    // The link is up once its disk-usage notice arrives.
    ASSERT_TRUE(testkit::waitUntil([&] { return !sim.framesOf(0x22, 0x18).empty(); }, 20000)) << host.all();

    std::map<std::uint8_t, std::uint64_t> lastSent;  // a command type's repeat window is 500 ms
    auto const ask = [&](Bytes const& frame, std::uint8_t type, int timeoutMs = 10000) {
        auto const last = lastSent.find(frame[3]);
        if (last != lastSent.end()) {
            while (nowMs() < last->second + 600) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        lastSent[frame[3]] = nowMs();
        sim.clear();
        sim.send(port, frame);
        bool const answered = testkit::waitUntil(
            [&] {
                host.lines();
                return !sim.framesOf(0x22, type).empty();
            },
            timeoutMs);
        return answered ? sim.framesOf(0x22, type).front().bytes : Bytes();
    };
    auto const curMap = [&] {
        Bytes const a = ask(testkit::controllerFrame(0x22, 0x14, {}), 0x14);
        if (a.size() < 34) return std::string("<no answer>");
        std::string name(a.begin() + 4, a.begin() + 34);
        return name.substr(0, name.find('\0'));
    };
    auto const result = [](std::uint8_t code, std::uint8_t ok) {
        return testkit::controllerFrame(0x22, 0xFF, {code, ok});
    };

    EXPECT_EQ(curMap(), "m0");
    // Relocation: the probe reports "localized"; the verdict comes well inside 10 s.
    EXPECT_EQ(ask(testkit::controllerFrame(0x22, 0x02, Bytes(12, 0)), 0xFF, 10000), result(5, 1)) << host.all();
    // Map switch to a fixture map: answered at once; the robot's own map switch rewrites the site file.
    EXPECT_EQ(ask(named(0x0C, {}, "m1"), 0xFF), result(3, 1));
    ASSERT_TRUE(testkit::waitUntil([&] { return iniValue(site, "map_path") == root + "/map/m1"; })) << host.all();
    EXPECT_EQ(curMap(), "m1");
    EXPECT_EQ(ask(named(0x0C, {}, "none"), 0xFF), result(3, 0));
    // Mapping: the probe reports progress and a result through the data pool.
    EXPECT_EQ(ask(named(0x0D, {1}, "new1"), 0xFF), result(1, 1));
    EXPECT_TRUE(host.waitLine("probe task 901 new1"));
    ASSERT_TRUE(testkit::waitUntil([&] { return !sim.framesOf(0x22, 0x13).empty(); }));
    EXPECT_EQ(sim.framesOf(0x22, 0x13).front().bytes, testkit::controllerFrame(0x22, 0x13, {1}));
    ASSERT_FALSE(sim.framesOf(0x22, 0x1B).empty());
    EXPECT_EQ(sim.framesOf(0x22, 0x1B).front().bytes, testkit::controllerFrame(0x22, 0x1B, {0, 0, 0, 40}));
    EXPECT_EQ(ask(named(0x0D, {0}, ""), 0xFF), result(2, 1));
    EXPECT_EQ(ask(named(0x1C, {1}, "m1"), 0xFF), result(7, 1));
    EXPECT_EQ(ask(named(0x1C, {1}, "M1"), 0xFF), result(7, 0));
    EXPECT_EQ(ask(named(0x1C, {0}, "m1"), 0xFF), result(8, 1));
    EXPECT_EQ(ask(testkit::controllerFrame(0x22, 0x16, {}), 0x16), testkit::controllerFrame(0x22, 0x16, {1}));
    EXPECT_TRUE(host.waitLine("probe task 906 "));
    // Map store.
    EXPECT_EQ(ask(named(0x17, {}, "e1"), 0x17), testkit::controllerFrame(0x22, 0x17, {1}));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(root + "/map/e1.pgm")));
    Bytes const list = ask(testkit::controllerFrame(0x22, 0x15, {}), 0x15);
    ASSERT_EQ(list.size(), 1233u);
    EXPECT_EQ(std::string(list.begin() + 32, list.begin() + 35), "m1\n");
    // Configuration, version, calibration.
    Bytes floats;
    for (float v : {0.1f, 0.f, 0.f, 1.5707963f, 0.f, 0.f, 0.25f, 0.f, -1.5f}) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        for (int sh = 24; sh >= 0; sh -= 8) floats.push_back(static_cast<std::uint8_t>(bits >> sh));
    }
    sim.send(port, testkit::controllerFrame(0x22, 0x0E, floats));
    EXPECT_TRUE(testkit::waitUntil([&] { return iniValue(install, "pose") == "0.25 0 -1.5"; })) << host.all();
    EXPECT_EQ(iniValue(install, "camera_yaw"), "1.5708");
    std::string const version = "2.1.43-test";
    EXPECT_EQ(ask(testkit::controllerFrame(0x22, 0x20, {}), 0x20),
              testkit::controllerFrame(0x22, 0x20, Bytes(version.begin(), version.end())));
    EXPECT_EQ(ask(testkit::controllerFrame(0x22, 0x21, {1}), 0x21),
              testkit::controllerFrame(0x22, 0x21, {1, 1, 0, 0, 0, 1, 0}));
    // Unknown types and strangers get nothing.
    sim.clear();
    sim.send(port, testkit::controllerFrame(0x22, 0x12, {}));
    testkit::ControllerSim::sendFromStranger(port, testkit::controllerFrame(0x22, 0x20, {}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(sim.framesOf(0x22, 0x12).empty());
    EXPECT_TRUE(sim.framesOf(0x22, 0x20).empty());

    EXPECT_TRUE(host.stop()) << host.all();
    std::string const log = testkit::readFile(driverLog);
    EXPECT_NE(log.find("Dropping datagrams from 127.0.0.2"), std::string::npos);
    EXPECT_NE(log.find("Config file updated successfully"), std::string::npos);
    // What the controller's frames made of the mapping run reached it too.
    EXPECT_NE(host.all().find("probe task 902 "), std::string::npos);
}

// 1233-byte chunk datagrams of one head, reassembled in chunk order; empty when one is missing.
std::string reassembled(std::vector<testkit::ControllerFrame> const& chunks) {
    auto be32 = [](Bytes const& b, std::size_t at) {
        return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
               b[at + 3];
    };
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

Bytes fileRequest(std::uint8_t type, std::string const& name) {
    Bytes payload;
    for (std::uint64_t v : {std::uint64_t(77)}) {
        for (int s = 56; s >= 0; s -= 8) payload.push_back(static_cast<std::uint8_t>(v >> s));
    }
    for (std::uint32_t v : {28u, 0u, static_cast<std::uint32_t>(name.size()), 0u, 0u}) {
        for (int s = 24; s >= 0; s -= 8) payload.push_back(static_cast<std::uint8_t>(v >> s));
    }
    Bytes field(30, 0);
    std::copy(name.begin(), name.end(), field.begin());
    payload.insert(payload.end(), field.begin(), field.end());
    return testkit::controllerFrame(0x22, type, payload);
}

// Upload frames of `file` under one timestamp, 1000 bytes a chunk.
std::vector<Bytes> uploadFrames(std::uint8_t type, std::uint64_t stamp, std::string const& file) {
    std::vector<Bytes> out;
    auto const total = static_cast<std::uint32_t>((file.size() + 999) / 1000);
    for (std::uint32_t k = 1; k <= total; ++k) {
        std::string const chunk = file.substr((k - 1) * 1000, 1000);
        Bytes f = {0xAC, 0xED, 0x22, type};
        for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<std::uint8_t>(stamp >> s));
        for (std::uint32_t v : {28u, static_cast<std::uint32_t>(file.size()), static_cast<std::uint32_t>(chunk.size()),
                                total, k}) {
            for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<std::uint8_t>(v >> s));
        }
        f.insert(f.end(), chunk.begin(), chunk.end());
        f.push_back(0);
        out.push_back(f);
    }
    return out;
}

// The link's hardening setting where an operator puts it: the robot-type file holds the link's section
// [Driver1]; the site file adds bind_host either in a new section [Driver] (which sorts first and so
// becomes the link's only record, without a controller address) or in [Driver1] itself. A relocation
// from a stranger on the network (127.0.0.5) is never carried out: the record without an address refuses
// every sender with a line, the completed [Driver1] listens on the bound address and takes only the
// controller's frames.
TEST(DriverHostSections, TheBindSettingNeverOpensTheLinkToStrangers) {
    struct Case {
        char const* label;
        char const* siteSection;
        bool controllerTaken;
        char const* lines[2];
    };
    std::vector<Case> const cases = {
        {"bind_host in a new [Driver] section",
         "[Driver]\nbind_host=127.0.0.1\n",
         false,
         {"no controller address configured (portName \"\"): datagrams from every sender are refused",
          "Dropping datagrams from 127.0.0.5: no controller address configured (portName)"}},
        {"bind_host in the link's own section",
         "[Driver1]\nbind_host=127.0.0.1\n",
         true,
         {"controller link listens on 127.0.0.1",
          "Dropping datagrams from 127.0.0.5, not the controller's address 127.0.0.1"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir tree;
        QDir().mkpath(QString::fromStdString(tree.file("home")));
        ASSERT_TRUE(StageDriverRobotTree(tree.path(), {{YQ_CMD_PROBE, "libyqCmdProbe.so"}}));
        testkit::ControllerSim sim;
        std::string const driverLog = tree.file("log/driver.log");
        ASSERT_TRUE(testkit::writeFile(
            tree.file("params/config_AB1.ini"),
            "[Driver1]\nportName=127.0.0.1\nodomType=0\nportCode=" + std::to_string(sim.port()) + "\n"));
        ASSERT_TRUE(testkit::writeFile(
            tree.file("params/config_site.ini"),
            std::string("[Robot]\nrobot_type=AB1\nuuid=r1\nneed_map=false\n[Ability]\nopen_usb_watch_dog=false\n") +
                c.siteSection));
        int const port = testkit::freeUdpPortPair();
        ASSERT_NE(port, 0);
        Host host(tree.path(), tree.file("home"), port);
        ASSERT_TRUE(testkit::waitUntil(
            [&] {
                host.lines();
                return testkit::readFile(driverLog).find("Listen on port:") != std::string::npos;
            },
            20000))
            << host.all();
        Bytes const relocation = testkit::controllerFrame(0x22, 0x02, Bytes(12, 0));
        ASSERT_TRUE(testkit::ControllerSim::sendFromStranger(port, relocation, "127.0.0.5"));
        sim.send(port, testkit::odomTriple(0, 0, 0));
        bool const logged = testkit::waitUntil(
            [&] {
                host.lines();
                std::string const log = testkit::readFile(driverLog);
                for (char const* line : c.lines)
                    if (log.find(line) == std::string::npos) return false;
                return true;
            },
            20000);
        EXPECT_TRUE(logged) << testkit::readFile(driverLog).substr(0, 4000);
        // The controller's own relocation behind it: carried out on the completed section only.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        sim.send(port, relocation);
        if (c.controllerTaken) {
            EXPECT_TRUE(host.waitLine("probe task 1 ")) << host.all();
            EXPECT_EQ(host.linesFrom("probe task 1 ").size(), 1u) << host.all();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            EXPECT_TRUE(host.linesFrom("probe task 1 ").empty()) << host.all();
        }
        EXPECT_TRUE(host.stop()) << host.all();
    }
}

// A zip of a few kilobytes may hold an image of millions of pixels. Uploaded through the controller
// link, a 2236 x 2236 image of zeros (5 million occupied cells, within the cell and point limits) is
// installed but refused by the map memory budget when the robot switches to it, before its points are
// made: the site file keeps its map and the robot's peak memory grows by far less than the budget; a
// 9990 x 9990 image is refused from its header when the upload is installed.
TEST(DriverHostMapBudget, AHugeUploadedImageIsRefusedFromItsHeaderAndNeverBecomesTheSiteMap) {
    testkit::TempDir tree;
    std::string const home = tree.file("home");
    std::string const root = home + "/bralon";
    std::string const map = root + "/map/";
    ASSERT_TRUE(StageDriverRobotTree(root, {}));
    testkit::ControllerSim sim;
    std::string const driverLog = root + "/log/driver.log";
    std::string const site = root + "/params/config_site.ini";
    std::string const platformLog = root + "/log/Platform.log";
    ASSERT_TRUE(testkit::writeFile(root + "/params/logParams/log4cpp_Platform.conf",
                                   testkit::log4cppCategoryConfig("Platform", "DEBUG", platformLog)));
    ASSERT_TRUE(testkit::writeFile(site, "[Robot]\nrobot_type=AB1\nuuid=r1\nneed_map=true\nmap_path=" + map +
                                             "m0\n[Ability]\nopen_usb_watch_dog=false\n"
                                             "[Driver]\nportName=127.0.0.1\nodomType=0\nportCode=" +
                                             std::to_string(sim.port()) + "\n"));
    auto const yaml = [](std::string const& name) {
        return "%YAML:1.0 \nimage: " + name +
               ".pgm\nresolution: 0.05\norigin: [0, 0, 0]\nnegate: 0\noccupied_thresh : 0.65\nfree_thresh : 0.196\n";
    };
    ASSERT_TRUE(testkit::writeFile(map + "m0.yaml", yaml("m0")));
    ASSERT_TRUE(testkit::writeFile(map + "m0.yaml.yqmap", ""));
    ASSERT_TRUE(cv::imwrite(map + "m0.pgm", cv::Mat(40, 40, CV_8UC1, cv::Scalar(255))));
    // The two uploads: an image of zeros (every cell occupied), its description and an empty topology.
    struct Upload {
        char const* name;
        int side;
        std::uint64_t stamp;
    };
    std::vector<Upload> const uploads = {{"big", 2236, 5001}, {"huge", 9990, 5002}};
    std::map<std::string, std::string> zips;
    for (Upload const& u : uploads) {
        std::string const folder = tree.file(std::string("up_") + u.name);
        ASSERT_TRUE(testkit::writeFile(folder + "/" + u.name + ".yaml", yaml(u.name)));
        ASSERT_TRUE(testkit::writeFile(folder + "/" + u.name + ".yaml.yqmap", ""));
        ASSERT_TRUE(testkit::writeFile(folder + "/vismap/" + u.name + "/detail_conf.json", "{}"));
        ASSERT_TRUE(cv::imwrite(folder + "/" + u.name + ".png", cv::Mat(u.side, u.side, CV_8UC1, cv::Scalar(0))));
        QProcess pack;
        pack.setWorkingDirectory(QString::fromStdString(folder));
        // The archive's first member names the map: the map's own files first, its vision folder last.
        pack.start(QStringLiteral("zip"),
                   {QStringLiteral("-qr"), QString::fromStdString(folder + ".zip"),
                    QString::fromStdString(std::string(u.name) + ".png"),
                    QString::fromStdString(std::string(u.name) + ".yaml"),
                    QString::fromStdString(std::string(u.name) + ".yaml.yqmap"), QStringLiteral("vismap")});
        ASSERT_TRUE(pack.waitForFinished(20000));
        ASSERT_EQ(pack.exitCode(), 0);
        zips[u.name] = testkit::readFile(folder + ".zip");
        std::printf("DriverHostMapBudget: %s.zip of %zu bytes holds a %d x %d image\n", u.name, zips[u.name].size(),
                    u.side, u.side);
    }

    int const port = testkit::freeUdpPortPair();
    ASSERT_NE(port, 0);
    Host host(root, home, port);
    ASSERT_TRUE(testkit::waitUntil([&] { return !sim.framesOf(0x22, 0x18).empty(); }, 20000)) << host.all();
    double const startPeak = host.peakMiB();

    for (Upload const& u : uploads) {
        for (Bytes const& f : uploadFrames(0x13, u.stamp, zips[u.name])) sim.send(port, f);
        std::string const verdict = std::string("map upload of ") + u.name;
        ASSERT_TRUE(testkit::waitUntil(
            [&] {
                host.lines();
                return testkit::readFile(driverLog).find(verdict) != std::string::npos;
            },
            30000))
            << host.all();
    }
    std::string const log = testkit::readFile(driverLog);
    std::string uploadLines;  // for failure messages
    {
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.find("upload") != std::string::npos) uploadLines += line + "\n";
    }
    EXPECT_NE(log.find("map upload of big installed"), std::string::npos) << uploadLines;
    EXPECT_NE(log.find("map upload of huge refused: its image of 9990 x 9990 pixels is over the map memory budget of "
                       "256 MiB ([Robot] map_memory_mb)"),
              std::string::npos)
        << uploadLines;
    // Not decoded: the upload's bytes keep the PGM name, as for any image that does not decode.
    EXPECT_EQ(testkit::readFile(map + "huge.pgm").substr(0, 4), "\x89PNG");

    // The controller switches to the big map: answered at once; the robot's own switch refuses it.
    sim.clear();
    sim.send(port, named(0x0C, {}, "big"));
    EXPECT_TRUE(host.waitLine("Map " + map + "big.pgm refused: 4999696 cells and 4999696 points take about ", 30000))
        << testkit::readFile(platformLog);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(iniValue(site, "map_path"), map + "m0");
    double const endPeak = host.peakMiB();
    std::printf(
        "DriverHostMapBudget: peak memory %.0f MiB after start, %.0f MiB after both uploads and the switch "
        "(budget 256 MiB per map)\n",
        startPeak, endPeak);
    EXPECT_GT(startPeak, 0.0);
    EXPECT_LT(endPeak - startPeak, 256.0);
    EXPECT_TRUE(host.stop()) << host.all();
}

TEST(DriverHostFiles, ArchivesHeatMapsListsUploadsAndScans) {
    testkit::TempDir tree;
    std::string const home = tree.file("home");
    std::string const root = home + "/bralon";
    ASSERT_TRUE(StageDriverRobotTree(root, {{YQ_SCAN_PROBE, "libyqScanProbe.so"}}));

    testkit::ControllerSim sim;
    std::string const driverLog = root + "/log/driver.log";
    ASSERT_TRUE(testkit::writeFile(root + "/params/config_site.ini",
                                   "[Robot]\nrobot_type=AB-1\nuuid=r1\nneed_map=false\nmap_path=" + root +
                                       "/map/m1\n[Ability]\nopen_usb_watch_dog=false\n"
                                       "[Driver]\nportName=127.0.0.1\nodomType=0\nsendLaser=true\nportCode=" +
                                       std::to_string(sim.port()) + "\n"));
    std::string const map = root + "/map/";
    cv::Mat const image(200, 300, CV_8UC3, cv::Scalar(255, 255, 255));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(map + "vismap/m1")));
    ASSERT_TRUE(cv::imwrite(map + "m1.png", image));
    ASSERT_TRUE(testkit::writeFile(map + "m1.pgm", "P5\n1 1\n255\n\xff"));
    ASSERT_TRUE(testkit::writeFile(map + "m1.yaml", "image: m1.pgm\nmode: trinary\nresolution: 0.05\norigin: [-5, -5, 0]\n"));
    ASSERT_TRUE(testkit::writeFile(map + "m1.yaml.yqmap", "{}"));
    ASSERT_TRUE(testkit::writeFile(map + "vismap/m1/detail_conf.json", "{}"));
    ASSERT_TRUE(testkit::writeFile(map + "vismap/m1/top_points.json",
                                   R"({"stars":[{"crds":[0,0,1.2],"class_":"a","idx":0,"classIdx":2}]})"));
    ASSERT_TRUE(testkit::writeFile(map + "vismap/m1/pose.log",
                                   "{\"pose\":{\"x\":0,\"y\":0}}\n{\"pose\":{\"x\":3,\"y\":2}}\n"));
    ASSERT_TRUE(testkit::writeFile(map + "global_qr_map.json", "{}"));

    int const port = testkit::freeUdpPortPair();
    ASSERT_NE(port, 0);
    Host host(root, home, port);
    ASSERT_TRUE(testkit::waitUntil([&] { return !sim.framesOf(0x22, 0x18).empty(); }, 20000)) << host.all();
    auto const resultOf = [&](std::uint8_t code) {
        Bytes out;
        testkit::waitUntil(
            [&] {
                host.lines();
                for (auto const& f : sim.framesOf(0x22, 0xFF)) {
                    if (f.bytes.size() == 7 && f.bytes[4] == code) out = f.bytes;
                }
                return !out.empty();
            },
            20000);
        return out;
    };

    // Map archive: reassembled from its chunks, a sound zip.
    sim.clear();
    sim.send(port, fileRequest(0x0F, "m1"));
    EXPECT_EQ(resultOf(4), testkit::controllerFrame(0x22, 0xFF, {4, 1})) << host.all();
    std::string const zip = reassembled(sim.framesOf(0x22, 0x0F));
    ASSERT_FALSE(zip.empty());
    ASSERT_TRUE(testkit::writeFile(tree.file("got.zip"), zip));
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), QString::fromStdString(tree.file("got.zip"))});
    ASSERT_TRUE(unzip.waitForFinished(20000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAll().toStdString();

    // Heat map: a PNG that decodes, of the map image's size.
    sim.clear();
    sim.send(port, fileRequest(0x1A, "m1"));
    EXPECT_EQ(resultOf(6), testkit::controllerFrame(0x22, 0xFF, {6, 1})) << host.all();
    std::string const png = reassembled(sim.framesOf(0x22, 0x1A));
    cv::Mat const heat = cv::imdecode(std::vector<uchar>(png.begin(), png.end()), cv::IMREAD_COLOR);
    ASSERT_FALSE(heat.empty());
    EXPECT_EQ(heat.size(), image.size());

    // Map list.
    sim.clear();
    sim.send(port, testkit::controllerFrame(0x22, 0x15, {}));
    ASSERT_TRUE(testkit::waitUntil([&] { return !sim.framesOf(0x22, 0x15).empty(); }, 10000));
    EXPECT_EQ(reassembled(sim.framesOf(0x22, 0x15)), "m1\n");

    // Upload of an archive for map up1: its files appear; nothing is answered.
    std::string const upFolder = tree.file("up");
    ASSERT_TRUE(testkit::writeFile(upFolder + "/up1.pgm", "P5 up"));
    ASSERT_TRUE(testkit::writeFile(upFolder + "/up1.yaml", "resolution: 0.05\n"));
    ASSERT_TRUE(testkit::writeFile(upFolder + "/vismap/up1/detail_conf.json", "{\"up\":1}"));
    QProcess pack;
    pack.setWorkingDirectory(QString::fromStdString(upFolder));
    pack.start(QStringLiteral("zip"), {QStringLiteral("-r"), QStringLiteral("../up1.zip"), QStringLiteral("up1.pgm"),
                                       QStringLiteral("up1.yaml"), QStringLiteral("vismap")});
    ASSERT_TRUE(pack.waitForFinished(20000));
    ASSERT_EQ(pack.exitCode(), 0);
    sim.clear();
    for (Bytes const& f : uploadFrames(0x1D, 4242, testkit::readFile(tree.file("up1.zip")))) sim.send(port, f);
    EXPECT_TRUE(testkit::waitUntil([&] { return testkit::readFile(map + "vismap/up1/detail_conf.json") == "{\"up\":1}"; },
                                   20000))
        << host.all();
    EXPECT_EQ(testkit::readFile(map + "up1.pgm"), "P5 up");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(map + "up1.zip")));

    // Scans: once the controller speaks from port P, a 1081-point scan arrives at P + 1 as 9 datagrams.
    testkit::UdpPeer scans(0);
    std::unique_ptr<testkit::UdpPeer> commands;
    for (int attempt = 0; attempt < 50 && !commands; ++attempt) {
        try {
            commands = std::make_unique<testkit::UdpPeer>(scans.port() - 1);
        } catch (std::exception const&) {
            break;
        }
    }
    ASSERT_TRUE(commands) << "no free port below " << scans.port();
    ASSERT_TRUE(host.waitLine("probe scans started")) << host.all();
    commands->sendTo(port, testkit::controllerFrame(0x22, 0x20, {}));
    std::map<std::uint64_t, int> perScan;
    Bytes datagram;
    int from = 0;
    std::uint64_t complete = 0;
    auto const deadline = nowMs() + 10000;
    while (complete == 0 && nowMs() < deadline && scans.receive(datagram, from, 1000)) {
        if (datagram.size() < 32 || datagram[3] != 0x09) continue;
        std::uint64_t stamp = 0;
        for (int i = 4; i < 12; ++i) stamp = (stamp << 8) | datagram[i];
        if (++perScan[stamp] == 9) complete = stamp;
    }
    EXPECT_NE(complete, 0u) << "no scan arrived whole";
    EXPECT_EQ(from, port + 1) << "scans leave from the scan socket";
    EXPECT_TRUE(host.stop()) << host.all();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Kind 6: the robot's odometry from the lidar scans.

namespace {

struct HostOdometry {
    std::uint64_t stamp{0};
    double x{0}, y{0}, theta{0}, vx{0}, vy{0}, w{0};
};

HostOdometry hostOdometryOf(std::string const& line) {
    std::istringstream in(line.substr(std::string("probe odometry ").size()));
    HostOdometry o;
    in >> o.stamp >> o.x >> o.y >> o.theta >> o.vx >> o.vy >> o.w;
    return o;
}

testkit::World const& hostSite() {
    static testkit::World const world = testkit::World::testSite();
    return world;
}

}  // namespace

TEST(DriverLaserOdometry, KindSixPublishesOneOdometryPerLidarScanAlongTheDrive) {
    testkit::TempDir tree;
    std::string const home = tree.file("home");
    std::string const root = home + "/bralon";
    ASSERT_TRUE(StageDriverRobotTree(
        root, {{YQ_LASER_MODULE, "libyqLaser.so"}, {YQ_ODOM_IMU_PROBE, "libyqOdomImuProbe.so"}}, "INFO"));

    // The drive: 1 m/s along the hall and round a corner, a scan every 1/15 s stamped in the host's clock
    // (the lidar module drops scans stamped more than 1 s before its clock).
    double const frameMs = 1000.0 / 15.0;
    std::vector<testkit::Pose2> const truth =
        testkit::driveThrough({{3.0, 2.0}, {13.0, 2.0}, {13.0, 8.0}}, 1.0 / 15.0, 0.1);
    // The IMU's turn rate after each scan, as the driver reads it (its yaw is the negated integral).
    std::string rates;  // after the first scan's stamp, once it is known
    for (std::size_t k = 0; k + 1 < truth.size(); ++k) {
        double const turn =
            std::atan2(std::sin(truth[k + 1].theta - truth[k].theta), std::cos(truth[k + 1].theta - truth[k].theta));
        rates += std::to_string(-turn / (frameMs / 1000.0) * 180.0 / M_PI) + "\n";
    }

    testkit::ControllerSim sim;
    std::string const driverLog = root + "/log/driver.log";
    ASSERT_TRUE(
        testkit::writeFile(root + "/params/config_site.ini",
                           "[Robot]\nrobot_type=AB-1\nuuid=r1\nneed_map=false\n[Ability]\nopen_usb_watch_dog=false\n"
                           "[Driver]\nportName=127.0.0.1\nodomType=6\ndisThre=0.1\nportCode=" +
                               std::to_string(sim.port()) +
                               "\n[Laser]\nprotocol=UDP\nlocation=1\nname=127.0.0.1\nuse_recv_timestamp=true\n"));
    int const port = testkit::freeUdpPortPair();
    ASSERT_NE(port, 0);
    Host host(root, home, port, {{"YQ_PROBE_IMU_RATES", tree.file("imu_rates.txt")}});
    ASSERT_TRUE(host.waitLine("Scan receiver initialized")) << host.all();

    // The lidar: the system's own UDP protocol on 127.0.0.1:8008, stamped at 15 Hz and sent at most at
    // 15 Hz; each scan waits (up to 0.5 s) for the odometry of the one before, so that a loaded machine
    // slows the stream instead of making the lidar worker pass scans over (it reports only the newest of a
    // tick).
    testkit::LidarConfig lc;
    lc.beams = 721;
    testkit::SimLidar lidar(hostSite(), lc);
    testkit::OwnLidarParams params;
    params.angle_min = static_cast<float>(lc.angle_min);
    params.angle_max = static_cast<float>(lc.angle_max);
    params.angle_increment = static_cast<float>((lc.angle_max - lc.angle_min) / (lc.beams - 1));
    params.range_min = 0.05f;
    params.range_max = 30.0f;
    testkit::UdpPeer peer;
    std::uint64_t const base = nowMs() + 50;
    ASSERT_TRUE(testkit::writeFile(tree.file("imu_rates.txt"), std::to_string(base) + "\n" + rates));
    auto const start = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    for (std::size_t k = 0; k < truth.size(); ++k) {
        auto const stamp = static_cast<std::uint64_t>(std::llround(static_cast<double>(base) + k * frameMs));
        testkit::LidarScan const scan = lidar.scan(truth[k], stamp);
        std::vector<float> ranges(scan.ranges.begin(), scan.ranges.end());
        std::this_thread::sleep_until(start + std::chrono::microseconds(std::llround(k * frameMs * 1000.0)));
        if (k > 0) {
            std::string const previous =
                "probe odometry " + std::to_string(std::llround(static_cast<double>(base) + (k - 1) * frameMs)) + " ";
            testkit::waitUntil([&] { return !host.linesFrom(previous).empty(); }, 500);
        }
        for (auto const& datagram : testkit::ownLidarScan(stamp, params, ranges)) peer.sendTo(8008, datagram);
    }
    std::size_t scans = 0;
    testkit::waitUntil(
        [&] {
            scans = host.linesFrom("probe laser ").size();
            return scans > 0 && host.linesFrom("probe odometry ").size() >= scans;
        },
        5000);
    EXPECT_TRUE(host.stop()) << host.all();
    auto const laserLines = host.linesFrom("probe laser ");
    auto const odometryLines = host.linesFrom("probe odometry ");
    auto const feeds = host.linesFrom("probe feed_dog Odometry");
    // Every scan reaches the bus (a few may be passed over if the machine stalls).
    ASSERT_GE(laserLines.size(), truth.size() * 9 / 10) << host.all().substr(0, 4000);
    EXPECT_EQ(odometryLines.size(), laserLines.size()) << "one odometry per scan";
    EXPECT_EQ(feeds.size(), laserLines.size()) << "one watchdog feed per scan";

    std::vector<HostOdometry> track;
    for (auto const& l : odometryLines) track.push_back(hostOdometryOf(l));
    auto const indexOf = [&](std::uint64_t stamp) {
        return static_cast<std::size_t>(
            std::llround((static_cast<double>(stamp) - static_cast<double>(base)) / frameMs));
    };
    std::size_t const first = indexOf(track.front().stamp);
    ASSERT_LT(first, truth.size());
    double distance = 0.0;
    double worst = 0.0;
    for (std::size_t i = 0; i < track.size(); ++i) {
        SCOPED_TRACE(i);
        std::size_t const k = indexOf(track[i].stamp);
        ASSERT_LT(k, truth.size());
        if (i > 0) {
            std::size_t const j = indexOf(track[i - 1].stamp);
            for (std::size_t m = j + 1; m <= k; ++m)
                distance += std::hypot(truth[m].x - truth[m - 1].x, truth[m].y - truth[m - 1].y);
            // The jump guard: no published step longer than 0.4 m.
            EXPECT_LE(std::hypot(track[i].x - track[i - 1].x, track[i].y - track[i - 1].y), 0.4 + 1e-6);
        }
        // The dead band: each speed is 0 or above 0.05 in magnitude.
        for (double v : {track[i].vx, track[i].vy, track[i].w}) {
            EXPECT_TRUE(v == 0.0 || std::fabs(v) > 0.05) << v;
        }
        testkit::Pose2 const t = testkit::between(truth[first], truth[k]);
        worst = std::max(worst, std::hypot(track[i].x - t.x, track[i].y - t.y));
    }
    double const end = [&] {
        testkit::Pose2 const t = testkit::between(truth[first], truth[indexOf(track.back().stamp)]);
        return std::hypot(track.back().x - t.x, track.back().y - t.y);
    }();
    std::printf("kind-6 odometry through the host: %zu of %zu scans, %.1f m, end error %.3f m, worst %.3f m\n",
                laserLines.size(), truth.size(), distance, end, worst);
    EXPECT_GT(distance, 14.0);
    EXPECT_LT(worst, 0.01 * distance);
    EXPECT_NEAR(std::hypot(track[track.size() / 3].vx, track[track.size() / 3].vy), 1.0, 0.2) << "1 m/s";
    EXPECT_EQ(testkit::readFile(driverLog).find("laser-odom is too large jump"), std::string::npos);
    // The navigation library inside the driver module prints nothing: not even its laser odometry's
    // line when it takes its first frame.
    EXPECT_EQ(host.all().find("Laser odom init"), std::string::npos) << host.all().substr(0, 4000);
}
