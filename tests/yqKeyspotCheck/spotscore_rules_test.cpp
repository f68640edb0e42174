// spotscore's steps one by one: command line, listing, extraction, quality filter, pair evaluation,
// pictures and summary lines, each on the smallest input that shows its rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kit/test_paths.h"
#include "yqKeyspotCheck/spotscore_eval.h"

namespace {

namespace fs = std::filesystem;
using spotscore::Options;

// Calls the evaluator's functions in-process and compares them with values worked out by hand.
// syntheticFeat builds feature sets from a seeded generator: equal seeds give twin descriptors
// that match one to one, another seed gives a set that does not. pairImage wraps such a set as an
// image record, so EvaluatePair runs without pictures, and its PairRecord then feeds the line and
// drawing checks. Printed text is caught by opening GoogleTest's capture just before a call and
// reading it right after. Cases that need files use temporary folders.
struct ParsedArgs {
    bool ok = false;
    Options options;
    std::string out;
    std::string err;
};

ParsedArgs parseSpotscoreArgs(std::vector<std::string> const& args) {
    // Starts with a program name, since argument parsing begins at argv[1]. The pointers refer
    // into args, which outlives the call.
    std::vector<char const*> argv{"spotscore"};
    for (auto const& a : args) {
        argv.push_back(a.c_str());
    }
    ParsedArgs parsed;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The result is false for a request for help as well as for an error, so callers tell the two
    // apart by the captured streams. Options read before an error stay set.
    parsed.ok = spotscore::ParseArgs(static_cast<int>(argv.size()), argv.data(), &parsed.options);
    parsed.out = testing::internal::GetCapturedStdout();
    parsed.err = testing::internal::GetCapturedStderr();
    return parsed;
}

TEST(SpotscoreRules, ParseBoolSpellings) {
    struct Case {
        char const* text;
        bool value;
    };
    // A fixed list of spellings counts as true; everything else is false without an error. Case is
    // not folded and blanks are not trimmed, so "Yes", "ON" and " 1" are all false.
    Case const cases[] = {{"1", true},  {"true", true}, {"TRUE", true},   {"True", true}, {"yes", true},
                          {"on", true}, {"0", false},   {"false", false}, {"Yes", false}, {"ON", false},
                          {"", false},  {" 1", false},  {"tRue", false},  {"2", false}};
    for (auto const& c : cases) {
        // The quotes make the empty text and the leading blank visible in a failure message.
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(spotscore::ParseBool(c.text), c.value);
    }
}

TEST(SpotscoreRules, CommandLineValues) {
    struct Case {
        char const* label;
        std::vector<std::string> args;
        bool ok;
        std::string err;  // whole standard error
        std::vector<int> strides;
        int maxImages;
    };
    std::vector<int> const defaults{1, 2, 5, 10, 20};
    // From "5,,x,2,2,0,-3" the empty piece and "x" are dropped as unreadable, 0 and -3 as not
    // positive, and the second 2 as a duplicate; sorting leaves 2, 5. A list with nothing left
    // becomes 1. 2147483648 is one above the int maximum. An option that takes a value takes the
    // next argument whatever it looks like, so "--out --help" prints no usage text.
    Case const cases[] = {
        {"no arguments", {}, true, "", defaults, 0},
        {"strides dropped and sorted", {"--strides", "5,,x,2,2,0,-3"}, true, "", {2, 5}, 0},
        {"strides 0", {"--strides", "0"}, true, "", {1}, 0},
        {"strides comma", {"--strides", ","}, true, "", {1}, 0},
        {"strides with junk", {"--strides", "10,abc,0,5,5"}, true, "", {5, 10}, 0},
        {"strides pieces read leniently", {"--strides", "3x, 7"}, true, "", {3, 7}, 0},
        {"trailing text ignored", {"--max-images", "3x"}, true, "", defaults, 3},
        {"leading blanks and sign", {"--max-images", "  -4"}, true, "", defaults, -4},
        {"last one wins", {"--max-images", "3", "--max-images", "9"}, true, "", defaults, 9},
        {"no digits", {"--max-images", "abc"}, false, "stoi\n", defaults, 0},
        {"out of range", {"--max-images", "2147483648"}, false, "stoi\n", defaults, 0},
        {"float without digits", {"--similarity", "x"}, false, "stof\n", defaults, 0},
        {"float overflow", {"--ratio", "1e99"}, false, "stof\n", defaults, 0},
        {"missing value", {"--strides", "2", "--out"}, false, "missing value for --out\n", {2}, 0},
        {"unknown option", {"--verbose"}, false, "unknown option: --verbose\n", defaults, 0},
        {"plain argument", {"images"}, false, "unknown option: images\n", defaults, 0},
        {"value looking like an option", {"--out", "--help"}, true, "", defaults, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ParsedArgs const p = parseSpotscoreArgs(c.args);
        EXPECT_EQ(p.ok, c.ok);
        EXPECT_EQ(p.err, c.err);
        EXPECT_EQ(p.out, "");
        // Also checked when parsing fails: in the missing-value row the strides read before the
        // error stay at 2.
        EXPECT_EQ(p.options.strides, c.strides);
        EXPECT_EQ(p.options.max_images, c.maxImages);
    }

    // Values go through the same lenient readers: "0.75x" is read as 0.75, and "Yes" is not a
    // spelling of true. ParseArgs stores the --model path as typed, file name included; no cut to
    // the parent folder happens at this step.
    ParsedArgs const values = parseSpotscoreArgs({"--draw-all",
                                                  "yes",
                                                  "--cross-check",
                                                  "Yes",
                                                  "--quality-enable",
                                                  "0",
                                                  "--similarity",
                                                  "0.75x",
                                                  "--model",
                                                  "m/model.rknn",
                                                  "--config",
                                                  "c",
                                                  "--out",
                                                  "--help",
                                                  "--quality-patch-radius",
                                                  "6",
                                                  "--quality-grid-cols",
                                                  "4",
                                                  "--quality-grid-rows",
                                                  "3",
                                                  "--draw-match-limit",
                                                  "0"});
    // Stops here on a refusal, because the fields below would then still hold defaults.
    ASSERT_TRUE(values.ok) << values.err;
    EXPECT_TRUE(values.options.draw_all);
    EXPECT_FALSE(values.options.cross_check);
    EXPECT_FALSE(values.options.quality_enable);
    EXPECT_FLOAT_EQ(values.options.similarity, 0.75f);
    EXPECT_EQ(values.options.model_dir, fs::path("m/model.rknn"));
    EXPECT_EQ(values.options.config_dir, fs::path("c"));
    EXPECT_EQ(values.options.out, fs::path("--help"));
    EXPECT_EQ(values.options.quality_patch_radius, 6);
    EXPECT_EQ(values.options.quality_grid_cols, 4);
    EXPECT_EQ(values.options.quality_grid_rows, 3);
    EXPECT_EQ(values.options.draw_match_limit, 0);
}

TEST(SpotscoreRules, UsageTextAndDefaultEcho) {
    std::string const usage =
        "Usage: spotscore [options]\n"
        "Defaults are for this repo layout. Common options:\n"
        "  --image-dir PATH\n"
        "  --model-dir PATH    directory containing model.rknn\n"
        "  --config-dir PATH   directory containing config.json\n"
        "  --model PATH        alias; file paths are normalized to parent dir\n"
        "  --config PATH       alias; file paths are normalized to parent dir\n"
        "  --out PATH\n"
        "  --strides 1,2,5,10,20\n"
        "  --max-images N\n"
        "  --draw-all 0|1\n"
        "  --draw-every N\n"
        "  --similarity FLOAT\n"
        "  --ratio FLOAT\n"
        "  --cross-check 0|1\n"
        "  --match-topk N\n"
        "  --valid-match-threshold N\n"
        "  --min-keypoint-threshold N\n"
        "  --quality-enable 0|1\n"
        "  --quality-score-ratio FLOAT\n"
        "  --quality-min-score FLOAT\n"
        "  --quality-min-texture FLOAT\n"
        "  --quality-max-per-cell N\n"
        "spotscore: the descriptor inference is the in-house stand-in of the Neurorun library: corner key points "
        "and patch descriptors, no trained model\n";
    EXPECT_EQ(spotscore::UsageText(), usage);
    // Help ends parsing on the spot. In the second list "x" is taken as the value of --out, -h
    // prints the text, and the unknown "--bad" behind it is never reported.
    for (auto const& args : std::vector<std::vector<std::string>>{{"--help"}, {"--out", "x", "-h", "--bad"}}) {
        SCOPED_TRACE(args.front());
        ParsedArgs const p = parseSpotscoreArgs(args);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.out, usage);
        EXPECT_EQ(p.err, "");
    }

    // The default folders are built from the working directory, so the expected text has to be as
    // well.
    std::string const cwd = fs::current_path().string();
    EXPECT_EQ(spotscore::OptionsToString(Options{}),
              "image_dir=\"" + cwd + "/src/yqKeyspotCheck/images\" model_dir=\"" + cwd +
                  "/src/yqKeyspotCheck/xfeat_weight\" config_dir=\"" + cwd +
                  "/src/yqKeyspotCheck/xfeat_weight\" out=\"" + cwd +
                  "/src/yqKeyspotCheck/offline_eval_out\" similarity=0.6 ratio=0.9 cross_check=0 match_topk=512 "
                  "valid_match_threshold=120 min_keypoint_threshold=160 quality_enable=1 quality_min_score=0 "
                  "quality_score_ratio=0 quality_min_texture=2 quality_patch_radius=4 quality_grid=8x6 "
                  "quality_max_per_cell=96");
    // Paths are printed in quotes with a backslash before each quote and backslash. Floats come
    // out with six significant digits, so 0.123456789 reads 0.123457.
    Options quoted;
    quoted.out = "/tmp/a\"b\\c";
    quoted.similarity = 0.123456789f;
    quoted.cross_check = true;
    std::string const echo = spotscore::OptionsToString(quoted);
    EXPECT_NE(echo.find(" out=\"/tmp/a\\\"b\\\\c\" similarity=0.123457 ratio=0.9 cross_check=1 "), std::string::npos)
        << echo;
}

TEST(SpotscoreRules, CsvCellQuotesOnlyWhatNeedsIt) {
    struct Case {
        char const* value;
        char const* cell;
    };
    // A cell is quoted when it holds a comma, a quote, a carriage return or a line feed, and
    // quotes inside it are doubled. A semicolon or an empty value needs no quotes.
    Case const cases[] = {{"12.jpg", "12.jpg"},         {"", ""},
                          {"a,b.jpg", "\"a,b.jpg\""},   {"say \"hi\".png", "\"say \"\"hi\"\".png\""},
                          {"cr\r.png", "\"cr\r.png\""}, {"lf\n.png", "\"lf\n.png\""},
                          {"semi;colon", "semi;colon"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(spotscore::CsvCell(c.value), c.cell);
    }
}

// Leaves a file that exists but is not a picture. The temporary stream is closed at the end of the
// statement, so the content is on disk when the function returns.
void touchSpotscoreFile(std::string const& path) { std::ofstream(path) << "x"; }

// Returns bare names for easy comparison and checks on the way that each path lies directly in the
// folder.
std::vector<std::string> listedNames(std::string const& folder, int cap) {
    std::vector<std::string> names;
    for (auto const& p : spotscore::ListImages(folder, cap)) {
        EXPECT_EQ(p.parent_path(), fs::path(folder));
        names.push_back(p.filename().string());
    }
    return names;
}

TEST(SpotscoreRules, ListingOrderFilterAndCaps) {
    testkit::TempDir dir;
    // Of these twenty names four must not be listed: "pic.tif" and "notes.txt" have other
    // extensions, "noext" has none, and ".jpg" counts as a name without an extension in
    // std::filesystem.
    for (char const* name : {"20.jpg",    "2.jpg",           "10.jpg",         "1.jpg",   "12.png",
                             "0012.jpg",  "12abc.jpg",       "-5.jpg",         "0.jpg",   "img_001.jpg",
                             "frame.png", "99999999999.bmp", "2147483647.jpg", "IMG.JPG", "photo.Jpeg",
                             "pic.tif",   "notes.txt",       "noext",          ".jpg",    "a.b.png"}) {
        touchSpotscoreFile(dir.file(name));
    }
    // Four entries with picture names that are not plain files. The folder, the link to a folder
    // and the link to a missing file are left out; 7.jpg is a link to a real file and is listed.
    fs::create_directory(dir.file("x.jpg"));
    fs::create_directory_symlink(dir.path(), dir.file("folderlink.png"));
    fs::create_symlink(dir.file("1.jpg"), dir.file("7.jpg"));
    fs::create_symlink(dir.file("missing.jpg"), dir.file("8.jpg"));

    // Sorted by leading number, then by name. 0012.jpg, 12.png and 12abc.jpg all have number 12
    // and fall back to byte order. Names with no number, or one too large for int, get 2147483647
    // and so share the end of the list with 2147483647.jpg; upper case comes before lower case
    // there.
    std::vector<std::string> const all{"-5.jpg",         "0.jpg",           "1.jpg",   "2.jpg",     "7.jpg",
                                       "10.jpg",         "0012.jpg",        "12.png",  "12abc.jpg", "20.jpg",
                                       "2147483647.jpg", "99999999999.bmp", "IMG.JPG", "a.b.png",   "frame.png",
                                       "img_001.jpg",    "photo.Jpeg"};
    EXPECT_EQ(listedNames(dir.path(), 0), all);
    struct Cap {
        int cap;
        size_t count;
    };
    // Zero and negative caps mean no cap, and a cap above the 17 files returns all of them. The
    // cut comes after sorting, so the result is the start of the full list.
    for (Cap const c :
         {Cap{3, 3}, Cap{0, all.size()}, Cap{-1, all.size()}, Cap{20, all.size()}, Cap{17, 17}, Cap{1, 1}}) {
        SCOPED_TRACE("cap " + std::to_string(c.cap));
        std::vector<std::string> const names = listedNames(dir.path(), c.cap);
        EXPECT_EQ(names, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(c.count)));
    }

    struct Stem {
        char const* name;
        int value;
    };
    // Reads the number at the start of the name without its extension, skipping blanks and
    // stopping at the first other character: "3.5.png" gives 3. No digits, or too many, gives the
    // int maximum.
    for (Stem const s : {Stem{"12.jpg", 12}, Stem{"0013.png", 13}, Stem{"12abc.jpg", 12}, Stem{"-5.jpg", -5},
                         Stem{"img_001.jpg", 2147483647}, Stem{"99999999999.bmp", 2147483647}, Stem{" 7.png", 7},
                         Stem{"a.b.png", 2147483647}, Stem{"3.5.png", 3}}) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(spotscore::NumericStem(s.name), s.value);
    }

