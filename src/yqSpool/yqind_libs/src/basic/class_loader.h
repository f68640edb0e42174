#pragma once
// The class registry: run-time loaded code (the navigation library's plug-ins) registers object
// factories under a base name (a family of classes, "inst" for plug-in instances) and a custom name
// (the name a configuration uses); the library later creates objects from those names.
//
// No lock: registration happens while libraries load, before look-ups start. The registry is built
// before the library's other static objects, so plug-in registrars running at load time find it.

#include <functional>
#include <string>

namespace yqind_libs {

class class_loader {
public:
    // Registers `creator` under (base_name, custom_name). A second registration of the same pair prints
    // "regClass()>>> custom_name already exist !, custom_name <name>" in red and aborts the process.
    static void regClass(std::string base_name, std::string custom_name, std::string class_name,
                         std::function<void*()> creator);
    // A new object from the creator registered under the pair, owned by the caller; null when nothing
    // is registered under it.
    static void* createClassObj(const std::string& base_name, const std::string& custom_name);
};

}  // namespace yqind_libs
