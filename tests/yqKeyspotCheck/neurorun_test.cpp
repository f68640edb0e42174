// The descriptor-inference stand-in: configuration, refusals, and the features it finds.
#include "neurorun/neurorun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <opencv2/imgproc.hpp>

namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder, which serves as both folders passed to init and holds
// the config.json under test.
class PairToolsStandIn : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and different tests out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("neurorun_test_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The temporary stream closes at the end of the statement, so the text is on disk before init
    // reads it. Writing again replaces the earlier content.
    void writeConfig(std::string const& text) { std::ofstream(dir_ / "config.json") << text; }
    std::string dir() const { return dir_.string(); }

    fs::path dir_;
};

// A textured picture: rectangles and discs of several grey levels on a mid-grey ground (seeded).
cv::Mat neurorunScene(int width, int height, uint64_t seed, int shapes = 60) {
    // Grey with three equal channels, like the shapes drawn on it, which the grey-copy comparison
    // further down relies on.
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(110, 110, 110));
    cv::RNG rng(seed);
    for (int k = 0; k < shapes; ++k) {
        // Shapes may reach past the right or bottom edge; OpenCV clips them when drawing.
        cv::Point const a(rng.uniform(0, width), rng.uniform(0, height));
        cv::Scalar const colour = cv::Scalar::all(rng.uniform(0, 255));
        if (k % 2 == 0) {
            cv::rectangle(image, a, a + cv::Point(rng.uniform(8, 40), rng.uniform(8, 40)), colour, cv::FILLED);
        } else {
            cv::circle(image, a, rng.uniform(4, 15), colour, cv::FILLED);
        }
    }
    return image;
}

// A missing config.json is accepted with defaults, but one that is present and unusable makes init
// fail instead of falling back to them.
TEST_F(PairToolsStandIn, InitReadsConfigOrRefuses) {
    struct Case {
        char const* label;
        char const* config;  // nullptr: no file
        bool ok;
        // The number of key points expected from the rich picture. It is not read for cases that
        // must be refused.
        int topK;
    };
    std::vector<Case> const cases = {
        {"no config.json keeps the defaults", nullptr, true, 512},
        {"top_k and descriptor_dim read", R"({"top_k": 5, "descriptor_dim": 64})", true, 5},
        {"a larger top_k", R"({"top_k": 600})", true, 600},
        {"not JSON", "top_k=5", false, 0},
        {"a JSON array", "[1, 2]", false, 0},
        {"descriptor_dim 128 is not made", R"({"descriptor_dim": 128})", false, 0},
        {"top_k 0", R"({"top_k": 0})", false, 0},
        {"top_k as text", R"({"top_k": "5"})", false, 0},
    };
    // Rich enough for more than 512 corners.
    cv::Mat const image = neurorunScene(800, 600, 4, 400);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one folder, so the previous file must go first, or the case without a
        // file would read it. Removing a file that does not exist is not an error.
        fs::remove(dir_ / "config.json");
        if (c.config) {
            writeConfig(c.config);
        }
        testing::internal::CaptureStderr();
        auto const handle = XFEAT_API::init(dir(), dir());
        // Ends the capture before the first assertion, so a failure there cannot leave stderr
        // captured for later tests.
        std::string const err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(static_cast<bool>(handle), c.ok);
        if (c.ok) {
            auto const feat = XFEAT_API::getFeat(handle, image);
            ASSERT_TRUE(feat);
            // The count shows which limit is in force only because the picture has more corners
            // than the largest top_k tried, 600.
            EXPECT_EQ(feat->keyPoints.b, c.topK);
        } else {
            // A refusal must name the full path of the config file in its message.
            EXPECT_NE(err.find((dir_ / "config.json").string()), std::string::npos) << err;
        }
    }
    testing::internal::CaptureStderr();
    // Both folder arguments must exist; each is replaced in turn by a missing one.
    EXPECT_FALSE(XFEAT_API::init((dir_ / "missing").string(), dir()));
    EXPECT_FALSE(XFEAT_API::init(dir(), (dir_ / "missing").string()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("folder missing"), std::string::npos);
}

