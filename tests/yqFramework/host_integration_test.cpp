// Real host programs started on a real lib/ folder of fixture module libraries: the test host (which
// prints what the modules report) and yqRobot itself.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <string>
#include <vector>

#include "build_paths.h"
#include "kit/test_paths.h"

namespace {

QString const kHostFixtures = QString(YQ_FW_FIXTURE_DIR);

struct HostRun {
    int exit_code = -1;
    bool finished = false;
    std::vector<std::string> lines;
};

// Copies the host program into <dir>/bin/ and the named fixture libraries into <dir>/bin/lib/, so the
// host finds them in lib/ beside itself, then runs it there.
HostRun runHost(testkit::TempDir const& dir, QString const& host, QStringList const& fixtures,
            QStringList const& arguments, QString const& switch_to = QString()) {
    QString const bin = QString::fromStdString(dir.file("bin/"));
    QDir().mkpath(bin + "lib");
    QString const program = bin + QFileInfo(host).fileName();
    QFile::copy(host, program);
    for (QString const& name : fixtures)
        QFile::copy(kHostFixtures + "libyq" + name + ".so", bin + "lib/libyq" + name + ".so");

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!switch_to.isEmpty()) environment.insert("FW_SWITCH", switch_to);
    process.setProcessEnvironment(environment);
    // bin/ as the working folder, as on a robot: yqRobot writes its version log to "../log/".
    process.setWorkingDirectory(bin);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    HostRun run;
    run.finished = process.waitForFinished(60000);
    if (!run.finished) process.kill(), process.waitForFinished(5000);
    run.exit_code = process.exitCode();
    for (QByteArray const& line : process.readAll().split('\n')) {
        if (!line.isEmpty()) run.lines.push_back(line.toStdString());
    }
    return run;
}

std::string joined(std::vector<std::string> const& lines) {
    std::string out;
    for (auto const& l : lines) out += l + "\n";
    return out;
}

TEST(HostProgram, LoadsInNameOrderInitialisesBroadcastsLoadedSwitchesAndUnloadsAtExit) {
    testkit::TempDir dir;
    HostRun const run = runHost(dir, YQ_FW_TEST_HOST, {"Gamma", "beta", "Alpha"}, {}, "Gamma,Nope");
    ASSERT_TRUE(run.finished) << joined(run.lines);
    EXPECT_EQ(run.exit_code, 0) << joined(run.lines);
    std::vector<std::string> const expected = {
        // first event of the loop: the detected set, listed by name ignoring case
        "event: Alpha constructed",
        "Load Module OK. Module:Alpha",
        "event: beta constructed",
        "Load Module OK. Module:beta",
        "event: Gamma constructed",
        "Load Module OK. Module:Gamma",
        // initialised in table order (upper-case names first), then "loaded"
        "event: Alpha initialize",
        "event: Gamma initialize",
        "event: beta initialize",
        "event: Alpha loaded 1",
        "event: Gamma loaded 1",
        "loaded 1",
        "event: beta loaded 1",
        // "switch_module" with Gamma and a missing name
        "event: Alpha uninitialize",
        "event: Gamma uninitialize",
        "event: beta uninitialize",
        "event: Alpha destroyed",
        "event: Gamma destroyed",
        "event: beta destroyed",
        "event: Gamma constructed",
        "Load Module OK. Module:Gamma",
        "Load Module Failed. Module:Nope Error: Cannot find Module. ",
        "exception 500 1",
        "event: Gamma initialize",
        "event: Gamma loaded 1",
        "loaded 1",
        "event loop ended 0",
        // end of the program: the detector uninitialises and unloads what is left
        "event: Gamma uninitialize",
        "event: Gamma destroyed",
    };
    EXPECT_EQ(run.lines, expected) << joined(run.lines);
}

TEST(HostProgram, FailedModulesAreReportedAndTheRestRuns) {
    testkit::TempDir dir;
    HostRun const run = runHost(dir, YQ_FW_TEST_HOST, {"Alpha", "NoCreate", "NullCreate"}, {});
    ASSERT_TRUE(run.finished) << joined(run.lines);
    EXPECT_EQ(run.exit_code, 0) << joined(run.lines);
    std::string const all = joined(run.lines);
    EXPECT_NE(all.find("Load Module OK. Module:Alpha\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Load Module Failed. Module:NoCreate Error: "), std::string::npos) << all;
    EXPECT_NE(all.find("Load Module Failed. Module:NullCreate Error: Create impl failed. \n"), std::string::npos) << all;
    EXPECT_NE(all.find("event: Alpha loaded 1\n"), std::string::npos) << all;
    EXPECT_NE(all.find("event: Alpha destroyed\n"), std::string::npos) << all;
}

TEST(HostProgram, WithSelectionLoadsExactlyTheNamedModulesAndRefusesPathNames) {
    testkit::TempDir dir;
    HostRun const run = runHost(dir, YQ_FW_TEST_HOST, {"Alpha", "beta", "Gamma"}, {"--with", "Gamma", "../lib/libyqAlpha"});
    ASSERT_TRUE(run.finished) << joined(run.lines);
    std::string const all = joined(run.lines);
    EXPECT_NE(all.find("Load Module OK. Module:Gamma\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Load Module Failed. Module:../lib/libyqAlpha Error: invalid module name"), std::string::npos)
        << all;
    EXPECT_EQ(all.find("Alpha constructed"), std::string::npos) << all;
    EXPECT_EQ(all.find("beta constructed"), std::string::npos) << all;
    EXPECT_NE(all.find("exception 500 1\n"), std::string::npos) << all;
}

TEST(HostProgram, YqRobotLoadsWhatIsInItsLibFolder) {
    testkit::TempDir dir;
    HostRun const run = runHost(dir, YQ_ROBOT_HOST, {"Alpha", "Quitter"}, {});
    ASSERT_TRUE(run.finished) << joined(run.lines);
    EXPECT_EQ(run.exit_code, 0) << joined(run.lines);
    // yqRobot also prints its version, missing configuration files and the user checksum; only the
    // loader's lines are compared here.
    std::vector<std::string> loads;
    for (std::string const& line : run.lines) {
        if (line.rfind("Load Module", 0) == 0) loads.push_back(line);
    }
    std::vector<std::string> const expected = {"Load Module OK. Module:Alpha", "Load Module OK. Module:Quitter"};
    EXPECT_EQ(loads, expected) << joined(run.lines);
}

}  // namespace
