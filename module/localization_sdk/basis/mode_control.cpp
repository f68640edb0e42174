// Mode controls: the localization mode's counted switching with dependencies, the SLAM mode, and the
// table of an entry's three controls.
#include "basis/mode_control.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "basis/sdk_entry.h"
#include "yqCommon/log_level.h"

namespace localization_sdk {

namespace {

// Reads an int the way std::stoi does (leading blanks skipped, a sign, at least one digit, the rest
// ignored); false when there is no digit or the value is outside the int range.
bool read_int(std::string const& text, int& value) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    long long v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        v = v * 10 + (text[i] - '0');
        // Checking after every digit keeps v far from overflowing, however long the text is. One
        // more than INT_MAX passes here so that "-2147483648" can be read; "2147483648" without a
        // sign is then refused by the range check below.
        if (v > static_cast<long long>(INT_MAX) + 1) return false;
    }
    v = negative ? -v : v;
    if (v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

// Types 1, 2 and 11 run at most once, so a second request for one of them is an empty operation.
// Other types count their requests and stop only when as many have been withdrawn.
int max_count_of(int type) { return type == 1 || type == 2 || type == 11 ? 1 : INT_MAX; }

}  // namespace

// ---- localizer_control

localizer_control::localizer_control(sdk::sdk_entry* entry) : entry_(entry) {
    // The order of defaults_ is the order in which enable_default() starts them: presets first,
    // the fusion type last. With neither variable set the list is just 11. A preset of 11 puts it
    // in twice, and the second start is then an empty operation.
    get_preset_localizers(defaults_);
    defaults_.push_back(get_fusion_method());
}

void localizer_control::get_preset_localizers(std::list<int>& out) {
    char const* value = std::getenv("YQ_PRESET_LOCALIZERS");
    if (value == nullptr) return;
    std::string text(value);
    // Types gather in a local list, so a malformed piece leaves out untouched. "1:4" and "1:4:"
    // both give 1 and 4, while "1::4" gives nothing because its middle piece has no digit.
    // Repeated types are kept.
    std::list<int> types;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t const colon = text.find(':', start);
        std::string const piece =
            text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        int type = 0;
        if (!read_int(piece, type)) return;  // malformed: no preset types at all
        types.push_back(type);
        if (colon == std::string::npos || colon + 1 == text.size()) break;  // a trailing ':' ends the list
        start = colon + 1;
    }
    out.insert(out.end(), types.begin(), types.end());
}

int localizer_control::get_fusion_method() {
    char const* value = std::getenv("YQ_FUSION");
    int type = 0;
    if (value == nullptr || !read_int(value, type)) return YQ_LOC_FUSION;
    return type;
}

// Appends a type after everything it needs, so reading the list forwards gives a valid start
// order. If 5 needs 3 and 4, and both need 6, the result is 6 3 6 4 5: 6 appears twice, is counted
// twice on start and released twice on stop. Even a type that needs nothing must have an entry,
// with an empty list. The table must have no cycle, since the recursion does not look for one;
// sdk_entry::check_dependencies() does.
void localizer_control::find_dependecies_recursive(int type, std::list<int>& out,
                                                   depends_table_t const& table, int needer) {
    auto found = table.find(static_cast<YqLocalizationType>(type));
    if (found == table.end()) {
        std::string const text = "Type " + std::to_string(type) + " needed by type " +
                                 std::to_string(needer) + " has no dependency list";
        std::cerr << text << std::endl;
        throw std::runtime_error(text);
    }
    for (YqLocalizationType d : found->second) find_dependecies_recursive(d, out, table, type);
    out.push_back(type);
}

void localizer_control::set_depends_table(depends_table_t const& table) {
    std::map<int, std::list<int>> closures;
    // Only types 1 to 11 get a closure of their own; other numbers can still appear as
    // dependencies inside one.
    for (int k = 1; k <= 11; ++k) {
        if (table.count(static_cast<YqLocalizationType>(k)) == 0) continue;
        std::list<int> closure;
        find_dependecies_recursive(k, closure, table, k);
        closure.pop_back();  // k itself
        closures.emplace(k, std::move(closure));
    }
    // Replaced only once every closure is built, so a throw above leaves the old closures in
    // place.
    closures_ = std::move(closures);
}

