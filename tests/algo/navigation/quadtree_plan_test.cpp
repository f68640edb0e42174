// The quadtree spatial matrix and the studio's quadtree planner: cell rules on small matrices, the
// planner's result codes, dynamic obstacles and refused maps.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/navigation/pathplan/path_plan_quadtree.h"
#include "algo/navigation/pathplan/path_utils.h"
#include "algo/navigation/pathplan/plan_basic/quadtree_matrix.h"
#include "yqMap/map_data.h"

using algo::RobotState;

namespace {

// Visits every cell of a tree (parents before children).
void quadVisit(stg_cell_t* cell, std::function<void(stg_cell_t*)> const& f) {
    if (cell == nullptr) {
        return;
    }
    f(cell);
    for (stg_cell_t* child : cell->children) {
        quadVisit(child, f);
    }
}

int quadCellCount(stg_matrix_t* m) {
    int n = 0;
    quadVisit(m->root, [&n](stg_cell_t*) { ++n; });
    return n;
}

std::vector<double> quadLeafSizes(stg_matrix_t* m) {
    std::vector<double> sizes;
    quadVisit(m->root, [&sizes](stg_cell_t* c) {
        if (c->children[0] == nullptr) {
            sizes.push_back(c->size);
        }
    });
    return sizes;
}

int quadListLength(slist const* list) {
    int n = 0;
    for (; list != nullptr; list = list->next) {
        ++n;
    }
    return n;
}

TEST(QuadtreeMatrix, CreationPreSplitAndRefusals) {
    stg_matrix_t* m = stg_matrix_create(1000.0 / 64.0, 100000.0, 60000.0, 131072.0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->root->size, 131072.0);
    EXPECT_EQ(m->width, 131072.0);
    std::vector<double> const leaves = quadLeafSizes(m);
    EXPECT_EQ(leaves.size(), 16u);
    for (double s : leaves) {
        EXPECT_EQ(s, 32768.0);
    }
    stg_matrix_destroy(m);

    struct Refused {
        char const* label;
        double width;
        double height;
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    for (Refused const r :
         {Refused{"zero width", 0.0, 5000.0}, Refused{"zero height", 5000.0, 0.0}, Refused{"negative", -10.0, 5000.0},
          Refused{"not a number", nan, 5000.0}, Refused{"infinite", std::numeric_limits<double>::infinity(), 5000.0},
          Refused{"10^9 m square", 1e12, 1e12}, Refused{"10^9 m by 1 m", 1e12, 1000.0}}) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(stg_matrix_create(1000.0 / 64.0, r.width, r.height, 131072.0), nullptr);
    }
    // A long thin map is pre-split into squares of its smaller extent: 200 m by 64 mm would need 2.2e7
    // cells and is refused, 20 m by 1 m is made (4096 leaves of 512 mm).
    EXPECT_EQ(stg_matrix_create(1000.0 / 64.0, 200000.0, 64.0, 131072.0), nullptr);
    stg_matrix_t* thin = stg_matrix_create(1000.0 / 64.0, 20000.0, 1000.0, 131072.0);
    ASSERT_NE(thin, nullptr);
    EXPECT_EQ(quadLeafSizes(thin).size(), 4096u);
    EXPECT_EQ(quadLeafSizes(thin).front(), 512.0);
    stg_matrix_destroy(thin);
}

TEST(QuadtreeMatrix, BoundsRegistrationAndMerging) {
    stg_matrix_t* m = stg_matrix_create(1000.0 / 64.0, 1024.0, 1024.0, 131072.0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->root->size, 1024.0);
    int const bare = quadCellCount(m);
    EXPECT_EQ(bare, 1);

    int objectA = 0;
    int objectB = 0;
    double const onBound[2] = {512.0, 100.0};
    stg_matrix_points(m, onBound, 1, &objectA, 0.0, 0.0);
    stg_cell_t* leaf = stg_cell_locate(m->root, 512.0, 100.0);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->size, 64.0);
    EXPECT_EQ(leaf->xmin, 512.0);  // a point on a maximum bound belongs to the next cell
    EXPECT_EQ(stg_cell_locate(m->root, 511.99999, 100.0)->xmax, 512.0);
    int const split = quadCellCount(m);
    EXPECT_EQ(split, 1 + 4 * 4);  // 1024 -> 512 -> 256 -> 128 -> 64

