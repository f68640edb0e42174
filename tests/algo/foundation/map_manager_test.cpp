// Compiled with YQ_ALGO_IN_SDK: the map manager belongs to the localization SDK (namespace sdk::algo).
#include "localization_sdk/basis/foundation/map_reader/map_manager_yq.h"

#include "algo/foundation/map_reader_mapper.h"
#include "kit/test_paths.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <functional>
#include <unordered_map>

namespace {

using sdk::MapManager;
namespace algo = sdk::algo;
using Pose = algo::orientedpoint<double, double>;
using Plates = std::vector<std::pair<Pose, algo::PointList>>;
using Regions = std::unordered_map<std::string, std::vector<algo::Range2D>>;
using Tags = std::unordered_map<std::string, Pose>;

// Returns the first entry that holds exactly a T, or null when there is none. The pointer form of
// any_cast yields null on a type mismatch instead of throwing, so the loop can probe entries of
// other types. The result points into the list and is valid until that list changes.
template <typename T>
T const* find(std::vector<std::any> const& out)
{
    for (auto const& a : out) {
        if (auto const* v = std::any_cast<T>(&a)) {
            return v;
        }
    }
    return nullptr;
}

// A 6 x 4 grid image: the top row holds the trust codes, everything else is free (254).
// Top row (image row 0) becomes map row 3.
void writeGridPair(std::string const& base)
{
    // cv::Mat takes rows before columns, so the image is 4 high and 6 wide. The fill value 254
    // yields no map point, which leaves the top row as the sole source of points.
    cv::Mat image(4, 6, CV_8UC1, cv::Scalar(254));
    uint8_t const codes[6] = {0, 5, 215, 87, 86, 88};
    for (int c = 0; c < 6; ++c) {
        image.at<uint8_t>(0, c) = codes[c];
    }
    // Cutting at rfind + 1 drops the folder, so the yaml names the image by its bare file name. A
    // base without a slash would work too, since npos + 1 wraps to 0.
    testkit::writeFile(base + ".yaml",  // first: creates the folder
                       "%YAML:1.0\nimage: " + base.substr(base.rfind('/') + 1) +
                           ".pgm\nresolution: 0.05\norigin: [1.0, 2.0, 0]\nnegate: 0\noccupied_thresh: 0.65\n"
                           "free_thresh: 0.196\n");
    // ASSERT_TRUE returns from the enclosing function, so this helper has to be void. A failure
    // here ends the helper but not the test that called it.
    ASSERT_TRUE(cv::imwrite(base + ".pgm", image));
}

// A text map x.map with its description (written the compact way) and trust image.
void writeTextMap(std::string const& path, uint8_t bottomLeft = 100)
{
    // Lengths in the text form are thousandths of a metre: 1000 is read as 1.0 m and a resolution
    // of 50 as 0.05 m.
    testkit::writeFile(path, "2D-Map \nResolution: 50\nDATA\n0 0\n1000 0\n1000 1000\n");
    testkit::writeFile(path + ".yaml",
                       "%YAML:1.0\nresolution:0.05\norigin:[-1, -2, 0]\nnegate:0\noccupied_thresh: 0.65\n"
                       "free_thresh: 0.196\n");
    // Five rows of seven pixels. The fill value 250 lies above the cap of 200, so ordinary cells
    // are capped as well as the corner pixel.
    cv::Mat trust(5, 7, CV_8UC1, cv::Scalar(250));
    trust.at<uint8_t>(4, 0) = bottomLeft;  // bottom-left pixel of the file: cell (0, 0)
    trust.at<uint8_t>(0, 0) = 40;
    ASSERT_TRUE(cv::imwrite(path + "_trust.pgm", trust));
}

// Some entries break the rules the reader applies: the laser region has xmin 5 above xmax 4, and
// the tags short and long carry two and four numbers instead of three. The plate angle is in
// radians, tag angles are in degrees.
std::string const kFeature = R"({
  "ReflectorPlate": [ {"origin": {"x": 1, "y": 2, "theta": 0.5}, "points": [{"x": 1, "y": 2}, {"x": 1.1, "y": 2}]} ],
  "LocRegion": {"qr": [{"xmin": 0, "xmax": 1, "ymin": 0, "ymax": 2}], "laser": [{"xmin": 5, "xmax": 4, "ymin": 0, "ymax": 1}]},
  "QrInfo": {"tag1": [1, 2, 90], "short": [1, 2], "long": [1, 2, 3, 4]},
  "LocTransRatio": {"x": 0.5, "y": 2}
})";

