#include "yqFramework/LibraryMediator.h"

namespace framework {
namespace library {

LibraryMediator& LibraryMediator::instance() {
    static LibraryMediator mediator;
    return mediator;
}

LibraryMediator::LibraryMediator()
    : kinds_{static_cast<LoadFunction>(&DynamicLibrary::load), static_cast<LoadFunction>(&MemLibrary::load),
             static_cast<LoadFunction>(&ResidentLibrary::load)} {}

ModuleImpl* LibraryMediator::load(QString const& name, QString const& path, QString& err) {
    for (LoadFunction kind : kinds_) {
        Error answer;
        ModuleImpl* module = kind(name, path, answer);
        err = answer.message;
        if (answer.code != 1) return module;
    }
    return nullptr;
}

}  // namespace library
}  // namespace framework