    testkit::TempDir empty;
    EXPECT_TRUE(spotscore::ListImages(empty.path(), 0).empty());
    std::error_code missingError;
    // A missing folder is an empty list without an error, while a plain file in place of a folder
    // does set the error code. Both return no names.
    EXPECT_TRUE(spotscore::ListImages(empty.file("missing"), 0, &missingError).empty());
    EXPECT_FALSE(missingError);
    std::error_code fileError;
    EXPECT_TRUE(spotscore::ListImages(dir.file("1.jpg"), 0, &fileError).empty());
    EXPECT_TRUE(fileError);
}

// A feature set of n key points at (x_k, y_k) with scores s_k and n random unit descriptors of width dim.
std::shared_ptr<XFEAT_API::Xfeat> syntheticFeat(std::vector<cv::Point2f> const& points,
                                                std::vector<float> const& scores, int dim = 64, int descriptors = -1,
                                                uint32_t seed = 3) {
    auto feat = std::make_shared<XFEAT_API::Xfeat>();
    // The default -1 asks for one descriptor per key point. A count of its own allows sets whose
    // tensors disagree in length.
    int const n = descriptors >= 0 ? descriptors : static_cast<int>(points.size());
    // Tensor fields are c, h, w, b and the values: c is the width of one entry and b the number of
    // entries.
    feat->keyPoints = {2, 1, 1, static_cast<int>(points.size()), {}};
    for (auto const& p : points) {
        feat->keyPoints.data.push_back(p.x);
        feat->keyPoints.data.push_back(p.y);
    }
    // b follows the scores given, not the points, so the two may differ on purpose.
    feat->scores = {1, 1, 1, static_cast<int>(scores.size()), scores};
    feat->descriptors = {dim, 1, 1, n, {}};
    // With the same seed and width, descriptor k is the same vector in any two sets, whatever
    // their points are. Twin pairs in the matching checks rest on this.
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal;
    for (int k = 0; k < n; ++k) {
        std::vector<float> d(static_cast<size_t>(dim));
        float norm = 0.0f;
        for (float& v : d) {
            v = normal(rng);
            norm += v * v;
        }
        // Division by the length makes each descriptor a unit vector, so its dot product with
        // another one is their cosine similarity.
        for (float& v : d) {
            feat->descriptors.data.push_back(v / std::sqrt(norm));
        }
    }
    return feat;
}

