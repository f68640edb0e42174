// Map files: the blank map byte for byte, the refusals of blank-map creation, both map forms read into
// the bundle, the feature-file readers and the writer's exact line, and the small side files.

#include <gtest/gtest.h>

#include <cmath>

#include "algo/foundation/file_funtions.h"
#include "kit/test_paths.h"
#include "yqCommon/VosVariant.h"
#include "nav/map_reader/map_reader.h"
#include "yqMap/MapManager.h"

namespace {

// Builds a binary PGM with the pixels row by row from the top image row. The caller must pass
// width times height bytes, as the size is not checked here.
std::string pgm(int width, int height, std::vector<unsigned char> const& pixels) {
    std::string out = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    out.append(pixels.begin(), pixels.end());
    return out;
}

// The application data folder is a static setting of MapManager, so SetUp points it into this
// test's own directory and TearDown sets it again; otherwise it would carry over into later tests
// of the same process. The trailing slash matters to the tests, which append file names directly
// to the folder.
class BlankMap : public ::testing::Test {
protected:
    void SetUp() override { MapManager::setAppDataFolderForTest(dir.file("dariz/data/")); }
    void TearDown() override { MapManager::setAppDataFolderForTest(std::string()); }
    testkit::TempDir dir;
};

TEST_F(BlankMap, WritesTheSevenLineDescriptionTheWhiteImageAndAnEmptyTopologyInBothFolders) {
    ASSERT_TRUE(MapManager::CreateEmptyMap(dir.file("map/hall2")));
    // The text is compared exactly, so the space after 1.0 and the spaces before the colons of the
    // two thresholds are part of what is expected.
    std::string const yaml =
        "%YAML:1.0 \nimage: hall2.pgm\nresolution: 0.05\norigin: [0, 0, 0]\nnegate: 0\n"
        "occupied_thresh : 0.65\nfree_thresh : 0.196\n";
    // One byte for each cell: 500 * 500 = 250000, all at the maximum value 255.
    std::string const image = "P5\n500 500\n255\n" + std::string(250000, '\xff');
    for (std::string folder : {dir.file("map/"), dir.file("dariz/data/")}) {
        EXPECT_EQ(testkit::readFile(folder + "hall2.yaml"), yaml) << folder;
        EXPECT_EQ(testkit::readFile(folder + "hall2.pgm"), image) << folder;
        EXPECT_TRUE(testkit::readFile(folder + "hall2.yaml.yqmap").empty()) << folder;
        // Existence is asserted apart from the content, so an absent topology file cannot pass for
        // an empty one.
        EXPECT_TRUE(algo::existFile(folder + "hall2.yaml.yqmap")) << folder;
    }
    // and the blank map reads: an empty white map
    std::vector<VosVariant> bundle;
    ASSERT_TRUE(MapManager::ReadMap(dir.file("map/hall2"), bundle));
    // A blank map has no feature file, so the bundle stops after the four grid layers, with the
    // trust layer last at index 3.
    ASSERT_EQ(bundle.size(), 4u);
    algo::GridMapTrust trust;
    ASSERT_TRUE(bundle[3].GetData(trust));
    EXPECT_EQ(trust.width, 500);
    EXPECT_EQ(trust.height, 500);
}

TEST_F(BlankMap, RefusesWhatItMustAndWritesNothing) {
    struct Case {
        char const* label;
        std::string path;
        std::string existing;  // a file made first ("" for none)
        bool created;
    };
    // The order of the cases matters. A successful creation also writes into the shared
    // application data folder, and a name found there is refused. The two refusals for hall2 in m1
    // and m2 therefore come before m4 creates hall2; placed after it, they would be refused for
    // the wrong reason. The separate folders m1 to m6 keep the prepared files of one case from
    // affecting another.
    std::vector<Case> const cases = {
        {"no folder part", "hall2", "", false},
        {"empty name", dir.file("map/"), "", false},
        {"feature file of the same name", dir.file("m1/hall2"), dir.file("m1/hall2.feature.json"), false},
        {"file named exactly the map", dir.file("m2/hall2"), dir.file("m2/hall2"), false},
        {"same name in the application data folder", dir.file("m3/dup"), dir.file("dariz/data/dup.pgm"), false},
        {"longer name does not block", dir.file("m4/hall2"), dir.file("m4/hall22.yaml"), true},
        {"other suffix after underscore does not block", dir.file("m5/hall3"), dir.file("m5/hall3_x.pgm"), true},
        {"name with a dot is never blocked", dir.file("m6/a.b"), dir.file("m6/a.yaml"), true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // A case with no prepared file skips this step; in the others the file is in place before
        // creation is tried.
        if (!c.existing.empty()) testkit::writeFile(c.existing, "x");
        EXPECT_EQ(MapManager::CreateEmptyMap(c.path), c.created);
        // The description file stands for the result in both directions: it must exist after a
        // success and must not appear after a refusal.
        EXPECT_EQ(algo::existFile(c.path + ".yaml"), c.created);
    }
    // This relies on the m4 case above having succeeded, since its own output is now what blocks
    // the name.
    EXPECT_FALSE(MapManager::CreateEmptyMap(dir.file("m4/hall2"))) << "second creation of the same name";
}

class MapForms : public ::testing::Test {
protected:
    testkit::TempDir dir;
};

// Covers one navigation map from end to end. The path has no suffix, and the reader finds the
// description, image, topology and feature files beside it. Image rows are flipped into grid rows,
// the three dark pixels become points in grid order, and each feature kind then takes a fixed
// place in the bundle after the grid layers.
TEST_F(MapForms, NavigationFormReadsPointsTrustCodesAndFeaturesInOrder) {
    std::string const base = dir.file("nav/site");
    testkit::writeFile(base + ".yaml", "image: site.pgm\nresolution: 0.1\norigin: [1.0, 2.0, 0.0]\n");
    // 3 wide, 2 high; the top image row is the larger y. Bytes: 0 obstacle(100), 215 (50), 87 (250).
    testkit::writeFile(base + ".pgm", pgm(3, 2, {0, 254, 215, 254, 87, 254}));
    // An empty topology file is valid input: the map still reads, just without goals or routes.
    testkit::writeFile(base + ".yaml.yqmap", "");
    testkit::writeFile(base + ".feature.json",
                       R"({"LocTransRatio":{"x":2,"y":3},"QrInfo":{"t1":[1,2,90]},"LocRegion":{"qr":[]}})");
    std::vector<VosVariant> bundle;
    ASSERT_TRUE(MapManager::ReadMap(base, bundle));
    // The feature file adds all four of its entries, even where a key is absent: it has no
    // ReflectorPlate, yet the plates are still present at index 4. Callers can therefore rely on
    // fixed positions.
    ASSERT_EQ(bundle.size(), 8u);  // 4 grid layers, plates, regions, tags, ratio
    algo::MapperMap map;
    ASSERT_TRUE(bundle[0].GetData(map));
    ASSERT_EQ(map.points.size(), 3u);
    // image row 1 (bottom) is grid row 0: (0,0)=254 free, (1,0)=87, (2,0)=254; top row: 0, 254, 215
    EXPECT_DOUBLE_EQ(map.points[0].x, 1.05);
    // The first point is the 87 in the bottom image row, column 1: x = 1.0 + 1 * 0.05 = 1.05 and y
    // = 2.0 + 0 * 0.05 = 2.0. The second is the 0 in the top row, column 0, which gives (1.0,
    // 2.05).
    EXPECT_DOUBLE_EQ(map.points[0].y, 2.0);
    EXPECT_DOUBLE_EQ(map.points[1].x, 1.0);
    EXPECT_DOUBLE_EQ(map.points[1].y, 2.05);
    // The range spans the points, not the description's 0.1 resolution: ymax is 2.0 + 1 * 0.05 =
    // 2.05.
    EXPECT_DOUBLE_EQ(map.range.xmin, 1.0);
    EXPECT_DOUBLE_EQ(map.range.ymax, 2.05);
    algo::GridMapTrust trust;
    ASSERT_TRUE(bundle[3].GetData(trust));
    EXPECT_DOUBLE_EQ(trust.resolution, 0.05) << "the description's resolution is not used";
    // row-major order: (row0,col1)=250 first, then (row1,col0)=100, then (row1,col2)=50: last writer wins
    EXPECT_EQ(trust.cells[0][0], 100);
    // Cells are indexed by row, then column. A point's code also reaches the neighbouring cells,
    // so this cell first gets 250 from column 1 of its own row and is then overwritten with 50
    // from the same column of row 1.
    EXPECT_EQ(trust.cells[0][2], 50);
    // This cell lies next to all three points and keeps the code of the last one written.
    EXPECT_EQ(trust.cells[1][1], 50);
    algo::GridMapFeasible feasible;
    EXPECT_TRUE(bundle[1].GetData(feasible));
    MapManager::Plates plates;
    EXPECT_TRUE(bundle[4].GetData(plates));
    MapManager::LocRegions regions;
    ASSERT_TRUE(bundle[5].GetData(regions));
    EXPECT_EQ(regions.count("qr"), 1u) << "an empty region list still makes its entry";
    MapManager::QrPoses tags;
    ASSERT_TRUE(bundle[6].GetData(tags));
    // Tag angles are stored in degrees in the feature file and returned in radians, so 90 becomes
    // about 1.5708.
    EXPECT_DOUBLE_EQ(tags["t1"].theta, 90 * 0.017453292519943);
    std::pair<double, double> ratio;
    ASSERT_TRUE(bundle[7].GetData(ratio));
    EXPECT_EQ(ratio, std::make_pair(2.0, 3.0));
}

// The topology is written with the real writer and then read back through MapManager, which
// converts the goals and routes to the object types of the algo map. Goals come first and routes
// after them, so the indexes below depend on that order.
TEST_F(MapForms, NavigationFormTakesGoalsAndRoutesFromTheTopologyFile) {
    std::string const base = dir.file("nav/topo");
    // The description gives only an origin; the image name and resolution may be left out.
    testkit::writeFile(base + ".yaml", "origin: [0, 0, 0]\n");
    testkit::writeFile(base + ".pgm", pgm(1, 1, {0}));
    yqind_libs::MapperMap topo;
    yqind_libs::GoalObject home, goal;
    // The type of home is not set here, and the expectation below relies on its default being 0.
    home.id = 1;
    home.code = QStringLiteral("H");
    goal.id = 2;
    goal.code = QStringLiteral("G");
    goal.type = 3;
    goal.x = 1.5;
    // A route refers to its ends by goal id. On reading, ids 1 and 2 are resolved to the codes of
    // those goals, so the route object carries the names H and G.
    yqind_libs::RouteObject route;
    route.beginId = 1;
    route.endId = 2;
    route.dist = 0.5;
    // The container types must be exactly QVector of GoalObject and of RouteObject, because a
    // QVariant is read back by its stored type.
    topo.objects[yqind_libs::kGoals] = QVariant::fromValue(QVector<yqind_libs::GoalObject>{home, goal});
    topo.objects[yqind_libs::kRoutes] = QVariant::fromValue(QVector<yqind_libs::RouteObject>{route});
    ASSERT_TRUE(yqind_libs::MapSave::save(QString::fromStdString(base + ".yaml.yqmap"), topo));
    algo::MapperMap map;
    algo::GridMapFeasible feasible;
    algo::GridMapProb prob;
    algo::GridMapTrust trust;
    ASSERT_TRUE(MapManager::ReadMap(base, map, feasible, prob, trust));
    ASSERT_EQ(map.objects.size(), 3u);
    EXPECT_EQ(map.objects[0].type, 3) << "goal type 0 is the robot home";
    EXPECT_EQ(map.objects[1].type, 6);
    EXPECT_EQ(map.objects[1].pointInt1, 1) << "goal type 3 is subtype 1";
    EXPECT_EQ(map.objects[1].x, 1.5);
    EXPECT_EQ(map.objects[2].type, 11);
    EXPECT_EQ(map.objects[2].fromName, "H");
    EXPECT_EQ(map.objects[2].toName, "G");
    EXPECT_EQ(map.objects[2].routeReal1, 0.5);
}

// The .map suffix passed to ReadMap selects the text form. Points and objects then come from the
// text map itself, while the trust layer comes from the separate _trust.pgm image.
TEST_F(MapForms, TextFormReadsTheTextMapAndCapsTrustAt200) {
    std::string const base = dir.file("maps.d/x.maps/hall");  // ".map" inside a folder name too
    algo::MapperMap source;
    // With the origin at x = -0.05, the first point falls in column (0 + 0.05) / 0.05 = 1, row 0.
    // The second falls in column 11, row 5, far outside the 2 by 2 grid; it stays in the point
    // list and must not upset the grid layers.
    source.points = {algo::point<double>(0.0, 0.0), algo::point<double>(0.5, 0.25)};
    algo::MapObject goal;
    goal.type = 5;
    goal.name = "G1";
    goal.x = 0.2;
    source.objects.push_back(goal);
    // These keys have no space after the colon, unlike the navigation descriptions above, and the
    // origin must still be read as -0.05.
    testkit::writeFile(base + ".map.yaml", "%YAML:1.0\nresolution:0.05\norigin:[-0.05, 0, 0]\nnegate:0\n");
    ASSERT_TRUE(algo::MapSaveMapper::save(base + ".map", source));
    testkit::writeFile(base + ".map_trust.pgm", pgm(2, 2, {255, 255, 255, 255}));
    testing::internal::CaptureStdout();
    std::vector<VosVariant> bundle;
    // The result is kept in a variable so that the capture can be ended before an assertion leaves
    // the test, and so that the output can be shown on failure.
    bool const ok = MapManager::ReadMap(base + ".map", bundle);
    std::string const out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << out;
    EXPECT_NE(out.find(" Trustmap[0][0] is 255. Divide it with 100 may cause error."), std::string::npos) << out;
    ASSERT_EQ(bundle.size(), 4u) << "no feature file: the four grid layers only";
    algo::MapperMap map;
    ASSERT_TRUE(bundle[0].GetData(map));
    EXPECT_EQ(map.points.size(), 2u);
    ASSERT_EQ(map.objects.size(), 1u);
    EXPECT_EQ(map.objects[0].name, "G1");
    algo::GridMapTrust trust;
    ASSERT_TRUE(bundle[3].GetData(trust));
    // The image byte 255 is first reported on stdout and then limited to 200.
    EXPECT_EQ(trust.cells[1][1], 200);
    EXPECT_DOUBLE_EQ(trust.origin.x, -0.05);
    algo::GridMapProb prob;
    ASSERT_TRUE(bundle[2].GetData(prob));
    // The probability layer takes the size of the trust image, not the extent of the points.
    EXPECT_EQ(prob.width, 2);
    EXPECT_EQ(prob.cells[0][1], 255) << "the point at the origin stamps its own cell fully";
}

// The bundle starts with one unrelated entry, so a reader that cleared it or added layers before
// noticing the failure would change its size. The two failures come from different stages: first a
// missing image, then a feature file that parses as JSON but holds a string where a number
// belongs.
TEST_F(MapForms, FailuresLeaveTheBundleAsItWas) {
    std::vector<VosVariant> bundle{VosVariant(7)};
    std::string const base = dir.file("bad/m");
    testkit::writeFile(base + ".yaml", "origin: [0, 0, 0]\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(MapManager::ReadMap(base, bundle));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Can not find pgm"), std::string::npos);
    EXPECT_EQ(bundle.size(), 1u);

    // Adding the image removes the first cause of failure, so the second read gets as far as the
    // feature file.
    testkit::writeFile(base + ".pgm", pgm(1, 1, {0}));
    testkit::writeFile(base + ".feature.json", R"({"LocRegion":{"qr":[{"xmin":"a","ymin":0,"xmax":1,"ymax":1}]}})");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(MapManager::ReadMap(base, bundle)) << "a wrong JSON type is caught by the bundle reader";
    EXPECT_NE(testing::internal::GetCapturedStdout().find("地图加载异常:"), std::string::npos);
}

// The path is passed to MapManager without a suffix, since its readers and writers add
// .feature.json themselves. The helpers write and read the raw text, which lets the tests compare
// the stored bytes and not just the parsed values.
class FeatureFile : public ::testing::Test {
protected:
    std::string path() const { return dir.file("f/m"); }
    void write(std::string const& text) { testkit::writeFile(path() + ".feature.json", text); }
    std::string read() const { return testkit::readFile(path() + ".feature.json"); }
    testkit::TempDir dir;
};

TEST_F(FeatureFile, ReadersOnAnEmptyObjectAndOnMissingKeys) {
    write("{}");
    // Starting with one default plate makes an untouched list distinguishable from a cleared one.
    MapManager::Plates plates{{}};
    MapManager::LocRegions regions;
    MapManager::QrPoses tags;
    // The start value differs from the fallback, so it is visible that the reader really stores
    // 1.0 for both parts.
    std::pair<double, double> ratio{5, 5};
    EXPECT_TRUE(MapManager::ReadReflector(path(), plates));
    EXPECT_EQ(plates.size(), 1u) << "no key: the list is left as it was";
    EXPECT_TRUE(MapManager::ReadLocRegion(path(), regions));
    EXPECT_TRUE(MapManager::ReadQrInfo(path(), tags));
    // This reader differs from the other three: a missing key counts as failure, yet the output is
    // still set to the neutral ratio. A caller that ignores the result gets 1:1, not its old
    // values.
    EXPECT_FALSE(MapManager::ReadLocTransRatio(path(), ratio));
    EXPECT_EQ(ratio, std::make_pair(1.0, 1.0));

    write("{not json");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(MapManager::ReadReflector(path(), plates));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("j.is_discarded()"), std::string::npos);
    EXPECT_FALSE(MapManager::ReadQrInfo(dir.file("none"), tags)) << "missing file";
}

