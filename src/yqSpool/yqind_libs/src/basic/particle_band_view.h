#pragma once
// The particle band's debug view: a drawing hook for DynamicParticleBand::m_debug_view that redraws
// the band's obstacles and particles on a plot of its own (CvPlotCompact::dynamicParticlePlot) after
// every simulation and shows it in the window "path", waiting 1 ms. The band calls it only with
// m_show_debug set. It opens a window: use it on a thread that may open windows, in debug runs only.

#include "nav/pathplan/dynamic_particle_band.h"

namespace yqind_libs {

DynamicParticleBand::DebugView particleBandDebugView();

}  // namespace yqind_libs
