#pragma once
// Plug-in loading and management.
//
// Plugin<YqPlugin> finds a plug-in library by name, loads it with the dynamic loader and makes a plug-in
// object from the factory the library registers; YqPlugin creates, owns, feeds and stops one plug-in's
// instances; PluginManager (one per process, through LSingleton) keeps the loaded plug-ins by module
// name, the subscriptions by message id and the host's data callback.
//
// One factory table and one class registry per process: plug-in libraries leave the navigation
// library's symbols undefined and bind to the host program's copy, which the host exports.
//
// Threading: subscriptions may be added from any thread (under `mutex`); loading, registering the host
// callback and delivering data are for one host thread at a time. Delivery runs onUpdateData on the
// delivering thread; instance data reaches the host callback on the instance's worker.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugin/inst_controller.h"

namespace yqind_libs {

// A process-wide object created on first use and never destroyed.
template <typename T>
class LSingleton {
public:
    static T* getInstance()
    {
        static std::mutex s_mtx;
        std::lock_guard<std::mutex> lock(s_mtx);
        if (s_pInst == nullptr)
            s_pInst = new T();
        return s_pInst;
    }

private:
    static T* s_pInst;
};

template <typename T>
T* LSingleton<T>::s_pInst = nullptr;

namespace plugin {

using InstParamsTable = std::unordered_map<std::string, InstParams>;
using DataCallback = std::function<void(const std::string&, const DataMap&)>;

class IPlugin {
public:
    virtual ~IPlugin() = default;
    virtual bool createInstances(const InstParamsTable& inst_params) = 0;
    virtual bool destroyInstances() = 0;
    virtual void updateData(const std::string& inst, const DataMap& data) = 0;
    virtual void callbackData(const std::string& inst, const DataMap& data) = 0;
};

class YqPlugin : public IPlugin {
public:
    YqPlugin() = default;
    // Stops every instance and waits for its worker, then releases them.
    ~YqPlugin() override;

    // Creates the instances registered under ("inst", instance name), hands each its parameters,
    // names, callback, and starts it; unregistered names are skipped. Returns true.
    bool createInstances(const InstParamsTable& inst_params) override;
    // Asks every instance's worker to stop; nobody waits. Returns true.
    bool destroyInstances() override;
    // onUpdateData of the named instance; a boost::bad_any_cast from it is reported and swallowed.
    void updateData(const std::string& inst, const DataMap& data) override;
    void callbackData(const std::string& inst, const DataMap& data) override;
    std::shared_ptr<IInstController> getInst(const std::string& inst) const;
    // A warning tagged with the plug-in's name when `loud`; nothing otherwise.
    void writeLog(std::string text, bool loud);

    DataCallback callback;
    std::string name;
    bool is_official = false;
    std::unordered_map<std::string, std::shared_ptr<IInstController>> instances;
};

using PluginFactory = std::unique_ptr<YqPlugin> (*)();

// The library file of a plug-in: HOME + "/yqind_ws/install/lib/" when ROS_PACKAGE_PATH contains
// "install", else "/yqind_ws/devel/lib/", then "lib<name>.so". Empty when `home` is null or empty;
// a null `rosPackagePath` counts as lacking "install".
std::string pluginLibraryPath(const std::string& name, const char* home, const char* rosPackagePath);

template <typename T, typename... Args>
class Plugin;

template <>
class Plugin<YqPlugin> {
public:
    // The process's one factory table: plug-in name to factory. Plug-in libraries add to it while
    // they are loaded (PluginRegistrar).
    static std::map<std::string, PluginFactory>& plugin_map();
    // A new plug-in object from the factory of `name`, loading lib<name>.so (green or red line) when
    // the factory is not known yet. Throws std::runtime_error("Plugin failed to load factory") when no
    // factory is registered afterwards, or when HOME is unset.
    static std::unique_ptr<YqPlugin> getPlugin(const std::string& name);
};

// Adds a factory to the table; a plug-in library holds one as a static object.
struct PluginRegistrar {
    PluginRegistrar(const std::string& name, PluginFactory factory);
};

class PluginManager {
public:
    PluginManager();
    // Stops every plug-in's instances, then destroys the plug-ins and with them the instances.
    ~PluginManager();

    // Loads the plug-in of `module` and creates its instances. A refused module name (red line), an
    // unset HOME, a missing library or factory load nothing; a module already loaded is left as it is.
    void loadPlugin(const std::string& module, const InstParamsTable& inst_params);
    // One call per subscription whose id is in `data`, each with a one-entry map. The matching
    // subscriptions are copied under `mutex` first, so an instance may subscribe from onUpdateData.
    void updateData(const DataMap& data);
    void updateData(const std::string& plugin, const std::string& inst, const DataMap& data);
    void regTDataSubscription(const std::vector<int>& ids, std::string plugin, std::string inst);
    void regCallbackData(DataCallback fn);
    void callbackData(const std::string& inst, const DataMap& data);
    bool isLoaded(const std::string& module) const { return plugins.count(module) != 0; }
    YqPlugin* plugin(const std::string& module) const;

    // "localization_module" -> "LocalizationPlugin". Empty for a refused name: one that is not made of
    // letters, digits and '_' only, or lacks "_module" after its first character.
    static std::string pluginnameFromModule(std::string module);

private:
    std::unordered_map<std::string, std::unique_ptr<YqPlugin>> plugins;
    std::unordered_multimap<int, std::pair<std::string, std::string>> subscriptions;  // guarded by mutex
    std::mutex mutex;
    DataCallback callback;
    boost::shared_ptr<Logger> logger;
};

}  // namespace plugin
}  // namespace yqind_libs
