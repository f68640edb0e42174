// The simulation peer: its vehicle driven directly, the sample map read back by the host's map reader,
// and the real yqSimPeer program on 127.0.0.1 fed with frames built from plain protobuf messages and
// sticky markers, good and bad.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QTcpSocket>

#include <cmath>
#include <string>
#include <vector>

#include "SimSite.h"
#include "SimVehicle.h"
#include "build_paths.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "proto/simulator.pb.h"
#include "yqCommon/VosVariant.h"
#include "yqMap/MapManager.h"

namespace {

// A lidar 0.3 m ahead of the robot's centre, looking straight ahead, on a vehicle that starts at
// (2, 2). 270 degrees in steps of 0.5 make 540 steps and so 541 points; beam i points to -135 +
// 0.5 i degrees, which puts beam 270 straight ahead. Tests that need a wheel model add
// driver_params themselves.
simulator::stSimulatorConfig frontLidarConfig() {
    simulator::stSimulatorConfig c;
    laser::tagRobotLasersParams l;
    l.laserLocation = 1;
    l.laserPose = {0.3, 0.0, 0.0};
    l.max_angle = 135 * 0.017453292519943;
    l.min_angle = -135 * 0.017453292519943;
    l.angle_step = 0.5 * 0.017453292519943;
    l.point_num = 541;
    l.max_range = 30;
    c.lasers.push_back(l);
    c.initial_state.x = 2;
    c.initial_state.y = 2;
    return c;
}

TEST(SimPeerVehicle, IntegratesSpeedCommandsAndDriftsItsOdometry) {
    testkit::World const world = simpeer::siteWorld();
    simpeer::SimVehicle v(world, frontLidarConfig(), simpeer::VehicleOptions{});
    v.command(algo::RobotSpeed(0.5, 0.0, 0.0));
    // One tick is 10 ms, so 100 ticks at 0.5 m/s move the vehicle by 0.5 m.
    for (int i = 0; i < 100; ++i) v.tick();
    EXPECT_NEAR(v.truth().x, 2.5, 1e-9);
    EXPECT_NEAR(v.truth().y, 2.0, 1e-9);
    algo::RobotState const odo = v.odometry(5);
    // The odometry stretches the travelled 0.5 m to 0.505 m, while the true pose stays exact. The
    // start pose itself is not scaled.
    EXPECT_NEAR(odo.x, 2.505, 1e-3) << "1 % scale error";
    EXPECT_GT(std::fabs(odo.theta), 1e-4) << "heading drift";
    // The reported speed is the commanded one without the scale error; 0.505 would fail here.
    EXPECT_NEAR(odo.vx, 0.5, 1e-6);
    EXPECT_EQ(odo.timestamp, 5u);

    // Replaces the earlier command as a whole: the vehicle now turns on the spot, and 1 rad/s for
    // 1 s gives 1 rad.
    v.command(algo::RobotSpeed(0.0, 0.0, 1.0));
    for (int i = 0; i < 100; ++i) v.tick();
    EXPECT_NEAR(v.truth().theta, 1.0, 1e-9);
}

TEST(SimPeerVehicle, ScansHaveTheConfiguredPointCountInTheRobotFrame) {
    testkit::World const world = simpeer::siteWorld();
    simpeer::SimVehicle v(world, frontLidarConfig(), simpeer::VehicleOptions{});
    // The argument is the time stamp the scans have to carry.
    auto const scans = v.scans(42);
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0]->location, 1);
    EXPECT_EQ(scans[0]->timestamp, 42u);
    ASSERT_EQ(scans[0]->scan.size(), 541u);
    ASSERT_EQ(scans[0]->intensity.size(), 541u);
    // The middle beam looks straight ahead from (2, 2) at the pillar-free east wall at x = 12.
    EXPECT_NEAR(scans[0]->scan[270].x, 10.0, 0.05);
    // Points are given from the robot's centre and not from the lidar. The beam itself measures
    // 9.7 m, and the mount adds 0.3 m to reach the 10 m checked above.
    EXPECT_NEAR(scans[0]->scan[270].y, 0.0, 1e-6);
}

