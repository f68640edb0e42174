#pragma once
// application::CoreApplication<T>: the host's Qt application object (T is QCoreApplication or
// QApplication), which also provides the resident module "MainModuleDetector".

#include "yqFramework/ModuleLoader.h"
#include "yqFramework/application/MainModuleDetector.h"

namespace application {

// Construction registers "MainModuleDetector" in the resident factory (the host then loads it by name
// and enters the event loop; the first event is the switch to the detected modules). Destruction unloads
// "MainModuleDetector" first, whose detector uninitialises every module and unloads the non-resident
// ones in name order while the Qt application still exists, then destroys T.
// Threading: made and destroyed on the main thread, like any Qt application object.
template <class T>
class CoreApplication : public T {
public:
    CoreApplication(int& argc, char** argv) : T(argc, argv) { registerMainModuleDetector(); }
    ~CoreApplication() override { framework::ModuleLoader::unload(QStringLiteral("MainModuleDetector")); }
};

}  // namespace application
