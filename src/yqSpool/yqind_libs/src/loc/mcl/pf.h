#pragma once
// ParticleFilter2D, the particle set of the navigation library's Monte-Carlo localization: candidate
// robot poses with one weight each; random particles spread over a pose box, an odometry step with
// Gaussian noise, weights set or merged, and systematic resampling to a count that follows how far the
// set is spread (occupied cells of an x, y, heading histogram times a factor). It knows nothing of maps
// or scans: its owner computes the weights.
//
// Random sources belong to the filter, so filters on other threads never disturb its draws and one seed
// gives one set of particles:
// - random particles: a uniform source seeded from the calendar second by the constructor and again by
//   init() (YQ_RANDOM_SEED fixes that seed in test runs), or fixed by setRandomSeed(); three draws per
//   particle, each (draw mod 1000) / 1000, so positions lie on a lattice of 1/1000 of the box;
// - propagation noise: a 32-bit Mersenne Twister with seed 5489 (setNoiseSeed changes it) feeding a
//   standard normal distribution; noise is applied in the map frame.
//
// Invariant: one weight per particle after every call. Calls that would break it, resampling on
// weights that are all zero, and noise that is negative or not a number are reported with one line on
// standard output and change nothing. The histogram and the resampling are the steps the localization
// module's filter uses (algo/localization/pf_steps.h).
//
// Lifecycle: set the domain, the sample bounds, then init() (fills the domain when the set is empty);
// per cycle particlePropogation (weights become 1), the owner's weights, particleResample.
// Threading: none inside; one thread per filter.

#include <cstdint>
#include <memory>
#include <vector>

#include "nav/base/nav_types.h"

namespace yqind_libs {

class ParticleFilter2D {
public:
    ParticleFilter2D();
    ~ParticleFilter2D();
    ParticleFilter2D(ParticleFilter2D const&) = delete;
    ParticleFilter2D& operator=(ParticleFilter2D const&) = delete;

    void setParticleDomain(OrientedPoint const& min, OrientedPoint const& max);
    void setInitParticleNum(int n) { init_particle_num_ = n; }
    int getInitParticleNum() const { return init_particle_num_; }
    // Bounds of the adaptive count; note the order, the maximum comes first.
    void setSampleNum(int max, int min);
    void setAddRandomNum(int n) { add_random_num_ = n; }

    // Reseeds the uniform source (unless setRandomSeed fixed it), fills an empty set over the domain
    // (addRandomParticles(0, domain, 1.0)) and marks the filter initialised; returns true.
    bool init();
    bool isInitialized() const { return initialized_; }

    std::vector<OrientedPoint> getParticles() const { return particle_set_; }
    std::vector<double> getParticlesWeight() const { return particles_weight_; }
    int getParticlesNum() const { return static_cast<int>(particle_set_.size()); }

    // Replaces the set; every weight becomes 1.0.
    void setParticles(std::vector<OrientedPoint> const& particles);
    // Replaces the weights; a list of another length prints "Set particle weight failed. Because the
    // weight size is not equal to particle set size." and changes nothing; so does (with a line) a list
    // holding a weight that is not a finite number.
    void setParticleWeight(std::vector<double> const& w);
    // weight[i] *= w[i] / max(w) (the scale is 1 when the maximum is not positive). Another length
    // prints "Add particle weight failed. Because the weight size is not equal to particle set size.";
    // a weight that is not a finite number prints a line; both change nothing.
    void addParticleWeight(std::vector<double> const& w);
    // Divides every weight by their sum when the sum is not 0.
    void normalizeWeight();
    void addParticle(OrientedPoint const& p, double weight);
    // Appends both lists; lists of different lengths are reported (coutError, tag "ParticleFilter") and
    // nothing is added.
    void addParticles(std::vector<OrientedPoint> const& particles, std::vector<double> const& weights);
    // The particle of the largest weight, the first among equal ones; (0, 0, 0) for an empty set or,
    // with a line, when the lists differ in length.
    OrientedPoint getBestParticle() const;

    // Appends n random particles in the box, each with `weight`. n <= 0 takes
    // |box volume (m x m x rad)| x 150 particles, at least 30 and at most 1,000,000.
    void addRandomParticles(int n, Range<OrientedPoint>& range, double weight);
    // Empties the set, then addRandomParticles(n, range, 1.0).
    void resetParticleSet(int n, Range<OrientedPoint> range);

    // Systematic resampling to n particles; the copies keep their normalised weights (rounding may leave
    // fewer than n). Weights that are all zero (none above 1e-8), one that is not a finite number (as
    // addParticle can bring in), or another length than the set: a line and nothing changes.
    void uniformSample(int n);
    // k x occupied cells of the (bin_size_xy_, bin_size_xy_, bin_size_theta_) histogram of `particles`
    // over their bounding box, clamped to [min, max] unless max < min; min for an empty list,
    // max when the histogram would exceed 100,000,000 cells.
    int computeSampleNum(std::vector<OrientedPoint> const& particles, int k) const;
    // uniformSample(computeSampleNum(particles, k)).
    void particleResample(int k);
    // Weights divided by sqrt(min(cell count, 10)) over a fixed (0.1 m, 0.1 m, 6 degree) histogram, then
    // uniformSample(3 x occupied cells, clamped); nothing when afterwards no weight is left.
    void uniformSampleImproved();
    // Every particle moves by `motion` (robot frame) plus 0.6 x `noise` standard normal draws in the map
    // frame (x, y, then heading); weights become 1.0. A noise component that is negative or not finite
    // prints a line and changes nothing.
    void particlePropogation(OrientedPoint const& motion, OrientedPoint const& noise);

    // Fixes the uniform source's seed; init() no longer reseeds it from the clock.
    void setRandomSeed(uint32_t seed);
    // Restarts the propagation noise with another seed.
    void setNoiseSeed(uint32_t seed);

protected:
    std::vector<OrientedPoint> particle_set_;
    std::vector<double> particles_weight_;
    Range<OrientedPoint> particle_domain_;
    int init_particle_num_{1000};
    int add_random_num_{0};
    bool initialized_{false};

public:
    int max_sample_num_{1000};
    int min_sample_num_{50};
    double bin_size_xy_{0.1};
    double bin_size_theta_{0.104719755119658};  // deg2rad(6)

private:
    double uniformDraw();

    struct Random;
    std::unique_ptr<Random> random_;
};

}  // namespace yqind_libs
