#pragma once
// Who wants to hear about which key: an ordered map from key to an ordered set of subscriber names
// (bus names), both in byte order. In memory only; empty after every construction of the module.
//
// Threading: changes take the read-write lock exclusively, lookups take it shared. Lookups return a
// copy, so deliveries run without the lock and a subscriber's callback may subscribe again.

#include <map>
#include <set>
#include <shared_mutex>
#include <string>

namespace Crate {

class SubscriptionTable {
public:
    // Adds subscriber to key's set; a name already there stays there once.
    void Subscribe(std::string const& subscriber, std::string const& key);
    // Removes subscriber from the first key (in ascending order) whose set holds it; that key's entry
    // stays, even when its set becomes empty, and later keys keep the name.
    void Remove(std::string const& subscriber);
    // The subscribers of exactly key, ascending; empty when there are none.
    std::set<std::string> SubscribersOf(std::string const& key) const;
    // A copy of the whole table.
    std::map<std::string, std::set<std::string>> Entries() const;

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, std::set<std::string>> table_;
};

}  // namespace Crate
