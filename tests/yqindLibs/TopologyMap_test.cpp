// The topology map file: a round trip with every object kind, the reader's tolerance of short, broken
// and unusual lines, the JSON side file, and the map image codings.

#include <gtest/gtest.h>

#include "kit/test_paths.h"
#include "nav/map_data/map_data.h"
#include "nav/map_reader/map_reader.h"

namespace {

using namespace yqind_libs;

QString q(std::string const& s) { return QString::fromStdString(s); }

// Fills one map with two goals, a route between them and a landmark. Most fields get values of
// their own, so that a swap of two columns in the file shows up. The route names its ends by id
// only and leaves beginName and endName empty.
MapperMap sampleMap() {
    MapperMap map;
    map.mapId = 12;
    map.rect = QRectF(-1.5, 2, 30, 40.25);
    map.version = QStringLiteral("v3");
    map.description = QStringLiteral("hall");
    GoalObject g1;
    g1.id = 1;
    g1.code = QStringLiteral("G1");
    g1.text1 = QStringLiteral("a");
    // Seven significant digits, one more than the file keeps, so the value comes back as 123.457.
    g1.x = 123.4567;
    g1.y = -2.5;
    g1.dir = 1.5707963;
    g1.type = 3;
    g1.flag = true;
    g1.attr = 4;
    g1.offset = 0.1;
    g1.text5 = QStringLiteral("t5");
    g1.flagB = true;
    g1.value4 = 9;
    GoalObject g2;
    g2.id = 2;
    g2.code = QStringLiteral("站点2");
    RouteObject r;
    r.id = 7;
    r.beginId = 1;
    r.endId = 2;
    r.line = Line(point<double>(0, 1), point<double>(2, 3));
    r.attrA = 5;
    r.value = 0.5;
    r.dist = 0.3;
    r.attrB = 2;
    r.flag = true;
    r.attrE = 6;
    r.attrF = 7;
    r.text1 = QStringLiteral("x");
    r.attrC = 8;
    r.attrD = 9;
    LandMarkObject m;
    m.id = 3;
    m.name = QStringLiteral("L3");
    m.x = 4;
    m.y = 5;
    m.theta = -0.5;
    // Each kind is stored as one QVariant holding a whole QVector. The element type must be
    // exactly the one that is asked for when the list is taken out, or the QVariant yields an
    // empty list.
    map.objects[kGoals] = QVariant::fromValue(QVector<GoalObject>{g1, g2});
    map.objects[kRoutes] = QVariant::fromValue(QVector<RouteObject>{r});
    map.objects[kLandMarks] = QVariant::fromValue(QVector<LandMarkObject>{m});
    return map;
}

TEST(TopologyMap, RoundTripKeepsEveryObjectKind) {
    testkit::TempDir dir;
    std::string const path = dir.file("hall.yaml.yqmap");
    ASSERT_TRUE(MapSave::save(q(path), sampleMap()));
    MapReader reader;
    ASSERT_TRUE(reader.readIn(q(path)));
    MapperMap const& map = reader.map;
    EXPECT_EQ(map.mapId, 12);
    EXPECT_EQ(map.rect, QRectF(-1.5, 2, 30, 40.25));
    EXPECT_EQ(map.version, QStringLiteral("v3"));
    EXPECT_EQ(map.description, QStringLiteral("hall"));
    QVector<GoalObject> const goals = goalsOf(map);
    ASSERT_EQ(goals.size(), 2);
    EXPECT_EQ(goals[0].code, QStringLiteral("G1"));
    EXPECT_EQ(goals[0].text1, QStringLiteral("a"));
    // Exact comparison is right here: the text 123.457 is parsed to the same double as the
    // literal. Likewise 1.5707963 comes back as 1.5708.
    EXPECT_EQ(goals[0].x, 123.457) << "six significant digits";
    EXPECT_EQ(goals[0].dir, 1.5708);
    EXPECT_EQ(goals[0].type, 3);
    EXPECT_TRUE(goals[0].flag);
    EXPECT_EQ(goals[0].attr, 4);
    EXPECT_EQ(goals[0].offset, 0.1);
    EXPECT_EQ(goals[0].text5, QStringLiteral("t5"));
    EXPECT_TRUE(goals[0].flagB);
    // flagB was set and flagA was not, so the pair also shows that the two flags are not
    // exchanged.
    EXPECT_FALSE(goals[0].flagA);
    EXPECT_EQ(goals[0].value4, 9.0);
    EXPECT_EQ(goals[1].code, QStringLiteral("站点2"));
    QVector<RouteObject> const routes = routesOf(map);
    ASSERT_EQ(routes.size(), 1);
    RouteObject const& r = routes[0];
    // The sample sets only the ids 1 and 2. The names are looked up from the codes of the goals
    // with those ids, and they are UTF-8 bytes, which is why the second one is compared through
    // toUtf8().
    EXPECT_EQ(r.beginName, QByteArray("G1"));
    EXPECT_EQ(r.endName, QString::fromUtf8("站点2").toUtf8());
    EXPECT_EQ(r.line.p2.y, 3.0);
    EXPECT_EQ(r.attrA, 5);
    EXPECT_EQ(r.value, 0.5);
    EXPECT_EQ(r.dist, 0.3);
    EXPECT_EQ(r.attrB, 2);
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.attrE, 6);
    EXPECT_EQ(r.attrF, 7);
    EXPECT_EQ(r.text1, QStringLiteral("x"));
    EXPECT_EQ(r.text2, QStringLiteral("0"));
    EXPECT_EQ(r.attrC, 8);
    EXPECT_EQ(r.attrD, 9);
    QVector<LandMarkObject> const marks = landMarksOf(map);
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].name, QStringLiteral("L3"));
    EXPECT_EQ(marks[0].theta, -0.5);

    // saved again, the file is the same text
    std::string const first = testkit::readFile(path);
    ASSERT_TRUE(MapSave::save(q(dir.file("again.yaml.yqmap")), map));
    // Rounding happens once only: 123.457 is written as 123.457 again, so repeated loading and
    // saving does not let the values drift.
    EXPECT_EQ(testkit::readFile(dir.file("again.yaml.yqmap")), first);
    EXPECT_EQ(first.substr(0, first.find('\n', first.find("Description"))),
              "Topology-Map \nMapId: 12\nRect: -1.5 2 30 40.25\nVersion: v3\nDescription: hall");
}