std::vector<cv::Point2f> gridPoints(int n, float spacing = 20.0f, float x0 = 30.0f, float y0 = 30.0f) {
    std::vector<cv::Point2f> points;
    for (int k = 0; k < n; ++k) {
        // Rows of 25 points: with the defaults k = 27 lands in column 2 of row 1, at (30 + 40, 30
        // + 20) = (70, 50).
        points.emplace_back(x0 + spacing * static_cast<float>(k % 25), y0 + spacing * static_cast<float>(k / 25));
    }
    return points;
}

// A picture whose Laplacian is strong everywhere (a fine checker) and a flat one.
cv::Mat checkerPicture(int width = 640, int height = 512) {
    cv::Mat picture(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Squares of 2 x 2 pixels, half of them 200 and half 40. That gives a mean of 120 and
            // a deviation of 80, which the extraction table expects.
            picture.at<uint8_t>(y, x) = ((x / 2 + y / 2) % 2) != 0 ? 200 : 40;
        }
    }
    return picture;
}

TEST(SpotscoreRules, FilterThresholdStatisticsAndTensorShapes) {
    cv::Mat const flat(512, 640, CV_8UC1, cv::Scalar(90));
    cv::Mat const checker = checkerPicture();
    // A flat picture has texture 0, which the default minimum of 2 rejects. With the minimum at 0
    // the score rules can be seen on their own.
    Options noTexture;
    noTexture.quality_min_texture = 0.0f;

    struct Case {
        char const* label;
        Options options;
        cv::Mat image;
        std::shared_ptr<XFEAT_API::Xfeat> feat;
        spotscore::FilterStats expect;  // the counters and the threshold
        bool unchanged;                 // the set is left as it was
    };
    // The maximum is 0.8, so a ratio r asks for a threshold of r x 0.8. The negative score falls
    // even at threshold 0.
    std::vector<float> const fiveScores{0.2f, 0.8f, 0.4f, -0.1f, 0.6f};
    // Starts from a copy of noTexture, so one row's settings do not leak into the next.
    auto const withRatio = [&](float ratio, float minScore) {
        Options o = noTexture;
        o.quality_score_ratio = ratio;
        o.quality_min_score = minScore;
        return o;
    };
    // The ratio is set although filtering is off, to show that the threshold is still worked out
    // and reported.
    Options disabled;
    disabled.quality_enable = false;
    disabled.quality_score_ratio = 0.5f;

    // Builds 20 full descriptors of 64 values, then overrides the stated count and the number of
    // values separately, so that the two can contradict each other.
    auto sixtyFourBy = [](int b, size_t values) {
        auto feat = syntheticFeat(gridPoints(20), std::vector<float>(20, 0.5f));
        feat->descriptors.b = b;
        feat->descriptors.data.resize(values, 0.1f);
        return feat;
    };
    // Changes only the stated width; the values remain x, y pairs.
    auto kpWidth = [](int c) {
        auto feat = syntheticFeat(gridPoints(10), std::vector<float>(10, 0.5f));
        feat->keyPoints.c = c;
        return feat;
    };
    // 80 key points with 100 scores and 100 descriptors: just the first 80 features are complete.
    auto hundredDescriptors = syntheticFeat(gridPoints(80), std::vector<float>(100, 0.5f), 64, 100);

    std::vector<Case> cases;
    {
        // Each block starts from zeroed counters and sets just what its row expects, so an unset
        // field means an expected 0.
        spotscore::FilterStats e;
        e.raw_count = 5;
        e.kept_count = 4;
        e.score_reject = 1;
        e.score_threshold = 0.0f;
        cases.push_back({"defaults without texture: negative scores fall", noTexture, flat,
                         syntheticFeat(gridPoints(5), fiveScores), e, false});
    }
    {
        // 0.5 x 0.8 = 0.4. Scores 0.2 and -0.1 fall, and 0.4 stays because it equals the
        // threshold.
        spotscore::FilterStats e;
        e.raw_count = 5;
        e.kept_count = 3;
        e.score_reject = 2;
        e.score_threshold = 0.4f;
        cases.push_back(
            {"ratio 0.5 of 0.8", withRatio(0.5f, 0.0f), flat, syntheticFeat(gridPoints(5), fiveScores), e, false});
    }
    {
        // 1.5 x 0.8 = 1.2 would reject everything, so the threshold comes down to the maximum 0.8
        // and the best feature survives.
        spotscore::FilterStats e;
        e.raw_count = 5;
        e.kept_count = 1;
        e.score_reject = 4;
        e.score_threshold = 0.8f;
        cases.push_back({"ratio 1.5: only the maximum", withRatio(1.5f, 0.0f), flat,
                         syntheticFeat(gridPoints(5), fiveScores), e, false});
    }
    {
        spotscore::FilterStats e;
        e.raw_count = 5;
        e.kept_count = 4;
        e.score_reject = 1;
        e.score_threshold = 0.0f;
        cases.push_back(
            {"minimum -1 is 0", withRatio(0.0f, -1.0f), flat, syntheticFeat(gridPoints(5), fiveScores), e, false});
    }
    {
        // The larger of the two limits counts: 0.25 x 0.8 = 0.2 against the minimum 0.6.
        spotscore::FilterStats e;
        e.raw_count = 5;
        e.kept_count = 2;
        e.score_reject = 3;
        e.score_threshold = 0.6f;
        cases.push_back({"minimum above the ratio's value; equal to the threshold passes", withRatio(0.25f, 0.6f), flat,
                         syntheticFeat(gridPoints(5), fiveScores), e, false});
    }
    {
        // All five stay, the negative score included, although the threshold reads 0.5 x 0.8 =
        // 0.4.
        spotscore::FilterStats e;
        e.raw_count = 5;
        e.kept_count = 5;
        e.score_threshold = 0.4f;
        cases.push_back({"disabled", disabled, flat, syntheticFeat(gridPoints(5), fiveScores), e, true});
    }
    {
        // The score is tested before the texture, so the feature with score -0.1 is counted once,
        // as a score rejection, and the other four fall for lack of texture.
        spotscore::FilterStats e;
        e.raw_count = 5;
        e.texture_reject = 4;
        e.score_reject = 1;
        cases.push_back({"defaults on a flat picture: no texture", Options{}, flat,
                         syntheticFeat(gridPoints(5), fiveScores), e, false});
    }
    {
        spotscore::FilterStats e;
        e.raw_count = 5;
        e.kept_count = 4;
        e.score_reject = 1;
        cases.push_back(
            {"defaults on a textured picture", Options{}, checker, syntheticFeat(gridPoints(5), fiveScores), e, false});
    }
    {
        // With b = 0 the count comes from the values: 640 / 64 = 10. In the next block the 641st
        // value is a remainder and is ignored.
        spotscore::FilterStats e;
        e.raw_count = 10;
        e.kept_count = 10;
        cases.push_back({"b = 0 and 640 values: 10 descriptors", noTexture, flat, sixtyFourBy(0, 640), e, false});
    }
    {
        spotscore::FilterStats e;
        e.raw_count = 10;
        e.kept_count = 10;
        cases.push_back({"b = 0 and 641 values: still 10", noTexture, flat, sixtyFourBy(0, 641), e, false});
    }
    {
        // Twenty descriptors would need 1280 values. The set counts as invalid, so all counters
        // stay 0 and the data is left alone.
        spotscore::FilterStats e;
        cases.push_back({"b = 20 and 640 values: invalid", noTexture, flat, sixtyFourBy(20, 640), e, true});
    }
    {
        spotscore::FilterStats e;
        e.raw_count = 10;
        e.kept_count = 10;
        cases.push_back({"key point width 0 reads pairs", noTexture, flat, kpWidth(0), e, false});
    }
    {
        spotscore::FilterStats e;
        cases.push_back({"key point width 1: nothing", noTexture, flat, kpWidth(1), e, true});
    }
    {
        spotscore::FilterStats e;
        e.raw_count = 80;
        e.kept_count = 80;
        cases.push_back({"100 descriptors, 80 key points", noTexture, flat, hundredDescriptors, e, false});
    }
    {
        spotscore::FilterStats e;
        cases.push_back({"no feature set", Options{}, flat, nullptr, e, true});
    }

    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Filtering changes the set behind the shared pointer, so a full copy is taken first. The
        // null row gets an empty set in its place.
        XFEAT_API::Xfeat const before = c.feat ? *c.feat : XFEAT_API::Xfeat{};
        spotscore::FilterStats const s = spotscore::FilterFeature(c.options, c.image, c.feat);
        EXPECT_EQ(s.raw_count, c.expect.raw_count);
        EXPECT_EQ(s.kept_count, c.expect.kept_count);
        // Stays 0 in all rows: a feature with no key point lowers raw_count instead, as in the row
        // with 100 descriptors and 80 key points.
        EXPECT_EQ(s.keypoint_reject, 0);
        EXPECT_EQ(s.score_reject, c.expect.score_reject);
        EXPECT_EQ(s.texture_reject, c.expect.texture_reject);
        EXPECT_EQ(s.grid_reject, c.expect.grid_reject);
        EXPECT_FLOAT_EQ(s.score_threshold, c.expect.score_threshold);
        // The row without a feature set ends here, since there are no tensors to look at.
        if (!c.feat) {
            continue;
        }
        if (c.unchanged) {
            EXPECT_EQ(c.feat->keyPoints.data, before.keyPoints.data);
            EXPECT_EQ(c.feat->descriptors.data, before.descriptors.data);
            EXPECT_EQ(c.feat->descriptors.b, before.descriptors.b);
            continue;
        }
        if (s.raw_count > 0) {
            // Each feature ends in exactly one counter, kept or one kind of rejection.
            EXPECT_EQ(s.raw_count, s.kept_count + s.score_reject + s.texture_reject + s.grid_reject);
        }
        // After filtering, one descriptor's whole size c x h x w is held in c, and all three
        // tensors have the same count. A key point width given as 0 is written back as 2.
        int const dim = before.descriptors.c * before.descriptors.h * before.descriptors.w;
        EXPECT_EQ(c.feat->keyPoints.c, 2);
        EXPECT_EQ(c.feat->keyPoints.b, s.kept_count);
        EXPECT_EQ(c.feat->keyPoints.data.size(), 2u * s.kept_count);
        EXPECT_EQ(c.feat->scores.b, s.kept_count);
        EXPECT_EQ(c.feat->scores.data.size(), static_cast<size_t>(s.kept_count));
        EXPECT_EQ(c.feat->descriptors.c, dim);
        EXPECT_EQ(c.feat->descriptors.b, s.kept_count);
        EXPECT_EQ(c.feat->descriptors.data.size(), static_cast<size_t>(s.kept_count) * dim);
    }

    // The statistics: min, P50, P90, max and mean of the scores, a non-finite one read as 0.
    auto statsOf = [&](std::vector<float> const& scores) {
        auto feat = syntheticFeat(gridPoints(static_cast<int>(scores.size())), scores);
        return spotscore::FilterFeature(noTexture, flat, feat);
    };
    spotscore::FilterStats const two = statsOf({0.3f, 0.7f});
    EXPECT_FLOAT_EQ(two.score_p50, 0.7f);  // position round(0.5) = 1
    EXPECT_FLOAT_EQ(two.score_avg, 0.5f);
    spotscore::FilterStats const ten =
        statsOf({0.9f, 0.1f, 0.8f, 0.2f, 0.7f, 0.3f, 0.6f, 0.4f, 0.5f, std::numeric_limits<float>::quiet_NaN()});
    EXPECT_FLOAT_EQ(ten.score_min, 0.0f);
    EXPECT_FLOAT_EQ(ten.score_p50, 0.5f);  // round(4.5) = 5 of 0, 0.1 ... 0.9
    EXPECT_FLOAT_EQ(ten.score_p90, 0.8f);  // round(8.1) = 8
    EXPECT_FLOAT_EQ(ten.score_max, 0.9f);
    // The entry that is not a number adds 0 to the sum but still counts: 4.5 / 10 = 0.45.
    EXPECT_NEAR(ten.score_avg, 0.45f, 1e-6);
}

