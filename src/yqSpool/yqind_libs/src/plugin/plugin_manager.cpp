// Plug-in loading, the plug-in object and the process's plug-in manager.
#include "plugin/plugin_manager.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "basic/class_loader.h"
#include "basic/logger.h"

namespace yqind_libs {
namespace plugin {

// ---- YqPlugin ---------------------------------------------------------------------------------------

namespace {
// Turns module names into running plug-ins and routes data to and from their instances.
// loadPlugin() derives the plug-in name, gets an object from the factory table, loading the
// library if needed, binds the callback and creates the instances, whose workers start at once.
// Incoming data goes from the subscriptions to a plug-in and on to onUpdateData(); outgoing data
// climbs through the plug-in's callback to the host's. Only the subscriptions are locked, not the
// plug-in table, so loading and delivery must not overlap.
boost::shared_ptr<Logger> s_lg;
std::mutex s_lgMutex;
}  // namespace

YqPlugin::~YqPlugin()
{
    // All flags are cleared before the first join, so the workers wind down together and the wait
    // is near the longest cycle, not the sum.
    for (auto& entry : instances)
        entry.second->stop();
    for (auto& entry : instances)
        entry.second->pluginThread().finish();
    instances.clear();
}

bool YqPlugin::createInstances(const InstParamsTable& inst_params)
{
    if (!is_official)
        writeLog("      非官方发布版 !", true);
    for (auto const& entry : inst_params) {
        void* object = class_loader::createClassObj("inst", entry.first);
        if (object == nullptr)
            continue;
        // The cast from void* neither checks nor adjusts, so the registered creator must hand out
        // an IInstController address.
        std::shared_ptr<IInstController> inst(static_cast<IInstController*>(object));
        inst->setParams(entry.second);
        inst->plugin_name = name;
        inst->inst_name = entry.first;
        std::string const instName = entry.first;
        // Holds a bare `this`, which works because the destructor joins the workers before the
        // plug-in is gone. The name is copied, as the loop entry belongs to the caller's table.
        inst->data_callback = [this, instName](const DataMap& data) { callbackData(instName, data); };
        instances[entry.first] = inst;
        // Comes last: the worker may enter init() at once and reads the names, mode and callback
        // without a lock.
        inst->start();
    }
    return true;
}

bool YqPlugin::destroyInstances()
{
    // The instances stay in the map, and a worker may still be finishing its cycle when this
    // returns.
    for (auto& entry : instances)
        entry.second->stop();
    return true;
}

void YqPlugin::updateData(const std::string& inst, const DataMap& data)
{
    auto const it = instances.find(inst);
    if (it == instances.end())
        return;
    // Other exception types pass through to the thread that delivers the data.
    try {
        it->second->onUpdateData(data);
    } catch (const boost::bad_any_cast&) {
        writeLog("        onUpdateData() ERR ! inst_name: " + it->second->inst_name, true);
    }
}

void YqPlugin::callbackData(const std::string& inst, const DataMap& data)
{
    if (callback)
        callback(inst, data);
}

std::shared_ptr<IInstController> YqPlugin::getInst(const std::string& inst) const
{
    auto const it = instances.find(inst);
    return it == instances.end() ? nullptr : it->second;
}

void YqPlugin::writeLog(std::string text, bool loud)
{
    {
        // Several threads may log at once; the lock lets just one of them create the logger that
        // all plug-ins share.
        std::lock_guard<std::mutex> lock(s_lgMutex);
        if (!s_lg)
            s_lg.reset(new Logger("YQPLUGINS", __DATE__, __TIME__));
    }
    if (loud)
        coutWarn(name, text);
}

// ---- loading ----------------------------------------------------------------------------------------

std::string pluginLibraryPath(const std::string& name, const char* home, const char* rosPackagePath)
{
    if (home == nullptr || *home == '\0')
        return std::string();
    // "install" counts anywhere in the variable, even in one entry of several. Without it, home
    // "/h" and name "MapPlugin" give "/h/yqind_ws/devel/lib/libMapPlugin.so".
    bool const install = rosPackagePath != nullptr && std::string(rosPackagePath).find("install") != std::string::npos;
    return std::string(home) + (install ? "/yqind_ws/install/lib/" : "/yqind_ws/devel/lib/") + "lib" + name + ".so";
}

std::map<std::string, PluginFactory>& Plugin<YqPlugin>::plugin_map()
{
    // Built on the first call, so registrars that run during static initialisation find a ready
    // table.
    static std::map<std::string, PluginFactory> table;
    return table;
}

PluginRegistrar::PluginRegistrar(const std::string& name, PluginFactory factory)
{
    // A second registration under the same name replaces the first.
    Plugin<YqPlugin>::plugin_map()[name] = factory;
}

std::unique_ptr<YqPlugin> Plugin<YqPlugin>::getPlugin(const std::string& name)
{
    auto found = plugin_map().find(name);
    if (found != plugin_map().end())
        return found->second();
    std::string const path = pluginLibraryPath(name, std::getenv("HOME"), std::getenv("ROS_PACKAGE_PATH"));
    if (path.empty()) {
        coutColor("  Plugin failed to be loaded:>>> HOME is not set, no path for " + name, kRed);
        throw std::runtime_error("Plugin failed to load factory");
    }
    // dlopen runs the library's static constructors, so its registrar has filled the table by the
    // time it returns. RTLD_NOW makes an unresolved symbol fail here and not later on a worker.
    // The handle is not kept and the library is never closed, so the factory pointers stay valid.
    if (dlopen(path.c_str(), RTLD_NOW) != nullptr) {
        std::printf("\x1b[32m  Plugin has been loaded: %s\x1b[0m\n", path.c_str());
    } else {
        char const* error = dlerror();
        std::printf("\x1b[31m  Plugin failed to be loaded:>>> %s\x1b[0m\n", error != nullptr ? error : "");
    }
    std::fflush(stdout);
    found = plugin_map().find(name);
    if (found == plugin_map().end())
        throw std::runtime_error("Plugin failed to load factory");
    return found->second();
}

// ---- PluginManager ----------------------------------------------------------------------------------

PluginManager::PluginManager() : logger(new Logger("PLUGIN_MGR", __DATE__, __TIME__)) {}

PluginManager::~PluginManager()
{
    // Stops the workers of all plug-ins before clear() joins the first of them.
    for (auto& entry : plugins)
        entry.second->destroyInstances();
    plugins.clear();
}

std::string PluginManager::pluginnameFromModule(std::string module)
{
    if (module.empty())
        return std::string();
    // The name becomes part of a file path, so characters such as '/' and '.' are refused.
    for (char const c : module) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return std::string();
    }
    // "map_module" gives at = 3, so 'M' + "ap" + "Plugin" is "MapPlugin". Text after "_module" is
    // ignored: "map_module_2" gives the same name.
    std::string::size_type const at = module.find("_module", 1);
    if (at == std::string::npos)
        return std::string();
    char const first = static_cast<char>(std::toupper(static_cast<unsigned char>(module[0])));
    return std::string(1, first) + module.substr(1, at - 1) + "Plugin";
}

void PluginManager::loadPlugin(const std::string& module, const InstParamsTable& inst_params)
{
    std::string const name = pluginnameFromModule(module);
    if (name.empty()) {
        coutColor("  Plugin refused, invalid module name: " + module, kRed);
        return;
    }
    // Loading a module twice would start a second set of instances only to destroy it again.
    if (plugins.count(module) != 0)
        return;
    std::printf("!!! plugin name: %s\n", name.c_str());
    std::fflush(stdout);
    try {
        std::unique_ptr<YqPlugin> loaded = Plugin<YqPlugin>::getPlugin(name);
        // Bound before the instances start, so data they send at start reaches the host.
        loaded->callback = [this](const std::string& inst, const DataMap& data) { callbackData(inst, data); };
        loaded->createInstances(inst_params);
        // Stored last: an exception before this destroys the plug-in, which joins the workers
        // already started.
        plugins.emplace(module, std::move(loaded));
    } catch (const std::runtime_error&) {
        // Nothing is returned to the caller; isLoaded() tells whether the load worked.
        return;
    }
}

void PluginManager::updateData(const DataMap& data)
{
    for (auto const& entry : data) {
        std::vector<std::pair<std::string, std::string>> targets;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto const range = subscriptions.equal_range(entry.first);
            for (auto it = range.first; it != range.second; ++it)
                targets.push_back(it->second);
        }
        for (auto const& target : targets) {
            DataMap one;
            one.emplace(entry.first, entry.second);
            updateData(target.first, target.second, one);
        }
    }
}

