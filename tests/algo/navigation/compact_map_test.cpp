// The compact map structure: records, header and object sections, in both directions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algo/navigation/StructConvert.h"

namespace {

using algo::MapObject;
using algo::MapperMap;

// Checks the conversion of a MapperMap into the compact structure and back: metres become whole
// millimetres, objects are sorted into one section per kind, and texts go into fields of fixed
// size. The builders below make objects with telling values, and compactFixtureMap combines them
// into the map that most whole-map tests use. Those tests convert into a TMapHolder, which owns
// the section arrays, and then inspect the sections or convert back. Other tests call the
// single-record converters directly to reach rounding, text limits and null targets.
MapObject compactObject(int category, int type, double x = 0.0, double y = 0.0) {
    MapObject o;
    o.category = category;
    o.type = type;
    o.x = x;
    o.y = y;
    return o;
}

// Gives the integer and real point fields distinct values, so two swapped fields show up in the
// round trip. The fixture's home is built from this too and differs only in category and type.
MapObject compactGoal(std::string const& name, double x, double y) {
    MapObject o = compactObject(5, 5, x, y);
    o.name = name;
    o.theta = 0.5;
    o.label = "dock A";
    o.pointText = "t3";
    o.pointInt1 = 11;
    o.pointInt2 = -12;
    o.pointInt3 = 13;
    o.pointInt4 = 14;
    o.pointFlag1 = true;
    o.pointFlag2 = true;
    // Both reals are sums of powers of two, so narrowing them to float loses nothing and the round
    // trip can compare them with plain equality.
    o.pointReal1 = 1.25;
    o.pointReal2 = -2.125;
    return o;
}

MapObject compactRoute(std::string const& from, std::string const& to) {
    // The position is non-zero on purpose: the round trip expects 0, 0 back, which would prove
    // nothing if the input were already zero. The same holds for routeReal5 below.
    MapObject o = compactObject(15, 11, 3.0, 4.0);
    o.fromName = from;
    o.toName = to;
    o.routeInt1 = 1;
    o.routeInt2 = 2;
    o.routeInt3 = 3;
    o.routeInt4 = 4;
    o.routeInt5 = 5;
    o.routeInt6 = 6;
    o.routeFlag1 = true;
    o.routeFlag2 = false;
    // 0.1, 1/3 and -7.7 have no exact binary form, so the round trip can tell a value stored as
    // float from one stored as double.
    o.routeReal1 = 0.1;
    o.routeReal2 = 1.0 / 3.0;
    o.routeReal3 = -7.7;
    o.routeReal4 = 1e-3;
    o.routeReal5 = 1500.0;
    return o;
}

// A map with one object of every kind the compact map carries, and three it drops.
MapperMap compactFixtureMap() {
    MapperMap m;
    m.range = algo::Range2D(-1.5, 20.25, -2.0, 9.0);
    MapObject area = compactObject(10, 1, 1.0, 2.0);
    area.theta = M_PI / 2.0;
    area.x1 = 0.0;
    area.y1 = 0.0;
    area.x2 = 1.0;
    area.y2 = 2.0;
    m.objects.push_back(area);
    // A copy of the area, so corners and heading are equal and only the kind and x tell the two
    // records apart.
    MapObject special = area;
    special.category = 13;
    special.type = 9;
    special.x = 5.0;
    m.objects.push_back(special);
    // x and y stay 0 here while the first end point is (0.5, 0.25). The round trip expects the end
    // point as position, so it cannot be a copy of the input's x and y.
    MapObject fline = compactObject(9, 2);
    fline.x1 = 0.5;
    fline.y1 = 0.25;
    fline.x2 = 3.0;
    fline.y2 = -1.0;
    m.objects.push_back(fline);
    m.objects.push_back(compactObject(6, 4, 7.0, 7.0));  // Dock: dropped
    MapObject vline = fline;
    vline.category = 16;
    vline.type = 12;
    // Too large for one byte: 300 = 256 + 44, so 44 is what comes back.
    vline.lineCode = 300;
    m.objects.push_back(vline);
    m.objects.push_back(compactGoal("G1", 1.0, 1.0));
    m.objects.push_back(compactObject(11, 7, 8.0, 8.0));  // box obstacle: dropped
    MapObject home = compactGoal("H1", 2.0, 3.0);
    home.category = 7;
    home.type = 3;
    m.objects.push_back(home);
    m.objects.push_back(compactObject(14, 10, 4.5, -1.25));
    m.objects.push_back(compactObject(12, 8, 9.0, 9.0));  // path point: dropped
    m.objects.push_back(compactRoute("G1", "H1"));
    return m;
}

// An empty section has tag 0, count 0 and a null array; the tag of its kind appears only once it
// has records. The header is still filled, so a range of 1 m reads as 1000.
TEST(CompactMap, NoObjectsGiveEightEmptySections) {
    algo::TMapHolder s;
    MapperMap m;
    m.range = algo::Range2D(0.0, 1.0, 0.0, 1.0);
    ASSERT_TRUE(algo::ConvertMapperMap2T_map(s.get(), m));
    // A generic lambda, because the sections hold different record types. The trace label lasts
    // for one call only, so a failure names its own section.
    auto check = [](auto const& section, char const* label) {
        SCOPED_TRACE(label);
        EXPECT_EQ(section.tag, 0);
        EXPECT_EQ(section.count, 0u);
        EXPECT_EQ(section.records, nullptr);
    };
    check(s->forbiddenAreas, "forbidden areas");
    check(s->specialAreas, "special areas");
    check(s->forbiddenLines, "forbidden lines");
    check(s->visionLines, "vision lines");
    check(s->goals, "goals");
    check(s->homes, "homes");
    check(s->landmarks, "landmarks");
    check(s->routes, "routes");
    EXPECT_EQ(s->xmax, 1000);
    EXPECT_EQ(s->ymax, 1000);
}

TEST(CompactMap, SectionsHoldTheCarriedKindsInObjectOrder) {
    algo::TMapHolder s;
    MapperMap m = compactFixtureMap();
    // Appended after the route, so the two goals are far apart in the object list, yet must be
    // neighbours in their section with G1 first. The fixture's 11 objects become 12.
    m.objects.push_back(compactGoal("G2", 5.0, 5.0));
    ASSERT_TRUE(algo::ConvertMapperMap2T_map(s.get(), m));
    EXPECT_EQ(s->xmin, -1500);
    EXPECT_EQ(s->xmax, 20250);
    EXPECT_EQ(s->ymin, -2000);
    EXPECT_EQ(s->ymax, 9000);
    // Tag and count are copied out because sections of different record types cannot share one
    // array.
    struct Case {
        char const* label;
        uint8_t tag;
        uint32_t count;
        uint8_t expectTag;
    };
    // Goals are missing from this table since they have two records, not one; they are checked
    // after the loop.
    Case const cases[] = {
        {"forbidden areas", s->forbiddenAreas.tag, s->forbiddenAreas.count, 208},
        {"special areas", s->specialAreas.tag, s->specialAreas.count, 209},
        {"forbidden lines", s->forbiddenLines.tag, s->forbiddenLines.count, 160},
        {"vision lines", s->visionLines.tag, s->visionLines.count, 161},
        {"homes", s->homes.tag, s->homes.count, 177},
        {"landmarks", s->landmarks.tag, s->landmarks.count, 178},
        {"routes", s->routes.tag, s->routes.count, 192},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.tag, c.expectTag);
        EXPECT_EQ(c.count, 1u);
    }
    EXPECT_EQ(s->goals.tag, 176);
    // Must stop the test on a wrong count, since the next lines index the array up to record 1.
    ASSERT_EQ(s->goals.count, 2u);
    EXPECT_STREQ(s->goals.records[0].name, "G1");
    EXPECT_STREQ(s->goals.records[1].name, "G2");
    // Dock, box obstacle and path point went nowhere: 9 records of 12 objects.
    uint32_t const records = s->forbiddenAreas.count + s->specialAreas.count + s->forbiddenLines.count +
                             s->visionLines.count + s->goals.count + s->homes.count + s->landmarks.count +
                             s->routes.count;
    EXPECT_EQ(records, 9u);
    EXPECT_EQ(m.objects.size(), 12u);
}