TEST(SpotscoreRules, FilterTextureGridAndTies) {
    cv::Mat const checker = checkerPicture();
    // A key point far left of the picture: its clamped patch is empty, texture 0, rejected.
    {
        // With the default radius of 4 the patch around x = -50 spans -54 to -46, wholly outside
        // the picture. The second point is a normal one for comparison.
        auto feat = syntheticFeat({{-50.0f, 100.0f}, {100.0f, 100.0f}}, {0.5f, 0.5f});
        spotscore::FilterStats const s = spotscore::FilterFeature(Options{}, checker, feat);
        EXPECT_EQ(s.texture_reject, 1);
        EXPECT_EQ(s.kept_count, 1);
        // The surviving feature has moved to the front, as rejected entries are removed without
        // leaving gaps.
        EXPECT_FLOAT_EQ(feat->keyPoints.data[0], 100.0f);
        EXPECT_GT(s.texture_avg, 2.0f);
        // The 9 x 9 patch around (100, 100) at radius 4 starts at 96. Its mean is taken from the
        // same texture map that the filter uses.
        float const measured = static_cast<float>(cv::mean(spotscore::TextureMap(checker)(cv::Rect(96, 96, 9, 9)))[0]);
        EXPECT_NEAR(s.texture_avg, measured / 2.0f, 1e-3);  // the mean of 0 and the real patch
    }
    // Non-finite and far-off key points neither crash nor pass.
    {
        float const inf = std::numeric_limits<float>::infinity();
        // Converting such values to int is undefined in C++, so they have to be dealt with before
        // any pixel index is formed. All three end as texture rejections.
        auto feat = syntheticFeat({{inf, 10.0f}, {std::nanf(""), 10.0f}, {3e30f, -3e30f}}, {0.5f, 0.5f, 0.5f});
        spotscore::FilterStats const s = spotscore::FilterFeature(Options{}, checker, feat);
        EXPECT_EQ(s.texture_reject, 3);
        EXPECT_EQ(s.kept_count, 0);
        EXPECT_TRUE(feat->descriptors.data.empty());
    }
    // Quota: 30 features in one cell of an 8 x 6 grid with quota 4 keep the 4 best scores, in index order.
    {
        Options o;
        o.quality_min_texture = 0.0f;
        o.quality_max_per_cell = 4;
        std::vector<cv::Point2f> points;
        std::vector<float> scores;
        for (int k = 0; k < 30; ++k) {
            // Cells are 640 / 8 = 80 wide and about 85 high, so x from 5 to 34 at y = 5 stays in
            // the first cell.
            points.emplace_back(5.0f + k, 5.0f);
            // Four features stand out: k = 3 has 0.87, k = 7 and k = 12 have 0.88, k = 21 has
            // 0.89; the rest have 0.1.
            scores.push_back(k == 7 || k == 3 || k == 21 || k == 12 ? 0.9f - 0.01f * static_cast<float>(k % 5) : 0.1f);
        }
        // Its score of 0.05 is the lowest of all, yet it stays, because the quota counts per cell
        // and this cell holds one feature.
        points.emplace_back(600.0f, 500.0f);  // another cell
        scores.push_back(0.05f);
        auto feat = syntheticFeat(points, scores);
        spotscore::FilterStats const s = spotscore::FilterFeature(o, checker, feat);
        // 30 features less the quota of 4 makes 26 rejected.
        EXPECT_EQ(s.grid_reject, 26);
        EXPECT_EQ(s.kept_count, 5);
        // Key points are stored as x, y pairs, so the even positions hold x. The winners are at 5
        // + 3, 5 + 7, 5 + 12 and 5 + 21, in the order they came in and not by score.
        std::vector<float> const xs{feat->keyPoints.data[0], feat->keyPoints.data[2], feat->keyPoints.data[4],
                                    feat->keyPoints.data[6], feat->keyPoints.data[8]};
        EXPECT_EQ(xs, (std::vector<float>{8.0f, 12.0f, 17.0f, 26.0f, 600.0f}));
        // Without the grid (quota 0) nothing is cut.
        o.quality_max_per_cell = 0;
        // A fresh set is needed, as the first one was already cut down in place.
        auto all = syntheticFeat(points, scores);
        EXPECT_EQ(spotscore::FilterFeature(o, checker, all).kept_count, 31);
    }
    // Ordering: ranks within 1e-6 fall to the score, scores within 1e-6 to the index.
    struct Order {
        char const* label;
        spotscore::Candidate a;
        spotscore::Candidate b;
        bool aFirst;
    };
    // Each candidate starts with rank, score and index. 0.9000004 and 0.9 differ by 0.0000004,
    // less than 1e-6, and so count as equal.
    Order const orders[] = {
        {"ranks 0.9000004 and 0.9: the higher score wins", {0.9000004f, 0.5f, 0, 0}, {0.9f, 0.6f, 1, 0}, false},
        {"clearly higher rank", {0.95f, 0.1f, 5, 0}, {0.9f, 0.6f, 1, 0}, true},
        {"rank and score tied: lower index", {0.9f, 0.6000004f, 1, 0}, {0.9000004f, 0.6f, 4, 0}, true},
        {"rank and score tied, other way round", {0.9f, 0.6f, 4, 0}, {0.9f, 0.6f, 1, 0}, false},
    };
    for (auto const& o : orders) {
        SCOPED_TRACE(o.label);
        // Both directions are asked: exactly one of the two must come first, as sorting needs.
        EXPECT_EQ(spotscore::CandidateBefore(o.a, o.b), o.aFirst);
        EXPECT_EQ(spotscore::CandidateBefore(o.b, o.a), !o.aFirst);
    }
}

