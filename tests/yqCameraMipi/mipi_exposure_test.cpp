// CameraMipi: the automatic exposure on its own: region, blocks, rank, target, and the steps it takes.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "yqCamera/V2/AutoExposure.h"
#include "yqCameraMipi/mipi_fixture.h"

namespace {

// A uniform full-size grey frame: every block has the same mean, so the percentile does not
// matter.
cv::Mat Frame(int level) { return cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(level)); }

// Three quarters of 1920 is 1440, and the remaining 480 split evenly give x = 240; likewise 810
// and 135. With 16 blocks per side, 810 / 16 is cut to 50.
TEST_F(CameraMipi, MeasuringRegionIsTheCentredThreeQuarters) {
    mipi::MeasureRegion const r = mipi::CentredRegion(1920, 1080);
    EXPECT_EQ(r.x, 240);
    EXPECT_EQ(r.y, 135);
    EXPECT_EQ(r.width, 1440);
    EXPECT_EQ(r.height, 810);
    EXPECT_EQ(r.width / mipi::kBlocksPerSide, 90);
    EXPECT_EQ(r.height / mipi::kBlocksPerSide, 50);
}

// 16 blocks of 50 rows cover 800 of the region's 810. Everything outside the blocks is painted
// bright here, so a block reaching too far would show a mean other than 0.
TEST_F(CameraMipi, BlocksOf90By50LeaveTheRegionsLast10RowsUnmeasured) {
    mipi::MeasureRegion const r = mipi::CentredRegion(1920, 1080);
    cv::Mat img = Frame(0);
    // The region's last 10 rows, bright: outside every block.
    img(cv::Rect(r.x, r.y + 800, r.width, 10)).setTo(255);
    // Outside the region altogether.
    img(cv::Rect(0, 0, 1920, r.y)).setTo(255);
    img(cv::Rect(0, 0, r.x, 1080)).setTo(255);
    // Block (row 15, column 15): its last pixel row at 200, so its mean is 200 / 50 = 4.
    img(cv::Rect(r.x + 15 * 90, r.y + 15 * 50 + 49, 90, 1)).setTo(200);
    // Block (row 0, column 1): 18 of its 4500 pixels at 255 give a mean of 1.02, kept as 1.
    img(cv::Rect(r.x + 90, r.y, 18, 1)).setTo(255);
    std::array<int, mipi::kBlockCount> means{};
    ASSERT_TRUE(mipi::BlockMeans(img, r, means));
    // Blocks are numbered row by row: row 15, column 15 is 15 * 16 + 15 = 255, and row 0, column 1
    // is 1.
    EXPECT_EQ(means[255], 4);
    EXPECT_EQ(means[1], 1);
    int others = 0;
    for (int i = 0; i < mipi::kBlockCount; ++i)
        if (i != 255 && i != 1) others += means[static_cast<std::size_t>(i)];
    EXPECT_EQ(others, 0);
}

// The channels differ, so a mean of exactly 77 shows that they are not mixed into a grey value.
TEST_F(CameraMipi, BlockMeansOfOtherPixelTypesUseTheFirstChannel) {
    cv::Mat img(1080, 1920, CV_8UC4, cv::Scalar(77, 1, 2, 3));
    std::array<int, mipi::kBlockCount> means{};
    ASSERT_TRUE(mipi::BlockMeans(img, mipi::CentredRegion(1920, 1080), means));
    for (int m : means) ASSERT_EQ(m, 77);
}

// The rank is percentile * 256 / 100, cut to a whole number: 99 gives 253. 100 would give 256, one
// past the last block, and is held at 255. A percentile of 0 acts as 90, while negative ones act
// as 1. The target has no such special zero: it limits the percent to 1 to 100 and multiplies by
// 2.55.
TEST_F(CameraMipi, RankAndTargetAtTheirBounds) {
    struct Rank {
        int percentile;
        int position;
    };
    Rank const ranks[] = {{90, 230}, {0, 230}, {1, 2}, {-5, 2}, {2, 5}, {50, 128}, {99, 253}, {100, 255}, {250, 255}};
    for (Rank const& c : ranks) {
        SCOPED_TRACE(c.percentile);
        EXPECT_EQ(mipi::RankPosition(c.percentile), c.position);
    }
    struct Target {
        int percent;
        float level;
    };
    Target const targets[] = {{-3, 2.55f},  {0, 2.55f},    {1, 2.55f},   {2, 5.1f},
                              {50, 127.5f}, {100, 255.0f}, {180, 255.0f}};
    for (Target const& c : targets) {
        SCOPED_TRACE(c.percent);
        EXPECT_FLOAT_EQ(mipi::TargetLevel(c.percent), c.level);
    }
}

