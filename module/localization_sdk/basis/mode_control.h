#pragma once
// Mode controls: which localizer objects run in each mode of an entry (-1 none, 0 SLAM, 1
// localization), and the table of the three controls that an entry switches between.
//
// A control runs a localizer by appending it to the registry's enabled list and calling Start(), and
// ends it by calling Stop() and taking it out of the list. The localization control also starts a
// localizer's dependencies first and stops them after it, counting how many requests keep each one
// running; its status lines go to the log (category "LOC", info level), each written before the
// Start() or Stop() it announces.
//
// Threading: the controls have no lock; they are used from the thread that controls the entry (mode
// changes, operate, queries, destruction), one call at a time.

#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "basis/class_factory.h"
#include "include/yq_localization_sdk.h"

namespace sdk {
class AlgorithmInterface;
class sdk_entry;
}  // namespace sdk

namespace localization_sdk {

using algorithms_t = std::unordered_map<int, sdk::AlgorithmInterface*>;
using depends_table_t = std::unordered_map<YqLocalizationType, std::list<YqLocalizationType>>;

class abstract_mode_control {
public:
    virtual ~abstract_mode_control() = default;
    // Called once, at the entry's construction. Throws std::runtime_error (after a line on standard
    // error) when a needed type has no localizer object or no dependency list.
    virtual void set_algorithms(algorithms_t const& algorithms, depends_table_t const& table) = 0;
    virtual void enable_default() = 0;
    virtual void disable_all() = 0;
    virtual void switch_status(std::list<YqLocalizationType> const& types, bool enable) = 0;
    // Appends the types whose running state equals flag.
    virtual void get_by_status(bool flag, std::list<YqLocalizationType>& out) = 0;
};

using mode_factory =
    sdk::ClassFactory<YqLocalizationMode, abstract_mode_control, abstract_mode_control* (*)(sdk::sdk_entry*)>;

// Registrar of a mode control class T (with `static constexpr YqLocalizationMode mode`).
template <typename T>
struct mode_register_t {
    mode_register_t() {
        mode_factory::instance().add_creator(
            T::mode, [](sdk::sdk_entry* entry) -> abstract_mode_control* { return new T(entry); });
    }
};

// Mode -1: runs nothing.
class empty_mode_control
    : public abstract_mode_control,
      ClassRegister<abstract_mode_control, empty_mode_control, mode_register_t<empty_mode_control>> {
public:
    static constexpr YqLocalizationMode mode = YQ_MODE_NONE;
    explicit empty_mode_control(sdk::sdk_entry*) {}
    void set_algorithms(algorithms_t const&, depends_table_t const&) override {}
    void enable_default() override {}
    void disable_all() override {}
    void switch_status(std::list<YqLocalizationType> const&, bool) override {}
    void get_by_status(bool, std::list<YqLocalizationType>&) override {}
};

// Mode 1: the preset localizers of YQ_PRESET_LOCALIZERS, then the fusion type of YQ_FUSION (11 by
// default), each with its dependencies; the client switches types 1 and 2 on and off.
//
// Counting follows the localizer: a request for a type already at its max count, or to stop a type
// that does not run, changes nothing (" Empty Operation") and leaves its dependencies alone. Leaving
// the mode stops types 1, 2 and 11 and then every other request still standing, so nothing runs after.
// A preset or fusion type that has no status (no registered type) is skipped with a log line.
class localizer_control
    : public abstract_mode_control,
      ClassRegister<abstract_mode_control, localizer_control, mode_register_t<localizer_control>> {
public:
    static constexpr YqLocalizationMode mode = YQ_MODE_LOCALIZATION;

    struct iface_status_t {
        int count = 0;
        int max_count = 0;
        sdk::AlgorithmInterface* object = nullptr;
    };

    explicit localizer_control(sdk::sdk_entry* entry);
    void set_algorithms(algorithms_t const& algorithms, depends_table_t const& table) override;
    void enable_default() override;
    void disable_all() override;
    void switch_status(std::list<YqLocalizationType> const& types, bool enable) override;
    void get_by_status(bool flag, std::list<YqLocalizationType>& out) override;

    // Parses YQ_PRESET_LOCALIZERS ("1:4", a trailing ':' allowed); any malformed piece gives no types.
    static void get_preset_localizers(std::list<int>& out);
    // YQ_FUSION read as an int, 11 when unset or unreadable.
    static int get_fusion_method();

    std::list<int> const& defaults() const { return defaults_; }
    std::map<int, std::list<int>> const& closures() const { return closures_; }
    std::map<int, iface_status_t> const& statuses() const { return statuses_; }

private:
    void set_depends_table(depends_table_t const& table);
    void find_dependecies_recursive(int type, std::list<int>& out, depends_table_t const& table, int needer);
    bool switch_localizer(int type, bool enable);
    // Counts the switch and starts or stops the localizer on the first on and last off; each call
    // writes its status line ("Type(t) Switch To Status(s) : Count(c) MaxCount(m)" with " Enable IFace",
    // " Disable IFace" or " Empty Operation") to the log at info level.
    void switch_localizer_status(int type, bool enable);
    // A warning line on the log (category "LOC").
    void log(std::string const& text);
    // An info line on the log (category "LOC"): the status lines, which a library never prints on its
    // client's standard output.
    void status_line(std::string const& text);

    sdk::sdk_entry* entry_;
    std::list<int> defaults_;
    std::list<int> requests_;  // the switch requests that took effect, oldest first
    std::map<int, iface_status_t> statuses_;
    std::map<int, std::list<int>> closures_;
};

// Mode 0: the SLAM localizer, type 13. Without a type-13 object it touches nothing and reports nothing.
class slam_control : public abstract_mode_control,
                     ClassRegister<abstract_mode_control, slam_control, mode_register_t<slam_control>> {
public:
    static constexpr YqLocalizationMode mode = YQ_MODE_SLAM;

    explicit slam_control(sdk::sdk_entry* entry);
    void set_algorithms(algorithms_t const& algorithms, depends_table_t const& table) override;
    void enable_default() override;
    void disable_all() override;
    void switch_status(std::list<YqLocalizationType> const& types, bool enable) override;
    void get_by_status(bool flag, std::list<YqLocalizationType>& out) override;

private:
    void set(std::size_t index, bool on);

    sdk::sdk_entry* entry_;
    std::list<int> defaults_{YQ_LOC_SLAM};
    std::vector<bool> enabled_{false};
    std::vector<sdk::AlgorithmInterface*> objects_{nullptr};
};

// The entry's three controls and its current mode. Built after the entry's localizer objects exist.
class mode_controls {
public:
    // Creates the control of each mode -1, 0, 1 through the mode factory and hands it the entry's
    // objects and the dependency table; throws what set_algorithms throws.
    explicit mode_controls(sdk::sdk_entry* entry);
    ~mode_controls();
    mode_controls(mode_controls const&) = delete;
    mode_controls& operator=(mode_controls const&) = delete;

    // Switches the old mode's localizers off, then the new mode's defaults on; the current mode or an
    // unknown mode changes nothing. Returns false for an unknown mode.
    bool set_mode(YqLocalizationMode mode);
    YqLocalizationMode get_mode() const { return mode_; }
    void operate(std::list<YqLocalizationType> const& types, bool on);
    void activated(std::list<YqLocalizationType>& out);
    abstract_mode_control* control(YqLocalizationMode mode) const;

private:
    YqLocalizationMode mode_ = YQ_MODE_NONE;
    std::unordered_map<int, std::unique_ptr<abstract_mode_control>> controls_;
};

}  // namespace localization_sdk
