// The process-wide singletons of the SDK's factories and dependency table, defined once here so that
// every unit of the library shares them.
#include "basis/algorithm_register.h"
#include "basis/mode_control.h"

namespace sdk {

template <typename Key, typename Base, typename Creator>
ClassFactory<Key, Base, Creator>& ClassFactory<Key, Base, Creator>::instance() {
    static ClassFactory factory;
    return factory;
}

template <typename Base, typename Key>
depends_manager<Base, Key>& depends_manager<Base, Key>::instance() {
    static depends_manager manager;
    return manager;
}

template class ClassFactory<int, AlgorithmInterface, AlgorithmInterface* (*)(void*)>;
template class ClassFactory<YqLocalizationMode, localization_sdk::abstract_mode_control,
                            localization_sdk::abstract_mode_control* (*)(sdk::sdk_entry*)>;
template class depends_manager<AlgorithmInterface, YqLocalizationType>;

}  // namespace sdk
