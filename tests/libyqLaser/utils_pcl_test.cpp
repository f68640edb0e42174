// Point-cloud utilities: levelling rotation, ground removal, plane extraction, filters, splitting,
// down-sampling, range images, laser items and PCD files read back by PCL's reader.

#include <gtest/gtest.h>

#include <pcl/ModelCoefficients.h>
#include <pcl/io/pcd_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/range_image/range_image.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "libyqLaser/utils_pcl.h"

namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZ>;

// Exercises the point-cloud helpers on small hand-made clouds whose results can be worked out on
// paper. cloudOf() turns a coordinate list into a cloud, and TempDir holds the files of the PCD
// test. Several tests fill an output beforehand or use it twice, which shows whether a call
// replaces it, leaves it alone or never writes to it.
algo::CloudPtr cloudOf(std::vector<std::array<float, 3>> const& points) {
    auto c = std::make_shared<Cloud>();
    for (auto const& p : points) c->points.emplace_back(p[0], p[1], p[2]);
    // PCL describes an unordered cloud as one row: the width is the number of points and the
    // height is 1.
    c->width = static_cast<std::uint32_t>(c->points.size());
    c->height = 1;
    return c;
}

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        path = std::filesystem::temp_directory_path() /
               ("utils_pcl_" + std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        // The overload with an error code reports a failed removal without throwing, which a
        // destructor must not do.
        std::filesystem::remove_all(path, ec);
    }
};

