// The peripheral devices on the real host: yqRobot in a temporary install tree with the real libyqComm.so
// and logger, TCP client connections of protocols 15 (picker), 17 (RFID reader), 13 (barcode scanner)
// and 14 to the test kit's device simulators on 127.0.0.1, the warehouse link over HTTP (protocol 12,
// the robot's port 1511 on 127.0.0.1) and a fleet-server link whose status records show the data pool.
// A fixture module publishes the robot's pose, hands the warehouse's device orders to "task" and prints
// the exceptions the robot's data collector publishes. The picker and RFID simulators write their frames
// in random pieces with junk in front. The port 1511 is the same for every robot of a real type on the
// machine: the test holds the machine-wide lock of that port while its robot runs, so that another test
// run on the machine waits for it, and it checks that the listener on the port is its own robot.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "build_paths.h"
#include "kit/fleet_server_peer.h"
#include "kit/loopback_peers.h"
#include "kit/machine_lock.h"
#include "kit/peripheral_sims.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "proto/robotdata.pb.h"

namespace {

using nlohmann::json;

constexpr int kWarehousePort = 1511;  // the HTTP node's port on a robot that is not simulated

class PeripheralDevices : public ::testing::Test {
protected:
    void SetUp() override {
        QString const bin = QString::fromStdString(tree.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(tree.file("home")));
        QDir().mkpath(QString::fromStdString(tree.file("log")));
        QDir().mkpath(QString::fromStdString(tree.file("params/logParams")));
        for (char const* conf : {"log4cpp_Platform.conf", "log4cpp_comm.conf"}) {
            ASSERT_TRUE(QFile::copy((QString(YQ_SOURCE_PARAMS) + QStringLiteral("/logParams/")) + conf,
                                    QString::fromStdString(tree.file("params/logParams/")) + conf));
        }
        ASSERT_TRUE(QFile::copy(QString(YQ_ROBOT_HOST), bin + "yqRobot"));
        for (char const* module : {"Comm", "Logger"}) {
            QString const name = QStringLiteral("libyq%1.so").arg(QLatin1String(module));
            ASSERT_TRUE(QFile::copy(QString(COMM_LIB_DIR) + name, bin + "lib/" + name)) << module;
        }
        ASSERT_TRUE(QFile::copy(QString(YQ_PERIPHERAL_FEEDER), bin + "lib/libyqPeripheralFeeder.so"));
    }
    void TearDown() override {
        if (host.state() != QProcess::NotRunning) {
            host.terminate();
            if (!host.waitForFinished(20000)) host.kill();
            host.waitForFinished(5000);
        }
        portLock.unlock();  // the robot has ended: the port is free for another run's robot
    }
    std::string output() {
        host.waitForReadyRead(50);
        out += host.readAll().toStdString();
        return out;
    }
    void startRobot(std::string const& comm) {
        ::testing::TestInfo const* test = ::testing::UnitTest::GetInstance()->current_test_info();
        ASSERT_TRUE(
            portLock.lock(std::string(test->test_suite_name()) + "." + test->name(), testkit::kRobotHttpPortWaitMs));
        for (char const* empty : {"config_PERITEST.ini", "config_install_PERITEST.ini", "config_user.ini"}) {
            ASSERT_TRUE(testkit::writeFile(tree.file(std::string("params/") + empty), "[Robot]\n"));
        }
        ASSERT_TRUE(
            testkit::writeFile(tree.file("params/config_site.ini"), "[Robot]\nrobot_type=PERITEST\nuuid=P7\n" + comm));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(tree.file("home")));
        host.setProcessEnvironment(env);
        host.setWorkingDirectory(QString::fromStdString(tree.file("bin")));
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(QString::fromStdString(tree.file("bin/yqRobot")), {"--with", "Logger", "Comm", "PeripheralFeeder"});
        ASSERT_TRUE(host.waitForStarted(10000));
    }
    // Waits until the warehouse port is this robot's: its host holds the listener there and answers a
    // query. Fails at once when the robot reports that its HTTP node could not listen (exception 117,
    // level 1): another process holds the port, and a request would reach that one.
    void waitOwnWarehouse() {
        bool refused = false;
        bool const ready = testkit::waitUntil(
            [&] {
                if (printed("collector exception 117 1\n")) return refused = true;
                return !testkit::tcpListenerOwners(kWarehousePort, {static_cast<int>(host.processId())}).empty() &&
                       !post(R"({"results":[{"task_id":"none"}]})").is_null();
            },
            30000);
        ASSERT_FALSE(refused) << "the robot could not listen on 127.0.0.1:" << kWarehousePort
                              << " (exception 117): the port is held by " << portHolders() << "\n"
                              << output();
        ASSERT_TRUE(ready) << "the robot's warehouse port 127.0.0.1:" << kWarehousePort
                           << " is not its own after 30 s; it is held by " << portHolders() << "\n"
                           << output();
    }
    // The processes that listen on the warehouse port, with their command lines.
    static std::string portHolders() {
        std::string text;
        for (int pid : testkit::tcpListenerOwners(kWarehousePort)) {
            std::string command = testkit::readFile("/proc/" + std::to_string(pid) + "/cmdline");
            std::replace(command.begin(), command.end(), '\0', ' ');
            text += (text.empty() ? "" : ", ") + ("pid " + std::to_string(pid) + " (" + command + ")");
        }
        return text.empty() ? "no process this user can see" : text;
    }
    // Whether the host printed this text (a fixture's line) so far.
    bool printed(std::string const& text) { return output().find(text) != std::string::npos; }
    // The warehouse's answer to one request, or null when there was no HTTP answer.
    static json post(std::string const& body) {
        httplib::Client c("127.0.0.1", kWarehousePort);
        c.set_connection_timeout(5, 0);
        c.set_read_timeout(20, 0);
        auto const r = c.Post("/wcstask", body, "application/json");
        if (!r || r->status != 200) return nullptr;
        return json::parse(r->body, nullptr, false);
    }
    static json order(std::string const& id, int command, std::string const& params = "") {
        return post(json{{"requests", {{{"task_id", id}, {"command", command}, {"params", params}}}}}.dump());
    }
    // The warehouse's result entry of an order (null before the robot answered it).
    static json result(std::string const& id) {
        json const r = post(json{{"results", {{{"task_id", id}}}}}.dump());
        if (!r.is_object() || !r.contains("results") || r["results"].empty()) return nullptr;
        json const entry = r["results"][0];
        if (!entry.contains("result") || entry["result"] == 2147483647) return nullptr;
        return entry;
    }
    static int readRegister(std::string const& reg) {
        json const r = post(json{{"b_read", true}, {"m_data", {{{reg, 0}}}}, {"session_id", 5}}.dump());
        if (!r.is_object() || !r.contains("m_data") || r["m_data"].empty() || !r["m_data"][0].contains(reg)) {
            return -99999;
        }
        return r["m_data"][0][reg].get<int>();
    }
    // The newest data pool the robot reported to the fleet server.
    json dataPool(testkit::FleetServerPeer const& fleet) const {
        auto const frames = fleet.frames();
        for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
            comm_protocol::RobotData msg;
            if (msg.ParseFromString(*it) && msg.has_robot_base()) {
                return json::parse(msg.robot_base().data_pool(), nullptr, false);
            }
        }
        return nullptr;
    }
    // The picker bodies the simulator received that answer one of its own requests.
    static json pickerReply(testkit::PickerSim const& picker, std::uint64_t seq) {
        for (std::string const& body : picker.bodies()) {
            json const j = json::parse(body, nullptr, false);
            if (j.is_object() && j.contains("executionResult") && j.value("seqNum", 0ULL) == seq) return j;
        }
        return nullptr;
    }

    testkit::TempDir tree;
    testkit::MachineLock portLock{testkit::kRobotHttpPortLock};  // held while the robot runs
    QProcess host;
    std::string out;
};

