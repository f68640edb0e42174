#pragma once
// framework::ResourceManager: arbitration of managed bus names.
//
// Some bus names are managed resources ("expected_speed", "exception_level"). Every bus call asks
// use_resource() first and, when granted, calls free_resource() when it is over; names that are not
// managed are always granted. A resource is open (state 0) until an owner claims it with a priority
// token (pre_allocate, kind 1): a claim admits exactly one new holder (state 1 -> 2), after which only
// admitted holders are granted until the next claim by a different owner with an equal or higher token
// reopens admission. Holders stand in a bounded table (LRU) whose least used entry is evicted when a new
// holder comes in; the owner whose claim admitted the evicted holder, or whose claim is released
// (kind 3), is told by a directed bus call of the function its owner record names, with the resource
// name as the argument.
//
// Claim states: 0 open, 1 claimed (admits the next new holder), 2 closed (holders only), 3 releasing.
// Result codes: 0 granted or done; -1 refused / not admitted (or add/remove failures); -22 request kind
// not accepted; -256 the state does not allow the request; -257 token refused; -258 busy or already
// claimed.
//
// Threading: any thread. add_resource() and remove_resource() change the resource table under the
// manager's lock and publish an immutable copy of it; every bus call looks its name up in the published
// copy without locking or writing anything shared, so calls on names that are not managed never contend.
// Replaced copies (and so the resources they hold) live until the manager is destroyed; no lock is ever
// held during a grant step, a wait or a notification, so nothing can hold up the free_resource() that a
// waiting admission needs. Inside a resource the busy flag is a non-blocking
// try-lock over grant and claim steps: a grant step that finds it taken answers -258 at once. The claim
// state, token and flags change only atomically. A new holder's admission waits for the in-use flag to
// clear, except when the admitting thread itself is inside a granted call of the same resource (a nested
// call), which would otherwise wait for itself.

#include <QReadWriteLock>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "yqFramework/LRU.h"
#include "yqFramework/Sender.h"
#include "yqFramework/framework_export.h"

namespace framework {

// Request kinds of pre_allocate(): 1 claims, 3 releases; 0 and 2 are not accepted (-22).
enum TokenSignal : int {
    TokenNone = 0,
    TokenClaim = 1,
    TokenUpdate = 2,
    TokenRelease = 3,
};

class YQ_FRAMEWORK_API ResourceManager {
public:
    // One managed resource.
    class YQ_FRAMEWORK_API Node {
    public:
        explicit Node(std::uint64_t count) : holders(count) {}

        // The grant step for the holder key; fills out with the owner record to notify when a holder was
        // evicted. 0 granted; -1 not admitted; -258 another thread is inside this step.
        int use_resource(std::string const& key, Sender& out);

        Sender owner;                          // current claimant; empty caller text when none
        std::atomic<bool> busy{false};
        std::atomic<std::int32_t> state{0};
        std::atomic<bool> in_use{false};
        std::atomic<std::int32_t> token{0};
        LRU<std::string> holders;
    };

    ResourceManager() = default;
    ~ResourceManager();
    ResourceManager(ResourceManager const&) = delete;
    ResourceManager& operator=(ResourceManager const&) = delete;

    // Makes name a managed resource with count holders. 0 when new or already managed with the same
    // count; -1 when managed with another count (the resource stays unchanged).
    int add_resource(std::string const& name, unsigned long count);
    // 0 removed; -1 not managed. A check under way keeps its resource alive until it ends.
    int remove_resource(std::string const& name);
    // The check at the start of every bus call: 0 granted (always for names that are not managed),
    // otherwise the grant step's refusal.
    int use_resource(std::string const& name, Sender const* caller);
    // Clears the in-use flag of a managed name; always 0.
    int free_resource(std::string const& name);
    // Claims (kind 1) or releases (kind 3) the resource for owner; 0 for names that are not managed.
    int pre_allocate(Sender const& owner, std::string const& name, TokenSignal kind, int token);

    // The resource, or null when name is not managed (for inspection).
    std::shared_ptr<Node> node(std::string const& name) const;

    // The holder key of a caller: its caller text, ";" and its number in decimal.
    static std::string holder_key(Sender const& caller);

private:
    using Table = std::unordered_map<std::string, std::shared_ptr<Node>>;
    Node* find(std::string const& name) const;

    mutable QReadWriteLock lock_;
    std::atomic<Table const*> current_{nullptr};
    std::vector<std::unique_ptr<Table const>> versions_;  // every table published, guarded by lock_
};

}  // namespace framework
