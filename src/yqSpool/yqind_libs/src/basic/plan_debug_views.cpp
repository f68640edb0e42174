/*
 * Builds the callbacks through which the particle band and the roadmap planner show their state in
 * debug windows. The band's hook holds a shared plot that lives as long as the hook or a copy of
 * it, while the roadmap's hook makes a new viewer on each call and keeps nothing.
 */
#include "basic/plan_debug_views.h"

#include <memory>

#include "basic/cv_plot.h"
#include "basic/cv_viewer.h"
#include "loc/grid_map.h"

namespace yqind_libs {

DynamicParticleBand::DebugView particleBandDebugView() {
    // One plot per view, kept between the calls as the band keeps its own.
    auto plot = std::make_shared<CvPlotCompact>();
    return [plot](PointList const& obstacles, std::vector<DynamicParticle> const& particles) {
        plot->dynamicParticlePlot(obstacles, particles);
        plot->show(1, "path");
    };
}

PRM::DebugView roadmapDebugView() {
    return [](PRM const& prm) {
        GridMapFeasible const* grid = prm.m_feasible_map_ptr;
        // The negated comparison turns away a NaN resolution along with zero and negative ones,
        // before anything is divided by it.
        if (grid == nullptr || !(grid->resolution > 0.0)) return;
        CvViewerCompact viewer;
        viewer.addMat(*grid);
        auto column = [grid](double x) { return nearestCell(x, grid->originX, grid->resolution); };
        auto row = [grid](double y) { return nearestCell(y, grid->originY, grid->resolution); };
        // Node 0 gets no point, but lines from its neighbours can still end at it.
        for (size_t i = 1; i < prm.m_nodes.size(); ++i) {
            PRMNode const& n = prm.m_nodes[i];
            for (int k : n.neighbors) {
                if (k < 0 || k >= static_cast<int>(prm.m_nodes.size())) continue;
                PRMNode const& o = prm.m_nodes[static_cast<size_t>(k)];
                viewer.addLine(column(n.x), row(n.y), column(o.x), row(o.y), 1, 0, 255, 0);
            }
            viewer.addPoint(column(n.x), row(n.y), 1, 255, 0, 0);
        }
        // Flipped only after all drawing, so that grid, lines and points turn over together.
        viewer.flipud();
        viewer.show(1, "333", 0);
    };
}

}  // namespace yqind_libs
