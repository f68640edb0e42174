// The studio's map holder, the map-point hash, the text helpers and the studio's side-file readers.
#include <gtest/gtest.h>

#include <boost/functional/hash.hpp>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "algo/foundation/utils_model_points.h"
#include "kit/test_paths.h"
#include "yqMap/map_data.h"
#include "yqStudio/MapManager.h"

namespace {

// Binary mode keeps "\r\n" and a last line without a newline exactly as the test wrote them, and
// the stream closes on return, so the file is complete before a reader opens it.
void writeStudioFile(std::string const& path, std::string const& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The range is set apart from the points and never worked out from them, so a test can pass a NaN
// range or a point that lies outside it.
algo::MapperMap studioMapWithRange(double xmin, double xmax, double ymin, double ymax,
                                   std::vector<algo::point<double>> const& points) {
    algo::MapperMap map;
    map.range = algo::Range2D(xmin, xmax, ymin, ymax);
    map.points = points;
    return map;
}

}  // namespace

TEST(MapHolder, BlocksOfTenMetresOverThePointRange) {
    // 25 m × 10 m: one row of three columns; a point on the maximum x edge goes into the third block.
    algo::MapHolder holder;
    EXPECT_TRUE(holder.trustBlocks().empty());
    // With blocks of 10 m, x = 0, 12 and 25 fall into columns 0, 1 and 2, while x = 40 is past the
    // range and goes into no block. The first point also has y = 10, the upper y edge, and must
    // still land in the single row 0.
    algo::MapperMap map = studioMapWithRange(0, 25, 0, 10, {{25.0, 10.0}, {0.0, 0.0}, {12.0, 3.0}, {40.0, 3.0}});
    map.objects.resize(2);
    map.uiLines = {"UI: a"};
    holder.setMapperMap(map);
    auto const& blocks = holder.trustBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].size(), 3u);
    ASSERT_EQ(blocks[0][2].size(), 1u);
    EXPECT_DOUBLE_EQ(blocks[0][2][0].x, 25.0);
    // The point was given by its coordinates alone, yet its entry in the block carries trust 100.
    EXPECT_EQ(blocks[0][2][0].trust, 100);
    ASSERT_EQ(blocks[0][0].size(), 1u);
    ASSERT_EQ(blocks[0][1].size(), 1u);
    // The far point stays in the copied map only.
    EXPECT_EQ(holder.mapperMap().points.size(), 4u);
    EXPECT_EQ(holder.mapperMap().objects.size(), 2u);
    EXPECT_EQ(holder.mapperMap().uiLines, map.uiLines);
    // A second call rebuilds instead of adding.
    holder.setMapperMap(holder.mapperMap());
    // The map passed to the second call came from the holder itself, so the setter must cope with
    // its own data as input. Blocks that were added to instead of rebuilt would hold 2 points
    // here.
    EXPECT_EQ(holder.trustBlocks()[0][2].size(), 1u);
}

TEST(MapHolder, RefusesRangesThatAreNotFiniteOrTooLarge) {
    struct Case {
        std::string label;
        algo::MapperMap map;
        // True when the setter must print a line containing "MapHolder". An empty map, or points
        // that merely fall outside a good range, are passed over silently.
        bool line;
    };
    double const inf = std::numeric_limits<double>::infinity();
    // The third and fourth ranges differ in kind: one is not finite, the other is finite but would
    // need 2000 x 2000 = 4,000,000 blocks. In the last case the range is good and only the points
    // are unusable, so no line is expected.
    std::vector<Case> const cases = {
        {"empty map", algo::MapperMap(), false},
        {"NaN range", studioMapWithRange(std::nan(""), 10, 0, 10, {{1, 1}}), true},
        {"infinite range", studioMapWithRange(0, inf, 0, 10, {{1, 1}}), true},
        {"20 km a side", studioMapWithRange(0, 20000, 0, 20000, {{1, 1}}), true},
        {"NaN and far points", studioMapWithRange(0, 10, 0, 10, {{std::nan(""), 1}, {1e300, -1e300}}), false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // A new holder for each case, so blocks left by one map cannot be counted for the next.
        algo::MapHolder holder;
        testing::internal::CaptureStdout();
        holder.setMapperMap(c.map);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("MapHolder") != std::string::npos, c.line) << out;
        // Points are counted rather than the block table checked for being empty, because a map
        // with a good range may have blocks that simply hold nothing.
        size_t inBlocks = 0;
        for (auto const& row : holder.trustBlocks()) {
            for (auto const& block : row) inBlocks += block.size();
        }
        EXPECT_EQ(inBlocks, 0u);
        // A refused range costs only the blocks: the map itself is still copied with its points,
        // NaN ones included.
        EXPECT_EQ(holder.mapperMap().points.size(), c.map.points.size());
    }
    // 10 km a side is still built.
    algo::MapHolder holder;
    // 10,000 m / 10 m gives 1000 blocks a side, and 9999 / 10 puts the point into index 999, the
    // last block of both directions.
    holder.setMapperMap(studioMapWithRange(0, 10000, 0, 10000, {{9999, 9999}}));
    ASSERT_EQ(holder.trustBlocks().size(), 1000u);
    EXPECT_EQ(holder.trustBlocks()[999][999].size(), 1u);
}

