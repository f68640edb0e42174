// The two-image tools as built: command lines, exit status, printed lines and pictures, on two views of
// the kit's tag ceiling 8 pixels apart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "build_paths.h"
#include "kit/tag_recording.h"
#include "kit/test_paths.h"
#include "pair_tool_run.h"
#include "yqKeyspotCheck/tool_args.h"

// Checks two command-line tools from outside, plus a few helper functions called directly. The
// suite set-up renders two ceiling views once into a shared folder; a case hands those paths to
// run, which starts the tool in the case's own work folder and returns exit status and both output
// streams. Refused and accepted command lines are CommandCase rows walked by checkCommands, while
// dumps, drawings and picture sizes are checked in loops that read the written files back. The
// path returned here is the bin folder below the build directory.
std::string keyspot_test::toolBinDir() { return std::string(YQ_BINARY_DIR) + "/bin"; }

namespace {

using keyspot_test::runTool;
using keyspot_test::ToolRun;

// Views of a ceiling of tags every half metre, 2 m above a 640 x 512 camera with fx = fy = 400: one
// pixel is 5 mm on the ceiling, so 4 cm of travel moves the view 8 pixels.
class PairTools : public testing::Test {
protected:
    // GoogleTest calls this once before the first PairTools case, so the pictures are rendered a
    // single time and shared. The cases only read them; anything a tool writes goes to work_
    // instead.
    static void SetUpTestSuite() {
        std::vector<testkit::CeilingTag> tags;
        int id = 0;
        for (int i = -6; i <= 6; ++i) {
            for (int j = -6; j <= 6; ++j) {
                // 13 x 13 positions give 169 tags with ids 0 to 168, so no id repeats. C++ keeps
                // the sign of a remainder: i + j from -12 to 12 gives -4 to 4, and the last value
                // runs from -1.2 to 1.2.
                tags.push_back({id++ % 500, 0.3, 0.5 * i, 0.5 * j, 2.5, 0.3 * ((i + j) % 5)});
            }
        }
        testkit::TagCamera camera;
        camera.width = 640;
        camera.height = 512;
        camera.fx = camera.fy = 400.0;
        camera.cx = 320.0;
        camera.cy = 256.0;
        testkit::TagCeiling ceiling(tags, testkit::CameraMount{}, camera);
        views_ = new testkit::TempDir();
        // The two frames differ in the first argument alone: 0.14 - 0.10 = 0.04.
        cv::imwrite(views_->file("view1.png"), ceiling.frame(0.1, 0.05, 0.0, true));
        cv::imwrite(views_->file("view2.png"), ceiling.frame(0.14, 0.05, 0.0, true));
        // The one-channel file is made from the second view and the four-channel file from the
        // first, so the two still form an overlapping pair. PNG is lossless, so only the channel
        // count changes.
        cv::Mat grey = cv::imread(views_->file("view2.png"), cv::IMREAD_GRAYSCALE);
        cv::imwrite(views_->file("grey.png"), grey);
        cv::Mat bgra;
        cv::cvtColor(cv::imread(views_->file("view1.png")), bgra, cv::COLOR_BGR2BGRA);
        cv::imwrite(views_->file("bgra.png"), bgra);
        // Ten pixels a side is below the tools' 16 x 16 minimum. The rows using it pass
        // --no-resize, since a resize would enlarge it past that limit.
        cv::imwrite(views_->file("tiny.png"), cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(90)));
    }
    // Frees what SetUpTestSuite allocated with new. The pointer is raw and static because the
    // folder has to outlive the fixture object, which GoogleTest builds anew for each case.
    static void TearDownTestSuite() {
        delete views_;
        views_ = nullptr;
    }

