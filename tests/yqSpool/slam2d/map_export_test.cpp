#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "algo/foundation/map_reader_ros.h"
#include "kit/test_paths.h"
#include "localization_sdk/basis/foundation/map_reader/map_manager_yq.h"
#include "log_capture.h"
#include "test_records.h"
#include "yqMap/AtomicFile.h"
#include "yqSpool/slam2d/extract_lines.h"
#include "yqSpool/slam2d/pose_graph.h"
#include "yqSpool/slam2d/probability_grid.h"
#include "yqSpool/slam2d/probability_grid_range_data_inserter.h"
#include "yqSpool/slam2d/probability_value.h"
#include "yqSpool/slam2d/slam_data_visualization.h"
#include "yqSpool/slam2d/submap.h"

using namespace slam2d;

namespace {

constexpr double kRoomAngle = 0.5235987755982988;  // 30 degrees
constexpr double kHalfLength = 2.0;
constexpr double kHalfWidth = 1.5;

// One 360-degree scan, in beam order, of a 4 m x 3 m room centred on the sensor and turned by `angle`.
RangeData RoomScan(double angle) {
    RangeData rd;
    for (int i = 0; i < 720; ++i) {
        double const phi = i * M_PI / 360.0 - M_PI;
        double const dx = std::cos(phi - angle);
        double const dy = std::sin(phi - angle);
        double const t = std::min(std::fabs(dx) > 1e-9 ? kHalfLength / std::fabs(dx) : 1e9,
                                  std::fabs(dy) > 1e-9 ? kHalfWidth / std::fabs(dy) : 1e9);
        rd.returns.push_back({Vector2f(static_cast<float>(t * std::cos(phi)), static_cast<float>(t * std::sin(phi)))});
    }
    return rd;
}

std::shared_ptr<TrajectoryNode::Data> NodeData(RangeData const& rd, Rigid2d const& pose, uint64_t time) {
    auto data = std::make_shared<TrajectoryNode::Data>();
    data->time = time;
    data->range_data = rd;
    data->lines = ExtractLines(rd.returns, ExtractLinesParams());
    data->local_pose = pose;
    return data;
}

std::shared_ptr<Submap> EmptySubmap() {
    auto grid = std::make_unique<ProbabilityGrid>(MapLimits(0.05, Vector2d(2.5, 2.5), CellLimits(100, 100)),
                                                  kValueToCorrespondenceCost, 0.55f, 0.49f);
    return std::make_shared<Submap>(Vector2f(0.f, 0.f), std::move(grid));
}

using slam2dtest::Lines;
using slam2dtest::ReadText;

// A pose graph with given nodes, one open submap, after its final optimisation.
struct Graph {
    explicit Graph(std::string const& pose_raw) : pool(2), graph(PoseGraphParams(), &pool, pose_raw) {}
    ThreadPool pool;
    PoseGraph graph;
};

// The export's images read from `planned` are those of `grown` (a grid grown scan by scan) cropped, with
// the same limits.
void ExpectImagesOfTheGrownGrid(ProbabilityGrid const& planned, ProbabilityGrid const& grown, GridImages* images) {
    std::unique_ptr<Grid> const cropped = grown.ComputeCroppedGrid();
    GridImages const expected = GridToImages(*cropped);
    MapLimits limits;
    *images = CroppedGridImages(planned, &limits);
    EXPECT_EQ(limits.max().x, cropped->limits().max().x);
    EXPECT_EQ(limits.max().y, cropped->limits().max().y);
    EXPECT_EQ(limits.cell_limits().num_x_cells, cropped->limits().cell_limits().num_x_cells);
    EXPECT_EQ(limits.cell_limits().num_y_cells, cropped->limits().cell_limits().num_y_cells);
    ASSERT_EQ(images->width, expected.width);
    ASSERT_EQ(images->height, expected.height);
    EXPECT_TRUE(images->grey == expected.grey);
    EXPECT_TRUE(images->binary == expected.binary);
}

}  // namespace