TEST(MapPointHash, MatchesBoostHashCombine) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.5,
                                  1e300,
                                  5e-324,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::nan("")};
    // The fixed seed makes the random values repeat from run to run, so a failing pair can be met
    // again.
    std::mt19937_64 rng(111);
    std::uniform_real_distribution<double> any(-1e6, 1e6);
    for (int i = 0; i < 40; ++i) values.push_back(any(rng));
    for (double x : values) {
        for (double y : values) {
            // The seed starts at 0 and x is combined before y. The order matters, since
            // hash_combine gives different results for (x, y) and (y, x).
            std::size_t seed = 0;
            boost::hash_combine(seed, x);
            boost::hash_combine(seed, y);
            EXPECT_EQ(hash_func({x, y}), static_cast<uint64_t>(seed)) << x << ", " << y;
        }
    }
    // 0.0 and -0.0 compare equal although their bits differ, so points used as keys of a hash
    // table must hash alike for both.
    EXPECT_EQ(hash_func({0.0, 0.0}), hash_func({-0.0, +0.0}));
}

TEST(StudioText, HasAndNum2str) {
    EXPECT_EQ(algo::num2str<int>(-12), "-12");
    EXPECT_EQ(algo::num2str<int>(7), "7");
    EXPECT_TRUE(algo::has("map.map", ".map"));
    // An empty search text counts as found in every text, even in an empty one, as the next line
    // checks.
    EXPECT_TRUE(algo::has("anything", ""));
    EXPECT_TRUE(algo::has("", ""));
    EXPECT_FALSE(algo::has("map", ".map"));
    tagRobotTask task;
    task.name = "t";
    // The value is stored under one point and looked up with another built from the same numbers,
    // so the key works by its coordinates.
    task.pathProperties[{1.0, 2.0}] = 3;
    EXPECT_EQ(task.pathProperties.at({1.0, 2.0}), 3);
}

TEST(StudioMapManager, SideFileNames) {
    struct Case {
        std::string map, qrinfo;
    };
    // The name is cut at the first ".map", not the last: "x.mapper.map" already matches inside
    // ".mapper" and leaves "x", and "a.map.bak" loses its ".bak" too. A name without ".map" gets
    // the ending appended, and the folder part stays.
    for (Case const& c : std::vector<Case>{{"a.map", "a.qrinfo"},
                                           {"a.map.bak", "a.qrinfo"},
                                           {"dir/a", "dir/a.qrinfo"},
                                           {"x.mapper.map", "x.qrinfo"}}) {
        SCOPED_TRACE(c.map);
        EXPECT_EQ(studio::MapManager::sideFile(c.map, ".qrinfo"), c.qrinfo);
    }
    EXPECT_EQ(studio::MapManager::sideFile("a.map", ".model"), "a.model");
}

