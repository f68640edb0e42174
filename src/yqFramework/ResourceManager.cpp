#include "yqFramework/ResourceManager.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "yqCommon/log_level.h"
#include "yqFramework/ModuleImpl.h"

namespace framework {
namespace {

// Resources inside whose granted calls the current thread is (one entry per granted call), so that an
// admission never waits for a call that its own thread has still to finish.
thread_local std::vector<ResourceManager::Node const*> t_granted;

void log_line(Sender const& sender, common::LogLevel level, std::string const& text) {
    ModuleImpl::call_module(sender, QStringLiteral("Logger"), "log", std::string("MiddleController"), level, text);
}

// The directed call that tells an owner its claim ended or its holder was evicted: the function named
// by the record's caller text, in the module whose object the record's number designates.
void notify(Sender const& owner, Sender const& caller, std::string const& resource) {
    QString module;
    {
        QReadLocker locker(&ModuleImpl::s_rw_lock);
        for (auto it = ModuleImpl::s_modules.cbegin(); it != ModuleImpl::s_modules.cend(); ++it) {
            if (reinterpret_cast<std::uintptr_t>(it.value().get()) == owner.number) {
                module = it.key();
                break;
            }
        }
    }
    // An owner whose module is gone is called by an empty name, which reaches nobody.
    ModuleImpl::call_module(caller, module, owner.caller, resource);
}

}  // namespace

int ResourceManager::Node::use_resource(std::string const& key, Sender& out) {
    if (holders.capacity() == 0) return 0;
    bool expected = false;
    if (!busy.compare_exchange_strong(expected, true)) return -258;

    if (holders.contains(key)) {
        in_use.store(true);
        busy.store(false);
        return 0;
    }
    std::int32_t current = state.load();
    if (current == 0) {
        in_use.store(true);
        busy.store(false);
        return 0;
    }
    if (current == 1) {
        std::int32_t found = 1;
        if (!state.compare_exchange_strong(found, 2)) {
            log_line(YQ_SENDER, common::error,
                     "Compare Failed. State : " + std::to_string(found) + ", Expected : " + std::to_string(1));
            busy.store(false);
            return -1;
        }
        out = holders.push_back(key, owner);
        bool nested = std::find(t_granted.begin(), t_granted.end(), this) != t_granted.end();
        while (!nested && in_use.load()) std::this_thread::yield();
        log_line(YQ_SENDER, common::debug, "LRU Push Back " + key);
        in_use.store(true);
        busy.store(false);
        return 0;
    }
    log_line(YQ_SENDER, common::error, "No Access. " + key);
    busy.store(false);
    return -1;
}

ResourceManager::~ResourceManager() {
    QWriteLocker locker(&lock_);
    current_.store(nullptr);
    versions_.clear();
}

std::string ResourceManager::holder_key(Sender const& caller) {
    return caller.caller + ";" + std::to_string(caller.number);
}

int ResourceManager::add_resource(std::string const& name, unsigned long count) {
    QWriteLocker locker(&lock_);
    Table const* current = current_.load(std::memory_order_relaxed);
    if (current != nullptr) {
        auto found = current->find(name);
        if (found != current->end()) return found->second->holders.capacity() == count ? 0 : -1;
    }
    Table next = current ? *current : Table();
    next.emplace(name, std::make_shared<Node>(count));
    versions_.push_back(std::make_unique<Table const>(std::move(next)));
    current_.store(versions_.back().get(), std::memory_order_release);
    return 0;
}

int ResourceManager::remove_resource(std::string const& name) {
    QWriteLocker locker(&lock_);
    Table const* current = current_.load(std::memory_order_relaxed);
    if (current == nullptr || current->count(name) == 0) return -1;
    Table next = *current;
    next.erase(name);
    versions_.push_back(std::make_unique<Table const>(std::move(next)));
    current_.store(versions_.back().get(), std::memory_order_release);
    return 0;
}

ResourceManager::Node* ResourceManager::find(std::string const& name) const {
    Table const* current = current_.load(std::memory_order_acquire);
    if (current == nullptr) return nullptr;
    auto found = current->find(name);
    return found == current->end() ? nullptr : found->second.get();
}

std::shared_ptr<ResourceManager::Node> ResourceManager::node(std::string const& name) const {
    Table const* current = current_.load(std::memory_order_acquire);
    if (current == nullptr) return nullptr;
    auto found = current->find(name);
    return found == current->end() ? nullptr : found->second;
}

int ResourceManager::use_resource(std::string const& name, Sender const* caller) {
    Node* resource = find(name);
    if (resource == nullptr) return 0;
    Sender evicted_owner;
    Sender const empty;
    int result = resource->use_resource(holder_key(caller ? *caller : empty), evicted_owner);
    if (result == 0 && resource->holders.capacity() != 0) t_granted.push_back(resource);
    if (!evicted_owner.caller.empty()) notify(evicted_owner, caller ? *caller : empty, name);
    return result;
}

int ResourceManager::free_resource(std::string const& name) {
    Node* resource = find(name);
    if (resource != nullptr) {
        resource->in_use.store(false);
        auto mine = std::find(t_granted.rbegin(), t_granted.rend(), resource);
        if (mine != t_granted.rend()) t_granted.erase(std::next(mine).base());
    }
    return 0;
}

int ResourceManager::pre_allocate(Sender const& owner, std::string const& name, TokenSignal kind, int token) {
    Node* resource = find(name);
    if (resource == nullptr) return 0;
    if (kind == TokenNone || kind == TokenUpdate) return -22;

    bool expected = false;
    if (!resource->busy.compare_exchange_strong(expected, true)) {
        if (kind != TokenRelease) return -258;
        // A release waits for the busy flag, looking the resource up afresh each time.
        for (;;) {
            std::this_thread::yield();
            Node* again = find(name);
            if (again == nullptr) return 0;
            resource = again;
            expected = false;
            if (resource->busy.compare_exchange_strong(expected, true)) break;
        }
    }

    int result = -256;
    Sender notify_owner;
    std::int32_t previous = resource->state.load();
    if (kind == TokenClaim && (previous == 0 || previous == 2)) {
        std::int32_t found = previous;
        if (resource->state.compare_exchange_strong(found, 1)) {
            if (owner.caller == resource->owner.caller) {
                if (previous == 2) resource->state.store(2);
                resource->owner = owner;
                resource->token.store(token);
                result = 0;
            } else if (token < resource->token.load()) {
                resource->state.store(previous);
                result = -257;
            } else {
                resource->owner = owner;
                resource->token.store(token);
                result = 0;
            }
        }
    } else if (kind == TokenClaim && previous == 1) {
        result = -258;
    } else if (kind == TokenRelease && (previous == 1 || previous == 2)) {
        std::int32_t found = previous;
        if (resource->state.compare_exchange_strong(found, 3)) {
            if (token == resource->token.load()) {
                notify_owner = resource->owner;
                resource->owner.caller.clear();
                resource->holders.clear();
                resource->token.store(0);
                resource->state.store(0);
                result = 0;
            } else {
                resource->state.store(previous);
                result = -257;
            }
        }
    }
    resource->busy.store(false);
    if (!notify_owner.caller.empty()) notify(notify_owner, owner, name);
    return result;
}

}  // namespace framework
