// The navigation debug view: frames into one video under the configured log folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "algo/navigation/nav_utils.h"

namespace {

algo::GridMapProb navViewMap() {
    algo::GridMapProb g;
    g.resolution = 0.05;
    g.resize(120, 160, 0.0);
    for (int c = 0; c < 160; ++c) g.cells[60][c] = 255;
    return g;
}

void navViewFrame(algo::GridMapProb const& map, std::string const& caption, bool crop) {
    algo::RobotShapeRect shape;
    shape.front = shape.back = shape.left = shape.right = 0.3;
    std::vector<algo::RobotState> path(3);
    path[1].x = 1.0;
    path[2].x = 2.0;
    algo::cvView(map, shape, {{0.5, 0.0}}, {{0.0, 0.5}}, {}, path, algo::orientedpoint<double, double>(4.0, 3.0, 0.3),
                 algo::RobotSpeed(), algo::RobotSpeed(), {0.2, 0.0}, {0.0, 0.2}, {0.1, 0.1}, {4.0, 3.0}, true, true,
                 {{1.0, 1.0}, {2.0, 2.0}}, caption, crop, 4.0, 1, "nav view test");
}

TEST(NavDebugView, FramesGoToOneVideoUnderTheLogFolder) {
    ::unsetenv("DISPLAY");  // no window in tests
    auto const dir = std::filesystem::temp_directory_path() / ("nav_view_" + std::to_string(::getpid())) / "log";
    algo::setNavViewLogFolder(dir.string());
    EXPECT_TRUE(algo::navViewVideoPath().empty());

    algo::GridMapProb const map = navViewMap();
    navViewFrame(map, "first", false);
    std::string const path = algo::navViewVideoPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).parent_path(), dir);
    EXPECT_EQ(std::filesystem::path(path).extension(), ".avi");
    EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("nav", 0), 0u);
    ASSERT_TRUE(std::filesystem::exists(path));

    // Later frames, also a cropped one, an empty map and frames from two threads, use the same file.
    navViewFrame(map, "cropped", true);
    navViewFrame(algo::GridMapProb(), "empty", false);
    std::thread a([&] { navViewFrame(map, "thread a", false); });
    std::thread b([&] { navViewFrame(map, "thread b", false); });
    a.join();
    b.join();
    algo::setNavViewLogFolder("/elsewhere");
    navViewFrame(map, "after", false);
    EXPECT_EQ(algo::navViewVideoPath(), path);
    EXPECT_TRUE(std::filesystem::exists(path));  // the writer stays open for the process: no size yet
    std::filesystem::remove_all(dir.parent_path());
}

}  // namespace