TEST(SimPeerVehicle, TrueLidarMountCastsWhileTheConfiguredOnePlaces) {
    // One long wall 3 m ahead of the vehicle's start at (2, 2).
    testkit::World world;
    // 60 m long, so that both beams used below meet it even when the lidar is turned.
    world.addWall({5.0, -30.0}, {5.0, 30.0});
    struct Case {
        char const* label;
        bool off_mount;
        double wall_deg;  // direction from the left-hand to the right-hand placed point on the wall
    };
    for (auto const& c : {Case{"configured mount", false, -90.0}, Case{"truly turned 3 degrees", true, -93.0}}) {
        SCOPED_TRACE(c.label);
        simpeer::VehicleOptions options;
        if (c.off_mount) {
            int location = 0;
            testkit::Pose2 mount;
            // The fields are lidar location, x, y and heading in degrees; a blank after a comma is
            // accepted.
            ASSERT_TRUE(simpeer::parseLidarMount("1, 0.3, 0, 3", location, mount));
            ASSERT_EQ(location, 1);
            // Only the casting mount changes. The configuration still says heading 0, and the
            // points are placed by that.
            options.true_mounts[location] = mount;
        }
        simpeer::SimVehicle v(world, frontLidarConfig(), options);
        auto const scans = v.scans(1);
        ASSERT_EQ(scans.size(), 1u);
        // Beams 40 degrees either side of straight ahead, both on the wall.
        auto const& a = scans[0]->scan[270 - 80];
        // Beam 190 points 40 degrees to the right and beam 350 40 degrees to the left, since -135
        // + 0.5 * 190 = -40.
        auto const& b = scans[0]->scan[270 + 80];
        // The wall runs along y, so from left to right it reads -90 degrees. A lidar truly turned
        // by +3 degrees sees it turned by -3 degrees in its own frame, which gives -93; the
        // tolerance of 0.4 keeps the two cases apart.
        EXPECT_NEAR(std::atan2(a.y - b.y, a.x - b.x) / 0.017453292519943, c.wall_deg, 0.4);
    }
    int location = 0;
    testkit::Pose2 mount;
    // Too few fields, a word as location, too many fields, a value that is not finite, and a
    // position far out of range.
    for (char const* bad : {"1,0.3,0", "x,0.3,0,3", "1,0.3,0,3,4", "1,nan,0,3", "1,1000,0,3"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(simpeer::parseLidarMount(bad, location, mount));
    }
}

// The chassis with a true wheel model: commands turn the wheels by the driver text's model, the true
// radii move it, the odometry reads the wheels through the driver text's model again.
TEST(SimPeerVehicle, TrueWheelModelBendsTheMotionAsTheModelPredicts) {
    struct Case {
        char const* label;
        char const* wheels;
        char const* driver;
        double v, w;
        double true_w;  // the true turn rate the models predict (rad/s)
        double odom_w;  // the odometry's turn rate
    };
    // Differential, radii 1 % apart: wl = wr = v / 0.1; vl = 1.01 v, vr = 0.99 v; w = -0.02 v / 0.5.
    // Steering, wheel truly 1 degree off where the driver text has none: the straight command drives
    // an arc of w = v sin(1 deg) / 1.0 while the odometry reads straight.
    Case const cases[] = {
        {"differential, radii 1 % apart", "diff,0.101,0.099,0.5", "@0=1,@5=100,@6=100,@7=500", 0.5, 0.0, -0.02, 0.0},
        {"differential, exact", "diff,0.1,0.1,0.5", "@5=100,@6=100,@7=500", 0.5, 0.0, 0.0, 0.0},
        {"differential turning, wider true base", "diff,0.1,0.1,0.55", "@5=100,@6=100,@7=500", 0.0, 0.5,
         0.5 * 0.5 / 0.55, 0.5},
        {"steering offset 1 degree", "steer,0.1,1.0,1", "@10=100,@1B=1000,@1F=0", 0.5, 0.0,
         0.5 * std::sin(0.017453292519943), 0.0},
    };
    testkit::World const world = simpeer::siteWorld();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        simpeer::VehicleOptions options;
        testkit::WheelModel wheels;
        ASSERT_TRUE(simpeer::parseWheelModel(c.wheels, wheels));
        options.true_wheels = wheels;
        simulator::stSimulatorConfig config = frontLidarConfig();
        // Lengths in the driver text are in thousandths of a metre: @5 and @6 are the left and
        // right wheel radius, @7 the wheel separation, so "@7=500" is 0.5 m.
        config.driver_params = c.driver;
        simpeer::SimVehicle v(world, config, options);
        // Shows that the driver text gave a wheel model; the expected rates below depend on it.
        ASSERT_TRUE(v.configuredWheels().has_value());
        v.command(algo::RobotSpeed(c.v, 0.0, c.w));
        for (int i = 0; i < 200; ++i) v.tick();  // 2 s
        // For the wider base, the driver text's 0.5 m turns 0.5 rad/s into wheel speeds of 0.125
        // m/s in opposite directions. On the true base of 0.55 m that is 0.25 / 0.55 = 0.4545
        // rad/s, or 0.909 rad after 2 s, while the odometry reads 1 rad.
        EXPECT_NEAR(testkit::wrapAngle(v.truth().theta), c.true_w * 2.0, 1e-6);
        algo::RobotState const odom = v.odometry(1);
        EXPECT_NEAR(odom.theta, c.odom_w * 2.0, 1e-6);
        // Only the straight commands have a travel to compare; the turning case stays in place.
        // The 1e-6 also shows that the 1 % scale error of the plain motion does not apply with a
        // true wheel model.
        if (c.w == 0.0) {
            EXPECT_NEAR(odom.x - 2.0, c.v * 2.0, 1e-6) << "the odometry reads the commanded travel";
        }
    }
}

