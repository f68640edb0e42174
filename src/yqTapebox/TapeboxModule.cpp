// The two functions every module library exports.

#include "yqFramework/framework_export.h"
#include "yqTapebox/ImpYqTapebox.h"

// Hands the caller a heap-allocated module, which the second function deletes through its base
// pointer.
YQ_MODULE_EXPORT framework::ModuleImpl* create_module_impl(QString const& name) { return new ImpYqTapebox(name); }

YQ_MODULE_EXPORT void destory_module_impl(framework::ModuleImpl** module) {
    // Clearing the caller's pointer makes a repeated call through the same variable do nothing.
    if (module != nullptr && *module != nullptr) {
        delete *module;
        *module = nullptr;
    }
}