TEST_F(FeatureFile, PlatesInBothFormsWithMalformedEntriesSkipped) {
    // The first plate stays although its second point lacks x; only that point is dropped. The
    // second plate is skipped whole because its origin has no theta. The third is the older form,
    // a bare list of points without an origin. Of the tags only c remains, as a tag needs exactly
    // three numbers.
    write(R"({"ReflectorPlate":[
        {"origin":{"x":1,"y":2,"theta":180},"points":[{"x":1,"y":2},{"y":3}]},
        {"origin":{"x":1,"y":2},"points":[{"x":1,"y":2}]},
        [{"x":1,"y":2},{"x":4}]
    ],"QrInfo":{"a":[1,2],"b":[1,2,3,4],"c":[1,2,0]}})");
    MapManager::Plates plates;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(MapManager::ReadReflector(path(), plates));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(plates.size(), 2u);
    EXPECT_EQ(plates[0].first.theta, 180 * 0.017453292519943) << "the file's truncated constant";
    EXPECT_EQ(plates[0].second.size(), 1u);
    // The older form carries no origin, so the plate gets a zero one.
    EXPECT_EQ(plates[1].first, (algo::orientedpoint<double, double>(0, 0, 0)));
    EXPECT_EQ(plates[1].second.size(), 1u);
    MapManager::QrPoses tags;
    ASSERT_TRUE(MapManager::ReadQrInfo(path(), tags));
    EXPECT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags.count("c"), 1u);

    write(R"({"ReflectorPlate":null})");
    // The list is filled beforehand to show that an explicit null empties it, whereas a missing
    // key leaves it alone.
    plates.resize(3);
    ASSERT_TRUE(MapManager::ReadReflector(path(), plates));
    EXPECT_TRUE(plates.empty());
}

