#pragma once
// framework::ModuleLoader: turns a module name into a live module in the module table, and back.
//
// load() tries, in order, the module file "libyq" + name + ".so" in the given folder, the in-memory
// factory and the resident factory. A module name becomes part of a file path, so only names of ASCII
// letters, digits and '_' are accepted; others fail like any load (-2) with a text saying why.
//
// Results and last-result texts (last_error_string(), the name appended with no separator):
//   load: 0 "Load Module OK. Module:" + name; -1 "Load Module Failed. Module:" + name +
//         " Error: module already exists."; -2 "Load Module Failed. Module:" + name + " Error: " + reason.
//   unload(name): 0 "OK"; -3 "cannot find module is loaded. module_name:" + name.
//   unload(): 0 when every removal returned 0, else -1 (only non-resident modules, in name order).
//   initialize(name): the module's result, -3 when not loaded; uninitialize(name): 0, -3 when not loaded.
//   initialize(), uninitialize(): always 0, every module in name order.
//
// Threading: any thread. The loader mutex serialises whole loads (the new module's constructor and the
// library's registrars run under it; a load() they start on the same thread fails with -2 and a text
// saying so, instead of waiting for itself). Nothing else takes it. The table's
// lock is held only to look up, copy, insert or erase; never while a constructor, destructor,
// initialize() or uninitialize() runs. A removed module is destroyed when its last reference goes, which
// may be a broadcast still running on another thread. The last-result text is shared by all threads;
// callers read it right after their own call.

#include <QList>
#include <QString>

#include "yqFramework/framework_export.h"

namespace framework {

class YQ_FRAMEWORK_API ModuleLoader {
public:
    static int load(QString const& name, QString path);
    static int unload(QString const& name);
    static int unload();
    static int initialize(QString const& name);
    static int uninitialize(QString const& name);
    static int initialize();
    static int uninitialize();
    static bool contains(QString const& name);
    static QString last_error_string();

    // True for a non-empty name of ASCII letters, digits and '_' only.
    static bool is_valid_name(QString const& name);
};

}  // namespace framework