// Halves go away from zero: 2.5 mm gives 3 and -2.5 mm gives -3, where adding a half and rounding
// down would give -2. NaN becomes 0, and lengths beyond the 32-bit range stop at its ends instead
// of wrapping.
TEST(CompactMap, LengthsRoundToNearestMillimetre) {
    struct Case {
        char const* label;
        double metres;
        int32_t mm;
    };
    Case const cases[] = {
        {"0.0017 m", 0.0017, 2},    {"-0.0017 m", -0.0017, -2},
        {"0.0014 m", 0.0014, 1},    {"half up", 0.0025, 3},
        {"half down", -0.0025, -3}, {"NaN", std::nan(""), 0},
        {"huge", 1e12, 2147483647}, {"huge negative", -1e12, -2147483647 - 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        algo::_t_landmark r;
        MapObject o;
        o.x = c.metres;
        ASSERT_TRUE(algo::ConvertMapObject2T_struct(&r, o));
        EXPECT_EQ(r.x, c.mm);
    }
}

// A quarter turn maps (x, y) to (-y, x). The rectangle from (0, 0) to (1, 2) thus has the corner
// (0, 2) at (-2, 0), (1, 2) at (-2, 1) and (1, 0) at (0, 1).
TEST(CompactMap, ForbiddenAreaAtNinetyDegreesGivesItsTurnedSides) {
    MapObject area = compactObject(10, 1);
    area.theta = M_PI / 2.0;
    area.x2 = 1.0;
    area.y2 = 2.0;
    std::vector<algo::Line> const lines = algo::grapForbiddenLine({area});
    ASSERT_EQ(lines.size(), 4u);
    // The order matters as well: from the first corner the sides run along y before x, as seen
    // before the turn.
    double const expect[4][2] = {{0, 0}, {-2, 0}, {-2, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // A tolerance is needed because the cosine of M_PI / 2 in double is a tiny number, not
        // exactly 0.
        EXPECT_NEAR(lines[i].x1, expect[i][0], 1e-12);
        EXPECT_NEAR(lines[i].y1, expect[i][1], 1e-12);
        // Each side ends where the next begins; the modulo closes the fourth side back to corner
        // 0.
        EXPECT_NEAR(lines[i].x2, expect[(i + 1) % 4][0], 1e-12);
        EXPECT_NEAR(lines[i].y2, expect[(i + 1) % 4][1], 1e-12);
    }
}

// A text field has 100 bytes, of which the last is kept for the ending zero. The point text of
// exactly 100 characters is the boundary case: it would fill the field but must still lose one
// character.
TEST(CompactMap, LongTextsAreCutToNinetyNineBytes) {
    std::string const longName(150, 'n');
    MapObject goal = compactGoal(longName, 0, 0);
    goal.label = std::string(120, 'd');
    goal.pointText = std::string(100, 't');
    algo::_t_goal g;
    // Bytes after the record would be overwritten by an unchecked copy: watch a guard after it.
    struct {
        algo::_t_goal record;
        // A char array needs no alignment, so the guard starts on the first byte after the record
        // and even an overrun by one byte changes it.
        char guard[64];
    } boxed;
    std::memset(boxed.guard, 0x5a, sizeof(boxed.guard));
    ASSERT_TRUE(algo::ConvertMapObject2T_struct(&boxed.record, goal));
    for (char c : boxed.guard) ASSERT_EQ(c, 0x5a);
    g = boxed.record;
    MapObject back;
    ASSERT_TRUE(algo::ConvertT_struct2MapObject(&back, g, 1));
    EXPECT_EQ(back.name, std::string(99, 'n'));
    EXPECT_EQ(back.label, std::string(99, 'd'));
    EXPECT_EQ(back.pointText, std::string(99, 't'));

    MapObject route = compactRoute(std::string(200, 'a'), "B");
    algo::_t_route r;
    ASSERT_TRUE(algo::ConvertMapObject2T_struct(&r, route));
    // Index 98 is the last text byte and index 99 the ending zero.
    EXPECT_EQ(r.fromName[98], 'a');
    EXPECT_EQ(r.fromName[99], '\0');
    EXPECT_STREQ(r.toName, "B");
}

TEST(CompactMap, RecordTextWithoutZeroIsReadToFieldEnd) {
    algo::_t_goal g;
    std::memset(&g, 0, sizeof(g));
    std::memset(g.name, 'x', sizeof(g.name));            // no zero inside the field
    std::memset(g.pointText, 'y', sizeof(g.pointText));  // followed by pointInt3 = 0x01010101
    // All four bytes are non-zero, so a read running past pointText would pick up more characters
    // and the text would be longer than 100.
    g.pointInt3 = 0x01010101;
    MapObject o;
    // The last argument 0 makes the goal record a home, which is why type 3 and category 7 are
    // expected below.
    ASSERT_TRUE(algo::ConvertT_struct2MapObject(&o, g, 0));
    EXPECT_EQ(o.name, std::string(100, 'x'));
    EXPECT_EQ(o.pointText, std::string(100, 'y'));
    EXPECT_EQ(o.type, 3);
    EXPECT_EQ(o.category, 7);

    algo::_t_route r;
    // With every byte set, neither name has a zero in it or right after it, so only the field size
    // can end the read.
    std::memset(&r, 'z', sizeof(r));
    MapObject ro;
    ASSERT_TRUE(algo::ConvertT_struct2MapObject(&ro, r));
    EXPECT_EQ(ro.fromName, std::string(100, 'z'));
    EXPECT_EQ(ro.toName, std::string(100, 'z'));
}

// Compares what survives both conversions. Whole millimetres return exactly, headings within a
// small tolerance, and the three dropped kinds leave 8 of the 11 objects.
TEST(CompactMap, FixtureMapRoundTripsAsTheStructureCarriesIt) {
    MapperMap const m = compactFixtureMap();
    algo::TMapHolder s;
    ASSERT_TRUE(algo::ConvertMapperMap2T_map(s.get(), m));
    MapperMap back;
    back.points.emplace_back(99.0, 99.0);  // replaced by the (absent) block points
    ASSERT_TRUE(algo::ConvertT_map2MapperMap(s.get(), &back));
    EXPECT_TRUE(back.points.empty());
    EXPECT_DOUBLE_EQ(back.resolution, 0.02);
    EXPECT_DOUBLE_EQ(back.range.xmin, -1.5);
    EXPECT_DOUBLE_EQ(back.range.xmax, 20.25);
    EXPECT_DOUBLE_EQ(back.range.ymin, -2.0);
    EXPECT_DOUBLE_EQ(back.range.ymax, 9.0);

    // Order: forbidden areas, special areas, forbidden lines, goals, homes, landmarks, routes, vision lines.
    ASSERT_EQ(back.objects.size(), 8u);
    // The goal went in as type 5 and returns as type 6 while its category stays 5; the other kinds
    // keep both numbers.
    int const types[] = {1, 9, 2, 6, 3, 10, 11, 12};
    int const kinds[] = {10, 13, 9, 5, 7, 14, 15, 16};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.objects[i].type, types[i]);
        EXPECT_EQ(back.objects[i].category, kinds[i]);
    }
    MapObject const& area = back.objects[0];
    EXPECT_DOUBLE_EQ(area.x, 1.0);
    EXPECT_DOUBLE_EQ(area.y2, 2.0);
    EXPECT_NEAR(area.theta, M_PI / 2.0, 1e-6);

    MapObject const& fline = back.objects[2];
    EXPECT_DOUBLE_EQ(fline.x, 0.5);  // position = first end point
    EXPECT_DOUBLE_EQ(fline.y, 0.25);
    EXPECT_DOUBLE_EQ(fline.x2, 3.0);
    EXPECT_DOUBLE_EQ(fline.y2, -1.0);

    MapObject const& goal = back.objects[3];  // a Goal comes back as GoalWithHeading
    EXPECT_EQ(goal.name, "G1");
    EXPECT_EQ(goal.label, "dock A");
    EXPECT_EQ(goal.pointText, "t3");
    EXPECT_NEAR(goal.theta, 0.5, 1e-6);
    EXPECT_EQ(goal.pointInt1, 11);
    EXPECT_EQ(goal.pointInt2, -12);
    EXPECT_EQ(goal.pointInt3, 13);
    EXPECT_EQ(goal.pointInt4, 14);
    EXPECT_TRUE(goal.pointFlag1);
    EXPECT_TRUE(goal.pointFlag2);
    EXPECT_EQ(goal.pointReal1, 1.25);
    EXPECT_EQ(goal.pointReal2, -2.125);

    EXPECT_EQ(back.objects[4].name, "H1");
    EXPECT_DOUBLE_EQ(back.objects[5].x, 4.5);
    EXPECT_DOUBLE_EQ(back.objects[5].y, -1.25);

    MapObject const& route = back.objects[6];
    EXPECT_EQ(route.fromName, "G1");
    EXPECT_EQ(route.toName, "H1");
    EXPECT_EQ(route.x, 0.0);  // position and distance are not carried
    EXPECT_EQ(route.y, 0.0);
    EXPECT_EQ(route.routeReal5, 0.0);
    // The expected value is the float widened to double again, not the literal 0.1, which would
    // differ.
    EXPECT_EQ(route.routeReal1, static_cast<double>(0.1f));
    EXPECT_EQ(route.routeReal2, static_cast<double>(static_cast<float>(1.0 / 3.0)));
    // Makes sure the comparison above means something: for this value, float and double really
    // differ.
    EXPECT_NE(route.routeReal2, 1.0 / 3.0);
    EXPECT_EQ(route.routeReal3, static_cast<double>(-7.7f));
    EXPECT_EQ(route.routeInt1, 1);
    EXPECT_EQ(route.routeInt6, 6);
    EXPECT_TRUE(route.routeFlag1);
    EXPECT_FALSE(route.routeFlag2);

    EXPECT_EQ(back.objects[7].lineCode, 44);  // 300 keeps its low 8 bits

    // Forbidden lines: the area's four sides, then the line.
    ASSERT_EQ(back.forbiddenLines.size(), 5u);
    // Indices 0 to 3 are the area's sides, so 4 is the forbidden line. The special area and the
    // vision line add nothing to this list.
    EXPECT_DOUBLE_EQ(back.forbiddenLines[4].x1, 0.5);
}

