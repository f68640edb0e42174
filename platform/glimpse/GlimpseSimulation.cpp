/*
 * Keeps the scripts, preset answers and call log of the simulation in one process-wide panel
 * behind a single mutex. A test installs its scripts through the setters; the localizers fetch
 * them through getters that return copies, so a call already under way keeps the script it fetched
 * when another is installed. In the other direction, record() and addBuilt() note what the
 * localizers did for the test to read back. The mutex is not recursive, so no function here calls
 * another locking one, or runs a script, while holding it.
 */
#include "glimpse/GlimpseSimulation.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "glimpse/GlimpseLocalizer.h"

namespace Glimpse {
namespace {

struct Panel {
    std::mutex mutex;
    std::shared_ptr<TruthSource> truth;
    Simulation::RelocScript reloc;
    Simulation::WeightScript weights;
    Simulation::FaultScript fault;
    std::vector<std::string> status;
    std::optional<Simulation::Speeds> speeds;
    std::deque<CallRecord> records;
    // Weak, so the panel does not keep a localizer alive; entries stand in build order and may
    // have expired.
    std::vector<std::weak_ptr<GlimpseLocalizer>> built;
    // Goes up with each addBuilt() and does not drop when a localizer dies, so it can exceed the
    // size of built.
    int builds = 0;
};

Panel& panel() {
    static Panel* p = new Panel;  // never destroyed: localizers may call in while the process ends
    return *p;
}

}  // namespace

// Clears everything under one lock, so no other thread sees a half-reset panel. Localizers still
// alive are forgotten, not destroyed.
void Simulation::reset() {
    Panel& p = panel();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.truth.reset();
    p.reloc = nullptr;
    p.weights = nullptr;
    p.fault = nullptr;
    p.status.clear();
    p.speeds.reset();
    p.records.clear();
    p.built.clear();
    p.builds = 0;
}

void Simulation::setTruth(std::shared_ptr<TruthSource> truth) {
    std::lock_guard<std::mutex> lock(panel().mutex);
    panel().truth = std::move(truth);
}

void Simulation::setRelocScript(RelocScript script) {
    std::lock_guard<std::mutex> lock(panel().mutex);
    panel().reloc = std::move(script);
}

void Simulation::setWeightScript(WeightScript script) {
    std::lock_guard<std::mutex> lock(panel().mutex);
    panel().weights = std::move(script);
}

void Simulation::setFaultScript(FaultScript script) {
    std::lock_guard<std::mutex> lock(panel().mutex);
    panel().fault = std::move(script);
}

void Simulation::setStatusWords(std::vector<std::string> words) {
    std::lock_guard<std::mutex> lock(panel().mutex);
    panel().status = std::move(words);
}

void Simulation::setSpeeds(std::optional<Speeds> speeds) {
    std::lock_guard<std::mutex> lock(panel().mutex);
    panel().speeds = speeds;
}

std::vector<CallRecord> Simulation::calls() {
    std::lock_guard<std::mutex> lock(panel().mutex);
    return {panel().records.begin(), panel().records.end()};
}

std::vector<CallRecord> Simulation::calls(std::string const& name) {
    std::lock_guard<std::mutex> lock(panel().mutex);
    std::vector<CallRecord> out;
    for (auto const& r : panel().records) {
        if (r.call == name) out.push_back(r);
    }
    return out;
}

void Simulation::clearCalls() {
    std::lock_guard<std::mutex> lock(panel().mutex);
    panel().records.clear();
}

std::vector<std::shared_ptr<GlimpseLocalizer>> Simulation::built() {
    std::lock_guard<std::mutex> lock(panel().mutex);
    std::vector<std::shared_ptr<GlimpseLocalizer>> out;
    for (auto const& w : panel().built) {
        // The returned pointers own their localizers, which therefore live at least as long as the
        // caller keeps the list.
        if (auto s = w.lock()) out.push_back(std::move(s));
    }
    return out;
}

// Null when nothing was built, and also when the newest localizer is gone, even if an older one
// still lives.
std::shared_ptr<GlimpseLocalizer> Simulation::lastBuilt() {
    std::lock_guard<std::mutex> lock(panel().mutex);
    return panel().built.empty() ? nullptr : panel().built.back().lock();
}

int Simulation::builds() {
    std::lock_guard<std::mutex> lock(panel().mutex);
    return panel().builds;
}

void Simulation::record(uint64_t localizer, std::string const& call, int64_t t, std::string const& detail) {
    CallRecord r{localizer, call, std::this_thread::get_id(), t, detail};
    std::lock_guard<std::mutex> lock(panel().mutex);
    auto& records = panel().records;
    // With 20000 records held, this makes 20001 and the loop below drops the oldest one.
    records.push_back(std::move(r));
    while (records.size() > kMaxRecords) records.pop_front();
}

void Simulation::fault(std::string const& call) {
    FaultScript script;
    {
        std::lock_guard<std::mutex> lock(panel().mutex);
        // Copied under the lock and run after it: the script may call the panel itself, and what
        // it throws reaches the caller with the mutex free.
        script = panel().fault;
    }
    if (script) script(call);
}

void Simulation::addBuilt(std::shared_ptr<GlimpseLocalizer> const& localizer) {
    std::lock_guard<std::mutex> lock(panel().mutex);
    auto& built = panel().built;
    // Forget localizers that are gone, so a long run does not collect them.
    built.erase(std::remove_if(built.begin(), built.end(), [](auto const& w) { return w.expired(); }), built.end());
    built.push_back(localizer);
    ++panel().builds;
}

// The caller shares ownership, so the source outlives a setTruth() or reset() that comes while it
// is in use.
std::shared_ptr<TruthSource> Simulation::truth() {
    std::lock_guard<std::mutex> lock(panel().mutex);
    return panel().truth;
}

Simulation::RelocScript Simulation::relocScript() {
    std::lock_guard<std::mutex> lock(panel().mutex);
    return panel().reloc;
}

Simulation::WeightScript Simulation::weightScript() {
    std::lock_guard<std::mutex> lock(panel().mutex);
    return panel().weights;
}

std::vector<std::string> Simulation::statusWords() {
    std::lock_guard<std::mutex> lock(panel().mutex);
    return panel().status;
}

std::optional<Simulation::Speeds> Simulation::speeds() {
    std::lock_guard<std::mutex> lock(panel().mutex);
    return panel().speeds;
}

}  // namespace Glimpse
