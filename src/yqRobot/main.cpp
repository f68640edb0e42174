// yqRobot: the main host program. It answers "-v", logs its start, sets up the configuration files in
// the order the robot type gives, loads the resident module "BasicFunction", starts the version report
// and the module detector, and runs the event loop, whose first event loads every module found in lib/
// beside the program (or the selection given with --with / --without). SIGINT and SIGTERM end the
// event loop; the modules are then uninitialized and unloaded in name order and the program ends with 0.
// The working folder becomes the program's folder, so that every folder the modules name relative to
// it ("../log/", "../params/", snapshots) is found wherever the program was started from.

#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/thread/thread_utils.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"
#include "yqFramework/application/CoreApplication.h"
#include "yqFramework/application/ModuleSelection.h"
#include "yqFramework/application/ShutdownSignals.h"
#include "yqRobot/BasicFunction.h"
#include "yqRobot/CrashDump.h"
#include "yqRobot/StartupConfig.h"
#include "yqRobot/VersionLog.h"
#include "yqRobot/VersionReport.h"
#include "yqRobot/tools/DefaultTask.h"
#include "yqRobot/tools/SimulatorClient.h"
#include "yqRobot/tools/SimulatorDriver.h"
#include "yqRobot/version_text.h"

namespace {

char const kUsage[] =
    "usage: yqRobot [-v] [--help] [-uuid=<robot id>] [-config=<site file>] [-log_params_path=<folder>]\n"
    "               [-crash_dump=<file>] [--with <module>... | --without <module>...]\n"
    "  -v                print the version and exit\n"
    "  --help, -h        print these options and exit\n"
    "  -uuid=<id>        robot id (overrides the configuration)\n"
    "  -config=<file>    site configuration file in ../params/ instead of config_site.ini\n"
    "  -log_params_path= folder of the log4cpp category files\n"
    "  -crash_dump=<file> on a crash, write the signal, the time and the resolved call stack there\n"
    "  --with <names>    load only these modules (module names, e.g. Crate Logger)\n"
    "  --without <names> load every module in lib/ except these\n"
    "The live configuration is read from ../params/ beside the program; logs go to ../log/.\n"
    "SIGINT and SIGTERM stop the robot in order (modules stopped, data saved).\n";

// The folder of the running program, from the kernel's link (the program may be started from anywhere).
std::string programFolder() {
    char buffer[4096];
    ssize_t const n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return std::string();
    std::string path(buffer, static_cast<std::size_t>(n));
    std::size_t const slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void printLoaderError() { std::cout << framework::ModuleLoader::last_error_string().toUtf8().constData() << std::endl; }

int run(int argc, char** argv) {
    auto app = std::make_unique<application::CoreApplication<QCoreApplication>>(argc, argv);
    common::set_thread_name("mainThread");
    QThread::currentThread()->setObjectName(QStringLiteral("mainThread"));
    application::installShutdownSignals();
    // Built-in modules that run when the module selection names them (their registrars have already
    // added them; naming the creators here keeps their code in the program).
    framework::MemModuleFactory::instance().registerClass("DefaultTask", &application::tools::DefaultTask::create_impl);
    framework::MemModuleFactory::instance().registerClass("SimulatorDriver", &simulator::SimulatorDriver::create_impl);
    framework::MemModuleFactory::instance().registerClass("SimulatorClient", &simulator::SimulatorClient::create_impl);
    if (!application::checkModuleSelection()) return 2;

    // The program's folder + "/../params/", or that of the data root when the setting moves it.
    QString const params = QString::fromStdString(common::dataFolder("params"));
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
        application::stopModules();
        common::ConfigReader::instance().clearConfFiles();
    }
    // The modules are stopped and unloaded above; the application unloads the detector last.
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
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << kUsage;
            return 0;
        }
    }
    // The crash report path is taken as given from the starting folder, before the program's folder
    // becomes the working folder.
    for (int i = 1; i < argc; ++i) {
        char const kOption[] = "-crash_dump=";
        if (std::strncmp(argv[i], kOption, sizeof(kOption) - 1) != 0) continue;
        std::string path = argv[i] + sizeof(kOption) - 1;
        if (!path.empty() && path[0] != '/') {
            char cwd[4096];
            if (::getcwd(cwd, sizeof(cwd))) path = std::string(cwd) + "/" + path;
        }
        if (!yqind_libs::reg_dump_signal(path.c_str())) {
            std::cerr << "crash report path " << path << " refused: empty or longer than 127 characters" << std::endl;
        }
    }
    std::string const folder = programFolder();
    if (folder.empty() || ::chdir(folder.c_str()) != 0) {
        std::cerr << "cannot enter the program's folder " << folder << "; relative folders follow the working folder"
                  << std::endl;
    }
    application::record_version_to_log(application::kVersionText);
    return run(argc, argv);
}
