// Model points: outline builders, models by id and from JSON, and the model-point file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "algo/foundation/utils_model_points.h"

namespace {

using algo::ModelPoints;
using algo::ModelSet;
using P = algo::point<double>;

// The last argument counts intervals, not points: 2 gives start, middle and end, and 0 leaves just
// the start.
TEST(ModelPoints, LineInterpolateRuns) {
    ModelPoints pts;
    algo::lineInterpolate(pts, P(1, 1), P(2, 2), 0);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0], P(1, 1));
    pts.clear();
    algo::lineInterpolate(pts, P(0, 0), P(1, 0), 2);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[1], P(0.5, 0));
    EXPECT_EQ(pts[2], P(1, 0));
}

TEST(ModelPoints, SegmentsSampleAtTheSpacing) {
    struct Case {
        char const* label;
        algo::Line line;
        std::size_t count;
    };
    // A segment gets length / 0.01 whole intervals plus one point: 1 m gives 100 + 1, while 0.005
    // m holds no whole interval and gives a single point.
    Case const cases[] = {
        {"0.005 m", algo::Line(0, 0, 0.005, 0), 1},
        {"1 m", algo::Line(0, 0, 0, 1), 101},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ModelPoints pts, normals;
        algo::generateModel(c.line, pts, normals, 0.01);
        ASSERT_EQ(pts.size(), c.count);
        ASSERT_EQ(normals.size(), c.count);
        // End points carry a zero normal, so code that uses the normals must expect one at both
        // ends of a segment.
        EXPECT_EQ(normals.front(), P(0, 0));
        EXPECT_EQ(normals.back(), P(0, 0));
    }
    ModelPoints pts, normals;
    algo::generateModel(algo::Line(0, 0, 0, 1), pts, normals, 0.01);
    EXPECT_NEAR(normals[50].x, -1.0, 1e-12);  // left of +y
    EXPECT_NEAR(normals[50].y, 0.0, 1e-12);

    pts.clear();
    normals.clear();
    // The circumference, 2 * pi * 0.001 = 0.0063 m, is less than one spacing, and unlike the short
    // segment above, such a circle leaves no point at all.
    algo::generateModel(algo::Circle(P(0, 0), 0.001), pts, normals, 0.01);
    EXPECT_TRUE(pts.empty());
    algo::generateModel(algo::Circle(P(0, 0), 0.1), M_PI / 2, pts, normals, 0.01);
    // The arc drawn with pi / 2 must stay on or above the x axis; the allowance covers rounding,
    // as sin(M_PI) isn't exactly 0.
    for (auto const& p : pts) EXPECT_GE(p.y, -1e-12);
}

