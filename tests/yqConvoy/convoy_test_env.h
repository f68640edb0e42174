#pragma once
// What the dispatch configuration tests share: the recording "Logger" (lines of the category
// "Convoy", read after their "[Config::<function>:<line>]: " prefix) and a robot fixture, a temporary
// data root with a params folder and a configuration reader of its own over one INI file.

#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "kit/test_paths.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/log_level.h"
#include "yqConvoy/Config.h"

namespace convoytest {

// Loads the recording "Logger" once per process and forgets the lines kept so far.
void resetConvoyLog();

struct ConvoyLine {
    int level = 0;
    std::string function;  // between "[" (or "[Config::") and ':'
    std::string message;   // after "]: "
};

// The "Convoy" lines recorded since the last reset, oldest first.
std::vector<ConvoyLine> convoyLines();
// The messages of those lines, optionally only one level's.
std::vector<std::string> convoyMessages(int level = -1);
int countMessage(std::string const& message, int level = -1);
// Every recorded line of any category joined, to prove a text never reached a log.
std::string allLogText();

// A robot's data root in a temporary folder: "<root>/params/config_site.ini" holds `site` (when not
// empty); the reader reads that file. config() builds a Config over them (once).
class ConvoyRobot {
public:
    explicit ConvoyRobot(std::string const& site = std::string());

    std::string root() const { return dir_.path() + "/"; }
    std::string params(std::string const& name) const { return dir_.path() + "/params/" + name; }
    common::ConfigReader& reader() { return reader_; }
    convoy::Config& config();

private:
    testkit::TempDir dir_;
    common::ConfigReader reader_;
    std::unique_ptr<convoy::Config> config_;
};

// The INI text of a site file with a [Robot] section of `robotType` and `uuid` and the extra text after.
std::string siteWith(std::string const& robotType, std::string const& uuid, std::string const& extra = std::string());

}  // namespace convoytest
