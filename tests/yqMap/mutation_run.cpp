// A seeded random-mutation run over the readers of outside files: data-center snapshots, map images,
// text maps and map archives (zip and tar). Each input is a mutated copy of a valid seed (bit flips,
// byte overwrites with edge values, inserted or deleted runs, truncation, a copied block, a large
// length field); the reader must return (with any result) without crashing, and under the address
// sanitizer without any invalid access. In the test suite it runs a few hundred inputs; the program
// "mutation_run <seconds> <seed>" runs for a given time and prints the count of inputs tried.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "algo/foundation/cv_utils.h"
#include "algo/foundation/map_reader_mapper.h"
#include "kit/test_paths.h"
#include "yqCommon/VosVariant.h"
#include "yqCrate/CrateLog.h"
#include "yqCrate/DataAccessInterface.h"
#include "yqMap/MapManager.h"
#include "yqMap/SafeArchive.h"
#include "yqMap/zip_writer.h"

namespace {

// Writes the lowest byte first, whatever the byte order of the host: 1 becomes \x01 followed by
// seven zero bytes. The string may hold zeros anywhere, so it must be handled by its size and not
// as a C string.
std::string u64(std::uint64_t v) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
    return out;
}

// The first length covers everything after itself: key, value and the two 8-byte length fields,
// hence the 16. For key "a" and value "1" it is 18, and the whole record takes 4 + 8 + 18 = 30
// bytes.
std::string record(std::string const& key, std::string const& value) {
    return "yqmz" + u64(key.size() + value.size() + 16) + u64(key.size()) + key + u64(value.size()) + value;
}

// The comment line in the header gives mutations the header's comment handling to hit as well.
// Pixel values step by 37 and wrap at 256, so they go 0, 37, 74 and on, with the eighth being 259
// - 256 = 3.
std::string pgm(int w, int h) {
    std::string out = "P5\n# seed\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int i = 0; i < w * h; ++i) out.push_back(static_cast<char>((i * 37) & 0xff));
    return out;
}

// kReaders must stay last, because runMutations uses it as the number of readers to take turns. A
// new reader goes before it and needs its own case in runOne, or its turns do nothing.
enum Reader { kSnapshot, kImage, kTextMap, kZip, kTar, kReaders };

// Each member holds the full bytes of one valid file, so the folder used to build them is not
// needed afterwards.
struct Seeds {
    std::string snapshot, image, textMap, zip, tar;
};

Seeds makeSeeds(testkit::TempDir const& dir) {
    Seeds s;
    s.snapshot = record("a", "1") + record("key/b", "value two") + record("z", std::string(40, 'v'));
    s.image = pgm(6, 4);
    algo::MapperMap map;
    map.points = {algo::point<double>(0.0, 0.0), algo::point<double>(0.5, 0.25), algo::point<double>(1.0, 2.0)};
    algo::MapObject goal;
    goal.type = 5;
    goal.name = "G1";
    map.objects.push_back(goal);
    // The text map comes from the real writer and is read back as bytes, so the seed follows the
    // format when the writer changes.
    algo::MapSaveMapper::save(dir.file("seed.map"), map);
    s.textMap = testkit::readFile(dir.file("seed.map"));
    testzip::Entry deflated{"m.yaml", "image: m.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n"};
    // One entry is deflated so that mutations also reach the unpacking of compressed data.
    deflated.deflate = true;
    s.zip = testzip::makeZip({{"m.pgm", pgm(3, 3)}, deflated, {"m.feature.json", "{\"a\":1}"}});
    testkit::writeFile(dir.file("tarsrc/m.pgm"), pgm(3, 3));
    testkit::writeFile(dir.file("tarsrc/m.yaml"), "origin: [0, 0, 0]\n");
    std::string out;
    // The archive is compressed with bzip2 as a whole, so mutations change the compressed stream
    // and not the tar headers directly.
    mapfiles::runTool("tar", {"-cjf", dir.file("seed.tar.bz2"), "-C", dir.file("tarsrc"), "m.pgm", "m.yaml"}, 30000,
                      out);
    s.tar = testkit::readFile(dir.file("seed.tar.bz2"));
    return s;
}

// Applies one to four changes, each to the result of the one before. A truncation may leave
// nothing for the next round, so every change has to accept an empty input.
std::string mutate(std::string input, std::mt19937_64& rng) {
    // Gives an index from 0 to n - 1, and 0 for n = 0, where the remainder would be undefined.
    auto pick = [&](std::size_t n) { return n == 0 ? std::size_t(0) : static_cast<std::size_t>(rng() % n); };
    int const rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds; ++r) {
        switch (rng() % 7) {
        case 0:  // flip one bit
            if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1 << (rng() % 8));
            break;
        case 1: {  // an edge value
            static char const edges[] = {'\0', '\x01', '\x7f', '\x80', '\xff', '9', '-', '\n'};
            if (!input.empty()) input[pick(input.size())] = edges[rng() % sizeof(edges)];
            break;
        }
        case 2:  // truncate
            // The new size runs from 0 to the present size, so the input may be emptied or left as
            // it is.
            input.resize(pick(input.size() + 1));
            break;
        case 3: {  // insert a run
            std::string const run(1 + pick(64), static_cast<char>(rng()));
            input.insert(pick(input.size() + 1), run);
            break;
        }
        case 4: {  // delete a run
            std::size_t const at = pick(input.size() + 1);
            // The start may equal the size, which erase accepts, and a count of up to 64 that runs
            // past the end is cut there.
            input.erase(at, pick(65));
            break;
        }
        case 5: {  // copy a block elsewhere
            if (input.size() > 2) {
                std::size_t const from = pick(input.size());
                std::string const block = input.substr(from, 1 + pick(32));
                input.insert(pick(input.size() + 1), block);
            }
            break;
        }
        case 6: {  // a huge little-endian length
            if (input.size() >= 8) {
                // The last start is size - 8, so the eight replaced bytes always lie inside and
                // the size stays the same. An input of exactly 8 bytes allows only 0.
                std::size_t const at = pick(input.size() - 7);
                // Either all low bits set, from 2^64 - 1 down to 2^25 - 1, or a single power of
                // two up to 2^63. Both shifts stay below 64, as the language requires.
                std::string const big = u64(rng() % 2 ? ~0ull >> pick(40) : 1ull << pick(64));
                input.replace(at, 8, big);
            }
            break;
        }
        }
    }
    return input;
}