TEST(MapManager, GridPairWithoutFeatureFileGivesFourEntries)
{
    testkit::TempDir dir;
    writeGridPair(dir.file("a"));
    std::vector<std::any> out;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(MapManager::ReadMap(dir.file("a"), out));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can not find .feature.json\n");
    // Entries are found by position: points, feasible grid, prob grid, trust grid, then whatever
    // the feature file adds.
    ASSERT_EQ(out.size(), 4u);
    auto const* points = std::any_cast<algo::PointList>(&out[0]);
    auto const* feasible = std::any_cast<algo::GridMapFeasible>(&out[1]);
    auto const* prob = std::any_cast<algo::GridMapProb>(&out[2]);
    auto const* trust = std::any_cast<algo::GridMapTrust>(&out[3]);
    ASSERT_TRUE(points && feasible && prob && trust);

    // Pixels 0 and 5 give trust 100, 215 gives 50, 87 gives 250; 86 and 88 give no point.
    ASSERT_EQ(points->size(), 4u);
    // Points come out row by row and left to right, so index 0 is column 0 and index 3 is column
    // 3, at x = 1.0 + 3 * 0.05 = 1.15.
    EXPECT_DOUBLE_EQ((*points)[0].x, 1.0);
    EXPECT_DOUBLE_EQ((*points)[0].y, 2.0 + 3 * 0.05);  // top image row is the highest map row
    EXPECT_DOUBLE_EQ((*points)[3].x, 1.0 + 3 * 0.05);
    EXPECT_EQ(trust->width, 6);
    EXPECT_EQ(trust->height, 4);
    EXPECT_DOUBLE_EQ(trust->resolution, 0.05);
    EXPECT_EQ(trust->cells[0][5], 100);  // untouched cells keep the default
    EXPECT_EQ(trust->cells[3][0], 100);
    // Column 1 of row 2 is painted three times: 100 from the points in columns 0 and 1, then 50
    // from the point in column 2. The square of the last point spans columns 2 to 4 and does not
    // reach it, so 50 stays.
    EXPECT_EQ(trust->cells[2][1], 50);   // the later point (column 2, trust 50) overwrote
    EXPECT_EQ(trust->cells[3][4], 250);  // 3 x 3 around the point of trust 250
    EXPECT_EQ(trust->cells[2][2], 250);  // row by row: 250 (column 3) came after 50 (column 2)
    EXPECT_EQ(prob->width, 6);
    EXPECT_EQ(prob->cells[3][0], 255);
    EXPECT_GT(feasible->width, 0);
    EXPECT_DOUBLE_EQ(feasible->resolution, 0.05);
}

