// Map uploads of the controller: chunk reassembly with its bounds (order, repeats, eviction, refused
// totals and sizes, short frames), and completed uploads on the link: archives installed through the
// checked unpacking, hostile archives changing nothing, map images converted to PGM, map pose file.

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <QByteArray>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver_recorder.h"
#include "kit/controller_sim.h"
#include "kit/log_recorder.h"
#include "kit/test_paths.h"
#include "link_fakes.h"
#include "yqDriver/DeviceMaster.h"
#include "yqDriver/MapUploadReceiver.h"

namespace {

// Appends the lowest bytes of v with the most significant first, as the frame header needs. With v
// = 28 and 4 bytes the shifts are 24, 16, 8 and 0, which give 00 00 00 1C. Higher bits of v that
// do not fit are cut off.
void putBe(QByteArray& out, std::uint64_t v, int bytes) {
    for (int s = 8 * (bytes - 1); s >= 0; s -= 8) out.append(static_cast<char>(v >> s));
}

// One upload frame: head, header (total and data size as given), chunk, check byte.
QByteArray uploadFrame(std::uint8_t type, std::uint64_t stamp, std::uint32_t dataSize, std::uint32_t total,
                       std::uint32_t index, QByteArray const& chunk) {
    // The header takes 4 single bytes, an 8-byte timestamp and five 4-byte fields, 32 bytes in
    // all, so the chunk begins at offset 32.
    QByteArray f;
    f.append(static_cast<char>(0xAC)).append(static_cast<char>(0xED)).append(static_cast<char>(0x22));
    f.append(static_cast<char>(type));
    putBe(f, stamp, 8);
    putBe(f, 28, 4);
    putBe(f, dataSize, 4);
    // The chunk length is taken from the chunk itself, while data size, total and index are
    // written as given. Tests can therefore misstate those three, but need to cut the finished
    // frame to make the chunk length wrong.
    putBe(f, static_cast<std::uint32_t>(chunk.size()), 4);
    putBe(f, total, 4);
    putBe(f, index, 4);
    f.append(chunk);
    f.append('\0');
    return f;
}

// The frames of `file` cut into `chunk`-byte pieces.
std::vector<QByteArray> framesOf(std::uint8_t type, std::uint64_t stamp, QByteArray const& file, int chunk = 1000) {
    std::vector<QByteArray> out;
    // Rounds up so that a remainder gets its own frame: 2500 bytes in chunks of 1000 give 3
    // frames, the last with 500 bytes. An empty file gives no frame at all.
    auto const total = static_cast<std::uint32_t>((file.size() + chunk - 1) / chunk);
    // Chunk indices start at 1, so chunk k begins at byte (k - 1) * chunk; mid shortens the last
    // piece by itself.
    for (std::uint32_t k = 1; k <= total; ++k)
        out.push_back(uploadFrame(type, stamp, static_cast<std::uint32_t>(file.size()), total, k,
                                  file.mid(static_cast<int>((k - 1) * chunk), chunk)));
    return out;
}

// Shared by receiver(), which empties it and hands out a callback that fills it, and by logged(),
// which searches it. Only one receiver should be in use at a time, since making another clears the
// lines of the first.
std::vector<std::string> lines;
driver::MapUploadReceiver receiver() {
    lines.clear();
    return driver::MapUploadReceiver([](common::LogLevel, std::string const& t) { lines.push_back(t); });
}
bool logged(std::string const& text) {
    for (auto const& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// The chunks arrive as 3, 1, 2, and only the last arrival completes the file. The byte pattern
// repeats every 256 bytes, which does not divide 1000, so chunks joined in the wrong order would
// not compare equal.
TEST(MapUploadReceiver, ChunksInAnyOrderMakeTheSameFile) {
    QByteArray file;
    for (int i = 0; i < 2500; ++i) file.append(static_cast<char>(i * 7));
    auto frames = framesOf(0x1D, 42, file);
    auto r = receiver();
    EXPECT_FALSE(r.take(frames[2]));
    EXPECT_FALSE(r.take(frames[0]));
    auto const done = r.take(frames[1]);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->data, file);
    EXPECT_EQ(done->type, 0x1D);
    EXPECT_EQ(r.transfers(), 0u);
    EXPECT_EQ(r.heldBytes(), 0u);
}

// Chunks 1, 2 and 2 again bring the count to the total of 3 with chunk 3 still absent, which logs
// the loss. When chunk 3 does arrive it is the fourth frame, and the transfer stays incomplete.
TEST(MapUploadReceiver, ARepeatedChunkIsCountedAndTheTransferNeverCompletes) {
    QByteArray const file(3000, 'x');
    auto const frames = framesOf(0x11, 7, file);
    auto r = receiver();
    EXPECT_FALSE(r.take(frames[0]));
    EXPECT_FALSE(r.take(frames[1]));
    EXPECT_FALSE(r.take(frames[1]));
    EXPECT_TRUE(logged("lost pkg, index:3"));
    EXPECT_FALSE(r.take(frames[2]));
    EXPECT_EQ(r.transfers(), 1u) << "it waits for eviction";
}

TEST(MapUploadReceiver, ASixthTransferEvictsTheSmallestTimestamp) {
    auto r = receiver();
    // Each frame is the first of two chunks, so none of these transfers completes and all five
    // stay held.
    for (std::uint64_t stamp : {50u, 20u, 30u, 40u, 60u}) r.take(uploadFrame(0x11, stamp, 4, 2, 1, "ab"));
    EXPECT_EQ(r.transfers(), 5u);
    // The new transfer is included when the smallest timestamp is sought, so 10 is evicted at once
    // and the older five remain. The next one, 70, pushes out 20 instead.
    r.take(uploadFrame(0x11, 10, 4, 2, 1, "ab"));
    EXPECT_EQ(r.transfers(), 5u);
    EXPECT_TRUE(logged("清除时间戳对应数据: 10")) << "its own transfer is the smallest";
    r.take(uploadFrame(0x11, 70, 4, 2, 1, "ab"));
    EXPECT_TRUE(logged("清除时间戳对应数据: 20"));
    // Two chunks of 2 bytes match the stated 4, which shows that transfer 70 survived the eviction
    // with its first chunk intact.
    EXPECT_TRUE(r.take(uploadFrame(0x11, 70, 4, 2, 2, "cd")));
}

TEST(MapUploadReceiver, BadFramesAndBoundsAreRefusedWithALogLine) {
    struct Case {
        char const* label;
        QByteArray frame;
        char const* line;
    };
    QByteArray shortChunk = uploadFrame(0x1D, 1, 10, 1, 1, QByteArray(10, 'a'));
    // Removes the check byte and 5 of the 10 chunk bytes, while the header still states 10.
    shortChunk.chop(6);
    std::vector<Case> const cases = {
        {"no whole header", uploadFrame(0x1D, 1, 2, 1, 1, "ab").left(31), "has no whole header"},
        {"shorter than its chunk", shortChunk, "shorter than its chunk"},
        {"total of 0", uploadFrame(0x1D, 1, 2, 0, 1, "ab"), "refused"},
        {"too many chunks", uploadFrame(0x1D, 1, 2, driver::MapUploadReceiver::kMaxChunks + 1, 1, "ab"), "refused"},
        {"too many bytes", uploadFrame(0x1D, 1, driver::MapUploadReceiver::kMaxTransferBytes + 1, 2, 1, "ab"),
         "refused"},
        {"chunk beyond the stated size", uploadFrame(0x1D, 1, 1, 2, 1, "ab"), "abandoned"},
        {"assembled size differs", uploadFrame(0x1D, 1, 3, 1, 1, "ab"), "2 bytes assembled, 3 stated"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = receiver();
        EXPECT_FALSE(r.take(c.frame));
        EXPECT_TRUE(logged(c.line));
        // A refused frame must leave nothing behind, neither an open transfer nor bytes counted as
        // held.
        EXPECT_EQ(r.transfers(), 0u);
        EXPECT_EQ(r.heldBytes(), 0u);
    }
    auto r = receiver();
    // An index beyond the total is not refused at once: frame 9 of 1 fills the count but leaves
    // chunk 1 missing. The next stray frame, although empty, ends the transfer.
    EXPECT_FALSE(r.take(uploadFrame(0x1D, 1, 2, 1, 9, "ab")));
    EXPECT_TRUE(logged("lost pkg, index:1"));
    EXPECT_FALSE(r.take(uploadFrame(0x1D, 1, 2, 1, 10, "")));
    EXPECT_TRUE(logged("beyond its 1 chunks"));
    EXPECT_EQ(r.transfers(), 0u);
}

TEST(MapUploadReceiver, AReplayOfACompletedTransferIsDropped) {
    QByteArray const file(2500, 'r');
    auto const frames = framesOf(0x1D, 42, file);
    auto r = receiver();
    std::optional<driver::MapUploadReceiver::Completed> done;
    // The result is overwritten by every frame, so what remains is the answer to the last one, the
    // frame that completes the file.
    for (auto const& f : frames) done = r.take(f);
    ASSERT_TRUE(done);
    for (auto const& f : frames) EXPECT_FALSE(r.take(f)) << "a recorded upload sent again";
    EXPECT_TRUE(logged("upload 42 was already completed: frame dropped"));
    EXPECT_EQ(r.transfers(), 0u);
    // Only the latest completions are remembered: after as many others, the timestamp is new again.
    for (std::uint64_t stamp = 1000; stamp < 1000 + driver::MapUploadReceiver::kRememberedCompletions; ++stamp)
        EXPECT_TRUE(r.take(uploadFrame(0x11, stamp, 2, 1, 1, "ab")));
    // Each single-chunk upload above completes at once and takes a place among the remembered ones
    // until 42 has dropped out. The same frames then behave as on first receipt, with only the
    // last completing.
    for (std::size_t k = 0; k + 1 < frames.size(); ++k) EXPECT_FALSE(r.take(frames[k]));
    EXPECT_TRUE(r.take(frames.back()));
}

// A zip of (name, content) entries; a content starting with "->" makes a symbolic link to the rest.
QByteArray zipOf(std::vector<std::pair<std::string, std::string>> const& entries) {
    // The archive is written into this fixed 1 MiB buffer, so entries have to stay well below that
    // in total.
    std::vector<char> buffer(1 << 20);
    std::size_t used = 0;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (auto const& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.first.c_str());
        if (e.second.rfind("->", 0) == 0) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.second.substr(2).c_str());
            // The target of a link is kept in its header, so it has no data and a size of 0.
            archive_entry_set_size(entry, 0);
            archive_entry_set_perm(entry, 0777);
            archive_write_header(a, entry);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.second.size()));
            archive_write_header(a, entry);
            archive_write_data(a, e.second.data(), e.second.size());
        }
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory and brings used to its final value, so the buffer
    // may be read only after this.
    archive_write_close(a);
    archive_write_free(a);
    return QByteArray(buffer.data(), static_cast<int>(used));
}

