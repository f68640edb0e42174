// yqRobot: the main host program. For now it creates the core application, loads the module detector
// and runs the event loop, whose first event loads every module found in lib/ beside the program (or
// the selection given with --with / --without).

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

#include "yqFramework/ModuleLoader.h"
#include "yqFramework/application/CoreApplication.h"

int main(int argc, char** argv) {
    application::CoreApplication<QCoreApplication> app(argc, argv);
    QThread::currentThread()->setObjectName(QStringLiteral("mainThread"));

    // Resident modules are made from the resident factory only (empty folder: never from a file).
    if (framework::ModuleLoader::load(QStringLiteral("MainModuleDetector"), QString()) != 0) {
        std::fprintf(stdout, "%s\n", framework::ModuleLoader::last_error_string().toUtf8().constData());
        return -1;
    }
    framework::ModuleLoader::initialize(QStringLiteral("MainModuleDetector"));
    return app.exec();
}
