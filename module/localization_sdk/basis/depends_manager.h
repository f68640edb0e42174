#pragma once
// The dependency table of the localizer types and the search for dependency cycles.
//
// loop_extractor keeps a graph of types (each node with its dependents and dependencies) and the table
// of each type's registered dependency list. get_loops() first prunes every node that does not lie on
// or lead into a cycle, then searches what is left, and returns one text per cycle: its type numbers in
// path order, each followed by a blank ("7 11 "). It consumes the graph; the table stays whole.
//
// depends_manager has one process-wide instance (instance()) that the localizer registrars fill while
// the library loads; tests build their own.
//
// Threading: none; registration runs at load on one thread, and get_loops() inside an entry's
// construction, one entry at a time.

#include <algorithm>
#include <list>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace sdk {

template <typename Base, typename Key>
class loop_extractor {
public:
    struct node_t {
        Key type;
        std::set<Key> dependents;
        std::set<Key> dependencies;
    };

    loop_extractor() = default;
    loop_extractor(loop_extractor const&) = delete;
    loop_extractor& operator=(loop_extractor const&) = delete;
    virtual ~loop_extractor() {
        for (auto& n : graph_) delete n.second;
    }

    // Adds type k and its edges to the graph; keeps the first list registered for k in the table.
    void set_table(std::pair<Key, std::list<Key>> const& entry) {
        node_t* k = node(entry.first);
        for (Key d : entry.second) {
            node_t* dn = node(d);
            k->dependencies.insert(d);
            dn->dependents.insert(entry.first);
        }
        table_.emplace(entry.first, entry.second);
    }

    std::unordered_map<Key, std::list<Key>> const& table() const { return table_; }

    // One text per dependency cycle, in the order found; empty when there is none.
    std::list<std::string> get_loops() {
        // Pruning: nodes without dependencies go, and with them every dependent left without any.
        std::list<node_t*> roots;
        for (auto& n : graph_) {
            if (n.second->dependencies.empty()) roots.push_back(n.second);
        }
        for (node_t* r : roots) {
            if (graph_.count(r->type)) erase_node_0(r);
        }
        std::list<std::list<Key>> loops;
        std::set<Key> visited;
        std::list<Key> path;
        // Ascending, so that the same graph always gives the same texts.
        std::set<Key> remaining;
        for (auto& n : graph_) remaining.insert(n.first);
        for (Key k : remaining) {
            if (visited.count(k)) continue;
            path.push_back(k);
            find_loop_recursive(loops, path, visited);
            visited.insert(k);
            path.pop_back();
        }
        std::list<std::string> texts;
        for (auto const& loop : loops) {
            std::string text;
            for (Key k : loop) text += std::to_string(static_cast<long long>(k)) + " ";
            texts.push_back(text);
        }
        for (auto& n : graph_) delete n.second;
        graph_.clear();
        return texts;
    }

    void find_loop_recursive(std::list<std::list<Key>>& loops, std::list<Key>& path, std::set<Key>& visited) {
        Key const current = path.back();
        auto found = graph_.find(current);
        if (found != graph_.end()) {
            std::set<Key> const deps = found->second->dependencies;  // ascending
            for (Key d : deps) {
                if (visited.count(d)) continue;
                auto on_path = std::find(path.begin(), path.end(), d);
                if (on_path != path.end()) {
                    loops.emplace_back(on_path, path.end());
                    continue;
                }
                path.push_back(d);
                find_loop_recursive(loops, path, visited);
                path.pop_back();
            }
        }
        visited.insert(current);
    }

    // Removes n when it has no dependencies left, and then its dependents that are left without any.
    void erase_node_0(node_t* n) {
        if (!n->dependencies.empty()) return;
        Key const type = n->type;
        std::set<Key> const dependents = n->dependents;
        graph_.erase(type);
        delete n;
        for (Key d : dependents) {
            auto found = graph_.find(d);
            if (found == graph_.end()) continue;
            found->second->dependencies.erase(type);
            erase_node_0(found->second);
        }
    }

protected:
    node_t* node(Key k) {
        auto found = graph_.find(k);
        if (found != graph_.end()) return found->second;
        node_t* n = new node_t{k, {}, {}};
        graph_.emplace(k, n);
        return n;
    }

    std::unordered_map<Key, node_t*> graph_;  // owned nodes
    std::unordered_map<Key, std::list<Key>> table_;
};

template <typename Base, typename Key>
class depends_manager : public loop_extractor<Base, Key> {
public:
    static depends_manager& instance();
};

}  // namespace sdk