// Each test gets its own data folder and simulated controller. The link is declared last and so
// destroyed first, while the folder and the controller it was given still exist.
class MapUploads : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    // (Re)starts the link with the given upload bounds.
    void start(std::size_t keepMaps = 8, std::uint64_t keepBytes = std::uint64_t{2048} << 20) {
        // The old link goes before the record is cleared, so nothing it logs on its way out is
        // mistaken for output of the new one.
        link_.reset();
        drivertest::clearRecorded();
        driver::DeviceMasterSources sources = drivertest::fakeSources(can_);
        // Without a dispatcher thread, queued frames are handled only in dispatchQueued on the
        // test's own thread. An upload has therefore been dealt with in full when upload()
        // returns, and the tests need no waiting.
        sources.runDispatcher = false;
        sources.dataRoot = home_.file("bralon");
        sources.uploadKeepMaps = keepMaps;
        sources.uploadKeepBytes = keepBytes;
        link_ = std::make_unique<driver::DeviceMaster>(QStringLiteral("0"), QStringLiteral("127.0.0.1"),
                                                       QString::number(sim_.port()), 0.5, 0.2, 0, false, sources);
    }
    void upload(std::uint8_t type, QByteArray const& file, std::uint64_t stamp = 99) {
        // Dispatched in batches below the link's command queue limit, as its dispatcher thread would.
        int queued = 0;
        for (auto const& f : framesOf(type, stamp, file)) {
            link_->parseData({f});
            if (++queued % 100 == 0) link_->dispatchQueued();
        }
        // Handles the rest of the last batch: of 250 frames, 200 went in the loop and 50 are left
        // for here.
        link_->dispatchQueued();
    }
    std::string map(std::string const& name) const { return home_.file("bralon/map/" + name); }
    std::vector<std::string> mapFolderEntries() const {
        std::vector<std::string> out;
        // The directory iterator throws on a missing folder, so a map folder not yet created
        // counts as empty.
        if (!std::filesystem::exists(map(""))) return out;
        for (auto const& e : std::filesystem::recursive_directory_iterator(map("")))
            out.push_back(std::filesystem::relative(e.path(), map("")).string());
        // Directory order is unspecified; sorting makes two listings comparable.
        std::sort(out.begin(), out.end());
        return out;
    }

    testkit::TempDir home_;
    testkit::ControllerSim sim_;
    std::shared_ptr<drivertest::CanRecord> can_ = std::make_shared<drivertest::CanRecord>();
    std::unique_ptr<driver::DeviceMaster> link_;
};

