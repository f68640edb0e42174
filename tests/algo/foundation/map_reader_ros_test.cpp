/*
 * Writes small images and YAML descriptions into a temporary directory, loads them with
 * MapReaderRos or the free image readers, and checks the public fields or the returned rows. The
 * images with several rows differ from row to row, so a missed vertical flip shows up as wrong
 * values. Failed YAML loads are judged by the returned false and the text on stdout, and mostly
 * also by what the reader still holds afterwards.
 */
#include "algo/foundation/map_reader_ros.h"
#include "kit/test_paths.h"

#include <gtest/gtest.h>

#include <Eigen/Core>

#include <opencv2/imgcodecs.hpp>

namespace {

// 2 x 3 grey image: top row (0, 1, 101), bottom row (255, 255, 255).
void writeTwoByThree(std::string const& path)
{
    cv::Mat image(2, 3, CV_8UC1);
    image.at<uint8_t>(0, 0) = 0;
    image.at<uint8_t>(0, 1) = 1;
    image.at<uint8_t>(0, 2) = 101;
    image.row(1).setTo(255);
    // A failed ASSERT returns from this helper only, so the calling test would go on without its
    // image.
    ASSERT_TRUE(cv::imwrite(path, image));
}

TEST(MapReaderRos, ReadsImageBottomUpWithOrigin)
{
    testkit::TempDir dir;
    writeTwoByThree(dir.file("a.pgm"));
    testkit::writeFile(dir.file("a.yaml"),
                       "image: a.pgm\nresolution: 0.05\norigin: [-10.0, -5.0, 0.0]\nnegate: 0\n"
                       "occupied_thresh: 0.65\nfree_thresh: 0.196\n");
    algo::MapReaderRos reader;
    ASSERT_TRUE(reader.readYaml(dir.file("a.yaml")));
    EXPECT_EQ(reader.width, 3);
    EXPECT_EQ(reader.height, 2);
    EXPECT_DOUBLE_EQ(reader.resolution, 0.05);
    EXPECT_DOUBLE_EQ(reader.origin.x, -10.0);
    EXPECT_DOUBLE_EQ(reader.origin.y, -5.0);
    ASSERT_EQ(reader.cells.size(), 2u);
    // cells[1] is the image's top row, since row 0 holds the bottom one. A pixel of 0 gives -1;
    // the others fit (p - 1) / 100, so 1 gives 0 and 101 gives 1.
    EXPECT_EQ(reader.cells[1], (std::vector<double>{-1.0, 0.0, 1.0}));
    // (255 - 1) / 100 = 2.54: values above 1 are kept, not clamped.
    for (double v : reader.cells[0]) {
        EXPECT_NEAR(v, 2.54, 1e-12);
    }
}

TEST(MapReaderRos, MissingImageKeepsOldCellsButTakesNewResolution)
{
    testkit::TempDir dir;
    writeTwoByThree(dir.file("a.pgm"));
    testkit::writeFile(dir.file("a.yaml"), "image: a.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n");
    testkit::writeFile(dir.file("b.yaml"), "image: gone.pgm\nresolution: 0.1\norigin: [1, 2, 0]\n");
    algo::MapReaderRos reader;
    ASSERT_TRUE(reader.readYaml(dir.file("a.yaml")));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reader.readYaml(dir.file("b.yaml")));
    // The image name is looked up beside the YAML file, so the message carries the full path.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Read map failed. Cannot find image: " + dir.file("gone.pgm") + "\n");
    // The resolution is already replaced when the image fails to load, while width and origin
    // still come from a.yaml: 0.1 goes with a width of 3 and an origin x of 0, not 1.
    EXPECT_DOUBLE_EQ(reader.resolution, 0.1);
    EXPECT_EQ(reader.width, 3);
    EXPECT_DOUBLE_EQ(reader.origin.x, 0.0);
}

TEST(MapReaderRos, MalformedDescriptionsFailCleanly)
{
    testkit::TempDir dir;
    writeTwoByThree(dir.file("a.pgm"));
    // The header promises 3 x 2 = 6 pixels, but only one byte follows.
    testkit::writeFile(dir.file("truncated.pgm"), "P5\n3 2\n255\n\x01");
    struct Case {
        char const* label;
        char const* yaml;
    };
    std::vector<Case> const cases = {
        {"not yaml at all", "image: [a.pgm\nresolution: : :\n"},
        {"origin with one number", "image: a.pgm\nresolution: 0.05\norigin: [1.0]\n"},
        {"origin missing", "image: a.pgm\nresolution: 0.05\n"},
        {"origin not numbers", "image: a.pgm\nresolution: 0.05\norigin: [a, b, c]\n"},
        {"resolution not a number", "image: a.pgm\nresolution: fine\norigin: [0, 0, 0]\n"},
        {"truncated image", "image: truncated.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n"},
        {"empty file", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::writeFile(dir.file("m.yaml"), c.yaml);
        // A new reader for each case, so a width of 0 and no cells show that the failed load
        // stored nothing there.
        algo::MapReaderRos reader;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reader.readYaml(dir.file("m.yaml")));
        EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
        EXPECT_EQ(reader.width, 0);
        EXPECT_TRUE(reader.cells.empty());
    }
    algo::MapReaderRos reader;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reader.readYaml(dir.file("nothing.yaml")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "map failed. Cannot find: " + dir.file("nothing.yaml") + "\n");
}

TEST(ImageReaders, RowsAreTurnedBottomUp)
{
    testkit::TempDir dir;
    cv::Mat image(3, 2, CV_8UC1);
    image.row(0).setTo(10);
    image.row(1).setTo(20);
    image.row(2).setTo(30);
    ASSERT_TRUE(cv::imwrite(dir.file("i.png"), image));
    auto const compact = algo::readImageToVectorCompact(dir.file("i.png"));
    ASSERT_EQ(compact.size(), 3u);
    // Image row 2 comes out as row 0. PNG is lossless, which lets these checks compare exactly.
    EXPECT_EQ(compact[0], (std::vector<uint8_t>{30, 30}));
    EXPECT_EQ(compact[2], (std::vector<uint8_t>{10, 10}));
    auto const doubles = algo::readImageToVector(dir.file("i.png"));
    EXPECT_EQ(doubles[1][0], 20.0);
    auto const m = algo::readImageToEigenMat(dir.file("i.png"));
    EXPECT_EQ(m.rows(), 3);
    EXPECT_EQ(m(0, 1), 30.0);

    cv::Mat one(1, 3, CV_8UC1, cv::Scalar(7));
    ASSERT_TRUE(cv::imwrite(dir.file("one.png"), one));
    EXPECT_EQ(algo::readImageToVectorCompact(dir.file("one.png")), (std::vector<std::vector<uint8_t>>{{7, 7, 7}}));
    EXPECT_TRUE(algo::readImageToVectorCompact(dir.file("missing.png")).empty());
}

}  // namespace
