#pragma once
// Base of every SDK localizer: its type number and its access to the entry's function registry, both
// in place before the localizer's own constructor runs, so that the constructor can register names.
//
// How they get there: the entry's object creation (sdk_entry) opens a construction context on its
// thread, holding the type and the registry, and the base constructor reads it. A localizer built
// outside such a context gets type -1 and no registry (its registrations and calls then do nothing).
//
// Start() begins the localizer's work (workers, timers) and returns 0 on success; Stop() ends it and is
// harmless on a stopped or never started object. Both are called by the mode controls on the thread
// that controls the entry, never concurrently for one object.

#include <string>
#include <utility>

namespace sdk {

class interface_manager;

class AlgorithmInterface {
public:
    AlgorithmInterface();
    virtual ~AlgorithmInterface();
    AlgorithmInterface(AlgorithmInterface const&) = delete;
    AlgorithmInterface& operator=(AlgorithmInterface const&) = delete;

    virtual int Start() = 0;
    virtual void Stop() = 0;

    int type() const { return type_; }
    interface_manager* registry() const { return registry_; }

    // The type number of the localizer whose call is running on this thread; -1 outside such calls
    // (also during the entry object's own calls).
    static int sender_type();

    // What the entry's object creation hands to the base constructor on its thread.
    struct construction_context {
        construction_context(int type, interface_manager* registry);
        ~construction_context();
        construction_context(construction_context const&) = delete;
        construction_context& operator=(construction_context const&) = delete;
        int type;
        interface_manager* registry;
        construction_context* outer;
    };

    // Marks a localizer as the sender for the length of one call by name (see sender_type()).
    struct sender_guard {
        explicit sender_guard(int type);
        ~sender_guard();
        int previous;
    };

private:
    int type_;
    interface_manager* registry_;
};

}  // namespace sdk
