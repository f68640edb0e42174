#pragma once
// Debug views of the planners and the particle band: drawing hooks that a program linking the canvases
// hands to DynamicParticleBand::m_debug_view and PRM::m_debug_view. The band and the roadmap call them
// only in debug mode (m_show_debug, m_debug_mode). Each view opens a window: use them on a thread that
// may open windows, in debug runs only.

#include "nav/pathplan/dynamic_particle_band.h"
#include "nav/pathplan/prm_plan.h"

namespace yqind_libs {

// After every simulation: the band's obstacles and particles on a plot of the view's own
// (CvPlotCompact::dynamicParticlePlot), shown in the window "path" for 1 ms.
DynamicParticleBand::DebugView particleBandDebugView();

// After every roadmap build: the feasibility grid, every node but the start as a red point with green
// lines to its neighbours, flipped top to bottom and shown in the window "333" for 1 ms (shrunk to fit
// 900 x 1500 when larger).
PRM::DebugView roadmapDebugView();

}  // namespace yqind_libs