    // The root's maximum is outside: nothing registered, nothing split.
    double const atMax[2] = {1024.0, 10.0};
    stg_matrix_points(m, atMax, 1, &objectB, 0.0, 0.0);
    EXPECT_EQ(m->object_cells.count(&objectB), 0u);
    EXPECT_EQ(stg_cell_locate(m->root, 1024.0, 10.0), nullptr);
    EXPECT_EQ(stg_cell_locate(m->root, std::nan(""), 10.0), nullptr);

    // One object twice at one point: one entry; one segment twice: two.
    stg_matrix_points(m, onBound, 1, &objectA, 0.0, 0.0);
    EXPECT_EQ(quadListLength(leaf->objects), 1);
    EXPECT_EQ(quadListLength(m->object_cells[&objectA]), 1);
    stg_line_t const segment{100.0, 900.0, 400.0, 900.0};
    stg_matrix_lines(m, &segment, 1, &objectB);
    stg_matrix_lines(m, &segment, 1, &objectB);
    stg_cell_t* onLine = stg_cell_locate(m->root, 200.0, 900.0);
    EXPECT_EQ(onLine->size, 64.0);
    EXPECT_EQ(quadListLength(onLine->objects), 2);
    EXPECT_TRUE(onLine->line_flag);
    EXPECT_EQ(onLine->line_angle, 0.0);
    // The walk marks the cells from the start to the last one before the end point.
    EXPECT_NE(slist_find(stg_cell_locate(m->root, 100.0, 900.0)->objects, &objectB), nullptr);
    EXPECT_NE(slist_find(stg_cell_locate(m->root, 340.0, 900.0)->objects, &objectB), nullptr);
    EXPECT_EQ(stg_cell_locate(m->root, 500.0, 900.0)->objects, nullptr);

    // Removing B merges its region back; removing A then brings the tree back to the bare root.
    stg_matrix_remove_object(m, &objectB);
    EXPECT_EQ(quadCellCount(m), split);
    EXPECT_EQ(m->object_cells.count(&objectB), 0u);
    stg_matrix_remove_object(m, &objectB);  // unknown now: nothing happens
    stg_matrix_remove_object(m, &objectA);
    EXPECT_EQ(quadCellCount(m), bare);

    // Removal merges only up to the first ancestor whose children are not all empty leaves.
    double const two[4] = {100.0, 100.0, 700.0, 700.0};
    stg_matrix_points(m, two, 1, &objectA, 0.0, 0.0);
    stg_matrix_points(m, two + 2, 1, &objectB, 0.0, 0.0);
    int const both = quadCellCount(m);
    stg_matrix_remove_object(m, &objectB);
    EXPECT_EQ(quadCellCount(m), both - 12);  // 256, 128 and 64 levels under the 512 quarter go
    EXPECT_EQ(stg_cell_locate(m->root, 700.0, 700.0)->size, 512.0);
    EXPECT_EQ(stg_cell_locate(m->root, 100.0, 100.0)->size, 64.0);

    // A rectangle registers along its four edges.
    stg_matrix_rectangle(m, &objectB, 700.0, 300.0, 0.0, 200.0, 100.0);
    EXPECT_NE(slist_find(stg_cell_locate(m->root, 650.0, 350.0)->objects, &objectB), nullptr);
    EXPECT_EQ(stg_cell_locate(m->root, 700.0, 300.0)->objects, nullptr);
    stg_matrix_destroy(m);
}

