#pragma once
// The named functions of one registering object inside the SDK (one localizer, or the entry object's
// global set), and the rule by which a call hands its arguments to them.
//
// A name's first registration fixes its signature text in the set (the type name of the decayed
// parameter list); a later registration of the name with another text is dropped without notice. A
// call runs the name's functions in registration order when its own decayed argument types give the
// same text, and does nothing otherwise. Registering one function twice makes it run twice per call.
//
// Argument passing: a function taking a parameter by reference gets the caller's object itself (so a
// non-const reference writes back, the last writer winning); one taking it by value gets a fresh copy
// made for that one function.
//
// Threading: registrations happen before the first call; calls read the set without a lock from any
// number of threads. Exceptions of a function reach the caller.

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace factory {

namespace helper {
namespace forward {

// Hands one caller argument (an lvalue of the decayed type D) to a parameter of type P: an lvalue
// reference parameter gets the caller's object itself, any other parameter a fresh copy.
template <typename P, typename D>
decltype(auto) forward_call(D& arg) {
    if constexpr (std::is_lvalue_reference<P>::value) {
        return static_cast<P>(arg);
    } else {
        return D(arg);
    }
}

}  // namespace forward
}  // namespace helper

class interface_set {
public:
    struct function_interface {
        virtual ~function_interface() = default;
    };

    // Calling side shared by every stored callable of one decayed parameter list D...
    template <typename... D>
    struct invoker : function_interface {
        virtual void invoke(D&... args) = 0;
    };

    // One stored callable with its exact parameter list P...; its identity is the decayed list.
    template <typename R, typename... P>
    struct func_obj final : invoker<std::decay_t<P>...> {
        explicit func_obj(std::function<R(P...)> f) : fn(std::move(f)) {}
        void invoke(std::decay_t<P>&... args) override { fn(helper::forward::forward_call<P>(args)...); }

        static constexpr bool by_reference[sizeof...(P) + 1] = {std::is_reference<P>::value..., false};
        std::function<R(P...)> fn;
    };

    // The signature text of a parameter list after decay: equal lists give equal texts.
    template <typename... A>
    static std::string const& signature() {
        static std::string const text = typeid(func_obj<void, std::decay_t<A>...>).name();
        return text;
    }

    template <typename T, typename R, typename... Args>
    void register_function(std::string const& name, R (T::*method)(Args...), T* object) {
        std::function<R(Args...)> fn = [object, method](Args... args) -> R {
            return (object->*method)(std::forward<Args>(args)...);
        };
        insert_item(name, std::make_shared<func_obj<R, Args...>>(std::move(fn)), signature<Args...>());
    }

    // Appends function under name unless the name's first registration fixed another text.
    void insert_item(std::string const& name, std::shared_ptr<function_interface> const& function,
                     std::string const& text) {
        auto found = types_.find(name);
        if (found == types_.end()) {
            types_.emplace(name, text);
        } else if (found->second != text) {
            return;
        }
        functions_[name].push_back(function);
    }

    // Runs this set's functions under name when the arguments' decayed types match its signature.
    template <typename... Args>
    void call_function(std::string const& name, Args&&... args) const {
        auto text = types_.find(name);
        if (text == types_.end() || text->second != signature<Args...>()) return;
        auto list = functions_.find(name);
        if (list == functions_.end()) return;
        for (auto const& stored : list->second) {
            std::shared_ptr<function_interface> keep = stored;
            // Same signature text, so the stored object is an invoker of exactly these decayed types.
            static_cast<invoker<std::decay_t<Args>...>&>(*keep).invoke(
                const_cast<std::decay_t<Args>&>(static_cast<std::decay_t<Args> const&>(args))...);
        }
    }

private:
    std::unordered_map<std::string, std::list<std::shared_ptr<function_interface>>> functions_;
    std::unordered_map<std::string, std::string> types_;
};

}  // namespace factory
