/*
 * Plans a path by scattering random feasible cells over a window around the start, linking near
 * ones whose joining segment passes the collision check, and searching the resulting graph. Each
 * new point is appended to a flat coordinate store, added to the neighbour index and linked to
 * earlier nodes in reach, so store, index and node list grow in step. A node's number is its
 * position in the list and stays the same in the topology graph. The roadmap must be built before
 * it is searched, for the same start and goal. The adapter checks both ends on the grid first and
 * turns the outcome into a result code.
 */
#include "nav/pathplan/prm_plan.h"

#include <flann/algorithms/dist.h>
#include <flann/algorithms/kdtree_single_index.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <utility>

#include "basic/cv_viewer.h"
#include "basic/logger.h"
#include "nav/path_check.h"
#include "nav/travel_map.h"

namespace yqind_libs {

// The roadmap's neighbour index: a single kd-tree (leaves of 10, reordered) over the points up to its
// last build, rebuilt when the point count exceeds twice that number, and a linear scan over the points
// added since. Exact: every point within the radius is found.
struct PRM::Index {
    using Tree = flann::KDTreeSingleIndex<flann::L2_Simple<double>>;
    // Covers the points numbered below built; those from built up to the caller's count are
    // scanned, so a hit's number means the same in both parts.
    std::unique_ptr<Tree> tree;
    size_t built{0};