TEST(QuadtreeMatrix, ListsAndProbes) {
    int a = 0;
    int b = 0;
    int c = 0;
    slist* list = nullptr;
    list = slist_prepend(list, &a);
    list = slist_prepend(list, &b);
    list = slist_prepend(list, &a);
    EXPECT_EQ(quadListLength(list), 3);
    EXPECT_EQ(slist_find(list, &b)->data, &b);
    EXPECT_EQ(slist_find(list, &c), nullptr);
    list = slist_remove(list, &a);  // the first of the two
    EXPECT_EQ(quadListLength(list), 2);
    EXPECT_EQ(list->data, &b);
    list = slist_remove(list, &c);
    EXPECT_EQ(quadListLength(list), 2);
    testing::internal::CaptureStdout();
    slist_show(list);
    slist_show(nullptr);
    std::string const shown = testing::internal::GetCapturedStdout();
    std::ostringstream expect;
    expect << static_cast<void*>(&b) << " -> " << static_cast<void*>(&a) << "\n";
    EXPECT_EQ(shown, expect.str());
    slist_free(list);

    stg_cell_t* small = stg_cell_create(nullptr, 1000.0, 1000.0, 128.0);
    stg_cell_t* large = stg_cell_create(nullptr, 1000.0, 1000.0, 256.0);
    EXPECT_EQ(stg_neighbour_probes(small, false).size(), 4u);
    EXPECT_EQ(stg_neighbour_probes(large, false).size(), 16u);
    EXPECT_EQ(stg_neighbour_probes(small, true).size(), 16u);
    EXPECT_EQ(stg_neighbour_probes(small, false)[0].x, 1000.0 + 64.0 + 10.0);
    stg_cell_delete(small);
    stg_cell_delete(large);

    // A cell that already has children is not split again, and a matrix without root takes no line:
    // each an error line and a skipped step.
    stg_cell_t* cell = stg_cell_create(nullptr, 128.0, 128.0, 256.0);
    ASSERT_NE(stg_find_or_create_leaf_cell(cell, 10.0, 10.0, 64.0), nullptr);
    testing::internal::CaptureStderr();
    stg_matrix_adjust_leaf_size(cell, 64.0, -1.0, -1.0);
    stg_matrix_t bare;
    stg_line_t const line{0.0, 0.0, 100.0, 100.0};
    int object = 0;
    stg_matrix_lines(&bare, &line, 1, &object);
    std::string const err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("already has children; not split"), std::string::npos) << err;
    EXPECT_NE(err.find("lines into a matrix without root; skipped"), std::string::npos) << err;
    EXPECT_TRUE(bare.object_cells.empty());
    stg_cell_and_descendents_delete(cell);
}

