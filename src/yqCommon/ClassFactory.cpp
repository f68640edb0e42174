#include "yqCommon/ClassFactory.h"

#include <memory>
#include <unordered_map>

namespace common {
namespace detail {

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<FactoryCore>> cores;
    std::unordered_map<std::string, void*> fronts;
};

// Leaked on purpose: registrars of libraries and of the host run their destructors during static
// destruction, in an order the framework does not control, and must still find their map.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

FactoryCore& core_locked(Registry& r, char const* type_name) {
    std::unique_ptr<FactoryCore>& core = r.cores[type_name];
    if (!core) core.reset(new FactoryCore);
    return *core;
}

}  // namespace

FactoryCore& FactoryCore::instance_for(char const* type_name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return core_locked(r, type_name);
}

void* FactoryCore::front_for(char const* type_name, void* (*make)(FactoryCore& core)) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    void*& front = r.fronts[type_name];
    if (front == nullptr) front = make(core_locked(r, type_name));
    return front;
}

bool FactoryCore::insert(std::string const& key, AnyCreator creator) {
    std::lock_guard<std::mutex> lock(mutex_);
    return map_.emplace(key, creator).second;
}

FactoryCore::AnyCreator FactoryCore::find(std::string const& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = map_.find(key);
    return found == map_.end() ? nullptr : found->second;
}

bool FactoryCore::erase(std::string const& key, AnyCreator creator) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = map_.find(key);
    if (found == map_.end() || found->second != creator) return false;
    map_.erase(found);
    return true;
}

std::vector<std::string> FactoryCore::keys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (auto const& entry : map_) out.push_back(entry.first);
    return out;
}

}  // namespace detail
}  // namespace common