TEST(UtilsPcl, RefineMatrixLevelsATiltedPlane) {
    struct Case {
        char const* label;
        std::vector<float> normal;
        double lower, upper;
        float angle;
        bool rotates;
    };
    // A unit normal (sin 0.1, 0, cos 0.1) leans 0.1 rad from the z axis. That lies within 0.0 to
    // 0.5 and is levelled, but it exceeds an upper bound of 0.05, where the angle is still
    // returned and the rotation is the identity.
    Case const cases[] = {
        {"level plane", {0, 0, 1, 0}, 0.0, 0.5, 0.0f, false},
        {"tilted 0.1 inside the bounds", {std::sin(0.1f), 0, std::cos(0.1f), -1}, 0.0, 0.5, 0.1f, true},
        {"tilted 0.1 above the upper bound", {std::sin(0.1f), 0, std::cos(0.1f), 0}, 0.0, 0.05, 0.1f, false},
        {"tilted 0.1 about x", {0, std::sin(0.1f), std::cos(0.1f), 0}, 0.0, 0.5, 0.1f, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto plane = std::make_shared<pcl::ModelCoefficients>();
        plane->values = c.normal;
        // Filling R with 7 proves that the call writes it even when no rotation is made; an
        // untouched R would fail the identity check.
        Eigen::Matrix3f R = Eigen::Matrix3f::Constant(7.0f);
        float const angle = algo::getRefineMatrix(c.lower, c.upper, plane, R);
        EXPECT_NEAR(angle, c.angle, 1e-6);
        if (c.rotates) {
            Eigen::Vector3f const n(c.normal[0], c.normal[1], c.normal[2]);
            // A correct rotation carries the plane's normal onto the z axis, whichever way the
            // plane was tilted.
            Eigen::Vector3f const up = R * n;
            EXPECT_NEAR(up.x(), 0.0f, 1e-6);
            EXPECT_NEAR(up.y(), 0.0f, 1e-6);
            EXPECT_NEAR(up.z(), 1.0f, 1e-6);
        } else {
            EXPECT_TRUE(R.isIdentity());
        }
    }
}

TEST(UtilsPcl, EliminateGroundKeepsPointsAboveTheNearOrFarLimit) {
    // At height 0.2, the points at x = 1 and -1.5 pass the near limit 0.1, while those at 3 and -3
    // fail the far limit 0.3. The one at height 0.4 passes even when far, and the one at 0.05
    // fails both limits.
    auto const in = cloudOf({{1, 0, 0.2f}, {3, 0, 0.2f}, {-1.5f, 0, 0.2f}, {3, 0, 0.4f}, {-3, 0, 0.2f}, {0, 0, 0.05f}});
    auto const out = algo::eliminateGound(in, 0.1f, 0.3f);
    ASSERT_EQ(out->points.size(), 3u);
    EXPECT_EQ(out->points[0].x, 1.0f);
    EXPECT_EQ(out->points[1].x, -1.5f);
    EXPECT_EQ(out->points[2].x, 3.0f);
    EXPECT_EQ(out->width, 0u);  // only the point list is filled
    EXPECT_EQ(out->height, 0u);

    // Second form: x < 2 is signed, so (−3, 0, 0.2) uses the near limit and stays.
    algo::CloudPtr levelled;
    // The output pointer starts out null, so the call itself has to provide the cloud.
    algo::eliminateGound(in, 0.1f, 0.3f, Eigen::Vector3f::Zero(), Eigen::Matrix3f::Identity(), levelled);
    ASSERT_TRUE(levelled);
    std::vector<float> xs;
    for (auto const& p : levelled->points) xs.push_back(p.x);
    EXPECT_EQ(xs, (std::vector<float>{1, -1.5f, 3, -3}));
    // The rotation about the pivot moves a point before the test: 90° about y at (0, 0, 1) takes
    // (0, 0, 0.05), below both limits, to (−0.95, 0, 1), which is kept.
    Eigen::Matrix3f const R = Eigen::AngleAxisf(static_cast<float>(M_PI / 2), Eigen::Vector3f::UnitY()).toRotationMatrix();
    // Relative to the pivot the point is (0, 0, -0.95); the turn makes that (-0.95, 0, 0), and
    // adding the pivot back gives (-0.95, 0, 1). The output still holds the four earlier points,
    // so a size of 1 also shows that it is replaced.
    algo::eliminateGound(cloudOf({{0, 0, 0.05f}}), 0.1f, 0.3f, Eigen::Vector3f(0, 0, 1), R, levelled);
    ASSERT_EQ(levelled->points.size(), 1u);
    EXPECT_NEAR(levelled->points[0].x, -0.95f, 1e-5);
    EXPECT_NEAR(levelled->points[0].z, 1.0f, 1e-5);
}

TEST(UtilsPcl, ExtractPlaneSeparatesTheFloorFromABox) {
    std::vector<std::array<float, 3>> pts;
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 20; ++j) pts.push_back({i * 0.1f, j * 0.1f, 0.0f});
    }
    // This upright column spans z from 0.3 to 1.75, clear of the floor. A vertical plane through
    // it picks up at most a few dozen points, so the floor with its 400 is by far the largest
    // plane.
    for (int k = 0; k < 30; ++k) pts.push_back({0.5f, 0.5f, 0.3f + k * 0.05f});
    auto plane = std::make_shared<Cloud>();
    auto other = std::make_shared<Cloud>();
    auto coefficients = std::make_shared<pcl::ModelCoefficients>();
    algo::extractPlane(cloudOf(pts), plane, other, coefficients, 0.01);
    EXPECT_EQ(plane->points.size(), 400u);
    EXPECT_EQ(other->points.size(), 30u);
    ASSERT_EQ(coefficients->values.size(), 4u);
    // A plane's normal may point either way, so only the size of its z part is compared.
    EXPECT_NEAR(std::fabs(coefficients->values[2]), 1.0f, 1e-3);
}

TEST(UtilsPcl, OutlierFiltersDropTheLonePoint) {
    std::vector<std::array<float, 3>> pts;
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) pts.push_back({i * 0.05f, j * 0.05f, 0.0f});
    }
    // The grid's neighbours are 0.05 apart, while this point has none within several metres.
    pts.push_back({5, 5, 5});
    auto out = std::make_shared<Cloud>();
    algo::staticFilter(cloudOf(pts), out, 8, 1.0);
    EXPECT_EQ(out->points.size(), 100u);
    // The same output is used again; 100 points and not 200 means the earlier result was replaced.
    algo::radiusFilter(cloudOf(pts), out, 0.2, 3);
    EXPECT_EQ(out->points.size(), 100u);
}

