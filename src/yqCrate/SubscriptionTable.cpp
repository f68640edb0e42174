/*
 * Keeps the set of names per key behind one shared lock; changes made by Subscribe and Remove are
 * seen by lookups as whole steps.
 */
#include "yqCrate/SubscriptionTable.h"

#include <mutex>

namespace Crate {

void SubscriptionTable::Subscribe(std::string const& subscriber, std::string const& key) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    // operator[] creates the key's empty set on first use, so the insert needs no separate check.
    table_[key].insert(subscriber);
}

void SubscriptionTable::Remove(std::string const& subscriber) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    for (auto& [key, names] : table_) {
        if (names.erase(subscriber) > 0) {
            return;
        }
    }
}

std::set<std::string> SubscriptionTable::SubscribersOf(std::string const& key) const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    // find, unlike operator[], adds no entry, which the const method and the shared lock both
    // need.
    auto it = table_.find(key);
    return it == table_.end() ? std::set<std::string>() : it->second;
}

std::map<std::string, std::set<std::string>> SubscriptionTable::Entries() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return table_;
}

}  // namespace Crate
