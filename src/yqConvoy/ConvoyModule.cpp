// The two functions the module library exports, and the registration of the library's node class and
// of the dispatch task controller "RUVController" (kept in this file so that the module library always
// links them; the tests, which link the core, make their controllers themselves).

#include "yqCommon/ClassFactory.h"
#include "yqConvoy/CommNode/Velkan/RUVCommNode.h"
#include "yqConvoy/ImpYqConvoy.h"
#include "yqConvoy/RUVController/RUVController.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/framework_export.h"

namespace {

common::ClassRegistrar<convoy::NodeFactory> const kRuvCommNodeRegistrar("RUVCommNode", []() -> convoy::CommNode* {
    return new convoy::RUVCommNode();
});

common::ClassRegistrar<framework::MemModuleFactory> const kRuvControllerRegistrar(
    "RUVController", [](QString const&) -> framework::ModuleImpl* { return new convoy::RUVController(); });

}  // namespace

YQ_MODULE_EXPORT framework::ModuleImpl* create_module_impl(QString const& name) {
    return new convoy::ImpYqConvoy(name);
}

YQ_MODULE_EXPORT void destory_module_impl(framework::ModuleImpl** module) {
    if (module != nullptr && *module != nullptr) {
        delete *module;
        *module = nullptr;
    }
}