// The writer parses the existing file, replaces one key and writes the whole object again. The old
// line breaks and spaces therefore vanish and the keys come out sorted. Untouched numbers keep
// their kind, so the integer 2 stays 2, while values taken from doubles are written with a decimal
// point, such as 1.0.
TEST_F(FeatureFile, WriterKeepsOtherKeysAndWritesOneSortedLine) {
    write("{\n  \"LocTransRatio\" : { \"y\" : 2, \"x\" : 1.5 }\n}\n");
    MapManager::Plates const plates = {{algo::orientedpoint<double, double>(1, 2, 0), {algo::point<double>(1, 2.5)}}};
    ASSERT_TRUE(MapManager::WriteReflector(path(), plates));
    EXPECT_EQ(read(),
              R"({"LocTransRatio":{"x":1.5,"y":2},"ReflectorPlate":[{"origin":{"theta":0.0,"x":1.0,"y":2.0},"points":[{"x":1.0,"y":2.5}]}]})");

    // An empty tag list is stored as null and not as an empty object; the next write must be able
    // to replace that null with entries.
    ASSERT_TRUE(MapManager::WriteQrInfo(path(), {}));
    EXPECT_NE(read().find(R"("QrInfo":null)"), std::string::npos);
    ASSERT_TRUE(MapManager::WriteQrInfo(path(), {{"t", algo::orientedpoint<double, double>(1, 2, 0)}}));
    EXPECT_NE(read().find(R"("QrInfo":{"t":[1.0,2.0,0.0]})"), std::string::npos);
}

