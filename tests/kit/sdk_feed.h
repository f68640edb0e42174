#pragma once
// Data for the localization SDK's tests: the shared SDK test configuration, the SDK data items of a
// synthetic drive (ray-cast lidars and wheel odometry over a testkit::World) or of a CARMEN log, and a
// feeder that plays them into an SDK handle on the stepped SDK clock.
//
// The feeder moves the clock in ticks and waits at every tick until the SDK's timer queues ran what is
// due, so a recording replays as fast as the machine allows and gives the same frames on every run.
// Time stamps of the items are SDK clock times (milliseconds). Scan points are in the robot frame; the
// configuration mounts every lidar at the robot's centre.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "eventloop/Clock.h"
#include "include/yq_localization_sdk.h"
#include "kit/carmen_log.h"
#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"

namespace testkit {

// The SDK configuration text of the tests: "laser_2d" is the laser test parameter set
// (kit/laser_test_params.h) with the pre-processors' segmentation and filter values, and `locations` as
// the accepted lidars, each mounted at the centre.
std::string sdkTestConfig(std::vector<int> const& locations = {1});

// One item of the SDK's data call, owning its payload.
struct SdkDataItem {
    uint64_t stamp_ms{0};
    YqDataType type{YQ_DATA_LASER};
    int32_t id{0};                     // the lidar location (0 for odometry)
    std::vector<YqLaserPoint> points;  // YQ_DATA_LASER: the scan in the robot frame
    YqOdometry odometry{};             // YQ_DATA_ODOMETRY: pose and robot-frame speeds
    YqQrDetect qr{};                   // YQ_DATA_QR_DETECT: the poses; its text is `code` (id: the state)
    std::string code;
};

// A lidar of a synthetic drive: its location number and its scan period.
struct SdkLidar {
    int location{1};
    LidarConfig lidar;
    uint64_t period_ms{100};
    uint64_t offset_ms{0};  // first scan this long after the start
};

struct SdkDriveConfig {
    double speed{1.0};      // m/s on the legs
    double turn_rate{0.5};  // rad/s turning on the spot
    uint64_t start_ms{1'000'000};
    uint64_t odometry_period_ms{20};
    OdometryErrors odometry;
    std::vector<SdkLidar> lidars;
};

// A timed drive: the items in time order (an odometry sample before a scan of the same stamp) and the
// true robot poses along it.
struct SdkDrive {
    std::vector<SdkDataItem> items;
    std::vector<double> truth_ms;  // clock times of the true poses, rising
    std::vector<Pose2> truth;
    double path_length{0.0};  // metres driven
    // The true pose at a clock time, interpolated between the stored ones (clamped to the drive).
    Pose2 truthAt(uint64_t stamp_ms) const;
    uint64_t startMs() const;
    uint64_t endMs() const;
};

// The drive through `waypoints` (straight legs, turns on the spot, as driveThrough) at the configured
// speeds; odometry with the configured errors starts at the first true pose.
SdkDrive sdkDrive(World const& world, std::vector<Vec2> const& waypoints, SdkDriveConfig const& config);

// A CARMEN log as SDK items: for every scan an odometry sample (the corrected poses with `errors`, see
// carmenOdometry) and the scan at `location`, on the log's own time from start_ms on. The truth is the
// log's corrected pose, held between scans.
SdkDrive sdkCarmenDrive(CarmenLog const& log, OdometryErrors const& errors, int location = 1,
                        uint64_t start_ms = 1'000'000);

// Plays items into an SDK handle (any object answering YqLocalizationSetData, in-process or a loaded
// library's through the function pointer) on a stepped clock.
class SdkFeeder {
public:
    using SetData = void (*)(YqLocHandle, YqDataInfo const*, uint32_t);

    SdkFeeder(YqLocHandle handle, std::shared_ptr<eventloop::SteppedClock> clock, uint64_t tick_ms = 5,
              SetData set_data = &YqLocalizationSetData);

    // Moves the clock up to each item's stamp (in ticks, settling the timers at each) and hands the item
    // over. Items stamped behind the clock go in at once. False when the timers did not catch up within
    // the settle time-out (a stalled worker); the play stops there.
    bool play(std::vector<SdkDataItem> const& items);
    // One item now, whatever its stamp.
    void feed(SdkDataItem const& item);
    // Moves the clock by ms in ticks, without data.
    bool run(uint64_t ms);
    // Moves the clock to ms in ticks (no move when it is already there or later).
    bool runTo(uint64_t ms);

private:
    YqLocHandle handle_;
    std::shared_ptr<eventloop::SteppedClock> clock_;
    uint64_t tick_ms_;
    SetData set_data_;
};

}  // namespace testkit