TEST(ModelPoints, ModelsById) {
    struct Case {
        char const* label;
        int id;
        std::vector<double> numbers;
        std::size_t models;
    };
    // Refused numbers add nothing to either set. Id 7 takes four numbers for each segment, so six
    // are refused, eight give one model of two segments, and none at all still gives one model,
    // which is empty.
    Case const cases[] = {
        {"shelf with a zero size", 0, {1, 1, 0, 0.1}, 0},
        {"shelf", 0, {1, 1, 0.1, 0.1}, 1},
        {"round legs, too few numbers", 1, {1, 1}, 0},
        {"round legs", 1, {1, 1, 0.05}, 1},
        {"support", 2, {1, 1}, 1},
        {"chamfered", 3, {1, 1, 0.1, 0.1}, 1},
        {"double V", 5, {1, 0.3, 0.1, 30}, 1},
        {"segments: six numbers", 7, {0, 0, 1, 0, 1, 1}, 0},
        {"segments: none", 7, {}, 1},
        {"segments: two", 7, {0, 0, 1, 0, 1, 0, 1, 1}, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ModelSet pts, normals;
        algo::configModels(c.id, c.numbers, pts, normals);
        ASSERT_EQ(pts.size(), c.models);
        ASSERT_EQ(normals.size(), c.models);
        if (c.models == 1) {
            EXPECT_EQ(pts[0].size(), normals[0].size());
        }
    }
    ModelSet pts, normals;
    algo::configModels(7, {}, pts, normals);
    EXPECT_TRUE(pts[0].empty());
}

TEST(ModelPoints, SingleVOpensTowardsMinusX) {
    ModelSet pts, normals;
    algo::configModels(4, {90, 0.5}, pts, normals);
    ASSERT_EQ(pts.size(), 1u);
    // Each arm takes 50 steps of 0.01 m, so 51 points, and the arms end at 50 and 101; one more
    // point follows at 102. With half of the 90 degrees on each side, both tips lie 0.5 * cos(45
    // degrees) = 0.3536 from either axis.
    ASSERT_EQ(pts[0].size(), 103u);
    ASSERT_EQ(normals[0].size(), 103u);
    EXPECT_NEAR(pts[0][50].x, -0.3536, 1e-4);
    EXPECT_NEAR(pts[0][50].y, 0.3536, 1e-4);
    EXPECT_NEAR(pts[0][101].x, -0.3536, 1e-4);
    EXPECT_NEAR(pts[0][101].y, -0.3536, 1e-4);
    for (int i : {0, 51, 102}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(normals[0][i], P(0, 0));
    }
    // Arm normals point away from the inside of the V.
    EXPECT_GT(normals[0][10].y, 0.0);
    EXPECT_LT(normals[0][60].y, 0.0);
}

TEST(ModelPoints, JsonExampleGivesOneModel) {
    ModelSet pts, normals;
    std::string const text = R"([[{"type": 0, "size": [0, 0, 1, 0]}, {"type": 1, "size": [0.5, 0.5, 0.1]}]])";
    ASSERT_TRUE(algo::configModels(text, pts, normals));
    ASSERT_EQ(pts.size(), 1u);
    // Both primitives go into the same model. The line gives 1 / 0.01 + 1 = 101 points; 125 for
    // the circle fits steps of 0.005 m: 2 * pi * 0.1 / 0.005 = 125.7, cut to 125.
    ASSERT_EQ(pts[0].size(), 101u + 125u);
    EXPECT_NEAR(pts[0][100].x, 1.0, 1e-12);
    EXPECT_NEAR(pts[0][101].x, 0.6, 1e-12);  // the circle starts at angle 0, back in metres
}

namespace {

// The pieces passed in end with a comma, so the caller adds the last object without one to keep
// the JSON valid.
std::string modelRepeat(std::string const& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

TEST(ModelPoints, JsonEdgeAndBadTexts) {
    struct Case {
        char const* label;
        std::string text;
        bool ok;
        std::size_t models;
    };
    // Models finished before a failure stay, while the one that fails is dropped. The point budget
    // runs on across models: six lines lay 600,006 points and five more in the second model pass a
    // million, so only the first survives; nine lines, 900,009 points, fit. The circle of 1 km
    // radius would need about 1,256,637 points at steps of 0.005 m. Squaring 1e308 overflows to
    // infinity, which can't be turned into a point count.
    Case const cases[] = {
        {"empty text", "", false, 0},
        {"not JSON", "[[{", false, 0},
        {"empty array", "[]", true, 0},
        {"one empty model", "[[]]", true, 1},
        {"empty object", "{}", true, 0},
        {"missing size skipped", R"([[{"type": 0}]])", true, 1},
        {"line of 3 numbers", R"([[{"type": 0, "size": [0, 0, 1]}]])", false, 0},
        {"circle of 4 numbers", R"([[{"type": 1, "size": [0, 0, 1, 1]}]])", false, 0},
        {"semicircle of 3 numbers", R"([[{"type": 2, "size": [0, 0, 1]}]])", false, 0},
        {"unknown type", R"([[{"type": 9, "size": []}]])", false, 0},
        {"earlier model stays", R"([[], [{"type": 9, "size": []}]])", false, 1},
        {"type is a text", R"([[{"type": "line", "size": [0, 0, 1, 0]}]])", false, 0},
        {"size holds a text", R"([[{"type": 0, "size": [0, "a", 1, 0]}]])", false, 0},
        {"size is a number", R"([[{"type": 0, "size": 4}]])", false, 0},
        {"root is a number", "5", false, 0},
        {"model is a number", "[[], 5]", false, 1},
        // At most a million points from all primitives of a text (a 1 km line lays 100,001).
        {"a 20 km line", R"([[{"type": 0, "size": [0, 0, 20000, 0]}]])", false, 0},
        {"a circle of 1 km radius", R"([[{"type": 1, "size": [0, 0, 1000]}]])", false, 0},
        {"a size beyond any double's square", R"([[{"type": 0, "size": [0, 0, 1e308, 1e308]}]])", false, 0},
        {"nine 1 km lines",
         "[[" + modelRepeat(R"({"type": 0, "size": [0, 0, 1000, 0]},)", 8) +
             R"({"type": 0, "size": [0, 0, 1000, 0]}]])",
         true, 1},
        {"eleven 1 km lines over two models",
         "[[" + modelRepeat(R"({"type": 0, "size": [0, 0, 1000, 0]},)", 5) +
             R"({"type": 0, "size": [0, 0, 1000, 0]}], [)" +
             modelRepeat(R"({"type": 0, "size": [0, 0, 1000, 0]},)", 4) + R"({"type": 0, "size": [0, 0, 1000, 0]}]])",
         false, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ModelSet pts, normals;
        EXPECT_EQ(algo::configModels(c.text, pts, normals), c.ok);
        EXPECT_EQ(pts.size(), c.models);
        EXPECT_EQ(normals.size(), c.models);
    }
}

TEST(ModelPoints, Str2vecSplitsAtBlanksOnly) {
    struct Case {
        char const* label;
        std::string text;
        std::vector<double> numbers;
    };
    // Each token gives the number at its front: "1,2" stops at the comma and gives 1, "x" has none
    // and gives 0, and the text joined by a tab is one token worth 1. A carriage return alone adds
    // no value, so it can't put a stray 0 at the end of a line.
    Case const cases[] = {
        {"blanks and carriage return", "  1.5  -2 3\r", {1.5, -2.0, 3.0}},
        {"comma and letter", "1,2 x", {1.0, 0.0}},
        {"blanks only", "   ", {}},
        {"blanks and a carriage return only", "   \r", {}},
        {"a carriage return only", "\r", {}},
        {"tab is no separator", "1\t2 3", {1.0, 3.0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(algo::str2vec(c.text), c.numbers);
    }
}

class ModelPointsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep the directories of parallel runs and of different
        // tests apart.
        dir =
            std::filesystem::temp_directory_path() / ("model_points_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(char const* name) const { return (dir / name).string(); }
    // Gives an empty text for a missing file as well as for an empty one, so whether a file exists
    // has to be checked separately.
    static std::string slurp(std::string const& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir;
};

TEST_F(ModelPointsFiles, WriterGoldens) {
    std::string const p = path("models.txt");
    // An empty model still writes both labels, which keeps its place in the set when the file is
    // read back.
    algo::writeModelPoints(p, {{P(1, 2), P(3, 4)}, {}}, {{P(0, 1), P(0, 1)}, {}});
    EXPECT_EQ(slurp(p), "Points: 1 2 3 4\nNormals: 0 1 0 1\nPoints: \nNormals: \n");

    // A model whose lists differ ends the file there; sets of different sizes write nothing.
    algo::writeModelPoints(p, {{P(0.1234567, 2)}, {P(1, 1)}}, {{P(0, 1)}, {}});
    // Six significant digits are written, so 0.1234567 becomes 0.123457, and reading a file back
    // doesn't restore exact coordinates.
    EXPECT_EQ(slurp(p), "Points: 0.123457 2\nNormals: 0 1\n");
    algo::writeModelPoints(path("none.txt"), {{}}, {});
    EXPECT_FALSE(std::filesystem::exists(path("none.txt")));
}

TEST_F(ModelPointsFiles, ReaderCachesBySecondReadAndAppendsOnFirst) {
    std::string const p = path("m.txt");
    // Text before a label, a carriage return at the end of a line and lines without a label are
    // all tolerated; the empty pair becomes an empty model.
    std::ofstream(p) << "junk Points: 1 2 3 4\r\nignored line\nNormals: 0 1 0 1\nPoints: \nNormals: \n";
    ModelSet pts{{P(9, 9)}}, normals{{P(0, 0)}};
    algo::readModelPoints(p, pts, normals);
    ASSERT_EQ(pts.size(), 3u);  // appended to what the caller held
    ASSERT_EQ(pts[1].size(), 2u);
    EXPECT_EQ(pts[1][1], P(3, 4));
    EXPECT_TRUE(pts[2].empty());

    std::ofstream(p, std::ios::trunc) << "Points: 5 5\nNormals: 1 0\n";
    ModelSet again{{P(7, 7)}}, againNormals;
    algo::readModelPoints(p, again, againNormals);
    ASSERT_EQ(again.size(), 3u);  // the cached copy replaces the lists; the changed file is not read
    // The cache took the caller's whole lists after the first read, so it holds (9, 9), which was
    // never in the file, while the (7, 7) passed in here is lost.
    EXPECT_EQ(again[0][0], P(9, 9));
    EXPECT_EQ(again[1][1], P(3, 4));
}

TEST_F(ModelPointsFiles, ReaderRefusesOddCountsAndMissingFiles) {
    std::string const p = path("odd.txt");
    std::ofstream(p) << "Points: 1 2 3\nNormals: 0 1 0\n";
    ModelSet pts, normals;
    algo::readModelPoints(p, pts, normals);
    EXPECT_TRUE(pts.empty());
    EXPECT_TRUE(normals.empty());
    // Nothing was cached: the mended file is read.
    std::ofstream(p, std::ios::trunc) << "Points: 1 2\nNormals: 0 1\n";
    algo::readModelPoints(p, pts, normals);
    ASSERT_EQ(pts.size(), 1u);

    // Unequal counts: appended, not cached.
    std::string const q = path("unequal.txt");
    std::ofstream(q) << "Points: 1 2\nPoints: 3 4\nNormals: 0 1\n";
    ModelSet a, an;
    algo::readModelPoints(q, a, an);
    EXPECT_EQ(a.size(), 2u);
    std::ofstream(q, std::ios::trunc) << "Points: 1 2\nNormals: 0 1\n";
    ModelSet b, bn;
    algo::readModelPoints(q, b, bn);
    EXPECT_EQ(b.size(), 1u);

    ModelSet c, cn;
    algo::readModelPoints(path("missing.txt"), c, cn);
    EXPECT_TRUE(c.empty());
}

TEST_F(ModelPointsFiles, PalletTestModelHas468Points) {
    EXPECT_EQ(algo::generateModel(0.07, 0.05, 0.2, 0.2, 0.005).size(), 468u);
    algo::testGenerateModel(dir.string());
    // Written by testGenerateModel above with one line for each point, so the line count must
    // match the 468 points.
    std::ifstream in(path("pallet_model.txt"));
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    EXPECT_EQ(lines, 468);
}

}  // namespace