TEST(UtilsPcl, SplitByFieldAndRefuseAnotherName) {
    auto const in = cloudOf({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    auto inside = std::make_shared<Cloud>();
    auto outside = std::make_shared<Cloud>();
    EXPECT_TRUE(algo::splitPoint2TwoPart(in, inside, outside, "x", 1.0f, 2.0f));
    // The points at x = 1 and x = 2 both count as inside, so both limits are inclusive.
    EXPECT_EQ(inside->points.size(), 2u);
    EXPECT_EQ(outside->points.size(), 2u);
    auto untouched = std::make_shared<Cloud>();
    // One marker point makes it visible that a refused field name leaves the output as it was.
    untouched->points.emplace_back(9, 9, 9);
    EXPECT_FALSE(algo::splitPoint2TwoPart(in, untouched, outside, "intensity", 0, 1));
    EXPECT_EQ(untouched->points.size(), 1u);
}

TEST(UtilsPcl, DownSamplingByVoxelsAndRefusalOfAShortLeafList) {
    std::vector<std::array<float, 3>> pts;
    for (int i = 0; i < 10; ++i) pts.push_back({0.01f * i, 0.01f, 0.01f});  // one 0.5 m voxel
    pts.push_back({2.2f, 0.2f, 0.2f});
    auto out = std::make_shared<Cloud>();
    algo::downSampling(cloudOf(pts), out, 0.5f);
    EXPECT_EQ(out->points.size(), 2u);
    // Emptied so that the next count can only come from the next call.
    out->points.clear();
    algo::downSampling(cloudOf(pts), out, std::vector<float>{0.5f, 0.5f, 0.5f});
    EXPECT_EQ(out->points.size(), 2u);
    auto kept = std::make_shared<Cloud>();
    // A successful call would leave two points here, so a count of 1 shows that the refused calls
    // did not touch the output.
    kept->points.emplace_back(1, 2, 3);
    algo::downSampling(cloudOf(pts), kept, std::vector<float>{0.5f});  // fewer than three sizes
    EXPECT_EQ(kept->points.size(), 1u);
    algo::downSampling(cloudOf(pts), kept, std::vector<float>{});
    EXPECT_EQ(kept->points.size(), 1u);
    out->points.clear();
    algo::directDownSampling(cloudOf(pts), out, 0.5f);
    EXPECT_EQ(out->points.size(), 2u);
}

TEST(UtilsPcl, LaserItemTakesTheNearestFiniteRangeOfEachColumn) {
    pcl::RangeImage image;
    image.width = 3;
    image.height = 4;
    image.points.resize(12);
    auto set = [&](int row, int col, float range, float x) {
        // The image is stored row by row, three columns wide. With y set to ten times x, a picked
        // point reveals which cell it came from.
        pcl::PointWithRange& p = image.points[row * 3 + col];
        p.range = range;
        p.x = x;
        p.y = 10 * x;
        p.z = 0;
    };
    float const inf = std::numeric_limits<float>::infinity();
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // Column 0: ranges (inf, 2.0, 1.5, 1.5) -> the third row. Column 1: nothing finite. Column 2: one.
    set(0, 0, inf, 1);
    set(1, 0, 2.0f, 2);
    set(2, 0, 1.5f, 3);
    set(3, 0, 1.5f, 4);
    // Negative infinity is smaller than any real range, so a plain minimum would pick it; the
    // column stays empty only if values are tested for being finite.
    for (int r = 0; r < 4; ++r) set(r, 1, r % 2 ? nan : -inf, 5);
    for (int r = 0; r < 4; ++r) set(r, 2, r == 3 ? 0.7f : inf, 6);
    auto const item = algo::convert2LaserItem(image);
    // The column without a finite range adds no point, so index 1 belongs to column 2. In column 0
    // the range 1.5 occurs twice and the upper row wins, giving x = 3.
    ASSERT_EQ(item->scan.size(), 2u);
    EXPECT_EQ(item->scan[0].x, 3.0);
    EXPECT_EQ(item->scan[0].y, 30.0);
    EXPECT_EQ(item->scan[1].x, 6.0);
    EXPECT_EQ(item->location, 1);
    EXPECT_EQ(item->timestamp, 0u);
    EXPECT_TRUE(item->intensity.empty());
}

TEST(UtilsPcl, DepthImageOfARingGivesOnePointPerDegree) {
    std::vector<std::array<float, 3>> pts;
    for (int d = 0; d < 360; ++d) {
        float const a = static_cast<float>(d * M_PI / 180.0);
        pts.push_back({3 * std::cos(a), 3 * std::sin(a), 0.0f});
    }
    pcl::RangeImage const image = algo::convert2DepthImage(cloudOf(pts));
    EXPECT_GE(image.width, 359u);
    auto const item = algo::convert2LaserItem(image);
    // The bound lies well below 360, which leaves room for columns that end up without a point;
    // those present must still lie on the 3 m circle.
    EXPECT_GE(item->scan.size(), 300u);
    for (auto const& p : item->scan) EXPECT_NEAR(std::hypot(p.x, p.y), 3.0, 0.05);
}

TEST(UtilsPcl, PcdFilesAreReadBackByPclAndEmptyInputsWriteNothing) {
    TempDir dir;
    auto item = std::make_shared<algo::LaserItem>();
    item->scan = {{1.0, 2.0}, {3.0, -4.0}};
    std::string const scanPath = (dir.path / "scan.pcd").string();
    algo::savePointCloud(item, scanPath);
    Cloud back;
    ASSERT_EQ(pcl::io::loadPCDFile(scanPath, back), 0);
    ASSERT_EQ(back.points.size(), 2u);
    // The scan holds only x and y, so the file must supply z = 0 for each point.
    EXPECT_EQ(back.points[1].x, 3.0f);
    EXPECT_EQ(back.points[1].y, -4.0f);
    EXPECT_EQ(back.points[1].z, 0.0f);

    // A cloud from eliminateGound (width and height 0) is written with its points.
    auto const kept = algo::eliminateGound(cloudOf({{1, 0, 0.5f}, {1, 1, 0.6f}}), 0.1f, 0.3f);
    std::string const cloudPath = (dir.path / "cloud.pcd").string();
    algo::savePointCloud(kept, cloudPath);
    ASSERT_EQ(pcl::io::loadPCDFile(cloudPath, back), 0);
    EXPECT_EQ(back.points.size(), 2u);

    algo::PointCloudItem cloudItem;
    cloudItem.cloud = cloudOf({{7, 8, 9}});
    std::string const itemPath = (dir.path / "item.pcd").string();
    algo::savePointCloud(cloudItem, itemPath);
    ASSERT_EQ(pcl::io::loadPCDFile(itemPath, back), 0);
    EXPECT_EQ(back.points[0].z, 9.0f);

    // Each lambda selects one overload of savePointCloud, which lets one loop cover the different
    // argument types.
    struct Case {
        char const* label;
        std::function<void(std::string const&)> save;
    };
    Case const cases[] = {
        {"empty scan", [](std::string const& p) { algo::savePointCloud(std::make_shared<algo::LaserItem>(), p); }},
        {"null scan", [](std::string const& p) { algo::savePointCloud(std::shared_ptr<algo::LaserItem>(), p); }},
        {"empty cloud", [](std::string const& p) { algo::savePointCloud(std::make_shared<Cloud>(), p); }},
        {"item without cloud", [](std::string const& p) { algo::savePointCloud(algo::PointCloudItem(), p); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one file name, which has to be still absent after each of them.
        std::string const path = (dir.path / "none.pcd").string();
        c.save(path);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(UtilsPcl, OutPointCloudPrintsThePointsBelowTheLimit) {
    testing::internal::CaptureStdout();
    // The limit applies to x: (1, 2, 3) is printed although its z is above 2, while (5, 0, 0) is
    // left out.
    algo::outPointCloud(cloudOf({{1, 2, 3}, {5, 0, 0}, {-1, 0.5f, 0}}), 2.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 2 3, -1 0.5 0, \n");
}

}  // namespace
