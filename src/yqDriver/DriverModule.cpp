// The two functions every module library exports.

#include "basic/logger.h"
#include "yqDriver/ImpYqDriver.h"
#include "yqFramework/framework_export.h"

YQ_MODULE_EXPORT framework::ModuleImpl* create_module_impl(QString const& name) {
    // The navigation library inside this module (its laser odometry) prints nothing: the switch is this
    // module's own copy, so the host's and the other modules' console lines stay.
    yqind_libs::setConsoleSilent(true);
    return new ImpYqDriver(name, driver::DriverThreadOptions::fromEnvironment());
}

YQ_MODULE_EXPORT void destory_module_impl(framework::ModuleImpl** module) {
    if (module != nullptr && *module != nullptr) {
        delete *module;
        *module = nullptr;
    }
}
