#include "basic/particle_band_view.h"

#include <memory>

#include "basic/cv_plot.h"

namespace yqind_libs {

DynamicParticleBand::DebugView particleBandDebugView() {
    // One plot per view, kept between the calls as the band keeps its own.
    auto plot = std::make_shared<CvPlotCompact>();
    return [plot](PointList const& obstacles, std::vector<DynamicParticle> const& particles) {
        plot->dynamicParticlePlot(obstacles, particles);
        plot->show(1, "path");
    };
}

}  // namespace yqind_libs