TEST(MapExport, PixelValuesOfTheGridImages) {
    ProbabilityGrid grid(MapLimits(0.05, Vector2d(1, 1), CellLimits(6, 1)), kValueToCorrespondenceCost, 0.55f, 0.49f);
    struct Case {
        char const* label;
        int cell;
        float probability;  // 0: left unknown
        uint8_t binary;
    };
    Case const cases[] = {{"unknown", 0, 0.f, 255}, {"free 0.1", 1, 0.1f, 255}, {"0.5", 2, 0.5f, 255},
                          {"0.6", 3, 0.6f, 255},    {"0.62", 4, 0.62f, 0},      {"0.9", 5, 0.9f, 0}};
    for (Case const& c : cases) {
        if (c.probability > 0.f) grid.SetProbability(CellIndex(c.cell, 0), c.probability);
    }
    GridImages const images = GridToImages(grid);
    ASSERT_EQ(images.width, 6);
    ASSERT_EQ(images.height, 1);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(images.binary[c.cell], c.binary);
    }
    EXPECT_EQ(images.grey[0], 254);
    EXPECT_EQ(images.grey[1], 254);
    EXPECT_EQ(images.grey[2], 127);
    EXPECT_EQ(images.grey[5], 0);
}

// The export grid starts at the size the scans would grow it to, less the cells past their lowest
// corner, and its images are read without the cropped copy: both must give what a grid growing scan by
// scan gives through its cropped copy, cell for cell.
TEST(MapExport, ExportGridGivesTheImagesOfAGridGrowingScanByScan) {
    MapLimits const start(0.05, Vector2d(2.5, 2.5), CellLimits(100, 100));
    // A room scan with misses 12 m out along every tenth beam, at a pose.
    auto const scan = [](Rigid2d const& pose) {
        RangeData rd = RoomScan(0.3);
        for (size_t i = 0; i < rd.returns.size(); i += 10) {
            Vector2f const p = rd.returns[i].position;
            float const scale = 12.f / std::sqrt(p.x * p.x + p.y * p.y);
            rd.misses.push_back({Vector2f(p.x * scale, p.y * scale)});
        }
        return TransformRangeData(rd, pose);
    };
    RangeData not_finite = scan(Rigid2d(Vector2d(40, 40), 0));
    not_finite.returns[3].position.x = std::nanf("");
    struct Case {
        char const* label;
        std::vector<RangeData> scans;
        bool smaller;  // fewer cells than the grid grown scan by scan
    };
    Case const cases[] = {
        {"no scan", {}, false},
        {"inside the start", {scan(Rigid2d(Vector2d(0.01, -0.02), 0.2))}, false},
        {"far to the low side",
         {scan(Rigid2d(Vector2d(-0.3, 0.1), 0)), scan(Rigid2d(Vector2d(-25.37, -31.11), 1.1)),
          scan(Rigid2d(Vector2d(-52.05, -8.9), -2.0))},
         true},
        {"far to the high side",
         {scan(Rigid2d(Vector2d(0.4, 0.2), 0)), scan(Rigid2d(Vector2d(33.3, 21.7), 0.7)),
          scan(Rigid2d(Vector2d(61.02, 47.5), 2.9))},
         true},
        {"both sides", {scan(Rigid2d(Vector2d(-30.1, 12.2), 0.4)), scan(Rigid2d(Vector2d(28.7, -17.35), -0.9))}, true},
        {"one scan not finite", {scan(Rigid2d(Vector2d(-9.6, 3.3), 0)), not_finite}, true},
    };
    ProbabilityGridRangeDataInserter const inserter({0.55, 0.49, true});
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        ProbabilityGrid grown(start, kValueToCorrespondenceCost, 0.55f, 0.49f);
        ProbabilityGrid planned(ExportGridLimits(start, c.scans), kValueToCorrespondenceCost, 0.55f, 0.49f);
        // Three times each: a wall cell turns black from its third hit on.
        for (int round = 0; round < 3; ++round) {
            for (RangeData const& rd : c.scans) {
                inserter.Insert(rd, &grown);
                inserter.Insert(rd, &planned);
            }
        }
        EXPECT_EQ(planned.limits().max().x, grown.limits().max().x);
        EXPECT_EQ(planned.limits().max().y, grown.limits().max().y);
        size_t const grown_cells = grown.correspondence_cost_cells().size();
        size_t const planned_cells = planned.correspondence_cost_cells().size();
        EXPECT_LE(planned_cells, grown_cells);
        if (c.smaller) {
            EXPECT_LT(planned_cells, grown_cells * 3 / 4);
        }

        GridImages images;
        ASSERT_NO_FATAL_FAILURE(ExpectImagesOfTheGrownGrid(planned, grown, &images));
        if (!c.scans.empty()) {
            EXPECT_GT(std::count(images.binary.begin(), images.binary.end(), 0), 100);
            EXPECT_GT(std::count_if(images.grey.begin(), images.grey.end(), [](uint8_t g) { return g > 0 && g < 254; }),
                      100);
        }
    }
}

