#include "localization_sdk/test_localizers.h"

#include <list>
#include <map>

#include "basis/algorithm_register.h"
#include "basis/interface_manager.h"
#include "basis/sdk_thread.h"

namespace sdktest {

Events& Events::instance() {
    static Events events;
    return events;
}

void Events::record(std::string const& text) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(text);
}

std::vector<std::string> Events::take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> out;
    out.swap(events_);
    return out;
}

std::vector<std::string> Events::peek() const {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
}

void Events::clear() { take(); }

Counters& counters(int type) {
    static std::map<int, Counters> all;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    return all[type];
}

void resetCounters() {
    for (int t : registeredTypes()) {
        counters(t).starts = 0;
        counters(t).stops = 0;
        counters(t).ticks = 0;
    }
}

std::vector<int> const& registeredTypes() {
    static std::vector<int> const types{1, 2, 4, 5, 6, 7, 8, 11};
    return types;
}

// The dependency lists, as constant arrays so that they exist before any registrar reads them.
template <int N>
struct depends_holder {};
template <>
struct depends_holder<1> {
    static constexpr YqLocalizationType depends[] = {YQ_LOC_LASER_ODOMETRY, YQ_LOC_MULTI_LASER};
};
template <>
struct depends_holder<4> {
    static constexpr YqLocalizationType depends[] = {YQ_LOC_MULTI_LASER};
};
template <>
struct depends_holder<7> {
    static constexpr YqLocalizationType depends[] = {YQ_LOC_REFLECTOR, YQ_LOC_FLOOR_CODE};
};
template <>
struct depends_holder<11> {
    static constexpr YqLocalizationType depends[] = {YQ_LOC_POSE_ORGANIZER};
};

template <int N>
class test_localizer
    : public sdk::AlgorithmInterface,
      public depends_holder<N>,
      ClassRegister<sdk::AlgorithmInterface, test_localizer<N>, sdk::Register<test_localizer<N>>> {
public:
    static constexpr YqLocalizationType localizer_type = static_cast<YqLocalizationType>(N);

    test_localizer() : worker_("TestLoc" + std::to_string(N)) {
        if (registry() == nullptr) return;
        registry()->register_function("probe", &test_localizer::probe, this);
        registry()->register_function("probe_sender", &test_localizer::probe_sender, this);
    }
    ~test_localizer() override { worker_.Stop(); }

    int Start() override {
        if (Events::instance().onStartStop) Events::instance().onStartStop(N, true);
        Events::instance().record("start " + std::to_string(N));
        ++counters(N).starts;
        worker_.Start();
        worker_.AddTimer(10, [] { ++counters(N).ticks; });
        return 0;
    }
    void Stop() override {
        ++counters(N).stops;
        if (!worker_.running()) return;
        if (Events::instance().onStartStop) Events::instance().onStartStop(N, false);
        Events::instance().record("stop " + std::to_string(N));
        worker_.Stop();
    }

private:
    // Appends this type to the caller's list: shows who received a call, in order.
    void probe(std::vector<int>& receivers) { receivers.push_back(N); }
    // Calls "probe" as this localizer, so the receivers can see the sender type.
    void probe_sender(int const& unused) { sdk::call_from(*this, "sender_seen", std::string("from")); }

    sdk::Thread worker_;
};

template class test_localizer<1>;
template class test_localizer<2>;
template class test_localizer<4>;
template class test_localizer<5>;
template class test_localizer<6>;
template class test_localizer<7>;
template class test_localizer<8>;
template class test_localizer<11>;

}  // namespace sdktest
