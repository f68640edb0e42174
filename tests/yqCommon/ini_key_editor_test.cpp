// The INI key editor: values changed in place with comments, order and every other byte kept, keys
// and sections added, CRLF files, values the reader would change, and a write that fails.
#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "kit/test_paths.h"
#include "yqCommon/IniKeyEditor.h"

namespace {

// The tests rely on details of this text: blanks around some equals signs, both comment styles, a
// value that starts with @, keys out of alphabetical order, and a blank line after each section.
// An editor that rewrote the file from parsed values would lose several of them.
std::string const kOperatorFile =
    "; robot type RB01, edited by hand\n"
    "[camera1]\n"
    "location = 3\n"
    "# do not change the id without the vendor tool\n"
    "id=12\n"
    "ip = @192.168.1.9\n"
    "\n"
    "[Alpha]\n"
    "zeta=1\n"
    "beta=2\n"
    "\n";

TEST(IniKeyEditor, ChangesOneValueAndKeepsEveryOtherByte) {
    struct Case {
        char const* label;
        char const* section;
        char const* key;
        char const* value;
        std::string expected;
    };
    std::string const base = kOperatorFile;
    // Builds the expected file from the original by one replacement, so every other byte is
    // compared too. The searched text must occur in the base: find would otherwise return npos and
    // replace would throw std::out_of_range.
    auto replaced = [&base](std::string const& from, std::string const& to) {
        std::string s = base;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Two rows show where new text goes. A new key follows the last key of its section, before the
    // blank line that closes it; a new section follows the final blank line, so no further
    // separator is added.
    Case const cases[] = {
        {"blanks around '=' kept", "camera1", "location", "4", replaced("location = 3\n", "location = 4\n")},
        {"no blanks", "camera1", "id", "7", replaced("id=12\n", "id=7\n")},
        {"order of an unsorted section kept", "Alpha", "zeta", "9", replaced("zeta=1\n", "zeta=9\n")},
        {"key added after the section's last line", "camera1", "fx", "512.000000",
         replaced("ip = @192.168.1.9\n", "ip = @192.168.1.9\nfx=512.000000\n")},
        {"missing section added at the end", "camera2", "fx", "1.5", base + "[camera2]\nfx=1.5\n"},
        {"a value the reader would split is quoted", "Alpha", "beta", "1, 2", replaced("beta=2\n", "beta=\"1, 2\"\n")},
        {"a leading @ is doubled", "Alpha", "beta", "@home", replaced("beta=2\n", "beta=@@home\n")},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        common::IniKeyEditor editor;
        editor.setText(base);
        editor.setValue(c.section, c.key, c.value);
        EXPECT_EQ(editor.text(), c.expected);
        // Reading back undoes what writing added: the line beta="1, 2" yields 1, 2 again, and
        // @@home yields @home.
        EXPECT_EQ(editor.value(c.section, c.key), c.value);
    }
}

TEST(IniKeyEditor, ReadsSectionsAndValuesAsTheConfigurationReaderDoes) {
    testkit::TempDir dir;
    std::string const path = dir.file("config_RB01.ini");
    ASSERT_TRUE(testkit::writeFile(path, "top=1\n" + kOperatorFile));
    common::IniKeyEditor editor;
    ASSERT_TRUE(editor.load(path));
    // Sections come in file order, not sorted. The key placed before the first header belongs to
    // "General", which is the name QSettings gives to keys without a section.
    EXPECT_EQ(editor.sections(), (std::vector<std::string>{"General", "camera1", "Alpha"}));
    EXPECT_TRUE(editor.contains("camera1", "id"));
    EXPECT_FALSE(editor.contains("Alpha", "id"));
    EXPECT_EQ(editor.value("General", "top"), "1");

    // What the editor writes, QSettings reads back as the value given.
    editor.setValue("camera1", "ip", "@10.0.0.1");
    // Each of these characters means something in a QSettings file: a comma splits a value into a
    // list, a semicolon starts a comment, and quotes and backslashes are part of the escaping. The
    // value survives only if it is quoted and escaped.
    editor.setValue("camera1", "note", "a, b; \"c\" \\ d");
    editor.setValue("camera1", "id", "13");
    ASSERT_TRUE(editor.save(path));
    // An independent parser reads the saved file, so a mistake made equally in the editor's
    // writing and reading would still show up.
    QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    EXPECT_EQ(settings.value("camera1/ip").toString().toStdString(), "@10.0.0.1");
    EXPECT_EQ(settings.value("camera1/note").toString().toStdString(), "a, b; \"c\" \\ d");
    EXPECT_EQ(settings.value("camera1/id").toInt(), 13);
    EXPECT_EQ(settings.value("Alpha/zeta").toInt(), 1);
    // QSettings addresses keys of the general section without a prefix, so this is "top" and not
    // "General/top".
    EXPECT_EQ(settings.value("top").toInt(), 1);
}

TEST(IniKeyEditor, CrlfFilesStayCrlf) {
    common::IniKeyEditor editor;
    editor.setText("; head\r\n[a]\r\nx = 1\r\n");
    editor.setValue("a", "x", "2");
    editor.setValue("a", "y", "3");
    editor.setValue("b", "z", "4");
    // The changed line keeps its blanks while the added one has none, and both end in CRLF. As the
    // text did not end in a blank line, one is put in front of the new section.
    EXPECT_EQ(editor.text(), "; head\r\n[a]\r\nx = 2\r\ny=3\r\n\r\n[b]\r\nz=4\r\n");
    EXPECT_EQ(editor.value("a", "x"), "2");
}

TEST(IniKeyEditor, FileWithoutFinalLineEndingOrContent) {
    struct Case {
        char const* label;
        std::string text;
        std::string expected;
    };
    // The first row keeps the file's habit: the old last line gets the ending it now needs, and
    // the new last line goes without. When a section is added instead, the old line is completed,
    // a blank line follows, and the new text ends normally.
    Case const cases[] = {
        {"last line without ending", "[a]\nx=1", "[a]\nx=1\ny=2"},
        {"empty file", "", "[a]\ny=2\n"},
        {"other section without ending", "[b]\nx=1", "[b]\nx=1\n\n[a]\ny=2\n"},
        {"empty section header last", "[a]\n", "[a]\ny=2\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        common::IniKeyEditor editor;
        editor.setText(c.text);
        editor.setValue("a", "y", "2");
        EXPECT_EQ(editor.text(), c.expected);
    }
}

TEST(IniKeyEditor, FileThatCannotBeWrittenLeavesTheOldOneWhole) {
    testkit::TempDir dir;
    std::string const path = dir.file("config_install_RB01.ini");
    ASSERT_TRUE(testkit::writeFile(path, kOperatorFile));
    common::IniKeyEditor editor;
    ASSERT_TRUE(editor.load(path));
    // The added lines bring the content to well over 2 kB, far above the 64-byte limit set below,
    // so the write has to fail.
    for (int i = 0; i < 200; ++i) editor.setValue("camera1", "k" + std::to_string(i), "0.000000");

    // A file-size limit below the new content makes the write fail part-way, as a full disk would.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write returns an error that the editor can report.
    auto const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Just the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    bool const saved = editor.save(path, &error);
    // The limit and the handler are restored before any expectation runs, because the limit also
    // applies to a log file that the test output may be going to.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(testkit::readFile(path), kOperatorFile);
    // The count includes the configuration file itself, so 1 means that the failed save removed
    // whatever it had written beside it.
    int entries = 0;
    for (auto const& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "no temporary file left behind";

    // The error string still holds the message of the failed save, so finding the new file name in
    // it proves that load wrote its own report.
    common::IniKeyEditor missing;
    EXPECT_FALSE(missing.load(dir.file("absent.ini"), &error));
    EXPECT_NE(error.find("absent.ini"), std::string::npos);
}

}  // namespace
