#pragma once
// Visibility of the framework's shared code.
//
// Host programs link the framework whole and export it; module libraries are compiled with hidden
// visibility and bind to the host's copy when they are loaded. Classes and functions whose code or
// statics live in the framework (and whose type information modules refer to) carry YQ_FRAMEWORK_API so
// that a module's references to them stay undefined and resolve to the host instead of being forced
// local. Templates that modules instantiate themselves (callables, argument packs) do not carry it, so
// each module keeps its own private instances of them.

#define YQ_FRAMEWORK_API __attribute__((visibility("default")))

// Marks the two functions every module library exports, create_module_impl and destory_module_impl:
//   YQ_MODULE_EXPORT framework::ModuleImpl* create_module_impl(QString const& name);
//   YQ_MODULE_EXPORT void destory_module_impl(framework::ModuleImpl** module);
#define YQ_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