TEST(QuadtreeMatrix, TreeBuildOptimisationAndRebuild) {
    algo::CQuadTree tree;
    // A leaf with no neighbour inside the matrix keeps its node at its centre.
    ASSERT_TRUE(tree.build(algo::Range2D(0.0, 64.0, 0.0, 64.0), {}, {}));
    stg_matrix_t* one = tree.getQuadTreeMatrix();
    ASSERT_EQ(one->root->children[0], nullptr);
    EXPECT_EQ(one->root->node_x, one->root->x);
    EXPECT_EQ(one->root->node_y, one->root->y);

    // One point in a 4 m square: the large cells' nodes move away from the small cells around the point.
    std::vector<algo::point<double>> const points{{1000.0, 1000.0}};
    ASSERT_TRUE(tree.build(algo::Range2D(0.0, 4096.0, 0.0, 4096.0), points, {}));
    stg_matrix_t* m = tree.getQuadTreeMatrix();
    stg_cell_t* far = stg_cell_locate(m->root, 3000.0, 3000.0);
    ASSERT_EQ(far->size, 2048.0);
    // Its neighbours inside the matrix lie to the lower left, all large: the node is drawn that way by a
    // quarter of the cell's size.
    EXPECT_LT(far->node_x, far->x);
    EXPECT_LT(far->node_y, far->y);
    EXPECT_NEAR(std::hypot(far->node_x - far->x, far->node_y - far->y), 2048.0 * 0.25, 1e-3);

    // A rebuild replaces the matrix and the laser model: the new matrix knows only the static points.
    void* model = tree.getLaserModel();
    ASSERT_NE(model, nullptr);
    double const dyn[2] = {2000.0, 2000.0};
    stg_matrix_points(m, dyn, 1, model, 0.0, 0.0);
    EXPECT_EQ(m->object_cells.size(), 2u);
    ASSERT_TRUE(tree.build(algo::Range2D(0.0, 4096.0, 0.0, 4096.0), points, {}));
    stg_matrix_t* again = tree.getQuadTreeMatrix();
    EXPECT_EQ(again->object_cells.size(), 1u);
    EXPECT_EQ(again->object_cells.count(nullptr), 1u);
    EXPECT_NE(tree.getLaserModel(), nullptr);
    EXPECT_EQ(stg_cell_locate(again->root, 2000.0, 2000.0)->objects, nullptr);

    // Lines are rasterised on a 50 mm grid; inflation dilates the points.
    std::vector<algo::Line> const wall{algo::Line(500.0, 3000.0, 3500.0, 3000.0)};
    ASSERT_TRUE(tree.build(algo::Range2D(0.0, 4096.0, 0.0, 4096.0), {}, wall));
    EXPECT_EQ(stg_cell_locate(tree.getQuadTreeMatrix()->root, 2010.0, 3010.0)->size, 64.0);
    tree.inflate_radius = 300.0;
    ASSERT_TRUE(tree.build(algo::Range2D(0.0, 4096.0, 0.0, 4096.0), points, {}));
    EXPECT_EQ(stg_cell_locate(tree.getQuadTreeMatrix()->root, 1300.0, 1000.0)->size, 64.0);
    EXPECT_GT(tree.builtPoints().size(), 10u);

    // Refused ranges: nothing built, the tree stays empty.
    struct Refused {
        char const* label;
        algo::Range2D range;
    };
    for (Refused const& r :
         {Refused{"no extent", algo::Range2D(5.0, 5.0, 5.0, 5.0)},
          Refused{"a line along x", algo::Range2D(0.0, 9000.0, 7.0, 7.0)},
          Refused{"10^9 m", algo::Range2D(0.0, 1e12, 0.0, 1e12)},
          Refused{"not finite", algo::Range2D(0.0, std::numeric_limits<double>::infinity(), 0.0, 10.0)}}) {
        SCOPED_TRACE(r.label);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(tree.build(r.range, points, {}));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "QuadTree. Matrix generates failed!\n");
        EXPECT_FALSE(tree.isBuilt());
        EXPECT_EQ(tree.getQuadTreeMatrix(), nullptr);
    }
}

// A map holder of the points of a rectangle's walls (every 5 cm) and of extra points, in metres.
std::unique_ptr<algo::MapHolder> quadRoomHolder(double w, double h,
                                                std::vector<algo::point<double>> const& extra = {}) {
    algo::MapperMap map;
    for (double x = 0.0; x <= w + 1e-9; x += 0.05) {
        map.points.emplace_back(x, 0.0);
        map.points.emplace_back(x, h);
    }
    for (double y = 0.05; y < h; y += 0.05) {
        map.points.emplace_back(0.0, y);
        map.points.emplace_back(w, y);
    }
    map.points.insert(map.points.end(), extra.begin(), extra.end());
    auto holder = std::make_unique<algo::MapHolder>();
    holder->setMapperMap(map);
    return holder;
}

RobotState quadPose(double x, double y) {
    RobotState s;
    s.x = x;
    s.y = y;
    return s;
}

struct QuadRun {
    int result;
    std::vector<RobotState> path;
    std::string out;
};

