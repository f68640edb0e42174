// Controller commands carried out through the bus: the relocation with its 10 s verdict on a stepped
// monotonic clock.

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <memory>

#include "driver_recorder.h"
#include "kit/controller_sim.h"
#include "kit/log_recorder.h"
#include "kit/test_paths.h"
#include "link_fakes.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stSwitchMapExtends.h"
#include "yqDriver/DeviceMaster.h"

namespace {

using testkit::Bytes;

QByteArray q(Bytes const& b) { return QByteArray(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size())); }

Bytes relocFrame(std::int32_t x, std::int32_t y, std::int32_t theta) {
    Bytes payload;
    testkit::putLe32(payload, x);
    testkit::putLe32(payload, y);
    testkit::putLe32(payload, theta);
    return testkit::controllerFrame(0x22, 0x02, payload);
}

class ControllerCommands : public ::testing::Test {
protected:
    void SetUp() override { drivertest::clearRecorded(); }
    std::unique_ptr<driver::DeviceMaster> make() {
        driver::DeviceMasterSources sources = drivertest::fakeSources(can_, wall_);
        sources.runDispatcher = false;
        sources.steadyMs = [clock = steady_] { return clock->load(); };
        sources.homeFolder = home_.path();
        return std::make_unique<driver::DeviceMaster>(QStringLiteral("0"), QStringLiteral("127.0.0.1"),
                                                      QString::number(sim_.port()), 0.5, 0.2, 0, false, sources);
    }
    std::vector<Bytes> results() {
        std::vector<Bytes> out;
        for (auto const& f : sim_.framesOf(0x22, 0xFF)) out.push_back(f.bytes);
        return out;
    }
    void relocate(driver::DeviceMaster& link, Bytes const& frame) {
        link.parseData({q(frame)});
        link.dispatchQueued();
    }
    testkit::TempDir home_;
    testkit::ControllerSim sim_;
    std::shared_ptr<drivertest::CanRecord> can_ = std::make_shared<drivertest::CanRecord>();
    std::shared_ptr<std::atomic<std::int64_t>> wall_ = std::make_shared<std::atomic<std::int64_t>>(1000000);
    std::shared_ptr<std::atomic<std::int64_t>> steady_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

TEST_F(ControllerCommands, RelocationPoseBecomesATaskAndTenGoodReportsSucceed) {
    auto link = make();
    relocate(*link, relocFrame(1500, -250, 3142));
    ASSERT_TRUE(testkit::waitUntil([&] { return link->relocMonitorRunning(); }));
    auto const tasks = drivertest::tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].command, 1);
    auto const ext = stRelocateExtends::of(tasks[0]);
    ASSERT_TRUE(ext);
    ASSERT_EQ(ext->candidates.size(), 1u);
    EXPECT_EQ(ext->candidates[0].x, static_cast<double>(1.5f));
    EXPECT_EQ(ext->candidates[0].y, static_cast<double>(-0.25f));
    EXPECT_EQ(ext->candidates[0].theta, static_cast<double>(3.142f));
    for (double c : ext->candidates[0].cov) EXPECT_EQ(c, 1.0);
    EXPECT_EQ(ext->change_loc_type, -1);
    EXPECT_TRUE(drivertest::driverLogged("reloc pose:1500,-250,3142"));
    for (int i = 0; i < 10; ++i) link->OnLocationStatus(true);
    ASSERT_TRUE(testkit::waitUntil([&] { return !results().empty(); }));
    EXPECT_EQ(results()[0], testkit::controllerFrame(0x22, 0xFF, {5, 1}));
    ASSERT_TRUE(testkit::waitUntil([&] { return !link->relocMonitorRunning(); }));
}