    // Valid only between set-up and tear-down of the suite, because views_ is null outside that
    // span.
    static std::string view(char const* name) { return views_->file(name); }
    // Runs a tool in this test's own folder with the stand-in's model folder (no config: defaults),
    // given right after the two image paths so that the options of a case stay last.
    ToolRun run(std::string const& tool, std::vector<std::string> args) {
        // {v1, v2, "--ratio"} becomes v1 v2 --resource DIR --ratio, so an option tested for its
        // missing value is still last. A single argument, such as one image or a lone --help, is
        // passed on untouched.
        if (args.size() >= 2) {
            args.insert(args.begin() + 2, {"--resource", work_.path()});
        }
        return runTool(tool, args, work_.path());
    }
    // Tools run inside work_, so a relative output name lands there. imread gives an empty picture
    // for a missing file, so the size is 0 x 0 and the comparison fails instead of crashing.
    cv::Size pictureSize(std::string const& name) const { return cv::imread(work_.file(name)).size(); }

    static testkit::TempDir* views_;
    // One folder for each case, so a picture left by one case cannot satisfy another. Runs within
    // a case do share it and overwrite files of the same name.
    testkit::TempDir work_;
};

testkit::TempDir* PairTools::views_ = nullptr;

// An empty part is found in any text, so a "" expectation in a table row demands nothing.
bool contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// The search moves on by one character after a hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int countOf(std::string const& text, std::string const& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Reads the integer after the first occurrence of key and stops at the first character that is not
// a digit: "count=57 kp1=" gives 57. A missing key gives -1, so a check for more than 0 fails then
// as well.
int valueAfter(std::string const& text, std::string const& key) {
    size_t const at = text.find(key);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
}

// Both flags at the end have defaults, so most rows leave them out. A row ending in "false, true"
// sets bare alone.
struct CommandCase {
    char const* label;
    std::vector<std::string> args;  // after the two views (unless `bare`)
    int status;
    std::string out;  // part of standard output ("" when it must be empty: see `quietOut`)
    std::string err;  // part of standard error
    // Needed besides an empty `out`, which would match any output.
    bool quietOut = false;
    // The row's args are then the whole command line, for rows with one image or with other
    // pictures than the two views.
    bool bare = false;
};

// PairTools::run and view are protected and out of reach for a free function, so the test body
// passes a lambda and the two paths. All checks are EXPECT, so one failing row does not hide the
// ones after it.
void checkCommands(PairTools* test, char const* tool, std::vector<CommandCase> const& cases,
                   std::function<ToolRun(std::vector<std::string>)> const& run, std::string const& v1,
                   std::string const& v2) {
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(tool) + ": " + c.label);
        std::vector<std::string> args;
        if (!c.bare) {
            args = {v1, v2};
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun const r = run(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.out)) << r.out;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        if (c.quietOut) {
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST_F(PairTools, PairbenchCommandLines) {
    std::string const usage = "Usage: ";
    // A malformed command line gives the usage text on standard output; a bad value or picture
    // gives a message on standard error and nothing on standard output. Both end with status 1.
    // The out-of-range rows exceed the types: 99999999999 is above the int maximum 2147483647, and
    // 1e99 is above the float maximum of about 3.4e38. Number reading stops at trailing letters,
    // so "0.9abc" passes while "abc" is refused.
    std::vector<CommandCase> const cases = {
        {"one image only", {view("view1.png")}, 1, usage, "", false, true},
        {"--help", {"--help"}, 1, usage, ""},
        {"-h", {"-h"}, 1, usage, ""},
        {"unknown option", {"--bogus"}, 1, usage, "Unknown option: --bogus\n"},
        {"unknown method 6", {"--method", "6"}, 1, usage, "Unknown method: 6\n"},
        {"--ratio without value", {"--ratio"}, 1, usage, ""},
        {"--resize with one value", {"--resize", "640"}, 1, usage, ""},
        {"similarity without digits", {"--similarity", "abc"}, 1, "", "--similarity: not a number: abc", true},
        {"dump-kp out of range", {"--dump-kp", "99999999999"}, 1, "", "--dump-kp: out of range", true},
        {"ratio out of range", {"--ratio", "1e99"}, 1, "", "--ratio: out of range", true},
        {"zero size", {"--resize", "0", "480"}, 1, "", "--resize: size must be positive: 0 x 480", true},
        {"a size of gigabytes",
         {"--resize", "100000", "100000"},
         1,
         "",
         "--resize: size above 8192 x 8192: 100000 x 100000",
         true},
        {"images unreadable", {"missing.png", "also.png"}, 1, "", "Failed to read images\n", true, true},
        {"image under 16 x 16",
         {view("tiny.png"), view("tiny.png"), "--no-resize"},
         1,
         "",
         "Failed to extract features\n",
         true,
         true},
        {"defaults: summary line only", {}, 0, "xfeat match: count=", ""},
        {"similarity followed by letters is taken", {"--similarity", "0.9abc"}, 0, "method=单向最近邻\n", ""},
        {"method by name", {"--method", "one_way_nn_ratio"}, 0, "method=单向最近邻 + Lowe比率测试\n", ""},
        {"method by number", {"--method", "3"}, 0, "method=单向最近邻 + Lowe比率测试\n", ""},
        {"knn", {"--method", "knn_cross"}, 0, "method=KNN + Lowe比率测试\n", ""},
        {"opencv_bf", {"--method", "5"}, 0, "method=OpenCV BFMatcher + 交叉检查\n", ""},
        {"grey and four-channel images",
         {view("grey.png"), view("bgra.png")},
         0,
         "xfeat match: count=",
         "",
         false,
         true},
    };
    checkCommands(
        this, "pairbench", cases, [this](std::vector<std::string> a) { return run("pairbench", a); }, view("view1.png"),
        view("view2.png"));
    // Calls runTool directly, because run would insert a --resource of its own ahead of this one.
    ToolRun const missing =
        runTool("pairbench", {view("view1.png"), view("view2.png"), "--resource", "/nonexistent"}, work_.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "Failed to init Xfeat with: /nonexistent\n")) << missing.err;
}

