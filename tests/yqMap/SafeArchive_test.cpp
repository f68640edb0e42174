// Checked unpacking of untrusted archives and crash-safe file replacement.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "kit/test_paths.h"
#include "yqMap/AtomicFile.h"
#include "yqMap/SafeArchive.h"
#include "yqMap/zip_writer.h"

namespace {

using mapfiles::ArchiveKind;

// The names the unpack tests accept. With the fifth argument of unpackArchive false a subset is
// enough, so an archive without m.feature.json still passes; with true every name in the set must
// be there.
std::set<std::string> const kAllowed = {"m.pgm", "m.yaml", "m.feature.json"};

// One archive to build and the verdict expected for it. The label goes into SCOPED_TRACE, so a
// failing row can be told from the others in the shared loop.
struct ZipCase {
    char const* label;
    std::vector<testzip::Entry> entries;
    bool ok;
};

TEST(Unpack, ZipArchivesAreTakenOnlyWhenEveryEntryIsAnExpectedPlainFile) {
    std::vector<ZipCase> const cases = {
        {"expected files", {{"m.pgm", "P5"}, {"m.yaml", "y"}}, true},
        {"zip-slip entry", {{"m.pgm", "P5"}, {"../evil.txt", "x"}}, false},
        {"absolute entry", {{"/tmp/evil.txt", "x"}}, false},
        {"entry in a folder", {{"sub/m.pgm", "x"}}, false},
        {"symbolic link", {{"m.pgm", "/etc/passwd", true}}, false},
        {"extra file", {{"m.pgm", "P5"}, {"run.sh", "x"}}, false},
        {"oversize file", {{"m.pgm", std::string(200, 'x')}}, false},
        {"same entry twice", {{"m.pgm", "a"}, {"m.pgm", "b"}}, false},
    };
    // Only the size per file is lowered and the other limits keep their defaults. At 100 bytes the
    // 200-byte m.pgm is too large, while the two bytes of "P5" pass.
    mapfiles::UnpackLimits limits;
    limits.max_file_bytes = 100;
    for (ZipCase const& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each row, so that a file which escaped in one case cannot be taken for
        // the result of another.
        testkit::TempDir dir;
        testkit::writeFile(dir.file("a.zip"), testzip::makeZip(c.entries));
        // The staging folder lies one level down, so an entry "../evil.txt" would land in
        // work/evil.txt, still inside the temporary folder where the test can look for it.
        std::string const staging = dir.file("work/m");
        mapfiles::UnpackResult const r =
            mapfiles::unpackArchive(dir.file("a.zip"), ArchiveKind::Zip, staging, kAllowed, false, limits);
        EXPECT_EQ(r.ok, c.ok) << r.error << " " << r.output;
        if (c.ok) {
            EXPECT_EQ(testkit::readFile(staging + "/m.pgm"), "P5");
        } else {
            // A refusal has to give a reason and remove the staging folder as well, or a caller
            // could take a half unpacked map for a whole one.
            EXPECT_FALSE(r.error.empty());
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(staging))) << "staging removed";
        }
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("evil.txt"))));
        // This is where "../evil.txt" points when it is resolved from work/m; the line above
        // covers a slip one level further up.
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("work/evil.txt"))));
    }
}

TEST(Unpack, StagingFolderIsEmptiedFirstAndALinkInItsPlaceIsNeverFollowed) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("precious/keep.txt"), "keep");
    // The staging path m is now a link to precious. Emptying through the link would delete
    // keep.txt, and unpacking through it would put m.yaml into precious. The checks at the end
    // look for both, and for m having become a real folder.
    ASSERT_EQ(::symlink(dir.file("precious").c_str(), dir.file("m").c_str()), 0);
    testkit::writeFile(dir.file("a.zip"), testzip::makeZip({{"m.yaml", "y"}}));
    auto const r = mapfiles::unpackArchive(dir.file("a.zip"), ArchiveKind::Zip, dir.file("m"), kAllowed, false, {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(QFileInfo(QString::fromStdString(dir.file("m"))).isSymLink());
    EXPECT_EQ(testkit::readFile(dir.file("precious/keep.txt")), "keep");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("precious/m.yaml"))));
}

TEST(Unpack, RequiredFilesMustAllBePresent) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("a.zip"), testzip::makeZip({{"m.yaml", "y"}}));
    // The archive holds one of the three allowed names and nothing forbidden, so the refusal can
    // come only from the fifth argument, which asks for the full set.
    auto const r = mapfiles::unpackArchive(dir.file("a.zip"), ArchiveKind::Zip, dir.file("s"), kAllowed, true, {});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("lacks"), std::string::npos) << r.error;
}

// Tar archives made with the system's tar, the way the server packs vision maps.
std::string makeTar(testkit::TempDir const& dir, std::string const& name, std::vector<std::string> const& extraArgs) {
    std::string out;
    // The -C option must stand before the member names, because tar applies it to the names after
    // it. The names are then relative to src and carry no folder part.
    std::vector<std::string> args = {"-cjf", dir.file(name), "-C", dir.file("src")};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // An EXPECT, because ASSERT needs a function that returns void. After a failure the path is
    // still returned and the caller carries on with it.
    EXPECT_TRUE(mapfiles::runTool("tar", args, 10000, out)) << out;
    return dir.file(name);
}

