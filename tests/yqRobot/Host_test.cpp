// The real yqRobot program started in a temporary install tree (bin/yqRobot, bin/lib/, params/, and
// the working folder bin/, so that "../log/" lies inside the tree).

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <string>
#include <vector>

#include "build_paths.h"
#include "kit/test_paths.h"

namespace {

// Runs the built robot program as a child process inside a throwaway folder tree and judges it by
// its exit code, its printed text and the files it leaves behind. Each start of the program gets a
// fresh InstallTree: the test first adds probe libraries and configuration files, then calls
// run(), which hands back a HostRun. The probes are libraries the program loads, and their "probe
// ..." lines in the output show what happened inside the process. Files must be in place before
// run(), because the child has ended by the time it returns. Tests assert finished first, since
// the exit code and output mean little for a child that had to be killed.
struct HostRun {
    bool finished = false;
    int exit_code = -1;
    std::string out;
};

// The folder layout is relative to bin/: the program's "../params" and "../log" land in the same
// temporary tree. log/ is deliberately not made here, so its absence after a run proves that the
// program did not get as far as logging.
class InstallTree {
public:
    InstallTree() {
        QString const bin = QString::fromStdString(dir.file("bin/"));
        // mkpath creates missing parents too, so this one call makes both bin/ and bin/lib/. It
        // has to come before the copy below, which needs bin/ to exist.
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(dir.file("params")));
        QDir().mkpath(QString::fromStdString(dir.file("home")));
        QFile::copy(QString(YQ_ROBOT_HOST), bin + "yqRobot");
    }
    void withProbe() {
        QFile::copy(QString(YQ_ROBOT_PROBE), QString::fromStdString(dir.file("bin/lib/libyqRobotProbe.so")));
    }
    // A configuration file whose [Probe] section tells the probe it was read.
    void param(std::string const& name, std::string const& label, std::string const& extra = {}) {
        // Each file sets its own read_<label> key but the same winner key. After the files are
        // merged, the read_ keys list the files that were read, while winner holds the label of
        // the file that took precedence. Text in extra follows the [Probe] keys, so it should open
        // its own section.
        testkit::writeFile(dir.file("params/" + name), "[Probe]\nread_" + label + "=1\nwinner=" + label + "\n" + extra);
    }
    HostRun run(QStringList const& arguments, QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
        // HOME points into the tree because the program keeps its map download folder under it;
        // otherwise a run would touch the home folder of whoever runs the tests.
        env.insert(QStringLiteral("HOME"), QString::fromStdString(dir.file("home")));
        // The offscreen platform lets Qt start on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(dir.file("bin")));
        // Standard error joins standard output, so out holds both, and a test comparing out
        // exactly also proves that no error text was printed.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromStdString(dir.file("bin/yqRobot")), arguments);
        HostRun result;
        // False means either that the minute ran out or that the program could not be started. In
        // the first case the child is killed and waited for, so it does not outlive the temporary
        // tree, and the output gathered so far still goes into the result.
        result.finished = process.waitForFinished(60000);
        if (!result.finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        result.exit_code = process.exitCode();
        result.out = process.readAll().toStdString();
        return result;
    }
    std::string versionLog() const { return dir.file("log/version.log"); }

    testkit::TempDir dir;
};

bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// bin/ is what a robot runs: the tests' own programs (the precompiled-header anchor among them) are built
// into tests/bin/.
TEST(RobotHost, TheRuntimeFolderHoldsNoTestProgram) {
    // absolutePath() drops the file name and leaves the program's folder, while absoluteFilePath()
    // below keeps the last part of a path that is itself a folder. Both sides therefore name
    // folders and can be compared.
    QString const pch = QFileInfo(QString::fromUtf8(YQ_TEST_PCH_PROGRAM)).absolutePath();
    EXPECT_NE(pch, QFileInfo(QString::fromUtf8(YQ_RUNTIME_BIN)).absoluteFilePath()) << pch.toStdString();
    EXPECT_TRUE(pch.endsWith(QStringLiteral("/tests/bin"))) << pch.toStdString();
}

TEST(RobotHost, VersionQueryAloneEvenAfterOtherOptions) {
    InstallTree tree;
    // x.ini does not exist in the tree, so the version query has to be answered without the
    // configuration being needed.
    HostRun const run = tree.run({"-config=x.ini", "-v"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0);
    // The whole output is compared, not a part of it: one additional line from start-up would fail
    // here.
    EXPECT_EQ(run.out, "bralon_2.1.43-V2-Normal_2z124_260707A0708_094959\n");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(tree.versionLog()))) << "no version log";
}

