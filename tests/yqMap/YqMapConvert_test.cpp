// Conversion between the navigation form of a map (B.yaml, B.pgm, B.yaml.yqmap) and the text-map form
// (B.map, B.map.yaml, B.map_trust.pgm): the trust grid of the navigation image, the goal and route
// tables, the whole-map conversions on the test site, refused input, failed writes, and a writer killed
// in the middle.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "algo/foundation/file_funtions.h"
#include "algo/foundation/map_reader_mapper.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "nav/map_reader/map_reader.h"
#include "yqMap/MapManager.h"
#include "yqMap/MapTrustImage.h"
#include "yqMap/YqTopoConvert.h"

namespace {

using yqind_libs::GoalObject;
using yqind_libs::RouteObject;

// Image bytes, not trust values: a free pixel is 255 in the image, but its cell has trust 100 in
// the grid.
constexpr uint8_t kFree = 255;
constexpr uint8_t kBlack = 0;

// A navigation-form map B: the image (rows given top row first, as the file stores them) and a
// description with the given origin text.
void writeNavMap(std::string const& base, std::vector<std::vector<uint8_t>> const& topFirst,
                 std::string const& origin = "[1.5, -2, 0]") {
    // The width comes from the first row alone, so topFirst must not be empty and its rows must be
    // equally long, or the header would not match the pixel data.
    int const height = static_cast<int>(topFirst.size());
    int const width = static_cast<int>(topFirst.front().size());
    std::string image = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (auto const& row : topFirst) image.append(row.begin(), row.end());
    // A failed ASSERT leaves only this helper, and the calling test goes on. The description names
    // x.pgm, which is never written, so the image has to be found through the base name.
    ASSERT_TRUE(testkit::writeFile(base + ".pgm", image));
    ASSERT_TRUE(testkit::writeFile(base + ".yaml", "%YAML:1.0\nimage: x.pgm\nresolution: 0.05\norigin: " + origin +
                                                       "\nnegate: 0\noccupied_thresh: 0.65\nfree_thresh: 0.196\n"));
}

// Rows first, then columns. All cells are free, and the tests then set single pixels as obstacles.
std::vector<std::vector<uint8_t>> freeImage(int width, int height) {
    return std::vector<std::vector<uint8_t>>(height, std::vector<uint8_t>(width, kFree));
}

// Returns what run prints to standard output. Captures cannot be nested, so run must not start
// another one. Messages of failed checks inside run go into the returned text too, which is why
// callers print it when a check fails.
std::string captured(std::function<void()> const& run) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

bool contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// Each obstacle pixel gives one point and writes its trust into the 3 x 3 block around it, while
// untouched cells hold 100. Byte 215 gives 50, byte 87 gives 250 and black gives 100.
TEST(YqMapConvert, NavigationImageGivesPointsAndTrustBlocks) {
    struct Case {
        char const* label;
        int width;
        int height;
        std::vector<std::pair<std::pair<int, int>, uint8_t>> pixels;  // (grid row, column) -> image byte
        size_t points;
        std::vector<std::pair<std::pair<int, int>, int>> trust;  // (grid row, column) -> trust
    };
    // In the second case 87 at column 1 first sets columns 0 to 2 to 250. Black at column 3 then
    // sets columns 2 to 4 to 100, so column 2 ends at 100. In the last case the trust is 100
    // everywhere, and the point count alone shows that byte 5 is an obstacle while 6 and 200 are
    // not.
    std::vector<Case> const cases = {
        {"one 215 pixel in the middle: one point, a 3 x 3 block of 50",
         5,
         5,
         {{{2, 2}, 215}},
         1,
         {{{1, 1}, 50}, {{2, 2}, 50}, {{3, 3}, 50}, {{1, 3}, 50}, {{0, 2}, 100}, {{2, 0}, 100}, {{4, 4}, 100}}},
        {"87 then black two cells apart: the later obstacle wins the cell between",
         5,
         3,
         {{{1, 1}, 87}, {{1, 3}, kBlack}},
         2,
         {{{1, 0}, 250}, {{0, 1}, 250}, {{1, 2}, 100}, {{2, 2}, 100}, {{1, 4}, 100}}},
        {"an obstacle on the corner writes only the cells inside the grid",
         4,
         3,
         {{{0, 0}, 215}},
         1,
         {{{0, 0}, 50}, {{0, 1}, 50}, {{1, 0}, 50}, {{1, 1}, 50}, {{2, 2}, 100}, {{0, 2}, 100}}},
        {"image bytes 0 to 5 are obstacles, 6 and 200 are free",
         4,
         1,
         {{{0, 0}, 5}, {{0, 2}, 6}, {{0, 3}, 200}},
         1,
         {{{0, 1}, 100}, {{0, 3}, 100}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        auto image = freeImage(c.width, c.height);
        // Grid row 0 is the bottom of the map, but the image starts with its top row. In a grid 3
        // high, row 0 goes to image row 2 and row 2 to image row 0.
        for (auto const& p : c.pixels) image[c.height - 1 - p.first.first][p.first.second] = p.second;
        writeNavMap(dir.file("B"), image);
        algo::PointList points;
        algo::GridMapTrust trust;
        ASSERT_TRUE(yqind_libs::readYqMap(dir.file("B"), points, trust));
        ASSERT_EQ(points.size(), c.points);
        // A point lies at origin plus index times resolution, with no half cell added: column 2
        // gives 1.5 + 2 * 0.05 = 1.6. The first pixel listed in a case must also be the first one
        // found when reading, bottom row first and left to right.
        EXPECT_DOUBLE_EQ(points[0].x, 1.5 + c.pixels[0].first.second * 0.05);
        EXPECT_DOUBLE_EQ(points[0].y, -2.0 + c.pixels[0].first.first * 0.05);
        ASSERT_EQ(trust.width, c.width);
        ASSERT_EQ(trust.height, c.height);
        EXPECT_DOUBLE_EQ(trust.resolution, 0.05);
        for (auto const& t : c.trust) {
            EXPECT_EQ(trust.cells[t.first.first][t.first.second], t.second)
                << "row " << t.first.first << " column " << t.first.second;
        }
        // Counting the cells with 50 shows that nothing outside the block was written, which the
        // few listed cells alone could not prove.
        int fifties = 0;
        for (auto const& row : trust.cells) {
            for (uint8_t v : row) fifties += v == 50;
        }
        // Applies to the two cases with a single 215 pixel. In the middle of the grid 5 wide the
        // block has all 9 cells; on the corner of the grid 4 wide only 4 of them lie inside.
        if (c.points == 1 && c.pixels[0].second == 215) {
            EXPECT_EQ(fifties, c.width == 5 ? 9 : 4);
        }
    }
}

TEST(YqMapConvert, GoalTypesAndSubtypesBothWays) {
    struct Case {
        char const* label;
        int goalType;
        int kind;
        int subtype;
        int backType;
    };
    // Type 0 becomes object kind 3 and the other types kind 6, told apart by the subtype. On the
    // way back subtypes 0, 1 and 3 give types 2, 3 and 4. Type 5 is written as subtype 7, which
    // has no type of its own and falls back to 1, so that row does not survive the round trip.
    std::vector<Case> const cases = {
        {"home", 0, 3, 0, 0},   {"type 1", 1, 6, 11, 1}, {"type 2", 2, 6, 0, 2},
        {"type 3", 3, 6, 1, 3}, {"type 4", 4, 6, 3, 4},  {"type 5 comes back as 1", 5, 6, 7, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        GoalObject goal;
        goal.id = 42;
        goal.code = QStringLiteral("G");
        goal.text1 = QStringLiteral("extra");
        goal.text2 = QStringLiteral("description");
        goal.x = 1.25;
        goal.y = -3.5;
        goal.dir = 0.75;
        goal.type = c.goalType;
        algo::MapObject const object = yqind_libs::convertMapObj(goal);
        EXPECT_EQ(object.type, c.kind);
        EXPECT_EQ(object.pointInt1, c.subtype);
        // The id is not carried by the object but handed in by the caller: 42 goes in and 7 comes
        // out.
        GoalObject const back = yqind_libs::convertYqMapObj(object, 7);
        EXPECT_EQ(back.type, c.backType);
        EXPECT_EQ(back.id, 7);
        EXPECT_EQ(back.code, goal.code);
        EXPECT_EQ(back.text1, goal.text1);
        EXPECT_EQ(back.text2, goal.text2);
        EXPECT_DOUBLE_EQ(back.x, 1.25);
        EXPECT_DOUBLE_EQ(back.y, -3.5);
        EXPECT_DOUBLE_EQ(back.dir, 0.75);
    }
    // Subtype 2 gives type 5, which no goal produces; subtypes outside 0..3 give 1.
    algo::MapObject object;
    object.type = 6;
    // Pairs of subtype and expected goal type; 4 and -1 lie just outside the range on either side.
    for (auto const& st : std::vector<std::pair<int, int>>{{2, 5}, {4, 1}, {-1, 1}}) {
        object.pointInt1 = st.first;
        EXPECT_EQ(yqind_libs::convertYqMapObj(object, 0).type, st.second) << "subtype " << st.first;
    }
}

TEST(YqMapConvert, RoutesCarryNamesAndAttributesBothWays) {
    RouteObject route;
    route.beginName = "A";
    route.endName = "B";
    route.attrA = 3;
    route.dist = 0.5;
    route.value = 2.0;
    algo::MapObject const object = yqind_libs::convertMapObj(route);
    EXPECT_EQ(object.type, 11);
    // This field is computed rather than copied: dist 0.5 and value 2.0 give 4.0, and the way back
    // has to recover both numbers from the object.
    EXPECT_EQ(object.routeReal3, 4.0);
    RouteObject const back = yqind_libs::convertYqMapObj(object);
    EXPECT_EQ(back.beginName, "A");
    EXPECT_EQ(back.endName, "B");
    EXPECT_EQ(back.attrA, 3);
    EXPECT_DOUBLE_EQ(back.dist, 0.5);
    EXPECT_DOUBLE_EQ(back.value, 2.0);
    // The object names its ends but holds no ids or positions, so these stay zero here. The
    // conversion of a whole map fills them in by looking the names up among the goals.
    EXPECT_EQ(back.id, 0);
    EXPECT_EQ(back.beginId, 0);
    EXPECT_DOUBLE_EQ(back.line.p2.x, 0.0);
}

TEST(YqMapConvert, TextFormHasTheBlankLessDescriptionAndTrustCutTo200) {
    testkit::TempDir dir;
    auto image = freeImage(6, 4);
    image[4 - 1 - 1][1] = 87;      // grid row 1, column 1: trust 250
    image[4 - 1 - 2][4] = kBlack;  // grid row 2, column 4
    writeNavMap(dir.file("B"), image);
    ASSERT_TRUE(yqind_libs::convertFromYqMap(dir.file("B")));
    // The image line is dropped and the blank after the colon goes for resolution, origin and
    // negate, while the two thresholds keep theirs. The origin text itself is taken over
    // unchanged.
    EXPECT_EQ(testkit::readFile(dir.file("B.map.yaml")),
              "%YAML:1.0\nresolution:0.05\norigin:[1.5, -2, 0]\nnegate:0\noccupied_thresh: 0.65\nfree_thresh: 0.196\n");

    std::vector<std::vector<uint8_t>> rows;
    std::string error;
    ASSERT_TRUE(yqind_libs::readTrustImage(dir.file("B.map_trust.pgm"), rows, error)) << error;
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_EQ(rows[0].size(), 6u);
    // Rows come back bottom row first, so the index is the grid row. The 87 pixel covers rows 0 to
    // 2 and columns 0 to 2 with 250, stored as 200. The black pixel covers columns 3 to 5 and so
    // does not touch that block.
    EXPECT_EQ(rows[1][1], 200);
    EXPECT_EQ(rows[0][0], 200);
    EXPECT_EQ(rows[2][4], 100);
    EXPECT_EQ(rows[3][0], 100);

    // The existing grid reader of the text form takes the description without blanks.
    algo::MapperMap map;
    algo::GridMapFeasible feasible;
    algo::GridMapProb prob;
    algo::GridMapTrust trust;
    ASSERT_TRUE(MapManager::ReadMap(dir.file("B.map"), map, feasible, prob, trust));
    EXPECT_DOUBLE_EQ(trust.origin.x, 1.5);
    EXPECT_DOUBLE_EQ(trust.origin.y, -2.0);
    EXPECT_EQ(trust.width, 6);
    EXPECT_EQ(trust.cells[1][1], 200);
    // Two obstacles plus the grid's two corners.
    ASSERT_EQ(map.points.size(), 4u);
    // The corner points widen the range to the whole grid. The obstacles alone would reach only
    // from x 1.55 to 1.70, while the range goes from 1.5 to 1.75, the position of the last column,
    // 5.
    EXPECT_NEAR(map.range.xmin, 1.5, 1e-9);
    EXPECT_NEAR(map.range.xmax, 1.5 + 5 * 0.05, 1e-9);
    EXPECT_NEAR(map.range.ymax, -2.0 + 3 * 0.05, 1e-9);
}

// The test site with a topology file holding every goal type, routes between them and a landmark.
class YqMapConvertSite : public ::testing::Test {
protected:
    // Writes a complete navigation form into a folder of its own for each test, as gtest builds a
    // new fixture every time. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        grid = testkit::renderOccupancy(testkit::World::testSite(), 0.05, 1.0);
        ASSERT_TRUE(testkit::writeGridPair(grid, dir.path(), "site"));
        yqind_libs::MapperMap topo;
        topo.rect = QRectF(grid.origin_x, grid.origin_y, grid.width * 0.05, grid.height * 0.05);
        QVector<GoalObject> goals;
        for (int type = 0; type <= 5; ++type) {
            GoalObject g;
            // The ids start at 10 so that they differ from the positions in the list, which makes
            // it visible when a conversion numbers the goals anew. G4, for example, has id 14 and
            // lies at (6, 5) with direction 1.
            g.id = 10 + type;
            g.code = QStringLiteral("G%1").arg(type);
            g.x = 2.0 + type;
            g.y = 3.0 + 0.5 * type;
            g.dir = 0.25 * type;
            g.type = type;
            goals.push_back(g);
        }
        QVector<RouteObject> routes;
        for (int i = 0; i < 2; ++i) {
            RouteObject r;
            r.id = i;
            r.beginId = 10 + i;  // the file names a route's goals by id
            // Route 0 leads from G0 to G4 and route 1 from G1 to G5. Ids and names must stay in
            // step with the goals above, 10 + i with 14 + i.
            r.endId = 14 + i;
            r.beginName = QStringLiteral("G%1").arg(i).toUtf8();
            r.endName = QStringLiteral("G%1").arg(i + 4).toUtf8();
            r.attrA = 2 + i;
            routes.push_back(r);
        }
        // The text form has no place for this landmark; it is there to show that it is dropped
        // without disturbing the rest.
        QVector<yqind_libs::LandMarkObject> marks(1);
        marks[0].name = QStringLiteral("L1");
        yqind_libs::registerMapObjectTypes();
        topo.objects[yqind_libs::kGoals] = QVariant::fromValue(goals);
        topo.objects[yqind_libs::kRoutes] = QVariant::fromValue(routes);
        topo.objects[yqind_libs::kLandMarks] = QVariant::fromValue(marks);
        ASSERT_TRUE(yqind_libs::MapSave::save(QString::fromStdString(base() + ".yaml.yqmap"), topo));
    }
    // The common path without an extension. The conversions take it as it is, while ReadMap wants
    // it with ".map" added.
    std::string base() const { return dir.file("site"); }

    testkit::TempDir dir;
    testkit::OccupancyGrid grid;
};

TEST_F(YqMapConvertSite, RoundTripKeepsObstaclesGoalsAndRoutes) {
    ASSERT_TRUE(yqind_libs::convertFromYqMap(base()));

    algo::MapperMap map;
    algo::GridMapFeasible feasible;
    algo::GridMapProb prob;
    algo::GridMapTrust trust;
    ASSERT_TRUE(MapManager::ReadMap(base() + ".map", map, feasible, prob, trust));
    int const occupied = grid.occupiedCount();
    ASSERT_EQ(static_cast<int>(map.points.size()), occupied + 2);
    // Leaves out the last two points, the grid corners, which need not lie on an obstacle. Writing
    // i + 2 on the left avoids an unsigned underflow if the list were shorter than two.
    for (size_t i = 0; i + 2 < map.points.size(); ++i) {
        // A point passes if any cell in the 3 x 3 block around it is occupied, because a
        // coordinate that lies on a cell edge may fall into the neighbouring cell. The inside
        // check has to come before the cell is read.
        int const r = grid.row(map.points[i].y), c = grid.col(map.points[i].x);
        bool near = false;
        for (int dr = -1; dr <= 1 && !near; ++dr) {
            for (int dc = -1; dc <= 1 && !near; ++dc) near = grid.inside(r + dr, c + dc) && grid.cells[r + dr][c + dc];
        }
        ASSERT_TRUE(near) << "point " << map.points[i].x << ", " << map.points[i].y;
    }
    // Six goals (type 0 a RobotHome, the others GoalWithHeading), two routes; the landmark is dropped.
    std::vector<int> kinds, subtypes;
    std::vector<std::string> routeEnds;
    for (algo::MapObject const& o : map.objects) {
        // Routes are kept apart from goals, so the lists below check the order within each group
        // but not how the groups are mixed in the file.
        if (o.type == 11) {
            routeEnds.push_back(o.fromName + ">" + o.toName);
            continue;
        }
        kinds.push_back(o.type);
        subtypes.push_back(o.pointInt1);
    }
    EXPECT_EQ(kinds, (std::vector<int>{3, 6, 6, 6, 6, 6}));
    EXPECT_EQ(subtypes, (std::vector<int>{0, 11, 0, 1, 3, 7}));
    EXPECT_EQ(routeEnds, (std::vector<std::string>{"G0>G4", "G1>G5"}));

    // And back: occupied cells, goals by the subtype rule, routes with ids and goal positions.
    std::remove((base() + ".pgm").c_str());
    // With the three navigation files gone, whatever is read from here on can come only from
    // convert2YqMap.
    std::remove((base() + ".yaml").c_str());
    std::remove((base() + ".yaml.yqmap").c_str());
    ASSERT_TRUE(yqind_libs::convert2YqMap(base(), 0.05));
    EXPECT_TRUE(contains(testkit::readFile(base() + ".yaml"), "image: site.pgm\nresolution: 0.05\n"));
    algo::PointList points;
    algo::GridMapTrust back;
    ASSERT_TRUE(yqind_libs::readYqMap(base(), points, back));
    EXPECT_EQ(back.width, grid.width);
    EXPECT_EQ(back.height, grid.height);
    // The text map's two corner points come back as obstacles of their own.
    EXPECT_EQ(static_cast<int>(points.size()), occupied + 2);
    // There are two more points than occupied cells, and exactly two lie on free cells. As each
    // point is a different black pixel, every occupied cell has come back in its exact place.
    int misplaced = 0;
    for (auto const& p : points) misplaced += !grid.occupied(p.x, p.y);
    EXPECT_EQ(misplaced, 2);

    yqind_libs::MapReader reader;
    ASSERT_TRUE(reader.readIn(QString::fromStdString(base() + ".yaml.yqmap")));
    QVector<GoalObject> const goals = yqind_libs::goalsOf(reader.map);
    ASSERT_EQ(goals.size(), 6);
    std::vector<int> types;
    for (GoalObject const& g : goals) types.push_back(g.type);
    // Type 5 has turned into 1 by the subtype rule; the others are unchanged.
    EXPECT_EQ(types, (std::vector<int>{0, 1, 2, 3, 4, 1}));
    // Goals are numbered by their position in the list, so G4, saved with id 14, returns with 4.
    EXPECT_EQ(goals[4].id, 4);
    EXPECT_EQ(goals[4].code, QStringLiteral("G4"));
    EXPECT_NEAR(goals[4].x, 6.0, 1e-3);
    EXPECT_NEAR(goals[4].dir, 1.0, 1e-6);
    QVector<RouteObject> const routes = yqind_libs::routesOf(reader.map);
    ASSERT_EQ(routes.size(), 2);
    EXPECT_EQ(routes[1].id, 1);
    // The ends follow the new goal numbers, 1 and 5 instead of 11 and 15. The line is rebuilt from
    // the goal positions: G1 has x = 2 + 1 = 3 and G5 has y = 3 + 0.5 * 5 = 5.5.
    EXPECT_EQ(routes[1].beginId, 1);
    EXPECT_EQ(routes[1].endId, 5);
    EXPECT_NEAR(routes[1].line.p1.x, 3.0, 1e-3);
    EXPECT_NEAR(routes[1].line.p2.y, 5.5, 1e-3);
    EXPECT_EQ(routes[1].attrA, 3);
    EXPECT_TRUE(yqind_libs::landMarksOf(reader.map).isEmpty());
    EXPECT_NEAR(reader.map.rect.width(), grid.width * 0.05, 1e-6);
}

TEST(YqMapConvert, OnlyHomesAndHeadingGoalsBecomeGoalsAndRoutesToMissingGoalsAreLeftOut) {
    testkit::TempDir dir;
    std::string const base = dir.file("T");
    algo::MapperMap text;
    text.points = {{0.0, 0.0}, {0.5, 0.25}};
    auto object = [](int type, std::string const& name, double x, double y) {
        algo::MapObject o;
        o.type = type;
        o.name = name;
        o.x = x;
        o.y = y;
        return o;
    };
    // Kinds 4 and 5 stand before the two that become goals, so ids taken from the object list
    // would be 2 and 3. The expected ids are 0 for H and 1 for Home, counted among the kept goals
    // only.
    text.objects = {object(4, "Dock1", 1, 1), object(5, "Plain", 2, 2), object(6, "H", 0.5, 0.25),
                    object(3, "Home", 0.1, 0.2)};
    algo::MapObject route = object(11, "", 0, 0);
    route.fromName = "H";
    route.toName = "Home";
    // push_back stores a copy, so the same object can be changed and added again as the second
    // route.
    text.objects.push_back(route);
    route.fromName = "Home";
    // Dock1 exists in the map but is no goal, so this route has an end that cannot be resolved. It
    // is left out with a message, and the conversion as a whole still succeeds.
    route.toName = "Dock1";
    text.objects.push_back(route);
    ASSERT_TRUE(algo::MapSaveMapper::save(base + ".map", text));
    ASSERT_TRUE(testkit::writeFile(base + ".map.yaml", "%YAML:1.0\nresolution:0.05\norigin:[0, 0, 0]\n"));
    algo::GridMapTrust trust;
    // The trust image sets the size of the navigation image. The point (0.5, 0.25) falls on column
    // 10 and row 5 at 0.05 per cell and therefore fits into 12 x 8.
    trust.width = 12;
    trust.height = 8;
    trust.cells.assign(8, std::vector<uint8_t>(12, 100));
    ASSERT_TRUE(testkit::writeFile(base + ".map_trust.pgm", yqind_libs::encodeTrustImage(trust)));

    std::string out;
    out = captured([&] { EXPECT_TRUE(yqind_libs::convert2YqMap(base, 0.05)); });
    EXPECT_TRUE(contains(out, "Route Home -> Dock1 left out: no goal named Dock1")) << out;
    yqind_libs::MapReader reader;
    ASSERT_TRUE(reader.readIn(QString::fromStdString(base + ".yaml.yqmap")));
    QVector<GoalObject> const goals = yqind_libs::goalsOf(reader.map);
    ASSERT_EQ(goals.size(), 2);
    EXPECT_EQ(goals[0].code, QStringLiteral("H"));
    // No subtype was set on H, and type 2 is what subtype 0 gives.
    EXPECT_EQ(goals[0].type, 2);
    EXPECT_EQ(goals[1].code, QStringLiteral("Home"));
    EXPECT_EQ(goals[1].type, 0);
    QVector<RouteObject> const routes = yqind_libs::routesOf(reader.map);
    ASSERT_EQ(routes.size(), 1);
    EXPECT_EQ(routes[0].beginId, 0);
    EXPECT_EQ(routes[0].endId, 1);
    EXPECT_NEAR(routes[0].line.p2.x, 0.1, 1e-3);
    // The two points became the only black cells of a 12 x 8 image.
    algo::PointList points;
    algo::GridMapTrust back;
    ASSERT_TRUE(yqind_libs::readYqMap(base, points, back));
    ASSERT_EQ(points.size(), 2u);
    // The point at the origin lies in the lower row and is read first, so this one has index 1.
    // The tight tolerance shows that it came back on its exact cell.
    EXPECT_NEAR(points[1].x, 0.5, 1e-9);
    EXPECT_NEAR(points[1].y, 0.25, 1e-9);
}

TEST(YqMapConvert, RefusedInputWritesNothing) {
    // The preparation writes the input files for a base path, and the message is a part of the
    // printed text that tells which check refused them.
    struct Case {
        char const* label;
        bool toText;  // convertFromYqMap, else convert2YqMap
        std::function<void(std::string const&)> prepare;
        std::string message;
    };
    auto navMap = [](std::string const& origin) {
        // The origin is captured by value because the lambda runs later, when the parameter of
        // navMap no longer exists.
        return [origin](std::string const& b) { writeNavMap(b, freeImage(3, 3), origin); };
    };
    // Builds a text map with one point. An empty trustImage means that no trust file is written at
    // all, unlike an image with a header and no pixels.
    auto textMap = [](std::string const& trustImage, std::string const& origin) {
        return [trustImage, origin](std::string const& b) {
            algo::MapperMap text;
            text.points = {{0.0, 0.0}};
            ASSERT_TRUE(algo::MapSaveMapper::save(b + ".map", text));
            ASSERT_TRUE(testkit::writeFile(b + ".map.yaml", "%YAML:1.0\norigin:" + origin + "\n"));
            if (!trustImage.empty()) {
                ASSERT_TRUE(testkit::writeFile(b + ".map_trust.pgm", trustImage));
            }
        };
    };
    // Each row spoils one thing and leaves the other input in order, so that the conversion gets
    // as far as the check whose message is expected. The byte \x64 is a single pixel with trust
    // 100.
    std::vector<Case> const cases = {
        {"origin with one number", true, navMap("[1.5]"), "Cannot read origin of"},
        {"no description", true,
         [](std::string const& b) {
             writeNavMap(b, freeImage(3, 3));
             std::remove((b + ".yaml").c_str());
         },
         "Cannot find yaml"},
        {"unreadable image", true,
         [](std::string const& b) {
             // The valid description stays in place, and only the image is overwritten afterwards.
             writeNavMap(b, freeImage(3, 3));
             testkit::writeFile(b + ".pgm", "garbage");
         },
         "Cannot read map image"},
        {"trust image without pixels", false, textMap("P5\n0 0\n255\n", "[0, 0, 0]"), "holds no pixel"},
        {"trust image missing", false, textMap("", "[0, 0, 0]"), "Cannot open trust map file"},
        {"text description origin with one number", false, textMap("P5\n1 1\n255\n\x64", "[2]"),
         "Cannot read origin of"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        std::string const b = dir.file("B");
        c.prepare(b);
        std::string out;
        bool ok = true;
        // The same base path serves both directions, and the flag picks the function. The text is
        // captured because the reason for a refusal is printed, not returned.
        out = captured([&] { ok = c.toText ? yqind_libs::convertFromYqMap(b) : yqind_libs::convert2YqMap(b, 0.05); });
        EXPECT_FALSE(ok);
        EXPECT_TRUE(contains(out, c.message)) << out;
        // The files to look for depend on the direction, since .map and .map_trust.pgm are outputs
        // of one conversion and inputs of the other.
        if (c.toText) {
            EXPECT_FALSE(algo::existFile(b + ".map"));
            EXPECT_FALSE(algo::existFile(b + ".map_trust.pgm"));
        } else {
            EXPECT_FALSE(algo::existFile(b + ".yaml.yqmap"));
            EXPECT_FALSE(algo::existFile(b + ".pgm"));
        }
    }
    testkit::TempDir dir;
    // The input is complete this time, so the refusal can come only from the resolution of 0.
    textMap("P5\n1 1\n255\n\x64", "[0, 0, 0]")(dir.file("B"));
    EXPECT_FALSE(yqind_libs::convert2YqMap(dir.file("B"), 0.0));
    EXPECT_FALSE(algo::existFile(dir.file("B.pgm")));
}

TEST(YqMapConvert, AFailedWriteNamesTheFileAndReplacesNothing) {
    testkit::TempDir dir;
    std::string const b = dir.file("B");
    writeNavMap(b, freeImage(4, 4));
    ASSERT_TRUE(testkit::writeFile(b + ".map", "old map"));
    // A folder in the place of the trust image makes the final rename fail, for root as well,
    // which taking away write permission would not.
    ASSERT_EQ(::mkdir((b + ".map_trust.pgm").c_str(), 0755), 0);
    std::string out;
    bool ok = true;
    out = captured([&] { ok = yqind_libs::convertFromYqMap(b); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(contains(out, b + ".map_trust.pgm")) << out;
    // Neither the map nor its description may have been replaced when the trust image cannot be,
    // or the text form would be a mix of two conversions.
    EXPECT_EQ(testkit::readFile(b + ".map"), "old map");
    EXPECT_FALSE(algo::existFile(b + ".map.yaml"));
    // Looks for working files left in the folder; the failed conversion has to clear away whatever
    // it had prepared.
    for (std::string const& name : algo::dirFiles(dir.path(), "", true)) {
        EXPECT_FALSE(contains(name, "XXXX") || contains(name, ".tmp") || contains(name, ".render")) << name;
    }
}

// A writer killed at a random moment of repeated conversions leaves each file whole, old or new.
TEST_F(YqMapConvertSite, KilledWriterLeavesEveryFileOldOrNew) {
    // This undisturbed run supplies the new content to compare with. The test relies on the same
    // input giving the same bytes each time.
    ASSERT_TRUE(yqind_libs::convertFromYqMap(base()));
    std::vector<std::string> const files = {base() + ".map", base() + ".map.yaml", base() + ".map_trust.pgm"};
    std::vector<std::string> fresh;
    for (auto const& f : files) fresh.push_back(testkit::readFile(f));
    // The fixed seed repeats the sequence of delays from run to run, though the step the writer
    // has reached at the kill still depends on the machine.
    std::mt19937 rng(63);
    std::uniform_int_distribution<int> delayMs(1, 120);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each file gets its own path as old content, so content that ended up in the wrong file
        // would be noticed too.
        for (auto const& f : files) ASSERT_TRUE(testkit::writeFile(f, "old " + f));
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child must never leave this loop, or it would return into gtest and run the
            // remaining tests a second time. It ends only through the kill below.
            for (;;) yqind_libs::convertFromYqMap(base());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting makes sure that the writer is gone before the files are read, and leaves no
        // zombie process behind.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must have died from a signal; an exit of its own would mean that the
        // conversions were not running up to the kill.
        ASSERT_TRUE(WIFSIGNALED(status));
        for (size_t i = 0; i < files.size(); ++i) {
            std::string const now = testkit::readFile(files[i]);
            // Each file is judged by itself, so new and old files may stand side by side after a
            // kill. What must not appear is a cut or empty file, and the size in the message helps
            // to spot one.
            EXPECT_TRUE(now == fresh[i] || now == "old " + files[i]) << files[i] << " holds " << now.size() << " bytes";
        }
    }
}

}  // namespace
