/*
 * Passes the line to the module "Logger" through the framework's module call and ignores that
 * call's result.
 */
#include "yqMap/MapLog.h"

#include <QString>

#include "yqFramework/ModuleImpl.h"

namespace mapfiles {

void logToRobot(common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("Platform"),
                                       level, text);
}

}  // namespace mapfiles
