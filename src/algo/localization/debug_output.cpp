/*
 * Wraps createDir so that an exception derived from std::exception becomes a logged error and a
 * false result; other exceptions still pass through.
 */
#include "algo/localization/debug_output.h"

#include <exception>

#include "algo/foundation/file_funtions.h"

YQ_ALGO_BEGIN

bool tryCreateDir(std::string const& path, common::CommonLogFunctions const& log) {
    try {
        createDir(path);
        return true;
    } catch (std::exception const& e) {
        common::logMessage(log, common::error, "Cannot create debug folder " + path + ": " + e.what());
        return false;
    }
}

YQ_ALGO_END