TEST(StudioMapManager, ReadsQrInfoLines) {
    testkit::TempDir dir;
    struct Case {
        std::string label, text;
        std::vector<simulator::PointWithName> expected;
    };
    // A line is a name, x, y and heading, split at blanks or tabs. Fewer than four fields drop the
    // line, as with "short 1 2" and the cut-off "T6 4 5", and further fields are ignored. A number
    // is read as far as it goes: "2x" gives 2, while "abc" and "nan" give 0.
    std::vector<Case> const cases = {
        {"one entry", "T1 1.5 2.0 0.0\n", {{1.5, 2.0, 0.0, "T1"}}},
        {"blanks, extra fields, short lines",
         "  T2   3 -4 1.5 extra\nshort 1 2\n\nT3\t5 6 0.25\r\n",
         {{3, -4, 1.5, "T2"}, {5, 6, 0.25, "T3"}}},
        {"text numbers read as 0", "T4 abc 2x nan\n", {{0, 2, 0, "T4"}}},
        {"truncated last line", "T5 1 2 3\nT6 4 5", {{1, 2, 3, "T5"}}},
        {"1e300 heading", "T7 1 2 1e300\n", {{1, 2, 1e300, "T7"}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        writeStudioFile(dir.file("site.qrinfo"), c.text);
        // The list starts with a stale entry, so the size check below fails if the reader appends
        // instead of replacing.
        std::vector<simulator::PointWithName> out{{9, 9, 9, "old"}};
        testing::internal::CaptureStdout();
        EXPECT_TRUE(studio::MapManager::ReadQRInfos(dir.file("site.map"), out));
        std::string const log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("Simulator read qrinfo size: " + std::to_string(c.expected.size())), std::string::npos)
            << log;
        ASSERT_EQ(out.size(), c.expected.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].name, c.expected[i].name);
            EXPECT_DOUBLE_EQ(out[i].x, c.expected[i].x);
            EXPECT_DOUBLE_EQ(out[i].y, c.expected[i].y);
            EXPECT_DOUBLE_EQ(out[i].heading, c.expected[i].heading);
        }
    }
    std::vector<simulator::PointWithName> out{{9, 9, 9, "old"}};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(studio::MapManager::ReadQRInfos(dir.file("none.map"), out));
    EXPECT_NE(testing::internal::GetCapturedStdout().find(dir.file("none.qrinfo") + " not exists."), std::string::npos);
    // A missing file returns false and still empties the list, so a caller never keeps the entries
    // of an earlier map.
    EXPECT_TRUE(out.empty());
}

TEST(StudioMapManager, PlacesModelPointsAndSkipsUnsafeNames) {
    testkit::TempDir dir;
    std::string const models = dir.file("model") + "/";
    // Written first, so that the model folder exists before the shelf model goes into it.
    ASSERT_TRUE(testkit::writeFile(models + "README", "models of the test\n"));
    algo::writeModelPoints(models + "shelf", {{{1.0, 0.0}, {0.0, 2.0}}}, {{{0.0, 0.0}, {0.0, 0.0}}});
    // A model beside the model folder that a "../" name would reach.
    algo::writeModelPoints(dir.file("secret"), {{{7.0, 7.0}}}, {{{0.0, 0.0}}});
    // Of the seven lines only the first and the sixth place points, two each, which makes the 4
    // expected below. Three names are refused as not plain: one climbs out of the folder, one is
    // an absolute path and one has 201 characters. "shelf 1 2" lacks a heading, and "missing" has
    // no model file.
    writeStudioFile(dir.file("site.model"),
                    "shelf 1 2 1.5707963267948966\n"
                    "../secret 0 0 0\n"
                    "/dev/zero 0 0 0\n"
                    "shelf 1 2\n"
                    "missing 0 0 0\n"
                    "shelf x 0 0 tail\n" +
                        std::string(201, 's') + " 0 0 0\n");
    std::vector<algo::point<double>> out;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(studio::MapManager::ReadModelPoints(dir.file("site.map"), out, models));
    std::string const log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("\"../secret\" is not a plain file name"), std::string::npos) << log;
    EXPECT_NE(log.find("\"/dev/zero\" is not a plain file name"), std::string::npos) << log;
    // The over-long name is printed cut to 200 characters. The closing quote right after them
    // proves the cut, since the full 201 would not match.
    EXPECT_NE(log.find("\"" + std::string(200, 's') + "\" is not a plain file name"), std::string::npos) << log;
    EXPECT_NE(log.find("Simulator model_points size: 4"), std::string::npos) << log;
    ASSERT_EQ(out.size(), 4u);
    // (1, 0) of a model at (1, 2) with heading π/2 lands on (1, 3).
    EXPECT_NEAR(out[0].x, 1.0, 1e-12);
    EXPECT_NEAR(out[0].y, 3.0, 1e-12);
    // The second model point (0, 2), turned by π/2, becomes (-2, 0); moved by (1, 2) it lands on
    // (-1, 2).
    EXPECT_NEAR(out[1].x, -1.0, 1e-12);
    EXPECT_NEAR(out[1].y, 2.0, 1e-12);
    EXPECT_NEAR(out[2].x, 1.0, 1e-12);  // "x" reads as 0
    EXPECT_NEAR(out[2].y, 0.0, 1e-12);

    // Three stale points go in, to show that a missing .model file empties the output as well as
    // returning false.
    out.assign(3, {1, 1});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(studio::MapManager::ReadModelPoints(dir.file("none.map"), out, models));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("none.model not exists."), std::string::npos);
    EXPECT_TRUE(out.empty());
}