TEST(CompactMap, NullPointersAreRefusedAndChangeNothing) {
    MapObject o;
    // The cast picks the overload; a bare nullptr would fit several record types and not compile.
    EXPECT_FALSE(algo::ConvertMapObject2T_struct(static_cast<algo::_t_area*>(nullptr), o));
    EXPECT_FALSE(algo::ConvertMapObject2T_struct(static_cast<algo::_t_fbline*>(nullptr), o));
    EXPECT_FALSE(algo::ConvertMapObject2T_struct(static_cast<algo::_t_vline*>(nullptr), o));
    EXPECT_FALSE(algo::ConvertMapObject2T_struct(static_cast<algo::_t_landmark*>(nullptr), o));
    EXPECT_FALSE(algo::ConvertMapObject2T_struct(static_cast<algo::_t_goal*>(nullptr), o));
    EXPECT_FALSE(algo::ConvertMapObject2T_struct(static_cast<algo::_t_route*>(nullptr), o));
    EXPECT_FALSE(algo::ConvertT_struct2MapObject(nullptr, algo::_t_area{}, 1));
    EXPECT_FALSE(algo::ConvertT_struct2MapObject(nullptr, algo::_t_fbline{}));
    EXPECT_FALSE(algo::ConvertT_struct2MapObject(nullptr, algo::_t_vline{}));
    EXPECT_FALSE(algo::ConvertT_struct2MapObject(nullptr, algo::_t_landmark{}));
    EXPECT_FALSE(algo::ConvertT_struct2MapObject(nullptr, algo::_t_goal{}, 1));
    EXPECT_FALSE(algo::ConvertT_struct2MapObject(nullptr, algo::_t_route{}));
    MapperMap m = compactFixtureMap();
    EXPECT_FALSE(algo::ConvertMapperMap2T_map(nullptr, m));
    algo::TMapHolder s;
    EXPECT_FALSE(algo::ConvertT_map2MapperMap(s.get(), nullptr));
    // The target is a filled map, so the size check below would notice a refusal that had already
    // cleared it.
    EXPECT_FALSE(algo::ConvertT_map2MapperMap(nullptr, &m));
    EXPECT_EQ(m.objects.size(), compactFixtureMap().objects.size());
}