// A scan's lowest point on (or a float step off) a cell border or a subpixel border of the export grid
// still falls into the export grid, at the cell a grid growing scan by scan gives it.
TEST(MapExport, ExportGridHoldsALowestPointOnACellBorder) {
    MapLimits const start(0.05, Vector2d(2.5, 2.5), CellLimits(100, 100));
    std::vector<RangeData> const base = {TransformRangeData(RoomScan(0.3), Rigid2d(Vector2d(0.2, -0.1), 0.3)),
                                         TransformRangeData(RoomScan(0.3), Rigid2d(Vector2d(31.3, 22.9), 0.8))};
    MapLimits const base_limits = ExportGridLimits(start, base);
    Vector2f lo, hi;
    ASSERT_TRUE(RangeDataBox(base[0], &lo, &hi));
    double const r = base_limits.resolution();
    int const scale = ProbabilityGridRangeDataInserter::kSubpixelScale;
    // Border k + j / scale cells below the max corner, the first cell border below the scans' box.
    double const kx = std::ceil((base_limits.max().x - lo.x) / r) + 1;
    double const ky = std::ceil((base_limits.max().y - lo.y) / r) + 1;
    ProbabilityGridRangeDataInserter const inserter({0.55, 0.49, true});
    int checked = 0;
    for (int j : {0, 1, scale / 2, scale - 1}) {
        for (int step : {-1, 0, 1}) {
            SCOPED_TRACE(testing::Message() << "subpixel " << j << " float step " << step);
            auto const border = [&](double max, double k) {
                float v = static_cast<float>(max - (k + static_cast<double>(j) / scale) * r);
                if (step < 0) v = std::nextafter(v, -1e9f);
                if (step > 0) v = std::nextafter(v, 1e9f);
                return v;
            };
            std::vector<RangeData> scans = base;
            scans[0].returns.push_back({Vector2f(border(base_limits.max().x, ky), border(base_limits.max().y, kx))});
            MapLimits const planned_limits = ExportGridLimits(start, scans);
            ASSERT_EQ(planned_limits.max().x, base_limits.max().x);
            ASSERT_EQ(planned_limits.max().y, base_limits.max().y);
            ProbabilityGrid grown(start, kValueToCorrespondenceCost, 0.55f, 0.49f);
            ProbabilityGrid planned(planned_limits, kValueToCorrespondenceCost, 0.55f, 0.49f);
            for (int round = 0; round < 3; ++round) {
                for (RangeData const& rd : scans) {
                    inserter.Insert(rd, &grown);
                    inserter.Insert(rd, &planned);
                }
            }
            // No growth while inserting, and fewer cells than the grown grid.
            EXPECT_EQ(planned.limits().cell_limits().num_x_cells, planned_limits.cell_limits().num_x_cells);
            EXPECT_EQ(planned.limits().cell_limits().num_y_cells, planned_limits.cell_limits().num_y_cells);
            EXPECT_LT(planned.correspondence_cost_cells().size(), grown.correspondence_cost_cells().size());
            GridImages images;
            ASSERT_NO_FATAL_FAILURE(ExpectImagesOfTheGrownGrid(planned, grown, &images));
            ++checked;
        }
    }
    EXPECT_EQ(checked, 12);
}