// The closures come first because the statuses are made from them: one for each type with a
// closure and one for each dependency. Every type that switch_localizer() finds in a closure
// therefore has a status. A missing object throws here, even for a type that would never be
// switched on.
void localizer_control::set_algorithms(algorithms_t const& algorithms, depends_table_t const& table) {
    set_depends_table(table);
    auto add_status = [&](int t) {
        // Several closures can name the same type; they must share one status, or its count would
        // not cover all its users.
        if (statuses_.count(t)) return;
        auto object = algorithms.find(t);
        if (object == algorithms.end()) {
            std::cerr << "No Implementation With Type " << t << std::endl;
            throw std::runtime_error("No Implementation With Type " + std::to_string(t));
        }
        iface_status_t status;
        status.max_count = max_count_of(t);
        status.object = object->second;
        statuses_.emplace(t, status);
        status_line(std::to_string(t) + "\t" + std::to_string(status.count) + "\t" + std::to_string(status.max_count));
    };
    for (auto const& c : closures_) {
        add_status(c.first);
        for (int d : c.second) add_status(d);
    }
}

void localizer_control::log(std::string const& text) {
    entry_->registry().call_function("log", std::string("LOC"), common::warn, text);
}

void localizer_control::status_line(std::string const& text) {
    entry_->registry().call_function("log", std::string("LOC"), common::info, text);
}

// Changes one type's count without looking at its dependencies; switch_localizer() handles those.
// The type must have a status, otherwise at() throws. The logged count is the one before the
// change: the first start of type 4 shows Count(0), the second Count(1), and only the first calls
// Start().
void localizer_control::switch_localizer_status(int type, bool enable) {
    iface_status_t& s = statuses_.at(type);
    // The line goes out before the localizer starts or stops, so the log shows the switch first.
    std::string line = "Type(" + std::to_string(type) + ") Switch To Status(" + (enable ? "1" : "0") + ") : Count(" +
                       std::to_string(s.count) + ") MaxCount(" + std::to_string(s.max_count) + ")";
    if (enable) {
        if (s.count == s.max_count) {
            status_line(line + " Empty Operation");
        } else if (s.count == 0) {
            s.count = 1;
            status_line(line + " Enable IFace");
            entry_->registry().enable(s.object);
            s.object->Start();
        } else {
            ++s.count;
            status_line(line);
        }
        return;
    }
    if (s.count == 0) {
        status_line(line + " Empty Operation");
    } else if (s.count == 1) {
        s.count = 0;
        status_line(line + " Disable IFace");
        s.object->Stop();
        entry_->registry().disable(s.object);
    } else {
        --s.count;
        status_line(line);
    }
}

// Returns true only when the type's own count changed. Callers rely on this to record in requests_
// just those switches that must be undone later.
bool localizer_control::switch_localizer(int type, bool enable) {
    auto status = statuses_.find(type);
    if (status == statuses_.end()) {
        log("[Mode] no localizer of type " + std::to_string(type) + ", switch " + (enable ? "on" : "off") +
            " skipped");
        return false;
    }
    // A request that cannot change this type's count leaves its dependencies alone too.
    if ((enable && status->second.count >= status->second.max_count) ||
        (!enable && status->second.count == 0)) {
        // Called only for its " Empty Operation" line; the count stays as it is.
        switch_localizer_status(type, enable);
        return false;
    }
    std::list<int> closure;
    auto found = closures_.find(type);
    if (found != closures_.end()) closure = found->second;
    if (enable) {
        for (int d : closure) switch_localizer_status(d, true);
        switch_localizer_status(type, true);
    } else {
        // Stopping mirrors starting, so a localizer never outlives what it needs within this
        // request. With closure 6 3 for type 5, the start order is 6 3 5 and the stop order 5 3 6.
        switch_localizer_status(type, false);
        for (auto d = closure.rbegin(); d != closure.rend(); ++d) switch_localizer_status(*d, false);
    }
    return true;
}

void localizer_control::enable_default() {
    for (int t : defaults_) {
        // Each counted start is recorded separately. With presets "4:4", type 4 reaches count 2
        // and stands twice in requests_, so disable_all() releases it twice and it ends at 0.
        if (switch_localizer(t, true)) requests_.push_back(t);
    }
}

void localizer_control::disable_all() {
    auto drop_request = [this](int t) {
        auto it = std::find(requests_.begin(), requests_.end(), t);
        if (it != requests_.end()) requests_.erase(it);
    };
    // Switching alters only the values in statuses_, never its keys, so the loop stays valid. The
    // map is sorted, which makes the order 1, 2, 11.
    for (auto& s : statuses_) {
        int const t = s.first;
        if (t != 1 && t != 2 && t != 11) continue;
        // Dropping the request keeps the loop below from switching the same type off again.
        if (switch_localizer(t, false)) drop_request(t);
    }
    // What else this mode switched on (presets other than 1, 2 and 11), newest first.
    while (!requests_.empty()) {
        int const t = requests_.back();
        requests_.pop_back();
        switch_localizer(t, false);
    }
}

