#include "yqFramework/ModuleImpl.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "yqFramework/Library.h"
#include "yqFramework/ResourceManager.h"

namespace framework {

struct ModuleImpl::SnapshotRef {
    std::shared_ptr<SnapshotTable const> table;
};

// The process-wide state, in the order it has to be built: the error lists first (every bus call uses
// them), then the table's lock, the resource manager and the table itself. Destruction runs in reverse,
// and the guard below empties the table before any of them goes.
ErrorHandler s_err_handler;
QReadWriteLock ModuleImpl::s_rw_lock(QReadWriteLock::NonRecursive);
ResourceManager ModuleImpl::s_res_mgr;
QMap<QString, std::shared_ptr<ModuleImpl>> ModuleImpl::s_modules;
thread_local Sender const* ModuleImpl::s_sender = nullptr;

namespace {

using SnapshotTable = ModuleImpl::SnapshotTable;

// A call's hold on the current snapshot table. Every shard holds its own reference object for the same
// table, so that calls on threads that use different shards touch different reference counts and
// locks; the table (and with it its modules) lives until the last reference of any shard goes.
constexpr int kShards = 32;
struct alignas(64) SnapshotShard {
    std::mutex mutex;
    std::shared_ptr<ModuleImpl::SnapshotRef const> ref;
};
SnapshotShard g_shards[kShards];
std::atomic<unsigned> g_next_shard{0};
thread_local int t_shard = -1;
SnapshotTable const g_empty_table;

Error missing_interface(std::string const& name) { return Error{1, kErrorNoInterface, "没有对应的接口: " + name}; }
Error access_denied(std::string const& name) { return Error{1, kErrorAccessDenied, "没有访问权限: " + name}; }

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

// The shard of the calling thread, picked round-robin on its first call.
int thread_shard() {
    if (t_shard < 0) t_shard = static_cast<int>(g_next_shard.fetch_add(1, std::memory_order_relaxed) % kShards);
    return t_shard;
}

// Holds one call's place in an interface set: raises the in-use count of the thread's slot and lowers it
// again; a retired slot (negative) is not entered.
class InUse {
public:
    explicit InUse(ModuleImpl::obj_intr_set& set)
        : count_(set.in_use[thread_shard() % ModuleImpl::obj_intr_set::kCountSlots].value) {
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

namespace {
// The address of this thread-local marks a thread while it lives.
thread_local char t_thread_mark = 0;
}  // namespace

// Destroys modules whose last reference went on a thread other than the one that took them out of the
// table. Its thread starts with the first such module. Leaked on purpose: it is needed until the very
// end of the process, past the destruction of other statics.
class Reaper {
public:
    static Reaper& instance() {
        static Reaper* reaper = new Reaper;
        return *reaper;
    }

    void track() { live_.fetch_add(1, std::memory_order_relaxed); }

    // Destroys module here when the caller released it or is the application's main thread (which no
    // module owns), otherwise on the reaper thread.
    void retire(ModuleImpl* module, void const* released_by) {
        QCoreApplication const* application = QCoreApplication::instance();
        bool const on_main = application && application->thread() == QThread::currentThread();
        if (released_by != &t_thread_mark && !on_main) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!finished_) {
                if (!thread_.joinable()) thread_ = std::thread(&Reaper::run, this);
                queue_.push_back(module);
                wake_.notify_all();
                return;
            }
        }
        destroy(module);
    }

    // Waits, at most limit, until every tracked module is destroyed, then ends the reaper thread; later
    // modules are destroyed by whoever drops them.
    void finish(std::chrono::milliseconds limit) {
        auto const until = std::chrono::steady_clock::now() + limit;
        while (live_.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (int const left = live_.load(std::memory_order_acquire); left > 0) {
            std::fprintf(stderr, "%d module(s) still held by running calls at exit\n", left);
        }
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
            thread.swap(thread_);
        }
        wake_.notify_all();
        if (thread.joinable()) thread.join();
    }

private:
    void destroy(ModuleImpl* module) {
        if (library::Library* library = module->library_) {
            library->unload(&module);
            delete library;
        } else {
            delete module;
        }
        live_.fetch_sub(1, std::memory_order_acq_rel);
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return finished_ || !queue_.empty(); });
            if (queue_.empty()) return;
            ModuleImpl* module = queue_.front();
            queue_.pop_front();
            lock.unlock();
            destroy(module);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<ModuleImpl*> queue_;
    std::thread thread_;
    bool finished_ = false;
    std::atomic<int> live_{0};
};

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
        while (!modules.isEmpty()) {
            std::shared_ptr<ModuleImpl> module = modules.begin().value();
            modules.erase(modules.begin());
            ModuleImpl::release_module(module);
        }
        // Modules still held by calls on other threads die on the reaper as those calls end; wait for
        // them while what their destructors use still exists.
        Reaper::instance().finish(std::chrono::seconds(3));
    }
};
namespace {
ModuleTableGuard g_table_guard;
}