// The first entry, site_a.pgm, gives the map its name, so the order of the entries matters. The
// archive is kept as site_a.zip and the entries are unpacked beside it, except the global tag map,
// which exists already with other content.
TEST_F(MapUploads, AMapArchiveIsStoredUnderItsFirstEntrysNameAndInstalled) {
    ASSERT_TRUE(testkit::writeFile(map("global_qr_map.json"), R"({"t1":{"map_name":"other"}})"));
    upload(0x1D, zipOf({{"site_a.pgm", "P5"},
                        {"site_a.yaml", "resolution: 0.05\n"},
                        {"vismap/site_a/detail_conf.json", "{}"},
                        {"global_qr_map.json", "{}"}}));
    EXPECT_TRUE(std::filesystem::exists(map("site_a.zip")));
    EXPECT_FALSE(std::filesystem::exists(map("temp_received.zip")));
    EXPECT_EQ(testkit::readFile(map("site_a.pgm")), "P5");
    EXPECT_EQ(testkit::readFile(map("site_a.yaml")), "resolution: 0.05\n");
    EXPECT_EQ(testkit::readFile(map("vismap/site_a/detail_conf.json")), "{}");
    EXPECT_EQ(testkit::readFile(map("global_qr_map.json")), R"({"t1":{"map_name":"other"}})")
        << "the robot's own global tag map stays";
    EXPECT_FALSE(std::filesystem::exists(map(".upload_staging")));
    EXPECT_TRUE(sim_.frames().empty()) << "uploads are never answered";
}

