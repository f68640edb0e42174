#include "yqCommon/ClassFactory.h"

#include <memory>
#include <unordered_map>

namespace common {
namespace detail {

FactoryCore& FactoryCore::instance_for(char const* type_name) {
    // Leaked on purpose: registrars of libraries and of the host run their destructors during static
    // destruction, in an order the framework does not control, and must still find their map.
    static std::mutex* mutex = new std::mutex;
    static auto* cores = new std::unordered_map<std::string, std::unique_ptr<FactoryCore>>;
    std::lock_guard<std::mutex> lock(*mutex);
    std::unique_ptr<FactoryCore>& core = (*cores)[type_name];
    if (!core) core.reset(new FactoryCore);
    return *core;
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
