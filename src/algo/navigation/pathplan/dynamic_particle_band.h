#pragma once
// The particle band: bends a path away from obstacles near the robot while keeping it smooth and
// keeping its two ends. Every waypoint becomes a particle; the inner ones are pushed by their nearest
// obstacle and by the band's straight pieces, pulled toward their neighbours and turned toward the
// robot's heading at the start and the goal heading at the end, for 20 iterations of at most 1.5 mm
// each (so a waypoint moves by at most about 3 cm). Particles that end the first iteration more than
// 1.2 m from their predecessor get a new particle in between; waypoints closer than 0.2 m to their
// successor are thinned out, except the first and last. The result's inner states have heading 0.
//
// Paths of at most two states and optimisations without obstacles leave the path unchanged. Where
// the summed repulsion on a particle is zero the pull is skipped for that step (its scale would be
// unbounded). Threading: one thread; particles and the search tree are rebuilt by every optimize.

#include <memory>
#include <string>
#include <vector>

#include "algo/foundation/map_reader_mapper.h"
#include "algo/navigation/pathplan/abstract_path_optimize.h"

YQ_ALGO_BEGIN

template <typename T>
class Point2DSearcher;

// One waypoint of the band, in the reference frame.
struct DynamicParticle {
    point<double> position;
    point<double> step;
    point<double> nearestObstacle{9999.0, 9999.0};
    point<double> obstacleOffset;
    double obstacleDistance{0.0};
    point<double> force;
    double guideHeading{0.0};
};

class DynamicParticleBand : public AbstractPathOptimize {
public:
    DynamicParticleBand();
    ~DynamicParticleBand() override;

    void optimize(std::vector<RobotState>& path) override;

    void updateCurrentObstacles(std::vector<point<double>> const& points);
    void initParticles(std::vector<point<double>> const& points);
    void setGoalInfo(double distance, double heading);
    void dynamicSimulation();
    void updateNearestObs(int i);
    void updateParticleWithPulling(int i, double pull);
    void getParticlePos(std::vector<point<double>>& out) const;

    // 200 within 0.1 m of the 0.2 m margin, else 2 / (e² + 1e−8) with e = distance − 0.2.
    double computeRepulsion(double distance) const;
    // Whether the foot of q on the line lies between the line's x values (x only; the studio's rule).
    bool isProjectionInLine(Line const& line, point<double> const& q) const;
    // An angle into [0, 2π).
    double normalizeAngleTo2Pi(double a) const;

    std::vector<DynamicParticle> const& particles() const { return particles_; }

    int iterations{20};
    double pullGain{100.0};

private:
    std::vector<DynamicParticle> particles_;
    std::vector<int> farList_;
    double goalHeading_{0.0};
    double goalDistance_{0.0};
    int particleCount_{0};
    std::unique_ptr<Point2DSearcher<point<double>>> searcher_;
};

YQ_ALGO_END