TEST(RobotHost, HelpPrintsTheOptionsAndStartsNothing) {
    InstallTree tree;
    HostRun const run = tree.run({"--help"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(has(run.out, "usage: yqRobot")) << run.out;
    EXPECT_TRUE(has(run.out, "--with")) << run.out;
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(tree.versionLog()))) << "not started";
}

TEST(RobotHost, UnknownModuleAfterWithIsAnErrorNamingTheKnownOnes) {
    InstallTree tree;
    tree.withProbe();
    tree.param("config_site.ini", "site", "[Robot]\nrobot_type=AB1\n[Ability]\nopen_usb_watch_dog=false\n");
    // The valid name comes first on purpose. As RobotProbe has no load line in the output either,
    // the list is checked as a whole before its modules are loaded.
    HostRun const run = tree.run({"--with", "RobotProbe", "Nosuch"});
    ASSERT_TRUE(run.finished) << run.out;
    EXPECT_EQ(run.exit_code, 2) << run.out;
    EXPECT_TRUE(has(run.out, "unknown module after --with: Nosuch\n")) << run.out;
    EXPECT_TRUE(has(run.out, "known modules: RobotProbe")) << run.out;
    EXPECT_FALSE(has(run.out, "Load Module OK. Module:RobotProbe")) << run.out;
}

TEST(RobotHost, LoadsModulesInOrderOfTheRobotTypeAndBroadcastsLoaded) {
    InstallTree tree;
    tree.withProbe();
    // The type loses its punctuation when it becomes part of a file name: "AB-12*C" leads to
    // config_AB12C.ini and config_install_AB12C.ini below.
    tree.param("config_site.ini", "site", "[Robot]\nrobot_type=AB-12*C\nuuid=r1\n[Ability]\nopen_usb_watch_dog=false\n");
    tree.param("config_AB12C.ini", "type");
    tree.param("config_install_AB12C.ini", "install");
    // The user file is read and wins for ordinary keys, but its robot_type comes too late to
    // choose the type. Were it used, the simulation line below would end in 1, as it does for a ZZ
    // type.
    tree.param("config_user.ini", "user", "[Robot]\nrobot_type=ZZ-ignored-ZZ\n");
    HostRun const run = tree.run({});
    ASSERT_TRUE(run.finished) << run.out;
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_FALSE(has(run.out, "无法打开文件")) << "first start: no log yet, and no error for it\n" << run.out;
    EXPECT_TRUE(has(run.out, "版本:bralon_2.1.43")) << run.out;
    EXPECT_TRUE(has(run.out, "config user md5:")) << run.out;
    EXPECT_TRUE(has(run.out, "Load Module OK. Module:RobotProbe\n")) << run.out;
    EXPECT_TRUE(has(run.out, "probe loaded 1\n")) << run.out;
    EXPECT_TRUE(has(run.out, "probe simulation 0 0\n")) << "the site file's type decides\n" << run.out;
    // All four files were read. The labels appear in alphabetical order, so the list tells nothing
    // about precedence; winner does.
    EXPECT_TRUE(has(run.out, "probe read=install,site,type,user winner=user\n")) << run.out;
    // Position 0 means the new log begins with this text, with nothing before it.
    EXPECT_EQ(testkit::readFile(tree.versionLog()).find("start time: "), 0u);
    // The folder name r1 is the uuid from the site file, and the path lies under the HOME that
    // run() sets.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(tree.dir.file("home/.yq_update/map/r1"))));
}

