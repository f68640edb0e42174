#pragma once
// framework::ModuleImpl: the base class of every module, and the named-function bus.
//
// A module registers member functions of its own objects under bus names (register_interface) and
// reaches the functions of every loaded module by name: call() broadcasts to all modules in name order,
// call_module() reaches one module by its name. Both are synchronous: the registered functions run on
// the caller's thread before the call returns, with no framework lock held, so they may call the bus
// again, register names, or load modules from another thread.
//
// Results of call() (named in BusError.h): kBusOk (0) when at least one module answered 0 (a module
// that registered nothing under the name answers 0, so a name nobody registered gives 0 and no error);
// kBusNoInterface (-1) with error kErrorNoInterface (-2, "没有对应的接口: " + name) when every module has
// the name only with other argument types, or no module is loaded; kBusAccessDenied (-13) with error
// kErrorAccessDenied (-13, "没有访问权限: " + name) when the resource manager refuses the name.
// call_module(): kBusOk when the module is loaded and answered 0; kBusNoInterface with error
// kErrorNoInterface (naming the function) when it is not loaded or has the name only with other types;
// kBusAccessDenied as above.
// Every call first empties the calling thread's error list (get_errors()).
//
// Arguments: types are matched after references and const are removed, so int, int& and int const&
// reach the same functions. A function that takes a parameter by reference gets the caller's object (a
// temporary lives until the call returns) and what it writes is seen by the functions that run after it
// and by the caller; a by-value parameter gets a fresh copy for each function. A const object passed by
// the caller is never written: a function that takes it by non-const reference gets a private copy.
// An exception thrown by a registered function passes to the caller; the remaining functions of that
// call do not run, and everything the call holds is released on the way out.
//
// Process-wide state (module table and its lock, resource manager, current sender, error lists) lives in
// the framework, which the host exports; module libraries bind to it.
//
// Threading: any thread may call the bus.
//  - Snapshot: a call takes its snapshot of the module table from one of several copies of the current
//    snapshot reference (one per thread), so concurrent calls share no lock word or reference count;
//    the loader refreshes every copy under the module table's write lock whenever the table changes.
//  - Registry: registration and removal change a module's name table under the module's lock and
//    publish an immutable index of it; calls read the index without locking or writing anything
//    shared (only the sets that receive a call count their callers, in per-thread slots). Replaced
//    indexes live until the module is destroyed, which no running call allows: its snapshot keeps it.
//  - No lock is held while registered functions, initialize() or uninitialize() run.
//  - Unloading: a module taken out of the table lives on while calls that took their snapshot before
//    still hold it. When the last of them ends on the thread that took the module out or on the
//    application's main thread, the module is destroyed there; on any other thread (which may be one of
//    the module's own, where joining that thread would end the process) it is handed to the framework's
//    reaper thread and destroyed there.
//    At exit the framework waits, bounded, for every such module to be gone.
//  - A registered function must not call remove_interface() for a name of the set that is running it
//    (it would wait for itself).
// Module type identities and argument passing are described in InterfaceSet.h and BusArguments.h.

#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiHash>
#include <QReadWriteLock>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "yqFramework/BusError.h"
#include "yqFramework/InterfaceSet.h"
#include "yqFramework/Sender.h"
#include "yqFramework/framework_export.h"

namespace asyn_source {
class AsynThreadPool;
class Channel;
}  // namespace asyn_source

namespace framework {

class ResourceManager;
class ModuleLoader;
enum TokenSignal : int;
namespace library {
class Library;
}

class YQ_FRAMEWORK_API ModuleImpl {
public:
    // The interface set of one registered object, with the count of calls running in it. The count is
    // kept in several slots on separate cache lines (a call uses the slot of its thread), so that calls
    // on different threads do not write one shared counter. A negative slot means the set was retired by
    // remove_interface() (which retires every slot once it is idle) and calls pass over it.
    class obj_intr_set : public factory::interface_set {
    public:
        static constexpr int kCountSlots = 8;
        struct alignas(64) Count {
            std::atomic<std::int32_t> value{0};
        };
        Count in_use[kCountSlots];
    };

