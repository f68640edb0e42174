#include "yqFramework/InterfaceSet.h"

#include <cstring>

namespace framework {
namespace factory {

interface_set::interface_set() = default;

interface_set::~interface_set() {
    QWriteLocker locker(&lock_);
    for (auto& entry : functions_) delete entry.second;
    functions_.clear();
    types_.clear();
}

bool interface_set::insert_item(std::string const& name, std::shared_ptr<function_interface> const& callable,
                                std::string const& identity) {
    lock_.lockForRead();
    auto found = functions_.find(name);
    if (found == functions_.end()) {
        // Upgrade by unlocking and relocking; another thread may have added the name meanwhile.
        lock_.unlock();
        lock_.lockForWrite();
        found = functions_.find(name);
        if (found == functions_.end()) {
            found = functions_.emplace(name, new Callables(0)).first;
            types_.emplace(name, identity);
        }
    }
    if (types_[name] != identity) {
        lock_.unlock();
        return false;
    }
    found->second->append(callable);
    lock_.unlock();
    return true;
}

int interface_set::call_erased(std::string const& name, detail::ArgView& args) {
    std::vector<std::shared_ptr<function_interface>> callables;
    {
        QReadLocker locker(&lock_);
        auto type = types_.find(name);
        if (type == types_.end() || std::strcmp(type->second.c_str(), args.identity) != 0) return -1;
        auto list = functions_.find(name);
        if (list == functions_.end()) return -1;
        list->second->copy_to(callables);
    }
    for (auto const& callable : callables) {
        args.prepare(callable->mutable_refs);
        callable->invoke(args.current);
    }
    return 0;
}

std::size_t interface_set::remove_name(std::string const& name) {
    QWriteLocker locker(&lock_);
    auto found = functions_.find(name);
    if (found != functions_.end()) {
        delete found->second;
        functions_.erase(found);
    }
    types_.erase(name);
    return functions_.size();
}

std::size_t interface_set::name_count() const {
    QReadLocker locker(&lock_);
    return functions_.size();
}

std::string interface_set::identity(std::string const& name) const {
    QReadLocker locker(&lock_);
    auto found = types_.find(name);
    return found == types_.end() ? std::string() : found->second;
}

}  // namespace factory
}  // namespace framework
