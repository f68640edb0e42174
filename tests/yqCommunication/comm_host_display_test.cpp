// The delivered module's display link on 127.0.0.1 with the kit's display client: the client offers
// its endpoint by UDP, the robot connects back by TCP and streams what the bus hands it; settings and
// operator tasks come back the same way; bad input is logged and the link goes on. The advertising
// role sends its offer to the broadcast setting.

#include <opencv2/core.hpp>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "algo/foundation/laser_item.h"
#include "comm_host.h"
#include "kit/display_client.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/stRobotBase.h"

namespace {

using comm_protocol::UiDatagram;
using commhost::HostTest;

constexpr char kHostDisplayUuid[] = "robot-98";

class CommDisplayDelivered : public HostTest {
protected:
    // A listening UDP display node on a free port admitting offers from 127.0.0.1; the robot's
    // identity comes from the "Base" record (no "uuid" call).
    void startJoining() {
        robotPort_ = testkit::freeUdpPort();
        start("[CommDisplay]\nhost=127.0.0.1\nport=" + std::to_string(robotPort_) +
                  "\ntype=1\nmode=2\nprotocol=2\npattern=2\noffer_hosts=127.0.0.1\n",
              kHostDisplayUuid);
    }
    // Offers until the robot has connected back and a pose sent on the bus reaches the client.
    bool join() {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (client_.accepted() == 0) client_.offer(robotPort_, kHostDisplayUuid);
            algo::RobotState pose;
            pose.x = 1.5;
            call("loc_state", pose);
            if (client_.count(UiDatagram::kCurrentState) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // True when a pose sent now reaches the client.
    bool stillStreams() {
        int const before = client_.count(UiDatagram::kCurrentState);
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            call("loc_state", algo::RobotState());
            if (client_.count(UiDatagram::kCurrentState) > before) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    int robotPort_ = 0;
    testkit::DisplayClient client_;
};

TEST_F(CommDisplayDelivered, OfferConnectsBackAndTheBusReachesTheClient) {
    startJoining();
    ASSERT_TRUE(join()) << commhost::logText();
    EXPECT_EQ(client_.accepted(), 1);
    EXPECT_TRUE(
        commhost::waitLog("Display: offer accepted, connecting to 127.0.0.1:" + std::to_string(client_.tcpPort())))
        << commhost::logText();

    algo::RobotSpeed speed;
    speed.vx = 0.25;
    call("control_speed", speed);
    call("path", std::vector<algo::RobotState>(3));
    auto scan = std::make_shared<algo::LaserItem>();
    scan->location = 1;
    scan->scan.assign(1080, algo::point<double>(1.0, 2.0));
    call("laser", scan);
    EXPECT_TRUE(client_.waitCount(UiDatagram::kControlSpeed, 1));
    EXPECT_TRUE(client_.waitCount(UiDatagram::kCurrentPath, 1));
    ASSERT_TRUE(client_.waitCount(UiDatagram::kLaserScan, 1));
    for (auto const& d : client_.datagrams()) {
        if (d.Item_case() == UiDatagram::kControlSpeed) {
            EXPECT_DOUBLE_EQ(d.control_speed().vx(), 0.25);
        } else if (d.Item_case() == UiDatagram::kCurrentPath) {
            EXPECT_EQ(d.current_path().states_size(), 3);
        } else if (d.Item_case() == UiDatagram::kLaserScan) {
            EXPECT_EQ(d.laser_scan().points_size(), 1080);
        }
    }
}

TEST_F(CommDisplayDelivered, SettingsTasksAndCameraComeBackOverTheLink) {
    startJoining();
    ASSERT_TRUE(join()) << commhost::logText();
    ASSERT_TRUE(client_.sendPool({{"show_camera", "1"}, {"foo", "bar"}}));
    EXPECT_TRUE(commhost::waitLog("Receive kv: foo bar")) << commhost::logText();

    comm_protocol::RobotTask task;
    task.set_robot_task_id("UI-1");
    task.set_command(400);
    task.set_need_response(true);
    ASSERT_TRUE(client_.sendTask(task));
    ASSERT_TRUE(commtest::waitUntil([] { return !commtest::tasks().empty(); }, 10000));
    EXPECT_EQ(commtest::tasks().front().task_id, "UI-1");
    call("task_result", 400, 0, std::string("UI-1"));
    ASSERT_TRUE(commtest::waitUntil(
        [this] {
            call("base_info", stRobotBase());
            for (auto const& d : client_.datagrams())
                if (d.Item_case() == UiDatagram::kRobotBase &&
                    d.robot_base().data_pool().find("\"UI-1\":\"0\"") != std::string::npos)
                    return true;
            return false;
        },
        10000))
        << commhost::logText();

    auto image = std::make_shared<valgo::ImageItem>();
    image->location = 3;
    image->image = cv::Mat(480, 640, CV_8UC1);
    cv::randu(image->image, 0, 255);  // noise: a JPEG of several pieces
    ASSERT_TRUE(commtest::waitUntil(
        [&] {
            call("image", image);
            return !client_.images().empty();
        },
        10000));
    auto const joined = client_.images().front();
    EXPECT_EQ(joined.camera, 3);
    EXPECT_EQ(joined.width, 640);
    EXPECT_EQ(joined.height, 480);
    EXPECT_EQ(joined.jpeg.substr(0, 2), std::string("\xff\xd8", 2));
}

TEST_F(CommDisplayDelivered, BadInputIsDroppedAndTheLinkGoesOn) {
    startJoining();
    ASSERT_TRUE(join()) << commhost::logText();
    UiDatagram unknown;
    unknown.mutable_heartbeat()->set_uuid(kHostDisplayUuid);
    std::string unknownField = std::string("\xa2\x01\x02\x08\x01", 5);  // field 20, not in the one-of
    std::string const frames[] = {"", std::string("\x0a\x10\x0a", 3), unknownField, std::string("\xef\xee\xed\xec", 4),
                                  std::string(70000, 'x')};
    for (auto const& f : frames) ASSERT_TRUE(client_.sendFrame(f));
    ASSERT_TRUE(client_.sendPool({{"img_quality", "99999999999"}, {"material_status", "abc"}}));
    comm_protocol::RobotTask bad;
    bad.set_command(400);
    bad.set_params("{\"local_task\":");
    ASSERT_TRUE(client_.sendTask(bad));
    std::mt19937 rng(98);
    UiDatagram seed;
    (*seed.mutable_data_pool()->mutable_kv_state())["jump_task"] = "0";
    std::string const seedBytes = seed.SerializeAsString();
    for (int i = 0; i < 10000; ++i) {
        std::string bytes = seedBytes;
        bytes[rng() % bytes.size()] = static_cast<char>(rng());
        client_.sendUdp(robotPort_, bytes);
    }
    EXPECT_TRUE(commhost::waitLog("Display: setting img_quality needs a decimal int, \"99999999999\" dropped"))
        << commhost::logText();
    EXPECT_TRUE(stillStreams());
    EXPECT_EQ(client_.accepted(), 1);
}

TEST_F(CommDisplayDelivered, AdvertisingRoleSendsItsOfferToTheBroadcastSetting) {
    int const serverPort = testkit::freeTcpPort();
    start("[CommDisplay]\nhost=127.0.0.1\nport=" + std::to_string(serverPort) +
              "\ntype=2\nmode=2\nprotocol=2\npattern=2\n"
              "[CommDisplay3]\nhost=127.0.0.1\nport=" +
              std::to_string(testkit::freeUdpPort()) + "\ntype=1\nmode=3\nprotocol=2\npattern=2\nbroadcast=127.0.0.1:" +
              std::to_string(client_.udpPort()) + "\n",
          kHostDisplayUuid);
    testing::internal::CaptureStdout();
    call("uuid", std::string(kHostDisplayUuid));
    UiDatagram got;
    bool offered = false;
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!offered && std::chrono::steady_clock::now() < end) {
        offered = client_.receiveUdp(got, 500) && got.Item_case() == UiDatagram::kOnlineInfo;
    }
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(offered) << commhost::logText();
    EXPECT_EQ(got.online_info().uuid(), kHostDisplayUuid);
    EXPECT_EQ(got.online_info().port(), serverPort);
    EXPECT_EQ(got.online_info().type(), 2);
}

}  // namespace