// Fields are recognised by their position, so an empty code must be written as a pair of quotes.
// If it were left out, the text "a" would be read as the code and each later field would move by
// one place.
TEST(TopologyMap, AGoalWithoutACodeKeepsItsFields) {
    testkit::TempDir dir;
    std::string const path = dir.file("nocode.yaml.yqmap");
    MapperMap map = sampleMap();
    QVector<GoalObject> goals = goalsOf(map);
    goals[0].code.clear();
    // goals is a copy of the list, so the change takes effect only once the list is put back into
    // the map.
    map.objects[kGoals] = QVariant::fromValue(goals);
    ASSERT_TRUE(MapSave::save(q(path), map));
    EXPECT_NE(testkit::readFile(path).find("Zaruz: Goal 1 \"\" \"a\" \"\" 123.457 -2.5 1.5708 3 1 4 0.1"),
              std::string::npos)
        << testkit::readFile(path);
    MapReader reader;
    ASSERT_TRUE(reader.readIn(q(path)));
    QVector<GoalObject> const back = goalsOf(reader.map);
    ASSERT_EQ(back.size(), 2);
    EXPECT_TRUE(back[0].code.isEmpty()) << back[0].code.toStdString();
    EXPECT_EQ(back[0].text1, QStringLiteral("a"));
    EXPECT_EQ(back[0].x, 123.457);
    EXPECT_EQ(back[0].y, -2.5);
    EXPECT_EQ(back[0].dir, 1.5708);
    EXPECT_EQ(back[0].type, 3);
    EXPECT_EQ(back[0].attr, 4);
    EXPECT_EQ(back[0].text5, QStringLiteral("t5"));
    EXPECT_EQ(back[0].value4, 9.0);
    EXPECT_EQ(back[1].code, QStringLiteral("站点2"));
    QVector<RouteObject> const routes = routesOf(reader.map);
    ASSERT_EQ(routes.size(), 1);
    // The route starts at goal 1, whose code is now empty, so the name looked up for it is empty
    // too. The route itself is kept.
    EXPECT_TRUE(routes[0].beginName.isEmpty());
    // Saved again, the file is the same text.
    ASSERT_TRUE(MapSave::save(q(dir.file("again.yaml.yqmap")), reader.map));
    EXPECT_EQ(testkit::readFile(dir.file("again.yaml.yqmap")), testkit::readFile(path));
}

