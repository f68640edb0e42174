#pragma once
// The "Args" configuration code of the host programs: the command line turned into a record.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <string>

class VosVariant;

// The record of the code "Args". Each field is empty when its option is absent.
struct stArgsConf {
    std::string uuid;             // "-uuid="
    std::string log_params_path;  // "-log_params_path="
    std::string config;           // "-config=": the site configuration file, inside the params folder
};

// The record of a command line; arguments[0] is the program and is skipped. An argument belongs to the
// first option it begins with (case-sensitive, in the order uuid, log_params_path, config); its value is
// the argument with every occurrence of the option text removed, as UTF-8; a later argument of the same
// option wins. Arguments that match no option are ignored.
stArgsConf argsFromCommandLine(QStringList const& arguments);

// The parser of the code "Args": ignores code and values, reads QCoreApplication::arguments() (the
// application object must exist), stores a new stArgsConf in result and returns true.
bool parseArgs(QString const& code, QMap<QString, QVariant> const& values, VosVariant& result);
