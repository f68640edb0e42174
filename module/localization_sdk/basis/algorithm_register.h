#pragma once
// Registration of a localizer class under its type number.
//
// A localizer class T derives from ClassRegister<sdk::AlgorithmInterface, T, sdk::Register<T>> and
// declares `static constexpr YqLocalizationType localizer_type`; when it has dependencies it declares a
// static member `depends`, a constant array of YqLocalizationType (constant, because registrars run
// during static initialisation in no fixed order with other statics). At library load sdk::Register<T> enters
// T's creator and object size into the algorithm factory and (type, dependencies) into the dependency
// manager; a type registered twice keeps its first class and list.

#include <list>
#include <new>
#include <type_traits>
#include <utility>

#include "basis/algorithm_interface.h"
#include "basis/class_factory.h"
#include "basis/depends_manager.h"
#include "include/yq_localization_sdk.h"

namespace sdk {

using algorithm_factory = ClassFactory<int, AlgorithmInterface, AlgorithmInterface* (*)(void*)>;
using localizer_depends = depends_manager<AlgorithmInterface, YqLocalizationType>;

template <typename T, typename = void>
struct has_depends : std::false_type {};
template <typename T>
struct has_depends<T, std::void_t<decltype(T::depends)>> : std::true_type {};

template <typename T>
struct Register {
    Register() {
        int const type = static_cast<int>(T::localizer_type);
        algorithm_factory::instance().add_size(type, sizeof(T));
        algorithm_factory::instance().add_creator(
            type, [](void* storage) -> AlgorithmInterface* { return new (storage) T(); });
        std::list<YqLocalizationType> depends;
        if constexpr (has_depends<T>::value) {
            depends.assign(std::begin(T::depends), std::end(T::depends));
        }
        localizer_depends::instance().set_table({T::localizer_type, depends});
    }
};

}  // namespace sdk