// Separates two outcomes: an unusable image gives a null result, while a usable image without
// corners gives a record with zero key points.
TEST_F(PairToolsStandIn, RefusesUnusableImagesAndFindsNothingOnAFlatOne) {
    auto const handle = XFEAT_API::init(dir(), dir());
    ASSERT_TRUE(handle);
    struct Case {
        char const* label;
        cv::Mat image;
        bool null;
    };
    // Labels give width x height, but cv::Mat takes rows first, so "15 x 40" is built as (40, 15).
    // The pairs around 16 pin the smallest accepted side: 15 is refused, 16 passes.
    std::vector<Case> const cases = {
        {"empty", cv::Mat(), true},
        {"15 x 40", cv::Mat(40, 15, CV_8UC3, cv::Scalar::all(0)), true},
        {"40 x 15", cv::Mat(15, 40, CV_8UC3, cv::Scalar::all(0)), true},
        {"16-bit", cv::Mat(40, 40, CV_16UC1, cv::Scalar::all(0)), true},
        {"flat 16 x 16", cv::Mat(16, 16, CV_8UC3, cv::Scalar::all(90)), false},
        {"flat 640 x 480", cv::Mat(480, 640, CV_8UC1, cv::Scalar::all(200)), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const feat = XFEAT_API::getFeat(handle, c.image);
        ASSERT_EQ(feat == nullptr, c.null);
        if (!c.null) {
            EXPECT_EQ(feat->keyPoints.b, 0);
            // An empty record still states its layout, 2 values per key point and 64 per
            // descriptor, so callers can read it without a special case.
            EXPECT_EQ(feat->keyPoints.c, 2);
            EXPECT_TRUE(feat->keyPoints.data.empty());
            EXPECT_EQ(feat->descriptors.c, 64);
            EXPECT_TRUE(feat->descriptors.data.empty());
        }
    }
    EXPECT_EQ(XFEAT_API::getFeat(nullptr, neurorunScene(64, 64, 1)), nullptr);
}

TEST_F(PairToolsStandIn, FeaturesAreRankedUnitDescriptorsAndDeterministic) {
    auto const handle = XFEAT_API::init(dir(), dir());
    cv::Mat const image = neurorunScene(640, 480, 9);
    auto const feat = XFEAT_API::getFeat(handle, image);
    ASSERT_TRUE(feat);
    int const n = feat->keyPoints.b;
    // Makes sure the loop below checks a real number of features and that reading the first score
    // is valid. The upper bound is the default top_k.
    ASSERT_GT(n, 50);
    ASSERT_LE(n, 512);
    // The sizes are asserted before the loop because it indexes the flat arrays directly: 2
    // coordinates, 1 score and 64 descriptor values per key point.
    ASSERT_EQ(feat->keyPoints.data.size(), 2u * n);
    ASSERT_EQ(feat->scores.data.size(), static_cast<size_t>(n));
    ASSERT_EQ(feat->descriptors.data.size(), 64u * n);
    // Scores are relative to the strongest key point, which gets exactly 1.
    EXPECT_EQ(feat->scores.data.front(), 1.0f);
    for (int i = 0; i < n; ++i) {
        float const x = feat->keyPoints.data[2 * i];
        float const y = feat->keyPoints.data[2 * i + 1];
        // Key points keep 8 pixels away from each border: 640 - 8 = 632 across and 480 - 8 = 472
        // down.
        ASSERT_GE(x, 8.0f);
        ASSERT_LE(x, 632.0f);
        ASSERT_GE(y, 8.0f);
        ASSERT_LE(y, 472.0f);
        if (i > 0) {
            ASSERT_LE(feat->scores.data[i], feat->scores.data[i - 1]) << "strongest first";
        }
        double sum = 0.0;
        double squares = 0.0;
        for (int k = 0; k < 64; ++k) {
            float const v = feat->descriptors.data[64 * i + k];
            sum += v;
            // Summed in double so that rounding over 64 float values stays far below the tolerance
            // of 1e-4.
            squares += static_cast<double>(v) * v;
        }
        ASSERT_NEAR(sum, 0.0, 1e-4) << "mean-free, key point " << i;
        ASSERT_NEAR(squares, 1.0, 1e-4) << "unit length, key point " << i;
    }
    auto const again = XFEAT_API::getFeat(handle, image);
    // Compared for exact equality, without a tolerance: the same handle and image must give
    // identical values.
    EXPECT_EQ(again->keyPoints.data, feat->keyPoints.data);
    EXPECT_EQ(again->descriptors.data, feat->descriptors.data);

    // A grey copy gives the same features as the colour picture.
    cv::Mat grey;
    // The three channels are equal at each pixel, so the conversion leaves the grey levels as they
    // were.
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(XFEAT_API::getFeat(handle, grey)->keyPoints.data, feat->keyPoints.data);
}

}  // namespace