void PluginManager::updateData(const std::string& plugin, const std::string& inst, const DataMap& data)
{
    // The table is keyed by module name, so a subscription reaches its instance only if the
    // plug-in's `name` equals that key.
    auto const it = plugins.find(plugin);
    if (it == plugins.end()) {
        coutWarn("updateData", "invalid module name: " + plugin);
        return;
    }
    it->second->updateData(inst, data);
}

void PluginManager::regTDataSubscription(const std::vector<int>& ids, std::string plugin, std::string inst)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Duplicates are kept: subscribing twice to an id delivers it twice.
    for (int const id : ids)
        subscriptions.emplace(id, std::make_pair(plugin, inst));
}

void PluginManager::regCallbackData(DataCallback fn)
{
    // Not locked, while workers read it from callbackData(), so register it before loading
    // plug-ins.
    callback = std::move(fn);
}

void PluginManager::callbackData(const std::string& inst, const DataMap& data)
{
    // Runs on the sending instance's worker, so the host function can be entered by several
    // threads at once.
    if (callback)
        callback(inst, data);
}

YqPlugin* PluginManager::plugin(const std::string& module) const
{
    auto const it = plugins.find(module);
    // The manager keeps ownership; callers must not delete the pointer or use it after the manager
    // is gone.
    return it == plugins.end() ? nullptr : it->second.get();
}

}  // namespace plugin
}  // namespace yqind_libs
