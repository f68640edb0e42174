// The driver module's build of the viewer canvases and grid-map images: no map frame, pixel points as
// outlines, and img2gridmap reading the image file unchanged.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "algo/foundation/video_sink.h"
#include "basic/cv_viewer.h"
#include "basic/grid_map_image.h"
#include "kit/test_paths.h"

using namespace yqind_libs;

#ifndef YQIND_CANVAS_DRIVER_BUILD
#error "this suite tests the driver module's build"
#endif

TEST(NavCanvasDriverBuild, Img2gridmapReadsAColourFileByteByByte) {
    testkit::TempDir dir;
    cv::Mat colour(2, 2, CV_8UC3);
    colour.at<cv::Vec3b>(0, 0) = cv::Vec3b(11, 21, 31);
    colour.at<cv::Vec3b>(0, 1) = cv::Vec3b(41, 51, 61);
    colour.at<cv::Vec3b>(1, 0) = cv::Vec3b(71, 81, 91);
    colour.at<cv::Vec3b>(1, 1) = cv::Vec3b(101, 111, 121);
    ASSERT_TRUE(cv::imwrite(dir.file("colour.png"), colour));

    GridMap const map = img2gridmap(dir.file("colour.png"));
    ASSERT_EQ(map.width, 2);
    ASSERT_EQ(map.height, 2);
    // Row i holds the first bytes of image row i: blue and green of its first pixel.
    EXPECT_NEAR(map.cells[0][0], 0.10, 1e-12);
    EXPECT_NEAR(map.cells[0][1], 0.20, 1e-12);
    EXPECT_NEAR(map.cells[1][0], 0.70, 1e-12);
    EXPECT_NEAR(map.cells[1][1], 0.80, 1e-12);

    cv::Mat grey(1, 2, CV_8UC1);
    grey.at<uint8_t>(0, 0) = 51;
    grey.at<uint8_t>(0, 1) = 255;
    ASSERT_TRUE(cv::imwrite(dir.file("grey.png"), grey));
    GridMap const g = img2gridmap(dir.file("grey.png"));
    EXPECT_NEAR(g.cells[0][0], 0.5, 1e-12);
    EXPECT_NEAR(g.cells[0][1], 2.54, 1e-12);

    testing::internal::CaptureStdout();
    GridMap const missing = img2gridmap(dir.file("missing.png"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("missing.png"), std::string::npos);
    EXPECT_EQ(missing.width, 0);
    EXPECT_DOUBLE_EQ(missing.resolution, 0.05);
}

TEST(NavCanvasDriverBuild, ViewerRendersCompactMapsWithoutAMapFrame) {
    GridMapCompact m;
    m.originX = 5.0;
    m.height = 1;
    m.width = 3;
    m.resolution = 0.1;
    m.cells = {252, 253, 255};
    CvViewerCompact viewer;
    viewer.addMat(m, 255);
    cv::Mat const img = viewer.getCvMat();
    ASSERT_EQ(img.cols, 3);
    EXPECT_EQ(img.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(img.at<cv::Vec3b>(0, 1), cv::Vec3b(126, 126, 126));
    EXPECT_EQ(img.at<cv::Vec3b>(0, 2), cv::Vec3b(130, 110, 120));
    viewer.addTrustMap(m);
    EXPECT_EQ(viewer.getCvMat().at<cv::Vec3b>(0, 0), cv::Vec3b(100, 100, 100));

    // A pixel point of radius 0 is an outline, which OpenCV draws as the one pixel; a negative radius
    // is drawn the same way instead of raising OpenCV's exception.
    viewer.initCvMat(5, 5);
    viewer.addPoint(2, 2, 0, 1, 2, 3);
    EXPECT_NO_THROW(viewer.addPoint(4, 4, -3, 1, 2, 3));
    EXPECT_EQ(viewer.getCvMat().at<cv::Vec3b>(2, 2), cv::Vec3b(3, 2, 1));
    EXPECT_EQ(viewer.getCvMat().at<cv::Vec3b>(4, 4), cv::Vec3b(3, 2, 1));
}

// A test program that records no video links no video sink: the canvases report the open as failed at
// every call and write no file, and OpenCV's video module (with its GStreamer and FFmpeg chains) is not
// loaded into the program.
TEST(CanvasVideoSink, ProgramWithoutTheVideoObjectsRecordsNothingAndLoadsNoVideoLibrary) {
    ASSERT_EQ(algo::videoSinkMaker(), nullptr);
    EXPECT_EQ(algo::makeVideoSink(), nullptr);
    testkit::TempDir dir;
    CvViewerCompact viewer;
    viewer.initCvMat(60, 80);
    for (int call = 0; call < 2; ++call) {
        testing::internal::CaptureStdout();
        viewer.writeToVideo(dir.file("none.avi"), 80, 60);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Open video failed. '" + dir.file("none.avi") + "' size:80,60"), std::string::npos) << out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.avi")));
    std::string const maps = testkit::readFile("/proc/self/maps");
    EXPECT_NE(maps.find("libopencv_core"), std::string::npos);
    EXPECT_EQ(maps.find("libopencv_videoio"), std::string::npos);
}

// The robot's host and the modules that record debug video keep OpenCV's video module.
TEST(CanvasVideoSink, RobotProgramsKeepTheVideoLibrary) {
    testkit::TempDir dir;
    for (std::string const program : {"/bin/yqRobot", "/bin/lib/libyqLocalization.so", "/bin/lib/libyqSpool.so"}) {
        std::string const path = std::string(YQ_BINARY_DIR) + program;
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        std::string const out = dir.file("ldd.out");
        std::string const command = "/usr/bin/ldd '" + path + "' > '" + out + "' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_NE(testkit::readFile(out).find("libopencv_videoio"), std::string::npos) << program;
    }
}
