#include "yqFramework/InterfaceSet.h"

#include <cstring>

namespace framework {
namespace factory {

interface_set::interface_set() = default;

interface_set::~interface_set() {
    QWriteLocker locker(&lock_);
    current_.store(nullptr);
    versions_.clear();
}

void interface_set::publish(Table table) {
    versions_.push_back(std::make_unique<Table const>(std::move(table)));
    current_.store(versions_.back().get(), std::memory_order_release);
}

bool interface_set::insert_item(std::string const& name, std::shared_ptr<function_interface> const& callable,
                                std::string const& identity) {
    QWriteLocker locker(&lock_);
    Table const* current = current_.load(std::memory_order_relaxed);
    if (current != nullptr) {
        auto found = current->find(name);
        // The first registration of a name fixes its identity; another identity changes nothing.
        if (found != current->end() && found->second.identity != identity) return false;
    }
    Table next = current ? *current : Table();
    Entry& entry = next[name];
    if (entry.callables.empty()) entry.identity = identity;
    entry.callables.push_back(callable);
    publish(std::move(next));
    return true;
}

int interface_set::call_erased(std::string const& name, detail::ArgView& args) {
    Table const* table = current_.load(std::memory_order_acquire);
    if (table == nullptr) return -1;
    auto found = table->find(name);
    if (found == table->end() || std::strcmp(found->second.identity.c_str(), args.identity) != 0) return -1;
    for (auto const& callable : found->second.callables) {
        args.prepare(callable->mutable_refs);
        callable->invoke(args.current);
    }
    return 0;
}

std::size_t interface_set::remove_name(std::string const& name) {
    QWriteLocker locker(&lock_);
    Table const* current = current_.load(std::memory_order_relaxed);
    if (current == nullptr) return 0;
    if (current->count(name) == 0) return current->size();
    Table next = *current;
    next.erase(name);
    std::size_t const left = next.size();
    publish(std::move(next));
    return left;
}

void interface_set::drop_earlier_tables() {
    QWriteLocker locker(&lock_);
    if (versions_.size() > 1) versions_.erase(versions_.begin(), versions_.end() - 1);
}

std::size_t interface_set::name_count() const {
    QReadLocker locker(&lock_);
    Table const* current = current_.load(std::memory_order_relaxed);
    return current ? current->size() : 0;
}

std::string interface_set::identity(std::string const& name) const {
    QReadLocker locker(&lock_);
    Table const* current = current_.load(std::memory_order_relaxed);
    if (current == nullptr) return std::string();
    auto found = current->find(name);
    return found == current->end() ? std::string() : found->second.identity;
}

}  // namespace factory
}  // namespace framework
