/*
 * Hands the application's argument list to argsFromCommandLine, which tests each argument against
 * the option prefixes and writes a match's value into a fresh record, so the splitting itself
 * needs no application object.
 */
#include "yqCommon/config/ArgsConf.h"

#include "yqCommon/VosVariant.h"

#include <QCoreApplication>

stArgsConf argsFromCommandLine(QStringList const& arguments) {
    static QString const kUuid = QStringLiteral("-uuid=");
    static QString const kLogParams = QStringLiteral("-log_params_path=");
    static QString const kConfig = QStringLiteral("-config=");

    stArgsConf conf;
    for (int i = 1; i < arguments.size(); ++i) {
        QString value = arguments[i];
        std::string* field = nullptr;
        QString const* option = nullptr;
        if (value.startsWith(kUuid)) {
            field = &conf.uuid;
            option = &kUuid;
        } else if (value.startsWith(kLogParams)) {
            field = &conf.log_params_path;
            option = &kLogParams;
        } else if (value.startsWith(kConfig)) {
            field = &conf.config;
            option = &kConfig;
        }
        // An option with nothing after it still counts: "-uuid=A1" followed by "-uuid=" ends with
        // an empty uuid, since the second match overwrites the first.
        if (field) {
            *field = value.remove(*option).toUtf8().toStdString();
        }
    }
    return conf;
}

bool parseArgs(QString const& /*code*/, QMap<QString, QVariant> const& /*values*/, VosVariant& result) {
    result = argsFromCommandLine(QCoreApplication::arguments());
    return true;
}