TEST_F(FeatureFile, WriterKeepsTheOlderPlateFormAndNeverTouchesAnUnreadableFile) {
    // The form already in the file decides how plates are written. The older form has no place for
    // an origin, so (1, 2, 3) is dropped and only the point list is stored.
    write(R"({"ReflectorPlate":[[{"x":0,"y":0}]]})");
    MapManager::Plates const plates = {{algo::orientedpoint<double, double>(1, 2, 3), {algo::point<double>(4, 5)}}};
    ASSERT_TRUE(MapManager::WriteReflector(path(), plates));
    EXPECT_EQ(read(), R"({"ReflectorPlate":[[{"x":4.0,"y":5.0}]]})");

    // The file must be parsed before it is opened for writing. If it were opened first, a failed
    // parse would already have cost the user's content, which the comparison below would show.
    write("{broken");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(MapManager::WriteReflector(path(), plates));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("j.is_discarded()"), std::string::npos);
    EXPECT_EQ(read(), "{broken");

    // a missing file is created
    ASSERT_TRUE(MapManager::WriteQrInfo(dir.file("f/new"), {}));
    // A missing file counts as an empty object, unlike one that exists but cannot be parsed.
    EXPECT_EQ(testkit::readFile(dir.file("f/new.feature.json")), R"({"QrInfo":null})");
}

