#pragma once
// The SDK's function registry: the named-function sets of all registering objects of one entry, and
// the list of enabled localizers that receive calls.
//
// A call by name runs, on the caller's thread and before it returns, the matching functions of every
// enabled localizer in the order they were enabled, then those of the global set (what non-localizer
// objects, i.e. the entry, registered), also when nothing is enabled. No lock is held while functions
// run; an exception of a function ends the call there and reaches the caller.
//
// Threading: registrations happen while the entry is built, before the first call. m_lock guards only
// the enabled list (copied per call, appended to and removed from by the mode controls); calls come
// from any thread. A localizer disabled while a call runs can still receive that call.

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "basis/algorithm_interface.h"
#include "basis/interface_set.h"

namespace sdk {

class interface_manager {
public:
    // Adds method of object under name to the object's set: its own when it is a localizer, the global
    // set otherwise.
    template <typename T, typename R, typename... Args>
    void register_function(std::string const& name, R (T::*method)(Args...), T* object) {
        sets_[identity(object)].register_function(name, method, object);
    }

    // Broadcast by name to the enabled localizers, then to the global set.
    template <typename... Args>
    void call_function(std::string const& name, Args&&... args) {
        std::vector<AlgorithmInterface*> enabled;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            enabled.assign(m_enabled.begin(), m_enabled.end());
        }
        for (AlgorithmInterface* object : enabled) {
            auto set = sets_.find(object);
            if (set != sets_.end()) set->second.call_function(name, args...);
        }
        auto global = sets_.find(nullptr);
        if (global != sets_.end()) global->second.call_function(name, args...);
    }

    // Appends object to the enabled list (the mode controls call it before Start()).
    void enable(AlgorithmInterface* object) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_enabled.push_back(object);
    }
    // Removes object from the enabled list (after Stop()).
    void disable(AlgorithmInterface* object) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_enabled.remove(object);
    }
    std::list<AlgorithmInterface*> enabled() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_enabled;
    }

private:
    template <typename T>
    static AlgorithmInterface* identity(T* object) {
        if constexpr (std::is_base_of<AlgorithmInterface, T>::value) {
            return static_cast<AlgorithmInterface*>(object);
        } else {
            return nullptr;
        }
    }

    mutable std::mutex m_lock;
    std::list<AlgorithmInterface*> m_enabled;                     // not owned; guarded by m_lock
    std::map<AlgorithmInterface*, factory::interface_set> sets_;  // null key: the global set
};

// A call by name from a localizer: during it, sender_type() on this thread is the sender's type.
template <typename... Args>
void call_from(AlgorithmInterface const& sender, std::string const& name, Args&&... args) {
    if (sender.registry() == nullptr) return;
    AlgorithmInterface::sender_guard guard(sender.type());
    sender.registry()->call_function(name, std::forward<Args>(args)...);
}

}  // namespace sdk