QuadRun quadPlan(algo::PathPlanQuadtree& planner, RobotState const& a, RobotState const& b,
                 std::vector<algo::point<double>> const& obstacles = {}) {
    planner.setObstaclePoints(obstacles);
    testing::internal::CaptureStdout();
    planner.doPathPlanning(a, b);
    QuadRun r{planner.getPlanResult(), planner.getPath(), testing::internal::GetCapturedStdout()};
    return r;
}

TEST(QuadtreePlanner, ResultCodes) {
    // A 10 m x 6 m room with a wall from (5, 0) to (5, 4.5): the way round is over its top.
    std::vector<algo::point<double>> wall;
    for (double y = 0.05; y <= 4.5; y += 0.05) {
        wall.emplace_back(5.0, y);
    }
    auto const holder = quadRoomHolder(10.0, 6.0, wall);
    algo::PathPlanQuadtree planner;
    planner.setSafeDist(0.2);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(planner.loadTravelMap(holder.get(), nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(planner.getPlanResult(), 1);
    EXPECT_NEAR(planner.mapRange().xmax, 10000.0, 1e-6);

    QuadRun const found = quadPlan(planner, quadPose(2.0, 2.0), quadPose(8.0, 2.0));
    ASSERT_EQ(found.result, 2) << found.out;
    ASSERT_GE(found.path.size(), 3u);
    EXPECT_EQ(found.path.front().x, 2.0);
    EXPECT_EQ(found.path.back().x, 8.0);
    double top = 0.0;
    for (auto const& s : found.path) {
        top = std::max(top, s.y);
        EXPECT_TRUE(s.x >= 0.0 && s.x <= 10.0 && s.y >= 0.0 && s.y <= 6.0);
    }
    EXPECT_GT(top, 4.5);  // over the end of the wall
    EXPECT_NE(found.out.find("Iteration count:"), std::string::npos);

    struct Case {
        char const* label;
        RobotState start;
        RobotState goal;
        int result;
        size_t pathSize;
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    Case const cases[] = {
        {"goal in a 64 mm cell beside the wall", quadPose(2.0, 2.0), quadPose(5.03, 2.0), 3, 2},
        {"start and goal in one free cell", quadPose(7.0, 5.2), quadPose(7.01, 5.21), 2, 2},
        {"start outside the range, inside the tree", quadPose(12.0, 3.0), quadPose(8.0, 2.0), 5, 2},
        {"start outside the tree", quadPose(-1.0, 3.0), quadPose(8.0, 2.0), 4, 2},
        {"goal outside the tree", quadPose(2.0, 2.0), quadPose(2.0, -3.0), 3, 2},
        {"start not a number", quadPose(nan, 2.0), quadPose(8.0, 2.0), 4, 2},
        {"goal infinite", quadPose(2.0, 2.0), quadPose(inf, 2.0), 3, 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        QuadRun const r = quadPlan(planner, c.start, c.goal);
        EXPECT_EQ(r.result, c.result) << r.out;
        ASSERT_EQ(r.path.size(), c.pathSize);
        if (std::isfinite(c.start.x)) {
            EXPECT_DOUBLE_EQ(r.path.front().x, c.start.x);
        }
        if (std::isfinite(c.goal.x)) {
            EXPECT_DOUBLE_EQ(r.path.back().x, c.goal.x);
        }
    }

    // Without a tree: refused maps leave the planner unloaded.
    struct BadMap {
        char const* label;
        std::vector<algo::point<double>> points;
    };
    std::vector<algo::point<double>> line;
    for (double x = 0.0; x < 5.0; x += 0.05) {
        line.emplace_back(x, 1.0);
    }
    for (BadMap const& b : {BadMap{"no point", {}}, BadMap{"one point", {{1.0, 1.0}}},
                            BadMap{"points on one line", line}, BadMap{"10^9 m apart", {{0.0, 0.0}, {1e9, 1e9}}}}) {
        SCOPED_TRACE(b.label);
        algo::MapperMap map;
        map.points = b.points;
        algo::MapHolder h;
        h.setMapperMap(map);
        algo::PathPlanQuadtree bad;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(bad.loadTravelMap(&h, nullptr));
        bad.doPathPlanning(quadPose(0.5, 0.5), quadPose(1.0, 1.0));
        std::string const said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find("Build quadtree failed."), std::string::npos) << said;
        EXPECT_NE(said.find("Failed because map is not loaded yet."), std::string::npos) << said;
        EXPECT_FALSE(bad.isMapLoad());
    }
}

TEST(QuadtreePlanner, DynamicObstaclesPerSearch) {
    auto const holder = quadRoomHolder(10.0, 6.0);
    algo::PathPlanQuadtree planner;
    planner.setSafeDist(0.2);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(planner.loadTravelMap(holder.get(), nullptr));
    testing::internal::GetCapturedStdout();
    stg_matrix_t* m = planner.tree().getQuadTreeMatrix();
    // Whether a 64 mm cell lies on the ring of radius 0.2 m around (x, y) (where the dilated obstacle goes).
    auto ringBlocked = [m](double x, double y) {
        for (int k = 0; k < 16; ++k) {
            double const a = k * M_PI / 8.0;
            if (stg_cell_locate(m->root, (x + 0.2 * std::cos(a)) * 1000.0, (y + 0.2 * std::sin(a)) * 1000.0)->size ==
                64.0) {
                return true;
            }
        }
        return false;
    };
    ASSERT_FALSE(ringBlocked(3.0, 3.0));
    ASSERT_FALSE(ringBlocked(7.0, 2.0));

    // Two searches in a row: each sees only its own obstacle points.
    QuadRun const first = quadPlan(planner, quadPose(1.0, 1.0), quadPose(9.0, 5.0), {{3.0, 3.0}});
    EXPECT_EQ(first.result, 2) << first.out;
    EXPECT_TRUE(ringBlocked(3.0, 3.0));
    QuadRun const second = quadPlan(planner, quadPose(1.0, 1.0), quadPose(9.0, 5.0), {{7.0, 2.0}});
    EXPECT_EQ(second.result, 2) << second.out;
    EXPECT_FALSE(ringBlocked(3.0, 3.0));
    EXPECT_TRUE(ringBlocked(7.0, 2.0));
    // Obstacles whose dilation crosses the goal: code 3.
    QuadRun const blocked =
        quadPlan(planner, quadPose(1.0, 1.0), quadPose(9.0, 5.0), {{8.8, 5.0}, {9.2, 5.0}, {9.0, 4.8}, {9.0, 5.2}});
    EXPECT_EQ(blocked.result, 3) << blocked.out;

    // More than 10820 inflated obstacle points: the last 10820 are kept.
    std::vector<algo::point<double>> many;
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 24; ++j) {
            many.emplace_back(0.5 + 0.22 * i, 0.5 + 0.22 * j);
        }
    }
    quadPlan(planner, quadPose(1.0, 1.0), quadPose(9.0, 5.0), many);
    std::vector<algo::point<double>> const inflated = algo::inflatePointList(many, 0.2, 0.05);
    ASSERT_GT(inflated.size(), 10820u);
    ASSERT_EQ(planner.dynamicPoints().size(), 10820u);
    EXPECT_DOUBLE_EQ(planner.dynamicPoints().back().x, inflated.back().x * 1000.0);
    EXPECT_DOUBLE_EQ(planner.dynamicPoints().front().x, inflated[inflated.size() - 10820].x * 1000.0);
}

TEST(QuadtreePlanner, IterationLimitAndOwnRange) {
    // Posts every 0.4 m over a 40 m square keep the cells small; the goal sits in a closed ring.
    std::vector<algo::point<double>> posts;
    for (double x = 0.2; x < 40.0; x += 0.4) {
        for (double y = 0.2; y < 40.0; y += 0.4) {
            posts.emplace_back(x, y);
        }
    }
    for (int k = 0; k < 72; ++k) {
        posts.emplace_back(30.0 + 0.7 * std::cos(k * M_PI / 36.0), 30.0 + 0.7 * std::sin(k * M_PI / 36.0));
    }
    auto const big = quadRoomHolder(40.0, 40.0, posts);
    algo::PathPlanQuadtree planner;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(planner.loadTravelMap(big.get(), nullptr));
    testing::internal::GetCapturedStdout();
    QuadRun const closed = quadPlan(planner, quadPose(1.0, 1.0), quadPose(30.0, 30.0));
    EXPECT_EQ(closed.result, 5);
    EXPECT_EQ(planner.lastIterations(), 5000);
    EXPECT_NE(closed.out.find("Iteration:5000...\nIteration count:5000\n"), std::string::npos);

    // A second planner on a small map does not narrow the first one's neighbours.
    auto const small = quadRoomHolder(2.0, 2.0);
    algo::PathPlanQuadtree other;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(other.loadTravelMap(small.get(), nullptr));
    testing::internal::GetCapturedStdout();
    QuadRun const open = quadPlan(planner, quadPose(1.0, 1.0), quadPose(4.0, 4.0));
    EXPECT_EQ(open.result, 2) << open.out;
    EXPECT_EQ(quadPlan(other, quadPose(0.5, 0.5), quadPose(1.5, 1.5)).result, 2);
}

// An L-shaped corridor 1.2 m wide (along the bottom, then up the right side), walls sampled every 5 cm:
// the path keeps inside the corridor and clear of its walls by the safe distance's order.
TEST(QuadtreePlanner, SolvesAnLShapedCorridor) {
    algo::MapperMap map;
    auto wall = [&map](double x1, double y1, double x2, double y2) {
        int const n = static_cast<int>(std::hypot(x2 - x1, y2 - y1) / 0.05);
        for (int i = 0; i <= n; ++i) {
            map.points.emplace_back(x1 + (x2 - x1) * i / n, y1 + (y2 - y1) * i / n);
        }
    };
    wall(0.0, 0.0, 8.0, 0.0);
    wall(8.0, 0.0, 8.0, 6.0);
    wall(6.8, 6.0, 8.0, 6.0);
    wall(0.0, 1.2, 6.8, 1.2);
    wall(6.8, 1.2, 6.8, 6.0);
    wall(0.0, 0.0, 0.0, 1.2);
    algo::MapHolder holder;
    holder.setMapperMap(map);
    algo::PathPlanQuadtree planner;
    planner.setSafeDist(0.2);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(planner.loadTravelMap(&holder, nullptr));
    testing::internal::GetCapturedStdout();
    QuadRun const r = quadPlan(planner, quadPose(1.0, 0.6), quadPose(7.4, 5.0));
    ASSERT_EQ(r.result, 2) << r.out;
    auto inside = [](double x, double y) {
        bool const bottom = x > 0.05 && x < 7.95 && y > 0.05 && y < 1.15;
        bool const right = x > 6.85 && x < 7.95 && y > 0.05 && y < 5.95;
        return bottom || right;
    };
    for (size_t i = 0; i + 1 < r.path.size(); ++i) {
        for (double t = 0.0; t <= 1.0; t += 0.05) {
            double const x = r.path[i].x + t * (r.path[i + 1].x - r.path[i].x);
            double const y = r.path[i].y + t * (r.path[i + 1].y - r.path[i].y);
            EXPECT_TRUE(inside(x, y)) << "segment " << i << " at (" << x << ", " << y << ")";
        }
    }
    std::cout << "[ figures ] quadtree, L corridor: " << r.path.size() << " states, " << algo::pathLength(r.path)
              << " m (straight-line legs 6.4 + 4.4 m)" << std::endl;
}

}  // namespace