TEST_F(ControllerCommands, ABadReportRestartsTheCountAndTenSecondsFail) {
    auto link = make();
    // E8 03 00 00 is 1000 mm.
    relocate(*link, testkit::controllerFrame(0x22, 0x02, {0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(testkit::waitUntil([&] { return link->relocMonitorRunning(); }));
    EXPECT_EQ(stRelocateExtends::of(drivertest::tasks().at(0))->candidates.at(0).x, 1.0);
    for (int i = 0; i < 9; ++i) link->OnLocationStatus(true);
    link->OnLocationStatus(false);
    for (int i = 0; i < 9; ++i) link->OnLocationStatus(true);
    steady_->store(9999);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_TRUE(results().empty()) << "nine in a row are not enough, and 10 s have not passed";
    steady_->store(10000);
    ASSERT_TRUE(testkit::waitUntil([&] { return !results().empty(); }, 3000)) << [] {
        std::string out;
        for (auto const& l : testkit::logLines()) out += l.category + ": " + l.text + "\n";
        return out;
    }() << link->relocMonitorRunning() << " frames " << sim_.frames().size();
    EXPECT_EQ(results()[0], testkit::controllerFrame(0x22, 0xFF, {5, 0}));
    EXPECT_TRUE(drivertest::driverLogged("send reloc result"));
}

TEST_F(ControllerCommands, ARejectedRelocationFrameDoesNotBlockItsCorrectRetry) {
    auto link = make();
    Bytes bad = relocFrame(1000, 0, 0);
    bad.back() ^= 0x01;
    relocate(*link, bad);
    Bytes shortFrame = relocFrame(1000, 0, 0);
    shortFrame.resize(16);
    relocate(*link, shortFrame);
    EXPECT_TRUE(drivertest::driverLogged("Recieve reloc request: CHECK FAILED"));
    EXPECT_TRUE(drivertest::driverLogged("Recieve reloc request: frame of 16 bytes, 17 needed"));
    wall_->fetch_add(10);
    relocate(*link, relocFrame(1000, 0, 0));
    ASSERT_TRUE(testkit::waitUntil([] { return drivertest::tasks().size() == 1; }));
    // A repeat within 500 ms of the accepted one is a duplicate.
    wall_->fetch_add(100);
    relocate(*link, relocFrame(2000, 0, 0));
    EXPECT_TRUE(drivertest::driverLogged("Duplicate reloc packet, ignore"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(drivertest::tasks().size(), 1u);
}

TEST_F(ControllerCommands, TheLinkGoesWhileAMonitorRunsWithoutAnAnswer) {
    auto link = make();
    relocate(*link, relocFrame(0, 0, 0));
    ASSERT_TRUE(testkit::waitUntil([&] { return link->relocMonitorRunning(); }));
    link.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(results().empty());
}

Bytes mapChangeFrame(std::string const& name) {
    Bytes payload(30, 0);
    std::copy(name.begin(), name.begin() + static_cast<long>(std::min<std::size_t>(name.size(), 30)), payload.begin());
    return testkit::controllerFrame(0x22, 0x0C, payload);
}

TEST_F(ControllerCommands, MapSwitchToAStoredMapGoesOutAsATaskAndIsAnsweredAtOnce) {
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/map/m1.yaml.yqmap"), "map"));
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/map/vismap/m1/detail_conf.json"), "{}"));
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/map/half.yaml.yqmap"), "map"));  // no vision map
    auto link = make();
    struct Case {
        char const* label;
        std::string name;
        bool ok;
    };
    Case const cases[] = {
        {"stored map", "m1", true},       {"missing map", "m2", false},
        {"no vision map", "half", false}, {"not a plain name", "../bralon/map/m1", false},
        {"empty name", "", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        drivertest::clearRecorded();
        sim_.clear();
        wall_->fetch_add(1000);  // outside the repeat window
        relocate(*link, mapChangeFrame(c.name));
        ASSERT_TRUE(testkit::waitUntil([&] { return !results().empty(); }));
        EXPECT_EQ(results()[0], testkit::controllerFrame(0x22, 0xFF, {3, static_cast<std::uint8_t>(c.ok)}));
        auto const tasks = drivertest::tasks();
        ASSERT_EQ(tasks.size(), c.ok ? 1u : 0u);
        if (c.ok) {
            EXPECT_EQ(tasks[0].command, 14);
            EXPECT_EQ(tasks[0].params, c.name);
            auto const ext = stSwitchMapExtends::of(tasks[0]);
            ASSERT_TRUE(ext);
            EXPECT_EQ(ext->map_id, c.name);
            EXPECT_EQ(ext->reloc_pose.x, 0.0);
        }
    }
    // A frame with a wrong check byte gets no answer.
    sim_.clear();
    wall_->fetch_add(1000);
    Bytes bad = mapChangeFrame("m1");
    bad.back() ^= 0x01;
    relocate(*link, bad);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(results().empty());
}

}  // namespace
