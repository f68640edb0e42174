// The two functions every module library exports.

#include <dlfcn.h>

#include "libyqLaser/ImpYqLaser.h"
#include "yqFramework/framework_export.h"

namespace {

// The configuration reader keeps this library's parser, and the records it made, after the module is
// unloaded; the library stays mapped so that both stay valid for the rest of the process.
void PinLibrary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PinLibrary), &info) != 0 && info.dli_fname != nullptr) {
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

}  // namespace

YQ_MODULE_EXPORT framework::ModuleImpl* create_module_impl(QString const& name) {
    PinLibrary();
    return new ImpYqLaser(name);
}

YQ_MODULE_EXPORT void destory_module_impl(framework::ModuleImpl** module) {
    if (module != nullptr && *module != nullptr) {
        delete *module;
        *module = nullptr;
    }
}
