#pragma once
// common::ClassFactory<Key, Base, Creator, Map>: a process-wide map from a name to a creator function.
//
// One instance exists per template instance and per process, shared by the host program and every
// library it loads: instance() returns, in every library, the same object, which the framework keeps
// (keyed by the instance's type name), so a plug-in library's registrar fills the host's map. The
// framework never destroys these maps, so registrars and lookups stay valid during static destruction.
//
// Registration inserts a pair only when the name is not present yet (the first registration wins);
// lookup is by exact, case-sensitive byte comparison. A library registers at load time with a
// ClassRegistrar (usually a static member or a nested `ClassRegister` of the class that the factory
// makes); the registrar takes its entry out again when the library is unloaded, so no creator of an
// unloaded library stays behind.
//
// Threading: every member may be called from any thread; each map has its own mutex, which is never held
// while a creator runs.

#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "yqFramework/framework_export.h"

namespace common {
namespace detail {

// The untyped map behind every ClassFactory instance; creators are stored as a generic function
// pointer and cast back by the typed front.
class YQ_FRAMEWORK_API FactoryCore {
public:
    using AnyCreator = void (*)();

    // The process-wide core of the factory type named type_name (created on first use, never freed).
    static FactoryCore& instance_for(char const* type_name);
    // The typed front object of that core: made by make on first use (by whichever library asks first),
    // then shared by every library and never freed.
    static void* front_for(char const* type_name, void* (*make)(FactoryCore& core));

    // True when inserted; false when the name was present (the existing creator stays).
    bool insert(std::string const& key, AnyCreator creator);
    // The creator of key, or null.
    AnyCreator find(std::string const& key) const;
    // Removes key when it still maps to creator; true when removed.
    bool erase(std::string const& key, AnyCreator creator);
    std::vector<std::string> keys() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, AnyCreator> map_;
};

}  // namespace detail

template <class Key, class Base, class Creator = Base* (*)(), class Map = std::map<Key, Creator>>
class ClassFactory {
    static_assert(std::is_same_v<Key, std::string>, "factories are keyed by text");
    static_assert(std::is_pointer_v<Creator> && std::is_function_v<std::remove_pointer_t<Creator>>,
                  "a creator is a plain function pointer");

public:
    using key_type = Key;
    using base_type = Base;
    using creator_type = Creator;

    // The process-wide factory of this instance.
    static ClassFactory& instance() {
        // Only a pointer is cached per library: the object belongs to the process, not to this library.
        static ClassFactory* const factory =
            static_cast<ClassFactory*>(detail::FactoryCore::front_for(typeid(ClassFactory).name(), &make_front));
        return *factory;
    }

    // Inserts (key, creator) unless key is present; true when inserted. A null creator is refused.
    bool registerClass(Key const& key, Creator creator) {
        return creator != nullptr && core_.insert(key, reinterpret_cast<detail::FactoryCore::AnyCreator>(creator));
    }
    // Removes key when it still maps to creator; true when removed.
    bool unregisterClass(Key const& key, Creator creator) {
        return core_.erase(key, reinterpret_cast<detail::FactoryCore::AnyCreator>(creator));
    }
    // The creator registered under key, or null.
    Creator getCreator(Key const& key) const { return reinterpret_cast<Creator>(core_.find(key)); }
    bool contains(Key const& key) const { return core_.find(key) != nullptr; }
    // Registered names in byte order.
    std::vector<Key> keys() const { return core_.keys(); }

private:
    explicit ClassFactory(detail::FactoryCore& core) : core_(core) {}
    static void* make_front(detail::FactoryCore& core) { return new ClassFactory(core); }
    detail::FactoryCore& core_;
};

// Registers one creator for as long as it lives: construct it as a static object of the library that
// holds the creator. On destruction (library unload or program end) it removes its entry, unless the
// name belongs to another creator.
template <class Factory>
class ClassRegistrar {
public:
    ClassRegistrar(typename Factory::key_type key, typename Factory::creator_type creator)
        : key_(std::move(key)), creator_(creator), inserted_(Factory::instance().registerClass(key_, creator_)) {}
    ~ClassRegistrar() {
        if (inserted_) Factory::instance().unregisterClass(key_, creator_);
    }
    ClassRegistrar(ClassRegistrar const&) = delete;
    ClassRegistrar& operator=(ClassRegistrar const&) = delete;

    // True when this registrar's creator got the name (false when another had it first).
    bool inserted() const { return inserted_; }

private:
    typename Factory::key_type key_;
    typename Factory::creator_type creator_;
    bool inserted_;
};

}  // namespace common