struct CapturedRecord {
    spotscore::ImageRecord record;
    std::string log;
};

// The picture is passed in memory, so the path under /x only supplies the name that shows up in
// the record and the log.
CapturedRecord extractCaptured(XFEAT_API::XfeatHandle const& handle, cv::Mat const& image, std::string const& name,
                               int position, int count) {
    spotscore::Logger log;
    testing::internal::CaptureStdout();
    CapturedRecord r{spotscore::ExtractFromImage(Options{}, handle, image, "/x/" + name, position, count, log), ""};
    r.log = testing::internal::GetCapturedStdout();
    return r;
}

TEST(SpotscoreRules, ExtractionRecordsAndProgress) {
    testkit::TempDir dir;
    // The folder is empty, so this handle is made without a model or config file in it. The test
    // cannot go on without it.
    XFEAT_API::XfeatHandle const handle = XFEAT_API::init(dir.path(), dir.path());
    ASSERT_TRUE(handle);

    // A text file named x.jpg: the warning, a record of zeros.
    touchSpotscoreFile(dir.file("x.jpg"));
    spotscore::Logger log;
    testing::internal::CaptureStdout();
    // Position 0 would print a progress line for a readable picture; the exact comparison shows
    // that the warning is all that appears here.
    spotscore::ImageRecord const text = spotscore::ExtractImageRecord(Options{}, handle, dir.file("x.jpg"), 0, 3, log);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARN read failed: x.jpg\n");
    EXPECT_EQ(spotscore::FeaturesRow(0, text), "0,x.jpg,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n");
    EXPECT_EQ(spotscore::FeaturesHeader(),
              "index,name,width,height,gray_mean,gray_std,raw_count,kept_count,score_threshold,score_min,score_p50,"
              "score_p90,score_max,score_avg,texture_avg,keypoint_reject,score_reject,texture_reject,grid_reject,"
              "extract_ok\n");

    // Channel counts and depths: grey statistics only for 1, 3 and 4 channels, in the picture's own units.
    cv::Mat const checker = checkerPicture(64, 48);
    cv::Mat bgr;
    cv::cvtColor(checker, bgr, cv::COLOR_GRAY2BGR);
    std::vector<cv::Mat> planes(5, checker);
    cv::Mat five;
    cv::merge(planes, five);
    cv::Mat two;
    cv::merge(std::vector<cv::Mat>{checker, checker}, two);
    // Half the picture is 1000 and half 3000, so the mean is 2000 and the deviation 1000. Scaling
    // to 8 bits anywhere on the way would change both.
    cv::Mat sixteen(48, 64, CV_16UC1, cv::Scalar(1000));
    sixteen(cv::Rect(0, 0, 32, 48)).setTo(3000);
    ASSERT_TRUE(cv::imwrite(dir.file("16.png"), sixteen));
    struct Case {
        char const* label;
        cv::Mat image;
        double mean;
        double deviation;
        int channels;
    };
    Case const cases[] = {
        {"grey", checker, 120.0, 80.0, 1},
        {"bgr", bgr, 120.0, 80.0, 3},
        {"two channels", two, 0.0, 0.0, 2},
        {"five channels", five, 0.0, 0.0, 5},
        {"16-bit png", cv::imread(dir.file("16.png"), cv::IMREAD_UNCHANGED), 2000.0, 1000.0, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Makes sure the picture has the channel count the row is about, notably after the 16-bit
        // file has been read back.
        ASSERT_EQ(c.image.channels(), c.channels);
        CapturedRecord const r = extractCaptured(handle, c.image, "p.png", 1, 3);
        EXPECT_EQ(r.record.width, 64);
        EXPECT_EQ(r.record.height, 48);
        EXPECT_NEAR(r.record.gray_mean, c.mean, 1e-9);
        EXPECT_NEAR(r.record.gray_std, c.deviation, 1e-9);
        EXPECT_EQ(r.log, "");  // position 1: no progress line
    }

    // Progress lines at 0, 50 and 100 of 120; an unreadable picture at 50 gives only its warning.
    std::string lines;
    for (int i = 0; i < 120; ++i) {
        // An empty picture at position 50 plays the unreadable image, at a position that would
        // otherwise print progress.
        lines += extractCaptured(handle, i == 50 ? cv::Mat() : checker, std::to_string(i) + ".png", i, 120).log;
    }
    std::string const progress0 = "extract 0/120 0.png raw=";
    EXPECT_EQ(lines.rfind(progress0, 0), 0u) << lines;
    // The warning is followed directly by the line for position 100, so position 50 printed no
    // progress line.
    EXPECT_NE(lines.find("\nWARN read failed: 50.png\nextract 100/120 100.png raw="), std::string::npos) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);

    // Every feature below the score threshold: raw = score_reject, kept 0, extraction still counted.
    cv::Mat corners(128, 128, CV_8UC1, cv::Scalar(60));
    // A bright rectangle on a dark ground has clear corners, so the extractor finds features for
    // the filter to reject.
    cv::rectangle(corners, cv::Rect(30, 30, 50, 40), cv::Scalar(220), cv::FILLED);
    Options strict;
    // The ratio rule spares the best score, but a minimum above all scores does not, so everything
    // falls.
    strict.quality_min_score = 2.0f;
    spotscore::Logger quiet;
    testing::internal::CaptureStdout();
    spotscore::ImageRecord const r = spotscore::ExtractFromImage(strict, handle, corners, "/x/c.png", 1, 2, quiet);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.extract_ok);
    EXPECT_GT(r.stats.raw_count, 0);
    EXPECT_EQ(r.stats.score_reject, r.stats.raw_count);
    EXPECT_EQ(r.stats.kept_count, 0);
    std::string const row = spotscore::FeaturesRow(4, r);
    // The last column is extract_ok: a picture whose features were all filtered out still counts
    // as extracted.
    EXPECT_EQ(row.substr(row.size() - 3), ",1\n");
}

