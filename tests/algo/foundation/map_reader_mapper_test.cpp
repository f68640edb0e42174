/*
 * Checks the reader and the writer of the text map format against each other and against fixed
 * expectations. Several tests load one shared fixture that holds the different object kinds, while
 * the others write small files into a temporary folder. Files hold thousandths of a metre and
 * degrees; the map in memory holds metres and radians, so most expected numbers are converted
 * ones. The reader prints its complaints to standard output, which tests capture to tell a skipped
 * line from a refused file. A reader remembers the path it has loaded, so tests that rewrite a
 * file need a new reader or a reset.
 */
#include "algo/foundation/map_reader_mapper.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>
#include <sstream>
#include "build_paths.h"

namespace {

// Builds an absolute path from the source folder, so the tests do not depend on the directory they
// are started in.
std::string fixture(std::string const& name)
{
    return std::string(YQ_SOURCE_DIR) + "/tests/algo/foundation/data/" + name;
}

// Hands back the whole reader and not just the map, so that its loaded state can be checked too.
// EXPECT_TRUE is used because the ASSERT macros return without a value and do not compile in a
// function that returns one.
algo::MapReadMapper readFixture()
{
    algo::MapReadMapper reader;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(reader.readIn(fixture("every_object.map")));
    testing::internal::GetCapturedStdout();
    return reader;
}

TEST(TextMapRead, HeaderSectionsAndPoints)
{
    auto const reader = readFixture();
    auto const& m = reader.map;
    EXPECT_TRUE(reader.isMapLoaded());
    EXPECT_EQ(m.headerWords, (std::vector<std::string>{"site", "A"}));
    // The file value is 25, in thousandths of a metre. The range is scaled the same way, so a
    // MinPos of -1000 becomes -1.0.
    EXPECT_DOUBLE_EQ(m.resolution, 0.025);
    EXPECT_DOUBLE_EQ(m.range.xmin, -1.0);
    EXPECT_DOUBLE_EQ(m.range.ymax, 6.0);
    EXPECT_DOUBLE_EQ(m.lineRange.xmax, 3.0);
    EXPECT_EQ(m.uiNumLines, 1);
    EXPECT_EQ(m.uiNumEclipse, 6);
    // Free-text lines are kept whole, prefix included. The UI lines are written back later, the
    // MapInfo lines are not.
    EXPECT_EQ(m.mapInfoLines, (std::vector<std::string>{"MapInfo: some text here"}));
    EXPECT_EQ(m.uiLines, (std::vector<std::string>{"UI: free text 1 2 3"}));
    ASSERT_EQ(m.lines.size(), 2u);
    EXPECT_DOUBLE_EQ(m.lines[1].y2, 3.0);
    ASSERT_EQ(m.points.size(), 4u);  // the empty line ends the list
    EXPECT_DOUBLE_EQ(m.points[3].x, 1.234);
    EXPECT_DOUBLE_EQ(m.points[3].y, -4.321);
}

TEST(TextMapRead, EveryObjectKind)
{
    auto const reader = readFixture();
    auto const& o = reader.map.objects;
    ASSERT_EQ(o.size(), 15u);
    struct Case {
        std::size_t index;
        int type;
        int category;
        char const* name;
    };
    // Columns are list index, type, category and name. Indexes 11 and 13 are left out because they
    // repeat the route and vision line kinds; they are checked further down. A route has an empty
    // name, as it carries a start and an end name instead.
    std::vector<Case> const kinds = {{0, 1, 10, "area1"}, {1, 2, 9, "line1"},  {2, 3, 7, "H1"},   {3, 4, 6, "D1"},
                                     {4, 5, 5, "G1"},     {5, 6, 5, "G2"},     {6, 7, 11, "B1"},  {7, 8, 12, "P1"},
                                     {8, 9, 13, "S1"},    {9, 10, 14, "LandMark"}, {10, 11, 15, ""}, {12, 12, 16, "V1"},
                                     {14, 0, 0, "W1"}};
    for (auto const& k : kinds) {
        SCOPED_TRACE(k.index);
        // Ids follow the order in the file and start at 1, so the object at index 0 has id 1.
        EXPECT_EQ(o[k.index].id, static_cast<int>(k.index) + 1);
        EXPECT_EQ(o[k.index].type, k.type);
        EXPECT_EQ(o[k.index].category, k.category);
        EXPECT_EQ(o[k.index].name, k.name);
    }
    // Units: metres and radians.
    EXPECT_DOUBLE_EQ(o[0].x, 1.0);
    // The file holds 1000 0 90 as the pose and 0 0 1000 500 as the two corners, hence x = 1.0, a
    // quarter turn and the far corner (1.0, 0.5).
    EXPECT_DOUBLE_EQ(o[0].theta, 90 * 0.017453292519943);
    EXPECT_DOUBLE_EQ(o[0].x2, 1.0);
    EXPECT_DOUBLE_EQ(o[0].y2, 0.5);
    EXPECT_EQ(o[0].label, "fa");
    // Point attributes, all and partly present.
    EXPECT_EQ(o[2].pointInt1, 3);
    EXPECT_EQ(o[2].pointInt2, 4);
    EXPECT_TRUE(o[2].pointFlag1);
    EXPECT_FALSE(o[2].pointFlag2);
    EXPECT_EQ(o[2].pointInt3, 7);
    EXPECT_DOUBLE_EQ(o[2].pointReal1, 0.25);
    EXPECT_DOUBLE_EQ(o[2].pointReal2, 1.5);
    EXPECT_EQ(o[2].pointInt4, 9);
    EXPECT_EQ(o[2].pointText, "text");
    EXPECT_EQ(o[4].pointInt3, 0);
    EXPECT_TRUE(o[4].pointFlag2);
    EXPECT_DOUBLE_EQ(o[4].theta, -90 * 0.017453292519943);
    // Landmark: position only.
    EXPECT_DOUBLE_EQ(o[9].x, 4.0);
    EXPECT_DOUBLE_EQ(o[9].theta, 0.0);
    // Routes: full and nine values (defaults for the rest).
    EXPECT_EQ(o[10].fromName, "G1");
    EXPECT_EQ(o[10].toName, "G2");
    EXPECT_EQ(o[10].routeInt6, 6);
    EXPECT_DOUBLE_EQ(o[10].routeReal5, 2000);
    EXPECT_FALSE(o[10].routeFlag2);
    EXPECT_DOUBLE_EQ(o[11].routeReal5, 1500);
    EXPECT_TRUE(o[11].routeFlag2);
    EXPECT_EQ(o[11].routeInt2, 0);
    // Vision lines with and without their code.
    EXPECT_EQ(o[12].lineCode, 5);
    EXPECT_EQ(o[13].lineCode, 14);
    // Dock and unknown words read the common part only.
    EXPECT_EQ(o[3].label, "dock");
    EXPECT_DOUBLE_EQ(o[14].y, 0.022);
}

TEST(TextMapRead, ForbiddenSegmentsFromAreaAndLine)
{
    auto const reader = readFixture();
    auto const& f = reader.map.forbiddenLines;
    // Four sides of the area come first, followed by the one segment of the forbidden line.
    ASSERT_EQ(f.size(), 5u);
    // Area at (1, 0) heading 90 deg, corners (0, 0) and (1, 0.5) in its own frame.
    double const expected[4][4] = {{1, 0, 0.5, 0}, {0.5, 0, 0.5, 1}, {0.5, 1, 1, 1}, {1, 1, 1, 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(f[i].x1, expected[i][0], 1e-9);
        EXPECT_NEAR(f[i].y1, expected[i][1], 1e-9);
        EXPECT_NEAR(f[i].x2, expected[i][2], 1e-9);
        EXPECT_NEAR(f[i].y2, expected[i][3], 1e-9);
    }
    EXPECT_DOUBLE_EQ(f[4].x1, 0.1);
    EXPECT_DOUBLE_EQ(f[4].y2, 0.4);
}

TEST(TextMapWrite, RoundTripKeepsEveryValue)
{
    testkit::TempDir dir;
    auto const first = readFixture();
    ASSERT_TRUE(algo::MapSaveMapper::save(dir.file("copy.map"), first.map));
    std::string const text = testkit::readFile(dir.file("copy.map"));
    auto const written = testkit::splitLines(text);
    ASSERT_GE(written.size(), 14u);
    // Indexes into the written text fix the order of the lines, and the trailing space after the
    // header words is part of the format.
    EXPECT_EQ(written[0], "2D-Map site A ");
    EXPECT_EQ(written[1], "MinPos: -1000 -2000");
    EXPECT_EQ(written[3], "NumPoints: 4");  // the true count
    EXPECT_EQ(written[4], "Resolution: 25");
    EXPECT_EQ(written[7], "NumLines: 2");
    EXPECT_EQ(written[14], "Zaruz: ForbiddenArea 1000 0 90 \"fa\" ICON \"area1\" 0 0 1000 500");
    EXPECT_EQ(written[16], "Zaruz: RobotHome 1500 2500 45 \"home\" ICON \"H1\" 3 4 1 0 7 0.25 1.5 9 text");
    EXPECT_EQ(written[17], "Zaruz: Dock 10 20 30 \"dock\" ICON \"D1\" ");
    EXPECT_EQ(written[23], "Zaruz: LandMark 4000 5000");
    EXPECT_EQ(written[24], "Zaruz: Route G1 G2 3 0.5 0.75 1 1.25 1.5 0 2 3 4 5 6 2000");
    // Without a type word the line starts directly with its coordinates. On reading back, 11 is
    // taken for the type word, so this object does not survive the round trip.
    EXPECT_EQ(written[28], "Zaruz: 11 22 33 \"w\" ICON \"W1\" ");  // type 0: no type word
    EXPECT_EQ(written[29], "UI: free text 1 2 3");
    EXPECT_EQ(written[30], "LINES");
    EXPECT_EQ(text.find("MapInfo"), std::string::npos);
    EXPECT_EQ(written.back(), "1234 -4321");

    algo::MapReadMapper again;
    ASSERT_TRUE(again.readIn(dir.file("copy.map")));
    auto const& a = first.map;
    auto const& b = again.map;
    // The points compare equal without tolerance because the fixture's coordinates are whole
    // thousandths, which the writer's rounding leaves unchanged.
    EXPECT_EQ(b.points, a.points);
    ASSERT_EQ(b.objects.size(), a.objects.size());
    // The last object has an unknown type word, which the format does not write; it is checked below.
    for (std::size_t i = 0; i + 1 < a.objects.size(); ++i) {
        SCOPED_TRACE(i);
        auto const& x = a.objects[i];
        auto const& y = b.objects[i];
        EXPECT_EQ(y.type, x.type);
        EXPECT_EQ(y.name, x.name);
        EXPECT_EQ(y.label, x.label);
        EXPECT_DOUBLE_EQ(y.x, x.x);
        EXPECT_DOUBLE_EQ(y.y2, x.y2);
        // Angles pass through degrees on the way out and back, so they get a tolerance, while
        // lengths are checked to within a few units in the last place.
        EXPECT_NEAR(y.theta, x.theta, 1e-12);
        EXPECT_EQ(y.pointText, x.pointText);
        EXPECT_EQ(y.pointInt1, x.pointInt1);
        EXPECT_DOUBLE_EQ(y.pointReal2, x.pointReal2);
        EXPECT_EQ(y.routeFlag2, x.routeFlag2);
        EXPECT_DOUBLE_EQ(y.routeReal5, x.routeReal5);
        EXPECT_EQ(y.lineCode, x.lineCode);
    }
    EXPECT_EQ(b.objects.back().type, 0);
    EXPECT_EQ(b.objects.back().name, "11");  // its x became the type word when read back
    EXPECT_EQ(b.uiLines, a.uiLines);
    EXPECT_EQ(b.headerWords, a.headerWords);
    EXPECT_EQ(b.forbiddenLines.size(), a.forbiddenLines.size());
}

TEST(TextMapWrite, FarCoordinatesAndFineValuesReadBackExactly)
{
    testkit::TempDir dir;
    algo::MapperMap m;
    m.resolution = 0.05;
    // The second point is 0.4 and 0.6 thousandths, written as 0 and 1. The third is -0.5 and 0.5,
    // written as -1 and 1. Points are rounded to whole thousandths, so finer detail is lost on
    // saving.
    m.points = {{1234.567, -2345.678}, {0.0004, 0.0006}, {-0.0005, 0.0005}};
    algo::MapObject goal;
    goal.type = 5;
    goal.x = 1500.001;
    goal.y = -3.0;
    goal.theta = 0.123456789;
    goal.name = "far";
    goal.label = "x";
    goal.pointReal1 = 0.1;
    // One third has no finite decimal form, so it reads back as the same double only if enough
    // digits are written.
    goal.pointReal2 = 1.0 / 3.0;
    m.objects.push_back(goal);
    ASSERT_TRUE(algo::MapSaveMapper::save(dir.file("far.map"), m));
    std::string const text = testkit::readFile(dir.file("far.map"));
    EXPECT_NE(text.find("\n1234567 -2345678\n"), std::string::npos) << text;
    // A stream with its default six digits would print 1234567 as 1.23457e+06 and lose the last
    // digit of the coordinate.
    EXPECT_EQ(text.find("e+"), std::string::npos) << text;
    EXPECT_NE(text.find("\n0 1\n"), std::string::npos) << "halves away from zero: " << text;
    EXPECT_NE(text.find("\n-1 1\n"), std::string::npos) << text;

    algo::MapReadMapper reader;
    ASSERT_TRUE(reader.readIn(dir.file("far.map")));
    ASSERT_EQ(reader.map.points.size(), 3u);
    EXPECT_DOUBLE_EQ(reader.map.points[0].x, 1234.567);
    EXPECT_DOUBLE_EQ(reader.map.points[0].y, -2345.678);
    auto const& g = reader.map.objects.at(0);
    EXPECT_DOUBLE_EQ(g.x, 1500.001);
    EXPECT_NEAR(g.theta, 0.123456789, 1e-11);
    EXPECT_DOUBLE_EQ(g.pointReal1, 0.1);
    EXPECT_DOUBLE_EQ(g.pointReal2, 1.0 / 3.0);
}

TEST(TextMapRead, OldExponentFormIsReadAsItsValue)
{
    testkit::TempDir dir;
    testkit::writeFile(dir.file("old.map"), "2D-Map \nDATA\n1.23457e+06 5\n");
    algo::MapReadMapper reader;
    ASSERT_TRUE(reader.readIn(dir.file("old.map")));
    // 1.23457e+06 stands for 1234570 thousandths, which is 1234.57 m.
    EXPECT_DOUBLE_EQ(reader.map.points.at(0).x, 1234.57);
    EXPECT_DOUBLE_EQ(reader.map.resolution, 0.00002);  // no Resolution line: 0.02 mm
}

// A numeric punctuation that a host's locale could bring: comma decimal point and digit grouping.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The string holds the number 3, meaning groups of three digits. Under this locale a plain
    // stream prints 1234500 as 1.234.500 and 2.5 as 2,5, and the reader could not take either back
    // as the same value.
    std::string do_grouping() const override { return "\3"; }
};

TEST(TextMapLocale, ReadAndWriteIgnoreAndKeepTheProcessLocale)
{
    testkit::TempDir dir;
    // The locale takes ownership of the facet and deletes it when the last locale using it is
    // gone. The old global locale is kept so that it can be restored.
    std::locale const previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    std::string const cBefore = std::setlocale(LC_ALL, nullptr);
    // A default-constructed locale is a copy of the current global one, taken here for the
    // comparison after saving and reading.
    std::locale const hostLocale;

    algo::MapperMap m;
    m.resolution = 0.05;
    m.points = {{1234.5, 0.25}};
    algo::MapObject goal;
    goal.type = 5;
    goal.theta = 0.5;
    goal.pointReal1 = 2.5;
    m.objects.push_back(goal);
    // Results go into plain variables first. An ASSERT that fails at this point would leave the
    // test with the comma locale still active for the tests that follow.
    bool const saved = algo::MapSaveMapper::save(dir.file("l.map"), m);
    algo::MapReadMapper reader;
    bool const read = reader.readIn(dir.file("l.map"));

    // The comparison has to come before the restore, which would hide a change made by the reader
    // or the writer.
    bool const unchanged = std::locale() == hostLocale && std::setlocale(LC_ALL, nullptr) == cBefore;
    std::locale::global(previous);
    EXPECT_TRUE(unchanged) << "the process-wide locale was changed";
    ASSERT_TRUE(saved);
    ASSERT_TRUE(read);
    std::string const text = testkit::readFile(dir.file("l.map"));
    EXPECT_NE(text.find("\n1234500 250\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" 2.5 "), std::string::npos) << text;
    EXPECT_DOUBLE_EQ(reader.map.points.at(0).x, 1234.5);
    EXPECT_NEAR(reader.map.objects.at(0).theta, 0.5, 1e-11);
    EXPECT_DOUBLE_EQ(reader.map.objects.at(0).pointReal1, 2.5);
}

TEST(TextMapRead, BadObjectValueIsReportedAndKeepsItsDefault)
{
    testkit::TempDir dir;
    testkit::writeFile(dir.file("o.map"), "2D-Map \nZaruz: Goal 10 x 45 \"a\" ICON \"b\"\nDATA\n1 2\n");
    algo::MapReadMapper reader;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(reader.readIn(dir.file("o.map")));
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("line 2: \"x\" is not a whole number"), std::string::npos) << out;
    auto const& goal = reader.map.objects.at(0);
    // The value before the bad one is kept and the ones after it are still read: 10 gives 0.01 m,
    // x leaves y at 0, and 45 becomes the angle.
    EXPECT_DOUBLE_EQ(goal.x, 0.01);
    EXPECT_DOUBLE_EQ(goal.y, 0.0);
    EXPECT_NEAR(goal.theta, 45 * 0.017453292519943, 1e-12);
    EXPECT_EQ(goal.name, "b");
}

TEST(TextMapRead, SamePathIsNotReadTwiceUntilReset)
{
    testkit::TempDir dir;
    testkit::writeFile(dir.file("a.map"), "2D-Map \nDATA\n1000 2000\n");
    algo::MapReadMapper reader;
    ASSERT_TRUE(reader.readIn(dir.file("a.map")));
    testkit::writeFile(dir.file("a.map"), "2D-Map \nDATA\n3000 4000\n");
    ASSERT_TRUE(reader.readIn(dir.file("a.map")));
    // The second call returned true without opening the rewritten file, so the old point is still
    // there. Only after reset, which also clears the loaded state, does the same path give 3.0.
    EXPECT_DOUBLE_EQ(reader.map.points.at(0).x, 1.0);
    reader.reset();
    EXPECT_FALSE(reader.isMapLoaded());
    ASSERT_TRUE(reader.readIn(dir.file("a.map")));
    EXPECT_DOUBLE_EQ(reader.map.points.at(0).x, 3.0);
}

TEST(TextMapPartial, BadLinesAreSkippedByNumberAndTheRestLoads)
{
    testkit::TempDir dir;
    // A file with bad lines still loads as long as a point, a segment or an object remains. The
    // counts say what must be left, and messages lists what must have been printed about the rest.
    struct Case {
        char const* label;
        std::string text;
        std::vector<std::string> messages;  // each must appear in the output
        std::size_t points, lines, objects;
        double resolution;  // metres
    };
    std::string const goal = "Zaruz: Goal 1000 2000 90 \"g\" ICON \"G1\" -1 0 0 0\n";
    std::vector<Case> const cases = {
        {"short point line among good ones", "2D-Map \nResolution: 50\nDATA\n1000 2000\n3000\n4000 5000\n",
         {"line 5: a point needs two numbers; line skipped"}, 2, 0, 0, 0.05},
        {"letters in a point", "2D-Map \nDATA\n10 abc\n20 30\n", {"line 3: \"abc\" is not a whole number"}, 1, 0, 0,
         0.00002},
        {"short segment line", "2D-Map \nLINES\n1 2 3\n0 0 1000 0\nDATA\n1 1\n",
         {"line 3: a segment needs four numbers; line skipped"}, 1, 1, 0, 0.00002},
        {"missing 2D-Map header", "Resolution: 50\nDATA\n1000 2000\n", {"no \"2D-Map\" header"}, 1, 0, 0, 0.05},
        {"missing DATA line keeps the objects", "2D-Map \n" + goal, {"no DATA section"}, 0, 0, 1, 0.00002},
        {"bad header number keeps the default", "2D-Map \nResolution: 2,5\n" + goal + "DATA\n1 2\n",
         {"line 2: \"2,5\" is not a number"}, 1, 0, 1, 0.00002},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::writeFile(dir.file("partial.map"), c.text);
        // The path is the same for all cases, so a reader kept across them would return its first
        // map without reading the new text.
        algo::MapReadMapper reader;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(reader.readIn(dir.file("partial.map")));
        std::string const out = testing::internal::GetCapturedStdout();
        for (auto const& m : c.messages) {
            EXPECT_NE(out.find("Map file " + dir.file("partial.map") + ": " + m), std::string::npos) << out;
        }
        // The word Malformed marks a refused file, so it must not appear when the file loads with
        // lines skipped.
        EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
        EXPECT_TRUE(reader.isMapLoaded());
        EXPECT_EQ(reader.map.points.size(), c.points);
        EXPECT_EQ(reader.map.lines.size(), c.lines);
        EXPECT_EQ(reader.map.objects.size(), c.objects);
        EXPECT_DOUBLE_EQ(reader.map.resolution, c.resolution);
    }
    // The good points around a skipped line keep their order and values.
    testkit::writeFile(dir.file("order.map"), "2D-Map \nDATA\n1000 2000\nx\n4000 5000\n");
    algo::MapReadMapper reader;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(reader.readIn(dir.file("order.map")));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(reader.map.points.size(), 2u);
    EXPECT_DOUBLE_EQ(reader.map.points[0].x, 1.0);
    EXPECT_DOUBLE_EQ(reader.map.points[1].y, 5.0);
}

TEST(TextMapRead, MalformedFilesFailWithAMessageAndKeepThePreviousMap)
{
    testkit::TempDir dir;
    struct Case {
        char const* label;
        char const* text;
    };
    // These texts leave nothing to load. A bad point or segment that is merely skipped elsewhere
    // is fatal here because no good one remains. A carriage return after DATA keeps that line from
    // being recognised, and an empty line ahead of DATA ends the reading too early.
    std::vector<Case> const cases = {
        {"no DATA section", "2D-Map \nMinPos: 0 0\n"},
        {"DATA with carriage return", "2D-Map \r\nDATA\r\n1 2\r\n"},
        {"no header and no points", "MinPos: 0 0\nDATA\n"},
        {"empty file", ""},
        {"letters in a point", "2D-Map \nDATA\n10 abc\n"},
        {"point with one number", "2D-Map \nDATA\n10\n"},
        {"bad header number", "2D-Map \nResolution: 2,5\nDATA\n"},
        {"bad segment", "2D-Map \nLINES\n1 2 3\nDATA\n"},
        {"integer out of range", "2D-Map \nUINumLines: 99999999999\nDATA\n"},
        {"not a number at all", "2D-Map \nDATA\nnan inf\n"},
        {"empty line before DATA", "2D-Map \n\nDATA\n1 2\n"},
        {"binary garbage", "\x01\x02\xff\xfe\n\x00\x00"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        algo::MapReadMapper reader;
        testkit::writeFile(dir.file("good.map"), "2D-Map \nDATA\n1000 2000\n");
        // A good map is loaded first, so that there is earlier content for the failing read to
        // spare.
        ASSERT_TRUE(reader.readIn(dir.file("good.map")));
        testkit::writeFile(dir.file("bad.map"), c.text);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reader.readIn(dir.file("bad.map")));
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Malformed map file " + dir.file("bad.map")), std::string::npos) << out;
        // After a failed read the old map is still filled in, so isMapLoaded has to be asked; the
        // presence of points does not show that the last read worked.
        EXPECT_FALSE(reader.isMapLoaded());
        ASSERT_EQ(reader.map.points.size(), 1u);  // the previous content is kept
        EXPECT_DOUBLE_EQ(reader.map.points[0].x, 1.0);
    }
    algo::MapReadMapper reader;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reader.readIn(dir.file("missing.map")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed open map file: " + dir.file("missing.map") + "\n");
    testing::internal::CaptureStdout();
    // Saving does not create missing folders. It prints one line with the path and returns false.
    EXPECT_FALSE(algo::MapSaveMapper::save(dir.file("no/such/folder/x.map"), algo::MapperMap()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Map save failed, cannot open file : " + dir.file("no/such/folder/x.map") + "\n");
}

}  // namespace
