#pragma once
// A recording receiver for the SDK's localizer tests, registered as localizer type 9 (a number no
// localizer of the SDK uses) without dependencies, so that a test switches it on beside the localizers
// it tests (YQ_FUSION=9 makes it the mode's fusion type). It records, in one ordered list, what the
// localizers call: "loc_state", "set::multi_laser_process::filter_dynamic", "sensor_control" and "log";
// it can answer a publication on the publishing thread (as the pose organizer does) and call names as a
// localizer would.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "algorithm/sdk_names.h"
#include "basis/algorithm_register.h"

namespace sdktest {

struct Published {
    std::string name;
    LocalizationResult result;
    int error{0};
};

struct SensorRequest {
    uint32_t id{0};
    int type{0};
    int open{0};
    bool has_settings{false};
    int exposure{0};
    int gain{0};
};

// One recorded call: kind "loc_state" (index into published()), "filter_dynamic" (value), "sensor", "log".
struct Event {
    std::string kind;
    int value{0};
};

class LocRecorder : public sdk::AlgorithmInterface,
                    ClassRegister<sdk::AlgorithmInterface, LocRecorder, sdk::Register<LocRecorder>> {
public:
    static constexpr YqLocalizationType localizer_type = static_cast<YqLocalizationType>(9);

    LocRecorder();
    ~LocRecorder() override;
    int Start() override { return 0; }
    void Stop() override {}

    // The recorder of the entry built last (null when none exists).
    static LocRecorder* current();

    // Calls a name as this localizer.
    template <typename... Args, typename... Given>
    void call(localizer::SdkName<Args...> entry, Given&&... args) {
        localizer::send(*this, entry, std::forward<Given>(args)...);
    }

    // Runs on the publishing thread inside every "loc_state" (after it was recorded).
    void onLocState(std::function<void(LocRecorder&, Published const&)> f);
    // Runs on the publisher's thread for every pre-processed frame.
    void onFrame(std::function<void(LocRecorder&, sdk::algo::LaserPreProcessFrame const&)> f);

    std::vector<Published> published() const;
    std::vector<Event> events() const;
    std::vector<SensorRequest> sensors() const;
    std::vector<std::string> logs() const;
    // Lines containing part; count of them.
    int logged(std::string const& part) const;
    void clear();

private:
    void LocState(std::string const& name, LocalizationResult const& result, YqLocalizationError const& error);
    void FilterDynamic(bool const& on);
    void Sensor(YqSensorControl const& control);
    void Log(std::string const& category, common::LogLevel level, std::string const& text);
    void Frame(sdk::algo::LaserPreProcessFrame const& frame);

    mutable std::mutex lock_;
    std::vector<Published> published_;
    std::vector<Event> events_;
    std::vector<SensorRequest> sensors_;
    std::vector<std::string> logs_;
    std::function<void(LocRecorder&, Published const&)> on_loc_state_;
    std::function<void(LocRecorder&, sdk::algo::LaserPreProcessFrame const&)> on_frame_;
};

}  // namespace sdktest
