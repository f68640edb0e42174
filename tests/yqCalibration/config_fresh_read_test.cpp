// The configuration registry's fresh read: a value written into a configuration file in this run is
// seen, while the stored record stays as it was.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fstream>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/IniKeyEditor.h"

namespace {

// Writes two configuration files, reads a section through a registered parser, edits one file on
// disk and reads again in both ways. getConfigByCode keeps answering from the stored record, while
// freshConfigByCode goes back to the files and leaves that record alone. The stored read has to
// come before the edit, or there would be no old value to compare with.
TEST(ConfigFreshRead, SeesAValueWrittenInTheSameRun) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string const folder = dir.path().toStdString() + "/";
    std::ofstream(folder + "robot.ini") << "[Probe]\nvalue=1\nother=a\n";
    // This file has no "value" key, so the first read takes value=1 from robot.ini and other=b
    // from here, which gives "1/b".
    std::ofstream(folder + "config_user.ini") << "; operator notes\n[Probe]\nother=b\n";

    common::ConfigReader reader;
    reader.setConfPath(QString::fromStdString(folder));
    reader.addConfFile("robot.ini");
    reader.addConfFile("config_user.ini");
    // The parser joins both keys into one string, so a single comparison shows which file each key
    // came from.
    reader.registerParser("Probe", [](QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
        QMap<QString, QVariant> const section = groups.value("Probe").toMap();
        out = VosVariant(section.value("value").toString().toStdString() + "/" +
                         section.value("other").toString().toStdString());
        return true;
    });
    std::string stored;
    ASSERT_EQ(reader.getConfigByCode("Probe", stored), 0);
    EXPECT_EQ(stored, "1/b");

    common::IniKeyEditor editor;
    ASSERT_TRUE(editor.load(folder + "config_user.ini"));
    // The key is new to the user file. It now overrides the 1 in robot.ini, and other=b has to
    // survive the save, hence "22/b".
    editor.setValue("Probe", "value", "22");
    ASSERT_TRUE(editor.save(folder + "config_user.ini"));

    std::string fresh;
    ASSERT_EQ(reader.freshConfigByCode("Probe", fresh), 0);
    EXPECT_EQ(fresh, "22/b");
    std::string again;
    ASSERT_EQ(reader.getConfigByCode("Probe", again), 0);
    EXPECT_EQ(again, "1/b") << "the stored record is neither used nor replaced";
    // The preset text shows that a code without a parser returns -1 and leaves the output
    // untouched.
    std::string none = "kept";
    EXPECT_EQ(reader.freshConfigByCode("NoParser", none), -1);
    EXPECT_EQ(none, "kept");
}

}  // namespace
