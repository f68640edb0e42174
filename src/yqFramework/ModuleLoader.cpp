#include "yqFramework/ModuleLoader.h"

#include <mutex>

#include "yqFramework/Library.h"
#include "yqFramework/LibraryMediator.h"
#include "yqFramework/ModuleImpl.h"

namespace framework {
namespace {

// The last-result text and the mutex that guards it against loads and unloads on other threads.
QString g_last_error_string;
std::mutex g_text_mutex;

void set_text(QString const& text) {
    std::lock_guard<std::mutex> lock(g_text_mutex);
    g_last_error_string = text;
}

// Serialises whole loads; made on first use.
std::mutex& loader_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Set while this thread runs a load, so that a load started from inside one (a module constructor or a
// library's registrar) fails clearly instead of waiting for ever on the loader mutex.
thread_local bool t_loading = false;

class LoadingScope {
public:
    LoadingScope() { t_loading = true; }
    ~LoadingScope() { t_loading = false; }
};

}  // namespace

bool ModuleLoader::is_valid_name(QString const& name) {
    if (name.isEmpty()) return false;
    for (QChar c : name) {
        ushort u = c.unicode();
        bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_';
        if (!ok) return false;
    }
    return true;
}

int ModuleLoader::load(QString const& name, QString path) {
    if (t_loading) {
        set_text("Load Module Failed. Module:" + name +
                 " Error: a module cannot be loaded while a load runs on the same thread.");
        return -2;
    }
    std::lock_guard<std::mutex> whole_load(loader_mutex());
    LoadingScope loading;
    if (!is_valid_name(name)) {
        set_text("Load Module Failed. Module:" + name +
                 " Error: invalid module name, only letters, digits and '_' are allowed.");
        return -2;
    }
    {
        QReadLocker locker(&ModuleImpl::s_rw_lock);
        if (ModuleImpl::s_modules.contains(name)) {
            set_text("Load Module Failed. Module:" + name + " Error: module already exists.");
            return -1;
        }
    }
    QString message;
    ModuleImpl* module = library::LibraryMediator::instance().load(name, path, message);
    if (module == nullptr) {
        set_text("Load Module Failed. Module:" + name + " Error: " + message);
        return -2;
    }
    ModuleImpl::track_module();
    std::shared_ptr<ModuleImpl> owner(module, [](ModuleImpl* m) { ModuleImpl::retire_module(m); });
    {
        // From now on calls may read the module's tables at any time.
        QWriteLocker registry_locker(&module->lock_);
        module->in_table_ = true;
    }
    {
        QWriteLocker locker(&ModuleImpl::s_rw_lock);
        ModuleImpl::s_modules.insert(name, owner);
        ModuleImpl::table_changed();
    }
    set_text("Load Module OK. Module:" + name);
    return 0;
}

int ModuleLoader::unload(QString const& name) {
    set_text("cannot find module is loaded. module_name:" + name);
    {
        QReadLocker locker(&ModuleImpl::s_rw_lock);
        if (!ModuleImpl::s_modules.contains(name)) return -3;
    }
    std::shared_ptr<ModuleImpl> taken;
    {
        QWriteLocker locker(&ModuleImpl::s_rw_lock);
        auto found = ModuleImpl::s_modules.find(name);
        if (found == ModuleImpl::s_modules.end()) return -3;
        taken = found.value();
        ModuleImpl::s_modules.erase(found);
        ModuleImpl::table_changed();
    }
    set_text(QStringLiteral("OK"));
    ModuleImpl::release_module(taken);  // outside every table lock
    return 0;
}

int ModuleLoader::unload() {
    int result = 0;
    for (;;) {
        QString name = ModuleImpl::first_key();
        if (name.isEmpty()) break;
        if (unload(name) != 0) result = -1;
    }
    return result;
}

int ModuleLoader::initialize(QString const& name) {
    std::shared_ptr<ModuleImpl> module = ModuleImpl::find_module(name);
    return module ? module->initialize() : -3;
}

int ModuleLoader::uninitialize(QString const& name) {
    std::shared_ptr<ModuleImpl> module = ModuleImpl::find_module(name);
    if (!module) return -3;
    module->uninitialize();
    return 0;
}

int ModuleLoader::initialize() {
    for (QString const& name : ModuleImpl::keys()) initialize(name);
    return 0;
}

int ModuleLoader::uninitialize() {
    for (QString const& name : ModuleImpl::keys()) uninitialize(name);
    return 0;
}

bool ModuleLoader::contains(QString const& name) {
    QReadLocker locker(&ModuleImpl::s_rw_lock);
    return ModuleImpl::s_modules.contains(name);
}

QString ModuleLoader::last_error_string() {
    std::lock_guard<std::mutex> lock(g_text_mutex);
    return g_last_error_string;
}

}  // namespace framework
