#pragma once
// One particle of the particle-band path optimiser: a leading path point (robot frame, metres) that a
// short explicit simulation pushes away from obstacles. Plain value; the optimiser keeps its particles
// in path order.

#include "nav/base/nav_types.h"

namespace yqind_libs {

struct DynamicParticle {
    point<double> position;
    point<double> velocity;
    point<double> acceleration;
    point<double> nearest_obstacle{9999.0, 9999.0};
    point<double> obstacle_offset;  // nearest obstacle minus position
    double mass{0.5};
    double damping{20.0};
    double repulsion_gain{2.0};
    double obstacle_distance{0.0};
    point<double> force;  // last total force

    DynamicParticle() = default;
    DynamicParticle(point<double> const& p, double mass_, double damping_, double repulsion_gain_)
        : position(p), mass(mass_), damping(damping_), repulsion_gain(repulsion_gain_) {}
};

}  // namespace yqind_libs