// Runs one mutated input through one reader in a fresh folder.
void runOne(Reader reader, Seeds const& seeds, std::mt19937_64& rng) {
    testkit::TempDir dir;
    switch (reader) {
    case kSnapshot: {
        testkit::writeFile(dir.file("Recover1700000000000.txt"), mutate(seeds.snapshot, rng));
        // Half of the runs have a second snapshot with a smaller number in its name, mutated on
        // its own, so recovery also meets a folder with more than one file.
        if (rng() % 2) testkit::writeFile(dir.file("Recover1600000000000.txt"), mutate(seeds.snapshot, rng));
        Crate::DataAccessInterface store(Crate::RecoverTableOptions{dir.path(), 5000, nullptr});
        std::string sub;
        store.Data_Rescover(sub, false);
        store.Data_Get("a");
        break;
    }
    case kImage: {
        // The seed is a PGM, so under the name m.png the content and the name disagree, which
        // takes the reader through its check of the two.
        char const* name = rng() % 2 ? "m.pgm" : "m.png";
        testkit::writeFile(dir.file(name), mutate(seeds.image, rng));
        // The flag is -1 or 0: OpenCV's unchanged and grayscale modes.
        algo::imreadSafe(dir.file(name), static_cast<int>(rng() % 2) - 1);
        break;
    }
    case kTextMap: {
        testkit::writeFile(dir.file("t.map"), mutate(seeds.textMap, rng));
        // The side files stay valid, so whatever happens to the load comes from the mutated text
        // map.
        testkit::writeFile(dir.file("t.map.yaml"), "%YAML:1.0\nresolution:0.05\norigin:[0, 0, 0]\nnegate:0\n");
        testkit::writeFile(dir.file("t.map_trust.pgm"), pgm(2, 2));
        std::vector<VosVariant> bundle;
        MapManager::ReadMap(dir.file("t.map"), bundle);
        break;
    }
    case kZip:
    case kTar: {
        bool const zip = reader == kZip;
        std::string const archive = dir.file(zip ? "a.zip" : "a.tar.bz2");
        testkit::writeFile(archive, mutate(zip ? seeds.zip : seeds.tar, rng));
        // Tight limits keep a mutated length or stream from filling the disk or holding up the
        // run: 1 MiB a file, 2 MiB in all and 10 seconds.
        mapfiles::UnpackLimits limits;
        limits.max_file_bytes = 1 << 20;
        limits.max_total_bytes = 2 << 20;
        limits.timeout_ms = 10000;
        mapfiles::unpackArchive(archive, zip ? mapfiles::ArchiveKind::Zip : mapfiles::ArchiveKind::TarBz2,
                                dir.file("staging"), {"m.pgm", "m.yaml", "m.feature.json"}, false, limits);
        break;
    }
    default:
        break;
    }
}

// Runs inputs until `count` were tried or `seconds` passed; returns the count.
std::uint64_t runMutations(std::uint64_t seed, std::uint64_t count, double seconds) {
    // Log lines are dropped during the run, since damaged snapshots could produce a great many.
    // The sink is shared by the whole program, so it is reset before returning.
    Crate::SetLogSink([](int, std::string const&) {});
    testkit::TempDir seedDir;
    Seeds const seeds = makeSeeds(seedDir);
    // One generator serves the whole run, so each input depends on all draws before it. Repeating
    // a particular input means starting again from the same seed.
    std::mt19937_64 rng(seed);
    auto const end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t tried = 0;
    while (tried < count && std::chrono::steady_clock::now() < end) {
        // Readers take turns, so 500 inputs give each of the five 100. The clock is read only
        // between inputs, and a slow one can run past the end time.
        runOne(static_cast<Reader>(tried % kReaders), seeds, rng);
        ++tried;
    }
    Crate::SetLogSink(nullptr);
    return tried;
}

}  // namespace

#ifdef YQ_MUTATION_MAIN
// The count is set to the largest value, so only the time ends the run. The closing line is
// reached only if no input brought the program down, and it goes to stderr, apart from the
// refusals that readers print on stdout.
int main(int argc, char** argv) {
    double const seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    std::uint64_t const seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    std::uint64_t const tried = runMutations(seed, ~0ull, seconds);
    std::fprintf(stderr, "mutation run: %llu inputs tried in %.0f s (seed %llu), no crash\n",
                 static_cast<unsigned long long>(tried), seconds, static_cast<unsigned long long>(seed));
    return 0;
}
#else
TEST(HostileInput, MutatedSnapshotsMapsAndArchivesAreReadWithoutCrashing) {
    // Readers print their refusals to standard output, so it is captured and thrown away to keep
    // them out of the test report.
    testing::internal::CaptureStdout();
    std::uint64_t const tried = runMutations(20261217, 500, 60.0);
    testing::internal::GetCapturedStdout();
    // Guards against a run that passes by doing almost nothing: more than 50 inputs means each
    // reader had at least ten.
    EXPECT_GT(tried, 50u);
}
#endif