// Most cases start with a valid m.pgm holding new content, so an installer that copied entries
// until it met the bad one would be caught by the file no longer reading "old".
TEST_F(MapUploads, HostileArchivesChangeNothing) {
    ASSERT_TRUE(testkit::writeFile(map("m.pgm"), "old"));
    struct Case {
        char const* label;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    std::vector<Case> const cases = {
        {"zip-slip entry", {{"m.pgm", "new"}, {"../evil.txt", "x"}}},
        {"zip-slip below the vision map", {{"m.pgm", "new"}, {"vismap/m/../../../evil.txt", "x"}}},
        {"absolute path", {{"m.pgm", "new"}, {"/tmp/evil.txt", "x"}}},
        {"link", {{"m.pgm", "new"}, {"m.png", "->/etc/passwd"}}},
        {"another map's file", {{"m.pgm", "new"}, {"other.pgm", "x"}}},
        {"name that is not plain", {{"-m.pgm", "new"}}},
    };
    std::uint64_t stamp = 100;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const before = mapFolderEntries();
        // Every case needs its own timestamp. A repeated one would be dropped as already
        // completed, and the checks below would pass without the archive being looked at.
        upload(0x1D, zipOf(c.entries), ++stamp);
        EXPECT_EQ(testkit::readFile(map("m.pgm")), "old");
        EXPECT_FALSE(std::filesystem::exists(home_.file("bralon/evil.txt")));
        EXPECT_FALSE(std::filesystem::exists(home_.file("evil.txt")));
        EXPECT_FALSE(std::filesystem::exists(map("m.png")));
        EXPECT_FALSE(std::filesystem::exists(map("other.pgm")));
        EXPECT_FALSE(std::filesystem::exists(map(".upload_staging")));
        // The refused archive itself stays stored (and counted against the upload quota).
        std::filesystem::remove(map("m.zip"));
        std::filesystem::remove(map(".uploaded_maps"));
        EXPECT_EQ(mapFolderEntries(), before);
    }
    EXPECT_TRUE(drivertest::driverLogged("map upload failed"));
}

