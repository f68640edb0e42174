#pragma once
// Which modules a host runs: the command-line selection (--with / --without) and the module files found
// in the host's "lib/" folder.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

class VosVariant;

namespace application {

// The module detector's configuration record, kept by the configuration reader under the detector's
// module name ("MainModuleDetector").
struct MainModuleDetectorConf {
    QString path;         // the program's folder followed by "/"
    QString mode;         // "with", "without" or empty: the selection in force after the command line
    QStringList modules;  // names given after the last selection option, in command-line order
};

// Reads the selection from the arguments that follow the program name. An argument beginning with "--"
// sets the mode to the rest of it: exactly "with" or "without" (case-sensitive) starts a new list of
// names, anything else ends the selection (empty mode; names gathered so far no longer count). Other
// arguments are module names while a mode is in force and are ignored otherwise.
MainModuleDetectorConf parseModuleArguments(QStringList const& arguments, QString const& program_folder);

// The configuration parser of the detector's code: ignores code and settings, reads the running Qt
// application's command line and folder, stores a MainModuleDetectorConf in out; always true.
bool parseModules(QString const& code, QMap<QString, QVariant> const& settings, VosVariant& out);

// Module names of the files in folder whose names begin with "libyq" and end with ".so"
// (case-sensitive), in Qt's default directory order (by name ignoring case); every "libyq" and every
// ".so" is removed from a file name to give the module name. A missing folder gives an empty list.
QStringList detectModuleFiles(QString const& folder);

// The list to load: mode "with" gives the configured names in their order, "without" the detected names
// minus every configured one (case-sensitive), any other mode the detected names.
QStringList chooseModules(MainModuleDetectorConf const& conf, QStringList const& detected);

// The names given after "--with" that the host cannot load: neither a module file in the program's
// "lib/" folder nor a module of the in-memory or resident factory. Empty for any other mode.
QStringList unknownSelectedModules(MainModuleDetectorConf const& conf, QStringList const& detected);

// Checks the command-line selection of the running application before any module is loaded. Returns
// true when it can be carried out; otherwise prints which names are unknown and which are known.
bool checkModuleSelection();

}  // namespace application
