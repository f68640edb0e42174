/*
 * Checks how the configuration reader merges INI files, caches the parsed records and drops them
 * again. Tests on files write them to a temporary folder through ReaderFixture, register a parser
 * and request its code; the request loads the files still pending, merges them into one table of
 * sections and hands that to the parser. Tests without files use a bare reader, whose parsers get
 * an empty table. A code needs its parser or a stored record before it is requested, and a record
 * once cached hides later changes to the table until it is dropped.
 */
#include "yqCommon/ConfigReader.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "kit/log_recorder.h"
#include "kit/test_paths.h"
#include "yqFramework/ModuleLoader.h"

namespace {

using Groups = QMap<QString, QVariant>;

// A parser whose record is the whole merged group table, so a test can look at any section.
bool copyGroups(QString const&, Groups const& groups, VosVariant& out) {
    // Succeeds on an empty table too, so a result of 0 does not show that a file was read; tests
    // must look at the values.
    out = groups;
    return true;
}

QString qs(std::string const& text) { return QString::fromStdString(text); }

// The value of section/key in a group table, or "<absent>".
std::string valueOf(Groups const& groups, std::string const& section, std::string const& key) {
    // constFind tells a missing section or key apart from one with an empty value, which
    // operator[] would not.
    auto it = groups.constFind(qs(section));
    if (it == groups.constEnd()) return "<absent>";
    // Each section is a map nested in a QVariant. toMap gives an empty map for a variant of
    // another kind, so that also ends as "<absent>".
    QMap<QString, QVariant> const keys = it.value().toMap();
    auto k = keys.constFind(qs(key));
    if (k == keys.constEnd()) return "<absent>";
    return k.value().toString().toStdString();
}

// A reader over a temporary folder holding the given files, added in order.
struct ReaderFixture {
    // Members are destroyed in reverse order, so the folder object outlives the reader that points
    // to it.
    testkit::TempDir dir;
    common::ConfigReader reader;