// The kept count is given on its own, because the key point check reads it from the statistics and
// not from the set. Path and size stay at their defaults.
spotscore::ImageRecord pairImage(std::shared_ptr<XFEAT_API::Xfeat> feat, std::string const& name, int kept) {
    spotscore::ImageRecord r;
    r.name = name;
    r.feat = std::move(feat);
    r.extract_ok = true;
    r.stats.kept_count = kept;
    return r;
}

TEST(SpotscoreRules, PairEvaluationCountsAndOrders) {
    // Made from the default options, so matching uses the limits that the pair evaluation is given
    // below.
    yqkeyspot::XfeatComparer const comparer(Options{}.compareConfig());
    // 700 twins shifted by (3, 4): every match is found, 512 used, the mean over all 700.
    std::vector<cv::Point2f> points1;
    std::vector<cv::Point2f> points2;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> ux(10.0f, 630.0f);
    std::uniform_real_distribution<float> uy(10.0f, 500.0f);
    for (int k = 0; k < 700; ++k) {
        points1.emplace_back(ux(rng), uy(rng));
        // The same shift for all points is an exact homography, so each used match is an inlier
        // and the displacement is the length of (3, 4), which is 5.
        points2.push_back(points1.back() + cv::Point2f(3.0f, 4.0f));
    }
    auto const a = pairImage(syntheticFeat(points1, std::vector<float>(700, 1.0f)), "1.png", 700);
    auto const b = pairImage(syntheticFeat(points2, std::vector<float>(700, 1.0f)), "2.png", 700);
    spotscore::PairRecord const big = spotscore::EvaluatePair(a, b, 1, Options{}, comparer);
    EXPECT_EQ(big.raw_matches, 700);
    // The default match_topk of 512 cuts the 700 matches before the homography is fitted.
    EXPECT_EQ(big.used_matches, 512);
    EXPECT_EQ(big.ransac_inliers, 512);
    EXPECT_FLOAT_EQ(big.inlier_ratio, 1.0f);
    EXPECT_NEAR(big.avg_score, comparer.Compare(*a.feat, *b.feat).avg_score, 0.0f);
    EXPECT_NEAR(big.median_displacement, 5.0f, 1e-4);
    // 700 kept key points are above the default 160, and 512 matches and inliers are above the
    // default 120.
    EXPECT_TRUE(big.pass_keypoint_count && big.pass_match_count && big.pass_inlier_count);
    EXPECT_FALSE(big.failed());
    Options uncapped;
    // Zero lifts the cap, so all 700 matches are used.
    uncapped.match_topk = 0;
    EXPECT_EQ(spotscore::EvaluatePair(a, b, 1, uncapped, comparer).used_matches, 700);

    // Three correspondences: no homography.
    auto const a3 = pairImage(syntheticFeat(gridPoints(3), {1, 1, 1}), "a", 3);
    auto const b3 = pairImage(syntheticFeat(gridPoints(3), {1, 1, 1}), "b", 3);
    spotscore::PairRecord const three = spotscore::EvaluatePair(a3, b3, 2, Options{}, comparer);
    EXPECT_EQ(three.used_matches, 3);
    EXPECT_EQ(three.ransac_inliers, 0);
    EXPECT_EQ(three.inlier_ratio, 0.0f);
    EXPECT_EQ(three.inlier_mask, std::vector<uint8_t>(3, 0));
    EXPECT_FALSE(three.pass_inlier_count);

    // Threshold 0: a compared pair passes with no match at all, a pair not compared does not.
    Options zero;
    zero.valid_match_threshold = 0;
    // Seed 99 gives unrelated descriptors, none of which matches one from the default seed.
    auto const other = pairImage(syntheticFeat(gridPoints(3), {1, 1, 1}, 64, -1, 99), "c", 3);
    spotscore::PairRecord const none = spotscore::EvaluatePair(a3, other, 1, zero, comparer);
    EXPECT_EQ(none.raw_matches, 0);
    // 0 matches is not below a threshold of 0, so both checks pass. In the skipped pair below they
    // stay false because no comparison took place.
    EXPECT_TRUE(none.pass_match_count && none.pass_inlier_count);
    spotscore::ImageRecord unread;
    // No feature set and a kept count of 0, as for an image that could not be read.
    unread.name = "x.jpg";
    spotscore::PairRecord const skipped = spotscore::EvaluatePair(a3, unread, 1, zero, comparer);
    EXPECT_FALSE(skipped.pass_match_count || skipped.pass_inlier_count);
    EXPECT_FALSE(skipped.pass_keypoint_count);
    EXPECT_TRUE(skipped.failed());

    // Matches whose key point is missing count as used but give no correspondence.
    auto shortKp = syntheticFeat(gridPoints(3), {1, 1, 1});
    // Four values are two points, while the count and the descriptors still say three. All three
    // descriptors match, but the third match has no position.
    shortKp->keyPoints.data.resize(4);
    auto const withHole = pairImage(shortKp, "h", 3);
    spotscore::PairRecord const hole = spotscore::EvaluatePair(withHole, b3, 1, Options{}, comparer);
    EXPECT_EQ(hole.used_matches, 3);
    // The mask follows the correspondences, not the used matches, so it can be shorter than the
    // match list.
    EXPECT_EQ(hole.inlier_mask.size(), 2u);

    // Medians and the score order.
    EXPECT_EQ(spotscore::MedianDisplacement({1, 2, 3, 4}), 3.0f);
    EXPECT_EQ(spotscore::MedianDisplacement({5, 1, 3}), 3.0f);
    EXPECT_EQ(spotscore::MedianDisplacement({}), 0.0f);
    yqkeyspot::XfeatCompareResult result;
    // Entries are the two indexes and the score. 0.7500001 and 0.75 count as tied, so index 4
    // comes before 9 although its score is a little lower.
    result.matches = {{9, 0, 0.7500001f}, {4, 1, 0.75f}, {2, 2, 0.8f}, {7, 3, 0.1f}};
    auto const sorted = spotscore::SortAndLimitMatches(result, Options{});
    std::vector<int> order;
    for (auto const& m : sorted) {
        order.push_back(m.idx1);
    }
    EXPECT_EQ(order, (std::vector<int>{2, 4, 9, 7}));
    Options top2;
    // Sorting comes before the cut. By distance the smallest value 0.1 leads, then the tied pair,
    // of which index 4 takes the second place.
    top2.match_topk = 2;
    top2.use_cosine = false;  // distances: smaller first
    auto const byDistance = spotscore::SortAndLimitMatches(result, top2);
    ASSERT_EQ(byDistance.size(), 2u);
    EXPECT_EQ(byDistance[0].idx1, 7);
    EXPECT_EQ(byDistance[1].idx1, 4);
}