// The map image is written as OpenCV writes a binary PGM (the readers and the files of earlier runs
// stay byte for byte the same).
TEST(MapExport, MapImageBytesAreOpenCvsBinaryPgm) {
    struct Case {
        char const* label;
        int width;
        int height;
    };
    Case const cases[] = {
        {"one pixel", 1, 1}, {"one row", 7, 1}, {"one column", 1, 9}, {"wide", 4733, 3}, {"tall", 5, 5756}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 7 == 0 ? 0 : 255 - i % 251);
        std::vector<uint8_t> expected;
        ASSERT_TRUE(cv::imencode(".pgm", cv::Mat(c.height, c.width, CV_8UC1, pixels.data()), expected,
                                 {cv::IMWRITE_PXM_BINARY, 1}));
        EXPECT_TRUE(BinaryPgm(pixels, c.width, c.height) == std::string(expected.begin(), expected.end()));
    }
}

TEST(MapExport, DescriptionHasTenLinesAndTheCornerOrigin) {
    MapLimits const limits(0.05, Vector2d(2.0, 3.0), CellLimits(40, 20));
    EXPECT_EQ(YamlText("hall", 0.05, limits, 0.25),
              "%YAML:1.0 \nimage: hall.pgm\nresolution: 0.05\norigin: [-3, 1, 0]\nnegate: 0\n"
              "occupied_thresh : 0.65\nfree_thresh : 0.196\nmain_normal: 0.25\nheight: 20\nwidth: 40\n");
}

TEST(MapExport, MapNamesThatAreNoPlainFileNameAreRefused) {
    struct Case {
        char const* label;
        std::string name;
        bool usable;
    };
    Case const cases[] = {{"plain", "hall_2", true},  {"empty", "", false},
                          {"slash", "a/b", false},    {"backslash", "a\\b", false},
                          {"dots", "..", false},      {"dots inside", "a..b", false},
                          {"newline", "a\nb", false}, {"too long", std::string(201, 'a'), false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(IsUsableMapName(c.name), c.usable);
    }
}

TEST(MapExport, RefusedMapNameWritesNothing) {
    testkit::TempDir dir;
    ExportPaths paths{dir.file("log/"), dir.file("data/"), dir.file("pose_raw.txt")};
    Graph g(paths.pose_raw);
    g.graph.AddNode(NodeData(RoomScan(0), Rigid2d(), 1), {EmptySubmap()});
    g.graph.WaitForAllComputations();
    SlamDataVisualizaiton exporter(0.05, paths);
    slam2dtest::LogCapture log;
    for (std::string const name : {"", "../evil", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(exporter.SlamVisualization(g.graph, name, false));
    }
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "未设置地图名!!!"));
    EXPECT_FALSE(std::ifstream(dir.file("evil.pgm")).good());
    EXPECT_FALSE(std::ifstream(dir.file("data/../evil.pgm")).good());
    EXPECT_FALSE(std::ifstream(paths.pose_raw).good());
}