TEST(MapManager, FeatureFileAddsPlatesRegionsTagsAndRatio)
{
    testkit::TempDir dir;
    writeGridPair(dir.file("a"));
    testkit::writeFile(dir.file("a.feature.json"), kFeature);
    std::vector<std::any> out;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(MapManager::ReadMap(dir.file("a"), out));
    std::string const printed = testing::internal::GetCapturedStdout();
    // The spelling belongs to the printed message and has to be matched as it stands. The numbers
    // are xmin, xmax, ymin and ymax of the laser region.
    EXPECT_NE(printed.find("Ivalid Range2D.5 4 0 1 "), std::string::npos) << printed;
    ASSERT_EQ(out.size(), 8u);

    auto const* plates = std::any_cast<Plates>(&out[4]);
    ASSERT_NE(plates, nullptr);
    ASSERT_EQ(plates->size(), 1u);
    EXPECT_DOUBLE_EQ((*plates)[0].first.theta, 0.5);
    EXPECT_EQ((*plates)[0].second.size(), 2u);

    auto const* regions = std::any_cast<Regions>(&out[5]);
    ASSERT_NE(regions, nullptr);
    // Four names are present although the JSON gives two. Since at() throws for a missing key, the
    // next check also proves that vision has an entry of its own.
    EXPECT_EQ(regions->size(), 4u);
    EXPECT_TRUE(regions->at("vision").empty());
    ASSERT_EQ(regions->at("qr").size(), 1u);
    EXPECT_DOUBLE_EQ(regions->at("qr")[0].xmax, 1.0);
    EXPECT_DOUBLE_EQ(regions->at("qr")[0].ymax, 2.0);
    EXPECT_DOUBLE_EQ(regions->at("laser")[0].xmin, 5.0);  // inverted, kept

    auto const* tags = std::any_cast<Tags>(&out[6]);
    ASSERT_NE(tags, nullptr);
    // An array that does not hold exactly three numbers is dropped, so tag1 alone remains of the
    // three.
    ASSERT_EQ(tags->size(), 1u);
    // EXPECT_EQ allows no tolerance here. The factor is pi / 180 cut to 15 decimals, so 90 degrees
    // gives 1.5707963267948701, while pi / 2 is 1.5707963267948966. Replacing it with a fuller
    // constant in the reader would fail this check.
    EXPECT_EQ(tags->at("tag1").theta, 90 * 0.017453292519943);
    EXPECT_EQ(tags->at("tag1").theta, 1.5707963267948701);

    auto const* ratio = std::any_cast<std::pair<double, double>>(&out[7]);
    ASSERT_NE(ratio, nullptr);
    EXPECT_EQ(*ratio, std::make_pair(0.5, 2.0));

    // No plates: the reflector entry is left out.
    testkit::writeFile(dir.file("a.feature.json"), R"({"ReflectorPlate": []})");
    // The list still holds the eight entries of the first read. Finding seven afterwards shows
    // that a successful read replaces the content instead of appending to it. Without plates the
    // later entries move down by one position, which is why the last check searches by type.
    ASSERT_TRUE(MapManager::ReadMap(dir.file("a"), out));
    EXPECT_EQ(out.size(), 7u);
    EXPECT_EQ(find<Plates>(out), nullptr);
}

TEST(MapManager, EmptyOrInvalidFeatureFileCountsAsReadWithDefaults)
{
    testkit::TempDir dir;
    writeGridPair(dir.file("a"));
    // The third text is well-formed JSON with a string where an object is expected, so both syntax
    // and type errors end in the same defaults: four regions, no tags and a ratio of 1 to 1.
    for (std::string const text : {"", "{not json", R"({"LocTransRatio": "wrong"})"}) {
        SCOPED_TRACE(text);
        testkit::writeFile(dir.file("a.feature.json"), text);
        std::vector<std::any> out;
        ASSERT_TRUE(MapManager::ReadMap(dir.file("a"), out));
        ASSERT_EQ(out.size(), 7u);
        EXPECT_EQ(std::any_cast<Regions>(out[4]).size(), 4u);
        EXPECT_TRUE(std::any_cast<Tags>(out[5]).empty());
        // The extra parentheses are needed because the macro would otherwise split its arguments
        // at the comma inside the template brackets.
        EXPECT_EQ((std::any_cast<std::pair<double, double>>(out[6])), std::make_pair(1.0, 1.0));
    }
}

TEST(MapManager, TextMapReadsItsDescriptionTrustImageAndPoints)
{
    testkit::TempDir dir;
    // The value 255 goes to the bottom-left pixel, which becomes cell [0][0] and triggers the
    // printed warning. Reading still succeeds, with the cell stored as 200.
    writeTextMap(dir.file("x.map"), 255);
    testkit::writeFile(dir.file("x.map.feature.json"), R"({"QrInfo": {"t": [0, 0, 180]}})");
    std::vector<std::any> out;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(MapManager::ReadMap(dir.file("x.map"), out));
    std::string const printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(" Trustmap[0][0] is 255. Divide it with 100 may cause error.\n"), std::string::npos)
        << printed;
    ASSERT_EQ(out.size(), 7u);
    auto const& points = std::any_cast<algo::PointList const&>(out[0]);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_DOUBLE_EQ(points[2].y, 1.0);
    auto const& trust = std::any_cast<algo::GridMapTrust const&>(out[3]);
    EXPECT_EQ(trust.width, 7);
    EXPECT_EQ(trust.height, 5);
    EXPECT_DOUBLE_EQ(trust.origin.x, -1.0);
    EXPECT_DOUBLE_EQ(trust.origin.y, -2.0);
    EXPECT_EQ(trust.cells[0][0], 200);  // 255 capped at 200
    EXPECT_EQ(trust.cells[4][0], 40);   // the top row of the file is the highest row
    EXPECT_EQ(trust.cells[2][3], 200);
    auto const& prob = std::any_cast<algo::GridMapProb const&>(out[2]);
    EXPECT_EQ(prob.width, 7);
    EXPECT_EQ(prob.cells[2][1], 0);
    auto const& feasible = std::any_cast<algo::GridMapFeasible const&>(out[1]);
    // The points run from x = 0 to x = 1 m, which is 20 steps of 0.05 m and therefore 21 columns.
    // The trust grid keeps the 7 columns of its image.
    EXPECT_EQ(feasible.width, 21);  // from the points' bounding box, not the description
    EXPECT_DOUBLE_EQ(std::any_cast<Tags>(out[5]).at("t").theta, 180 * 0.017453292519943);
}

