#include "yqFramework/ModuleImpl.h"

#include <climits>
#include <thread>

#include "yqFramework/ResourceManager.h"

namespace framework {

// The process-wide state, in the order it has to be built: the error lists first (every bus call uses
// them), then the table's lock, the resource manager and the table itself. Destruction runs in reverse,
// and the guard below empties the table before any of them goes.
ErrorHandler s_err_handler;
QReadWriteLock ModuleImpl::s_rw_lock(QReadWriteLock::NonRecursive);
ResourceManager ModuleImpl::s_res_mgr;
QMap<QString, std::shared_ptr<ModuleImpl>> ModuleImpl::s_modules;
thread_local Sender const* ModuleImpl::s_sender = nullptr;

namespace {

using ModuleList = std::vector<std::shared_ptr<ModuleImpl>>;

// The table's values in name order, rebuilt whenever the table changes, so that a broadcast copies one
// shared reference instead of one per module. Guarded by s_rw_lock.
std::shared_ptr<ModuleList const> g_snapshot = std::make_shared<ModuleList const>();

Error missing_interface(std::string const& name) { return Error{1, -2, "没有对应的接口: " + name}; }
Error access_denied(std::string const& name) { return Error{1, -13, "没有访问权限: " + name}; }

// Makes a call's sender current and puts the previous one back, also when a function throws.
class SenderScope {
public:
    explicit SenderScope(Sender const* sender) : previous_(ModuleImpl::s_sender) { ModuleImpl::s_sender = sender; }
    ~SenderScope() { ModuleImpl::s_sender = previous_; }

private:
    Sender const* previous_;
};

// Releases a granted name at the resource manager when the call ends, whatever its result.
class ResourceScope {
public:
    explicit ResourceScope(std::string const& name) : name_(name) {}
    ~ResourceScope() { ModuleImpl::s_res_mgr.free_resource(name_); }

private:
    std::string const& name_;
};

// Holds one call's place in an interface set: raises the in-use count and lowers it again; a retired set
// (negative count) is not entered.
class InUse {
public:
    explicit InUse(std::atomic<std::int32_t>& count) : count_(count) {
        entered_ = count_.fetch_add(1, std::memory_order_acq_rel) >= 0;
        if (!entered_) count_.fetch_sub(1, std::memory_order_acq_rel);
    }
    ~InUse() {
        if (entered_) count_.fetch_sub(1, std::memory_order_acq_rel);
    }
    bool entered() const { return entered_; }

private:
    std::atomic<std::int32_t>& count_;
    bool entered_ = false;
};

}  // namespace

// At exit the table still holds the resident modules. Release them here, one at a time in name order and
// with the table already empty, while the lock, the resource manager and the error lists still exist:
// their destructors may call the bus, which then finds a consistent, empty table.
class ModuleTableGuard {
public:
    ~ModuleTableGuard() {
        QMap<QString, std::shared_ptr<ModuleImpl>> modules;
        {
            QWriteLocker locker(&ModuleImpl::s_rw_lock);
            modules.swap(ModuleImpl::s_modules);
            ModuleImpl::table_changed();
        }
        while (!modules.isEmpty()) modules.erase(modules.begin());
    }
};
namespace {
ModuleTableGuard g_table_guard;
}

ModuleImpl::ModuleImpl(QString const& name) : lock_(QReadWriteLock::NonRecursive), name_(name) {}

ModuleImpl::~ModuleImpl() {
    QWriteLocker locker(&lock_);
    names_.clear();
    objects_.clear();
}

QString ModuleImpl::name() const { return name_; }

Sender const* ModuleImpl::sender() { return s_sender; }

QList<QString> ModuleImpl::keys() {
    QReadLocker locker(&s_rw_lock);
    return s_modules.keys();
}

QList<QString> ModuleImpl::current_modules() { return keys(); }

QString ModuleImpl::first_key() {
    QReadLocker locker(&s_rw_lock);
    for (auto it = s_modules.cbegin(); it != s_modules.cend(); ++it) {
        if (!it.value()->resident_) return it.key();
    }
    return QString();
}

std::list<Error>& ModuleImpl::get_errors() { return s_err_handler.errors(); }

void ModuleImpl::get_errors(std::list<Error>& out) { out = s_err_handler.errors(); }

void ModuleImpl::set_error(Error const& error) { s_err_handler.errors().push_back(error); }

int ModuleImpl::request_resource(Sender const& owner, std::string const& resource, TokenSignal const& signal,
                                 int token) {
    return s_res_mgr.pre_allocate(owner, resource, signal, token);
}

ModuleImpl::Snapshot ModuleImpl::snapshot() {
    QReadLocker locker(&s_rw_lock);
    return g_snapshot;
}

void ModuleImpl::table_changed() {
    auto list = std::make_shared<ModuleList>();
    list->reserve(s_modules.size());
    for (auto const& module : s_modules) list->push_back(module);
    g_snapshot = std::move(list);
}

std::shared_ptr<ModuleImpl> ModuleImpl::find_module(QString const& name) {
    QReadLocker locker(&s_rw_lock);
    auto found = s_modules.constFind(name);
    return found == s_modules.cend() ? nullptr : found.value();
}

bool ModuleImpl::register_callable(void const* obj, std::string const& name,
                                   std::shared_ptr<factory::interface_set::function_interface> const& callable,
                                   std::string const& identity) {
    QWriteLocker locker(&lock_);
    SetPtr& set = objects_[static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(obj))];
    if (!set) set = std::make_shared<obj_intr_set>();
    bool added = set->insert_item(name, callable, identity);
    // QMultiHash puts a new entry in front of the entries already there for the name.
    if (added) names_.insert(QString::fromStdString(name), set);
    return added;
}

