#pragma once
// The two factories of built-in modules that the loader consults after the module file.

#include <QString>

#include <string>

#include "yqCommon/ClassFactory.h"

namespace framework {

class ModuleImpl;

// In-memory factory: creators that take the module name. Built-in non-resident modules ("DefaultTask",
// "SimulatorClient", "SimulatorDriver") and modules that plug-in libraries register for loading by name
// (protocol handlers, calibration procedures, the dispatch-protocol controller).
using MemModuleFactory = common::ClassFactory<std::string, ModuleImpl, ModuleImpl* (*)(QString const&)>;

// Resident factory: creators that take nothing and name the module themselves ("BasicFunction",
// "MainModuleDetector"). Modules made from it are resident: a full unload leaves them in place.
using ResidentModuleFactory = common::ClassFactory<std::string, ModuleImpl, ModuleImpl* (*)()>;

}  // namespace framework
