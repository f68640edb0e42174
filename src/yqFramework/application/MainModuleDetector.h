#pragma once
// application::MainModuleDetector: the resident module that decides which modules run.

#include <QString>
#include <QStringList>

#include "yqFramework/ModuleImpl.h"
#include "yqFramework/application/ModuleSelection.h"

namespace application {

class ModuleDetector;

// Built on the main thread when the host loads "MainModuleDetector" (from the resident factory): its
// constructor registers the configuration parser of its name and the bus function "switch_module",
// reads the command-line selection, lists the module files of path + "lib/" and posts the chosen list to
// its detector, which switches to it once the event loop runs. initialize() and uninitialize() do
// nothing; destroying the module destroys the detector, which uninitialises every module and unloads the
// non-resident ones.
// Threading: switch_modules() may be called from any thread; it only posts the list.
class MainModuleDetector : public framework::ModuleImpl {
public:
    explicit MainModuleDetector(QString const& name);
    ~MainModuleDetector() override;

    int initialize() override { return 0; }
    void uninitialize() override {}

    // "switch_module": asks for a switch to modules; returns at once.
    void switch_modules(QStringList const& modules);

    MainModuleDetectorConf const& configuration() const { return conf_; }
    ModuleDetector* detector() const { return detector_; }

private:
    MainModuleDetectorConf conf_;
    ModuleDetector* detector_ = nullptr;
};

// Registers "MainModuleDetector" in the resident factory (kept when the name is there already).
void registerMainModuleDetector();

}  // namespace application