// Poses go through a text file with seven numbers to an entry, so precision is lost on the way.
// Bad entries are skipped one by one and reported, and only a missing file makes the read fail.
TEST(SideFiles, VisualMapRoundTripAndMalformedEntries) {
    testkit::TempDir dir;
    algo::Pose3D pose;
    pose.values = {12.3456789, 1, 2, 3, 4, 5, 0.000012345};
    // The second key holds a space and non-ASCII characters, which must survive being used as a
    // key in the file.
    std::unordered_map<std::string, algo::Pose3D> const written = {{"p1", pose}, {"视觉 1", pose}};
    ASSERT_TRUE(MapManager::WriteVisualMap(dir.file("m"), written));
    std::unordered_map<std::string, algo::Pose3D> read;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(MapManager::ReadVisualMap(dir.file("m"), read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read["p1"].values[0], 12.3457) << "six significant digits";
    // This value has only five significant digits, so it comes back exactly, while 12.3456789
    // above is rounded to 12.3457.
    EXPECT_EQ(read["视觉 1"].values[6], 1.2345e-05);
    EXPECT_EQ(read["p1"].transform[5], 1.0);

    // Two entries are malformed in different ways: one has six numbers instead of seven, the other
    // has a word in fourth place. Only ok may be loaded.
    testkit::writeFile(dir.file("bad.visual"), "[Data]\nsix=\"1 2 3 4 5 6 \"\nword=\"1 2 3 x 5 6 7 \"\nok=\"1 2 3 4 5 6 7 \"\n");
    std::unordered_map<std::string, algo::Pose3D> some;
    EXPECT_TRUE(MapManager::ReadVisualMap(dir.file("bad"), some));
    EXPECT_EQ(some.size(), 1u);
    std::unordered_map<std::string, algo::Pose3D> none;
    EXPECT_FALSE(MapManager::ReadVisualMap(dir.file("missing"), none));
    // A single capture spans all the reads above, so the messages of both files are searched in
    // one text.
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("illegal format!key:six"), std::string::npos) << out;
    EXPECT_NE(out.find("illegal format!key:word"), std::string::npos) << out;
    EXPECT_NE(out.find("visual map not exist"), std::string::npos) << out;
}