TEST(MapExport, NothingKnownGivesOneUnknownCell) {
    testkit::TempDir dir;
    ExportPaths paths{dir.file("log/"), dir.file("data/"), dir.file("pose_raw.txt")};
    Graph g(paths.pose_raw);
    g.graph.AddNode(NodeData(RangeData(), Rigid2d(), 1), {EmptySubmap()});
    g.graph.FinishTrajectory();
    ASSERT_TRUE(g.graph.RunFinalOptimization());
    SlamDataVisualizaiton exporter(0.05, paths);
    slam2dtest::LogCapture log;
    ASSERT_TRUE(exporter.SlamVisualization(g.graph, "empty", false));
    cv::Mat const image = cv::imread(paths.data_folder + "empty.pgm", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(image.rows, 1);
    ASSERT_EQ(image.cols, 1);
    EXPECT_EQ(image.at<uint8_t>(0, 0), 255);
    std::vector<std::string> const yaml = Lines(ReadText(paths.data_folder + "empty.yaml"));
    ASSERT_EQ(yaml.size(), 10u);
    EXPECT_EQ(yaml[8], "height: 1");
    EXPECT_EQ(yaml[9], "width: 1");
    // No returns at all: the point images cannot be made; their checks are logged.
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "cell_limits.num_x_cells > 0."));
    EXPECT_FALSE(std::ifstream(exporter.log_folder() + "trajectory.png").good());
}

TEST(MapExport, PoseFileEndsInTwoEqualMainDirectionLines) {
    testkit::TempDir dir;
    ExportPaths paths{dir.file("log/"), dir.file("data/"), dir.file("pose_raw.txt")};
    Graph g(paths.pose_raw);
    auto const submap = EmptySubmap();
    g.graph.AddNode(NodeData(RoomScan(kRoomAngle), Rigid2d(), 1700000000000), {submap});
    g.graph.AddNode(NodeData(RoomScan(kRoomAngle), Rigid2d(Vector2d(0.3, 0.1), 0.0), 1700000000100), {submap});
    g.graph.FinishTrajectory();
    ASSERT_TRUE(g.graph.RunFinalOptimization());
    std::vector<std::string> first = Lines(ReadText(paths.pose_raw));
    ASSERT_EQ(first.size(), 1u);
    double x = 0, y = 0, theta = 0;
    uint64_t time = 0;
    std::istringstream(first[0]) >> time >> x >> y >> theta;
    EXPECT_EQ(time, 1700000000100u);
    EXPECT_NEAR(x, 0.3, 1e-3);
    EXPECT_NEAR(y, 0.1, 1e-3);

    SlamDataVisualizaiton exporter(0.05, paths);
    ASSERT_TRUE(exporter.SlamVisualization(g.graph, "room", false));
    std::vector<std::string> const lines = Lines(ReadText(paths.pose_raw));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], first[0]);
    EXPECT_EQ(lines[1], lines[2]);
    EXPECT_NEAR(std::stod(lines[1]), exporter.main_normal(), 1e-5);
    for (char const* f : {"room.pgm", "room.yaml", "global_probability_map.png", "line_map.png",
                          "all_global_points.pgm", "all_local_points.pgm", "trajectory.png"}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(std::ifstream(exporter.log_folder() + f).good());
    }
    EXPECT_EQ(ReadText(exporter.log_folder() + "room.pgm"), ReadText(paths.data_folder + "room.pgm"));
    EXPECT_EQ(ReadText(exporter.log_folder() + "room.yaml"), ReadText(paths.data_folder + "room.yaml"));
}

