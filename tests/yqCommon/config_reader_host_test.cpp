// The configuration reader seen from a library built like a module: one reader per process.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "build_paths.h"
#include "config_peer.h"
#include "kit/test_paths.h"

namespace {

TEST(ConfigReaderHost, ModuleLibrariesShareTheHostsReader) {
    void* lib = dlopen(YQ_CONFIG_PEER_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto reader = reinterpret_cast<common::ConfigReader* (*)()>(dlsym(lib, "config_peer_reader"));
    auto registerPeer = reinterpret_cast<void (*)()>(dlsym(lib, "config_peer_register"));
    auto read = reinterpret_cast<int (*)(char const*, int*)>(dlsym(lib, "config_peer_read"));
    ASSERT_TRUE(reader && registerPeer && read);

    common::ConfigReader& host = common::ConfigReader::instance();
    EXPECT_EQ(reader(), &host) << "the library binds to the host's reader, not a copy of its own";

    testkit::TempDir dir;
    testkit::writeFile(dir.file("site.ini"), "[Peer]\nv=17\n");
    host.setConfPath(QString::fromStdString(dir.path() + "/"));
    host.addConfFile("site.ini");
    registerPeer();  // a parser compiled into the library fills the host's cache
    int fromHost = 0;
    EXPECT_EQ(host.getConfigByCode("Peer", fromHost), 0);
    EXPECT_EQ(fromHost, 17);

    host.setConfigByCode("simulationState", 5);  // stored by the host, read as the same type there
    int fromPeer = 0;
    EXPECT_EQ(read("simulationState", &fromPeer), 0);
    EXPECT_EQ(fromPeer, 5);

    host.clearConfFiles();
    host.setConfPath(QString());
    // The library stays loaded: the host's reader keeps the parser registered from it (parsers are
    // never dropped), and its code must outlive the reader.
}

}  // namespace
