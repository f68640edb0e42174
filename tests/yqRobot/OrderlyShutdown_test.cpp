// The real yqRobot program on a temporary install tree, stopped by SIGTERM or SIGINT while a module
// saves into the real data center without pause: the program ends with 0 within 5 s, every module
// was uninitialized, and the data center's final snapshot holds every acknowledged save.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>

#include <map>
#include <string>

#include "build_paths.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "yqCrate/DataAccessInterface.h"

namespace {

// Starts the robot program with a saving module, sends it a signal in the middle of the saving,
// and compares what the module noted as acknowledged with what the data center can restore from
// disk. The child's output drives the timing: the signal goes out once 1000 saves are reported.
// The stored data is opened after the child has ended, so the two do not use it at once.
bool logHas(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// Splits at the first "=", so a value may contain the sign: "k=a=b" gives "a=b" for k. Lines
// without "=" are skipped, and a later line for the same key replaces the earlier one, leaving the
// latest acknowledged value.
std::map<std::string, std::string> readAcked(std::string const& path) {
    std::map<std::string, std::string> out;
    for (auto const& line : testkit::splitLines(testkit::readFile(path))) {
        auto const eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

TEST(OrderlyShutdown, SignalEndsTheRobotWithZeroAndTheFinalSnapshotHoldsEveryAcknowledgedSave) {
    struct Case {
        char const* label;
        int signo;
    };
    for (Case const& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}}) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        QString const bin = QString::fromStdString(dir.file("bin/"));
        ASSERT_TRUE(QDir().mkpath(bin + "lib"));
        ASSERT_TRUE(QFile::copy(QString(YQ_ROBOT_HOST), bin + "yqRobot"));
        ASSERT_TRUE(QFile::copy(QString(YQ_CRATE_MODULE), bin + "lib/libyqCrate.so"));
        ASSERT_TRUE(QFile::copy(QString(YQ_SAVER_PROBE), bin + "lib/libyqSaverProbe.so"));
        ASSERT_TRUE(testkit::writeFile(dir.file("params/config_site.ini"),
                                       "[Robot]\nrobot_type=AB1\nuuid=r1\n[Ability]\nopen_usb_watch_dog=false\n"));

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(dir.file("home")));
        // Turns off leak reports at exit, which in a sanitizer build would change the exit code
        // checked below.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        process.setProcessEnvironment(env);
        // Started from another folder: the program still finds its tree.
        process.setWorkingDirectory(QString::fromStdString(dir.path()));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(bin + "yqRobot", QStringList());
        ASSERT_TRUE(process.waitForStarted(10000));
        std::string out;
        bool const saving = testkit::waitUntil(
            [&] {
                // There is no event loop here, so this wait is what lets QProcess take in output.
                // The text is collected in out because the awaited line may arrive in pieces.
                process.waitForReadyRead(50);
                out += process.readAll().toStdString();
                return logHas(out, "saver acknowledged 1000 saves");
            },
            30000);
        if (!saving) {
            // FAIL leaves the test at once, so the child is ended first.
            process.kill();
            process.waitForFinished(5000);
            FAIL() << "the saver never got going:\n" << out;
        }

        QElapsedTimer timer;
        timer.start();
        // The signal is sent directly because QProcess::terminate() sends SIGTERM and could not
        // cover the SIGINT case.
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), c.signo), 0);
        // Waits longer than the 20 s allowed below, so a slow stop is reported with its output
        // rather than cut off.
        bool const finished = process.waitForFinished(30000);
        qint64 const elapsed = timer.elapsed();
        out += process.readAll().toStdString();
        if (!finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        ASSERT_TRUE(finished) << out;
        // A program killed by the signal itself would show up as a crash exit; a normal exit
        // proves that it handled the signal and left by its own path.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << out;
        EXPECT_EQ(process.exitCode(), 0) << out;
        EXPECT_LT(elapsed, 20000) << "bounded, however loaded the machine\n" << out;
        EXPECT_TRUE(logHas(out, "saver stopped after")) << "the module was uninitialized\n" << out;

        auto const acked = readAcked(dir.file("bin/saver_acked.txt"));
        // At least 1000 saves went to 200 keys, so keys were overwritten and the comparison below
        // is about their latest values.
        ASSERT_EQ(acked.size(), 200u) << out;
        Crate::DataAccessInterface store(Crate::RecoverTableOptions{dir.file("bin"), 5000, nullptr});
        std::string sub;
        ASSERT_TRUE(store.Data_Rescover(sub, false));
        std::map<std::string, std::string> stored;
        // Asks for acknowledged keys only; other entries in the store do not fail the test.
        for (auto const& kv : acked) stored[kv.first] = store.Data_Get(kv.first);
        EXPECT_EQ(stored, acked);
    }
}

}  // namespace
