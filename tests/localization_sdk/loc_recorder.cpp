/*
 * Registers handlers for five localizer names and stores what arrives in vectors guarded by one
 * mutex, while tests read copies of them. State, filter and sensor calls also add an entry to
 * events_, which keeps their common order. Two optional hooks let a test react on the calling
 * thread, and they run after the mutex is released.
 */
#include "loc_recorder.h"

#include <atomic>

namespace sdktest {

namespace {
std::atomic<LocRecorder*> g_current{nullptr};
}

LocRecorder::LocRecorder() {
    localizer::on(registry(), localizer::name::loc_state, &LocRecorder::LocState, this);
    localizer::on(registry(), localizer::name::filter_dynamic, &LocRecorder::FilterDynamic, this);
    localizer::on(registry(), localizer::name::sensor_control, &LocRecorder::Sensor, this);
    localizer::on(registry(), localizer::name::log, &LocRecorder::Log, this);
    localizer::on(registry(), localizer::name::multi_laser_result, &LocRecorder::Frame, this);
    // A recorder without a registry receives nothing, so it leaves the current one in place.
    if (registry() != nullptr) g_current = this;
}

LocRecorder::~LocRecorder() {
    LocRecorder* self = this;
    // Clears the pointer only if it still names this recorder: when A is destroyed after B was
    // built, B stays current. The call needs a local variable because it overwrites its expected
    // value on failure.
    g_current.compare_exchange_strong(self, nullptr);
}

LocRecorder* LocRecorder::current() { return g_current.load(); }

void LocRecorder::onLocState(std::function<void(LocRecorder&, Published const&)> f) {
    std::lock_guard<std::mutex> guard(lock_);
    on_loc_state_ = std::move(f);
}

void LocRecorder::onFrame(std::function<void(LocRecorder&, sdk::algo::LaserPreProcessFrame const&)> f) {
    std::lock_guard<std::mutex> guard(lock_);
    on_frame_ = std::move(f);
}

void LocRecorder::LocState(std::string const& name, LocalizationResult const& result,
                           YqLocalizationError const& error) {
    Published p{name, result, static_cast<int>(error)};
    std::function<void(LocRecorder&, Published const&)> f;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The index is taken before the push, so the first publication is event value 0 and
        // matches its place in published_.
        events_.push_back({"loc_state", static_cast<int>(published_.size())});
        published_.push_back(p);
        f = on_loc_state_;
    }
    // Called without the lock, because the hook may call published() or logged() on this recorder
    // and std::mutex can't be locked twice by one thread. It gets the local p, since a reference
    // into published_ could be invalidated by another push or clear().
    if (f) f(*this, p);
}

void LocRecorder::FilterDynamic(bool const& on) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back({"filter_dynamic", on ? 1 : 0});
}

void LocRecorder::Sensor(YqSensorControl const& control) {
    SensorRequest r;
    r.id = control.sensor_id;
    r.type = control.type;
    r.open = control.open;
    if (control.params != nullptr) {
        // Non-null params are read as camera settings whatever the control type. The values are
        // copied, so the record doesn't depend on the caller's pointer later.
        auto const* s = static_cast<YqCameraSettings const*>(control.params);
        r.has_settings = true;
        r.exposure = s->exposure;
        r.gain = s->gain;
    }
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back({"sensor", static_cast<int>(sensors_.size())});
    sensors_.push_back(r);
}

// Log lines add no entry to events_, so their order relative to the other calls isn't kept.
void LocRecorder::Log(std::string const& category, common::LogLevel level, std::string const& text) {
    std::lock_guard<std::mutex> guard(lock_);
    logs_.push_back(category + " " + std::to_string(static_cast<int>(level)) + " " + text);
}

void LocRecorder::Frame(sdk::algo::LaserPreProcessFrame const& frame) {
    std::function<void(LocRecorder&, sdk::algo::LaserPreProcessFrame const&)> f;
    {
        std::lock_guard<std::mutex> guard(lock_);
        f = on_frame_;
    }
    if (f) f(*this, frame);
}

std::vector<Published> LocRecorder::published() const {
    std::lock_guard<std::mutex> guard(lock_);
    return published_;
}

// Each getter locks separately. Indices from events() fit a later published() or sensors() as long
// as no clear() comes between.
std::vector<Event> LocRecorder::events() const {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
}

std::vector<SensorRequest> LocRecorder::sensors() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sensors_;
}

std::vector<std::string> LocRecorder::logs() const {
    std::lock_guard<std::mutex> guard(lock_);
    return logs_;
}

int LocRecorder::logged(std::string const& part) const {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (auto const& l : logs_) n += l.find(part) != std::string::npos;
    return n;
}

// All four lists are emptied under one lock so that event indices restart at 0 with them; the
// hooks stay set.
void LocRecorder::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    published_.clear();
    events_.clear();
    sensors_.clear();
    logs_.clear();
}

}  // namespace sdktest