// The room's walls run at 30 degrees: kept, the map is the turned room's bounding box; turned by minus
// the main direction, the walls lie along the image axes and the box shrinks to the room's size.
TEST(MapExport, KeepOrientationBothWays) {
    struct Case {
        char const* label;
        bool keep;
    };
    for (Case const c : {Case{"kept", true}, Case{"turned", false}}) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        ExportPaths paths{dir.file("log/"), dir.file("data/"), dir.file("pose_raw.txt")};
        Graph g(paths.pose_raw);
        g.graph.AddNode(NodeData(RoomScan(kRoomAngle), Rigid2d(), 1), {EmptySubmap()});
        g.graph.WaitForAllComputations();
        SlamDataVisualizaiton exporter(0.05, paths);
        ASSERT_TRUE(exporter.SlamVisualization(g.graph, "room", c.keep));
        double const main = exporter.main_normal();
        // The main direction is one of the room's axes.
        double const off = std::remainder(main - kRoomAngle, M_PI / 2);
        EXPECT_NEAR(off, 0.0, 1.5 * M_PI / 180);
        std::vector<std::string> const yaml = Lines(ReadText(paths.data_folder + "room.yaml"));
        ASSERT_EQ(yaml.size(), 10u);
        EXPECT_NEAR(std::stod(yaml[7].substr(std::string("main_normal: ").size())), main, 1e-5);
        int const height = std::stoi(yaml[8].substr(8));
        int const width = std::stoi(yaml[9].substr(7));
        int const big = std::max(height, width);
        int const small = std::min(height, width);
        if (c.keep) {
            // 4 m x 3 m turned by 30 degrees: a box of 4.96 m x 4.60 m.
            EXPECT_NEAR(big, 4.96 / 0.05, 4);
            EXPECT_NEAR(small, 4.60 / 0.05, 4);
        } else {
            EXPECT_NEAR(big, 4.0 / 0.05, 4);
            EXPECT_NEAR(small, 3.0 / 0.05, 4);
        }
    }
}

// The pair is read back by both map readers of the system: every occupied cell, put through the
// description's origin, lies on a wall of the room in the exported frame, which is the trajectory frame
// turned by pi/2 - main direction.
TEST(MapExport, ExportedPairLoadsWithTheMapReaders) {
    testkit::TempDir dir;
    ExportPaths paths{dir.file("log/"), dir.file("data/"), dir.file("pose_raw.txt")};
    Graph g(paths.pose_raw);
    Rigid2d const node_pose(Vector2d(1.0, -2.0), 0.0);
    // A cell turns black from the third hit on (probability 0.646 after three hits of 0.55).
    auto const submap = EmptySubmap();
    for (uint64_t t = 1; t <= 3; ++t) g.graph.AddNode(NodeData(RoomScan(kRoomAngle), node_pose, t), {submap});
    g.graph.WaitForAllComputations();
    SlamDataVisualizaiton exporter(0.05, paths);
    ASSERT_TRUE(exporter.SlamVisualization(g.graph, "room", false));
    double const main = exporter.main_normal();
    double const a = M_PI / 2 - main;
    // Distance of an exported-frame point from the room's walls.
    auto wall_distance = [&](double u, double v) {
        double const x = std::cos(-a) * u - std::sin(-a) * v - 1.0;  // back into the room's frame
        double const y = std::sin(-a) * u + std::cos(-a) * v + 2.0;
        double const rx = std::cos(-kRoomAngle) * x - std::sin(-kRoomAngle) * y;
        double const ry = std::sin(-kRoomAngle) * x + std::cos(-kRoomAngle) * y;
        double const inside = std::min(kHalfLength - std::fabs(rx), kHalfWidth - std::fabs(ry));
        return std::fabs(inside);
    };

    sdk::algo::MapReaderRos ros;
    ASSERT_TRUE(ros.readYaml(paths.data_folder + "room.yaml"));
    EXPECT_DOUBLE_EQ(ros.resolution, 0.05);
    size_t occupied = 0;
    size_t on_wall = 0;
    for (int row = 0; row < ros.height; ++row) {
        for (int col = 0; col < ros.width; ++col) {
            if (ros.cells[row][col] >= 0) continue;  // pixel 0: occupied
            ++occupied;
            double const u = ros.origin.x + (col + 0.5) * ros.resolution;
            double const v = ros.origin.y + (row + 0.5) * ros.resolution;
            if (wall_distance(u, v) < 0.08) ++on_wall;
        }
    }
    ASSERT_GT(occupied, 200u);
    EXPECT_EQ(on_wall, occupied);

    sdk::algo::PointList points;
    sdk::algo::GridMapFeasible feasible;
    sdk::algo::GridMapProb prob;
    sdk::algo::GridMapTrust trust;
    ASSERT_TRUE(sdk::MapManager::ReadYqMap(paths.data_folder + "room", points, feasible, prob, trust));
    ASSERT_EQ(points.size(), occupied);
    for (auto const& p : points) ASSERT_LT(wall_distance(p.x, p.y), 0.08) << p.x << " " << p.y;
}