TEST(SideFiles, TagInfoAndSimulatedReflectors) {
    testkit::TempDir dir;
    // The lines test a repeated tag, a blank line that must not make an entry, and a tag whose
    // first number is unreadable but which is still kept.
    testkit::writeFile(dir.file("m.qrinfo"), "t1 1 2 3\nt1 9 9 9\n\nt2 x 5 6\n");
    std::map<std::string, algo::orientedpoint<double, double>> tags;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(MapManager::ReadQRInfos(dir.file("m.map"), tags)) << "looked up without the .map suffix";
    EXPECT_EQ(tags.size(), 2u);
    // The third number comes back as 3, without the conversion from degrees that tags in the
    // feature file go through.
    EXPECT_EQ(tags["t1"], (algo::orientedpoint<double, double>(1, 2, 3))) << "first line wins";
    EXPECT_EQ(tags["t2"].x, 0.0) << "no number reads as 0";
    EXPECT_FALSE(MapManager::ReadQRInfos(dir.file("none"), tags));

    testkit::writeFile(dir.file("m.sreflector"), "1 2 3 4\n1 2 3\n5 6 7 8\n");
    std::vector<SimReflector> reflectors;
    ASSERT_TRUE(MapManager::ReadSimReflectors(dir.file("m"), reflectors));
    // The line with three numbers is dropped and reading goes on, so the line after it still
    // counts. This is stricter than the tag reader, which keeps a malformed line.
    EXPECT_EQ(reflectors.size(), 2u);
    EXPECT_FALSE(MapManager::ReadSimReflectors(dir.file("none"), reflectors));
    testing::internal::GetCapturedStdout();
}

}  // namespace
