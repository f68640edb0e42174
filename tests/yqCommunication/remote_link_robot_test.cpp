// The remote link (protocol 16) on the real host: yqRobot in a temporary install tree with the real
// libyqComm.so, logger and data center, a protocol-16 server on a free port of 127.0.0.1 and a
// configured user whose password is kept as a PBKDF2 hash, and (in the first test) a probe module that
// grants the manual-control authority and prints the exceptions the robot's data collector publishes.
// The test kit's remote client logs in, opens its long connection, asks capabilities, sends
// heartbeats and disconnects; a bare connect spares the long connection, a newer client displaces it;
// without the authority every long connection is refused; no log file holds the password.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "kit/lidar_sims.h"
#include "kit/loopback_peers.h"
#include "kit/remote_link_client.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace {

using testkit::RemoteLinkClient;

bool remoteRobotHas(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// True when a sanitizer build's process reported a fault (address or undefined behaviour) in its output.
bool remoteRobotSanitizerFault(std::string const& output) {
    return output.find("ERROR: AddressSanitizer") != std::string::npos ||
           output.find("runtime error:") != std::string::npos;
}

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when unreadable.
long remoteRobotStatusKb(qint64 pid, std::string const& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:secret-pass
//   -kdfopt hexsalt:00112233445566778899aabbccddeeff -kdfopt iter:10000 PBKDF2
constexpr char kRemoteRobotUserIni[] =
    "[VelkanRemote]\nuser=operator\npassword_hash=pbkdf2-sha256$10000$00112233445566778899aabbccddeeff$"
    "6D:AC:C0:35:68:24:97:3F:4B:A4:F4:CA:3F:30:DD:36:BF:45:E5:F2:FC:A7:B2:2B:D4:A9:F9:3A:4E:3D:04:4F\n";
constexpr char kRemoteRobotPassword[] = "secret-pass";
constexpr char kRemoteRobotSuccess[] = R"({"robot_id":"R9","msg_param":[{"code":"0","errinfo":"success"}]})";

class RemoteLinkConnection : public ::testing::Test {
protected:
    void SetUp() override {
        QString const bin = QString::fromStdString(tree_.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(tree_.file("home")));
        QDir().mkpath(QString::fromStdString(tree_.file("log")));
        QDir().mkpath(QString::fromStdString(tree_.file("params/logParams")));
        for (char const* conf : {"log4cpp_Platform.conf", "log4cpp_comm.conf"}) {
            ASSERT_TRUE(QFile::copy((QString(YQ_SOURCE_PARAMS) + QStringLiteral("/logParams/")) + conf,
                                    QString::fromStdString(tree_.file("params/logParams/")) + conf));
        }
        // The remote link logs under a category of its own.
        ASSERT_TRUE(testkit::writeFile(tree_.file("params/logParams/log4cpp_VkRemote.conf"),
                                       "log4cpp.rootCategory=ERROR\n"
                                       "log4cpp.category.VkRemote=DEBUG, vkFile\n"
                                       "log4cpp.additivity.VkRemote=false\n"
                                       "log4cpp.appender.vkFile=FileAppender\n"
                                       "log4cpp.appender.vkFile.fileName=../log/VkRemote.log\n"
                                       "log4cpp.appender.vkFile.layout=PatternLayout\n"
                                       "log4cpp.appender.vkFile.layout.ConversionPattern=%m%n\n"));
        ASSERT_TRUE(QFile::copy(QString(YQ_ROBOT_HOST), bin + "yqRobot"));
        for (char const* module : {"Comm", "Logger", "Crate", "Camera", "Laser"}) {
            QString const name = QStringLiteral("libyq%1.so").arg(QLatin1String(module));
            ASSERT_TRUE(QFile::copy(QString(COMM_LIB_DIR) + name, bin + "lib/" + name)) << module;
        }
        ASSERT_TRUE(QFile::copy(QString(YQ_REMOTE_AUTH_PROBE), bin + "lib/libyqRemoteAuthProbe.so"));
        for (char const* empty : {"config_REMOTETEST.ini", "config_install_REMOTETEST.ini", "config_user.ini"}) {
            ASSERT_TRUE(testkit::writeFile(tree_.file(std::string("params/") + empty), "[Robot]\n"));
        }
        port_ = testkit::freeTcpPort();
        ASSERT_TRUE(testkit::writeFile(tree_.file("params/config_site.ini"),
                                       "[Robot]\nrobot_type=REMOTETEST\nuuid=R9\n"
                                       "[Comm1]\nhost=127.0.0.1\nport=" +
                                           std::to_string(port_) +
                                           "\ntype=2\nmode=2\nprotocol=16\npattern=5\nallow_peers=127.0.0.1\n" +
                                           kRemoteRobotUserIni + extraRemoteIni_));
    }
    void TearDown() override {
        if (host_.state() != QProcess::NotRunning) {
            host_.terminate();
            if (!host_.waitForFinished(20000)) host_.kill();
            host_.waitForFinished(5000);
        }
        // A fault found while the host ran or shut down (sanitizer builds) shows in its output.
        EXPECT_FALSE(remoteRobotSanitizerFault(hostText())) << hostOut_;
    }
    void startRobot(bool grant, QStringList const& extraModules = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(tree_.file("home")));
        host_.setProcessEnvironment(env);
        host_.setWorkingDirectory(QString::fromStdString(tree_.file("bin")));
        host_.setProcessChannelMode(QProcess::MergedChannels);
        QStringList modules{"--with", "Logger", "Crate", "Comm"};
        if (grant) modules << "RemoteAuthProbe";
        modules << extraModules;
        host_.start(QString::fromStdString(tree_.file("bin/yqRobot")), modules);
        ASSERT_TRUE(host_.waitForStarted(10000));
        // The link listens once the module has started.
        ASSERT_TRUE(testkit::waitUntil(
            [&] {
                RemoteLinkClient probe;
                return probe.connectTo(port_, 200);
            },
            30000))
            << why();
    }
    std::string const& hostText() {
        host_.waitForReadyRead(50);
        hostOut_ += host_.readAll().toStdString();
        return hostOut_;
    }
    // Every file the robot wrote under log/.
    std::string allLogs() const {
        std::string all;
        QDirIterator it(QString::fromStdString(tree_.file("log")), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) all += testkit::readFile(it.next().toStdString());
        return all;
    }
    std::string why() { return hostText() + "\n---- logs\n" + allLogs(); }

    // Opens a long connection for a login id on client; the answer's JSON.
    std::string openLong(RemoteLinkClient& client, std::int32_t id) {
        if (!client.connectTo(port_)) return "no connection";
        client.send(testkit::remoteFrame(testkit::kRemoteLongConnection, 1, id, "{}"));
        std::optional<testkit::RemoteFrameFields> const answer = client.readFrame(10000);
        return answer ? answer->json : "no answer";
    }

    testkit::TempDir tree_;
    QProcess host_;
    std::string hostOut_;
    int port_ = 0;
    std::string extraRemoteIni_;  // more keys of [VelkanRemote] (and further groups), set before SetUp()
};

TEST_F(RemoteLinkConnection, RealRobotServesLoginLongConnectionAndHeartbeatsAndANewerClientWins) {
    ASSERT_NO_FATAL_FAILURE(startRobot(true));
    // The configured user replaces the built-in pair.
    std::string code;
    EXPECT_FALSE(RemoteLinkClient::login(port_, "root", "Morlek@802731", &code).has_value());
    EXPECT_EQ(code, "1");
    std::optional<std::int32_t> const id = RemoteLinkClient::login(port_, "operator", kRemoteRobotPassword, &code);
    ASSERT_TRUE(id.has_value()) << "errCode " << code << "\n" << why();

    RemoteLinkClient client;
    EXPECT_EQ(openLong(client, *id), kRemoteRobotSuccess) << why();
    EXPECT_TRUE(testkit::waitUntil([&] { return remoteRobotHas(hostText(), "collector exception 121 1\n"); }, 20000))
        << why();
    EXPECT_TRUE(remoteRobotHas(hostText(), "remote auth allocate\n"));

    // Two capability requests in one write: two answers, each with its request's header.
    ASSERT_TRUE(client.send(testkit::remoteFrame(testkit::kRemoteCapability, 5, *id, "{}") +
                            testkit::remoteFrame(testkit::kRemoteCapability, 6, *id, "{ }")));
    // (The robot numbers the frames it decodes itself: the wire's sequence number is not kept.)
    for (std::uint16_t jsonLen : {2, 3}) {
        std::optional<testkit::RemoteFrameFields> const answer = client.readFrame(10000);
        ASSERT_TRUE(answer.has_value()) << why();
        EXPECT_EQ(answer->msg_type, testkit::kRemoteCapability);
        EXPECT_EQ(answer->json_len, jsonLen) << "the answer keeps the request's JSON length";
        EXPECT_EQ(answer->json, kRemoteRobotSuccess);
    }
    for (std::uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(client.send(testkit::remoteFrame(testkit::kRemoteHeartbeat, 10 + i, *id, "{}")));

    // A bare connect spares the long connection.
    {
        RemoteLinkClient scanner;
        ASSERT_TRUE(scanner.connectTo(port_));
        scanner.close();
    }
    ASSERT_TRUE(client.send(testkit::remoteFrame(testkit::kRemoteCapability, 20, *id, "{}")));
    std::optional<testkit::RemoteFrameFields> const still = client.readFrame(10000);
    ASSERT_TRUE(still.has_value()) << why();
    EXPECT_EQ(still->json, kRemoteRobotSuccess);

    // A second client that logs in displaces the first; the first login's id opens nothing any more.
    std::optional<std::int32_t> const second = RemoteLinkClient::login(port_, "operator", kRemoteRobotPassword);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *id);
    RemoteLinkClient newer;
    EXPECT_EQ(openLong(newer, *second), kRemoteRobotSuccess);
    EXPECT_TRUE(client.waitClosed(10000));

    // The newer client disconnects: the exception is cleared at the data collector.
    ASSERT_TRUE(newer.send(testkit::remoteFrame(testkit::kRemoteDisconnect, 21, *second, "{}")));
    EXPECT_TRUE(newer.waitClosed(10000));
    EXPECT_TRUE(testkit::waitUntil([&] { return remoteRobotHas(hostText(), "collector exception 121 0\n"); }, 20000))
        << why();

    // The logger writes on its own thread: wait for the logins' lines, then read every file.
    ASSERT_TRUE(testkit::waitUntil([&] { return remoteRobotHas(allLogs(), "登录请求 user:operator"); }, 20000))
        << why();
    std::string const logs = allLogs();
    EXPECT_FALSE(remoteRobotHas(logs, kRemoteRobotPassword));
    EXPECT_FALSE(remoteRobotHas(logs, "Morlek@802731"));
    EXPECT_EQ(host_.state(), QProcess::Running);
}

TEST_F(RemoteLinkConnection, RealRobotWithoutTheAuthorityRefusesEveryLongConnection) {
    ASSERT_NO_FATAL_FAILURE(startRobot(false));
    std::optional<std::int32_t> const id = RemoteLinkClient::login(port_, "operator", kRemoteRobotPassword);
    ASSERT_TRUE(id.has_value()) << why();
    RemoteLinkClient client;
    EXPECT_EQ(openLong(client, *id), "no answer");
    EXPECT_TRUE(client.waitClosed(10000));
    EXPECT_EQ(host_.state(), QProcess::Running);
}

// A stranger on the same network, never logged in (user id 0), streams its own drive while the
// operator's drive runs and after the operator stops: manual control ends at the operator's dead-man
// while the stranger still sends, and the stranger's connection is closed. A disconnect request from
// another connection ends only that connection; the operator's long connection still serves.
TEST_F(RemoteLinkConnection, RealRobotFollowsOnlyTheOperatorsDriveAndDisconnect) {
    ASSERT_NO_FATAL_FAILURE(startRobot(true));
    std::optional<std::int32_t> const id = RemoteLinkClient::login(port_, "operator", kRemoteRobotPassword);
    ASSERT_TRUE(id.has_value()) << why();
    RemoteLinkClient client;
    ASSERT_EQ(openLong(client, *id), kRemoteRobotSuccess) << why();
    RemoteLinkClient stranger;
    ASSERT_TRUE(stranger.connectTo(port_));

    std::string const own = R"({"robot_id":"R9","msg_param":[{"cmd_type":"PARAM_CHASSIS","vel_x":"100"}]})";
    std::string const theirs =
        R"({"robot_id":"R9","msg_param":[{"cmd_type":"PARAM_CHASSIS","vel_x":"-90","omg":"-4"}]})";
    auto const count = [&](std::string const& part) {
        std::string const& text = hostText();
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    auto const start = std::chrono::steady_clock::now();
    auto const since = [&] { return std::chrono::steady_clock::now() - start; };
    // Manual runs begun (121) and ended (122) 1.5 s after the operator stopped, the stranger still
    // sending: every run has ended. (A loaded machine may split the operator's drive into several.)
    std::optional<std::pair<std::size_t, std::size_t>> runs;
    std::uint32_t seq = 100;
    while (since() < std::chrono::milliseconds(3500)) {
        if (since() < std::chrono::seconds(1)) {
            ASSERT_TRUE(client.send(testkit::remoteFrame(testkit::kRemoteControl, ++seq, *id, own)));
        }
        if (since() > std::chrono::milliseconds(500) && stranger.connected()) {
            stranger.send(testkit::remoteFrame(testkit::kRemoteControl, ++seq, 0, theirs));
        }
        if (!runs && since() > std::chrono::milliseconds(2500)) {
            runs = std::make_pair(count("recorder task 121 "), count("recorder task 122 "));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ASSERT_TRUE(runs.has_value());
    std::printf(
        "RemoteLinkConnection: 2.5 s after the drive began (operator 0-1 s, stranger 0.5-3.5 s): %zu manual "
        "runs begun, %zu ended\n",
        runs->first, runs->second);
    EXPECT_GE(runs->first, 1u) << why();
    EXPECT_EQ(runs->first, runs->second) << "manual control still on while the stranger sends\n" << why();
    EXPECT_TRUE(stranger.waitClosed(10000)) << "the stranger's control requests close its connection";

    // A disconnect request from another connection closes that connection only.
    RemoteLinkClient other;
    ASSERT_TRUE(other.connectTo(port_));
    ASSERT_TRUE(other.send(testkit::remoteFrame(testkit::kRemoteDisconnect, 7, *id, "{}")));
    EXPECT_TRUE(other.waitClosed(10000));
    ASSERT_TRUE(client.send(testkit::remoteFrame(testkit::kRemoteCapability, 8, *id, "{}")));
    std::optional<testkit::RemoteFrameFields> const still = client.readFrame(10000);
    ASSERT_TRUE(still.has_value()) << "the operator's long connection was ended\n" << why();
    EXPECT_EQ(still->json, kRemoteRobotSuccess);
    EXPECT_EQ(host_.state(), QProcess::Running);
}

// Lockouts: 200 wrong logins in one write hold neither the operator's requests nor its next login;
// connections that never log in, as many as the node holds, neither keep a login out nor stay open
// past the idle time (2 s here).
TEST_F(RemoteLinkConnection, RealRobotLetsNoStrangerLockTheOperatorOut) {
    {
        std::ofstream ini(tree_.file("params/config_site.ini"), std::ios::app);
        ini << "login_idle_seconds=2\n";  // the file ends in the [VelkanRemote] group
    }
    ASSERT_NO_FATAL_FAILURE(startRobot(true));
    std::optional<std::int32_t> const id = RemoteLinkClient::login(port_, "operator", kRemoteRobotPassword);
    ASSERT_TRUE(id.has_value()) << why();
    RemoteLinkClient client;
    ASSERT_EQ(openLong(client, *id), kRemoteRobotSuccess) << why();

    RemoteLinkClient guesser;
    ASSERT_TRUE(guesser.connectTo(port_));
    std::string flood;
    for (int i = 0; i < 200; ++i) {
        flood += testkit::remoteFrame(
            testkit::kRemoteLogin, i, 0,
            R"({"cmd":"login","username":"operator","password":"guess)" + std::to_string(i) + R"("})");
    }
    ASSERT_TRUE(guesser.send(flood));
    // The first guess is answered: the worker has the other 199 in its queue.
    std::optional<testkit::RemoteFrameFields> const refused = guesser.readFrame(10000);
    ASSERT_TRUE(refused.has_value()) << why();
    EXPECT_EQ(testkit::remoteJsonString(refused->json, "errCode"), "1");
    auto const asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.send(testkit::remoteFrame(testkit::kRemoteCapability, 3, *id, "{}")));
    std::optional<testkit::RemoteFrameFields> const answer = client.readFrame(10000);
    double const waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    std::printf("RemoteLinkConnection: the operator's request behind 200 logins answered after %.2f s\n", waited);
    ASSERT_TRUE(answer.has_value()) << why();
    EXPECT_LT(waited, 3.0);
    EXPECT_TRUE(guesser.waitClosed(10000));
    EXPECT_TRUE(RemoteLinkClient::login(port_, "operator", kRemoteRobotPassword).has_value())
        << "one login per connection is checked: 199 guesses were never counted\n"
        << why();

    // As many idle connections as the node holds (16): a login still finds a place.
    std::vector<std::unique_ptr<RemoteLinkClient>> idle;
    for (int c = 0; c < 16; ++c) {
        idle.push_back(std::make_unique<RemoteLinkClient>());
        ASSERT_TRUE(idle.back()->connectTo(port_));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the robot has taken them all
    EXPECT_TRUE(RemoteLinkClient::login(port_, "operator", kRemoteRobotPassword).has_value()) << why();
    for (auto& connection : idle) EXPECT_TRUE(connection->waitClosed(10000)) << "closed after the idle time";
    ASSERT_TRUE(client.send(testkit::remoteFrame(testkit::kRemoteCapability, 4, *id, "{}")));
    std::optional<testkit::RemoteFrameFields> const still = client.readFrame(10000);
    ASSERT_TRUE(still.has_value()) << "the long connection outlives the idle time and the replacing\n" << why();
    EXPECT_EQ(still->json, kRemoteRobotSuccess);
    EXPECT_EQ(host_.state(), QProcess::Running);
}

// Bad input from many connections: 10,000 mutated frames, connections that announce 1 MiB frames and
// send half, JSON that is no request. The robot closes what can never form a message, drops the rest
// with its log lines, keeps serving its logged-in client, and its memory stays bounded (figures printed).
TEST_F(RemoteLinkConnection, RealRobotSurvivesBadFramesWithBoundedMemory) {
    ASSERT_NO_FATAL_FAILURE(startRobot(true));
    std::optional<std::int32_t> const id = RemoteLinkClient::login(port_, "operator", kRemoteRobotPassword);
    ASSERT_TRUE(id.has_value()) << why();
    long const before = remoteRobotStatusKb(host_.processId(), "VmRSS");
    ASSERT_GT(before, 0);

    std::vector<std::string> const seeds = {
        testkit::remoteFrame(testkit::kRemoteCapability, 1, *id, "{}"),
        testkit::remoteFrame(testkit::kRemoteHeartbeat, 2, *id, "{}"),
        testkit::remoteFrame(testkit::kRemoteControl, 3, *id, R"({"msg_param":[{"vel_x":"abc","vel_z":"1e10"}]})"),
        testkit::remoteFrame(0x7777, 5, *id, "not json at all"),
    };
    std::mt19937 rng(100);
    // 100 connections of 100 mutated frames each, written in one go; the robot may close any of them.
    // Each is ended on the client's side and read until the robot lets it go (after its last frame, or
    // at once on a frame that can never form a message), so every frame reaches the decoder and no
    // connection is still held when the next opens: the robot takes them one at a time however slowly
    // it runs, and the half frames and the long connection below find the slots free.
    for (int c = 0; c < 100; ++c) {
        std::string batch;
        for (int i = 0; i < 100; ++i) {
            std::string frame = seeds[rng() % seeds.size()];
            for (int m = 1 + static_cast<int>(rng() % 3); m > 0; --m)
                frame[rng() % frame.size()] = static_cast<char>(rng());
            batch += frame;
        }
        RemoteLinkClient bad;
        ASSERT_TRUE(bad.connectTo(port_)) << c << "\n" << why();
        bad.send(batch);
        bad.closeWrite();
        ASSERT_TRUE(bad.waitClosed(30000)) << "the robot keeps connection " << c << " whose peer left\n" << why();
    }
    // Ten connections hold half of an announced 1 MiB frame each (the node takes 16 at most).
    std::vector<std::unique_ptr<RemoteLinkClient>> holders;
    std::string const half = testkit::remoteFrame(testkit::kRemoteCapability, 9, *id, "{}",
                                                  std::string(512 * 1024, 'b'), std::nullopt, 1u << 20);
    for (int c = 0; c < 10; ++c) {
        holders.push_back(std::make_unique<RemoteLinkClient>());
        ASSERT_TRUE(holders.back()->connectTo(port_));
        ASSERT_TRUE(holders.back()->send(half));
    }
    // The login's long connection opens while those connections hang, and serves after they close.
    // (Failed logins would throttle every login for a minute: the mutated frames hold none.)
    RemoteLinkClient client;
    EXPECT_EQ(openLong(client, *id), kRemoteRobotSuccess) << why();
    long const holding = remoteRobotStatusKb(host_.processId(), "VmRSS");
    holders.clear();
    ASSERT_TRUE(client.send(testkit::remoteFrame(testkit::kRemoteCapability, 30, *id, "{}")));
    std::optional<testkit::RemoteFrameFields> const answer = client.readFrame(10000);
    ASSERT_TRUE(answer.has_value()) << why();
    EXPECT_EQ(answer->json, kRemoteRobotSuccess);
    long const after = remoteRobotStatusKb(host_.processId(), "VmRSS");
    long const peak = remoteRobotStatusKb(host_.processId(), "VmHWM");
    std::printf(
        "remote link robot memory: VmRSS %ld kB before, %ld kB with 10 half frames of 1 MiB held, %ld kB "
        "after; VmHWM %ld kB\n",
        before, holding, after, peak);
    // Ten half frames are 5 MiB; the bound leaves room for the allocator's own keep.
    EXPECT_LT(holding - before, 96 * 1024);
    EXPECT_LT(after - before, 96 * 1024);
    // No connection of the test met the limit (a refused one would have sent its frames nowhere).
    EXPECT_FALSE(remoteRobotHas(allLogs(), "connections held, the limit")) << why();
    EXPECT_EQ(host_.state(), QProcess::Running);
}

// The link's commands on the real robot: the speed control of yqRobot takes the manual drive and its
// simulated driver ("SimulatorDriver") the lift, the camera module with the kit's scripted camera the
// pictures, the lidar module with a WJ716 on the kit's simulator the scans; the probe module stands in
// for the dispatch controller (authority, "vk_set_pod") and records what no module of this robot takes. The reboot
// runs a script named sudo that records its arguments and its standard input.
class RemoteLinkCommands : public RemoteLinkConnection {
protected:
    void SetUp() override {
        script_ = tree_.file("sudo");
        args_ = tree_.file("sudo.args");
        input_ = tree_.file("sudo.input");
        ASSERT_TRUE(testkit::writeFile(
            script_, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_ + "'\ncat > '" + input_ + "'\nexit 0\n"));
        ::chmod(script_.c_str(), 0700);
        lidar_ = std::make_unique<testkit::WjSim>(testkit::WjSimOptions{}, std::vector<std::uint16_t>(811, 2500),
                                                  std::vector<std::uint16_t>(811, 600));
        std::string const passwordFile = tree_.file("sudo_password");
        ASSERT_TRUE(testkit::writeFile(passwordFile, std::string(kSudoPassword) + "\n"));
        ::chmod(passwordFile.c_str(), 0600);
        extraRemoteIni_ = "reboot_command=" + script_ + " shutdown -r now\nsudo_password_file=" + passwordFile +
                          "\n"
                          // The pod camera (0) and the ground camera (1): the scripted driver's frames as they are.
                          "[camera0]\nlocation=0\ncamera_type=90\nport=usb\nframe=20\nori_width=640\nori_height=480\n"
                          "show_original=1\n"
                          "[camera1]\nlocation=1\ncamera_type=90\nport=usb\nframe=20\nori_width=640\nori_height=480\n"
                          "show_original=1\n"
                          "[CameraModule]\nlog_root=" +
                          tree_.file("log") +
                          "\n"
                          // The front lidar: a WJ716 on the kit's simulator, 811 beams of 1/3 degree.
                          "[Laser]\nprotocol=wj716\nlocation=1\nname=127.0.0.1\nport=" +
                          std::to_string(lidar_->port()) + "\n";
        // The simulation peer drives the vehicle the speed control commands; its true poses go to truth_.
        truth_ = tree_.file("truth.txt");
        peer_.setProcessChannelMode(QProcess::MergedChannels);
        peer_.start(QString(YQ_SIM_PEER), {"--port", "0", "--truth", QString::fromStdString(truth_)});
        ASSERT_TRUE(peer_.waitForStarted(10000));
        ASSERT_TRUE(testkit::waitUntil(
            [&] {
                peer_.waitForReadyRead(50);
                peerOut_ += peer_.readAll().toStdString();
                return testkit::listeningPort(peerOut_) > 0;
            },
            20000))
            << peerOut_;
        extraRemoteIni_ += "[Simulator]\nhost=127.0.0.1\nport=" + std::to_string(testkit::listeningPort(peerOut_)) +
                           "\nprotocol=1\nmode=1\npattern=2\ntype=2\ninitial_pose=2, 2, 0\n";
        RemoteLinkConnection::SetUp();
        // The simulated vehicle controller, as the sample robot has it.
        ASSERT_TRUE(testkit::writeFile(tree_.file("params/config_REMOTETEST.ini"),
                                       "[Ability]\nopen_usb_watch_dog=false\n[Driver1]\nprotocol=main\n"
                                       "portName=127.0.0.1\nportCode=8001\ninitParams=@0=1, @1B=500\n"));
    }
    void TearDown() override {
        RemoteLinkConnection::TearDown();
        if (peer_.state() != QProcess::NotRunning) {
            peer_.kill();
            peer_.waitForFinished(5000);
        }
    }
    // The simulation peer's last true pose of vehicle 1 (x, y), none before its first line.
    std::optional<std::pair<double, double>> lastTruePose() const {
        std::istringstream in(testkit::endedLines(testkit::readFile(truth_)));
        std::optional<std::pair<double, double>> last;
        std::uint64_t vehicle = 0, stamp = 0;
        double x = 0.0, y = 0.0, theta = 0.0;
        while (in >> vehicle >> stamp >> x >> y >> theta) {
            if (vehicle == 1) last = std::make_pair(x, y);
        }
        return last;
    }
    static std::string control(std::string const& fields) {
        return R"({"robot_id":"R9","msg_param":[{)" + fields + "}]}";
    }
    // Sends one control request and returns the answer's fields (or none within 15 s).
    std::optional<testkit::RemoteFrameFields> ask(RemoteLinkClient& client, std::int32_t id,
                                                  std::string const& fields) {
        if (!client.send(testkit::remoteFrame(testkit::kRemoteControl, ++seq_, id, control(fields)))) return {};
        return client.readFrame(15000);
    }
    bool hostHas(std::string const& part) { return remoteRobotHas(hostText(), part); }
    std::size_t hostCount(std::string const& part) {
        std::string const& text = hostText();
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    static constexpr char kSudoPassword[] = "Reboot-Pass-771";
    QProcess peer_;
    std::string peerOut_, truth_;
    std::unique_ptr<testkit::WjSim> lidar_;
    std::string script_, args_, input_;
    std::uint32_t seq_ = 100;
};

TEST_F(RemoteLinkCommands, RealRobotDrivesLiftsFetchesSetsThePodAndReboots) {
    // SimulatorClient after Laser: the lidar module's own parser serves the front lidar.
    ASSERT_NO_FATAL_FAILURE(startRobot(true, {"SimulatorDriver", "Camera", "Laser", "SimulatorClient"}));
    std::optional<std::int32_t> const id = RemoteLinkClient::login(port_, "operator", kRemoteRobotPassword);
    ASSERT_TRUE(id.has_value()) << why();
    RemoteLinkClient client;
    ASSERT_EQ(openLong(client, *id), kRemoteRobotSuccess) << why();

    // Manual drive: 100 mm/s every 40 ms for 2 s puts the speed control in manual mode at 0.1 m/s; it
    // ends when the client stops, and the simulation peer's vehicle has gone about 0.2 m.
    std::optional<std::pair<double, double>> before;
    ASSERT_TRUE(testkit::waitUntil([&] { return (before = lastTruePose()).has_value(); }, 20000)) << peerOut_ << why();
    auto const start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        ASSERT_TRUE(client.send(testkit::remoteFrame(testkit::kRemoteControl, ++seq_, *id,
                                                     control(R"("cmd_type":"PARAM_CHASSIS","vel_x":"100")"))));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_TRUE(testkit::waitUntil([&] { return hostHas("recorder robot_inactive 1\n"); }, 20000)) << why();
    EXPECT_TRUE(testkit::waitUntil([&] { return hostHas("recorder control_speed 0.100 0.000 0.000\n"); }, 20000))
        << why();
    EXPECT_TRUE(testkit::waitUntil([&] { return hostHas("recorder robot_inactive 0\n"); }, 20000)) << why();
    EXPECT_TRUE(testkit::waitUntil([&] { return hostHas("recorder task 122 "); }, 20000)) << why();
    // The vehicle has come to rest once two true poses half a second apart agree.
    std::optional<std::pair<double, double>> after;
    EXPECT_TRUE(testkit::waitUntil(
        [&] {
            std::optional<std::pair<double, double>> const first = lastTruePose();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            after = lastTruePose();
            return first && after && std::hypot(after->first - first->first, after->second - first->second) < 1e-4;
        },
        20000));
    ASSERT_TRUE(after.has_value());
    double const driven = std::hypot(after->first - before->first, after->second - before->second);
    std::printf("RemoteLinkCommands: the simulated vehicle went %.3f m (x %.3f -> %.3f) on the 2 s drive\n", driven,
                before->first, after->first);
    EXPECT_GT(driven, 0.12) << "about 0.1 m/s for 2 s";
    EXPECT_LT(driven, 0.30);

    // A left turn: one command, followed until 75 ms after it, then manual control ends again. Every
    // manual run ends with 122; a stream delayed by more than 75 ms on a loaded machine may make two
    // runs of one drive, so the turn's run is counted from the runs before it.
    std::size_t const runsBefore = hostCount("recorder task 121 ");
    ASSERT_TRUE(client.send(testkit::remoteFrame(testkit::kRemoteControl, ++seq_, *id,
                                                 control(R"("cmd_type":"PARAM_EXECUTE_ROTATE_LEFT")"))));
    EXPECT_TRUE(testkit::waitUntil(
        [&] {
            std::size_t const runs = hostCount("recorder task 121 ");
            return runs > runsBefore && hostCount("recorder task 122 ") >= runs;
        },
        20000))
        << why();
    EXPECT_EQ(hostCount("recorder task 121 "), runsBefore + 1) << why();
    EXPECT_EQ(hostCount("recorder task 121 "), hostCount("recorder task 122 ")) << why();

    // The lift, both ways, answered from the simulated driver's task results (about 2 s each), with
    // "lift_status" following (the task's sub-command 100 up, 0 down).
    for (auto const& [fields, command] : std::vector<std::pair<std::string, std::string>>{
             {R"("cmd_type":"PARAM_EXECUTE_LIFT_UP","opt_type":"1")", "206"},
             {R"("cmd_type":"PARAM_EXECUTE_LIFT_DOWN","opt_type":"0")", "207"}}) {
        SCOPED_TRACE(command);
        std::optional<testkit::RemoteFrameFields> const answer = ask(client, *id, fields);
        ASSERT_TRUE(answer.has_value()) << why();
        EXPECT_EQ(answer->json, kRemoteRobotSuccess);
        EXPECT_TRUE(hostHas("recorder task " + command + " 100 vk_remote_"));
        EXPECT_TRUE(hostHas("recorder task_result " + command + " 0\n"));
        EXPECT_TRUE(testkit::waitUntil(
            [&] { return hostHas(command == "206" ? "recorder lift_status 100\n" : "recorder lift_status 0\n"); },
            20000))
            << why();
    }

    // Pictures: the camera's size and the luma bytes of a gray 100 (16 + 100 * 219 / 255 = 102). The
    // scripted cameras give frames only while open, so an answer shows that task 700 opened them.
    for (auto const& [type, device] : std::vector<std::pair<std::string, int>>{{"PARAM_CAMERA_GROUND_PIC_GET", 0},
                                                                               {"PARAM_CAMERA_POD_PIC_GET", 1}}) {
        SCOPED_TRACE(type);
        std::optional<testkit::RemoteFrameFields> const answer = ask(client, *id, R"("cmd_type":")" + type + "\"");
        ASSERT_TRUE(answer.has_value()) << why();
        QJsonObject const data = QJsonDocument::fromJson(QByteArray::fromStdString(answer->json))
                                     .object()
                                     .value(QStringLiteral("msg_data"))
                                     .toObject();
        EXPECT_EQ(data.value(QStringLiteral("width")).toInt(), 640) << answer->json.substr(0, 300);
        EXPECT_EQ(data.value(QStringLiteral("height")).toInt(), 480);
        EXPECT_EQ(data.value(QStringLiteral("device_type")).toInt(), device);
        QByteArray const luma = QByteArray::fromBase64(data.value(QStringLiteral("data")).toString().toLatin1());
        ASSERT_EQ(luma.size(), 640 * 480);
        EXPECT_EQ(luma.count(static_cast<char>(102)), luma.size());
    }
    EXPECT_TRUE(testkit::waitUntil([&] { return hostHas("recorder task 701 0 \n"); }, 20000)) << why();

    // A front scan: the lidar's point count and 4 bytes per point (once the lidar module streams).
    ASSERT_TRUE(testkit::waitUntil([&] { return lidar_->scansSent() >= 5; }, 20000)) << why();
    std::optional<testkit::RemoteFrameFields> const scan =
        ask(client, *id, R"("cmd_type":"PARAM_FRONT_LADIR_DATA_GET")");
    ASSERT_TRUE(scan.has_value()) << why();
    ASSERT_EQ(scan->msg_type, 4u) << scan->json;
    // The kit's client keeps the whole body; the scan answer's JSON length field tells where the tail
    // of packed points begins.
    ASSERT_GT(scan->json_len, 0u);
    ASSERT_LE(scan->json_len, scan->json.size());
    std::string const scanJson = scan->json.substr(0, scan->json_len);
    // 270 degrees in steps of 1/3 degree; 811 points of 4 bytes.
    EXPECT_NE(scanJson.find(R"("sample_num":810,)"), std::string::npos) << scanJson;
    EXPECT_NE(scanJson.find(R"("data_len":3244})"), std::string::npos) << scanJson;
    EXPECT_EQ(scanJson.back(), '}');
    ASSERT_EQ(scan->json.size() - scan->json_len, 4u * 811u);
    // 2.5 m and intensity 600: 2500 + 600 * 65536, little-endian.
    std::string const tail = scan->json.substr(scan->json_len);
    std::uint32_t word = 0;
    for (int b = 3; b >= 0; --b) word = (word << 8) | static_cast<unsigned char>(tail[b]);
    EXPECT_EQ(word, 2500u + 600u * 65536u);

    // Shields and the pod code.
    std::optional<testkit::RemoteFrameFields> const shield =
        ask(client, *id, R"("cmd_type":"PARAM_ALARM_SHIELD_SET","alarm_type":"0","shield_time":"30")");
    ASSERT_TRUE(shield.has_value()) << why();
    EXPECT_EQ(shield->json, kRemoteRobotSuccess);
    EXPECT_TRUE(testkit::waitUntil([&] { return hostHas("recorder obstacle_shield 30\n"); }, 20000)) << why();
    std::optional<testkit::RemoteFrameFields> const pod =
        ask(client, *id, R"("cmd_type":"PARAM_POD_CODE_SET","pod_code":"A-17")");
    ASSERT_TRUE(pod.has_value()) << why();
    EXPECT_EQ(pod->json, kRemoteRobotSuccess);
    EXPECT_TRUE(testkit::waitUntil([&] { return hostHas("stand-in pod [A-17]\n"); }, 20000)) << why();

    // Reboot: answered, reported as task 213, then the script ran with the password on its input only.
    std::optional<testkit::RemoteFrameFields> const reboot = ask(client, *id, R"("cmd_type":"PARAM_REBOOT_SET")");
    ASSERT_TRUE(reboot.has_value()) << why();
    EXPECT_EQ(reboot->json, kRemoteRobotSuccess);
    EXPECT_TRUE(
        testkit::waitUntil([&] { return testkit::readFile(input_) == std::string(kSudoPassword) + "\n"; }, 20000))
        << why();
    EXPECT_TRUE(testkit::waitUntil([&] { return testkit::readFile(args_) == "-S\n-p\n\nshutdown\n-r\nnow\n"; }, 20000))
        << testkit::readFile(args_);
    EXPECT_TRUE(hostHas("recorder shut_down 1\n"));
    EXPECT_TRUE(hostHas("recorder task_result 213 0\n"));
    EXPECT_TRUE(testkit::waitUntil([&] { return hostHas("shutdown WEXITSTATUS ret: 0"); }, 20000)) << why();

    // No log file and no output line holds a password.
    ASSERT_TRUE(testkit::waitUntil([&] { return remoteRobotHas(allLogs(), "触发重启机制"); }, 20000)) << why();
    std::string const logs = allLogs();
    for (std::string const& secret :
         {std::string(kSudoPassword), std::string(kRemoteRobotPassword), std::string("qelvo8851")}) {
        EXPECT_FALSE(remoteRobotHas(logs, secret)) << secret;
        EXPECT_FALSE(remoteRobotHas(hostText(), secret)) << secret;
    }
    EXPECT_EQ(host_.state(), QProcess::Running);
}

}  // namespace
