#pragma once
// Process-wide factories filled by static registrars while the library loads, and the registration
// base that localizer and mode-control classes derive from.
//
// sdk::ClassFactory<Key, Base, Creator>: one instance per instantiation (instance()); the first
// registration of a key wins. The algorithm factory also records each class's object size.
//
// ClassRegister<Base, T, Registrar>: deriving from it makes the static member s_register (a Registrar)
// be built during the static initialisation of the unit that defines T's constructor; building it is
// the registration.
//
// Threading: registration runs during library load on one thread; afterwards the tables are only read.

#include <cstddef>
#include <unordered_map>
#include <vector>

namespace sdk {

template <typename Key, typename Base, typename Creator>
class ClassFactory {
public:
    static ClassFactory& instance();

    void add_creator(Key const& key, Creator creator) { creators_.emplace(key, creator); }
    void add_size(Key const& key, std::size_t size) { sizes_.emplace(key, size); }

    // The creator of key, or a null creator when key is not registered.
    Creator creator(Key const& key) const {
        auto found = creators_.find(key);
        return found == creators_.end() ? Creator{} : found->second;
    }
    std::size_t size(Key const& key) const {
        auto found = sizes_.find(key);
        return found == sizes_.end() ? 0 : found->second;
    }
    std::vector<Key> keys() const {
        std::vector<Key> out;
        for (auto const& c : creators_) out.push_back(c.first);
        return out;
    }

private:
    std::unordered_map<Key, Creator> creators_;
    std::unordered_map<Key, std::size_t> sizes_;
};

}  // namespace sdk

template <typename Base, typename T, typename Registrar>
class ClassRegister {
protected:
    ClassRegister() { (void)&s_register; }  // odr-use: instantiates and so builds the registrar

private:
    static Registrar s_register;
};

template <typename Base, typename T, typename Registrar>
Registrar ClassRegister<Base, T, Registrar>::s_register;
