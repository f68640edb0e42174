#pragma once
// The particle store and sampler of the Monte-Carlo localization: planar pose hypotheses with one
// weight each; random particles over a pose box; weights set or multiplied; the best particle;
// resampling whose count follows the spread of the cloud (occupied cells of an x, y, theta histogram
// times a factor); density-corrected resampling; propagation by a motion in the robot frame plus
// Gaussian noise.
//
// Random sources are members, so two filters never share or disturb each other's draws:
// - the uniform source of random particles (three draws per particle, r = (draw mod 1000) / 1000) is
//   seeded by init() from the calendar time in seconds, unless setRandomSeed() fixed a seed;
// - the propagation noise is a 32-bit Mersenne Twister with the standard seed 5489 (setNoiseSeed
//   changes it) feeding a standard normal distribution.
// Propagation noise is given as standard deviations along the particle's own heading (x, along-track)
// and across it (y, lateral), scaled by 0.6, and is applied in the particle's frame.
//
// Reports of bad calls go to standard output. Threading: none; one filter per thread.
// The steps this filter shares with the navigation library's particle filter are in pf_steps.h.

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/normal_distribution.hpp>
#include <cstdint>
#include <random>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

// An axis-aligned box in pose space.
template <typename T>
struct Range {
    T lower;
    T upper;
};

class ParticleFilter2D {
public:
    using Pose = orientedpoint<double, double>;

    ParticleFilter2D();

    void setParticleDomain(Pose const& lower, Pose const& upper);
    void setInitParticleNum(int n) { initial_particles_ = n; }
    void setAddRandomNum(int n) { random_particles_ = n; }
    // Bounds of the adaptive sample count; the maximum comes first.
    void setSampleNum(int max, int min);

    std::vector<Pose> getParticles() const { return particle_set_; }
    std::vector<double> getParticlesWeight() const { return particles_weight_; }
    int getParticlesNum() const { return static_cast<int>(particle_set_.size()); }
    int getInitParticleNum() const { return initial_particles_; }
    bool isInitialized() const { return initialized_; }

    // Replaces the particles, each with weight 1.0.
    void setParticles(std::vector<Pose> const& particles);
    // Replaces the weights when there is one per particle; otherwise reports and changes nothing.
    void setParticleWeight(std::vector<double> const& w);
    // weight[i] *= w[i] / max(w) (max taken as 1 when not positive); wrong length: reported, no change.
    void addParticleWeight(std::vector<double> const& w);
    // Divides by the sum when the list is not empty and the sum is not 0.
    void normalizeWeight();
    void addParticle(Pose const& p, double w);
    // Appends both lists when they are of equal length; otherwise reports and changes nothing.
    void addParticles(std::vector<Pose> const& particles, std::vector<double> const& weights);
    // Particle of greatest weight (first wins a tie); (0, 0, 0) when empty.
    Pose getBestParticle() const;

    // Appends n particles drawn uniformly in the box (upper corner never reached), weight w; n <= 0
    // takes |box volume| x 150 particles, at least 30 and at most 1,000,000.
    void addRandomParticles(int n, Range<Pose>& box, double w);
    // Seeds the uniform source (unless a seed was fixed), fills an empty filter over the domain, sets
    // the initialized flag; returns true.
    bool init();
    void resetParticleSet(int n, Range<Pose> box);

    // factor x occupied cells of the (0.1 m, 0.1 m, 6 degree) histogram of `set`, kept within the
    // sample bounds when min <= max.
    int computeSampleNum(std::vector<Pose> const& set, int factor) const;
    // Low-variance resampling to at most n particles; the copies keep their normalised weights.
    void uniformSample(int n);
    void particleResample(int factor);
    // Weights divided by sqrt(min(cell count, 10)) before resampling to 3 x occupied cells.
    void uniformSampleImproved();
    // Moves every particle by `motion` (robot frame) plus noise (standard deviations along and across
    // the particle's heading and of the heading), weights set to 1.0.
    void particlePropogation(Pose const& motion, Pose const& noise);

    // Fixes the seed of the uniform source (init() no longer reseeds from the clock).
    void setRandomSeed(uint32_t seed);
    // Restarts the propagation noise with another seed (5489 at construction).
    void setNoiseSeed(uint32_t seed);

protected:
    std::vector<Pose> particle_set_;
    std::vector<double> particles_weight_;
    Range<Pose> particle_domain_{};
    int initial_particles_{1000};
    int random_particles_{0};
    bool initialized_{false};
    int max_samples_{1000};
    int min_samples_{50};
    double xy_bin_{0.1};
    double theta_bin_{0.104719755119658};

private:
    double uniformDraw();

    std::minstd_rand uniform_;
    bool uniform_seed_fixed_{false};
    boost::random::mt19937 noise_engine_{5489u};
    boost::random::normal_distribution<double> normal_{0.0, 1.0};
};

YQ_ALGO_END