TEST(Unpack, TarArchivesWithLinksSlipNamesOrExtraFilesAreRefused) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("src/m.pgm"), "P5");
    testkit::writeFile(dir.file("src/m.yaml"), "y");
    testkit::writeFile(dir.file("src/other"), "o");
    // The link has an allowed name, so only its type can get it refused.
    ASSERT_EQ(::symlink("/etc/passwd", dir.file("src/m.feature.json").c_str()), 0);
    struct Case {
        char const* label;
        std::vector<std::string> args;
        bool ok;
    };
    // The slip row needs -P, since tar otherwise strips a leading "../" from member names; the
    // transform turns m.pgm into ../m.pgm. The last row packs ".", which gives an entry for the
    // folder itself and names such as ./m.pgm, and these must still be accepted.
    std::vector<Case> const cases = {
        {"plain files", {"m.pgm", "m.yaml"}, true},
        {"symbolic link", {"m.pgm", "m.feature.json"}, false},
        {"extra file", {"m.pgm", "other"}, false},
        {"zip-slip name", {"-P", "--transform", "s,^,../,", "m.pgm"}, false},
        {"packed from inside the folder", {"--exclude=other", "--exclude=m.feature.json", "."}, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The pointer difference gives the row's index, as in t_0.tar.bz2. It works only while c
        // is a reference into cases; a copy would have an unrelated address.
        std::string const archive = makeTar(dir, std::string("t_") + std::to_string(&c - &cases[0]) + ".tar.bz2", c.args);
        // The rows share one staging folder, so a later row also meets what an accepted earlier
        // one left there.
        auto const r = mapfiles::unpackArchive(archive, ArchiveKind::TarBz2, dir.file("out/s"), kAllowed, false, {});
        EXPECT_EQ(r.ok, c.ok) << r.error;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("out/m.pgm"))));
    }
}

TEST(Unpack, TarHardLinkIsRefused) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("src/m.pgm"), "P5");
    // Both names are allowed and both look like ordinary files on disk. Tar stores the first,
    // m.pgm, with its data and the second, m.yaml, as a link entry to it, and that entry must be
    // refused.
    ASSERT_EQ(::link(dir.file("src/m.pgm").c_str(), dir.file("src/m.yaml").c_str()), 0);
    std::string const archive = makeTar(dir, "h.tar.bz2", {"m.pgm", "m.yaml"});
    auto const r = mapfiles::unpackArchive(archive, ArchiveKind::TarBz2, dir.file("out/s"), kAllowed, false, {});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("not a regular file"), std::string::npos) << r.error;
}

TEST(Unpack, ToolThatRunsTooLongIsStopped) {
    std::string out;
    // The limit is 200 ms against a sleep of 5 s. The reason is added to the same string that
    // collects the tool's output.
    EXPECT_FALSE(mapfiles::runTool("sleep", {"5"}, 200, out));
    EXPECT_NE(out.find("timed out"), std::string::npos);
    // A program that cannot be started is reported as a plain false, like a failed run.
    EXPECT_FALSE(mapfiles::runTool("no-such-tool-here", {}, 1000, out));
}

TEST(PlainName, OnlyPlainFileNames) {
    struct Case {
        char const* label;
        std::string name;
        bool plain;
    };
    // The NUL row passes the length 3 explicitly, since a string built from the bare literal would
    // end at the NUL and become the valid name "a". Single dots and dashes are refused only in
    // front: "hall-2.b" passes, while ".hall" and "-hall" do not.
    std::vector<Case> const cases = {{"letters and digits", "hall2", true},
                                     {"with an extension", "hall2.map", true},
                                     {"non-ASCII letters", "机器人地图", true},
                                     {"empty", "", false},
                                     {"slash", "a/b", false},
                                     {"backslash", "a\\b", false},
                                     {"parent folder", "..", false},
                                     {"two dots inside", "a..b", false},
                                     {"NUL byte", std::string("a\0b", 3), false},
                                     {"line break", "a\nb", false},
                                     {"201 bytes", std::string(201, 'a'), false},
                                     {"leading dot (hidden file)", ".hall", false},
                                     {"leading dash (read as an option)", "-hall", false},
                                     {"dot and dash inside", "hall-2.b", true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(mapfiles::isPlainName(c.name), c.plain);
    }
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile) {
    testkit::TempDir dir;
    std::string const path = dir.file("a.txt");
    testkit::writeFile(path, "old");
    ASSERT_TRUE(mapfiles::writeFileAtomic(path, "new content"));
    EXPECT_EQ(testkit::readFile(path), "new content");
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files).size(), 1);
    // The writer does not create folders, so a missing parent makes it fail.
    EXPECT_FALSE(mapfiles::writeFileAtomic(dir.file("missing/a.txt"), "x")) << "a folder that does not exist";

    std::string error;
    // The source is missing while the target exists. The copy must notice this before it touches
    // the target, whose content is compared two lines below.
    EXPECT_FALSE(mapfiles::copyFileAtomic(dir.file("none"), path, true, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(testkit::readFile(path), "new content") << "a failed copy leaves the target";
    ASSERT_TRUE(mapfiles::copyFileAtomic(path, dir.file("b.txt"), true, &error)) << error;
    EXPECT_EQ(testkit::readFile(dir.file("b.txt")), "new content");
}

}  // namespace