TEST_F(PairTools, PairbenchMutualMatchesTheTwoViews) {
    ToolRun const r = run("pairbench", {view("view1.png"), view("view2.png"), "--method", "mutual_nn"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::cout << "[ figures ] pairbench mutual_nn on views 8 px apart: " << r.out;
    EXPECT_GT(valueAfter(r.out, "count="), 0) << r.out;
    EXPECT_TRUE(contains(r.out, " method=双向最近邻\n")) << r.out;
    // kp1 counts values, not points. With 100 points kp1 is 200, desc1 is 100 x 64 = 6400 = 32 x
    // 200, and score1 is 100, half of kp1.
    int const kp1 = valueAfter(r.out, " kp1=");
    EXPECT_EQ(valueAfter(r.out, " desc1="), 32 * kp1) << "64 values per key point, 2 key-point values";
    EXPECT_EQ(valueAfter(r.out, " score1=") * 2, kp1);
}

TEST_F(PairTools, PairbenchDumpsAndDrawings) {
    // Keeps the lines that begin with "feat"; rfind with position 0 tests the start of a line
    // only. This drops the summary line and any other output before two runs are compared.
    auto const shapes = [](std::string const& out) {
        std::istringstream in(out);
        std::string line;
        std::string kept;
        while (std::getline(in, line)) {
            if (line.rfind("feat", 0) == 0) {
                kept += line + "\n";
            }
        }
        return kept;
    };
    ToolRun const one = run("pairbench", {view("view1.png"), view("view2.png"), "--dump-feat", "1"});
    ToolRun const many = run("pairbench", {view("view1.png"), view("view2.png"), "--dump-feat", "1000"});
    // The argument of --dump-feat does not change these lines. Two empty texts would also be
    // equal, so the count of six below proves that the lines are there.
    EXPECT_EQ(shapes(one.out), shapes(many.out));
    EXPECT_EQ(countOf(one.out, ": b="), 6) << one.out;
    EXPECT_TRUE(contains(one.out, "feat1:\nfeat1.keyPoints: b=")) << one.out;
    EXPECT_TRUE(contains(one.out, "feat2.descriptors: b=")) << one.out;

    ToolRun const kp = run("pairbench", {view("view1.png"), view("view2.png"), "--dump-kp", "3"});
    EXPECT_TRUE(contains(kp.out, "feat1.keyPoints first 3 points:\nfeat1.keyPoints[0]=")) << kp.out;
    // The heading "feat2.keyPoints first" has no bracket, so just the three point lines are
    // counted.
    EXPECT_EQ(countOf(kp.out, "feat2.keyPoints["), 3);

    struct Case {
        char const* label;
        std::vector<std::string> args;
        cv::Size size;
    };
    // Of --resize and --no-resize the later one wins. Sizes are width then height; 480 x 384 is
    // three quarters of the 640 x 512 views on both sides.
    std::vector<Case> const cases = {
        {"default size", {}, {480, 384}},
        {"--no-resize then --resize: resized", {"--no-resize", "--resize", "320", "256"}, {320, 256}},
        {"--resize then --no-resize: own size", {"--resize", "320", "256", "--no-resize"}, {640, 512}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {view("view1.png"), view("view2.png"), "--draw-kp", "100"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun const r = run("pairbench", args);
        // Stops here on failure, since the pictures of the previous round have the same names and
        // would still be in the folder.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "write: xfeat_kp1.jpg\nwrite: xfeat_kp2.jpg\n")) << r.out;
        EXPECT_EQ(pictureSize("xfeat_kp1.jpg"), c.size);
        EXPECT_EQ(pictureSize("xfeat_kp2.jpg"), c.size);
    }
    // The folders in the output path do not exist, so writing fails. The absent summary line shows
    // that pictures are written before the match result is printed.
    ToolRun const failed =
        run("pairbench", {view("view1.png"), view("view2.png"), "--draw-kp", "5", "--out1", "no/such/dir/a.jpg"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(contains(failed.err, "write failed: no/such/dir/a.jpg\n")) << failed.err;
    EXPECT_FALSE(contains(failed.out, "xfeat match:"));
}

TEST_F(PairTools, PairviewCommandLines) {
    std::string const usage = "Usage: ";
    // Two arguments are enough to be taken as two image paths, so "--cosine" in second place is
    // read as a file name and fails as an unreadable image. An --out1 or --dump-kp with no value
    // after it is reported as an unknown option.
    std::vector<CommandCase> const cases = {
        {"one image only", {view("view1.png")}, 1, usage, "", false, true},
        {"--help after the images", {"--help"}, 1, usage, ""},
        {"-h after the images", {"-h"}, 1, usage, ""},
        {"one image and --cosine", {view("view1.png"), "--cosine"}, 1, "", "Failed to read images\n", true, true},
        {"--out1 last", {"--no-draw", "--out1"}, 1, usage, "Unknown option: --out1\n"},
        {"--dump-kp last", {"--dump-kp"}, 1, usage, "Unknown option: --dump-kp\n"},
        {"unknown option", {"--bogus"}, 1, usage, "Unknown option: --bogus\n"},
        {"similarity without digits", {"--similarity", "x1"}, 1, "", "--similarity: not a number: x1", true},
        {"negative size", {"--resize", "640", "-1"}, 1, "", "--resize: size must be positive: 640 x -1", true},
        {"a size of gigabytes",
         {"--resize", "640", "100000"},
         1,
         "",
         "--resize: size above 8192 x 8192: 640 x 100000",
         true},
        {"image under 16 x 16",
         {view("tiny.png"), view("tiny.png"), "--no-resize"},
         1,
         "",
         "Failed to extract features\n",
         true,
         true},
    };
    checkCommands(
        this, "pairview", cases, [this](std::vector<std::string> a) { return run("pairview", a); }, view("view1.png"),
        view("view2.png"));
    // Stands outside the table because a row cannot demand an empty standard error: "" there
    // matches anything.
    ToolRun const ratio = run("pairview", {view("view1.png"), view("view2.png"), "--ratio"});
    EXPECT_EQ(ratio.status, 1);
    EXPECT_TRUE(contains(ratio.out, usage)) << "--ratio last: the usage text alone";
    EXPECT_EQ(ratio.err, "");
}

TEST_F(PairTools, PairviewComparesDrawsAndDumps) {
    ToolRun const r = run("pairview", {view("view1.png"), view("view2.png"), "--draw-pair", "--dump-kp", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "desc1: b=")) << r.out;
    EXPECT_TRUE(contains(r.out, " c=64 h=1 w=1 size=")) << r.out;
    int const count = valueAfter(r.out, "compare: match_count=");
    std::cout << "[ figures ] pairview on views 8 px apart: match_count=" << count << "\n";
    EXPECT_GT(count, 50) << r.out;
    // The listing stops at ten matches. "match_count=" is not counted, as the bracket is part of
    // the search text.
    EXPECT_EQ(countOf(r.out, "match["), std::min(count, 10));
    EXPECT_TRUE(contains(r.out, "match[9] ")) << r.out;
    EXPECT_TRUE(contains(r.out, "feat1.keyPoints first 3:\n  [0] ")) << r.out;
    // Three points for each of the two pictures.
    EXPECT_EQ(countOf(r.out, "\n  ["), 6);
    EXPECT_TRUE(
        contains(r.out, "write: xfeat_compare_1.jpg\nwrite: xfeat_compare_2.jpg\nwrite: xfeat_compare_pair.jpg\n"))
        << r.out;
    EXPECT_EQ(pictureSize("xfeat_compare_1.jpg"), cv::Size(480, 384));
    // The pair picture sets both views side by side: 2 x 480 = 960 wide at the same height.
    EXPECT_EQ(pictureSize("xfeat_compare_pair.jpg"), cv::Size(960, 384));

    // Matched key points are red in the first picture: some strongly red pixels are there.
    cv::Mat const drawn = cv::imread(work_.file("xfeat_compare_1.jpg"));
    cv::Mat red;
    // OpenCV orders channels blue, green, red, so this asks for low blue and green with high red.
    // The bounds are wide because JPEG does not keep exact colours.
    cv::inRange(drawn, cv::Scalar(0, 0, 180), cv::Scalar(80, 80, 255), red);
    EXPECT_GT(cv::countNonZero(red), 50);

    struct Case {
        char const* label;
        std::vector<std::string> args;
        cv::Size size;
    };
    std::vector<Case> const cases = {
        {"--resize then --no-resize: own size", {"--resize", "320", "256", "--no-resize"}, {640, 512}},
        {"--no-resize then --resize", {"--no-resize", "--resize", "320", "256"}, {320, 256}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {view("view1.png"), view("view2.png"), "--out1", "a.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun const sized = run("pairview", args);
        ASSERT_EQ(sized.status, 0) << sized.err;
        EXPECT_EQ(pictureSize("a.png"), c.size);
    }
    // "--l2" then "--cosine" compares by cosine: the same lines as the default.
    ToolRun const plain = run("pairview", {view("view1.png"), view("view2.png"), "--no-draw"});
    // Equal output shows that the later --cosine fully undoes --l2.
    ToolRun const back = run("pairview", {view("view1.png"), view("view2.png"), "--no-draw", "--l2", "--cosine"});
    EXPECT_EQ(plain.out, back.out);
    // No drawing option is given, so the failing write also shows that pairview draws by default.
    ToolRun const failed = run("pairview", {view("view1.png"), view("view2.png"), "--out2", "no/such/dir/b.jpg"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(contains(failed.err, "write failed: no/such/dir/b.jpg\n")) << failed.err;
}

// globepair's key-point reading and where its world picture draws a world point.
// Each tool names the descriptor stand-in once at the start of a run (standard error) and in its help.
TEST_F(PairTools, EachToolNamesTheDescriptorStandIn) {
    for (char const* tool : {"pairview", "pairbench"}) {
        SCOPED_TRACE(tool);
        std::string const line = yqkeyspot::DescriptorStandInLine(tool);
        EXPECT_NE(line.find("in-house stand-in of the Neurorun library"), std::string::npos) << line;
        ToolRun const r = run(tool, {view("view1.png"), view("view2.png")});
        EXPECT_EQ(r.status, 0) << r.err;
        // Position 0 means the line comes before any other message on standard error.
        EXPECT_EQ(r.err.find(line), 0u) << r.err;
        // Searches both streams together, so a second copy on standard output would fail too.
        EXPECT_EQ(countOf(r.err + r.out, line), 1);
        // One argument only, so run inserts no --resource and the tool gets --help with no images.
        ToolRun const help = run(tool, {"--help"});
        EXPECT_EQ(countOf(help.out, line), 1) << help.out;
    }
}

// What the image library throws while preparing a picture is a message and false, never an abort.
TEST(PairToolArgs, PreparationThatTheImageLibraryRefusesIsFalse) {
    cv::Mat deep(4, 4, CV_32SC1, cv::Scalar(7));  // no colour conversion for 32-bit integers
    testing::internal::CaptureStderr();
    EXPECT_FALSE(yqkeyspot::PrepareToolImage(deep, true, 8, 8));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("image preparation failed: "), std::string::npos);
    cv::Mat grey(4, 4, CV_8UC1, cv::Scalar(7));
    // The picture is converted and resized in place. Unequal sides, 8 wide and 6 high, would
    // expose swapped width and height.
    EXPECT_TRUE(yqkeyspot::PrepareToolImage(grey, true, 8, 6));
    EXPECT_EQ(grey.type(), CV_8UC3);
    EXPECT_EQ(grey.size(), cv::Size(8, 6));
}

TEST_F(PairTools, GetKeypointAndWorldPixel) {
    struct Case {
        char const* label;
        XFEAT_API::ShadowTensor tensor;
        int index;
        bool found;
        float x;
        float y;
    };
    std::vector<float> const six{1, 2, 3, 4, 5, 6};
    // A tensor is written as c, h, w, b and the values. A point starts at value index x c: index 2
    // with c = 2 reads values 4 and 5, which are 5 and 6; index 1 with c = 3 reads 4 and 5. With b
    // = 0 the count comes from the data, 6 / 2 = 3 points. A b of 5 does not help index 3, which
    // would need values 6 and 7 of six.
    Case const cases[] = {
        {"pairs, b = 3", {2, 1, 1, 3, six}, 2, true, 5, 6},
        {"pairs, b = 0 counts the values", {2, 1, 1, 0, six}, 1, true, 3, 4},
        {"index past b", {2, 1, 1, 2, six}, 2, false, 0, 0},
        {"negative index", {2, 1, 1, 3, six}, -1, false, 0, 0},
        {"three values per point", {3, 1, 1, 2, six}, 1, true, 4, 5},
        {"one value per point", {1, 1, 1, 6, six}, 0, false, 0, 0},
        {"b larger than the values", {2, 1, 1, 5, six}, 3, false, 0, 0},
        {"no values", {2, 1, 1, 0, {}}, 0, false, 0, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Both start at zero and the refused rows expect zero, so a refusal must not leave a stray
        // coordinate behind.
        float x = 0.0f;
        float y = 0.0f;
        EXPECT_EQ(yqkeyspot::GetKeypoint(c.tensor, c.index, x, y), c.found);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
    cv::Point2f const pose1(0.1f, 0.05f);
    // pose1 sits at the centre (1000, 1000), the scale is 400 pixels per unit and y points up.
    // Here x is 1000 + 0.5 x 400 = 1200 and y is 1000 - 0.25 x 400 = 900. The last check reaches
    // the corner with -2.5 on both axes: 0 and 2000.
    EXPECT_EQ(yqkeyspot::WorldPicturePixel({0.6f, 0.3f}, pose1), cv::Point(1200, 900));
    EXPECT_EQ(yqkeyspot::WorldPicturePixel(pose1, pose1), cv::Point(1000, 1000));
    EXPECT_EQ(yqkeyspot::WorldPicturePixel({-2.4f, -2.45f}, pose1), cv::Point(0, 2000));
}

}  // namespace