    // Stores the name; both tables empty, no library, not resident. The module enters the module table
    // only when the loader adds it after construction.
    explicit ModuleImpl(QString const& name);
    // Releases the module's registry. It does not touch the module table or the library.
    virtual ~ModuleImpl();
    ModuleImpl(ModuleImpl const&) = delete;
    ModuleImpl& operator=(ModuleImpl const&) = delete;

    // Called by the loader's callers after loading (result handed back to them) and before unloading.
    virtual int initialize() = 0;
    virtual void uninitialize() = 0;

    QString name() const;

    // The sender of the innermost bus call the calling thread is serving; null outside any call.
    static Sender const* sender();

    // Names of all loaded modules in table order (UTF-16 code units, case-sensitive).
    static QList<QString> keys();
    static QList<QString> current_modules();
    // The first module name in table order whose module is not resident; empty when there is none.
    static QString first_key();

    // The calling thread's error list (created empty on first use).
    static std::list<Error>& get_errors();
    // Replaces out with a copy of the calling thread's error list.
    static void get_errors(std::list<Error>& out);
    // Appends a copy of error to the calling thread's list.
    static void set_error(Error const& error);

    // Claims (kind 1) or releases (kind 3) a managed resource for an owner; see ResourceManager.
    static int request_resource(Sender const& owner, std::string const& resource, TokenSignal const& signal,
                                int token);

    // The asynchronous runtime for modules: one process-wide pool of event-loop threads and one result
    // callback slot. A host that carries the runtime provides it at start-up (provide_asyn_runtime; the
    // minimal host does); these members forward to it. Without it they fail clearly: create, quit and
    // exec write an error line on standard error and do nothing (a channel then stays unfinished, so a
    // Wait with a time limit ends with the timed-out status), get_asyn_thread_pool() throws
    // std::logic_error; the result callback slot is the framework's own.
    using AsynResultCallback = std::function<void(std::string, std::string, unsigned long, unsigned long)>;
    struct AsynRuntime {
        asyn_source::AsynThreadPool& (*pool)() = nullptr;
        void (*create)(int count, std::string const& name) = nullptr;
        void (*quit)() = nullptr;
        void (*exec)(std::shared_ptr<asyn_source::Channel> channel) = nullptr;
        AsynResultCallback (*get_callback)() = nullptr;
        void (*set_callback)(AsynResultCallback cb) = nullptr;
    };
    static void provide_asyn_runtime(AsynRuntime const& runtime);
    static bool has_asyn_runtime();
    static asyn_source::AsynThreadPool& get_asyn_thread_pool();
    // count > 0: sets the pool's thread count and name prefix and starts it; otherwise nothing.
    static void create_asyn_thread_pool(int count, std::string const& name);
    static void quit_asyn_thread_pool();
    static AsynResultCallback get_result_callback();
    static void set_result_callback(AsynResultCallback cb);
    // Queues channel->Exec() on the next loop of the pool (status 5 when the pool has no loop).
    static void asyn_exec_channel(std::shared_ptr<asyn_source::Channel> channel);

    // Registers obj->*fn under name. True when added; false when obj's set already holds the name with
    // other argument types (nothing changes then). The first registration of a name in a set fixes its
    // types; later ones with the same types add further functions, which all run, in registration order.
    template <class T, class... Args>
    bool register_interface(std::string const& name, void (T::*fn)(Args...), T* obj) {
        return register_callable(obj, name, factory::interface_set::make_callable(fn, obj),
                                 factory::interface_set::identity_of<Args...>());
    }
    template <class T, class... Args>
    bool register_interface(std::string const& name, void (T::*fn)(Args...) const, T const* obj) {
        return register_callable(obj, name, factory::interface_set::make_callable(fn, obj),
                                 factory::interface_set::identity_of<Args...>());
    }

    // Removes name from this module. Waits until no call runs in the affected sets and retires them:
    // afterwards none of their functions runs again, under any name.
    void remove_interface(std::string const& name);

