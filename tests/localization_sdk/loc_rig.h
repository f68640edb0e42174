#pragma once
// An SDK handle on the stepped clock with the localizers a test names switched on beside the recording
// receiver (type 9, as the mode's fusion type), a map of a test-kit world written as files and read by
// the SDK's map manager, and a feeder for synthetic drives.

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "basis/common_config.h"
#include "eventloop/Clock.h"
#include "include/yq_localization_sdk.h"
#include "kit/sdk_feed.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "loc_recorder.h"

namespace sdktest {

class LocRig {
public:
    // presets: YQ_PRESET_LOCALIZERS (e.g. "1" or "6"); the world is written as the map "site" (its
    // reflector plates into the feature file) unless with_map is false; edit adjusts the configuration.
    LocRig(std::string const& presets, testkit::World const& world, bool with_map = true,
           std::function<void(CommonConfig&)> const& edit = {});
    ~LocRig();
    LocRig(LocRig const&) = delete;
    LocRig& operator=(LocRig const&) = delete;

    // The configuration text (the test-kit one with the map and edit applied).
    std::string configText() const;
    // Sends a configuration text through the C interface.
    void setConfig(std::string const& text);
    void setMode(YqLocalizationMode mode);

    // A drive through the waypoints from the clock's next millisecond, one lidar at location 1.
    testkit::SdkDrive drive(std::vector<testkit::Vec2> const& waypoints, testkit::OdometryErrors const& errors = {},
                            double speed = 1.0, int lidar_location = 1, int beams = 1081, double range_sigma = 0.01);
    bool play(testkit::SdkDrive const& d) { return feeder.play(d.items); }
    bool run(uint64_t ms) { return feeder.run(ms); }
    uint64_t now() const { return clock->nowMs(); }

    std::shared_ptr<eventloop::SteppedClock> clock;
    testkit::TempDir dir;
    testkit::World world;
    YqLocHandle handle{nullptr};
    LocRecorder* recorder{nullptr};
    testkit::SdkFeeder feeder;

private:
    std::function<void(CommonConfig&)> edit_;
    bool with_map_;
    std::ostringstream quiet_;
    std::streambuf* saved_{nullptr};
};

// Writes the world's occupancy grid as dir/name (.pgm, .yaml) and its reflector plates (each plate's
// centre as a one-point plate at the origin pose) into dir/name.feature.json.
void writeSiteMap(testkit::World const& world, std::string const& dir, std::string const& name);

}  // namespace sdktest
