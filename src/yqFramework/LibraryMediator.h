#pragma once
// framework::library::LibraryMediator: asks the library kinds in order for a module.
//
// Threading: the list of kinds is fixed when the mediator is made and only read afterwards; load() is
// called by the module loader under its mutex, so the kinds' static load() functions never run
// concurrently.

#include <QString>

#include <vector>

#include "yqFramework/Library.h"
#include "yqFramework/framework_export.h"

namespace framework {
namespace library {

class YQ_FRAMEWORK_API LibraryMediator {
public:
    using LoadFunction = ModuleImpl* (*)(QString const&, QString const&, Error&);

    // The process-wide mediator (created on first use).
    static LibraryMediator& instance();

    // The module made by the first kind that answers with a code other than 1 (null when that kind
    // failed, or when no kind knew the name); err holds the message of the last kind asked.
    ModuleImpl* load(QString const& name, QString const& path, QString& err);

private:
    LibraryMediator();
    std::vector<LoadFunction> kinds_;
};

}  // namespace library
}  // namespace framework
