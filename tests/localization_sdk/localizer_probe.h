#pragma once
// One SDK localizer on a private registry, with a probe that stands in for everybody else: it records
// every call the localizer makes ("fusion_loc_state", "control_fusion_mode", "fusion_relocate",
// "set::mcl::standby", "sensor_control", "loc_state", "send_loc_state", "relocate", "log") with the
// calling thread, and can answer a relocalization from inside "fusion_relocate" as a localizer would.
// Tests call the localizer's names through send() from the probe's side.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "algorithm/sdk_names.h"
#include "basis/interface_manager.h"
#include "basis/report_boundary.h"

namespace probe {

struct Result {
    std::string name;
    LocalizationResult result;
    YqLocalizationError error;
    std::thread::id thread;
    bool in_boundary = false;  // a report boundary was open on the publishing thread
};

struct Reloc {
    YqDataSourceType type;
    std::string id;
    std::vector<sdk::algo::RobotPoseWithCov> poses;
};

struct Log {
    std::string category;
    common::LogLevel level;
    std::string text;
};

class Probe {
public:
    explicit Probe(sdk::interface_manager& registry) : registry_(registry) {
        registry.register_function("fusion_loc_state", &Probe::onFused, this);
        registry.register_function("send_loc_state", &Probe::onSent, this);
        registry.register_function("loc_state", &Probe::onLocState, this);
        registry.register_function("control_fusion_mode", &Probe::onControl, this);
        registry.register_function("fusion_relocate", &Probe::onFusionRelocate, this);
        registry.register_function("relocate", &Probe::onRelocate, this);
        registry.register_function("set::mcl::standby", &Probe::onStandby, this);
        registry.register_function("sensor_control", &Probe::onSensor, this);
        registry.register_function("log", &Probe::onLog, this);
    }

    // Calls a name into the registry as the entry would (sender -1), with the table's argument types.
    template <typename... Args, typename... Given>
    void call(localizer::SdkName<Args...> entry, Given&&... args) {
        static_assert(std::is_same<std::tuple<std::decay_t<Given>...>, std::tuple<Args...>>::value,
                      "argument types differ from the name's");
        registry_.call_function(entry.text, std::forward<Given>(args)...);
    }

    // A localizer's result on "loc_state".
    void report(std::string const& name, YqDataSourceType source, double x, double y, double theta,
                YqLocalizationError error = YQ_ERROR_NONE) {
        LocalizationResult r;
        r.state.x = x;
        r.state.y = y;
        r.state.theta = theta;
        r.source_type = source;
        r.weight = 1.0;
        r.valid = true;
        call(localizer::name::loc_state, std::string(name), r, error);
    }

    // Set to answer "fusion_relocate" from inside the call (the organizer's thread).
    std::function<void(Reloc const&)> on_fusion_relocate;

    std::vector<Result> fused() { return copy(fused_); }
    std::vector<Result> sent() { return copy(sent_); }
    std::vector<Result> locStates() { return copy(loc_states_); }
    std::vector<std::pair<YqDataSourceType, bool>> controls() { return copy(controls_); }
    std::vector<Reloc> fusionRelocates() { return copy(fusion_relocates_); }
    std::vector<Reloc> relocates() { return copy(relocates_); }
    std::vector<bool> standbys() { return copy(standbys_); }
    std::vector<YqSensorControl> sensors() { return copy(sensors_); }
    std::vector<Log> logs() { return copy(logs_); }
    bool logged(std::string const& part) {
        for (auto const& l : logs()) {
            if (l.text.find(part) != std::string::npos) return true;
        }
        return false;
    }
    size_t countLogged(std::string const& part) {
        size_t n = 0;
        for (auto const& l : logs()) n += l.text.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        fused_.clear();
        sent_.clear();
        loc_states_.clear();
        controls_.clear();
        fusion_relocates_.clear();
        relocates_.clear();
        standbys_.clear();
        sensors_.clear();
        logs_.clear();
    }

private:
    template <typename T>
    std::vector<T> copy(std::vector<T> const& v) {
        std::lock_guard<std::mutex> guard(lock_);
        return v;
    }
    void onFused(std::string const& n, LocalizationResult const& r, YqLocalizationError const& e) {
        std::lock_guard<std::mutex> guard(lock_);
        fused_.push_back({n, r, e, std::this_thread::get_id()});
    }
    void onSent(std::string const& n, LocalizationResult const& r, YqLocalizationError e) {
        std::lock_guard<std::mutex> guard(lock_);
        sent_.push_back({n, r, e, std::this_thread::get_id()});
    }
    void onLocState(std::string const& n, LocalizationResult const& r, YqLocalizationError const& e) {
        std::lock_guard<std::mutex> guard(lock_);
        loc_states_.push_back({n, r, e, std::this_thread::get_id(), sdk::report_boundary::open()});
    }
    void onControl(YqDataSourceType const& t, bool const& on) {
        std::lock_guard<std::mutex> guard(lock_);
        controls_.emplace_back(t, on);
    }
    void onFusionRelocate(YqDataSourceType t, std::string id, std::vector<sdk::algo::RobotPoseWithCov> const& p) {
        Reloc const r{t, id, p};
        {
            std::lock_guard<std::mutex> guard(lock_);
            fusion_relocates_.push_back(r);
        }
        if (on_fusion_relocate) on_fusion_relocate(r);
    }
    void onRelocate(std::string id, std::vector<sdk::algo::RobotPoseWithCov> const& p) {
        std::lock_guard<std::mutex> guard(lock_);
        relocates_.push_back({YQ_SOURCE_LASER, id, p});
    }
    void onStandby(bool const& on) {
        std::lock_guard<std::mutex> guard(lock_);
        standbys_.push_back(on);
    }
    void onSensor(YqSensorControl const& c) {
        std::lock_guard<std::mutex> guard(lock_);
        sensors_.push_back(c);
    }
    void onLog(std::string const& c, common::LogLevel l, std::string const& t) {
        std::lock_guard<std::mutex> guard(lock_);
        logs_.push_back({c, l, t});
    }

    sdk::interface_manager& registry_;
    std::mutex lock_;
    std::vector<Result> fused_, sent_, loc_states_;
    std::vector<std::pair<YqDataSourceType, bool>> controls_;
    std::vector<Reloc> fusion_relocates_, relocates_;
    std::vector<bool> standbys_;
    std::vector<YqSensorControl> sensors_;
    std::vector<Log> logs_;
};

// A localizer of class T built on its own registry (as the entry builds it) and enabled, with a probe.
// The localizer is not started unless a test calls Start().
template <typename T>
class Hosted {
public:
    Hosted() : probe(registry) {
        sdk::AlgorithmInterface::construction_context context(static_cast<int>(T::localizer_type), &registry);
        object = std::make_unique<T>();
        registry.enable(object.get());
    }
    ~Hosted() {
        object->Stop();
        registry.disable(object.get());
    }
    T& operator*() { return *object; }
    T* operator->() { return object.get(); }

    sdk::interface_manager registry;
    Probe probe;
    std::unique_ptr<T> object;
};

}  // namespace probe