std::string commSection(int n, int port, int protocol, int pattern, bool sticky = false) {
    return "[Comm" + std::to_string(n) + "]\nhost=127.0.0.1\nport=" + std::to_string(port) +
           "\ntype=2\nmode=1\nprotocol=" + std::to_string(protocol) + "\npattern=" + std::to_string(pattern) +
           "\nsticky=" + (sticky ? "true" : "false") + "\n";
}

TEST_F(PeripheralDevices, PickerRfidAndScannerThroughTheRealRobot) {
    testkit::PickerSim picker(testkit::StreamStyle{true, true, 21});
    std::string const epcA("\xE2\x00\x00\x01", 4);
    testkit::RfidSim rfid({epcA, "AB"}, testkit::StreamStyle{true, true, 22});
    rfid.setInventories(3);
    testkit::ScannerSim scanner({"C1", "C2"});
    scanner.setReadings(3);
    testkit::TcpPeer inert;
    testkit::FleetServerPeer fleet;
    startRobot(commSection(1, picker.port(), 15, 4) + commSection(2, rfid.port(), 17, 3) +
               commSection(3, scanner.port(), 13, 0) + commSection(4, inert.port(), 14, 0) +
               commSection(5, fleet.port(), 3, 2, true) +
               "[Comm6]\nhost=127.0.0.1\nport=1\ntype=6\nmode=2\nprotocol=12\npattern=4\nbind_host=127.0.0.1\n"
               "[Picker]\nrequest_timeout=60\nmax_position_offset=1.0\n");
    ASSERT_TRUE(
        testkit::waitUntil([&] { return picker.connected() && rfid.connected() && scanner.connected(); }, 30000))
        << output();
    ASSERT_TRUE(testkit::waitUntil([&] { return inert.connected() && fleet.connected(); }, 30000)) << output();
    ASSERT_NO_FATAL_FAILURE(waitOwnWarehouse());

    // The feeder's pose has reached the picker's link (asked as the picker asks for it): the pick below carries it.
    // The feeder publishes every 50 ms from its start, but on a loaded machine the first one came after the pick.
    std::uint64_t probe = 500;
    bool asked = false;
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            json const answer = asked ? pickerReply(picker, probe) : json();
            if (!answer.is_null() && answer["position"]["x"] == 1.25) return true;
            if (asked && answer.is_null()) return false;  // not answered yet
            if (asked) ++probe;                           // answered before the pose came: ask again
            picker.sendBody(R"({"msgType":202,"seqNum":)" + std::to_string(probe) + "}");
            asked = true;
            return false;
        },
        30000))
        << output();

    // ---- picker: an outer pick reaches the picker framed, with valid CRCs ----
    picker.setAnswer(false, 0);
    ASSERT_FALSE(order("pk1", 2104, R"({"x":1500,"y":-200,"theta":90,"height":300,"opType":1,"binType":2})").is_null());
    json pick;
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            for (std::string const& body : picker.bodies()) {
                json const j = json::parse(body, nullptr, false);
                if (j.is_object() && j.value("msgType", -1) == 90) pick = j;
            }
            return !pick.is_null();
        },
        20000))
        << output();
    EXPECT_EQ(picker.badFrames(), 0);
    EXPECT_DOUBLE_EQ(pick["targetPosition"]["x"].get<double>(), 1.5);
    EXPECT_DOUBLE_EQ(pick["targetPosition"]["y"].get<double>(), -0.2);
    EXPECT_EQ(pick["targetHeight"].get<double>(), 300.0);
    // The pose in the request is the feeder's.
    EXPECT_DOUBLE_EQ(pick["position"]["x"].get<double>(), 1.25);
    std::uint64_t const pickSeq = pick["seqNum"].get<std::uint64_t>();

    // During the pick a position request moves the robot and is answered 201 with success.
    picker.sendBody(R"({"msgType":200,"seqNum":555,"position":{"x":0.3,"y":0.0,"theta":0.0}})");
    ASSERT_TRUE(testkit::waitUntil([&] { return !pickerReply(picker, 555).is_null(); }, 20000)) << output();
    EXPECT_EQ(pickerReply(picker, 555)["msgType"], 201);
    EXPECT_EQ(pickerReply(picker, 555)["executionResult"], 0);
    // The pose request is answered with the last "loc_state" pose.
    picker.sendBody(R"({"msgType":202,"seqNum":557})");
    ASSERT_TRUE(testkit::waitUntil([&] { return !pickerReply(picker, 557).is_null(); }, 20000));
    json const pose = pickerReply(picker, 557);
    EXPECT_EQ(pose["msgType"], 203);
    EXPECT_DOUBLE_EQ(pose["position"]["x"].get<double>(), 1.25);
    EXPECT_DOUBLE_EQ(pose["position"]["y"].get<double>(), -0.5);
    // The picker's response gives the warehouse its result (low 16 bits of 0x10005).
    picker.sendBody(R"({"msgType":91,"seqNum":)" + std::to_string(pickSeq) +
                    R"(,"executionResult":65541,"resMessageType":90})");
    json pkResult;
    ASSERT_TRUE(testkit::waitUntil([&] { return !(pkResult = result("pk1")).is_null(); }, 20000)) << output();
    EXPECT_EQ(pkResult["result"], 5);
    // With no pick pending a position request is refused.
    picker.sendBody(R"({"msgType":200,"seqNum":556,"position":{"x":0.3,"y":0.0,"theta":0.0}})");
    ASSERT_TRUE(testkit::waitUntil([&] { return !pickerReply(picker, 556).is_null(); }, 20000));
    EXPECT_NE(pickerReply(picker, 556)["executionResult"], 0);
    // Answered by the simulator: the result reaches the warehouse.
    picker.setAnswer(true, 0);
    ASSERT_FALSE(order("pk2", 2107).is_null());
    ASSERT_TRUE(testkit::waitUntil([&] { return !result("pk2").is_null(); }, 20000)) << output();
    EXPECT_EQ(result("pk2")["result"], 0);

    // ---- picker report: registers the warehouse reads, the data pool of the robot record ----
    picker.sendBody(R"({"msgType":0,"seqNum":3,"rotate":{"state":2,"position":1.5},"stretch":{"state":2,)"
                    R"("position":4.0},"trays":[{"id":0,"type":1,"state":2}],"version":"pv-9"})");
    ASSERT_TRUE(testkit::waitUntil([&] { return readRegister("21") == 57; }, 20000)) << output();
    EXPECT_EQ(readRegister("33"), 2);
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            json const pool = dataPool(fleet);
            return pool.is_object() && pool.value("DeviceDriverVersion", "") == "pv-9";
        },
        20000));
    EXPECT_EQ(dataPool(fleet).value("21", ""), "85.943669");
    // The report's flags reach the data collector, which publishes each change of its table: the tray
    // is at fault, the rotation is not, and turned but not extended is no abnormal state.
    for (char const* line :
         {"collector exception 147 1\n", "collector exception 152 0\n", "collector exception 260 0\n"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(testkit::waitUntil([&] { return printed(line); }, 20000)) << output();
    }
    // A faulty rotation extended past 30 with the tray well again turns the three flags over.
    picker.sendBody(R"({"msgType":0,"seqNum":4,"rotate":{"state":4,"position":1.5},"stretch":{"state":2,)"
                    R"("position":31.0},"trays":[{"id":0,"type":1,"state":0}],"version":"pv-9"})");
    for (char const* line :
         {"collector exception 147 0\n", "collector exception 152 1\n", "collector exception 260 1\n"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(testkit::waitUntil([&] { return printed(line); }, 20000)) << output();
    }
    // The registers of the same report: the rotation's state and the tray's.
    EXPECT_TRUE(testkit::waitUntil([&] { return readRegister("20") == 4 && readRegister("33") == 0; }, 20000))
        << readRegister("20") << " " << readRegister("33");

    // ---- RFID: start, acknowledgement, reports, end, a new start; "rfid" in the robot record ----
    ASSERT_FALSE(order("rf1", 2203).is_null());
    ASSERT_TRUE(testkit::waitUntil([&] { return rfid.starts() >= 4; }, 30000)) << output();
    ASSERT_TRUE(testkit::waitUntil([&] { return !result("rf1").is_null(); }, 20000));
    EXPECT_EQ(result("rf1")["result"], 0);
    json tags;
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            json const pool = dataPool(fleet);
            if (!pool.is_object() || !pool.contains("rfid")) return false;
            tags = json::parse(pool["rfid"].get<std::string>(), nullptr, false);
            return tags.is_array() && tags.size() == 2 && tags[0]["count"] == 2 && tags[1]["count"] == 2;
        },
        20000))
        << dataPool(fleet).dump();
    EXPECT_EQ(tags[0]["EPC"], "\xC3\xA2" + std::string("\x00\x00\x01", 3));  // bytes as code points
    EXPECT_EQ(tags[1]["EPC"], "AB");
    ASSERT_FALSE(order("rf2", 2204).is_null());
    ASSERT_TRUE(testkit::waitUntil([&] { return !result("rf2").is_null(); }, 20000));
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            json const pool = dataPool(fleet);
            return pool.is_object() && pool.value("rfid", "") == "[]";
        },
        20000));
    int const startsBefore = rfid.starts();
    ASSERT_FALSE(order("rf3", 2203).is_null());
    ASSERT_TRUE(testkit::waitUntil([&] { return rfid.starts() == startsBefore + 1; }, 20000));

    // ---- barcode scanner: 234, codes, 235 answered with the counts ----
    ASSERT_FALSE(order("bc1", 234).is_null());
    ASSERT_TRUE(testkit::waitUntil([&] { return scanner.triggers() >= 4; }, 20000)) << output();
    ASSERT_FALSE(order("bc2", 235).is_null());
    json codes;
    ASSERT_TRUE(testkit::waitUntil([&] { return !(codes = result("bc2")).is_null(); }, 20000));
    EXPECT_EQ(codes["result"], 0);
    EXPECT_EQ(json::parse(codes["extra"].get<std::string>(), nullptr, false),
              json::parse(R"({"codes":{"C1":1,"C2":0}})"));

    // ---- protocol 14: bytes are dropped, the robot goes on ----
    EXPECT_TRUE(inert.write(testkit::Bytes{1, 2, 3, 4}));
    EXPECT_EQ(readRegister("21"), 57);
    EXPECT_EQ(host.state(), QProcess::Running);
    EXPECT_EQ(picker.badFrames(), 0);
}

}  // namespace
