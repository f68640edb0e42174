// The laser pre-processing localizer through the SDK's C interface, on the stepped SDK clock, with a
// stand-in receiver of its frames registered as type 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "algorithm/laser_pre_processor.h"
#include "basis/algorithm_register.h"
#include "basis/interface_manager.h"
#include "eventloop/Clock.h"
#include "include/yq_localization_sdk.h"

namespace {

struct Frame {
    uint64_t timestamp;
    std::vector<int> locations;
    uint64_t odometry;
};

std::mutex g_lock;
std::vector<Frame> g_frames;
std::vector<std::string> g_logs;

// Type 1 stand-in: records every pre-processed frame.
class FrameReceiver : public sdk::AlgorithmInterface,
                      ClassRegister<sdk::AlgorithmInterface, FrameReceiver, sdk::Register<FrameReceiver>> {
public:
    static constexpr YqLocalizationType localizer_type = YQ_LOC_LASER_2D;
    FrameReceiver() {
        registry()->register_function("multi_laser_process::result", &FrameReceiver::frame, this);
    }
    int Start() override { return 0; }
    void Stop() override {}
    void frame(sdk::algo::LaserPreProcessFrame const& f) {
        Frame out{f.timestamp, {}, f.robot_state.timestamp};
        for (auto const& l : f.laser_items) out.locations.push_back(l.location);
        std::lock_guard<std::mutex> guard(g_lock);
        g_frames.push_back(out);
    }
};

void onLog(const char*, uint32_t, const char* text, uint32_t length, YqLogLevel level, void*) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_logs.push_back(std::to_string(level) + " " + std::string(text, length));
}

YqLaserPoint const kPoints[4] = {{2, -1, 0, 10}, {2, 0, 0, 10}, {2, 1, 0, 10}, {-1, 3, 0, 10}};

TEST(SdkLaserRoad, MaxLidarDeltaFollowsTheSpeed) {
    localizer::MultiLaserProcess process;  // outside an entry: registers nothing
    struct Case {
        std::string label;
        double vx;
        double w;
        uint64_t ms;
    };
    for (auto const& c :
         {Case{"1 m/s straight", 1.0, 0.0, 30}, Case{"0.2 m/s turning 0.5 rad/s", 0.2, 0.5, 36},
          Case{"at rest", 0.0, 0.0, 100}, Case{"slow", 0.1, 0.0, 100}}) {
        SCOPED_TRACE(c.label);
        sdk::algo::RobotSpeed speed;
        speed.vx = c.vx;
        speed.w = c.w;
        EXPECT_EQ(process.ComputeMaxLasersDelta(speed), c.ms);
    }
}

struct SdkLaserRoadEntry : ::testing::Test {
    std::shared_ptr<eventloop::SteppedClock> clock = std::make_shared<eventloop::SteppedClock>(1'000'000);
    YqLocHandle handle = nullptr;
    std::ostringstream quiet;
    std::streambuf* saved = nullptr;