// Besides switching at once, this edits defaults_, so the client's choice holds when the mode is
// left and entered again. The edit happens even if the switch itself changed nothing. Types other
// than 1 and 2 are ignored.
void localizer_control::switch_status(std::list<YqLocalizationType> const& types, bool enable) {
    for (YqLocalizationType type : types) {
        int const t = static_cast<int>(type);
        if (t != 1 && t != 2) continue;
        if (enable) {
            if (switch_localizer(t, true)) requests_.push_back(t);
            if (std::find(defaults_.begin(), defaults_.end(), t) == defaults_.end()) defaults_.push_back(t);
        } else {
            if (switch_localizer(t, false)) {
                auto it = std::find(requests_.begin(), requests_.end(), t);
                if (it != requests_.end()) requests_.erase(it);
            }
            auto it = std::find(defaults_.begin(), defaults_.end(), t);
            if (it != defaults_.end()) defaults_.erase(it);
        }
    }
}

// Reports only the types a client can switch. A type counts as running even if it was started as a
// dependency of another.
void localizer_control::get_by_status(bool flag, std::list<YqLocalizationType>& out) {
    for (auto const& s : statuses_) {
        if (s.first != 1 && s.first != 2) continue;
        if ((s.second.count > 0) == flag) out.push_back(static_cast<YqLocalizationType>(s.first));
    }
}

// ---- slam_control

slam_control::slam_control(sdk::sdk_entry* entry) : entry_(entry) {}

void slam_control::set_algorithms(algorithms_t const& algorithms, depends_table_t const&) {
    auto found = algorithms.find(YQ_LOC_SLAM);
    // Without an object the slot stays null, and both set() and get_by_status() skip it.
    if (found != algorithms.end()) objects_[0] = found->second;
}

// Unlike the localization control this keeps no count: repeated requests for the same state do
// nothing, and a single off ends any number of ons.
void slam_control::set(std::size_t index, bool on) {
    sdk::AlgorithmInterface* object = objects_[index];
    if (object == nullptr || enabled_[index] == on) return;
    enabled_[index] = on;
    if (on) {
        entry_->registry().enable(object);
        object->Start();
    } else {
        object->Stop();
        entry_->registry().disable(object);
    }
}

void slam_control::enable_default() {
    for (int t : defaults_) {
        if (t == YQ_LOC_SLAM) set(0, true);
    }
}

void slam_control::disable_all() {
    for (std::size_t i = 0; i < enabled_.size(); ++i) set(i, false);
}

void slam_control::switch_status(std::list<YqLocalizationType> const& types, bool enable) {
    for (YqLocalizationType t : types) {
        if (t == YQ_LOC_SLAM) set(0, enable);
    }
}

void slam_control::get_by_status(bool flag, std::list<YqLocalizationType>& out) {
    for (std::size_t i = 0; i < enabled_.size(); ++i) {
        if (objects_[i] != nullptr && enabled_[i] == flag) {
            // Slot i stands for type YQ_LOC_SLAM + i; with the one slot there is, that is type 13.
            out.push_back(static_cast<YqLocalizationType>(YQ_LOC_SLAM + static_cast<int>(i)));
        }
    }
}

// ---- mode_controls

mode_controls::mode_controls(sdk::sdk_entry* entry) {
    auto const table = entry->depends_table();
    for (YqLocalizationMode m : {YQ_MODE_NONE, YQ_MODE_SLAM, YQ_MODE_LOCALIZATION}) {
        auto creator = mode_factory::instance().creator(m);
        // A mode with no registered control gets no entry. set_mode() still accepts it, but
        // nothing runs in it.
        if (creator == nullptr) continue;
        std::unique_ptr<abstract_mode_control> control(creator(entry));
        control->set_algorithms(entry->algorithms(), table);
        controls_.emplace(static_cast<int>(m), std::move(control));
    }
}

mode_controls::~mode_controls() = default;

abstract_mode_control* mode_controls::control(YqLocalizationMode mode) const {
    auto found = controls_.find(static_cast<int>(mode));
    return found == controls_.end() ? nullptr : found->second.get();
}

// The old mode is shut down completely before the new one starts, so a localizer used by both is
// stopped and started again. mode_ begins as YQ_MODE_NONE, so asking for that mode first returns
// true without calling any control.
bool mode_controls::set_mode(YqLocalizationMode mode) {
    int const m = static_cast<int>(mode);
    if (m != YQ_MODE_NONE && m != YQ_MODE_SLAM && m != YQ_MODE_LOCALIZATION) return false;
    if (mode == mode_) return true;
    if (auto* old = control(mode_)) old->disable_all();
    mode_ = mode;
    if (auto* now = control(mode_)) now->enable_default();
    return true;
}

void mode_controls::operate(std::list<YqLocalizationType> const& types, bool on) {
    if (auto* c = control(mode_)) c->switch_status(types, on);
}

void mode_controls::activated(std::list<YqLocalizationType>& out) {
    if (auto* c = control(mode_)) c->get_by_status(true, out);
}

}  // namespace localization_sdk
