#include "yqFramework/Library.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <mutex>

#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"

namespace framework {
namespace library {
namespace {

using CreateFunction = ModuleImpl* (*)(QString const&);
using DestroyFunction = void (*)(ModuleImpl**);

// QLibrary objects naming the same file share one handle, use count and error text inside Qt, and
// QLibrary is only reentrant: one object unloading the file on one thread while another loads it on
// another thread can leave the loading object without a handle (create_module_impl "cannot be resolved"
// in a file that has it, or destory_module_impl later, so the module is never destroyed), or crash.
// The loader loads a module file while the thread that dropped the last reference to an earlier module
// of that name may be unloading it, so every DynamicLibrary's use of its QLibrary, from naming the file
// to destroying the object, holds this lock. Recursive: load() runs the file's static initialisers.
std::recursive_mutex& file_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// The dynamic linker's own text for symbol not found in file, which is loaded (for a file that lacks
// it: "<file>: undefined symbol: <symbol>"); empty when it has none. The caller holds file_mutex().
QString linker_error(QString const& file, char const* symbol) {
    dlerror();
    void* handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlsym(handle, symbol);
    char const* text = dlerror();
    QString const reason = text != nullptr ? QString::fromLocal8Bit(text) : QString();
    if (handle != nullptr) dlclose(handle);
    return reason;
}

// The part every kind's static load() shares once it knows the name: a fresh library of kind L makes
// the module and is bound to it (code 0); when it makes none, the library is deleted and the answer
// is code 3 with the library's message.
template <class L>
ModuleImpl* loadWith(QString const& name, QString const& path, Error& err) {
    auto* library = new L();
    ModuleImpl* module = library->load(name, path);
    err.message = library->message;
    if (module == nullptr) {
        err.code = 3;
        delete library;
        return nullptr;
    }
    Library::bind_library(module, library);
    err.code = 0;
    return module;
}

}  // namespace

Library::~Library() = default;

void Library::bind_library(ModuleImpl* module, Library* library) { module->library_ = library; }

void Library::set_resident(ModuleImpl* module) { module->resident_ = true; }

DynamicLibrary::~DynamicLibrary() {
    std::lock_guard<std::recursive_mutex> lock(file_mutex());
    library_.reset();
}

ModuleImpl* DynamicLibrary::load(QString const& name, QString const& path) {
    QString const folder = path.isEmpty() ? QStringLiteral("./") : path;
    CreateFunction create = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(file_mutex());
        library_ = std::make_unique<QLibrary>();
        library_->setFileName(folder + "libyq" + name + ".so");
        // A module leaves code of its own in host-owned tables that outlive it (configuration parsers and
        // the records they made, creators, cached variants), so its file stays mapped after the module is
        // unloaded; loading it again reuses the same image.
        library_->setLoadHints(QLibrary::PreventUnloadHint);
        if (!library_->load()) {
            message = library_->errorString();
            return nullptr;
        }
        create = reinterpret_cast<CreateFunction>(library_->resolve("create_module_impl"));
        if (create == nullptr) {
            // QLibrary only says "Unknown error" here; name the missing function, the file and the
            // dynamic linker's reason.
            QString const reason = linker_error(library_->fileName(), "create_module_impl");
            message = "Cannot resolve symbol \"create_module_impl\" in " + library_->fileName() + ": " +
                      (reason.isEmpty() ? library_->errorString() : reason);
            return nullptr;
        }
    }
    ModuleImpl* module = create(name);
    message = module ? QStringLiteral("OK") : QStringLiteral("Create impl failed. ");
    return module;
}

void DynamicLibrary::unload(ModuleImpl** module) {
    DestroyFunction destroy = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(file_mutex());
        if (library_) destroy = reinterpret_cast<DestroyFunction>(library_->resolve("destory_module_impl"));
    }
    if (destroy == nullptr) return;
    destroy(module);
    if (*module != nullptr) return;
    // Once called, this object no longer holds the file: unload() answers false while another QLibrary of
    // the same file (a module of the same name loaded again) still holds it, and the file then goes with
    // that one's unload. Asking again would only answer false again.
    std::lock_guard<std::recursive_mutex> lock(file_mutex());
    library_->unload();
}

ModuleImpl* DynamicLibrary::load(QString const& name, QString const& path, Error& err) {
    // Resident and built-in modules are loaded with an empty folder; they are never looked for in the
    // working folder, where anybody could have put a file of the same name.
    if (path.isEmpty() || !QFileInfo::exists(path + "libyq" + name + ".so")) {
        err.code = 1;
        err.message = QStringLiteral("Cannot find Module File.");
        return nullptr;
    }
    // A library that made no module is deleted; a module file itself stays loaded.
    return loadWith<DynamicLibrary>(name, path, err);
}

ModuleImpl* MemLibrary::load(QString const& name, QString const& path) {
    auto create = MemModuleFactory::instance().getCreator(name.toStdString());
    ModuleImpl* module = create ? create(name) : nullptr;
    message = module ? QStringLiteral("OK") : QStringLiteral("Create impl failed. ");
    return module;
}

void MemLibrary::unload(ModuleImpl** module) {
    if (module == nullptr || *module == nullptr) return;
    delete *module;
    *module = nullptr;
}

ModuleImpl* MemLibrary::load(QString const& name, QString const& path, Error& err) {
    if (!MemModuleFactory::instance().contains(name.toStdString())) {
        err.code = 1;
        err.message = QStringLiteral("Cannot find Module. ");
        return nullptr;
    }
    return loadWith<MemLibrary>(name, path, err);
}

ModuleImpl* ResidentLibrary::load(QString const& name, QString const& path) {
    auto create = ResidentModuleFactory::instance().getCreator(name.toStdString());
    ModuleImpl* module = create ? create() : nullptr;
    message = module ? QStringLiteral("OK") : QStringLiteral("Create impl failed. ");
    return module;
}

ModuleImpl* ResidentLibrary::load(QString const& name, QString const& path, Error& err) {
    if (!ResidentModuleFactory::instance().contains(name.toStdString())) {
        err.code = 1;
        err.message = QStringLiteral("Cannot find Module. ");
        return nullptr;
    }
    ModuleImpl* module = loadWith<ResidentLibrary>(name, path, err);
    if (module != nullptr) set_resident(module);
    return module;
}

}  // namespace library
}  // namespace framework