TEST(RobotHost, SimulatedChassisAnswersALiftTaskAndTheRecordShowsIt) {
    InstallTree tree;
    // withProbe() installs a different library, so this test copies its own probe into the folder
    // the program loads from.
    QFile::copy(QString(YQ_SIM_PROBE), QString::fromStdString(tree.dir.file("bin/lib/libyqSimProbe.so")));
    // No map needed: the start-up map load goes straight to its initial pose and "map_ready" 0.
    tree.param("config_site.ini", "site",
               "[Robot]\nrobot_type=AB1\nuuid=r1\nneed_map=false\nmap_path=" + tree.dir.file("map/m1") +
                   "\n[Ability]\nopen_usb_watch_dog=false\n[DefaultTask]\nchargeMonitor=true\n"
                   "[TaskSequence1]\ncommand=Relocate\nrelocate_pose=1 2 0\ncov=0.1 0.1 0.1\n");
    HostRun const run = tree.run({"-load_cost=300", "--with", "DefaultTask", "SimulatorDriver", "SimProbe"});
    ASSERT_TRUE(run.finished) << run.out;
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_TRUE(has(run.out, "Load Module OK. Module:DefaultTask\n")) << run.out;
    EXPECT_TRUE(has(run.out, "Load Module OK. Module:SimulatorDriver\n")) << run.out;
    EXPECT_TRUE(has(run.out, "probe local 209 254 2107\n")) << run.out;
    EXPECT_TRUE(has(run.out, "probe result 206,0,sim1\n")) << run.out;
    EXPECT_TRUE(has(run.out, "probe relocation\n")) << "map_ready 0 of the start-up map load\n" << run.out;
    std::string const record = "probe record lift 40 battery ";
    size_t const at = run.out.find(record);
    // This must stop the test: with npos the sum below would wrap round to a small offset and stod
    // would be given unrelated text.
    ASSERT_NE(at, std::string::npos) << run.out;
    // stod reads the number at the start and stops at the first character that does not belong to
    // it, so the output after the record does no harm.
    double const soc = std::stod(run.out.substr(at + record.size()));
    // The charge is checked by range, not by value: it must have dropped below 100 during the run,
    // yet by less than one.
    EXPECT_LT(soc, 100.0) << "the battery falls";
    EXPECT_GT(soc, 99.0);
}

TEST(RobotHost, ConfigOptionReplacesTheSiteFileAndZzTypeIsASimulation) {
    InstallTree tree;
    tree.withProbe();
    tree.param("other.ini", "other", "[Robot]\nrobot_type=AB-1ZZ\n[Ability]\nopen_usb_watch_dog=false\n");
    // This file would be picked up by default. Its type NO would also lead away from
    // config_AB1ZZ.ini, so the "type" label in the output proves that the type came from
    // other.ini.
    tree.param("config_site.ini", "site", "[Robot]\nrobot_type=NO\n");
    tree.param("config_AB1ZZ.ini", "type");
    HostRun const run = tree.run({"-config=other.ini"});
    ASSERT_TRUE(run.finished) << run.out;
    EXPECT_TRUE(has(run.out, "probe simulation 0 1\n")) << run.out;
    // "site" is missing, and other.ini keeps the upper hand over the type file just as the site
    // file would.
    EXPECT_TRUE(has(run.out, "probe read=other,type winner=other\n")) << run.out;
}

TEST(RobotHost, RobotIdFromTheCommandLineIsCheckedBeforeTheDownloadFolderIsWiped) {
    struct Case {
        char const* label;
        char const* uuid;
        char const* wiped;  // the folder emptied, or null when nothing may be removed
    };
    // Joined to home/.yq_update/map/, the id ".." names home/.yq_update itself, and emptying that
    // would take every downloaded map with it. A plain id such as robot-5 names one folder below
    // map/, which may be emptied.
    for (Case c : {Case{"parent folder", "..", nullptr}, Case{"path out of the tree", "../../precious", nullptr},
                   Case{"plain id", "robot-5", "home/.yq_update/map/robot-5"}}) {
        SCOPED_TRACE(c.label);
        // A new tree for each id keeps a wipe in one case from hiding the result of the next.
        InstallTree tree;
        tree.withProbe();
        tree.param("config_site.ini", "site", "[Robot]\nuuid=from-file\n[Ability]\nopen_usb_watch_dog=false\n");
        testkit::writeFile(tree.dir.file("home/.yq_update/map/keep.txt"), "keep");
        testkit::writeFile(tree.dir.file("home/.yq_update/map/robot-5/old.pgm"), "old");
        testkit::writeFile(tree.dir.file("precious/keep.txt"), "keep");
        HostRun const run = tree.run({QStringLiteral("-uuid=") + QString::fromLatin1(c.uuid)});
        ASSERT_TRUE(run.finished) << run.out;
        EXPECT_EQ(testkit::readFile(tree.dir.file("home/.yq_update/map/keep.txt")), "keep") << c.uuid;
        EXPECT_EQ(testkit::readFile(tree.dir.file("precious/keep.txt")), "keep") << c.uuid;
        bool const oldKept = QFileInfo::exists(QString::fromStdString(tree.dir.file("home/.yq_update/map/robot-5/old.pgm")));
        // The old map must survive exactly when the case expects no wipe: kept for the two
        // path-like ids, gone for robot-5.
        EXPECT_EQ(oldKept, c.wiped == nullptr) << c.uuid;
        if (c.wiped) {
            // The folder itself must be there after its contents are gone, ready for new
            // downloads.
            EXPECT_TRUE(QFileInfo(QString::fromStdString(tree.dir.file(c.wiped))).isDir()) << c.uuid;
        }
        // Neither a good nor a rejected command line id may fall back to the uuid in the file, so
        // no folder of that name appears.
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(tree.dir.file("home/.yq_update/map/from-file")))) << c.uuid;
    }
}