TEST(MapManager, FormFollowsTheEndingOfTheFileName)
{
    testkit::TempDir dir;
    // A folder whose name holds ".map" does not make a grid pair a text map.
    writeGridPair(dir.file("site.maps/a"));
    algo::PointList points;
    algo::GridMapFeasible feasible;
    algo::GridMapProb prob;
    algo::GridMapTrust trust;
    testing::internal::CaptureStdout();
    // The overload with separate outputs fills typed objects instead of the list. Four points is
    // the count of the grid pair, so the image was read and not a text map.
    EXPECT_TRUE(MapManager::ReadMap(dir.file("site.maps/a"), points, feasible, prob, trust));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(points.size(), 4u);
}

TEST(MapManager, MissingOrBrokenFilesFailAndLeaveTheListUntouched)
{
    struct Case {
        char const* label;
        char const* path;  // relative to the folder
        // Apart from the last case, prepare writes a complete, readable set and then removes or
        // spoils one file, so the failure can be traced to that file.
        std::function<void(testkit::TempDir const&)> prepare;
        char const* message;  // expected at the start of the output
    };
    std::vector<Case> const cases = {
        {"grid pair without yaml", "a", [](auto const& d) { writeGridPair(d.file("a")); std::remove(d.file("a.yaml").c_str()); },
         "Can not find yaml\n"},
        {"grid pair without pgm", "a", [](auto const& d) { writeGridPair(d.file("a")); std::remove(d.file("a.pgm").c_str()); },
         "Can not find pgm\n"},
        {"truncated pgm", "a",
         [](auto const& d) {
             writeGridPair(d.file("a"));
             // The header promises 6 x 4 = 24 pixels but two bytes follow, so the file opens and
             // fails later, while its pixels are read.
             testkit::writeFile(d.file("a.pgm"), "P5\n6 4\n255\n\x01\x02");
         },
         "Map load failed: "},
        {"yaml that does not parse", "a",
         [](auto const& d) {
             writeGridPair(d.file("a"));
             testkit::writeFile(d.file("a.yaml"), "%YAML:1.0\norigin: [1, 2\nimage: {{{\n");
         },
         "Cannot parse "},
        {"yaml without origin", "a",
         [](auto const& d) {
             writeGridPair(d.file("a"));
             testkit::writeFile(d.file("a.yaml"), "%YAML:1.0\nimage: a.pgm\nresolution: 0.05\n");
         },
         "\"origin\" of "},
        {"origin with a word", "a",
         [](auto const& d) {
             writeGridPair(d.file("a"));
             testkit::writeFile(d.file("a.yaml"), "%YAML:1.0\norigin: [1, east, 0]\n");
         },
         "\"origin\" of "},
        {"text map without yaml", "x.map",
         [](auto const& d) { writeTextMap(d.file("x.map")); std::remove(d.file("x.map.yaml").c_str()); },
         "Cannot find yaml\n"},
        {"text map without trust image", "x.map",
         [](auto const& d) { writeTextMap(d.file("x.map")); std::remove(d.file("x.map_trust.pgm").c_str()); },
         "Cannot open trust map file\n"},
        {"text map with a broken trust image", "x.map",
         [](auto const& d) {
             writeTextMap(d.file("x.map"));
             testkit::writeFile(d.file("x.map_trust.pgm"), "P5\n7 5\n255\n");
         },
         "Can"},
        {"text map file missing", "x.map",
         [](auto const& d) { writeTextMap(d.file("x.map")); std::remove(d.file("x.map").c_str()); },
         "Failed open map file: "},
        {"text map without DATA", "x.map",
         [](auto const& d) {
             writeTextMap(d.file("x.map"));
             testkit::writeFile(d.file("x.map"), "2D-Map \nResolution: 50\n");
         },
         "Map file "},  // "... no DATA section", then "Malformed map file ...: no points, segments or objects"
        {"nothing at all", "none", [](auto const&) {}, "Can not find yaml\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh folder per case keeps files of an earlier case from standing in for the one
        // removed here.
        testkit::TempDir dir;
        c.prepare(dir);
        // The list starts with a marker entry. Finding it unchanged after the failure proves that
        // nothing is cleared or partly filled before the read has succeeded.
        std::vector<std::any> out = {std::string("previous map")};
        testing::internal::CaptureStdout();
        EXPECT_FALSE(MapManager::ReadMap(dir.file(c.path), out));
        std::string const printed = testing::internal::GetCapturedStdout();
        // Calling rfind with position 0 can match at the very start alone, so this is a prefix
        // test. Text after the prefix, such as a path or a second message, is left open.
        EXPECT_EQ(printed.rfind(c.message, 0), 0u) << printed;
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(std::any_cast<std::string>(out[0]), "previous map");
    }
}

TEST(MapManager, GridPairWithMorePointsThanTheLimitIsRefusedWithALine) {
    // 2237 x 2237 obstacle cells: 5,004,169 points, one image of 5 MB.
    int const side = 2237;
    testkit::TempDir dir;
    std::string const base = dir.file("walls");
    testkit::writeFile(base + ".yaml", "%YAML:1.0\nimage: walls.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n");
    // Pixel value 0 is an obstacle, so each pixel becomes a point. A side of 2236 would give
    // 4,999,696 points and stay below the limit, which makes 2237 the smallest square image that
    // exceeds it.
    ASSERT_TRUE(cv::imwrite(base + ".pgm", cv::Mat(side, side, CV_8UC1, cv::Scalar(0))));
    testing::internal::CaptureStdout();
    std::vector<std::any> out;
    // The result is stored so that the capture is closed before the first check runs.
    bool const ok = MapManager::ReadMap(base, out);
    std::string const printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(printed.find("Map " + base + ".pgm refused: it holds 5004169 points, more than the limit of 5000000"),
              std::string::npos)
        << printed;
}

TEST(MapManager, FreeGridReaderThrowsOnUnreadableImage)
{
    testkit::TempDir dir;
    writeGridPair(dir.file("a"));
    testkit::writeFile(dir.file("a.pgm"), "garbage");
    algo::PointList points;
    algo::GridMapTrust trust;
    // Catching by hand allows the text to be compared, which EXPECT_THROW does not. ReadMap
    // reports a broken image by a printed line and false, whereas this function lets the exception
    // reach its caller.
    try {
        sdk::readYqMap(dir.file("a"), points, trust);
        FAIL() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_EQ(std::string(e.what()), "failed to open image file \"" + dir.file("a.pgm") + "\"");
    }
}

TEST(MapManager, ConvertMapDataLaterPointWinsWhereSquaresOverlap)
{
    sdk::MapData data;
    data.width = 5;
    data.height = 3;
    data.cells.assign(15, 0);
    // Cells are stored row by row, so the index is column + row * width: 1 + 1 * 5 = 6 and 2 + 1 *
    // 5 = 7. The values are trust values already, not pixel codes, and a 0 gives no point.
    data.cells[1 + 1 * 5] = 50;   // row 1, column 1
    data.cells[2 + 1 * 5] = 250;  // row 1, column 2
    algo::PointList points;
    algo::GridMapTrust trust;
    sdk::convertMapData(data, 0.1, algo::point<double>(0, 0), points, trust);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_DOUBLE_EQ(points[1].x, 0.2);
    // The first square covers columns 0 to 2 and the second columns 1 to 3. Column 0 keeps 50, the
    // shared columns end up with 250 because that point comes later, and column 4 lies outside
    // both and keeps the default 100.
    EXPECT_EQ(trust.cells[1][0], 50);
    EXPECT_EQ(trust.cells[0][1], 250);
    EXPECT_EQ(trust.cells[2][2], 250);
    EXPECT_EQ(trust.cells[1][3], 250);
    EXPECT_EQ(trust.cells[1][4], 100);
}

}  // namespace
