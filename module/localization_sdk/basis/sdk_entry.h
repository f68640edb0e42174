#pragma once
// Base of the SDK's entry object: owns one object of every registered localizer class, from the
// entry's construction to its destruction, and the function registry they talk through.
//
// create_all_objects() builds the objects (none started); check_dependencies() runs the cycle check on
// the process-wide dependency table. stop_all_objects() stops every object once and takes it out of
// the enabled list; the destructor does so (unless done) before destroying them, so a derived entry
// calls it first in its own destructor when a localizer's Stop() may still call into the entry.
//
// Threading: construction, stop_all_objects() and destruction on the thread that creates and destroys
// the entry; the tables are only read in between.

#include <list>
#include <string>
#include <unordered_map>

#include "basis/depends_manager.h"
#include "basis/interface_manager.h"
#include "include/yq_localization_sdk.h"

namespace sdk {

class sdk_entry {
public:
    sdk_entry();
    virtual ~sdk_entry();
    sdk_entry(sdk_entry const&) = delete;
    sdk_entry& operator=(sdk_entry const&) = delete;

    // Builds one object of every registered localizer class; a constructor's exception leaves here
    // (objects built so far are destroyed with the entry).
    void create_all_objects();
    // Runs the cycle check. On a cycle writes "depends with loop" and a tab-indented line per cycle to
    // standard error and throws std::runtime_error.
    static void check_dependencies();
    static void check_dependencies(depends_manager<AlgorithmInterface, YqLocalizationType>& manager);
    // Stops every object (once per entry) and removes it from the enabled list.
    void stop_all_objects();

    interface_manager& registry() { return registry_; }
    std::unordered_map<int, AlgorithmInterface*> const& algorithms() const { return algorithms_; }
    std::unordered_map<YqLocalizationType, std::list<YqLocalizationType>> depends_table() const;

private:
    std::unordered_map<int, AlgorithmInterface*> algorithms_;  // owned
    std::unordered_map<AlgorithmInterface*, int> types_;
    std::unordered_map<AlgorithmInterface*, void*> storage_;  // raw storage of each object
    bool stopped_ = false;
    interface_manager registry_;
};

}  // namespace sdk