ModuleImpl::ModuleImpl(QString const& name) : lock_(QReadWriteLock::NonRecursive), name_(name) {}

ModuleImpl::~ModuleImpl() {
    QWriteLocker locker(&lock_);
    index_.store(nullptr);
    index_versions_.clear();
    names_.clear();
    objects_.clear();
}

void ModuleImpl::publish_index() {
    NameIndex index;
    for (QString const& key : names_.uniqueKeys()) {
        std::vector<SetPtr>& sets = index[key.toStdString()];
        for (SetPtr const& set : names_.values(key)) sets.push_back(set);
    }
    if (!in_table_) index_versions_.clear();  // nobody can be reading an earlier version yet
    index_versions_.push_back(std::make_unique<NameIndex const>(std::move(index)));
    index_.store(index_versions_.back().get(), std::memory_order_release);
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
    SnapshotShard& shard = g_shards[thread_shard()];
    std::lock_guard<std::mutex> lock(shard.mutex);
    return shard.ref;
}

ModuleImpl::SnapshotTable const& ModuleImpl::table_of(Snapshot const& snapshot) {
    return snapshot && snapshot->table ? *snapshot->table : g_empty_table;
}

void ModuleImpl::table_changed() {
    auto table = std::make_shared<SnapshotTable>();
    table->names.reserve(s_modules.size());
    table->modules.reserve(s_modules.size());
    for (auto it = s_modules.cbegin(); it != s_modules.cend(); ++it) {
        table->names.push_back(it.key());
        table->modules.push_back(it.value());
    }
    std::shared_ptr<SnapshotTable const> shared = std::move(table);
    for (SnapshotShard& shard : g_shards) {
        // The old reference is dropped here, under the table's write lock: every module it holds is still
        // held by the table or by the loader's caller, so no module is destroyed here.
        auto ref = std::make_shared<SnapshotRef const>(SnapshotRef{shared});
        std::lock_guard<std::mutex> lock(shard.mutex);
        shard.ref.swap(ref);
    }
}

void ModuleImpl::release_module(std::shared_ptr<ModuleImpl>& module) {
    if (!module) return;
    module->released_by_ = &t_thread_mark;
    module.reset();
}

void ModuleImpl::retire_module(ModuleImpl* module) { Reaper::instance().retire(module, module->released_by_); }

void ModuleImpl::track_module() { Reaper::instance().track(); }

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
    if (added && !in_table_) set->drop_earlier_tables();
    // QMultiHash puts a new entry in front of the entries already there for the name.
    if (added) {
        names_.insert(QString::fromStdString(name), set);
        publish_index();
    }
    return added;
}

void ModuleImpl::remove_interface(std::string const& name) {
    QString const qname = QString::fromStdString(name);
    QList<SetPtr> sets;
    {
        QWriteLocker locker(&lock_);
        sets = names_.values(qname);
        if (sets.isEmpty()) return;
        for (SetPtr const& set : sets) {
            if (set->remove_name(name) == 0) {
                for (auto it = objects_.begin(); it != objects_.end();) {
                    it = it.value() == set ? objects_.erase(it) : std::next(it);
                }
            }
        }
        names_.remove(qname);
        publish_index();
    }
    // Retire every set once no call runs in it any more; from then on calls pass over it.
    for (SetPtr const& set : sets) {
        for (auto& slot : set->in_use) {
            for (;;) {
                std::int32_t idle = 0;
                if (slot.value.compare_exchange_weak(idle, INT_MIN, std::memory_order_acq_rel)) break;
                if (idle < 0) break;  // retired already (the set stood twice under the name)
                std::this_thread::yield();
            }
        }
    }
}