void ModuleImpl::remove_interface(std::string const& name) {
    QString const qname = QString::fromStdString(name);
    QList<SetPtr> sets;
    {
        QWriteLocker locker(&lock_);
        sets = names_.values(qname);
        for (SetPtr const& set : sets) {
            if (set->remove_name(name) == 0) {
                for (auto it = objects_.begin(); it != objects_.end();) {
                    it = it.value() == set ? objects_.erase(it) : std::next(it);
                }
            }
        }
        names_.remove(qname);
    }
    // Retire every set once no call runs in it any more; from then on calls pass over it.
    for (SetPtr const& set : sets) {
        for (;;) {
            std::int32_t idle = 0;
            if (set->in_use.compare_exchange_weak(idle, INT_MIN, std::memory_order_acq_rel)) break;
            if (idle < 0) break;  // retired already (the set stood twice under the name)
            std::this_thread::yield();
        }
    }
}

int ModuleImpl::dispatch(QString const& qname, std::string const& name, detail::ArgView& args) {
    QList<SetPtr> sets;
    {
        QReadLocker locker(&lock_);
        sets = names_.values(qname);
    }
    int answer = 0;
    for (SetPtr const& set : sets) {
        InUse in_use(set->in_use);
        if (!in_use.entered()) continue;
        answer |= set->call_erased(name, args);
    }
    return answer;
}

int ModuleImpl::broadcast(Sender const& sender, std::string const& name, detail::ArgView& args) {
    get_errors().clear();
    Snapshot modules = snapshot();
    if (s_res_mgr.use_resource(name, &sender) != 0) {
        set_error(access_denied(name));
        return -13;
    }
    int answers = -1;
    {
        ResourceScope resource(name);
        SenderScope current(&sender);
        QString const qname = QString::fromStdString(name);
        for (auto const& module : *modules) answers &= module->dispatch(qname, name, args);
    }
    if (answers != 0) {
        set_error(missing_interface(name));
        return -1;
    }
    return 0;
}

int ModuleImpl::direct(Sender const& sender, QString const& module, std::string const& name, detail::ArgView& args) {
    get_errors().clear();
    std::shared_ptr<ModuleImpl> target = find_module(module);
    if (s_res_mgr.use_resource(name, &sender) != 0) {
        set_error(access_denied(name));
        return -13;
    }
    int answer = -1;
    {
        ResourceScope resource(name);
        if (target) {
            SenderScope current(&sender);
            answer = target->dispatch(QString::fromStdString(name), name, args);
        }
    }
    if (answer != 0) {
        set_error(missing_interface(name));
        return -1;
    }
    return 0;
}

}  // namespace framework
