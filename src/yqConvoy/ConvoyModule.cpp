// The two functions the module library exports, and the registration of the library's node class
// (kept in this file so that the module library always links it).

#include "yqCommon/ClassFactory.h"
#include "yqConvoy/CommNode/Velkan/RUVCommNode.h"
#include "yqConvoy/ImpYqConvoy.h"
#include "yqFramework/framework_export.h"

namespace {

common::ClassRegistrar<convoy::NodeFactory> const kRuvCommNodeRegistrar("RUVCommNode", []() -> convoy::CommNode* {
    return new convoy::RUVCommNode();
});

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
