// Suite ConvoyNode: the real libyqConvoy.so in the real yqTwinhost on a temporary install tree, with the
// logger and the recording controller (libyqConvoyRecController.so): which sections start a
// connection, the link switched off by default, an unknown node class, a node handed to the controller
// and bound on 127.0.0.1, and SIGTERM ending the host with 0.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <string>

#include "build_paths.h"
#include "kit/log4cpp_config.h"
#include "kit/loopback_peers.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace {

class ConvoyInstall {
public:
    explicit ConvoyInstall(std::string const& siteExtra) {
        QString const bin = QString::fromStdString(dir.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(dir.file("home")));
        QDir().mkpath(QString::fromStdString(dir.file("log")));
        QFile::copy(QString(YQ_TWIN_HOST), bin + "yqTwinhost");
        QFile::copy(QString(YQ_CONVOY_MODULE), bin + "lib/libyqConvoy.so");
        QFile::copy(QString(YQ_LOGGER_MODULE), bin + "lib/libyqLogger.so");
        QFile::copy(QString(YQ_CONVOY_REC_CONTROLLER), bin + "lib/libyqConvoyRecController.so");
        testkit::writeFile(dir.file("params/config_site.ini"),
                           "[Robot]\nrobot_type=AB1\nuuid=4711\n[Ability]\nopen_usb_watch_dog=false\n" + siteExtra);
        testkit::writeFile(dir.file("params/logParams/log4cpp_Convoy.conf"),
                           testkit::log4cppCategoryConfig("Convoy", "DEBUG", dir.file("log/convoy.log")));
    }
    void start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(dir.file("home")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("YQ_DATA_ROOT"), QString::fromStdString(dir.path() + "/"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(dir.file("bin")));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromStdString(dir.file("bin/yqTwinhost")), QStringList());
        ASSERT_TRUE(process.waitForStarted(30000));
    }
    // SIGTERM; true when the host ended by itself within the limit. Its output goes to *out.
    bool terminate(std::string* out) {
        process.terminate();
        bool const ended = process.waitForFinished(30000);
        if (!ended) {
            process.kill();
            process.waitForFinished(5000);
        }
        *out = process.readAll().toStdString();
        return ended;
    }
    std::string log() const { return testkit::readFile(dir.file("log/convoy.log")); }
    int count(std::string const& part) const {
        std::string const text = log();
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    testkit::TempDir dir;
    QProcess process;
};

TEST(ConvoyNode, DefaultProtoLogsOncePerConnectionAndStartsNoLink) {
    ConvoyInstall tree("[Convoy]\ncomm=RUVCommNode\ncontroller=ConvoyRecController\n");
    tree.start();
    bool const said = testkit::waitUntil([&] { return tree.count("不使用三方调度:RCSv2") >= 1; }, 30000);
    std::string out;
    bool const ended = tree.terminate(&out);
    ASSERT_TRUE(said) << out << "\nlog:\n" << tree.log();
    EXPECT_EQ(tree.count("不使用三方调度:RCSv2"), 1) << tree.log();
    EXPECT_EQ(tree.count("init velkan Node"), 0) << tree.log();
    EXPECT_EQ(tree.count("recording controller: node Init"), 0) << tree.log();
    ASSERT_TRUE(ended) << out;
    EXPECT_EQ(tree.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tree.process.exitCode(), 0) << out;
}

TEST(ConvoyNode, SectionsStartTheirConnectionsAndSigtermEndsTheHostCleanly) {
    testkit::UdpPeer server;
    ConvoyInstall tree("[MiddleLayer]\nproto=Third\nserverIp=127.0.0.1\nserverPort=" + std::to_string(server.port()) +
                       "\nrobotIp=127.0.0.1\nrobotPort=0\n"
                       "[Convoy]\ncomm=NoSuchNode\ncontroller=ConvoyRecController\n"
                       "[convoy]\ncomm=LowerCaseNode\ncontroller=ConvoyRecController\n"
                       "[ConvoyExtra]\ncomm=RUVCommNode\ncontroller=ConvoyRecController\n");
    tree.start();
    bool const started = testkit::waitUntil(
        [&] { return tree.count("cannot find comm node:NoSuchNode") == 1 && tree.count("node Init true") == 1; },
        30000);
    std::string out;
    bool const ended = tree.terminate(&out);
    ASSERT_TRUE(started) << out << "\nlog:\n" << tree.log();
    EXPECT_EQ(tree.count("LowerCaseNode"), 0) << "a lower-case section is not taken\n" << tree.log();
    EXPECT_EQ(tree.count("init velkan Node 绑定本地端口:"), 1) << tree.log();
    EXPECT_EQ(tree.count("服务器IP:127.0.0.1 服务器端口:" + std::to_string(server.port())), 1) << tree.log();
    ASSERT_TRUE(ended) << out;
    EXPECT_EQ(tree.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tree.process.exitCode(), 0) << out;
}

}  // namespace