    // `data` holds `count` points of two values; the last one was just added.
    void add(double* data, size_t count) {
        // For 2000 points the tree is built at counts 1, 3, 7, 15 and so on up to 1023, ten times
        // in all, and the scanned tail never outgrows the tree.
        if (tree == nullptr || count > 2 * built) {
            tree =
                std::make_unique<Tree>(flann::Matrix<double>(data, count, 2), flann::KDTreeSingleIndexParams(10, true));
            tree->buildIndex();
            built = count;
        }
    }
    // Squared distances and numbers of the points below `radius2` from (x, y), nearest first.
    std::vector<std::pair<double, size_t>> within(double const* data, size_t count, double x, double y,
                                                  double radius2) const {
        std::vector<std::pair<double, size_t>> found;
        if (tree != nullptr) {
            double query[2] = {x, y};
            std::vector<std::vector<size_t>> hits;
            std::vector<std::vector<double>> dists;
            // The tree compares squared distances, so radius2 goes in without a root. An epsilon
            // of 0 keeps the search exact, and max_neighbors of -1 lifts the limit on hits.
            flann::SearchParams params(32, 0.0f, true);
            params.max_neighbors = -1;
            tree->radiusSearch(flann::Matrix<double>(query, 1, 2), hits, dists, static_cast<float>(radius2), params);
            for (size_t k = 0; k < hits[0].size(); ++k) found.emplace_back(dists[0][k], hits[0][k]);
        }
        for (size_t k = built; k < count; ++k) {
            double const dx = data[2 * k] - x, dy = data[2 * k + 1] - y;
            double const d2 = dx * dx + dy * dy;
            if (d2 < radius2) found.emplace_back(d2, k);
        }
        // Merges the tree's hits with the tail's; equal distances are ordered by point number.
        // buildMap makes its links in this order.
        std::sort(found.begin(), found.end());
        return found;
    }
};

namespace {

// Cell value at (column, row); -1 outside the grid.
int prmCellValue(GridMapFeasible const& g, int c, int r) {
    if (c < 0 || r < 0 || c >= g.width || r >= g.height) return -1;
    return g.cells[static_cast<size_t>(c) + static_cast<size_t>(r) * static_cast<size_t>(g.width)];
}

// Clipping a box that lies wholly beside the grid leaves left above right or bottom above top, so
// a size taken from it can be negative.
struct PrmWindow {
    double left{0.0}, right{0.0}, bottom{0.0}, top{0.0};
};

// The sampling square of side 2(d + 3) centred on the start, clipped to the grid.
PrmWindow prmSampleWindow(GridMapFeasible const& g, RobotState const& start, RobotState const& goal) {
    // Start (0, 0) and goal (3, 4) are 5 apart, so r is 8 and the square runs from -8 to 8 on both
    // axes before clipping.
    double const r = std::hypot(goal.x - start.x, goal.y - start.y) + 3.0;
    PrmWindow w;
    w.left = std::max(start.x - r, g.originX);
    w.right = std::min(start.x + r, g.originX + g.width * g.resolution);
    w.bottom = std::max(start.y - r, g.originY);
    w.top = std::min(start.y + r, g.originY + g.height * g.resolution);
    return w;
}

// Bounds the sampler's loop, which would never end in a window where no cell reaches the
// threshold.
constexpr int kPrmMaxFruitlessDraws = 100000;

// The box around start and goal widened by 3 m on every side, clipped to the grid as the sampler's.
PrmWindow prmRangeWindow(GridMapFeasible const& g, RobotState const& start, RobotState const& goal) {
    PrmWindow w;
    w.left = std::max(std::min(start.x, goal.x) - 3.0, g.originX);
    w.right = std::min(std::max(start.x, goal.x) + 3.0, g.originX + g.width * g.resolution);
    w.bottom = std::max(std::min(start.y, goal.y) - 3.0, g.originY);
    w.top = std::min(std::max(start.y, goal.y) + 3.0, g.originY + g.height * g.resolution);
    return w;
}

}  // namespace

PRM::PRM() : m_index(std::make_unique<Index>()) { m_point_data.reserve(10000); }

// Defined here because destroying the unique_ptr to Index needs its complete type, which the
// header only declares.
PRM::~PRM() = default;

// Compares coordinates exactly and scans from the front, so the lowest number wins. buildMap gets
// the same answer from firstAt without the scan.
int PRM::getNodeIndex(point<double> const& p) const {
    for (PRMNode const& n : m_nodes) {
        if (n.x == p.x && n.y == p.y) return n.id;
    }
    return -1;
}

point<double> PRM::generatePoint(RobotState const& start, RobotState const& goal) {
    GridMapFeasible const& g = *m_feasible_map_ptr;
    PrmWindow const w = prmSampleWindow(g, start, goal);
    int const width = static_cast<int>((w.right - w.left) / g.resolution);
    int const height = static_cast<int>((w.top - w.bottom) / g.resolution);
    int const c0 = nearestCell(w.left, g.originX, g.resolution);
    int const r0 = nearestCell(w.bottom, g.originY, g.resolution);
    for (int draw = 0; draw < kPrmMaxFruitlessDraws; ++draw) {
        double const a = std::rand();
        double const b = std::rand();
        // Scales rand() to a rounded offset from 0 to width, both included: with width 4, offsets
        // 0 and 4 each take an eighth of the range and 1, 2 and 3 a quarter each. A cell beyond
        // the grid's edge reads as -1 and, at the default threshold, is drawn again.
        int const c = c0 + static_cast<int>(width * a / 2147483647.0 + 0.5);
        int const r = r0 + static_cast<int>(height * b / 2147483647.0 + 0.5);
        if (prmCellValue(g, c, r) >= m_free_threshold) {
            return point<double>(g.originX + c * g.resolution, g.originY + r * g.resolution);
        }
    }
    coutWarn("PRM", "No feasible cell found in the sampling window.");
    return point<double>(start.x, start.y);
}

bool PRM::generatePoint(point<int> const& base, int width, int /*unused*/, int k, point<double>& out) {
    // With width 10, k = 23 gives o = 22, so row offset 2 and column offset 2. A width of 0 is
    // kept out of the division and puts every k in row 0.
    int const o = k - 1;
    int const rowOffset = width != 0 ? o / width : 0;
    int const columnOffset = o - rowOffset * width;
    std::cout << " x " << columnOffset << " y " << rowOffset << std::endl;
    if (m_feasible_map_ptr == nullptr) return false;
    GridMapFeasible const& g = *m_feasible_map_ptr;
    int const c = base.x + static_cast<int>(columnOffset + 0.5);
    int const r = base.y + static_cast<int>(rowOffset + 0.5);
    if (prmCellValue(g, c, r) < m_free_threshold) return false;  // also outside the grid (-1)
    out = point<double>(g.originX + c * g.resolution, g.originY + r * g.resolution);
    return true;
}

point<int> PRM::getRange(RobotState const& start, RobotState const& goal, int& columns, int& rows) {
    columns = rows = 0;
    if (m_feasible_map_ptr == nullptr) return point<int>(0, 0);
    GridMapFeasible const& g = *m_feasible_map_ptr;
    PrmWindow const w = prmRangeWindow(g, start, goal);
    // The cast drops a part cell: 10.03 m at a resolution of 0.05 gives 200 columns.
    columns = static_cast<int>((w.right - w.left) / g.resolution);
    rows = static_cast<int>((w.top - w.bottom) / g.resolution);
    std::cout << "m_feasible_map_ptr->m_resolution " << g.resolution << std::endl;
    std::cout << "cols " << columns << " rows " << rows << std::endl;
    return point<int>(nearestCell(w.left, g.originX, g.resolution), nearestCell(w.bottom, g.originY, g.resolution));
}

std::vector<Range2D> PRM::getRange(RobotState const& start, RobotState const& goal) {
    std::vector<Range2D> squares;
    if (m_feasible_map_ptr == nullptr) return squares;
    PrmWindow const w = prmRangeWindow(*m_feasible_map_ptr, start, goal);
    // A box 1.2 wide gives squares starting 0, 0.5 and 1.0 from its left edge, the last ending 0.3
    // beyond the right one.
    for (double u = w.left; u < w.right; u += 0.5) {
        for (double v = w.bottom; v < w.top; v += 0.5) {
            Range2D square;  // set field by field: the squares are not checked
            square.xmin = u;
            square.xmax = u + 0.5;
            square.ymin = v;
            square.ymax = v + 0.5;
            squares.push_back(square);
        }
    }
    return squares;
}

void PRM::buildMap(RobotState const& start, RobotState const& goal) {
    double const d = std::hypot(goal.x - start.x, goal.y - start.y);
    // With the cap at 2000, a distance of 1 gives 100 nodes, 10 gives 1000 and 20 gives 2000;
    // longer distances are cut to the cap.
    int n = static_cast<int>(100.0 + (m_max_sample_num - 100) * (d - 1.0) / 19.0);
    if (m_max_sample_num >= 0) n = std::min(n, m_max_sample_num);
    n = std::max(n, 0);

    m_nodes.clear();
    m_index = std::make_unique<Index>();
    // Reserved for every point of this build, whatever the cap: the store never moves while in use.
    m_point_data = std::vector<double>();
    m_point_data.reserve(std::max<size_t>(10000, 2 * static_cast<size_t>(n)));

    m_link_threshold = m_radius;
    if (m_feasible_map_ptr != nullptr && n > 0) {
        PrmWindow const w = prmSampleWindow(*m_feasible_map_ptr, start, goal);
        // Each side is clamped on its own, since two negative sides would multiply to a positive
        // area.
        double const area = std::max(0.0, w.right - w.left) * std::max(0.0, w.top - w.bottom);
        // For 1000 nodes in an unclipped 26 by 26 window the second term is 6760 / 3141.6, about
        // 2.15 squared, so links reach about 1.47.
        m_link_threshold = std::max(m_radius, 10.0 * area / (M_PI * n));
    }

    std::map<std::pair<double, double>, int> firstAt;  // position -> first node there (getNodeIndex)
    for (int i = 0; i < n; ++i) {
        point<double> p;
        if (i == 0) {
            p = point<double>(start.x, start.y);
        } else if (i == n - 1 && n >= 2) {
            p = point<double>(goal.x, goal.y);
        } else {
            p = generatePoint(start, goal);
        }
        m_point_data.push_back(p.x);
        m_point_data.push_back(p.y);
        size_t const count = m_point_data.size() / 2;
        m_index->add(m_point_data.data(), count);
        auto const hits = m_index->within(m_point_data.data(), count, p.x, p.y, m_link_threshold);

        PRMNode node;
        node.x = p.x;
        node.y = p.y;
        node.id = i;
        for (auto const& hit : hits) {
            point<double> const other(m_point_data[2 * hit.second], m_point_data[2 * hit.second + 1]);
            // A point at a new place finds itself among the hits but is not in firstAt yet, so it
            // gets no link to itself. At a repeated place the hits lead to the first node there,
            // and the new node is linked to that one.
            auto const found = firstAt.find({other.x, other.y});
            if (found == firstAt.end()) continue;
            if (!collisionCheck(p, other, m_travel_map_ptr)) continue;
            node.neighbors.push_back(found->second);
            // Links are stored at both ends because the search follows neighbours one way only.
            // Node i joins m_nodes after this loop, so found->second is an earlier node that
            // already exists.
            m_nodes[static_cast<size_t>(found->second)].neighbors.push_back(i);
        }
        // emplace leaves an existing entry alone, which keeps the first node of a repeated place
        // in the map.
        firstAt.emplace(std::make_pair(p.x, p.y), i);
        m_nodes.push_back(std::move(node));
    }
    buildTopoMap();
}

void PRM::buildTopoMap() {
    // The order is kept, so the neighbour numbers hold in the copy without translation.
    m_topo_nodes.assign(m_nodes.size(), PathPlanTopology::TopoNode());
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        m_topo_nodes[i].x = m_nodes[i].x;
        m_topo_nodes[i].y = m_nodes[i].y;
        m_topo_nodes[i].neighbors = m_nodes[i].neighbors;
    }
    if (m_debug_mode) drawRoadmap();
    m_topology.buildTopologyMap(m_topo_nodes);
}

