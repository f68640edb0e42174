// The map archive writer: built anew from the members that exist, links skipped, members outside the
// folder refused, nothing written (an old archive kept) when no member exists; and the checked unpacking
// of such an archive with the map's vision-map folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "kit/test_paths.h"
#include "yqMap/MapArchiveWriter.h"
#include "yqMap/SafeArchive.h"

namespace {

namespace fs = std::filesystem;

// Of the present members only m.pgm and vismap/m/a/b.json are packed as files: the folder is
// walked down to its regular files, and link.txt inside it adds nothing to the count of 2.
TEST(MapArchiveWriter, WritesTheMembersThatExistAndUnpacksWithTheirFolder) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::writeFile(dir.file("m.pgm"), "pgm"));
    ASSERT_TRUE(testkit::writeFile(dir.file("vismap/m/a/b.json"), "{}"));
    ASSERT_TRUE(testkit::writeFile(dir.file("outside.txt"), "secret"));
    fs::create_symlink(dir.file("outside.txt"), dir.file("vismap/m/link.txt"));
    auto const r = mapfiles::writeMapArchive(dir.path(), dir.file("m.zip"), mapfiles::mapArchiveMembers("m"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.files, 2);
    // Members with nothing on disk are reported in missing and do not fail the write; the link is
    // not reported there either.
    EXPECT_EQ(r.missing.size(), 5u);
    std::string first, error;
    ASSERT_TRUE(mapfiles::firstEntryName(dir.file("m.zip"), mapfiles::ArchiveKind::Zip, first, error)) << error;
    EXPECT_EQ(first, "m.pgm");
    // Files are accepted by exact name and folders by prefix, so vismap/m/a/b.json passes through
    // the second list although it is not named itself.
    auto const u = mapfiles::unpackArchive(dir.file("m.zip"), mapfiles::ArchiveKind::Zip, dir.file("staging"),
                                           {"m.pgm"}, {"vismap/m"}, false, mapfiles::UnpackLimits());
    ASSERT_TRUE(u.ok) << u.error;
    EXPECT_EQ(testkit::readFile(dir.file("staging/vismap/m/a/b.json")), "{}");
    EXPECT_FALSE(fs::exists(dir.file("staging/vismap/m/link.txt"))) << "links are not followed into the archive";
    // Another map's folder is not accepted.
    auto const other = mapfiles::unpackArchive(dir.file("m.zip"), mapfiles::ArchiveKind::Zip, dir.file("staging2"),
                                               {"m.pgm"}, {"vismap/x"}, false, mapfiles::UnpackLimits());
    EXPECT_FALSE(other.ok);
    // The refusal must come before any output remains: m.pgm is acceptable here, yet no staging2
    // folder may be left with it inside.
    EXPECT_FALSE(fs::exists(dir.file("staging2")));
}

TEST(MapArchiveWriter, NothingToPackOrAMemberOutsideTheFolderKeepsTheOldArchive) {
    testkit::TempDir dir;
    // The text is no valid zip, so any rewrite of the archive would show up in the final
    // comparison.
    ASSERT_TRUE(testkit::writeFile(dir.file("m.zip"), "old"));
    auto const none = mapfiles::writeMapArchive(dir.path(), dir.file("m.zip"), {"m.pgm"});
    EXPECT_FALSE(none.ok);
    // With m.pgm now present there is something to pack, so the refusals below can only come from
    // the bad member; one bad name fails the whole call.
    ASSERT_TRUE(testkit::writeFile(dir.file("m.pgm"), "pgm"));
    for (char const* bad : {"../m.pgm", "/etc/passwd"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(mapfiles::writeMapArchive(dir.path(), dir.file("m.zip"), {"m.pgm", bad}).ok);
    }
    EXPECT_EQ(testkit::readFile(dir.file("m.zip")), "old");
    // A failed write must also leave no temporary file beside the archive.
    for (auto const& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