TEST_F(CameraMipi, AutoExposureSteps) {
    // One bright block of 250 among blocks of 100: the 90th percentile sees 100, the 100th the bright one.
    cv::Mat one_bright = Frame(100);
    // Exactly block 0 of the measuring region, so one block mean is 250 and the other 255 are 100.
    one_bright(cv::Rect(240, 135, 90, 50)).setTo(250);
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", Frame(0), png));
    // The Mat wraps the vector's bytes without copying them, so png has to live as long as the
    // cases do.
    cv::Mat const encoded(1, static_cast<int>(png.size()), CV_8UC1, png.data());
    cv::Mat rgb(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));

    struct Case {
        char const* label;
        cv::Mat image;
        float shutter;
        float gain;
        int percentile;
        float out_shutter;
        float out_gain;
        bool logs;
    };
    // A step goes half way to the value that would meet the target of 127.5. Level 255 at 10000
    // asks for 5000 and gives 7500; level 100 asks for 12750 and gives 11375. The gain moves once
    // the shutter is at a bound: 300 at level 255 asks for 150 and gives 225.
    Case const cases[] = {
        {"block mean 128: inside the dead band, nothing changes", Frame(128), 10000, 1, 90, 10000, 1, false},
        {"value 255 at 10 ms: half way to the target", Frame(255), 10000, 1, 90, 7500, 1, true},
        {"all black at 10 ms, gain 1: shutter bound, gain 600 taken half way", Frame(0), 10000, 1, 90, 1000000, 300.5f,
         true},
        {"all black at the bound, gain 562: the last small rise is taken whole", Frame(0), 1000000, 562, 90, 1000000,
         600, true},
        {"too bright at 1 us, gain 1: the lower gain bound, half way", Frame(255), 1, 1, 90, 1, 50.5f, true},
        {"too bright at 1 us, gain 300: the gain falls at once", Frame(255), 1, 300, 90, 1, 225, true},
        {"90th percentile of one bright block sees the others", one_bright, 10000, 1, 90, 11375, 1, true},
        {"100th percentile selects the brightest block, not one past it", one_bright, 10000, 1, 100, 7550, 1, true},
        {"a one-row image is decoded as a picture", encoded, 10000, 1, 90, 1000000, 300.5f, true},
        {"three channels are made grey", rgb, 10000, 1, 90, 1000000, 300.5f, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> lines;
        mipi::LogSink log = [&](common::LogLevel level, std::string const& t) {
            EXPECT_EQ(level, common::debug);
            lines.push_back(t);
        };
        // Neither output can come out as -1, so a value that was not written would be noticed.
        float s = -1, g = -1;
        EXPECT_EQ(
            mipi::AutoExposure(c.image, c.shutter, c.gain, 0.5f, 50, 1000000, 1, 600, 100, &s, &g, c.percentile, log),
            mipi::kExposureOk);
        EXPECT_FLOAT_EQ(s, c.out_shutter);
        EXPECT_FLOAT_EQ(g, c.out_gain);
        // A line is logged when a step is taken; inside the dead band the function stays silent.
        EXPECT_EQ(!lines.empty(), c.logs);
    }
}

TEST_F(CameraMipi, AutoExposureLogsItsMeasure) {
    std::vector<std::string> lines;
    float s = 0, g = 0;
    mipi::AutoExposure(Frame(255), 10000, 1, 0.5f, 50, 1000000, 1, 600, 100, &s, &g, 90,
                       [&](common::LogLevel, std::string const& t) { lines.push_back(t); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "current value 255 target_bright_level 127.5 current shutter 10000 target shutter 7500");
}

// A 20 x 20 image has a region of 15 x 15, less than one pixel per block for 16 blocks a side. The
// outputs must still be written, with the inputs 1234 and 7, so a caller can use them without
// looking at the result.
TEST_F(CameraMipi, NothingToMeasureKeepsTheInputs) {
    struct Case {
        char const* label;
        cv::Mat image;
    };
    Case const cases[] = {
        {"empty", cv::Mat()},
        {"one row that is no picture", cv::Mat(1, 100, CV_8UC1, cv::Scalar(3))},
        {"too small for 16 x 16 blocks", cv::Mat(20, 20, CV_8UC1, cv::Scalar(0))},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        float s = -1, g = -1;
        EXPECT_EQ(mipi::AutoExposure(c.image, 1234, 7, 0.5f, 50, 1000000, 1, 600, 100, &s, &g, 90),
                  mipi::kExposureNoImage);
        EXPECT_EQ(s, 1234);
        EXPECT_EQ(g, 7);
    }
}

}  // namespace
