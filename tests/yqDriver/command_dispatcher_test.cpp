// The command dispatcher: its 500 ms repeat filter on a stepped clock, dispatching in arrival order, and
// the current-map command answered from the site file in a temporary home folder.

#include <gtest/gtest.h>

#include <QByteArray>

#include <memory>
#include <random>

#include "driver_recorder.h"
#include "kit/controller_sim.h"
#include "kit/test_paths.h"
#include "link_fakes.h"
#include "yqDriver/DeviceMaster.h"

namespace command_dispatcher_test {

namespace {

using testkit::Bytes;

QByteArray q(Bytes const& b) { return QByteArray(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size())); }

class CommandDispatcher : public ::testing::Test {
protected:
    void SetUp() override { drivertest::clearRecorded(); }
    std::unique_ptr<driver::DeviceMaster> make(bool thread) {
        driver::DeviceMasterSources sources = drivertest::fakeSources(can_, clock_);
        sources.runDispatcher = thread;
        sources.dataRoot = home_.file("bralon");
        return std::make_unique<driver::DeviceMaster>(QStringLiteral("0"), QStringLiteral("127.0.0.1"),
                                                      QString::number(sim_.port()), 0.5, 0.2, 0, false, sources);
    }
    void site(std::string const& robot) {
        ASSERT_TRUE(testkit::writeFile(home_.file("bralon/params/config_site.ini"), "[Robot]\n" + robot));
    }
    std::vector<std::string> answers() {
        std::vector<std::string> out;
        for (auto const& f : sim_.framesOf(0x22, 0x14)) {
            EXPECT_EQ(f.bytes.size(), 4u + 30 + 1);
            EXPECT_TRUE(testkit::controllerCheckOk(f.bytes));
            out.emplace_back(reinterpret_cast<char const*>(f.bytes.data() + 4), 30);
            out.back().resize(out.back().find('\0') == std::string::npos ? 30 : out.back().find('\0'));
        }
        return out;
    }
    testkit::TempDir home_;
    testkit::ControllerSim sim_;
    std::shared_ptr<drivertest::CanRecord> can_ = std::make_shared<drivertest::CanRecord>();
    std::shared_ptr<std::atomic<std::int64_t>> clock_ = std::make_shared<std::atomic<std::int64_t>>(1000000);
};

TEST_F(CommandDispatcher, RepeatFilterRunsFromTheLastAcceptedCommandOfEachKey) {
    struct Step {
        std::int64_t atMs;
        char const* key;
        bool accepted;
    };
    struct Case {
        char const* label;
        std::vector<Step> steps;
    };
    Case const cases[] = {
        {"0 / 499 / 600 / 700",
         {{0, "reloc", true}, {499, "reloc", false}, {600, "reloc", true}, {700, "reloc", false}}},
        {"exactly 500 ms", {{0, "reloc", true}, {500, "reloc", true}}},
        {"a dropped one does not extend the window", {{0, "reloc", true}, {300, "reloc", false}, {600, "reloc", true}}},
        {"another key 10 ms later", {{0, "reloc", true}, {10, "map_change", true}, {20, "map_change", false}}},
        {"clock set back", {{0, "reloc", true}, {-5000, "reloc", true}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        auto link = make(false);
        for (Step const& s : c.steps) {
            SCOPED_TRACE(s.atMs);
            clock_->store(1000000 + s.atMs);
            EXPECT_EQ(link->checkDuplicatePacket(s.key, QByteArray("frame")), s.accepted);
        }
    }
    EXPECT_TRUE(drivertest::driverLogged("Duplicate packet detected for type: reloc"));
}

TEST_F(CommandDispatcher, CurrentMapIsAnsweredFromTheSiteFileAndRepeatsAreDropped) {
    site("map_path=/x/y/site1.pgm\nuuid=u-17\n");
    auto link = make(false);
    EXPECT_EQ(link->currentMap(), (std::pair<std::string, std::string>{"site1.pgm", "u-17"}));
    link->parseData({q(testkit::controllerFrame(0x22, 0x14, {})), q(testkit::controllerFrame(0x22, 0x12, {}))});
    link->dispatchQueued();
    clock_->fetch_add(100);
    site("map_path=/x/y/site2\nuuid=u-18\n");
    link->parseData({q(testkit::controllerFrame(0x00, 0x14, {}))});  // the group byte does not matter
    link->dispatchQueued();
    clock_->fetch_add(500);
    link->parseData({q(testkit::controllerFrame(0x22, 0x14, {}))});
    link->dispatchQueued();
    ASSERT_TRUE(testkit::waitUntil([&] { return answers().size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answers(), (std::vector<std::string>{"site1.pgm", "site2"})) << "type 0x12 has no entry: no answer";
    EXPECT_EQ(drivertest::driverLogLines("Recieve curMapName cmd request"), 2);
    EXPECT_EQ(drivertest::driverLogLines("Duplicate curMapName packet, ignore"), 1);
    EXPECT_EQ(link->currentMap().second, "u-18");
}

TEST_F(CommandDispatcher, SiteFileWithoutAUsableMapPathKeepsTheCurrentMap) {
    struct Case {
        char const* label;
        std::string robot;
        char const* log;
    };
    Case const cases[] = {
        {"no map_path", "uuid=u\n", "map_path not found in config file or is empty"},
        {"path ends with a slash", "map_path=/x/y/\nuuid=u\n", "Failed to extract map name from path: /x/y/"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        site("map_path=/maps/keep\nuuid=k\n");
        auto link = make(false);
        site(c.robot);
        link->getDefaultMapName();
        EXPECT_EQ(link->currentMap(), (std::pair<std::string, std::string>{"keep", "k"}));
        EXPECT_TRUE(drivertest::driverLogged(c.log));
    }
}

TEST_F(CommandDispatcher, DispatcherThreadAnswersOverTheSocketAndStopsWithTheLink) {
    site("map_path=/maps/hall_3\nuuid=u\n");
    auto link = make(true);
    sim_.send(link->localPort(), testkit::controllerFrame(0x22, 0x14, {}));
    ASSERT_TRUE(drivertest::serveUntil([&] { return !answers().empty(); }));
    EXPECT_EQ(answers().front(), "hall_3");
    // The pose message carries the same map name.
    QByteArray pose;
    link->PrepearPack(pose);
    testkit::ControllerPose decoded;
    ASSERT_TRUE(testkit::decodePoseMessage(Bytes(pose.begin(), pose.end()), decoded));
    EXPECT_EQ(decoded.map_name, "hall_3");
    for (int i = 0; i < 50; ++i) link->parseData({q(testkit::controllerFrame(0x22, static_cast<std::uint8_t>(i), {}))});
    link.reset();  // joins the dispatcher with commands still queued
}

TEST_F(CommandDispatcher, RandomAndTruncatedCommandFramesCrashNothing) {
    site("map_path=/maps/m\nrobot_type=T1\n");
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/map/m.yaml.yqmap"), "x"));
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/map/vismap/m/detail_conf.json"), "{}"));
    auto link = make(false);
    std::mt19937 random(37);
    std::uint8_t const types[] = {0x02, 0x0C, 0x0D, 0x0E, 0x0F, 0x11, 0x13, 0x14,
                                  0x15, 0x16, 0x17, 0x1A, 0x1C, 0x1D, 0x20, 0x21};
    for (int i = 0; i < 3000; ++i) {
        std::uint8_t const type = types[random() % sizeof types];
        Bytes payload(random() % 70);
        for (auto& b : payload) b = static_cast<std::uint8_t>(random());
        if (!payload.empty() && random() % 2 == 0) payload[0] = static_cast<std::uint8_t>(random() % 3);
        Bytes frame = testkit::controllerFrame(0x22, type, payload);  // a good check byte over random content
        if (random() % 3 == 0) frame.resize(4 + random() % frame.size());
        if (random() % 5 == 0) frame.back() ^= 0x5A;
        clock_->fetch_add(static_cast<std::int64_t>(random() % 700));
        link->parseData({q(frame)});
        link->dispatchQueued();
    }
    ASSERT_TRUE(testkit::waitUntil([&] { return !link->mappingJobRunning(); }));
    link.reset();
}

}  // namespace

}  // namespace command_dispatcher_test
