#pragma once
// framework::factory::interface_set: the functions that one object registered on the bus, by name.
//
// Every object whose member functions a module registers gets one set. Under each bus name the set keeps
// the list of callables registered for it (in registration order) and the type identity fixed by the
// first registration of that name: the type name of func_obj<void, D...>, where D are the parameter
// types with references and const removed ("N9framework7factory13interface_set8func_objIvJiEEE" for one
// int). Calls compare identities by text, so instances compiled into different module libraries agree.
//
// Threading: registration and removal take the set's lock for writing and publish a new, immutable copy
// of the table; calls read the published table without any lock or shared write, so many threads can
// call at once without contending. A table that was replaced stays alive (with the callables it
// holds) until the set itself is destroyed, which cannot happen while a call runs in it: the call's
// module snapshot keeps the module, and the module keeps its sets.

#include <QReadWriteLock>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "yqFramework/BusArguments.h"
#include "yqFramework/framework_export.h"

namespace framework {
namespace factory {

class interface_set {
public:
    // A stored callable. invoke() receives pointers to the call's objects (decayed types, in parameter
    // order); mutable_refs has bit i set when parameter i is a non-const reference.
    class function_interface {
    public:
        virtual ~function_interface() = default;
        virtual void invoke(void* const* args) const = 0;
        std::uint64_t mutable_refs = 0;
    };

    // A member function bound to its object. R is always void. by_ref[i] tells whether parameter i is
    // taken by reference (the caller's object is passed) or by value (a fresh copy is made for each run).
    template <class R, class... Args>
    class func_obj : public function_interface {
    public:
        static_assert(std::is_void_v<R>, "registered functions return nothing");
        static_assert(!(std::is_rvalue_reference_v<Args> || ...), "bus functions take no rvalue references");
        static_assert(sizeof...(Args) <= 64, "bus functions take at most 64 parameters");

        explicit func_obj(std::function<R(Args...)> fn)
            : type(&typeid(func_obj<void, detail::bare_t<Args>...>)),
              by_ref{std::is_reference_v<Args>...},
              callable(std::move(fn)) {
            std::size_t i = 0;
            ((mutable_refs |= (std::is_lvalue_reference_v<Args> && !std::is_const_v<std::remove_reference_t<Args>>)
                                  ? (std::uint64_t(1) << i)
                                  : 0,
              ++i),
             ...);
        }

        void invoke(void* const* args) const override { run(args, std::index_sequence_for<Args...>{}); }

        std::type_info const* type;
        std::array<bool, sizeof...(Args)> by_ref;
        std::function<R(Args...)> callable;

    private:
        template <std::size_t... I>
        void run(void* const* args, std::index_sequence<I...>) const {
            // A by-value parameter is copy-constructed here from the current object, just before the
            // function runs; a reference parameter binds to the object itself.
            callable(static_cast<Args>(*static_cast<detail::bare_t<Args>*>(args[I]))...);
        }
    };

    YQ_FRAMEWORK_API interface_set();
    // Takes the lock for writing, destroys every list and clears both tables.
    YQ_FRAMEWORK_API ~interface_set();
    interface_set(interface_set const&) = delete;
    interface_set& operator=(interface_set const&) = delete;

    // Builds the callable for obj->*fn and adds it under name. True when added; false when the name is
    // already here with another type identity (nothing changes then).
    template <class T, class... Args>
    bool register_function(std::string const& name, void (T::*fn)(Args...), T* obj) {
        return insert_item(name, make_callable(fn, obj), identity_of<Args...>());
    }

    // Adds callable under name unless the name's stored identity differs from identity; true when added.
    YQ_FRAMEWORK_API bool insert_item(std::string const& name, std::shared_ptr<function_interface> const& callable,
                                      std::string const& identity);

    // Runs this set's callables of name with the call's arguments. 0 when the name is here with the
    // call's type identity (its callables ran), -1 when it is missing or has another identity.
    template <class... A>
    int call_function(std::string const& name, A&&... args) {
        detail::ArgPack<A...> pack(identity_of<A...>(), args...);
        return call_erased(name, pack.view());
    }

    // The type-erased form of call_function, used by the module's call path.
    YQ_FRAMEWORK_API int call_erased(std::string const& name, detail::ArgView& args);

    // Removes name from both tables (a running call keeps the callables it copied alive). Returns the
    // number of names left in the set.
    YQ_FRAMEWORK_API std::size_t remove_name(std::string const& name);

    // Frees every table but the current one. Only for a set that no call can be reading (its module is
    // not in the module table yet, or it is not part of a module).
    YQ_FRAMEWORK_API void drop_earlier_tables();

    // Number of names held, under the read lock.
    YQ_FRAMEWORK_API std::size_t name_count() const;

    // The type identity stored for name, or an empty text.
    YQ_FRAMEWORK_API std::string identity(std::string const& name) const;

    // The type identity of a parameter list: the type name of func_obj<void, D...> with references and
    // const removed from every parameter type.
    template <class... Args>
    static char const* identity_of() {
        return typeid(func_obj<void, detail::bare_t<Args>...>).name();
    }

    template <class T, class... Args>
    static std::shared_ptr<function_interface> make_callable(void (T::*fn)(Args...), T* obj) {
        return std::make_shared<func_obj<void, Args...>>(
            std::function<void(Args...)>([obj, fn](Args... a) { (obj->*fn)(std::forward<Args>(a)...); }));
    }
    template <class T, class... Args>
    static std::shared_ptr<function_interface> make_callable(void (T::*fn)(Args...) const, T const* obj) {
        return std::make_shared<func_obj<void, Args...>>(
            std::function<void(Args...)>([obj, fn](Args... a) { (obj->*fn)(std::forward<Args>(a)...); }));
    }

private:
    // What the set holds under one name: the identity fixed by the first registration and the callables
    // in registration order.
    struct Entry {
        std::string identity;
        std::vector<std::shared_ptr<function_interface>> callables;
    };
    using Table = std::unordered_map<std::string, Entry>;

    // Publishes table as the current one; the caller holds the lock for writing.
    void publish(Table table);

    mutable QReadWriteLock lock_;
    std::atomic<Table const*> current_{nullptr};
    std::vector<std::unique_ptr<Table const>> versions_;  // every table published, guarded by lock_
};

}  // namespace factory
}  // namespace framework
