// yqRobot: the main host program. It answers "-v", logs its start, sets up the configuration files in
// the order the robot type gives, loads the resident module "BasicFunction", starts the version report
// and the module detector, and runs the event loop, whose first event loads every module found in lib/
// beside the program (or the selection given with --with / --without).

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/thread/thread_utils.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"
#include "yqFramework/application/CoreApplication.h"
#include "yqRobot/BasicFunction.h"
#include "yqRobot/StartupConfig.h"
#include "yqRobot/VersionLog.h"
#include "yqRobot/VersionReport.h"
#include "yqRobot/version_text.h"

namespace {

void printLoaderError() {
    std::cout << framework::ModuleLoader::last_error_string().toUtf8().constData() << std::endl;
}

int run(int argc, char** argv) {
    auto app = std::make_unique<application::CoreApplication<QCoreApplication>>(argc, argv);
    common::set_thread_name("mainThread");
    QThread::currentThread()->setObjectName(QStringLiteral("mainThread"));

    QString const params = QCoreApplication::applicationDirPath() + QStringLiteral("/../params/");
    application::setupConfiguration(params);

    framework::ResidentModuleFactory::instance().registerClass("BasicFunction",
                                                               &application::BasicFunction::create_resident);
    if (framework::ModuleLoader::load(QStringLiteral("BasicFunction"), QString()) != 0) {
        printLoaderError();
        return -1;
    }

    std::string const checksum = application::getConfigUserMd5(params + QStringLiteral("config_user.ini"));
    std::cout << "config user md5:" << checksum << std::endl;
    application::sendVersion(application::kVersionText, checksum);

    int exitCode = -1;
    if (framework::ModuleLoader::load(QStringLiteral("MainModuleDetector"), QString()) != 0) {
        printLoaderError();
        common::ConfigReader::instance().clearConfFiles();
    } else {
        framework::ModuleLoader::initialize(QStringLiteral("MainModuleDetector"));
        exitCode = QCoreApplication::exec();
        framework::ModuleLoader::uninitialize(QStringLiteral("MainModuleDetector"));
        common::ConfigReader::instance().clearConfFiles();
    }
    // The detector unloads the plug-in modules with the application; the resident module's threads are
    // then stopped while the program can still wait for them.
    app.reset();
    framework::ModuleLoader::unload(QStringLiteral("BasicFunction"));
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0) {
            std::cout << application::kVersionText << std::endl;
            return 0;
        }
    }
    application::record_version_to_log(application::kVersionText);
    return run(argc, argv);
}
