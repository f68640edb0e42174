#include "yqFramework/application/ModuleSelection.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

#include "yqCommon/VosVariant.h"
#include "yqFramework/ModuleFactories.h"

namespace application {

MainModuleDetectorConf parseModuleArguments(QStringList const& arguments, QString const& program_folder) {
    MainModuleDetectorConf conf;
    // Without a program folder (no application object) the path stays empty, so the module folder
    // becomes the relative "lib/" rather than "/lib/".
    if (!program_folder.isEmpty()) conf.path = program_folder + "/";
    for (int i = 1; i < arguments.size(); ++i) {
        QString const& argument = arguments.at(i);
        if (argument.startsWith(QLatin1String("--"))) {
            conf.mode = argument.mid(2);
            if (conf.mode == QLatin1String("with") || conf.mode == QLatin1String("without")) {
                conf.modules.clear();
            } else {
                conf.mode.clear();
            }
        } else if (!conf.mode.isEmpty()) {
            conf.modules.append(argument);
        }
    }
    return conf;
}

bool parseModules(QString const& code, QMap<QString, QVariant> const& settings, VosVariant& out) {
    out = parseModuleArguments(QCoreApplication::arguments(), QCoreApplication::applicationDirPath());
    return true;
}

QStringList detectModuleFiles(QString const& folder) {
    QStringList modules;
    for (QString entry : QDir(folder).entryList()) {
        if (entry.startsWith(QLatin1String("libyq")) && entry.endsWith(QLatin1String(".so"))) {
            modules.append(entry.remove(QLatin1String("libyq")).remove(QLatin1String(".so")));
        }
    }
    return modules;
}

QStringList chooseModules(MainModuleDetectorConf const& conf, QStringList const& detected) {
    if (conf.mode == QLatin1String("with")) return conf.modules;
    if (conf.mode == QLatin1String("without")) {
        QStringList chosen = detected;
        for (QString const& name : conf.modules) chosen.removeAll(name);
        return chosen;
    }
    return detected;
}

QStringList unknownSelectedModules(MainModuleDetectorConf const& conf, QStringList const& detected) {
    QStringList unknown;
    if (conf.mode != QLatin1String("with")) return unknown;
    for (QString const& name : conf.modules) {
        std::string const key = name.toStdString();
        if (detected.contains(name) || framework::MemModuleFactory::instance().contains(key) ||
            framework::ResidentModuleFactory::instance().contains(key)) {
            continue;
        }
        unknown.append(name);
    }
    return unknown;
}

bool checkModuleSelection() {
    MainModuleDetectorConf const conf =
        parseModuleArguments(QCoreApplication::arguments(), QCoreApplication::applicationDirPath());
    QStringList const detected = detectModuleFiles(conf.path + QStringLiteral("lib/"));
    QStringList const unknown = unknownSelectedModules(conf, detected);
    if (unknown.isEmpty()) return true;
    QStringList known = detected;
    for (auto const& key : framework::MemModuleFactory::instance().keys()) known.append(QString::fromStdString(key));
    known.removeDuplicates();
    std::printf("unknown module after --with: %s\nknown modules: %s\n", unknown.join(QLatin1Char(' ')).toUtf8().constData(),
                known.join(QLatin1Char(' ')).toUtf8().constData());
    std::fflush(stdout);
    return false;
}

}  // namespace application