void PRM::drawRoadmap() {
    GridMapFeasible const* grid = m_feasible_map_ptr;
    // The negated comparison also turns away a NaN resolution.
    if (grid == nullptr || !(grid->resolution > 0.0)) return;
    m_debug_canvas = std::make_unique<CvViewerCompact>();
    CvViewerCompact& viewer = *m_debug_canvas;
    viewer.addMat(*grid);
    auto column = [grid](double x) { return nearestCell(x, grid->originX, grid->resolution); };
    auto row = [grid](double y) { return nearestCell(y, grid->originY, grid->resolution); };
    // The start (node 0) is not drawn; its links are, from the other end.
    for (size_t i = 1; i < m_nodes.size(); ++i) {
        PRMNode const& n = m_nodes[i];
        for (int k : n.neighbors) {
            if (k < 0 || k >= static_cast<int>(m_nodes.size())) continue;
            PRMNode const& o = m_nodes[static_cast<size_t>(k)];
            viewer.addLine(column(n.x), row(n.y), column(o.x), row(o.y), 1, 0, 255, 0);
        }
        viewer.addPoint(column(n.x), row(n.y), 1, 255, 0, 0);
    }
    viewer.flipud();
    viewer.show(1, "333", 0);
}

bool PRM::searchPath(RobotState const& start, RobotState const& goal) {
    PointList points;
    std::vector<int> nodes;
    // Looks for nodes within 0.001 of both ends, so start and goal must be those of the last
    // buildMap.
    if (!m_topology.simpleTopoPathplan4MapTool(point<double>(start.x, start.y), point<double>(goal.x, goal.y), points,
                                               nodes)) {
        return false;
    }
    m_path.clear();
    for (size_t i = 0; i < points.size(); ++i) {
        if (i == 0) {
            m_path.push_back(start);
        } else if (i + 1 == points.size()) {
            m_path.push_back(goal);
        } else {
            // Reading points[i + 1] is within bounds because the last point took the branch above.
            // Start and goal keep the headings the caller gave them.
            double const heading = std::atan2(points[i + 1].y - points[i].y, points[i + 1].x - points[i].x);
            m_path.emplace_back(points[i].x, points[i].y, heading);
        }
    }
    SmoothPath(m_path, m_travel_map_ptr);
    return true;
}

