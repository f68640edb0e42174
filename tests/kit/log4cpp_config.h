#pragma once
// The log4cpp property-file text the logging tests write: one category into one file.

#include <string>

namespace testkit {

// Sends `category` at `threshold` (a log4cpp priority name such as "DEBUG") and above into logFile as
// "PRIORITY|message", through an appender of its own and without passing lines on to the root, which
// stays at ERROR. log4cpp is process-wide, so every test uses categories of its own.
inline std::string log4cppCategoryConfig(std::string const& category, std::string const& threshold,
                                         std::string const& logFile) {
    std::string const app = "app_" + category;
    return "log4cpp.rootCategory=ERROR\n"
           "log4cpp.category." + category + "=" + threshold + ", " + app + "\n"
           "log4cpp.additivity." + category + "=false\n"
           "log4cpp.appender." + app + "=FileAppender\n"
           "log4cpp.appender." + app + ".fileName=" + logFile + "\n"
           "log4cpp.appender." + app + ".layout=PatternLayout\n"
           "log4cpp.appender." + app + ".layout.ConversionPattern=%p|%m%n\n";
}

}  // namespace testkit
