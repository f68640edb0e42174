// The dispatch configuration tests' recorder lookups and robot fixture.
#include "convoy_test_env.h"

#include "kit/log_recorder.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqFramework/ModuleLoader.h"

namespace convoytest {

void resetConvoyLog() {
    testkit::registerLogRecorder();
    if (!framework::ModuleLoader::contains(QStringLiteral("Logger"))) {
        framework::ModuleLoader::load(QStringLiteral("Logger"), QString());
    }
    testkit::clearLogLines();
}

std::vector<ConvoyLine> convoyLines() {
    std::vector<ConvoyLine> lines;
    for (testkit::LogLine const& l : testkit::logLines()) {
        if (l.category != "Convoy") continue;
        ConvoyLine line;
        line.level = l.level;
        // "[Config::<function>:<line>]: " for the configuration, "[<function>:<line>]: " for the node.
        std::size_t const end = l.text.find("]: ");
        if (!l.text.empty() && l.text[0] == '[' && end != std::string::npos) {
            std::string head = l.text.substr(1, end - 1);
            if (head.rfind("Config::", 0) == 0) head = head.substr(8);
            line.function = head.substr(0, head.find(':'));
            line.message = l.text.substr(end + 3);
        } else {
            line.message = l.text;
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> convoyMessages(int level) {
    std::vector<std::string> messages;
    for (ConvoyLine const& l : convoyLines()) {
        if (level < 0 || l.level == level) messages.push_back(l.message);
    }
    return messages;
}

int countMessage(std::string const& message, int level) {
    int n = 0;
    for (std::string const& m : convoyMessages(level)) n += m == message;
    return n;
}

std::string allLogText() {
    std::string text;
    for (testkit::LogLine const& l : testkit::logLines()) text += l.text + "\n";
    return text;
}

ConvoyRobot::ConvoyRobot(std::string const& site) {
    if (!site.empty())
        testkit::writeFile(params("config_site.ini"), site);
    else
        testkit::writeFile(params(".keep"), "");
    reader_.setConfPath(QString::fromStdString(dir_.path() + "/params/"));
    reader_.addConfFile(QStringLiteral("config_site.ini"));
    reader_.registerParser(QStringLiteral("Base"), parseBaseConfig);
}

convoy::Config& ConvoyRobot::config() {
    if (!config_) config_ = std::make_unique<convoy::Config>(reader_, root());
    return *config_;
}

std::string siteWith(std::string const& robotType, std::string const& uuid, std::string const& extra) {
    return "[Robot]\nrobot_type=" + robotType + "\nuuid=" + uuid + "\n" + extra;
}

}  // namespace convoytest