TEST(SpotscoreRules, SummaryLines) {
    // With no pairs the averages and minimums read 0, so nothing is divided by the pair count of
    // 0.
    spotscore::Summary empty;
    EXPECT_EQ(empty.Line(10),
              "stride=10 pairs=0 used_avg=0 used_min=0 inlier_avg=0 inlier_min=0 pass_keypoint=0/0 pass_match=0/0 "
              "pass_inlier=0/0");
    spotscore::Summary s;
    spotscore::PairRecord p;
    p.used_matches = 300;
    p.ransac_inliers = 250;
    p.pass_keypoint_count = p.pass_match_count = p.pass_inlier_count = true;
    s.Add(p);
    p.used_matches = 100;
    p.ransac_inliers = 51;
    p.pass_match_count = p.pass_inlier_count = false;
    s.Add(p);
    spotscore::PairRecord unread;
    // A pair that was never compared still counts: used_avg is (300 + 100 + 0) / 3 = 133.333,
    // inlier_avg is (250 + 51 + 0) / 3 = 100.333, and both minimums drop to 0.
    s.Add(unread);
    EXPECT_EQ(s.Line(2),
              "stride=2 pairs=3 used_avg=133.333 used_min=0 inlier_avg=100.333 inlier_min=0 pass_keypoint=2/3 "
              "pass_match=1/3 pass_inlier=1/3");
}