bool PRM::run(RobotState const& start, RobotState const& goal) {
    buildMap(start, goal);
    return searchPath(start, goal);
}

PRMPlan::PRMPlan() = default;
PRMPlan::~PRMPlan() = default;

bool PRMPlan::loadTravelMap(MapReader* /*reader*/, TravelMap* travel) {
    if (travel == nullptr) {
        coutWarn("PathPlan", "No travel map given.");
        return false;
    }
    // Only pointers are kept, so the travel map must stay alive for as long as plannings use it.
    m_prm.m_travel_map_ptr = travel;
    m_prm.m_feasible_map_ptr = travel->getFeasibleMapPtr();
    m_map_loaded = true;
    return true;
}

void PRMPlan::executeAlgorithm() {
    m_path.clear();
    // Needs a successful loadTravelMap before it, which sets the grid pointer.
    GridMapFeasible const& g = *m_prm.m_feasible_map_ptr;
    auto feasible = [&g](RobotState const& s) {
        if (!(g.resolution > 0.0)) return false;
        int const c = nearestCell(s.x, g.originX, g.resolution);
        int const r = nearestCell(s.y, g.originY, g.resolution);
        // Tests for a value above 0, not against m_free_threshold. The two agree at the default of
        // 1; a raised threshold narrows the samples but not this test.
        return prmCellValue(g, c, r) > 0;
    };
    if (!feasible(m_start_state)) {
        m_plan_result = 4;
        m_path = {m_start_state, m_end_state};
        return;
    }
    if (!feasible(m_end_state)) {
        m_plan_result = 3;
        m_path = {m_start_state, m_end_state};
        return;
    }
    if (m_prm.run(m_start_state, m_end_state)) {
        m_plan_result = 2;
        m_path = m_prm.m_path;
    } else {
        // The straight pair is set here too, so only the result code tells a failure from a
        // planned path.
        m_plan_result = 5;
        m_path = {m_start_state, m_end_state};
    }
}

}  // namespace yqind_libs