    void SetUp() override {
        eventloop::setCurrentClock(clock);
        saved = std::cout.rdbuf(quiet.rdbuf());
        setenv("YQ_PRESET_LOCALIZERS", "5:1", 1);
        handle = YqLocalizationCreateHandle();
        unsetenv("YQ_PRESET_LOCALIZERS");
        ASSERT_NE(handle, nullptr);
        YqLocalizationSetLogCallback(handle, onLog, nullptr);
        YqLocalizationSetMode(handle, YQ_MODE_LOCALIZATION);
        std::string const config = "{\"laser_2d\": {\"loc_laser_location\": [1, 2]}}";
        YqLocalizationSetConfig(handle, config.data(), static_cast<uint32_t>(config.size()));
        std::lock_guard<std::mutex> guard(g_lock);
        g_frames.clear();
        g_logs.clear();
    }
    void TearDown() override {
        YqLocalizationDestoryHandle(&handle);
        std::cout.rdbuf(saved);
        eventloop::setCurrentClock(nullptr);
    }
    void scan(int location, uint64_t stamp, YqLaserPoint const* points, uint32_t count) {
        YqLaserScan s{count, points};
        YqDataInfo item{location, 0, YQ_DATA_LASER, &s, static_cast<int64_t>(stamp)};
        YqLocalizationSetData(handle, &item, 1);
    }
    void odometry(uint64_t stamp) {
        YqOdometry o{};
        o.pose.rotation[0] = o.pose.rotation[4] = o.pose.rotation[8] = 1.0f;
        YqDataInfo item{0, 0, YQ_DATA_ODOMETRY, &o, static_cast<int64_t>(stamp)};
        YqLocalizationSetData(handle, &item, 1);
    }
    // Lidar 1 at 10 Hz, lidar 2 at 15 Hz, odometry at 50 Hz, for ms milliseconds of the clock.
    void drive(int ms) {
        uint64_t const start = clock->nowMs();
        for (int t = 1; t <= ms; ++t) {
            clock->advance(1);
            uint64_t const now = start + t;
            if (t % 100 == 0) scan(1, now, kPoints, 4);
            if ((t * 15) % 1000 < 15) scan(2, now, kPoints, 4);
            if (t % 20 == 0) odometry(now);
            if (t % 10 == 0) {
                ASSERT_TRUE(clock->settle());
            }
        }
    }
    std::vector<Frame> frames() {
        std::lock_guard<std::mutex> guard(g_lock);
        return g_frames;
    }
    bool logged(std::string const& part) {
        std::lock_guard<std::mutex> guard(g_lock);
        for (auto const& l : g_logs) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(SdkLaserRoadEntry, OneFramePerCycleWithBothLidarsAndThePrimeMovesToTheFasterLidar) {
    drive(2000);
    auto const got = frames();
    EXPECT_GE(got.size(), 18u);
    EXPECT_LE(got.size(), 23u);
    std::size_t both = 0;
    for (auto const& f : got) {
        EXPECT_FALSE(f.locations.empty());
        both += f.locations.size() == 2;
        EXPECT_NE(f.odometry, 0u) << "paired with odometry";
        // Within one odometry period (the cycle may run before the next sample is fed).
        EXPECT_LE(f.timestamp > f.odometry ? f.timestamp - f.odometry : f.odometry - f.timestamp, 20u);
    }
    EXPECT_GE(both * 2, got.size()) << "most frames hold both lidars";
    EXPECT_TRUE(logged("change prime laser:0 -> 2")) << "the first lidar to report, at 15 Hz, leads";
    EXPECT_FALSE(logged("-> 1")) << "the 10 Hz lidar never leads";
}

TEST_F(SdkLaserRoadEntry, FramesFlowAgainAfterStopAndStart) {
    drive(500);
    EXPECT_FALSE(frames().empty());
    YqLocalizationSetMode(handle, YQ_MODE_NONE);
    YqLocalizationSetMode(handle, YQ_MODE_LOCALIZATION);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_frames.clear();
    }
    drive(1000);
    EXPECT_GE(frames().size(), 5u);
}

TEST_F(SdkLaserRoadEntry, BadScansAreDroppedWithoutStallingTheRoad) {
    YqLaserPoint const bad[2] = {{1, 0, 0, 1}, {std::numeric_limits<float>::quiet_NaN(), 0, 0, 1}};
    scan(1, clock->nowMs(), bad, 2);
    EXPECT_TRUE(logged("holds a non-finite point, dropped"));
    scan(7, clock->nowMs(), kPoints, 4);            // location not configured
    scan(1, clock->nowMs() + 100'000, kPoints, 4);  // far in the future
    scan(2, clock->nowMs() - 100'000, kPoints, 3);  // far in the past
    drive(1000);
    EXPECT_GE(frames().size(), 5u);
    EXPECT_FALSE(logged("location:1 timeout"));
}

TEST_F(SdkLaserRoadEntry, NoOdometryStillGivesAFrameAndSaysSo) {
    uint64_t const now = clock->nowMs();
    for (int t = 1; t <= 300; ++t) {
        clock->advance(1);
        if (t % 100 == 0) scan(1, now + t, kPoints, 4);
        if (t % 10 == 0) {
            ASSERT_TRUE(clock->settle());
        }
    }
    auto const got = frames();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().odometry, 0u);
    EXPECT_TRUE(logged("[LaserPreProcess]Sync time of laser and odom: 2147483647"));
}

}  // namespace