TEST(SimPeerVehicle, TimeScaleMovesTheChassisFasterWithWallClockStamps) {
    struct Case {
        char const* label;
        bool wheels;  // the true wheel model, or the plain commanded motion
        double scale;
    };
    Case const cases[] = {{"wheels, real time", true, 1.0},
                          {"wheels, three times", true, 3.0},
                          {"plain motion, three times", false, 3.0}};
    testkit::World const world = simpeer::siteWorld();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        simpeer::VehicleOptions options;
        options.time_scale = c.scale;
        simulator::stSimulatorConfig config = frontLidarConfig();
        if (c.wheels) {
            testkit::WheelModel wheels;
            ASSERT_TRUE(simpeer::parseWheelModel("diff,0.1,0.1,0.5", wheels));
            options.true_wheels = wheels;
            // The same radii and base as the true wheels, so the odometry has no model error and
            // must agree with the truth.
            config.driver_params = "@5=100,@6=100,@7=500";
        }
        simpeer::SimVehicle v(world, config, options);
        v.command(algo::RobotSpeed(0.1, 0.0, 0.0));
        for (int i = 0; i < 100; ++i) v.tick();  // 1 s of wall time
        // 0.1 m/s for 1 s of wall time gives 0.1 m at scale 1 and 0.3 m at scale 3.
        EXPECT_NEAR(v.truth().x - 2.0, 0.1 * c.scale, 1e-9);
        algo::RobotState const odom = v.odometry(1234);
        // The plain motion has the odometry's scale error and drift, so its position would miss
        // the tight bound.
        if (c.wheels) {
            EXPECT_NEAR(odom.x - 2.0, 0.1 * c.scale, 1e-9) << "the odometry reads the same travel";
        }
        EXPECT_NEAR(odom.vx, 0.1 * c.scale, 1e-6) << "the speed in metres per wall-clock second";
        EXPECT_EQ(odom.timestamp, 1234u);
        v.command(algo::RobotSpeed(0.0, 0.0, 0.1));
        for (int i = 0; i < 100; ++i) v.tick();
        // Turning is scaled like driving: 0.1 rad at scale 1 and 0.3 rad at scale 3.
        EXPECT_NEAR(v.truth().theta, 0.1 * c.scale, 1e-9);
    }
    // Numbers below and above the accepted range are refused like texts that are no number.
    for (char const* bad : {"0.5", "11", "x", "nan"}) {
        SCOPED_TRACE(bad);
        QProcess peer;
        peer.setProcessChannelMode(QProcess::MergedChannels);
        peer.start(QString(YQ_SIM_PEER), {"--port", "0", "--time-scale", bad});
        // A peer that accepted the value would go on serving and never finish, so ending within
        // the time is part of the check.
        ASSERT_TRUE(peer.waitForFinished(20000));
        EXPECT_EQ(peer.exitCode(), 2);
        EXPECT_NE(peer.readAll().toStdString().find("[--time-scale K]"), std::string::npos);
    }
}

