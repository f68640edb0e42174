#include "yqFramework/application/ModuleDetector.h"

#include <cstdio>

#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace application {

ModuleDetector::ModuleDetector(QString const& folder) : folder_(folder) {
    connect(this, &ModuleDetector::signal_switch_modules, this, &ModuleDetector::slot_switch_module,
            Qt::QueuedConnection);
}

ModuleDetector::~ModuleDetector() {
    framework::ModuleLoader::uninitialize();
    framework::ModuleLoader::unload();
}

void ModuleDetector::slot_switch_module(QStringList modules) {
    framework::ModuleLoader::uninitialize();
    framework::ModuleLoader::unload();
    for (QString const& name : modules) {
        int result = framework::ModuleLoader::load(name, folder_);
        QByteArray const text = framework::ModuleLoader::last_error_string().toUtf8();
        std::fprintf(stdout, "%s\n", text.constData());
        std::fflush(stdout);
        if (result < 0) framework::ModuleImpl::call(YQ_SENDER, "exception", 500, 1);
    }
    framework::ModuleLoader::initialize();
    framework::ModuleImpl::call(YQ_SENDER, "loaded", 1);
}

}  // namespace application
