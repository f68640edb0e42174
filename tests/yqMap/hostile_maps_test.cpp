// Map files and map archives made to exhaust the robot: decompression bombs in zip and tar, a listing
// that lies about sizes, an image header that announces billions of pixels, an image whose content is
// not what its name says, and a text map with one stray far point. Each is refused with an error or a
// line naming the file, with memory and disk bounded and nothing outside the staging folder written.

#include <gtest/gtest.h>

#include "build_paths.h"

#include <QFileInfo>
#include <QString>

#include <sstream>
#include <string>
#include <vector>

#include "algo/foundation/cv_utils.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/map_reader_mapper.h"
#include "kit/log4cpp_config.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "nav/map_reader/map_reader.h"
#include "yqCommon/VosVariant.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"
#include "yqMap/MapManager.h"
#include "yqMap/SafeArchive.h"
#include "yqMap/zip_writer.h"

namespace hostile_maps_test {

namespace {

std::set<std::string> const kAllowed = {"m.pgm", "m.yaml", "m.feature.json"};

bool exists(std::string const& path) { return QFileInfo::exists(QString::fromStdString(path)); }

mapfiles::UnpackLimits smallLimits() {
    mapfiles::UnpackLimits limits;
    limits.max_file_bytes = 1 << 20;
    limits.max_total_bytes = 3 << 19;  // 1.5 MiB
    limits.timeout_ms = 60000;
    return limits;
}

TEST(HostileInput, ZipArchivesThatUnpackBeyondTheLimitsAreStoppedAtTheFirstExcess) {
    struct Case {
        char const* label;
        std::vector<testzip::Entry> entries;
        std::string error;
    };
    testzip::Entry bomb{"m.pgm", "P5\n4096 4096\n255\n"};
    bomb.deflate = true;
    bomb.zeros = 64ull << 20;  // 64 MiB of zeros in about 64 KB
    testzip::Entry liar{"m.pgm", "P5\n2 2\n255\n"};
    liar.deflate = true;
    liar.zeros = 4u << 20;
    liar.stated_size = 10;  // the listing says 10 bytes
    testzip::Entry half1{"m.pgm", ""}, half2{"m.yaml", ""};
    half1.deflate = half2.deflate = true;
    half1.zeros = half2.zeros = 900u << 10;
    std::vector<Case> const cases = {
        {"decompression bomb, refused by its stated size", {bomb}, "too large: m.pgm"},
        {"listing claims 10 bytes", {liar}, "unpacked file too large: m.pgm"},
        {"two files over the total", {half1, half2}, "archive content too large"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        std::string const zip = testzip::makeZip(c.entries);
        ASSERT_LT(zip.size(), 200000u) << "the fixture itself stays small";
        testkit::writeFile(dir.file("a.zip"), zip);
        std::string const staging = dir.file("work/m");
        auto const r = mapfiles::unpackArchive(dir.file("a.zip"), mapfiles::ArchiveKind::Zip, staging, kAllowed, false,
                                               smallLimits());
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_FALSE(exists(staging)) << "staging removed, nothing of the content stays on disk";
    }
}

TEST(HostileInput, TarBombIsStoppedAtTheFirstExcess) {
    testkit::TempDir dir;
    // 8 MiB of zeros pack into a few hundred bytes of bzip2.
    {
        std::string const zeros(8u << 20, '\0');
        ASSERT_TRUE(testkit::writeFile(dir.file("src/m.pgm"), zeros));
    }
    std::string out;
    ASSERT_TRUE(mapfiles::runTool("tar", {"-cjf", dir.file("t.tar.bz2"), "-C", dir.file("src"), "m.pgm"}, 30000, out))
        << out;
    std::string const staging = dir.file("work/v");
    auto const r = mapfiles::unpackArchive(dir.file("t.tar.bz2"), mapfiles::ArchiveKind::TarBz2, staging, kAllowed,
                                           false, smallLimits());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("too large"), std::string::npos) << r.error;
    EXPECT_FALSE(exists(staging));
}

TEST(HostileInput, ImagesAreCheckedByTheirHeaderBeforeDecoding) {
    struct Case {
        char const* label;
        std::string name;
        std::string bytes;
        std::string line;  // in the refusal, empty when the image is read
    };
    std::string const png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x10\0\0\0\x10\0\x08\0\0\0\0", 29);
    std::vector<Case> const cases = {
        {"header announces 10^10 pixels", "big.pgm", "P5\n100000 100000\n255\n\0\0\0\0", "more than the limit"},
        {"comment inside the header", "big2.pgm", "P5\n# made by hand\n100000\n# again\n 100000 255\n", "more than the limit"},
        {"png content named pgm", "fake.pgm", png, "not what its name says"},
        {"neither format", "junk.png", "GIF89a......", "not a PNG, PNM or BMP image"},
        {"small image is read", "ok.pgm", std::string("P5\n2 2\n255\n\0\1\2\3", 15), ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        testkit::writeFile(dir.file(c.name), c.bytes);
        testing::internal::CaptureStdout();
        cv::Mat const image = algo::imreadSafe(dir.file(c.name), -1);
        std::string const printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(image.empty(), !c.line.empty()) << printed;
        if (!c.line.empty()) {
            EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
            EXPECT_NE(printed.find(dir.file(c.name)), std::string::npos) << "the line names the file: " << printed;
        }
    }
}

TEST(HostileInput, MapWithAStrayFarPointIsRefusedNamingTheFile) {
    testkit::TempDir dir;
    std::string const base = dir.file("far");
    algo::MapperMap source;
    // 10 km by 1 km at 5 cm: 4 * 10^9 cells.
    source.points = {algo::point<double>(0.0, 0.0), algo::point<double>(0.5, 0.25),
                     algo::point<double>(10000.0, 1000.0)};
    testkit::writeFile(base + ".map.yaml", "%YAML:1.0\nresolution:0.05\norigin:[0, 0, 0]\nnegate:0\n");
    ASSERT_TRUE(algo::MapSaveMapper::save(base + ".map", source));
    testkit::writeFile(base + ".map_trust.pgm", std::string("P5\n2 2\n255\n\0\0\0\0", 15));
    testing::internal::CaptureStdout();
    std::vector<VosVariant> bundle;
    bool const ok = MapManager::ReadMap(base + ".map", bundle);
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Map " + base + ".map refused"), std::string::npos) << out;
    EXPECT_TRUE(bundle.empty());
    // The grid builder itself refuses as well, for any other caller.
    EXPECT_EQ(algo::conver2FeasibleMap(source.points).width, 0);
}

TEST(HostileInput, MapsWithMorePointsThanTheLimitAreRefusedBeforeTheirPointsAreMade) {
    // 2237 x 2237 obstacle cells (5,004,169 points; about 5 MB of image, some KB zipped) would cost the
    // robot about 800 MB; stripes over a 10^8-cell image, 5 * 10^7 points, took 4 GB and more.
    std::size_t const side = 2237;
    std::uint64_t const points = side * side;
    ASSERT_GT(points, algo::maxMapPoints());
    testkit::TempDir dir;
    std::string const nav = dir.file("walls");
    testkit::writeFile(nav + ".yaml", "image: walls.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n");
    testkit::writeFile(nav + ".pgm", "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n" +
                                         std::string(points, '\0'));
    // A text map of one point more than the limit, each a short line (a compressed upload carries it).
    std::string const text = dir.file("dots.map");
    {
        std::string body = "2D-Map\nResolution: 50\nDATA\n";
        body.reserve(body.size() + 4 * (algo::maxMapPoints() + 1));
        for (std::uint64_t i = 0; i <= algo::maxMapPoints(); ++i) body += "0 0\n";
        testkit::writeFile(text, body);
    }
    testkit::writeFile(text + ".yaml", "%YAML:1.0\nresolution:0.05\norigin:[0, 0, 0]\nnegate:0\n");
    testkit::writeFile(text + "_trust.pgm", std::string("P5\n2 2\n255\n\0\0\0\0", 15));
    struct Case {
        char const* label;
        std::string path;
        std::string line;
    };
    Case const cases[] = {
        {"navigation image", nav, "Map " + nav + ".pgm refused: it holds " + std::to_string(points) + " points"},
        {"text map", text, "Map " + text + " refused: it holds 5000001 points, more than the limit of 5000000"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        std::vector<VosVariant> bundle;
        bool const ok = MapManager::ReadMap(c.path, bundle);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok);
        EXPECT_TRUE(bundle.empty());
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

TEST(HostileInput, TopologyFileOfMoreObjectsThanTheLimitRefusesTheMap) {
    // One goal line of a dozen bytes becomes an object of several hundred: a topology file from an
    // uploaded archive may not hold more than 100,000 (a large site has a few thousand).
    testkit::TempDir dir;
    std::string const base = dir.file("many");
    testkit::writeFile(base + ".yaml", "image: many.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n");
    testkit::writeFile(base + ".pgm", std::string("P5\n2 2\n255\n\0\xfe\xfe\xfe", 15));
    struct Case {
        char const* label;
        int goals;
        bool loads;
    };
    Case const cases[] = {
        {"three goals", 3, true},
        {"one goal past the limit", yqind_libs::MapReader::kMaxObjects + 1, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string topology = "MapId: 1\n";
        topology.reserve(topology.size() + 13 * static_cast<std::size_t>(c.goals));
        for (int i = 0; i < c.goals; ++i) topology += "Zaruz: Goal\n";
        testkit::writeFile(base + ".yaml.yqmap", topology);
        testing::internal::CaptureStdout();
        std::vector<VosVariant> bundle;
        bool const ok = MapManager::ReadMap(base, bundle);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.loads) << out;
        bool const refusalLine =
            out.find("Map " + base + ".yaml.yqmap refused: more than 100000 goals") != std::string::npos;
        EXPECT_EQ(refusalLine, !c.loads) << out;
    }
}

// A map's memory estimate (9 bytes a cell, 160 a point) against the budget, which a host may change.
TEST(HostileInput, MapMemoryBudgetCountsCellsAndPoints) {
    struct Case {
        char const* label;
        std::uint64_t budget;
        std::uint64_t cells;
        std::uint64_t points;
        bool fits;
    };
    std::uint64_t const mib = 1ULL << 20;
    std::vector<Case> const cases = {
        {"a 200 m x 100 m hall with its walls", algo::kDefaultMapMemoryBudget, 8000000, 400000, true},
        {"2236 x 2236 cells all occupied", algo::kDefaultMapMemoryBudget, 4999696, 4999696, false},
        {"9990 x 9990 cells from the header alone", algo::kDefaultMapMemoryBudget, 99800100, 0, false},
        {"exactly the budget", 90 * mib, 10 * mib, 0, true},
        {"one point more", 90 * mib, 10 * mib, 1, false},
        {"a forged header's cells do not wrap", algo::kDefaultMapMemoryBudget, ~0ULL / 4, 0, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        algo::setMapMemoryBudget(c.budget);
        testing::internal::CaptureStdout();
        EXPECT_EQ(algo::mapMemoryFits(c.cells, c.points, "m.pgm"), c.fits);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Map m.pgm refused: ") == 0, !c.fits) << out;
    }
    algo::setMapMemoryBudget(algo::kDefaultMapMemoryBudget);
}

// The delivered logging service (bin/lib/libyqLogger.so) loaded in this program with the category
// "Platform" written to a file of a temporary folder, for as long as the object lives. The map files' code
// linked into this program is one more copy of it beside those of the modules, and no host tells it where
// its lines go.
class RealPlatformLog {
public:
    RealPlatformLog() {
        std::string const params = dir_.file("logParams");
        testkit::writeFile(params + "/log4cpp_Platform.conf",
                           testkit::log4cppCategoryConfig("Platform", "DEBUG", path()));
        loaded_ = framework::ModuleLoader::load(QStringLiteral("Logger"), QString(MAP_TEST_LIB_DIR)) == 0;
        if (!loaded_) return;
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), "log_params_path", params);
        framework::ModuleLoader::initialize(QStringLiteral("Logger"));
    }
    ~RealPlatformLog() {
        if (!loaded_) return;
        framework::ModuleLoader::uninitialize(QStringLiteral("Logger"));
        framework::ModuleLoader::unload(QStringLiteral("Logger"));
    }
    RealPlatformLog(RealPlatformLog const&) = delete;
    RealPlatformLog& operator=(RealPlatformLog const&) = delete;

    bool loaded() const { return loaded_; }
    std::string path() const { return dir_.file("Platform.log"); }
    // The lines of the level ("WARN", ...) whose text after the logger's time and thread stamps is text,
    // once count of them are in the file (the logger writes on its own thread).
    int waitFor(std::string const& level, std::string const& text, int count) const {
        int found = 0;
        testkit::waitUntil([&] {
            std::istringstream in(testkit::readFile(path()));
            found = 0;
            for (std::string got; std::getline(in, got);) {
                bool const ofLevel = got.rfind(level + "|", 0) == 0;
                bool const ofText = got.size() > text.size() &&
                                    got.compare(got.size() - text.size() - 1, std::string::npos, " " + text) == 0;
                found += ofLevel && ofText ? 1 : 0;
            }
            return found >= count;
        });
        return found;
    }

private:
    testkit::TempDir dir_;
    bool loaded_ = false;
};

TEST(HostileInput, DeeplyNestedFeatureFileIsRefusedByReadersAndWriters) {
    RealPlatformLog const log;
    ASSERT_TRUE(log.loaded()) << framework::ModuleLoader::last_error_string().toStdString();
    // A feature file from the fleet's map archive with 100,000 nested arrays: writing floor codes or
    // reflectors back into it overflowed the stack. Refused on reading, with a line; nothing written.
    testkit::TempDir dir;
    std::string const map = dir.file("m");
    std::string const text = "{\"QrInfo\":null,\"deep\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    ASSERT_TRUE(testkit::writeFile(map + ".feature.json", text));
    MapManager::Plates plates;
    MapManager::QrPoses poses;
    EXPECT_FALSE(MapManager::ReadReflector(map, plates));
    EXPECT_FALSE(MapManager::ReadQrInfo(map, poses));
    poses["A1"] = algo::orientedpoint<double, double>(1.0, 2.0, 0.0);
    EXPECT_FALSE(MapManager::WriteQrInfo(map, poses));
    EXPECT_FALSE(MapManager::WriteReflector(map, plates));
    EXPECT_EQ(testkit::readFile(map + ".feature.json"), text);
    // Each refusal is a warning in the robot's log, not only a line of standard output, whichever module's
    // copy of the readers met the file.
    std::string const refusal = map + ".feature.json refused: nested deeper than 64 levels";
    EXPECT_EQ(log.waitFor("WARN", refusal, 4), 4) << testkit::readFile(log.path());
    // A file of ordinary depth is still written.
    ASSERT_TRUE(testkit::writeFile(map + ".feature.json", "{\"QrInfo\":null,\"ok\":[[[1]]]}"));
    EXPECT_TRUE(MapManager::WriteQrInfo(map, poses));
}

}  // namespace

}  // namespace hostile_maps_test