// Only the part after the last stop is cut, so a.b.c names the map a.b. The entry does not have
// the name of one of that map's files and is left out of the installation.
TEST_F(MapUploads, FirstEntryWithSeveralStopsLosesOnlyTheLast) {
    upload(0x1D, zipOf({{"a.b.c", "x"}}));
    EXPECT_TRUE(std::filesystem::exists(map("a.b.zip")));
    EXPECT_FALSE(std::filesystem::exists(map("a.b.c"))) << "not one of map a.b's own files";
}

// The four pixels probe the conversion: 0 stays 0, while 1, 205 and 255 all become 255. Type 0x13
// installs into two folders, so both copies are read back.
TEST_F(MapUploads, AMapFileIsInstalledTwiceWithItsImageConvertedToPgm) {
    cv::Mat grey(1, 4, CV_8UC1);
    grey.at<uchar>(0, 0) = 0;
    grey.at<uchar>(0, 1) = 1;
    grey.at<uchar>(0, 2) = 205;
    grey.at<uchar>(0, 3) = 255;
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", grey, png));
    upload(0x13, zipOf({{"site_a.png", std::string(png.begin(), png.end())}, {"site_a.yaml", "y"}}));
    for (std::string const& pgm : {map("site_a.pgm"), home_.file("bralon/dariz/data/site_a.pgm")}) {
        SCOPED_TRACE(pgm);
        // Reading unchanged keeps the stored depth and channels, so the type check below sees the
        // file's own format and not a converted one.
        cv::Mat const out = cv::imread(pgm, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(out.empty());
        ASSERT_EQ(out.type(), CV_8UC1);
        EXPECT_EQ(out.at<uchar>(0, 0), 0);
        EXPECT_EQ(out.at<uchar>(0, 1), 255);
        EXPECT_EQ(out.at<uchar>(0, 2), 255);
        EXPECT_EQ(out.at<uchar>(0, 3), 255);
    }
    EXPECT_TRUE(std::filesystem::exists(home_.file("bralon/dariz/data/site_a.yaml")));
}

TEST_F(MapUploads, AMapImageAnnouncingGigapixelsIsNotDecoded) {
    // A PNG signature and IHDR chunk announcing 20000 x 20000 pixels (over the grid-cell bound), nothing behind it.
    std::string png = "\x89PNG\r\n\x1a\n";
    // The length is given explicitly because the literal starts with zero bytes, which would
    // otherwise end the string. The 0x0d states 13 bytes of IHDR data: 4 for the width, 4 for the
    // height and the 5 appended after the loop.
    png += std::string("\0\0\0\x0dIHDR", 8);
    for (std::uint32_t v : {20000u, 20000u}) {
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<char>(v >> s));
    }
    png += std::string("\x08\x00\x00\x00\x00", 5) + std::string(4, '\0');
    // At one byte per pixel, 20000 x 20000 needs about 381 MiB, so the image is refused on its
    // announced size alone.
    upload(0x13, zipOf({{"big.png", png}, {"big.yaml", "y"}}));
    EXPECT_TRUE(drivertest::driverLogged(
        "map upload of big refused: its image of 20000 x 20000 pixels is over the map memory budget of 256 MiB"));
    // The fallback keeps the file's bytes under the PGM name; nothing was decoded.
    EXPECT_EQ(testkit::readFile(map("big.pgm")), png);
}

