// The real module library in this process: loaded by the module loader from its build folder beside the
// recording controller, configured from a site file in a temporary data root; a reply the controller
// asks for reaches the server peer with the request's id, uninitialize() ends the worker (controller
// uninitialized and unloaded), and the exported functions take null.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "build_paths.h"
#include "convoy_test_env.h"
#include "kit/dispatch_server_peer.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

QString folderOf(char const* file) { return QFileInfo(QString(file)).absolutePath() + QLatin1Char('/'); }

int convoyLogCount(std::string const& part) {
    int n = 0;
    for (std::string const& m : convoytest::convoyMessages()) n += m.find(part) != std::string::npos;
    return n;
}

// The bound port from the node's first log line, 0 before it.
int boundPort() {
    std::string const head = "init velkan Node 绑定本地端口:";
    for (std::string const& m : convoytest::convoyMessages()) {
        if (m.rfind(head, 0) == 0) return std::atoi(m.c_str() + head.size());
    }
    return 0;
}

TEST(ConvoyModule, RealLibraryHandsItsNodeToTheControllerAndEndsItOnUninitialize) {
    // The library stays mapped once loaded, and its configuration object (with the first run's server
    // port) with it: a repeat in the same process (--gtest_repeat) skips.
    static bool ran = false;
    if (std::exchange(ran, true))
        GTEST_SKIP() << "the module's configuration was built by the first run in this process";
    testkit::TempDir root;
    testkit::DispatchServerPeer server;
    testkit::writeFile(root.file("params/config_site.ini"),
                       "[Robot]\nrobot_type=AB1\nuuid=4711\n[MiddleLayer]\nproto=Third\nserverIp=127.0.0.1\n"
                       "serverPort=" +
                           std::to_string(server.port()) +
                           "\nrobotIp=127.0.0.1\nrobotPort=0\n"
                           "[Convoy]\ncomm=RUVCommNode\ncontroller=ConvoyRecController\n");
    setenv("YQ_DATA_ROOT", (root.path() + "/").c_str(), 1);
    // The process-wide reader may hold another test's files and records: this test's site file only.
    common::ConfigReader& reader = common::ConfigReader::instance();
    reader.clearConfFiles();
    reader.setConfPath(QString::fromStdString(root.path() + "/params/"));
    reader.addConfFile(QStringLiteral("config_site.ini"));
    reader.registerParser(QStringLiteral("Base"), parseBaseConfig);
    convoytest::resetConvoyLog();

    ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("ConvoyRecController"), folderOf(YQ_CONVOY_REC_CONTROLLER)),
              0)
        << framework::ModuleLoader::last_error_string().toStdString();
    ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("Convoy"), folderOf(YQ_CONVOY_MODULE)), 0)
        << framework::ModuleLoader::last_error_string().toStdString();
    framework::ModuleLoader::initialize(QStringLiteral("Convoy"));
    ASSERT_TRUE(testkit::waitUntil([] { return convoyLogCount("recording controller: node Init true") == 1; }, 20000))
        << convoytest::allLogText();
    int const port = boundPort();
    ASSERT_NE(port, 0);

    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyRecController"), "recController::reply", 0x0335,
                                       91, 200);
    ASSERT_TRUE(server.waitForType(0x0335));
    testkit::DispatchMessage reply;
    for (testkit::DispatchMessage const& m : server.received()) {
        if (m.type == 0x0335) reply = m;  // the node's REG messages arrive too
    }
    EXPECT_EQ(reply.bytes.size(), 40u);
    EXPECT_EQ(reply.fromPort, port);
    EXPECT_EQ(reply.messageId, 91u);
    EXPECT_EQ(reply.devNumber, 4711u);

    // The controller's own bus name raises an alarm through the node: within the node's first 15 s it
    // is filtered by name, later (a slow machine) it meets no alarm server; (-1, -1) raises nothing.
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyRecController"), "recController::alarm", -1,
                                       -1);
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyRecController"), "recController::alarm", 3,
                                       100);
    ASSERT_TRUE(testkit::waitUntil(
        [] { return convoyLogCount("被过滤的告警码:3 100") + convoyLogCount("no alarm server configured yet") == 1; },
        20000))
        << convoytest::allLogText();
    EXPECT_EQ(convoyLogCount("被过滤的告警码:-1"), 0);

    framework::ModuleLoader::uninitialize(QStringLiteral("Convoy"));
    EXPECT_EQ(convoyLogCount("recording controller: uninitialize"), 1) << convoytest::allLogText();
    EXPECT_FALSE(framework::ModuleLoader::contains(QStringLiteral("ConvoyRecController")));
    EXPECT_EQ(framework::ModuleLoader::unload(QStringLiteral("Convoy")), 0);

    // The exported functions, as the host binds them.
    void* library = dlopen(YQ_CONVOY_MODULE, RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    using Destroy = void (*)(framework::ModuleImpl**);
    auto destroy = reinterpret_cast<Destroy>(dlsym(library, "destory_module_impl"));
    ASSERT_NE(destroy, nullptr);
    destroy(nullptr);
    framework::ModuleImpl* none = nullptr;
    destroy(&none);
    EXPECT_EQ(none, nullptr);
    dlclose(library);
}

}  // namespace
