// The data center inside the real yqTwinhost program on a temporary install tree (bin/yqTwinhost,
// bin/lib/libyqCrate.so and the fixture module CrateProbe, params/), started from different working
// folders: the snapshots follow the program's folder (or the [Crate] setting), not the working folder.

#include "kit/test_paths.h"
#include "kit/test_wait.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include "build_paths.h"

extern char** environ;

namespace {

bool copyFile(std::string const& from, std::string const& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    if (!in || !out) {
        return false;
    }
    out << in.rdbuf();
    out.close();
    return static_cast<bool>(out) && chmod(to.c_str(), 0755) == 0;
}

std::vector<std::string> snapshotsIn(std::string const& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string const name = entry->d_name;
            if (name.rfind("Recover", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".txt") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

class HostTree {
public:
    HostTree() {
        ok_ = testkit::writeFile(dir_.file("bin/lib/.keep"), "") && testkit::writeFile(dir_.file("log/.keep"), "") &&
              copyFile(YQ_TWINHOST_PATH, dir_.file("bin/yqTwinhost")) &&
              copyFile((std::string(CRATE_LIB_DIR) + "libyqCrate.so"), dir_.file("bin/lib/libyqCrate.so")) &&
              copyFile(CRATE_PROBE_PATH, dir_.file("bin/lib/libyqCrateProbe.so"));
    }

    bool ok() const { return ok_; }
    std::string file(std::string const& name) const { return dir_.file(name); }

    // Runs bin/yqTwinhost with the working folder cwd until it ends (the probe quits it); its output,
    // or an empty text when it did not end in time.
    std::string run(std::string const& cwd) {
        std::string const out = dir_.file("out.txt");
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            std::string const text = *entry;
            if (text.rfind("QT_QPA_PLATFORM=", 0) != 0 && text.rfind("ASAN_OPTIONS=", 0) != 0) {
                env.push_back(text);
            }
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        // The offscreen platform plugin's own leaks at exit are not this test's subject.
        std::string asan = "detect_leaks=0";
        if (char const* existing = std::getenv("ASAN_OPTIONS")) {
            asan = std::string(existing) + ":" + asan;
        }
        env.push_back("ASAN_OPTIONS=" + asan);
        std::vector<char*> rawEnv;
        for (auto& entry : env) {
            rawEnv.push_back(entry.data());
        }
        rawEnv.push_back(nullptr);
        std::string program = dir_.file("bin/yqTwinhost");
        char* argv[] = {program.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        pid_t pid = -1;
        int const rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, rawEnv.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            return std::string();
        }
        int status = 0;
        bool const ended = testkit::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::string();
        }
        return testkit::readFile(out);
    }

private:
    testkit::TempDir dir_;
    bool ok_ = false;
};

TEST(CrateSnapshotFolder, HostsStartedFromTwoWorkingFoldersFindTheSameData) {
    struct Case {
        char const* label;
        std::string section;  // the [Crate] section of the site file
        std::string folder;   // where the snapshots are expected, below the tree
    };
    for (Case const& c : {Case{"program folder by default", "", "bin"},
                          Case{"relative setting below the program folder", "[Crate]\nsnapshotFolder=../store\n",
                               "store"}}) {
        SCOPED_TRACE(c.label);
        HostTree tree;
        ASSERT_TRUE(tree.ok());
        ASSERT_TRUE(testkit::writeFile(tree.file("params/config_site.ini"), "[Robot]\nrobot_type=SIMZZ\n" + c.section));
        ASSERT_TRUE(testkit::writeFile(tree.file("elsewhere/one/.keep"), ""));
        ASSERT_TRUE(testkit::writeFile(tree.file("elsewhere/two/.keep"), ""));
        ASSERT_TRUE(testkit::writeFile(tree.file("store/.keep"), ""));

        std::string const first = tree.run(tree.file("elsewhere/one"));
        ASSERT_NE(first.find("probe read:  result: 3"), std::string::npos) << first;
        EXPECT_NE(first.find("snapshot folder: " + tree.file(c.folder)), std::string::npos) << first;
        EXPECT_FALSE(snapshotsIn(tree.file(c.folder)).empty());

        std::string const second = tree.run(tree.file("elsewhere/two"));
        EXPECT_NE(second.find("probe read: x result: 1"), std::string::npos) << second;
        std::string const third = tree.run(tree.file("bin"));
        EXPECT_NE(third.find("probe read: xx result: 1"), std::string::npos) << third;

        // Nothing was written into either working folder.
        EXPECT_TRUE(snapshotsIn(tree.file("elsewhere/one")).empty());
        EXPECT_TRUE(snapshotsIn(tree.file("elsewhere/two")).empty());
    }
}

}  // namespace
