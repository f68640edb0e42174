#pragma once
// The library kinds a module can come from, in the order the loader tries them:
//  - DynamicLibrary: a module file "libyq" + name + ".so" in the given folder, exporting
//    create_module_impl and destory_module_impl;
//  - MemLibrary: a creator in the in-memory factory (takes the module name);
//  - ResidentLibrary: a creator in the resident factory (takes nothing); its modules are resident.
// Each kind's static load() answers with a library::Error: code 0 made the module ("OK"), 1 does not
// know the name (the loader tries the next kind), 3 knows it but failed (the loader stops).
//
// Threading: the static load() functions run under the loader's mutex; unload() runs on whatever thread
// drops the last reference to the module, so a file may be unloaded for an old module while the loader
// loads it again for a new one. Every DynamicLibrary's use of its QLibrary runs under one lock of all
// module files; the module's own code (create_module_impl, destory_module_impl) runs outside it.

#include <QLibrary>
#include <QString>

#include <memory>

#include "yqFramework/framework_export.h"

namespace framework {

class ModuleImpl;

namespace library {

struct Error {
    int code = 1;
    QString message;
};

class YQ_FRAMEWORK_API Library {
public:
    virtual ~Library();
    // Makes the module, or returns null with the reason in message.
    virtual ModuleImpl* load(QString const& name, QString const& path) = 0;
    // Destroys *module through this kind's own means and sets *module to null where it could.
    virtual void unload(ModuleImpl** module) = 0;

    static void bind_library(ModuleImpl* module, Library* library);
    static void set_resident(ModuleImpl* module);

    QString message;
};

class YQ_FRAMEWORK_API DynamicLibrary : public Library {
public:
    ~DynamicLibrary() override;
    ModuleImpl* load(QString const& name, QString const& path) override;
    // Calls the file's destory_module_impl; when it nulled the pointer, unloads the file (which stays
    // loaded while another module of the same name holds it). Without that function, or when it kept
    // the pointer, nothing is destroyed and the file stays loaded.
    void unload(ModuleImpl** module) override;

    // The file "libyq" + name + ".so" in path (which ends with "/"). An empty path is not searched: no
    // module is ever taken from the working folder.
    static ModuleImpl* load(QString const& name, QString const& path, Error& err);

private:
    // Made by load(); every use, its destruction included, holds the module files' lock (Library.cpp).
    std::unique_ptr<QLibrary> library_;
};

class YQ_FRAMEWORK_API MemLibrary : public Library {
public:
    ModuleImpl* load(QString const& name, QString const& path) override;
    // Deletes the module and nulls the pointer; a null pointer or module is left alone.
    void unload(ModuleImpl** module) override;

    static ModuleImpl* load(QString const& name, QString const& path, Error& err);
};

class YQ_FRAMEWORK_API ResidentLibrary : public MemLibrary {
public:
    ModuleImpl* load(QString const& name, QString const& path) override;

    static ModuleImpl* load(QString const& name, QString const& path, Error& err);
};

}  // namespace library
}  // namespace framework
