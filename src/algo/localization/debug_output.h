#pragma once
// Folders for the debug output of the localization filters. Debug output is optional: a folder that
// cannot be created (read-only disk, no permission) is reported once per call through the given log
// bundle and the caller skips its files, instead of letting the file-system error escape into the
// owner's worker.

#include <string>

#include "algo/foundation/algo_namespace.h"
#include "algo/localization/common_log_functions.h"

YQ_ALGO_BEGIN

// Creates the folder and its parents; false (with an error line) when that fails.
bool tryCreateDir(std::string const& path, common::CommonLogFunctions const& log);

YQ_ALGO_END