TEST(SpotscoreRules, PicturesNamesLinesAndFolders) {
    // The index is padded to six digits for sorting by name, and a longer one is not cut. Both
    // image names keep their extensions in front of the final .jpg.
    EXPECT_EQ(spotscore::PairPictureName(5, 12, "12.jpg", "17.jpg"), "s5_000012_12.jpg_to_17.jpg.jpg");
    EXPECT_EQ(spotscore::PairPictureName(1, 1234567, "a.png", "b.png"), "s1_1234567_a.png_to_b.png.jpg");

    // 512 used matches: 120 lines by default, all with 0; green where the mask says so.
    std::vector<cv::Point2f> points = gridPoints(512, 1.0f, 10.0f, 10.0f);
    auto const a = pairImage(syntheticFeat(points, std::vector<float>(512, 1.0f)), "a.png", 512);
    spotscore::PairRecord pair;
    for (int k = 0; k < 512; ++k) {
        pair.matches.push_back({k, k, 1.0f});
    }
    pair.used_matches = 512;
    pair.inlier_mask.assign(512, 1);
    // A single outlier at position 1 shows that line k takes its colour from mask entry k.
    pair.inlier_mask[1] = 0;
    Options unlimited;
    unlimited.draw_match_limit = 0;
    // 100 is the x offset of the second picture: point 3 at (13, 10) ends at (113, 10) on the
    // right side.
    std::vector<spotscore::PairLine> const lines = spotscore::PairPictureLines(pair, a, a, 100, Options{});
    ASSERT_EQ(lines.size(), 120u);
    EXPECT_EQ(spotscore::PairPictureLines(pair, a, a, 100, unlimited).size(), 512u);
    EXPECT_TRUE(lines[0].inlier);
    EXPECT_FALSE(lines[1].inlier);
    EXPECT_EQ(lines[3].from, cv::Point(13, 10));
    EXPECT_EQ(lines[3].to, cv::Point(113, 10));

    // Under four correspondences the mask is all zero: every line red.
    auto const a3 = pairImage(syntheticFeat(gridPoints(3), {1, 1, 1}), "a", 3);
    yqkeyspot::XfeatComparer const comparer(Options{}.compareConfig());
    // The set is compared with itself, so all three points match, yet three correspondences are
    // too few for inliers. The drawing checks below reuse this failed pair.
    spotscore::PairRecord const three = spotscore::EvaluatePair(a3, a3, 1, Options{}, comparer);
    std::vector<spotscore::PairLine> const red = spotscore::PairPictureLines(three, a3, a3, 64, Options{});
    ASSERT_EQ(red.size(), 3u);
    for (auto const& l : red) {
        EXPECT_FALSE(l.inlier);
    }

    // Two heights: the canvas takes the taller, the rest stays (20, 20, 20); the caption bar is black.
    testkit::TempDir dir;
    // cv::Mat takes rows before columns: 60 wide by 100 high, and 40 wide by 50 high.
    cv::imwrite(dir.file("tall.png"), cv::Mat(100, 60, CV_8UC3, cv::Scalar(200, 200, 200)));
    cv::imwrite(dir.file("short.png"), cv::Mat(50, 40, CV_8UC1, cv::Scalar(120)));
    // Pictures are loaded again from path, so copies of the same record with other paths are
    // enough.
    spotscore::ImageRecord tall = a3;
    tall.path = dir.file("tall.png");
    spotscore::ImageRecord low = a3;
    low.path = dir.file("short.png");
    cv::Mat const canvas = spotscore::PairPicture(three, tall, low, Options{});
    // Widths add up, 60 + 40 = 100, and the height is the larger of 100 and 50.
    ASSERT_EQ(canvas.size(), cv::Size(100, 100));
    // Access is by row, then column. Column 80 is in the second picture's part, where row 90 lies
    // below its 50 rows and row 45 inside them. The key points are at row 30, clear of both.
    EXPECT_EQ(canvas.at<cv::Vec3b>(90, 80), cv::Vec3b(20, 20, 20));
    EXPECT_EQ(canvas.at<cv::Vec3b>(45, 80), cv::Vec3b(120, 120, 120));
    EXPECT_EQ(canvas.at<cv::Vec3b>(90, 30), cv::Vec3b(200, 200, 200));
    EXPECT_EQ(canvas.at<cv::Vec3b>(31, 99), cv::Vec3b(0, 0, 0));

    // Which pairs get a picture, in which folder; the counters count plans.
    struct Case {
        char const* label;
        int index1;
        bool passes;
        int drawEvery;
        bool drawAll;
        bool drawn;
        char const* folder;
    };
    // A failed pair is drawn whatever the sampling; a passing one when its index is a multiple of
    // draw_every or draw_all is set. A draw_every of 0 turns sampling off.
    Case const cases[] = {
        {"sampled at index 0", 0, true, 50, false, true, "pairs_sample"},
        {"sampled at index 100", 100, true, 50, false, true, "pairs_sample"},
        {"passing, not sampled", 7, true, 50, false, false, ""},
        {"failed, always", 7, false, 50, false, true, "pairs_fail"},
        {"draw_every 0: index 0 passing not drawn", 0, true, 0, false, false, ""},
        {"draw_every 0: failed drawn", 3, false, 0, false, true, "pairs_fail"},
        {"draw_all", 7, true, 0, true, true, "pairs_sample"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir out;
        spotscore::PairRecord p = three;
        p.index1 = c.index1;
        p.stride = 1;
        // pass_match_count stays false in all rows, as 3 matches are below 120, yet passing rows
        // go to pairs_sample. The choice of folder therefore rests on the two flags set here.
        p.pass_inlier_count = c.passes;
        p.pass_keypoint_count = true;
        Options o;
        o.draw_every = c.drawEvery;
        o.draw_all = c.drawAll;
        spotscore::DrawCounters counters;
        spotscore::Logger log;
        testing::internal::CaptureStdout();
        spotscore::DrawPairImage(p, tall, low, out.path(), o, counters, log);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(p.drawn, c.drawn);
        // Each drawn pair raises one of the two counters, and a pair not drawn raises neither.
        EXPECT_EQ(counters.fail, c.drawn && !c.passes ? 1 : 0);
        EXPECT_EQ(counters.sample, c.drawn && c.passes ? 1 : 0);
        if (c.drawn) {
            std::string const file =
                out.path() + "/" + c.folder + "/" + spotscore::PairPictureName(1, c.index1, tall.name, low.name);
            // A file missing from the expected folder reads as an empty picture and fails the size
            // check.
            EXPECT_EQ(cv::imread(file).size(), cv::Size(100, 100)) << file;
        }
    }

    // An image that cannot be read again: planned and counted, no file, no warning.
    {
        testkit::TempDir out;
        spotscore::PairRecord p = three;
        spotscore::ImageRecord gone = tall;
        gone.path = dir.file("gone.png");
        spotscore::DrawCounters counters;
        spotscore::Logger log;
        testing::internal::CaptureStdout();
        spotscore::DrawPairImage(p, gone, low, out.path(), Options{}, counters, log);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // The flag and the counter record the decision to draw, not a file on disk. Even the
        // folder is not created when a source image cannot be loaded.
        EXPECT_TRUE(p.drawn);
        EXPECT_EQ(counters.fail, 1);
        EXPECT_FALSE(fs::exists(out.path() + "/pairs_fail"));
    }
    // A picture that cannot be written: the count stays and a warning names the file.
    {
        testkit::TempDir out;
        // A plain file takes the name of the target folder, so the folder cannot be created and
        // the picture has nowhere to go.
        touchSpotscoreFile(out.file("pairs_fail"));
        spotscore::PairRecord p = three;
        spotscore::DrawCounters counters;
        spotscore::Logger log;
        testing::internal::CaptureStdout();
        spotscore::DrawPairImage(p, tall, low, out.path(), Options{}, counters, log);
        std::string const said = testing::internal::GetCapturedStdout();
        // The warning goes to standard output, like the read warnings, and names the full path of
        // the picture.
        EXPECT_EQ(said, "WARN picture not written: " + out.path() + "/pairs_fail/" +
                            spotscore::PairPictureName(1, 0, tall.name, low.name) + "\n");
        EXPECT_EQ(counters.fail, 1);
    }
}

}  // namespace
