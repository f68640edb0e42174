// Calibration results written into the installation and user files: keys edited in place, the rest
// of the file kept, values read back as written, and a write that dies midway leaves a whole file.

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "yqCalibration/InstallFile.h"
#include "yqCommon/ConfigReader.h"

namespace {

// A file that cannot be opened gives an empty string rather than an error, so a missing file shows
// up as a text mismatch in the caller.
std::string ReadWhole(std::string const& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets its own temporary directory, removed with the fixture. path_ only names a file in
// it: nothing exists there until the test or the code under test writes it.
class InstallFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.path().toStdString() + "/config_install_AB12.ini";
    }
    QTemporaryDir dir_;
    std::string path_;
};

TEST_F(InstallFile, KeysOfTwoLasersWrittenCommentsAndOtherSectionsKept) {
    // Laser1 has no pose, and the section right after it does. The new key must go in before the
    // next header; a search running past the section's end would overwrite the 9 9 9 instead. That
    // section's name also starts with Laser, so headers have to be compared whole.
    std::string const before =
        "; installation of robot 7\n"
        "[Laser0]\n"
        "location=0\n"
        "pose=0 0 0\n"
        "\n"
        "# the rear lidar\n"
        "[Laser1]\n"
        "location=0\n"
        "[LaserExternalCalibration]\n"
        "pose=9 9 9\n";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // next call opens the file.
    std::ofstream(path_) << before;
    ASSERT_TRUE(calibration::WriteCalibrationKeys(
        path_, {{"Laser0", "pose", "0.31 -0.02 1.5"}, {"Laser1", "pose", "0.31 -0.02 1.5"}}));
    std::string const after = ReadWhole(path_);
    EXPECT_EQ(after,
              "; installation of robot 7\n"
              "[Laser0]\n"
              "location=0\n"
              "pose=0.31 -0.02 1.5\n"
              "\n"
              "# the rear lidar\n"
              "[Laser1]\n"
              "location=0\n"
              "pose=0.31 -0.02 1.5\n"
              "[LaserExternalCalibration]\n"
              "pose=9 9 9\n");
}

TEST_F(InstallFile, CommaTextReadsBackIdentical) {
    std::ofstream(path_) << "[Driver0]\nprotocol=main\n";
    // QSettings reads an unquoted ini value with commas as a string list, and toString() of a list
    // of several items is empty. The text therefore comes back whole only if the writer quotes it.
    std::string const init = "wheel=312.5,track=480,ratio=30, mode=2";
    ASSERT_TRUE(calibration::WriteCalibrationKeys(path_, {{"Driver0", "initParams", init}}));
    QSettings settings(QString::fromStdString(path_), QSettings::IniFormat);
    QVariant const value = settings.value("Driver0/initParams");
    EXPECT_EQ(value.toString().toStdString(), init) << ReadWhole(path_);
    EXPECT_EQ(settings.value("Driver0/protocol").toString(), QStringLiteral("main"));
}

TEST_F(InstallFile, NothingWrittenIsAFailure) {
    // The writer does not create a missing directory: it reports failure, as it does for an empty
    // path.
    EXPECT_FALSE(calibration::WriteCalibrationKeys(dir_.path().toStdString() + "/missing/x.ini", {{"A", "b", "1"}}));
    EXPECT_FALSE(calibration::WriteCalibrationKeys(std::string(), {{"A", "b", "1"}}));
}

TEST_F(InstallFile, KilledWriteLeavesTheOldOrTheNewFile) {
    // Large enough that a write takes a while; every version is whole and tells its number.
    std::string padding(200000, 'x');
    std::ofstream(path_) << "[Pad]\nfill=" << padding << "\n[Version]\nn=0\n";
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // The child gets a copy of the fixture but never leaves its loop, and SIGKILL runs no
        // destructors, so the temporary directory is not deleted under the parent.
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int n = 1;; ++n) common::editIniFile(path_, {{"Version", "n", std::to_string(n)}});
        }
        // The delay grows from 0.5 ms in round 0 to 8.2 ms in round 11, so the kills land at
        // different points of a write.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 700 * round));
        ::kill(child, SIGKILL);
        // Waiting for the child's end makes sure that no writer is still running when the file is
        // read, and leaves no zombie process behind.
        int status = 0;
        ::waitpid(child, &status, 0);
        std::string const text = ReadWhole(path_);
        // rfind with position 0 tests for a prefix. The number after n= is left open, since how
        // many writes the child finished depends on timing.
        EXPECT_EQ(text.rfind("[Pad]\nfill=" + padding + "\n[Version]\nn=", 0), 0u) << "a torn file";
        EXPECT_EQ(text.back(), '\n');
    }
}

TEST_F(InstallFile, PathsComeFromTheHostsConfiguration) {
    // The reader is shared by the whole process, so its path and file list are saved here and put
    // back at the end for the tests that follow.
    auto& reader = common::ConfigReader::instance();
    QString const old_path = reader.confPath();
    QVector<QString> const old_files = reader.confFiles();
    reader.clearConfFiles();
    reader.setConfPath(dir_.path() + "/");
    for (char const* f : {"config_AB12.ini", "config_install_AB12.ini", "config_site.ini", "config_user.ini"}) {
        reader.addConfFile(QString::fromUtf8(f));
    }
    EXPECT_EQ(calibration::InstallationFilePath(), path_);
    EXPECT_EQ(calibration::UserFilePath(), dir_.path().toStdString() + "/config_user.ini");

    // A value written in this run is seen by a fresh read of the code.
    reader.registerParser("InstallFileProbe",
                          [](QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
                              out = VosVariant(groups.value("Laser0").toMap().value("pose").toString().toStdString());
                              return true;
                          });
    // No file exists at path_ yet: with the directory in place, the write has to create the file,
    // its section and its key.
    ASSERT_TRUE(calibration::WriteCalibrationKeys(path_, {{"Laser0", "pose", "1 2 3"}}));
    std::string pose;
    ASSERT_EQ(reader.freshConfigByCode("InstallFileProbe", pose), 0);
    EXPECT_EQ(pose, "1 2 3");
    // The second value differs from the first, so a result kept from the earlier read would fail
    // the comparison below.
    ASSERT_TRUE(calibration::WriteCalibrationKeys(path_, {{"Laser0", "pose", "4 5 6"}}));
    ASSERT_EQ(reader.freshConfigByCode("InstallFileProbe", pose), 0);
    EXPECT_EQ(pose, "4 5 6");

    reader.clearConfFiles();
    reader.setConfPath(old_path);
    for (QString const& f : old_files) reader.addConfFile(f);
}

}  // namespace
