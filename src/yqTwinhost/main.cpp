// yqTwinhost: the minimal host. It reads the configuration files in the main host's order and leaves
// the rest to the module detector, which loads and runs every module library found in lib/ beside the
// program. A widgets application, so that modules may open windows; it starts headless with
// QT_QPA_PLATFORM=offscreen.

#include <QApplication>
#include <QDir>

#include <csignal>
#include <cstdio>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/ArgsConf.h"
#include "yqFramework/ModuleLoader.h"
#include "yqFramework/application/CoreApplication.h"
#include "yqFramework/application/ModuleSelection.h"
#include "yqFramework/application/ShutdownSignals.h"
#include "yqTwinhost/TwinhostConfig.h"

int main(int argc, char** argv) {
    application::CoreApplication<QApplication> app(argc, argv);
    std::printf("Twinhost Run.................\n");
    std::fflush(stdout);
    // SIGINT / SIGTERM end the event loop; the modules are then uninitialized and unloaded in order.
    application::installShutdownSignals();
    // Relative folders of the modules ("../log/", snapshots) follow the program's folder.
    if (!QDir::setCurrent(QCoreApplication::applicationDirPath())) {
        std::printf("cannot enter the program's folder; relative folders follow the working folder\n");
    }
    if (!application::checkModuleSelection()) return 2;

    common::ConfigReader& reader = common::ConfigReader::instance();
    reader.registerParser(QStringLiteral("Args"), parseArgs);
    stArgsConf args;
    reader.getConfigByCode(QStringLiteral("Args"), args);

    QString const siteFile = twinhost::siteFileName(args);
    reader.setConfPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../params/"));
    reader.addConfFile(siteFile);

    // The robot type comes from the site file alone; it chooses the other files.
    reader.registerParser(QStringLiteral("Base"), twinhost::parseBaseConfig);
    twinhost::stRobotConfig base;
    reader.getConfigByCode(QStringLiteral("Base"), base);
    reader.clearConfFiles();

    for (QString const& file : twinhost::configFiles(twinhost::cleanRobotType(base.robot_type), siteFile)) {
        reader.addConfFile(file);
    }

    int exitCode = -1;
    if (framework::ModuleLoader::load(QStringLiteral("MainModuleDetector"), QString()) != 0) {
        std::printf("%s\n", framework::ModuleLoader::last_error_string().toUtf8().constData());
    } else {
        // The detector's constructor has queued the first switch of modules: it runs as the first event.
        framework::ModuleLoader::initialize(QStringLiteral("MainModuleDetector"));
        exitCode = app.exec();
        application::stopModules();
    }

    std::signal(SIGCHLD, SIG_IGN);
    std::printf("main finished...\n");
    std::fflush(stdout);
    return exitCode;
}