// Goals keep the order of the file, with the side file's shelves after them. Reading ends at the
// blank line, so goal 9 is never seen, and the unknown kind Door is skipped without failing the
// load.
TEST(TopologyMap, ReaderToleratesShortBrokenAndUnknownLines) {
    testkit::TempDir dir;
    std::string const path = dir.file("m.yaml.yqmap");
    testkit::writeFile(path,
                       "Topology-Map \nDescription: two words\n"
                       "Zaruz: Route 1 5 6\n"                    // begin goal listed later
                       "Zaruz: Goal 5 G5 \"\" \"\" 1 2 abc 9\n"  // dir is no number: it and what follows stay 0
                       "Zaruz: Door 1 2 3\n"
                       "Zaruz: Goal 5 OTHER\n"  // same id: both goals stand
                       "Zaruz: Route 2 5 6\n"
                       "\n"
                       "Zaruz: Goal 9 late\n");
    // The side file is found by adding .json to the map's path. Its first shelf has no code and
    // gets one made from its id, shelf_7; the second keeps S8.
    testkit::writeFile(path + ".json", R"({"ShelfList":[{"id":7,"x":1.5},{"id":8,"code":"S8","offset":2}]})");
    MapReader reader;
    ASSERT_TRUE(reader.readIn(q(path)));
    // An unquoted text ends at the first space, so only the first word arrives.
    EXPECT_EQ(reader.map.description, QStringLiteral("two"));
    QVector<GoalObject> const goals = goalsOf(reader.map);
    ASSERT_EQ(goals.size(), 4) << "two goal lines before the blank line, then the side file's shelves";
    EXPECT_EQ(goals[0].y, 2.0);
    EXPECT_EQ(goals[0].dir, 0.0);
    // The 9 after the bad direction is a valid number, yet it is not used: once a field fails, the
    // rest of the line keeps its zeros.
    EXPECT_EQ(goals[0].type, 0);
    EXPECT_EQ(goals[2].code, QStringLiteral("shelf_7"));
    EXPECT_EQ(goals[2].x, 1.5);
    EXPECT_EQ(goals[3].code, QStringLiteral("S8"));
    EXPECT_EQ(goals[3].offset, 2.0);
    QVector<RouteObject> const routes = routesOf(reader.map);
    ASSERT_EQ(routes.size(), 2);
    EXPECT_TRUE(routes[0].beginName.isEmpty());
    EXPECT_EQ(routes[0].attrB, 1) << "a short line keeps the defaults";
    EXPECT_EQ(routes[0].dist, 0.25);
    EXPECT_TRUE(routes[1].beginName.isEmpty())
        << "the first route entered an empty name for goal 5 before its line, and the first entry of an id stays";

    EXPECT_TRUE(reader.readIn(q(path))) << "the same path again reads nothing";
    EXPECT_FALSE(reader.readIn(q(dir.file("missing")))) << "a missing file";
    // The folder does not exist. Saving reports this through its return value, as reading does for
    // a missing file.
    EXPECT_FALSE(MapSave::save(q(dir.file("no/such/dir/m")), MapperMap()));
}

// These values matter beyond construction: a route line that ends early keeps them for the fields
// it lacks. Note that text2 and text3 start as "0" while text4 starts empty.
TEST(TopologyMap, DefaultRoute) {
    RouteObject const r;
    EXPECT_EQ(r.attrB, 1);
    EXPECT_EQ(r.dist, 0.25);
    EXPECT_EQ(r.value, 1.0);
    EXPECT_EQ(r.attrE, 1);
    EXPECT_EQ(r.text2, QStringLiteral("0"));
    EXPECT_EQ(r.text3, QStringLiteral("0"));
    EXPECT_TRUE(r.text4.isEmpty());
}

// A PGM file stores the top row first, while the cells start with the bottom row. So the bytes 87,
// 255, 4 fill the first three cells and 0, 5, 215 the last three.
TEST(MapImage, BothCodingsBottomRowFirst) {
    testkit::TempDir dir;
    std::string image = "P5\n3 2\n255\n";
    // The explicit length is needed because the row starts with a zero byte, which would otherwise
    // end the string at once.
    image += std::string("\x00\x05\xd7", 3);  // top row: 0, 5, 215
    image += std::string("\x57\xff\x04", 3);  // bottom row: 87, 255, 4
    testkit::writeFile(dir.file("m.pgm"), image);
    MapData data;
    ASSERT_TRUE(data.loadFromFile(dir.file("m.pgm")));
    EXPECT_EQ(data.width, 3u);
    // Bytes and cells are not proportional: 87 becomes 50 and 215 becomes 150, while 5 and 255
    // both become 0, and 0 and 4 both become 100.
    EXPECT_EQ(data.cells, (std::vector<uint8_t>{50, 0, 100, 100, 0, 150}));
    ASSERT_TRUE(data.loadFromFile(dir.file("m.pgm"), MapData::Coding::Host));
    // The Host coding gives other cells for the same bytes: 87 becomes 250, 215 becomes 50, and 5
    // now becomes 100. The second load replaces the cells and does not append to them.
    EXPECT_EQ(data.cells, (std::vector<uint8_t>{250, 0, 100, 100, 100, 50}));
    EXPECT_THROW(data.loadFromFile(dir.file("none.pgm")), std::runtime_error);
    EXPECT_EQ(data.cells.size(), 6u) << "a failed load keeps the cells";
}

}  // namespace