TEST(SimPeerVehicle, WheelArgumentsAndDriverTextsThatGiveNoModel) {
    testkit::WheelModel model;
    // In turn: empty, a value short, a base of zero, a negative radius, a word, a steering offset
    // of 95 degrees, an unknown kind, and a value that is not finite.
    for (char const* bad : {"", "diff,0.1,0.1", "diff,0.1,0.1,0", "diff,-0.1,0.1,0.5", "diff,a,0.1,0.5",
                            "steer,0.1,1.0,95", "wheels,0.1,0.1,0.5", "diff,nan,0.1,0.5"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(simpeer::parseWheelModel(bad, model));
    }
    testkit::WheelModel truth;
    truth.left_radius = 0.101;
    std::vector<std::string> missing;
    // @5 is absent and the first @7 is no number, so both keep the value of `truth`; the later
    // @7=480 is not used. @6=99 is found in spite of the blank before it and gives 0.099 m.
    testkit::WheelModel const configured = simpeer::driverWheelModel("@0=1, @6=99,@7=x,@7=480", truth, &missing);
    EXPECT_EQ(configured.left_radius, 0.101) << "a missing key keeps the true value";
    EXPECT_EQ(configured.right_radius, 0.099);
    EXPECT_EQ(configured.separation, 0.5) << "the first token of a key counts, a bad one is missing";
    EXPECT_EQ(missing, (std::vector<std::string>{"@5", "@7"}));
}

TEST(SimPeerSite, ObstacleBoxesStandInTheRayCastWorld) {
    struct Case {
        std::string label;
        std::string text;
        bool ok;
    };
    // A box is centre x, centre y, width and depth. The centre may be negative, but the sizes must
    // be above zero and have an upper limit.
    std::vector<Case> const cases{
        {"box", "5.5,2,0.6,0.4", true},           {"negative centre", "-1,-2.5,1,1", true},
        {"three numbers", "5.5,2,0.6", false},    {"five numbers", "5.5,2,0.6,0.4,1", false},
        {"word", "5.5,two,0.6,0.4", false},       {"empty part", "5.5,,0.6,0.4", false},
        {"zero width", "5.5,2,0,0.4", false},     {"huge depth", "5.5,2,0.6,21", false},
        {"not a number", "nan,2,0.6,0.4", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        simpeer::SiteBox box{9, 9, 9, 9};
        EXPECT_EQ(simpeer::parseSiteBox(c.text, box), c.ok);
    }
    // A 0.4 m deep box centred 3.5 m ahead of the start: the middle beam stops at its near face.
    simpeer::SiteBox box;
    ASSERT_TRUE(simpeer::parseSiteBox("5.5,2,0.6,0.4", box));
    testkit::World const world = simpeer::siteWorld({box});
    simpeer::SimVehicle v(world, frontLidarConfig(), simpeer::VehicleOptions{});
    auto const scans = v.scans(1);
    ASSERT_EQ(scans.size(), 1u);
    // The depth lies along x, so the near face is at 5.5 - 0.4 / 2 = 5.3. With width and depth
    // swapped it would be 5.2, which the tolerance of 0.05 rules out; without the box the beam
    // would reach the wall at 10 m.
    EXPECT_NEAR(scans[0]->scan[270].x, 5.3 - 2.0, 0.05);
}

TEST(SimPeerSite, BadObstacleArgumentEndsThePeerWithItsReason) {
    QProcess peer;
    // Merges both output channels, so that readAll() finds the reason and the usage text whichever
    // channel they are written to.
    peer.setProcessChannelMode(QProcess::MergedChannels);
    peer.start(QString(YQ_SIM_PEER), {"--port", "0", "--obstacle", "5.5,2,0.6"});
    ASSERT_TRUE(peer.waitForFinished(20000));
    std::string const out = peer.readAll().toStdString();
    // A bad argument ends the program with code 2 before it serves anyone. The message repeats the
    // argument as given and names the expected fields.
    EXPECT_EQ(peer.exitCode(), 2);
    EXPECT_NE(out.find("yqSimPeer: bad --obstacle \"5.5,2,0.6\" (x,y,width,depth)"), std::string::npos) << out;
    EXPECT_NE(out.find("usage: yqSimPeer"), std::string::npos) << out;
}

TEST(SimPeerVehicle, LoopIgnoresCommandsAndClosesOnItself) {
    testkit::World const world = simpeer::siteWorld();
    simpeer::VehicleOptions options;
    options.loop = true;
    // The hold of 1 s equals the 100 ticks driven below before the vehicle may move.
    options.loop_hold = 1.0;
    simpeer::SimVehicle v(world, frontLidarConfig(), options);
    testkit::Pose2 const start = v.truth();
    EXPECT_NEAR(start.x, 2.0, 1e-9);
    // Obeyed, this command would carry the vehicle 5 m during the hold.
    v.command(algo::RobotSpeed(5.0, 0.0, 0.0));
    for (int i = 0; i < 100; ++i) v.tick();
    EXPECT_EQ(v.truth().x, start.x) << "stands for the hold time";
    double farthest = 0.0;
    int ticks = 0;
    // The first tick must come before the test, since the vehicle still stands at the start, where
    // the condition would end the loop at once. The limit of 20000 ticks ends a drive that never
    // closes.
    do {
        v.tick();
        ++ticks;
        farthest = std::max(farthest, std::hypot(v.truth().x - start.x, v.truth().y - start.y));
    } while (std::hypot(v.truth().x - start.x, v.truth().y - start.y) > 1e-6 && ticks < 20000);
    EXPECT_GT(farthest, 6.0);
    EXPECT_GT(ticks, 3000) << "a slow loop, well over 30 s";
    // At 10 ms per tick, the bounds mean a loop of 30 to 60 s.
    EXPECT_LT(ticks, 6000);
}

TEST(SimPeerMap, SampleMapIsReadByTheHostWithItsRobotHome) {
    testkit::TempDir dir;
    std::string error;
    ASSERT_TRUE(simpeer::writeSiteMap(dir.file("map"), "sim_site", error)) << error;
    std::vector<VosVariant> bundle;
    ASSERT_TRUE(MapManager::ReadMap(dir.file("map/sim_site"), bundle));
    // ASSERT, because the next step reads bundle[0], which would be out of bounds in an empty
    // bundle.
    ASSERT_GE(bundle.size(), 4u);
    auto const map = bundle[0].Data<algo::MapperMap>();
    EXPECT_GT(map.points.size(), 1000u);
    bool home = false;
    for (auto const& o : map.objects) {
        // Looks for the home by type and place, so other objects in the map and their order do not
        // matter.
        if (o.type == 3 && std::fabs(o.x - 2.0) < 1e-6 && std::fabs(o.y - 2.0) < 1e-6) home = true;
    }
    EXPECT_TRUE(home) << "a RobotHome at the start pose";
}

// ---- the real program over TCP ----

QByteArray sticky(std::string const& payload) {
    // A frame is the start marker, the payload as it is and the end marker. It has no length
    // field, so the reader finds its end by searching for the end marker.
    QByteArray out = QByteArray::fromHex("fffefdfc");
    out.append(payload.data(), static_cast<int>(payload.size()));
    out.append(QByteArray::fromHex("efeeedec"));
    return out;
}

// Payloads of the complete frames in bytes (markers as the link frames them); bytes keeps the rest.
std::vector<std::string> frames(QByteArray& bytes) {
    std::vector<std::string> out;
    QByteArray const head = QByteArray::fromHex("fffefdfc"), tail = QByteArray::fromHex("efeeedec");
    for (;;) {
        int const s = bytes.indexOf(head);
        if (s < 0) break;
        // The search begins behind the four bytes of the start marker. Without an end marker the
        // bytes stay as they are, and the next call goes on once more has arrived.
        int const e = bytes.indexOf(tail, s + 4);
        if (e < 0) break;
        // With the start marker at 0 and the end marker at 7, the payload is 7 - 0 - 4 = 3 bytes.
        // The length is passed along because protobuf bytes may contain zeros.
        out.emplace_back(bytes.constData() + s + 4, static_cast<size_t>(e - s - 4));
        // Removes the frame with its end marker and also any bytes that stood before its start
        // marker.
        bytes.remove(0, e + 4);
    }
    return out;
}

// Starts the program anew for each test. Port 0 lets the system choose, and the number is then
// read from the program's output.
class PeerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept apart because `out` is searched for the port and errors() for the messages about
        // dropped frames.
        peer.setProcessChannelMode(QProcess::SeparateChannels);
        peer.start(QString(YQ_SIM_PEER), {"--port", "0"});
        ASSERT_TRUE(peer.waitForStarted(10000));
        ASSERT_TRUE(testkit::waitUntil(
            [&] {
                peer.waitForReadyRead(100);
                out += peer.readAllStandardOutput().toStdString();
                return testkit::listeningPort(out) > 0;
            },
            20000))
            << out;
        // Valid only after the wait above has found a port in the output.
        port = static_cast<uint16_t>(testkit::listeningPort(out));
    }
    void TearDown() override {
        peer.kill();
        peer.waitForFinished(5000);
    }
    std::string errors() {
        // Reading takes the text out of the process, so it is collected in `err`. A message that
        // arrives in two parts is still found, and repeated calls see everything so far.
        err += peer.readAllStandardError().toStdString();
        return err;
    }

    QProcess peer;
    std::string out, err;
    uint16_t port = 0;
};