TEST(RobotHost, UnwritableLogFolderIsReportedAndTheRobotStarts) {
    InstallTree tree;
    tree.withProbe();
    tree.param("config_site.ini", "site", "[Ability]\nopen_usb_watch_dog=false\n");
    // A plain file takes the name log, so no folder can be created there. Unlike removed write
    // permission, this also works when the tests run as root.
    testkit::writeFile(tree.dir.file("log"), "a file where the log folder belongs");
    HostRun const run = tree.run({});
    ASSERT_TRUE(run.finished) << run.out;
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_TRUE(has(run.out, "cannot create the log folder ../log/")) << run.out;
    EXPECT_TRUE(has(run.out, "probe loaded 1\n")) << run.out;
}

TEST(RobotHost, VersionLogStaysAtItsLength) {
    // The two lengths show that the log is not cut to a fixed size: 100 lines stay 100 and 150
    // stay 150.
    for (int before : {100, 150}) {
        InstallTree tree;
        tree.withProbe();
        tree.param("config_site.ini", "site", "[Ability]\nopen_usb_watch_dog=false\n");
        std::string lines;
        for (int i = 0; i < before; ++i) lines += "old " + std::to_string(i) + "\n";
        testkit::writeFile(tree.versionLog(), lines);
        HostRun const run = tree.run({});
        ASSERT_TRUE(run.finished) << run.out;
        std::string const log = testkit::readFile(tree.versionLog());
        // One line goes out for the line that comes in. With 100 lines, "old 0" is dropped, "old
        // 1" to "old 99" remain, and the new entry makes 100 again.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), before) << before;
        EXPECT_FALSE(has(log, "old 0\n")) << before;
        // The line break in the search text matters: without it "old 1" would also be found in
        // "old 10".
        EXPECT_TRUE(has(log, "old 1\n")) << before;
    }
}

TEST(RobotHost, FailedResidentLoadEndsWithMinusOne) {
    struct Case {
        char const* label;
        char const* module;
        // Tells how far start-up got before the failure: the md5 line is printed after
        // BasicFunction is loaded but before MainModuleDetector.
        bool md5_printed;
    };
    for (Case c : {Case{"resident module fails", "BasicFunction", false},
                   Case{"module detector fails", "MainModuleDetector", true}}) {
        SCOPED_TRACE(c.label);
        InstallTree tree;
        tree.withProbe();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set in the child's environment alone, so the test program itself runs without the
        // preloaded library.
        env.insert(QStringLiteral("LD_PRELOAD"), QString(YQ_RESIDENT_BREAKER));
        env.insert(QStringLiteral("YQ_TEST_BREAK_MODULE"), QString::fromLatin1(c.module));
        // In a sanitizer build the preloaded library comes before the sanitizer's runtime, which the
        // runtime would otherwise refuse.
        QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        // ASAN_OPTIONS is a list separated by colons. An existing "a=1" becomes
        // "a=1:verify_asan_link_order=0", and an empty value gets no leading colon.
        if (!asan.isEmpty()) asan += QLatin1Char(':');
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral("verify_asan_link_order=0"));
        HostRun const run = tree.run({}, env);
        ASSERT_TRUE(run.finished) << run.out;
        // The parent sees the low eight bits of an exit code, so -1 arrives as 255.
        EXPECT_EQ(run.exit_code, 255) << c.module << "\n" << run.out;
        EXPECT_TRUE(has(run.out, std::string("Load Module Failed. Module:") + c.module + " Error: Create impl failed."))
            << run.out;
        EXPECT_EQ(has(run.out, "config user md5:"), c.md5_printed) << c.module << "\n" << run.out;
        EXPECT_FALSE(has(run.out, "probe loaded")) << run.out;
    }
}

}  // namespace