    // Broadcast: runs the functions registered under name in every loaded module, in name order.
    template <class... A>
    static int call(Sender const& sender, std::string const& name, A&&... args) {
        detail::ArgPack<A...> pack(factory::interface_set::identity_of<A...>(), args...);
        return broadcast(sender, name, pack.view());
    }

    // Directed call: runs the functions registered under name in the one module named module.
    template <class... A>
    static int call_module(Sender const& sender, QString const& module, std::string const& name, A&&... args) {
        detail::ArgPack<A...> pack(factory::interface_set::identity_of<A...>(), args...);
        return direct(sender, module, name, pack.view());
    }

    // This module's step of a call: 0 when every set holding the name has the call's types (their
    // functions ran) or none holds it; -1 when one of them has other types. It does not touch the error
    // list, the current sender or the resource manager.
    template <class... A>
    int call_function(std::string const& name, A&&... args) {
        detail::ArgPack<A...> pack(factory::interface_set::identity_of<A...>(), args...);
        return dispatch(name, pack.view());
    }

    // The module table's names and modules in name order, as one call sees them.
    struct SnapshotTable {
        std::vector<QString> names;
        std::vector<std::shared_ptr<ModuleImpl>> modules;
    };
    struct SnapshotRef;

    // The process-wide state. Only the loader writes the module table, under s_rw_lock.
    static QMap<QString, std::shared_ptr<ModuleImpl>> s_modules;
    static QReadWriteLock s_rw_lock;
    static ResourceManager s_res_mgr;
    static thread_local Sender const* s_sender;

private:
    // The type-erased call paths behind the templates above.
    static int broadcast(Sender const& sender, std::string const& name, detail::ArgView& args);
    static int direct(Sender const& sender, QString const& module, std::string const& name, detail::ArgView& args);
    int dispatch(std::string const& name, detail::ArgView& args);

    // Registers a ready-made callable for the object at obj; used by register_interface.
    bool register_callable(void const* obj, std::string const& name,
                           std::shared_ptr<factory::interface_set::function_interface> const& callable,
                           std::string const& identity);

    friend class ModuleLoader;
    friend class library::Library;
    friend class ModuleTableGuard;
    friend class Reaper;
    using SetPtr = std::shared_ptr<obj_intr_set>;
    using Snapshot = std::shared_ptr<SnapshotRef const>;
    // Bus name -> the sets holding it, most recently registered first (a read-only copy of names_).
    using NameIndex = std::unordered_map<std::string, std::vector<SetPtr>>;

    // Rebuilds and publishes the index from names_; the caller holds lock_ for writing.
    void publish_index();

    // The current snapshot (kept alive, with its modules, while the result is held). The loader calls
    // table_changed() under s_rw_lock's write lock after every change of s_modules.
    static Snapshot snapshot();
    static SnapshotTable const& table_of(Snapshot const& snapshot);
    static void table_changed();
    static std::shared_ptr<ModuleImpl> find_module(QString const& name);
    // Drops module, a reference already taken out of the table, and marks this thread as the one that
    // took it out (see Unloading above).
    static void release_module(std::shared_ptr<ModuleImpl>& module);
    // The deleter of a loaded module: destroys it (and unloads its library) here when this is the thread
    // that took it out of the table or the main thread, otherwise on the reaper thread. track_module() counts a loaded
    // module until then.
    static void retire_module(ModuleImpl* module);
    static void track_module();

    mutable QReadWriteLock lock_;
    QHash<unsigned long, SetPtr> objects_;
    QMultiHash<QString, SetPtr> names_;
    std::atomic<NameIndex const*> index_{nullptr};
    std::vector<std::unique_ptr<NameIndex const>> index_versions_;  // every index published, under lock_
    // Set (under lock_) once the loader has put the module into the table. Before that no call can reach
    // the module, so registrations made by its constructor replace the index and set tables in place
    // instead of keeping every earlier version.
    bool in_table_ = false;
    QString name_;
    library::Library* library_ = nullptr;
    bool resident_ = false;
    // The thread that took the module out of the table (a per-thread marker address), see release_module.
    void const* released_by_ = nullptr;
};

}  // namespace framework
