/*
 * Builds each registered localizer in raw memory that the entry allocates, and later stops,
 * destructs and frees it by hand. Its three maps are filled together, only after a constructor has
 * succeeded, so they describe the same objects. The dependency functions read the process-wide
 * table instead of the entry's own state.
 */
#include "basis/sdk_entry.h"

#include <iostream>
#include <new>
#include <stdexcept>

#include "basis/algorithm_register.h"

namespace sdk {

sdk_entry::sdk_entry() = default;

sdk_entry::~sdk_entry() {
    stop_all_objects();
    types_.clear();
    for (auto& a : algorithms_) {
        // The address is looked up before the destructor runs; the block came from operator new,
        // so it is freed separately.
        void* storage = storage_[a.second];
        a.second->~AlgorithmInterface();
        ::operator delete(storage);
    }
    algorithms_.clear();
}

void sdk_entry::create_all_objects() {
    auto& factory = algorithm_factory::instance();
    for (int key : factory.keys()) {
        std::size_t const size = factory.size(key);
        auto creator = factory.creator(key);
        if (size == 0 || creator == nullptr) {
            throw std::runtime_error("localizer type " + std::to_string(key) + " has no storage size");
        }
        void* storage = ::operator new(size);
        AlgorithmInterface* object = nullptr;
        try {
            AlgorithmInterface::construction_context context(key, &registry_);
            object = creator(storage);
        } catch (...) {
            ::operator delete(storage);
            throw;
        }
        // If the key is already taken, the first object stays and the new one is destroyed.
        if (!algorithms_.emplace(key, object).second) {
            object->~AlgorithmInterface();
            ::operator delete(storage);
            continue;
        }
        types_.emplace(object, key);
        storage_.emplace(object, storage);
    }
}

void sdk_entry::check_dependencies() { check_dependencies(localizer_depends::instance()); }

void sdk_entry::check_dependencies(localizer_depends& manager) {
    std::list<std::string> const loops = manager.get_loops();
    if (loops.empty()) return;
    std::cerr << "depends with loop" << std::endl;
    for (auto const& text : loops) std::cerr << "\t" << text << std::endl;
    throw std::runtime_error("localizer dependencies form a cycle");
}

void sdk_entry::stop_all_objects() {
    if (stopped_) return;
    // Set before the loop, so a call made from inside a Stop() returns at once.
    stopped_ = true;
    for (auto& a : algorithms_) {
        try {
            // Reaches every object, started or not. One that throws is reported, still leaves the
            // enabled list, and does not keep the others from stopping.
            a.second->Stop();
        } catch (std::exception const& e) {
            std::cerr << "localizer type " << a.first << " failed to stop: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "localizer type " << a.first << " failed to stop" << std::endl;
        }
        registry_.disable(a.second);
    }
}

std::unordered_map<YqLocalizationType, std::list<YqLocalizationType>> sdk_entry::depends_table() const {
    return localizer_depends::instance().table();
}

}  // namespace sdk
