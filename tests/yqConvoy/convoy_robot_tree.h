#pragma once
// The robot's install tree for the host suites that run the real yqRobot with the dispatch module: a
// temporary HOME with bralon/bin (yqRobot and its modules in lib/), bralon/params (a lifting robot whose
// site file names the dispatch-server peer on 127.0.0.1, map code A1 mapped to hall2) and bralon/log
// (the Convoy category in log/convoy.log). Shared by the suites ConvoyLink and DispatchEndToEnd.

#include <QProcess>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kit/test_paths.h"

namespace convoytest {

using BodyBytes = std::vector<std::uint8_t>;

// Big-endian fields of a message body (the bytes from 32 on) by their offset in the whole message.
void putBody16(BodyBytes& body, std::size_t at, std::uint16_t v);
void putBody32(BodyBytes& body, std::size_t at, std::uint32_t v);

class RobotTree {
public:
    // A module library to copy into bin/lib: the built file and its name there.
    using ModuleCopy = std::pair<std::string, std::string>;

    // The logger and the dispatch module always go into bin/lib, the other modules as given;
    // [Convoy] names the controller, [VkRUVFSM] the link's time-out in seconds; middleLayerExtra is added
    // to [MiddleLayer] (whole lines).
    RobotTree(int serverPort, int netTimeoutS, std::string const& controller, std::vector<ModuleCopy> const& modules,
              std::string const& middleLayerExtra = std::string());
    ~RobotTree();

    std::string root() const { return dir.file("home/bralon/"); }
    // Starts bin/yqRobot with the given arguments (none: every module in lib/, as on a robot).
    void start(QStringList const& arguments);
    // Stops the robot; its whole output in *out; false when it had to be killed.
    bool terminate(std::string* out);
    void kill();
    void drain() { output += process.readAll().toStdString(); }
    std::string log() const;
    int count(std::string const& part) const;
    bool waitLog(std::string const& part, int times = 1, int timeoutMs = 30000);

    testkit::TempDir dir;
    QProcess process;
    std::string output;
};

}  // namespace convoytest
