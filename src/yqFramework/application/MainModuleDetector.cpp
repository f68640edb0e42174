#include "yqFramework/application/MainModuleDetector.h"

#include "yqCommon/ConfigReader.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/application/ModuleDetector.h"

namespace application {
namespace {

framework::ModuleImpl* createMainModuleDetector() { return new MainModuleDetector(QStringLiteral("MainModuleDetector")); }

}  // namespace

MainModuleDetector::MainModuleDetector(QString const& name) : framework::ModuleImpl(name) {
    common::ConfigReader::instance().registerParser(name, &parseModules);
    register_interface("switch_module", &MainModuleDetector::switch_modules, this);
    // On failure the record stays empty and the folder below becomes the relative "lib/".
    common::ConfigReader::instance().getConfigByCode(name, conf_);
    if (detector_ == nullptr) detector_ = new ModuleDetector(conf_.path + "lib/");
    QStringList const chosen = chooseModules(conf_, detectModuleFiles(detector_->folder()));
    emit detector_->signal_switch_modules(chosen);
}

MainModuleDetector::~MainModuleDetector() { delete detector_; }

void MainModuleDetector::switch_modules(QStringList const& modules) {
    if (detector_ != nullptr) emit detector_->signal_switch_modules(modules);
}

void registerMainModuleDetector() {
    framework::ResidentModuleFactory::instance().registerClass("MainModuleDetector", &createMainModuleDetector);
}

}  // namespace application
