#include "convoy_robot_tree.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include "build_paths.h"
#include "kit/log4cpp_config.h"
#include "kit/test_wait.h"

namespace convoytest {

void putBody16(BodyBytes& body, std::size_t at, std::uint16_t v) {
    body[at - 32] = static_cast<std::uint8_t>(v >> 8);
    body[at - 31] = static_cast<std::uint8_t>(v);
}

void putBody32(BodyBytes& body, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        body[at - 32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

RobotTree::RobotTree(int serverPort, int netTimeoutS, std::string const& controller,
                     std::vector<ModuleCopy> const& modules, std::string const& middleLayerExtra) {
    QString const bin = QString::fromStdString(root() + "bin/");
    QDir().mkpath(bin + "lib");
    QDir().mkpath(QString::fromStdString(root() + "log"));
    QDir().mkpath(QString::fromStdString(dir.file("probe")));
    QFile::copy(QString(YQ_ROBOT_HOST), bin + "yqRobot");
    QFile::copy(QString(YQ_CONVOY_MODULE), bin + "lib/libyqConvoy.so");
    QFile::copy(QString(YQ_LOGGER_MODULE), bin + "lib/libyqLogger.so");
    for (ModuleCopy const& module : modules)
        QFile::copy(QString::fromStdString(module.first), bin + "lib/" + QString::fromStdString(module.second));
    testkit::writeFile(root() + "params/config_site.ini",
                       "[Robot]\nrobot_type=RUV-1-2-L-A\nuuid=4711\nmap_path=/maps/site/hall1\n"
                       "[Ability]\nopen_usb_watch_dog=false\n"
                       "[MiddleLayer]\nproto=Third\nserverIp=127.0.0.1\nserverPort=" +
                           std::to_string(serverPort) + "\nrobotIp=127.0.0.1\nrobotPort=0\n" + middleLayerExtra +
                           "[VkRUVFSM]\nnet_timeout=" + std::to_string(netTimeoutS) +
                           "\n[Convoy]\ncomm=RUVCommNode\ncontroller=" + controller + "\n");
    testkit::writeFile(root() + "params/config_RUV12LA.json",
                       R"({"RobotProperty": {"dev_number": 4711},
                               "map_remapping": [{"RcsMapCode": "A1", "LocalMapName": "hall2"}]})");
    testkit::writeFile(root() + "params/logParams/log4cpp_Convoy.conf",
                       testkit::log4cppCategoryConfig("Convoy", "DEBUG", root() + "log/convoy.log"));
}

RobotTree::~RobotTree() { kill(); }

void RobotTree::start(QStringList const& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(dir.file("home")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("YQ_CONVOY_PROBE_DIR"), QString::fromStdString(dir.file("probe")));
    env.remove(QStringLiteral("YQ_DATA_ROOT"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(root() + "bin"));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(root() + "bin/yqRobot"), arguments);
}

bool RobotTree::terminate(std::string* out) {
    process.terminate();
    bool const ended = process.waitForFinished(60000);
    if (!ended) kill();
    output += process.readAll().toStdString();
    *out = output;
    return ended;
}

void RobotTree::kill() {
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

std::string RobotTree::log() const { return testkit::readFile(root() + "log/convoy.log"); }

int RobotTree::count(std::string const& part) const {
    std::string const text = log();
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool RobotTree::waitLog(std::string const& part, int times, int timeoutMs) {
    return testkit::waitUntil(
        [&] {
            drain();
            return count(part) >= times;
        },
        timeoutMs);
}

}  // namespace convoytest
