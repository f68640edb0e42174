#pragma once
// How the arguments of one bus call travel to the registered functions without the framework knowing
// their types: the caller's template packs pointers to its objects (ArgPack), the framework's call path
// works on the type-erased view (ArgView), and each stored callable casts them back (func_obj).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace framework {
namespace detail {

template <class T>
using bare_t = std::remove_cv_t<std::remove_reference_t<T>>;

// The arguments of one bus call, type-erased. current[i] points to the object handed to parameter i:
// the caller's own object, or a private copy once a function that writes through a non-const reference
// met an object that the caller passed as const. Functions that run later in the same call see what the
// earlier ones wrote.
struct ArgView {
    char const* identity = nullptr;  // type identity of the decayed argument types
    std::size_t count = 0;
    void** current = nullptr;
    std::uint64_t readonly = 0;  // bit i: current[i] is a const object of the caller
    void* (*const* clone)(void const*) = nullptr;
    void** owned = nullptr;  // copies made for const objects; freed by the ArgPack that owns them

    // Called before a function whose non-const reference parameters are given by mutable_refs runs.
    void prepare(std::uint64_t mutable_refs) {
        std::uint64_t need = mutable_refs & readonly;
        if (need == 0) return;
        for (std::size_t i = 0; i < count; ++i) {
            if (need & (std::uint64_t(1) << i)) {
                owned[i] = clone[i](current[i]);
                current[i] = owned[i];
            }
        }
        readonly &= ~need;
    }
};

template <class T>
void* clone_argument(void const* object) {
    if constexpr (std::is_copy_constructible_v<T>) {
        return new T(*static_cast<T const*>(object));
    } else {
        std::fprintf(stderr, "bus: a const argument that cannot be copied was passed to a function that writes it\n");
        std::abort();
    }
}

template <class T>
void destroy_argument(void* object) {
    delete static_cast<T*>(object);
}

// The arguments of one call as the caller gave them; lives on the caller's stack for the whole call.
template <class... A>
class ArgPack {
public:
    static constexpr std::size_t N = sizeof...(A);
    static_assert(N <= 64, "a bus call takes at most 64 arguments");

    explicit ArgPack(char const* identity, A&... args)
        : current_{const_cast<void*>(static_cast<void const*>(std::addressof(args)))..., nullptr} {
        view_.identity = identity;
        view_.count = N;
        view_.current = current_;
        view_.readonly = readonly_mask();
        view_.clone = clones_;
        view_.owned = owned_;
    }
    ~ArgPack() {
        for (std::size_t i = 0; i < N; ++i) {
            if (owned_[i]) destroys_[i](owned_[i]);
        }
    }
    ArgPack(ArgPack const&) = delete;
    ArgPack& operator=(ArgPack const&) = delete;

    ArgView& view() { return view_; }

private:
    static constexpr std::uint64_t readonly_mask() {
        std::uint64_t mask = 0;
        std::size_t i = 0;
        ((mask |= (std::is_const_v<std::remove_reference_t<A>> ? (std::uint64_t(1) << i) : 0), ++i), ...);
        return mask;
    }

    static constexpr void* (*clones_[N + 1])(void const*) = {&clone_argument<bare_t<A>>..., nullptr};
    static constexpr void (*destroys_[N + 1])(void*) = {&destroy_argument<bare_t<A>>..., nullptr};

    void* current_[N + 1];
    void* owned_[N + 1] = {};
    ArgView view_;
};

}  // namespace detail
}  // namespace framework
