// The two functions the top-camera calibration module library exports.

#include "yqCalib/impYqCalib.h"
#include "yqFramework/framework_export.h"

YQ_MODULE_EXPORT framework::ModuleImpl* create_module_impl(QString const& name) { return new calib::ImpYqCalib(name); }

YQ_MODULE_EXPORT void destory_module_impl(framework::ModuleImpl** module) {
    if (module != nullptr && *module != nullptr) {
        delete *module;
        *module = nullptr;
    }
}