    void add(std::vector<std::pair<std::string, std::string>> const& files) {
        reader.setConfPath(qs(dir.path() + "/"));
        for (auto const& [name, text] : files) {
            // Empty text skips the writing but the name is still added, which is how a case gets a
            // missing file. A file that exists but is empty cannot be set up this way.
            if (!text.empty()) testkit::writeFile(dir.file(name), text);
            reader.addConfFile(qs(name));
        }
    }
};

struct LayerCase {
    char const* label;
    std::vector<std::pair<std::string, std::string>> files;  // empty text: the file is not written
    std::string section;
    std::string key;
    std::string expected;
};

class ConfigReaderLayering : public testing::TestWithParam<LayerCase> {};

TEST_P(ConfigReaderLayering, MergesFilesInOrderKeyByKey) {
    LayerCase const& c = GetParam();
    ReaderFixture f;
    f.add(c.files);
    f.reader.registerParser("All", copyGroups);
    Groups groups;
    ASSERT_EQ(f.reader.getConfigByCode("All", groups), 0);
    EXPECT_EQ(valueOf(groups, c.section, c.key), c.expected) << c.label;
}

// Merging is per key, not per section: with k=1 and only_a=x in a.ini and k=2 in b.ini, section S
// ends with k=2 and only_a=x. The extension is compared with its case, so b.INI adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigReaderLayering,
    testing::Values(
        LayerCase{"later file wins", {{"a.ini", "[S]\nk=1\n"}, {"b.ini", "[S]\nk=2\n"}}, "S", "k", "2"},
        LayerCase{"order of adding, not of names", {{"b.ini", "[S]\nk=2\n"}, {"a.ini", "[S]\nk=1\n"}}, "S", "k", "1"},
        LayerCase{"key only in earlier file stays",
                  {{"a.ini", "[S]\nk=1\nonly_a=x\n"}, {"b.ini", "[S]\nk=2\n"}}, "S", "only_a", "x"},
        LayerCase{"key only in later file is added", {{"a.ini", "[S]\nk=1\n"}, {"b.ini", "[S]\nnew=y\n"}}, "S", "new", "y"},
        LayerCase{"section only in earlier file stays",
                  {{"a.ini", "[Early]\ne=5\n[S]\nk=1\n"}, {"b.ini", "[S]\nk=2\n"}}, "Early", "e", "5"},
        LayerCase{"missing file in the middle is skipped",
                  {{"a.ini", "[S]\nk=1\n"}, {"gone.ini", ""}, {"c.ini", "[S]\nk=3\n"}}, "S", "k", "3"},
        LayerCase{"upper-case extension is not read as INI",
                  {{"a.ini", "[S]\nk=1\n"}, {"b.INI", "[S]\nk=2\n"}}, "S", "k", "1"},
        LayerCase{"non-INI file contributes nothing", {{"a.ini", "[S]\nk=1\n"}, {"b.txt", "[S]\nk=2\n"}}, "S", "k", "1"},
        LayerCase{"keys outside a section are not read", {{"a.ini", "top=1\n[S]\nk=1\n"}}, "General", "top", "<absent>"},
        LayerCase{"keys nested below a section are not read", {{"a.ini", "[S]\nsub/k=1\n"}}, "S", "sub/k", "<absent>"}),
    [](testing::TestParamInfo<LayerCase> const& info) {
        std::string name = info.param.label;
        // Test names take letters, digits and underscores, so "later file wins" becomes
        // later_file_wins. They must also be unique, so two labels may not differ in punctuation
        // alone.
        for (char& ch : name) {
            // isalnum is undefined for negative values, which a plain char can hold, hence the
            // cast.
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(ConfigReader, ValuesStayAsTheIniReaderGivesThem) {
    ReaderFixture f;
    f.add({{"a.ini", "[S]\nlist=1,2,3\nnum=42\n"}});
    f.reader.registerParser("All", copyGroups);
    Groups groups;
    ASSERT_EQ(f.reader.getConfigByCode("All", groups), 0);
    // An unquoted comma list arrives already split, so a parser that wants the text "1,2,3" has to
    // join the parts again.
    QVariant const list = groups["S"].toMap()["list"];
    EXPECT_EQ(list.toStringList(), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(groups["S"].toMap()["num"].toString(), QString("42"));
}

TEST(ConfigReader, MalformedIniLinesDoNotSpoilTheRest) {
    ReaderFixture f;
    // Broken lines stand both before and after section S, so k must survive junk on either side of
    // it.
    std::string junk = "[Broken\n=novalue\n\x01\xff\xfe garbage\n[S]\nk=1\nno equals sign\n";
    // Length 7 takes in the literal's own terminating zero after its six characters, and the
    // second string adds another, so z is followed by two zero bytes. Without the explicit length
    // the first of them would be lost.
    junk += std::string("[T]\nz=", 7) + std::string(1, '\0') + "\n";
    f.add({{"a.ini", junk}, {"b.ini", "[U]\nu=2\n"}});
    f.reader.registerParser("All", copyGroups);
    Groups groups;
    ASSERT_EQ(f.reader.getConfigByCode("All", groups), 0);
    EXPECT_EQ(valueOf(groups, "S", "k"), "1");
    EXPECT_EQ(valueOf(groups, "U", "u"), "2") << "the next file still loads";
}

TEST(ConfigReader, LoadsFilesOnlyOnRequest) {
    ReaderFixture f;
    f.add({{"a.ini", ""}});
    // Written after adding: nothing has been read yet, so the first request sees it.
    testkit::writeFile(f.dir.file("a.ini"), "[S]\nk=late\n");
    f.reader.registerParser("All", copyGroups);
    Groups groups;
    ASSERT_EQ(f.reader.getConfigByCode("All", groups), 0);
    EXPECT_EQ(valueOf(groups, "S", "k"), "late");
    // A file counts as missing when loading it fails, not when it is added, so one that appears
    // before the first request is not listed.
    EXPECT_TRUE(f.reader.missingConfFiles().isEmpty());
}

TEST(ConfigReader, FileAddedLaterIsLoadedByNextRequestButCachedRecordStays) {
    ReaderFixture f;
    f.add({{"a.ini", "[S]\nk=1\n"}});
    f.reader.registerParser("First", copyGroups);
    // Two codes share one parser because First is cached by its request; only a code not yet
    // requested shows the table after b.ini is merged in.
    f.reader.registerParser("Second", copyGroups);
    Groups first;
    ASSERT_EQ(f.reader.getConfigByCode("First", first), 0);

    testkit::writeFile(f.dir.file("b.ini"), "[S]\nk=2\n");
    f.reader.addConfFile("b.ini");
    Groups second;
    ASSERT_EQ(f.reader.getConfigByCode("Second", second), 0);
    EXPECT_EQ(valueOf(second, "S", "k"), "2");

    ASSERT_EQ(f.reader.getConfigByCode("First", first), 0);
    EXPECT_EQ(valueOf(first, "S", "k"), "1") << "a parsed record changes only after it is dropped";
}

TEST(ConfigReader, FullPathIsReadWhereItIsAfterTheFilesBeforeIt) {
    // A driver that wrote a file elsewhere names it by its full path; a file of the same name in the
    // folder must not be read in its place.
    ReaderFixture f;
    testkit::TempDir other;
    // Key k goes from 1 to "folder" to "written" as the three files are merged. Key j is only in
    // a.ini, so it shows that the file with the full path is merged over the others and does not
    // replace them.
    f.add({{"a.ini", "[S]\nk=1\nj=1\n"}, {"config_install_X.ini", "[S]\nk=folder\n"}});
    testkit::writeFile(other.file("config_install_X.ini"), "[S]\nk=written\n");
    f.reader.addConfFile(qs(other.file("config_install_X.ini")));
    f.reader.registerParser("All", copyGroups);
    Groups groups;
    ASSERT_EQ(f.reader.getConfigByCode("All", groups), 0);
    EXPECT_EQ(valueOf(groups, "S", "k"), "written");
    EXPECT_EQ(valueOf(groups, "S", "j"), "1");
    EXPECT_TRUE(f.reader.missingConfFiles().isEmpty());
}

TEST(ConfigReader, RequestBeforeFolderIsSetLoadsNothing) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("a.ini"), "[S]\nk=1\n");
    common::ConfigReader reader;
    reader.addConfFile(qs(dir.file("a.ini")));  // a full path, but no folder yet
    reader.registerParser("All", copyGroups);
    Groups groups;
    // The request still returns 0, because the parser runs on an empty table; the result does not
    // tell the caller that nothing was loaded.
    ASSERT_EQ(reader.getConfigByCode("All", groups), 0);
    EXPECT_TRUE(groups.isEmpty());
}

TEST(ConfigReader, ParsesOnceAndServesTheCache) {
    ReaderFixture f;
    f.add({{"a.ini", "[S]\nk=1\n"}});
    int runs = 0;
    f.reader.registerParser("Count", [&runs](QString const&, Groups const&, VosVariant& out) {
        ++runs;
        // The record is the run number, so a second parse would show in value as well as in runs.
        out = runs;
        return true;
    });
    int value = 0;
    EXPECT_EQ(f.reader.getConfigByCode("Count", value), 0);
    EXPECT_EQ(f.reader.getConfigByCode("Count", value), 0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(value, 1);
}

TEST(ConfigReader, FailedParseCachesNothingAndIsRetried) {
    ReaderFixture f;
    f.add({{"a.ini", "[S]\nk=1\n"}});
    int runs = 0;
    f.reader.registerParser("Flaky", [&runs](QString const&, Groups const&, VosVariant& out) {
        ++runs;
        // The first run fails, so that request gives -1 and leaves the caller's variable alone.
        // The failure is not remembered: the second request runs the parser again and caches
        // "made".
        if (runs == 1) return false;
        out = std::string("made");
        return true;
    });
    std::string value = "untouched";
    EXPECT_EQ(f.reader.getConfigByCode("Flaky", value), -1);
    EXPECT_EQ(value, "untouched");
    EXPECT_EQ(f.reader.getConfigByCode("Flaky", value), 0);
    EXPECT_EQ(value, "made");
    EXPECT_EQ(runs, 2);
}

TEST(ConfigReader, FirstParserRegistrationWins) {
    common::ConfigReader reader;
    reader.registerParser("Code", [](QString const&, Groups const&, VosVariant& out) {
        out = std::string("first");
        return true;
    });
    // This call has no effect, since the parser registered first for a code is kept. When two
    // places claim one code, the order of registration decides.
    reader.registerParser("Code", [](QString const&, Groups const&, VosVariant& out) {
        out = std::string("second");
        return true;
    });
    std::string value;
    ASSERT_EQ(reader.getConfigByCode("Code", value), 0);
    EXPECT_EQ(value, "first");
}

TEST(ConfigReader, ParserReceivesItsCode) {
    common::ConfigReader reader;
    reader.registerParser("Echo", [](QString const& code, Groups const&, VosVariant& out) {
        out = code;
        return true;
    });
    QString value;
    ASSERT_EQ(reader.getConfigByCode("Echo", value), 0);
    EXPECT_EQ(value, QString("Echo"));
}

TEST(ConfigReader, UnknownCodeOrOtherTypeLeavesRecordUnchanged) {
    common::ConfigReader reader;
    reader.registerParser("Number", [](QString const&, Groups const&, VosVariant& out) {
        out = 7;
        return true;
    });
    double asDouble = 1.5;
    // The record is an int and is not converted, so reading it as double fails and 1.5 stays.
    EXPECT_EQ(reader.getConfigByCode("Number", asDouble), -1);
    EXPECT_EQ(asDouble, 1.5);
    int asInt = 0;
    EXPECT_EQ(reader.getConfigByCode("Number", asInt), 0) << "the cached record stays after a wrong-type read";
    EXPECT_EQ(asInt, 7);
    // A code with neither parser nor record gives the same -1 as a wrong type, so the result alone
    // does not tell them apart.
    EXPECT_EQ(reader.getConfigByCode("Nobody", asInt), -1);
    EXPECT_EQ(asInt, 7);
}

TEST(ConfigReader, StoredFlagIsReadOnlyAsItsType) {
    common::ConfigReader reader;
    // A stored record needs no parser. It keeps the exact type it was stored with, so the later
    // read as int fails although C++ itself converts bool to int.
    reader.setConfigByCode("simulationState", true);
    bool flag = false;
    EXPECT_EQ(reader.getConfigByCode("simulationState", flag), 0);
    EXPECT_TRUE(flag);
    int asInt = 3;
    EXPECT_EQ(reader.getConfigByCode("simulationState", asInt), -1);
    EXPECT_EQ(asInt, 3);
}

TEST(ConfigReader, StoredRecordReplacesParsedOne) {
    common::ConfigReader reader;
    reader.registerParser("Code", [](QString const&, Groups const&, VosVariant& out) {
        out = 1;
        return true;
    });
    int value = 0;
    ASSERT_EQ(reader.getConfigByCode("Code", value), 0);
    // Overwrites the cached 1. The next request finds a record and does not run the parser, which
    // would give 1 again.
    reader.setConfigByCode("Code", 2);
    ASSERT_EQ(reader.getConfigByCode("Code", value), 0);
    EXPECT_EQ(value, 2);
}

TEST(ConfigReader, ClearDropsFilesSectionsAndRecordsButKeepsParsers) {
    ReaderFixture f;
    f.add({{"a.ini", "[S]\nk=1\n"}});
    int runs = 0;
    f.reader.registerParser("All", [&runs](QString const& code, Groups const& groups, VosVariant& out) {
        ++runs;
        return copyGroups(code, groups, out);
    });
    f.reader.setConfigByCode("simulationState", true);
    Groups groups;
    ASSERT_EQ(f.reader.getConfigByCode("All", groups), 0);
    ASSERT_EQ(valueOf(groups, "S", "k"), "1");

    // Stored flags go together with parsed records, so whoever clears must set simulationState
    // again. The parser stays: the next request runs it a second time, now on an empty table.
    f.reader.clearConfFiles();
    bool flag = false;
    EXPECT_EQ(f.reader.getConfigByCode("simulationState", flag), -1);
    ASSERT_EQ(f.reader.getConfigByCode("All", groups), 0);
    EXPECT_TRUE(groups.isEmpty());
    EXPECT_EQ(runs, 2);

    // The host's cycle: clear, then add the full list again.
    testkit::writeFile(f.dir.file("b.ini"), "[S]\nk=2\n");
    f.reader.addConfFile("a.ini");
    f.reader.addConfFile("b.ini");
    // The request after the clear cached an empty record for "All". Without this drop the next
    // request would return that record and the two new files would not show.
    f.reader.removeConfigByCode("All");
    ASSERT_EQ(f.reader.getConfigByCode("All", groups), 0);
    EXPECT_EQ(valueOf(groups, "S", "k"), "2");
}

TEST(ConfigReader, RemoveDropsSectionsByPrefixAndOnlyTheCodesRecord) {
    ReaderFixture f;
    f.add({{"a.ini", "[Laser]\nn=1\n[LaserUDP]\nn=2\n[Robot]\nn=3\n"}});
    f.reader.registerParser("Laser", copyGroups);
    f.reader.registerParser("LaserUDP", copyGroups);
    Groups laser;
    Groups udp;
    ASSERT_EQ(f.reader.getConfigByCode("Laser", laser), 0);
    ASSERT_EQ(f.reader.getConfigByCode("LaserUDP", udp), 0);

    // The prefix "Laser" matches the sections Laser and LaserUDP, so both leave the table, while
    // only the record of the code "Laser" is dropped. Files already read are not read again, so
    // the sections stay absent when the parser reruns.
    f.reader.removeConfigByCode("Laser");

    ASSERT_EQ(f.reader.getConfigByCode("Laser", laser), 0) << "the parser stays and runs again";
    EXPECT_EQ(valueOf(laser, "Laser", "n"), "<absent>");
    EXPECT_EQ(valueOf(laser, "LaserUDP", "n"), "<absent>");
    EXPECT_EQ(valueOf(laser, "Robot", "n"), "3");
    ASSERT_EQ(f.reader.getConfigByCode("LaserUDP", udp), 0);
    EXPECT_EQ(valueOf(udp, "LaserUDP", "n"), "2") << "the record of LaserUDP stays cached";
}

TEST(ConfigReader, MissingFileIsPrintedInRedAndReportedOnce) {
    ReaderFixture f;
    f.reader.registerParser("All", copyGroups);
    testing::internal::CaptureStdout();
    f.add({{"gone.ini", ""}, {"b.ini", "[S]\nk=2\n"}});
    Groups groups;
    ASSERT_EQ(f.reader.getConfigByCode("All", groups), 0);
    ASSERT_EQ(f.reader.getConfigByCode("All", groups), 0);
    // Dropping the record forces a new parse on the third request, yet the missing file is not
    // reported again: three requests, one printed line.
    f.reader.removeConfigByCode("All");
    ASSERT_EQ(f.reader.getConfigByCode("All", groups), 0);
    std::string const out = testing::internal::GetCapturedStdout();

    std::string const path = f.dir.file("gone.ini");
    // The first escape sequence turns the terminal text red and the last resets it, so output that
    // follows keeps its normal colour.
    EXPECT_EQ(out, "\033[31mconfig file not exists: " + path + "\033[0m\n");
    EXPECT_EQ(f.reader.missingConfFiles(), QVector<QString>{qs(path)});
    EXPECT_EQ(valueOf(groups, "S", "k"), "2") << "the next file still loads";
}

struct LoadCase {
    char const* label;
    std::string name;
    bool create;
    int expected;
    std::string printed;  // "%s" stands for the full path
};

TEST(ConfigReader, LoadConfigFromFileResults) {
    // A result of 0 does not mean that anything was merged, since files with other extensions give
    // it too. The last case gives -1 although its file exists, because the path has no extension
    // to judge by.
    std::vector<LoadCase> const cases = {
        {"ini file", "a.ini", true, 0, ""},
        {"other extension is read and ignored", "a.json", true, 0, ""},
        {"upper-case INI is read and ignored", "a.INI", true, 0, ""},
        {"no dot in the path", "noext", true, -1, "%s path parse failed.\n"},
    };
    for (LoadCase const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        // The extension is what follows the last '.' of the whole path: a dotted temporary folder
        // would turn "noext" into some other extension.
        if (dir.path().find('.') != std::string::npos) continue;
        std::string const path = dir.file(c.name);
        if (c.create) testkit::writeFile(path, "[S]\nk=1\n");
        common::ConfigReader reader;
        testing::internal::CaptureStdout();
        int const result = reader.loadConfigFromFile(qs(path));
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.expected);
        std::string printed = c.printed;
        // The 2 is the length of "%s". Cases with no printed text skip the replacement and expect
        // stdout to stay empty.
        if (auto at = printed.find("%s"); at != std::string::npos) printed.replace(at, 2, path);
        EXPECT_EQ(out, printed);
    }
}

TEST(ConfigReader, GetConfigsPicksPrefixInTextOrder) {
    Groups groups;
    groups["DeviceDriver2"] = 2;
    groups["DeviceDriver10"] = 10;
    groups["Robot"] = 0;
    groups["DeviceDriver1"] = 1;
    groups["devicedriver3"] = 3;
    // QMap sorts its keys as text, so DeviceDriver10 comes before DeviceDriver2 and a position in
    // the result is not the device's number. The prefix is compared with its case, which leaves
    // out devicedriver3.
    Groups const picked = common::getConfigs("DeviceDriver", groups);
    EXPECT_EQ(picked.keys(), (QStringList{"DeviceDriver1", "DeviceDriver10", "DeviceDriver2"}));
    EXPECT_TRUE(common::getConfigs("Nothing", groups).isEmpty());
}

TEST(ConfigReader, ParserMayReadAnotherCode) {
    ReaderFixture f;
    f.add({{"a.ini", "[Robot]\ntype=AB\n"}});
    f.reader.registerParser("Args", [](QString const&, Groups const&, VosVariant& out) {
        out = std::string("-uuid=7");
        return true;
    });
    common::ConfigReader* reader = &f.reader;
    f.reader.registerParser("Base", [reader](QString const&, Groups const& groups, VosVariant& out) {
        std::string args;
        // This calls back into the reader while it is serving "Base", so the reader must not run
        // parsers under a lock that the same thread cannot take again. The captured pointer stays
        // valid because the reader itself holds the parser.
        if (reader->getConfigByCode("Args", args) != 0) return false;
        out = args + "|" + groups["Robot"].toMap()["type"].toString().toStdString();
        return true;
    });
    std::string base;
    ASSERT_EQ(f.reader.getConfigByCode("Base", base), 0);
    EXPECT_EQ(base, "-uuid=7|AB");
}

TEST(ConfigReader, SeededFormStartsTheParserFromTheCallersRecord) {
    common::ConfigReader reader;
    reader.registerParser("Seeded", [](QString const&, Groups const&, VosVariant& out) {
        std::string start = "empty";
        // With the third argument true, out already holds the caller's record when the parser
        // starts, so start changes from "empty" to "caller". Had no seed arrived, the result would
        // begin with "empty".
        out.GetData(start);
        out = start + "+parsed";
        return true;
    });
    std::string value = "caller";
    ASSERT_EQ(reader.getConfigByCode("Seeded", value, true), 0);
    EXPECT_EQ(value, "caller+parsed");
}

TEST(ConfigReader, ConcurrentReadersGetCompleteRecords) {
    ReaderFixture f;
    f.add({{"a.ini", "[S]\nk=1\n"}});
    f.reader.registerParser("All", copyGroups);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                Groups groups;
                // The first requests of the four threads may meet while the file is still being
                // loaded and parsed. One failed or half-filled read is enough to miss the expected
                // 4 * 200 = 800.
                if (f.reader.getConfigByCode("All", groups) == 0 && valueOf(groups, "S", "k") == "1") ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 800);
}

TEST(ConfigReader, MissingFileIsLoggedThroughTheBus) {
    testkit::TempDir noLibraries;  // the loader finds no module file here and uses the factory
    // The recorder must be known to the factory before the load, which falls back to the factory
    // here.
    testkit::registerLogRecorder();
    ASSERT_EQ(framework::ModuleLoader::load("Logger", QString::fromStdString(noLibraries.path() + "/")), 0)
        << framework::ModuleLoader::last_error_string().toStdString();
    // Drops what was logged during loading, as the comparison at the end expects exactly one line.
    testkit::clearLogLines();

    ReaderFixture f;
    testing::internal::CaptureStdout();
    f.add({{"gone.ini", ""}});
    f.reader.registerParser("All", copyGroups);
    Groups groups;
    f.reader.getConfigByCode("All", groups);
    testing::internal::GetCapturedStdout();
    framework::ModuleLoader::unload("Logger");

    // The lines are read after the unload, so the recorder has to keep them outside the module
    // object.
    std::vector<std::string> lines;
    for (testkit::LogLine const& l : testkit::logLines()) {
        lines.push_back(l.category + "|" + std::to_string(l.level) + "|" + l.text + "|" + l.caller);
    }
    // The parts are category, level, text and caller. The text has no colour codes, unlike the
    // line on stdout, and the caller is the full signature, so renaming loadConfigFromFile or
    // changing its parameters breaks this comparison.
    EXPECT_EQ(lines, std::vector<std::string>{"DeviceDriver|3|config file not exists: " + f.dir.file("gone.ini") +
                                              "|int common::ConfigReader::loadConfigFromFile(const QString&)"});
}

TEST(ConfigReader, InstanceIsOneObject) {
    EXPECT_EQ(&common::ConfigReader::instance(), &common::ConfigReader::instance());
}

}  // namespace