// How many scans of a wall it takes to mark it in the exported map: three at the default hit
// probability, one at the sparse-site setting's 0.65. Scans metres apart hit a wall passed once only
// once or twice, so at the default such walls were missing from the map.
TEST(MapExport, HitsThatMarkAWallAtEachHitProbability) {
    struct Case {
        double hit_probability;
        uint64_t scans;
        bool walls;
    };
    Case const cases[] = {{0.55, 1, false}, {0.55, 2, false}, {0.55, 3, true},
                          {0.65, 1, true},  {0.65, 2, true},  {0.65, 3, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.hit_probability) + " with " + std::to_string(c.scans) + " scans");
        testkit::TempDir dir;
        ExportPaths paths{dir.file("log/"), dir.file("data/"), dir.file("pose_raw.txt")};
        Graph g(paths.pose_raw);
        auto const submap = EmptySubmap();
        for (uint64_t t = 1; t <= c.scans; ++t) g.graph.AddNode(NodeData(RoomScan(kRoomAngle), Rigid2d(), t), {submap});
        g.graph.WaitForAllComputations();
        SlamDataVisualizaiton exporter(0.05, paths, c.hit_probability);
        ASSERT_TRUE(exporter.SlamVisualization(g.graph, "room", false));
        cv::Mat const image = cv::imread(paths.data_folder + "room.pgm", cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(image.empty());
        int const black = image.rows * image.cols - cv::countNonZero(image);
        // The room's 14 m of wall on 5 cm cells: some 280 cells.
        if (c.walls) {
            EXPECT_GT(black, 200);
        } else {
            EXPECT_EQ(black, 0);
        }
    }
}

