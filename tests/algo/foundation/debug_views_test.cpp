#include "algo/foundation/cv_plot_compact.h"
#include "algo/foundation/cv_viewer_compact.h"
#include "algo/foundation/file_funtions.h"
#include "algo/foundation/utils_cv_show.h"
#include "algo/foundation/video_sink.h"
#include "kit/test_paths.h"

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <boost/filesystem.hpp>
#include <opencv2/imgcodecs.hpp>

#include <memory>

namespace {

using Pose = algo::orientedpoint<double, double>;

// A 10 m x 8 m room (walls as map points) stamped into a likelihood layer at 0.05 m.
algo::GridMapProb roomMap(algo::PointList* wallsOut = nullptr)
{
    algo::PointList walls;
    for (double x = 0; x <= 10.0; x += 0.05) {
        walls.push_back({x, 0.0});
        walls.push_back({x, 8.0});
    }
    for (double y = 0; y <= 8.0; y += 0.05) {
        walls.push_back({0.0, y});
        walls.push_back({10.0, y});
    }
    algo::GridMapProb map;
    map.origin = {-1.0, -1.0};
    map.resolution = 0.05;
    map.resize(200, 240, 0.0);
    map.computeProbMap(walls);
    if (wallsOut) {
        *wallsOut = walls;
    }
    return map;
}

cv::Vec3b bgr(cv::Mat const& m, int col, int row)
{
    return m.at<cv::Vec3b>(row, col);
}

TEST(CvViewer, PixelRoundingAndRangeCanvas)
{
    algo::CvViewerCompact v;
    v.addMat(100, 100, {-1.0, -1.0}, 0.05);
    int c, r;
    v.xy2idx(0.0, 0.0, c, r);
    EXPECT_EQ(c, 20);
    EXPECT_EQ(r, 20);
    v.xy2idx(0.024, 0.0, c, r);
    EXPECT_EQ(c, 20);

    v.addMat(algo::Range2D(0, 10, 0, 5), 0.05);
    EXPECT_EQ(v.getCvMat().rows, 100);
    EXPECT_EQ(v.getCvMat().cols, 200);
    EXPECT_EQ(bgr(v.getCvMat(), 5, 5), cv::Vec3b(255, 255, 255));
}

TEST(CvViewer, DrawingRulesAndSharedPixels)
{
    algo::CvViewerCompact v;
    v.addMat(20, 20, {0, 0}, 0.05);
    cv::Mat shared = v.getCvMat();
    v.addPoint(5, 5, 0, 255, 0, 0);  // one pixel, red given as r, g, b
    EXPECT_EQ(bgr(shared, 5, 5), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(bgr(shared, 6, 5), cv::Vec3b(255, 255, 255));
    v.addPoint(10, 10, 1, 0, 0, 255);  // circle outline through the neighbours
    EXPECT_EQ(bgr(shared, 11, 10), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(bgr(shared, 10, 10), cv::Vec3b(255, 255, 255));

    cv::Mat const before = shared.clone();
    v.addLine(1, 1, 25, 1, 1, 0, 0, 0);  // one end outside: nothing at all
    EXPECT_EQ(cv::norm(before, shared, cv::NORM_INF), 0.0);
    v.addLine(1, 1, 15, 1, 1, 0, 0, 0);
    EXPECT_EQ(bgr(shared, 8, 1), cv::Vec3b(0, 0, 0));

    algo::CvViewerCompact big;
    big.addMat(30, 30, {0, 0}, 0.05);
    cv::Mat const b2 = v.getCvMat().clone();
    v.append(big);  // larger: nothing
    EXPECT_EQ(cv::norm(b2, v.getCvMat(), cv::NORM_INF), 0.0);
    big.append(v);  // copied to the bottom-right corner
    EXPECT_EQ(bgr(big.getCvMat(), 10 + 5, 10 + 5), cv::Vec3b(0, 0, 255));

    Eigen::MatrixXi pixels(2, 2);
    pixels << 3, 15, 40, 40;
    v.addPoints(pixels, 0, 0, 255, 0);  // the second row lies outside and is dropped
    EXPECT_EQ(bgr(shared, 3, 15), cv::Vec3b(0, 255, 0));
}

TEST(CvViewer, FootprintIsPlacedAtThePose)
{
    algo::CvViewerCompact v;
    v.addMat(100, 100, {0, 0}, 0.05);
    algo::RobotShapeRect shape;
    shape.front = 1.0;
    shape.back = 0.5;
    shape.left = 0.5;
    shape.right = 0.5;
    v.addShape(Pose(2.5, 2.5, M_PI / 2), shape);  // facing +y
    cv::Mat const m = v.getCvMat();
    cv::Vec3b const red(0, 0, 255);
    EXPECT_EQ(bgr(m, 50, 70), red);  // middle of the front side: 1 m ahead along +y
    EXPECT_EQ(bgr(m, 40, 60), red);  // the left side runs at x = 2.5 - 0.5 m
    EXPECT_EQ(bgr(m, 50, 40), red);  // the back side at y = 2.5 - 0.5 m
    EXPECT_EQ(bgr(m, 50, 60), red);  // the heading line from the pose to the front
    EXPECT_EQ(bgr(m, 30, 50), cv::Vec3b(255, 255, 255));

    algo::CvViewerCompact p;
    p.addMat(100, 100, {0, 0}, 0.05);
    p.addShape(Pose(2.5, 2.5, 0), algo::PointList{{0.5, 0}});  // one vertex: nothing
    EXPECT_EQ(cv::countNonZero(p.getCvMat().reshape(1) != 255), 0);
}

TEST(CvViewer, EmptyCanvasDrawsNothingAndSavesNothing)
{
    testkit::TempDir dir;
    algo::CvViewerCompact v;
    v.addPoint(algo::point<double>(0, 0), 1, 255, 0, 0);
    v.addPose(Pose(0, 0, 0));
    EXPECT_TRUE(v.getCvMat().empty());
    EXPECT_FALSE(v.saveImage(dir.file("none.png"), false));
    EXPECT_FALSE(v.writeToVideo(dir.file("none.avi")));
    v.addMat(algo::Range2D(0, 1e6, 0, 1e6), 0.001);  // refused, no giant allocation
    EXPECT_TRUE(v.getCvMat().empty());
}

TEST(SaveMaps, ProbabilityImageIsFlippedAndLitAboveThreshold)
{
    testkit::TempDir dir;
    algo::GridMapProb map;
    map.resolution = 0.05;
    map.resize(3, 4, 0.0);
    map.cells[0][1] = 253;  // lowest row
    map.cells[2][2] = 252;
    ASSERT_TRUE(algo::SaveMapProb(map, dir.file("prob.png")));
    cv::Mat const img = cv::imread(dir.file("prob.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(img.channels(), 1);
    EXPECT_EQ(img.rows, 3);
    EXPECT_EQ(img.cols, 4);
    EXPECT_EQ(img.at<uint8_t>(2, 1), 253);  // row 0 of the map is the bottom row of the image
    EXPECT_EQ(img.at<uint8_t>(0, 2), 0);    // below 0.99 x 255
}

TEST(CvPlot, RangeIsClippedAndEmptyMeansNotEmpty)
{
    algo::CvPlotCompact plot;
    EXPECT_FALSE(plot.empty());
    plot.setResolution(0.1);
    plot.setRange(-200, 200, -1, 1);
    double xmin, xmax, ymin, ymax;
    plot.getRange(xmin, xmax, ymin, ymax);
    EXPECT_EQ(xmin, -100);
    EXPECT_EQ(xmax, 100);
    EXPECT_EQ(plot.image().rows, 21);
    EXPECT_EQ(plot.image().cols, 2001);
    EXPECT_TRUE(plot.empty());

    cv::Mat const before = plot.image().clone();
    plot.plot(algo::PointList{{0.0, 0.0}}, true, 2);  // one point joined: nothing
    plot.plotNormal(algo::PointList{{0, 0}}, algo::PointList{}, 2, 0.2);
    plot.plotPose(Pose(99.95, 0, 0), 1);  // heading point outside: nothing
    EXPECT_EQ(cv::norm(before, plot.image(), cv::NORM_INF), 0.0);
}

TEST(CvPlot, IcpResultsAreSavedUnderFolderPlusName)
{
    testkit::TempDir dir;
    algo::CvPlotCompact plot;
    algo::PointList const ref = {{0, 0}, {1, 0}, {1, 1}};
    plot.plotIcpResults(ref, ref, Pose(0.1, 0.0, 0.05), {0, 2, 99}, dir.path() + "/", "icp.png");
    cv::Mat const img = cv::imread(dir.file("icp.png"));
    ASSERT_FALSE(img.empty());
    EXPECT_GT(img.cols, 200);
}

TEST(SensorColors, TableAndUnknownCodes)
{
    std::string name = "keep";
    int r = 1, g = 2, b = 3;
    algo::colorById(11, name, r, g, b);
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(r, 1);
    algo::colorById(2, name, r, g, b);
    EXPECT_EQ(name, "后激光");
    EXPECT_EQ(r, 34);
    EXPECT_EQ(g, 139);
    EXPECT_EQ(b, 34);
    algo::colorById(-20, name, r, g, b);
    EXPECT_EQ(r, 85);
}

// The shape of the lidar record the views read (location and scan), as the lidar module defines it.
struct FakeLaserItem {
    int location{0};
    algo::PointList scan;
};

TEST(MapViews, LocalizationViewRendersToPngWithoutAWindow)
{
    testkit::TempDir dir;
    auto const map = roomMap();
    Pose const pose(5.0, 4.0, 0.3);
    algo::PointList scan;  // the walls as seen from the pose, in the robot frame
    for (int i = 0; i < 360; i += 2) {
        double const a = i * M_PI / 180.0;
        scan.push_back({std::cos(a) * 3.0, std::sin(a) * 3.0});
    }
    algo::PoseList const candidates = {{4.5, 4.0, 0.0}, {5.5, 4.2, 1.0}};
    algo::CvViewerCompact viewer;
    algo::cvViewFlipud(viewer, map, pose, scan, candidates, "frame 1", "Localization", true, 1);
    cv::Mat const m = viewer.getCvMat();
    ASSERT_EQ(m.rows, 200);
    ASSERT_EQ(m.cols, 240);
    // A wall cell (x = 0 m, y = 4 m) is lit; after the flip image row = rows - 1 - map row.
    EXPECT_EQ(bgr(m, 20, 199 - 100), cv::Vec3b(255, 255, 255));
    // The red circle of the pose (radius 5) passes 5 pixels right of the pose pixel.
    EXPECT_EQ(bgr(m, 120 + 5, 199 - 100), cv::Vec3b(0, 0, 255));
    ASSERT_TRUE(viewer.saveImage(dir.file("loc.png"), false));
    cv::Mat const png = cv::imread(dir.file("loc.png"));
    EXPECT_EQ(png.rows, 200);
    EXPECT_EQ(png.cols, 240);
    EXPECT_GT(cv::countNonZero(png.reshape(1)), 1000);

    // With "no pose" the scan and candidates are drawn but not the pose's circle.
    algo::cvViewFlipud(viewer, map, Pose(-10000, -10000, 0), scan, candidates, "", "", true, 0);
    EXPECT_NE(bgr(viewer.getCvMat(), 125, 99), cv::Vec3b(0, 0, 255));

    std::vector<std::shared_ptr<FakeLaserItem>> items = {std::make_shared<FakeLaserItem>()};
    items[0]->location = 2;
    items[0]->scan = {{1.0, 0.0}};
    algo::cvViewFlipud(viewer, map, Pose(5.0, 4.0, 0.0), items, {}, "", "", true, 0);
    EXPECT_EQ(bgr(viewer.getCvMat(), 140 + 1, 199 - 100), cv::Vec3b(34, 139, 34));  // rear-lidar colour
}

TEST(MapViews, AutoViewUsesAWindowAroundThePoseOnLargeMaps)
{
    algo::GridMapProb big;
    big.resolution = 0.1;
    big.resize(600, 600, 0.0);  // 60 m x 60 m
    algo::CvViewerCompact viewer;
    algo::cvViewFlipudAuto(viewer, big, Pose(58.0, 30.0, 0), algo::PointList{}, {}, "", "", true, 0);
    EXPECT_EQ(viewer.getCvMat().rows, 500);
    EXPECT_DOUBLE_EQ(viewer.origin().x, 10.0);  // moved back inside the map at its right edge
    EXPECT_DOUBLE_EQ(viewer.origin().y, 5.0);

    algo::GridMapProb small;
    small.resolution = 0.1;
    small.resize(400, 400, 0.0);  // 40 m: whole map
    algo::cvViewFlipudAuto(viewer, small, Pose(20.0, 20.0, 0), algo::PointList{}, {}, "", "", true, 0);
    EXPECT_EQ(viewer.getCvMat().rows, 400);
}

// Runs a function with the working folder set to a fresh folder (the static-point and normal views
// write under fixed relative paths).
template <typename F>
void inWorkingFolder(std::string const& folder, F f)
{
    auto const previous = boost::filesystem::current_path();
    boost::filesystem::create_directories(folder);
    boost::filesystem::current_path(folder);
    f();
    boost::filesystem::current_path(previous);
}

TEST(MapViews, StaticPointViewAppendsFramesToOneVideo)
{
    testkit::TempDir dir;
    auto const map = roomMap();
    algo::PointList const points = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    std::vector<int> const flags = {1, 0, 1, 0};
    inWorkingFolder(dir.file("run"), [&] {
        algo::CvViewerCompact viewer;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(algo::showStaticPoints(viewer, Pose(5.0, 4.0, 0.1 * i), map, points, flags, "static", "w", false,
                                             0),
                      2);
        }
    });
    auto const videos = algo::dirFiles(dir.file("log/loc_debug"), ".avi", true);
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_NE(videos[0].find("laser_static_point"), std::string::npos);
    EXPECT_GT(boost::filesystem::file_size(videos[0]), 1000u);
}

TEST(MapViews, SegmentViewDrawsSegmentLines)
{
    auto const map = roomMap();
    algo::PointList const points = {{1, -1}, {1, 0}, {1, 1}, {2, 1}};
    std::vector<algo::SegmentSpan> const segs = {{0, 2, 3}, {2, 3, 2}, {3, 9, 7}};
    algo::CvViewerCompact viewer;
    algo::showLaserSegs(viewer, Pose(5.0, 4.0, 0.0), map, segs, points, "segs", "w", true, 0);
    cv::Mat const m = viewer.getCvMat();
    // The first segment runs from (6, 3) to (6, 5): column 140, rows 80..120 of the map, red.
    EXPECT_EQ(bgr(m, 140, 199 - 100), cv::Vec3b(0, 0, 255));
}

TEST(MapViews, NormalViewCountsValidNormalsAndWritesItsImage)
{
    testkit::TempDir dir;
    algo::PointList const points = {{0, 0}, {0.5, 0}, {1, 0}};
    std::vector<algo::SegmentSpan> const segs = {{0, 2, 3}};
    int valid = -1;
    inWorkingFolder(dir.file("run"), [&] {
        boost::filesystem::create_directories("log/loc_debug/Split");
        valid = algo::showNormals(points, points, segs, std::vector<double>{M_PI / 2, -1, 0.0}, "n", false, 0);
        EXPECT_EQ(algo::showNormals(points, points, segs, std::vector<double>{-1, -1, -1}, "n", false, 0), 0);
    });
    EXPECT_EQ(valid, 2);
    auto const images = algo::dirFiles(dir.file("run/log/loc_debug/Split"), ".png", true);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_FALSE(cv::imread(images[0]).empty());
}

TEST(MapViews, MapWithScanAndPosesGoesIntoAShortVideo)
{
    testkit::TempDir dir;
    auto const map = roomMap();
    algo::PointList scan;
    for (int i = 0; i < 90; ++i) {
        scan.push_back({2.0 * std::cos(i * 0.07), 2.0 * std::sin(i * 0.07)});
    }
    algo::CvViewerCompact viewer;
    for (int frame = 0; frame < 12; ++frame) {
        Pose const pose(3.0 + 0.2 * frame, 4.0, 0.05 * frame);
        algo::cvViewFlipud(viewer, map, pose, scan, {pose}, "frame " + std::to_string(frame), "", true, 0);
        ASSERT_TRUE(viewer.writeToVideo(dir.file("run.avi")));
    }
    viewer.reset();  // closes the file
    auto const size = boost::filesystem::file_size(dir.file("run.avi"));
    EXPECT_GT(size, 12u * 1000u);
    cv::Mat const last = viewer.getCvMat();
    EXPECT_TRUE(last.empty());
}

// Without a video sink (a program that does not link the video objects) every call reports the open as
// failed and writes nothing; with the sink back, the same viewer opens its video.
TEST(MapViews, NoVideoSinkReportsEveryOpenAsFailed) {
    testkit::TempDir dir;
    algo::VideoSinkMaker const installed = algo::videoSinkMaker();
    ASSERT_NE(installed, nullptr) << "this program links the video objects";
    algo::videoSinkMaker() = nullptr;
    algo::CvViewerCompact viewer;
    viewer.addMat(40, 60, {0, 0}, 0.05);
    for (int call = 0; call < 2; ++call) {
        testing::internal::CaptureStdout();
        bool const written = viewer.writeToVideo(dir.file("none.avi"));
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(written);
        EXPECT_NE(out.find("Open video failed." + dir.file("none.avi") + ",size:60,40"), std::string::npos) << out;
    }
    EXPECT_FALSE(boost::filesystem::exists(dir.file("none.avi")));
    algo::videoSinkMaker() = installed;
    EXPECT_TRUE(viewer.writeToVideo(dir.file("back.avi")));
    viewer.reset();
    EXPECT_GT(boost::filesystem::file_size(dir.file("back.avi")), 0u);
}

}  // namespace