// Transfers are told apart by timestamp and not by type. Each of the two frames below brings 4 of
// the 8 stated bytes, and since the second is of type 0x11 the joined text is stored as the pose
// file.
TEST_F(MapUploads, MapPoseIsStoredAsReceivedAndSharesTimestampsWithArchives) {
    upload(0x11, "1 2 3\n4 5 6\n");
    EXPECT_EQ(testkit::readFile(home_.file("bralon/map_pose.txt")), "1 2 3\n4 5 6\n");
    // A pose frame and an archive frame of one timestamp feed one transfer; the last frame's type decides.
    QByteArray const text = "pose";
    link_->parseData({uploadFrame(0x1D, 5, 8, 2, 1, text)});
    link_->parseData({uploadFrame(0x11, 5, 8, 2, 2, text)});
    link_->dispatchQueued();
    EXPECT_EQ(testkit::readFile(home_.file("bralon/map_pose.txt")), "posepose");
}

// The files a map upload of `name` installs: map image, YAML and the vision-map folder.
QByteArray mapZip(std::string const& name, std::string const& image = "P5") {
    // The image comes first because the first entry decides the name the archive is stored under.
    return zipOf({{name + ".pgm", image}, {name + ".yaml", "y"}, {"vismap/" + name + "/detail_conf.json", "{}"}});
}

// With room for two uploads and map a in use through map_path, c makes three and b goes, since a
// is older but protected. Upload d makes three again, and now c is the oldest that may go. Files
// that no upload brought are left alone.
TEST_F(MapUploads, TheOldestUploadsBeyondTheCountAreRemovedNeverTheMapInUse) {
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/params/config_site.ini"), "[Robot]\nmap_path=/m/a\n"));
    // A map the robot made itself, and a ledger line that would reach outside the map folder.
    ASSERT_TRUE(testkit::writeFile(map("own.zip"), "z"));
    ASSERT_TRUE(testkit::writeFile(map("own.pgm"), "P5"));
    ASSERT_TRUE(testkit::writeFile(home_.file("bralon/outside.zip"), "z"));
    // Joined to the map folder, this entry would point at the outside.zip written above, so that
    // file's survival shows the line is not followed.
    ASSERT_TRUE(testkit::writeFile(map(".uploaded_maps"), "../outside\n"));
    start(2);
    upload(0x1D, mapZip("a"), 1);
    // Type 0x13 puts b into the second data folder too, so its removal has to clear both places.
    upload(0x13, mapZip("b"), 2);
    EXPECT_TRUE(std::filesystem::exists(home_.file("bralon/dariz/data/b.yaml")));
    upload(0x1D, mapZip("c"), 3);
    for (std::string const& gone : {map("b.zip"), map("b.pgm"), map("b.yaml"), map("vismap/b"),
                                    home_.file("bralon/dariz/data/b.yaml"), home_.file("bralon/dariz/data/vismap/b")}) {
        SCOPED_TRACE(gone);
        EXPECT_FALSE(std::filesystem::exists(gone)) << "the oldest upload not in use goes";
    }
    EXPECT_TRUE(drivertest::driverLogged("removed the oldest upload b"));
    upload(0x1D, mapZip("d"), 4);
    EXPECT_FALSE(std::filesystem::exists(map("c.zip")));
    EXPECT_FALSE(std::filesystem::exists(map("vismap/c")));
    for (std::string const& kept : {map("a.zip"), map("a.pgm"), map("vismap/a/detail_conf.json"), map("d.zip"),
                                    map("d.pgm"), map("own.zip"), map("own.pgm"), home_.file("bralon/outside.zip")}) {
        SCOPED_TRACE(kept);
        EXPECT_TRUE(std::filesystem::exists(kept));
    }
    // The ledger lists uploads from oldest to newest; the removed ones and the line pointing
    // outside are gone from it.
    EXPECT_EQ(testkit::readFile(map(".uploaded_maps")), "a\nd\n");
}