// Node colours of the trajectory image: blue falls by one every g = floor(n / 155) nodes.
TEST(MapExport, TrajectoryImageShadesNodesByTheirId) {
    testkit::TempDir dir;
    ExportPaths paths{dir.file("log/"), dir.file("data/"), dir.file("pose_raw.txt")};
    Graph g(paths.pose_raw);
    auto const submap = EmptySubmap();
    // 310 nodes 0.1 m apart along x, each seeing two points that widen the point image around them.
    for (int i = 0; i < 310; ++i) {
        RangeData rd;
        rd.returns.push_back({Vector2f(0.02f, 1.f)});
        rd.returns.push_back({Vector2f(0.02f, -1.f)});
        g.graph.AddNode(NodeData(rd, Rigid2d(Vector2d(0.1 * i, 0.0), 0.0), 1 + i), {submap});
    }
    g.graph.WaitForAllComputations();
    SlamDataVisualizaiton exporter(0.05, paths);
    ASSERT_TRUE(exporter.SlamVisualization(g.graph, "line", true));
    cv::Mat const image = cv::imread(exporter.log_folder() + "trajectory.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    // The point image spans x 0.02 .. 30.92 (rows, top = largest x) and y -1 .. 1 (columns); a node at
    // x lies in row round((30.92 - x) / 0.05 - 0.5), column 20.
    auto blue_of = [&](int i) {
        int const row = static_cast<int>(std::lround((30.92 - 0.1 * i) / 0.05 - 0.5));
        cv::Vec3b const px = image.at<cv::Vec3b>(row, 20);
        EXPECT_EQ(px[1], 0) << "node " << i;
        EXPECT_EQ(px[2], 0) << "node " << i;
        return static_cast<int>(px[0]);
    };
    EXPECT_EQ(blue_of(10), 250);  // nodes 0 to 5 lie under the first heading line
    EXPECT_EQ(blue_of(100), 205);
    EXPECT_EQ(blue_of(308), 101);  // node 309 also has 101; its pixel lies under the heading line
}

namespace {

// Builds a finished graph of three scans of the room turned by `angle` and writes its final pose file.
void BuildRoomGraph(Graph& g, double angle) {
    auto const submap = EmptySubmap();
    for (uint64_t t = 1; t <= 3; ++t) g.graph.AddNode(NodeData(RoomScan(angle), Rigid2d(), t), {submap});
    g.graph.FinishTrajectory();
    ASSERT_TRUE(g.graph.RunFinalOptimization());
}

}  // namespace

// A child process exports two maps in turn over the same grid pair and final pose file, and is killed
// at random moments. Every file is then complete: the old or the new version, never a mix; the final
// pose file holds one of the versions' complete lines, in order.
TEST(MapExportKill, KilledExportLeavesEachFileOldOrNew) {
    testkit::TempDir dir;
    struct Version {
        std::unique_ptr<Graph> graph;
        std::string pgm, yaml, pose_line;
        double main{0};
    };
    Version versions[2];
    for (int v = 0; v < 2; ++v) {
        std::string const ref = dir.file("ref" + std::to_string(v) + "/");
        ExportPaths const paths{ref + "log/", ref + "data/", ref + "pose_raw.txt"};
        std::filesystem::create_directories(ref);
        versions[v].graph = std::make_unique<Graph>(paths.pose_raw);
        BuildRoomGraph(*versions[v].graph, v == 0 ? 0.0 : kRoomAngle);
        versions[v].pose_line = ReadText(paths.pose_raw);
        SlamDataVisualizaiton exporter(0.05, paths);
        ASSERT_TRUE(exporter.SlamVisualization(versions[v].graph->graph, "hall", false));
        versions[v].pgm = ReadText(paths.data_folder + "hall.pgm");
        versions[v].yaml = ReadText(paths.data_folder + "hall.yaml");
        versions[v].main = exporter.main_normal();
    }
    ASSERT_NE(versions[0].pgm, versions[1].pgm);
    ExportPaths const live{dir.file("live/log/"), dir.file("live/data/"), dir.file("live/pose_raw.txt")};
    {
        SlamDataVisualizaiton exporter(0.05, live);
        ASSERT_TRUE(mapfiles::writeFileAtomic(live.pose_raw, versions[0].pose_line));
        ASSERT_TRUE(exporter.SlamVisualization(versions[0].graph->graph, "hall", false));
    }
    std::set<std::string> pose_files;
    for (Version const& v : versions) {
        std::ostringstream main;
        main << v.main << "\n";
        pose_files.insert(v.pose_line);
        pose_files.insert(v.pose_line + main.str());
        pose_files.insert(v.pose_line + main.str() + main.str());
    }

    std::mt19937 rng(31);
    std::uniform_int_distribution<int> delay_us(1000, 60000);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fflush(nullptr);
        pid_t const child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only the graphs' getters run here: no pool thread is needed in the child.
            SlamDataVisualizaiton exporter(0.05, live);
            for (int k = 0;; ++k) {
                Version const& v = versions[(k + round) % 2];
                mapfiles::writeFileAtomic(live.pose_raw, v.pose_line);
                exporter.SlamVisualization(v.graph->graph, "hall", false);
            }
        }
        usleep(static_cast<useconds_t>(delay_us(rng)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        std::string const pgm = ReadText(live.data_folder + "hall.pgm");
        std::string const yaml = ReadText(live.data_folder + "hall.yaml");
        EXPECT_TRUE(pgm == versions[0].pgm || pgm == versions[1].pgm) << pgm.size() << " bytes";
        EXPECT_TRUE(yaml == versions[0].yaml || yaml == versions[1].yaml) << yaml;
        EXPECT_EQ(pose_files.count(ReadText(live.pose_raw)), 1u) << ReadText(live.pose_raw);
    }
}