// A reader trusting the count alone would follow a null array. The conversion still succeeds and
// simply yields no objects and no points.
TEST(CompactMap, SectionCountWithoutArrayReadsAsEmpty) {
    algo::TMapHolder s;
    s->goals.tag = 176;
    s->goals.count = 5;   // corrupt: no array
    s->blocks.count = 3;  // corrupt: no blocks
    s->blocks.perRow = 1;
    MapperMap m;
    ASSERT_TRUE(algo::ConvertT_map2MapperMap(s.get(), &m));
    EXPECT_TRUE(m.objects.empty());
    EXPECT_TRUE(m.points.empty());
    // The counts are put back before the holder goes out of scope, so that its clean-up meets
    // counts that agree with the absent arrays.
    s->goals.count = 0;
    s->blocks.count = 0;
}

TEST(CompactMap, HolderFreesAndMovesItsArrays) {
    algo::TMapHolder a;
    ASSERT_TRUE(algo::ConvertMapperMap2T_map(a.get(), compactFixtureMap()));
    // The moved-from holder must end up with null arrays and zero counts; otherwise both holders
    // would release the same memory.
    algo::TMapHolder b(std::move(a));
    EXPECT_EQ(a->goals.records, nullptr);
    EXPECT_EQ(a->goals.count, 0u);
    ASSERT_NE(b->goals.records, nullptr);
    EXPECT_STREQ(b->goals.records[0].name, "G1");
    // Reset clears the header along with the sections: xmax was 20250 before and reads 0 after.
    b.reset();
    EXPECT_EQ(b->routes.records, nullptr);
    EXPECT_EQ(b->xmax, 0);
}

}  // namespace
