// The data root: the setting, else the program's folder.
#include "yqCommon/DataRoot.h"

#include <QCoreApplication>

#include <cstdlib>

namespace common {

std::string programFolder() {
    if (QCoreApplication::instance() == nullptr) return std::string();
    return QCoreApplication::applicationDirPath().toStdString() + "/";
}

std::string dataRoot() {
    char const* setting = std::getenv(kDataRootSetting);
    if (setting != nullptr && *setting != '\0') {
        std::string root = setting;
        if (root.back() != '/') root += '/';
        return root;
    }
    std::string const program = programFolder();
    return program.empty() ? std::string() : program + "../";
}

std::string dataFolder(std::string const& relative) {
    std::string const root = dataRoot();
    if (root.empty()) return std::string();
    return relative.empty() ? root : root + relative + "/";
}

}  // namespace common