TEST_F(PeerProgram, BadFramesAndAnUnknownVehicleAreDroppedAndTheVehicleIsStillServed) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(socket.waitForConnected(10000));

    comm_protocol::SimulateProtocol speed;
    speed.mutable_speed()->set_vx(0.3);
    comm_protocol::SimulateProtocol conf;
    // The same lidar as in frontLidarConfig(), with the angles in radians: 135 degrees are 2.356
    // and half a degree is 0.0087.
    auto* lidar = conf.mutable_conf()->add_lasers();
    lidar->set_location(1);
    lidar->mutable_install_pose()->set_x(0.3);
    lidar->set_max_angle(2.356194490192345);
    lidar->set_min_angle(-2.356194490192345);
    lidar->set_angle_step(0.008726646259971648);
    lidar->set_max_range(30);
    lidar->set_point_num(541);
    conf.mutable_conf()->mutable_initial_state()->mutable_pose()->set_x(2);
    conf.mutable_conf()->mutable_initial_state()->mutable_pose()->set_y(2);
    std::string const confBytes = conf.SerializeAsString();

    socket.write(sticky(std::string("\xff\xff\xff\xff\x0f", 5)));     // garbled
    // The markers are complete and only the message inside is cut, so the peer can drop this
    // payload and still find the start of the next frame.
    socket.write(sticky(confBytes.substr(0, confBytes.size() / 2)));  // truncated inside its frame
    // Has to go out before the configuration, because until then the peer has no vehicle this
    // command could belong to.
    socket.write(sticky(speed.SerializeAsString()));                  // command of an unknown vehicle
    // Comes last on the same connection, so an answer to it shows that the three frames before it
    // did not stop the peer.
    socket.write(sticky(confBytes));
    socket.flush();

    QByteArray received;
    bool confirmed = false, odometry = false, scan = false;
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            socket.waitForReadyRead(100);
            received += socket.readAll();
            // frames() leaves an incomplete frame in `received`, and the next round adds to it.
            for (std::string const& f : frames(received)) {
                comm_protocol::SimulateProtocol m;
                if (!m.ParseFromString(f)) continue;
                if (m.has_conf_response()) confirmed = m.conf_response().vehicle_id() == 1;
                // The flags outlive the rounds, so confirmation, odometry and scan may arrive in
                // different frames and in any order.
                if (m.has_odometry()) odometry = true;
                if (m.has_laser_datas() && m.laser_datas().laser_data_size() == 1 &&
                    m.laser_datas().laser_data(0).points_size() == 541 && m.laser_datas().laser_data(0).location() == 1)
                    scan = true;
            }
            return confirmed && odometry && scan;
        },
        20000))
        << "confirmed " << confirmed << " odometry " << odometry << " scan " << scan;
    EXPECT_EQ(peer.state(), QProcess::Running);
    // Polled, because the messages come through another channel than the answers and may arrive
    // later than these.
    ASSERT_TRUE(testkit::waitUntil([&] {
        peer.waitForReadyRead(50);
        return errors().find("unknown vehicle") != std::string::npos;
    }));
    EXPECT_NE(errors().find("is no simulator message; dropped"), std::string::npos) << errors();
}

}  // namespace
