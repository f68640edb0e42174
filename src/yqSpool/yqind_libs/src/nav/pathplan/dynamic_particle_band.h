#pragma once
// DynamicParticleBand: the path optimiser of the automatic navigation. The first (at most 15) path
// points, taken into the frame of m_robot_pose, become particles joined by springs; 30 sweeps of an
// explicit simulation push the inner particles away from the obstacles (m_obstacles, robot frame) and
// straighten the band; the first and the last particle never move. The result is written back over
// the path's inner leading states (positions only; headings and speeds stay).
//
// Update laws (m_mode): "withBendTorque" (default; unit springs, bending torque, repulsion, each step
// at most 0.05 m) or "Normal" (damped masses with springs of rest length 0.01 m); any other text moves
// nothing. Parameters are public members, as the callers tune them directly.
//
// Debug view: with m_show_debug set every simulation ends by drawing the obstacles and particles on the
// band's own plot (debugPlot()) and showing it in the window "path" for 1 ms; run it only on a thread
// that may open windows.
//
// Threading: none; one thread at a time.

#include <memory>
#include <string>
#include <vector>

#include "loc/kdtree/kdtree.h"
#include "nav/pathplan/abstract_path_optimize.h"
#include "nav/pathplan/dynamic_particle.h"

namespace yqind_libs {

class CvPlotCompact;

class DynamicParticleBand : public AbstractPathOptimize {
public:
    DynamicParticleBand();
    ~DynamicParticleBand() override;

    // Unchanged for 3 states or fewer or without obstacles (m_obstacles then stays); otherwise moves
    // states 1 .. m-2 of the m particles' states and clears m_obstacles.
    void optimize(RobotPath& path) override;

    // m_goal_factor = factor / 1000, m_goal_angle = angle.
    void setGoalInfo(double factor, double angle);
    void updateCurrentObstacles(PointList const& points);
    // One particle per leading point, at most m_max_particle_num.
    void initParticles(PointList const& points);
    void dynamicSimulation();
    // Clears `points`, then the positions of the first m_particle_num particles.
    void getParticlePos(PointList& points) const;
    void updateNearestObs(int i);
    void updateParticleWithTorque(int i, double spring_gain, double torque_gain);
    void updateParticleWithInitDir(int i, double spring_gain, double direction_gain, bool use_goal_dir);
    // 2000 below m_safe_dist, 0 above 3 m_safe_dist, else 2 / (d^2 + 1e-8).
    double computeRepulsion(double d) const;
    // Whether p's projection onto the line through the segment's ends lies between their x values.
    static bool isProjectionInLine(Line const& line, point<double> const& p);
    // Into [0, 2 pi).
    static double normalizeAngleTo2Pi(double angle);

    std::vector<DynamicParticle> m_particles;
    double m_goal_angle{0.0};
    double m_goal_factor{0.0};
    int m_particle_num{0};
    PointSearcher m_obstacle_searcher;
    std::string m_mode{"withBendTorque"};
    double m_max_particle_num{15.0};
    int m_iteration_num{30};
    double m_time_step{0.01};
    double m_damping{20.0};
    double m_mass{0.5};
    double m_repulsion_gain{2.0};
    double m_spring_gain{20.0};
    double m_torque_gain{8.0};
    double m_max_acceleration{50.0};

    // The plot of the last simulation drawn with m_show_debug; null before the first.
    CvPlotCompact* debugPlot() const { return m_plot.get(); }

private:
    PointList m_current_obstacles;  // the obstacles of the running optimisation, for the debug view
    std::unique_ptr<CvPlotCompact> m_plot;  // kept between the simulations
};

}  // namespace yqind_libs