TEST_F(MapUploads, UploadsBeyondTheByteBoundAreRemovedOldestFirst) {
    // Pseudo-random bytes hardly compress, so the stored archive is about as large as the image.
    // Together they come to some 600000 bytes, which puts a single upload over the bound of
    // 500000.
    std::string noise(300000, '\0');
    std::uint32_t seed = 11;
    for (char& c : noise) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short periods
        // and would compress.
        c = static_cast<char>(seed >> 24);
    }
    start(8, 500000);
    upload(0x1D, mapZip("x", noise), 1);
    EXPECT_TRUE(std::filesystem::exists(map("x.pgm"))) << "the newest upload stays even alone over the bound";
    EXPECT_TRUE(drivertest::driverLogged("the map in use and the newest upload stay"));
    upload(0x1D, mapZip("y", noise), 2);
    EXPECT_FALSE(std::filesystem::exists(map("x.zip")));
    EXPECT_FALSE(std::filesystem::exists(map("x.pgm")));
    EXPECT_TRUE(std::filesystem::exists(map("y.pgm")));
    // Uploaded again, a name becomes the newest: the other one goes.
    upload(0x1D, mapZip("x", noise), 3);
    EXPECT_TRUE(std::filesystem::exists(map("x.pgm")));
    EXPECT_FALSE(std::filesystem::exists(map("y.pgm")));
}

TEST_F(MapUploads, ARecordedUploadSentAgainIsNotInstalledAgain) {
    upload(0x1D, mapZip("r"), 7);
    // With the installed image deleted, a second installation would show by bringing it back.
    ASSERT_TRUE(std::filesystem::remove(map("r.pgm")));
    upload(0x1D, mapZip("r"), 7);
    EXPECT_FALSE(std::filesystem::exists(map("r.pgm")));
    EXPECT_TRUE(drivertest::driverLogged("upload 7 was already completed"));
    upload(0x1D, mapZip("r"), 8);
    EXPECT_TRUE(std::filesystem::exists(map("r.pgm"))) << "a new timestamp is a new upload";
}

// Looks only for crashes and hangs, not for results. The fixed seed starts every run from the same
// sequence of numbers.
TEST_F(MapUploads, RandomAndTruncatedUploadFramesCrashNothing) {
    QByteArray const zip = zipOf({{"r.pgm", "P5"}});
    std::uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    for (int i = 0; i < 400; ++i) {
        for (std::uint8_t type : {0x1D, 0x13, 0x11}) {
            // Eight timestamps, totals of 1 to 3 and indices of 0 to 3 make frames share transfers
            // often, repeat chunks and point outside the total.
            QByteArray f = uploadFrame(type, next() % 8, static_cast<std::uint32_t>(zip.size()), 1 + next() % 3,
                                       next() % 4, zip.left(static_cast<int>(next() % (zip.size() + 1))));
            // Cuts the frame anywhere from nothing to its full length, so it can end inside the
            // header as well as inside the chunk.
            f.truncate(static_cast<int>(next() % (f.size() + 1)));
            // About half of the longer frames get one byte replaced, from offset 4 on, so the
            // damage falls on the header fields, the chunk or the check byte and never on the
            // type.
            if (f.size() > 4 && next() % 2) f[static_cast<int>(4 + next() % (f.size() - 4))] = static_cast<char>(next());
            // A frame this short has no type byte, and the write to f[3] below would land past its
            // end.
            if (f.size() < 4) continue;
            f[3] = static_cast<char>(type);
            link_->parseData({f});
        }
        // Dispatching after at most three frames keeps the command queue short, so frames reach
        // the receiver instead of piling up.
        link_->dispatchQueued();
    }
    SUCCEED();
}

}  // namespace