int ModuleImpl::dispatch(std::string const& name, detail::ArgView& args) {
    NameIndex const* index = index_.load(std::memory_order_acquire);
    if (index == nullptr) return 0;
    auto found = index->find(name);
    if (found == index->end()) return 0;
    int answer = 0;
    for (SetPtr const& set : found->second) {
        InUse in_use(*set);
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
        return kBusAccessDenied;
    }
    int answers = kBusNoInterface;
    {
        ResourceScope resource(name);
        SenderScope current(&sender);
        for (auto const& module : table_of(modules).modules) answers &= module->dispatch(name, args);
    }
    if (answers != 0) {
        set_error(missing_interface(name));
        return kBusNoInterface;
    }
    return kBusOk;
}

int ModuleImpl::direct(Sender const& sender, QString const& module, std::string const& name, detail::ArgView& args) {
    get_errors().clear();
    // The snapshot keeps the target alive for the call; the names are in table order.
    Snapshot const modules = snapshot();
    SnapshotTable const& table = table_of(modules);
    ModuleImpl* target = nullptr;
    auto found = std::lower_bound(table.names.begin(), table.names.end(), module);
    if (found != table.names.end() && *found == module) target = table.modules[found - table.names.begin()].get();
    if (s_res_mgr.use_resource(name, &sender) != 0) {
        set_error(access_denied(name));
        return kBusAccessDenied;
    }
    int answer = kBusNoInterface;
    {
        ResourceScope resource(name);
        if (target) {
            SenderScope current(&sender);
            answer = target->dispatch(name, args);
        }
    }
    if (answer != 0) {
        set_error(missing_interface(name));
        return kBusNoInterface;
    }
    return kBusOk;
}

namespace {

std::mutex g_asyn_mutex;
ModuleImpl::AsynRuntime g_asyn_runtime;          // guarded by g_asyn_mutex
ModuleImpl::AsynResultCallback g_asyn_callback;  // used only while no runtime is provided

ModuleImpl::AsynRuntime asynRuntime() {
    std::lock_guard<std::mutex> lock(g_asyn_mutex);
    return g_asyn_runtime;
}

void noAsynRuntime(char const* what) {
    std::fprintf(stderr, "%s: this host provides no asynchronous runtime; nothing done\n", what);
}

}  // namespace

void ModuleImpl::provide_asyn_runtime(AsynRuntime const& runtime) {
    std::lock_guard<std::mutex> lock(g_asyn_mutex);
    g_asyn_runtime = runtime;
}

bool ModuleImpl::has_asyn_runtime() { return asynRuntime().pool != nullptr; }

asyn_source::AsynThreadPool& ModuleImpl::get_asyn_thread_pool() {
    AsynRuntime const runtime = asynRuntime();
    if (runtime.pool == nullptr) {
        throw std::logic_error("get_asyn_thread_pool: this host provides no asynchronous runtime");
    }
    return runtime.pool();
}

void ModuleImpl::create_asyn_thread_pool(int count, std::string const& name) {
    AsynRuntime const runtime = asynRuntime();
    if (runtime.create == nullptr) {
        noAsynRuntime("create_asyn_thread_pool");
        return;
    }
    runtime.create(count, name);
}

void ModuleImpl::quit_asyn_thread_pool() {
    AsynRuntime const runtime = asynRuntime();
    if (runtime.quit == nullptr) {
        noAsynRuntime("quit_asyn_thread_pool");
        return;
    }
    runtime.quit();
}

ModuleImpl::AsynResultCallback ModuleImpl::get_result_callback() {
    AsynRuntime const runtime = asynRuntime();
    if (runtime.get_callback != nullptr) return runtime.get_callback();
    std::lock_guard<std::mutex> lock(g_asyn_mutex);
    return g_asyn_callback;
}

void ModuleImpl::set_result_callback(AsynResultCallback cb) {
    AsynRuntime const runtime = asynRuntime();
    if (runtime.set_callback != nullptr) {
        runtime.set_callback(std::move(cb));
        return;
    }
    std::lock_guard<std::mutex> lock(g_asyn_mutex);
    g_asyn_callback = std::move(cb);
}

void ModuleImpl::asyn_exec_channel(std::shared_ptr<asyn_source::Channel> channel) {
    AsynRuntime const runtime = asynRuntime();
    if (runtime.exec == nullptr) {
        noAsynRuntime("asyn_exec_channel");
        return;
    }
    runtime.exec(std::move(channel));
}

}  // namespace framework
